// The room a gamestate leaves: a worst-case gamestate written into scratch
// memory, so map start can tell whether its pak list still fits.
#include <cstring>

#include "server/sv_local.h"

namespace {

// The part of a message the channel's header and end marker may need.
constexpr int GAMESTATE_ROOM = MAX_MSGLEN - 512;
// Stands in for the text of the one pending reliable command.
constexpr int RELIABLE_PLACEHOLDER = 256;

void WriteConfigstring(msg_t *msg, int index, const char *text) {
  MSG_PutUint8(msg, svc_configstring);
  MSG_PutInt16(msg, index);
  MSG_WriteBigString(msg, text);
}

}  // namespace

int SV_GamestateSpaceLeft() {
  auto *buffer = (byte *)Hunk_AllocateTempMemory(MAX_MSGLEN);
  msg_t msg;
  MSG_Attach(&msg, buffer, MAX_MSGLEN);
  msg.overflowAllowed = 1;

  MSG_PutInt32(&msg, 0);
  byte placeholder[RELIABLE_PLACEHOLDER];
  memset(placeholder, 0, sizeof(placeholder));
  MSG_PutBytes(&msg, placeholder, RELIABLE_PLACEHOLDER);
  MSG_PutUint8(&msg, svc_gamestate);
  MSG_PutInt32(&msg, 0);

  WriteConfigstring(&msg, CS_SERVERINFO, Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr));
  WriteConfigstring(&msg, CS_SYSTEMINFO, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
  for (int i = CS_SYSTEMINFO + 1; i < MAX_CONFIGSTRINGS; ++i) {
    if (sv.configstrings[i] && sv.configstrings[i][0])
      WriteConfigstring(&msg, i, sv.configstrings[i]);
  }

  entityState_t nothing;
  memset(&nothing, 0, sizeof(nothing));
  for (int i = 0; i < MAX_GENTITIES; ++i) {
    if (!sv.baselineUsed[i]) continue;
    MSG_PutUint8(&msg, svc_baseline);
    MSG_WriteDeltaEntity(&msg, &nothing, &sv.svEntities[i].baseline, 1);
  }

  MSG_PutUint8(&msg, svc_EOF);
  MSG_PutInt32(&msg, 0);
  MSG_PutInt32(&msg, sv.checksumFeed);
  MSG_PutUint8(&msg, svc_EOF);

  // Bits rounded up to bytes; a gamestate that overflowed leaves no room.
  int used = msg.overflowed ? MAX_MSGLEN + 1 : (msg.bitPos + 7) / 8;
  Hunk_FreeTempMemory(buffer);
  return GAMESTATE_ROOM - used;
}
