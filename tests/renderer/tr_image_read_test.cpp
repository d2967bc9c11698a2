// The PNG, TGA, BMP and PCX readers on files the image writers made: round
// trips, the formats' corner cases, the size limit and every refusal.
#include <functional>

#include "renderer/tr_image_fixture.h"

namespace tr_test {
namespace {

using xorm_test::BmpSpec;
using xorm_test::PcxSpec;
using xorm_test::PngSpec;
using xorm_test::TgaPacket;
using xorm_test::TgaSpec;
using xorm_test::WrittenImage;

// A case carries its own answer: image holds the encoded bytes together with the size and RGBA
// pixels the writer expects back. The reader is therefore compared with what was written, and no
// reference pictures are needed.
struct RoundTrip {
  const char *label;
  imageReaderFunc_t reader;
  const char *name;
  WrittenImage image;
};

// The seed gives each layout its own picture. Doubling the depth leaves the low bit to the
// interlace flag, so RGBA at 16 bits, interlaced, gets 600 + 32 + 1 = 633 and its plain twin gets
// 632.
PngSpec Png(int colourType, int depth, bool adam7) {
  PngSpec s;
  s.width = 13;  // odd sizes leave sub-byte padding and partly empty passes
  s.height = 7;
  s.colourType = colourType;
  s.bitDepth = depth;
  s.adam7 = adam7;
  s.seed = (uint32_t)(colourType * 100 + depth * 2 + adam7);
  return s;
}

std::vector<RoundTrip> RoundTrips() {
  std::vector<RoundTrip> cases;
  // These are the 15 pairs of colour type and bit depth that PNG permits. The loop below writes
  // each pair plain and interlaced, which makes 30 cases.
  const std::pair<int, int> layouts[] = {{0, 1}, {0, 2},  {0, 4},  {0, 8}, {0, 16},
                                         {2, 8}, {2, 16}, {3, 1},  {3, 2}, {3, 4},
                                         {3, 8}, {4, 8},  {4, 16}, {6, 8}, {6, 16}};
  for (bool adam7 : {false, true})
    for (auto [type, depth] : layouts)
      cases.push_back({"png", LoadPNG, "images/a.png", WritePng(Png(type, depth, adam7))});
  // The picture is 5 x 3 for each TGA case, so a reader that swaps the sides or steps by the wrong
  // row length cannot match. Only the type, the depth, the identification text and the attribute
  // byte vary.
  auto tga = [](int type, int bits, std::string id = "", uint8_t attributes = 0) {
    TgaSpec s;
    s.type = type;
    s.bits = bits;
    s.width = 5;
    s.height = 3;
    s.id = id;
    s.attributes = attributes;
    return WriteTga(s);
  };
  cases.push_back({"tga 2/24", LoadTGA, "images/a.tga", tga(2, 24)});
  // The identification text sits between the header and the pixels. Its 17 characters move the
  // first pixel from byte 18 to byte 35, and a reader that ignored the length byte would take the
  // text for colours.
  cases.push_back({"tga 2/32 with id", LoadTGA, "images/a.tga", tga(2, 32, "written by a test")});
  cases.push_back({"tga 3/8", LoadTGA, "images/a.tga", tga(3, 8)});
  cases.push_back({"tga 10/24", LoadTGA, "images/a.tga", tga(10, 24)});
  cases.push_back({"tga 10/32 top-down bit", LoadTGA, "images/a.tga", tga(10, 32, "", 0x20)});
  // The depth doubles as the seed, so the four BMP pictures differ in content as well as in
  // layout.
  for (int bits : {8, 16, 24, 32})
    cases.push_back(
        {"bmp", LoadBMP, "images/a.bmp", WriteBmp(BmpSpec{bits, 7, 3, (uint32_t)bits})});
  // BMP marks rows stored top first with a negative height. The height that comes back is compared
  // with the one the writer reports.
  cases.push_back({"bmp negative height", LoadBMP, "images/a.bmp", WriteBmp(BmpSpec{24, 4, -3})});
  cases.push_back({"pcx", LoadPCX, "images/a.pcx", WritePcx(PcxSpec{13, 7, 1, 63, 4})});
  cases.push_back({"pcx short runs", LoadPCX, "images/a.pcx", WritePcx(PcxSpec{13, 7, 2, 2, 9})});
  cases.push_back({"pcx long runs", LoadPCX, "images/a.pcx", WritePcx(PcxSpec{64, 2, 3, 63, 100})});
  return cases;
}

TEST_F(ImageTest, EveryFormatDecodesToTheWrittenPixels) {
  for (const RoundTrip &c : RoundTrips()) {
    // Cases of one format share a label, so the trace adds the size and the number of encoded
    // bytes to tell them apart in a failure.
    SCOPED_TRACE(c.label + std::string(" ") + std::to_string(c.image.width) + "x" +
                 std::to_string(c.image.height) + " seed-picked bytes " +
                 std::to_string(c.image.bytes.size()));
    // The snapshot comes before the file is written and read, and the comparison at the end of the
    // loop is made while d is still alive. A file buffer or picture that a reader or the fixture
    // kept would show up as a difference.
    MemoryState before = Memory();
    Decoded d = WriteAndRead(c.reader, c.name, c.image.bytes);
    // The remaining checks mean nothing without a picture, so the test stops here and shows what
    // the reader printed or raised.
    ASSERT_TRUE(d.ok) << d.printed << d.dropError;
    EXPECT_EQ(d.width, c.image.width);
    EXPECT_EQ(d.height, c.image.height);
    EXPECT_EQ(d.rgba, c.image.rgba);
    EXPECT_EQ(Memory(), before);
  }
}

TEST_F(ImageTest, TgaStoresItsBottomRowFirstAndRunsContinueOnTheNextRow) {
  // 3 x 2, type 2, 24 bits: the file's second row is the picture's top.
  std::string file(18, '\0');
  // Only the low bytes of the little-endian width and height are set, as the string is already
  // zero elsewhere. The identification length in byte 0 stays 0 too, so the pixels start right
  // after the 18 header bytes.
  file[2] = 2;
  file[12] = 3;
  file[14] = 2;
  file[16] = 24;
  // TGA stores blue, green, red. Pixel i gets red 10i + 1, green 10i + 2 and blue 10i + 3, so
  // pixel 4 is written as 43, 42, 41 and each byte tells its pixel and channel.
  for (int i = 0; i < 6; i++)
    file += std::string{(char)(10 * i + 3), (char)(10 * i + 2), (char)(10 * i + 1)};
  Decoded d = WriteAndRead(LoadTGA, "images/rows.tga", file);
  ASSERT_TRUE(d.ok) << d.dropError;
  for (int i = 0; i < 6; i++) {
    // i counts in picture order, top row first, while source counts in file order. The top left
    // pixel, i = 0, comes from file row 1 and so from source 3, which has red 31.
    int fileRow = i / 3 == 0 ? 1 : 0;
    int source = fileRow * 3 + i % 3;
    EXPECT_EQ(d.rgba[4 * i], 10 * source + 1) << i;
    // A 24-bit file has no alpha byte, so the reader must supply 255.
    EXPECT_EQ(d.rgba[4 * i + 3], 255) << i;
  }

  // A run of 128 (0xFF) starting three pixels before a row's end fills the
  // rest of that row and goes on over the next rows up; a last run longer
  // than the picture is cut at its end.
  TgaSpec s;
  s.type = 10;
  s.bits = 32;
  s.width = 64;
  s.height = 3;
  // Each packet is a run flag and a pixel count. The first two cover 61 + 128 = 189 of the 192
  // pixels, so only three pixels of the last run fit and the other 125 are dropped.
  s.packets = {{false, 61}, {true, 128}, {true, 128}};
  WrittenImage image = WriteTga(s);
  // This guards the set-up: the writer must not have split the run at the row's end, or the test
  // would prove nothing. The offset skips the header, the raw packet's own byte and its 61 pixels
  // of four bytes. 0xFF is the run bit 0x80 plus the count less one, 127.
  ASSERT_EQ((uint8_t)image.bytes[18 + 1 + 61 * 4], 0xFF);
  d = WriteAndRead(LoadTGA, "images/runs.tga", image.bytes);
  ASSERT_TRUE(d.ok) << d.dropError;
  EXPECT_EQ(d.rgba, image.rgba);
  // The bottom row's last three pixels and the whole middle row share the
  // first run's colour.
  const uint8_t *run = &d.rgba[(2 * 64 + 61) * 4];
  // In file order the run covers pixels 61 to 188. Pixels 61 to 63 are in the bottom row, which is
  // picture row 2, and 64 to 127 in the middle row, where the file and picture positions coincide.
  // The run's last 61 pixels, in the top row, are covered by the whole-picture comparison above.
  for (int i = 61; i < 64 + 64; i++)
    EXPECT_EQ(0, memcmp(&d.rgba[(i < 64 ? 2 * 64 + i : i - 64 + 64) * 4], run, 4)) << i;
}

// change edits a small default picture just before it is written, so a case states only what
// differs from a good file. decodes is the expected verdict.
struct PngEdge {
  const char *label;
  std::function<void(PngSpec &)> change;
  bool decodes;
  const char *renameChunk = nullptr;  // a chunk type made unknown in the written file
};

TEST_F(ImageTest, PngChunkRulesDecideWhatIsRead) {
  const PngEdge cases[] = {
      {"IDAT split over three chunks", [](PngSpec &s) { s.idatChunks = 3; }, true},
      {"IDAT run broken by another chunk",
       [](PngSpec &s) {
         // There must be several IDAT chunks before another chunk can come between them. PNG
         // requires them to be consecutive, so this file is refused although the case above, with
         // the same split, is read.
         s.idatChunks = 3;
         s.interruptIdat = true;
       },
       false},
      {"first chunk not IHDR", [](PngSpec &s) { s.chunkBeforeHeader = true; }, false},
      {"wrong CRCs", [](PngSpec &s) { s.wrongCrcs = true; }, true},
      {"tRNS in an RGBA image", [](PngSpec &s) { s.trns = std::string(6, '\1'); }, false},
      {"palette tRNS of 300 bytes",
       [](PngSpec &s) {
         // A palette has at most 256 entries, so 300 alpha values cannot belong to one. Fewer
         // values than entries are allowed, as the next case shows.
         s.colourType = 3;
         s.trns = std::string(300, '\x80');
       },
       false},
      {"palette tRNS of 3 bytes",
       [](PngSpec &s) {
         s.colourType = 3;
         s.trns = std::string("\x10\x20\x30", 3);
       },
       true},
      {"empty tRNS",
       [](PngSpec &s) {
         s.colourType = 2;
         s.trns = "";
       },
       false},
      {"RGB tRNS of 4 bytes",
       [](PngSpec &s) {
         // An RGB key is three 16-bit samples, six bytes in all, so a chunk of four bytes cannot
         // hold one.
         s.colourType = 2;
         s.trns = "abcd";
       },
       false},
      {"PLTE of 257 entries",
       [](PngSpec &s) {
         s.colourType = 3;
         // One entry more than an 8-bit index can reach.
         s.plte = std::string(3 * 257, '\x40');
       },
       false},
      {"PLTE not a multiple of 3",
       [](PngSpec &s) {
         s.colourType = 3;
         // Ten bytes make three entries and leave one byte over.
         s.plte = std::string(10, '\x40');
       },
       false},
      {"palette image without PLTE", [](PngSpec &s) { s.colourType = 3; }, false, "PLTE"},
      {"zlib stream cut short", [](PngSpec &s) { s.cutStream = 3; }, false},
      {"zlib stream longer than the image", [](PngSpec &s) { s.trailingData = "x"; }, false},
      {"depth 16 palette",
       [](PngSpec &s) {
         // The override starts as the correct header for this spec, so that just the patched bytes
         // are wrong. Within the 13 bytes of IHDR, 0 to 3 are the width, 4 to 7 the height, 8 the
         // depth, 9 the colour type, 10 the compression method and 12 the interlace method.
         s.header = xorm_test::PngHeader(s);
         (*s.header)[8] = 16;
         (*s.header)[9] = 3;
       },
       false},
      {"compression method 1",
       [](PngSpec &s) {
         s.header = xorm_test::PngHeader(s);
         (*s.header)[10] = 1;
       },
       false},
      {"interlace method 2",
       [](PngSpec &s) {
         s.header = xorm_test::PngHeader(s);
         (*s.header)[12] = 2;
       },
       false},
      {"IHDR claiming a larger picture",
       [](PngSpec &s) {
         // Byte 3 is the low byte of the big-endian width, so the header claims 9 pixels a row
         // where 6 were written. The stream then inflates to fewer bytes than the claimed rows
         // need.
         s.header = xorm_test::PngHeader(s);
         (*s.header)[3] = 9;
       },
       false},
  };
  for (const PngEdge &c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh spec for each case keeps one case's changes out of the next.
    PngSpec spec;
    spec.width = 6;
    spec.height = 5;
    c.change(spec);
    WrittenImage image = WritePng(spec);
    // The new name has four letters as well, so the chunk's length and all later offsets stay
    // valid. Its CRC no longer fits, but the case with wrong CRCs shows that this alone does not
    // refuse a file; the missing palette does.
    if (c.renameChunk) image.bytes.replace(image.bytes.find(c.renameChunk), 4, "zzzz");
    MemoryState before = Memory();
    Decoded d = WriteAndRead(LoadPNG, "images/edge.png", image.bytes);
    EXPECT_EQ(d.ok, c.decodes);
    // Pixels are compared only if the file was both expected to decode and did. Otherwise the
    // width must be 0, which also catches a refused file that leaves a half-filled result.
    if (c.decodes && d.ok) {
      EXPECT_EQ(d.rgba, image.rgba);
    } else {
      EXPECT_EQ(d.width, 0u);
    }
    // Neither outcome prints or raises anything: these refusals are silent, unlike the one for an
    // oversized picture, which prints a warning.
    EXPECT_EQ(d.printed, "");
    EXPECT_EQ(d.dropError, "<none>");
    EXPECT_EQ(Memory(), before);
  }
}

TEST_F(ImageTest, PngTransparencyKeysCompareTheSamplesTheirDepthHolds) {
  // samples are the raw values before any scaling to 8 bits, key is the content of the tRNS chunk,
  // and alphas are the expected alpha values of the two pixels.
  struct Keyed {
    const char *label;
    int colourType, depth;
    std::vector<uint16_t> samples;
    std::string key;
    std::vector<uint8_t> alphas;
  };
  // A key holds 16 bits for each sample whatever the depth. In the grey 8 case the key bytes are
  // 07 05: sample 5 equals the low byte and turns transparent, while sample 7 equals only the high
  // byte and stays opaque. At 2 bits the key is 2, not the 170 that the sample becomes on the 0 to
  // 255 scale. Each first pixel matches and each second one just misses.
  const Keyed cases[] = {
      {"grey 16 compares both bytes",
       0,
       16,
       {0x0100, 0x0101},
       std::string("\x01\x00", 2),
       {0, 255}},
      {"grey 8 compares the low byte", 0, 8, {0x05, 0x07}, std::string("\x07\x05", 2), {0, 255}},
      {"grey 2 compares the unscaled sample", 0, 2, {2, 3}, std::string("\x00\x02", 2), {0, 255}},
      {"RGB 8 compares the low bytes",
       2,
       8,
       {1, 2, 3, 1, 2, 4},
       std::string("\x09\x01\x09\x02\x09\x03", 6),
       {0, 255}},
      {"RGB 16 compares all six bytes",
       2,
       16,
       {0x0102, 0x0304, 0x0506, 0x0102, 0x0304, 0x0507},
       std::string("\x01\x02\x03\x04\x05\x06", 6),
       {0, 255}},
  };
  for (const Keyed &c : cases) {
    SCOPED_TRACE(c.label);
    PngSpec s;
    s.width = 2;
    s.height = 1;
    s.colourType = c.colourType;
    s.bitDepth = c.depth;
    s.samples = c.samples;
    s.trns = c.key;
    WrittenImage image = WritePng(s);
    Decoded d = WriteAndRead(LoadPNG, "images/key.png", image.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rgba, image.rgba);
    // The writer works out image.rgba itself, so a mistake shared by writer and reader would pass
    // the check above. The alphas spelled out in the table do not depend on the writer.
    EXPECT_EQ((std::vector<uint8_t>{d.rgba[3], d.rgba[7]}), c.alphas);
  }

  // A palette tRNS of three bytes sets entries 0 to 2 and leaves the rest
  // opaque.
  PngSpec s;
  s.width = 4;
  s.height = 1;
  s.colourType = 3;
  // One pixel for each of the palette entries 0 to 3, so the alpha bytes at 3, 7, 11 and 15 of the
  // result are the entries' alphas in order.
  s.samples = {0, 1, 2, 3};
  s.trns = std::string("\x10\x20\x30", 3);
  Decoded d = WriteAndRead(LoadPNG, "images/palette.png", WritePng(s).bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ((std::vector<uint8_t>{d.rgba[3], d.rgba[7], d.rgba[11], d.rgba[15]}),
            (std::vector<uint8_t>{0x10, 0x20, 0x30, 255}));
}

TEST_F(ImageTest, AnAdam7PictureOfOnePixelHasOnlyTheFirstPass) {
  PngSpec s;
  // The other six passes have no pixels in a picture this small, and an empty pass has no filter
  // byte either. A reader that expected one would find the stream too short.
  s.width = s.height = 1;
  s.colourType = 0;
  s.adam7 = true;
  s.samples = {0x9A};
  WrittenImage image = WritePng(s);
  Decoded d = WriteAndRead(LoadPNG, "images/one.png", image.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{0x9A, 0x9A, 0x9A, 255}));
  // Two inflated bytes exactly: the filter byte and the sample.
  s.trailingData = std::string(1, '\0');
  // The spec is otherwise unchanged, so the third inflated byte alone causes the refusal.
  EXPECT_FALSE(WriteAndRead(LoadPNG, "images/one.png", WritePng(s).bytes).ok);
}

TEST_F(ImageTest, PcxSidesStopAt1023) {
  // The largest size is accepted with both sides at the limit. One pixel more on a single side is
  // refused below, even though that picture is far smaller.
  EXPECT_TRUE(WriteAndRead(LoadPCX, "images/big.pcx", WritePcx(PcxSpec{1023, 1023}).bytes).ok);
  Decoded wide = WriteAndRead(LoadPCX, "images/wide.pcx", WritePcx(PcxSpec{1024, 1}).bytes);
  EXPECT_FALSE(wide.ok);
  EXPECT_EQ(wide.printed, "Bad or unsupported pcx file images/wide.pcx (1024x1@8)\n");
  // A side of 65536 wraps to 0 in 16 bits: a picture without pixels is
  // refused as well.
  std::string wrapped = WritePcx(PcxSpec{4, 4}).bytes;
  // PCX stores the last column, not the width, and bytes 8 and 9 hold it. With the first column at
  // 0 the width is 0xFFFF + 1, which explains the 0 in the message; the height stays 4.
  xorm_test::PutLittle16(wrapped, 8, 0xFFFF);
  Decoded zero = WriteAndRead(LoadPCX, "images/zero.pcx", wrapped);
  EXPECT_FALSE(zero.ok);
  EXPECT_EQ(zero.printed, "Bad or unsupported pcx file images/zero.pcx (0x4@8)\n");
}

TEST_F(ImageTest, NoReaderTakesASideAbove8192) {
  struct Limit {
    imageReaderFunc_t reader;
    const char *name;
    // Writes a real picture of the given width and one row, so the size is the only reason to
    // refuse it.
    std::function<std::string(uint32_t width)> write;
    const char *warning;  // what the silent PNG reader prints; the others raise
    const char *dropError;
  };
  const Limit cases[] = {
      {LoadPNG, "images/w.png",
       [](uint32_t w) {
         PngSpec s;
         s.width = w;
         s.height = 1;
         s.colourType = 0;
         return WritePng(s).bytes;
       },
       "^3images/w.png: invalid image size\n", "<none>"},
      {LoadTGA, "images/w.tga",
       [](uint32_t w) {
         TgaSpec s;
         s.width = (uint16_t)w;
         s.height = 1;
         return WriteTga(s).bytes;
       },
       nullptr, "LoadTGA: images/w.tga has an invalid image size"},
      {LoadBMP, "images/w.bmp",
       [](uint32_t w) {
         return WriteBmp(BmpSpec{24, (int32_t)w, 1}).bytes;
       },
       nullptr, "LoadBMP: images/w.bmp has an invalid image size"},
  };
  for (const Limit &c : cases) {
    SCOPED_TRACE(c.name);
    // 8192 must pass and 8193 must fail with the same writer, which pins the limit from both
    // sides.
    Decoded fits = WriteAndRead(c.reader, c.name, c.write(8192));
    EXPECT_TRUE(fits.ok) << fits.dropError;
    EXPECT_EQ(fits.width, 8192u);
    MemoryState before = Memory();
    Decoded over = WriteAndRead(c.reader, c.name, c.write(8193));
    EXPECT_FALSE(over.ok);
    // A null warning means that the printed text is not checked; those readers are held to their
    // drop error instead.
    if (c.warning) {
      EXPECT_EQ(over.printed, c.warning);
    }
    EXPECT_EQ(over.dropError, c.dropError);
    EXPECT_EQ(Memory(), before);
  }
  // A PNG header claiming 8193 x 8193 is judged before any data is read.
  PngSpec s;
  // The bytes 00 00 20 01 are 8193 in big-endian order, given for the width and for the height.
  // The length 13 is passed because the text contains zero bytes and would otherwise end at the
  // first one. The picture data behind the header is that of the small default picture.
  s.header = std::string("\0\0\x20\x01\0\0\x20\x01\x08\x06\0\0\0", 13);
  Decoded claim = WriteAndRead(LoadPNG, "images/claim.png", WritePng(s).bytes);
  EXPECT_EQ(claim.printed, "^3images/claim.png: invalid image size\n");
}

// A malformed file: how to damage a good one and the drop error it raises.
struct Malformed {
  const char *label;
  std::function<std::string()> file;
  const char *dropError;
};

std::string GoodTga(int type = 2, int bits = 24) {
  TgaSpec s;
  s.type = type;
  s.bits = bits;
  return WriteTga(s).bytes;
}

// At 24 bits this is 54 header bytes and 4 x 4 x 3 = 48 pixel bytes, the 102 that the size message
// below reports. At 8 bits a palette of 1024 bytes lies between them.
std::string GoodBmp(int bits = 24) { return WriteBmp(BmpSpec{bits, 4, 4}).bytes; }

// Overwrites bytes in place and keeps the length, provided the patch ends inside the file. A plain
// literal ends at its first zero byte when it becomes a string, so a patch that must write zeros
// is built with an explicit length, as for the width of 0.
std::string Patched(std::string bytes, size_t at, std::string with) {
  bytes.replace(at, with.size(), with);
  return bytes;
}

// by must not exceed the size, or the unsigned subtraction wraps to a huge length.
std::string Cut(std::string bytes, size_t by) {
  bytes.resize(bytes.size() - by);
  return bytes;
}

// A BMP cut by some bytes whose size field still matches.
std::string CutBmp(size_t by) {
  // Without the new size field the reader would stop at the mismatch between header and file size
  // and never reach the truncation check.
  std::string bytes = Cut(GoodBmp(), by);
  xorm_test::PutLittle32(bytes, 2, (uint32_t)bytes.size());
  return bytes;
}

TEST_F(ImageTest, MalformedTgaAndBmpFilesRaiseTheirDropErrorsAndLeaveNothingBehind) {
  // Each file breaks one rule, except where the order of the checks is the point: the BMP with a
  // bad offset and a bad signature must report the offset. The 8-bit BMP is cut to 1000 bytes,
  // short of the 54 + 1024 that header and palette take. The lowest integer is a height of its own
  // because negating it does not fit in 32 bits.
  const Malformed cases[] = {
      {"tga of 17 bytes", [] { return GoodTga().substr(0, 17); },
       "LoadTGA: header too short (images/bad.tga)"},
      {"tga type 1", [] { return Patched(GoodTga(), 2, "\x01"); },
       "LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported"},
      {"tga colour map", [] { return Patched(GoodTga(), 1, "\x01"); },
       "LoadTGA: colormaps not supported"},
      {"tga type 2 of 16 bits", [] { return Patched(GoodTga(), 16, "\x10"); },
       "LoadTGA: Only 32 or 24 bit images supported (no colormaps)"},
      {"tga width 0", [] { return Patched(GoodTga(), 12, std::string(2, '\0')); },
       "LoadTGA: images/bad.tga has an invalid image size"},
      {"tga identification past the end", [] { return Patched(GoodTga(), 0, "\xff"); },
       "LoadTGA: header too short (images/bad.tga)"},
      {"tga type 2 one byte short", [] { return Cut(GoodTga(), 1); },
       "LoadTGA: file truncated (images/bad.tga)"},
      {"tga type 3 of 16 bits",
       [] { return Patched(GoodTga(3, 8), 16, "\x10") + std::string(16, 'x'); },
       "LoadTGA: illegal pixel_size '16' in file 'images/bad.tga'"},
      {"tga type 10 cut inside a packet", [] { return Cut(GoodTga(10, 32), 2); },
       "LoadTGA: file truncated (images/bad.tga)"},
      {"tga type 10 without packets", [] { return GoodTga(10, 32).substr(0, 18); },
       "LoadTGA: file truncated (images/bad.tga)"},
      {"bmp of 53 bytes", [] { return GoodBmp().substr(0, 53); },
       "LoadBMP: header too short (images/bad.bmp)"},
      {"8-bit bmp without its palette", [] { return GoodBmp(8).substr(0, 1000); },
       "LoadBMP: header too short (images/bad.bmp)"},
      {"bmp offset past the end, signature wrong too",
       [] { return Patched(Patched(GoodBmp(), 10, "\xff\xff\0\0"), 0, "XX"); },
       "LoadBMP: invalid offset value in header (images/bad.bmp)"},
      {"bmp signature", [] { return Patched(GoodBmp(), 0, "BA"); },
       "LoadBMP: only Windows-style BMP files supported (images/bad.bmp)"},
      {"bmp size field one byte off",
       [] {
         std::string b = GoodBmp();
         // The file is whole and only its size field is wrong, which gives the 103 against 102 in
         // the message.
         xorm_test::PutLittle32(b, 2, (uint32_t)b.size() + 1);
         return b;
       },
       "LoadBMP: header size does not match file size (103 vs. 102) (images/bad.bmp)"},
      {"bmp compressed", [] { return Patched(GoodBmp(), 30, "\x01"); },
       "LoadBMP: only uncompressed BMP files supported (images/bad.bmp)"},
      {"bmp of 4 bits", [] { return Patched(GoodBmp(), 28, "\x04"); },
       "LoadBMP: monochrome and 4-bit BMP files not supported (images/bad.bmp)"},
      {"bmp of 12 bits", [] { return Patched(GoodBmp(), 28, "\x0c"); },
       "LoadBMP: illegal pixel_size '12' in file 'images/bad.bmp'"},
      {"bmp negative width", [] { return Patched(GoodBmp(), 18, "\xfc\xff\xff\xff"); },
       "LoadBMP: images/bad.bmp has an invalid image size"},
      {"bmp height 0", [] { return Patched(GoodBmp(), 22, std::string(4, '\0')); },
       "LoadBMP: images/bad.bmp has an invalid image size"},
      {"bmp height of the lowest integer",
       [] { return Patched(GoodBmp(), 22, std::string("\0\0\0\x80", 4)); },
       "LoadBMP: images/bad.bmp has an invalid image size"},
      {"bmp one byte short", [] { return CutBmp(1); }, "LoadBMP: file truncated (images/bad.bmp)"},
  };
  for (const Malformed &c : cases) {
    SCOPED_TRACE(c.label);
    // The label picks the reader: it must begin with "tga" for a TGA case, and any other start
    // means BMP.
    bool tga = std::string(c.label).rfind("tga", 0) == 0;
    std::string name = tga ? "images/bad.tga" : "images/bad.bmp";
    MemoryState before = Memory();
    Decoded d = WriteAndRead(tga ? LoadTGA : LoadBMP, name, c.file());
    EXPECT_EQ(d.dropError, c.dropError);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(Memory(), before);
  }
}

TEST_F(ImageTest, DuringTheRenderersStartContentErrorsAreWarnings) {
  // Both reads happen inside the start-up window, where the same TGA fault that raises a drop
  // error in the test above only prints its text after a ^3. The window is closed before the
  // checks, so later tests do not inherit it.
  R_OpenStartupWindow();
  MemoryState before = Memory();
  Decoded tga = WriteAndRead(LoadTGA, "images/bad.tga", Patched(GoodTga(), 2, "\x01"));
  Decoded jpg = WriteAndRead(R_LoadJPG, "images/bad.jpg",
                             xorm_test::PatchJpegSize(xorm_test::WriteJpeg({}).bytes, 9000, 1));
  R_CloseStartupWindow();
  EXPECT_FALSE(tga.ok);
  EXPECT_EQ(tga.dropError, "<none>");
  EXPECT_EQ(tga.printed,
            "^3LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported");
  EXPECT_FALSE(jpg.ok);
  EXPECT_EQ(jpg.dropError, "<none>");
  EXPECT_EQ(jpg.printed,
            "^3LoadJPG: images/bad.jpg has an invalid image format: 9000x1*4=36000, components: 3");
  EXPECT_EQ(Memory(), before);
}

TEST_F(ImageTest, BrokenPcxFilesPrintWhyAndGiveNoImage) {
  std::string good = WritePcx(PcxSpec{8, 8}).bytes;
  // The file ends with 769 palette bytes: a marker and 256 entries of three bytes. The last case
  // removes the marker and the first 68 bytes after it, so the final 769 bytes now begin 69 bytes
  // before the end of the runs and no marker is found there.
  const struct {
    const char *label;
    std::string file;
    const char *printed;
  } cases[] = {
      {"127 bytes", good.substr(0, 127), "PCX truncated: images/bad.pcx\n"},
      {"manufacturer 9", Patched(good, 0, "\x09"),
       "Bad or unsupported pcx file images/bad.pcx (8x8@8)\n"},
      {"4 bits", Patched(good, 3, "\x04"), "Bad or unsupported pcx file images/bad.pcx (8x8@4)\n"},
      {"two planes", Patched(good, 65, "\x02"),
       "Bad or unsupported pcx file images/bad.pcx (8x8@8)\n"},
      {"runs end with the file", good.substr(0, 140), "PCX file truncated: images/bad.pcx\n"},
      {"palette marker 11", Patched(good, good.size() - 769, "\x0b"),
       "PCX missing palette: images/bad.pcx\n"},
      {"runs reach into the palette",
       good.substr(0, 128) + good.substr(128, good.size() - 128 - 769) +
           good.substr(good.size() - 700),
       "PCX missing palette: images/bad.pcx\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    MemoryState before = Memory();
    Decoded d = WriteAndRead(LoadPCX, "images/bad.pcx", c.file);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.printed, c.printed);
    EXPECT_EQ(d.dropError, "<none>");
    EXPECT_EQ(Memory(), before);
  }
}

TEST_F(ImageTest, PngHelpersRefuseWhatTheyCannotDo) {
  byte row[4] = {5, 1, 2, 3};
  // Byte 0 of the row is its filter type, and PNG defines only 0 to 4. The same bytes succeed
  // below when the second argument is 0, because then no filter byte is looked at.
  EXPECT_FALSE(PNG_Unfilter(row, 1, 3, 1));
  EXPECT_FALSE(PNG_Unfilter(nullptr, 1, 3, 1));
  EXPECT_FALSE(PNG_Unfilter(row, 1, 3, 0));
  EXPECT_TRUE(PNG_Unfilter(row, 0, 3, 1));
  // A palette index has at most 8 bits, so 16 bits with colour type 3 is no valid layout. Colour
  // type 5, tried next, does not exist in PNG.
  pngHeader_t header = {1, 1, 16, 3, 0, 0, 0};
  byte out[4], samples[8] = {}, key[6] = {}, palette[1024] = {};
  EXPECT_FALSE(PNG_ConvertPixel(&header, out, samples, false, key, palette));
  header.colourType = 5;
  header.bitDepth = 8;
  EXPECT_FALSE(PNG_ConvertPixel(&header, out, samples, false, key, palette));
}

TEST_F(ImageTest, MissingFilesGiveNoImageSilently) {
  // Walking the reader table covers each registered extension, including one added later. Silence
  // matters because a lookup tries several extensions and would otherwise print a line for each
  // one that is absent.
  for (const imageReader_t &r : imageReaders) {
    SCOPED_TRACE(r.extension);
    Decoded d = Read(r.reader, std::string("images/none.") + r.extension);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.printed, "");
    EXPECT_EQ(d.dropError, "<none>");
  }
}

}  // namespace
}  // namespace tr_test
