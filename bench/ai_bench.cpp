// The bot intelligence's hot paths: a cached character acquisition and the
// typed characteristic reads.
#include <benchmark/benchmark.h>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"

namespace {

void Setup() {
  static const serverBotImports_t imports = xorm_test::PlainBotImports();
  static bool once = [] {
    BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    xorm_test::BotDataWriter writer;
    writer.Write("bots/default_c.c",
                 "skill 1 { 0 \"default\" 1 0.25 2 10 3 \"plain\" }\n"
                 "skill 4 { 0 \"default\" 1 1.0 2 40 }\nskill 5 { 0 \"default\" 1 1.5 }\n");
    writer.Write("bots/tester_c.c",
                 "skill 1 { 0 \"tester\" 1 0.1 }\nskill 4 { 0 \"tester\" 1 0.4 }\n"
                 "skill 5 { 0 \"tester\" 1 0.5 }\n");
    return true;
  }();
  (void)once;
}

void BM_AcquireCachedCharacter(benchmark::State &state) {
  Setup();
  const float skill = float(state.range(0));
  BotReleaseCharacter(BotAcquireCharacter("bots/tester_c.c", skill));
  for (auto _ : state) {
    int handle = BotAcquireCharacter("bots/tester_c.c", skill);
    benchmark::DoNotOptimize(handle);
    BotReleaseCharacter(handle);
  }
  BotFreeAllCharacters();
}
// Skill 1 goes through the default and the file; skill 2 finds its blend.
BENCHMARK(BM_AcquireCachedCharacter)->Arg(1)->Arg(2);

void BM_CharacteristicReads(benchmark::State &state) {
  Setup();
  int handle = BotAcquireCharacter("bots/tester_c.c", 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BotCharacteristicAsFloat(handle, 1));
    benchmark::DoNotOptimize(BotCharacteristicBoundedInteger(handle, 2, 0, 100));
  }
  state.SetItemsProcessed(2 * state.iterations());
  BotFreeAllCharacters();
}
BENCHMARK(BM_CharacteristicReads);

}  // namespace
