// The terminal console at a terminal: the prompt, editing, completion,
// history, colours and the terminal given back on every way out.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/engine_runner.h"
#include "support/pty_runner.h"

using namespace xorm_test;

namespace {

constexpr int kWait = 20000;
constexpr const char *kStarted = "Started tty console (use +set ttycon 0 to disable)";

class TerminalConsole : public ::testing::Test {
 protected:
  std::unique_ptr<PtyProcess> Start(const std::vector<std::string> &args = {},
                                    const std::string &term = "xterm") {
    std::vector<std::string> env = box_.Env();
    env.push_back("TERM=" + term);
    auto p = std::make_unique<PtyProcess>(box_.Args(args), env);
    return p;
  }
  // Starts and waits for the first prompt.
  std::unique_ptr<PtyProcess> StartAtPrompt(const std::vector<std::string> &args = {}) {
    auto p = Start(args);
    EXPECT_TRUE(p->WaitFor(kStarted, kWait)) << p->Screen();
    EXPECT_TRUE(p->WaitFor("\n]", kWait)) << p->Screen();
    return p;
  }
  // Types a line and waits until its output is followed by a fresh prompt.
  static void Enter(PtyProcess &p, const std::string &line, const std::string &expected) {
    p.Type(line + "\r");
    EXPECT_TRUE(p.WaitFor(expected, kWait)) << p.Screen();
  }
  static bool Canonical(const PtyProcess &p) {
    termios modes = p.Modes();
    return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
  }

