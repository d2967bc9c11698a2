// The global chat files: synonym groups, coded messages and random-string
// lists, match templates and reply chats, their errors and warnings, and a
// seeded mutation run over every reader.
#include "support/chat_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "botlib/ai/ai_chat_local.h"
#include "support/byte_mutation.h"
#include "support/chat_host.h"

namespace {

// Calls each file reader directly and walks the linked lists it returns, comparing them with what
// the script text says. Good files check the contents and order of the lists; broken ones must
// return null, print their error and print no load line. Where a later step needs the data, the
// result is stored in the shared botchat state, as the picker of random strings looks there. The
// last tests leave the readers' output aside: one checks the arena that holds their data, the
// other feeds them damaged text and asks only that they return.
class ChatFileTest : public xorm_test::ChatHost {
 protected:
  // Any print of the type whose text holds the part.
  static bool Printed(const std::vector<xorm_test::BotPrint> &prints, int type,
                      const std::string &part) {
    for (const auto &p : prints) {
      if (p.type == type && p.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

std::vector<std::string> Strings(const randlist_t *list) {
  std::vector<std::string> out;
  for (const randstr_t *s = list->strings; s; s = s->next) out.push_back(s->text);
  return out;
}

// Meant for string pieces; a variable piece is described by its number instead.
std::vector<std::string> Alternatives(const matchpiece_t *piece) {
  std::vector<std::string> out;
  for (const matchalt_t *a = piece->alternatives; a; a = a->next) out.push_back(a->text);
  return out;
}

TEST_F(ChatFileTest, SynonymGroupsTakeTheMaskOfTheirOpenContexts) {
  Write("syn.c", xorm_test::kChatSynonyms);
  const syngroup_t *groups = BotReadSynonymFile("syn.c");
  ASSERT_NE(groups, nullptr);
  struct Expected {
    uint64_t context;
    float total;
    std::vector<std::string> words;
  };
  // A context mask joins all the blocks open around a group: a block 4 inside a block 1 gives 1 |
  // 4 = 5, and closing it returns to 1. The total is the sum of the weights and not a count, so
  // three words can add up to 4.
  const Expected expected[] = {
      {1, 2, {"lantern", "lamp"}}, {5, 4, {"hello", "hi", "greetings"}}, {1, 2, {"quick", "fast"}}};
  const syngroup_t *group = groups;
  for (const Expected &e : expected) {
    // Stops a list that is too short before it is read through null; the check after the loop
    // catches one that is too long.
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->context, e.context);
    EXPECT_EQ(group->totalWeight, e.total);
    std::vector<std::string> words;
    for (const synentry_t *entry = group->entries; entry; entry = entry->next) {
      words.push_back(entry->text);
    }
    EXPECT_EQ(words, e.words);
    group = group->next;
  }
  EXPECT_EQ(group, nullptr);
  auto prints = TakePrints();
  ASSERT_EQ(prints.size(), 1u);
  EXPECT_EQ(prints[0].type, PRT_MESSAGE);
  EXPECT_EQ(prints[0].text, "loaded syn.c\n");

  EXPECT_EQ(BotReadSynonymFile("nothere.c"), nullptr);
  EXPECT_EQ(TakePrintText(), "3:counldn't load nothere.c\n");
}

TEST_F(ChatFileTest, BrokenSynonymFilesGiveNoGroups) {
  std::string deep;
  // Opens 32 levels with valid text, so the depth is the only thing wrong with it.
  for (int i = 0; i < 32; ++i) deep += "1 { ";
  for (int i = 0; i < 32; ++i) deep += "} ";
  const struct {
    std::string text, error;
  } cases[] = {
      {"1 { [(\"dog\", 1)] }", "synonym must have at least two entries"},
      {"1 { [(\"\", 1), (\"cat\", 1)] }", "empty string"},
      {deep, "more than 32 context levels"},
      {"1 { [(\"a\", 1), (\"b\", 1)] } }", "too many }"},
      {"1 { [(\"a\", 1), (\"b\", 1)]", "missing }"},
      {"1 { [(\"a\", 1), (\"b\", 1)] } ;", "unexpected ;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Write("bad.c", c.text);
    EXPECT_EQ(BotReadSynonymFile("bad.c"), nullptr);
    auto prints = TakePrints();
    EXPECT_TRUE(Printed(prints, PRT_ERROR, c.error));
    // A file that fails must not also announce itself as loaded.
    EXPECT_FALSE(Printed(prints, PRT_MESSAGE, "loaded"));
  }
  // Thirty-one open contexts are allowed.
  std::string open31;
  for (int i = 0; i < 31; ++i) open31 += "1 { ";
  open31 += "[(\"a\", 1), (\"b\", 1)]";
  for (int i = 0; i < 31; ++i) open31 += " }";
  Write("deep.c", open31);
  EXPECT_NE(BotReadSynonymFile("deep.c"), nullptr);
}

TEST_F(ChatFileTest, MessagesAndRandomListsKeepTheirCodedText) {
  const std::string at255(253, 'x');  // two quotes around 253 and 2 more
  // The parts of a message are joined without a separator: 253 characters and "ab" make 255, the
  // longest allowed. The number 8 becomes v8 between two bytes of value 1, just like 0.
  Write("rnd.c", std::string(xorm_test::kChatRandom) + "edge = { \"" + at255 + "\", \"ab\"; }\n" +
                     "vars = { \"v\", 8, \"w\", 0; }\n");
  botchat.randomStrings = BotReadRandomStringFile("rnd.c");
  ASSERT_NE(botchat.randomStrings, nullptr);
  EXPECT_EQ(TakePrintText(), "1:loaded rnd.c\n");
  std::vector<std::string> names;
  for (const randlist_t *l = botchat.randomStrings; l; l = l->next) names.push_back(l->name);
  // The lists keep the order of the file, with the two added here at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"greeting", "welcome", "edge", "vars"}));
  const randlist_t *greeting = botchat.randomStrings;
  EXPECT_EQ(greeting->count, 3);
  EXPECT_EQ(Strings(greeting), (std::vector<std::string>{"good day", "hey", "hello"}));
  EXPECT_EQ(Strings(greeting->next), (std::vector<std::string>{"welcome, \x01rgreeting\x01"}));
  EXPECT_EQ(Strings(greeting->next->next)[0].size(), 255u);
  EXPECT_EQ(Strings(greeting->next->next->next),
            (std::vector<std::string>{"v\x01v8\x01w\x01v0\x01"}));

  const struct {
    std::string text, error;
  } broken[] = {
      {"long = { \"" + at255 + "\", \"abc\"; }", "chat message too long"},
      {"odd = { \"a\", ( ; }", "unknown message component ("},
      {"\"oops\" = { \"x\"; }", "unknown random \"oops\""},
      {"cut = { \"x\" \n", "couldn't find expected ,"},
  };
  for (const auto &c : broken) {
    SCOPED_TRACE(c.text);
    Write("bad.c", c.text);
    EXPECT_EQ(BotReadRandomStringFile("bad.c"), nullptr);
    EXPECT_TRUE(Printed(TakePrints(), PRT_ERROR, c.error));
  }
  Write("empty.c", "// nothing\n");
  // A file with nothing but a comment also gives null, so null alone does not prove an error.
  EXPECT_EQ(BotReadRandomStringFile("empty.c"), nullptr);
}

TEST_F(ChatFileTest, PickingStepsThroughStringsInReverseFileOrder) {
  Write("rnd.c", xorm_test::kChatRandom);
  botchat.randomStrings = BotReadRandomStringFile("rnd.c");
  ASSERT_NE(botchat.randomStrings, nullptr);
  const std::vector<std::string> stored = {"good day", "hey", "hello"};
  std::map<std::string, int> counts;
  // The draws are worked out first and the generator is then set back, so the picker sees the same
  // sequence. This holds only while a pick uses exactly one call of rand.
  srand(1234);
  std::vector<float> draws;
  for (int i = 0; i < 3000; ++i) draws.push_back(float(rand() & 0x7FFF) / 32767.0f);
  srand(1234);
  for (float r : draws) {
    const char *picked = BotPickRandomString("greeting");
    ASSERT_NE(picked, nullptr);
    // A draw r selects index int(3 * r) in list order: 0.2 gives 0, 0.5 gives 1 and 0.9 gives 2.
    ASSERT_EQ(picked, stored[size_t(int(3 * r))]);
    counts[picked]++;
  }
  // 3000 draws over three strings should give about 1000 each; a tenth either way is allowed.
  for (const std::string &s : stored) EXPECT_NEAR(counts[s], 1000, 100) << s;
  // Names of lists are compared with their case, and an unknown name gives null rather than some
  // default.
  EXPECT_EQ(BotPickRandomString("Greeting"), nullptr);
  EXPECT_EQ(BotPickRandomString("nolist"), nullptr);

  // A draw of exactly 1 takes the last string rather than none.
  unsigned seed = xorm_test::SeedForFullDraw();
  ASSERT_NE(seed, 0u);
  srand(seed);
  const char *last = BotPickRandomString("greeting");
  ASSERT_NE(last, nullptr);
  EXPECT_STREQ(last, "hello");
}

TEST_F(ChatFileTest, MatchTemplatesSplitIntoPieces) {
  Write("match.c", xorm_test::kChatMatch);
  botchat.templates = BotReadMatchTemplateFile("match.c");
  ASSERT_NE(botchat.templates, nullptr);
  EXPECT_EQ(TakePrintText(), "1:loaded match.c\n");
  const matchtmpl_t *kill = botchat.templates;
  EXPECT_EQ(kill->context, 4u);
  EXPECT_EQ(kill->type, 3);
  EXPECT_EQ(kill->subtype, 0);
  const matchpiece_t *p = kill->pieces;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->kind, MT_VARIABLE);
  EXPECT_EQ(p->variable, 0);
  // Steps to the next piece and checks it in one go, so the order of these lines matters.
  ASSERT_NE(p = p->next, nullptr);
  EXPECT_EQ(p->kind, MT_STRING);
  EXPECT_EQ(Alternatives(p), (std::vector<std::string>{" was killed by "}));
  ASSERT_NE(p = p->next, nullptr);
  EXPECT_EQ(p->kind, MT_VARIABLE);
  EXPECT_EQ(p->variable, 1);
  EXPECT_EQ(p->next, nullptr);

  std::vector<std::pair<uint64_t, int>> contexts;
  const matchtmpl_t *last = nullptr;
  for (const matchtmpl_t *t = botchat.templates; t; t = t->next) {
    contexts.push_back({t->context, t->subtype});
    last = t;
  }
  EXPECT_EQ(contexts, (std::vector<std::pair<uint64_t, int>>{{4, 0}, {8, 0}, {16, 1}, {16, 2}}));
  // A bar joins strings into one piece with alternatives, while a comma starts a new piece. Two
  // string pieces may stand side by side, but two variables may not.
  EXPECT_EQ(Alternatives(last->pieces->next), (std::vector<std::string>{" says", " tells"}));
  EXPECT_EQ(Alternatives(last->pieces->next->next), (std::vector<std::string>{": "}));
}

TEST_F(ChatFileTest, BrokenMatchTemplatesGiveNoTemplates) {
  // Put in front of each broken template, so a null result shows that an error also gives up the
  // templates already read.
  const std::string good = "4 { 0, \" was \", 1 = (3, 0); }\n";
  const struct {
    // In the second case the empty alternative lets nothing stand between the variables, which
    // makes them adjacent after all. Variables run from 0 to 7, so 8 is the first one refused.
    std::string text, error;
  } cases[] = {
      {"4 { 0, 1 = (1, 0); }", "not allowed to have adjacent variables"},
      {"4 { 0, \"a\" | \"\", 1 = (1, 0); }", "not allowed to have adjacent variables"},
      {"4 { 8 = (1, 0); }", "can't have more than 8 match variables"},
      {"4 { 0, { = (1, 0); }", "invalid token {"},
      {"four { 0 = (1, 0); }", "expected integer, found four"},
      {"4 { 0 = (1.5, 0); }", "expected"},
      {"4 { 0 = (1, 0) }", "expected ;"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Write("bad.c", good + c.text);
    EXPECT_EQ(BotReadMatchTemplateFile("bad.c"), nullptr);
    auto prints = TakePrints();
    EXPECT_TRUE(Printed(prints, PRT_ERROR, c.error));
    EXPECT_FALSE(Printed(prints, PRT_MESSAGE, "loaded"));
  }
  // Alternatives may be empty where no variable follows.
  Write("ok.c", "4 { 0, \"a\" | \"\" = (1, 0); }");
  matchtmpl_t *ok = BotReadMatchTemplateFile("ok.c");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(Alternatives(ok->pieces->next), (std::vector<std::string>{"a", ""}));
  // The result was not stored in botchat, so the test releases it itself.
  BotReleaseMatchTemplates(ok);
}

// The reply chats in list order: reverse file order.
std::vector<const replychat_t *> ReplyChats(const replychat_t *chats) {
  std::vector<const replychat_t *> out;
  for (; chats; chats = chats->next) out.push_back(chats);
  return out;
}

// Flags are compared as a whole, so an extra prefix bit would show. Keys without a word of their
// own, templates among them, have an empty text.
std::vector<std::pair<int, std::string>> Keys(const replychat_t *chat) {
  std::vector<std::pair<int, std::string>> out;
  for (const replykey_t *k = chat->keys; k; k = k->next) out.push_back({k->flags, k->text});
  return out;
}

TEST_F(ChatFileTest, ReplyChatsKeepKeysPrioritiesAndMessages) {
  Write("rchat.c", xorm_test::kChatReply);
  botchat.replyChats = BotReadReplyChatFile("rchat.c");
  ASSERT_NE(botchat.replyChats, nullptr);
  auto chats = ReplyChats(botchat.replyChats);
  ASSERT_EQ(chats.size(), 5u);
  using K = std::vector<std::pair<int, std::string>>;
  EXPECT_EQ(Keys(chats[0]), (K{{RCK_NOT | RCK_MALE, ""}, {RCK_AND | RCK_NAME, ""}}));
  // A name list is a single key whose names are joined by a backslash.
  EXPECT_EQ(Keys(chats[1]), (K{{RCK_STRING, "thanks"}, {RCK_NAME_LIST, "tester\\other"}}));
  EXPECT_EQ(Keys(chats[2]), (K{{RCK_MALE, ""}, {RCK_TEMPLATE, ""}}));
  EXPECT_EQ(Keys(chats[3]), (K{{RCK_NOT | RCK_STRING, "never"}, {RCK_STRING, "bye"}}));
  EXPECT_EQ(Keys(chats[4]), (K{{RCK_NAME, ""}, {RCK_STRING, "hello"}}));
  // A template key keeps its pattern as pieces, in the same form that match templates use.
  const matchpiece_t *pieces = chats[2]->keys->next->pieces;
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(pieces->kind, MT_VARIABLE);
  EXPECT_EQ(Alternatives(pieces->next), (std::vector<std::string>{" was killed by "}));
  EXPECT_EQ(pieces->next->next->variable, 1);

  // Lined up with chats, so 1 belongs to the chat that stands last in the file and 4 to the first.
  const float priorities[] = {1, 1.5f, 3, 2, 4};
  for (size_t i = 0; i < chats.size(); ++i) {
    EXPECT_EQ(chats[i]->priority, priorities[i]);
    EXPECT_EQ(chats[i]->count, 1);
    EXPECT_EQ(chats[i]->messages->time, -40.0f);
  }
  EXPECT_STREQ(chats[4]->messages->text, "hi \x01v0\x01, welcome");
  EXPECT_STREQ(chats[2]->messages->text, "\x01v1\x01 got you, \x01v0\x01");

  Write("two.c", "[\"a\"] = 1 { \"first\"; \"second\"; }");
  replychat_t *two = BotReadReplyChatFile("two.c");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->count, 2);
  // Messages too are kept in reverse order of the file.
  EXPECT_STREQ(two->messages->text, "second");
  EXPECT_STREQ(two->messages->next->text, "first");
  BotReleaseReplyChats(two);
}

TEST_F(ChatFileTest, ReplyChatErrorsFailTheFile) {
  // 200 characters, a backslash and 55 more make 256, one over the limit.
  const std::string longList =
      "[<\"" + std::string(200, 'a') + "\", \"" + std::string(55, 'b') + "\">] = 1 { \"x\"; }";
  const struct {
    // The second text begins with a complete chat, which is lost as well when the next one lacks
    // its equals sign.
    std::string text, error;
  } cases[] = {
      {"\"hello\"] = 1 { \"x\"; }", "expected [, found \"hello\""},
      {"[\"a\"] = 1 { \"x\"; }\n[\"b\"] 1 { \"y\"; }", "expected =, found 1"},
      {"[(0, 1)] = 1 { \"x\"; }", "not allowed to have adjacent variables"},
      {"[\"a\"] = 1 { \"x\" }", "expected ,"},
      {longList, "name list longer than 255 characters"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Write("bad.c", c.text);
    EXPECT_EQ(BotReadReplyChatFile("bad.c"), nullptr);
    auto prints = TakePrints();
    EXPECT_TRUE(Printed(prints, PRT_ERROR, c.error));
    EXPECT_FALSE(Printed(prints, PRT_MESSAGE, "loaded"));
  }
  // 254 characters of names with their backslash fit.
  Write("fits.c",
        "[<\"" + std::string(200, 'a') + "\", \"" + std::string(54, 'b') + "\">] = 1 { \"x\"; }");
  replychat_t *fits = BotReadReplyChatFile("fits.c");
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(strlen(fits->keys->text), 255u);
  BotReleaseReplyChats(fits);
  TakePrints();

  Write("none.c", "// no reply chats\n");
  EXPECT_EQ(BotReadReplyChatFile("none.c"), nullptr);
  // A file without chats counts as loaded and prints no error, yet gives null.
  EXPECT_EQ(TakePrintText(), "1:loaded none.c\n1:no rchats\n");
}

TEST_F(ChatFileTest, KeySetWarningsLeaveTheFileLoaded) {
  const struct {
    std::string keys;
    std::string warning;  // "" for none
  } cases[] = {
      {"&name, !male", "all keys have a & or ! prefix"},
      {"&\"flag\", (\"got \", \"x\")",
       "one of the match templates does not leave space for the key flag with the & prefix"},
      {"&\"flag\", (\"got \", 0)", ""},
      {"&\"flag\", (\"the flag\")", ""},
      {"!\"ell\", \"hello\"", "the key ell with prefix ! is inside the key hello"},
      {"!\"kill\", (0, \" killed \", 1)",
       "the key kill with prefix ! is inside the match template string  killed "},
      {"(0, \" says \", 1), \"hi\"",
       "variables from the match template(s) could be invalid when outputting one of the chat "
       "messages"},
      {"\"hi\", name", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys);
    Write("keys.c", "[" + c.keys + "] = 1 { \"x\"; }");
    replychat_t *chats = BotReadReplyChatFile("keys.c");
    EXPECT_NE(chats, nullptr);
    BotReleaseReplyChats(chats);
    auto prints = TakePrints();
    int warnings = 0;
    // The comparison adds 1 for each warning, so a second, unexpected one fails the row as well.
    for (const auto &p : prints) warnings += p.type == PRT_WARNING;
    if (c.warning.empty()) {
      EXPECT_EQ(warnings, 0);
    } else {
      EXPECT_EQ(warnings, 1);
      EXPECT_TRUE(Printed(prints, PRT_WARNING, c.warning));
    }
  }
}

// The fill pass of a two-pass read stops at the block the measure sized.
TEST(ChatArenaTest, AFillLargerThanTheMeasureFailsInsteadOfWritingPast) {
  // With no block the arena only counts. Sizes are rounded up to 8, so 5 bytes and the 4 of "abc"
  // with its terminator take 8 each, 16 in all.
  chatArena_t arena{};
  BotArenaAlloc(&arena, 5);
  BotArenaString(&arena, "abc");
  EXPECT_EQ(arena.used, 16u);
  char block[16];
  arena = {block, sizeof(block), 0, false};
  EXPECT_EQ(BotArenaAlloc(&arena, 5), block);
  // 8 of 16 bytes are used. Filled means the fill took exactly what was measured, so falling short
  // fails too.
  EXPECT_FALSE(BotArenaFilled(&arena));
  // Ten bytes with the terminator do not fit in the 8 that are left.
  EXPECT_EQ(BotArenaString(&arena, "abcdefghi"), nullptr);
  EXPECT_TRUE(arena.overflow);
  // Two bytes would fit, but an overflow sticks: later requests fail as well, so a fill cannot go
  // on with a gap in its data.
  EXPECT_EQ(BotArenaString(&arena, "a"), nullptr);
  EXPECT_FALSE(BotArenaFilled(&arena));
  arena = {block, sizeof(block), 0, false};
  BotArenaAlloc(&arena, 5);
  EXPECT_STREQ(BotArenaString(&arena, "abc"), "abc");
  EXPECT_TRUE(BotArenaFilled(&arena));
}

// Every reader over damaged forms of its good file: each either loads or
// refuses, and nothing is read or written out of bounds.
TEST_F(ChatFileTest, DamagedFilesAreReadOrRefused) {
  std::mt19937 rng(87);
  // Brackets, quotes and separators hit the structure of the scripts, and the bytes 0 and 1 the
  // end of a string and the mark used in coded messages.
  const std::vector<uint32_t> values = {'{', '}', '[', ']', '"', ',', ';', '|', 0, 1};
  for (int round = 0; round < 150; ++round) {
    // Each round starts again from the good text, so damage does not build up from one round to
    // the next.
    Write("m.c", xorm_test::MutateBytes(xorm_test::kChatSynonyms, rng, values, 1));
    BotReadSynonymFile("m.c");
    Write("m.c", xorm_test::MutateBytes(xorm_test::kChatRandom, rng, values, 1));
    BotReadRandomStringFile("m.c");
    Write("m.c", xorm_test::MutateBytes(xorm_test::kChatMatch, rng, values, 1));
    // A refused file passes null straight to the release, which must accept it.
    BotReleaseMatchTemplates(BotReadMatchTemplateFile("m.c"));
    Write("m.c", xorm_test::MutateBytes(xorm_test::kChatReply, rng, values, 1));
    BotReleaseReplyChats(BotReadReplyChatFile("m.c"));
    Write("m.c", xorm_test::MutateBytes(xorm_test::kTesterChat, rng, values, 1));
    // Here the result is tested first, and a chat is freed only when one was read.
    if (chatfile_t *chat = BotReadChatFile("m.c", "tester")) BotFreeChatFile(chat);
  }
  TakePrints();
}

}  // namespace
