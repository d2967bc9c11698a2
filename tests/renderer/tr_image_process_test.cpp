// What an upload does to pixels before GL sees them: sizes, resampling,
// both mip-map filters, level tints and light scaling.
#include "renderer/tr_image.h"
#include "renderer/tr_image_fixture.h"

namespace tr_test {
namespace {

using Pixels = std::vector<byte>;

Pixels Uniform(int count, std::initializer_list<byte> rgba) {
  Pixels p;
  for (int i = 0; i < count; i++) p.insert(p.end(), rgba);
  return p;
}

TEST(ImageUpload, SizesFollowRoundingPicmipAndTheDriverLimit) {
  struct Case {
    const char *label;
    int width, height;
    bool keepSize, picmip;
    uploadRules_t rules;
    int expectWidth, expectHeight;
  };
  const Case cases[] = {
      {"rounded up", 300, 200, false, false, {0, 2048, 0}, 512, 256},
      {"rounded down", 300, 200, false, false, {1, 2048, 0}, 256, 128},
      {"picmip 1", 300, 200, false, true, {0, 2048, 1}, 256, 128},
      {"picmip 1 rounded down", 300, 200, false, true, {1, 2048, 1}, 128, 64},
      {"picmip without its flag", 300, 200, false, false, {0, 2048, 1}, 512, 256},
      {"size kept", 300, 200, true, false, {0, 2048, 0}, 300, 200},
      {"halved to the limit", 4096, 1024, false, false, {0, 2048, 0}, 2048, 512},
      {"thin side stays 1", 4096, 1, false, false, {0, 256, 0}, 256, 1},
      {"no limit reported", 4096, 1024, false, false, {0, 0, 0}, 4096, 1024},
      {"picmip never below 1", 4, 1, false, true, {0, 2048, 3}, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    uploadSize_t s = R_UploadSize(c.width, c.height, 0, 0, c.keepSize, c.rules);
    R_PicmipSize(&s, c.picmip, c.rules);
    EXPECT_EQ(s.width, c.expectWidth);
    EXPECT_EQ(s.height, c.expectHeight);
  }
}

class ImageResample : public ImageTest {};

TEST_F(ImageResample, FourSamplesMakeEachPixel) {
  // 4 x 2 to 2 x 1: columns 0 and 1 for the first pixel, 2 and 3 for the
  // second; rows 0 and 1.
  Pixels in;
  for (int i = 0; i < 8; i++) in.insert(in.end(), {(byte)(10 * i), (byte)(i + 1), 200, 255});
  Pixels out(2 * 4);
  R_ResampleTexture(in.data(), 4, 2, out.data(), 2, 1);
  EXPECT_EQ(out, (Pixels{(0 + 10 + 40 + 50) / 4, (1 + 2 + 5 + 6) / 4, 200, 255,
                         (20 + 30 + 60 + 70) / 4, (3 + 4 + 7 + 8) / 4, 200, 255}));

  // A uniform picture stays uniform when stretched or shrunk.
  Pixels grey = Uniform(300 * 200, {90, 60, 30, 255});
  for (auto [w, h] : {std::pair{512, 256}, std::pair{256, 128}}) {
    Pixels scaled(w * h * 4);
    R_ResampleTexture(grey.data(), 300, 200, scaled.data(), w, h);
    EXPECT_EQ(scaled, Uniform(w * h, {90, 60, 30, 255}));
  }
}

TEST_F(ImageResample, WideSourcesStepIn64Bits) {
  // From 32768 columns the step (width x 65536) passes 32 bits: each of
  // 1024 target pixels averages columns 32j + 8 and 32j + 24.
  Pixels in(32768 * 4);
  for (int x = 0; x < 32768; x++) in[4 * x] = (byte)((x / 32 & 127) + (x % 32 == 24 ? 2 : 0));
  Pixels out(1024 * 4);
  R_ResampleTexture(in.data(), 32768, 1, out.data(), 1024, 1);
  for (int j = 0; j < 1024; j++) ASSERT_EQ(out[4 * j], (j & 127) + 1) << j;
}

TEST_F(ImageResample, TargetsWiderThan2048AreDropErrors) {
  Pixels in(4 * 4), out(4096 * 4);
  EXPECT_EQ(
      xorm_test::DropMessage([&] { R_ResampleTexture(in.data(), 4, 1, out.data(), 4096, 1); }),
      "ResampleTexture: max width");
}

TEST(ImageMipMaps, BothFiltersMatchHandWorkedLevels) {
  // Simple: 2 x 2 averages; a single row averages pairs; 1 x 1 stays.
  Pixels square = {0, 4, 8, 255, 4, 8, 12, 255, 8, 12, 16, 255, 12, 16, 20, 251};
  R_MipMapSimple(square.data(), 2, 2);
  EXPECT_EQ(Pixels(square.begin(), square.begin() + 4), (Pixels{6, 10, 14, 254}));
  Pixels row = {10, 0, 0, 0, 20, 0, 0, 0, 31, 0, 0, 0, 40, 0, 0, 0};
  R_MipMapSimple(row.data(), 4, 1);
  EXPECT_EQ(row[0], 15);
  EXPECT_EQ(row[4], 35);
  Pixels one = {1, 2, 3, 4};
  R_MipMapSimple(one.data(), 1, 1);
  EXPECT_EQ(one, (Pixels{1, 2, 3, 4}));

  // Wide: one texel of 36 at (0, 0) of a 4 x 4 picture weighs 4 in the
  // block over it, 2 in the blocks beside and below it (reached by
  // wrapping), 1 diagonally.
  Pixels spot(4 * 4 * 4, 0);
  spot[0] = 36;
  Pixels level(2 * 2 * 4);
  R_MipMapWide(spot.data(), 4, 4, level.data());
  EXPECT_EQ((Pixels{level[0], level[4], level[8], level[12]}), (Pixels{4, 2, 2, 1}));

  // A uniform picture stays uniform through every level of both filters.
  Pixels uniform = Uniform(64 * 32, {77, 66, 55, 44});
  Pixels wide = uniform, scratch(32 * 16 * 4);
  for (int w = 64, h = 32; w > 1 && h > 1; w /= 2, h /= 2) {
    R_MipMapSimple(uniform.data(), w, h);
    R_MipMapWide(wide.data(), w, h, scratch.data());
    std::copy(scratch.begin(), scratch.begin() + (w / 2) * (h / 2) * 4, wide.begin());
    EXPECT_EQ(Pixels(uniform.begin(), uniform.begin() + (w / 2) * (h / 2) * 4),
              Uniform((w / 2) * (h / 2), {77, 66, 55, 44}));
    EXPECT_EQ(Pixels(wide.begin(), wide.begin() + (w / 2) * (h / 2) * 4),
              Uniform((w / 2) * (h / 2), {77, 66, 55, 44}));
  }
}

TEST(ImageMipMaps, LevelTintsAndLightScaling) {
  Pixels p = {100, 100, 100, 200, 100, 100, 100, 200};
  R_TintMipLevel(p.data(), 1, 0);  // red
  EXPECT_EQ((Pixels(p.begin(), p.begin() + 4)),
            (Pixels{(255 * 128 + 100 * 127) >> 9, (100 * 127) >> 9, (100 * 127) >> 9, 200}));
  R_TintMipLevel(p.data() + 4, 1, 10);  // 10 mod 6: blue
  EXPECT_EQ(p[6], (255 * 128 + 100 * 127) >> 9);

  byte doubled[256], inverted[256];
  for (int i = 0; i < 256; i++) {
    doubled[i] = (byte)(i * 2 > 255 ? 255 : i * 2);
    inverted[i] = (byte)(255 - i);
  }
  Pixels light = {100, 200, 10, 7};
  R_LightScalePixels(light.data(), 1, doubled, inverted);
  EXPECT_EQ(light, (Pixels{55, 0, 235, 7}));
  R_LightScalePixels(light.data(), 1, nullptr, inverted);
  EXPECT_EQ(light, (Pixels{200, 255, 20, 7}));
}

}  // namespace
}  // namespace tr_test
