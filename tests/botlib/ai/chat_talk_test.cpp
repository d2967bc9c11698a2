// Chatting through chat states: construction of type and reply chats, hold
// times shared through the cache, reply priorities and gender keys, the
// console message queue over the shared heap, and sending or taking text.
#include <cstring>
#include <set>

#include "botlib/ai/ai_chat_local.h"
#include "support/chat_files.h"
#include "support/chat_host.h"

namespace {

// Slot numbers that the tests pass to Call as its first argument. A few slots used only once or
// twice, such as 54, 65 to 69, appear as bare numbers in the tests themselves.
constexpr int kCreate = 53, kAppend = 55, kDrop = 56, kPeek = 57, kCount = 58, kTypeChat = 59,
              kCountType = 60, kReplyChat = 61, kLength = 62, kSend = 63, kTake = 64, kAttach = 70,
              kGender = 71, kName = 72, kFrame = 130;

// Builds a chain of ten nested references: chain10 names chain9 and so on down to chain0, which
// holds plain text. Expanding chain10 therefore takes ten steps to arrive at the reference to
// chain0 and an eleventh to resolve it. The 250-character list serves the length check.
std::string RandomFile() {
  std::string text = xorm_test::kChatRandom;
  text += "chain0 = { \"end\"; }\n";
  for (int i = 1; i <= 10; ++i) {
    text += "chain" + std::to_string(i) + " = { chain" + std::to_string(i - 1) + "; }\n";
  }
  text += "long = { \"" + std::string(250, 'l') + "\"; }\n";
  return text;
}

// Adds types to the shared chat by cutting its text at the last closing brace. The final literal
// closes both the last type and the chat again, so new types must go before it.
std::string TesterChat() {
  std::string text = xorm_test::kTesterChat;
  text.erase(text.rfind('}'));
  text +=
      "  type \"taunt\" { \"one\"; \"two\"; \"three\"; }\n"
      "  type \"broken\" { \"x \", 9; }\n"
      "  type \"deep\" { chain10; }\n"
      "  type \"var\" { \"hi \", 0; }\n"
      "  type \"words\" { \"hi greetings\"; }\n"
      "  type \"toolong\" { \"1234567\", long; }\n"
      "  type \"longvar\" { \"" +
      std::string(250, 'x') + "\", 0; }\n}\n";
  return text;
}

class ChatTalkTest : public xorm_test::ChatHost {
 protected:
  // Only writes the files. Each test calls Start itself, so that a library variable such as
  // max_messages can be stored before the library reads it.
  void SetUp() override {
    ChatHost::SetUp();
    Write("syn.c", xorm_test::kChatSynonyms);
    Write("rnd.c", RandomFile());
    Write("match.c", xorm_test::kChatMatch);
    Write("rchat.c", xorm_test::kChatReply);
    Write("bots/tester_chat.c", TesterChat());
  }

  // Sets the library time in seconds, which stamps queued console messages and decides which chat
  // messages are still on hold.
  void Clock(float seconds) { Call(kFrame, {Word(seconds)}); }
  // Returns a state that is ready to chat. The prints are thrown away at the end so that a later
  // comparison of the whole print text sees only what the test itself caused.
  int Bot(const char *name = "bot", int client = 3) {
    int handle = int(Call(kCreate));
    EXPECT_EQ(Call(kAttach, {handle, Word("bots/tester_chat.c"), Word("tester")}), 0);
    Call(kName, {handle, Word(name), client});
    TakePrints();
    return handle;
  }
  // The result of the construction is not looked at: a message that could not be built shows up as
  // an empty string, because the text is taken from the state right afterwards. Taking also
  // empties the state for the next call.
  std::string TypeChat(int handle, const char *type, int context = 2, const char *v0 = nullptr) {
    Call(kTypeChat, {handle, Word(type), context, Word(v0), 0, 0, 0, 0, 0, 0, 0});
    return Take(handle);
  }
  // Returns "(none)" when no reply chat matched, which keeps that case apart from a reply whose
  // text is empty.
  std::string Reply(int handle, const char *message, int mcontext, int vcontext,
                    const char *v0 = nullptr) {
    if (!Call(kReplyChat,
              {handle, Word(message), mcontext, vcontext, Word(v0), 0, 0, 0, 0, 0, 0, 0})) {
      return "(none)";
    }
    return Take(handle);
  }
  // The buffer starts out empty, so a call that writes nothing gives an empty string. Its 300
  // bytes leave room for the longest text expected here, 252 + 2 = 254 characters.
  std::string Take(int handle) {
    char buffer[300] = "";
    Call(kTake, {handle, Word(buffer), int(sizeof(buffer))});
    return buffer;
  }
  // Swaps the reply chats loaded by the start for a list of the test's own, releasing the old list
  // before its pointer is overwritten. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void UseReplyChats(const std::string &text) {
    Write("prio.c", text);
    BotReleaseReplyChats(botchat.replyChats);
    botchat.replyChats = BotReadReplyChatFile("prio.c");
    ASSERT_NE(botchat.replyChats, nullptr);
    TakePrints();
  }
};

