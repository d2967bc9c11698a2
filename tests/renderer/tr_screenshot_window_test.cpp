// Screenshots, level shots and video frames read back from the files the
// renderer wrote through the client's filesystem, in a real window on
// Mesa's software driver, with and without framebuffers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "client/cl_avi_local.h"
#include "renderer/renderer.h"
#include "renderer/tr_world.h"
#include "support/avi_reader.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Rows of blue, green, red from the bottom, each stride bytes apart.
Picture FromBottomUpBGR(const uint8_t *rows, int width, int height, int stride) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba.resize((size_t)width * height * 4);
  for (int y = 0; y < height; y++) {
    // Picture row 0 is the top, so it comes from the last stored row: for a height of 240, row
    // 239. The stride may be larger than width x 3 when rows are padded.
    const uint8_t *src = rows + (size_t)(height - 1 - y) * stride;
    for (int x = 0; x < width; x++, src += 3) {
      byte *dst = p.rgba.data() + 4 * ((size_t)y * width + x);
      // Blue and red trade places, and the alpha the source does not have becomes opaque.
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = 255;
    }
  }
  return p;
}

// Reads an uncompressed TGA whose pixels start right behind the 18-byte header. It does not look
// at an image ID length or the origin bits, so the test checks those header bytes itself.
Picture DecodeTga(const Bytes &file) {
  int w = Le16(file, 12), h = Le16(file, 14);
  return FromBottomUpBGR(file.data() + 18, w, h, w * 3);
}

// The pixels start at 54, behind a 14-byte file header and a 40-byte information header. The
// stride rounds a row up to four bytes: 322 pixels are 966 bytes and take 968.
Picture DecodeBmp(const Bytes &file) {
  int w = (int)Le32(file, 18), h = (int)Le32(file, 22);
  return FromBottomUpBGR(file.data() + 54, w, h, (w * 3 + 3) & ~3);
}

// Compares the colour channels and leaves alpha out, so n grows by three for each pixel. Both
// pictures must have the same size, as b is read with the indexes of a. Equal pictures would
// divide by zero, so they get 99.
double PeakSignalToNoise(const Picture &a, const Picture &b) {
  double squares = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4, n += 3)
    for (int c = 0; c < 3; c++) {
      double d = (double)a.rgba[i + c] - b.rgba[i + c];
      squares += d * d;
    }
  double mse = squares / (double)n;
  return mse == 0 ? 99 : 10 * log10(255.0 * 255.0 / mse);
}

// A picture with flat areas, edges and steps in every channel.
void Paint(int x, int y, int w, int h, float r, float g, float b) {
  qgl.glScissor(x, y, w, h);
  qgl.glClearColor(r, g, b, 1);
  qgl.glClear(GL_COLOR_BUFFER_BIT);
}

void PaintScene(int width, int height) {
  Paint(0, 0, width, height, 0.1f, 0.2f, 0.3f);
  Paint(0, 0, width / 2, height / 2, 0.9f, 0.1f, 0.1f);
  Paint(width / 2, height / 2, width / 2, height / 2, 0.1f, 0.8f, 0.2f);
  // A band of eight blocks over the lower half: red climbs from 0 to 7/8 while green falls from 1
  // to 1/8. At 320 by 240 each block is 40 by 40 pixels. It has to come last because later
  // rectangles cover earlier ones.
  for (int i = 0; i < 8; i++)
    Paint(i * width / 8, height / 3, width / 8, height / 6, i / 8.0f, 1 - i / 8.0f, 0.5f);
}

class Screenshots : public RenderHarness {
 protected:
  // Plain gamma and no overbright bits, so files can be compared with the window directly. The
  // renderer is not started here: tests first set the cvars a start has to see and then call
  // Start.
  void SetUp() override {
    RenderHarness::SetUp();
    Cvar_SetString("r_gamma", "1");
    Cvar_SetString("r_overBrightBits", "0");
  }
  void TearDown() override {
    // A test may have set this global, and the next one must not begin with a minimized window.
    windowMinimized = 0;
    RenderHarness::TearDown();
  }
  std::string HomeGame() const { return home() + "/" + kGameDir; }
  Bytes File(const std::string &name) const { return ReadWholeFile(HomeGame() + "/" + name); }
  // The command runs at once rather than waiting in the command buffer, so a request is in place
  // before the next frame.
  static void Run(const char *line) { Cbuf_ExecuteText(EXEC_NOW, line); }
  // Two frames of the scene: captures wait for the second.
  void TwoFrames() {
    auto scene = [] { PaintScene(kWidth, kHeight); };
    Frame(scene);
    Frame(scene);
  }
  int FilesIn(const std::string &dir) const {
    int count = 0;
    std::error_code ignored;
    // With an error code a missing directory gives an end iterator instead of an exception, so it
    // counts as no files.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it)
      count += it->is_regular_file();
    return count;
  }
};

