// The text parser: both tokenizers, line counting, reports and helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "support/print_capture.h"

namespace {

// One token together with the line that Com_CurrentParseLine reports right after it was read, so a
// single table row checks text and line counting at once. EXPECT_EQ compares whole vectors of
// these, which needs operator==.
struct Token {
  std::string text;
  int line;
  bool operator==(const Token &o) const { return text == o.text && line == o.line; }
};

// Lets gtest print a failed vector as readable pairs. It is found through argument-dependent
// lookup, so it has to stay in the same namespace as Token.
std::ostream &operator<<(std::ostream &os, const Token &t) {
  return os << "{\"" << t.text << "\", " << t.line << "}";
}

// Every call's token and line until the cursor becomes NULL (the last,
// empty token included).
std::vector<Token> PlainTokens(const char *text, int allowLineBreaks) {
  Com_StartParse("test");
  std::vector<Token> out;
  const char *cursor = text;
  // The limit of 50 calls turns a tokenizer that never sets the cursor to NULL into a failed
  // comparison instead of an endless loop.
  for (int guard = 0; cursor && guard < 50; guard++) {
    std::string token = Com_ParseTokenEx(&cursor, allowLineBreaks);
    // The line has to be asked for after the token call and before the next one, since it belongs
    // to the latest token.
    out.push_back({token, Com_CurrentParseLine()});
  }
  return out;
}

TEST(PlainTokenizer, Table) {
  const struct {
    const char *text;
    int breaks;
    std::vector<Token> tokens;
  } cases[] = {
      {"a\nb", 0, {{"a", 1}, {"", 2}, {"b", 2}, {"", 2}}},
      {"a\nb", 1, {{"a", 1}, {"b", 2}, {"", 2}}},
      {"x //c\ny", 1, {{"x", 1}, {"y", 2}, {"", 2}}},
      // A word runs over every byte above 32, slashes included.
      {"x//c\ny", 1, {{"x//c", 1}, {"y", 2}, {"", 2}}},
      {"/* one\ntwo */ c", 1, {{"c", 2}, {"", 2}}},
      // A comment is no line break; the line end after it is.
      {"a /* x\ny */ b", 0, {{"a", 1}, {"b", 2}, {"", 2}}},
      {"a // c\nb", 0, {{"a", 1}, {"", 2}, {"b", 2}, {"", 2}}},
      {"\"quoted token\" next", 1, {{"quoted token", 1}, {"next", 1}, {"", 1}}},
      {"\"a\nb\" c", 1, {{"a\nb", 1}, {"c", 2}, {"", 2}}},
      {"\"open", 1, {{"open", 1}, {"", 1}}},
      {"a /* open", 1, {{"a", 1}, {"", 1}}},
      {"a\x80"
       "b\xff"
       "c",
       1,
       {{"a", 1}, {"b", 1}, {"c", 1}, {"", 1}}},
      {"/ x", 1, {{"/", 1}, {"x", 1}, {"", 1}}},
      {"\n\n\n", 1, {{"", 4}}},
      {"", 1, {{"", 1}}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(PlainTokens(c.text, c.breaks), c.tokens) << "text: " << c.text;
  }
}

// The excess must be consumed as well as cut: of 2000 quoted characters 1023 are kept and 977
// skipped, so the next call returns "tail" and not the rest of the long token.
TEST(PlainTokenizer, LongTokensKeepTheir1023FirstCharacters) {
  std::string quoted = "\"" + std::string(2000, 'q') + "\" tail";
  std::string word = std::string(1500, 'w') + " tail";
  for (const std::string &text : {quoted, word}) {
    const char *cursor = text.c_str();
    Com_StartParse("long");
    std::string first = Com_NextToken(&cursor);
    EXPECT_EQ(first.size(), 1023u);
    EXPECT_EQ(std::string(Com_NextToken(&cursor)), "tail");
  }
}

TEST(PlainTokenizer, NullCursorStaysNull) {
  const char *cursor = nullptr;
  EXPECT_STREQ(Com_NextToken(&cursor), "");
  EXPECT_EQ(cursor, nullptr);
}

// The typed counterpart of Token: the class of a token is held in the global com_tokenType, so it
// is stored here beside the text.
struct Typed {
  tokenType_t type;
  std::string text;
  bool operator==(const Typed &o) const { return type == o.type && text == o.text; }
};

std::ostream &operator<<(std::ostream &os, const Typed &t) {
  return os << "{" << t.type << ", \"" << t.text << "\"}";
}

// Collects tokens up to and including TK_EOF. This tokenizer marks the end by type and keeps the
// cursor on the terminator, so the loop cannot wait for a NULL cursor as PlainTokens does.
std::vector<Typed> TypedTokens(const char *text, int allowLineBreaks) {
  Com_StartParse("typed");
  std::vector<Typed> out;
  const char *cursor = text;
  for (int guard = 0; guard < 50; guard++) {
    std::string token = Com_ParseTypedToken(&cursor, allowLineBreaks);
    // com_tokenType is overwritten by the next call, so it is copied along with its token.
    out.push_back({com_tokenType, token});
    if (com_tokenType == TK_EOF) break;
  }
  EXPECT_EQ(*cursor, '\0') << "EOF leaves the cursor at the terminator";
  return out;
}

// Two-character operators win over their first character: ">=" is one TK_GTE, while a lone "=" is
// TK_GENERIC. Slashes, dots, dashes and backslashes continue a word, but '#', '@' and '$' begin a
// new one, so "a#b" gives "a" and "#b". "\r\n" makes one newline token, and a lone '\r' makes one
// too and also ends a "//" comment.
TEST(TypedTokenizer, Table) {
  const Typed eof = {TK_EOF, ""}, nl = {TK_NEWLINE, ""};
  const struct {
    const char *text;
    int breaks;
    std::vector<Typed> tokens;
  } cases[] = {
      {"a>=b", 1, {{TK_WORD, "a"}, {TK_GTE, ">="}, {TK_WORD, "b"}, eof}},
      {"x==1 != y",
       1,
       {{TK_WORD, "x"}, {TK_EQ, "=="}, {TK_WORD, "1"}, {TK_NEQ, "!="}, {TK_WORD, "y"}, eof}},
      {"(a<b)||c<=d&&e>f*",
       1,
       {{TK_SCOPE_OPEN, "("},
        {TK_WORD, "a"},
        {TK_LT, "<"},
        {TK_WORD, "b"},
        {TK_SCOPE_CLOSE, ")"},
        {TK_OR, "||"},
        {TK_WORD, "c"},
        {TK_LTE, "<="},
        {TK_WORD, "d"},
        {TK_AND, "&&"},
        {TK_WORD, "e"},
        {TK_GT, ">"},
        {TK_WORD, "f"},
        {TK_MATCH, "*"},
        eof}},
      {"= ! & | / % + , : ; ? [ ] ^ { } ~ `",
       1,
       {{TK_GENERIC, "="},
        {TK_GENERIC, "!"},
        {TK_GENERIC, "&"},
        {TK_GENERIC, "|"},
        {TK_GENERIC, "/"},
        {TK_GENERIC, "%"},
        {TK_GENERIC, "+"},
        {TK_GENERIC, ","},
        {TK_GENERIC, ":"},
        {TK_GENERIC, ";"},
        {TK_GENERIC, "?"},
        {TK_GENERIC, "["},
        {TK_GENERIC, "]"},
        {TK_GENERIC, "^"},
        {TK_GENERIC, "{"},
        {TK_GENERIC, "}"},
        {TK_GENERIC, "~"},
        {TK_GENERIC, "`"},
        eof}},
      {"path/to-file.ext_2\\x", 1, {{TK_WORD, "path/to-file.ext_2\\x"}, eof}},
      {"a#b c@d e$f",
       1,
       {{TK_WORD, "a"},
        {TK_WORD, "#b"},
        {TK_WORD, "c"},
        {TK_WORD, "@d"},
        {TK_WORD, "e"},
        {TK_WORD, "$f"},
        eof}},
      {"\"q (x)\" y", 1, {{TK_QUOTED, "q (x)"}, {TK_WORD, "y"}, eof}},
      {"a\r\nb\rc\nd",
       0,
       {{TK_WORD, "a"}, nl, {TK_WORD, "b"}, nl, {TK_WORD, "c"}, nl, {TK_WORD, "d"}, eof}},
      {"a\r\nb", 1, {{TK_WORD, "a"}, {TK_WORD, "b"}, eof}},
      {"a // c\rb /* x */ c", 1, {{TK_WORD, "a"}, {TK_WORD, "b"}, {TK_WORD, "c"}, eof}},
      {"", 1, {eof}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(TypedTokens(c.text, c.breaks), c.tokens) << "text: " << c.text;
  }
}

TEST(TypedTokenizer, LineCounting) {
  Com_StartParse("lines");
  const char *text = "a\r\n/* \r\n \n */ \"q\r\nq\" b";
  const char *cursor = text;
  Com_ParseTypedToken(&cursor, 1);
  EXPECT_EQ(Com_CurrentParseLine(), 1);
  Com_ParseTypedToken(&cursor, 1);  // the quoted token starts on line 4
  EXPECT_EQ(com_tokenType, TK_QUOTED);
  EXPECT_EQ(Com_CurrentParseLine(), 4);
  Com_ParseTypedToken(&cursor, 1);  // inside quotes '\r' and '\n' count apart
  EXPECT_EQ(Com_CurrentParseLine(), 6);
}

TEST(ScriptReports, NameLineAndText) {
  Com_StartParse("scripts/test.shader");
  const char *cursor = "one\ntwo\n\nthree";
  Com_NextToken(&cursor);
  Com_NextToken(&cursor);
  xorm_test::PrintCapture capture;
  Com_ScriptError("bad %s %d", "thing", 7);
  Com_NextToken(&cursor);
  Com_ScriptWarning("%s", "odd");
  EXPECT_EQ(capture.Stop(),
            "ERROR: scripts/test.shader, line 2: bad thing 7\n"
            "WARNING: scripts/test.shader, line 4: odd\n");
}

// 0xFFFFFFFF is the failure value. The prefix must be a lower-case "0x" with at least one digit,
// and one bad digit spoils the whole text. Values wrap at 32 bits, so 0x100000001 gives 1.
TEST(Hex, ParseHexTable) {
  const struct {
    const char *text;
    uint32_t value;
  } cases[] = {{"0x", 0xFFFFFFFFu},         {"0x1F", 31},
               {"0X1F", 0xFFFFFFFFu},       {"0x1f", 31},
               {"0xdeadBEEF", 0xDEADBEEFu}, {"0x1g", 0xFFFFFFFFu},
               {"1F", 0xFFFFFFFFu},         {"", 0xFFFFFFFFu},
               {"0x100000001", 1},          {"0x0", 0}};
  for (const auto &c : cases) EXPECT_EQ(Com_ParseHex(c.text), c.value) << c.text;
  EXPECT_EQ(Com_ParseHex(nullptr), 0xFFFFFFFFu);
}

// Three digits are doubled, so "#abc" gives 0xAA, 0xBB, 0xCC; six digits are taken in pairs. Other
// lengths fail.
TEST(Hex, ParseHexColorTable) {
  const struct {
    const char *text;
    int ok;
    byte r, g, b;
  } cases[] = {{"#fff", 1, 255, 255, 255},
               {"#abc", 1, 0xAA, 0xBB, 0xCC},
               {"#102030", 1, 0x10, 0x20, 0x30},
               {"#ffff", 0, 0, 0, 0},
               {"#f", 0, 0, 0, 0},
               {"#ff", 0, 0, 0, 0},
               {"#fffff", 0, 0, 0, 0},
               {"#ggg", 0, 0, 0, 0},
               {"fff", 0, 0, 0, 0},
               {"#", 0, 0, 0, 0}};
  for (const auto &c : cases) {
    // Starting from 9 shows that a failed parse writes zeros and does not leave the caller's bytes
    // alone.
    byte rgb[3] = {9, 9, 9};
    EXPECT_EQ(Com_ParseHexColor(c.text, rgb), c.ok) << c.text;
    EXPECT_EQ(rgb[0], c.r) << c.text;
    EXPECT_EQ(rgb[1], c.g) << c.text;
    EXPECT_EQ(rgb[2], c.b) << c.text;
  }
}

// The second argument is the depth already open. From depth 1, "a { b } }" goes to 2, back to 1
// and then to 0, where skipping stops just before "c".
TEST(Helpers, SkipBraces) {
  const char *cursor = "a { b } } c";
  EXPECT_EQ(Com_SkipBraces(&cursor, 1), 1);
  EXPECT_STREQ(Com_NextToken(&cursor), "c");

  // One brace is still open at the end of the text, so the result is 0 and the cursor becomes
  // NULL.
  cursor = "{ a { b }";
  EXPECT_EQ(Com_SkipBraces(&cursor, 0), 0);
  EXPECT_EQ(cursor, nullptr);

  cursor = "x y";  // the first token is read even at depth 0
  EXPECT_EQ(Com_SkipBraces(&cursor, 0), 1);
  EXPECT_STREQ(Com_NextToken(&cursor), "y");
}

// A skipped line end is counted, but reaching the terminator is not, so the line stays at 2
// however often the call is repeated there.
TEST(Helpers, SkipLine) {
  Com_StartParse("skip");
  const char *cursor = "a b\nc";
  Com_SkipLine(&cursor);
  EXPECT_STREQ(cursor, "c");
  EXPECT_EQ(Com_CurrentParseLine(), 2);
  Com_SkipLine(&cursor);
  EXPECT_STREQ(cursor, "");
  Com_SkipLine(&cursor);
  EXPECT_STREQ(cursor, "");
  EXPECT_EQ(Com_CurrentParseLine(), 2);
}

// One cursor runs through all three matrices, so each parser must consume its own closing
// parenthesis. Nested values land in a flat array in reading order. The numbers are exact in
// binary, which permits comparing floats with EXPECT_EQ.
TEST(Helpers, Matrices) {
  float m1[3], m2[4], m3[8];
  const char *cursor =
      "( 1 2.5 -3 ) ( ( 1 2 ) ( 3 4 ) ) ( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) )";
  Com_Parse1DMatrix(&cursor, 3, m1);
  Com_Parse2DMatrix(&cursor, 2, 2, m2);
  Com_Parse3DMatrix(&cursor, 2, 2, 2, m3);
  EXPECT_EQ(m1[0], 1.0f);
  EXPECT_EQ(m1[1], 2.5f);
  EXPECT_EQ(m1[2], -3.0f);
  for (int i = 0; i < 4; i++) EXPECT_EQ(m2[i], (float)(i + 1));
  for (int i = 0; i < 8; i++) EXPECT_EQ(m3[i], (float)(i + 1));
}

// The message names the token found first and the expected one second. In the matrix case two
// numbers are read, then ")" is expected where "3" stands.
TEST(Helpers, WrongTokensAreDropErrors) {
  const char *cursor = "begin";
  EXPECT_THROW(MatchToken(&cursor, "start"), ComAbort);
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "MatchToken: begin != start");
  float m[2];
  cursor = "( 1 2 3 )";
  EXPECT_THROW(Com_Parse1DMatrix(&cursor, 2, m), ComAbort);
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "MatchToken: 3 != )");
}

TEST(Squeeze, Table) {
  const struct {
    const char *in, *out;
  } cases[] = {
      {"a  b\t\tc", "a b c"},
      {"a \n\n  b", "a\nb"},
      {"a\r\nb", "a\nb"},
      {"a // comment\nb", "a\nb"},
      {"a /* x\ny */ b", "a b"},
      {"a/*/b", "ab"},
      {"a/**/b", "ab"},
      {"\"keep  //  this\"  x", "\"keep  //  this\" x"},
      {"\"open  end", "\"open  end"},
      {"  lead", " lead"},
      {"trail   \n", "trail"},
      {"a /* open", "a"},
  };
  for (const auto &c : cases) {
    // Squeezing works in place, so it gets a writable copy. The std::string keeps its old size
    // afterwards, which is why the result is compared as a C string.
    std::string buffer = c.in;
    int length = Com_SqueezeScript(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.out) << c.in;
    EXPECT_EQ(length, (int)strlen(c.out)) << c.in;
  }
}

}  // namespace
