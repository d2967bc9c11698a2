// JPEG decoding through the reader's import slot, encoding into memory and
// into files, and how library errors end without ending the engine.
#include <sys/stat.h>

#include <cstdlib>

#include "renderer/tr_image_fixture.h"

namespace tr_test {
namespace {

using xorm_test::JpegColour;
using xorm_test::JpegSpec;
using xorm_test::WrittenImage;

// Sizes that differ give 256, one more than two bytes can ever differ by, so no tolerance in use
// here lets a picture of the wrong size pass.
int LargestDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  int largest = a.size() == b.size() ? 0 : 256;
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    largest = std::max(largest, abs(a[i] - b[i]));
  return largest;
}

class JpegTest : public ImageTest {};

TEST_F(JpegTest, RgbAndGreyFilesDecodeCloseToTheirPictures) {
  for (JpegColour colour : {JpegColour::Rgb, JpegColour::Grey}) {
    // 17 rows are not a multiple of the 8-pixel JPEG block, so the last blocks are only partly
    // picture and the decoder has to cut them off.
    WrittenImage image = WriteJpeg(JpegSpec{24, 17, 95, colour});
    MemoryState before = Memory();
    Decoded d = WriteAndRead(R_LoadJPG, "images/a.jpg", image.bytes);
    ASSERT_TRUE(d.ok) << d.printed;
    EXPECT_EQ(d.width, 24u);
    EXPECT_EQ(d.height, 17u);
    // JPEG is lossy even at quality 95, hence a tolerance per byte instead of equality.
    EXPECT_LE(LargestDifference(d.rgba, image.rgba), 8);
    for (size_t i = 0; i < d.rgba.size(); i += 4) {
      EXPECT_EQ(d.rgba[i + 3], 255);
      if (colour == JpegColour::Grey) {
        ASSERT_EQ(d.rgba[i], d.rgba[i + 1]);
        ASSERT_EQ(d.rgba[i], d.rgba[i + 2]);
      }
    }
    // Compared while d still holds its pixels, so the decode has to leave the memory state as it
    // found it.
    EXPECT_EQ(Memory(), before);
  }
}

TEST_F(JpegTest, LibraryErrorsPrintTheFileAndGiveNoImage) {
  std::string good = WriteJpeg(JpegSpec{}).bytes;
  // A start of frame that claims no colour components.
  std::string noComponents = good;
  // The component count follows the marker (2 bytes), the segment length (2), the precision (1),
  // the height (2) and the width (2), which puts it at offset 9. The search needs a baseline file,
  // since other frame types use another marker.
  noComponents[good.find("\xff\xc0") + 9] = 0;
  const struct {
    const char *label;
    std::string file;
    // Null where the wording is left open; the check then looks for the "Error: " prefix alone.
    const char *libraryMessage;
  } cases[] = {
      {"CMYK", WriteJpeg(JpegSpec{16, 16, 95, JpegColour::Cmyk}).bytes,
       "Unsupported color conversion request"},
      {"cut inside the tables", good.substr(0, 100), "JPEG datastream contains no image"},
      {"not a JPEG", "\x89PNG\r\n\x1a\n and more", "Not a JPEG file: starts with 0x89 0x50"},
      {"frame without components", noComponents, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    MemoryState before = Memory();
    byte *pixels = nullptr;
    // Values no decode would store, so a size written before the error shows up, even one set to
    // 0.
    int w = -5, h = -5;
    Put("images/bad.jpg", c.file);
    PrintCapture capture;
    LoadJPG("images/bad.jpg", &pixels, &w, &h);
    std::string printed = capture.Stop();
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, -5);
    EXPECT_EQ(h, -5);
    // Library warnings may come first, then the error and the file name.
    std::string error = std::string("Error: ") + (c.libraryMessage ? c.libraryMessage : "");
    EXPECT_NE(printed.find(error), std::string::npos) << printed;
    EXPECT_TRUE(printed.ends_with(", loading file images/bad.jpg\n")) << printed;
    // An error breaks off in the middle of a decode, so this covers whatever had been allocated up
    // to that point.
    EXPECT_EQ(Memory(), before);
  }
  // The engine runs on: the next file decodes.
  EXPECT_TRUE(WriteAndRead(R_LoadJPG, "images/good.jpg", good).ok);
}

TEST_F(JpegTest, PicturesOfABadSizeAreContentErrors) {
  std::string good = WriteJpeg(JpegSpec{}).bytes;
  MemoryState before = Memory();
  // 30000 x 30000 x 4 is 3,600,000,000, too large for a signed 32-bit int; less 2^32 it becomes
  // the -694967296 in the message.
  Decoded huge =
      WriteAndRead(R_LoadJPG, "images/huge.jpg", xorm_test::PatchJpegSize(good, 30000, 30000));
  EXPECT_FALSE(huge.ok);
  EXPECT_EQ(huge.dropError,
            "LoadJPG: images/huge.jpg has an invalid image format: 30000x30000*4=-694967296, "
            "components: 3");
  EXPECT_EQ(Memory(), before);

  // At 32772 bytes the picture is small, so it is the width that gets it refused. With the 8192
  // case below, this pins the limit to the exact pixel.
  Decoded wide = WriteAndRead(R_LoadJPG, "images/wide.jpg", WriteJpeg(JpegSpec{8193, 1}).bytes);
  EXPECT_EQ(wide.dropError,
            "LoadJPG: images/wide.jpg has an invalid image format: 8193x1*4=32772, components: 3");
  Decoded fits = WriteAndRead(R_LoadJPG, "images/fits.jpg", WriteJpeg(JpegSpec{8192, 1}).bytes);
  EXPECT_TRUE(fits.ok);
  EXPECT_EQ(fits.width, 8192u);
}

// A frame as the screen capture hands it: RGB rows, bottom row first, each
// followed by padding bytes.
std::vector<byte> Frame(int width, int height, int padding, uint32_t seed) {
  std::vector<byte> frame;
  for (int y = 0; y < height; y++) {
    // The index gives each byte of a frame its own number as long as a row has at most 1000 bytes;
    // the one wider frame, 70000 pixels, has a single row.
    for (int x = 0; x < width * 3; x++) frame.push_back(xorm_test::SeededByte(seed, y * 1000 + x));
    frame.insert(frame.end(), padding, 0xEE);
  }
  return frame;
}

// A failed encode reports size 0 and so comes back as an empty string, which the callers test for.
std::string Encode(std::vector<byte> &frame, int quality, int width, int height, int padding,
                   size_t room = 1 << 20) {
  std::vector<byte> out(room);
  size_t size =
      EncodeJPGToBuffer(out.data(), out.size(), quality, width, height, frame.data(), padding);
  return std::string((const char *)out.data(), size);
}

TEST_F(JpegTest, QualityAbove84TurnsLuminanceSubsamplingOff) {
  // Both encodes share one frame, so the quality is all that can change the sampling factors.
  std::vector<byte> frame = Frame(32, 32, 0, 4);
  EXPECT_EQ(xorm_test::JpegLumaSampling(Encode(frame, 84, 32, 32, 0)), std::make_pair(2, 2));
  EXPECT_EQ(xorm_test::JpegLumaSampling(Encode(frame, 85, 32, 32, 0)), std::make_pair(1, 1));
}

TEST_F(JpegTest, TheEncoderSkipsRowPaddingAndStartsWithTheLastRow) {
  // Width 3 and padding 2: rows of 11 bytes; the stored bottom row is red,
  // the top row blue.
  std::vector<byte> frame;
  for (int i = 0; i < 3; i++) frame.insert(frame.end(), {250, 0, 0});
  frame.insert(frame.end(), {0x77, 0x77});
  for (int i = 0; i < 3; i++) frame.insert(frame.end(), {0, 0, 250});
  frame.insert(frame.end(), {0x77, 0x77});
  ASSERT_EQ(frame.size(), 22u);
  // Quality 100 is above the subsampling threshold of 84. With 2 x 2 subsampling the red and the
  // blue row would share their colour samples and blend.
  std::string jpeg = Encode(frame, 100, 3, 2, 2);
  ASSERT_FALSE(jpeg.empty());
  Decoded d = WriteAndRead(R_LoadJPG, "images/rows.jpg", jpeg);
  ASSERT_TRUE(d.ok);
  for (int x = 0; x < 3; x++) {
    EXPECT_GT(d.rgba[4 * x + 2], 200) << "top row is the stored last row (blue)";
    EXPECT_LT(d.rgba[4 * x], 50);
    // The second decoded row starts at byte 12, after 3 pixels of 4 bytes; offset 0 is red and
    // offset 2 blue.
    EXPECT_GT(d.rgba[12 + 4 * x], 200) << "bottom row is the stored first row (red)";
    EXPECT_LT(d.rgba[12 + 4 * x + 2], 50);
  }
}

TEST_F(JpegTest, AFullBufferFailsTheEncodeAndTheEngineRunsOn) {
  std::vector<byte> frame = Frame(64, 64, 0, 9);
  PrintCapture capture;
  // Seeded noise compresses badly, so a 64 x 64 frame overruns 500 bytes.
  EXPECT_EQ(Encode(frame, 90, 64, 64, 0, 500), "");
  EXPECT_EQ(capture.Stop(),
            "^3Output buffer for encoded JPEG image has insufficient size of 500 bytes\n");
  // The same frame with the default room of 1 MiB shows that the failure came from the buffer and
  // left the encoder usable.
  EXPECT_FALSE(Encode(frame, 90, 64, 64, 0).empty());
}

TEST_F(JpegTest, FailedScreenshotEncodesLeaveEmptyFiles) {
  struct stat st;
  auto sizeOf = [&](const std::string &name) {
    std::string path = home() + "/velmo/" + name;
    // A missing file gives -1, so the checks for 0 below also prove that the file was created.
    return stat(path.c_str(), &st) ? -1 : (int)st.st_size;
  };
  // The library refuses a width above its limit: its message, then an
  // empty line.
  std::vector<byte> wide = Frame(70000, 1, 0, 1);
  PrintCapture capture;
  WriteJPGFile("screenshots/wide.jpg", 90, 70000, 1, wide.data(), 0);
  // The capture goes on after this; the next check expects the second message alone, so the first
  // must be taken out here.
  EXPECT_EQ(capture.Take(), "Error: Maximum supported image dimension is 65500 pixels\n");
  EXPECT_EQ(sizeOf("screenshots/wide.jpg"), 0);
  // A 1 x 1 shot has 4 bytes of room, less than any JPEG.
  std::vector<byte> dot = Frame(1, 1, 0, 1);
  WriteJPGFile("screenshots/dot.jpg", 90, 1, 1, dot.data(), 0);
  EXPECT_EQ(capture.Take(),
            "^3Output buffer for encoded JPEG image has insufficient size of 4 bytes\n");
  EXPECT_EQ(sizeOf("screenshots/dot.jpg"), 0);
  std::vector<byte> shot = Frame(40, 30, 0, 1);
  // Taken after both failed writes, so the comparison covers the successful one only.
  MemoryState before = Memory();
  WriteJPGFile("screenshots/shot.jpg", 90, 40, 30, shot.data(), 0);
  EXPECT_GT(sizeOf("screenshots/shot.jpg"), 100);
  EXPECT_EQ(Memory(), before);
}

}  // namespace
}  // namespace tr_test