TEST_F(Screenshots, TheThreeFormatsHoldTheFrameWithTheirHeadersAndRowOrders) {
  Start();
  // The three types are pending side by side, so the same frame serves all of them and one window
  // picture can judge every file.
  Run("screenshot shot");
  Run("screenshotBMP shot");
  Run("screenshotJPEG shot");
  TwoFrames();
  std::string printed = Printed();
  for (const char *name : {"screenshots/shot.tga", "screenshots/shot.jpg", "screenshots/shot.bmp"})
    EXPECT_NE(printed.find(std::string("Wrote ") + name + "\n"), std::string::npos) << name;
  const Picture &window = LastFrame();

  Bytes tga = File("screenshots/shot.tga");
  ASSERT_EQ(tga.size(), 18u + kWidth * kHeight * 3);
  // Type 2 is an uncompressed true-colour image, and the byte at 16 gives 24 bits a pixel.
  EXPECT_EQ(tga[2], 2);
  EXPECT_EQ(tga[16], 24);
  EXPECT_EQ(Le16(tga, 12), kWidth);
  EXPECT_EQ(Le16(tga, 14), kHeight);
  // The other header bytes are zero: no image ID, no colour map, origin at the lower left. The
  // last is what makes the bottom-up decoding right.
  for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 17}) EXPECT_EQ(tga[i], 0) << i;
  EXPECT_TRUE(PicturesMatch(DecodeTga(tga), window, "shot-tga", 0, 0));

  Bytes bmp = File("screenshots/shot.bmp");
  const uint32_t image = kWidth * 3 * kHeight;  // 320 pixels: rows need no padding
  ASSERT_EQ(bmp.size(), 54u + image);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // The total size, then the start of the pixels, then the length of the information header.
  EXPECT_EQ(Le32(bmp, 2), 54u + image);
  EXPECT_EQ(Le32(bmp, 10), 54u);
  EXPECT_EQ(Le32(bmp, 14), 40u);
  EXPECT_EQ(Le16(bmp, 26), 1);
  EXPECT_EQ(Le16(bmp, 28), 24);
  EXPECT_EQ(Le32(bmp, 34), image);
  EXPECT_EQ(Le32(bmp, 38), 3780u);
  EXPECT_EQ(Le32(bmp, 42), 3780u);
  EXPECT_TRUE(PicturesMatch(DecodeBmp(bmp), window, "shot-bmp", 0, 0));

  byte *pixels = nullptr;
  int w = 0, h = 0;
  LoadJPG("screenshots/shot.jpg", &pixels, &w, &h);
  ASSERT_NE(pixels, nullptr);
  // LoadJPG yields four bytes a pixel in a buffer the caller frees, so the picture takes a copy
  // first.
  Picture jpeg{w, h, std::vector<byte>(pixels, pixels + (size_t)w * h * 4)};
  Z_Free(pixels);
  ASSERT_EQ(w, kWidth);
  // JPEG loses detail, so the match is not exact: 35 decibels allow a mean squared error of about
  // 20, or 4 to 5 steps in a channel.
  EXPECT_GE(PeakSignalToNoise(jpeg, window), 35.0);
}

