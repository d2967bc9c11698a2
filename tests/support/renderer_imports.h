// The renderer's import table filled with the engine's own services, as the
// client fills it, for tests, fuzz targets and benchmarks that call renderer
// code without starting the client.
#pragma once

#include <cstdarg>
#include <cstdio>

#include "core/core.h"
#include "filesystem/fs.h"
#include "renderer/renderer.h"
#include "renderer/tr_local.h"

namespace xorm_test {

// Prints at every level as the engine does, warnings in yellow.
inline void RendererPrintForTests(int level, const char *fmt, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (level == PRINT_DEVELOPER) {
    Com_DevPrint("%s", text);
  } else {
    Com_Print("%s%s", level == PRINT_WARNING ? "^3" : level == PRINT_ERROR ? "^1" : "", text);
  }
}

inline void *RendererMallocForTests(int size) { return Z_TagMalloc(size, TAG_RENDERER); }

// Sets the slots the image readers and the JPEG code use; the others stay
// as they were.
inline void UseEngineImports() {
  ri.RendererPrint = RendererPrintForTests;
  ri.Raise = Com_Raise;
  ri.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
  ri.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
  ri.RendererMalloc = RendererMallocForTests;
  ri.Z_Free = Z_Free;
  ri.FS_ReadFile = FS_ReadFile;
  ri.FS_FreeFile = FS_FreeFile;
  ri.FS_WriteFile = FS_WriteFile;
  ri.EncodeJPGToBuffer = EncodeJPGToBuffer;
  ri.WriteJPGFile = WriteJPGFile;
  ri.LoadJPG = LoadJPG;
}

}  // namespace xorm_test
