// The tokenizer, the command buffer's line cutting, the registry and the
// built-in commands, run without starting the engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/memory_local.h"
#include "support/print_capture.h"

using xorm_test::ExitOnDrop;
using xorm_test::PrintCapture;

namespace {

// Feeds text to the tokenizer, the command buffer and the registry and checks what comes out. The
// tokenizer tests split a line and read the shared argument list back at once, before another
// split replaces it. The tests on the Commands fixture register "rec", whose handler appends its
// arguments to Ran(), so the cut and order of executed lines can be read afterwards. Handlers and
// callbacks get no context pointer, so their results pass through static lists and globals.
// Printed messages are read from a PrintCapture, and calls that end the program run in a child
// process under EXPECT_EXIT.
std::vector<std::string> Tokens() {
  std::vector<std::string> tokens;
  for (int i = 0; i < Cmd_ArgCount(); i++) tokens.push_back(Cmd_ArgAt(i));
  return tokens;
}

std::vector<std::string> &Ran() {
  static std::vector<std::string> ran;
  return ran;
}

// "rec ..." records its arguments joined.
void Record_f() { Ran().push_back(Cmd_JoinArgsFrom(1)); }

class Commands : public ::testing::Test {
 protected:
  // Registers "rec" first, which makes it the oldest command: later lists of names show it last
  // until something runs it.
  void SetUp() override {
    Cmd_Reset();
    Ran().clear();
    Cmd_AddCommand("rec", Record_f);
  }
  void TearDown() override { Cmd_Reset(); }