TEST_F(ChatTalkTest, ConstructionExpandsReferences) {
  Start();
  int bot = Bot();
  // The type has other messages too, so up to four draws are made until the one starting with
  // "welcome, " comes up. The word after it is drawn from a random list, hence the set of three
  // accepted results.
  srand(5);
  std::string welcome = TypeChat(bot, "greeting");
  for (int i = 0; i < 3 && welcome.rfind("welcome, ", 0) != 0; ++i) {
    welcome = TypeChat(bot, "greeting");
  }
  const std::set<std::string> welcomes = {"welcome, hello", "welcome, hey", "welcome, good day"};
  EXPECT_TRUE(welcomes.count(welcome)) << welcome;

  // Inside a message a reference stands between two \x01 bytes: v and an index for a variable, r
  // and a name for a random list. A letter that is also a hex digit must not follow \x01 directly
  // in these literals, or the compiler reads it as part of the escape.
  const struct {
    const char *type;
    std::string prints;
  } failures[] = {
      {"broken", "3:BotConstructChat: message x \x01v9\x01 variable 9 out of range\n"},
      {"deep", "2:too many expansions in chat message\n2:\x01rchain0\x01\n"},
      {"toolong", "3:BotConstructChat: message \"1234567\x01rlong\x01\" too long\n"},
  };
  for (const auto &c : failures) {
    // Running out of expansions still delivers the text, with the reference to chain0 left in it,
    // while the other two failures deliver nothing. The toolong message would have 7 + 250 = 257
    // characters.
    EXPECT_EQ(TypeChat(bot, c.type), c.type == std::string("deep") ? "\x01rchain0\x01" : "");
    EXPECT_EQ(TakePrintText(), c.prints) << c.type;
  }
  // The same limit holds for variables: 250 characters and the 10 of the variable make 260.
  EXPECT_EQ(TypeChat(bot, "longvar", 2, "0123456789"), "");
  EXPECT_EQ(TakePrintText(),
            "3:BotConstructChat: message " + std::string(250, 'x') + "\x01v0\x01 too long\n");

  // The unknown list is one of farewell's two messages.
  Clock(50);
  // Two draws at one clock time reach both messages, since the first one used is on hold for the
  // second draw. The report is thus printed once, in whichever order they come.
  TypeChat(bot, "farewell");
  TypeChat(bot, "farewell");
  EXPECT_EQ(TakePrintText(), "3:BotConstructChat: unknown random string nolist\n");

  // Type chats keep variables as given; synonyms of the message context
  // vary the whole output.
  EXPECT_EQ(TypeChat(bot, "var", 2, "lamp"), "hi lamp");
  EXPECT_EQ(TypeChat(bot, "words", 2), "hi greetings");
  // One draw serves the whole synonym group, so both words turn into the same entry and a mixed
  // result is not accepted.
  std::string varied = TypeChat(bot, "words", 4);
  EXPECT_TRUE(varied == "hello hello" || varied == "hi hi" || varied == "greetings greetings")
      << varied;
}

