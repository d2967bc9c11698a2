// The running process as a black box: command-line lines, standard input,
// signals and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include "support/engine_runner.h"

using namespace xorm_test;

namespace {

// Marks the end of startup on stderr. Tests wait for it before they send input or signals, and
// compare its position with other output to tell what ran before or after startup.
const char kReady[] = "--- Common Initialization Complete ---";

// Text in front of the first "+" belongs to no line and is dropped. RunRaw lets the test put "echo
// LEADING" at the very front of the list.
TEST(Process, CommandLineLinesRunAfterStartupAndLeadingTextNever) {
  EngineSandbox box;
  RunResult r = box.RunRaw({"echo", "LEADING", "+set", "dedicated", "1", "+set", "fs_basepath",
                            box.base(), "+echo", "first", "+echo", "second", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Find(r.err, "LEADING"), std::string::npos);
  size_t ready = Find(r.err, kReady);
  size_t first = Find(r.err, "first\n");
  size_t second = Find(r.err, "second\n");
  ASSERT_NE(first, std::string::npos) << r.err;
  EXPECT_LT(ready, first);
  EXPECT_LT(first, second);
}

TEST(Process, SetLinesApplyBeforeTheConfigurationFiles) {
  EngineSandbox box;
  // A variable's name alone prints its value.
  box.WriteBase("rodave3/default.cfg", "early\n");
  // The configuration file holds only the name "early", so it can print EARLY_VALUE only if the
  // "+set" line has already created the variable. Finding the value before the ready text places
  // both steps within startup.
  RunResult r = box.Run({"+set", "early", "EARLY_VALUE", "+quit"});
  EXPECT_EQ(r.status, 0);
  size_t ran = Find(r.err, "EARLY_VALUE");
  ASSERT_NE(ran, std::string::npos) << r.err;
  EXPECT_LT(ran, Find(r.err, kReady));
}

TEST(Process, CommandLinePasswordIsNoVariableAndLeavesTheArguments) {
  EngineSandbox box;
  auto p = box.Start({"+set", "rconPassword2", "hunter2"});
  ASSERT_TRUE(p->WaitForText(kReady, 30000));
  // The kernel separates the arguments in this file with NUL bytes. Copying the stream buffer
  // keeps them, and std::string::find searches past them, so the password would be found in any
  // argument.
  std::ifstream cmdline("/proc/" + std::to_string(p->pid()) + "/cmdline");
  std::stringstream args;
  args << cmdline.rdbuf();
  EXPECT_EQ(args.str().find("hunter2"), std::string::npos);
  // A variable's name alone would print its value, so "Unknown command" shows that no such
  // variable exists. The "total cvars" line proves that the list was really printed, which gives
  // meaning to the name's absence from it.
  p->WriteInput("rconPassword2\ncvarlist\nquit\n");
  RunResult r = p->Finish(30000);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Find(r.err, "Unknown command \"rconPassword2"), std::string::npos) << r.err;
  EXPECT_NE(Find(r.err, "total cvars"), std::string::npos) << r.err;
  EXPECT_EQ(Find(r.err, "hunter2"), std::string::npos);
  // The spaces on both sides match the name as a list entry but not the quoted name in the
  // "Unknown command" message.
  EXPECT_EQ(Find(r.err, " rconPassword2 "), std::string::npos);
}

TEST(Process, StandardInputRunsWholeLinesOnly) {
  EngineSandbox box;
  auto p = box.Start({});
  ASSERT_TRUE(p->WaitForText(kReady, 30000));
  // The first write ends in the middle of a word. If the process ran what it had read so far, "ec"
  // and "ho joined" would each be reported as an unknown command, which the last check rules out.
  p->WriteInput("ec");
  p->WriteInput("ho joined\n//echo slashed\n");
  // Waiting here ensures that the complete lines have run before the unfinished one is sent, so
  // the two cases stay apart.
  ASSERT_TRUE(p->WaitForText("slashed\n", 30000));
  // An unfinished last line still runs at the end of input.
  p->WriteInput("echo tail\nquit");
  // "quit" has no newline, so only the end of input can make it run. Without this close the
  // process would go on waiting for the rest of the line.
  p->CloseInput();
  RunResult r = p->Finish(30000);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Find(r.err, "joined\n"), std::string::npos) << r.err;
  EXPECT_NE(Find(r.err, "tail\n"), std::string::npos) << r.err;
  EXPECT_EQ(Find(r.err, "Unknown command"), std::string::npos) << r.err;
}

// The word after "quit" must not turn the exit into a failure. Both lines arrive through standard
// input, with no command-line lines given.
TEST(Process, QuitWithAReasonEndsWithZero) {
  EngineSandbox box;
  RunResult r = box.Run({}, "echo piped\nquit bye\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Find(r.err, "piped\n"), std::string::npos);
}

TEST(Process, TerminateSignalShutsDownInOrder) {
  EngineSandbox box;
  // Each signal ends its process, so every round starts a new one.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    auto p = box.Start({});
    ASSERT_TRUE(p->WaitForText(kReady, 30000));
    p->Signal(sig);
    RunResult r = p->Finish(30000);
    EXPECT_EQ(r.status, 0) << sig;
    // Status 0 together with signal 0 means that the process caught the signal and exited by
    // itself; the default action would have killed it. For SIGTERM, which is 15, stdout must be
    // exactly "Received signal 15, exiting...".
    EXPECT_EQ(r.signal, 0) << sig;
    EXPECT_EQ(r.out, "Received signal " + std::to_string(sig) + ", exiting...\n") << sig;
  }
}

TEST(Process, CrashSignalEndsWithFailure) {
  EngineSandbox box;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    auto p = box.Start({});
    ASSERT_TRUE(p->WaitForText(kReady, 30000));
    // The signal is sent from outside, so no real fault happens in the process. It must still exit
    // by itself with status 1 and not be killed. Stdout is only searched, because other text may
    // surround the message.
    p->Signal(sig);
    RunResult r = p->Finish(30000);
    EXPECT_EQ(r.status, 1) << sig;
    EXPECT_EQ(r.signal, 0) << sig;
    EXPECT_NE(Find(r.out, "Received signal " + std::to_string(sig)), std::string::npos) << sig;
  }
}

TEST(Process, InterruptIsIgnored) {
  EngineSandbox box;
  auto p = box.Start({});
  ASSERT_TRUE(p->WaitForText(kReady, 30000));
  // The default action of SIGINT would end the process. The echo that follows proves that it still
  // runs and reads its input, and "quit" gives the normal exit.
  p->Signal(SIGINT);
  p->WriteInput("echo alive\nquit\n");
  RunResult r = p->Finish(30000);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Find(r.err, "alive\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(Process, ChangingDedicatedSwitchesTheClientOff) {
  EngineSandbox box;
  // A client process does not read standard input; once "dedicated" takes
  // effect in the next frame, the process runs as a dedicated server and
  // does.
  RunResult r = box.Run({"+seta", "dedicated", "1"}, "echo switched\nquit\n", 30000, false);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(Find(r.err, "dedicated will be changed upon restarting."), std::string::npos) << r.err;
  EXPECT_NE(Find(r.err, "switched\n"), std::string::npos) << r.err;
}

}  // namespace
