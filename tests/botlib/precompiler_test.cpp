// The precompiler: directives, conditionals, defines and their expansion,
// includes across files, the module handles and the global defines.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "botlib/bl_precomp.h"
#include "botlib/bl_source.h"
#include "support/bot_script_writer.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"

namespace {

using xorm_test::BotLibHost;

// Runs each test against a started host with the script root set to botfiles, so
// Source_OpenFile("main.c") reads what WriteScript put at botfiles/main.c.
class PrecompilerTest : public BotLibHost {
 protected:
  void SetUp() override {
    BotLibHost::SetUp();
    Source_SetRootFolder("botfiles");
  }
  void TearDown() override {
    // The root is set without naming a source, so it outlives every source a test opens and has to
    // be cleared by hand.
    Source_SetRootFolder("");
    BotLibHost::TearDown();
  }

  // The name is relative to the game folder, not to the script root, so callers write the
  // "botfiles/" part themselves.
  void WriteScript(const std::string &name, const std::string &text) const {
    dir().Write(std::string("base/") + kGameDir + "/" + name, text);
  }
  // The texts of every token, joined by "|".
  static std::string Read(scriptSource_t *source) {
    std::string out;
    scriptToken_t token;
    // Reading ends at the first 0, whether the text is finished or a directive failed, so tokens
    // read before a failure stay in the result. The cap of 10000 tokens ends the loop even if an
    // expansion went on without end.
    for (int n = 0; n < 10000 && Source_NextToken(source, &token); ++n)
      out += (out.empty() ? "" : "|") + std::string(token.string);
    return out;
  }
  static std::string Read(const std::string &text) {
    // The length is passed explicitly, so a zero byte within the text does not shorten it.
    // Messages about the source call it "mem".
    scriptSource_t *source = Source_OpenMemory(text.data(), int(text.size()), "mem");
    std::string out = Read(source);
    Source_Close(source);
    return out;
  }
};

// One source text with the tokens it must give, joined by "|", and the messages it must print,
// each led by its number and a colon. An error in printed does not imply empty tokens: some errors
// end the read, others let it go on.
struct Case {
  const char *text;
  const char *tokens;
  const char *printed;
};

// Being outside the fixture, this function cannot name its protected helpers, so the test passes
// them in. The pointer type of read also picks the overload of Read that takes a text.
void RunCases(PrecompilerTest *test, const std::vector<Case> &cases,
              std::string (*read)(const std::string &), std::string (*prints)()) {
  for (const Case &c : cases) {
    EXPECT_EQ(read(c.text), c.tokens) << c.text;
    // Has to follow the read, which causes the messages. Taking them also clears them, so each
    // case is compared with its own messages only.
    EXPECT_EQ(prints(), c.printed) << c.text;
  }
}

TEST_F(PrecompilerTest, DirectivesAndDefines) {
  const std::vector<Case> cases = {
      {"#define MAX 10\nMAX", "10", ""},
      {"#define SQ(x) x*x\nSQ(3) SQ (3)", "3|*|3|3|*|3", ""},
      {"#define F (x)\nF", "(|x|)", ""},
      {"#define STR(x) #x\nSTR(a b)", "\"ab\"", ""},
      {"#define CAT(a,b) a##b\nCAT(foo,1)", "foo1", ""},
      {"#define CAT(a,b) a##b\nCAT(1,foo)", "", "3:file mem, line 2: can't merge 1 with foo\n"},
      {"#if 0\n#define X\n#endif\n#ifdef X\nyes\n#endif\nno", "no", ""},
      {"#if 0\n#error bad\n#endif\nx", "", "3:file mem, line 2: #error directive: bad\n"},
      {"#if 1\nA\n#elif 1\nB\n#endif", "A|B", ""},
      {"#if 1\nA\n#else\nB\n#endif", "A", ""},
      {"#ifndef Q\nA\n#endif", "A", ""},
      {"#foo", "", "3:file mem, line 1: unknown precompiler directive foo\n"},
      {"$bar", "", "3:file mem, line 1: unknown precompiler directive bar\n"},
      {"\"ab\"\n\"cd\" x", "\"abcd\"|x", ""},
      {"#define E\nx E y", "x", ""},
      // A name inside its own expansion is an ordinary name.
      {"#define A B\n#define B A\nA x", "A|x", ""},
      {"#define A A + 1\nA", "+|1", "3:file mem, line 1: recursive define (removed recursion)\n"},
      {"#define F(x) [x]\nF((1,2))", "[|(|1|,|2|)|]", ""},
      {"#define M(a,b) a+b\nM(M(1,2),3)", "1|+|2|+|3", ""},
      {"#define F(x) x(x)\nF(F)", "", "3:file mem, line 2: define F expands without end\n"},
      // Text between #if 0 and #endif never joins what follows it.
      {"#if 0\n\"hidden\"\n#endif\nx", "x", ""},
      {"#pragma once\nx", "x", "2:file mem, line 1: #pragma directive not supported\n"},
      {"#line 5", "", "3:file mem, line 1: #line directive not supported\n"},
      {"#define X 1\n#define X 2\nX", "2", "2:file mem, line 2: redefinition of X\n"},
      {"#define X 1\n#undef X\nX", "X", ""},
      {"#define X 1 \\\n + 2\nX", "1|+|2", ""},
      {"__LINE__ __FILE__", "__LINE__|__FILE__", ""},
      {"#define SQ(x) x\nSQ(1,2)", "", "2:file mem, line 2: define SQ has too many parms\n"},
      {"#define F(x,y) x\nF(1)", "1", "2:file mem, line 2: too few define parms\n"},
      {"#define F(x,y) y\nF(,2)", "2", "2:file mem, line 2: too many comma's\n"},
      {"#define F(x) x\nF 1", "", "3:file mem, line 2: define F missing parms\n"},
      {"#define F(x) x\nF(1", "", "3:file mem, line 2: define F incomplete\n"},
      {"#define F(x,x) x", "", "3:file mem, line 1: two the same define parameters\n"},
      {"#define F(x y) x", "", "3:file mem, line 1: define not terminated\n"},
      {"#define F(1) x", "", "3:file mem, line 1: invalid define parameter\n"},
      {"#define F(x", "", "3:file mem, line 1: define parameters not terminated\n"},
      {"#define ## x", "", "3:file mem, line 1: expected name after #define, found ##\n"},
      {"#define", "", "3:file mem, line 1: #define without name\n"},
      {"#define G a ##", "", "3:file mem, line 1: define with misplaced ##\n"},
      {"#define S(x) #y\nS(1)", "y",
       "2:file mem, line 2: stringizing operator without define parameter\n"},
      {"#undef\nx", "", "3:file mem, line 2: undef without name\n"},
      {"#else", "", "3:file mem, line 1: misplaced #else\n"},
      {"#if 1\n#else\n#else", "", "3:file mem, line 3: #else after #else\n"},
      {"#elif 1", "", "3:file mem, line 1: misplaced #elif\n"},
      {"#endif", "", "3:file mem, line 1: misplaced #endif\n"},
      {"#ifdef\nx", "", "3:file mem, line 2: #ifdef without name\n"},
      {"#ifdef 1", "", "3:file mem, line 1: expected name after #ifdef, found 1\n"},
      {"#", "", "3:file mem, line 1: found # without name\n"},
      {"#\nx", "", "3:file mem, line 2: found # at end of line\n"},
      {"#if 1\nA", "A", "2:file mem, line 2: missing #endif\n"},
  };
  RunCases(this, cases, Read, TakePrintText);
  // The first case once more, now after all the failing sources, which must not affect a newly
  // opened one.
  EXPECT_EQ(Read("#define MAX 10\nMAX"), "10");
  // The length 20 is 14 for the directive, 1 for the line end, 2 spaces and 3 for MAX.
  scriptSource_t *source = Source_OpenMemory("#define MAX 10\n  MAX", 20, "mem");
  scriptToken_t token;
  ASSERT_EQ(Source_NextToken(source, &token), 1);
  EXPECT_EQ(token.type, TT_NUMBER);
  EXPECT_EQ(token.intvalue, 10u);
  // The token from the define reports neither the line end nor the two spaces that stood before
  // MAX.
  EXPECT_EQ(token.linesCrossed, 0);
  EXPECT_EQ(token.whiteSpaceStart, token.whiteSpaceEnd);
  Source_Close(source);
}

TEST_F(PrecompilerTest, BuiltTextsStayInTheirBuffers) {
  // Two halves make 1200 characters, more than a token of 1024 can hold, while each one fits
  // alone.
  const std::string half(600, 'n');
  EXPECT_EQ(Read("#define CAT(a,b) a##b\nCAT(" + half + "," + half + ")"), "");
  // Searching backwards from position 0 matches only at the start. Just the first letters of the
  // second name are compared, so the test does not depend on where the message is cut.
  EXPECT_EQ(TakePrintText().rfind("3:file mem, line 2: can't merge " + half + " with nnn", 0), 0u);
  const std::string quoted = "\"" + std::string(600, 's') + "\"";
  // Q Q expands to two strings side by side, which are joined like "ab" "cd" above, and 1200
  // characters do not fit.
  EXPECT_EQ(Read("#define Q " + quoted + "\nQ Q"), "");
  EXPECT_EQ(TakePrintText(), "3:file mem, line 2: string longer than MAX_TOKEN 1024\n");
  EXPECT_EQ(Read("#define STR(x) #x\nSTR(" + half + " " + half + ")"), "");
  EXPECT_EQ(TakePrintText(), "3:file mem, line 2: can't stringize tokens\n");

  scriptSource_t *source = Source_OpenMemory("x", 1, "mem");
  Source_SetIncludePath(source, std::string(2000, 'p').c_str());
  // The path is cut to 1022 letters so that the closing slash still fits, 1023 characters in all.
  EXPECT_EQ(strlen(source->includePath), 1023u);
  EXPECT_EQ(source->includePath[1022], '/');
  // A path that already ends in a backslash gets no slash added.
  Source_SetIncludePath(source, "inc\\");
  EXPECT_STREQ(source->includePath, "inc\\");
  Source_Close(source);
}

TEST_F(PrecompilerTest, IncludesAcrossFiles) {
  WriteScript("botfiles/b.c", "inb");
  WriteScript("botfiles/inc/c.c", "inc");
  // Names are compared without regard to case, so SELF.c counts as self.c including itself. The
  // read goes on after the message, giving x and y; had the other file been opened, "other" would
  // stand between them.
  WriteScript("botfiles/self.c", "x\n#include \"SELF.c\"\ny");
  WriteScript("botfiles/SELF.c", "other");
  WriteScript("botfiles/open.c", "#if 1\nind");
  // Conditionals belong to the script that opened them: this #endif cannot close the #if of
  // main.c, and the open #if of open.c ends with that file.
  WriteScript("botfiles/up.c", "#endif");
  // A quoted name is found as written (b.c) or behind the include path (c.c), and the not-found
  // message shows the latter form. Four backslashes in the script become one slash. Without the
  // closing >, the z of the next line has already been read, so it comes out before the included
  // text.
  const struct {
    const char *main;
    const char *tokens;
    const char *printed;
  } cases[] = {
      {"#include \"b.c\"\nafter", "inb|after", ""},
      {"#include \"b\\\\\\\\c.c\"", "", "3:file main.c, line 1: file inc/b/c.c not found\n"},
      {"#include \"nope.c\"", "", "3:file main.c, line 1: file inc/nope.c not found\n"},
      {"#include \"c.c\"", "inc", ""},
      {"#include <c.c>", "inc", ""},
      {"#include <c.c\nz", "z|inc", "2:file main.c, line 2: #include missing trailing >\n"},
      {"#include \"self.c\"", "x|y", "3:file self.c, line 2: SELF.c recursively included\n"},
      {"#include \"open.c\"\nafter", "ind|after", "2:file open.c, line 2: missing #endif\n"},
      {"#if 1\n#include \"up.c\"\nz", "", "3:file up.c, line 1: misplaced #endif\n"},
      {"#include\nx", "", "3:file main.c, line 2: #include without file name\n"},
      {"#include 5", "", "3:file main.c, line 1: #include without file name\n"},
  };
  for (const auto &c : cases) {
    WriteScript("botfiles/main.c", c.main);
    scriptSource_t *source = Source_OpenFile("main.c");
    ASSERT_NE(source, nullptr);
    // Includes are resolved while tokens are read, so the path has to be set before Read.
    Source_SetIncludePath(source, "inc");
    EXPECT_EQ(Read(source), c.tokens) << c.main;
    EXPECT_EQ(TakePrintText(), c.printed) << c.main;
    Source_Close(source);
  }
  // The <...> form without an include path, and with nothing between.
  WriteScript("botfiles/main.c", "#include <inc/c.c>\n#include <>");
  scriptSource_t *source = Source_OpenFile("main.c");
  EXPECT_EQ(Read(source), "inc");
  EXPECT_EQ(TakePrintText(), "3:file main.c, line 2: #include without file name between < >\n");
  Source_Close(source);
  // A missing main file is told by the null result alone, whereas a missing include prints a
  // message.
  EXPECT_EQ(Source_OpenFile("missing.c"), nullptr);
  EXPECT_EQ(TakePrintText(), "");

  // A name that does not fit behind the include path is never opened cut,
  // though a file of the cut name exists.
  const std::string cut = "inc/" + std::string(59, 'q');
  // The cut name has 4 + 59 = 63 characters. The include below asks for 60 letters, 64 with the
  // path, one too many. Opening the cut name would give "wrong" as a token.
  WriteScript("botfiles/" + cut, "wrong");
  WriteScript("botfiles/main.c", "#include \"" + std::string(60, 'q') + "\"");
  source = Source_OpenFile("main.c");
  Source_SetIncludePath(source, "inc");
  EXPECT_EQ(Read(source), "");
  EXPECT_EQ(TakePrintText(), "3:file main.c, line 1: file " + cut + " not found\n");
  Source_Close(source);
}

TEST_F(PrecompilerTest, IncludeDepthIsBounded) {
  for (int i = 0; i < 70; ++i)
    WriteScript("botfiles/n" + std::to_string(i) + ".c",
                "#include \"n" + std::to_string(i + 1) + ".c\"\nt" + std::to_string(i));
  WriteScript("botfiles/n70.c", "end");
  scriptSource_t *source = Source_OpenFile("n0.c");
  // n0.c to n63.c are 64 open scripts, so the include in n63.c is refused. Each script includes
  // before its own token, and the failure ends the whole read, so not even t63 comes out.
  EXPECT_EQ(Read(source), "");
  EXPECT_EQ(TakePrintText(), "3:file n63.c, line 1: #include nested deeper than 64 scripts\n");
  Source_Close(source);
}

// The calls used here: 125 adds a global define, 126 opens a script and returns its handle, 127
// closes one, 128 reads a token and 129 tells file and line.
TEST_F(PrecompilerTest, HandlesAndGlobalDefines) {
  WriteScript("scripts/h.c", "\"quoted\" 0x100000005 G name\nline2");
  std::vector<intptr_t> handles;
  for (int i = 0; i < 63; ++i) handles.push_back(Call(126, {Word("scripts/h.c")}));
  // Handles run from 1 to 63, leaving 0 to mean failure, as for the 64th open below.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(handles[size_t(i)], i + 1);
  EXPECT_EQ(Call(126, {Word("scripts/h.c")}), 0);
  EXPECT_EQ(Call(127, {5}), 1);
  EXPECT_EQ(Call(127, {5}), 0);
  EXPECT_EQ(Call(126, {Word("scripts/missing.c")}), 0);
  // The failed open just before took no handle, so 5, the only one free, is given out again.
  EXPECT_EQ(Call(126, {Word("scripts/h.c")}), 5);
  for (int bad : {0, 64, -1}) EXPECT_EQ(Call(127, {bad}), 0) << bad;
  // Handle 1 stays open on purpose: it is read again after the global define.
  for (int i = 2; i <= 63; ++i) Call(127, {i});

  // A global define reaches sources opened after it, not one already open.
  EXPECT_EQ(Call(125, {Word("G 7")}), 1);
  intptr_t after = Call(126, {Word("scripts/h.c")});
  moduleScriptToken_t token;
  // Strings lose their quotes on this way out, unlike in Read, and G arrives already expanded to
  // 7.
  for (const char *text : {"quoted", "0x100000005", "7", "name"}) {
    ASSERT_EQ(Call(128, {after, Word(&token)}), 1);
    EXPECT_STREQ(token.string, text);
  }
  char name[1024];
  int line = 0;
  EXPECT_EQ(Call(129, {after, Word(name), Word(&line)}), 1);
  EXPECT_STREQ(name, "scripts/h.c");
  EXPECT_EQ(line, 1);
  ASSERT_EQ(Call(128, {after, Word(&token)}), 1);
  EXPECT_EQ(Call(129, {after, Word(name), Word(&line)}), 1);
  EXPECT_EQ(line, 2);
  EXPECT_EQ(Call(128, {after, Word(&token)}), 0);
  // Handle 63 is within range but was closed above.
  EXPECT_EQ(Call(128, {63, Word(&token)}), 0);
  EXPECT_EQ(Call(129, {63, Word(name), Word(&line)}), 0);

  Call(127, {after});
  after = Call(126, {Word("scripts/h.c")});
  Call(128, {after, Word(&token)});
  EXPECT_EQ(token.type, TT_STRING);
  EXPECT_STREQ(token.string, "quoted");
  Call(128, {after, Word(&token)});
  EXPECT_EQ(token.type, TT_NUMBER);
  // 0x100000005 is 2^32 + 5, of which intvalue keeps the low 32 bits, while the token text keeps
  // every digit.
  EXPECT_EQ(token.intvalue, 5);
  EXPECT_EQ(token.subtype, TT_HEX | TT_INTEGER);
  Call(128, {after, Word(&token)});
  EXPECT_STREQ(token.string, "7");
  EXPECT_EQ(Call(128, {1, Word(&token)}), 1);  // handle 1 was open before the define
  Call(128, {1, Word(&token)});
  Call(128, {1, Word(&token)});
  EXPECT_STREQ(token.string, "G");

  // A failing global define leaves none, and its messages name "*extern".
  EXPECT_EQ(Call(125, {Word("(x) 1")}), 0);
  EXPECT_EQ(TakePrintText(), "3:file *extern, line 1: expected name after #define, found (\n");
  // The failed define left G in place, so it can be removed once and not a second time.
  EXPECT_EQ(Source_RemoveGlobalMacro("G"), 1);
  EXPECT_EQ(Source_RemoveGlobalMacro("G"), 0);

  // The library's stop names every handle left open.
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  TakePrints();
  // Leaves just the handle in after open, so the stop prints the script's name once.
  Call(127, {1});
  EXPECT_EQ(Call(BOTLIB_SLOT_STOP), 0);
  EXPECT_EQ(TakePrintText(), "1:AAS shutdown.\n3:file scripts/h.c still open in precompiler\n");
}

TEST_F(PrecompilerTest, DefinesOfOneSourceAndTheHashLog) {
  scriptSource_t *source = Source_OpenMemory("A B", 3, "mem");
  // The define is added before the first token is read, so the A already in the text becomes 1.
  EXPECT_EQ(Source_AddDefine(source, "A 1"), 1);
  EXPECT_EQ(Source_AddDefine(source, ""), 0);
  EXPECT_EQ(Read(source), "1|B");
  TakePrints();
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("bot_developer"), Word("1")});
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("log"), Word("1")});
  std::filesystem::create_directories(home() + "/" + kGameDir);
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  Source_LogDefineHash(source);
  Source_Close(source);
  Call(BOTLIB_SLOT_STOP);
  std::ifstream in(home() + "/" + kGameDir + "/botlib.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  // "A" is 65 * 119 = 7735, folded into chain 7735 ^ 7 = 7728 & 1023.
  EXPECT_NE(log.str().find(" 560: A\n"), std::string::npos);
  // Empty chains are listed too, from 0 to 1023, with the numbers padded to four places.
  EXPECT_NE(log.str().find("   0:\n"), std::string::npos);
  EXPECT_NE(log.str().find("1023:\n"), std::string::npos);
}

