// The console history: storing, browsing, the history file and the lines it
// never keeps.
#include <filesystem>
#include <string>
#include <vector>

#include "home_fixture.h"

namespace {

// Drives the console history through a real home directory: lines enter through Store, come back
// through the older and newer keys, and are kept in the ov3history file. Con_ClearHistory forgets
// the lines in memory but leaves the file, and the next use loads it again, so clearing and then
// browsing is how the tests exercise a load. The base fixture is set up first and torn down last,
// because the history needs its filesystem.
class HistoryTest : public core_test::HomeDirTest {
 protected:
  void SetUp() override {
    HomeDirTest::SetUp();
    Con_ClearHistory();
  }
  void TearDown() override {
    Con_ClearHistory();
    HomeDirTest::TearDown();
  }

  // A negative cursor stands for the end of the line, where it would be after typing; longer text
  // is cut to the field's buffer.
  static void Store(const std::string &line, int cursor = -1, int scroll = 0) {
    field_t f = {};
    Orv_strncpyz(f.buffer, line.c_str(), sizeof(f.buffer));
    f.cursor = cursor < 0 ? (int)line.size() : cursor;
    f.scroll = scroll;
    Con_StoreHistoryLine(&f);
  }
  // The lines that the older-key shows, newest first, until it stops.
  static std::vector<std::string> BrowseAll() {
    std::vector<std::string> lines;
    field_t f = {};
    // Goes to the newest end first, so that lines passed in an earlier browse are included again.
    while (Con_HistoryNewer(&f)) {
    }
    while (Con_HistoryOlder(&f)) lines.push_back(f.buffer);
    // Returns to the newest end, so that the next browse does not start at the oldest line.
    while (Con_HistoryNewer(&f)) {
    }
    return lines;
  }
};

TEST_F(HistoryTest, BrowsingOlderAndNewer) {
  for (const char *line : {"one", "two", "two", "three"}) Store(line);
  field_t f = {};
  EXPECT_EQ(Con_HistoryOlder(&f), 1);
  EXPECT_STREQ(f.buffer, "three");
  EXPECT_EQ(Con_HistoryOlder(&f), 1);
  EXPECT_STREQ(f.buffer, "two");
  EXPECT_EQ(Con_HistoryOlder(&f), 1);
  EXPECT_STREQ(f.buffer, "one");  // the repeated line was stored once
  // At the oldest line the call reports 0 and leaves the field's text as it was.
  EXPECT_EQ(Con_HistoryOlder(&f), 0);
  EXPECT_STREQ(f.buffer, "one");
  EXPECT_EQ(Con_HistoryNewer(&f), 1);
  EXPECT_STREQ(f.buffer, "two");
  EXPECT_EQ(Con_HistoryNewer(&f), 1);
  EXPECT_EQ(Con_HistoryNewer(&f), 1);  // past the newest: cleared once
  EXPECT_STREQ(f.buffer, "");
  EXPECT_EQ(Con_HistoryNewer(&f), 0);
  Store("");  // empty lines are ignored
  EXPECT_EQ(BrowseAll(), (std::vector<std::string>{"three", "two", "one"}));
}

TEST_F(HistoryTest, OnlyTheLast32LinesCanBeBrowsed) {
  for (int i = 0; i < 40; i++) Store("line " + std::to_string(i));
  std::vector<std::string> lines = BrowseAll();
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines.front(), "line 39");
  EXPECT_EQ(lines.back(), "line 8");
  field_t f = {};
  while (Con_HistoryOlder(&f)) {
  }
  EXPECT_STREQ(f.buffer, "line 8");  // the older-key at the oldest line stays there
}

TEST_F(HistoryTest, FileKeepsLinesAcrossALoad) {
  Store("echo a b", 8, 0);
  Store("map x", 3, 1);
  EXPECT_EQ(Printed(), "Couldn't read ov3history.\n");  // none yet at the first use
  // Each entry is cursor, scroll, text length and text, newest first, with a space after each
  // part. The length (5 for "map x") lets the text itself contain spaces.
  EXPECT_EQ(ReadGameFile("ov3history"), "3 1 5 map x 8 0 8 echo a b ");
  Con_ClearHistory();
  field_t f = {};
  EXPECT_EQ(Con_HistoryOlder(&f), 1);
  EXPECT_STREQ(f.buffer, "map x");
  EXPECT_EQ(f.cursor, 3);
  EXPECT_EQ(f.scroll, 1);
  // One step was already taken above, yet "map x" is listed, because BrowseAll rewinds first.
  EXPECT_EQ(BrowseAll(), (std::vector<std::string>{"map x", "echo a b"}));
  EXPECT_EQ(Printed(), "");
}

