// Fuzzes the country table on whole "ip4db.dat" files and looks up
// addresses in whatever loads.
#include <cstdint>
#include <string>

#include "core/core.h"
#include "server/sv_local.h"

namespace {

void SetUpOnce() {
  static bool done;
  if (done) return;
  done = true;
  Com_ResetMemory(8 << 20, 64 << 20);
  Cvar_ResetStore();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetUpOnce();
  std::string file((const char *)data, size);  // an exact heap block for the sanitizer
  SV_FreeIP4DB();
  SV_LoadIP4DBBytes((const byte *)file.data(), int64_t(file.size()));
  // A refused size leaves the table unloaded, and a lookup would go to the
  // file instead.
  if (!SV_IP4DBLoaded()) return 0;
  netaddress_t a{};
  a.type = ADDR_IP4;
  for (uint32_t address : {0u, 1u, 0x7F000001u, 0x80000000u, 0xFFFFFFFFu}) {
    for (int i = 0; i < 4; ++i) a.ip[i] = byte(address >> (24 - 8 * i));
    char code[3];
    SV_CountryCodeForAddress(&a, code);
  }
  SV_FreeIP4DB();
  return 0;
}
