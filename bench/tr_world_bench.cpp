// Loading world maps already in memory, on the GL stand-ins: the
// renderer's own work of the lightmap step alone, of whole loads of
// generated maps of 1,000 and 10,000 faces with 200 lightmaps (lightmap
// conversion and upload included; the driver's copy is not measured), and
// of a map of 500 patches in LOD groups of 2 to 8 (tessellation, stitching
// and the move to the hunk); and decal queries against the 10,000 faces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "renderer/tr_world.h"
#include "support/map_writer.h"
#include "tr_bench_world.h"

namespace {

void BM_LoadLightmapAtlases(benchmark::State &state) {
  bench_world::StartOnce();
  std::string lump;
  for (int i = 0; i < 200 * 128 * 128 * 3; i++) lump += (char)(i * 31 >> 3);
  for (auto _ : state) {
    R_LoadLightmapImages((const byte *)lump.data(), (int)lump.size());
    state.PauseTiming();
    R_DeleteTextures();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadLightmapAtlases)->Unit(benchmark::kMillisecond)->Iterations(40);

// A floor of count square faces of 16 units in rows of 100, each with a
// lightmap of the 200 and a shader of 50, under a tree of one face a leaf.
std::string FloorMap(int count) {
  xorm_test::MapWriter w;
  for (int s = 0; s < 50; s++) w.AddShader("textures/bench/s" + std::to_string(s), 0, 1);
  for (int l = 0; l < 200; l++) w.AddLightmap(xorm_test::MapWriter::GeneratedLightmap(l));
  for (int i = 0; i < count; i++) {
    float x = 16.0f * (i % 100), y = 16.0f * (i / 100);
    std::vector<xorm_test::DrawVert> points(4);
    const float corners[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    for (int c = 0; c < 4; c++) {
      points[c].xyz = {x + corners[c][0], y + corners[c][1], 0};
      points[c].lightmap = {corners[c][0] / 16, corners[c][1] / 16};
    }
    xorm_test::SurfaceLook look;
    look.shader = i % 50;
    look.lightmap = i % 200;
    w.AddFace(points, {}, {0, 0, 1}, look);
  }
  xorm_test::TreeOptions tree;
  tree.maxDepth = 24;
  w.BuildTree(tree);
  return w.Build().bytes;
}

// Loads the map file once an iteration, on a freshly restarted renderer
// whose file reads hand out the file in memory.
void LoadEachIteration(benchmark::State &state, const std::string &file) {
  bench_world::benchFile = &file;
  for (auto _ : state) {
    state.PauseTiming();
    xorm_test::RestartHeadlessRenderer();
    ri.FS_ReadFile = bench_world::ReadBenchFile;
    ri.FS_FreeFile = [](void *) {};
    state.ResumeTiming();
    RE_LoadWorldMap("maps/bench.bsp");
  }
}

void BM_LoadWorldMap(benchmark::State &state) {
  bench_world::StartOnce();
  const std::string file = FloorMap((int)state.range(0));
  LoadEachIteration(state, file);
  state.counters["surfaces"] = (double)worldData.numSurfaces;
}
BENCHMARK(BM_LoadWorldMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(20);

// Rows of arches along x, each row one LOD group of 2 to 8 arches side by
// side along y. Edge row e of a group rises 6 x 2^e, so that each arch is
// denser than the one before it and their shared edges are stitched.
std::string PatchMap(int patches) {
  xorm_test::MapWriter w;
  w.AddShader("textures/bench/arch", 0, 1);
  int made = 0;
  for (int row = 0; made < patches; row++) {
    int group = std::min(2 + row % 7, patches - made);
    float x0 = 256.0f * row;
    for (int k = 0; k < group; k++, made++) {
      const float near = 6.0f * (1 << k), far = 2 * near;
      const float rises[3] = {near, (near + far) / 2, far};
      std::vector<xorm_test::DrawVert> points(9);
      for (int r = 0; r < 3; r++)
        for (int q = 0; q < 3; q++)
          points[r * 3 + q].xyz = {x0 + 64.0f * q, 128.0f * k + 64.0f * r, q == 1 ? rises[r] : 0};
      int surface = w.AddPatch(3, 3, points, {});
      w.SetPatchLodBounds(surface, {x0, 0, 0}, {x0 + 128, 128.0f * group, 1536});
    }
  }
  return w.Build().bytes;
}

void BM_LoadPatchMap(benchmark::State &state) {
  bench_world::StartOnce();
  const std::string file = PatchMap(500);
  LoadEachIteration(state, file);
}
BENCHMARK(BM_LoadPatchMap)->Unit(benchmark::kMillisecond)->Iterations(10);

// 1,000 squares of 8 units at places spread over the floor, each projected
// straight down; the time is per query.
void BM_ClipDecalFragments(benchmark::State &state) {
  bench_world::StartOnce();
  const std::string file = FloorMap(10000);
  bench_world::LoadBenchMap(file);
  std::vector<std::array<vec3_t, 4>> squares(1000);
  for (int i = 0; i < 1000; i++) {
    float x = (float)((i * 7919) % 1580 + 10), y = (float)((i * 104729) % 1580 + 10);
    const float corners[4][2] = {{-4, -4}, {-4, 4}, {4, 4}, {4, -4}};
    for (int c = 0; c < 4; c++) {
      squares[i][c][0] = x + corners[c][0];
      squares[i][c][1] = y + corners[c][1];
      squares[i][c][2] = 8;
    }
  }
  const vec3_t down = {0, 0, -16};
  vec3_t points[256];
  markFragment_t fragments[64];
  int64_t total = 0;
  for (auto _ : state) {
    for (const auto &square : squares)
      total += RE_ClipDecalFragments(4, square.data(), down, 256, points[0], 64, fragments);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["fragments per query"] = (double)total / (state.iterations() * 1000.0);
}
BENCHMARK(BM_ClipDecalFragments)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
