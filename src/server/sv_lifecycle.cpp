// A connected client's life: its user info, the gamestate that primes it,
// entering the game and the drop.
#include <cstring>

#include "bytecode/vm.h"
#include "core/info.h"
#include "server/sv_local.h"

namespace {

constexpr int DEFAULT_RATE = 10000;
// Longest name that still leaves room for the terminator in a MAX_NAME_LENGTH buffer: 31
// characters.
constexpr int MAX_NAME_CHARS = MAX_NAME_LENGTH - 1;

int ServerFps() { return Cvar_IntegerValue("sv_fps"); }

// A limit of 0 is switched off. The minimum is applied last, so it wins when sv_minRate is above
// sv_maxRate. With no "rate" key and sv_maxRate 8000, the default 10000 comes out as 8000.
int RequestedRate(const serverClient_t *client) {
  const char *text = Info_ValueForKey(client->userinfo, "rate");
  int rate = *text ? Com_ParseInt(text) : DEFAULT_RATE;
  int maxRate = Cvar_IntegerValue("sv_maxRate");
  int minRate = Cvar_IntegerValue("sv_minRate");
  if (maxRate && rate > maxRate) rate = maxRate;
  if (minRate && rate < minRate) rate = minRate;
  return rate;
}

void ApplyRate(serverClient_t *client) {
  if (IsLoopback(client)) {
    client->rate = 0;
  } else if (client->netchan.onLan && Cvar_IntegerValue("dedicated") != 2 &&
             Cvar_IntegerValue("sv_lanForceRate")) {
    client->rate = 0;
  } else {
    client->rate = RequestedRate(client);
  }
}

void ApplySnapshotRate(serverClient_t *client) {
  int fps = ServerFps();
  const char *text = Info_ValueForKey(client->userinfo, "snaps");
  int snaps = *text && !IsLoopback(client) ? Com_ParseInt(text) : fps;
  // Keeps snaps within 1..fps, so the division below never sees zero. At 20 fps a request for 40
  // becomes 20, or 50 ms; a request of 0 becomes 1, or 1000 ms.
  snaps = snaps > 0 && fps > 0 ? (snaps < fps ? snaps : fps) : 1;
  int msec = 1000 / snaps;
  // With the interval unchanged, lastSnapshotTime is left alone, so re-sent user info does not
  // bring the next snapshot forward.
  if (msec == client->snapshotMsec) return;
  client->snapshotMsec = msec;
  // 9999 ms back is further than the longest interval of 1000 ms, so the new interval counts as
  // already elapsed.
  client->lastSnapshotTime = svs.time - 9999;
}

void ApplyName(serverClient_t *client) {
  const char *name = Info_ValueForKey(client->userinfo, "name");
  // The older game build keeps names in 32 bytes of its own.
  if (svGame.vm && svGame.vm->forceDataMask && strlen(name) > MAX_NAME_CHARS) {
    char cut[MAX_NAME_LENGTH];
    Orv_strncpyz(cut, name, sizeof(cut));
    Info_SetValueForKey(client->userinfo, MAX_STRING_CHARS, "name", cut);
    name = Info_ValueForKey(client->userinfo, "name");
  }
  Orv_strncpyz(client->name, name, sizeof(client->name));
}

void ApplyHandicap(serverClient_t *client) {
  const char *text = Info_ValueForKey(client->userinfo, "handicap");
  if (!*text) return;
  // The unsigned subtraction wraps 0 and negative numbers to huge values, so one comparison
  // rejects both ends: 100 gives 99 and passes, 101 gives 100 and fails.
  uint32_t below = uint32_t(Com_ParseInt(text)) - 1u;  // 1..100 gives 0..99
  if (below >= 100 || strlen(text) > 4)
    Info_SetValueForKey(client->userinfo, MAX_STRING_CHARS, "handicap", "100");
}

// Writes without checking for space; the caller must allow overflow on msg and test the flag
// afterwards.
void WriteGamestate(serverClient_t *client, msg_t *msg) {
  MSG_PutInt32(msg, client->lastClientCommand);
  SV_WriteReliableCommands(client, msg);
  MSG_PutUint8(msg, svc_gamestate);
  MSG_PutInt32(msg, client->reliableSequence);
  for (int i = 0; i < MAX_CONFIGSTRINGS; ++i) {
    if (!sv.configstrings[i] || !sv.configstrings[i][0]) continue;
    MSG_PutUint8(msg, svc_configstring);
    MSG_PutInt16(msg, i);
    MSG_WriteBigString(msg, sv.configstrings[i]);
  }
  // Baselines are written as deltas from an all-zero entity, so they depend on no earlier state.
  entityState_t nothing;
  memset(&nothing, 0, sizeof(nothing));
  for (int i = 0; i < MAX_GENTITIES; ++i) {
    if (!sv.baselineUsed[i]) continue;
    MSG_PutUint8(msg, svc_baseline);
    MSG_WriteDeltaEntity(msg, &nothing, &sv.svEntities[i].baseline, 1);
  }
  MSG_PutUint8(msg, svc_EOF);
  MSG_PutInt32(msg, SlotOf(client));
  MSG_PutInt32(msg, sv.checksumFeed);
}

// Zombies do not count, since CS_ZOMBIE lies below CS_CONNECTED.
bool AnySlotConnected() {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    if (svs.clients[i].state >= CS_CONNECTED) return true;
  }
  return false;
}

}  // namespace

int SV_SetServerInfoKey(char *userinfo, const char *key, const char *value) {
  // User info may hold the key more than once; a single delete could leave the client's own copy
  // beside the server's value.
  while (Info_DeleteKey(userinfo, key)) {
  }
  return Info_SetValueForKey(userinfo, MAX_STRING_CHARS, key, value);
}

