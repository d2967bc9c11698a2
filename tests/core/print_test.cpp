// The print routine (capture, terminal, console log) and the error routine
// (codes, banner, recursive and rapid errors, the fatal exit).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/fs.h"
#include "platform/sys_local.h"
#include "support/engine_runner.h"

namespace {

using testing::ExitedWithCode;
using xorm_test::TempDir;

// The time in milliseconds that the error routine sees through FakeClock. Tests advance it by
// hand, so gaps between errors are exact and do not depend on the speed of the machine.
int fakeNow;
int FakeClock() { return fakeNow; }

// One element for each flush, so tests can check where the capture split its output. It is a
// global because the flush callback is a plain function that can carry no state. The text is
// copied, as the capture buffer is used again.
std::vector<std::string> flushed;
void CollectFlush(const char *text) { flushed.push_back(text); }

// Counts runs of the "testmark" command, which shows whether queued command text was executed or
// thrown away.
int markRuns;
void Mark_f() { markRuns++; }
void RaiseDrop_f() { Com_Raise(ERROR_DROP, "dropped by command"); }

// Gives an empty string when the file cannot be opened, so a missing log shows up as a failed
// search in the caller.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The filesystem start and the two test commands are shared by the whole process, while SetUp
// brings print state, clock, variables, command buffer and log file back to a known start before
// each test.
class PrintTest : public testing::Test {
 protected:
  // One home directory and one filesystem start for the whole process.
  static void SetUpTestSuite() {
    // The object is not deleted, so the directory and the paths built from it stay valid as long
    // as the process runs.
    static TempDir *dir = new TempDir;
    static bool started;
    // gtest can run the suite setup again in one process, for example with repeated runs, and the
    // startup and command registration below must happen once.
    if (started) return;
    started = true;
    std::string home = dir->path() + "/home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    // Set forced: an earlier test of the process may have left other paths.
    Cvar_SetString("fs_basepath", dir->path().c_str());
    Cvar_SetString("fs_homepath", (home + "/.ov3a").c_str());
    Cvar_SetString("fs_game", "velmo");
    dir->Write("rodave3/default.cfg", "// defaults\n");  // the filesystem insists on one
    FS_InitialStartup();
    Cmd_AddCommand("testmark", Mark_f);
    Cmd_AddCommand("testdrop", RaiseDrop_f);
  }

  // The reset also makes the log usable again: a test that called Com_CloseLogFiles would
  // otherwise keep later tests from opening it.
  void SetUp() override {
    Com_ResetPrintState();
    Com_SetErrorClock(FakeClock);
    fakeNow = 1000000;
    for (const char *name : {"logfile", "developer", "com_buildScript"}) Cvar_SetString(name, "0");
    Cvar_SetString("dedicated", "1");
    Cvar_Get("com_errorMessage", "", CVAR_ROM | CVAR_NO_RESET);
    // Com_Raise leaves its message here, so the text of an earlier test has to be cleared by hand.
    Cvar_SetString("com_errorMessage", "");
    Cbuf_Setup();
    flushed.clear();
    markRuns = 0;
    // The path may hold a file, a directory left by the failed-open test, or nothing; remove_all
    // copes with each.
    std::filesystem::remove_all(LogPath());
  }

  // Takes FakeClock out again, so later tests in the process do not measure errors against a clock
  // that stands still.
  void TearDown() override {
    Com_ResetPrintState();
    Com_SetErrorClock(nullptr);
  }

  static std::string LogPath() {
    return std::string(Cvar_StringValue("fs_homepath")) + "/velmo/oconsole.log";
  }

  // Everything a call prints while a capture collects it.
  template <typename F>
  std::string Captured(F run) {
    // The capture writes into this local buffer, so run has to return normally: an exception that
    // escaped it would leave the capture pointing at a dead stack frame. Callers that raise errors
    // catch them inside run.
    char buffer[16384];
    Com_StartCapture(buffer, sizeof(buffer), CollectFlush);
    run();
    // Stopping delivers what is still in the buffer, so the pieces can be joined only after it.
    Com_StopCapture();
    std::string all;
    for (const std::string &piece : flushed) all += piece;
    flushed.clear();
    return all;
  }

