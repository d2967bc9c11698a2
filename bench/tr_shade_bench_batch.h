// The full batch and the three shaders the stage iterator benchmarks draw:
// one stage; four stages of wave colours with scroll, rotate and turbulence
// modifiers; one stage under a wave deform.
#pragma once

#include <benchmark/benchmark.h>

#include "renderer/tr_shade_fixture.h"

namespace bench_batch {

using xorm_test::HandShader;
using xorm_test::ImageStage;

// A grid of 25 x 40 vertices over 320 x 240 in triangles, 6000 indexes.
inline void FillFullBatch() {
  for (int i = 0; i < SHADER_MAX_VERTEXES; i++) {
    // Forty vertices make a row: vertex 999, the last, is column 39 of row 24, at x = 312 and y =
    // 240, so s stops at 0.975 while t reaches 1.
    float x = (float)(i % 40) * 8, y = (float)(i / 40) * 10;
    float *p = tess.xyz[i];
    p[0] = x, p[1] = y, p[2] = 0;
    tess.normal[i][0] = tess.normal[i][1] = 0;
    tess.normal[i][2] = 1;
    tess.texCoords[i][0] = x / 320, tess.texCoords[i][1] = y / 240;
    for (int c = 0; c < 4; c++) tess.vertexColors[i][c] = 255;
  }
  int n = 0;
  // The 24 x 39 cells give 936 x 6 = 5616 indexes. The loop after this one tops the batch up to
  // 6000 with zeros, 128 triangles of one repeated vertex that cover no pixels.
  for (int row = 0; row < 24 && n + 6 <= SHADER_MAX_INDEXES; row++)
    for (int col = 0; col < 39 && n + 6 <= SHADER_MAX_INDEXES; col++) {
      uint32_t v = (uint32_t)(row * 40 + col);
      const uint32_t cell[6] = {v, v + 40, v + 1, v + 1, v + 40, v + 41};
      for (uint32_t index : cell) tess.indexes[n++] = index;
    }
  while (n < SHADER_MAX_INDEXES) tess.indexes[n++] = 0;
}

// Ends one full batch of the shader per iteration; then() after each.
template <typename Then>
void RunBatches(benchmark::State &state, shaderRecord_t *shader, Then then) {
  FillFullBatch();
  double time = 0;
  for (auto _ : state) {
    // Each batch moves the clock on by 16 ms, so waves and modifiers are worked out for a new
    // time.
    backEnd.refdef.floatTime = time += 0.016;
    RB_StartSurface(shader, 0);
    // The counts are set by hand once the batch is open, since no surface adds its vertices here;
    // the arrays were filled before the timed loop.
    tess.numVertexes = SHADER_MAX_VERTEXES;
    tess.numIndexes = SHADER_MAX_INDEXES;
    RB_EndSurface();
    then();
  }
  state.SetItemsProcessed(state.iterations());
}

inline shaderStage_t WavedStage(const tcMod_t *mods, int count) {
  shaderStage_t stage =
      ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE,
                 RGBGEN_WAVE, ALPHAGEN_WAVE);
  stage.rgbWave = {0.5f, 0.5f, 0, 1, WF_SIN};
  stage.alphaWave = {0.5f, 0.25f, 0.1f, 2, WF_TRIANGLE};
  // The stage holds the caller's pointer, not a copy, so the modifiers must outlive it.
  stage.bundle[0].texMods = const_cast<tcMod_t *>(mods);
  stage.bundle[0].numTexMods = count;
  return stage;
}

inline shaderRecord_t *OneStage() {
  // Built on the first call and kept, so the renderer must already be running for tr.whiteImage to
  // be set.
  static shaderRecord_t *shader =
      HandShader("bench/one", {ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE)});
  return shader;
}

inline shaderRecord_t *FourStages() {
  static tcMod_t mods[3] = {};
  mods[0].kind = TCMOD_SCROLL;
  mods[0].scroll[0] = 0.5f;
  mods[1].kind = TCMOD_ROTATE;
  mods[1].rotateSpeed = 30;
  mods[2].kind = TCMOD_TURB;
  mods[2].wave = {0, 0.1f, 0, 0.5f, WF_SIN};
  // The first three stages take one modifier each and the fourth all three in turn, so a batch
  // applies six.
  static shaderRecord_t *shader = HandShader(
      "bench/four",
      {WavedStage(mods, 1), WavedStage(mods + 1, 1), WavedStage(mods + 2, 1), WavedStage(mods, 3)});
  return shader;
}

inline shaderRecord_t *DeformWave() {
  // Setting the deform inside the initialiser means it is done once, with the shader.
  static shaderRecord_t *shader = [] {
    shaderRecord_t *sh =
        HandShader("bench/deform", {ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE)});
    sh->numDeforms = 1;
    sh->deforms[0].kind = DEFORM_WAVE;
    sh->deforms[0].wave = {0, 0.01f, 0, 1, WF_SIN};
    sh->deforms[0].spread = 0.01f;
    return sh;
  }();
  return shader;
}

}  // namespace bench_batch
