// The renderer started for a benchmark: the engine's memory and variables,
// the headless import table, and GL entry points that do nothing (so a
// benchmark measures the renderer's own work).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "support/headless_renderer.h"

[[noreturn]] inline void BenchRaise(errorCode_t, const char *fmt, ...) {
  fprintf(stderr, "%s\n", fmt);
  abort();
}

inline rendererExport_t *StartBenchRenderer() {
  static rendererExport_t *re;
  if (re) return re;
  Com_ResetMemory(16 << 20, 128 << 20);
  Cvar_Startup();
  Cvar_Get("sv_cheats", "1", CVAR_ROM);
  rendererImport_t imports = xorm_test::HeadlessImports();
  imports.Raise = BenchRaise;
  re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
  return re;
}
