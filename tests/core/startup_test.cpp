// Splitting the command line into console lines and the early values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "support/engine_runner.h"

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

// A drop error while the engine comes up ends the process with the start-up's
// own message. The drop here is the filesystem's "Invalid game folder": the
// base path has no default.cfg, and a last good base path is on record.
TEST(Startup, DropErrorDuringStartupEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts from a clean process
  // The child runs this test again; it finds the parent's directory by name.
  const char *kDirVariable = "XORM_STARTUP_DROP_DIR";
  std::unique_ptr<xorm_test::TempDir> owned;
  if (!getenv(kDirVariable)) {
    owned = std::make_unique<xorm_test::TempDir>();
    owned->Write("good/rodave3/default.cfg", "// defaults\n");
    owned->Write("empty/rodave3/readme.txt", "no default.cfg here\n");
    owned->Write("home/.ov3a/readme.txt", "the user data directory\n");
    setenv(kDirVariable, owned->path().c_str(), 1);
  }
  std::string root = getenv(kDirVariable);
  auto start = [&root] {
    setenv("HOME", (root + "/home").c_str(), 1);
    Orv_strncpyz(fs.lastGoodBasePath, (root + "/good").c_str(), sizeof(fs.lastGoodBasePath));
    Orv_strncpyz(fs.lastGoodGame, "velmo", sizeof(fs.lastGoodGame));
    static std::string line;
    line = "+set fs_basepath " + root + "/empty +set fs_homepath " + root +
           "/home/.ov3a +set dedicated 1";
    Com_Startup(line.data());
    exit(0);
  };
  EXPECT_EXIT(start(), ::testing::ExitedWithCode(1), "Error during initialization");
  unsetenv(kDirVariable);
}
