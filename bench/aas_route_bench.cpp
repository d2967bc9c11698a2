// Routing on a generated grid of 10,000 rooms joined by walks: warm route
// times, the first question to a new goal, and clustering.
#include <benchmark/benchmark.h>

#include <random>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

constexpr int kSide = 100;
constexpr float kRoom = 64;

xorm_test::BoxWorld Grid() {
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld(xorm_test::GridLayout(kSide, kSide, kRoom));
  std::vector<xorm_test::NavMove> moves;
  auto area = [](int x, int y) { return 1 + x * kSide + y; };
  auto centre = [](int x, int y) { return xorm_test::BoxVec{x * kRoom + 32, y * kRoom + 32, 32}; };
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y) {
      const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
      for (int d = 0; d < 4; ++d) {
        int nx = x + dx[d], ny = y + dy[d];
        if (nx < 0 || ny < 0 || nx >= kSide || ny >= kSide) continue;
        moves.push_back({area(x, y), area(nx, ny), centre(x, y), centre(nx, ny)});
      }
    }
  xorm_test::SetMoves(world, moves);
  return world;
}

void Prepare(bool route) {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  static const std::string file = xorm_test::BuildNavFile(Grid().spec);
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  AAS_ReleaseRouting();
  AAS_FreeNavLumps();
  xorm_test::ClearBotPlainHunk();
  xorm_test::BotMemoryFiles()["maps/grid.aas"] = file;
  strcpy(aasworld.mapname, "grid");
  if (AAS_LoadNavFile("maps/grid.aas")) abort();
  if (!route) return;
  AAS_BuildClusters();
  aasworld.initialized = 1;
  AAS_SetUpRouting();
}

void BM_BuildClusters(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    Prepare(false);
    state.ResumeTiming();
    AAS_BuildClusters();
  }
}
BENCHMARK(BM_BuildClusters)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RouteTimeWarm(benchmark::State &state) {
  Prepare(true);
  std::mt19937 rng(3);
  std::vector<int> starts(4096);
  for (int &s : starts) s = 1 + int(rng() % (kSide * kSide));
  const int goal = 1 + kSide * kSide / 2;
  AAS_RouteTimeToArea(starts[0], nullptr, goal, TFL_WALK | TFL_AIR);
  size_t i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        AAS_RouteTimeToArea(starts[i++ & 4095], nullptr, goal, TFL_WALK | TFL_AIR));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RouteTimeWarm);

void BM_FirstQuestionToANewGoal(benchmark::State &state) {
  Prepare(true);
  int goal = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AAS_RouteTimeToArea(1, nullptr, goal, TFL_WALK | TFL_AIR));
    goal = goal % (kSide * kSide) + 1;
  }
}
BENCHMARK(BM_FirstQuestionToANewGoal)->Unit(benchmark::kMicrosecond);

}  // namespace