  // Raises a non-fatal error and returns the code that reached the
  // recovery point.
  static int RaiseAndCatch(errorCode_t code, const char *text) {
    try {
      // The text goes in as an argument, so percent signs in it reach the error routine unchanged.
      Com_Raise(code, "%s", text);
    } catch (const ComAbort &abort) {
      return abort.code;
    }
    return -1;
  }
};

// A buffer of 16 holds 15 characters and a terminator. The second text forces out the first, the
// 40 z's force out the second and are themselves cut to 15, and the stop delivers those. Although
// logfile is 2, neither the terminal nor the log receives anything.
TEST_F(PrintTest, CaptureTakesEverythingAndFlushesBeforeOverflow) {
  Cvar_SetString("logfile", "2");
  char buffer[16];
  testing::internal::CaptureStderr();
  Com_StartCapture(buffer, sizeof(buffer), CollectFlush);
  Com_Print("0123456789");
  Com_Print("abcdefgh");  // 8 + 10 >= 16: the first text is flushed first
  Com_Print("%s", std::string(40, 'z').c_str());
  Com_StopCapture();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  const std::vector<std::string> expected = {"0123456789", "abcdefgh", std::string(15, 'z')};
  EXPECT_EQ(flushed, expected);
}

// With a buffer of 8, "678" no longer fits behind "12345" since 3 + 5 >= 8, so the first flush
// happens there and the second at the stop. Each flush prints once, and that text must bypass the
// capture rather than enter the buffer being emptied.
TEST_F(PrintTest, TextPrintedDuringTheFlushGoesToTheTerminal) {
  static char buffer[8];
  Com_StartCapture(buffer, sizeof(buffer), [](const char *text) {
    flushed.push_back(text);
    Com_Print("inside flush\n");
  });
  testing::internal::CaptureStderr();
  Com_Print("12345");
  Com_Print("678");
  Com_StopCapture();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "inside flush\ninside flush\n");
  EXPECT_EQ(flushed, (std::vector<std::string>{"12345", "678"}));
}

// A missing buffer, size or callback each leaves the capture off, so the text reaches the
// terminal. The stop without an active capture must then flush nothing.
TEST_F(PrintTest, IncompleteCaptureArgumentsCaptureNothing) {
  char buffer[16];
  Com_StartCapture(nullptr, 16, CollectFlush);
  Com_StartCapture(buffer, 0, CollectFlush);
  Com_StartCapture(buffer, 16, nullptr);
  testing::internal::CaptureStderr();
  Com_Print("free\n");
  Com_StopCapture();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "free\n");
  EXPECT_TRUE(flushed.empty());
}

TEST_F(PrintTest, LongTextIsCutTo8191Characters) {
  std::string big(10000, 'q');
  EXPECT_EQ(Captured([&] { Com_Print("%s", big.c_str()); }), std::string(8191, 'q'));
  Cvar_SetString("logfile", "1");
  testing::internal::CaptureStderr();
  Com_Print("%s", big.c_str());
  std::string terminal = testing::internal::GetCapturedStderr();
  // Finding 8191 q's but not 8192 fixes the exact length without depending on other text around
  // them, such as the opening line of the log.
  EXPECT_NE(terminal.find(std::string(8191, 'q')), std::string::npos);
  EXPECT_EQ(terminal.find(std::string(8192, 'q')), std::string::npos);
  // In mode 1 the log is buffered, so it must be closed before it is read back.
  Com_CloseLogFiles();
  std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find(std::string(8191, 'q')), std::string::npos);
  EXPECT_EQ(log.find(std::string(8192, 'q')), std::string::npos);
}

