// The script lexer: tokens of every kind, their values, flags and lines, the
// messages, and scripts read from files through the library's imports.
#include <random>

#include "botlib/bl_script.h"
#include "support/bot_script_writer.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"

namespace {

using xorm_test::BotLibHost;

// Holds one token copied out of the lexer, so a test can compare a whole list after its script is
// freed. Read fills the list, Lex wraps Read in the load, the flags and the free, and Texts joins
// the texts into one string to compare. What subtype means depends on type: the length with both
// quotes for a string, base and kind bits for a number, the sign's own number for punctuation.
struct Tok {
  int type;
  int subtype;
  std::string text;  // a string's text up to its subtype, zeros included
  int line = 0;
  int linesCrossed = 0;
  uint64_t intvalue = 0;
  float floatvalue = 0;
};

class LexerTest : public BotLibHost {
 protected:
  void TearDown() override {
    // FilesReadAsMemory sets a base folder that is not tied to one script, so it is put back
    // before the host goes down.
    Script_SetBaseFolder("");
    BotLibHost::TearDown();
  }

  static std::vector<Tok> Read(scriptText_t *script) {
    std::vector<Tok> out;
    scriptToken_t token;
    while (Script_ReadToken(script, &token)) {
      // An escape can put a zero byte inside a string, where strlen would cut the text short.
      // Other tokens are measured with strlen, since a number's subtype, for one, holds flags and
      // not a length.
      size_t length = token.type == TT_STRING || token.type == TT_LITERAL ? size_t(token.subtype)
                                                                          : strlen(token.string);
      out.push_back({token.type, token.subtype, std::string(token.string, length), token.line,
                     token.linesCrossed, token.intvalue, token.floatvalue});
    }
    return out;
  }
  static std::vector<Tok> Lex(const std::string &text, int flags = 0) {
    // The length is passed along, so zeros inside the text reach the lexer. "mem" is the file name
    // the expected messages carry.
    scriptText_t *script = Script_LoadMemory(text.data(), int(text.size()), "mem");
    // Flags have to be in place before the first read, because Read drains the script in one go.
    Script_SetFlags(script, flags);
    std::vector<Tok> tokens = Read(script);
    Script_Free(script);
    return tokens;
  }
  static std::string Texts(const std::vector<Tok> &tokens) {
    std::string out;
    for (const Tok &t : tokens) out += (out.empty() ? "" : "|") + t.text;
    return out;
  }
};

TEST_F(LexerTest, LinesWhiteSpaceAndNames) {
  std::vector<Tok> tokens = Lex("a // note\nb");
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1].text, "b");
  EXPECT_EQ(tokens[1].line, 2);
  EXPECT_EQ(tokens[1].linesCrossed, 1);
  // A byte above 127 parts two names as a space does. The literal is split because b is a hex
  // digit and would otherwise be taken into the \xE9 escape.
  EXPECT_EQ(Texts(Lex("a\xE9"
                      "b")),
            "a|b");
  EXPECT_EQ(Texts(Lex("x /* one\ntwo\n */ y")), "x|y");
  EXPECT_EQ(Lex("x /* one\ntwo\n */ y")[1].line, 3);
  // An unclosed comment swallows the rest of the text without a message, as the empty print below
  // confirms.
  EXPECT_EQ(Texts(Lex("x /* never closed")), "x");
  EXPECT_EQ(TakePrintText(), "");

  // 1023 characters and the terminating zero fill the 1024 bytes of a token. One more fails the
  // read, which ends Read's loop with no token.
  std::string longest(1023, 'n');
  EXPECT_EQ(Lex(longest)[0].subtype, 1023);
  EXPECT_TRUE(Lex(longest + "n").empty());
  EXPECT_EQ(TakePrintText(), "3:file mem, line 1: name longer than MAX_TOKEN = 1024\n");
}

