// The console log as seen from outside: the four logfile modes across runs
// and while the engine runs.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_runner.h"

namespace {

using namespace xorm_test;

const char kLog[] = "home/.ov3a/velmo/oconsole.log";

// The run ends with +quit and is over before the log is read, so text held in a buffer has reached
// the file by then. The word marks which run wrote which part.
std::string RunAndReadLog(const EngineSandbox &box, const char *mode, const char *word) {
  RunResult r = box.Run({"+set", "logfile", mode, "+echo", word, "+quit"});
  EXPECT_EQ(r.status, 0) << r.err;
  return box.dir().Read(kLog);
}

size_t Count(const std::string &text, const std::string &needle) {
  size_t count = 0;
  // Each search starts one character after the last match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = Find(text, needle); at != std::string::npos; at = Find(text, needle, at + 1)) {
    count++;
  }
  return count;
}

TEST(ConsoleLog, ModesOneAndTwoOverwriteThreeAndFourAppend) {
  struct Case {
    const char *mode;
    bool appends;
  };
  for (const Case &c : {Case{"1", false}, Case{"2", false}, Case{"3", true}, Case{"4", true}}) {
    SCOPED_TRACE(c.mode);
    // Both runs of a mode share one sandbox, while each mode gets a new one; a log left by another
    // mode would spoil the header count.
    EngineSandbox box;
    RunAndReadLog(box, c.mode, "FIRSTRUN");
    std::string log = RunAndReadLog(box, c.mode, "SECONDRUN");
    EXPECT_EQ(log.rfind("logfile opened on ", 0), 0u) << log;
    EXPECT_NE(Find(log, "SECONDRUN\n"), std::string::npos) << log;
    EXPECT_EQ(Find(log, "FIRSTRUN\n") != std::string::npos, c.appends) << log;
    EXPECT_EQ(Count(log, "logfile opened on "), c.appends ? 2u : 1u) << log;
  }
}

TEST(ConsoleLog, FirstLineIsTheOpeningDateFollowedByABlankLine) {
  EngineSandbox box;
  std::string log = RunAndReadLog(box, "1", "WORD");
  std::vector<std::string> lines = Lines(log);
  // The first two lines are indexed below, so a shorter log has to end the test here.
  ASSERT_GE(lines.size(), 3u) << log;
  // "logfile opened on Www Mmm dd hh:mm:ss yyyy"
  EXPECT_EQ(lines[0].size(), std::string("logfile opened on ").size() + 24) << lines[0];
  EXPECT_EQ(lines[1], "");
}

TEST(ConsoleLog, ModesTwoAndFourWriteThroughAtOnce) {
  struct Case {
    const char *mode;
    bool writesThrough;
  };
  for (const Case &c : {Case{"1", false}, Case{"2", true}, Case{"3", false}, Case{"4", true}}) {
    SCOPED_TRACE(c.mode);
    EngineSandbox box;
    // There is no +quit here: an exit would flush modes 1 and 3 as well, and the difference
    // between the modes could no longer be seen.
    auto engine = box.Start({"+set", "logfile", c.mode, "+echo", "LIVEWORD", "+echo", "SYNCWORD"});
    // The word's log write is done once the next line reached the terminal.
    ASSERT_TRUE(engine->WaitForText("SYNCWORD", 20000));
    EXPECT_EQ(Find(box.dir().Read(kLog), "LIVEWORD") != std::string::npos, c.writesThrough);
    engine->WriteInput("quit\n");
    RunResult r = engine->Finish(20000);
    EXPECT_EQ(r.status, 0);
    // After the exit the word must be there in all four modes; for 1 and 3 this shows that it was
    // held back, not lost.
    EXPECT_NE(Find(box.dir().Read(kLog), "LIVEWORD"), std::string::npos);
  }
}

TEST(ConsoleLog, LogfileZeroWritesNoLog) {
  EngineSandbox box;
  // logfile is not set at all, so this run relies on the default being off.
  RunResult r = box.Run({"+echo", "WORD", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(box.dir().Exists(kLog));
}

}  // namespace
