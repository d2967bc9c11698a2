// Decoding one 1024 x 1024 picture stored as an RGBA PNG, a run-length TGA
// and a quality-90 JPEG, read through the filesystem; beside the PNG, the
// raw inflate of its image data alone, the floor the PNG reader builds on.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "renderer/tr_image_readers.h"
#include "support/image_writer.h"
#include "support/renderer_imports.h"
#include "support/scratch_fs.h"
#include "support/zip_writer.h"

namespace {

constexpr uint32_t kSide = 1024;

// A texture-like picture: smooth shading with a little grain and flat
// patches, so that every format compresses it as it would a real one.
std::vector<uint16_t> Picture() {
  // Four samples a pixel in the order red, green, blue, alpha, top row first; the TGA and JPEG
  // steps in Start index them that way.
  std::vector<uint16_t> samples;
  for (uint32_t y = 0; y < kSide; y++) {
    for (uint32_t x = 0; x < kSide; x++) {
      // Squares of 64 pixels are flat where column plus row is a multiple of 3, which gives the
      // run-length coder long runs.
      bool patch = (x / 64 + y / 64) % 3 == 0;
      // Seeded by pixel number, so the grain of 0 to 7 is the same in every run and the files do
      // not vary.
      uint32_t grain = xorm_test::SeededByte(7, y * kSide + x) & 7;
      // The mask makes the sum wrap: x = 1000 with grain 7 gives 257, stored as 1.
      samples.push_back(patch ? 200 : (x / 4 + grain) & 255);
      samples.push_back(patch ? 60 : (y / 4 + grain) & 255);
      samples.push_back(patch ? 90 : ((x + y) / 8) & 255);
      samples.push_back(patch ? 255 : 255 - grain);
    }
  }
  return samples;
}

struct Files {
  std::string game;
  std::string pngStream;  // the PNG's zlib stream
  size_t inflated = 0;
};

// The initialiser of the static runs once, so the files are built by whichever benchmark comes
// first and shared by the others.
const Files &Start() {
  static Files files = [] {
    Com_ResetMemory(64 << 20, 64 << 20);
    Files f;
    f.game = xorm_test::StartScratchFilesystem("xorm-image-bench-", "images");
    // Static because a lambda without captures, as atexit needs, can only reach such a variable.
    // It is built before the handler is registered, so it is destroyed after the handler has run.
    static std::string remove = "rm -rf " + f.game.substr(0, f.game.rfind('/'));
    atexit([] { (void)!system(remove.c_str()); });
    xorm_test::UseEngineImports();
    std::vector<uint16_t> samples = Picture();
    xorm_test::PngSpec png;
    png.width = png.height = kSide;
    png.samples = samples;
    xorm_test::WrittenImage image = xorm_test::WritePng(png);
    xorm_test::WriteBinaryFile(f.game + "/images/bench.png", image.bytes);
    // A PNG chunk is a big-endian length, the type, then the data, so the length sits in the four
    // bytes before the name. Only the first IDAT chunk is taken, so it has to hold the whole
    // stream.
    size_t at = image.bytes.find("IDAT");
    uint32_t length = (uint8_t)image.bytes[at - 4] << 24 | (uint8_t)image.bytes[at - 3] << 16 |
                      (uint8_t)image.bytes[at - 2] << 8 | (uint8_t)image.bytes[at - 1];
    f.pngStream = image.bytes.substr(at + 4, length);
    // Each row is a filter byte and 1024 * 4 sample bytes: 4097 * 1024 = 4,195,328.
    f.inflated = (size_t)(kSide * 4 + 1) * kSide;

    // The same pixels as run-length TGA packets: runs where neighbours
    // repeat, raw packets between them, bottom row first.
    std::string tga(18, '\0');
    tga[2] = 10;
    xorm_test::PutLittle16(tga, 12, kSide);
    xorm_test::PutLittle16(tga, 14, kSide);
    tga[16] = 32;
    // Gives pixel i in file order: i = 0 is the left pixel of row 1023, the bottom one.
    auto bgra = [&](size_t i) {
      size_t y = kSide - 1 - i / kSide, x = i % kSide, p = (y * kSide + x) * 4;
      return std::string{(char)samples[p + 2], (char)samples[p + 1], (char)samples[p],
                         (char)samples[p + 3]};
    };
    for (size_t i = 0, total = (size_t)kSide * kSide; i < total;) {
      size_t run = 1;
      while (i + run < total && run < 128 && bgra(i + run) == bgra(i)) run++;
      if (run > 1) {
        // The high bit marks a run and the low seven bits hold its length less one, hence the
        // limit of 128: a run of 2 is 0x81, one of 128 is 0xFF.
        tga += (char)(0x80 | (run - 1));
        tga += bgra(i);
        i += run;
        continue;
      }
      // A raw packet stops before a pixel equal to the one ahead of it. For A B C C C it takes A B
      // C, and the two Cs left become a run.
      size_t raw = 1;
      while (i + raw < total && raw < 128 && bgra(i + raw) != bgra(i + raw - 1)) raw++;
      tga += (char)(raw - 1);
      for (size_t k = 0; k < raw; k++) tga += bgra(i + k);
      i += raw;
    }
    xorm_test::WriteBinaryFile(f.game + "/images/bench.tga", tga);

    std::vector<byte> rgb;
    for (size_t i = 0; i < samples.size(); i += 4)
      rgb.insert(rgb.end(), {(byte)samples[i], (byte)samples[i + 1], (byte)samples[i + 2]});
    std::vector<byte> jpeg(rgb.size());
    size_t size = EncodeJPGToBuffer(jpeg.data(), jpeg.size(), 90, kSide, kSide, rgb.data(), 0);
    xorm_test::WriteBinaryFile(f.game + "/images/bench.jpg",
                               std::string((const char *)jpeg.data(), size));
    return f;
  }();
  return files;
}

// The reader allocates the pixels, 4 MB each time, so they are freed in every iteration or the
// memory would run out.
void Decode(benchmark::State &state, imageReaderFunc_t reader, const char *name) {
  Start();
  for (auto _ : state) {
    byte *pixels = nullptr;
    reader(name, &pixels, nullptr, nullptr);
    if (!pixels) {
      state.SkipWithError("decode failed");
      break;
    }
    Z_Free(pixels);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kSide * kSide * 4);
}

void BM_DecodePng(benchmark::State &state) { Decode(state, LoadPNG, "images/bench.png"); }
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);

