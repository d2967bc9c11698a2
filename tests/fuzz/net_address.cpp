// Address text from outside (connect commands, server lists, master
// answers) through the parser and the printers. Only numeric hosts are
// resolved, so no input reaches a name server.
#include <netdb.h>

#include <cstdint>
#include <string>

#include "core/core.h"
#include "network/net_local.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    Cvar_Startup();
    Cvar_Get("net_enabled", "3", 0);
    Com_StartCapture(new char[4096], 4096, [](const char *) {});
    return true;
  }();
  (void)started;
  netResolverFlags = AI_NUMERICHOST;
  std::string text((const char *)data, size);
  text = text.c_str();
  for (netAddressType_t family : {ADDR_IP4, ADDR_IP6, ADDR_UNSPEC}) {
    netaddress_t a;
    int result = NET_ParseAddress(text.c_str(), &a, family);
    if ((result == 0) != (a.type == ADDR_BAD)) __builtin_trap();
    NET_AddressTextWithPort(&a);
    NET_IsLanAddress(&a);
    netaddress_t b = a;
    b.ip[15] ^= 1;
    if (a.type == ADDR_IP4 || a.type == ADDR_IP6) NET_CompareBaseAdrMask(&a, &b, int(size) - 64);
  }
  return 0;
}
