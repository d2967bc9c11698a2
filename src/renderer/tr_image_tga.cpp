// The TGA reader: uncompressed true colour and grey, and run-length true
// colour. The file's first row is always the picture's bottom row.
#include <cstdio>
#include <cstring>

#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"

namespace {

// Decodes a TGA held in memory into a freshly allocated 32-bit RGBA picture whose top row comes
// first. LoadTGA reads the file and its header, DecodeTGA checks the header and picks a decoder by
// image type, and the decoder feeds pixels one at a time through a tgaCursor_t until that reports
// the picture full. Failures travel back as text in an imageError_t and are raised only at the
// end, once the file buffer and the picture have been given back.
constexpr int TGA_HEADER_BYTES = 18;

struct tgaHeader_t {
  byte idLength, colourMapType, imageType;
  uint16_t width, height;
  byte pixelSize, attributes;
};

// Writes pixels into the picture in file order, bottom row first, and
// stops at the picture's end.
struct tgaCursor_t {
  byte *pixels;
  uint32_t width, height;
  uint32_t row, column;  // row counts from the file's first (bottom) row
  byte *out;

  // Needs pixels, width and height set, with height at least 1. For a 4 by 3 picture the rows
  // start at bytes 32, 16 and 0, in that order.
  void Start() {
    row = column = 0;
    out = pixels + (uint64_t)(height - 1) * width * 4;
  }
  bool Full() const { return row == height; }
  void Put(const byte *bgra) {
    out[0] = bgra[2];
    out[1] = bgra[1];
    out[2] = bgra[0];
    out[3] = bgra[3];
    out += 4;
    if (++column == width) {
      column = 0;
      // After the last row out is left past the end of the top row, so callers must test Full()
      // before each Put.
      if (++row < height) out = pixels + (uint64_t)(height - 1 - row) * width * 4;
    }
  }
};

// One pixel value of the file as blue, green, red, alpha.
void ReadValue(const byte *in, int pixelSize, byte *bgra) {
  if (pixelSize == 8) {
    bgra[0] = bgra[1] = bgra[2] = in[0];
    bgra[3] = 255;
  } else {
    memcpy(bgra, in, 3);
    bgra[3] = pixelSize == 32 ? in[3] : 255;
  }
}

bool DecodeUncompressed(const char *name, const tgaHeader_t &h, const byte *data, uint64_t left,
                        tgaCursor_t *cursor, imageError_t *error) {
  // This one check covers every read of the loop below, which takes exactly width * height values.
  // 100 by 50 at 24 bits needs 15000 bytes.
  uint64_t bytes = (uint64_t)h.width * h.height * h.pixelSize / 8;
  if (bytes > left) return R_ImageFail(error, "LoadTGA: file truncated (%s)", name);
  if (h.pixelSize != 8 && h.pixelSize != 24 && h.pixelSize != 32)
    return R_ImageFail(error, "LoadTGA: illegal pixel_size '%d' in file '%s'", h.pixelSize, name);
  int step = h.pixelSize / 8;
  byte bgra[4];
  for (const byte *in = data; !cursor->Full(); in += step) {
    ReadValue(in, h.pixelSize, bgra);
    cursor->Put(bgra);
  }
  return true;
}

// Packets run on across row ends; a packet that passes the picture's end is
// cut there.
bool DecodeRunLength(const char *name, const tgaHeader_t &h, const byte *data, uint64_t left,
                     tgaCursor_t *cursor, imageError_t *error) {
  if (h.pixelSize != 24 && h.pixelSize != 32)
    return R_ImageFail(error, "LoadTGA: illegal pixel_size '%d' in file '%s'", h.pixelSize, name);
  uint64_t step = h.pixelSize / 8;
  const byte *in = data, *end = data + left;
  byte bgra[4];
  while (!cursor->Full()) {
    if (in >= end) return R_ImageFail(error, "LoadTGA: file truncated (%s)", name);
    // The low seven bits hold the count less one: 0x82 is a run of 3 equal pixels, 0x02 is
    // followed by 3 separate ones.
    int count = (*in & 0x7F) + 1;
    bool run = *in++ & 0x80;
    // A literal packet must be present in full even when the picture's end will cut it: 3 pixels
    // at 24 bits need 9 bytes.
    if ((uint64_t)(end - in) < (run ? step : step * count))
      return R_ImageFail(error, "LoadTGA: file truncated (%s)", name);
    if (run) {
      ReadValue(in, h.pixelSize, bgra);
      for (int i = 0; i < count && !cursor->Full(); i++) cursor->Put(bgra);
      in += step;
    } else {
      for (int i = 0; i < count && !cursor->Full(); i++, in += step) {
        ReadValue(in, h.pixelSize, bgra);
        cursor->Put(bgra);
      }
    }
  }
  return true;
}

bool CheckHeader(const char *name, const tgaHeader_t &h, imageError_t *error) {
  if (h.imageType != 2 && h.imageType != 3 && h.imageType != 10)
    return R_ImageFail(error,
                       "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported");
  if (h.colourMapType) return R_ImageFail(error, "LoadTGA: colormaps not supported");
  // Type 3 is exempt so that 8-bit grey gets through; its other depths are left to
  // DecodeUncompressed, which takes 24 and 32 bits as colour.
  if (h.pixelSize != 32 && h.pixelSize != 24 && h.imageType != 3)
    return R_ImageFail(error, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)");
  // A zero side must stop here, because the cursor computes height - 1 unsigned and tests for a
  // full picture only by reaching height.
  if (!h.width || !h.height || h.width > IMAGE_MAX_SIDE || h.height > IMAGE_MAX_SIDE)
    return R_ImageFail(error, "LoadTGA: %s has an invalid image size", name);
  return true;
}

// The caller owns the returned picture; on null the error holds the reason and nothing stays
// allocated.
byte *DecodeTGA(const char *name, const byte *file, int length, const tgaHeader_t &h,
                imageError_t *error) {
  if (!CheckHeader(name, h, error)) return nullptr;
  byte *pixels = (byte *)ri.RendererMalloc(h.width * h.height * 4);
  uint64_t start = TGA_HEADER_BYTES + (uint64_t)h.idLength;
  bool ok = false;
  // Keeps the subtraction for left from wrapping. A file that ends exactly at start passes with
  // left 0 and fails in the decoder as truncated.
  if (start > (uint64_t)length) {
    R_ImageFail(error, "LoadTGA: header too short (%s)", name);
  } else {
    if (h.attributes & 0x20)
      ri.RendererPrint(PRINT_DEVELOPER,
                       "WARNING: '%s' TGA file header declares top-down image, ignoring\n", name);
    tgaCursor_t cursor = {pixels, h.width, h.height};
    cursor.Start();
    uint64_t left = length - start;
    ok = h.imageType == 10 ? DecodeRunLength(name, h, file + start, left, &cursor, error)
                           : DecodeUncompressed(name, h, file + start, left, &cursor, error);
  }
  if (!ok) {
    ri.Z_Free(pixels);
    return nullptr;
  }
  return pixels;
}

}  // namespace

void LoadTGA(const char *name, byte **pixels, uint32_t *width, uint32_t *height) {
  R_ClearImage(pixels, width, height);
  void *buffer = nullptr;
  int length = ri.FS_ReadFile(name, &buffer);
  if (!buffer) return;
  const byte *file = (const byte *)buffer;
  imageError_t error = {};
  tgaHeader_t h = {};
  byte *decoded = nullptr;
  // The header fields reach up to byte 17, so a shorter file must not be indexed.
  if (length < TGA_HEADER_BYTES) {
    R_ImageFail(&error, "LoadTGA: header too short (%s)", name);
  } else {
    h = {file[0],  file[1], file[2], R_LittleShort(file + 12), R_LittleShort(file + 14),
         file[16], file[17]};
    decoded = DecodeTGA(name, file, length, h, &error);
  }
  // Freed before any error is raised, since R_ContentError may not return; the decoded picture is
  // a separate allocation.
  ri.FS_FreeFile(buffer);
  if (!decoded) {
    R_ContentError("%s", error.text);
    return;
  }
  R_SetImage(decoded, h.width, h.height, pixels, width, height);
}
