// The back end: the GL state cache with unchanged arguments (a hit must
// reach no GL entry point), and the command walk over 100,000 queued draw
// surfaces of 50 shaders with the tessellator empty.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "tr_bench_renderer.h"

namespace {

using xorm_test::glspy::TotalCalls;

void BM_StateCacheHits(benchmark::State &state) {
  StartBenchRenderer();
  image_t *image = tr.whiteImage;
  // The first calls may change state and reach GL. They fill the cache before the count is taken,
  // so the loop repeats only settled values.
  GL_State(GLS_DEFAULT);
  GL_Bind(image);
  GL_SetClientArrays(0, CLS_COLOR_ARRAY | CLS_TEXCOORD_ARRAY);
  int before = TotalCalls();
  for (auto _ : state) {
    GL_State(GLS_DEFAULT);
    GL_Bind(image);
    GL_SetClientArrays(0, CLS_COLOR_ARRAY | CLS_TEXCOORD_ARRAY);
  }
  if (TotalCalls() != before) state.SkipWithError("a cache hit reached GL");
  state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_StateCacheHits);

void BM_WalkDrawSurfaces(benchmark::State &state) {
  StartBenchRenderer();
  // Set explicitly because the command list benchmarks turn the same variable on.
  Cvar_SetString("r_skipBackEnd", "0");
  static surfaceKind_t skip = SF_SKIP;
  shaderRecord_t *shaders[50];
  for (int i = 0; i < 50; i++) {
    std::string name = "bench/shader" + std::to_string(i);
    // Every shader is made before the first key is built, since adding one can move the
    // sortedIndex of others.
    shaders[i] = R_LookupOrCreateShader(name.c_str(), LIGHTMAP_NONE, 1);
  }
  const int count = 100000;
  drawSurface_t *surfs = backEndData->drawSurfs;
  for (int i = 0; i < count; i++) {
    // Every seventh surface belongs to an entity and the rest to the world: i = 105 gives entity
    // 5, i = 106 the world.
    uint32_t entity = (uint32_t)(i % 7 ? REFENTITYNUM_WORLD : i % 100);
    surfs[i] = {((uint32_t)shaders[i % 50]->sortedIndex << QSORT_SHADERNUM_SHIFT) |
                    (entity << QSORT_ENTITYNUM_SHIFT),
                &skip};
  }
  // Sorting brings surfaces with equal shader and entity together, so the walk meets them as runs.
  std::sort(surfs, surfs + count,
            [](const drawSurface_t &a, const drawSurface_t &b) { return a.sort < b.sort; });
  // The keys name entities 0 to 99, so the view has to offer 100.
  tr.refdef.numEntities = 100;
  tr.refdef.entities = backEndData->entities;
  for (auto _ : state) {
    tr.viewParms.viewportWidth = 640;
    tr.viewParms.viewportHeight = 480;
    RE_BeginFrame(0);
    R_QueueDrawSurfaces(surfs, count);
    RE_FinishFrame(nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_WalkDrawSurfaces)->Unit(benchmark::kMicrosecond);

}  // namespace
