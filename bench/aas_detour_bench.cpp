// Alternative route goals on a generated world of 20 tiled rooms joined by
// doorways (about 5,000 areas, one cluster a room): the search with every
// routing cache it needs already built, and the first search after routing
// is set up, when it builds them all.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

constexpr int kRoomsX = 5, kRoomsY = 4, kCells = 16;
constexpr int kWalk = TFL_WALK | TFL_AIR;

const xorm_test::TiledRooms &Rooms() {
  static const xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(kRoomsX, kRoomsY, kCells);
  return rooms;
}

void Prepare() {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  static const std::string file = xorm_test::BuildNavFile(Rooms().world.spec);
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  AAS_ReleaseDetours();
  AAS_ReleaseRouting();
  AAS_FreeNavLumps();
  xorm_test::ClearBotPlainHunk();
  xorm_test::BotMemoryFiles()["maps/rooms.aas"] = file;
  strcpy(aasworld.mapname, "rooms");
  if (AAS_LoadNavFile("maps/rooms.aas")) abort();
  AAS_BuildClusters();
  aasworld.initialized = 1;
  AAS_SetUpRouting();
  AAS_SetUpDetours();
}

// From a room near one corner to a room two rooms across and one up.
int Search() {
  const int start = Rooms().Tile(0, 1, 2, 3), goal = Rooms().Tile(2, 2, 12, 9);
  navAltRouteGoal_t goals[32];
  return AAS_FindDetourAreas(aasworld.areas[start].center, start, nullptr, goal, kWalk, goals, 32,
                             1);
}

void BM_FindDetourAreasWarm(benchmark::State &state) {
  Prepare();
  const int found = Search();
  if (found < 1) abort();
  for (auto _ : state) benchmark::DoNotOptimize(Search());
  state.counters["areas"] = aasworld.numareas - 1;
  state.counters["goals"] = found;
}
BENCHMARK(BM_FindDetourAreasWarm)->Unit(benchmark::kMillisecond);

void BM_FindDetourAreasCold(benchmark::State &state) {
  Prepare();
  for (auto _ : state) {
    state.PauseTiming();
    AAS_ReleaseRouting();
    AAS_SetUpRouting();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Search());
  }
  state.counters["areas"] = aasworld.numareas - 1;
}
BENCHMARK(BM_FindDetourAreasCold)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
