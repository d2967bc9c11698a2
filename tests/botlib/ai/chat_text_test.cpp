// Chat text routines, synonym normalisation and weighted choice, and
// matching console messages against templates.
#include <cstring>

#include "botlib/ai/ai_chat_local.h"
#include "support/chat_files.h"
#include "support/chat_host.h"

namespace {

// These tests do not start the library. They load just the list they need into botchat and call
// the chat routines directly.
class ChatTextTest : public xorm_test::ChatHost {
 protected:
  void LoadSynonyms(const std::string &text) {
    Write("syn.c", text);
    botchat.synonyms = BotReadSynonymFile("syn.c");
    ASSERT_NE(botchat.synonyms, nullptr);
  }
  void LoadTemplates(const std::string &text) {
    Write("match.c", text);
    botchat.templates = BotReadMatchTemplateFile("match.c");
    ASSERT_NE(botchat.templates, nullptr);
  }
  // Reads through a buffer of its own, so a variable that is unset or not part of the template
  // comes back as an empty string.
  static std::string Variable(matchresult_t &match, int index) {
    char buffer[256];
    BotMatchVariable(&match, index, buffer, sizeof(buffer));
    return buffer;
  }
};

TEST_F(ChatTextTest, TextRoutines) {
  // Separators at both ends are dropped, including the final exclamation mark, and the double
  // space inside shrinks to one. The commas after a word stay.
  char text[256] = "  hi ,,  there ! ";
  BotCollapseSeparators(text);
  EXPECT_STREQ(text, "hi ,, there");
  // A run of other signs between words becomes a single space, while brackets and the question
  // mark count as text and stay, even at the end.
  strcpy(text, "#a$$b[c]?");
  BotCollapseSeparators(text);
  EXPECT_STREQ(text, "a b[c]?");

  // The character after a removed tilde is kept whatever it is, so a pair of tildes leaves one.
  strcpy(text, "a~b~~c~");
  BotStripTildes(text);
  EXPECT_STREQ(text, "ab~c");

  // An empty part is found at index 0, and a part longer than the text is never found. Null on
  // either side gives -1.
  const struct {
    const char *text, *part;
    int caseSensitive, expected;
  } index[] = {{"Hello there", "THERE", 0, 6},
               {"Hello there", "THERE", 1, -1},
               {"Hello", "", 0, 0},
               {"hi", "high", 0, -1},
               {"abcabc", "ca", 0, 2},
               {"abc", "x", 0, -1},
               {nullptr, "a", 0, -1},
               {"a", nullptr, 0, -1}};
  for (const auto &c : index) {
    EXPECT_EQ(BotSubstringIndex(c.text, c.part, c.caseSensitive), c.expected)
        << (c.text ? c.text : "(none)") << " / " << (c.part ? c.part : "(none)");
  }

  // Only whole words count: the match inside "clamp lamp" is passed over for the one at 6. A
  // comma, a full stop or an exclamation mark ends a word just as a space does.
  const struct {
    const char *text, *word;
    int expected;
  } words[] = {{"lamp on", "lamp", 0}, {"a lamp", "lamp", 2},    {"clamp lamp", "lamp", 6},
               {"lamps", "lamp", -1},  {"the LAMP.", "lamp", 4}, {"x,lamp!", "lamp", 2},
               {" lamp", "lamp", -1},  {"lam", "lamp", -1},      {"clamp", "lamp", -1}};
  for (const auto &c : words) {
    EXPECT_EQ(BotFindWholeWord(c.text, c.word, 0), c.expected) << c.text;
  }
}

TEST_F(ChatTextTest, NormalisingReplacesWholeWordsOnly) {
  // The two groups added for context 2 have a replacement that contains the word it replaces, and
  // one of 200 characters that makes the text outgrow its buffer.
  LoadSynonyms(std::string(xorm_test::kChatSynonyms) +
               "2 { [(\"good day\", 1), (\"good\", 1)] [(\"" + std::string(200, 'w') +
               "\", 1), (\"x\", 1)] }\n");
  char text[256] = "lamp lamp, lamps and a clamp. LAMP";
  BotNormalizeSynonyms(text, 1);
  EXPECT_STREQ(text, "lantern lantern, lamps and a clamp. lantern");
  strcpy(text, "hi greetings");
  BotNormalizeSynonyms(text, 1);
  EXPECT_STREQ(text, "hello hello");  // the group of context 5 shares bit 1
  strcpy(text, "hi there");
  BotNormalizeSynonyms(text, 2);
  EXPECT_STREQ(text, "hi there");
  // A word inside an occurrence of its replacement stays.
  strcpy(text, "good day and good");
  BotNormalizeSynonyms(text, 2);
  EXPECT_STREQ(text, "good day and good day");

  // Growing stops at 255 characters; nothing past the buffer is touched.
  char guarded[300];
  // Replacing both words in full would give 200 + 1 + 200 = 401 characters. The text must stop at
  // 255 with the terminator at index 255, so the marks from index 256 on have to be intact.
  memset(guarded, '#', sizeof(guarded));
  strcpy(guarded, "x x");
  BotNormalizeSynonyms(guarded, 2);
  EXPECT_EQ(strlen(guarded), 255u);
  EXPECT_EQ(std::string(guarded, 200), std::string(200, 'w'));
  for (size_t i = 256; i < sizeof(guarded); ++i) ASSERT_EQ(guarded[i], '#');

  // Word by word: at most one replacement per word, the first entry kept.
  strcpy(text, "lamp lamps hi clamp");
  BotNormalizeSynonymsByWord(text, 1);
  EXPECT_STREQ(text, "lantern lamps hello clamp");
}

TEST_F(ChatTextTest, WeightedChoiceReplacesEveryOtherEntry) {
  LoadSynonyms(xorm_test::kChatSynonyms);
  // The group hello 2, hi 1, greetings 1 of total 4.
  const struct {
    unsigned raw;  // rand() AND 0x7FFF of the group's draw
    const char *expected;
  } cases[] = {{0, "hi greetings hello"},  // x = 0 leaves the group alone
               {8191, "hello hello hello"},
               {20000, "hi hi hi"},
               {32767, "greetings greetings greetings"}};  // no sum exceeds 4: the last
  for (const auto &c : cases) {
    unsigned seed = 0;
    // Looks for a seed whose first rand() gives the wanted 15 bits; 0 stands for not found. The
    // search itself uses up that draw, which is why the seed is set again right before the choice.
    for (unsigned s = 1; s < 20000000 && !seed; ++s) {
      srand(s);
      if (unsigned(rand() & 0x7FFF) == c.raw) seed = s;
    }
    ASSERT_NE(seed, 0u) << c.raw;
    char text[256] = "hi greetings hello";
    srand(seed);
    BotPickWeightedSynonyms(text, 4);
    EXPECT_STREQ(text, c.expected) << c.raw;
  }
}

TEST_F(ChatTextTest, MatchingFindsTemplatesAndVariables) {
  // Each added template has a context bit of its own, so a test picks the one it wants by the mask
  // it passes.
  LoadTemplates(std::string(xorm_test::kChatMatch) +
                "32 { \"ready\" = (5, 1); \"go\", 0 = (5, 2); }\n"
                "64 { 0, \"a\" | \"b\", 1 = (6, 0); }\n"
                "128 { " +
                std::string("\"") + std::string(130, 'p') + "\", 0 = (7, 0); }\n");
  matchresult_t match;
  // The line feeds at the end are dropped before matching; otherwise they would become part of the
  // last variable.
  ASSERT_EQ(BotMatchMessage("Player7 says: hi\n\n", &match, 16), 1);
  EXPECT_EQ(match.type, 1);
  EXPECT_EQ(match.subtype, 1);
  EXPECT_STREQ(match.text, "Player7 says: hi");
  EXPECT_EQ(Variable(match, 0), "Player7");
  EXPECT_EQ(Variable(match, 1), "hi");
  EXPECT_EQ(Variable(match, 2), "");

  // The context argument is a mask: a template is tried if its bit is among those given, and with
  // 16 alone the same text finds nothing.
  ASSERT_EQ(BotMatchMessage("Bob was killed by Ann", &match, 4 | 8), 1);
  EXPECT_EQ(match.type, 3);
  EXPECT_EQ(Variable(match, 0), "Bob");
  EXPECT_EQ(Variable(match, 1), "Ann");
  EXPECT_EQ(BotMatchMessage("Bob was killed by Ann", &match, 16), 0);

  // A template ending in a string has to use up the whole text, so "ready now" fails. One ending
  // in a variable takes whatever is left, even nothing.
  const struct {
    const char *text;
    int matched, subtype;
  } strings[] = {{"ready", 1, 1}, {"ready now", 0, 0}, {"go", 1, 2}, {"go now", 1, 2}};
  for (const auto &c : strings) {
    EXPECT_EQ(BotMatchMessage(c.text, &match, 32), c.matched) << c.text;
    if (c.matched) EXPECT_EQ(match.subtype, c.subtype) << c.text;
  }
  // The alternative tried first wins, not the earliest occurrence.
  ASSERT_EQ(BotMatchMessage("xbxa", &match, 64), 1);
  EXPECT_EQ(Variable(match, 0), "xbx");
  EXPECT_EQ(Variable(match, 1), "");

  // The variable starts at 130, which does not fit the signed byte of the offset and turns into
  // 130 - 256 = -126. A negative offset counts as unset, so the match succeeds but the variable
  // reads as empty.
  ASSERT_EQ(BotMatchMessage((std::string(130, 'p') + "late").c_str(), &match, 128), 1);
  EXPECT_LT(match.variables[0].offset, 0);
  EXPECT_EQ(Variable(match, 0), "");
}

TEST_F(ChatTextTest, VariablesOfModuleRecordsAreReadWithinTheText) {
  matchresult_t match;
  // Relies on the text being the first member of the record.
  memset(&match, 'z', sizeof(match.text));     // no terminator anywhere
  match.variables[0] = {int8_t(-6), {}, 100};  // the top bit set: unset
  // Only 256 - 120 = 136 characters remain from this offset, however long the variable claims to
  // be.
  match.variables[1] = {120, {}, 1000};        // runs past the text's end
  match.variables[2] = {5, {}, -3};
  match.variables[3] = {0, {}, 4};
  char out[300];
  const struct {
    int index, size;
    std::string expected;
    const char *print;
  } cases[] = {
      {0, 300, "", ""},
      {1, 300, std::string(136, 'z'), ""},
      {1, 10, std::string(9, 'z'), ""},
      {2, 300, "", ""},
      {3, 300, "zzzz", ""},
      {8, 300, "", "4:BotMatchVariable: variable out of range\n"},
      {-1, 300, "", "4:BotMatchVariable: variable out of range\n"},
  };
  for (const auto &c : cases) {
    memset(out, '#', sizeof(out));
    BotMatchVariable(&match, c.index, out, c.size);
    EXPECT_EQ(out, c.expected) << c.index;
    EXPECT_EQ(TakePrintText(), c.print);
  }
  // With a size of 0 there is no room even for a terminator, so the buffer must stay untouched.
  out[0] = '#';
  BotMatchVariable(&match, 3, out, 0);
  EXPECT_EQ(out[0], '#');
}

}  // namespace
