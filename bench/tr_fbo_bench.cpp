// The framebuffer path's extra cost per frame: the same lit scene drawn at
// 640 x 480 on Mesa's software driver (under the tests' Xvfb) straight into
// the window and through the scene framebuffer, its copy to the window and
// the swap. Aim: the framebuffer path adds under 10% to the frame time.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/platform.h"
#include "renderer/tr_lit_wall.h"
#include "support/test_display.h"
#include "tr_bench_renderer.h"

namespace {

rendererExport_t *StartInWindow(int framebuffers) {
  static rendererExport_t *re;
  if (re) re->Shutdown(REF_DESTROY_WINDOW);
  StartWindowBenchEngine();
  SetBenchWindowSize(640, 480);
  Cvar_SetString("r_fbo", framebuffers ? "1" : "0");
  Cvar_SetString("r_dlightSpecColor", "0");
  Hunk_Clear();
  rendererImport_t imports = WindowBenchImports();
  imports.GLimp_SetGammaRamp = GLimp_SetGammaRamp;
  re = StartRendererWith(imports);
  return re;
}

void BM_LitFrame(benchmark::State &state) {
  rendererExport_t *re = StartInWindow((int)state.range(0));
  if (state.range(0) && !tr.framebuffersInUse) state.SkipWithError("no framebuffers");
  xorm_test::LitWall wall(640, 480, 8, 6);
  wall.PlaceLight(320, 240, 48, 300);
  for (auto _ : state) {
    re->BeginFrame(0);
    wall.Draw();
    re->FinishFrame(nullptr, nullptr);
    qgl.glFinish();
  }
}
BENCHMARK(BM_LitFrame)->ArgName("fbo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
