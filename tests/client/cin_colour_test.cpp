// The colour tables and the codebooks with their 4 x 4 and 8 x 8 forms.
#include <cstring>
#include <vector>

#include "client/cin_fixture.h"

using namespace cin_test;

namespace {

class CodebookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CIN_ClearDecodeArea();
    CIN_BuildTables();
  }
  static std::vector<uint8_t> Rgba(int y, int u, int v) {
    std::vector<uint8_t> p(4);
    CIN_YuvToRgba(y, u, v, p.data());
    return p;
  }
  static bool Untouched(const uint8_t *entry, size_t bytes) {
    for (size_t i = 0; i < bytes; i++)
      if (entry[i]) return false;
    return true;
  }
};

}  // namespace

TEST_F(CodebookTest, ColourRuleTruncatesAndClamps) {
  struct Case {
    int y, u, v;
    std::vector<uint8_t> rgba;
  };
  const Case cases[] = {
      {100, 128, 128, {101, 100, 101, 255}},
      {0, 128, 128, {1, 0, 1, 255}},          // green (-3 >> 6) below 0
      {255, 128, 128, {255, 255, 255, 255}},  // 257, 255, 257
      {128, 0, 255, {255, 81, 0, 255}},       // 19823 >> 6; 5237 >> 6; -6331
      {50, 255, 0, {0, 97, 255, 255}},        // -8323; 6263 >> 6; 17831 >> 6
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "," << c.u << "," << c.v);
    EXPECT_EQ(Rgba(c.y, c.u, c.v), c.rgba);
  }
  // Truncation toward zero, not rounding or flooring.
  EXPECT_EQ(cinArea.colVG[128], 8);     // 8.64752
  EXPECT_EQ(cinArea.colUG[128], -11);   // -11.51248
  EXPECT_EQ(cinArea.colVR[0], -11535);  // -11535.82
  EXPECT_EQ(cinArea.colY[255], 16383);
}

TEST_F(CodebookTest, ArgumentGivesTheEntryCounts) {
  // 0x0100: one 2 x 2 entry and no 4 x 4 entries, although more bytes follow.
  const uint8_t one[] = {100, 100, 100, 100, 128, 128, 0, 0, 0, 0};
  CIN_ReadCodebook(one, sizeof(one), 0x0100);
  EXPECT_EQ(std::vector<uint8_t>(cinArea.vq2[0], cinArea.vq2[0] + 4), Rgba(100, 128, 128));
  EXPECT_TRUE(Untouched(cinArea.vq2[1], sizeof(cinArea.vq2[1])));
  EXPECT_TRUE(Untouched(cinArea.vq4[0], sizeof(cinArea.vq4[0])));

  // 0x0000: 256 of each.
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; i++) all.insert(all.end(), {(uint8_t)i, 0, 0, 0, 128, 128});
  for (int i = 0; i < 256; i++) all.insert(all.end(), {(uint8_t)i, 0, 0, 0});
  CIN_ReadCodebook(all.data(), (int)all.size(), 0);
  EXPECT_EQ(std::vector<uint8_t>(cinArea.vq2[255], cinArea.vq2[255] + 4), Rgba(255, 128, 128));
  EXPECT_EQ(std::vector<uint8_t>(cinArea.vq4[255], cinArea.vq4[255] + 4), Rgba(255, 128, 128));

  // A chunk shorter than its counts fills only the entries it holds.
  CIN_ClearDecodeArea();
  CIN_BuildTables();
  const uint8_t shortBook[] = {10, 10, 10, 10, 128, 128, 20, 20};
  CIN_ReadCodebook(shortBook, sizeof(shortBook), 0x0201);
  EXPECT_FALSE(Untouched(cinArea.vq2[0], 16));
  EXPECT_TRUE(Untouched(cinArea.vq2[1], 16));
  EXPECT_TRUE(Untouched(cinArea.vq4[0], 64));
}

// 4 x 4 entry rows 0-1 come from the top-left and top-right 2 x 2 entries,
// rows 2-3 from the bottom ones; the 8 x 8 form doubles every pixel.
TEST_F(CodebookTest, FourByFourAndEightByEightForms) {
  // 2 x 2 entry e has the luminances 10e+1 .. 10e+4 and neutral chroma.
  std::vector<uint8_t> data;
  for (int e = 0; e < 4; e++)
    data.insert(data.end(), {(uint8_t)(10 * e + 1), (uint8_t)(10 * e + 2), (uint8_t)(10 * e + 3),
                             (uint8_t)(10 * e + 4), 128, 128});
  data.insert(data.end(), {0, 1, 2, 3});
  CIN_ReadCodebook(data.data(), (int)data.size(), 0x0401);
  // Luminances of the 4 x 4 entry, row by row.
  const int expected4[4][4] = {{1, 2, 11, 12}, {3, 4, 13, 14}, {21, 22, 31, 32}, {23, 24, 33, 34}};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      EXPECT_EQ(std::vector<uint8_t>(cinArea.vq4[0] + (r * 4 + c) * 4,
                                     cinArea.vq4[0] + (r * 4 + c) * 4 + 4),
                Rgba(expected4[r][c], 128, 128))
          << r << "," << c;
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      EXPECT_EQ(std::vector<uint8_t>(cinArea.vq8[0] + (r * 8 + c) * 4,
                                     cinArea.vq8[0] + (r * 8 + c) * 4 + 4),
                Rgba(expected4[r / 2][c / 2], 128, 128))
          << r << "," << c;
}

TEST_F(CodebookTest, DpcmTable) {
  EXPECT_EQ(cinArea.dpcm[0], 0);
  EXPECT_EQ(cinArea.dpcm[5], 25);
  EXPECT_EQ(cinArea.dpcm[127], 16129);
  EXPECT_EQ(cinArea.dpcm[128], 0);
  EXPECT_EQ(cinArea.dpcm[133], -25);
  EXPECT_EQ(cinArea.dpcm[255], -16129);
}
