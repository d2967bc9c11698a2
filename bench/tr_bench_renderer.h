// The renderer started for a benchmark: the engine's memory and variables,
// the headless import table, and GL entry points that do nothing (so a
// benchmark measures the renderer's own work).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "support/headless_renderer.h"
#include "support/test_display.h"

[[noreturn]] inline void BenchRaise(errorCode_t, const char *fmt, ...) {
  fprintf(stderr, "%s\n", fmt);
  abort();
}

// Starts the renderer over those imports, its level assets registered.
inline rendererExport_t *StartRendererWith(const rendererImport_t &imports) {
  rendererExport_t *re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
  return re;
}

// For the benchmarks drawn in a real window (Mesa's software driver under
// the tests' Xvfb): a window of width x height, not full screen.
inline void SetBenchWindowSize(int width, int height) {
  Cvar_SetString("r_mode", "-1");
  Cvar_SetString("r_customWidth", std::to_string(width).c_str());
  Cvar_SetString("r_customHeight", std::to_string(height).c_str());
  Cvar_SetString("r_fullscreen", "0");
}

// Once per process, for the benchmarks drawn in a window: the tests' X
// display, the engine's memory and its variables, cheats allowed.
inline void StartWindowBenchEngine(int hunkBytes = 128 << 20) {
  static bool started;
  if (started) return;
  started = true;
  xorm_test::EnsureTestDisplay();
  Com_ResetMemory(16 << 20, hunkBytes);
  Cvar_Startup();
  Cvar_Get("sv_cheats", "1", CVAR_ROM);
}

// The headless imports with the platform's window and GL in place of the
// do-nothing ones.
inline rendererImport_t WindowBenchImports() {
  rendererImport_t imports = xorm_test::HeadlessImports();
  imports.Raise = BenchRaise;
  imports.GLimp_Init = GLimp_Init;
  imports.GLimp_CloseWindow = GLimp_CloseWindow;
  imports.GLimp_SwapFrame = GLimp_SwapFrame;
  imports.GLimp_LookupProc = GLimp_LookupProc;
  imports.GLimp_SetupGamma = GLimp_SetupGamma;
  return imports;
}

inline rendererExport_t *StartBenchRenderer() {
  static rendererExport_t *re;
  if (re) return re;
  Com_ResetMemory(16 << 20, 128 << 20);
  Cvar_Startup();
  Cvar_Get("sv_cheats", "1", CVAR_ROM);
  rendererImport_t imports = xorm_test::HeadlessImports();
  imports.Raise = BenchRaise;
  re = StartRendererWith(imports);
  return re;
}