// May drop the client, so callers must not assume it is still connected afterwards. Bots return
// before the name, handicap and filter steps.
void SV_ApplyUserinfo(serverClient_t *client, int full, int runFilter) {
  if (IsBot(client)) {
    int fps = ServerFps();
    client->lastSnapshotTime = svs.time - 9999;
    client->snapshotMsec = fps > 0 ? 1000 / fps : 1000;
    client->rate = 0;
    return;
  }
  ApplyRate(client);
  ApplySnapshotRate(client);
  if (!full) return;
  ApplyName(client);
  ApplyHandicap(client);
  const char *ip =
      IsLoopback(client) ? "localhost" : NET_AddressText(&client->netchan.remoteAddress);
  if (!SV_SetServerInfoKey(client->userinfo, "ip", ip)) {
    SV_DisconnectClient(client, "userinfo string length exceeded");
    return;
  }
  // Set before the filter runs, so the verdict is reached on user info that already carries the
  // server's "ip" and "tld". Unlike "ip", a "tld" that does not fit drops nobody.
  SV_SetServerInfoKey(client->userinfo, "tld", client->countryCode);
  if (!runFilter) return;
  const char *verdict = SV_FilterVerdict(client->userinfo, client->netchan.remoteAddress);
  if (*verdict) SV_DisconnectClient(client, verdict);
}

void SV_SendClientGameState(serverClient_t *client) {
  Com_DevPrint("SV_SendClientGameState() for %s\n", client->name);
  if (client->state != CS_PRIMED)
    Com_DevPrint("Going from CS_CONNECTED to CS_PRIMED for %s\n", client->name);
  client->state = CS_PRIMED;
  client->pureAuthentic = 0;
  client->gotCP = 0;
  client->gameEntity = SV_GentityForNumber(SlotOf(client));
  client->gamestateMessageNum = client->netchan.outSequence;

  byte buffer[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, buffer, sizeof(buffer));
  // Lets an oversized gamestate set the overflowed flag, which is tested below.
  msg.overflowAllowed = 1;
  WriteGamestate(client, &msg);
  if (!msg.overflowed) {
    SV_TransmitClientMessage(&msg, client);
    return;
  }
  if (IsLoopback(client)) Com_Raise(ERROR_DROP, "gamestate overflow");
  NET_SendConnectionless(NS_SERVER, &client->netchan.remoteAddress,
                         "print\n^1SERVER ERROR: gamestate overflow\n");
  SV_DisconnectClient(client, "gamestate overflow");
}

void SV_ClientEnterGame(serverClient_t *client, const usercmd_t *cmd) {
  Com_DevPrint("Going from CS_PRIMED to CS_ACTIVE for %s\n", client->name);
  // Active before the pending configstrings go out, so later changes are sent to this client at
  // once instead of being marked.
  client->state = CS_ACTIVE;
  SV_SendPendingConfigstrings(client);
  int slot = SlotOf(client);
  gameEntity_t *ent = SV_GentityForNumber(slot);
  ent->s.number = slot;
  client->gameEntity = ent;
  // No delta base yet: the first snapshot cannot build on an earlier frame.
  client->deltaMessage = -1;
  client->lastSnapshotTime = svs.time - 9999;
  if (cmd) {
    client->lastUsercmd = *cmd;
  } else {
    memset(&client->lastUsercmd, 0, sizeof(client->lastUsercmd));
  }
  // Called last, when the slot's state, entity and last command are already set.
  if (svGame.vm) VM_Call(svGame.vm, 1, GE_CLIENT_BEGIN, slot);
}

void SV_ReleaseClientResources(serverClient_t *client) {
  SV_FreeSendQueue(client);
  SV_CloseDownload(client);
}

void SV_DisconnectClient(serverClient_t *client, const char *reason) {
  // A zombie has been dropped already; a free slot holds nobody to drop.
  if (client->state <= CS_ZOMBIE || client->dropping) return;
  // The state stays above CS_ZOMBIE until the end, so this flag is what stops a nested drop, for
  // instance when a command queued below overflows the client's reliable ring.
  client->dropping = 1;
  bool bot = IsBot(client);
  char name[MAX_NAME_LENGTH];
  // Copied because SV_SetUserinfo below replaces client->name, while the name is still needed for
  // the later print.
  Orv_strncpyz(name, client->name, sizeof(name));
  int slot = SlotOf(client);

  SV_ReleaseClientResources(client);
  if (reason) SV_SendCommandText(nullptr, "print \"%s^7 %s\n\"", name, reason);
  if (svGame.vm) VM_Call(svGame.vm, 1, GE_CLIENT_DISCONNECT, slot);
  // Must precede the state change, since nothing is queued for clients below CS_PRIMED.
  if (reason) SV_SendCommandText(client, "disconnect \"%s\"", reason);

  if (bot) SV_BotFreeClient(slot);
  SV_SetUserinfo(slot, "");
  client->awaitingFirstPacket = 0;
  client->freedTime = svs.time;
  if (bot) {
    client->state = CS_FREE;
  } else {
    Com_DevPrint("Going to CS_ZOMBIE for %s\n", name);
    client->state = CS_ZOMBIE;
  }
  client->dropping = 0;
  // This slot is already below CS_CONNECTED here, so the test asks about the others. When the last
  // one leaves with a reason, the next heartbeat is due at once.
  if (reason && !AnySlotConnected()) svs.nextHeartbeatTime = svs.time;
}
