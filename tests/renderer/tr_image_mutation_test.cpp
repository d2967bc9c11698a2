// Seeded damage to good image files of every format: whatever the damage,
// a reader gives a picture of a size it accepts or none, raises nothing but
// a drop error, and leaves the zone, the hunk and the open files as they
// were (the sanitizers watch every read and write).
#include <random>

#include "renderer/tr_image_fixture.h"
#include "support/byte_mutation.h"

namespace tr_test {
namespace {

struct Source {
  const char *name;
  imageReaderFunc_t reader;
  std::string bytes;
  int fieldBytes;  // the width of the header fields the damage aims at
};

std::vector<Source> Sources() {
  using namespace xorm_test;
  PngSpec palette;
  palette.colourType = 3;
  palette.bitDepth = 4;
  palette.trns = "\x10\x20";
  palette.width = palette.height = 9;
  PngSpec adam7;
  adam7.width = 11;
  adam7.height = 10;
  adam7.adam7 = true;
  adam7.idatChunks = 3;
  PngSpec keyed;
  keyed.colourType = 2;
  keyed.bitDepth = 16;
  keyed.trns = "abcdef";
  TgaSpec runs;
  runs.type = 10;
  runs.width = 9;
  runs.height = 5;
  runs.packets = {{true, 128}};
  TgaSpec grey;
  grey.type = 3;
  grey.bits = 8;
  grey.id = "id";
  return {
      {"images/m.png", LoadPNG, WritePng(palette).bytes, 4},
      {"images/m.png", LoadPNG, WritePng(adam7).bytes, 4},
      {"images/m.png", LoadPNG, WritePng(keyed).bytes, 4},
      {"images/m.tga", LoadTGA, WriteTga(runs).bytes, 2},
      {"images/m.tga", LoadTGA, WriteTga(TgaSpec{10, 24, 7, 6}).bytes, 2},
      {"images/m.tga", LoadTGA, WriteTga(grey).bytes, 2},
      {"images/m.bmp", LoadBMP, WriteBmp(BmpSpec{8, 6, 5}).bytes, 4},
      {"images/m.bmp", LoadBMP, WriteBmp(BmpSpec{16, 5, -4}).bytes, 4},
      {"images/m.pcx", LoadPCX, WritePcx(PcxSpec{9, 7, 3, 5, 4}).bytes, 2},
      {"images/m.jpg", R_LoadJPG, WriteJpeg(JpegSpec{24, 16, 80}).bytes, 2},
      {"images/m.jpg", R_LoadJPG, WriteJpeg(JpegSpec{16, 8, 90, JpegColour::Grey}).bytes, 2},
  };
}

TEST_F(ImageTest, DamagedFilesOfEveryFormatReadSafely) {
  std::mt19937 rng(20261228);
  const std::vector<uint32_t> values = {0,          1,          2,          3,         16,
                                        0xFF,       0x2001,     0xFFFF,     0x10000,   0x7FFFFFFF,
                                        0x80000000, 0xFFFFFFFF, 0x1FFFFFFF, 0x49444154};
  for (const Source &s : Sources()) {
    SCOPED_TRACE(s.name);
    ASSERT_TRUE(WriteAndRead(s.reader, s.name, s.bytes).ok);
    for (int round = 0; round < 300; round++) {
      std::string damaged = xorm_test::MutateBytes(s.bytes, rng, values, s.fieldBytes);
      MemoryState before = Memory();
      Decoded d = WriteAndRead(s.reader, s.name, damaged);
      ASSERT_EQ(Memory(), before) << "round " << round;
      ASSERT_TRUE(d.dropError == "<none>" || d.dropError.rfind("Load", 0) == 0)
          << "round " << round << ": " << d.dropError;
      if (d.ok) {
        ASSERT_GT(d.width, 0u);
        ASSERT_LE(d.width, IMAGE_MAX_SIDE);
        ASSERT_GT(d.height, 0u);
        ASSERT_LE(d.height, IMAGE_MAX_SIDE);
      }
    }
  }
}

}  // namespace
}  // namespace tr_test
