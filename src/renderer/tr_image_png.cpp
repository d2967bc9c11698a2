// The PNG reader. CRCs and the zlib checksum are never checked; every size
// and position is worked out in 64 bits, and the inflated size is known
// from the header before anything is inflated, so a crafted file can
// neither overflow a size nor make the reader take memory it then trusts.
#include <emmintrin.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "renderer/tr_image_readers.h"
#include "renderer/tr_local.h"

namespace {

constexpr byte PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint32_t ChunkType(const char (&t)[5]) {
  return (uint32_t)t[0] << 24 | (uint32_t)t[1] << 16 | (uint32_t)t[2] << 8 | (uint32_t)t[3];
}
constexpr uint32_t CHUNK_IHDR = ChunkType("IHDR");
constexpr uint32_t CHUNK_PLTE = ChunkType("PLTE");
constexpr uint32_t CHUNK_TRNS = ChunkType("tRNS");
constexpr uint32_t CHUNK_IDAT = ChunkType("IDAT");

enum : byte { PNG_GREY = 0, PNG_RGB = 2, PNG_PALETTE = 3, PNG_GREY_ALPHA = 4, PNG_RGBA = 6 };

// The cursor over the file held in memory.
struct pngBufferedFile_t {
  const byte *data;
  uint32_t length;
  uint32_t position;
  uint32_t remaining;
};

// One chunk found by the scan: its type and where its data lie.
struct pngChunk_t {
  uint32_t type;
  uint32_t length;
  const byte *data;
};

// What the reader learned before inflating.
struct pngState_t {
  pngHeader_t header;
  uint32_t bytesPerPixel;
  uint32_t pixelsPerByte;
  byte palette[256 * 4];
  byte key[6];
  bool keyed;
};

// The Adam7 passes: column start and step, row start and step.
struct adam7Pass_t {
  uint32_t colStart, colStep, rowStart, rowStep;
};
constexpr adam7Pass_t ADAM7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                  {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
constexpr adam7Pass_t NO_INTERLACE = {0, 1, 0, 1};

uint32_t BigLong(const byte *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void Seek(pngBufferedFile_t *bf, uint64_t position) {
  bf->position = (uint32_t)position;
  bf->remaining = bf->length - bf->position;
}

// Reads the chunk at the cursor and moves behind its CRC; false when the
// header, the data or the CRC would pass the end of the file.
bool ReadChunk(pngBufferedFile_t *bf, pngChunk_t *chunk) {
  if (bf->remaining < 8) return false;
  const byte *at = bf->data + bf->position;
  uint64_t end = (uint64_t)bf->position + 8 + BigLong(at) + 4;
  if (end > bf->length) return false;
  *chunk = {BigLong(at + 4), BigLong(at), at + 8};
  Seek(bf, end);
  return true;
}

// Steps over chunks until one of that type; the cursor is left at its
// header. False when the file ends (or a chunk passes its end) first.
bool FindChunk(pngBufferedFile_t *bf, uint32_t type) {
  while (bf->remaining >= 8) {
    if (BigLong(bf->data + bf->position + 4) == type) return true;
    pngChunk_t skipped;
    if (!ReadChunk(bf, &skipped)) return false;
  }
  return false;
}

// The signature and the IHDR chunk; the cursor is left behind it.
bool ReadHeader(pngBufferedFile_t *bf, pngHeader_t *h) {
  if (bf->length < 16 || memcmp(bf->data, PNG_SIGNATURE, 8)) return false;
  Seek(bf, 8);
  pngChunk_t ihdr;
  if (!ReadChunk(bf, &ihdr) || ihdr.type != CHUNK_IHDR || ihdr.length != 13) return false;
  const byte *d = ihdr.data;
  *h = {BigLong(d), BigLong(d + 4), d[8], d[9], d[10], d[11], d[12]};
  return true;
}

bool SupportedDepth(byte colourType, byte depth) {
  switch (colourType) {
    case PNG_GREY:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case PNG_PALETTE:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case PNG_RGB:
    case PNG_GREY_ALPHA:
    case PNG_RGBA:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

bool ValidSize(const pngHeader_t *h) {
  return h->width && h->height && h->width <= IMAGE_MAX_SIDE && h->height <= IMAGE_MAX_SIDE &&
         (uint64_t)h->width * h->height <= IMAGE_MAX_PIXELS;
}

// Bytes and pixels per byte of the colour type and depth; false for any
// combination the reader does not take.
bool Layout(pngState_t *s) {
  byte depth = s->header.bitDepth, type = s->header.colourType;
  if (!SupportedDepth(type, depth)) return false;
  uint32_t channels = type == PNG_RGB ? 3 : type == PNG_GREY_ALPHA ? 2 : type == PNG_RGBA ? 4 : 1;
  s->pixelsPerByte = depth < 8 ? 8 / depth : 1;
  s->bytesPerPixel = depth < 8 ? 1 : channels * depth / 8;
  return true;
}

uint32_t PassExtent(uint32_t size, uint32_t start, uint32_t step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

uint64_t RowBytes(const pngState_t *s, uint32_t width) {
  return ((uint64_t)width * s->bytesPerPixel + s->pixelsPerByte - 1) / s->pixelsPerByte;
}

// Bytes of one pass with its filter bytes; 0 for an empty pass.
uint64_t PassBytes(const pngState_t *s, const adam7Pass_t &p) {
  uint32_t w = PassExtent(s->header.width, p.colStart, p.colStep);
  uint32_t h = PassExtent(s->header.height, p.rowStart, p.rowStep);
  return w && h ? (RowBytes(s, w) + 1) * h : 0;
}

uint64_t InflatedSize(const pngState_t *s) {
  if (!s->header.interlace) return PassBytes(s, NO_INTERLACE);
  uint64_t total = 0;
  for (const adam7Pass_t &p : ADAM7) total += PassBytes(s, p);
  return total;
}

// The palette of a palette image; the cursor is left behind PLTE.
bool ReadPalette(pngBufferedFile_t *bf, pngState_t *s) {
  for (int i = 0; i < 256; i++) memcpy(s->palette + 4 * i, "\0\0\0\xff", 4);
  if (s->header.colourType != PNG_PALETTE) return true;
  pngChunk_t plte;
  if (!FindChunk(bf, CHUNK_PLTE) || !ReadChunk(bf, &plte)) return false;
  // More than 256 entries do not fit the palette and are refused.
  if (!plte.length || plte.length % 3 || plte.length > 3 * 256) return false;
  for (uint32_t i = 0; i < plte.length / 3; i++) memcpy(s->palette + 4 * i, plte.data + 3 * i, 3);
  return true;
}

// The transparency chunk, when there is one; false when it does not fit the
// colour type.
bool ReadTransparency(pngBufferedFile_t *bf, pngState_t *s) {
  memset(s->key, 0, sizeof(s->key));
  s->keyed = false;
  pngChunk_t trns;
  if (!FindChunk(bf, CHUNK_TRNS)) return true;
  if (!ReadChunk(bf, &trns) || !trns.length) return false;
  switch (s->header.colourType) {
    case PNG_PALETTE:
      if (trns.length > 256) return false;
      for (uint32_t i = 0; i < trns.length; i++) s->palette[4 * i + 3] = trns.data[i];
      break;
    case PNG_RGB:
      if (trns.length != 6) return false;
      memcpy(s->key, trns.data, 6);
      break;
    case PNG_GREY:
      if (trns.length != 2) return false;
      memcpy(s->key, trns.data, 2);
      break;
    default:
      return false;
  }
  s->keyed = true;
  return true;
}

// Gathers the payloads of the first IDAT run into one zone block; NULL when
// there is none or a chunk of the run passes the end of the file.
byte *GatherImageData(pngBufferedFile_t *bf, uint64_t *total) {
  Seek(bf, 8);
  if (!FindChunk(bf, CHUNK_IDAT)) return nullptr;
  uint32_t start = bf->position;
  pngChunk_t chunk;
  *total = 0;
  while (bf->remaining >= 8 && BigLong(bf->data + bf->position + 4) == CHUNK_IDAT) {
    if (!ReadChunk(bf, &chunk)) return nullptr;
    *total += chunk.length;
  }
  if (!*total) return nullptr;
  byte *gathered = (byte *)ri.RendererMalloc((int)*total);
  byte *out = gathered;
  for (Seek(bf, start); out < gathered + *total;) {
    ReadChunk(bf, &chunk);
    memcpy(out, chunk.data, chunk.length);
    out += chunk.length;
  }
  return gathered;
}

// Inflates the zlib stream's raw deflate data into exactly size bytes; false
// when the stream is broken, ends early or holds more.
bool InflateExactly(const byte *stream, uint64_t streamBytes, byte *out, uint64_t size) {
  if (streamBytes <= 6) return false;
  z_stream z = {};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  z.next_in = const_cast<byte *>(stream + 2);
  z.avail_in = (uInt)(streamBytes - 6);
  z.next_out = out;
  z.avail_out = (uInt)size;
  int result = inflate(&z, Z_FINISH);
  bool exact = result == Z_STREAM_END && z.total_out == size;
  inflateEnd(&z);
  return exact;
}

// The inflated, unfiltered image data of every pass; NULL on any failure.
byte *InflateImage(pngBufferedFile_t *bf, const pngState_t *s, uint64_t size) {
  uint64_t gatheredBytes;
  byte *gathered = GatherImageData(bf, &gatheredBytes);
  if (!gathered) return nullptr;
  byte *data = (byte *)ri.RendererMalloc((int)size);
  bool ok = InflateExactly(gathered, gatheredBytes, data, size);
  ri.Z_Free(gathered);
  if (!ok) {
    ri.Z_Free(data);
    return nullptr;
  }
  return data;
}

// Converts one row of w pixels; out advances by step bytes a pixel. The
// common 8-bit layouts skip the per-pixel conversion.
bool ConvertRow(const pngState_t *s, const byte *row, uint32_t w, byte *out, uint64_t step) {
  const pngHeader_t &h = s->header;
  if (h.bitDepth == 8 && h.colourType == PNG_RGBA) {
    if (step == 4) {
      memcpy(out, row, (size_t)w * 4);
    } else {
      for (uint32_t x = 0; x < w; x++, out += step, row += 4) memcpy(out, row, 4);
    }
    return true;
  }
  if (h.bitDepth == 8 && h.colourType == PNG_RGB && !s->keyed) {
    for (uint32_t x = 0; x < w; x++, out += step, row += 3) {
      out[0] = row[0];
      out[1] = row[1];
      out[2] = row[2];
      out[3] = 255;
    }
    return true;
  }
  byte mask = (byte)((1u << h.bitDepth) - 1);
  for (uint32_t x = 0; x < w; x++, out += step) {
    const byte *samples = row + (uint64_t)x * s->bytesPerPixel;
    byte unpacked;
    if (h.bitDepth < 8) {
      uint32_t bit = x * h.bitDepth;
      unpacked = (byte)(row[bit / 8] >> (8 - h.bitDepth - bit % 8)) & mask;
      samples = &unpacked;
    }
    if (!PNG_ConvertPixel(&h, out, samples, s->keyed, s->key, s->palette)) return false;
  }
  return true;
}

// Converts one pass into its pixels of the picture; the data pointer is
// moved behind the pass.
bool ConvertPass(const pngState_t *s, const adam7Pass_t &p, const byte **data, byte *pixels) {
  const pngHeader_t &h = s->header;
  uint32_t w = PassExtent(h.width, p.colStart, p.colStep);
  uint32_t rows = PassExtent(h.height, p.rowStart, p.rowStep);
  if (!w || !rows) return true;
  uint64_t rowBytes = RowBytes(s, w);
  byte *passData = const_cast<byte *>(*data);
  if (!PNG_Unfilter(passData, rows, rowBytes, s->bytesPerPixel)) return false;
  for (uint32_t y = 0; y < rows; y++) {
    const byte *row = passData + y * (rowBytes + 1) + 1;
    byte *out = pixels + ((uint64_t)(p.rowStart + y * p.rowStep) * h.width + p.colStart) * 4;
    if (!ConvertRow(s, row, w, out, (uint64_t)p.colStep * 4)) return false;
  }
  *data += (rowBytes + 1) * rows;
  return true;
}

byte *DecodePNG(const char *name, pngBufferedFile_t *bf, pngHeader_t *header) {
  pngState_t s;
  if (!ReadHeader(bf, &s.header)) return nullptr;
  if (!ValidSize(&s.header)) {
    ri.RendererPrint(PRINT_WARNING, "%s: invalid image size\n", name);
    return nullptr;
  }
  if (s.header.compression || s.header.filter || s.header.interlace > 1) return nullptr;
  if (!Layout(&s) || !ReadPalette(bf, &s) || !ReadTransparency(bf, &s)) return nullptr;
  uint64_t size = InflatedSize(&s);
  byte *data = InflateImage(bf, &s, size);
  if (!data) return nullptr;
  byte *pixels = (byte *)ri.RendererMalloc((int)(s.header.width * s.header.height * 4));
  const byte *at = data;
  bool ok = true;
  if (!s.header.interlace) {
    ok = ConvertPass(&s, NO_INTERLACE, &at, pixels);
  } else {
    for (int i = 0; i < 7 && ok; i++) ok = ConvertPass(&s, ADAM7[i], &at, pixels);
  }
  ri.Z_Free(data);
  if (!ok) {
    ri.Z_Free(pixels);
    return nullptr;
  }
  *header = s.header;
  return pixels;
}

// The distances to the left, upper and upper-left bytes, written so the
// compiler can pick without branching.
byte Paeth(int a, int b, int c) {
  int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
  return (byte)(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Pixels of 3 to 8 bytes go through 16-bit lanes a pixel at a time: the
// byte loops below carry their dependency from byte to byte.
template <uint32_t BPP>
__m128i LoadPixel(const byte *p) {
  uint64_t v = 0;
  memcpy(&v, p, BPP);
  return _mm_cvtsi64_si128((long long)v);
}
template <uint32_t BPP>
void StorePixel(byte *p, __m128i v) {
  uint64_t x = (uint64_t)_mm_cvtsi128_si64(v);
  memcpy(p, &x, BPP);
}
__m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// Channels of up to 8 bytes widen into the eight 16-bit lanes of a
// register; wider pixels would not fit.
template <uint32_t BPP>
void AveragePixels(byte *row, const byte *prior, uint64_t n) {
  __m128i zero = _mm_setzero_si128(), a = zero;
  for (uint64_t i = 0; i + BPP <= n; i += BPP) {
    __m128i b = _mm_unpacklo_epi8(LoadPixel<BPP>(prior + i), zero);
    __m128i average = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    __m128i out = _mm_add_epi8(LoadPixel<BPP>(row + i), _mm_packus_epi16(average, zero));
    StorePixel<BPP>(row + i, out);
    a = _mm_unpacklo_epi8(out, zero);
  }
}

template <uint32_t BPP>
void PaethPixels(byte *row, const byte *prior, uint64_t n) {
  __m128i zero = _mm_setzero_si128(), a = zero, c = zero;
  for (uint64_t i = 0; i + BPP <= n; i += BPP) {
    __m128i b = _mm_unpacklo_epi8(LoadPixel<BPP>(prior + i), zero);
    __m128i pa = Abs16(_mm_sub_epi16(b, c));
    __m128i pb = Abs16(_mm_sub_epi16(a, c));
    __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
    __m128i smallest = _mm_min_epi16(pa, _mm_min_epi16(pb, pc));
    __m128i useA = _mm_cmpeq_epi16(pa, smallest);
    __m128i useB = _mm_andnot_si128(useA, _mm_cmpeq_epi16(pb, smallest));
    __m128i useC = _mm_andnot_si128(_mm_or_si128(useA, useB), _mm_set1_epi16(-1));
    __m128i pick = _mm_or_si128(_mm_or_si128(_mm_and_si128(useA, a), _mm_and_si128(useB, b)),
                                _mm_and_si128(useC, c));
    __m128i out = _mm_add_epi8(LoadPixel<BPP>(row + i), _mm_packus_epi16(pick, zero));
    StorePixel<BPP>(row + i, out);
    a = _mm_unpacklo_epi8(out, zero);
    c = b;
  }
}

// Runs the pixel loop of the row's pixel size; false for the sizes left to
// the byte loops.
using pixelLoop_t = void (*)(byte *row, const byte *prior, uint64_t n);
bool WholePixels(pixelLoop_t of3, pixelLoop_t of4, pixelLoop_t of6, pixelLoop_t of8, byte *row,
                 const byte *prior, uint64_t n, uint32_t bpp) {
  pixelLoop_t loop = bpp == 3 ? of3 : bpp == 4 ? of4 : bpp == 6 ? of6 : bpp == 8 ? of8 : nullptr;
  if (loop) loop(row, prior, n);
  return loop != nullptr;
}

// One row of n bytes below the unfiltered row prior.
void UnfilterRow(byte type, byte *row, const byte *prior, uint64_t n, uint32_t bpp) {
  switch (type) {
    case 1:
      for (uint64_t i = bpp; i < n; i++) row[i] += row[i - bpp];
      break;
    case 2:
      for (uint64_t i = 0; i < n; i++) row[i] += prior[i];
      break;
    case 3:
      if (WholePixels(AveragePixels<3>, AveragePixels<4>, AveragePixels<6>, AveragePixels<8>, row,
                      prior, n, bpp))
        break;
      for (uint64_t i = 0; i < bpp && i < n; i++) row[i] += prior[i] / 2;
      for (uint64_t i = bpp; i < n; i++) row[i] += (byte)((row[i - bpp] + prior[i]) / 2);
      break;
    case 4:
      if (WholePixels(PaethPixels<3>, PaethPixels<4>, PaethPixels<6>, PaethPixels<8>, row, prior, n,
                      bpp))
        break;
      for (uint64_t i = 0; i < bpp && i < n; i++) row[i] += prior[i];
      for (uint64_t i = bpp; i < n; i++) row[i] += Paeth(row[i - bpp], prior[i], prior[i - bpp]);
      break;
  }
}

// A pass's first row, whose row above is zeros: Up changes nothing, Average
// adds half the left byte and Paeth always picks the left byte (as Sub).
void UnfilterFirstRow(byte type, byte *row, uint64_t n, uint32_t bpp) {
  if (type == 1 || type == 4) {
    for (uint64_t i = bpp; i < n; i++) row[i] += row[i - bpp];
  } else if (type == 3) {
    for (uint64_t i = bpp; i < n; i++) row[i] += row[i - bpp] / 2;
  }
}

}  // namespace

bool PNG_Unfilter(byte *data, uint32_t rows, uint64_t rowBytes, uint32_t bytesPerPixel) {
  if (!data || !bytesPerPixel) return false;
  for (uint32_t y = 0; y < rows && rowBytes; y++) {
    byte *line = data + y * (rowBytes + 1);
    if (line[0] > 4) return false;
    if (y) {
      UnfilterRow(line[0], line + 1, line - rowBytes, rowBytes, bytesPerPixel);
    } else {
      UnfilterFirstRow(line[0], line + 1, rowBytes, bytesPerPixel);
    }
  }
  return true;
}

bool PNG_ConvertPixel(const pngHeader_t *h, byte *out, const byte *in, bool keyed, const byte *key,
                      const byte *palette) {
  byte depth = h->bitDepth;
  bool wide = depth == 16;
  if (!SupportedDepth(h->colourType, depth)) return false;
  switch (h->colourType) {
    case PNG_GREY: {
      if (depth < 8) {
        byte grey = (byte)(in[0] * (255 / ((1 << depth) - 1)));
        out[0] = out[1] = out[2] = grey;
        out[3] = keyed && key[1] == in[0] ? 0 : 255;
      } else {
        out[0] = out[1] = out[2] = in[0];
        bool match = wide ? key[0] == in[0] && key[1] == in[1] : key[1] == in[0];
        out[3] = keyed && match ? 0 : 255;
      }
      return true;
    }
    case PNG_RGB: {
      int step = wide ? 2 : 1;
      for (int c = 0; c < 3; c++) out[c] = in[c * step];
      bool match =
          wide ? !memcmp(key, in, 6) : key[1] == in[0] && key[3] == in[1] && key[5] == in[2];
      out[3] = keyed && match ? 0 : 255;
      return true;
    }
    case PNG_PALETTE:
      memcpy(out, palette + 4 * in[0], 4);
      return true;
    case PNG_GREY_ALPHA:
      out[0] = out[1] = out[2] = in[0];
      out[3] = in[wide ? 2 : 1];
      return true;
    case PNG_RGBA:
      for (int c = 0; c < 4; c++) out[c] = in[c * (wide ? 2 : 1)];
      return true;
  }
  return false;
}

void LoadPNG(const char *name, byte **pixels, uint32_t *width, uint32_t *height) {
  R_ClearImage(pixels, width, height);
  void *file = nullptr;
  int length = ri.FS_ReadFile(name, &file);
  if (!file || length <= 0) {
    if (file) ri.FS_FreeFile(file);
    return;
  }
  auto *bf = (pngBufferedFile_t *)ri.RendererMalloc(sizeof(pngBufferedFile_t));
  *bf = {(const byte *)file, (uint32_t)length, 0, (uint32_t)length};
  pngHeader_t header;
  byte *decoded = DecodePNG(name, bf, &header);
  ri.Z_Free(bf);
  ri.FS_FreeFile(file);
  if (!decoded) return;
  R_SetImage(decoded, header.width, header.height, pixels, width, height);
}