TEST_F(ChatTalkTest, RepliesFillVariablesAndNormaliseThem) {
  Start();
  int bot = Bot();
  EXPECT_EQ(Reply(bot, "hello bot", 2, 2, "Player7"), "hi Player7, welcome");
  // With variable context 1 the given string is normalised before it is filled in, so lamp becomes
  // lantern; context 2 above leaves the name as it is.
  EXPECT_EQ(Reply(bot, "hello bot", 2, 1, "my lamp"), "hi my lantern, welcome");
  // The template's variables land in the record the message builds from.
  EXPECT_EQ(Reply(bot, "Ann was killed by Bob", 2, 2), "Bob got you, Ann");
  EXPECT_EQ(Reply(bot, "nothing here", 2, 2), "(none)");

  // Given strings that overflow the record are cut; one with no room left
  // leaves its variable unset.
  UseReplyChats("[\"hey\"] = 1 { 0, \"|\", 1, \"|\"; }");
  // The record's text has 256 bytes. The message "hey" takes 3 and the terminator 1, which leaves
  // 252 for the first string and nothing for the second, so the two bars end up side by side.
  const std::string wide(300, 'w');
  EXPECT_EQ(
      Call(kReplyChat, {bot, Word("hey"), 2, 2, Word(wide.c_str()), Word("x"), 0, 0, 0, 0, 0, 0}),
      1);
  EXPECT_EQ(Take(bot), std::string(252, 'w') + "||");

  // With this variable set, a matching reply chat prints all its messages, variables filled in and
  // tildes removed. The message written last is printed first.
  Store("bot_testrchat", "1");
  UseReplyChats("[\"hey\"] = 1 { \"a~b\"; \"c\", 0; }");
  EXPECT_EQ(Call(kReplyChat, {bot, Word("hey you"), 2, 2, Word("X"), 0, 0, 0, 0, 0, 0, 0}), 1);
  EXPECT_EQ(TakePrintText(), "1:cX\n1:ab\n");
}

TEST_F(ChatTalkTest, ReplyPrioritiesAndGenderKeys) {
  Start();
  int bot = Bot();
  // With 1.2 written first, it wins over 1.5, so the fraction does not decide between these two;
  // 0.9 does lose to 1.5.
  const struct {
    const char *file, *expected;
  } priorities[] = {
      {"[\"prio\"] = 1.7 { \"c\"; }  [\"prio\"] = 1.5 { \"a\"; }", "c"},
      {"[\"prio\"] = 1.2 { \"d\"; }  [\"prio\"] = 1.5 { \"a\"; }", "d"},
      {"[\"prio\"] = 0.9 { \"b\"; }  [\"prio\"] = 1.5 { \"a\"; }", "a"},
  };
  for (const auto &c : priorities) {
    UseReplyChats(c.file);
    EXPECT_EQ(Reply(bot, "prio", 2, 2), c.expected) << c.file;
  }
  // These keys look at the state's gender and not at the message, so the same text gets three
  // different replies. Gender 1 picks female, 2 male, and both 0 and 7 fall to the last key.
  UseReplyChats("[female] = 1 { \"f\"; } [male] = 1 { \"m\"; } [it] = 1 { \"n\"; }");
  const struct {
    int gender;
    const char *expected;
  } genders[] = {{1, "f"}, {2, "m"}, {7, "n"}, {0, "n"}};
  for (const auto &c : genders) {
    Call(kGender, {bot, c.gender});
    EXPECT_EQ(Reply(bot, "anything", 2, 2), c.expected) << c.gender;
  }
}

TEST_F(ChatTalkTest, HoldTimesAreSharedThroughTheCache) {
  Start();
  int a = Bot("a"), b = Bot("b");
  srand(11);
  std::vector<std::string> said;
  // The two states take turns at 100, 101 and 102 seconds. Three different messages can only be
  // guaranteed if a message used by one state is on hold for the other as well.
  for (int i = 0; i < 3; ++i) {
    Clock(100.0f + float(i));
    said.push_back(TypeChat(i % 2 ? b : a, "taunt"));
  }
  EXPECT_EQ(std::set<std::string>(said.begin(), said.end()).size(), 3u);
  Clock(103);
  EXPECT_EQ(TypeChat(b, "taunt"), said[0]);  // all held: the one held shortest
  EXPECT_EQ(TypeChat(a, "taunt"), said[0]);  // and its hold time stayed
  // The first message was used at 100 and the second at 101. At 120.5 only the first is free,
  // which fits a hold of about 20 seconds; had the uses at 103 renewed it, it would still be held.
  Clock(120.5f);
  EXPECT_EQ(TypeChat(a, "taunt"), said[0]);  // the only one free again
  EXPECT_EQ(Call(kCountType, {a, Word("TAUNT")}), 3);
  EXPECT_EQ(Call(kCountType, {a, Word("none")}), 0);
  EXPECT_EQ(TakePrintText(), "");
  Store("bot_testichat", "1");
  EXPECT_EQ(Call(kCountType, {a, Word("taunt")}), 3);
  EXPECT_EQ(TakePrintText(), "1:taunt has 3 chat lines\n1:-------------------\n");
}

