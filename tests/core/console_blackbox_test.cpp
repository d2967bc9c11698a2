// Commands, scripts and memory figures of the running engine.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_runner.h"

using namespace xorm_test;

namespace {

// Each test launches the engine in its own sandbox with commands given as "+" arguments, then
// checks the exit status and the captured console text. The expected strings span several output
// lines, so they pin the order of the output and the absence of anything printed in between. An
// ordinary run must quit with status 0, while a startup the engine refuses must end with another
// status.
TEST(ConsoleBlackBox, TokenizerRulesOnTheCommandLine) {
  EngineSandbox box;
  RunResult r = box.Run(
      {"+echo a // c", "+echo velmo://1.2.3.4", "+echo \"x;y\"", "+echo one; echo two", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r, "\na\nvelmo://1.2.3.4\nx;y\none\ntwo\n")) << r.err;
}

TEST(ConsoleBlackBox, ExecRunsScriptsBeforeQueuedText) {
  EngineSandbox box;
  box.WriteBase("rodave3/t.cfg", "echo inside one\necho inside two\n");
  // exec places the script ahead of the text still waiting, so both "inside" lines must print
  // before "after".
  RunResult r = box.Run({"+exec t", "+echo after", "+execq t", "+exec nofile", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r,
                  "execing t.cfg\ninside one\ninside two\nafter\ninside one\ninside two\n"
                  "couldn't exec nofile.cfg\n"))
      << r.err;
  // The inner search finds "after" and the outer one starts there, which skips the line the first
  // exec rightly printed.
  EXPECT_EQ(Find(r.err, "execing t.cfg", Find(r.err, "after")),
            std::string::npos);  // execq is quiet
}

TEST(ConsoleBlackBox, ScriptLargerThanTheBufferRunsNothing) {
  EngineSandbox box;
  // Padding consists of comment lines only, so this echo is the one command in the script. Its
  // absence from the output proves the whole script was dropped, not just the part that did not
  // fit.
  std::string text = "echo FIRSTLINE\n";
  while (text.size() < 70000) text += "// padding padding padding padding padding\n";
  box.WriteBase("rodave3/big.cfg", text);
  RunResult r = box.Run({"+exec big", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r, "execing big.cfg\nCbuf_InsertText overflowed\n")) << r.err;
  EXPECT_FALSE(Has(r, "FIRSTLINE"));
}

TEST(ConsoleBlackBox, UnknownCommandsAndListing) {
  EngineSandbox box;
  RunResult r = box.Run({"+nosuchcmd x", "+cmdlist *xec*", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r, "Unknown command \"nosuchcmd^7\"")) << r.err;
  // The pattern *xec* matches exec and execq, so the count covers the matches rather than every
  // command.
  size_t list = Find(r.err, "2 commands\n");
  ASSERT_NE(list, std::string::npos) << r.err;
  EXPECT_TRUE(Has(r, "\nexec\n") && Has(r, "\nexecq\n")) << r.err;
}

TEST(ConsoleBlackBox, LineOverTheLimitIsNotRunInPieces) {
  // The length is 5 + 1018 + 12 = 1035. A cut after 1023 characters would leave exactly "echo
  // TAILRAN" as the next command.
  EngineSandbox box;
  // The tail of the long line would be a command of its own if it were cut.
  std::string line = "echo " + std::string(1018, 'x') + "echo TAILRAN";
  box.WriteBase("rodave3/long.cfg", line + "\necho NEXT\n");
  RunResult r = box.Run({"+exec long", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r, "dropped a command line of 1035 characters")) << r.err;
  EXPECT_FALSE(Has(r, "TAILRAN"));
  EXPECT_TRUE(Has(r, "\nNEXT\n"));
}

TEST(ConsoleBlackBox, WaitDelaysAndDoesNotLoseCommands) {
  EngineSandbox box;
  RunResult r = box.Run({"+echo before", "+wait 3", "+echo after", "+quit"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r, "before\nafter\n")) << r.err;
}

TEST(MemoryBlackBox, MeminfoAtTheDefaults) {
  EngineSandbox box;
  RunResult r = box.Run({"+meminfo", "+quit"});
  EXPECT_EQ(r.status, 0);
  // 536870912 bytes is 512 * 1024 * 1024; the zones below are 12 MiB and 512 KiB.
  EXPECT_TRUE(Has(r, "536870912 bytes total hunk\n\n       0 low mark\n")) << r.err;
  EXPECT_TRUE(Has(r, "\n12582912 bytes total main zone\n\n")) << r.err;
  EXPECT_TRUE(Has(r, "\n  524288 bytes total small zone\n\n")) << r.err;
  EXPECT_TRUE(Has(r, " bytes in botlib\n")) << r.err;
}

TEST(MemoryBlackBox, SizesTooLargeToAllocateAreRefusedAtStartup) {
  EngineSandbox box;
  struct {
    const char *variable, *value, *message;
  } cases[] = {
      {"com_hunkMegs", "4096", "Hunk data failed to allocate 4096 megs"},
      {"com_zoneMegs", "2048", "Zone data failed to allocate 2048 megs"},
  };
  // 4096 megs is 2^32 bytes and 2048 megs is 2^31, one more than a signed 32-bit int can hold. The
  // missing completion line shows that startup stopped early.
  for (const auto &c : cases) {
    RunResult r = box.Run({"+set", c.variable, c.value, "+quit"});
    EXPECT_NE(r.status, 0) << c.variable;
    EXPECT_TRUE(Has(r, c.message)) << r.err;
    EXPECT_FALSE(Has(r, "--- Common Initialization Complete ---")) << c.variable;
  }
}

}  // namespace
