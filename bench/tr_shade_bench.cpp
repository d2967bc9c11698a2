// The generic stage iterator on a full batch (1000 vertices, 6000 indexes):
// one stage; four stages of wave colours with scroll, rotate and turbulence
// modifiers; one stage under a wave deform. GL calls go to the tests'
// do-nothing entry points, so the figures are the CPU work alone.
#include <benchmark/benchmark.h>

#include "renderer/tr_shade_fixture.h"
#include "tr_bench_renderer.h"

namespace {

using xorm_test::HandShader;
using xorm_test::ImageStage;

// A grid of 25 x 40 vertices in triangles, 6000 indexes (some repeated).
void FillFullBatch() {
  for (int i = 0; i < SHADER_MAX_VERTEXES; i++) {
    float x = (float)(i % 40) * 8, y = (float)(i / 40) * 8;
    float *p = tess.xyz[i];
    p[0] = x, p[1] = y, p[2] = 0;
    tess.normal[i][0] = tess.normal[i][1] = 0;
    tess.normal[i][2] = 1;
    tess.texCoords[i][0] = x / 320, tess.texCoords[i][1] = y / 200;
    for (int c = 0; c < 4; c++) tess.vertexColors[i][c] = 255;
  }
  for (int i = 0; i < SHADER_MAX_INDEXES; i++) tess.indexes[i] = (uint32_t)((i * 7) % 1000);
}

void RunBatches(benchmark::State &state, shaderRecord_t *shader) {
  FillFullBatch();
  backEnd.currentEntity = &tr.worldEntity;
  double time = 0;
  for (auto _ : state) {
    backEnd.refdef.floatTime = time += 0.016;
    RB_StartSurface(shader, 0);
    tess.numVertexes = SHADER_MAX_VERTEXES;
    tess.numIndexes = SHADER_MAX_INDEXES;
    RB_EndSurface();
  }
  state.SetItemsProcessed(state.iterations());
}

shaderStage_t WavedStage(const tcMod_t *mods, int count) {
  shaderStage_t stage =
      ImageStage({tr.whiteImage}, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, RGBGEN_WAVE, ALPHAGEN_WAVE);
  stage.rgbWave = {0.5f, 0.5f, 0, 1, WF_SIN};
  stage.alphaWave = {0.5f, 0.25f, 0.1f, 2, WF_TRIANGLE};
  stage.bundle[0].texMods = const_cast<tcMod_t *>(mods);
  stage.bundle[0].numTexMods = count;
  return stage;
}

void BM_IteratorOneStage(benchmark::State &state) {
  StartBenchRenderer();
  static shaderRecord_t *shader =
      HandShader("bench/one", {ImageStage({tr.whiteImage}, GLS_DEFAULT)});
  RunBatches(state, shader);
}
BENCHMARK(BM_IteratorOneStage);

void BM_IteratorFourStages(benchmark::State &state) {
  StartBenchRenderer();
  static tcMod_t mods[3] = {};
  mods[0].kind = TCMOD_SCROLL;
  mods[0].scroll[0] = 0.5f;
  mods[1].kind = TCMOD_ROTATE;
  mods[1].rotateSpeed = 30;
  mods[2].kind = TCMOD_TURB;
  mods[2].wave = {0, 0.1f, 0, 0.5f, WF_SIN};
  static shaderRecord_t *shader = HandShader(
      "bench/four",
      {WavedStage(mods, 1), WavedStage(mods + 1, 1), WavedStage(mods + 2, 1), WavedStage(mods, 3)});
  RunBatches(state, shader);
}
BENCHMARK(BM_IteratorFourStages);

void BM_IteratorDeformWave(benchmark::State &state) {
  StartBenchRenderer();
  static shaderRecord_t *shader = [] {
    shaderRecord_t *sh = HandShader("bench/deform", {ImageStage({tr.whiteImage}, GLS_DEFAULT)});
    sh->numDeforms = 1;
    sh->deforms[0].kind = DEFORM_WAVE;
    sh->deforms[0].wave = {0, 0.01f, 0, 1, WF_SIN};
    sh->deforms[0].spread = 0.01f;
    return sh;
  }();
  RunBatches(state, shader);
}
BENCHMARK(BM_IteratorDeformWave);

}  // namespace