// A draw of exactly 1 takes the last eligible entry rather than none.
TEST_F(ChatTalkTest, AFullDrawTakesTheLastMessage) {
  Start();
  int bot = Bot();
  // A seed of 0 means that none was found. The seed is set again before the second draw, because
  // the first one has already moved the generator on.
  unsigned seed = xorm_test::SeedForFullDraw();
  ASSERT_NE(seed, 0u);
  srand(seed);
  EXPECT_EQ(TypeChat(bot, "taunt"), "one");  // stored as three, two, one
  UseReplyChats("[\"hey\"] = 1 { \"first\"; \"second\"; }");
  srand(seed);
  EXPECT_EQ(Reply(bot, "hey", 2, 2), "first");
}

TEST_F(ChatTalkTest, ConsoleMessagesQueueOverTheSharedHeap) {
  Start();
  int bot = Bot();
  Clock(7.5f);
  botConsoleMessage_t record;
  // The fill pattern shows that peeking into an empty queue returns 0 and leaves the caller's
  // record unwritten.
  memset(&record, 0x55, sizeof(record));
  EXPECT_EQ(Call(kPeek, {bot, Word(&record)}), 0);
  EXPECT_EQ(record.handle, 0x55555555);
  Call(kAppend, {bot, 4, Word("first")});
  Call(kAppend, {bot, 5, Word("second")});
  EXPECT_EQ(Call(kCount, {bot}), 2);
  EXPECT_EQ(Call(kPeek, {bot, Word(&record)}), 1);
  EXPECT_EQ(record.handle, 1);
  EXPECT_EQ(record.time, 7.5f);
  EXPECT_EQ(record.type, 4);
  EXPECT_STREQ(record.text, "first");
  // Messages are removed by handle, so the second can go before the first. Handle 9 belongs to no
  // message and its removal changes nothing.
  Call(kDrop, {bot, 2});
  Call(kDrop, {bot, 9});
  EXPECT_EQ(Call(kCount, {bot}), 1);
  Call(kDrop, {bot, 1});
  EXPECT_EQ(Call(kCount, {bot}), 0);

  // Handles 1 and 2 are used up, so counting goes on at 3. After 8192 the next handle is 1 again.
  // Each message is dropped before the next is added, which keeps the shared heap from running
  // empty.
  for (int i = 3; i <= 8192 + 1; ++i) {
    Call(kAppend, {bot, 0, Word("m")});
    int handle = int(Call(kPeek, {bot, Word(&record)}));
    ASSERT_EQ(handle, i <= 8192 ? i : 1);
    Call(kDrop, {bot, handle});
  }
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(ChatTalkTest, AFullHeapDropsNewMessages) {
  // Must be stored before Start. Both states draw on the same two messages, so one message each
  // already uses up the heap.
  Store("max_messages", "2");
  Start();
  int a = Bot("a"), b = Bot("b");
  Call(kAppend, {a, 0, Word("one")});
  Call(kAppend, {b, 0, Word("two")});
  EXPECT_EQ(TakePrintText(), "");
  Call(kAppend, {a, 0, Word("three")});
  EXPECT_EQ(TakePrintText(), "3:empty console message heap\n");
  EXPECT_EQ(Call(kCount, {a}), 1);
  // Destroying a state gives its messages back.
  Call(54, {b});
  Call(kAppend, {a, 0, Word("four")});
  EXPECT_EQ(Call(kCount, {a}), 2);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(ChatTalkTest, SendingAndTaking) {
  Start();
  int bot = Bot("bot", 3);
  // 2 sends to the client given in the call, 1 to the team, and every other value, 7 included, is
  // said to all.
  const struct {
    int sendTo;
    const char *command;
  } cases[] = {
      {2, "tell 5 hi there"}, {1, "say_team hi there"}, {0, "say hi there"}, {7, "say hi there"}};
  for (const auto &c : cases) {
    // Written straight into the state, so that sending is tested without constructing a message.
    // The tilde must be gone from the command, and the text is used up by sending.
    strcpy(BotChatStateByHandle(bot)->outgoing, "hi ~there");
    Record().commands.clear();
    Call(kSend, {bot, 5, c.sendTo});
    ASSERT_EQ(Record().commands.size(), 1u);
    EXPECT_EQ(Record().commands[0].client, 3);
    EXPECT_EQ(Record().commands[0].text, c.command);
    EXPECT_EQ(Call(kLength, {bot}), 0);
  }
  Record().commands.clear();
  Call(kSend, {bot, 5, 0});
  EXPECT_TRUE(Record().commands.empty());

  // Now the text is printed and no client command is issued.
  Store("bot_testichat", "1");
  strcpy(BotChatStateByHandle(bot)->outgoing, "hi ~there");
  Call(kSend, {bot, 5, 0});
  EXPECT_TRUE(Record().commands.empty());
  EXPECT_EQ(TakePrintText(), "1:hi there\n");

  // The length counts the tilde, 7 in all. Taking removes it first and cuts afterwards: "abcdef"
  // in 4 bytes gives "abc" and the terminator.
  strcpy(BotChatStateByHandle(bot)->outgoing, "a~bcdef");
  EXPECT_EQ(Call(kLength, {bot}), 7);
  char small[4] = "###";
  Call(kTake, {bot, Word(small), 4});
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(Call(kLength, {bot}), 0);
  // A size of 0 leaves the buffer alone but still uses up the text.
  strcpy(BotChatStateByHandle(bot)->outgoing, "x");
  Call(kTake, {bot, Word(small), 0});
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(Call(kLength, {bot}), 0);

  // Every chat operation checks its handle.
  for (int slot : {kAppend, kCount, kLength, kGender}) {
    Call(slot, {9, 0, 0});
    EXPECT_EQ(TakePrintText(), "4:invalid chat state 9\n") << slot;
  }
}

// A module that hands no text or record (address 0) changes nothing.
TEST_F(ChatTalkTest, OperationsGivenNoTextOrRecordDoNothing) {
  Start();
  int bot = Bot("bot", 3);
  Call(kAppend, {bot, 1, Word("queued")});
  // This text is the witness for the calls below: a length of 4 at the end shows that neither the
  // construction, the reply nor the take without a buffer touched it.
  strcpy(BotChatStateByHandle(bot)->outgoing, "kept");
  Call(kAppend, {bot, 1, 0});
  EXPECT_EQ(Call(kCount, {bot}), 1);
  EXPECT_EQ(Call(kPeek, {bot, 0}), 0);
  Call(kTypeChat, {bot, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Call(kCountType, {bot, 0}), 0);
  EXPECT_EQ(Call(kReplyChat, {bot, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  Call(kTake, {bot, 0, 16});
  EXPECT_EQ(Call(kLength, {bot}), 4);
  EXPECT_EQ(Call(65, {0, 0, 0}), -1);
  matchresult_t match{};
  EXPECT_EQ(Call(66, {0, Word(&match), -1}), 0);
  EXPECT_EQ(Call(66, {Word("Ann: hi"), 0, -1}), 0);
  char buffer[8] = "#";
  // The first call lacks the record and the second the buffer; the mark in the buffer has to
  // survive the first.
  Call(67, {0, 0, Word(buffer), int(sizeof(buffer))});
  Call(67, {Word(&match), 0, 0, 16});
  EXPECT_STREQ(buffer, "#");
  Call(68, {0});
  Call(69, {0, -1});
  EXPECT_EQ(Call(kAttach, {bot, 0, Word("tester")}), 8);
  EXPECT_EQ(Call(kAttach, {bot, Word("bots/tester_chat.c"), 0}), 8);
  // Without a name the old one is kept, yet the client number in the same call is still set.
  Call(kName, {bot, 0, 6});
  EXPECT_STREQ(BotChatStateByHandle(bot)->name, "bot");
  EXPECT_EQ(BotChatStateByHandle(bot)->client, 6);
  EXPECT_EQ(TakePrintText(), "");
}

}  // namespace