TEST_F(LexerTest, Numbers) {
  // A leading 0 chooses octal, so 0.5 carries the octal bit beside the float bit, but the 9 in 019
  // turns it back to decimal 19. The last row is 2^64 + 1, which leaves 1.
  const struct {
    const char *text;
    uint64_t intvalue;
    float floatvalue;
    int subtype;
    // Shows where the number ends: 1.5U leaves the U because a float takes no suffix there, and
    // 5LL gives up its second L. 1.2.3 is consumed whole and leaves nothing.
    const char *rest;  // the texts of the tokens after the number
  } cases[] = {
      {"0x1F", 31, 31, TT_HEX | TT_INTEGER, ""},
      {"017", 15, 15, TT_OCTAL | TT_INTEGER, ""},
      {"019", 19, 19, TT_DECIMAL | TT_INTEGER, ""},
      {"0b101", 5, 5, TT_BINARY | TT_INTEGER, ""},
      {"1.5", 1, 1.5f, TT_DECIMAL | TT_FLOAT, ""},
      {"7.", 7, 7, TT_DECIMAL | TT_FLOAT, ""},
      {".5", 0, 0.5f, TT_DECIMAL | TT_FLOAT, ""},
      {"0.5", 0, 0.5f, TT_OCTAL | TT_FLOAT, ""},
      {"1.2.3", 0, 1.2f, TT_DECIMAL | TT_FLOAT, ""},
      {"10UL", 10, 10, TT_DECIMAL | TT_INTEGER | TT_UNSIGNED | TT_LONG, ""},
      {"1.5U", 1, 1.5f, TT_DECIMAL | TT_FLOAT, "U"},
      {"5LL", 5, 5, TT_DECIMAL | TT_INTEGER | TT_LONG, "L"},
      {"0x", 0, 0, TT_HEX | TT_INTEGER, ""},
      {"18446744073709551617", 1, 1, TT_DECIMAL | TT_INTEGER, ""},  // wraps in 64 bits
  };
  for (const auto &c : cases) {
    std::vector<Tok> tokens = Lex(c.text);
    // Stops here on an empty list, since the checks below index the first token.
    ASSERT_FALSE(tokens.empty()) << c.text;
    EXPECT_EQ(tokens[0].type, TT_NUMBER) << c.text;
    EXPECT_EQ(tokens[0].subtype, c.subtype) << c.text;
    EXPECT_EQ(tokens[0].intvalue, c.intvalue) << c.text;
    EXPECT_FLOAT_EQ(tokens[0].floatvalue, c.floatvalue) << c.text;
    // Dropping the number leaves just the tokens that followed it, to compare with rest.
    tokens.erase(tokens.begin());
    EXPECT_EQ(Texts(tokens), c.rest) << c.text;
  }
  // Out-of-range floats still give a defined integer value.
  std::vector<Tok> huge = Lex(std::string(400, '9') + ".5");
  // 400 nines exceed even a double's range of about 1.8e308, so a plain conversion to an integer
  // would be undefined; the value settles at the largest signed one.
  EXPECT_EQ(huge[0].intvalue, uint64_t(INT64_MAX));
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(LexerTest, StringsAndEscapes) {
  // Escaped digits without an x are decimal, unlike in C: \65 is 65, the letter A, the same as
  // \x41. By that rule \400 is 400, above 255, and is held at 0xFF with a warning.
  const struct {
    const char *text;
    // The two silencing flags change the messages and not the outcome: \400 still becomes 0xFF,
    // and an unclosed string still yields no token.
    int flags;
    // A std::string because the unknown escape leaves a zero byte: its four characters are quote,
    // zero, q, quote, hence the explicit length in that row.
    std::string tokens;  // texts joined by "|"
    // The digit before the colon is the message's print type, 2 for the warnings and 3 for the
    // errors in these rows.
    const char *printed;
  } cases[] = {
      {R"("\x41\65")", 0, "\"AA\"", ""},
      {R"("\400")", 0, "\"\xFF\"", "2:file mem, line 1: too large value in escape character\n"},
      {R"("\x1234567890123456789")", 0, "\"\xFF\"",
       "2:file mem, line 1: too large value in escape character\n"},
      {R"("\400")", SCRIPT_NO_WARNINGS, "\"\xFF\"", ""},
      {R"("\q")", 0, std::string("\"\0q\"", 4), "3:file mem, line 1: unknown escape char\n"},
      {R"("\n\t\\\"")", 0, "\"\n\t\\\"\"", ""},
      {R"("a\nb")", SCRIPT_NO_STRING_ESCAPES, R"("a\nb")", ""},
      {"\"ab\" /* c */\n \"cd\"", 0, "\"abcd\"", ""},
      {"\"ab\" \"cd\"", SCRIPT_NO_STRING_CONCAT, "\"ab\"|\"cd\"", ""},
      {"\"ab\" x", 0, "\"ab\"|x", ""},
      {"'a' 'b'", 0, "'ab'", ""},
      {"\"abc", 0, "", "3:file mem, line 1: missing trailing quote\n"},
      {"x\n\"ab\ncd\"", 0, "x", "3:file mem, line 2: newline inside string \"ab\n"},
      {"\"abc", SCRIPT_NO_ERRORS, "", ""},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Texts(Lex(c.text, c.flags)), c.tokens) << c.text;
    // Taken in each round, so one case's messages can't be counted against the next.
    EXPECT_EQ(TakePrintText(), c.printed) << c.text;
  }
  // Joining drops the inner quotes: four letters and the two outer quotes make 6.
  std::vector<Tok> joined = Lex("\"ab\"  \"cd\"");
  EXPECT_EQ(joined[0].type, TT_STRING);
  EXPECT_EQ(joined[0].subtype, 6);

  // 1020 characters fit between the quotes, 1021 do not.
  EXPECT_EQ(Lex("\"" + std::string(1020, 's') + "\"")[0].subtype, 1022);
  // The limit is one lower than for names: a string's stored length, quotes included, reaches 1022
  // where a name's reaches 1023.
  EXPECT_TRUE(Lex("\"" + std::string(1021, 's') + "\"").empty());
  EXPECT_EQ(TakePrintText(), "3:file mem, line 1: string longer than MAX_TOKEN = 1024\n");
}

