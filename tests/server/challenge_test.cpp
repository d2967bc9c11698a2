// Challenges: the answer to "getchallenge", the two slots a challenge lives
// in, the secret that a shutdown renews, and the loopback client's pass.
#include "connect_fixture.h"

namespace sv_test {
namespace {

using ChallengeTest = ConnectTest;

TEST_F(ChallengeTest, AnswersCarryTheChallengeAndTheClientsOwnNumberWith71) {
  OpenServerSocket();
  UdpPeer &peer = OpenPeer(2);
  int challenge = SV_MakeChallenge(&peer.address);
  struct Case {
    const char *own;
    std::string answer;
  };
  const Case cases[] = {
      {"", "challengeResponse " + std::to_string(challenge)},
      {"12345", "challengeResponse " + std::to_string(challenge) + " 12345 71"},
      {"-7x", "challengeResponse " + std::to_string(challenge) + " -7 71"},
      // Beyond the int range the number saturates instead of overflowing.
      {"99999999999", "challengeResponse " + std::to_string(challenge) + " 2147483647 71"},
      {"-99999999999", "challengeResponse " + std::to_string(challenge) + " -2147483648 71"},
  };
  for (const Case &c : cases) {
    GetChallenge(peer.address, c.own);
    EXPECT_EQ(Answers(peer), std::vector<std::string>{c.answer}) << c.own;
  }
  // A single-player game hands out none.
  Cvar_SetString("g_gametype", "2");
  GetChallenge(peer.address);
  EXPECT_TRUE(Answers(peer).empty());
}

TEST_F(ChallengeTest, AChallengeLivesInItsSlotAndTheNextOne) {
  netaddress_t a{};
  a.type = ADDR_IP4;
  a.ip[0] = 127, a.ip[3] = 2;
  a.port = htons(40000);
  netaddress_t otherPort = a, otherHost = a;
  otherPort.port = htons(40001);
  otherHost.ip[3] = 3;

  svs.time = 5 * 16384 - 1;  // the very end of a slot
  int32_t challenge = SV_MakeChallenge(&a);
  EXPECT_FALSE(SV_ChallengeValid(&otherPort, challenge));
  EXPECT_FALSE(SV_ChallengeValid(&otherHost, challenge));
  for (int time : {5 * 16384 - 1, 5 * 16384, 6 * 16384 - 1}) {
    svs.time = time;
    EXPECT_TRUE(SV_ChallengeValid(&a, challenge)) << time;
  }
  svs.time = 6 * 16384;
  EXPECT_FALSE(SV_ChallengeValid(&a, challenge));
  EXPECT_FALSE(SV_ChallengeValid(&a, challenge ^ 1));
}

TEST_F(ChallengeTest, AShutdownMakesEarlierChallengesInvalid) {
  OpenServerSocket();
  UdpPeer &peer = OpenPeer(2);
  std::string info = Userinfo(peer, 5);
  int32_t challenge = SV_MakeChallenge(&peer.address);
  SV_ShutdownServer("restart");
  ASSERT_EQ(Start(), "");
  svs.time = 1000000;  // the same slot as before
  EXPECT_FALSE(SV_ChallengeValid(&peer.address, challenge));
  OpenServerSocket();
  Connect(peer.address, info);
  EXPECT_EQ(Answer(peer), "print\nIncorrect challenge, please reconnect.\n");
}

TEST_F(ChallengeTest, TheLoopbackClientNeedsNone) {
  Connect(Loopback(), "\\challenge\\1\\protocol\\71\\qport\\9\\name\\Me");
  EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
  EXPECT_EQ(LoopbackPackets(), std::vector<std::string>{"\xff\xff\xff\xff"
                                                        "connectResponse 1"});
}

}  // namespace
}  // namespace sv_test
