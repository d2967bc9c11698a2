// The front end of world views on the GL stand-ins (the back end never
// runs): a floor of 10,000 faces of 16 units, one a leaf, in 50 clusters
// of 200 leaves (10 x 20 faces), each seeing the clusters up to 3 columns
// and 1 row away, viewed from above. Each view marks (when asked), walks,
// culls and adds the surfaces, sorts them and queues the command; with
// lights, mode 1 gathers each light's surfaces and mode 0 narrows the
// surfaces' light bits. Times are per view.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/mathlib.h"
#include "support/map_writer.h"
#include "tr_bench_world.h"

namespace {

constexpr int kColumns = 10, kRows = 5;  // clusters
constexpr float kClusterWidth = 160, kClusterDepth = 320;

int ClusterAt(const xorm_test::Vec3 &p) {
  int cx = std::min(std::max((int)(p[0] / kClusterWidth), 0), kColumns - 1);
  int cy = std::min(std::max((int)(p[1] / kClusterDepth), 0), kRows - 1);
  return cy * kColumns + cx;
}

std::string ClusteredFloorMap() {
  xorm_test::MapWriter w;
  for (int s = 0; s < 50; s++) w.AddShader("textures/bench/s" + std::to_string(s), 0, 1);
  for (int i = 0; i < 10000; i++) {
    float x = 16.0f * (i % 100), y = 16.0f * (i / 100);
    std::vector<xorm_test::DrawVert> points(4);
    const float corners[4][2] = {{0, 0}, {0, 16}, {16, 16}, {16, 0}};
    for (int c = 0; c < 4; c++) points[c].xyz = {x + corners[c][0], y + corners[c][1], 0};
    xorm_test::SurfaceLook look;
    look.shader = i % 50;
    w.AddFace(points, {}, {0, 0, 1}, look);
  }
  xorm_test::TreeOptions tree;
  tree.maxDepth = 24;
  tree.clusterOf = ClusterAt;
  w.BuildTree(tree);
  std::vector<std::vector<int>> rows(kColumns * kRows);
  for (int c = 0; c < kColumns * kRows; c++)
    for (int d = 0; d < kColumns * kRows; d++)
      if (abs(c % kColumns - d % kColumns) <= 3 && abs(c / kColumns - d / kColumns) <= 1)
        rows[c].push_back(d);
  w.SetVisibility(kColumns * kRows, (kColumns * kRows + 7) / 8, rows);
  return w.Build().bytes;
}

// The map loaded once; every surface's shader given a light pass, as the
// lightmapped shaders of a real map have.
void LoadFloorOnce() {
  bench_world::StartOnce();
  static const std::string file = ClusteredFloorMap();
  static bool loaded = [] {
    bench_world::LoadBenchMap(file);
    for (int i = 0; i < worldData.numSurfaces; i++) worldData.surfaces[i].shader->lightingStage = 0;
    Cvar_SetString("r_skipBackEnd", "1");
    Cvar_SetString("r_dlightScale", "1");
    return true;
  }();
  (void)loaded;
}

sceneView_t ViewFrom(float x, float y) {
  sceneView_t view{};
  view.width = 640;
  view.height = 480;
  view.fovX = 90;
  view.fovY = 73.74f;
  const vec3_t origin = {x, y, 400}, angles = {90, 0, 0};
  Vector_Copy(origin, view.viewOrigin);
  Angles_ToAxisMatrix(angles, view.viewAxis);
  return view;
}

// One view of the scene with count lights spread under it.
void RenderView(const sceneView_t &view, int lights) {
  R_ResetFrameScenes();
  RE_ResetScene();
  for (int i = 0; i < lights; i++) {
    const vec3_t at = {view.viewOrigin[0] - 300 + 80.0f * (i % 8),
                       view.viewOrigin[1] - 200 + 120.0f * (i / 8), 24};
    RE_AddPointLight(at, 96, 1, 1, 1);
  }
  R_RenderScene(&view);
}

// range(0): r_dlightMode, range(1): lights, range(2): 1 to mark the
// leaves again for every view, 0 to move about inside one cluster.
void BM_WorldView(benchmark::State &state) {
  LoadFloorOnce();
  Cvar_SetString("r_dlightMode", std::to_string(state.range(0)).c_str());
  int lights = (int)state.range(1);
  bool remark = state.range(2) != 0;
  RenderView(ViewFrom(800, 800), lights);
  int marksBefore = tr.visCount;
  int64_t surfaces = 0, lit = 0, step = 0;
  for (auto _ : state) {
    if (remark) tr.viewCluster = -2;
    // Inside the cluster of x 800..960, y 640..960.
    float dx = (float)(step % 8) * 16, dy = (float)(step / 8 % 8) * 32;
    RenderView(ViewFrom(810 + dx, 650 + dy), lights);
    surfaces += tr.refdef.numDrawSurfs;
    lit += tr.refdef.numLitSurfs;
    step++;
  }
  state.counters["surfaces"] = (double)surfaces / (double)state.iterations();
  state.counters["lit surfaces"] = (double)lit / (double)state.iterations();
  state.counters["markings"] = (double)(tr.visCount - marksBefore) / (double)state.iterations();
}
BENCHMARK(BM_WorldView)
    ->ArgNames({"mode", "lights", "remark"})
    ->Args({1, 0, 1})
    ->Args({1, 0, 0})
    ->Args({1, 8, 0})
    ->Args({0, 32, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
