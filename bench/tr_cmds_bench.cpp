// The render command list: a frame of 10,000 stretched pictures queued and
// issued with the back end skipped, and the repair of 131,072 queued sort
// keys when one shader is created in the middle of a frame.
#include <benchmark/benchmark.h>

#include "tr_bench_renderer.h"

namespace {

rendererExport_t *StartRenderer() {
  rendererExport_t *re = StartBenchRenderer();
  Cvar_SetString("r_skipBackEnd", "1");
  return re;
}

void BM_QueueStretchedPictures(benchmark::State &state) {
  rendererExport_t *re = StartRenderer();
  assetHandle_t shader = re->Register2DShader("white");
  for (auto _ : state) {
    re->BeginFrame(0);
    for (int i = 0; i < 10000; i++)
      re->DrawStretchedImage((float)(i % 640), (float)(i % 480), 8, 16, 0, 0, 1, 1, shader);
    re->FinishFrame(nullptr, nullptr);
  }
}
BENCHMARK(BM_QueueStretchedPictures)->Unit(benchmark::kMicrosecond);

void BM_KeyRepairOverAFullList(benchmark::State &state) {
  StartRenderer();
  drawSurface_t *surfs = backEndData->drawSurfs;
  for (int i = 0; i < MAX_DRAWSURFS; i++)
    surfs[i] = {(uint32_t)(i % 3) << QSORT_SHADERNUM_SHIFT | (uint32_t)(i & 0x3FFFF), nullptr};
  R_QueueDrawSurfaces(surfs, MAX_DRAWSURFS);
  shaderRecord_t scratch{};
  scratch.sort = SORT_PORTAL;  // sorts first, so every key moves
  for (auto _ : state) {
    benchmark::DoNotOptimize(GeneratePermanentShader(&scratch, nullptr));
  }
}
// Each round adds a shader; the registry holds 16,384.
BENCHMARK(BM_KeyRepairOverAFullList)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
