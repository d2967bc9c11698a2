// 2D drawing against the recording renderer: character cells, colour codes,
// the text shadow, the 640 x 480 scaling and console-size characters.
#include <gtest/gtest.h>

#include "client/screen_fixture.h"

namespace xorm_test {
namespace {

using ScreenDraw = ScreenFixture;

TEST_F(ScreenDraw, CharacterCellsOfTheSheet) {
  struct Case {
    int ch;
    float s1, t1;
  } cases[] = {{'A', 1 * 0.0625f, 4 * 0.0625f},
               {'0', 0, 3 * 0.0625f},
               {0x7f, 15 * 0.0625f, 7 * 0.0625f},
               {-1, 15 * 0.0625f, 15 * 0.0625f},    // a signed char 0xff
               {0x141, 1 * 0.0625f, 4 * 0.0625f}};  // only the low byte counts
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ch);
    renderer_.ClearLog();
    SCR_DrawConsoleChar(24, 32, c.ch);
    ASSERT_EQ(Pics().size(), 1u);
    Pic p = Pics()[0];
    EXPECT_EQ(p.shader, kCharSet);
    EXPECT_FLOAT_EQ(p.s1, c.s1);
    EXPECT_FLOAT_EQ(p.t1, c.t1);
    EXPECT_FLOAT_EQ(p.s2, c.s1 + 0.0625f);
    EXPECT_FLOAT_EQ(p.t2, c.t1 + 0.0625f);
    EXPECT_EQ(p.x, 24);
    EXPECT_EQ(p.y, 32);
    EXPECT_EQ(p.w, smallCharWidth);
    EXPECT_EQ(p.h, smallCharHeight);
  }
  renderer_.ClearLog();
  SCR_DrawConsoleChar(0, 0, ' ');
  SCR_DrawConsoleChar(0, -smallCharHeight - 1, 'A');
  EXPECT_TRUE(renderer_.Calls().empty());
  SCR_DrawConsoleChar(0, -smallCharHeight, 'A');  // its last row still shows
  EXPECT_EQ(Pics().size(), 1u);
}