TEST_F(PrintTest, DeveloperPrintIsCyanAndOnlyWithDeveloper) {
  Cvar_SetString("logfile", "2");
  EXPECT_EQ(Captured([] { Com_DevPrint("hidden %d\n", 1); }), "");
  testing::internal::CaptureStderr();
  Com_DevPrint("hidden\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(LogPath()));
  Cvar_SetString("developer", "1");
  EXPECT_EQ(Captured([] { Com_DevPrint("shown %d\n", 2); }), "^5shown 2\n");
}

// Setting logfile to 0 only pauses the log: "two" is lost, and the open file continues with
// "three". In mode 2 the text can be read back without closing the file.
TEST_F(PrintTest, LogOpensOnFirstPrintAndStopsWithLogfileZero) {
  Cvar_SetString("logfile", "2");
  Com_Print("one\n");
  Cvar_SetString("logfile", "0");
  Com_Print("two\n");
  Cvar_SetString("logfile", "2");
  Com_Print("three\n");  // the same file again, no second opening line
  std::string log = ReadFile(LogPath());
  ASSERT_EQ(log.rfind("logfile opened on ", 0), 0u) << log;
  size_t dateEnd = log.find('\n');
  EXPECT_EQ(log.substr(dateEnd, 2), "\n\n");  // the date line ends with a blank line
  EXPECT_EQ(log.substr(dateEnd + 2), "one\nthree\n");
}

TEST_F(PrintTest, FailedOpenIsReportedOnceAndSwitchesTheLogOff) {
  std::filesystem::create_directories(LogPath());  // a directory cannot be opened as the log
  Cvar_SetString("logfile", "1");
  testing::internal::CaptureStderr();
  Com_Print("a\n");
  Com_Print("b\n");
  std::string err = testing::internal::GetCapturedStderr();
  // The text reaches the terminal before the log is tried, so "a" comes ahead of the report. The
  // variable is then 0, so "b" causes no second attempt.
  EXPECT_EQ(err, "a\nOpening oconsole.log failed!\nb\n");
  EXPECT_EQ(Cvar_IntegerValue("logfile"), 0);
  EXPECT_STREQ(Cvar_StringValue("logfile"), "0");
}

// The close holds even though logfile is still 1, and a second close does no harm.
TEST_F(PrintTest, LogClosedForExitIsNeverOpenedAgain) {
  Cvar_SetString("logfile", "1");
  Com_Print("before close\n");
  Com_CloseLogFiles();
  Com_Print("after close\n");  // would truncate the log in modes 1 and 2
  Com_CloseLogFiles();
  std::string log = ReadFile(LogPath());
  EXPECT_NE(log.find("before close\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("after close"), std::string::npos) << log;
}

// The command queued before the error must not run, while one added afterwards must, so the buffer
// is emptied but stays usable. errorEntered has to be back at 0, or the next error would count as
// raised during this one.
TEST_F(PrintTest, DropPrintsTheBannerStoresTheMessageAndEmptiesTheBuffer) {
  Cbuf_AddText("testmark\n");
  int code = -1;
  std::string printed = Captured([&] { code = RaiseAndCatch(ERROR_DROP, "bad thing"); });
  EXPECT_EQ(code, ERROR_DROP);
  EXPECT_EQ(printed, "********************\nERROR: bad thing\n********************\n");
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "bad thing");
  EXPECT_STREQ(Cvar_StringValue("com_errorCode"), "1");
  EXPECT_EQ(errorEntered, 0);
  Cbuf_RunLines();
  EXPECT_EQ(markRuns, 0);
  Cbuf_AddText("testmark\n");
  Cbuf_RunLines();
  EXPECT_EQ(markRuns, 1);
}

TEST_F(PrintTest, DisconnectCodesPrintNoBannerAndOnlyCodeTwoStoresTheMessage) {
  std::string printed = Captured([] {
    EXPECT_EQ(RaiseAndCatch(ERROR_SERVER_DISCONNECT, "server left"), ERROR_SERVER_DISCONNECT);
  });
  EXPECT_EQ(printed, "");
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "server left");
  EXPECT_STREQ(Cvar_StringValue("com_errorCode"), "2");
  // A gap of 1000 ms keeps the second error out of the first one's rapid series. Code 3 then
  // updates com_errorCode but leaves the earlier message in place.
  fakeNow += 1000;
  EXPECT_EQ(RaiseAndCatch(ERROR_DISCONNECT, "quiet"), ERROR_DISCONNECT);
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "server left");
  EXPECT_STREQ(Cvar_StringValue("com_errorCode"), "3");
  EXPECT_EQ(errorEntered, 0);
}

// If the text were used as a format, "%s" and "%n" would read arguments that do not exist, and
// "%%" would shrink to one sign. Both the drop path and the fatal path are checked.
TEST_F(PrintTest, OutsideTextIsNeverAFormat) {
  const char *text = "100%s %n %d%%";
  std::string printed = Captured([&] { RaiseAndCatch(ERROR_DROP, text); });
  EXPECT_EQ(printed,
            std::string("********************\nERROR: ") + text + "\n********************\n");
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), text);
  EXPECT_EXIT(Com_Raise(ERROR_FATAL, "%s", "50% %s %n"), ExitedWithCode(1),
              "Sys_Error: 50% %s %n\n");
}

