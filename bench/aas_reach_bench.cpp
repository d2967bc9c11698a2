// The reachability computation on a generated world of about 5,000 areas:
// a 71 × 71 grid of rooms whose floors step between three heights, so
// that level walks, steps, barrier jumps, walking down and ledge drops
// all occur. Reported: the longest single step in processor milliseconds
// (each step handles about areas / 1000 of them) and the whole
// computation's processor seconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

constexpr int kSide = 71;
constexpr float kRoom = 64;

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string WorldFile() {
  std::vector<xorm_test::NavBoxSpec> rooms;
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y) {
      const float floor = float((x + 2 * y) % 3) * 12;
      rooms.push_back({{x * kRoom, y * kRoom, floor}, {(x + 1) * kRoom, (y + 1) * kRoom, 96}});
    }
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld(rooms);
  world.spec.reaches.clear();
  return xorm_test::BuildNavFile(world.spec);
}

void Prepare() {
  static serverBotImports_t imports = [] {
    serverBotImports_t plain = xorm_test::PlainBotImports();
    // An empty world map: no contents, every trace runs its whole way.
    plain.PointContents = [](const vec3_t) { return 0; };
    plain.Trace = [](botTrace_t *trace, const vec3_t, const vec3_t, const vec3_t, const vec3_t end,
                     int, int) {
      *trace = botTrace_t{};
      trace->fraction = 1;
      for (int i = 0; i < 3; ++i) trace->endpos[i] = end[i];
    };
    return plain;
  }();
  static const std::string file = WorldFile();
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  AAS_ReleaseReachComputation();
  AAS_FreeNavLumps();
  xorm_test::ClearBotPlainHunk();
  xorm_test::BotMemoryFiles()["maps/grid.aas"] = file;
  if (AAS_LoadNavFile("maps/grid.aas")) abort();
  AAS_ReadPhysicsSettings();
}

void BM_ReachabilityComputation(benchmark::State &state) {
  double longest = 0, total = 0;
  int steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Prepare();
    state.ResumeTiming();
    const double start = CpuSeconds();
    AAS_ReachabilityBegin();
    steps = 0;
    for (;;) {
      const double before = CpuSeconds();
      if (!AAS_ReachabilityStep()) break;
      longest = std::max(longest, CpuSeconds() - before);
      ++steps;
    }
    total = CpuSeconds() - start;
  }
  state.counters["areas"] = aasworld.numareas - 1;
  state.counters["moves"] = aasworld.reachabilitysize - 1;
  state.counters["steps"] = steps;
  state.counters["longest_step_ms"] = longest * 1000;
  state.counters["total_cpu_s"] = total;
}
BENCHMARK(BM_ReachabilityComputation)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
