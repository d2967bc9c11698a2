// The console on screen against the recording renderer: the panel by
// state and height, its background, layout and scroll marker, the input
// line, the recent lines over the game with the chat line, and the slide.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "client/cl_download_local.h"
#include "client/screen_fixture.h"

namespace xorm_test {
namespace {

// The handle shows up as the last number of a traced picture, so [0 0 640 480 11] means the
// console picture was stretched over the whole screen.
constexpr assetHandle_t kConsolePic = 11;

// The month counts from 0 and the year from 1900, so 11 and 126 give the 2026-12-27 that
// PanelLayout expects.
localTime_t FixedTime() {
  localTime_t t = {};
  t.hours = 12, t.minutes = 34, t.seconds = 56;
  t.dayOfMonth = 27, t.month = 11, t.yearsSince1900 = 126;
  return t;
}
int64_t FixedLocalTime(localTime_t *out) {
  *out = FixedTime();
  return 0;
}

class ConsoleDraw : public ScreenFixture {
 protected:
  void SetUp() override {
    renderer_.SetHandle("console", kConsolePic);
    ScreenFixture::SetUp();
    // Every position checked below follows from this 8 by 16 size: rows lie 16 apart and a
    // 640-wide screen has 80 columns.
    smallCharWidth = 8, smallCharHeight = 16;
    Con_SetLocalTimeSource(FixedLocalTime);
    Cvar_SetInteger("con_timestamp", 0);
    Cvar_SetInteger("con_timedisplay", 0);
    // The field width is worked out from con_timedisplay when this is called, so it has to run
    // after the variable is set; PanelLayout repeats the pair for the same reason.
    Con_UpdateFieldWidth();
    cls.realtime = 256;  // the cursor is in its dark half
    Printed();
  }
  void TearDown() override {
    Key_ResetForTests();
    ScreenFixture::TearDown();
  }

