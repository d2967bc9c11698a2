// The console's scroll-back (line and word rules, time stamps, notify
// times, filters, re-wrapping), read back through condump, and the
// console's commands.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/client_fixture.h"

using namespace xorm_test;

namespace {

using Lines = std::vector<std::string>;

// SetClock can change this in the middle of a test, so that two prints get different stamps.
localTime_t clockNow;
int64_t FixedLocalTime(localTime_t *out) {
  *out = clockNow;
  return 0;
}
void SetClock(int hours, int minutes, int seconds) {
  clockNow = {};
  clockNow.hours = hours;
  clockNow.minutes = minutes;
  clockNow.seconds = seconds;
  clockNow.dayOfMonth = 27;
  clockNow.month = 11;
  clockNow.yearsSince1900 = 126;
}

// Text goes in through Print and comes back through Dump, which covers storing and condump
// together; the few things a text file can't show, such as colours and notify times, are read from
// con directly.
class ConsoleText : public ClientFixture {
 protected:
  // The client started without a window: the console has 78 columns.
  void SetUp() override {
    ClientFixture::SetUp();
    CL_Startup();
    SetClock(12, 34, 56);
    Con_SetLocalTimeSource(FixedLocalTime);
    Printed();
  }

  // This feeds the console's buffer directly and adds nothing to what Printed() returns, so tests
  // can check the client's own messages apart from the stored text.
  static void Print(const char *text) { Con_AppendText(text); }
  std::string Run(const std::string &line) {
    Cmd_ExecuteLine(line.c_str());
    return Printed();
  }
  // The lines condump writes.
  Lines Dump() {
    Run("condump dump");
    std::istringstream in(dir().Read("home/" + std::string(kGameDir) + "/dump.txt"));
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static int CellColour(int line, int column) {
    return con.text[(line % con.totalLines) * con.lineWidth + column] >> 8;
  }
  // A window of this many columns (8-pixel characters) and 480 pixels high.
  static void SetColumns(int columns) {
    cls.glconfig.vidWidth = columns * 8;
    cls.glconfig.vidHeight = 480;
    Con_Resize();
  }
};

// Nine characters with the space, which leaves 69 of 78 columns for text. condump drops spaces at
// the end of a line, so an empty stamped line is expected as "12:34:56" without it.
const std::string kStamp = "12:34:56 ";

// A line feed at the end of a print is held until more text arrives, so "a\n" adds no empty row. A
// carriage return only goes back to the start of the line: in "abc\rX" the X replaces the a, and
// "bc" stays.
TEST_F(ConsoleText, LineFeedsAndCarriageReturns) {
  struct Case {
    const char *name;
    std::vector<const char *> prints;
    int timestamps;
    Lines dump;
  } cases[] = {
      {"two lines", {"a\nb"}, 1, {"", kStamp + "a", kStamp + "b"}},
      {"an empty line between", {"a\n\nb"}, 1, {"", kStamp + "a", "12:34:56", kStamp + "b"}},
      {"a final line feed waits", {"a\n"}, 1, {"", kStamp + "a"}},
      {"the next print starts a new line", {"a\n", "b\n"}, 1, {"", kStamp + "a", kStamp + "b"}},
      {"without stamps", {"a\nb"}, 0, {"", "a", "b"}},
      {"carriage return rewrites", {"abc\rX"}, 0, {"", "Xbc"}},
      {"carriage return then line feed", {"abc\r\nd"}, 0, {"", "abc", "d"}},
      {"skipnotify prefix removed", {"[skipnotify]quiet\n"}, 0, {"", "quiet"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Con_ResetForTests();
    Con_SetLocalTimeSource(FixedLocalTime);
    Cvar_SetInteger("con_timestamp", c.timestamps);
    for (const char *text : c.prints) Print(text);
    EXPECT_EQ(Dump(), c.dump);
  }
}

// The stamp is stored as ordinary cells in front of the text. After the carriage return it is
// written again with the new time, and the text starts at column 9 just behind it.
TEST_F(ConsoleText, CarriageReturnGivesAFreshStamp) {
  Print("abc");
  SetClock(23, 5, 9);
  Print("\rX");
  EXPECT_EQ(Dump(), (Lines{"", "23:05:09 Xbc"}));
  EXPECT_EQ(CellColour(1, 0), CON_STAMP_COLOR);
  EXPECT_EQ(CellColour(1, 9), 7);
}

// In "^1r^^2g^" the first '^' after r is followed by another '^', so it is printed in colour 1;
// the second one forms ^2. The last '^' has nothing after it and is printed in colour 2, giving 1,
// 1, 2, 2.
TEST_F(ConsoleText, ColourCodesSetTheCellColour) {
  Cvar_SetInteger("con_timestamp", 0);
  Print("^1r^^2g^");  // '^' before '^' and a final '^' are ordinary characters
  EXPECT_EQ(Dump(), (Lines{"", "r^g^"}));
  std::vector<int> colours;
  for (int column = 0; column < 4; column++) colours.push_back(CellColour(1, column));
  EXPECT_EQ(colours, (std::vector<int>{1, 1, 2, 2}));
  Print("\nplain");  // every print starts in colour 7
  EXPECT_EQ(CellColour(2, 0), 7);
}

// After 60 letters and a space, 8 of the 69 columns are left. The 20-letter word moves whole to
// the next line, but 100 letters fit on no line, so that word is split at once into 8 + 69 + 23.
// The third print is 20 + 49 = 69 letters and just fits.
TEST_F(ConsoleText, WordsMoveWholeOrSplitAtTheLineEnd) {
  // 78 columns, 69 after the stamp.
  const std::string a60(60, 'a'), b20(20, 'b'), c100(100, 'c');
  Print((a60 + " " + b20 + "\n").c_str());
  Print((a60 + " " + c100 + "\n").c_str());
  Print(("^3" + b20 + "^7" + std::string(49, 'd')).c_str());  // colour codes take no room
  EXPECT_EQ(Dump(), (Lines{"", kStamp + a60, kStamp + b20, kStamp + a60 + " " + std::string(8, 'c'),
                           kStamp + std::string(69, 'c'), kStamp + std::string(23, 'c'),
                           kStamp + b20 + std::string(49, 'd')}));
}

TEST_F(ConsoleText, FiltersDropMatchingPrints) {
  Cvar_SetInteger("con_timestamp", 0);
  Cvar_SetInteger("con_filter", 1);
  Cvar_SetString("con_filter0", "^Warning");
  Print("^1Warning: x\n");  // matched without its colour codes
  Print("Note: y\n");
  // con_filter switches all patterns at once; con_filter0 still holds its pattern here, yet the
  // print passes.
  Cvar_SetInteger("con_filter", 0);
  Print("Warning: z\n");
  EXPECT_EQ(Dump(), (Lines{"", "Note: y", "Warning: z"}));

  Cvar_SetInteger("con_filter", 1);
  // An empty pattern is skipped. If it were compiled it would match everything, and the prints
  // below would vanish.
  Cvar_SetString("con_filter0", "");
  Cvar_SetString("con_filter3", "(unclosed");
  Print("Warning: kept\n");
  EXPECT_EQ(Printed(),
            "^3Failed to compile con_filter3 at character 9: missing closing parenthesis\n");
  // A pattern that fails to compile is reported once and its variable emptied, so the next print
  // gives no second message. The print that found the error is still stored.
  EXPECT_STREQ(Cvar_StringValue("con_filter3"), "");
  Print("more\n");
  EXPECT_EQ(Printed(), "");
  // In PCRE2 '$' also matches before a final line feed, so the pattern fits the text even with its
  // "\n". The dump therefore holds just the copy printed earlier.
  Cvar_SetString("con_filter9", "k.pt$");
  Print("Warning: kept\n");
  EXPECT_EQ(Dump(), (Lines{"", "Note: y", "Warning: z", "Warning: kept", "more"}));
}

// Notify times sit in a ring of 64, indexed by line number & 63, and 0 means the line is not shown
// over the game.
TEST_F(ConsoleText, NotifyTimesAndTheNoPrintSwitch) {
  cls.realtime = 5000;
  Print("shown\n");
  // A print moves con.current on to its new line, so the slot can only be taken after the print
  // and before the next one.
  int shownSlot = con.current & 63;
  cls.realtime = 6000;
  Print("[skipnotify]hidden\n");
  EXPECT_EQ(con.times[shownSlot], 5000);
  EXPECT_EQ(con.times[con.current & 63], 0);
  // An unfinished hidden line stays hidden, whatever an older line left in its slot.
  con.times[(con.current + 1) & 63] = 1234;
  Print("[skipnotify]partial");
  EXPECT_EQ(con.times[con.current & 63], 0);
  Print("\n");
  Run("clearnotify");
  EXPECT_EQ(con.times[shownSlot], 0);

  Cvar_SetInteger("cl_noprint", 1);
  Print("never\n");
  Cvar_SetInteger("cl_noprint", 0);
  Lines dump = Dump();
  // cl_noprint keeps the text out of the buffer altogether, not just off the notify lines, so the
  // last stored line is still the earlier one.
  EXPECT_EQ(dump.back(), kStamp + "partial");
}

// The 840 lines that fit hold 0160 to 0999. Narrowing cuts each line to 40 characters, 4 digits
// and 36 x, without wrapping the rest. Widening can't bring the cut part back, and 120 characters
// a line leave room for only 546 lines, so the oldest is then 0454.
TEST_F(ConsoleText, ResizeKeepsTheNewestLinesCut) {
  Cvar_SetInteger("con_timestamp", 0);
  for (int i = 0; i < 1000; i++) {
    char line[128];
    Com_sprintf(line, sizeof(line), "%04d%s\n", i, std::string(70, 'x').c_str());
    Print(line);
  }
  EXPECT_EQ(con.totalLines, 840);
  // Scrolling back first makes the later check of con.display meaningful: a resize returns the
  // view to the newest line.
  Con_ScrollBack(5);
  SetColumns(42);  // 40 characters a line
  EXPECT_EQ(con.lineWidth, 40);
  EXPECT_EQ(con.display, con.current);
  Lines dump = Dump();
  ASSERT_EQ(dump.size(), 840u);
  EXPECT_EQ(dump.front(), "0160" + std::string(36, 'x'));
  EXPECT_EQ(dump.back(), "0999" + std::string(36, 'x'));

  SetColumns(128);  // 120 characters, 546 lines
  dump = Dump();
  ASSERT_EQ(dump.size(), 546u);
  EXPECT_EQ(dump.front(), "0454" + std::string(36, 'x'));
  EXPECT_EQ(dump.back(), "0999" + std::string(36, 'x'));
}

// Columns minus two of 0 or less still leaves one column a line.
TEST_F(ConsoleText, TooNarrowAWindowKeepsOneColumn) {
  Print("ab\n");
  for (int columns : {2, 1}) {
    SCOPED_TRACE(columns);
    SetColumns(columns);
    EXPECT_EQ(con.lineWidth, 1);
    EXPECT_EQ(con.totalLines, CON_TEXTSIZE);
  }
  // With one character a line the word is split into three rows.
  Print("xyz");  // no room for stamps
  Lines dump = Dump();
  EXPECT_EQ(Lines(dump.end() - 3, dump.end()), (Lines{"x", "y", "z"}));
  smallCharWidth = 4096;  // characters wider than the window
  Con_Resize();
  EXPECT_EQ(con.lineWidth, 1);
}

// The key handler looks at whether CTRL is down, so the state is set only around the call and
// cannot leak into the next step.
void WithCtrl(int key) {
  Key_Entry(K_CTRL)->down = 1;
  CL_ConsoleKey(key);
  Key_Entry(K_CTRL)->down = 0;
}

TEST_F(ConsoleText, ScrollingStaysInsideTheStoredLines) {
  Cvar_SetInteger("con_timestamp", 0);
  for (int i = 0; i < 10; i++) Print("line\n");
  Print("x");  // lines 0..11; a page is 4 rows without a window
  ASSERT_EQ(con.current, 11);
  // Each step starts from the display the one before it left, so steps can't be reordered or
  // removed alone. The actions are plain function pointers, which works because the lambdas
  // capture nothing and Print is static.
  struct Step {
    void (*action)();
    int display;
  } steps[] = {
      {[] { Con_ScrollBack(1); }, 10},
      {[] { Con_ScrollBack(0); }, 8},
      {[] { Con_ScrollToOldest(); }, 3},
      {[] { Con_ScrollBack(100); }, 3},
      {[] { Con_ScrollForward(2); }, 5},
      {[] { Print("\nmore"); }, 5},
      {[] { Con_ScrollForward(99); }, 12},
      {[] {
         Con_ScrollBack(1);
         Con_ScrollToNewest();
       },
       12},
      // The console line's keys: PGUP a line, CTRL+PGUP a page, CTRL+HOME the oldest.
      {[] { CL_ConsoleKey(K_PGUP); }, 11},
      {[] { WithCtrl(K_PGUP); }, 9},
      {[] { WithCtrl(K_HOME); }, 3},
      {[] { WithCtrl(K_END); }, 12},
  };
  for (const Step &s : steps) {
    s.action();
    EXPECT_EQ(con.display, s.display);
  }
}

TEST_F(ConsoleText, ClearAndDump) {
  Print("some text\nmore\n");
  Run("clear");
  EXPECT_EQ(Dump(), (Lines{""}));
  Print("after");
  EXPECT_EQ(Dump(), (Lines{"", kStamp + "after"}));

  // A name without an extension gets .txt, .log is kept as given, and so and pk3 are refused
  // before anything is written.
  struct Case {
    const char *line;
    std::string printed;
  } cases[] = {
      {"condump", "usage: condump <filename>\n"},
      {"condump a b", "usage: condump <filename>\n"},
      {"condump x.so", "Con_Dump_f: Invalid filename extension 'so'.\n"},
      {"condump x.pk3", "Con_Dump_f: Invalid filename extension 'pk3'.\n"},
      {"condump notes", "Dumped console text to notes.txt.\n"},
      {"condump notes.log", "Dumped console text to notes.log.\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(Run(c.line), c.printed) << c.line;
  EXPECT_EQ(dir().Read("home/" + std::string(kGameDir) + "/notes.txt"), "\n" + kStamp + "after\n");
  EXPECT_NE(Run("condump ../escape").find("ERROR: couldn't open ../escape.txt.\n"),
            std::string::npos);

  dir().Write("home/" + std::string(kGameDir) + "/old.txt", "");
  // Both names begin with "o", yet completion goes straight to old.txt, so the .cfg file is not
  // offered.
  dir().Write("home/" + std::string(kGameDir) + "/odd.cfg", "");
  field_t field = {};
  Orv_strncpyz(field.buffer, "condump o", sizeof(field.buffer));
  field.cursor = (int)strlen(field.buffer);
  Field_TabComplete(&field);
  EXPECT_STREQ(field.buffer, "\\condump old.txt ");
}

TEST_F(ConsoleText, PcreVersionPrintsTheLibrarysVersion) {
  char version[64];
  // Asking the library at run time keeps the expected text right with any PCRE2 version.
  pcre2_config(PCRE2_CONFIG_VERSION, version);
  EXPECT_EQ(Run("pcre_version"), std::string(version) + "\n");
}

class ConsoleCommands : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    // The four heights differ so that the toggle test can tell which variable was used.
    Cvar_SetString("con_height", "0.4");
    Cvar_SetString("con_heightShift", "0.6");
    Cvar_SetString("con_heightCtrl", "0.2");
    Cvar_SetString("con_heightAlt", "1");
    Printed();
  }
  void TearDown() override {
    Key_ResetForTests();
    ClientFixture::TearDown();
  }
};

TEST_F(ConsoleCommands, ToggleOpensToTheHeightOfTheModifierHeld) {
  struct Case {
    int key;
    float height;
  } cases[] = {{0, 0.4f}, {K_SHIFT, 0.6f}, {K_CTRL, 0.2f}, {K_ALT, 1.0f}};
  cls.state = CLS_ACTIVE;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    if (c.key) Key_Entry(c.key)->down = 1;
    Orv_strncpyz(consoleField.buffer, "typed", sizeof(consoleField.buffer));
    // Any nonzero time would do; opening the console must set it to 0 unless con_notifyKeep is on,
    // which is checked after the loop.
    con.times[3] = 100;
    Cmd_ExecuteLine("toggleconsole");
    EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
    EXPECT_FLOAT_EQ(con.targetFrac, c.height);
    EXPECT_STREQ(consoleField.buffer, "");
    EXPECT_EQ(con.times[3], 0);
    Cmd_ExecuteLine("toggleconsole");
    EXPECT_EQ(Key_CatcherMask(), 0);
    if (c.key) Key_Entry(c.key)->down = 0;
  }
  Cvar_SetInteger("con_notifyKeep", 1);
  con.times[3] = 100;
  Cmd_ExecuteLine("toggleconsole");
  EXPECT_EQ(con.times[3], 100);

  // Disconnected with nothing behind it the console stays open.
  cls.state = CLS_DISCONNECTED;
  Cmd_ExecuteLine("toggleconsole");
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
  // With the UI's catcher also set there is something to fall back to, so the toggle may close the
  // console and leaves just CATCH_UI.
  Key_SetCatcherMask(CATCH_CONSOLE | CATCH_UI);
  Cmd_ExecuteLine("toggleconsole");
  EXPECT_EQ(Key_CatcherMask(), CATCH_UI);
}

TEST_F(ConsoleCommands, ChatFieldCommands) {
  struct Case {
    const char *command;
    bool withModule;
    int target, team, width;
    bool opens;
  } cases[] = {
      {"messagemode", false, -1, 0, 30, true},  {"messagemode2", false, -1, 1, 25, true},
      {"messagemode3", false, -1, 0, 0, false}, {"messagemode4", false, -1, 0, 0, false},
      {"messagemode3", true, 7, 0, 30, true},   {"messagemode4", true, -1, 0, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.command) + (c.withModule ? " with module" : ""));
    // The module is loaded at the first row that wants it and stays for the rest, so rows without
    // a module must come first in the table.
    if (c.withModule && !clg.cgame) {
      InstallTestCGame();
      Connect(CLS_CONNECTED);
      CL_InitCGame();
      ASSERT_NE(clg.cgame, nullptr);
    }
    Key_SetCatcherMask(0);
    chatField = {};
    // 99 is a value no row expects, so a target of -1 proves that the command wrote it, even where
    // it refuses to open the line.
    chatField.chatTarget = 99;
    Orv_strncpyz(chatField.field.buffer, "old", sizeof(chatField.field.buffer));
    Cmd_ExecuteLine(c.command);
    EXPECT_EQ(chatField.chatTarget, c.target);
    EXPECT_EQ(Key_CatcherMask(), c.opens ? CATCH_MESSAGE : 0);
    if (!c.opens) continue;
    EXPECT_EQ(chatField.chatTeam, c.team);
    EXPECT_EQ(chatField.field.widthInChars, c.width);
    EXPECT_STREQ(chatField.field.buffer, "");
    Cmd_ExecuteLine(c.command);  // a second one closes it again
    EXPECT_EQ(Key_CatcherMask(), 0);
  }
  CL_StopClientGame();
}

// The left clock costs 9 columns, the time and date at the right 20, and both 29. The clocks are
// given up when 10 or fewer columns would remain: 40 - 29 = 11 keeps them, while 39 - 29 = 10
// returns the full 39 and clears showTimeOnEditLine.
TEST_F(ConsoleCommands, InputLineWidthLeavesRoomForTheClock) {
  struct Case {
    int columns, timeDisplay, width, showTime;
  } cases[] = {
      {78, 0, 78, 1}, {78, 1, 69, 1}, {78, 2, 58, 1}, {78, 3, 49, 1}, {40, 3, 11, 1},
      {39, 3, 39, 0}, {21, 1, 12, 1}, {19, 1, 19, 0}, {10, 0, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " " << c.timeDisplay);
    consoleColumns = c.columns;
    Cvar_SetInteger("con_timedisplay", c.timeDisplay);
    Con_UpdateFieldWidth();
    EXPECT_EQ(consoleField.widthInChars, c.width);
    EXPECT_EQ(showTimeOnEditLine, c.showTime);
  }
}

TEST_F(ConsoleCommands, ShutdownRemovesTheCommands) {
  const char *names[] = {"clear",         "clearnotify",  "condump",
                         "toggleconsole", "messagemode",  "messagemode2",
                         "messagemode3",  "messagemode4", "pcre_version"};
  // Checking that each command exists beforehand keeps a misspelt name from passing as removed.
  std::set<std::string> before = Commands();
  for (const char *name : names) EXPECT_EQ(before.count(name), 1u) << name;
  CL_Shutdown("test", 0);
  std::set<std::string> after = Commands();
  for (const char *name : names) EXPECT_EQ(after.count(name), 0u) << name;
}

}  // namespace
