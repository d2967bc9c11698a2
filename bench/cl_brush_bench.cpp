// Culling and adding brush outlines: 3,334 clip boxes (20,004 side
// polygons) on a grid around a viewer whose four side planes keep about a
// quarter of them; the renderer's scene call only counts. Also the build of
// all of them at a map load.
#include <benchmark/benchmark.h>

#include <cmath>

#include "client/cl_brush_local.h"
#include "collision/cm_local.h"
#include "core/core.h"
#include "support/map_writer.h"

namespace {

constexpr int kBrushes = 3334;
constexpr float kCell = 64;

plane_t frustum[4];
int64_t addedPolys;

assetHandle_t RegisterShader(const char *) { return 1; }
const plane_t *Frustum() { return frustum; }
void AddPolys(assetHandle_t, int, const polyVert_t *, int count) { addedPolys += count; }

void Start() {
  static bool started = [] {
    Com_ResetMemory(16 << 20, 128 << 20);
    Cvar_ResetStore();
    xorm_test::MapWriter map;
    map.AddShader("textures/bench/clip", 0, BRUSH_CLIP_CONTENTS);
    int perRow = (int)std::ceil(std::sqrt((float)kBrushes));
    for (int i = 0; i < kBrushes; i++) {
      float x = (float)(i % perRow - perRow / 2) * kCell,
            y = (float)(i / perRow - perRow / 2) * kCell;
      map.AddBrush({x, y, 0}, {x + 48, y + 48, 96}, 0);
    }
    map.BuildTree({xorm_test::TreeStyle::OneLeaf});
    xorm_test::MapFile file = map.Build();
    int checksum;
    CM_LoadMapBuffer("maps/bench.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                     &checksum);
    clg.re.RegisterShaderName = RegisterShader;
    clg.re.ViewFrustumPlanes = Frustum;
    clg.re.AddPolyToScene = AddPolys;
    // A 90-degree view from the middle along +x.
    const float h = 0.70710678f;
    const float normals[4][3] = {{h, -h, 0}, {h, h, 0}, {h, 0, -h}, {h, 0, h}};
    for (int p = 0; p < 4; p++) {
      for (int a = 0; a < 3; a++) frustum[p].normal[a] = normals[p][a];
      frustum[p].dist = frustum[p].normal[2] * 48;
      frustum[p].type = 3;
      Plane_ComputeSignBits(&frustum[p]);
    }
    CL_InitBrushVisuals();
    Cvar_SetString("r_renderClipBrushes", "1");
    return true;
  }();
  (void)started;
}

void BM_CullAndAdd20000Polys(benchmark::State &state) {
  Start();
  addedPolys = 0;
  for (auto _ : state) CL_AddBrushVisuals();
  state.counters["added per frame"] = (double)addedPolys / (double)state.iterations();
}
BENCHMARK(BM_CullAndAdd20000Polys)->Unit(benchmark::kMicrosecond);

void BM_BuildAtMapLoad(benchmark::State &state) {
  Start();
  for (auto _ : state) CL_InitBrushVisuals();
}
BENCHMARK(BM_BuildAtMapLoad)->Unit(benchmark::kMillisecond);

}  // namespace
