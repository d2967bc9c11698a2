// The image file readers: each turns one file of the virtual filesystem into
// 32-bit RGBA pixels, top row first, with no padding between rows. They know
// nothing of textures; the image manager picks one by extension.
//
// Every reader takes (name with extension, pixels, width, height). On
// success *pixels is a block of width x height x 4 bytes that the caller
// releases with ri.Z_Free; width and height (either may be NULL) receive the
// size. On failure *pixels stays NULL and no size is returned. The PNG, TGA,
// BMP and PCX readers clear all three when they start; R_LoadJPG leaves them
// untouched, so the caller clears the pointer first. A missing file fails
// silently. A malformed TGA, BMP or JPEG raises its message through
// R_ContentError (which returns during the renderer's start-up, and then the
// reader gives no image); PNG fails silently and PCX prints why. The file and
// every buffer a reader takes are freed on every exit.
#pragma once

#include <cstdint>

#include "core/types.h"

// No reader accepts a side longer than this: a header is judged before any
// pixel memory is taken.
inline constexpr uint32_t IMAGE_MAX_SIDE = 8192;
// The readers' own limit on width x height.
inline constexpr uint64_t IMAGE_MAX_PIXELS = 0x1FFFFFFF;

using imageReaderFunc_t = void (*)(const char *name, byte **pixels, uint32_t *width,
                                   uint32_t *height);

// A row of the reader table: the file extension (without the dot) and its
// reader.
struct imageReader_t {
  const char *extension;
  imageReaderFunc_t reader;
};

// The six readers in the order the image manager tries them: png, tga, jpg,
// jpeg, pcx, bmp.
inline constexpr int IMAGE_READER_COUNT = 6;
extern const imageReader_t imageReaders[IMAGE_READER_COUNT];

void LoadPNG(const char *name, byte **pixels, uint32_t *width, uint32_t *height);
void LoadTGA(const char *name, byte **pixels, uint32_t *width, uint32_t *height);
void LoadBMP(const char *name, byte **pixels, uint32_t *width, uint32_t *height);
void LoadPCX(const char *name, byte **pixels, uint32_t *width, uint32_t *height);
// Forwards to the engine's JPEG decoder (import slot 40).
void R_LoadJPG(const char *name, byte **pixels, uint32_t *width, uint32_t *height);

// Why a reader refused a file: formatted while the file is held, raised
// through R_ContentError once the file and the reader's buffers are freed.
struct imageError_t {
  char text[512];
};
// Formats the text into error; always false, for "return R_ImageFail(...)".
bool R_ImageFail(imageError_t *error, const char *fmt, ...) XORM_PRINTF(2, 3);
// Clears a reader's outputs (either size may be NULL).
void R_ClearImage(byte **pixels, uint32_t *width, uint32_t *height);
// Stores a decoded picture into a reader's outputs.
void R_SetImage(byte *decoded, uint32_t w, uint32_t h, byte **pixels, uint32_t *width,
                uint32_t *height);

inline uint16_t R_LittleShort(const byte *p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t R_LittleLong(const byte *p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The PNG image header's fields.
struct pngHeader_t {
  uint32_t width, height;
  byte bitDepth, colourType, compression, filter, interlace;
};

// Undoes the row filters of one pass in place: data holds rows x (1 filter
// byte + rowBytes). False for a filter type above 4, a NULL buffer or a
// bytesPerPixel of 0; true, doing nothing, for a pass without rows or bytes.
bool PNG_Unfilter(byte *data, uint32_t rows, uint64_t rowBytes, uint32_t bytesPerPixel);
// Writes one RGBA pixel from one pixel's bytes (or one unpacked sub-byte
// sample in samples[0]); keyed marks that a tRNS chunk was read, key holds
// its six bytes and palette the 256 RGBA entries. False for a colour type
// and bit depth the reader does not take.
bool PNG_ConvertPixel(const pngHeader_t *header, byte *out, const byte *samples, bool keyed,
                      const byte *key, const byte *palette);