TEST_F(ScreenDraw, ColourCodesInConsoleText) {
  const vec4_t half = {1, 1, 1, 0.5f};
  struct Case {
    const char *what, *text;
    int forceColor, noColorEscape;
    const char *trace;
  } cases[] = {
      {"caret before a code is ordinary", "^^1x", 0, 0, "{1 1 1 0.5}^{1 0 0 0.5}x{}"},
      {"caret at the end is drawn", "a^", 0, 0, "{1 1 1 0.5}a^{}"},
      {"caret before a line end is drawn", "^\n", 0, 0, "{1 1 1 0.5}^\n{}"},
      {"letters and other codes", "^a.^?.", 0, 0, "{1 1 1 0.5}{0.75 0.75 0.75 0.5}.{1 1 1 0.5}.{}"},
      {"escape shown: colour changes, all drawn", "^1red", 0, 1, "{1 1 1 0.5}{1 0 0 0.5}^1red{}"},
      {"forced colour stays", "^1red", 1, 0, "{1 1 1 0.5}red{}"},
      {"forced and shown", "^1r", 1, 1, "{1 1 1 0.5}^1r{}"},
      {"spaces only advance", "a b", 0, 0, "{1 1 1 0.5}ab{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    renderer_.ClearLog();
    SCR_DrawConsoleColorString(0, 0, c.text, half, c.forceColor, c.noColorEscape);
    EXPECT_EQ(Trace(), c.trace);
  }
  renderer_.ClearLog();
  SCR_DrawConsoleColorString(100, 50, "a b", half, 0, 0);
  ASSERT_EQ(Pics().size(), 2u);
  EXPECT_EQ(Pics()[1].x, 100 + 2 * smallCharWidth);
  // A row wholly above the window draws nothing but still sets and resets.
  renderer_.ClearLog();
  SCR_DrawConsoleColorString(0, -smallCharHeight - 1, "ab", half, 0, 0);
  EXPECT_EQ(Trace(), "{1 1 1 0.5}{}");
}

TEST_F(ScreenDraw, ConsoleStringsDrawEveryCharacterUpToCount) {
  SCR_DrawConsoleString(8, 16, "a ^1b", 5);
  EXPECT_EQ(Trace(), "a ^1b");
  ASSERT_EQ(Pics().size(), 5u);
  EXPECT_EQ(Pics()[4].x, 8 + 4 * smallCharWidth);
  renderer_.ClearLog();
  SCR_DrawConsoleString(0, 0, "abc", 2);
  SCR_DrawConsoleString(0, 0, "xy", 9);  // stops at the end of the text
  SCR_DrawConsoleString(0, 0, "zz", 0);
  SCR_DrawConsoleString(0, -smallCharHeight - 1, "zz", 2);
  EXPECT_EQ(Trace(), "abxy");
}

TEST_F(ScreenDraw, TextHasAShadowAndScalesToTheWindow) {
  Window(1280, 960);
  const vec4_t red = {1, 0, 0, 0.25f};
  SCR_DrawTextEx(10, 20, "A ^2B", red, 0, 0, 16);
  EXPECT_EQ(Trace(), "{0 0 0 0.25}AB{1 0 0 0.25}A{0 1 0 0.25}B{}");
  std::vector<Pic> pics = Pics();
  ASSERT_EQ(pics.size(), 4u);
  // Shadow 2 units down and right; the space advances like a character.
  EXPECT_EQ(pics[0].x, 24);
  EXPECT_EQ(pics[0].y, 44);
  EXPECT_EQ(pics[1].x, (10 + 2 + 32) * 2);
  EXPECT_EQ(pics[2].x, 20);
  EXPECT_EQ(pics[2].y, 40);
  EXPECT_EQ(pics[2].w, 32);
  EXPECT_EQ(pics[2].h, 32);
  EXPECT_EQ(pics[3].x, (10 + 32) * 2);
}

TEST_F(ScreenDraw, TextAboveTheTopIsSkippedButAdvances) {
  const vec4_t white = {1, 1, 1, 1};
  // y = -17 at size 16: the shadow row (-15) still shows, the text row not.
  SCR_DrawTextEx(0, -17, "ab", white, 0, 0, 16);
  EXPECT_EQ(Trace(), "{0 0 0 1}ab{1 1 1 1}{}");
  EXPECT_EQ(Pics()[1].x, 18);
  renderer_.ClearLog();
  SCR_DrawTextEx(0, -19, "ab", white, 0, 0, 16);
  EXPECT_EQ(Trace(), "{0 0 0 1}{1 1 1 1}{}");
  renderer_.ClearLog();
  // Sizes that are not whole advance by the truncated sum each time.
  SCR_DrawTextEx(0, 0, "abc", white, 0, 0, 7.5f);
  EXPECT_EQ(Pics()[5].x, 14);
}

TEST_F(ScreenDraw, NoColourEscapeShowsTheCodeInBothPasses) {
  SCR_DrawLargeText(0, 0, "^1r", 1, 0.5f);
  EXPECT_EQ(Trace(), "{0 0 0 0.5}^1r{1 1 1 0.5}{1 0 0 0.5}^1r{}");
  EXPECT_EQ(Pics()[5].w, 16);  // large text is 16 units
}

TEST_F(ScreenDraw, VirtualScreenRoutines) {
  Window(1280, 720);  // 2 across, 1.5 down
  float x = 10, y = 10, w = 100, h = 40;
  SCR_ScaleRectFrom640(&x, &y, nullptr, &h);
  EXPECT_EQ(x, 20);
  EXPECT_EQ(y, 15);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 60);
  renderer_.SetHandle("gfx/logo", 21);
  const vec4_t grey = {0.5f, 0.5f, 0.5f, 1};
  SCR_DrawImage(0, 0, 320, 240, 5);
  SCR_DrawPicByName(10, 20, 30, 40, "gfx/logo");
  SCR_FillBox(1, 2, 3, 4, grey);
  EXPECT_EQ(renderer_.ArgsOf(4), std::vector<std::string>{"gfx/logo"});
  EXPECT_EQ(renderer_.ArgsOf(18),
            (std::vector<std::string>{"0 0 640 360 0 0 1 1 5", "20 30 60 60 0 0 1 1 21",
                                      "2 3 6 6 0 0 0 0 9"}));
  EXPECT_EQ(renderer_.ArgsOf(17), (std::vector<std::string>{"0.5 0.5 0.5 1", "null"}));
  struct Case {
    const char *text;
    int width;
  } lengths[] = {{"", 0}, {"abc", 48}, {"^1a^^b", 32}, {"a^", 32}, {"^1^2", 0}};
  for (const Case &c : lengths) EXPECT_EQ(SCR_PrintableLength(c.text), c.width) << c.text;
}

// Without a renderer (before it starts or after it stops) drawing is a
// no-op rather than a call through an empty table.
TEST_F(ScreenDraw, NothingWithoutARenderer) {
  clg.re = {};
  const vec4_t white = {1, 1, 1, 1};
  SCR_DrawTextEx(0, 0, "a", white, 0, 0, 16);
  SCR_DrawConsoleString(0, 0, "a", 1);
  SCR_DrawPicByName(0, 0, 1, 1, "x");
  SCR_FillBox(0, 0, 1, 1, white);
  EXPECT_TRUE(renderer_.Calls().empty());
}

}  // namespace
}  // namespace xorm_test
