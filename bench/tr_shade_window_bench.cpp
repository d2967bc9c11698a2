// The generic stage iterator on a full batch drawn by the back end into a
// real 320 x 240 window (Mesa's software driver under Xvfb): one stage, four
// waved stages with modifiers, a wave deform. Each batch is finished
// (glFinish), so a figure holds the CPU work and the driver's drawing.
#include "support/test_display.h"
#include "tr_bench_renderer.h"
#include "tr_shade_bench_batch.h"

namespace {

// The renderer in a window of its own, once per process.
void StartWindowRenderer() {
  static bool started;
  if (started) return;
  started = true;
  StartWindowBenchEngine();
  SetBenchWindowSize(320, 240);
  StartRendererWith(WindowBenchImports());
}

void Draw(benchmark::State &state, shaderRecord_t *(*shader)()) {
  StartWindowRenderer();
  RB_Setup2D();
  backEnd.currentEntity = &backEnd.entity2D;
  bench_batch::RunBatches(state, shader(), [] { qgl.glFinish(); });
}

void BM_WindowOneStage(benchmark::State &state) { Draw(state, bench_batch::OneStage); }
BENCHMARK(BM_WindowOneStage);

void BM_WindowFourStages(benchmark::State &state) { Draw(state, bench_batch::FourStages); }
BENCHMARK(BM_WindowFourStages);

void BM_WindowDeformWave(benchmark::State &state) { Draw(state, bench_batch::DeformWave); }
BENCHMARK(BM_WindowDeformWave);

}  // namespace
