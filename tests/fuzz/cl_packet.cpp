// Packets from outside into the client's packet handler: connectionless
// replies of every kind and sequenced packets. The first input byte picks
// the connection state (low nibble), the legacy flag, the sender and (top
// bit) whether the browser scans the local network; the rest is the packet.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/cl_local.h"
#include "core/core.h"
#include "support/fuzz_client_env.h"

namespace {

netaddress_t Sender(int which) {
  netaddress_t a{};
  switch (which) {
    case 0:
      a.type = ADDR_LOOPBACK;
      return a;
    case 1:
    case 2:
      a.type = ADDR_IP4;
      a.ip[0] = 127, a.ip[3] = byte(which);  // the server, then a stranger
      a.port = Swap16(27960);
      return a;
    default:
      a.type = ADDR_IP6;
      a.ip[15] = 1;
      a.port = Swap16(27960);
      return a;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    Cvar_Startup();
    Netchan_Startup(0x1234);
    Cvar_SetString("developer", "1");
    Cvar_SetString("com_protocol", "68");
    // The first drop error ends the capture and forgets its buffer, so the
    // buffer is static: a heap block would then show as a leak.
    static char printed[4096];
    Com_StartCapture(printed, sizeof(printed), [](const char *) {});
    xorm_test::StartFuzzClientEnvironment();
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  memset(&clc, 0, sizeof(clc));
  cls.state = clState_t((data[0] & 15) % 10);
  clc.compat = (data[0] >> 4) & 1;
  clc.challenge = 0x5EED;
  clc.serverAddress = Sender(1);
  Netchan_Open(NS_CLIENT, &clc.netchan, &clc.serverAddress, 0x1234, clc.challenge, clc.compat);
  netaddress_t from = Sender(data[0] >> 5 & 3);
  // The browser hears the server address as a master, a status query and a
  // waiting ping, and the local scan while the top bit is set.
  clb.masters[0] = Sender(1);
  clb.masters[1] = Sender(3);
  clb.statuses[0].address = Sender(1);
  clb.statuses[0].print = data[0] & 1;
  clb.pings[0].address = Sender(1);
  clb.pings[0].time = 0;
  cls.pingUpdateSource = data[0] >> 7 ? AS_LOCAL : AS_GLOBAL;
  // An exact heap area, so that the sanitizer sees any access outside.
  std::vector<uint8_t> area(data + 1, data + size);
  area.resize(area.size() + MSG_RECEIVE_SPARE);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(size - 1);
  try {
    CL_HandlePacket(&from, &msg);
  } catch (const ComAbort &) {
  }
  if (strnlen(clc.serverMessage, sizeof(clc.serverMessage)) == sizeof(clc.serverMessage))
    __builtin_trap();
  if (cls.numglobalservers > MAX_GLOBAL_SERVERS || cls.numlocalservers > MAX_OTHER_SERVERS ||
      cls.numGlobalServerAddresses > MAX_GLOBAL_SERVERS)
    __builtin_trap();
  if (strnlen(clb.statuses[0].text, MAX_SERVERSTATUS_TEXT) == MAX_SERVERSTATUS_TEXT)
    __builtin_trap();
  return 0;
}
