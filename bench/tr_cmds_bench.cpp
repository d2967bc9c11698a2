// The render command list: a frame of 10,000 stretched pictures queued and
// issued with the back end skipped, and the repair of 131,072 queued sort
// keys when one shader is created in the middle of a frame.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "renderer/tr_local.h"

namespace {

void Print(int, const char *, ...) {}
[[noreturn]] void Raise(errorCode_t, const char *fmt, ...) {
  fprintf(stderr, "%s\n", fmt);
  abort();
}
void OpenWindow(gfxConfig_t *config) {
  config->vidWidth = 640;
  config->vidHeight = 480;
}

rendererExport_t *StartRenderer() {
  static rendererExport_t *re;
  if (re) return re;
  Com_ResetMemory(16 << 20, 128 << 20);
  Cvar_Startup();
  Cvar_Get("sv_cheats", "1", CVAR_ROM);
  rendererImport_t imports{};
  imports.RendererPrint = Print;
  imports.Raise = Raise;
  imports.Hunk_Alloc = Hunk_Alloc;
  imports.Cvar_Get = Cvar_Get;
  imports.Cvar_SetValidation = [](cvar_t *var, const char *mins, const char *maxs,
                                  cvarValidate_t type) {
    Cvar_SetValidation(var, type, mins, maxs);
  };
  imports.Cvar_AssignGroup = Cvar_AssignGroup;
  imports.Cvar_GroupModified = Cvar_GroupModified;
  imports.Cvar_ClearGroupModified = Cvar_ClearGroupModified;
  imports.RendererFreeAll = [] {};
  imports.IsWindowMinimized = [] { return 0; };
  imports.SetConsoleCharSize = [](int, int, float) {};
  imports.GLimp_Init = OpenWindow;
  imports.GLimp_SwapFrame = [] {};
  re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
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
