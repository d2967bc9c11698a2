// Connectionless requests: status and info answers, when the server stays
// silent, the rate limits on the controllable clock, and the remote console.
#include <string>
#include <vector>

#include "sv_net_fixture.h"

namespace sv_test {
namespace {

using xorm_test::InfoPairs;
using xorm_test::ParseInfoResponse;
using xorm_test::ParsePrint;
using xorm_test::ParseStatusResponse;
using xorm_test::StatusAnswer;

// Fills client slots by hand and sorts received packets by kind, so a case can set the exact
// player list it needs without connecting anyone.
class ConnectionlessTest : public ServerNetTest {
 protected:
  // The score goes into the first persistant entry of the player's state, apart from the client
  // slot, and the address type starts as IPv4 so that the player counts as human. A case that
  // wants a bot overwrites the type through the returned reference.
  serverClient_t &Slot(int slot, clientState_t state, const char *name, int ping, int score) {
    serverClient_t &client = Client(slot, state);
    Orv_strncpyz(client.name, name, sizeof(client.name));
    client.ping = ping;
    client.netchan.remoteAddress.type = ADDR_IP4;
    Player(slot).persistant[0] = score;
    return client;
  }
  // How many of the packets are answers of the given kind.
  static int Answers(const std::vector<Bytes> &packets, const char *word) {
    int n = 0;
    for (const Bytes &p : packets) {
      std::string text(p.begin(), p.end());
      // Offset 4 skips the marker bytes in front of every out-of-band packet. Only the start of
      // the text is compared, so whatever follows the word does not matter. A packet shorter than
      // four bytes would make compare throw.
      n += text.compare(4, strlen(word), word) == 0;
    }
    return n;
  }
};

// The counts follow from the four slots set here. Slot 0 is private and slot 3 a zombie, which
// leaves the human in slot 1 and the bot in slot 2: clients is 2, g_humanplayers is 1. The
// reported sv_maxclients of 3 leaves out the one private slot.
TEST_F(ConnectionlessTest, InfoAnswerHoldsItsKeysInOrder) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Cvar_SetString("sv_hostname", "Test Host");
  Cvar_SetString("mapname", "q3dm17");
  Cvar_SetString("sv_privateClients", "1");
  Cvar_SetString("g_gametype", "3");
  Cvar_SetString("g_needpass", "1");
  Slot(0, CS_ACTIVE, "private", 10, 0);  // below sv_privateClients: not counted
  Slot(1, CS_ACTIVE, "human", 10, 0);
  Slot(2, CS_CONNECTED, "bot", 0, 0).netchan.remoteAddress.type = ADDR_BOT;
  Slot(3, CS_ZOMBIE, "gone", 0, 0);

  struct Case {
    const char *game;
    InfoPairs tail;
  };
  // An empty fs_game removes the "game" key altogether instead of sending it with an empty value.
  const Case cases[] = {{"tgame", {{"game", "tgame"}}}, {"", {}}};
  for (const Case &c : cases) {
    Cvar_SetString("fs_game", c.game);
    // Moving a second on keeps the rate limits out of this case.
    AdvanceClock(1000);
    peer.Request("getinfo abc123");
    std::vector<Bytes> got = peer.Received();
    ASSERT_EQ(got.size(), 1u);
    InfoPairs info;
    ASSERT_TRUE(ParseInfoResponse(got[0], &info));
    InfoPairs expected = {{"challenge", "abc123"}, {"protocol", "71"}, {"hostname", "Test Host"},
                          {"mapname", "q3dm17"},   {"clients", "2"},   {"g_humanplayers", "1"},
                          {"sv_maxclients", "3"},  {"gametype", "3"},  {"pure", "1"},
                          {"g_needpass", "1"}};
    // The pairs are compared as a sequence, so a key in another place fails the test as surely as
    // a wrong value.
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(info, expected) << "fs_game " << c.game;
  }
  // The loop ends with an empty fs_game, so the fixture's own game directory is put back.
  Cvar_SetString("fs_game", kGameDir);
}

// Players come in slot order as score, ping and quoted name. The zombie in slot 2 is left out even
// though it has a score, while primed and merely connected clients are listed.
TEST_F(ConnectionlessTest, StatusAnswerListsConnectedPlayersByteForByte) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Cvar_SetString("sv_hostname", "Box");
  Slot(0, CS_ACTIVE, "alpha", 48, 5);
  Slot(1, CS_PRIMED, "beta", 999, -2);
  Slot(2, CS_ZOMBIE, "zombie", 0, 7);
  Slot(3, CS_CONNECTED, "gamma delta", 12, 0);
  peer.Request("getstatus xyz");
  std::vector<Bytes> got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  std::string text(got[0].begin() + 4, got[0].end());
  // The expected text is built from the same cvars the server reads, with the request's challenge
  // appended as the last key. Changing a server-info cvar between the request and this line would
  // break the comparison.
  std::string info =
      std::string(Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr)) + "\\challenge\\xyz";
  EXPECT_EQ(text, "statusResponse\n" + info +
                      "\n5 48 \"alpha\"\n-2 999 \"beta\"\n0 12 \"gamma delta\"\n");
  StatusAnswer status;
  ASSERT_TRUE(ParseStatusResponse(got[0], &status));
  EXPECT_EQ(status.info.back(), (std::pair<std::string, std::string>("challenge", "xyz")));
  EXPECT_EQ(status.players.size(), 3u);
}