TEST_F(Screenshots, BmpRowsArePaddedToFourBytes) {
  // A width whose rows do not end on a multiple of four: 322 x 3 = 966.
  Cvar_SetString("r_customWidth", "322");
  Start();
  Run("screenshotBMP odd");
  auto scene = [] { PaintScene(322, kHeight); };
  Frame(scene);
  Frame(scene);
  Bytes bmp = File("screenshots/odd.bmp");
  const uint32_t row = 968;  // 966 bytes of pixels and two of padding
  ASSERT_EQ(bmp.size(), 54u + row * kHeight);
  EXPECT_EQ(Le32(bmp, 34), row * kHeight);
  for (int y = 0; y < kHeight; y++) {
    // The two bytes behind the pixels must be zero; for the lowest row they are at 1020 and 1021.
    EXPECT_EQ(bmp[54 + y * row + 966], 0);
    EXPECT_EQ(bmp[54 + y * row + 967], 0);
  }
  EXPECT_TRUE(PicturesMatch(DecodeBmp(bmp), LastFrame(), "odd-bmp", 0, 0));
}

// With the hardware ramp doing the gamma and no gamma pass, the file holds
// the bytes the screen shows: each read byte through the gamma table.
TEST_F(Screenshots, WithHardwareGammaTheFileTakesTheGammaTable) {
  Cvar_SetString("r_gamma", "2");
  Start();
  // Set by hand after the start, so the test does not depend on what the driver reports.
  glConfig.deviceSupportsGamma = 1;
  // With framebuffers a gamma pass would already have corrected the picture, and the table would
  // not be due.
  ASSERT_FALSE(tr.framebuffersInUse);
  Run("screenshot gamma");
  TwoFrames();
  Picture expected = LastFrame();
  for (size_t i = 0; i < expected.rgba.size(); i++)
    if (i % 4 != 3) expected.rgba[i] = tr.gammaTable[expected.rgba[i]];
  Picture file = DecodeTga(File("screenshots/gamma.tga"));
  // Shows that the table changes something; with an identity table the comparison would pass
  // without the correction.
  EXPECT_NE(tr.gammaTable[64], 64);
  EXPECT_TRUE(PicturesMatch(file, expected, "gamma-tga", 0, 0));
}