// Damaged scripts with includes, read to the end inside the sanitizers.
TEST_F(PrecompilerTest, MutatedSourcesReadToTheEnd) {
  WriteScript("botfiles/inc1.c", "#define W(a,b) a##b + #a\n#if defined(W)\nw 1\n#endif");
  WriteScript("botfiles/inc2.c", "#include \"inc1.c\"\n\"s\" \"t\" $evalint(3*4)");
  const std::string good =
      "#include \"inc2.c\"\n#define SQ(x) ((x)*(x))\n#if SQ(2) == 4 && !defined NOPE\n"
      "W(x, 1) SQ(3)\n#elif 1\n#else\n#endif\n#eval (1 << 3) ? 5 : 6\n#evalfloat 1.5 * 2\n"
      "#undef SQ\n#ifdef SQ\n#error gone\n#endif\n" +
      xorm_test::GenerateBotScript(300, 5);
  // The fixed seed repeats the same sequence of random numbers on every run, so a failing round
  // can be found again.
  std::mt19937 rng(99);
  for (int round = 0; round < 400; ++round) {
    // The listed bytes are those the precompiler gives a meaning, and a zero byte, so the damage
    // falls on directives, calls, strings and line joins.
    const std::string bad = xorm_test::MutateBytes(good, rng, {'#', '(', ')', '"', '\\', 0}, 1);
    scriptSource_t *source = Source_OpenMemory(bad.data(), int(bad.size()), "mutated");
    // The tokens are ignored, as damaged text has no expected result; what counts is that reading
    // and closing finish.
    Read(source);
    Source_Close(source);
  }
  TakePrints();
}

}  // namespace