// Each player line takes 43 bytes: 5 for the score, 3 for the ping, 30 for the name and 5 for
// blanks, quotes and the newline. All 64 would need 2752 bytes, well over the limit of 1395, so
// the list has to be cut.
TEST_F(ConnectionlessTest, StatusAnswerLeavesOutPlayersThatDoNotFit) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  // The slot table is replaced here, so any client reference taken earlier would be stale. Slots
  // may be filled only after this.
  SV_FreeClients();
  SV_AllocateClients(64);
  Cvar_SetString("sv_maxclients", "64");
  for (int i = 0; i < 64; ++i)
    Slot(i, CS_ACTIVE, (std::string(29, 'a' + i % 26) + std::to_string(i % 10)).c_str(), 999,
         -1000 - i);
  peer.Request("getstatus " + std::string(128, 'c'));
  std::vector<Bytes> got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  // The limit applies to the text without the four marker bytes.
  EXPECT_LE(got[0].size() - 4, 1395u);
  StatusAnswer status;
  ASSERT_TRUE(ParseStatusResponse(got[0], &status));
  ASSERT_GT(status.players.size(), 0u);
  ASSERT_LT(status.players.size(), 64u);
  // Scores fall by one from slot to slot, so matching them in order shows that the answer holds an
  // unbroken run from slot 0 and that no player in between was skipped.
  for (size_t i = 0; i < status.players.size(); ++i)
    EXPECT_EQ(status.players[i].score, -1000 - int(i));
  // The next player's line would have passed the limit.
  std::string next = "-" + std::to_string(1000 + status.players.size()) + " 999 \"" +
                     svs.clients[status.players.size()].name + "\"\n";
  // This is the other side of the limit: the list may not stop while another whole line would
  // still fit.
  EXPECT_GT(got[0].size() - 4 + next.size(), 1395u);
}

TEST_F(ConnectionlessTest, SilentCasesAndTheBadPacketLine) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Developer(true);
  struct Case {
    const char *variable;
    const char *value;
    const char *request;
  };
  // Each row changes one variable for one request. The last row sets developer to the value it
  // should already have, because "disconnect" is ignored without any special setting.
  const Case silent[] = {
      {"g_gametype", "2", "getinfo"},
      {"g_gametype", "2", "getstatus"},
      {"ui_singlePlayerActive", "1", "getinfo"},
      {"ui_singlePlayerActive", "1", "getstatus"},
      {"sv_running", "0", "getinfo"},
      {"sv_running", "0", "getstatus"},
      {"sv_running", "0", "whatever"},
      {"developer", "1", "disconnect"},
  };
  for (const Case &c : silent) {
    // The old value is copied before the variable changes, and it is put back before the checks,
    // so one row cannot leak into the next.
    std::string old = Cvar_StringValue(c.variable);
    Cvar_SetString(c.variable, c.value);
    AdvanceClock(1000);
    peer.Request(c.request);
    Cvar_SetString(c.variable, old.c_str());
    EXPECT_TRUE(peer.Received().empty()) << c.variable << " " << c.request;
    // Silence covers the console too: with developer output on, these requests must not be
    // reported as bad packets.
    EXPECT_EQ(Printed().find("bad connectionless"), std::string::npos) << c.request;
  }
  // An unknown request is reported with its first line only; the second line of the packet stays
  // out of the expected text.
  peer.Request("hello there\nsecond line");
  EXPECT_NE(Printed().find("bad connectionless packet from " + peer.Text() + ":\nhello there\n"),
            std::string::npos);
  Developer(false);
  peer.Request("hello");
  EXPECT_EQ(Printed(), "");
}

