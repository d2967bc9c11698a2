// What an upload does to pixels before GL sees them: the size decisions,
// resampling, mip-map reduction, the tints of coloured mip levels, and the
// intensity and gamma scaling. No GL here.
#include <cstring>

#include "renderer/tr_image.h"
#include "renderer/tr_local.h"

namespace {

// Starts from 1, so zero and negative sizes also give 1. An exact power stays as it is: 256 gives
// 256, 257 gives 512.
int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The source row under a target row position, never past the last row.
uint64_t SourceRow(double position, int inHeight, int outHeight) {
  // Multiplying before dividing keeps the fraction: with 4 source rows and 2 target rows, position
  // 1.75 gives 3.5 and so row 3.
  uint64_t row = (uint64_t)(position * inHeight / outHeight);
  return row < (uint64_t)inHeight ? row : (uint64_t)inHeight - 1;
}

}  // namespace

// Works on the numbers alone: first powers of two unless keepSize is set, then halving until both
// sides fit the driver's limit.
uploadSize_t R_UploadSize(int width, int height, int x, int y, bool keepSize,
                          const uploadRules_t &rules) {
  uploadSize_t s = {width, height, x, y};
  if (!keepSize) {
    s.width = PowerOfTwoAtLeast(width);
    s.height = PowerOfTwoAtLeast(height);
    // Only a side that was rounded up is halved: 300 goes to 512 and back to 256, while 256 stays
    // 256.
    if (rules.roundDown && s.width > width) s.width >>= 1;
    if (rules.roundDown && s.height > height) s.height >>= 1;
  }
  // A driver that reports no limit (0) leaves the size alone.
  while (rules.maxTextureSize > 0 &&
         (s.width > rules.maxTextureSize || s.height > rules.maxTextureSize)) {
    // Both sides halve together to hold the proportions, and a side stops at 1: under a limit of
    // 1024, 4096 x 2 becomes 1024 x 1. The offsets shrink with them.
    s.width = s.width > 1 ? s.width >> 1 : 1;
    s.height = s.height > 1 ? s.height >> 1 : 1;
    s.x >>= 1;
    s.y >>= 1;
  }
  return s;
}

void R_PicmipSize(uploadSize_t *s, bool picmipAllowed, const uploadRules_t &rules) {
  if (picmipAllowed && rules.picmip > 0) {
    // A shift by the full width of an int or more is undefined, so large settings are capped.
    int shift = rules.picmip > 15 ? 15 : rules.picmip;
    s->width >>= shift;
    s->height >>= shift;
    s->x >>= shift;
    s->y >>= shift;
  }
  // The shift can reach zero: 64 x 4 with picmip 3 gives 8 x 0, raised here to 8 x 1.
  if (s->width < 1) s->width = 1;
  if (s->height < 1) s->height = 1;
}

void R_ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth,
                       int outHeight) {
  if (outWidth > 2048) ri.Raise(ERROR_DROP, "ResampleTexture: max width");
  // The step passes 32 bits from a source width of 32768 on.
  uint64_t step = (uint64_t)inWidth * 65536 / (uint64_t)outWidth;
  // Byte offsets of the two samples per target pixel, taken a quarter and three quarters of a step
  // in, in 16.16 fixed point. For 4 pixels to 2 the step is 131072, giving offsets 0, 8 and 4, 12.
  // The arrays' fixed size is why the width is limited above.
  uint32_t columns1[2048], columns2[2048];
  uint64_t frac = step >> 2;
  for (int j = 0; j < outWidth; j++, frac += step) columns1[j] = 4 * (uint32_t)(frac >> 16);
  frac = 3 * (step >> 2);
  for (int j = 0; j < outWidth; j++, frac += step) columns2[j] = 4 * (uint32_t)(frac >> 16);
  for (int i = 0; i < outHeight; i++, out += outWidth * 4) {
    const byte *row1 = in + 4 * (uint64_t)inWidth * SourceRow(i + 0.25, inHeight, outHeight);
    const byte *row2 = in + 4 * (uint64_t)inWidth * SourceRow(i + 0.75, inHeight, outHeight);
    for (int j = 0; j < outWidth; j++) {
      const byte *p1 = row1 + columns1[j], *p2 = row1 + columns2[j];
      const byte *p3 = row2 + columns1[j], *p4 = row2 + columns2[j];
      for (int c = 0; c < 4; c++) out[4 * j + c] = (byte)((p1[c] + p2[c] + p3[c] + p4[c]) >> 2);
    }
  }
}

