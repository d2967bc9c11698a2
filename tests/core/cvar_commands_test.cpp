// The console commands over variables and the variable-name fallback.
#include <climits>
#include <cstdlib>
#include <string>

#include "core/cvar_local.h"
#include "cvar_fixture.h"

namespace {

using cvar_test::CvarTest;

// Runs the console commands for variables inside the test process. Run executes one line and
// returns what it printed, and Value, Cvar_FlagsOf and Cvar_Find then show what became of the
// store. An empty result from Run means the command had nothing to report. The fixture resets the
// store before each test, and tables whose rows could affect each other reset it again per row.
TEST_F(CvarTest, ToggleCyclesThroughItsValues) {
  struct Case {
    const char *current, *line, *expected;
  };
  // With a list, the current value moves to its successor, the last wraps to the first, and an
  // unlisted value such as 7 also goes to the first. Matching respects case: "A" is not "a", so
  // the result is "a" and not "b". Without a list, zero becomes 1 and any other number 0; "abc"
  // counts as zero.
  const Case cases[] = {
      {"3", "toggle t 1 2 3", "1"}, {"2", "toggle t 1 2 3", "3"}, {"7", "toggle t 1 2 3", "1"},
      {"1", "toggle t 1 2 3", "2"}, {"0", "toggle t", "1"},       {"5", "toggle t", "0"},
      {"abc", "toggle t", "1"},     {"A", "toggle t a b", "a"},
  };
  for (const Case &c : cases) {
    Cvar_SetString("t", c.current);
    EXPECT_EQ(Run(c.line), "") << c.line;
    EXPECT_EQ(Value("t"), c.expected) << c.current << " / " << c.line;
  }
  EXPECT_EQ(Run("toggle"), "usage: toggle <variable> [value1, value2, ...]\n");
  EXPECT_EQ(Run("toggle t 1"), "toggle: nothing to toggle to\n");
  // A missing variable is created as though it had been 0, and is marked as made by the user.
  Run("toggle fresh");
  EXPECT_EQ(Value("fresh"), "1");
  EXPECT_EQ(Cvar_FlagsOf("fresh") & CVAR_FROM_USER, CVAR_FROM_USER);
  Cvar_Get("locked", "0", CVAR_ROM);
  EXPECT_EQ(Run("toggle locked"), "locked is read only.\n");
}

TEST_F(CvarTest, SetCommandsAddTheirFlagEvenWhenRefused) {
  struct Case {
    const char *word;
    uint32_t flag;
  };
  // The last row shows that command words are matched without regard to case.
  const Case cases[] = {{"set", 0},
                        {"seta", CVAR_ARCHIVE},
                        {"sets", CVAR_SERVERINFO},
                        {"setu", CVAR_USERINFO},
                        {"SETA", CVAR_ARCHIVE}};
  for (const Case &c : cases) {
    // Without this reset, the flags added by the previous word would still be on both variables.
    Cvar_ResetStore();
    Cvar_Get("rom", "1", CVAR_ROM);
    std::string word = c.word;
    EXPECT_EQ(Run(word + " rom 2"), "rom is read only.\n");
    // The value is refused but the flag is added all the same. CVAR_IS_MODIFIED is masked out
    // because it is not what this test compares.
    EXPECT_EQ(Cvar_FlagsOf("rom") & ~CVAR_IS_MODIFIED, CVAR_ROM | c.flag) << c.word;
    EXPECT_EQ(cvar_changedFlags & c.flag, c.flag);
    // The words are joined with single spaces, so the double space and the quotes do not survive.
    Run(word + " fresh a  b \"c d\"");
    EXPECT_EQ(Value("fresh"), "a b c d");
    EXPECT_EQ(Cvar_FlagsOf("fresh") & ~CVAR_IS_MODIFIED, CVAR_FROM_USER | c.flag) << c.word;
    EXPECT_EQ(Run(word), "usage: " + word + " <variable> <value>\n");
    // A name without a value prints the variable instead of emptying it.
    EXPECT_EQ(Run(word + " fresh"), "\"fresh\" is:\"a b c d^7\" default:\"a b c d^7\"\n");
  }
}

TEST_F(CvarTest, PrintDescribesAVariable) {
  cvar_t *var = Cvar_Get("l", "2", CVAR_LATCH);
  Cvar_AttachDescription(var, "Line one\nline two");
  // An empty description must not replace the one already attached.
  Cvar_AttachDescription(var, "");
  Cvar_SetUser("l", "3");
  EXPECT_EQ(Run("print l"),
            "\"l\" is:\"2^7\" default:\"2^7\"\nlatched: \"3\"\nLine one\nline two\n");
  Cvar_Get("r", "x", CVAR_ROM);
  // A read-only variable is printed without its default, and under its stored name even when asked
  // for in another case.
  EXPECT_EQ(Run("print R"), "\"r\" is:\"x^7\"\n");
  EXPECT_EQ(Run("print nothing"), "Cvar nothing does not exist.\n");
  EXPECT_EQ(Run("print"), "usage: print <variable>\n");
  EXPECT_EQ(Run("print a b"), "usage: print <variable>\n");
}

TEST_F(CvarTest, VariableNameAsACommand) {
  Cvar_Get("Name", "1", 0);
  EXPECT_EQ(Run("name"), "\"Name\" is:\"1^7\" default:\"1^7\"\n");
  Run("NAME two  words");
  EXPECT_EQ(Value("name"), "two words");
  // Splitting the line fills the arguments without running it, so the fallback can be called
  // directly. Its result of 0 says the word was no variable.
  Cmd_SplitLine("unknownvar 1");
  EXPECT_EQ(Cvar_HandleConsoleName(), 0);
}

TEST_F(CvarTest, ResetAndUnset) {
  Cvar_Get("r", "1", 0);
  Cvar_SetString("r", "2");
  Run("reset r");
  EXPECT_EQ(Value("r"), "1");
  EXPECT_EQ(Run("reset"), "usage: reset <variable>\n");
  // Resetting a missing variable is silent and must not create it.
  EXPECT_EQ(Run("reset missing"), "");
  EXPECT_EQ(Cvar_Find("missing"), nullptr);

  Cvar_SetUser("mine", "1");
  EXPECT_EQ(Run("unset MINE"), "");
  EXPECT_EQ(Cvar_Find("mine"), nullptr);
  EXPECT_EQ(Run("unset r"), "Error: unset: Variable r is not user created.\n");
  EXPECT_EQ(Run("unset missing"), "");
  EXPECT_EQ(Run("unset"), "Usage: unset <varname>\n");
}

struct VarFuncCase {
  const char *current;  // NULL: the variable is missing
  // Copied to the variable's validate field; it decides between integer and float arithmetic. It
  // has no effect in rows without a starting value.
  cvarValidate_t type;
  const char *line, *expected;
};

// Whole results are written without decimals, others with six. The arithmetic is single precision,
// which is why 1e16 * 1e16 yields a long inexact number and adding 1 to 3e38 changes nothing.
TEST_F(CvarTest, VarFuncArithmetic) {
  // For integer variables the operand is cut first: 5 * 1.5 becomes 5 * 1 = 5, not 7. mod uses
  // integers for either type, so 7.9 mod 3 is 1. An operand may name a variable: 5 + other is 5 +
  // 12 = 17. The last two arguments are limits: 5 + 10 is capped to 8, 5 - 10 is raised to 0, and
  // "-" leaves a limit out. sin and cos ignore the current value and create a missing variable.
  const VarFuncCase cases[] = {
      {"5", CVAL_NONE, "varfunc add v 3", "8"},
      {"5", CVAL_NONE, "varfunc ADD v 0.5", "5.500000"},
      {"5", CVAL_NONE, "varfunc sub v 7", "-2"},
      {"5", CVAL_NONE, "varfunc mul v 1.5", "7.500000"},
      {"5", CVAL_INTEGER, "varfunc mul v 1.5", "5"},
      {"7", CVAL_NONE, "varfunc div v 2", "3.500000"},
      {"7", CVAL_INTEGER, "varfunc div v 2", "3"},
      {"7", CVAL_NONE, "varfunc div v 0", "7"},
      {"2.5", CVAL_NONE, "varfunc div v 0", "2.500000"},
      {"-7", CVAL_INTEGER, "varfunc mod v 3", "-1"},
      {"7.9", CVAL_NONE, "varfunc mod v 3", "1"},
      {"7", CVAL_NONE, "varfunc mod v 0", "7"},
      {"5", CVAL_NONE, "varfunc add v other", "17"},
      {"5", CVAL_NONE, "varfunc add v -", "5"},
      {"5", CVAL_NONE, "varfunc add v 10 0 8", "8"},
      {"5", CVAL_NONE, "varfunc sub v 10 0 8", "0"},
      {"5", CVAL_NONE, "varfunc add v 1 - 5", "5"},
      {"0", CVAL_NONE, "varfunc cos v 0", "1"},
      {"9", CVAL_NONE, "varfunc sin v 0", "0"},
      {nullptr, CVAL_NONE, "varfunc cos v 0", "1"},
      {nullptr, CVAL_NONE, "varfunc sin v 1", "0.841471"},
      // 32-bit results wrap; nothing traps
      {"-2147483648", CVAL_INTEGER, "varfunc div v -1", "-2147483648"},
      {"-2147483648", CVAL_INTEGER, "varfunc mod v -1", "0"},
      {"2147483647", CVAL_INTEGER, "varfunc add v 1", "-2147483648"},
      {"65536", CVAL_INTEGER, "varfunc mul v 65536", "0"},
      // large floats are written whole, not cut to a shorter number
      {"1e16", CVAL_NONE, "varfunc mul v 1e16", "100000003318135351409612647563264.000000"},
      {"3e38", CVAL_NONE, "varfunc add v 1", "300000000549775575777803994281145270272.000000"},
  };
  for (const VarFuncCase &c : cases) {
    Cvar_ResetStore();
    Cvar_SetString("other", "12");
    if (c.current) {
      cvar_t *var = Cvar_Get("v", c.current, 0);
      var->validate = c.type;
    }
    EXPECT_EQ(Run(c.line), "") << c.line;
    EXPECT_EQ(Value("v"), c.expected) << c.line << " from " << (c.current ? c.current : "none");
  }
}

TEST_F(CvarTest, VarFuncRandAndRefusals) {
  // The result is random, so one draw could pass by luck; twenty make a wrong range likely to
  // show.
  for (int i = 0; i < 20; i++) {
    Cvar_ResetStore();
    // The modulus bounds the final result, so base 10 with modulus 6 gives 0 to 5, not 10 to 15.
    Run("varfunc rand dice 10 6");
    int value = Cvar_IntegerValue("dice");
    EXPECT_GE(value, 0);
    EXPECT_LE(value, 5);
    EXPECT_EQ(Cvar_FlagsOf("dice") & CVAR_FROM_USER, CVAR_FROM_USER);
    Run("varfunc rand big");
    EXPECT_GE(Cvar_IntegerValue("big"), 0);
  }
  Cvar_Get("w", "1", CVAR_WRITEPROTECT);
  Cvar_Get("g", "1", CVAR_GUARDED);
  EXPECT_EQ(Run("varfunc add w 1"), "Cvar 'w' is write-protected.\n");
  EXPECT_EQ(Run("varfunc rand g"), "Cvar 'g' is write-protected.\n");
  // Unlike rand, sin and cos, the functions that need an old value do not create the variable.
  EXPECT_EQ(Run("varfunc mod nothing 2"), "Cvar 'nothing' does not exist.\n");
  EXPECT_EQ(Cvar_Find("nothing"), nullptr);
  // The variable w is write-protected, yet only the function name is complained about, so the name
  // is checked first.
  EXPECT_EQ(Run("varfunc pow w 2"), "varfunc: unknown function pow\n");
  const std::string usage =
      "usage: \n  \\varfunc <add|sub|mul|div|mod|sin|cos> <cvar> <value> [lo.cap] [hi.cap]\n"
      "  \\varfunc rand <cvar> [base] [modulus]\n";
  EXPECT_EQ(Run("varfunc"), usage);
  EXPECT_EQ(Run("varfunc add"), usage);
}

TEST_F(CvarTest, ResolveNumberReadsTokensAndVariables) {
  Cvar_SetString("named", "2.75");
  // Token 0 is "x". Tokens 3 and 4 are a dash and an empty string and token 5 lies past the end;
  // all three count as not present.
  Cmd_SplitLine("x 12abc named - \"\"");
  const cvarNumber_t *n = Cvar_ResolveNumber(1);
  EXPECT_EQ(n->present, 1);
  // Only the leading digits are read, while the text keeps the full token.
  EXPECT_EQ(n->integer, 12);
  EXPECT_EQ(n->value, 12.0f);
  EXPECT_STREQ(n->text, "12abc");
  n = Cvar_ResolveNumber(2);
  EXPECT_EQ(n->integer, 2);
  EXPECT_EQ(n->value, 2.75f);
  for (int token : {3, 4, 5}) EXPECT_EQ(Cvar_ResolveNumber(token)->present, 0) << token;
}

TEST_F(CvarTest, CvarListPrintsColumnsInByteOrder) {
  Cvar_ResetStore();
  Cvar_Get("b_all", "v",
           CVAR_SERVERINFO | CVAR_SYSTEMINFO | CVAR_USERINFO | CVAR_ROM | CVAR_WRITEPROTECT |
               CVAR_ARCHIVE | CVAR_LATCH | CVAR_CHEAT);
  Cvar_SetUser("B_user", "u");
  Cvar_Get("a_none", "", 0);
  // Capitals sort before small letters, so B_user leads. Each flag has a fixed column, with "?"
  // for user-created last. The store already holds developer and sv_cheats after a reset, hence 5
  // in total.
  EXPECT_EQ(Run("cvarlist"),
            "        ? B_user \"u\"\n"
            "          a_none \"\"\n"
            "SsURIALC  b_all \"v\"\n"
            "          developer \"0\"\n"
            " s R      sv_cheats \"1\"\n"
            "\n5 total cvars\n5 cvar indexes\n");
  // The filter ignores case, and the totals still cover the whole store.
  EXPECT_EQ(Run("cvarlist B_"),
            "        ? B_user \"u\"\n"
            "SsURIALC  b_all \"v\"\n"
            "\n5 total cvars\n5 cvar indexes\n");
  Run("unset b_user");
  // Unset lowers the number of variables but not the number of indexes, because the freed slot
  // stays within the range in use.
  EXPECT_EQ(Run("cvarlist zz"), "\n4 total cvars\n5 cvar indexes\n");
}

TEST_F(CvarTest, CvarModifiedListsValuesOffTheirDefault) {
  Cvar_Get("same", "1", 0);
  Cvar_Get("changed", "1", 0);
  Cvar_SetString("changed", "2");
  Cvar_Get("latched", "1", CVAR_LATCH);
  Cvar_SetUser("latched", "3");
  // A latched value counts as modified although the current one is still 1. The newest variable
  // comes first, and the filtered call below keeps the full count of 2.
  EXPECT_EQ(Run("cvar_modified"),
            "      L   latched \"3\", default \"1\"\n"
            "          changed \"2\", default \"1\"\n"
            "\n2 total modified cvars\n");
  EXPECT_EQ(Run("cvar_modified ch"),
            "          changed \"2\", default \"1\"\n"
            "\n2 total modified cvars\n");
}

TEST_F(CvarTest, CvarRestartAndTrim) {
  Cvar_Get("kept", "1", CVAR_FROM_MODULE);
  Cvar_SetString("kept", "2");
  Cvar_SetUser("mine", "1");
  // Restart deletes what the user made, but only returns a module's variable to its default.
  Run("cvar_restart");
  EXPECT_EQ(Cvar_Find("mine"), nullptr);
  EXPECT_EQ(Value("kept"), "1");

  Cvar_SetUser("u1", "1");
  Cvar_SetUser("u2", "1");
  EXPECT_EQ(Run("cvar_trim"),
            "^3 You're not running a listen server, so not all subsystems/VMs are loaded.\n"
            "^3 This means you'd remove cvars that are probably best kept around.\n"
            "^3 If you don't care, you can force the call by running '\\cvar_trim -f'.\n"
            "^3 You've been warned.\n");
  EXPECT_NE(Cvar_Find("u1"), nullptr);
  // The f is recognised among other letters after the dash. Variables are removed newest first, so
  // u2 goes before u1.
  EXPECT_EQ(Run("cvar_trim -xf"), "unset cvar^3 u2\nunset cvar^3 u1\n");
  EXPECT_EQ(Cvar_Find("u1"), nullptr);
  Cvar_SetUser("u3", "1");
  Cvar_SetString("cl_running", "1");
  Cvar_SetString("sv_running", "1");
  // With client and server both marked as running, no force is needed; -s removes without listing
  // the names.
  EXPECT_EQ(Run("cvar_trim -s"), "");
  EXPECT_EQ(Cvar_Find("u3"), nullptr);
  EXPECT_NE(Cvar_Find("kept"), nullptr);
}

}  // namespace
