// The overbright shift and the gamma and intensity tables.
#include <gtest/gtest.h>

#include "renderer/tr_image.h"

namespace {

// Checks, from fixed inputs with no renderer started, how many overbright bits a display setup
// gets and how the gamma and intensity tables map bytes.
TEST(Gamma, OverbrightBitsFollowTheDisplay) {
  struct Case {
    const char *label;
    int requested, hardwareGamma, framebuffers, fullscreen, colorBits, bits;
  };
  // A negative request counts by its size but skips the window rule, and colour depth caps the
  // result: 3 becomes 2 at 17 or 32 bits and 1 at 16.
  const Case cases[] = {
      {"window without framebuffers", 1, 1, 0, 0, 32, 0},
      {"negative forces it in a window", -1, 1, 0, 0, 32, 1},
      {"full screen with hardware gamma", 1, 1, 0, 1, 32, 1},
      {"no hardware gamma, no framebuffers", 1, 0, 0, 1, 32, 0},
      {"framebuffers", 1, 0, 1, 0, 32, 1},
      {"3 at 32 bits", 3, 1, 0, 1, 32, 2},
      {"3 at 16 bits", 3, 1, 0, 1, 16, 1},
      {"-3 at 17 bits", -3, 1, 0, 0, 17, 2},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(R_OverbrightBitsFor(c.requested, c.hardwareGamma, c.framebuffers, c.fullscreen,
                                  c.colorBits),
              c.bits)
        << c.label;
  }
}

TEST(Gamma, TablesScaleShiftAndClamp) {
  byte table[256];
  R_BuildGammaTable(1.0f, 1, table);
  EXPECT_EQ(table[200], 255);  // 400 clamped
  EXPECT_EQ(table[100], 200);
  EXPECT_EQ(table[0], 0);
  // Gamma enters as the exponent 1 / gamma, so 2 gives a square root; 127.75 is rounded, not cut,
  // to 128.
  R_BuildGammaTable(2.0f, 0, table);
  EXPECT_EQ(table[64], 128);  // 255 x sqrt(64 / 255) = 127.75
  EXPECT_EQ(table[255], 255);
  R_BuildIntensityTable(2.0f, table);
  EXPECT_EQ(table[200], 255);
  EXPECT_EQ(table[100], 200);
  R_BuildIntensityTable(1.0f, table);
  for (int i = 0; i < 256; i++) ASSERT_EQ(table[i], i);
}

}  // namespace
