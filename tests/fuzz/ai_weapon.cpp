// Weapon configurations from outside: read as the library's start does,
// then every weapon copied out; the hunk is cleared after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"

namespace {

std::vector<void *> &HunkBlocks() {
  static std::vector<void *> blocks;
  return blocks;
}

void ClearHunk() {
  for (void *block : HunkBlocks()) free(block);
  HunkBlocks().clear();
}

void Setup() {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  imports.HunkAlloc = [](int size) {
    void *block = calloc(1, size_t(size));
    HunkBlocks().push_back(block);
    return block;
  };
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (Setup(), true);
  if (!ready || size > (1 << 16)) return 0;
  xorm_test::BotDataWriter().Write("weapons.c", std::string((const char *)data, size));
  if (BotWeaponSetUp() == 0) {
    int handle = BotCreateWeaponState();
    weaponinfo_t info;
    for (int number = 0; number <= 32; ++number) BotCopyWeaponInfo(handle, number, &info);
  }
  BotWeaponShutDown();
  ClearHunk();
  return 0;
}
