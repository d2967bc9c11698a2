// The bot intelligence's hot paths: a cached character acquisition and the
// typed characteristic reads; weight evaluation, plain and with draws.
#include <benchmark/benchmark.h>

#include <string>

#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"

namespace {

// Times character and weight code on small scripts written by the benchmarks themselves. Setup
// connects the library and writes the shared character and weight files once per process, and
// every benchmark calls it before loading anything. Each one then loads what it needs outside its
// timed loop and frees it at the end, so the next run starts with an empty cache.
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
    std::string cases;
    // Makes 15 cases at 0, 4, 8 up to 56, with balanced values of 0, 3, 6 up to 42; the default is
    // the sixteenth.
    for (int i = 0; i < 15; ++i)
      cases += "case " + std::to_string(i * 4) + ": return balance(" + std::to_string(i * 3) +
               ", 0, 100); ";
    writer.Write("bots/bench_w.c",
                 "weight \"nested\" { switch (3) { case 1: return 0; default: { switch (10) { "
                 "case 1: return 0; case 10: return 50; default: return 80; } } } }\n"
                 "weight \"sixteen\" { switch (1) { " +
                     cases + "default: return 70; } }\n");
    return true;
  }();
  (void)once;
}

void BM_AcquireCachedCharacter(benchmark::State &state) {
  Setup();
  const float skill = float(state.range(0));
  // Fills the cache before timing. This is needed in every run, because the previous one ended by
  // freeing all characters.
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
    // Characteristic 1 is set in the tester's own file, while 2 appears only in the default file,
    // as 10 at skill 1 and 40 at skill 4. The two reads therefore cover both sources.
    benchmark::DoNotOptimize(BotCharacteristicAsFloat(handle, 1));
    benchmark::DoNotOptimize(BotCharacteristicBoundedInteger(handle, 2, 0, 100));
  }
  state.SetItemsProcessed(2 * state.iterations());
  BotFreeAllCharacters();
}
BENCHMARK(BM_CharacteristicReads);

// Inventories that reach the interpolating step of each weight.
void BM_EvalWeight(benchmark::State &state) {
  Setup();
  fuzzyWeightSet_t *set = BotReadWeightFile("bots/bench_w.c");
  const int index = int(state.range(0));
  const bool random = state.range(1);
  int32_t inventory[16] = {};
  // Entries 3 and 10 feed the two switches of "nested"; the 5 lies between the inner cases 1 and
  // 10.
  inventory[3] = 1;
  inventory[10] = 5;
  // These feed "sixteen": 3 lies between cases 0 and 4, 17 between 16 and 20, and 57 past the last
  // case, 56. "nested" does not read entry 1, so its input stays constant.
  int32_t counts[] = {3, 17, 29, 41, 57};
  size_t n = 0;
  for (auto _ : state) {
    inventory[1] = counts[n++ % 5];
    float w =
        random ? BotEvalWeightRandom(inventory, set, index) : BotEvalWeight(inventory, set, index);
    benchmark::DoNotOptimize(w);
  }
  state.SetItemsProcessed(state.iterations());
  BotFreeAllWeightConfigs();
}
// "nested" and the 16-case switch, plain and random.
BENCHMARK(BM_EvalWeight)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1});

// 64 bots choosing among 32 weapons, each weighted by a switch on its own
// count nested over a switch on its ammunition.
void BM_PickFightWeapon64(benchmark::State &state) {
  Setup();
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  xorm_test::BotDataWriter writer;
  std::string weapons, weights;
  // Weapon numbers run from 1 to 31. Weapon i reads its count from entry i and its ammunition from
  // entry 32 + i, so weapon 5 uses 5 and 37, and the highest entry read is 63.
  for (int i = 1; i < 32; ++i) {
    std::string name = "w" + std::to_string(i);
    weapons +=
        "weaponinfo { number " + std::to_string(i) + " name \"" + name + "\" projectile \"p\" }\n";
    weights += "weight \"" + name + "\" { switch (" + std::to_string(i) +
               ") { case 1: return 0; default: { switch (" + std::to_string(32 + i) +
               ") { case 1: return 0; case 10: return " + std::to_string(i) + "; default: return " +
               std::to_string(2 * i) + "; } } } }\n";
  }
  writer.Write("weapons.c", weapons + "projectileinfo { name \"p\" }\n");
  writer.Write("bots/bench_weapons.c", weights);
  // Both scripts are written before this point; on failure the run ends before any weapon state is
  // created.
  if (BotWeaponSetUp() != 0) {
    state.SkipWithError("no weapon configuration");
    return;
  }
  int handles[64];
  for (int &handle : handles) {
    handle = BotCreateWeaponState();
    BotAttachWeaponWeights(handle, "bots/bench_weapons.c");
  }
  int32_t inventory[64];
  // Spreads values from 0 to 12 over both switches' cases: entry 13 gets 91 % 13 = 0, entry 33
  // gets 231 % 13 = 10.
  for (int i = 0; i < 64; ++i) inventory[i] = (i * 7) % 13;
  for (auto _ : state) {
    // One iteration is a pick for all 64 bots, so the reported time is for the whole group.
    for (int handle : handles) benchmark::DoNotOptimize(BotPickFightWeapon(handle, inventory));
  }
  BotWeaponShutDown();
  BotFreeAllWeightConfigs();
}
BENCHMARK(BM_PickFightWeapon64)->Unit(benchmark::kMicrosecond);

}  // namespace
