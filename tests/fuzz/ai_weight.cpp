// Weight files from outside: read, evaluated plainly and with draws over an
// inventory as long as the set says it reads, mutated, crossed with itself
// and scaled.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"

namespace {

void Setup() {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  BotSetting_Store("bot_reloadcharacters", "1");
  xorm_test::BotDataWriter().Write("bots/inv.h", "#define INV_HEALTH 1\n#define INV_SHELLS 10\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = (Setup(), true);
  if (!ready || size > (1 << 16)) return 0;
  xorm_test::BotDataWriter().Write("bots/fuzz_w.c", std::string((const char *)data, size));
  fuzzyWeightSet_t *set = BotReadWeightFile("bots/fuzz_w.c");
  if (!set) return 0;
  std::vector<int32_t> inventory(size_t(set->maxInventoryIndex + 1));
  for (size_t i = 0; i < inventory.size(); ++i) inventory[i] = int32_t(i * 7) - 20;
  for (int i = 0; i < set->numweights; ++i) {
    BotEvalWeight(inventory.data(), set, i);
    BotEvalWeightRandom(inventory.data(), set, i);
  }
  BotMutateWeightConfig(set);
  BotCrossWeightConfigs(set, set, set);
  BotScaleWeightBalanceRanges(set, 0.5f);
  if (set->numweights) BotScaleNamedWeight(set, set->weights[0].name, 0.5f);
  BotReleaseWeightConfig(set);
  return 0;
}