TEST_F(LexerTest, PunctuationAndPrimitives) {
  // The longest sign wins, so >>= is one token and >>x gives >> and a name. A dot with no digit
  // after it is punctuation, not the start of a float.
  std::vector<Tok> tokens = Lex(">>= >>x .a ...");
  ASSERT_EQ(tokens.size(), 6u);
  EXPECT_EQ(tokens[0].subtype, 1);
  EXPECT_EQ(tokens[1].subtype, 21);
  EXPECT_EQ(tokens[2].type, TT_NAME);
  EXPECT_EQ(tokens[3].subtype, 39);
  EXPECT_EQ(tokens[4].text, "a");
  EXPECT_EQ(tokens[5].subtype, 3);

  // A character that starts no token ends the reading with an error.
  EXPECT_TRUE(Lex("@").empty());
  EXPECT_EQ(TakePrintText(), "3:file mem, line 1: can't read token\n");

  // In this mode a run goes on through = and stops at white space or a semicolon, so key=value is
  // one token. Quoted strings and numbers keep their own types.
  std::vector<Tok> primitive = Lex("key=value;x \"s\" 12;;", SCRIPT_PRIMITIVE);
  EXPECT_EQ(Texts(primitive), "key=value|;|x|\"s\"|12|;|;");
  EXPECT_EQ(primitive[0].type, TT_PRIMITIVE);
  EXPECT_EQ(primitive[3].type, TT_STRING);
  EXPECT_EQ(primitive[4].type, TT_NUMBER);
  EXPECT_TRUE(Lex(std::string(1024, 'p'), SCRIPT_PRIMITIVE).empty());
  EXPECT_EQ(TakePrintText(), "3:file mem, line 1: primitive token longer than MAX_TOKEN = 1024\n");
}

