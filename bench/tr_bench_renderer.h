// The renderer started for a benchmark: the engine's memory and variables,
// a pretend window, and GL entry points that do nothing (so a benchmark
// measures the renderer's own work).
#pragma once

#include <cstdio>
#include <cstdlib>

#include "core/core.h"
#include "renderer/tr_local.h"
#include "support/gl_spy.h"

inline void BenchPrint(int, const char *, ...) {}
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
  rendererImport_t imports{};
  imports.RendererPrint = BenchPrint;
  imports.Raise = BenchRaise;
  imports.TimescaledMilliseconds = [] { return 0; };
  imports.Hunk_Alloc = Hunk_Alloc;
  imports.Cvar_Get = Cvar_Get;
  imports.Cvar_SetValidation = [](cvar_t *var, const char *mins, const char *maxs,
                                  cvarValidate_t type) {
    Cvar_SetValidation(var, type, mins, maxs);
  };
  imports.Cvar_AttachDescription = Cvar_AttachDescription;
  imports.Cvar_AssignGroup = Cvar_AssignGroup;
  imports.Cvar_GroupModified = Cvar_GroupModified;
  imports.Cvar_ClearGroupModified = Cvar_ClearGroupModified;
  imports.Cvar_StringValue = Cvar_StringValue;
  imports.Cvar_IntegerValue = Cvar_IntegerValue;
  imports.Cmd_AddCommand = Cmd_AddCommand;
  imports.FS_ListFilesByExtension = [](const char *, const char *, int *count) -> char ** {
    *count = 0;  // no script files
    return nullptr;
  };
  imports.Cmd_Unregister = Cmd_Unregister;
  imports.RendererFreeAll = [] {};
  imports.IsWindowMinimized = [] { return 0; };
  imports.SetConsoleCharSize = [](int, int, float) {};
  imports.GLimp_Init = [](gfxConfig_t *config) {
    config->vidWidth = 640;
    config->vidHeight = 480;
  };
  imports.GLimp_SetupGamma = [](gfxConfig_t *) {};
  imports.GLimp_SwapFrame = [] {};
  imports.GLimp_LookupProc = [](const char *name) {
    return xorm_test::glspy::Lookup(name, nullptr);
  };
  re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
  return re;
}