// Ten gaps of 95 ms put the eleventh request 950 ms after the first, still inside the second. The
// global limit recovers quickly enough at this pace, so the refusal can only come from the limit
// of the address.
TEST_F(ConnectionlessTest, EleventhRequestWithinASecondIsDroppedForItsAddress) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Developer(true);
  for (int i = 0; i < 11; ++i) {
    peer.Request("getinfo");
    if (i < 10) AdvanceClock(95);  // the global bucket leaks meanwhile
  }
  std::vector<Bytes> got = peer.Received();
  EXPECT_EQ(Answers(got, "infoResponse"), 10);
  EXPECT_NE(Printed().find("SVC_Info: rate limit from " + peer.Text() + " exceeded"),
            std::string::npos);
  AdvanceClock(1000);
  peer.Request("getinfo");
  EXPECT_EQ(Answers(peer.Received(), "infoResponse"), 1);
}

// Twelve addresses send one request each while the clock stands still, so no address limit is
// reached and only the shared one can refuse. The first ten pass. Number 10 is a getstatus and
// number 11 a getinfo, which is why both refusal texts must appear.
TEST_F(ConnectionlessTest, StatusAndInfoShareTheGlobalBucket) {
  OpenServer();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 12; ++i) {
    peers.push_back(std::make_unique<Peer>(2 + i));
    ASSERT_TRUE(peers.back()->ok());
  }
  Developer(true);
  for (int i = 0; i < 12; ++i) peers[i]->Request(i % 2 ? "getinfo" : "getstatus");
  int answered = 0;
  for (auto &p : peers) answered += int(p->Received().size());
  EXPECT_EQ(answered, 10);
  std::string printed = Printed();
  EXPECT_NE(printed.find("SVC_Status: rate limit exceeded, dropping request"), std::string::npos);
  EXPECT_NE(printed.find("SVC_Info: rate limit exceeded, dropping request"), std::string::npos);
  // After 100 ms the shared bucket has room for one more request.
  AdvanceClock(100);
  peers[11]->Request("getinfo");
  EXPECT_EQ(peers[11]->Received().size(), 1u);
}

// A challenge of 128 characters is answered and one of 129 is not, yet the refused request still
// uses up a place in both the global bucket and that of its address. The order matters: the global
// bucket is tested first, with the clock standing still.
TEST_F(ConnectionlessTest, OverlongChallengeIsUnansweredButCounts) {
  OpenServer();
  Peer first(1);
  std::vector<std::unique_ptr<Peer>> others;
  for (int i = 0; i < 10; ++i) others.push_back(std::make_unique<Peer>(2 + i));
  Developer(true);
  first.Request("getinfo " + std::string(129, 'x'));
  EXPECT_TRUE(first.Received().empty());
  // Nine more fill the global bucket: the long one counted there.
  for (int i = 0; i < 9; ++i) others[i]->Request("getinfo " + std::string(128, 'x'));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(others[i]->Received().size(), 1u);
  others[9]->Request("getinfo");
  EXPECT_TRUE(others[9]->Received().empty());
  // Nine more from the first address fill its bucket: the long one counted there too.
  for (int i = 0; i < 9; ++i) {
    AdvanceClock(100);
    first.Request("getinfo");
  }
  EXPECT_EQ(first.Received().size(), 9u);
  Printed();
  // The long request was 900 ms ago, and this makes it 950 ms. A full second has not passed, so
  // its place in the address bucket is still taken and this request is the eleventh.
  AdvanceClock(50);
  first.Request("getinfo");
  EXPECT_TRUE(first.Received().empty());
  EXPECT_NE(Printed().find("rate limit from " + first.Text()), std::string::npos);
}