  void Draw() {
    // Rows, ColumnsOf, Background and Trace read the whole log, so it is emptied first to leave
    // them exactly one frame.
    renderer_.ClearLog();
    Con_Draw();
  }
  // The characters drawn, row by row (window y), in x order.
  std::map<int, std::string> Rows() const {
    // The nested maps sort by y and then x, so the result doesn't depend on the order of drawing.
    // Gaps between characters are lost, which is why separate texts on a row run together in Rows
    // and their places are checked with ColumnsOf.
    std::map<int, std::map<int, char>> cells;
    for (const Pic &p : Pics()) {
      if (p.shader == kCharSet) cells[(int)p.y][(int)p.x] = (char)p.Char();
    }
    std::map<int, std::string> rows;
    for (auto &[y, row] : cells) {
      for (auto &[x, ch] : row) rows[y] += ch;
    }
    return rows;
  }
  // The x of each character drawn on a row, left to right.
  std::string ColumnsOf(int y) const {
    // The set sorts the positions. Each number is followed by a space so that a search for " 80
    // 480 " matches whole, neighbouring positions and not parts of longer numbers.
    std::set<int> xs;
    for (const Pic &p : Pics()) {
      if (p.shader == kCharSet && (int)p.y == y) xs.insert((int)p.x);
    }
    std::string out;
    for (int x : xs) out += std::to_string(x) + " ";
    return out;
  }
  // The first picture that is not a character: the panel's background.
  Pic Background() const {
    for (const Pic &p : Pics()) {
      if (p.shader != kCharSet) return p;
    }
    // A shader of -1 stands for "no panel"; tests compare against it instead of checking for an
    // empty result.
    Pic none{};
    none.shader = -1;
    return none;
  }
};

// The height is displayFrac of 480 pixels, so 0.25 gives 120. Disconnected with no catcher the
// panel fills the screen whatever the fraction, as the 0.3 row shows; with a catcher set the
// fraction counts again, and 0 means no panel.
TEST_F(ConsoleDraw, PanelHeightByStateAndCatchers) {
  struct Case {
    clState_t state;
    int catchers;
    float displayFrac;
    float height;  // -1: no panel
  } cases[] = {
      {CLS_DISCONNECTED, 0, 0, 480},
      {CLS_DISCONNECTED, 0, 0.3f, 480},
      {CLS_DISCONNECTED, CATCH_UI, 0, -1},
      {CLS_DISCONNECTED, CATCH_UI, 0.5f, 240},
      {CLS_DISCONNECTED, CATCH_CGAME, 0, -1},
      {CLS_ACTIVE, CATCH_CONSOLE, 0.25f, 120},
      {CLS_ACTIVE, 0, 0, -1},
      {CLS_CONNECTED, 0, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.catchers << " " << c.displayFrac);
    cls.state = c.state;
    Key_SetCatcherMask(c.catchers);
    con.displayFrac = c.displayFrac;
    Draw();
    if (c.height < 0) {
      EXPECT_EQ(Background().shader, -1);
      continue;
    }
    // The scene's bloom is finished first, under the console.
    EXPECT_EQ(renderer_.Slots().front(), 32);
    Pic back = Background();
    EXPECT_EQ(back.shader, kWhite);
    EXPECT_EQ(back.y, 0);
    EXPECT_EQ(back.w, 640);
    EXPECT_EQ(back.h, c.height);
  }
}

TEST_F(ConsoleDraw, BackgroundColourFromTheVariable) {
  char half[64];
  snprintf(half, sizeof(half), "{0 0 0 %g}[0 0 640 480 %d]", 128 / 255.0f, kWhite);
  struct Case {
    const char *value;
    std::string start;
  } cases[] = {
      {"0 0 0 128", half},
      {"300 -5 0", "{1 0 0 0}[0 0 640 480 9]"},  // clamped; the missing alpha reads as 0
      {"", "{1 1 1 1}[0 0 640 480 11]"},         // the console picture
  };
  cls.state = CLS_DISCONNECTED;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Cvar_SetString("cl_conColor", c.value);
    Draw();
    std::string trace = Trace();
    EXPECT_EQ(trace.substr(0, c.start.size()), c.start);
    // The separator below it in cyan.
    const std::string separator = "{0 1 1 1}[0 480 640 2 9]";
    // Comparing from the end of the expected start demands that the separator follows the
    // background directly, with no other call between them.
    EXPECT_EQ(trace.substr(c.start.size(), separator.size()), separator);
  }
}

// Rows are counted up from the panel's bottom edge at 240: the version at 240 - 16 = 224, the
// input line at 208, and the newest text at 192 with older lines above it.
TEST_F(ConsoleDraw, PanelLayout) {
  Con_AppendText("ab\ncd\n");
  cls.state = CLS_ACTIVE;
  Key_SetCatcherMask(CATCH_CONSOLE);
  con.displayFrac = 0.5f;  // 240 pixels
  Draw();
  EXPECT_EQ(Rows(), (std::map<int, std::string>{
                        {176, "ab"}, {192, "cd"}, {208, "]"}, {224, "Xorm votr2021"}}));
  EXPECT_EQ(ColumnsOf(192), "8 16 ");
  EXPECT_EQ(ColumnsOf(208), "8 ");
  // The version is 13 characters, 104 pixels, and starts at 528, so it ends at 632 and leaves one
  // free column at the right edge.
  EXPECT_EQ(ColumnsOf(224).substr(0, 8), "528 536 ");
  EXPECT_EQ(con.visLines, 240);

  // The clock before the input line and the time and date at its right.
  Cvar_SetInteger("con_timedisplay", 3);
  Con_UpdateFieldWidth();
  Draw();
  EXPECT_EQ(Rows()[208], "12:34:56]12:34:562026-12-27");
  EXPECT_EQ(ColumnsOf(208).substr(0, 2), "8 ");
  std::string columns = ColumnsOf(208);
  // The left clock fills 8 to 64 and a blank column at 72 follows, so the prompt moves to 80. At
  // the right the time starts at 480 and the date at 552; its ten characters end at 632.
  EXPECT_NE(columns.find(" 80 480 "), std::string::npos) << columns;
  EXPECT_NE(columns.find(" 552 "), std::string::npos) << columns;
  EXPECT_NE(Trace().find("{1 0.5 0 1}12:34:56"), std::string::npos);  // in colour 8

  // A map download's progress on the version's row, from the left.
  Orv_strncpyz(mapDownload.progressText, " downloading m: 2KB", sizeof(mapDownload.progressText));
  Draw();
  // The frame is already in the log, so emptying the global text here leaves the two checks below
  // unaffected and keeps it out of the next frame.
  mapDownload.progressText[0] = 0;
  EXPECT_EQ(Rows()[224], " downloading m: 2KBXorm votr2021");
  EXPECT_EQ(ColumnsOf(224).substr(0, 5), "8 16 ");

  // A window too short for a panel draws nothing.
  con.displayFrac = 0.001f;
  Draw();
  EXPECT_TRUE(renderer_.Calls().empty());
}

// Scrolled back by one, L28 would be the bottom line, but the markers take its row and the first
// text above them is L27. Markers stand every four columns, 32 pixels apart, so 20 of them reach
// from 8 to 616.
TEST_F(ConsoleDraw, ScrolledBackTheBottomRowShowsMarkers) {
  for (int i = 0; i < 30; i++) {
    char line[16];
    snprintf(line, sizeof(line), "L%02d\n", i);
    Con_AppendText(line);
  }
  cls.state = CLS_DISCONNECTED;
  Draw();
  EXPECT_EQ(Rows()[432], "L29");  // full height: the first row at 480 - 48
  EXPECT_EQ(Rows()[416], "L28");

  Con_ScrollBack(1);
  Draw();
  EXPECT_EQ(Rows()[432], std::string(20, '^'));
  EXPECT_EQ(ColumnsOf(432).substr(0, 12), "8 40 72 104 ");
  EXPECT_EQ(Rows()[416], "L27");
  std::string trace = Trace();
  EXPECT_NE(trace.find("votr2021^^^^"), std::string::npos);  // in the version's cyan
  EXPECT_NE(trace.find("^{1 1 1 1}L27"), std::string::npos);
}

// con_notifyTime is in seconds and realtime in milliseconds. At 4500 "old" from 1000 is 3500 old
// and past the limit of 3 seconds, while "new" from 3500 is only 1000 old. The hidden line takes
// no row, so "new" follows "old" directly at 16.
TEST_F(ConsoleDraw, RecentLinesOverTheGame) {
  struct Case {
    const char *what;
    float notifyTime;
    int notifyLines, catchers, pmType, realtime;
    std::map<int, std::string> rows;
  } cases[] = {
      {"old line expired", 3, 3, 0, 0, 4500, {{0, "new"}}},
      {"never expire", -1, 3, 0, 0, 999999, {{0, "old"}, {16, "new"}}},
      {"only the last one", -1, 1, 0, 0, 4500, {{0, "new"}}},
      {"none", -1, 0, 0, 0, 4500, {}},
      {"under a module's catcher", -1, 3, CATCH_CGAME, 0, 4500, {}},
      {"at an intermission", -1, 3, CATCH_UI, 5, 4500, {{0, "old"}, {16, "new"}}},
  };
  Cvar_SetInteger("con_timestamp", 1);  // stamps are not shown over the game
  // Each line keeps the realtime of its printing, so the clock must be moved before the append.
  cls.realtime = 1000;
  Con_AppendText("old\n");
  cls.realtime = 3500;
  Con_AppendText("[skipnotify]hidden\n");
  Con_AppendText("new\n");
  cls.state = CLS_ACTIVE;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_SetFloat("con_notifyTime", c.notifyTime);
    Cvar_SetInteger("con_notifyLines", c.notifyLines);
    Key_SetCatcherMask(c.catchers);
    cl.snap.ps.pm_type = c.pmType;
    cls.realtime = c.realtime;
    Draw();
    EXPECT_EQ(Rows(), c.rows);
    if (!c.rows.empty()) EXPECT_EQ(ColumnsOf(0), "8 16 24 ");
  }

