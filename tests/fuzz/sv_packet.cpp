// Packets from outside as the server receives them: connectionless requests
// (status, info, the remote console without a password, compressed
// connects) and sequenced packets for a legacy and a current client slot.
// The first input byte picks the sender's slot qport in the header (bit 0)
// and the spare room of the receive area; the rest is the packet.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sv_fuzz_server.h"

namespace {

playerState_t players[4];

void StartServer() {
  sv_fuzz::StartServer(players);
  Cvar_Get("sv_hostname", "fuzz", CVAR_SERVERINFO);
}

void OpenSlots() {
  netaddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  for (int i = 0; i < 2; ++i) {
    serverClient_t *client = &svs.clients[i];
    client->state = i ? CS_ACTIVE : CS_ZOMBIE;
    client->compat = !i;
    Netchan_Open(NS_SERVER, &client->netchan, &loopback, 0x1234 + i, 0x5EED, !i);
    client->netchan.inSequence = 0;
    Orv_strncpyz(client->reliableCommands[7], "key %text\xff", MAX_STRING_CHARS);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = (StartServer(), true);
  (void)started;
  if (size < 1 || size > 4096) return 0;
  OpenSlots();
  size_t length = size - 1;
  // An exact heap area, so that the sanitizer sees any access outside.
  std::vector<uint8_t> area(length + (data[0] >> 1) * 64);
  if (length) memcpy(area.data(), data + 1, length);
  if ((data[0] & 1) && length >= 6) area[4] = 0x34, area[5] = 0x12;
  netaddress_t from{};
  from.type = ADDR_LOOPBACK;
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(length);
  try {
    SV_PacketEvent(&from, &msg);
  } catch (const ComAbort &) {
  }
  if (msg.size > msg.maxsize + 1) __builtin_trap();
  return 0;
}
