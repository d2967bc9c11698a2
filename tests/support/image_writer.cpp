/*
 * Builds PNG, TGA, BMP, PCX and JPEG files in memory from a spec, paired with the RGBA pixels, top
 * row first, that a reader is expected to produce. Pixel data comes from SeededByte unless a PNG
 * spec brings its own samples, so a spec describes the same picture on each run. PNG derives the
 * expected pixels from its samples and then filters, compresses and wraps them in chunks; the
 * other writers produce expected pixels from the same values they encode. Some spec fields damage
 * the file on purpose, and PatchJpegSize alters a finished one.
 */
#include "support/image_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/zip_writer.h"

// The JPEG library's header needs size_t and FILE first.
#include <jpeglib.h>

namespace xorm_test {

// Hashes seed and index without stored state, so a writer can ask for the same index again and get
// the same byte. The unsigned arithmetic wraps by definition.
uint8_t SeededByte(uint32_t seed, uint32_t i) {
  uint32_t x = (seed * 0x9E3779B9u) ^ (i * 0x85EBCA6Bu);
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return (uint8_t)x;
}

// Overwrites bytes that must already exist, low byte first: 0x1234 becomes 34 12. The Append
// helpers grow the string before calling these.
void PutLittle16(std::string &bytes, size_t offset, uint32_t value) {
  for (int k = 0; k < 2; k++) bytes[offset + k] = (char)(value >> (8 * k));
}
void PutLittle32(std::string &bytes, size_t offset, uint32_t value) {
  for (int k = 0; k < 4; k++) bytes[offset + k] = (char)(value >> (8 * k));
}
void PutBig32(std::string &bytes, size_t offset, uint32_t value) {
  for (int k = 0; k < 4; k++) bytes[offset + k] = (char)(value >> (24 - 8 * k));
}

namespace {

void AppendBig32(std::string &out, uint32_t v) {
  out.resize(out.size() + 4);
  PutBig32(out, out.size() - 4, v);
}
void AppendLittle16(std::string &out, uint32_t v) {
  out.resize(out.size() + 2);
  PutLittle16(out, out.size() - 2, v);
}
void AppendLittle32(std::string &out, uint32_t v) {
  out.resize(out.size() + 4);
  PutLittle32(out, out.size() - 4, v);
}

// ---- PNG ----

int Channels(int colourType) {
  // Grey (0) and palette (3) pictures fall to the default, one sample per pixel.
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// The length counts only the data, while the CRC covers type and data. XOR with a nonzero value
// guarantees that a wrong CRC differs from the right one.
void AppendChunk(std::string &out, const char *type, const std::string &data, bool wrongCrc) {
  AppendBig32(out, (uint32_t)data.size());
  std::string typed = std::string(type, 4) + data;
  out += typed;
  AppendBig32(out, Crc32(typed) ^ (wrongCrc ? 0x5A5A5A5Au : 0));
}

// Holds the spec by reference, so the spec must outlive the picture.
struct PngPicture {
  const PngSpec &spec;
  std::vector<uint16_t> samples;
  int channels;

  uint16_t Sample(uint32_t x, uint32_t y, int c) const {
    // Samples lie row by row with the channels of a pixel together: width 4, 3 channels, x 1, y 2,
    // c 0 gives (2 * 4 + 1) * 3 = 27. The cast keeps the product from wrapping at 32 bits.
    return samples[((size_t)y * spec.width + x) * channels + c];
  }
  // The raw bytes of one row of the given pixels (sub-byte samples packed
  // from the most significant bits).
  std::string RowBytes(const std::vector<std::pair<uint32_t, uint32_t>> &pixels) const {
    std::string row;
    int depth = spec.bitDepth;
    if (depth < 8) {
      // Rounds up to whole bytes: 5 pixels of 2 bits are 10 bits and take 2 bytes, the spare bits
      // staying zero.
      row.assign((pixels.size() * depth + 7) / 8, '\0');
      for (size_t i = 0; i < pixels.size(); i++) {
        size_t bit = i * depth;
        // At depth 2, pixel 1 starts at bit 2 and shifts left by 8 - 2 - 2 = 4. A sample must fit
        // its depth, or it would spill into the pixel before it.
        row[bit / 8] |=
            (char)(Sample(pixels[i].first, pixels[i].second, 0) << (8 - depth - bit % 8));
      }
      return row;
    }
    for (auto [x, y] : pixels) {
      for (int c = 0; c < channels; c++) {
        uint16_t s = Sample(x, y, c);
        // 16-bit samples go high byte first, as PNG requires.
        if (depth == 16) row += (char)(s >> 8);
        row += (char)s;
      }
    }
    return row;
  }
};

// Picks the neighbour nearest to a + b - c, ties going to a, then b. For a 10, b 20, c 15 the
// estimate is 15, so c wins. The tie order is part of the format; a reader that undoes the filter
// relies on it.
uint8_t PaethOf(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return (uint8_t)a;
  return (uint8_t)(pb <= pc ? b : c);
}

// The filter byte and the filtered row.
std::string Filter(int type, const std::string &raw, const std::string &prior, int bpp) {
  std::string out(1, (char)type);
  for (size_t i = 0; i < raw.size(); i++) {
    // a is the byte one pixel to the left, b the one above and c the one above a. They come from
    // unfiltered rows, and those outside the picture count as 0.
    int a = i >= (size_t)bpp ? (uint8_t)raw[i - bpp] : 0;
    int b = prior.empty() ? 0 : (uint8_t)prior[i];
    int c = i >= (size_t)bpp && !prior.empty() ? (uint8_t)prior[i - bpp] : 0;
    int predictor[5] = {0, a, b, (a + b) / 2, PaethOf(a, b, c)};
    // The difference is kept modulo 256: raw 3 with predictor 5 stores 254, and the reader's
    // addition wraps back to 3.
    out += (char)((uint8_t)raw[i] - predictor[type]);
  }
  return out;
}

struct Pass {
  uint32_t colStart, colStep, rowStart, rowStep;
};
// The interlace passes in file order; together they visit each pixel once.
const Pass kAdam7[7] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                        {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};

// Every pass's filter bytes and rows, filters changing from row to row.
std::string FilteredData(const PngPicture &pic) {
  const PngSpec &spec = pic.spec;
  // The distance in bytes to the same byte of the previous pixel: 6 for 16-bit RGB, and 1 when
  // several pixels share a byte.
  int bpp = spec.bitDepth < 8 ? 1 : pic.channels * spec.bitDepth / 8;
  std::vector<Pass> passes =
      spec.adam7 ? std::vector<Pass>(kAdam7, kAdam7 + 7) : std::vector<Pass>{{0, 1, 0, 1}};
  std::string data;
  for (size_t p = 0; p < passes.size(); p++) {
    // Each pass is filtered as a picture of its own, so its first row has no row above.
    std::string prior;
    int row = 0;
    for (uint32_t y = passes[p].rowStart; y < spec.height; y += passes[p].rowStep, row++) {
      std::vector<std::pair<uint32_t, uint32_t>> pixels;
      for (uint32_t x = passes[p].colStart; x < spec.width; x += passes[p].colStep)
        pixels.push_back({x, y});
      // A picture too narrow for this pass gets no bytes for it, not even filter bytes. With width
      // 4, the second pass, starting at column 4, is empty.
      if (pixels.empty()) break;
      std::string raw = pic.RowBytes(pixels);
      // Cycles through the five filter types, with the pass number shifting the start so that
      // short passes do not all begin with type 0.
      data += Filter((int)((row + p) % 5), raw, prior, bpp);
      prior = raw;
    }
  }
  return data;
}

std::string DefaultPalette(uint32_t seed) {
  std::string plte;
  for (uint32_t i = 0; i < 3 * 256; i++) plte += (char)SeededByte(seed + 7, i);
  return plte;
}

// The RGBA pixels the reader must make of the samples.
std::vector<uint8_t> ExpectedPng(const PngPicture &pic) {
  const PngSpec &spec = pic.spec;
  std::string key = spec.trns.value_or("");
  bool keyed = spec.trns.has_value();
  uint8_t palette[256][4] = {};
  if (spec.colourType == 3) {
    std::string plte = spec.plte.value_or(DefaultPalette(spec.seed));
    for (int i = 0; i < 256; i++) {
      // Colours missing from a short palette become black, and entries beyond the transparency
      // data stay opaque.
      for (int c = 0; c < 3; c++)
        palette[i][c] = (size_t)(3 * i + c) < plte.size() ? plte[3 * i + c] : 0;
      palette[i][3] = (size_t)i < key.size() ? (uint8_t)key[i] : 255;
    }
  }
  auto keyByte = [&](size_t i) { return i < key.size() ? (uint8_t)key[i] : 0; };
  bool wide = spec.bitDepth == 16;
  // 16-bit samples keep only their high byte: 0x1234 becomes 0x12.
  auto high = [&](uint16_t s) { return (uint8_t)(wide ? s >> 8 : s); };
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < spec.height; y++) {
    for (uint32_t x = 0; x < spec.width; x++) {
      uint16_t s[4] = {};
      for (int c = 0; c < pic.channels; c++) s[c] = pic.Sample(x, y, c);
      uint8_t out[4] = {0, 0, 0, 255};
      switch (spec.colourType) {
        case 0: {
          // Stretches small depths to the full range: at depth 2 the scale is 255 / 3 = 85, so
          // sample 2 becomes 170.
          int scale = spec.bitDepth < 8 ? 255 / ((1 << spec.bitDepth) - 1) : 1;
          out[0] = out[1] = out[2] = spec.bitDepth < 8 ? (uint8_t)(s[0] * scale) : high(s[0]);
          // The key is compared with the whole sample, not the reduced one. With key 0x1234 a
          // 16-bit sample 0x1235 stays opaque, although both come out as 0x12. Narrower depths use
          // only the key's low byte.
          bool match =
              wide ? keyByte(0) == s[0] >> 8 && keyByte(1) == (s[0] & 255) : keyByte(1) == s[0];
          if (keyed && match) out[3] = 0;
          break;
        }
        case 2: {
          bool match = true;
          for (int c = 0; c < 3; c++) {
            out[c] = high(s[c]);
            match = match && keyByte(2 * c + 1) == (s[c] & 255) &&
                    (!wide || keyByte(2 * c) == s[c] >> 8);
          }
          if (keyed && match) out[3] = 0;
          break;
        }
        case 3:
          for (int c = 0; c < 4; c++) out[c] = palette[s[0]][c];
          break;
        case 4:
          out[0] = out[1] = out[2] = high(s[0]);
          out[3] = high(s[1]);
          break;
        default:
          for (int c = 0; c < 4; c++) out[c] = high(s[c]);
          break;
      }
      rgba.insert(rgba.end(), out, out + 4);
    }
  }
  return rgba;
}

std::vector<uint16_t> SeededSamples(const PngSpec &spec, int channels) {
  std::vector<uint16_t> samples;
  size_t count = (size_t)spec.width * spec.height * channels;
  uint32_t max = (1u << spec.bitDepth) - 1;
  for (size_t i = 0; i < count; i++) {
    // Two seeded bytes make a 16-bit value, then the mask cuts it to the depth, at most 15 for 4
    // bits.
    uint32_t v = SeededByte(spec.seed, (uint32_t)(2 * i)) |
                 (uint32_t)SeededByte(spec.seed, (uint32_t)(2 * i + 1)) << 8;
    samples.push_back((uint16_t)(v & max));
  }
  return samples;
}

// The zlib stream: header, raw deflate data, Adler-32.
std::string ZlibStream(const std::string &data, int cut) {
  std::string deflated = Deflate(data);
  // The cut takes bytes off the end of the compressed data, leaving nothing if it is longer than
  // the data. The checksum still follows and still describes the full uncompressed data.
  deflated.resize(deflated.size() > (size_t)cut ? deflated.size() - cut : 0);
  std::string stream = "\x78\x9c" + deflated;
  AppendBig32(stream, (uint32_t)adler32(1, (const Bytef *)data.data(), (uInt)data.size()));
  return stream;
}

}  // namespace

std::string PngHeader(const PngSpec &spec) {
  std::string h;
  AppendBig32(h, spec.width);
  AppendBig32(h, spec.height);
  h += (char)spec.bitDepth;
  h += (char)spec.colourType;
  // The compression and filter methods, both 0 in PNG. The header comes to 13 bytes.
  h += std::string(2, '\0');
  h += (char)(spec.adam7 ? 1 : 0);
  return h;
}

WrittenImage WritePng(const PngSpec &spec) {
  PngPicture pic{spec, spec.samples, Channels(spec.colourType)};
  // Must happen before ExpectedPng and FilteredData run, as both read these samples.
  if (pic.samples.empty()) pic.samples = SeededSamples(spec, pic.channels);
  WrittenImage image{"\x89PNG\r\n\x1a\n", spec.width, spec.height, ExpectedPng(pic)};
  std::string &out = image.bytes;
  // The explicit length 13 keeps the zero byte between keyword and text, where a plain C string
  // would end.
  if (spec.chunkBeforeHeader)
    AppendChunk(out, "tEXt", std::string("Comment\0early", 13), spec.wrongCrcs);
  AppendChunk(out, "IHDR", spec.header.value_or(PngHeader(spec)), spec.wrongCrcs);
  if (spec.colourType == 3 || spec.plte)
    AppendChunk(out, "PLTE", spec.plte.value_or(DefaultPalette(spec.seed)), spec.wrongCrcs);
  if (spec.trns) AppendChunk(out, "tRNS", *spec.trns, spec.wrongCrcs);
  std::string stream = ZlibStream(FilteredData(pic) + spec.trailingData, spec.cutStream);
  int chunks = spec.idatChunks < 1 ? 1 : spec.idatChunks;
  // Rounded up so that the chunks cover the stream: 10 bytes in 4 chunks give 3, 3, 3 and 1.
  size_t piece = (stream.size() + chunks - 1) / chunks;
  for (int i = 0; i < chunks; i++) {
    if (i == 1 && spec.interruptIdat)
      AppendChunk(out, "tEXt", std::string("Comment\0between", 15), spec.wrongCrcs);
    // With more chunks than bytes the offset would pass the end; the clamp makes the remaining
    // chunks empty instead.
    size_t at = std::min(stream.size(), i * piece);
    AppendChunk(out, "IDAT", stream.substr(at, piece), spec.wrongCrcs);
  }
  AppendChunk(out, "IEND", "", spec.wrongCrcs);
  return image;
}

// ---- TGA ----

WrittenImage WriteTga(const TgaSpec &spec) {
  WrittenImage image{"", spec.width, spec.height, {}};
  std::string &out = image.bytes;
  out += (char)spec.id.size();
  out += '\0';
  out += (char)spec.type;
  // Zeros for the colour map description and the origin, part of the 18-byte header before the id.
  out += std::string(9, '\0');
  AppendLittle16(out, spec.width);
  AppendLittle16(out, spec.height);
  out += (char)spec.bits;
  out += (char)spec.attributes;
  out += spec.id;
  uint32_t total = (uint32_t)spec.width * spec.height;
  int bytes = spec.bits / 8;
  std::vector<TgaPacket> packets = spec.packets;
  // Without given packets, runs and raw packets alternate, starting with a run, with counts 1, 2,
  // 4, 1, 2, 4 and so on, the last cut to the pixels left.
  if (spec.type == 10 && packets.empty()) {
    for (uint32_t done = 0; done < total; done += packets.back().count)
      packets.push_back(
          {packets.size() % 2 == 0, (int)std::min<uint32_t>(1 + done % 7, total - done)});
  }
  // Uncompressed data is treated as one raw packet without a packet header, so the loop below
  // serves both kinds.
  if (spec.type != 10) packets = {{false, (int)total}};
  // Pixels in file order, bottom row first.
  std::vector<uint8_t> fileOrder;
  uint32_t value = 0;
  for (const TgaPacket &p : packets) {
    // The top bit marks a run and the low seven bits hold the count less one: a run of 4 is 0x83.
    // Counts must be 1 to 128.
    if (spec.type == 10) out += (char)((p.run ? 0x80 : 0) | (p.count - 1));
    for (int i = 0; i < p.count; i++) {
      // A run draws one new colour and repeats it; a raw packet draws one per pixel.
      if (!p.run || i == 0) value++;
      uint8_t b[4];
      for (int c = 0; c < 4; c++) b[c] = SeededByte(spec.seed, value * 4 + c);
      if (!p.run || i == 0) out.append((const char *)b, bytes);
      if (bytes == 1) {
        fileOrder.insert(fileOrder.end(), {b[0], b[0], b[0], 255});
      } else {
        fileOrder.insert(fileOrder.end(), {b[2], b[1], b[0], (uint8_t)(bytes == 4 ? b[3] : 255)});
      }
    }
  }
  // Given packets may cover fewer or more pixels than the picture: the gap is filled with zeros
  // and the excess dropped.
  fileOrder.resize((size_t)total * 4);
  for (uint32_t y = 0; y < spec.height; y++) {
    // Turns the rows over: with height 3, output row 0 reads file row 2.
    const uint8_t *row = fileOrder.data() + (size_t)(spec.height - 1 - y) * spec.width * 4;
    image.rgba.insert(image.rgba.end(), row, row + spec.width * 4);
  }
  return image;
}

// ---- BMP ----

WrittenImage WriteBmp(const BmpSpec &spec) {
  // A negative height goes into the file header as it is; its magnitude sizes the pixel data.
  uint32_t rows = (uint32_t)(spec.height < 0 ? -spec.height : spec.height);
  WrittenImage image{"", (uint32_t)spec.width, rows, {}};
  std::string palette;
  for (int i = 0; i < 256 * 4; i++) palette += (char)SeededByte(spec.seed + 3, i);
  std::string pixels;
  std::vector<uint8_t> fileOrder;
  for (uint32_t i = 0; i < (uint32_t)spec.width * rows; i++) {
    uint8_t b[4];
    for (int c = 0; c < 4; c++) b[c] = SeededByte(spec.seed, 4 * i + c);
    switch (spec.bits) {
      case 8: {
        // Palette entries are four bytes: blue, green, red and one the expected pixels ignore.
        const char *e = palette.data() + 4 * b[0];
        pixels += (char)b[0];
        fileOrder.insert(fileOrder.end(), {(uint8_t)e[2], (uint8_t)e[1], (uint8_t)e[0], 255});
        break;
      }
      case 16: {
        // Five bits per colour with the top bit clear. Expansion leaves the low three bits zero,
        // so full red, 0x7C00, becomes 0xF8 and not 255.
        uint16_t word = (uint16_t)((b[0] | b[1] << 8) & 0x7FFF);
        pixels += (char)word;
        pixels += (char)(word >> 8);
        fileOrder.insert(fileOrder.end(),
                         {(uint8_t)((word >> 7) & 0xF8), (uint8_t)((word >> 2) & 0xF8),
                          (uint8_t)(word << 3), 255});
        break;
      }
      default:
        pixels.append((const char *)b, spec.bits / 8);
        fileOrder.insert(fileOrder.end(),
                         {b[2], b[1], b[0], (uint8_t)(spec.bits == 32 ? b[3] : 255)});
        break;
    }
  }
  std::string &out = image.bytes;
  // 14 bytes of file header and 40 of info header, plus 256 palette entries of 4 bytes for 8-bit
  // pictures, which makes 1078.
  uint32_t offset = 54 + (spec.bits == 8 ? 1024 : 0);
  out = "BM";
  AppendLittle32(out, offset + (uint32_t)pixels.size());
  AppendLittle32(out, 0);
  AppendLittle32(out, offset);
  AppendLittle32(out, 40);
  AppendLittle32(out, (uint32_t)spec.width);
  AppendLittle32(out, (uint32_t)spec.height);
  AppendLittle16(out, 1);
  AppendLittle16(out, (uint32_t)spec.bits);
  AppendLittle32(out, 0);
  AppendLittle32(out, (uint32_t)pixels.size());
  out += std::string(16, '\0');
  if (spec.bits == 8) out += palette;
  out += pixels;
  for (uint32_t y = 0; y < rows; y++) {
    const uint8_t *row = fileOrder.data() + (size_t)(rows - 1 - y) * spec.width * 4;
    image.rgba.insert(image.rgba.end(), row, row + spec.width * 4);
  }
  return image;
}

// ---- PCX ----

WrittenImage WritePcx(const PcxSpec &spec) {
  WrittenImage image{std::string(128, '\0'), spec.width, spec.height, {}};
  std::string &out = image.bytes;
  out[0] = 10;
  out[1] = 5;
  out[2] = 1;
  out[3] = 8;
  // The header holds the last column and row rather than the size: width 64 is stored as 63.
  PutLittle16(out, 8, spec.width - 1u);
  PutLittle16(out, 10, spec.height - 1u);
  out[65] = 1;
  PutLittle16(out, 66, spec.width);
  std::string palette;
  for (int i = 0; i < 768; i++) palette += (char)SeededByte(spec.seed + 5, i);
  uint32_t total = (uint32_t)spec.width * spec.height;
  int repeat = spec.repeat < 1 ? 1 : spec.repeat;
  // Dividing by repeat gives neighbouring pixels one index, which creates runs: with repeat 4,
  // pixels 0 to 3 match.
  auto indexAt = [&](uint32_t i) { return SeededByte(spec.seed, i / repeat); };
  for (uint32_t i = 0; i < total;) {
    uint8_t index = indexAt(i);
    int run = 1;
    while (i + run < total && run < spec.longestRun && indexAt(i + run) == index) run++;
    // A byte with its top two bits set is read as a count, so a lone index of 192 or more needs a
    // count of 1 before it: 200 is written C1 C8. The count has six bits, so longestRun must not
    // exceed 63. Runs are counted over the whole picture and may cross row ends.
    if (run > 1 || index >= 192) out += (char)(0xC0 | run);
    out += (char)index;
    i += run;
  }
  for (uint32_t i = 0; i < total; i++) {
    const char *rgb = palette.data() + 3 * indexAt(i);
    image.rgba.insert(image.rgba.end(), {(uint8_t)rgb[0], (uint8_t)rgb[1], (uint8_t)rgb[2], 255});
  }
  out += (char)spec.paletteMarker;
  out += palette;
  return image;
}

// ---- JPEG ----

WrittenImage WriteJpeg(const JpegSpec &spec) {
  int components = spec.colour == JpegColour::Rgb ? 3 : spec.colour == JpegColour::Grey ? 1 : 4;
  std::vector<uint8_t> source;
  WrittenImage image{"", (uint32_t)spec.width, (uint32_t)spec.height, {}};
  for (int y = 0; y < spec.height; y++) {
    for (int x = 0; x < spec.width; x++) {
      // Smooth ramps from 40 to below 200, which lossy compression changes little: at width 16, x
      // 8 gives 120. The expected pixels are these source values, so a comparison needs a
      // tolerance. CMYK pictures get no expected pixels.
      uint8_t v[4] = {(uint8_t)(40 + 160 * x / spec.width), (uint8_t)(40 + 160 * y / spec.height),
                      (uint8_t)(SeededByte(spec.seed, 0) / 2 + 60), 0};
      source.insert(source.end(), v, v + components);
      if (spec.colour == JpegColour::Rgb)
        image.rgba.insert(image.rgba.end(), {v[0], v[1], v[2], 255});
      if (spec.colour == JpegColour::Grey)
        image.rgba.insert(image.rgba.end(), {v[0], v[0], v[0], 255});
    }
  }
  jpeg_compress_struct cinfo = {};
  jpeg_error_mgr errors;
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it.
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char *buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = (JDIMENSION)spec.width;
  cinfo.image_height = (JDIMENSION)spec.height;
  cinfo.input_components = components;
  // Must be set before jpeg_set_defaults, which chooses the file's colour space from it.
  cinfo.in_color_space = spec.colour == JpegColour::Rgb    ? JCS_RGB
                         : spec.colour == JpegColour::Grey ? JCS_GRAYSCALE
                                                           : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, spec.quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = source.data() + (size_t)cinfo.next_scanline * spec.width * components;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The library allocates the buffer, and its address and size are final only after
  // jpeg_finish_compress. The caller owns it, hence the copy and then free.
  image.bytes.assign((const char *)buffer, size);
  free(buffer);
  return image;
}

namespace {
// The offset of the first baseline or progressive start-of-frame marker.
size_t FindStartOfFrame(const std::string &bytes) {
  // Starts after the two-byte start marker. The bound ensures that the size fields, up to offset 8
  // from the match, exist.
  for (size_t i = 2; i + 9 < bytes.size(); i++) {
    uint8_t m = (uint8_t)bytes[i + 1];
    if ((uint8_t)bytes[i] == 0xFF && (m == 0xC0 || m == 0xC1 || m == 0xC2)) return i;
  }
  return std::string::npos;
}
}  // namespace

std::string PatchJpegSize(std::string bytes, uint16_t width, uint16_t height) {
  size_t at = FindStartOfFrame(bytes);
  if (at == std::string::npos) throw std::runtime_error("no start of frame");
  // Marker, segment length and precision take the first 5 bytes; height and then width follow,
  // high byte first. Only the header changes, so the compressed data still holds the old size.
  bytes[at + 5] = (char)(height >> 8);
  bytes[at + 6] = (char)height;
  bytes[at + 7] = (char)(width >> 8);
  bytes[at + 8] = (char)width;
  return bytes;
}

std::pair<int, int> JpegLumaSampling(const std::string &bytes) {
  size_t at = FindStartOfFrame(bytes);
  if (at == std::string::npos || at + 11 >= bytes.size()) return {0, 0};
  // The first component's sampling byte, horizontal factor in the high half: 0x21 gives {2, 1}.
  // {0, 0} means no frame header was found or it was too short.
  uint8_t factors = (uint8_t)bytes[at + 11];
  return {factors >> 4, factors & 15};
}

}  // namespace xorm_test
