// Point lookups, box traces and a frame of entity relinks on generated
// grid worlds of 1,000 and 10,000 areas.
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/bot_script_writer.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

// Times three uses of a loaded grid world: finding the area at a point, tracing a box, and
// relinking entities that move every frame. UseGrid swaps the world when a benchmark needs another
// size, and Points supplies repeatable positions inside it. The lookups and traces run on both
// sizes, the relinking on the larger one.
constexpr float kRoom = 128;

// Loads a grid of nx × ny rooms; the same grid stays loaded between runs.
void UseGrid(int nx, int ny) {
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  static int loaded = 0;
  // Grids are told apart by their room count alone, 1,000 against 10,000 here; two shapes with the
  // same product would count as the same grid.
  if (loaded == nx * ny) return;
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
  // The old world's lumps, link heap and entity lists are released before the hunk under them is
  // cleared.
  AAS_FreeNavLumps();
  AAS_ReleaseLinkHeap();
  AAS_ReleaseAreaEntityLists();
  xorm_test::ClearBotPlainHunk();
  xorm_test::BotMemoryFiles()["maps/grid.aas"] =
      xorm_test::BuildNavFile(xorm_test::BuildBoxWorld(xorm_test::GridLayout(nx, ny, kRoom)).spec);
  AAS_PrepareWorld();
  if (AAS_LoadNavFile("maps/grid.aas")) abort();
  AAS_SetUpLinkHeap();
  AAS_SetUpAreaEntityLists();
  aasworld.numframes = 2;
  loaded = nx * ny;
}

std::vector<std::array<float, 3>> Points(int nx, int ny, int count) {
  // The fixed seed gives every run the same points.
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> x(0, nx * kRoom), y(0, ny * kRoom), z(1, 63);
  auto points = std::vector<std::array<float, 3>>(size_t(count));
  for (auto &p : points) p = {x(rng), y(rng), z(rng)};
  return points;
}

void BM_PointAreaNum(benchmark::State &state) {
  int nx = int(state.range(0)), ny = int(state.range(1));
  UseGrid(nx, ny);
  auto points = Points(nx, ny, 4096);
  size_t i = 0;
  // The mask wraps the index because the number of points, 4,096, is a power of two.
  for (auto _ : state) benchmark::DoNotOptimize(AAS_PointAreaNum(points[i++ & 4095].data()));
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PointAreaNum)->Args({40, 25})->Args({100, 100});

void BM_TraceBoundingBox256(benchmark::State &state) {
  int nx = int(state.range(0)), ny = int(state.range(1));
  UseGrid(nx, ny);
  auto points = Points(nx, ny, 4096);
  size_t i = 0;
  for (auto _ : state) {
    const float *start = points[i++ & 4095].data();
    // 181 units along both x and y make a diagonal of about 256.
    const float end[3] = {start[0] + 181, start[1] + 181, start[2]};
    benchmark::DoNotOptimize(AAS_TraceBoundingBox(start, end, PRESENCE_NORMAL, -1));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_TraceBoundingBox256)->Args({40, 25})->Args({100, 100});

// One frame: 1,024 moving box entities updated and the stale links dropped.
void BM_RelinkFrame(benchmark::State &state) {
  UseGrid(100, 100);
  auto points = Points(100, 100, 4096);
  botEntityUpdate_t update{};
  update.solid = 2;
  for (int k = 0; k < 3; ++k) {
    update.mins[k] = -15;
    update.maxs[k] = 15;
  }
  size_t frame = 0;
  for (auto _ : state) {
    for (int e = 0; e < 1024; ++e) {
      // Each frame shifts the window by 7 points, so entity 0 stands at point 0, then 7, then 14,
      // and every entity changes place.
      const auto &p = points[(frame * 7 + size_t(e)) & 4095];
      for (int k = 0; k < 3; ++k) update.origin[k] = p[size_t(k)];
      AAS_UpdateEntity(e, &update);
    }
    // Links are dropped before the marking, while this frame's updates are not yet marked invalid.
    AAS_DropStaleEntityLinks();
    AAS_MarkEntitiesInvalid();
    ++frame;
  }
}
BENCHMARK(BM_RelinkFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
