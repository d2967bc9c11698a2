// Sequenced packets from outside through the channel's header checks and
// fragment reassembly. The first input byte picks the channel's side and
// legacy mode; the rest is a series of packets, each led by its length.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/core.h"
#include "network/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    Cvar_Startup();
    Netchan_Startup(0x1234);
    Cvar_SetString("showdrop", "1");
    Com_StartCapture(new char[4096], 4096, [](const char *) {});
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  auto chan = std::make_unique<netchannel_t>();
  netaddress_t from{};
  from.type = ADDR_LOOPBACK;
  Netchan_Open(netSide_t(data[0] & 1), chan.get(), &from, 0, 0x5EED, (data[0] >> 1) & 1);
  size_t at = 1;
  while (at + 2 <= size) {
    size_t length = size_t(data[at]) | size_t(data[at + 1] & 0x07) << 8;
    int spare = data[at + 1] >> 3;  // area beyond the packet: 0..31 bytes
    at += 2;
    if (length > size - at) length = size - at;
    // An exact heap area, so that the sanitizer sees any access outside.
    std::vector<uint8_t> area(length + size_t(spare));
    if (length) memcpy(area.data(), data + at, length);
    at += length;
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(length);
    if (Netchan_ProcessPacket(chan.get(), &msg) &&
        (msg.readPos > msg.size || msg.size > msg.maxsize))
      __builtin_trap();
  }
  return 0;
}