// Takes every bucket for an address of its own, then shows that a newcomer is refused for lack of
// a bucket although it has sent nothing before.
TEST_F(ConnectionlessTest, FullBucketTableRefusesNewAddressesUntilOneIdlesOut) {
  OpenServer();
  netaddress_t a{};
  a.type = ADDR_IP4;
  a.ip[0] = 127;
  for (int i = 0; i < RATE_BUCKETS; ++i) {
    // The index is spread over the last three bytes to give distinct addresses: 300 becomes
    // 127.1.1.44. The second byte starts at 1, which keeps them all out of 127.0.x.x.
    a.ip[1] = byte(1 + (i >> 16)), a.ip[2] = byte(i >> 8), a.ip[3] = byte(i);
    ASSERT_FALSE(SV_AddressRateLimit(&a, 10, 1000)) << i;
  }
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Developer(true);
  peer.Request("getinfo");
  EXPECT_TRUE(peer.Received().empty());
  EXPECT_NE(Printed().find("SVC_Info: rate limit from " + peer.Text() + " exceeded"),
            std::string::npos);
  AdvanceClock(1000);  // every bucket has burst 1: not yet older than 1 x 1000
  peer.Request("getinfo");
  EXPECT_TRUE(peer.Received().empty());
  // At 1001 ms the old buckets are past their idle time and one can be reused for the new address.
  AdvanceClock(1);
  peer.Request("getinfo");
  EXPECT_EQ(peer.Received().size(), 1u);
}

// The ten rcon cases below share one server and one command that records
// the line it ran.
std::string lastCommandLine;
void RecordCommand() { lastCommandLine = Cmd_CommandText(); }
// Prints 30 lines of 100 bytes, 3000 in all, which is too much for two packets of at most 1007
// characters.
void PrintLots() {
  for (int i = 0; i < 30; ++i) Com_Print("%s\n", std::string(99, char('a' + i % 26)).c_str());
}

// The recorded line is a global that outlives a test, so it is cleared in SetUp; an empty value
// then means that no recorded command ran.
class RemoteConsoleTest : public ConnectionlessTest {
 protected:
  void SetUp() override {
    ConnectionlessTest::SetUp();
    Cmd_AddCommand("recorded", RecordCommand);
    Cmd_AddCommand("printlots", PrintLots);
    lastCommandLine.clear();
  }
  void TearDown() override {
    Cmd_Unregister("recorded");
    Cmd_Unregister("printlots");
    ConnectionlessTest::TearDown();
  }
  // Joins the pieces in order of arrival and holds each one to the size limit. The checks do not
  // stop the test, so a bad piece still shows up in the joined text.
  static std::string Prints(const std::vector<Bytes> &packets) {
    std::string all;
    for (const Bytes &p : packets) {
      std::string text;
      EXPECT_TRUE(ParsePrint(p, &text));
      EXPECT_LE(text.size(), 1007u);
      all += text;
    }
    return all;
  }
};

// Either password opens the console when it is set, and with neither set nothing does. A prefix of
// the right password and a quoted empty one are refused as well.
TEST_F(RemoteConsoleTest, PasswordsDecideWhatRuns) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  struct Case {
    const char *password;
    const char *second;
    const char *given;
    const char *answer;
    const char *console;  // the line's start: " from <peer>: <command>" follows
  };
  const Case cases[] = {
      {"", "", "x", "No rconpassword set on the server.\n", "Bad rcon"},
      {"right", "", "wrong", "Bad rconpassword.\n", "Bad rcon"},
      {"right", "", "righ", "Bad rconpassword.\n", "Bad rcon"},
      {"right", "", "\"\"", "Bad rconpassword.\n", "Bad rcon"},
      {"right", "", "right", "", "Rcon"},
      {"", "other", "other", "", "Rcon"},
      {"right", "other", "other", "", "Rcon"},
      {"right", "other", "right", "", "Rcon"},
  };
  for (const Case &c : cases) {
    Cvar_SetString("rconPassword", c.password);
    // Both passwords are written in every round, since one left over from the row before would
    // still be accepted.
    Orv_strncpyz(cmdLineRconPassword, c.second, sizeof(cmdLineRconPassword));
    lastCommandLine.clear();
    AdvanceClock(1000);
    peer.Request(std::string("rcon ") + c.given + " recorded a");
    std::string printed = Printed();
    EXPECT_EQ(printed, c.console + (" from " + peer.Text()) + ": recorded a\n") << c.given;
    EXPECT_EQ(Prints(peer.Received()), c.answer) << c.given;
    // The recorded command prints nothing itself, so an empty answer marks the rows where it ran.
    EXPECT_EQ(lastCommandLine, *c.answer ? "" : "recorded a") << c.given;
  }
}

