// Configstrings: storage, the one-command and piecewise forms, primed
// clients and the server-info exception; user info.
#include <cstring>

#include "sv_fixture.h"

namespace sv_test {
namespace {

using ConfigstringTest = ServerRecordsTest;

// One queued command as the tests compare it. Only the length of its text is kept, because Pieces
// checks the characters itself on the joined whole.
struct Piece {
  std::string word;
  size_t length;
};

// Splits queued "word index \"text\"" commands into words and piece lengths,
// checking the index and that the pieces join to the original text.
std::vector<Piece> Pieces(const std::vector<std::string> &commands, int index,
                          const std::string &text) {
  std::vector<Piece> pieces;
  std::string joined;
  for (const std::string &command : commands) {
    size_t space = command.find(' ');
    // The prefix reuses the command's own word, so the comparison tests the index, the spacing and
    // the opening quote, whatever the word is. For "cs" and index 700 it is 8 characters long.
    std::string prefix = command.substr(0, space) + " " + std::to_string(index) + " \"";
    EXPECT_EQ(command.compare(0, prefix.size(), prefix), 0) << command.substr(0, 20);
    EXPECT_EQ(command.back(), '"');
    // The extra 1 leaves out the closing quote: a command of 1008 characters with an 8-character
    // prefix holds a piece of 999.
    std::string piece = command.substr(prefix.size(), command.size() - prefix.size() - 1);
    pieces.push_back({command.substr(0, space), piece.size()});
    joined += piece;
  }
  EXPECT_EQ(joined, text);
  return pieces;
}

TEST_F(ConfigstringTest, LongTextsGoInPiecesOf999) {
  struct Case {
    size_t length;
    std::vector<Piece> expected;
  };
  // The lengths sit on both sides of each boundary. 999 still fits one plain "cs"; one character
  // more needs a first and a last piece. 1998 fills exactly two, with no empty piece after them,
  // and 1999 is the shortest that needs a middle "bcs1". 3000 is 3 * 999 + 3, so "bcs1" repeats.
  const Case cases[] = {
      {999, {{"cs", 999}}},
      {1000, {{"bcs0", 999}, {"bcs2", 1}}},
      {1998, {{"bcs0", 999}, {"bcs2", 999}}},
      {1999, {{"bcs0", 999}, {"bcs1", 999}, {"bcs2", 1}}},
      {3000, {{"bcs0", 999}, {"bcs1", 999}, {"bcs1", 999}, {"bcs2", 3}}},
  };
  serverClient_t &client = Client(0, CS_ACTIVE);
  char fill = 'a';
  for (const Case &c : cases) {
    std::string text(c.length, fill++);
    // Acknowledging all that was sent so far keeps the commands of the previous case out of this
    // one's count.
    client.reliableAcknowledge = client.reliableSequence;
    SV_SetConfigstring(700, text.c_str());
    std::vector<Piece> pieces = Pieces(Queued(client), 700, text);
    // This must stop the test on a mismatch, since the loop below uses the same index for both
    // lists.
    ASSERT_EQ(pieces.size(), c.expected.size()) << c.length;
    for (size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].word, c.expected[i].word) << c.length << " piece " << i;
      EXPECT_EQ(pieces[i].length, c.expected[i].length) << c.length << " piece " << i;
    }
  }
}

TEST_F(ConfigstringTest, StoresCopiesAndSendsOnlyChanges) {
  serverClient_t &active = Client(1, CS_ACTIVE);
  // A client that is connected but not yet primed gets no command at all, which its untouched
  // sequence number shows below.
  serverClient_t &connected = Client(2, CS_CONNECTED);
  std::string text = "\\g_gametype\\3";
  SV_SetConfigstring(40, text.data());
  text[1] = 'X';  // the server keeps its own copy
  char buffer[64];
  SV_GetConfigstring(40, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "\\g_gametype\\3");
  EXPECT_EQ(Queued(active), std::vector<std::string>{"cs 40 \"\\g_gametype\\3\""});

  SV_SetConfigstring(40, "\\g_gametype\\3");  // its current text
  SV_SetConfigstring(41, nullptr);            // counts as "", which it holds
  EXPECT_EQ(Queued(active).size(), 1u);
  EXPECT_EQ(connected.reliableSequence, 0);

  // Five bytes hold four characters and the terminator.
  SV_GetConfigstring(40, buffer, 5);  // cut to the buffer
  EXPECT_STREQ(buffer, "\\g_g");
}

TEST_F(ConfigstringTest, OnlyARunningOrRestartingGameSends) {
  serverClient_t &active = Client(0, CS_ACTIVE);
  sv.state = SERVER_LOADING;
  SV_SetConfigstring(9, "loading");
  EXPECT_TRUE(Queued(active).empty());
  // The state is still SERVER_LOADING here, so the restarting flag alone lets the command out. The
  // text differs from the stored one, as an unchanged text would send nothing.
  sv.restarting = 1;
  SV_SetConfigstring(9, "restarting");
  EXPECT_EQ(Queued(active), std::vector<std::string>{"cs 9 \"restarting\""});
}

