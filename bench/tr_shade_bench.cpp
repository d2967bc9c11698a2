// The generic stage iterator on a full batch (1000 vertices, 6000 indexes):
// one stage; four stages of wave colours with scroll, rotate and turbulence
// modifiers; one stage under a wave deform. GL calls go to the tests'
// do-nothing entry points, so the figures are the CPU work alone.
#include "tr_bench_renderer.h"
#include "tr_shade_bench_batch.h"

namespace {

void Draw(benchmark::State &state, shaderRecord_t *(*shader)()) {
  StartBenchRenderer();
  backEnd.currentEntity = &tr.worldEntity;
  bench_batch::RunBatches(state, shader(), [] {});
}

void BM_IteratorOneStage(benchmark::State &state) { Draw(state, bench_batch::OneStage); }
BENCHMARK(BM_IteratorOneStage);

void BM_IteratorFourStages(benchmark::State &state) { Draw(state, bench_batch::FourStages); }
BENCHMARK(BM_IteratorFourStages);

void BM_IteratorDeformWave(benchmark::State &state) { Draw(state, bench_batch::DeformWave); }
BENCHMARK(BM_IteratorDeformWave);

}  // namespace