TEST_F(LexerTest, ExpectingAndChecking) {
  // One script is read from front to back, so the order of the calls matters. A failed Check
  // leaves the token for the next call and prints nothing; a failed Expect has consumed it and
  // prints what it found.
  const char text[] = "12 name { 0x10 - 4 - 2.5 ( x";
  scriptText_t *script = Script_LoadMemory(text, int(strlen(text)), "exp");
  scriptToken_t token;
  EXPECT_EQ(Script_ExpectType(script, TT_NUMBER, TT_HEX | TT_INTEGER, &token), 0);
  EXPECT_EQ(TakePrintText(), "3:file exp, line 1: expected hex integer, found 12\n");
  EXPECT_EQ(Script_CheckString(script, "other"), 0);
  EXPECT_EQ(Script_CheckType(script, TT_NAME, 0, &token), 1);
  EXPECT_STREQ(token.string, "name");
  EXPECT_EQ(Script_CheckType(script, TT_PUNCTUATION, P_PARENTHESESOPEN, &token), 0);
  EXPECT_EQ(Script_ExpectType(script, TT_NAME, 0, &token), 0);
  EXPECT_EQ(TakePrintText(), "3:file exp, line 1: expected a name, found {\n");
  // 0x10 is 16. The next two reads join a separate minus sign to the number after it.
  EXPECT_EQ(Script_ReadSignedInt(script), 16);
  EXPECT_EQ(Script_ReadSignedInt(script), -4);
  EXPECT_FLOAT_EQ(Script_ReadSignedFloat(script), -2.5f);
  EXPECT_EQ(Script_ExpectType(script, TT_PUNCTUATION, P_PARENTHESESCLOSE, &token), 0);
  EXPECT_EQ(TakePrintText(), "3:file exp, line 1: expected ), found (\n");
  // Puts the ( back, so the wrong subtype below is tried on it. Otherwise that call would eat the
  // x that the next line needs.
  Script_UnreadLastToken(script);
  EXPECT_EQ(Script_ExpectType(script, TT_PUNCTUATION, -1, &token), 0);
  EXPECT_EQ(Script_ExpectString(script, "y"), 0);
  EXPECT_EQ(Script_ExpectString(script, "z"), 0);
  EXPECT_EQ(TakePrintText(),
            "3:file exp, line 1: BUG: wrong punctuation subtype\n"
            "3:file exp, line 1: expected y, found x\n"
            "3:file exp, line 1: couldn't find expected z\n");
  // At the end of the script the read reports the missing token and gives 0.
  EXPECT_EQ(Script_ReadSignedInt(script), 0);
  EXPECT_EQ(TakePrintText(), "3:file exp, line 1: couldn't read expected token\n");
  EXPECT_EQ(Script_AtEnd(script), 1);
  // Back to the first token, so the same text serves the skipping calls.
  Script_Reset(script);
  EXPECT_EQ(Script_SkipUntilString(script, "{"), 1);
  // SkipTo stops in front of the text it looks for, as the next line still reads 2.5.
  EXPECT_EQ(Script_SkipTo(script, "2.5"), 1);
  EXPECT_EQ(Script_ExpectString(script, "2.5"), 1);
  EXPECT_EQ(Script_ReadSignedFloat(script), 0);
  EXPECT_EQ(TakePrintText(), "3:file exp, line 1: expected float value, found (\n");
  Script_Free(script);

  const char minus[] = "-";
  // A lone minus fails twice over: no token follows it, and so there is no integer.
  script = Script_LoadMemory(minus, 1, "m");
  EXPECT_EQ(Script_ReadSignedInt(script), 0);
  EXPECT_EQ(TakePrintText(),
            "3:file m, line 1: couldn't read expected token\n"
            "3:file m, line 1: Missing integer value\n");
  Script_Free(script);
}

