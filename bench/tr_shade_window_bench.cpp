// The generic stage iterator on a full batch drawn by the back end into a
// real 320 x 240 window (Mesa's software driver under Xvfb): one stage, four
// waved stages with modifiers, a wave deform. Each batch is finished
// (glFinish), so a figure holds the CPU work and the driver's drawing.
#include <benchmark/benchmark.h>

#include "platform/platform.h"
#include "renderer/tr_shade_fixture.h"
#include "support/headless_renderer.h"
#include "support/test_display.h"

namespace {

using xorm_test::HandShader;
using xorm_test::ImageStage;

[[noreturn]] void WindowBenchRaise(errorCode_t, const char *fmt, ...) {
  fprintf(stderr, "%s\n", fmt);
  abort();
}

// The renderer in a window of its own, once per process.
void StartWindowRenderer() {
  static bool started;
  if (started) return;
  started = true;
  xorm_test::EnsureTestDisplay();
  Com_ResetMemory(16 << 20, 128 << 20);
  Cvar_Startup();
  Cvar_Get("sv_cheats", "1", CVAR_ROM);
  Cvar_SetString("r_mode", "-1");
  Cvar_SetString("r_customWidth", "320");
  Cvar_SetString("r_customHeight", "240");
  Cvar_SetString("r_fullscreen", "0");
  rendererImport_t imports = xorm_test::HeadlessImports();
  imports.Raise = WindowBenchRaise;
  imports.GLimp_Init = GLimp_Init;
  imports.GLimp_CloseWindow = GLimp_CloseWindow;
  imports.GLimp_SwapFrame = GLimp_SwapFrame;
  imports.GLimp_LookupProc = GLimp_LookupProc;
  imports.GLimp_SetupGamma = GLimp_SetupGamma;
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
}

// A grid of 25 x 40 vertices over the window in triangles, 6000 indexes.
void FillFullBatch() {
  for (int i = 0; i < SHADER_MAX_VERTEXES; i++) {
    float x = (float)(i % 40) * 8, y = (float)(i / 40) * 10;
    float *p = tess.xyz[i];
    p[0] = x, p[1] = y, p[2] = 0;
    tess.normal[i][0] = tess.normal[i][1] = 0;
    tess.normal[i][2] = 1;
    tess.texCoords[i][0] = x / 320, tess.texCoords[i][1] = y / 240;
    for (int c = 0; c < 4; c++) tess.vertexColors[i][c] = 255;
  }
  int n = 0;
  for (int row = 0; row < 24 && n + 6 <= SHADER_MAX_INDEXES; row++)
    for (int col = 0; col < 39 && n + 6 <= SHADER_MAX_INDEXES; col++) {
      uint32_t v = (uint32_t)(row * 40 + col);
      const uint32_t cell[6] = {v, v + 40, v + 1, v + 1, v + 40, v + 41};
      for (uint32_t index : cell) tess.indexes[n++] = index;
    }
  while (n < SHADER_MAX_INDEXES) tess.indexes[n++] = 0;
}

void RunBatches(benchmark::State &state, shaderRecord_t *shader) {
  FillFullBatch();
  RB_Setup2D();
  backEnd.currentEntity = &backEnd.entity2D;
  double time = 0;
  for (auto _ : state) {
    backEnd.refdef.floatTime = time += 0.016;
    RB_StartSurface(shader, 0);
    tess.numVertexes = SHADER_MAX_VERTEXES;
    tess.numIndexes = SHADER_MAX_INDEXES;
    RB_EndSurface();
    qgl.glFinish();
  }
  state.SetItemsProcessed(state.iterations());
}

shaderStage_t WavedStage(const tcMod_t *mods, int count) {
  shaderStage_t stage =
      ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE,
                 RGBGEN_WAVE, ALPHAGEN_WAVE);
  stage.rgbWave = {0.5f, 0.5f, 0, 1, WF_SIN};
  stage.alphaWave = {0.5f, 0.25f, 0.1f, 2, WF_TRIANGLE};
  stage.bundle[0].texMods = const_cast<tcMod_t *>(mods);
  stage.bundle[0].numTexMods = count;
  return stage;
}

void BM_WindowOneStage(benchmark::State &state) {
  StartWindowRenderer();
  static shaderRecord_t *shader =
      HandShader("bench/one", {ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE)});
  RunBatches(state, shader);
}
BENCHMARK(BM_WindowOneStage);

void BM_WindowFourStages(benchmark::State &state) {
  StartWindowRenderer();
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
BENCHMARK(BM_WindowFourStages);

void BM_WindowDeformWave(benchmark::State &state) {
  StartWindowRenderer();
  static shaderRecord_t *shader = [] {
    shaderRecord_t *sh =
        HandShader("bench/deform", {ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE)});
    sh->numDeforms = 1;
    sh->deforms[0].kind = DEFORM_WAVE;
    sh->deforms[0].wave = {0, 0.01f, 0, 1, WF_SIN};
    sh->deforms[0].spread = 0.01f;
    return sh;
  }();
  RunBatches(state, shader);
}
BENCHMARK(BM_WindowDeformWave);

}  // namespace