// Com_RunFrame catches the drop itself, so it returns normally here. The rest of the queued text
// goes with the error, which is why "testmark" has to be added again for the second frame.
TEST_F(PrintTest, DropInsideAFrameEndsItAndTheNextFrameRuns) {
  Cbuf_AddText("testdrop\ntestmark\n");
  std::string printed = Captured([] { Com_RunFrame(true); });
  EXPECT_NE(printed.find("ERROR: dropped by command"), std::string::npos) << printed;
  EXPECT_EQ(markRuns, 0);
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "dropped by command");
  Cbuf_AddText("testmark\n");
  Com_RunFrame(true);
  EXPECT_EQ(markRuns, 1);
}

// The fifth error of a series is fatal, so the series here stop short of it: three errors, then
// four, then four. The last three come at the same millisecond, and a gap of 0 still continues a
// series.
TEST_F(PrintTest, RapidSeriesCountsOnlyErrorsLessThan100MsApart) {
  // Gaps of 99 ms continue a series, 100 ms starts a new one.
  const int gaps[] = {99, 99, 99, 100, 99, 99, 99, 100, 0, 0, 0};
  for (int gap : gaps) {
    fakeNow += gap;
    ASSERT_EQ(RaiseAndCatch(ERROR_DROP, "again"), ERROR_DROP) << "after gap " << gap;
  }
}

TEST_F(PrintTest, FifthRapidErrorIsFatal) {
  auto series = [] {
    for (int i = 1; i <= 5; i++) {
      fakeNow += 50;
      try {
        Com_Raise(ERROR_DROP, "error %d", i);
      } catch (const ComAbort &) {
      }
    }
    // Reached only if the fifth error did not end the process; status 0 then fails the check for
    // status 1.
    exit(0);
  };
  EXPECT_EXIT(series(), ExitedWithCode(1), "Sys_Error: error 5\n");
}

TEST_F(PrintTest, FatalErrorsEndTheProcessAfterClosingTheLog) {
  auto fatal = [](errorCode_t code) {
    Cvar_SetString("logfile", "1");  // buffered: only the close writes it out
    Com_Print("before the end\n");
    Com_Raise(code, "the end %d", 7);
  };
  EXPECT_EXIT(fatal(ERROR_FATAL), ExitedWithCode(1), "Sys_Error: the end 7\n");
  // The child process wrote this log, and it must be read before the next check starts another
  // child that opens the log anew.
  EXPECT_NE(ReadFile(LogPath()).find("before the end\n"), std::string::npos);
  // A code outside the known ones is treated as fatal.
  EXPECT_EXIT(fatal((errorCode_t)9), ExitedWithCode(1), "Sys_Error: the end 7\n");
}

// The hook runs before the Sys_Error line is written and still sees code 1, the drop code. It is
// installed inside the child process, so it does not remain set for other tests.
TEST_F(PrintTest, BuildScriptMakesDropFatalAndKeepsTheCode) {
  auto run = [] {
    Cvar_SetString("com_buildScript", "1");
    Sys_SetErrorShutdown(
        [](const char *, int) { fprintf(stderr, "code=%s\n", Cvar_StringValue("com_errorCode")); });
    Com_Raise(ERROR_DROP, "built");
  };
  EXPECT_EXIT(run(), ExitedWithCode(1), "code=1\nSys_Error: built\n");
}

TEST_F(PrintTest, ErrorWhileHandlingAnErrorIsFatal) {
  auto run = [] {
    // The banner for "first" takes 21 + 13 + 21 = 55 characters and fits into 64, so the flush
    // comes at the stop and not while the banner is printed. The final message names the first
    // error, not the second.
    static char buffer[64];
    // The common tail stops the capture, which runs this flush while the
    // first error is being handled.
    Com_StartCapture(buffer, sizeof(buffer), [](const char *) { Com_Raise(ERROR_DROP, "second"); });
    Com_Raise(ERROR_DROP, "first");
  };
  EXPECT_EXIT(run(), ExitedWithCode(1), "Sys_Error: recursive error after: first\n");
}

}  // namespace