TEST_F(Screenshots, OnlyWhatWasAskedIsWritten) {
  Start();
  Run("screenshot");
  Run("screenshot");  // the first request stands
  // Goes to the clipboard silently, so it adds neither a file nor a line of output.
  Run("screenshotBMP clipboard");
  Run("screenshot ../../outside");  // waits: the TGA is pending
  TwoFrames();
  EXPECT_EQ(FilesIn(HomeGame() + "/screenshots"), 1);
  std::string printed = Printed();
  EXPECT_EQ(Occurrences(printed, "Wrote "), 1) << printed;
  // A name climbing out of the game directory is refused by the
  // filesystem's guard: its warning, no file, no "Wrote".
  Run("screenshot ../../outside");
  TwoFrames();
  printed = Printed();
  EXPECT_NE(printed.find("refusing to create relative path"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Wrote"), std::string::npos) << printed;
  // From the screenshots folder two steps up lead to the home directory, so the file would appear
  // here if the guard let it through.
  EXPECT_FALSE(std::filesystem::exists(home() + "/outside.tga"));
  EXPECT_FALSE(std::filesystem::exists(dir().path() + "/outside.tga"));
  EXPECT_EQ(FilesIn(HomeGame() + "/screenshots"), 1);
}

// The level shot reads the scene target at once and averages 12 samples per
// output pixel: rows (3y + k) x h / 384, columns (4x + m) x w / 512.
TEST_F(Screenshots, ALevelShotIsWrittenAtOnceFromTwelveSamplesAPixel) {
  Cvar_SetString("r_fbo", "1");
  Start();
  ASSERT_TRUE(tr.framebuffersInUse);
  // Nothing but the name is filled in: the level shot takes its file name from it, and this world
  // is never drawn.
  auto world = std::make_unique<worldData_t>();
  strcpy(world->baseName, "room");
  tr.world = world.get();
  // Painting and reading back both have to use the scene target, since that is where the level
  // shot reads.
  FBO_BindMain();
  PaintScene(kWidth, kHeight);
  for (int i = 0; i < 40; i++)  // fine stripes that the sampling picks from
    Paint(i * 8, 0, 3, kHeight, 1, 1, 1);
  std::vector<byte> rgb((size_t)kWidth * kHeight * 3);
  // A row is 960 bytes, a multiple of four, so the usual pack alignment adds no gap between rows.
  qgl.glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  Printed();
  Run("screenshot levelshot");
  // The world is a local object, so the renderer's pointer is cleared before anything can use it
  // after its end.
  tr.world = nullptr;
  EXPECT_EQ(Printed(), "Wrote levelshots/room.tga\n");
  Bytes shot = File("levelshots/room.tga");
  // The 18-byte header and 128 x 128 x 3 bytes of pixels.
  ASSERT_EQ(shot.size(), 49170u);
  EXPECT_EQ(Le16(shot, 12), 128);
  EXPECT_EQ(Le16(shot, 14), 128);
  int wrong = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) {
      int sum[3] = {};
      for (int k = 0; k < 3; k++)
        for (int m = 0; m < 4; m++) {
          // Both scales are 0.625 here. Output row 1 samples rows 1, 2 and 3, from 1.875, 2.5 and
          // 3.125 cut down; output column 1 samples columns 2, 3, 3 and 4, so a source pixel can
          // count twice.
          int row = (int)((3 * y + k) * (kHeight / 384.0f));
          int col = (int)((4 * x + m) * (kWidth / 512.0f));
          for (int c = 0; c < 3; c++) sum[c] += rgb[((size_t)row * kWidth + col) * 3 + c];
        }
      // The file and glReadPixels both store the bottom row first, so no row is turned over.
      const uint8_t *bgr = &shot[18 + ((size_t)y * 128 + x) * 3];
      // Sums are divided by 12 with the remainder dropped, and the file holds blue first. A pixel
      // with any wrong channel counts once.
      wrong += bgr[0] != sum[2] / 12 || bgr[1] != sum[1] / 12 || bgr[2] != sum[0] / 12;
    }
  EXPECT_EQ(wrong, 0);
}

// ---- Captures through the gamma pass ----

class GammaPassCaptures : public Screenshots {
 protected:
  void SetUp() override {
    // The base sets the gamma to 1, so it has to run before the 2 below.
    Screenshots::SetUp();
    Cvar_SetString("r_fbo", "1");
    Cvar_SetString("r_gamma", "2");
  }
  // The rectangle is larger than the window, so it also covers a supersampled target. A quarter of
  // 255 is stored as 64.
  static void GreyScene() { Paint(0, 0, 4096, 4096, 0.25f, 0.25f, 0.25f); }
};

TEST_F(GammaPassCaptures, ThePendingCaptureReadsTheGammaCorrectedWindowPicture) {
  struct Case {
    const char *name, *supersample, *samples;
  } cases[] = {{"render size", "0", "0"}, {"supersampled", "1", "0"}, {"multisampled", "0", "4"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_SetString("r_ext_supersample", c.supersample);
    Cvar_SetString("r_ext_multisample", c.samples);
    // The first case starts the renderer; the later ones restart it, because these settings shape
    // the framebuffers built at start.
    if (tr.registered)
      CL_VidRestart(0);
    else
      Start();
    ASSERT_TRUE(tr.framebuffersInUse);
    // Multisampling must be present in the case that asks for it and absent in the others.
    EXPECT_EQ(fbo.msaaAvailable, c.samples[0] != '0');
    Run("screenshot pass");
    Frame(GreyScene);
    Frame(GreyScene);
    Bytes tga = File("screenshots/pass.tga");
    ASSERT_EQ(Le16(tga, 12), kWidth);  // the window's size, not the render size
    ASSERT_EQ(Le16(tga, 14), kHeight);
    Picture file = DecodeTga(tga);
    // 64 through the exponent 1/2 is 128.
    EXPECT_TRUE(PixelNear(LastFrame(), 100, 100, 128, 128, 128, 3));
    EXPECT_TRUE(PicturesMatch(file, LastFrame(), "pass-tga", 1, 0));
  }
}

TEST_F(GammaPassCaptures, AMinimizedWindowGetsNothingWhileTheCaptureStillSucceeds) {
  Start();
  windowMinimized = 1;
  Run("screenshot hidden");
  auto scene = [] {
    // The window's own back buffer is painted red first, then the scene target grey. A copy of the
    // scene to the window would replace the red, so red shows that none took place.
    FBO_Bind(GL_DRAW_FRAMEBUFFER, 0);
    qgl.glDrawBuffer(GL_BACK);
    Paint(0, 0, kWidth, kHeight, 1, 0, 0);  // the window red
    FBO_BindMain();
    GreyScene();
  };
  Frame(scene);
  Frame(scene);
  EXPECT_TRUE(PixelNear(LastFrame(), 100, 100, 255, 0, 0));  // nothing copied
  // The capture still goes through the gamma pass: the grey of 64 arrives as 128.
  Picture file = DecodeTga(File("screenshots/hidden.tga"));
  EXPECT_TRUE(PixelNear(file, 100, 100, 128, 128, 128, 3));
  EXPECT_EQ(fbo.current, 0);  // the next frame draws into the scene target again
}

// ---- Video frames through the client's AVI writer ----

class VideoFrames : public Screenshots {
 protected:
  void TearDown() override {
    // The writer is reset before the harness comes down, so a recording cut short by a failed test
    // does not reach the next one.
    CL_AviResetForTests();
    Screenshots::TearDown();
  }
  // Three captured frames of the scene, read back chunk by chunk.
  std::vector<Bytes> Record(const char *name, bool motionJpeg) {
    Cvar_SetString("cl_aviMotionJpeg", motionJpeg ? "1" : "0");
    EXPECT_TRUE(CL_AviOpen(name, 0));
    auto scene = [] {
      PaintScene(kWidth, kHeight);
      // Asked for after painting in the same frame, so the request belongs to a frame that has the
      // scene in it.
      CL_AviTakeVideoFrame();
    };
    // Four frames give three video frames, the count the tests expect.
    for (int i = 0; i < 4; i++) Frame(scene);  // the first waits for frame 2
    EXPECT_TRUE(CL_AviClose());
    Bytes file = File(name);
    AviExpect e;
    e.width = glConfig.vidWidth;
    e.height = glConfig.vidHeight;
    e.frameRate = Cvar_IntegerValue("cl_aviFrameRate");
    e.motionJpeg = motionJpeg;
    AviRead read = ReadAvi(file, e);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(read.errors.empty()) << read.errors.front();
    std::vector<Bytes> frames;
    for (const AviChunk &chunk : read.chunks)
      if (chunk.code == "00dc")
        frames.emplace_back(file.begin() + chunk.offset + 8,
                            file.begin() + chunk.offset + 8 + chunk.size);
    return frames;
  }
};

TEST_F(VideoFrames, RawFramesArePaddedBGRRowsOfTheFrame) {
  Cvar_SetString("r_customWidth", "322");  // rows of 966 bytes padded to 968
  Start();
  std::vector<Bytes> frames = Record("videos/raw.avi", false);
  ASSERT_EQ(frames.size(), 3u);
  // Each recorded frame shows the same scene, so the last window picture serves for all three.
  for (const Bytes &f : frames) {
    ASSERT_EQ(f.size(), 968u * kHeight);
    EXPECT_TRUE(PicturesMatch(FromBottomUpBGR(f.data(), 322, kHeight, 968), LastFrame(),
                              "video-raw", 0, 0));
  }
}

TEST_F(VideoFrames, MotionJpegFramesDecodeToTheFrame) {
  Start();
  std::vector<Bytes> frames = Record("videos/mjpeg.avi", true);
  ASSERT_EQ(frames.size(), 3u);
  const Bytes &jpeg = frames.back();
  ASSERT_GT(jpeg.size(), 2u);
  // A JPEG stream begins with the bytes FF D8.
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8);
  // LoadJPG reads by name through the game's filesystem, so the frame is put into the game
  // directory. The stream is a temporary and closes at the end of the statement, so the data is on
  // disk before the load.
  std::ofstream(HomeGame() + "/frame.jpg", std::ios::binary)
      .write((const char *)jpeg.data(), (std::streamsize)jpeg.size());
  byte *pixels = nullptr;
  int w = 0, h = 0;
  LoadJPG("frame.jpg", &pixels, &w, &h);
  ASSERT_NE(pixels, nullptr);
  Picture decoded{w, h, std::vector<byte>(pixels, pixels + (size_t)w * h * 4)};
  Z_Free(pixels);
  ASSERT_EQ(w, kWidth);
  ASSERT_EQ(h, kHeight);
  EXPECT_GE(PeakSignalToNoise(decoded, LastFrame()), 35.0);
}

}  // namespace
}  // namespace xorm_test