  Key_SetCatcherMask(0);
  cl.snap.ps.pm_type = 0;
  // The offsets are added to the usual place: 320 + 8 gives the first character at 328.
  // con_notifyTime is still -1 from the last case, so "new" cannot expire.
  Cvar_SetString("con_notifyX", "320");
  Cvar_SetString("con_notifyY", "240");
  Cvar_SetInteger("con_notifyLines", 1);
  Draw();
  EXPECT_EQ(ColumnsOf(240), "328 336 344 ");
}

// The prompt starts at 8 and its letters are 16 wide. "say:" therefore ends at 8 + 4 * 16 = 72 and
// the typed text starts a little further on at 80; "say_team:" with nine letters moves it to 160.
TEST_F(ConsoleDraw, ChatLineUnderTheRecentLines) {
  Cvar_SetFloat("con_notifyTime", -1);
  Con_AppendText("hi\n");
  cls.state = CLS_ACTIVE;
  struct Case {
    int team;
    const char *prompt;
    int fieldX;
  } cases[] = {{0, "say:", 80}, {1, "say_team:", 160}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prompt);
    Key_SetCatcherMask(CATCH_MESSAGE);
    chatField.chatTeam = c.team;
    chatField.field.widthInChars = 30;
    Orv_strncpyz(chatField.field.buffer, "yo", sizeof(chatField.field.buffer));
    Draw();
    std::map<int, std::string> rows = Rows();
    EXPECT_EQ(rows[0], "hi");
    EXPECT_EQ(rows[16], c.prompt + std::string("yo"));  // large text at the next row
    std::string columns = ColumnsOf(16);
    EXPECT_EQ(columns.substr(0, 2), "8 ");
    EXPECT_NE(columns.find(" " + std::to_string(c.fieldX) + " "), std::string::npos) << columns;
  }
  Key_SetCatcherMask(CATCH_MESSAGE | CATCH_UI);
  Draw();
  EXPECT_EQ(Rows().count(16), 0u);
}

