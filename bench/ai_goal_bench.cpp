// Goals per server frame: tracking the item entities of a busy level, and
// goal states pushing, popping and testing their avoid goals.
#include <benchmark/benchmark.h>

#include <string>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "support/bot_data_writer.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

constexpr float kRoom = 128;
constexpr int kGrid = 20;
int64_t allocations;

// A grid world with the item configuration and an empty level item heap.
void Setup() {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  static bool once = [] {
    imports.Alloc = [](int size) {
      ++allocations;
      return malloc(size_t(size));
    };
    BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    std::string items;
    for (int i = 1; i <= 10; ++i)
      items += "iteminfo \"item_" + std::to_string(i) + "\" { name \"Item " + std::to_string(i) +
               "\" modelindex " + std::to_string(i) +
               " respawntime 30 mins {-15,-15,-15} maxs {15,15,15} }\n";
    xorm_test::BotDataWriter().Write("items.c", items);
    xorm_test::BotMemoryFiles()["maps/grid.aas"] = xorm_test::BuildNavFile(
        xorm_test::BuildBoxWorld(xorm_test::GridLayout(kGrid, kGrid, kRoom)).spec);
    AAS_PrepareWorld();
    if (AAS_LoadNavFile("maps/grid.aas") || BotGoalSetUp()) abort();
    AAS_SetUpLinkHeap();
    AAS_SetUpAreaEntityLists();
    return true;
  }();
  (void)once;
}

// 1,024 entities of which every fourth is an item, all placed as tracked
// level items (256); then 1,000 stay in the frame and 200 items of them in
// view.
void PlaceEntities() {
  BotPlaceLevelItems();
  for (int i = 0; i < aasworld.maxentities; ++i) {
    navEntityInfo_t &info = aasworld.entities[i].i;
    info.valid = 1;
    info.number = i;
    info.type = i % 4 ? 1 : 2;
    info.modelindex = 1 + i % 10;
    float x = float(i % 32) * kRoom * kGrid / 32 + 40, y = float(i / 32) * kRoom * kGrid / 32 + 40;
    info.origin[0] = info.oldOrigin[0] = x;
    info.origin[1] = info.oldOrigin[1] = y;
    info.origin[2] = info.oldOrigin[2] = 20;
  }
  BotTrackEntityItems();
  int items = 0;
  for (const levelitem_t *li = BotLevelItems(); li; li = li->next) ++items;
  if (items != 256) abort();
  for (int i = 1000; i < aasworld.maxentities; ++i) aasworld.entities[i].i.valid = 0;
  for (int i = 0; i < 200; i += 4) aasworld.entities[i].i.oldOrigin[0] += 1;  // moving
}

void BM_TrackEntityItems(benchmark::State &state) {
  Setup();
  PlaceEntities();
  int64_t before = allocations;
  for (auto _ : state) BotTrackEntityItems();
  state.counters["allocations"] = double(allocations - before);
}
BENCHMARK(BM_TrackEntityItems)->Unit(benchmark::kMicrosecond);

// 64 states with 256 active avoid goals each; a frame pushes, tests every
// avoid goal and pops for each state.
void BM_GoalStateFrame(benchmark::State &state) {
  Setup();
  aasworld.time = 1;
  int handles[MAX_GOAL_STATES];
  for (int &handle : handles) {
    handle = BotCreateGoalState(0);
    for (int n = 1; n <= MAX_AVOIDGOALS; ++n) BotSetAvoidGoalDuration(handle, n * 7, 1000);
  }
  botgoal_t goal{};
  goal.number = 3;
  int64_t before = allocations;
  for (auto _ : state) {
    float total = 0;
    for (int handle : handles) {
      BotGoalPush(handle, &goal);
      for (int n = 1; n <= MAX_AVOIDGOALS; ++n) total += BotAvoidGoalRemaining(handle, n * 7);
      BotGoalPop(handle);
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["allocations"] = double(allocations - before);
  for (int handle : handles) BotDestroyGoalState(handle);
}
BENCHMARK(BM_GoalStateFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
