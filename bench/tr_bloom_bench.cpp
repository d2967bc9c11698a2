// Post-processing and frame capture on Mesa's software driver (under the
// tests' Xvfb): the bloom chain of 5 passes with the gamma pass at
// 1280 x 720, whole (finished by glFinish) and as the CPU time the back end
// spends issuing it; and the video capture path at 640 x 480 (read-back,
// BGR rows or a JPEG of quality 90). Aims: issuing bloom under 0.5 ms; a
// motion-JPEG capture under 10 ms a frame.
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "platform/platform.h"
#include "renderer/renderer.h"
#include "support/test_display.h"
#include "tr_bench_renderer.h"

namespace {

rendererExport_t *StartInWindow(int width, int height, int bloomOn) {
  static rendererExport_t *re;
  if (re) re->Shutdown(REF_DESTROY_WINDOW);
  StartWindowBenchEngine();
  SetBenchWindowSize(width, height);
  Cvar_SetString("r_fbo", "1");
  Cvar_SetString("r_bloom", bloomOn ? "2" : "0");
  Cvar_SetString("r_bloom_passes", "5");
  Hunk_Clear();
  rendererImport_t imports = WindowBenchImports();
  imports.GLimp_SetGammaRamp = GLimp_SetGammaRamp;
  imports.EncodeJPGToBuffer = EncodeJPGToBuffer;
  imports.CL_AviWriteVideoFrame = [](const byte *, int) {};
  re = StartRendererWith(imports);
  return re;
}

// A dark scene with bright bars, as if drawn by a 3D view.
void PaintScene(int width, int height) {
  qgl.glScissor(0, 0, width, height);
  qgl.glClearColor(0.1f, 0.1f, 0.15f, 1);
  qgl.glClear(GL_COLOR_BUFFER_BIT);
  for (int i = 0; i < 8; i++) {
    qgl.glScissor(i * width / 8, height / 3, width / 32, height / 3);
    qgl.glClearColor(1, 0.9f, 0.7f, 1);
    qgl.glClear(GL_COLOR_BUFFER_BIT);
  }
  backEnd.doneSurfaces = 1;
}

// The whole frame: scene, bloom (or none), gamma pass, copy and swap.
void BM_PostProcessedFrame(benchmark::State &state) {
  rendererExport_t *re = StartInWindow(1280, 720, (int)state.range(0));
  if (!tr.framebuffersInUse) state.SkipWithError("no framebuffers");
  for (auto _ : state) {
    re->BeginFrame(0);
    PaintScene(1280, 720);
    re->FinishFrame(nullptr, nullptr);
    qgl.glFinish();
  }
}
BENCHMARK(BM_PostProcessedFrame)->ArgName("bloom")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// The processor time the main thread spends setting up and issuing the
// post-processing passes (with the driver's own work on that thread); the
// rasterising threads and the waits for them are left out.
void BM_BloomIssue(benchmark::State &state) {
  StartInWindow(1280, 720, (int)state.range(0));
  if (!tr.framebuffersInUse) state.SkipWithError("no framebuffers");
  FBO_BindMain();
  for (auto _ : state) {
    PaintScene(1280, 720);
    qgl.glFinish();
    backEnd.doneBloom = backEnd.projection2D = 0;
    double start = ThreadSeconds();
    RB_PostProcessFrame();
    state.SetIterationTime(ThreadSeconds() - start);
    qgl.glFinish();
    FBO_BindMain();
  }
  if (state.range(0) && (!fbo.bloomOn || bloom.passes != 5))
    state.SkipWithError("bloom did not run");
}
BENCHMARK(BM_BloomIssue)
    ->ArgName("bloom")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One video frame read back and handed over: padded BGR rows, or a JPEG.
void BM_CaptureVideoFrame(benchmark::State &state) {
  StartInWindow(640, 480, 0);
  std::vector<byte> capture(640 * 480 * 4 + 15), encode(640 * 3 * 480);
  byte *aligned = (byte *)(((uintptr_t)capture.data() + 15) & ~(uintptr_t)15);
  const videoCapture_t request = {640, 480, aligned, encode.data(), (int32_t)state.range(0)};
  Cvar_SetString("r_aviMotionJpegQuality", "90");
  FBO_BindMain();
  PaintScene(640, 480);
  FBO_Bind(GL_READ_FRAMEBUFFER, fbo.records[0].fbo);
  qgl.glFinish();
  for (auto _ : state) RB_CaptureVideoFrame(&request);
}
BENCHMARK(BM_CaptureVideoFrame)
    ->ArgName("jpeg")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