// A speed of 3 over a 100 ms frame moves the panel by 0.3. Opening goes 0.3, then 0.5 where the
// target stops it; once the console's catcher is gone the goal is 0, so it goes 0.2 and then 0,
// not -0.1.
TEST_F(ConsoleDraw, SlideAndDismiss) {
  Cvar_SetInteger("con_togglespeed", 3);
  cls.realFrametime = 100;
  con.targetFrac = 0.5f;
  Key_SetCatcherMask(CATCH_CONSOLE);
  std::vector<float> fracs;
  for (int i = 0; i < 3; i++) Con_Slide(), fracs.push_back(con.displayFrac);
  Key_SetCatcherMask(0);
  for (int i = 0; i < 2; i++) Con_Slide(), fracs.push_back(con.displayFrac);
  std::vector<float> expected = {0.3f, 0.5f, 0.5f, 0.2f, 0.0f};
  ASSERT_EQ(fracs.size(), expected.size());
  for (size_t i = 0; i < fracs.size(); i++) EXPECT_NEAR(fracs[i], expected[i], 1e-6) << i;

  // This print gives a line a notify time of 256, so the later check that all times are 0 has
  // something to detect.
  Con_AppendText("line\n");
  con.displayFrac = con.finalFrac = 0.5f;
  Key_SetCatcherMask(CATCH_CONSOLE | CATCH_MESSAGE);
  Orv_strncpyz(consoleField.buffer, "typed", sizeof(consoleField.buffer));
  Con_Dismiss();
  EXPECT_EQ(con.displayFrac, 0);
  EXPECT_EQ(con.finalFrac, 0);
  // Only the console's own bit is taken out of the mask; an open chat line survives the dismissal.
  EXPECT_EQ(Key_CatcherMask(), CATCH_MESSAGE);
  EXPECT_STREQ(consoleField.buffer, "");
  for (int t : con.times) EXPECT_EQ(t, 0);

  // Without a running client nothing is closed.
  Cvar_SetString("cl_running", "0");
  Key_SetCatcherMask(CATCH_CONSOLE);
  con.displayFrac = 0.5f;
  Con_Dismiss();
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
  EXPECT_EQ(con.displayFrac, 0.5f);
  Cvar_SetString("cl_running", "1");
}

}  // namespace
}  // namespace xorm_test