TEST_F(ConfigstringTest, PrimedClientGetsTheCurrentTextOnceWhenActive) {
  serverClient_t &client = Client(3, CS_PRIMED);
  SV_SetConfigstring(12, "first");
  // Both changes fall on the same index while the client is primed. They leave one mark, not two
  // commands, so the first text is never sent.
  SV_SetConfigstring(12, "second");
  EXPECT_TRUE(Queued(client).empty());
  client.state = CS_ACTIVE;
  SV_SendPendingConfigstrings(&client);
  // The second call finds the mark cleared and must add nothing.
  SV_SendPendingConfigstrings(&client);
  EXPECT_EQ(Queued(client), std::vector<std::string>{"cs 12 \"second\""});
  EXPECT_EQ(client.csUpdated[12], 0);
}

TEST_F(ConfigstringTest, ServerInfoSkippedForEntitiesThatAskAndStaysMarked) {
  gameEntity_t entity{};
  entity.svFlags = SVF_SKIP_SERVERINFO;
  serverClient_t &active = Client(0, CS_ACTIVE);
  serverClient_t &primed = Client(1, CS_PRIMED);
  active.gameEntity = &entity;
  primed.gameEntity = &entity;
  SV_SetConfigstring(CS_SERVERINFO, "\\sv_hostname\\x");
  SV_SetConfigstring(CS_SYSTEMINFO, "\\sv_pure\\0");
  EXPECT_EQ(Queued(active), std::vector<std::string>{"cs 1 \"\\sv_pure\\0\""});

  // Both strings were marked while the client was primed. The system info now goes out, while the
  // server info is passed over and keeps its mark for a later call.
  primed.state = CS_ACTIVE;
  SV_SendPendingConfigstrings(&primed);
  EXPECT_EQ(Queued(primed), std::vector<std::string>{"cs 1 \"\\sv_pure\\0\""});
  EXPECT_EQ(primed.csUpdated[CS_SERVERINFO], 1);

  entity.svFlags = 0;  // the entity no longer asks: the marked text goes out
  SV_SendPendingConfigstrings(&primed);
  // The earlier "cs 1" command is still queued, so only the last one is compared.
  EXPECT_EQ(Queued(primed).back(), "cs 0 \"\\sv_hostname\\x\"");
}

TEST_F(ConfigstringTest, BadIndexesAndSizesAreDropErrors) {
  char buffer[8];
  struct Case {
    std::function<void()> call;
    const char *message;
  };
  // 1024 and 4 are the first values past the valid configstring and client indexes; negative ones
  // test the lower bound. The calls are stored as functions so that each error is raised inside
  // DropMessage, not while the table is built.
  const Case cases[] = {
      {[] { SV_SetConfigstring(1024, "x"); }, "SV_SetConfigstring: bad index 1024"},
      {[] { SV_SetConfigstring(-1, "x"); }, "SV_SetConfigstring: bad index -1"},
      {[&] { SV_GetConfigstring(0, buffer, 0); }, "SV_GetConfigstring: bufferSize == 0"},
      {[&] { SV_GetConfigstring(1024, buffer, 8); }, "SV_GetConfigstring: bad index 1024"},
      {[&] { SV_GetConfigstring(-5, buffer, 8); }, "SV_GetConfigstring: bad index -5"},
      {[] { SV_SetUserinfo(4, ""); }, "SV_SetUserinfo: bad index 4"},
      {[] { SV_SetUserinfo(-1, ""); }, "SV_SetUserinfo: bad index -1"},
      {[&] { SV_GetUserinfo(0, buffer, -3); }, "SV_GetUserinfo: bufferSize == -3"},
      {[&] { SV_GetUserinfo(4, buffer, 8); }, "SV_GetUserinfo: bad index 4"},
  };
  for (const Case &c : cases) EXPECT_EQ(DropMessage(c.call), c.message);
}

TEST_F(ConfigstringTest, UserinfoIsCopiedBoundedWithItsName) {
  // The info is 62 + 1100 = 1162 characters, too long for the 1023 that are kept. The name comes
  // first, so that cut doesn't touch it and its 40 letters are shortened to 31 by the name's own
  // limit.
  std::string info =
      "\\name\\" + std::string(40, 'n') + "\\rate\\25000\\pad\\" + std::string(1100, 'p');
  SV_SetUserinfo(2, info.c_str());
  const serverClient_t &client = svs.clients[2];
  EXPECT_EQ(strlen(client.userinfo), 1023u);
  EXPECT_EQ(std::string(client.name), std::string(31, 'n'));

  char buffer[16];
  SV_GetUserinfo(2, buffer, sizeof(buffer));
  EXPECT_EQ(std::string(buffer), info.substr(0, 15));

  // Null counts as an empty info, and the name taken from the old info must go with it.
  SV_SetUserinfo(2, nullptr);
  EXPECT_STREQ(client.userinfo, "");
  EXPECT_STREQ(client.name, "");
}

}  // namespace
}  // namespace sv_test
