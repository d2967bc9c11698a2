// The reader table, the JPEG reader's forwarding and what the readers share.
#include "renderer/tr_image_readers.h"

#include <cstdarg>
#include <cstdio>

#include "renderer/tr_local.h"

// The array's size is fixed by the constant, so raising it without adding a row would leave a NULL
// extension and reader.
const imageReader_t imageReaders[IMAGE_READER_COUNT] = {
    {"png", LoadPNG},    {"tga", LoadTGA}, {"jpg", R_LoadJPG},
    {"jpeg", R_LoadJPG}, {"pcx", LoadPCX}, {"bmp", LoadBMP},
};

bool R_ImageFail(imageError_t *error, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // Text longer than the buffer is cut to fit and still terminated.
  vsnprintf(error->text, sizeof(error->text), fmt, args);
  va_end(args);
  return false;
}

void R_ClearImage(byte **pixels, uint32_t *width, uint32_t *height) {
  *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
}

// The block itself is handed over, not copied, so the caller's pointer becomes its owner.
void R_SetImage(byte *decoded, uint32_t w, uint32_t h, byte **pixels, uint32_t *width,
                uint32_t *height) {
  *pixels = decoded;
  if (width) *width = w;
  if (height) *height = h;
}

void R_LoadJPG(const char *name, byte **pixels, uint32_t *width, uint32_t *height) {
  int w = 0, h = 0;
  ri.LoadJPG(name, pixels, &w, &h);
  // The pointer is the only sign of success here, so a stale one would pass for a picture.
  if (!*pixels) return;
  if (width) *width = (uint32_t)w;
  if (height) *height = (uint32_t)h;
}
