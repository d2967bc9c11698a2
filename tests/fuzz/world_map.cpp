// Fuzzes the world map loader on whole map files: header, directory,
// shaders, lightmaps and entity text (the later steps check their lump
// sizes). The renderer runs on GL stand-ins; it is started afresh every
// few inputs, when the hunk is cleared.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "filesystem/fs.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"
#include "support/gl_spy.h"
#include "support/scratch_fs.h"

namespace {

void Quiet(int, const char *, ...) {}

rendererImport_t Imports() {
  rendererImport_t imports = {};
  imports.RendererPrint = Quiet;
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
  imports.FS_ReadFile = FS_ReadFile;
  imports.FS_FreeFile = FS_FreeFile;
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
  imports.GLimp_LookupProc = [](const char *name) {
    return xorm_test::glspy::Lookup(name, nullptr);
  };
  return imports;
}

int Spaced() {
  static int now;
  return now += 1000;
}

const rendererExport_t *Restart() {
  static const rendererExport_t *re;
  static char printed[256];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  if (re) re->Shutdown(REF_KEEP_CONTEXT);
  Hunk_Clear();
  rendererImport_t imports = Imports();
  re = R_ExchangeRefAPI(REF_API_VERSION, &imports);
  gfxConfig_t config;
  re->StartLevelAssets(&config);
  Com_StopCapture();
  return re;
}

const std::string &MapPath() {
  static std::string path = [] {
    Com_ResetMemory(16 << 20, 128 << 20);
    std::string game = xorm_test::StartScratchFilesystem("fuzz_world_", "maps");
    Com_SetErrorClock(Spaced);
    return game + "/maps/fuzz.bsp";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 256 * 1024) return 0;
  const std::string &path = MapPath();
  static int runs;
  if (runs++ % 64 == 0) Restart();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  static char printed[1024];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  tr.worldMapLoaded = 0;
  try {
    RE_LoadWorldMap("maps/fuzz.bsp");
    char token[64];
    for (int i = 0; i < 256 && RE_NextEntityToken(token, sizeof(token)); i++) {
    }
  } catch (const ComAbort &) {
  }
  Com_StopCapture();
  if (FS_OpenLoadCount()) abort();
  return 0;
}
