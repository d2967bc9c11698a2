// The PCX reader: 8-bit run-length images of one plane with the 256-colour
// palette at the end of the file. Failures are printed, never raised.
#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"

namespace {

constexpr int PCX_HEADER_BYTES = 128;
constexpr int PCX_PALETTE_BYTES = 769;  // the marker 12 and 256 RGB triples
constexpr uint32_t PCX_MAX_SIDE = 1023;

// Decodes exactly count indexes from the run-length data; a run that passes
// the picture's end is cut there. The position behind the data read, or 0
// when the file ends first.
uint32_t DecodeRuns(const byte *file, uint32_t length, byte *indexes, uint32_t count) {
  uint32_t at = PCX_HEADER_BYTES;
  for (uint32_t done = 0; done < count;) {
    if (at >= length) return 0;
    byte value = file[at++];
    uint32_t run = 1;
    if (value >= 192) {
      if (at >= length) return 0;
      run = value & 0x3F;
      value = file[at++];
    }
    for (; run && done < count; run--) indexes[done++] = value;
  }
  return at;
}

byte *DecodePCX(const char *name, const byte *file, uint32_t length, uint32_t *w, uint32_t *h) {
  if (length < PCX_HEADER_BYTES) {
    ri.RendererPrint(PRINT_ALL, "PCX truncated: %s\n", name);
    return nullptr;
  }
  *w = (uint16_t)(R_LittleShort(file + 8) + 1);
  *h = (uint16_t)(R_LittleShort(file + 10) + 1);
  // A side that wraps to 0 would make a picture without pixels.
  bool sizeOk = *w && *h && *w <= PCX_MAX_SIDE && *h <= PCX_MAX_SIDE;
  if (file[0] != 10 || file[1] != 5 || file[2] != 1 || file[3] != 8 || file[65] != 1 || !sizeOk) {
    ri.RendererPrint(PRINT_ALL, "Bad or unsupported pcx file %s (%dx%d@%d)\n", name, (int)*w,
                     (int)*h, file[3]);
    return nullptr;
  }
  uint32_t count = *w * *h;
  byte *indexes = (byte *)ri.RendererMalloc((int)count);
  byte *pixels = (byte *)ri.RendererMalloc((int)count * 4);
  uint32_t end = DecodeRuns(file, length, indexes, count);
  if (!end) {
    ri.RendererPrint(PRINT_ALL, "PCX file truncated: %s\n", name);
  } else if (length < PCX_PALETTE_BYTES || end > length - PCX_PALETTE_BYTES ||
             file[length - PCX_PALETTE_BYTES] != 12) {
    ri.RendererPrint(PRINT_ALL, "PCX missing palette: %s\n", name);
    end = 0;
  }
  if (!end) {
    ri.Z_Free(pixels);
    ri.Z_Free(indexes);
    return nullptr;
  }
  const byte *palette = file + length - PCX_PALETTE_BYTES + 1;
  for (uint32_t i = 0; i < count; i++) {
    const byte *rgb = palette + 3 * indexes[i];
    byte *out = pixels + 4 * i;
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    out[3] = 255;
  }
  ri.Z_Free(indexes);
  return pixels;
}

}  // namespace

void LoadPCX(const char *name, byte **pixels, uint32_t *width, uint32_t *height) {
  R_ClearImage(pixels, width, height);
  void *buffer = nullptr;
  int length = ri.FS_ReadFile(name, &buffer);
  if (!buffer) return;
  uint32_t w = 0, h = 0;
  byte *decoded = DecodePCX(name, (const byte *)buffer, (uint32_t)length, &w, &h);
  ri.FS_FreeFile(buffer);
  if (decoded) R_SetImage(decoded, w, h, pixels, width, height);
}
