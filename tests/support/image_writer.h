// Builds image files for the readers' tests, fuzz seeds and benchmarks:
// PNG (every colour type and depth, Adam7, split or interrupted IDAT runs,
// PLTE and tRNS of any length, damaged chunks and zlib streams), TGA (types
// 2, 3 and 10 with run and raw packets placed at will), BMP (8 to 32 bits,
// either row order), PCX (runs of any length, the palette marker) and JPEG
// (made by the JPEG library itself, RGB, grey or CMYK). Each writer returns
// the bytes together with the RGBA pixels, top row first, that a reader must
// decode from them; damaged fields are patched into the bytes by the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xorm_test {

struct WrittenImage {
  std::string bytes;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// A deterministic byte for pixel i of a picture made from seed.
uint8_t SeededByte(uint32_t seed, uint32_t i);
// Little- and big-endian patches of the bytes at offset.
void PutLittle16(std::string &bytes, size_t offset, uint32_t value);
void PutLittle32(std::string &bytes, size_t offset, uint32_t value);
void PutBig32(std::string &bytes, size_t offset, uint32_t value);

struct PngSpec {
  uint32_t width = 4, height = 4;
  int colourType = 6;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  int bitDepth = 8;
  bool adam7 = false;
  uint32_t seed = 1;
  // Samples, channels per pixel, row by row; empty: seeded ones.
  std::vector<uint16_t> samples;
  std::optional<std::string> plte;    // PLTE data; default 256 seeded entries for palette images
  std::optional<std::string> trns;    // tRNS data, none by default
  int idatChunks = 1;                 // the zlib stream split over this many IDAT chunks
  bool interruptIdat = false;         // a tEXt chunk between the first two IDAT chunks
  bool chunkBeforeHeader = false;     // a tEXt chunk in front of IHDR
  bool wrongCrcs = false;             // every CRC wrong
  int cutStream = 0;                  // deflate bytes removed before the checksum
  std::string trailingData;           // bytes inflated behind the image data
  std::optional<std::string> header;  // the 13 IHDR bytes as written
};
// The IHDR data a PngSpec describes, to patch before setting PngSpec::header.
std::string PngHeader(const PngSpec &spec);
WrittenImage WritePng(const PngSpec &spec);

// One TGA packet of run-length data: a run of count copies of one pixel, or
// count raw pixels.
struct TgaPacket {
  bool run;
  int count;  // 1 to 128
};
struct TgaSpec {
  int type = 2;  // 2, 3 or 10
  int bits = 32;
  uint16_t width = 4, height = 4;
  uint32_t seed = 1;
  std::string id;  // the identification field
  uint8_t attributes = 0;
  // Type 10: the packets in file order; empty: runs and raw packets in turn.
  // Pixels past the picture's end are written but not expected.
  std::vector<TgaPacket> packets;
};
WrittenImage WriteTga(const TgaSpec &spec);

struct BmpSpec {
  int bits = 24;                  // 8, 16, 24 or 32
  int32_t width = 4, height = 4;  // a negative height is kept in the header
  uint32_t seed = 1;
};
// Field offsets for patches: 2 file size, 10 data offset, 18 width, 22
// height, 28 bits, 30 compression.
WrittenImage WriteBmp(const BmpSpec &spec);

struct PcxSpec {
  uint16_t width = 4, height = 4;
  uint32_t seed = 1;
  int longestRun = 63;  // runs are split at this length (1 to 63)
  int repeat = 3;       // how many pixels in a row share an index
  uint8_t paletteMarker = 12;
};
// Header offsets: 0 manufacturer, 1 version, 2 encoding, 3 bits, 8 xmax,
// 10 ymax, 65 planes.
WrittenImage WritePcx(const PcxSpec &spec);

enum class JpegColour { Rgb, Grey, Cmyk };
struct JpegSpec {
  int width = 16, height = 16;
  int quality = 95;
  JpegColour colour = JpegColour::Rgb;
  uint32_t seed = 1;
};
// A smooth picture, so the decode is close to it; for CMYK the expected
// pixels are empty.
WrittenImage WriteJpeg(const JpegSpec &spec);
// The JPEG's first start-of-frame with its size replaced.
std::string PatchJpegSize(std::string bytes, uint16_t width, uint16_t height);
// The luminance sampling factors (horizontal, vertical) of the first
// start-of-frame; {0, 0} when there is none.
std::pair<int, int> JpegLumaSampling(const std::string &bytes);

}  // namespace xorm_test
