// Client messages as the server reads them once the channel accepted a
// packet: acknowledgements, reliable client commands and keyed moves, for a
// connected, primed or active client. The first input byte picks the
// client's state, its command sequence and the spare room of the area; the
// rest is the message in bit-stream form.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sv_fuzz_server.h"

namespace {

playerState_t players[4];
gameEntity_t entities[MAX_GENTITIES];
std::vector<entityState_t> ring(SNAPSHOT_RING_SIZE);

void StartServer() {
  sv_fuzz::StartServer(players);
  Cvar_Get("sv_pure", "0", 0);
  Cvar_Get("sv_floodProtect", "1", 0);
  sv.serverId = 100;
  sv.restartedServerId = 90;
  sv.gentities = (byte *)entities;
  sv.gentitySize = sizeof(gameEntity_t);
  sv.num_entities = MAX_GENTITIES;
  svs.ring = ring.data();
  svs.ringSize = SNAPSHOT_RING_SIZE;
}

void OpenSlot(serverClient_t *client, int choice) {
  static const clientState_t states[] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ACTIVE};
  memset(client, 0, sizeof(*client));
  client->state = states[choice & 3];
  client->lastClientCommand = (choice >> 2) & 3;
  client->reliableSequence = 70;
  client->reliableAcknowledge = 60;
  client->deltaMessage = -1;
  netaddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  Netchan_Open(NS_SERVER, &client->netchan, &loopback, 0x1234, 0x5EED, 0);
  Orv_strncpyz(client->reliableCommands[7], "key %text\xff", MAX_STRING_CHARS);
  SV_ResetSnapshotStorage();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = (StartServer(), true);
  (void)started;
  if (size < 1 || size > 4096) return 0;
  serverClient_t *client = &svs.clients[1];
  OpenSlot(client, data[0]);
  size_t length = size - 1;
  // An exact heap area, so that the sanitizer sees any access outside.
  std::vector<uint8_t> area(length + (data[0] >> 4) * 16);
  if (length) memcpy(area.data(), data + 1, length);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(length);
  try {
    SV_HandleClientMessage(client, &msg);
  } catch (const ComAbort &) {
  }
  SV_FreeSendQueue(client);
  NET_ResetQueues();
  return 0;
}
