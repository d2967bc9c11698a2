// Routing on a generated world of 20 tiled rooms joined by doorways (about
// 10,000 areas, one cluster a room): clustering, warm route times, the
// first question to a new goal, and a frame of 64 bots asking 10 goals each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

constexpr int kRoomsX = 5, kRoomsY = 4, kCells = 23;
constexpr int kWalk = TFL_WALK | TFL_AIR;

int Areas() { return aasworld.numareas - 1; }

void Prepare(bool route) {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  static const std::string file =
      xorm_test::BuildNavFile(xorm_test::TiledRoomsWorld(kRoomsX, kRoomsY, kCells).world.spec);
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  AAS_ReleaseRouting();
  AAS_FreeNavLumps();
  xorm_test::ClearBotPlainHunk();
  xorm_test::BotMemoryFiles()["maps/rooms.aas"] = file;
  strcpy(aasworld.mapname, "rooms");
  if (AAS_LoadNavFile("maps/rooms.aas")) abort();
  if (!route) return;
  AAS_BuildClusters();
  if (aasworld.numclusters != kRoomsX * kRoomsY + 1) abort();  // cluster 0 is unused
  aasworld.initialized = 1;
  AAS_SetUpRouting();
}

std::vector<int> RandomAreas(size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> areas(count);
  for (int &a : areas) a = 1 + int(rng() % unsigned(Areas()));
  return areas;
}

void BM_BuildClusters(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(false);
    state.ResumeTiming();
    AAS_BuildClusters();
  }
  state.counters["areas"] = Areas();
  state.counters["clusters"] = aasworld.numclusters - 1;
  state.counters["portals"] = aasworld.numportals - 1;
}
BENCHMARK(BM_BuildClusters)->Unit(benchmark::kMillisecond)->Iterations(5);

// Starts all over the world to one goal, every cache already built.
void BM_RouteTimeWarm(benchmark::State &state) {
  Prepare(true);
  const std::vector<int> starts = RandomAreas(4096, 3);
  const int goal = Areas() / 2;
  for (int s : starts)
    if (!AAS_RouteTimeToArea(s, nullptr, goal, kWalk)) abort();
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(AAS_RouteTimeToArea(starts[i++ & 4095], nullptr, goal, kWalk));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RouteTimeWarm);

// Each question goes to a goal not asked before, from anywhere: the goal's
// area and portal caches are built inside it. The area caches of the
// portals, shared by all goals, are built by the first few questions.
void BM_FirstQuestionToANewGoal(benchmark::State &state) {
  Prepare(true);
  const std::vector<int> starts = RandomAreas(4096, 5);
  int goal = 0, asked = 0;
  for (auto _ : state) {
    goal = goal % Areas() + 1;
    benchmark::DoNotOptimize(
        AAS_RouteTimeToArea(starts[size_t(asked++) & 4095], nullptr, goal, kWalk));
    if (goal == Areas()) {
      state.PauseTiming();
      Prepare(true);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_FirstQuestionToANewGoal)->Unit(benchmark::kMicrosecond);

// The worst first question: right after routing is set up, when not even
// the portals' caches exist.
void BM_FirstQuestionAfterSetUp(benchmark::State &state) {
  Prepare(true);
  const std::vector<int> pairs = RandomAreas(2 * 256, 7);
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    AAS_ReleaseRouting();
    AAS_SetUpRouting();
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        AAS_RouteTimeToArea(pairs[i & 511], nullptr, pairs[(i + 1) & 511], kWalk));
    i += 2;
  }
}
BENCHMARK(BM_FirstQuestionAfterSetUp)->Unit(benchmark::kMicrosecond);

// One server frame's routing: 64 bots, each asking the way to its 10 goals
// from where it stands; the bots wander between frames.
void BM_SixtyFourBotsTenGoalsAFrame(benchmark::State &state) {
  constexpr int kBots = 64, kGoals = 10, kFrames = 64;
  Prepare(true);
  const std::vector<int> goals = RandomAreas(kBots * kGoals, 11);
  const std::vector<int> places = RandomAreas(kBots * kFrames, 13);
  for (int frame = 0; frame < kFrames; ++frame)
    for (int b = 0; b < kBots; ++b)
      for (int g = 0; g < kGoals; ++g)
        AAS_RouteTimeToArea(places[size_t(frame * kBots + b)], nullptr,
                            goals[size_t(b * kGoals + g)], kWalk);
  int frame = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBots; ++b)
      for (int g = 0; g < kGoals; ++g)
        benchmark::DoNotOptimize(AAS_RouteTimeToArea(places[size_t(frame * kBots + b)], nullptr,
                                                     goals[size_t(b * kGoals + g)], kWalk));
    frame = (frame + 1) % kFrames;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBots * kGoals);
}
BENCHMARK(BM_SixtyFourBotsTenGoalsAFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
