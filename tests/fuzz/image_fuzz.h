// What the image reader targets share: the input becomes a file of a
// scratch filesystem that one reader decodes; a drop error is an accepted
// outcome.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "renderer/tr_image_readers.h"
#include "support/renderer_imports.h"
#include "support/scratch_fs.h"

namespace image_fuzz {

inline int Quiet() {
  static int now;
  return now += 1000;  // errors a second apart never make a fatal series
}

inline int ReadAsImage(imageReaderFunc_t reader, const char *extension, const uint8_t *data,
                       size_t size) {
  if (size > 1 << 20) return 0;
  static std::string dir = [] {
    Com_ResetMemory(64 << 20, 64 << 20);
    std::string game = xorm_test::StartScratchFilesystem("fuzz_image_", "images");
    xorm_test::UseEngineImports();
    Com_SetErrorClock(Quiet);
    return game;
  }();
  std::string name = std::string("images/fuzz.") + extension;
  FILE *f = fopen((dir + "/" + name).c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  static char printed[1024];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  byte *pixels = nullptr;
  uint32_t width = 0, height = 0;
  try {
    reader(name.c_str(), &pixels, &width, &height);
  } catch (const ComAbort &) {
  }
  Com_StopCapture();
  if (pixels) {
    if (!width || !height || width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE) abort();
    // Touch the last pixel: the block must hold the whole picture.
    volatile byte last = pixels[(size_t)width * height * 4 - 1];
    (void)last;
    Z_Free(pixels);
  }
  return 0;
}

}  // namespace image_fuzz
