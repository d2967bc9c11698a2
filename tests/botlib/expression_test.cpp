// Precompiler expressions: priorities, grouping, integer and float modes,
// the pushed results and every message.
#include <algorithm>

#include "botlib/bl_precomp.h"
#include "support/botlib_host.h"

namespace {

using xorm_test::BotLibHost;

// Adds one helper to the library host fixture: expression text goes in, the tokens it leaves
// behind come out as one string. Messages are not returned; they collect in the host until a test
// takes them.
class ExpressionTest : public BotLibHost {
 protected:
  // Joins the tokens with "|", so a negative result shows as two: #eval -5 reads back as "-|5",
  // the sign first and then the magnitude.
  static std::string Read(const std::string &text) {
    scriptSource_t *source = Source_OpenMemory(text.data(), int(text.size()), "e");
    std::string out;
    scriptToken_t token;
    // The end of the text and a failed expression both end this loop, so only the printed message
    // tells them apart.
    while (Source_NextToken(source, &token))
      out += (out.empty() ? "" : "|") + std::string(token.string);
    Source_Close(source);
    return out;
  }
};

TEST_F(ExpressionTest, ValuesAndMessages) {
  // 65 ones joined by 64 plus signs, more values than one expression may hold.
  std::string sum = "#eval 1";
  for (int i = 1; i < 65; ++i) sum += " + 1";
  // Integer mode cuts operands as well as results: 0.5 becomes 0, which is why 1 / 0.5 reports a
  // division by zero. A shift by 65 acts as a shift by 1. Only the low 32 bits of a result count,
  // read as signed: 0x7FFFFFFFFFFFFFFF * 3 ends in 0xFFFFFFFD, which gives -3.
  const struct {
    std::string text;
    const char *tokens;
    const char *error;  // after "3:file e, line 1: "
  } cases[] = {
      {"#if 1 + 2 * 3 == 7\nA\n#endif", "A", ""},
      {"#if (1 + 2) * 3 == 9\nA\n#endif", "A", ""},
      {"#if 1 + 2 * 3 == 9\nA\n#endif\nB", "B", ""},
      {"#eval -5", "-|5", ""},
      {"#eval 7 / 2", "3", ""},
      {"#evalfloat 7 / 2", "3.50", ""},
      {"#evalfloat -1.5 * 3", "-|4.50", ""},
      {"#eval 10 - 2 - 3", "5", ""},
      {"#eval 2 * 3 % 4", "2", ""},
      {"#eval 1 ? 2 : 3", "2", ""},
      {"#eval 0 ? 2 : 3", "3", ""},
      {"#eval 1 ? (2 ? 3 : 4) : 5", "3", ""},
      {"#eval 1 ? 2 ? 3 : 4 : 5", "", "? after ? in #if/#elif"},
      {"#eval 2 : 3", "", ": without ? in #if/#elif"},
      {"#define X\n#eval defined X + defined(X) + defined Y", "2", ""},
      {"#define X 4\n#eval X * X", "16", ""},
      {"#if UNDEFINED\n#endif", "", "can't evaluate UNDEFINED, not defined"},
      {"#eval -(1)", "", "misplaced minus sign in #if/#elif"},
      {"#eval - -1", "", "misplaced minus sign in #if/#elif"},
      {"#eval 5 / 0", "", "divide by zero in #if/#elif"},
      {"#eval 1 / 0.5", "", "divide by zero in #if/#elif"},
      {"#eval 5 % 0", "", "divide by zero in #if/#elif"},
      {"#eval 1 << 2", "4", ""},
      {"#eval 1 << 65", "2", ""},
      {"#eval -8 >> 1", "-|4", ""},
      {"#eval ~0 & 6 | 1 ^ 3", "6", ""},
      {"#eval !0 && 1 || 0", "1", ""},
      {"#evalfloat 1 << 2", "", "illigal operator << on floating point operands"},
      {"#evalfloat ~1", "", "illigal operator ~ on floating point operands"},
      {sum, "", "out of value space"},
      {"#eval", "", "no value after #if/#elif"},
      {"#eval 1 +", "", "trailing operator in #if/#elif"},
      {"#eval (1", "", "too many ( in #if/#elif"},
      {"#eval 1)", "", "too many ) in #if/#elsif"},
      {"#eval 1 2", "", "syntax error in #if/#elif"},
      {"#eval 1 defined", "", "syntax error in #if/#elif"},
      {"#eval defined", "", "defined without name in #if/#elif"},
      {"#eval defined(X", "", "defined without ) in #if/#elif"},
      {"#eval ++1", "", "++ or -- used in #if/#elif"},
      {"#eval 1 = 2", "", "invalid operator = in #if/#elif"},
      {"#eval 1 * * 2", "", "operator * after operator in #if/#elif"},
      {"#eval 1 !2", "", "! or ~ after value in #if/#elif"},
      {"#eval \"s\"", "", "can't evaluate \"s\""},
      // Integer arithmetic wraps; the most negative result keeps its magnitude.
      {"#eval 0x7FFFFFFF + 1", "-|2147483648", ""},
      {"#eval 0x8000000000000000 / -1", "0", ""},
      {"#eval 0x8000000000000000 % -1", "0", ""},
      {"#eval 0x7FFFFFFFFFFFFFFF * 3", "-|3", ""},
      {"$evalint(1 + (2 * 3)) x", "7|x", ""},
      {"$evalfloat(1 / 4)", "0.25", ""},
      {"$evalint", "", "no leading ( after $evalint/$evalfloat"},
      {"$evalint(", "", "nothing to evaluate"},
      {"$evalint(1 + ", "", "trailing operator in #if/#elif"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Read(c.text), c.tokens) << c.text;
    // Taken in every round, even when no message is expected, so that output from one case can't
    // leak into the next.
    std::string printed = TakePrintText();
    std::string expected = c.error[0] ? std::string("3:file e, line ") : "";
    if (c.error[0]) {
      int line = 1 + int(std::count(c.text.begin(), c.text.end(), '\n'));
      if (c.text.rfind("#if UNDEFINED", 0) == 0) line = 1;
      expected += std::to_string(line) + ": " + c.error + "\n";
    }
    // Comparing the whole text also proves that a valid expression prints nothing and a bad one
    // prints a single message.
    EXPECT_EQ(printed, expected) << c.text;
  }
}

TEST_F(ExpressionTest, PushedNumbers) {
  // 26 is the length of both directives with the newline between them, without the closing zero;
  // it must change with the text.
  scriptSource_t *source = Source_OpenMemory("#evalfloat 2.5 * 3\n#eval 6", 26, "e");
  scriptToken_t token;
  ASSERT_EQ(Source_NextToken(source, &token), 1);
  EXPECT_STREQ(token.string, "7.50");
  EXPECT_EQ(token.subtype, TT_DECIMAL | TT_LONG | TT_FLOAT);
  EXPECT_FLOAT_EQ(token.floatvalue, 7.5f);
  // The integer field holds the float result cut toward zero, 7.5 to 7.
  EXPECT_EQ(token.intvalue, 7u);
  // The second directive is evaluated in its own mode: the float mode of the first does not carry
  // over.
  ASSERT_EQ(Source_NextToken(source, &token), 1);
  EXPECT_EQ(token.subtype, TT_DECIMAL | TT_LONG | TT_INTEGER);
  EXPECT_EQ(token.intvalue, 6u);
  Source_Close(source);
}

}  // namespace
