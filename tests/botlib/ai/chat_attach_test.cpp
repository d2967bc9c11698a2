// Per-bot chats through the library's slots: reading the named chat of a
// file, the cache shared between states, handle checks, the state table,
// and the developer check of loaded messages.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "botlib/ai/ai_chat_local.h"
#include "support/chat_files.h"
#include "support/chat_host.h"

namespace {

// Creates, attaches and destroys chat states through the library's slots, then looks at the lists
// that the returned handles lead to. The fixture writes four global files, which are read when the
// library starts, and one bot file, which is read when a state attaches to it. A state only points
// at a chat: while reloading is off the chat belongs to a cache that outlives the state, and with
// reloading on the state has a copy of its own. Attach answers 0 on success and 8 on failure, and
// the printed lines tell which step failed.
constexpr int kCreate = 53, kDestroy = 54, kAttach = 70;

class ChatAttachTest : public xorm_test::ChatHost {
 protected:
  void SetUp() override {
    ChatHost::SetUp();
    Write("syn.c", xorm_test::kChatSynonyms);
    Write("rnd.c", xorm_test::kChatRandom);
    Write("match.c", xorm_test::kChatMatch);
    Write("rchat.c", xorm_test::kChatReply);
    Write("bots/tester_chat.c", xorm_test::kTesterChat);
  }

