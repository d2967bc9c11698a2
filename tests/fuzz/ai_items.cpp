// Item configurations from outside: read as the library's start does, then
// every kind's texts read back; the hunk is cleared after each input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
  xorm_test::BotDataWriter().Write("items.c", std::string((const char *)data, size));
  if (BotGoalSetUp() == 0) {
    size_t total = 0;
    for (int i = 0; i < itemconfig->numiteminfo; ++i) {
      const iteminfo_t &ii = itemconfig->iteminfo[i];
      total += strlen(ii.classname) + strlen(ii.name) + strlen(ii.model);
    }
    if (total > size_t(itemconfig->numiteminfo) * 189) abort();
  }
  BotGoalShutDown();
  ClearHunk();
  return 0;
}
