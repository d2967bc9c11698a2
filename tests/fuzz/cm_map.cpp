// Fuzzes the collision map loader on whole map files and queries whatever
// loads.
#include <cstdint>
#include <string>

#include "collision/cm_local.h"
#include "core/core.h"
#include "support/map_probe.h"

namespace {

int SpacedClock() {
  static int now;
  return now += 1000;
}

void SetUpOnce() {
  static bool done;
  if (done) return;
  done = true;
  Com_ResetMemory(8 << 20, 64 << 20);
  Cvar_ResetStore();
  Com_SetErrorClock(SpacedClock);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SetUpOnce();
  std::string file((const char *)data, size);  // an exact heap block for the sanitizer
  CM_ResetMap();
  Hunk_ResetToMark();
  try {
    int checksum;
    CM_LoadMapBuffer("maps/fuzz.bsp", (const byte *)file.data(), (int)file.size(), &checksum);
    xorm_test::ProbeLoadedMap();
  } catch (const ComAbort &) {
  }
  return 0;
}
