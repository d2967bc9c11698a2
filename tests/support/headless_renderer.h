// The renderer started without a window on the tests' GL stand-ins, its
// import table filled with the engine's own services, for fuzz targets and
// benchmarks that run renderer code outside the test harness.
#pragma once

#include "core/core.h"
#include "filesystem/fs.h"
#include "renderer/renderer.h"
#include "renderer/tr_local.h"
#include "support/gl_spy.h"

namespace xorm_test {

inline void QuietRendererPrint(int, const char *, ...) {}

inline rendererImport_t HeadlessImports() {
  rendererImport_t imports = {};
  imports.RendererPrint = QuietRendererPrint;
  imports.Raise = Com_Raise;
  imports.TimescaledMilliseconds = [] { return 0; };
  imports.Hunk_Alloc = Hunk_Alloc;
  imports.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
  imports.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
  imports.RendererMalloc = [](int size) { return Z_TagMalloc(size, TAG_RENDERER); };
  imports.Z_Free = Z_Free;
  imports.RendererFreeAll = [] { Z_FreeTags(TAG_RENDERER); };
  imports.Cvar_Get = Cvar_Get;
  imports.Cvar_SetString = Cvar_SetString;
  imports.Cvar_SetFloat = Cvar_SetFloat;
  imports.Cvar_SetValidation = [](cvar_t *var, const char *mins, const char *maxs,
                                  cvarValidate_t type) {
    Cvar_SetValidation(var, type, mins, maxs);
  };
  imports.Cvar_AttachDescription = Cvar_AttachDescription;
  imports.Cvar_AssignGroup = Cvar_AssignGroup;
  imports.Cvar_GroupModified = Cvar_GroupModified;
  imports.Cvar_ClearGroupModified = Cvar_ClearGroupModified;
  imports.Cvar_StringValueBuffer = Cvar_StringValueBuffer;
  imports.Cvar_StringValue = Cvar_StringValue;
  imports.Cvar_IntegerValue = Cvar_IntegerValue;
  imports.Cmd_AddCommand = Cmd_AddCommand;
  imports.Cmd_Unregister = Cmd_Unregister;
  imports.Cmd_ArgCount = Cmd_ArgCount;
  imports.Cmd_ArgAt = Cmd_ArgAt;
  // Without a started filesystem (benchmarks) no file is found.
  imports.FS_ReadFile = [](const char *name, void **buffer) {
    if (FS_IsStarted()) return FS_ReadFile(name, buffer);
    if (buffer) *buffer = nullptr;
    return -1;
  };
  imports.FS_FreeFile = FS_FreeFile;
  // Without a started filesystem (benchmarks) there are no script files.
  imports.FS_ListFilesByExtension = [](const char *dir, const char *extension,
                                       int *count) -> char ** {
    if (FS_IsStarted()) return FS_ListFilesByExtension(dir, extension, count);
    *count = 0;
    return nullptr;
  };
  imports.FS_ReleaseFileList = FS_ReleaseFileList;
  // The start's special shaders look for images.
  imports.LoadJPG = [](const char *name, byte **pixels, int *width, int *height) {
    if (FS_IsStarted()) return LoadJPG(name, pixels, width, height);
    *pixels = nullptr;
  };
  imports.IsWindowMinimized = [] { return 0; };
  imports.SetConsoleCharSize = [](int, int, float) {};
  imports.GLimp_Init = [](gfxConfig_t *config) {
    config->vidWidth = 640;
    config->vidHeight = 480;
    config->colorBits = 32;
  };
  imports.GLimp_CloseWindow = [](int) {};
  imports.GLimp_SwapFrame = [] {};
  imports.GLimp_SetupGamma = [](gfxConfig_t *) {};
  imports.GLimp_SetGammaRamp = [](const byte *, const byte *, const byte *) {};
  imports.GLimp_LookupProc = [](const char *name) { return glspy::Lookup(name, nullptr); };
  return imports;
}

// Clears the hunk and starts the renderer afresh (shutting the previous
// start down first), quietly; its export table.
inline const rendererExport_t *RestartHeadlessRenderer() {
  static const rendererExport_t *re;
  static char printed[256];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  if (re) re->Shutdown(REF_KEEP_CONTEXT);
  Hunk_Clear();
  rendererImport_t imports = HeadlessImports();
  re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
  Com_StopCapture();
  return re;
}

}  // namespace xorm_test