TEST_F(RemoteConsoleTest, OutputReturnsInPiecesAndStaysOffTheConsole) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Cvar_SetString("rconPassword", "pw");
  Cvar_SetString("sv_running", "0");  // the console answers without a running server
  peer.Request("rcon pw printlots");
  std::vector<Bytes> got = peer.Received();
  EXPECT_GE(got.size(), 3u);
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += std::string(99, char('a' + i % 26)) + "\n";
  // Comparing the joined text shows that no character is lost, repeated or moved where one packet
  // ends and the next begins.
  EXPECT_EQ(Prints(got), expected);
  EXPECT_EQ(Printed(), "Rcon from " + peer.Text() + ": printlots\n");
}

TEST_F(RemoteConsoleTest, QuotedPasswordWithBlanksRunsExactlyTheRest) {
  OpenServer();
  Peer peer(1);
  ASSERT_TRUE(peer.ok());
  Cvar_SetString("rconPassword", "my secret");
  // Blanks around the command word and the password are skipped, but the rest must arrive
  // untouched: the double blank inside the quotes stays, and the semicolon does not split the line
  // into two commands.
  peer.Request("  rcon   \"my secret\"  recorded \"a  b\" c;d");
  EXPECT_EQ(lastCommandLine, "recorded \"a  b\" c;d");
  EXPECT_EQ(Printed().find("my secret"), std::string::npos);
  EXPECT_TRUE(Prints(peer.Received()).empty());
}

// Fifteen addresses guess at the same moment, so each stays within its own limit and a common one
// holds both log lines and answers to ten.
TEST_F(RemoteConsoleTest, WrongPasswordsFromManyAddressesAreLoggedTenPerSecond) {
  OpenServer();
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 15; ++i) peers.push_back(std::make_unique<Peer>(2 + i));
  Cvar_SetString("rconPassword", "right");
  for (auto &p : peers) p->Request("rcon guess status");
  std::string printed = Printed();
  int logged = 0;
  for (size_t at = printed.find("Bad rcon from"); at != std::string::npos;
       at = printed.find("Bad rcon from", at + 1))
    ++logged;
  EXPECT_EQ(logged, 10);
  EXPECT_EQ(printed.find("guess"), std::string::npos);
  int answered = 0;
  for (auto &p : peers) answered += int(p->Received().size());
  EXPECT_EQ(answered, 10);
  // The full bucket holds back wrong passwords only.
  lastCommandLine.clear();
  // The right password gets through while that common limit is still exhausted, so a flood of
  // guesses cannot lock out the administrator.
  peers[0]->Request("rcon right recorded a");
  EXPECT_EQ(lastCommandLine, "recorded a");
  EXPECT_NE(Printed().find("Rcon from " + peers[0]->Text() + ": recorded a\n"), std::string::npos);
  AdvanceClock(1000);
  peers[14]->Request("rcon guess status");
  EXPECT_NE(Printed().find("Bad rcon from " + peers[14]->Text()), std::string::npos);
}

TEST_F(ConnectionlessTest, AnswersReachAnIPv6Sender) {
  // A machine without a usable ::1 skips the test instead of failing it.
  if (!xorm_test::CanBindLoopback6()) GTEST_SKIP() << "::1 cannot be bound here";
  OpenServer(true);
  Peer peer(0, 0, true);
  ASSERT_TRUE(peer.ok());
  peer.Request("getinfo six");
  std::vector<Bytes> got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  InfoPairs info;
  ASSERT_TRUE(ParseInfoResponse(got[0], &info));
  EXPECT_EQ(info.front(), (std::pair<std::string, std::string>("challenge", "six")));
}

}  // namespace
}  // namespace sv_test
