// Splitting the command line into console lines and the early values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"

namespace {

std::vector<std::string> Split(std::string text) {
  static std::string storage;  // the engine keeps pointers into the line
  storage = text;
  Com_ResetCommandLine();
  Com_SplitCommandLine(storage.data());
  return {startupLines, startupLines + startupLineCount};
}

struct SplitCase {
  const char *line;
  std::vector<std::string> expected;
};

TEST(CommandLine, SplitsAtPlusOutsideQuotesAndAtLineEnds) {
  const SplitCase cases[] = {
      {"", {}},
      {"-v +map x", {"map x"}},
      {"+set a 1 +map x", {"set a 1 ", "map x"}},
      {"+echo \"a+b\" +quit", {"echo \"a+b\" ", "quit"}},
      {"+echo \"a\nb\"", {"echo \"a", "b\""}},
      {"before\r+x", {"", "x"}},
      {"++", {"", ""}},
  };
  for (const auto &c : cases) EXPECT_EQ(Split(c.line), c.expected) << c.line;
}

TEST(CommandLine, ThirtyThirdLineAndAfterAreIgnored) {
  std::string line;
  for (int i = 1; i <= 34; i++) line += "+l" + std::to_string(i) + " ";
  std::vector<std::string> lines = Split(line);
  ASSERT_EQ(lines.size(), 32u);
  EXPECT_EQ(lines[31], "l32 ");
}

TEST(CommandLine, EarlyParseTakesTitlePositionAndPassword) {
  static std::string storage;
  storage =
      "+set cl_title My Game +con_title Con +set vid_xpos 10 +vid_ypos 20 "
      "+set rconPassword2 secret +map x";
  Com_ResetCommandLine();
  char conTitle[32] = "";
  int x = 0, y = 0;
  EXPECT_EQ(Com_EarlyParseCommandLine(storage.data(), conTitle, sizeof(conTitle), &x, &y), 1);
  EXPECT_STREQ(windowTitle, "My Game");
  EXPECT_STREQ(conTitle, "Con");
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_STREQ(cmdLineRconPassword, "secret");
  ASSERT_EQ(startupLineCount, 6);
  // Title and password lines are blanked; position lines still run.
  EXPECT_STREQ(startupLines[0], "");
  EXPECT_STREQ(startupLines[1], "");
  EXPECT_STREQ(startupLines[2], "set vid_xpos 10 ");
  EXPECT_STREQ(startupLines[4], "");
  EXPECT_STREQ(startupLines[5], "map x");
}

TEST(CommandLine, EarlyParseReportsMissingPosition) {
  static std::string storage;
  storage = "+set vid_xpos 10 +quit";
  Com_ResetCommandLine();
  char conTitle[8] = "";
  int x = 0, y = 0;
  EXPECT_EQ(Com_EarlyParseCommandLine(storage.data(), conTitle, sizeof(conTitle), &x, &y), 0);
  EXPECT_EQ(x, 10);
}

TEST(CommandLine, SafeIsTakenOnce) {
  Split("+safe +quit");
  EXPECT_EQ(Com_SkipConfigRequested(), 1);
  EXPECT_EQ(Com_SkipConfigRequested(), 0);
  Split("+cvar_restart");
  EXPECT_EQ(Com_SkipConfigRequested(), 1);
  Split("+echo safe");
  EXPECT_EQ(Com_SkipConfigRequested(), 0);
}

}  // namespace