void BM_InflatePngDataAlone(benchmark::State &state) {
  const Files &f = Start();
  std::vector<byte> out(f.inflated);
  for (auto _ : state) {
    z_stream z = {};
    // A negative window size means raw deflate without the zlib wrapper. The 2 header bytes are
    // therefore skipped and the 4 checksum bytes left off the end, 6 in all, and no checksum is
    // computed.
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = (Bytef *)f.pngStream.data() + 2;
    z.avail_in = (uInt)f.pngStream.size() - 6;
    z.next_out = out.data();
    z.avail_out = (uInt)out.size();
    // The output has exactly the inflated size, so one call with Z_FINISH must reach the end of
    // the stream.
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&z);
  }
  // Counts pixel bytes without the filter bytes, as Decode does, so the two rates compare
  // directly.
  state.SetBytesProcessed(state.iterations() * (int64_t)kSide * kSide * 4);
}
BENCHMARK(BM_InflatePngDataAlone)->Unit(benchmark::kMillisecond);

void BM_DecodeRunLengthTga(benchmark::State &state) { Decode(state, LoadTGA, "images/bench.tga"); }
BENCHMARK(BM_DecodeRunLengthTga)->Unit(benchmark::kMillisecond);

void BM_DecodeJpegQuality90(benchmark::State &state) {
  Decode(state, R_LoadJPG, "images/bench.jpg");
}
BENCHMARK(BM_DecodeJpegQuality90)->Unit(benchmark::kMillisecond);

}  // namespace
