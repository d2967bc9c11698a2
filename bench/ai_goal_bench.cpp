// Goals per server frame: tracking the item entities of a busy level, goal
// states pushing, popping and testing their avoid goals, and the goal
// choices of 64 bots over 256 level items.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ai_bench_world.h"
#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "core/mathlib.h"
#include "support/bot_data_writer.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

using ai_bench::kBots;
using ai_bench::kItemCount;
using ai_bench::kWalk;
using ai_bench::RandomTiles;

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
    imports.Trace = ai_bench::FloorTrace;
    imports.PointContents = [](const vec3_t) { return 0; };
    imports.EntityString = [] { return ai_bench::ItemEntityText().c_str(); };
    BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
    ai_bench::WriteLevelFiles();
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

// The map load of the choice's world: the navigation file, its clusters and
// routing, and the level items, each linked to an item entity at its place.
void LoadChoiceWorld() {
  Setup();
  if (AAS_LoadWorldForMap("rooms")) abort();
  AAS_FrameStep(1);
  if (!aasworld.initialized) abort();
  BotPlaceLevelItems();
  int n = 0;
  for (const levelitem_t *li = BotLevelItems(); li; li = li->next) {
    navEntityInfo_t &info = aasworld.entities[++n].i;
    info = {};
    info.valid = 1;
    info.number = n;
    info.type = 2;
    info.modelindex = itemconfig->iteminfo[li->iteminfo].modelindex;
    Vector_Copy(li->origin, info.origin);
    Vector_Copy(li->origin, info.oldOrigin);
  }
  if (n != kItemCount) abort();
  BotTrackEntityItems();
  for (const levelitem_t *li = BotLevelItems(); li; li = li->next)
    if (!li->entitynum || !li->goalareanum) abort();
}

struct ChoiceBots {
  int handles[kBots];
  std::vector<std::array<float, 3>> origins = RandomTiles(kBots, 29);
  int32_t inventory[16] = {0, 50};
  ChoiceBots() {
    for (int i = 0; i < kBots; ++i) {
      handles[i] = BotCreateGoalState(i);
      if (BotAttachItemWeights(handles[i], "bots/bench_items.c")) abort();
    }
  }
  ~ChoiceBots() {
    for (int handle : handles) BotDestroyGoalState(handle);
  }
  void Reset() {
    for (int handle : handles) {
      BotGoalStackClear(handle);
      BotClearAvoidGoals(handle);
    }
  }
  // A long-term choice for each bot and a nearby one on the way to it;
  // returns how many were made.
  int Choose() {
    int chosen = 0;
    for (int i = 0; i < kBots; ++i) {
      float *origin = origins[size_t(i)].data();
      chosen += BotSelectLongTermItem(handles[i], origin, inventory, kWalk);
      botgoal_t ltg;
      bool has = BotGoalStackTop(handles[i], &ltg);
      chosen +=
          BotSelectNearbyItem(handles[i], origin, inventory, kWalk, has ? &ltg : nullptr, 400);
    }
    return chosen;
  }
};

// 64 long-term and 64 nearby choices with every route cache they ask for
// already built: one iteration is the goal choice of a server frame.
void BM_GoalChoiceFrame(benchmark::State &state) {
  LoadChoiceWorld();
  ChoiceBots bots;
  bots.Choose();  // warms the caches
  int chosen = 0;
  int64_t before = allocations;
  for (auto _ : state) {
    state.PauseTiming();
    bots.Reset();
    state.ResumeTiming();
    chosen = bots.Choose();
  }
  state.counters["choices made"] = chosen;
  state.counters["allocations"] = double(allocations - before) / double(state.iterations());
}
BENCHMARK(BM_GoalChoiceFrame)->Unit(benchmark::kMicrosecond);

// The first long-term choice after a map load, every route cache still to
// be built.
void BM_GoalChoiceCold(benchmark::State &state) {
  std::unique_ptr<ChoiceBots> bots;
  for (auto _ : state) {
    state.PauseTiming();
    bots.reset();
    LoadChoiceWorld();
    bots = std::make_unique<ChoiceBots>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        BotSelectLongTermItem(bots->handles[0], bots->origins[0].data(), bots->inventory, kWalk));
  }
}
BENCHMARK(BM_GoalChoiceCold)->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace
