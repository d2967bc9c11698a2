// Frames reduced to 256 x 256 for hardware that takes no larger textures.
#include <vector>

#include "client/cin_fixture.h"

using namespace cin_test;

namespace {

class ResampleTest : public CinTest {
 protected:
  // A frame of exactly width x height pixels on the heap (the address
  // sanitizer sees any read past it): red = 3 x column, green = row, blue =
  // row + column, all modulo 256.
  void MakeFrame(int width, int height) {
    frame_.assign((size_t)width * height * 4, 0);
    for (int r = 0; r < height; r++)
      for (int c = 0; c < width; c++) {
        uint8_t *p = &frame_[((size_t)r * width + c) * 4];
        p[0] = (uint8_t)(3 * c);
        p[1] = (uint8_t)r;
        p[2] = (uint8_t)(r + c);
        p[3] = 255;
      }
    slot = cinematicSlot_t{};
    slot.frameWidth = width;
    slot.frameHeight = height;
    slot.image = frame_.data();
  }
  std::vector<int> Out(int row, int col) {
    const uint8_t *p = &out_[((size_t)row * 256 + col) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  void Reduce() {
    out_.assign(256 * 256 * 4, 0);
    CIN_ResampleFrame(&slot, out_.data());
  }

 private:
  std::vector<uint8_t> frame_, out_;
};

}  // namespace

TEST_F(ResampleTest, AveragesAndSampling) {
  struct Spot {
    int row, col;
    std::vector<int> rgba;
  };
  struct Case {
    int width, height;
    std::vector<Spot> spots;
  };
  const Case cases[] = {
      // 2 x 2 averages: (120 + 123 + 120 + 123) >> 2 = 121; (20+20+21+21) >> 2; (60+61+61+62) >> 2.
      {512,
       512,
       {{10, 20, {121, 20, 61, 255}}, {0, 0, {1, 0, 1, 255}}, {255, 255, {251, 254, 253, 255}}}},
      // Wider than 512: the blocks follow the frame's real line length.
      {640, 600, {{10, 20, {121, 20, 61, 255}}, {255, 255, {251, 254, 253, 255}}}},
      // Horizontal pairs of row i, the first 256 lines only: row 255 is source row 255.
      {512,
       384,
       {{10, 20, {121, 10, 50, 255}},
        {255, 0, {1, 255, 127, 255}},
        {255, 255, {251, 255, 253, 255}}}},
      // 256 wide and 512 high: every second row, every column.
      {256, 512, {{10, 20, {60, 20, 40, 255}}, {255, 255, {253, 254, 253, 255}}}},
      // 512 wide and 1024 high: every fourth row, every second column.
      {512, 1024, {{10, 20, {120, 40, 80, 255}}}},
      // Other sizes: the nearest row and column of the real frame.
      {320,
       240,
       {{10, 20, {75, 9, 34, 255}}, {255, 255, {(3 * 318) & 255, 239, (239 + 318) & 255, 255}}}},
      {16, 8, {{0, 0, {0, 0, 0, 255}}, {255, 255, {45, 7, 22, 255}}, {128, 17, {3, 4, 5, 255}}}},
      {1024, 128, {{255, 255, {(3 * 1020) & 255, 127, (127 + 1020) & 255, 255}}}},
      {300, 600, {{100, 100, {(3 * 117) & 255, 234, (234 + 117) & 255, 255}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    MakeFrame(c.width, c.height);
    Reduce();
    for (const Spot &s : c.spots) EXPECT_EQ(Out(s.row, s.col), s.rgba) << s.row << "," << s.col;
  }
}

// On hardware limited to 256, the size handed to the renderer is at most
// 256 x 256, with a notice for any other frame size.
TEST_F(ResampleTest, LimitedHardwareLimitsTheDrawSize) {
  struct Case {
    int maxTexture, hardwareType, width, height;
    int drawWidth, drawHeight;
    bool notice;
  };
  const Case cases[] = {
      {256, 0, 512, 512, 256, 256, true},  {256, 0, 512, 384, 256, 256, true},
      {2048, 3, 512, 512, 256, 256, true}, {256, 0, 256, 256, 256, 256, false},
      {256, 0, 320, 200, 256, 200, true},  {2048, 0, 512, 512, 512, 512, false},
      {0, 0, 512, 128, 256, 128, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.maxTexture << " " << c.hardwareType << " " << c.width << "x" << c.height);
    RE_CopyConfig()->maxTextureSize = c.maxTexture;
    RE_CopyConfig()->hardwareType = c.hardwareType;
    PrintCapture capture;
    ASSERT_TRUE(Open(RoqWriter().Info(c.width, c.height).Info(1, 1).Bytes()));
    CIN_ReadChunk(&slot, now);
    EXPECT_EQ(slot.drawWidth, c.drawWidth);
    EXPECT_EQ(slot.drawHeight, c.drawHeight);
    EXPECT_EQ(capture.Text() == "HACK: approxmimating cinematic for Rage Pro or Voodoo\n",
              c.notice);
  }
}
