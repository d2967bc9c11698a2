// Drawing edit fields: the visible window of text, the marks of hidden text,
// the colour carried in from the hidden part and the blinking cursor.
#include <gtest/gtest.h>

#include <cstring>

#include "client/screen_fixture.h"

namespace xorm_test {
namespace {

// Draws edit fields through Field_DrawSmall and Field_DrawBig and compares what reached the
// renderer, read back as text by Trace() and as rectangles by Pics(). In the text, braces hold the
// colour being set and the characters outside them are the glyphs drawn. Tests that draw several
// fields clear the log before each one, since both readers work from what has piled up in it.
class FieldDraw : public ScreenFixture {
 protected:
  static field_t Field(const char *text, int width, int cursor, int scroll) {
    field_t f = {};
    Orv_strncpyz(f.buffer, text, sizeof(f.buffer));
    f.widthInChars = width;
    f.cursor = cursor;
    f.scroll = scroll;
    return f;
  }
  static constexpr const char *kThirty = "abcdefghijklmnopqrstuvwxyz0123";
};

// Thirty characters plus the cursor do not fit ten columns. The cursor takes the tenth, which
// leaves nine: '<' stands in for 'v' and the last eight characters follow.
TEST_F(FieldDraw, LongLineShowsItsEndWithTheCursorInTheLastColumn) {
  cls.realtime = 0;
  field_t f = Field("", 10, 0, 0);
  for (const char *c = kThirty; *c; c++) Field_InsertChar(&f, *c);
  ASSERT_EQ(f.cursor, 30);
  Field_DrawSmall(&f, 16, 40, 0, 1, 0);
  EXPECT_EQ(Trace(), "{1 1 1 1}<wxyz0123{}\n");
  std::vector<Pic> pics = Pics();
  ASSERT_EQ(pics.size(), 10u);
  EXPECT_EQ(pics[9].x, 16 + 9 * smallCharWidth);  // the cursor, last column
  EXPECT_EQ(pics[9].y, 40);
}

TEST_F(FieldDraw, HiddenTextMarksAndColour) {
  // No cursor is drawn here. A mark replaces a character and does not add a column: with scroll 5
  // and width 10, '<' covers 'f', then come "ghijklmn" and '>' in the tenth column.
  struct Case {
    const char *what, *text;
    int width, cursor, scroll;
    const char *trace;
  } cases[] = {
      {"short text from its start", "^2ab", 10, 0, 5, "{1 1 1 1}{0 1 0 1}ab{}"},
      {"hidden right part", kThirty, 10, 0, 0, "{1 1 1 1}abcdefghi{}>"},
      {"both sides hidden", kThirty, 10, 0, 5, "{1 1 1 1}<ghijklmn{}>"},
      {"colour code among the hidden characters", "^3abcdefghijklmnop", 6, 0, 8,
       "{1 1 0 1}<hijk{}>"},
      // A scroll past the text (a restored history line) is pulled back.
      {"scroll past the end", kThirty, 10, 0, 400, "{1 1 1 1}<wxyz0123{}"},
      {"negative scroll", kThirty, 10, 0, -7, "{1 1 1 1}abcdefghi{}>"},
      {"no width", kThirty, 0, 0, 400, "{1 1 1 1}{}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    renderer_.ClearLog();
    field_t f = Field(c.text, c.width, c.cursor, c.scroll);
    Field_DrawSmall(&f, 0, 0, 0, 0, 0);
    EXPECT_EQ(Trace(), c.trace);
  }
}

TEST_F(FieldDraw, CursorBlinksAndShowsTheEditMode) {
  // The cursor is shown for 256 ms and hidden for the next 256. Its glyph is character 10 when
  // inserting and 11 in overstrike mode.
  struct Case {
    int realtime, overstrike;
    const char *trace;
  } cases[] = {{0, 0, "{1 1 1 1}ab{}\n"},
               {255, 0, "{1 1 1 1}ab{}\n"},
               {256, 0, "{1 1 1 1}ab{}"},
               {511, 0, "{1 1 1 1}ab{}"},
               {512, 1, "{1 1 1 1}ab{}\x0b"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.realtime);
    renderer_.ClearLog();
    cls.realtime = c.realtime;
    Key_SetOverstrike(c.overstrike);
    field_t f = Field("ab", 10, 1, 0);
    Field_DrawSmall(&f, 0, 0, 0, 1, 0);
    EXPECT_EQ(Trace(), c.trace);
    // A trace that ends in '}' has no cursor glyph, so there is no position to check.
    if (c.trace[strlen(c.trace) - 1] != '}') EXPECT_EQ(Pics().back().x, smallCharWidth);
  }
  Key_SetOverstrike(0);
}

TEST_F(FieldDraw, BigFieldsDrawLargeTextInVirtualUnits) {
  Window(1280, 960);
  cls.realtime = 0;
  // Scroll 6 starts at 'e', counting the two characters of "^1". Each run is drawn twice, first in
  // black as its shadow, so pics[5] is the '<' of the second pass. The window is twice the virtual
  // size, hence the factors of 2.
  field_t f = Field("^1abcdefgh", 4, 8, 6);
  Field_DrawBig(&f, 80, 100, 0, 1, 1);
  // '>' then the text with codes shown (noColorEscape), then the cursor.
  EXPECT_EQ(Trace(),
            "{0 0 0 1}>{1 1 1 1}>{}"
            "{0 0 0 1}<fg{1 0 0 1}<fg{}"
            "{0 0 0 1}\n{1 1 1 1}\n{}");
  std::vector<Pic> pics = Pics();
  ASSERT_EQ(pics.size(), 10u);
  EXPECT_EQ(pics[1].x, (80 + 4 * 16 - 16) * 2);  // the '>' at the last column
  EXPECT_EQ(pics[5].x, 80 * 2);
  EXPECT_EQ(pics[5].w, 32);
  EXPECT_EQ(pics[9].x, (80 + 2 * 16) * 2);  // cursor: column 8 - 6
}

}  // namespace
}  // namespace xorm_test
