// The BMP reader: uncompressed 8, 16 (5-5-5), 24 and 32-bit files. Rows
// follow each other without padding and the file's first row is the
// picture's bottom row, whatever the sign of the height.
#include <cstring>

#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"

namespace {

// Turns a BMP file held in memory into top-down RGBA bytes. LoadBMP reads the file and hands it to
// DecodeBMP, which fills the header record, lets CheckHeader refuse what cannot be converted, and
// then runs ConvertRow once for each row. ConvertRow tests no bounds itself and relies on those
// checks, so a new pixel format needs both changed together. A refusal travels back as text in an
// imageError_t and is reported after the file buffer is released.
constexpr int BMP_HEADER_BYTES = 54;
constexpr int BMP_PALETTE_END = BMP_HEADER_BYTES + 256 * 4;

struct bmpHeader_t {
  uint32_t fileSize, dataOffset;
  int32_t width, height;
  uint16_t bitsPerPixel;
  uint32_t compression;
  uint32_t rows;  // the height's absolute value
};

// The checks in the order the messages come.
bool CheckHeader(const char *name, const byte *file, uint32_t length, bmpHeader_t *h,
                 imageError_t *error) {
  // ConvertRow looks up palette entries at a fixed 54 bytes into the file, so all 256 entries (up
  // to byte 1078) must be there for an index byte of 255 to stay inside it.
  if (h->bitsPerPixel == 8 && length < BMP_PALETTE_END)
    return R_ImageFail(error, "LoadBMP: header too short (%s)", name);
  // An offset equal to the length passes here and is caught by the truncation check, since a valid
  // picture has at least one byte.
  if (h->dataOffset > length)
    return R_ImageFail(error, "LoadBMP: invalid offset value in header (%s)", name);
  if (file[0] != 'B' || file[1] != 'M')
    return R_ImageFail(error, "LoadBMP: only Windows-style BMP files supported (%s)", name);
  if (h->fileSize != length)
    return R_ImageFail(error, "LoadBMP: header size does not match file size (%u vs. %u) (%s)",
                       h->fileSize, length, name);
  if (h->compression)
    return R_ImageFail(error, "LoadBMP: only uncompressed BMP files supported (%s)", name);
  if (h->bitsPerPixel < 8)
    return R_ImageFail(error, "LoadBMP: monochrome and 4-bit BMP files not supported (%s)", name);
  uint16_t bits = h->bitsPerPixel;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return R_ImageFail(error, "LoadBMP: illegal pixel_size '%hu' in file '%s'", bits, name);
  // Widened before the negation because the lowest int32_t has no positive counterpart in 32 bits.
  int64_t rows = h->height < 0 ? -(int64_t)h->height : h->height;
  if (h->width <= 0 || !rows || h->width > (int32_t)IMAGE_MAX_SIDE || rows > IMAGE_MAX_SIDE)
    return R_ImageFail(error, "LoadBMP: %s has an invalid image size", name);
  h->rows = (uint32_t)rows;
  // Computed in 64 bits so that large sides cannot wrap past the length check; 3 x 2 pixels at 24
  // bits give 18 bytes.
  uint64_t bytes = (uint64_t)h->width * h->rows * bits / 8;
  if (h->dataOffset + bytes > length)
    return R_ImageFail(error, "LoadBMP: file truncated (%s)", name);
  return true;
}

void ConvertRow(const bmpHeader_t &h, const byte *in, const byte *palette, byte *out) {
  for (int32_t x = 0; x < h.width; x++, out += 4) {
    switch (h.bitsPerPixel) {
      case 8: {
        const byte *entry = palette + 4 * *in++;
        out[0] = entry[2];
        out[1] = entry[1];
        out[2] = entry[0];
        out[3] = 255;
        break;
      }
      case 16: {
        uint16_t word = R_LittleShort(in);
        in += 2;
        // Each 5-bit channel moves to the top of its byte and the low three bits stay 0, so the
        // word 0x7FFF becomes 248, 248, 248.
        out[0] = (byte)((word >> 7) & 0xF8);
        out[1] = (byte)((word >> 2) & 0xF8);
        out[2] = (byte)(word << 3);
        out[3] = 255;
        break;
      }
      // CheckHeader leaves only 24 and 32 bits for this case; both store blue first, and only 32
      // has an alpha byte to copy.
      default:
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = h.bitsPerPixel == 32 ? in[3] : 255;
        in += h.bitsPerPixel / 8;
        break;
    }
  }
}

byte *DecodeBMP(const char *name, const byte *file, uint32_t length, bmpHeader_t *h,
                imageError_t *error) {
  // The fields below are read at offsets up to 33, so the length has to be tested before the
  // header is filled.
  if (length < BMP_HEADER_BYTES) {
    R_ImageFail(error, "LoadBMP: header too short (%s)", name);
    return nullptr;
  }
  *h = {R_LittleLong(file + 2),
        R_LittleLong(file + 10),
        (int32_t)R_LittleLong(file + 18),
        (int32_t)R_LittleLong(file + 22),
        R_LittleShort(file + 28),
        R_LittleLong(file + 30),
        0};
  if (!CheckHeader(name, file, length, h, error)) return nullptr;
  // Allocated only after the last check that can fail, so no error path has to release it.
  byte *pixels = (byte *)ri.RendererMalloc(h->width * (int)h->rows * 4);
  uint64_t rowBytes = (uint64_t)h->width * h->bitsPerPixel / 8;
  for (uint32_t y = 0; y < h->rows; y++) {
    // The first file row goes to the last output row: with 2 rows of 3 pixels, y = 0 writes at
    // byte 12 and y = 1 at byte 0.
    byte *out = pixels + (uint64_t)(h->rows - 1 - y) * h->width * 4;
    ConvertRow(*h, file + h->dataOffset + y * rowBytes, file + BMP_HEADER_BYTES, out);
  }
  return pixels;
}

}  // namespace

void LoadBMP(const char *name, byte **pixels, uint32_t *width, uint32_t *height) {
  R_ClearImage(pixels, width, height);
  void *buffer = nullptr;
  int length = ri.FS_ReadFile(name, &buffer);
  // A file that cannot be read is passed over without a message, because LoadPixels tries several
  // extensions in turn; only a malformed file is reported.
  if (!buffer) return;
  imageError_t error = {};
  bmpHeader_t h = {};
  byte *decoded = DecodeBMP(name, (const byte *)buffer, (uint32_t)length, &h, &error);
  ri.FS_FreeFile(buffer);
  if (!decoded) {
    R_ContentError("%s", error.text);
    return;
  }
  R_SetImage(decoded, (uint32_t)h.width, h.rows, pixels, width, height);
}