  // Clears the record first, so the result holds only what this text ran. The last line needs no
  // separator at its end to be executed.
  std::vector<std::string> Run(const std::string &text) {
    Ran().clear();
    Cbuf_AddText(text.c_str());
    Cbuf_RunLines();
    return Ran();
  }
};

struct TokenCase {
  const char *line;
  std::vector<std::string> tokens;
};

TEST(Tokenizer, QuotesCommentsAndAddresses) {
  const TokenCase cases[] = {
      {"echo a // c", {"echo", "a"}},
      {"// all comment", {}},
      {"connect velmo://1.2.3.4", {"connect", "velmo://1.2.3.4"}},
      {"x http://host/a//b", {"x", "http://host/a"}},
      {"x://y", {"x:"}},           // too close to the line start for an address
      {"x aB://y", {"x", "aB:"}},  // the scheme ends in an upper-case letter
      {"echo \"x;y\"", {"echo", "x;y"}},
      {"a\"b c\"d", {"a", "b c", "d"}},
      {"say \"unterminated text", {"say", "unterminated text"}},
      {"say \"\"", {"say", ""}},
      {"a /* b */ c", {"a", "c"}},
      {"a/*b*/c", {"a", "c"}},
      {"a /* never closed", {"a"}},
      {"a\tb\x01"
       "c\xff"
       "d",
       {"a", "b", "c", "d"}},  // controls and high bytes separate
      {"", {}},
  };
  for (const auto &c : cases) {
    Cmd_SplitLine(c.line);
    EXPECT_EQ(Tokens(), c.tokens) << c.line;
  }
  // A null line is accepted and clears the previous tokens and command text.
  Cmd_SplitLine(nullptr);
  EXPECT_EQ(Cmd_ArgCount(), 0);
  EXPECT_STREQ(Cmd_CommandText(), "");
}

TEST(Tokenizer, WithoutQuotesTheQuoteIsAnOrdinaryCharacter) {
  // The quote marks stay in the tokens and the space between them separates as usual, giving three
  // tokens instead of two.
  Cmd_SplitLineNoQuotes("say \"hi there\"");
  EXPECT_EQ(Tokens(), (std::vector<std::string>{"say", "\"hi", "there\""}));
}

TEST(Tokenizer, LimitsOfTokensAndCharacters) {
  std::string many;
  for (int i = 0; i < 1100; i++) many += "t ";
  Cmd_SplitLine(many.c_str());
  // Tokens beyond the 1024th are ignored; the line is not refused.
  EXPECT_EQ(Cmd_ArgCount(), 1024);

  std::string longLine = "a " + std::string(9000, 'x');
  Cmd_SplitLine(longLine.c_str());
  // The line has 9002 characters and is cut to 8191. Two of them are "a ", which leaves 8189 for
  // the second token.
  EXPECT_EQ(strlen(Cmd_CommandText()), 8191u);
  EXPECT_EQ(strlen(Cmd_ArgAt(1)), 8189u);
}

TEST(Tokenizer, ArgumentAccess) {
  Cmd_SplitLine("say a;b c,d \"e f\"");
  // An index below zero or past the end yields an empty string, never null, so callers can read
  // optional arguments unchecked.
  EXPECT_STREQ(Cmd_ArgAt(-1), "");
  EXPECT_STREQ(Cmd_ArgAt(5), "");
  // A negative start counts as 0 and so includes the command name. Arguments are joined by single
  // spaces and without their quotes.
  EXPECT_STREQ(Cmd_JoinArgsFrom(-3), "say a;b c,d e f");
  EXPECT_STREQ(Cmd_JoinArgsFrom(2), "c,d e f");
  EXPECT_STREQ(Cmd_JoinArgsFrom(9), "");
  char small[6];
  // Copying starts at argument 1 and stops at the buffer's size: five characters of "a;b c,d e f"
  // and the terminator.
  Cmd_CopyAllArgs(small, sizeof(small));
  EXPECT_STREQ(small, "a;b c");
  Cmd_CopyArg(0, small, sizeof(small));
  EXPECT_STREQ(small, "say");
  // The command text still has the quotes that the tokens lost.
  EXPECT_STREQ(Cmd_CommandText(), "say a;b c,d \"e f\"");
  Cmd_SplitLine("s;ay a;b c,d");
  // Turns the listed characters into spaces in the arguments only; the ';' in argument 0 stays.
  // The token count does not change, so "a b" remains one argument.
  Cmd_BlankArgChars(";,");
  EXPECT_EQ(Tokens(), (std::vector<std::string>{"s;ay", "a b", "c d"}));
  Cmd_ClearTokens();
  EXPECT_EQ(Cmd_ArgCount(), 0);
}

struct LinesCase {
  const char *text;
  std::vector<std::string> ran;
};

TEST_F(Commands, BufferCutsLinesAtSeparatorsOutsideQuotesAndComments) {
  const LinesCase cases[] = {
      {"rec a;rec \"x;y\";rec c", {"a", "x;y", "c"}},
      {"rec a\nrec b\rrec c", {"a", "b", "c"}},
      {"\n\n;;rec a;;\n;rec b", {"a", "b"}},
      {"rec a // c; rec b\nrec d", {"a", "d"}},
      // The line ends right after the '*' of "*/"; the rest is a new line.
      {"rec x \"a b\" /* note */ rec z", {"x a b", "z"}},
      {"rec a /* one\ntwo */\nrec b", {"a", "b"}},
      // An open quote holds ';' but not the line end.
      {"rec \"a;b\nrec c", {"a;b", "c"}},
      {"// only a comment\nrec d", {"d"}},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(c.text), c.ran) << c.text;
}

TEST_F(Commands, LineOverTheLimitIsDroppedWholeWithAWarning) {
  // With its four leading characters this line is exactly CMD_LINE_LIMIT long, the longest that
  // still runs.
  std::string fits = "rec " + std::string(CMD_LINE_LIMIT - 4, 'x');
  EXPECT_EQ(Run(fits + ";rec next"), (std::vector<std::string>{fits.substr(4), "next"}));

  PrintCapture capture;
  // 4 + 1996 + 8 = 2008 characters without a separator. If only the excess were cut off, a part of
  // the line would still run; the whole line has to go, and the one after the ';' must survive.
  std::string tooLong = "rec " + std::string(2000 - 4, 'x') + "rec tail";
  EXPECT_EQ(Run(tooLong + ";rec after"), (std::vector<std::string>{"after"}));
  // One character over the limit is enough, and nothing runs.
  EXPECT_EQ(Run(fits + "x"), (std::vector<std::string>{}));
  std::string text = capture.Take();
  EXPECT_NE(text.find("WARNING: dropped a command line of 2008 characters"), std::string::npos)
      << text;
  EXPECT_NE(text.find("dropped a command line of 1024 characters"), std::string::npos) << text;
}

TEST_F(Commands, TextThatDoesNotFitIsDroppedWhole) {
  PrintCapture capture;
  // Separators only, so they fill the buffer without running anything.
  std::string almost(CBUF_SIZE - 12, ';');
  Cbuf_AddText("rec kept\n");  // 9 bytes
  Cbuf_AddText(almost.c_str());
  // 9 + 65524 + 6 = 65539 bytes would not fit, so this text is refused whole and what is queued
  // stays untouched.
  Cbuf_AddText("rec x\n");
  Cbuf_InsertText("rec y");
  Cbuf_AddText("ab");  // 9 + 65524 + 2 = 65535 still fits
  // Taken before the buffer runs, because "ab" is no command and would add a message of its own.
  EXPECT_EQ(capture.Take(), "Cbuf_AddText: overflow\nCbuf_InsertText overflowed\n");
  Cbuf_RunLines();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"kept"}));
}