  EngineSandbox box_;
};

TEST_F(TerminalConsole, PromptEchoAndEditing) {
  auto p = StartAtPrompt();
  EXPECT_FALSE(Canonical(*p));
  Enter(*p, "echo abc", "]echo abc\n]\b \babc\n]");
  Enter(*p,
        "echo abx\x7f"
        "c",
        "abx\b \bc\n]\b \babc\n]");
  Enter(*p, "\\/echo slashes", "slashes\n]");
  p->Type("quit\r");
  EXPECT_EQ(p->Finish(kWait), 0);
  EXPECT_TRUE(Canonical(*p));
}

TEST_F(TerminalConsole, TabCompletion) {
  auto p = StartAtPrompt({"+set developer 1"});
  p->Type("cmdl\t");
  // The typed text and the prompt are erased and the line drawn again.
  EXPECT_TRUE(p->WaitFor("]cmdl\b \b\b \b\b \b\b \b\b \b]\\cmdlist ", kWait)) << p->Screen();
  p->Type("\r");
  EXPECT_TRUE(p->WaitFor(" commands\n]", kWait)) << p->Screen();
  p->Type("ex\t");
  EXPECT_TRUE(p->WaitFor("]\\exec\n    exec\n    execq\n]\\exec", kWait)) << p->Screen();
  p->Type("\x15");  // a control byte alone is dropped
  EXPECT_TRUE(p->WaitFor("dropping ISCTL sequence: 21, tty_erase: 127\n", kWait)) << p->Screen();
  p->Type("\r");
  EXPECT_TRUE(p->WaitFor("exec <filename> : execute a script file\n", kWait)) << p->Screen();
  p->Type("exec def\t");  // file names through the command's completion
  EXPECT_TRUE(p->WaitFor("]\\exec default.cfg ", kWait)) << p->Screen();
  p->Type("\r");
  EXPECT_TRUE(p->WaitFor("execing default.cfg\n", kWait, 2)) << p->Screen();
  p->Type("quit\r");
  EXPECT_EQ(p->Finish(kWait), 0);
}

// Every escape sequence discards the input typed after it, so each key
// waits for its effect: the line erased ("\b \b") and drawn again.
TEST_F(TerminalConsole, HistoryKeysAlsoAfterARestart) {
  {
    auto p = StartAtPrompt();
    Enter(*p, "echo first", "first\n]");
    Enter(*p, "echo second", "second\n]");
    p->Type("\033[A");
    EXPECT_TRUE(p->WaitFor("\b \b]echo second", kWait)) << p->Screen();
    p->Type("\033[A");
    EXPECT_TRUE(p->WaitFor("\b \b]echo first", kWait)) << p->Screen();
    p->Type("\033[B");
    EXPECT_TRUE(p->WaitFor("\b \b]echo second", kWait, 2)) << p->Screen();
    p->Type("\r");
    EXPECT_TRUE(p->WaitFor("second\n]", kWait, 2)) << p->Screen();
    p->Type("quit\r");
    EXPECT_EQ(p->Finish(kWait), 0);
  }
  auto p = StartAtPrompt();
  p->Type("\033OA");
  EXPECT_TRUE(p->WaitFor("\b \b]quit", kWait)) << p->Screen();  // the last line of the last run
  p->Type("\033OA");
  EXPECT_TRUE(p->WaitFor("\b \b]echo second", kWait)) << p->Screen();
  p->Type("\r");
  EXPECT_TRUE(p->WaitFor("second\n]", kWait)) << p->Screen();
  p->Type("quit\r");
  EXPECT_EQ(p->Finish(kWait), 0);
}

TEST_F(TerminalConsole, ColoursAndControlCharacters) {
  auto p = StartAtPrompt({"+set ttycon_ansicolor 1"});
  Enter(*p, "echo ^1red^7", "\033[31mred\033[0m\033[0m\n]");
  Enter(*p, "echo ^9x^", "]\b \bx\033[0m\n]");
  p->Type("\f");
  EXPECT_TRUE(p->WaitFor("\033c]", kWait)) << p->Screen();
  p->Type("quit\r");
  EXPECT_EQ(p->Finish(kWait), 0);

  // Without raw mode, colour codes pass unchanged; control characters never.
  RunResult r =
      box_.Run({"+echo \"^1a\033[2Jb\x07"
                "c\x7f\"",
                "+quit"});
  EXPECT_TRUE(Has(r, "\n^1a?[2Jb?c?\n")) << r.err;
}

TEST_F(TerminalConsole, TerminalIsGivenBackOnEveryExit) {
  struct Exit {
    const char *what;
    std::vector<std::string> args;
    std::string typed;
    int signal;
    int status;
  };
  const Exit exits[] = {
      {"fatal error", {"+set developer 1"}, "error\r", 0, 1},
      {"terminate signal", {}, "", SIGTERM, 0},
      {"crash signal", {"+set developer 1"}, "crash\r", 0, 1},
  };
  for (const Exit &e : exits) {
    auto p = StartAtPrompt(e.args);
    EXPECT_FALSE(Canonical(*p)) << e.what;
    if (!e.typed.empty()) p->Type(e.typed);
    if (e.signal) p->Signal(e.signal);
    EXPECT_EQ(p->Finish(kWait), e.status) << e.what << "\n" << p->Screen();
    EXPECT_TRUE(Canonical(*p)) << e.what;
  }
}

TEST_F(TerminalConsole, UnsuitableTerminalFallsBack) {
  auto p = Start({"+set dedicated 0"}, "dumb");
  EXPECT_TRUE(p->WaitFor("stdin is not a tty, tty console mode failed\n", kWait)) << p->Screen();
  EXPECT_TRUE(Canonical(*p));
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Finish(kWait), 0);
}

TEST(AnsiColors, ColourCodesBecomeSequences) {
  struct Case {
    const char *text;
    int size;
    const char *out;
  };
  const Case cases[] = {
      {"^1red^7\n", 64, "\033[31mred\033[0m\033[0m\n"},
      {"^0^1^2^3^4^5^6^7", 64, "\033[30m\033[31m\033[32m\033[33m\033[34m\033[36m\033[35m\033[0m"},
      {"^9x^a^^y", 64, "xy"},
      {"end^", 64, "end"},
      {"line^\nnext", 64, "line\033[0m\nnext"},  // no colour code before a line feed
      {"abcdef", 4, "abc"},
      {"ab^1cd", 7, "ab"},  // a sequence is never cut
      {"ab^1cd", 9, "ab\033[31mc"},
      {"", 8, ""},
  };
  for (const Case &c : cases) {
    char out[64];
    memset(out, 'z', sizeof(out));
    Sys_ANSIColorize(c.text, out, c.size);
    EXPECT_STREQ(out, c.out) << c.text << " / " << c.size;
  }
  char out[4] = "zz";
  Sys_ANSIColorize(nullptr, out, sizeof(out));
  EXPECT_STREQ(out, "");
  Sys_ANSIColorize("x", nullptr, 4);  // nothing to write to
}

}  // namespace