  int Create() { return int(Call(kCreate)); }
  // Both strings only need to live for the duration of the call. The chat is chosen by file and
  // name together, as one file may hold several.
  int Attach(int handle, const std::string &file, const std::string &chat) {
    return int(Call(kAttach, {handle, Word(file.c_str()), Word(chat.c_str())}));
  }
  // Null stands both for a handle without a state and for a state without a chat.
  static chatfile_t *ChatOf(int handle) {
    chatstate_t *state = BotChatStateByHandle(handle);
    return state ? state->chat : nullptr;
  }
  std::string LogText() const {
    std::ifstream in(home() + "/" + kGameDir + "/botlib.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Keeps the order of the list, so comparing the result checks the order as well as the names.
std::vector<std::string> TypeNames(const chatfile_t *chat) {
  std::vector<std::string> names;
  for (const chatfiletype_t *t = chat->types; t; t = t->next) names.push_back(t->name);
  return names;
}

TEST_F(ChatAttachTest, SetUpLoadsTheGlobalFiles) {
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  std::string text = TakePrintText();
  // Searched for one by one, because starting the library may print other lines too.
  for (const char *line :
       {"1:loaded syn.c\n", "1:loaded rnd.c\n", "1:loaded match.c\n", "1:loaded rchat.c\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_NE(botchat.synonyms, nullptr);
  EXPECT_NE(botchat.randomStrings, nullptr);
  EXPECT_NE(botchat.templates, nullptr);
  EXPECT_NE(botchat.replyChats, nullptr);
  // Stopping must clear these pointers, or the second start below could pass its null checks or
  // fail them on leftovers.
  Call(BOTLIB_SLOT_STOP);
  EXPECT_EQ(botchat.templates, nullptr);
  EXPECT_EQ(botchat.replyChats, nullptr);

  // Settings take effect at the next start, so they are stored while the library is stopped. A
  // missing synonym file is reported but does not fail the start, and nochat keeps the reply chats
  // from being read at all.
  Store("nochat", "1");
  Store("synfile", "other_syn.c");
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  text = TakePrintText();
  EXPECT_NE(text.find("3:counldn't load other_syn.c\n"), std::string::npos);
  EXPECT_EQ(text.find("rchat.c"), std::string::npos);
  EXPECT_EQ(botchat.synonyms, nullptr);
  EXPECT_EQ(botchat.replyChats, nullptr);
}

TEST_F(ChatAttachTest, AttachingReadsTheNamedChatOnly) {
  Start();
  int handle = Create();
  ASSERT_EQ(handle, 1);
  // The spelling of the request is what the load line repeats; other tests attach to the same file
  // with "tester" and "Tester".
  EXPECT_EQ(Attach(handle, "bots/tester_chat.c", "TESTER"), 0);
  EXPECT_EQ(TakePrintText(), "1:loaded TESTER from bots/tester_chat.c\n");
  const chatfile_t *chat = ChatOf(handle);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(TypeNames(chat), (std::vector<std::string>{"farewell", "greeting"}));
  const chatfiletype_t *greeting = chat->types->next;
  EXPECT_EQ(greeting->count, 3);
  std::vector<std::string> lines;
  for (const chatline_t *l = greeting->messages; l; l = l->next) {
    lines.push_back(l->text);
    EXPECT_EQ(l->time, -40.0f);
  }
  // A reference to a random list is stored as byte 1, r, the name and byte 1; variable 0 becomes
  // v0 between the same bytes. A hexadecimal escape runs on through hex digits, so \x01 may be
  // followed directly by r or v, but not by a letter from a to f.
  EXPECT_EQ(lines, (std::vector<std::string>{"\x01rwelcome\x01", "hi \x01v0\x01", "hello all"}));

  EXPECT_EQ(Attach(handle, "bots/tester_chat.c", "nobody"), 8);
  EXPECT_EQ(TakePrintText(),
            "3:couldn't find chat nobody in bots/tester_chat.c\n"
            "4:couldn't load chat nobody from bots/tester_chat.c\n");
  // The state has lost its earlier chat: a failed attach leaves it with none, not with the old
  // one.
  EXPECT_EQ(ChatOf(handle), nullptr);
  EXPECT_EQ(Attach(handle, "bots/none_chat.c", "tester"), 8);
  EXPECT_EQ(TakePrintText(),
            "3:counldn't load bots/none_chat.c\n"
            "4:couldn't load chat tester from bots/none_chat.c\n");
}

TEST_F(ChatAttachTest, BrokenChatFilesAreRefused) {
  Start();
  int handle = Create();
  // The third file breaks inside a chat that nobody asked for, so skipped chats must be well
  // formed too. The fourth lacks the semicolon after a message, and the reader then expects a
  // comma and another part.
  const struct {
    std::string text, error;
  } cases[] = {
      {"talk \"tester\" { }", "unknown definition talk"},
      {"chat \"tester\" { kind \"a\" { \"x\"; } }", "expected type found kind"},
      {"chat \"other\" { type \"a\" { \"x\"; }", "couldn't read expected token"},
      {"chat \"tester\" { type \"a\" { \"x\" } }", "expected ,"},
      {"chat tester { }", "expected a string"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Write("bots/bad_chat.c", c.text);
    EXPECT_EQ(Attach(handle, "bots/bad_chat.c", "tester"), 8);
    std::string text = TakePrintText();
    EXPECT_NE(text.find(c.error), std::string::npos) << text;
    EXPECT_NE(text.find("4:couldn't load chat tester from bots/bad_chat.c\n"), std::string::npos);
  }
  // Names the cache could not keep whole are refused before any reading.
  const std::string longName(64, 'n');
  EXPECT_EQ(Attach(handle, "bots/tester_chat.c", longName), 8);
  EXPECT_EQ(TakePrintText(), "4:couldn't load chat " + longName + " from bots/tester_chat.c\n");
  // One character less, 63, gets as far as the reader, whose complaint begins right after the two
  // characters of the "3:" prefix.
  EXPECT_EQ(Attach(handle, "bots/tester_chat.c", longName.substr(1)), 8);
  EXPECT_EQ(TakePrintText().find("couldn't find chat"), 2u);
}

TEST_F(ChatAttachTest, TheCacheSharesChatsUnlessReloading) {
  Start();
  int a = Create(), b = Create();
  EXPECT_EQ(Attach(a, "bots/tester_chat.c", "tester"), 0);
  EXPECT_EQ(Attach(b, "bots/tester_chat.c", "tester"), 0);
  EXPECT_EQ(TakePrintText(), "1:loaded tester from bots/tester_chat.c\n");
  // The same pointer, not merely equal contents, which is why only one load line was printed.
  EXPECT_EQ(ChatOf(a), ChatOf(b));
  // The case of the name is part of the cache's key.
  EXPECT_EQ(Attach(b, "bots/tester_chat.c", "Tester"), 0);
  EXPECT_EQ(TakePrintText(), "1:loaded Tester from bots/tester_chat.c\n");
  EXPECT_NE(ChatOf(a), ChatOf(b));

  // A cached chat stays with the cache whatever the setting says later.
  Store("bot_reloadcharacters", "1");
  chatfile_t *cached = ChatOf(a);
  Call(kDestroy, {a});
  EXPECT_EQ(BotChatCacheEntry(0)->chat, cached);
  // The cached entry is passed over while reloading is on, so b and c each read the file and get a
  // copy of their own.
  EXPECT_EQ(Attach(b, "bots/tester_chat.c", "tester"), 0);
  int c = Create();
  EXPECT_EQ(Attach(c, "bots/tester_chat.c", "tester"), 0);
  EXPECT_EQ(TakePrintText(),
            "1:loaded tester from bots/tester_chat.c\n1:loaded tester from bots/tester_chat.c\n");
  EXPECT_NE(ChatOf(b), ChatOf(c));
  EXPECT_NE(ChatOf(b), cached);
  Call(kDestroy, {b});
  Call(kDestroy, {c});
  // Reads through the entry after all three states are gone, which works only if destroying them
  // freed their own copies and left the cached chat alone.
  EXPECT_EQ(BotChatCacheEntry(0)->chat->types->count, 2);
}

TEST_F(ChatAttachTest, TheCacheHoldsSixtyFourChats) {
  std::string file;
  // Writes 65 chats, c0 to c64, one more than the cache can hold.
  for (int i = 0; i <= 64; ++i) file += "chat \"c" + std::to_string(i) + "\" { }\n";
  Write("bots/many_chat.c", file);
  Start();
  int handle = Create();
  // One state takes them in turn. Dropping a chat does not give its cache entry back, so the cache
  // is full although only c63 is still attached.
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(Attach(handle, "bots/many_chat.c", "c" + std::to_string(i)), 0) << i;
  }
  TakePrints();
  EXPECT_EQ(Attach(handle, "bots/many_chat.c", "c64"), 8);
  EXPECT_EQ(TakePrintText(),
            "4:ichatdata table full; couldn't load chat c64 from bots/many_chat.c\n");
  // A full cache still answers for what it holds, and does so without a print.
  EXPECT_EQ(Attach(handle, "bots/many_chat.c", "c5"), 0);
  EXPECT_EQ(TakePrintText(), "");
}

TEST_F(ChatAttachTest, HandlesAreCheckedAndReused) {
  Start();
  // Handles are given out from 1 upwards, and the 65th request gets 0.
  for (int expected = 1; expected <= 64; ++expected) ASSERT_EQ(Create(), expected);
  EXPECT_EQ(Create(), 0);
  Call(kDestroy, {3});
  EXPECT_EQ(Create(), 3);
  // Leaves 3 empty again, so the table below has a handle that is in range but names no state.
  Call(kDestroy, {3});
  TakePrints();
  const struct {
    int handle;
    std::string message;
  } cases[] = {{0, "chat state handle 0 out of range\n"},
               {65, "chat state handle 65 out of range\n"},
               {-1, "chat state handle -1 out of range\n"},
               {3, "invalid chat state 3\n"}};
  // Attach and destroy must reject a handle with the same words, and a rejected destroy must
  // change nothing that later rows rely on.
  for (const auto &c : cases) {
    EXPECT_EQ(Attach(c.handle, "bots/tester_chat.c", "tester"), 8);
    EXPECT_EQ(TakePrintText(), "4:" + c.message);
    Call(kDestroy, {c.handle});
    EXPECT_EQ(TakePrintText(), "4:" + c.message);
  }
}

TEST_F(ChatAttachTest, DeveloperModeLogsMissingListsOncePerFile) {
  std::filesystem::create_directories(home() + "/" + kGameDir);
  Store("bot_developer", "1");
  Store("log", "1");
  // Replaces the fixture's file with the same text plus a second chat. It uses nolist three times
  // across two types, and its \1 becomes byte 1 followed by q, which is neither of the codes r and
  // v.
  Write("bots/tester_chat.c",
        std::string(xorm_test::kTesterChat) +
            "chat \"checks\" { type \"a\" { nolist; \"x\", nolist; other; greeting; }\n"
            "  type \"b\" { nolist; \"bad \\1q\"; } }\n");
  Start();
  int handle = Create();
  EXPECT_EQ(Attach(handle, "bots/tester_chat.c", "checks"), 0);
  std::string prints = TakePrintText();
  EXPECT_NE(prints.find("4:BotCheckChatMessageIntegrety: message \"bad \x01q\" invalid escape "
                        "char\n"),
            std::string::npos)
      << prints;
  // A different chat name misses the cache, so the file is read again and its missing lists are
  // reported afresh.
  EXPECT_EQ(Attach(Create(), "bots/tester_chat.c", "tester"), 0);
  std::string log = LogText();
  auto count = [&](const std::string &line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // Once for the first chat, once more for the second file read.
  EXPECT_EQ(count("nolist = {\"nolist\"} //MISSING RANDOM\r\n"), 2u) << log;
  EXPECT_EQ(count("other = {\"other\"} //MISSING RANDOM\r\n"), 1u) << log;
  // Both lists exist in the random file, so they are not missing.
  EXPECT_EQ(count("greeting = "), 0u);
  EXPECT_EQ(count("welcome = "), 0u);
}

}  // namespace
