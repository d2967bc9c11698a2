// Loading world maps already in memory, on the GL stand-ins: the
// renderer's own work of the lightmap step alone, and of whole loads of
// generated maps of 1,000 and 10,000 faces with 200 lightmaps (lightmap
// conversion and upload included; the driver's copy is not measured).
#include <benchmark/benchmark.h>

#include <string>

#include "renderer/tr_world.h"
#include "support/headless_renderer.h"
#include "support/map_writer.h"

namespace {

void StartOnce() {
  static bool started = [] {
    Com_ResetMemory(32 << 20, 256 << 20);
    Cvar_Startup();
    xorm_test::RestartHeadlessRenderer();
    return true;
  }();
  (void)started;
}

void BM_LoadLightmapAtlases(benchmark::State &state) {
  StartOnce();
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

const std::string *benchFile;

int ReadBenchFile(const char *, void **buffer) {
  *buffer = (void *)benchFile->data();
  return (int)benchFile->size();
}

void BM_LoadWorldMap(benchmark::State &state) {
  StartOnce();
  const std::string file = FloorMap((int)state.range(0));
  benchFile = &file;
  for (auto _ : state) {
    state.PauseTiming();
    xorm_test::RestartHeadlessRenderer();
    ri.FS_ReadFile = ReadBenchFile;
    ri.FS_FreeFile = [](void *) {};
    state.ResumeTiming();
    RE_LoadWorldMap("maps/bench.bsp");
  }
  state.counters["surfaces"] = (double)worldData.numSurfaces;
}
BENCHMARK(BM_LoadWorldMap)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