TEST_F(Commands, ExecuteTextModes) {
  Cbuf_ExecuteText(EXECUTE_APPEND, "rec appended\n");
  Cbuf_ExecuteText(EXEC_INSERT, "rec inserted");
  // Runs at once as a single line, ahead of the queued text: neither ';' nor the line end cuts it,
  // and the line end merely separates two arguments.
  Cbuf_ExecuteText(EXEC_NOW, "rec now;rec same line\nstill");
  EXPECT_EQ(Ran(), (std::vector<std::string>{"now;rec same line still"}));
  // Empty text with EXEC_NOW runs the buffer instead. The inserted line comes first although it
  // was added after the appended one.
  Cbuf_ExecuteText(EXEC_NOW, "");
  EXPECT_EQ(Ran(), (std::vector<std::string>{"now;rec same line still", "inserted", "appended"}));
  // A value outside the known modes ends the program, hence the child process.
  EXPECT_EXIT(Cbuf_ExecuteText((execWhen_t)7, "x"), ::testing::ExitedWithCode(1),
              "Cbuf_ExecuteText: bad exec_when");
}

TEST_F(Commands, WaitHoldsTheBufferForFrames) {
  Cmd_RegisterBuiltins();
  struct {
    const char *text;
    int callsUntilRun;  // Cbuf_RunLines calls before "x" runs
  } cases[] = {{"wait;rec x", 1}, {"wait 0;rec x", 0}, {"wait 3;rec x", 3}, {"wait -5;rec x", 1}};
  for (const auto &c : cases) {
    Ran().clear();
    Cbuf_AddText(c.text);
    int calls = 0;
    // The first call runs "wait" itself and is not counted. With "wait 3" the next two calls find
    // the buffer held and the third runs "rec x"; "wait 0" holds nothing, and a negative count
    // acts like 1. The bound of 10 ends the loop if the text never runs.
    for (Cbuf_RunLines(); Ran().empty() && calls < 10; Cbuf_RunLines()) calls++;
    EXPECT_EQ(calls, c.callsUntilRun) << c.text;
  }
}

TEST_F(Commands, RegistryKeepsTheFirstRecordOfAName) {
  PrintCapture capture;
  Cmd_AddCommand("quit", Record_f);
  // Names are compared without regard to case, so this is a duplicate and is refused with a
  // message.
  Cmd_AddCommand("Quit", Record_f);
  Cmd_AddCommand("QUIT", nullptr);  // a module's: silently left alone
  EXPECT_EQ(capture.Take(), "Cmd_AddCommand: Quit already defined\n");
  Cmd_ExecuteLine("QuIt 1");
  EXPECT_EQ(Ran(), (std::vector<std::string>{"1"}));
}

// Static because the callback of Cmd_EnumerateCommands receives nothing but the name.
std::vector<std::string> &Listed() {
  static std::vector<std::string> names;
  return names;
}

// Clears and then returns a copy, so an earlier result is not changed by a later call.
std::vector<std::string> CommandNames() {
  Listed().clear();
  Cmd_EnumerateCommands([](const char *name) { Listed().push_back(name); });
  return Listed();
}

TEST_F(Commands, RunCommandMovesToTheFrontAndRemovalFreesItsMemory) {
  // Taken before the commands are added; the same value after their removal shows that each record
  // was released completely.
  int smallUsed = smallZone->used;
  Cmd_AddCommand("alpha", Record_f);
  Cmd_AddCommand("beta", Record_f);
  // New commands go to the front, so the list runs from newest to oldest.
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"beta", "alpha", "rec"}));
  Cmd_ExecuteLine("alpha");
  // Running a command moves it to the front and leaves the others in their order.
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"alpha", "beta", "rec"}));
  Cmd_Unregister("ALPHA");
  Cmd_Unregister("beta");
  // Removing an unknown name does nothing.
  Cmd_Unregister("missing");
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"rec"}));
  EXPECT_EQ(smallZone->used, smallUsed);
}

TEST_F(Commands, ModuleCommandsAndRestrictedRemoval) {
  // A null handler marks a command as belonging to a module; that mark decides which removal
  // functions may touch it.
  Cmd_AddCommand("mod1", nullptr);
  Cmd_AddCommand("mod2", nullptr);
  Cmd_AddCommand("sys", Record_f);
  Cmd_UnregisterRestricted("mod1");
  Cmd_UnregisterRestricted("nothing");
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"sys", "mod2", "rec"}));
  // "sys" has a handler of its own, so the restricted removal drops with an error. ExitOnDrop
  // turns the drop into exit code 0, which the child process reports together with the message.
  EXPECT_EXIT(ExitOnDrop([] { Cmd_UnregisterRestricted("sys"); }), ::testing::ExitedWithCode(0),
              "Restricted source tried to remove system command \"sys\"");
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"sys", "mod2", "rec"}));  // it stays
  // Removes the commands left without a handler, here only "mod2".
  Cmd_RemoveModuleCommands();
  EXPECT_EQ(CommandNames(), (std::vector<std::string>{"sys", "rec"}));
}

