// Console variables seen from outside: the engine run with command lines
// and scripts, its console text compared.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_runner.h"

namespace {

using namespace xorm_test;

// Runs the whole engine and compares its console text, mostly through tables of cases that
// RunCases plays one by one. A case holds the command line, the texts that must appear in order
// and the texts that must not appear at all. Tests that need commands typed after startup, or an
// exit status other than 0, call the sandbox directly instead.
struct Case {
  std::vector<std::string> args;
  std::vector<std::string> expected;  // each must appear, in this order
  std::vector<std::string> absent;
};

// Each case starts its own engine in a new sandbox, so no variable carries over from one row to
// the next.
void RunCases(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    EngineSandbox box;
    std::vector<std::string> args = c.args;
    // Rows leave out "+quit", because it is added here; without it nothing in the row would end
    // the run.
    args.push_back("+quit");
    RunResult r = box.Run(args);
    std::string line;
    for (const auto &a : c.args) line += a + " ";
    EXPECT_EQ(r.status, 0) << line << r.err;
    size_t at = 0;
    for (const std::string &text : c.expected) {
      size_t found = Find(r.err, text, at);
      EXPECT_NE(found, std::string::npos) << line << "\nmissing: " << text << "\n" << r.err;
      // The next search begins behind this match, so a text listed twice must be printed twice.
      // After a miss the position stays put, and the remaining texts are still looked for and
      // reported.
      if (found != std::string::npos) at = found + text.size();
    }
    for (const std::string &text : c.absent) EXPECT_FALSE(Has(r, text)) << line << text;
  }
}

// A bad value is corrected rather than refused: 5000 is clamped to 1000, -3 to 0, 2.5 is cut to 2,
// and abc falls back to 125. The last row bars "WARNING" from the entire output, startup text
// included.
TEST(CvarBlackBox, ValidationWarnings) {
  RunCases({
      {{"+seta", "com_maxfps", "5000", "+print", "com_maxfps"},
       {"WARNING: cvar 'com_maxfps' is out of range (max '1000'), setting to '1000'\n",
        "\"com_maxfps\" is:\"1000^7\""}},
      {{"+seta", "com_maxfps", "-3"},
       {"WARNING: cvar 'com_maxfps' is out of range (min '0'), setting to '0'\n"}},
      {{"+seta", "com_maxfps", "2.5", "+print", "com_maxfps"},
       {"WARNING: cvar 'com_maxfps' must be integral, setting to '2'\n", "is:\"2^7\""}},
      {{"+seta", "com_maxfps", "abc", "+print", "com_maxfps"},
       {"WARNING: cvar 'com_maxfps' must be numeric, setting to '125'\n", "is:\"125^7\""}},
      {{"+seta", "com_maxfps", "333", "+print", "com_maxfps"},
       {"\"com_maxfps\" is:\"333^7\""},
       {"WARNING"}},
  });
}

// Refusals come in three forms: read only, write protected, and latched, where the present value
// stays and the new one waits for a restart. The two vm_rtChecks rows differ in the command word:
// seta comes too late and leaves 15, while set takes effect early and gives 3.
TEST(CvarBlackBox, ProtectionRules) {
  RunCases({
      {{"+seta", "version", "x", "+print", "version"},
       {"version is read only.\n",
        "\"version\" is:\"Xorm votr2021 macos-x86_64 Oct 16 2021^7\"\n"}},
      {{"+seta", "vm_rtChecks", "0", "+print", "vm_rtChecks"},
       {"vm_rtChecks is write protected.\n", "\"vm_rtChecks\" is:\"15^7\""}},
      // Given on the command line before registration, the value survives it.
      {{"+set", "vm_rtChecks", "3", "+print", "vm_rtChecks"},
       {"\"vm_rtChecks\" is:\"3^7\" default:\"15^7\""}},
      // The sandbox's own set lines for the protected paths apply twice at
      // start-up; the second time changes nothing and says nothing.
      {{"+print", "fs_basepath"},
       {"\"fs_basepath\" is:"},
       {"fs_basepath is write protected.", "fs_homepath is write protected."}},
      {{"+seta", "dedicated", "0", "+print", "dedicated"},
       {"dedicated will be changed upon restarting.\n",
        "\"dedicated\" is:\"1^7\" default:\"0^7\"\nlatched: \"0\"\n"}},
  });
}

// Lookup ignores case but the first spelling, MyVar, is the one kept. A name with a percent sign
// is stored as BADNAME. Toggling a variable that does not exist yet gives the first value, 1, and
// the second toggle gives 2. Division by zero leaves 7 alone, so adding n to itself gives 14.
TEST(CvarBlackBox, NamesAndCommands) {
  RunCases({
      {{"+set", "MyVar", "1", "+set", "myvar", "2", "+print", "MYVAR"}, {"\"MyVar\" is:\"2^7\""}},
      {{"+set", "a%b", "1", "+print", "BADNAME"},
       {"invalid cvar name string: a%b\n", "\"BADNAME\" is:\"1^7\""}},
      {{"+toggle", "t", "1", "2", "3", "+toggle", "t", "1", "2", "3", "+print", "t"},
       {"\"t\" is:\"2^7\""}},
      {{"+set", "n", "7", "+varfunc", "div", "n", "0", "+varfunc", "add", "n", "n", "+print", "n"},
       {"\"n\" is:\"14^7\""}},
      {{"+set", "u", "1", "+unset", "u", "+print", "u", "+unset", "version"},
       {"Cvar u does not exist.\n", "Error: unset: Variable version is not user created.\n"}},
      {{"+cvarlist", "vers"},
       {"S  R      version \"Xorm votr2021 macos-x86_64 Oct 16 2021\"\n", " total cvars\n",
        " cvar indexes\n"}},
  });
}

TEST(CvarBlackBox, VariableNameAsCommandFromInput) {
  EngineSandbox box;
  // These lines arrive as console input. "speed 4 5" assigns both words as one value, while the
  // default stays at the 3 the variable was created with.
  RunResult r = box.Run({}, "set speed 3\nspeed\nspeed 4 5\nspeed\nquit\n");
  EXPECT_TRUE(Has(r, "\"speed\" is:\"3^7\" default:\"3^7\"\n")) << r.err;
  EXPECT_TRUE(Has(r, "\"speed\" is:\"4 5^7\" default:\"3^7\"\n")) << r.err;
}

TEST(CvarBlackBox, CvarRestartRemovesUserVariables) {
  // On the command line "cvar_restart" only skips the configuration files.
  EngineSandbox box;
  RunResult r = box.Run({"+set", "u", "1"}, "cvar_restart\nprint u\nquit\n");
  EXPECT_TRUE(Has(r, "Cvar u does not exist.\n")) << r.err;
}

TEST(CvarBlackBox, CreatingVariable2049IsFatal) {
  EngineSandbox box;
  std::string script;
  // 2100 names exceed the 2048 slots whatever number the engine itself has taken. At about 30 KB
  // the script stays well below the 70000 bytes that overflow the command buffer.
  for (int i = 0; i < 2100; i++) script += "set many" + std::to_string(i) + " 1\n";
  box.WriteBase("rodave3/many.cfg", script);
  RunResult r = box.Run({"+exec", "many", "+quit"});
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(Has(r, "Error: Too many cvars, cannot create a new one!")) << r.err;
}

}  // namespace