TEST_F(LexerTest, QuoteStrippers) {
  // Each stripper removes its own kind of quote and leaves the other. The single quote character
  // is the edge case: once it is gone, the text is empty and has no last character to look at.
  const struct {
    const char *in;
    const char *quotes;
    const char *singles;
  } cases[] = {{"\"ab\"", "ab", "\"ab\""}, {"'ab'", "'ab'", "ab"}, {"", "", ""},
               {"\"", "", "\""},           {"'", "'", ""},         {"\"\"", "", "\"\""}};
  for (const auto &c : cases) {
    char a[8], b[8];
    // The strippers edit in place, so each gets its own copy; the longest input is four characters
    // and fits in 8 bytes.
    strcpy(a, c.in);
    strcpy(b, c.in);
    Token_StripQuotes(a);
    Token_StripSingleQuotes(b);
    EXPECT_STREQ(a, c.quotes) << c.in;
    EXPECT_STREQ(b, c.singles) << c.in;
  }
}

TEST_F(LexerTest, FilesReadAsMemory) {
  const std::string text = xorm_test::GenerateBotScript(4000, 7);
  // The file lies in botfiles, while the load below names just items.c: the base folder supplies
  // the rest of the path, and filename keeps the short name.
  dir().Write(std::string("base/") + kGameDir + "/botfiles/items.c", text);
  Script_SetBaseFolder("botfiles");
  scriptText_t *file = Script_LoadFile("items.c");
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->filename, "items.c");
  std::vector<Tok> fromFile = Read(file);
  std::vector<Tok> fromMemory = Lex(text);
  // Keeps the comparison below from passing on two empty lists.
  EXPECT_GT(fromFile.size(), 150u);
  EXPECT_EQ(Texts(fromFile), Texts(fromMemory));
  Script_Free(file);

  EXPECT_EQ(Script_LoadFile("missing.c"), nullptr);
  EXPECT_EQ(Printed(), "");
  // A path that does not fit is never opened cut, though the cut name exists.
  const std::string name(55, 'f');
  // "botfiles/" and the 57-character name make 66 characters. Cut to 63 and a zero, the path would
  // name exactly this file of 54 letters, so opening it would show up as a script.
  dir().Write(std::string("base/") + kGameDir + "/botfiles/" + name.substr(0, 54), text);
  EXPECT_EQ(Script_LoadFile((name + ".c").c_str()), nullptr);
  EXPECT_NE(Printed().find("Com_sprintf: overflow"), std::string::npos);
  EXPECT_EQ(Script_LoadMemory("x", -1, "neg"), nullptr);
  // The overflow was in the engine's output, read by Printed; the library's own record, taken
  // here, stays empty.
  EXPECT_EQ(TakePrintText(), "");
}

// Every token of damaged scripts, under every flag combination, read to the
// end inside the sanitizers.
TEST_F(LexerTest, MutatedScriptsReadToTheEnd) {
  // A fixed seed makes a failing round come back in the next run.
  std::mt19937 rng(1234);
  // The tail adds forms worth damaging: both escape styles, a literal, a long sign and a float
  // without a leading digit.
  const std::string good = xorm_test::GenerateBotScript(600, 3) + "\"\\x41\\400\" 'c' >>= .5";
  for (int round = 0; round < 300; ++round) {
    // The listed bytes have a meaning of their own to the lexer: zero, quotes, escapes, comment
    // signs and a high byte.
    const std::string bad = xorm_test::MutateBytes(good, rng, {0, '"', '\\', '/', '*', 0xFF}, 1);
    // 0 to 31 covers each combination of five flag bits.
    for (int flags = 0; flags < 32; ++flags) {
      scriptText_t *script = Script_LoadMemory(bad.data(), int(bad.size()), "mutated");
      Script_SetFlags(script, flags);
      scriptToken_t token;
      // The cap ends a loop in which the lexer returns tokens without moving on.
      int reads = 0;
      while (Script_ReadToken(script, &token) && reads < 100000) ++reads;
      // A failed read can leave text behind, so the character reader runs over what remains.
      while (Script_NextWhiteSpaceChar(script)) {
      }
      Script_Free(script);
    }
  }
  // The messages depend on the damage, so they are dropped and not compared.
  TakePrints();
}

}  // namespace