// Written by the completion callback, which cannot capture anything.
int completedArg;
std::string completedText;

TEST_F(Commands, CompletionRunsWhereTheCommandExists) {
  Cmd_AddCommand("plain", Record_f);
  Cmd_SetCommandCompletion("rec", [](const char *args, int argNum) {
    completedText = args;
    completedArg = argNum;
  });
  EXPECT_EQ(Cmd_RunCompletion("REC", "rec pa", 2), 1);
  EXPECT_EQ(completedText, "rec pa");
  EXPECT_EQ(completedArg, 2);
  // The result tells whether the command exists, not whether a completion ran: "plain" has none
  // and still gives 1.
  EXPECT_EQ(Cmd_RunCompletion("plain", "x", 1), 1);
  EXPECT_EQ(Cmd_RunCompletion("absent", "x", 1), 0);
}

TEST_F(Commands, UnknownLinesGoToVariablesThenToTheServer) {
  Cvar_Get("shadowed", "value1", 0);
  // Without a handler the command cannot run, so the line passes on to the variable of that name,
  // which prints its value.
  Cmd_AddCommand("shadowed", nullptr);  // a module command of the same name
  Cmd_AddCommand("modonly", nullptr);
  PrintCapture capture;
  Cmd_ExecuteLine("shadowed");
  // A registered name with neither handler nor variable ends up as unknown, just like one never
  // registered.
  Cmd_ExecuteLine("modonly arg");
  Cmd_ExecuteLine("nosuch thing");
  std::string text = capture.Take();
  EXPECT_NE(text.find("value1"), std::string::npos) << text;
  EXPECT_EQ(text.find("Unknown command \"shadowed"), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown command \"modonly^7\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Unknown command \"nosuch^7\"\n"), std::string::npos) << text;
}

TEST_F(Commands, VstrInsertsTheValueAheadOfQueuedText) {
  Cmd_RegisterBuiltins();
  Cvar_Get("script", "rec a;rec b", 0);
  // The value is inserted ahead of the rest of the buffer, so a and b run before c. A missing
  // variable inserts nothing and does not stop the lines after it.
  EXPECT_EQ(Run("vstr script;rec c;vstr missing;rec d"),
            (std::vector<std::string>{"a", "b", "c", "d"}));
  PrintCapture capture;
  // Each of these lines has too few or too many arguments and gets the usage text only.
  Run("vstr;vstr a b;exec;execq a b");
  EXPECT_EQ(capture.Take(),
            "vstr <variablename> : execute a variable command\n"
            "vstr <variablename> : execute a variable command\n"
            "exec <filename> : execute a script file\n"
            "execq <filename> : execute a script file without notification\n");
}

TEST_F(Commands, ExecRefusesANameTooLongForItsBuffer) {
  Cmd_RegisterBuiltins();
  PrintCapture capture;
  Cmd_ExecuteLine(("exec " + std::string(60, 'n')).c_str());  // 60 + ".cfg" does not fit
  // This name already ends in ".cfg", so its own 74 characters are too long, with nothing to
  // append.
  Cmd_ExecuteLine(("execq " + std::string(70, 'n') + ".cfg").c_str());
  EXPECT_EQ(capture.Take(), "exec: file name too long\nexecq: file name too long\n");
}

TEST_F(Commands, CmdlistFiltersByPattern) {
  // Drops "rec" from the fixture, so the lists hold only the names below and the built-in
  // commands.
  Cmd_Reset();
  for (const char *name : {"vid_restart", "map", "devmap", "vidinfo", "connect", "bind", "alias"}) {
    Cmd_AddCommand(name, Record_f);
  }
  Cmd_RegisterBuiltins();
  // Names are expected in registry order, newest first, not sorted. "cmdlist" leads the third list
  // because running it has just moved it to the front.
  struct {
    const char *filter;
    std::string listed;
  } cases[] = {
      {"vid", "vidinfo\nvid_restart\n2 commands\n"},
      {"*map*", "devmap\nmap\n2 commands\n"},
      {"[a-c]*", "cmdlist\nalias\nbind\nconnect\n4 commands\n"},
      {"*xec*", "execq\nexec\n2 commands\n"},
      {"zzz", "0 commands\n"},
  };
  for (const auto &c : cases) {
    PrintCapture capture;
    Cmd_ExecuteLine((std::string("cmdlist ") + c.filter).c_str());
    EXPECT_EQ(capture.Take(), c.listed) << c.filter;
  }
}

}  // namespace
