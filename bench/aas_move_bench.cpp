// A running jump predicted over 30 frames on a generated grid world of
// 1,000 rooms: the physics step, the traces and the ground tests of each
// frame.
#include <benchmark/benchmark.h>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

// Loads a grid navigation world from memory once, then repeatedly predicts the same jump through
// it from fixed inputs. The world is kept between runs, and every iteration starts from the same
// origin and velocity.
constexpr float kRoom = 128;

void UseGrid() {
  static serverBotImports_t imports = [] {
    serverBotImports_t plain = xorm_test::PlainBotImports();
    // The world map reports no contents at any point.
    plain.PointContents = [](const vec3_t) { return 0; };
    return plain;
  }();
  static bool loaded = false;
  if (loaded) return;
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  xorm_test::BotMemoryFiles()["maps/grid.aas"] =
      xorm_test::BuildNavFile(xorm_test::BuildBoxWorld(xorm_test::GridLayout(40, 25, kRoom)).spec);
  AAS_PrepareWorld();
  if (AAS_LoadNavFile("maps/grid.aas")) abort();
  AAS_SetUpLinkHeap();
  AAS_SetUpAreaEntityLists();
  AAS_ReadPhysicsSettings();
  loaded = true;
}

void BM_SimulateRunningJump(benchmark::State &state) {
  UseGrid();
  const float origin[3] = {100, 64, 0}, velocity[3] = {320, 0, 0}, cmd[3] = {320, 0, 2};
  navMovePrediction_t move;
  int frames = 0;
  for (auto _ : state) {
    // 30 frames of 0.1 s make 3 seconds. At 320 units a second that is about 960 units, well
    // inside the 40 × 128 = 5,120 of the grid.
    AAS_SimulateMovement(&move, -1, origin, PRESENCE_NORMAL, 1, velocity, cmd, 3, 30, 0.1f, 0, 0,
                         0);
    frames = move.frames;
    benchmark::DoNotOptimize(move);
  }
  // A shorter prediction would time less work, so it counts as an error.
  if (frames != 30) state.SkipWithError("the prediction stopped early");
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SimulateRunningJump);

}  // namespace