// Reduces in place: the write position never passes the read position, so no source byte is lost
// before it is used.
void R_MipMapSimple(byte *pixels, int width, int height) {
  if (width == 1 && height == 1) return;
  if (width == 1 || height == 1) {
    // One row or one column: pairs of neighbours.
    int count = (width * height) / 2;
    for (int i = 0; i < count; i++) {
      const byte *in = pixels + 8 * i;
      for (int c = 0; c < 4; c++) pixels[4 * i + c] = (byte)((in[c] + in[4 + c]) >> 1);
    }
    return;
  }
  int rowBytes = width * 4;
  byte *out = pixels;
  for (int y = 0; y < height / 2; y++) {
    // Recomputed for each row, so the leftover column of an odd width is skipped; a leftover last
    // row is dropped too.
    const byte *in = pixels + 2 * y * rowBytes;
    for (int x = 0; x < width / 2; x++, in += 8, out += 4) {
      for (int c = 0; c < 4; c++)
        out[c] = (byte)((in[c] + in[4 + c] + in[rowBytes + c] + in[rowBytes + 4 + c]) >> 2);
    }
  }
}

// The masks wrap neighbours round the edges, which works only for power-of-two sides: with width
// 8, column -1 becomes 7. Because of that wrap, out must not overlap in. A side of 1 writes
// nothing.
void R_MipMapWide(const byte *in, int width, int height, byte *out) {
  int outWidth = width >> 1, outHeight = height >> 1;
  int wMask = width - 1, hMask = height - 1;
  // The weights 1 2 2 1 across and down: the 4 x 4 sum is taken as four
  // weighted row sums, weighted again.
  for (int i = 0; i < outHeight; i++) {
    const byte *rows[4];
    for (int dy = 0; dy < 4; dy++) rows[dy] = in + 4 * (uint64_t)width * ((i * 2 + dy - 1) & hMask);
    for (int j = 0; j < outWidth; j++, out += 4) {
      int x0 = 4 * ((j * 2 - 1) & wMask), x1 = 4 * (j * 2), x2 = 4 * ((j * 2 + 1) & wMask),
          x3 = 4 * ((j * 2 + 2) & wMask);
      for (int c = 0; c < 4; c++) {
        int sum = 0;
        for (int dy = 0; dy < 4; dy++) {
          const byte *r = rows[dy];
          int across = r[x0 + c] + 2 * (r[x1 + c] + r[x2 + c]) + r[x3 + c];
          // The weights add up to 6 x 6 = 36, so a flat area of 100 sums to 3600 and stays 100.
          sum += dy == 0 || dy == 3 ? across : 2 * across;
        }
        out[c] = (byte)(sum / 36);
      }
    }
  }
}

void R_TintMipLevel(byte *pixels, int count, int level) {
  static const byte kTints[6][3] = {{255, 0, 0},   {255, 255, 0}, {0, 255, 0},
                                    {0, 255, 255}, {0, 0, 255},   {255, 0, 255}};
  const byte *tint = kTints[level % 6];
  for (int i = 0; i < count; i++, pixels += 4) {
    // A channel of 255 becomes 127 where the tint is 255 and 63 where it is 0. Alpha is kept.
    for (int c = 0; c < 3; c++) pixels[c] = (byte)((tint[c] * 128 + pixels[c] * 127) >> 9);
  }
}

// The order matters, since the intensity result is the index into gamma. Either table may be NULL
// to skip its step; alpha is untouched.
void R_LightScalePixels(byte *pixels, int count, const byte *intensity, const byte *gamma) {
  for (int i = 0; i < count; i++, pixels += 4) {
    for (int c = 0; c < 3; c++) {
      byte v = pixels[c];
      if (intensity) v = intensity[v];
      if (gamma) v = gamma[v];
      pixels[c] = v;
    }
  }
}