TEST_F(HistoryTest, DamagedFilesLoadWhatIsSound) {
  Cvar_SetString("developer", "1");
  struct Case {
    std::string file;
    std::vector<std::string> lines;
    std::string printed;
  };
  const std::string warning = "^5^3WARNING: probable corrupt history\n";
  // Entries read before the damage are kept and the rest is dropped: a bad length after "bb" still
  // leaves "bb". A text of 511 characters fits with its terminator, 512 do not. The file of 16800
  // spaces is refused whole, with the message of a missing file.
  const Case cases[] = {
      {"2 0 2 bb 1 0 1 a ", {"bb", "a"}, ""},
      {"2 0 2 bb 1 0 99 a ", {"bb"}, warning},  // length past the end
      {"2 0 2 bb 1 0 -1 a ", {"bb"}, warning},
      {"2 0 600 " + std::string(600, 'x') + " ", {}, warning},
      {"5 0 511 " + std::string(511, 'x') + " 1 0 1 a ", {std::string(511, 'x'), "a"}, ""},
      {"5 0 512 " + std::string(512, 'x') + " 1 0 1 a ", {}, warning},  // no room for the end
      {"2 0 2 bb 7", {"bb"}, ""},  // a missing number ends the parse
      {std::string(16800, ' '), {}, "Couldn't read ov3history.\n"},
      {"", {}, ""},
  };
  for (const Case &c : cases) {
    WriteGameFile("ov3history", c.file);
    // Without this the lines of the previous case would still be in memory and the new file would
    // not be read.
    Con_ClearHistory();
    EXPECT_EQ(BrowseAll(), c.lines) << c.file.substr(0, 40);
    EXPECT_EQ(Printed(), c.printed) << c.file.substr(0, 40);
  }
  std::filesystem::remove(GamePath("ov3history"));
  Con_ClearHistory();
  EXPECT_TRUE(BrowseAll().empty());
  EXPECT_EQ(Printed(), "Couldn't read ov3history.\n");
}

TEST_F(HistoryTest, CursorAndScrollAreBoundedOnLoad) {
  WriteGameFile("ov3history", "900 5 2 ab 3 9 2 cd -4 -2 2 ef ");
  Con_ClearHistory();
  field_t f = {};
  struct Expect {
    const char *text;
    int cursor, scroll;
  };
  // A cursor of 900 or -4 becomes 511, the last index of the field's buffer. The scroll is held
  // between 0 and the cursor, so 9 with cursor 3 becomes 3, and -2 becomes 0.
  for (Expect e : {Expect{"ab", 511, 5}, Expect{"cd", 3, 3}, Expect{"ef", 511, 0}}) {
    Con_HistoryOlder(&f);
    EXPECT_STREQ(f.buffer, e.text);
    EXPECT_EQ(f.cursor, e.cursor) << e.text;
    EXPECT_EQ(f.scroll, e.scroll) << e.text;
  }
}

TEST_F(HistoryTest, PasswordsAreNeverKept) {
  // The check ignores case and a leading slash, looks at commands after a semicolon, and covers
  // set-like commands on password variables.
  const char *secrets[] = {
      "rconPassword2 hunter2", "set g_password x",  "seta sv_privatePassword y",
      "\\rcon status",         "echo a; rcon kick", "/SETU password \"a b\"",
      "toggle g_password a b", "/rconpassword x",
  };
  for (const char *line : secrets) {
    EXPECT_TRUE(Con_LineHoldsSecret(line)) << line;
    // The line is stored despite the positive check, to show that storing filters by itself.
    Store(line);
  }
  // The word alone is not enough: "echo password" is kept, and so are commands that merely begin
  // like rcon.
  for (const char *line : {"set name x", "echo password", "rconAddress 1.2.3.4", "record x"}) {
    EXPECT_FALSE(Con_LineHoldsSecret(line)) << line;
  }
  Store("map q3dm1");
  EXPECT_EQ(BrowseAll(), (std::vector<std::string>{"map q3dm1"}));
  EXPECT_EQ(ReadGameFile("ov3history"), "9 0 9 map q3dm1 ");
}

}  // namespace
