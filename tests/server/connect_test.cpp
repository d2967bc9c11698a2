// "connect": the checks in their order, the choice of slot, the admitted
// slot and the module's say.
#include "connect_fixture.h"
#include "support/gamestate_reader.h"
#include "support/test_client.h"

namespace sv_test {
namespace {

using DirectConnectTest = ConnectTest;

TEST_F(DirectConnectTest, EachCheckRefusesWithItsTextAndTouchesNoSlot) {
  OpenServerSocket();
  UdpPeer &peer = OpenPeer(2);
  UdpPeer &neighbour = OpenPeer(2);  // same host, another port
  struct Case {
    const char *situation;
    std::string userinfo;  // with "@" standing for a valid challenge
    std::string answer;
  };
  const Case cases[] = {
      {"no challenge", "\\protocol\\71\\qport\\1", "print\nMissing challenge in userinfo.\n"},
      {"wrong challenge", "\\challenge\\12\\protocol\\71\\qport\\1",
       "print\nIncorrect challenge, please reconnect.\n"},
      {"no protocol", "\\challenge\\@\\qport\\1", "print\nMissing protocol in userinfo.\n"},
      {"old protocol", "\\challenge\\@\\protocol\\70\\qport\\1",
       "print\nServer uses protocol version 71 (yours is 70).\n"},
      {"huge protocol", "\\challenge\\@\\protocol\\99999999999\\qport\\1",
       "print\nServer uses protocol version 71 (yours is 2147483647).\n"},
      {"no qport", "\\challenge\\@\\protocol\\71", "print\nMissing qport in userinfo.\n"},
  };
  for (const Case &c : cases) {
    std::string info = c.userinfo;
    if (size_t at = info.find('@'); at != std::string::npos)
      info.replace(at, 1, std::to_string(ChallengeOf(peer)));
    Connect(peer.address, info);
    EXPECT_EQ(Answer(peer), c.answer) << c.situation;
    EXPECT_EQ(SlotsInUse(), 0) << c.situation;
  }

  // Too many from one host: the one that plays counts.
  Cvar_SetString("sv_maxclientsPerIP", "1");
  ASSERT_EQ(Join(neighbour, 1), "connectResponse " + std::to_string(ChallengeOf(neighbour)));
  svs.clients[SlotOf(neighbour.address)].awaitingFirstPacket = 0;
  EXPECT_EQ(Join(peer, 2), "print\nToo many connections.\n");

  // Too soon from the same address and port (another qport).
  Cvar_SetString("sv_maxclientsPerIP", "3");
  struct Wait {
    int elapsed;
    const char *answer;
  };
  const Wait waits[] = {{0, "print\nReconnecting, please wait 3 seconds.\n"},
                        {1999, "print\nReconnecting, please wait 2 seconds.\n"},
                        {2000, "print\nReconnecting, please wait 1 second.\n"},
                        {2999, "print\nReconnecting, please wait 1 second.\n"}};
  int connectedAt = svs.time;
  for (const Wait &w : waits) {
    svs.time = connectedAt + w.elapsed;
    EXPECT_EQ(Join(neighbour, 7), w.answer) << w.elapsed;
  }
  EXPECT_EQ(SlotsInUse(), 1);

  // A full server.
  for (int i = 0; i < SV_ClientCount(); ++i) svs.clients[i].state = CS_ACTIVE;
  EXPECT_EQ(Join(OpenPeer(5), 3), "print\nServer is full.\n");
}

// Only a long (39-character) address text can miss the room: the request's own keys make
// room for any IPv4 text. The sender is a documentation address with no
// socket open, so nothing leaves the machine.
TEST_F(DirectConnectTest, AnAddressTextWithoutRoomIsRefused) {
  netaddress_t from{};
  from.type = ADDR_IP6;
  const byte ip[16] = {0x2a, 0x01, 0xdb, 0x8f, 0x12, 0x34, 0x56, 0x78,
                       0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78};
  memcpy(from.ip, ip, sizeof(ip));
  std::string head =
      "\\challenge\\" + std::to_string(SV_MakeChallenge(&from)) + "\\protocol\\71\\qport\\1\\pad\\";
  Connect(from, head + std::string(1023 - head.size(), 'x'));
  EXPECT_EQ(Printed(), "^3Info string length exceeded for key 'ip'\n");
  EXPECT_EQ(SlotsInUse(), 0);
}

TEST_F(DirectConnectTest, ClientsBehindOneAddressCountByQportOnceTheyPlay) {
  OpenServerSocket();
  Cvar_SetString("sv_maxclientsPerIP", "2");
  UdpPeer &a = OpenPeer(3);
  UdpPeer &b = OpenPeer(3);
  UdpPeer &c = OpenPeer(3);
  EXPECT_EQ(Join(a, 100).substr(0, 15), "connectResponse");
  EXPECT_EQ(Join(b, 200).substr(0, 15), "connectResponse");
  svs.clients[SlotOf(a.address)].awaitingFirstPacket = 0;
  // b still waits for its first packet and does not count yet.
  EXPECT_EQ(Join(c, 300).substr(0, 15), "connectResponse");
  svs.clients[SlotOf(b.address)].awaitingFirstPacket = 0;
  svs.time += 5000;
  EXPECT_EQ(Join(OpenPeer(3), 400), "print\nToo many connections.\n");
  // Another host is not counted with them.
  EXPECT_EQ(Join(OpenPeer(4), 500).substr(0, 15), "connectResponse");
}

TEST_F(DirectConnectTest, AdmittedSlotIsConnectedWithTheServersKeys) {
  OpenServerSocket();
  UdpPeer &peer = OpenPeer(6);
  std::string info =
      Userinfo(peer, 4242, "\\client\\xorm\\tld\\ZZ\\ip\\6.6.6.6\\ip\\7.7.7.7\\rate\\25000");
  Cvar_SetString("sv_lanForceRate", "0");  // 127.0.0.x is on the local network
  int challenge = 0;
  sscanf(info.c_str(), "\\challenge\\%d", &challenge);
  Printed();
  Connect(peer.address, info);
  EXPECT_EQ(Answer(peer), "connectResponse " + std::to_string(challenge));
  EXPECT_EQ(Printed(), "tg: connect 0 1 0\n");
  const serverClient_t &client = svs.clients[0];
  EXPECT_EQ(client.state, CS_CONNECTED);
  // Neither the request's keys nor the client's own "ip" and "tld" remain.
  EXPECT_STREQ(client.userinfo, "\\name\\Ann\\rate\\25000\\ip\\127.0.0.6");
  EXPECT_STREQ(client.name, "Ann");
  EXPECT_EQ(client.challenge, challenge);
  EXPECT_EQ(client.netchan.qport, 4242);
  EXPECT_EQ(client.netchan.challenge, challenge);
  EXPECT_EQ(client.compat, 0);
  EXPECT_EQ(client.longCommands, 1);
  EXPECT_EQ(client.awaitingFirstPacket, 1);
  EXPECT_EQ(client.gamestateMessageNum, -1);
  EXPECT_EQ(client.lastConnectTime, svs.time);
  EXPECT_EQ(client.lastSnapshotTime, svs.time - 9999);
  EXPECT_EQ(client.rate, 25000);
  EXPECT_EQ(client.snapshotMsec, 8);  // 1000 / sv_fps
  EXPECT_STREQ(client.countryName, "Unknown Location");
  EXPECT_EQ(svs.nextHeartbeatTime, svs.time);  // the first slot taken

  // Protocol 68 is the legacy form and takes no long commands.
  UdpPeer &old = OpenPeer(7);
  Connect(old.address, Userinfo(old, 9, "\\client\\xorm", 68));
  const serverClient_t &legacy = svs.clients[SlotOf(old.address)];
  EXPECT_EQ(legacy.compat, 1);
  EXPECT_EQ(legacy.netchan.legacyMode, 1);
  EXPECT_EQ(legacy.longCommands, 0);
}

TEST_F(DirectConnectTest, TheModulesRefusalLeavesTheSlotFree) {
  OpenServerSocket();
  UdpPeer &peer = OpenPeer(2);
  EXPECT_EQ(Join(peer, 1, "\\tg_refuse\\Go away"), "print\nGo away\n");
  EXPECT_EQ(SlotsInUse(), 0);
}

TEST_F(DirectConnectTest, SlotChoice) {
  OpenServerSocket();
  // Longest free first, the earliest on a tie.
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[1].freedTime = svs.time - 10;
  svs.clients[2].freedTime = svs.time - 500;
  svs.clients[3].freedTime = svs.time - 500;
  UdpPeer &first = OpenPeer(2);
  Join(first, 1);
  EXPECT_EQ(SlotOf(first.address), 2);

  // The same address, port and qport takes its slot back at once, even as
  // a zombie; the slot's old resources go.
  svs.time += 3000;
  SV_DisconnectClient(&svs.clients[2], "left");
  ASSERT_EQ(svs.clients[2].state, CS_ZOMBIE);
  svs.clients[2].downloadBlocks[3] = (byte *)Z_TagMalloc(MAX_DOWNLOAD_BLOCK, TAG_BOTLIB);
  Printed();
  EXPECT_EQ(Join(first, 1).substr(0, 15), "connectResponse");
  EXPECT_EQ(SlotOf(first.address), 2);
  EXPECT_NE(Printed().find(":reconnect\n"), std::string::npos);
  EXPECT_EQ(Z_FreeTags(TAG_BOTLIB), 0);
}

TEST_F(DirectConnectTest, PrivateSlotsNeedThePassword) {
  OpenServerSocket();
  Cvar_SetString("sv_privateClients", "2");
  Cvar_SetString("sv_privatePassword", "secret");
  UdpPeer &a = OpenPeer(2), &b = OpenPeer(3), &c = OpenPeer(4), &d = OpenPeer(5);
  Join(a, 1);
  Join(b, 1, "\\password\\wrong");
  EXPECT_EQ(SlotOf(a.address), 2);
  EXPECT_EQ(SlotOf(b.address), 3);
  EXPECT_EQ(Join(c, 1), "print\nServer is full.\n");
  Join(d, 1, "\\password\\secret");
  EXPECT_EQ(SlotOf(d.address), 0);
}

TEST_F(DirectConnectTest, TheLoopbackClientPushesOutTheLastBotOnly) {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    svs.clients[i].state = CS_ACTIVE;
    svs.clients[i].netchan.remoteAddress.type = ADDR_BOT;
  }
  Printed();
  Connect(Loopback(), "\\challenge\\3\\protocol\\71\\qport\\9\\name\\Me");
  EXPECT_EQ(Printed(), "tg: disconnect 3 0 0\ntg: connect 3 1 0\n");
  EXPECT_EQ(svs.clients[3].state, CS_CONNECTED);
  EXPECT_EQ(svs.clients[3].netchan.remoteAddress.type, ADDR_LOOPBACK);
  EXPECT_STREQ(Info_ValueForKey(svs.clients[3].userinfo, "ip"), "localhost");
  EXPECT_EQ(svs.clients[3].rate, 0);

  // With a human among them there is no room.
  svs.clients[3].state = CS_ACTIVE;
  svs.time += 5000;  // past the reconnect limit
  svs.clients[1].netchan.remoteAddress.type = ADDR_IP4;
  EXPECT_EQ(xorm_test::DropMessage(
                [] { Connect(Loopback(), "\\challenge\\3\\protocol\\71\\qport\\8\\name\\Me"); }),
            "server is full on local connect");
}

TEST_F(DirectConnectTest, AtMostTenRefusalsLeavePer200MsButFullAndModuleAnswersAlways) {
  OpenServerSocket();
  std::vector<UdpPeer *> peers;
  std::vector<std::string> infos;
  for (int host = 10; host < 26; ++host) {
    peers.push_back(&OpenPeer(host));
    infos.push_back(Userinfo(*peers.back(), 1));
  }
  // The clock holds from here: one request per peer, all within 200 ms.
  auto request = [&](int i, const std::string &info) {
    Cmd_SplitLine(("connect \"" + info + "\"").c_str());
    SV_DirectConnect(&peers[size_t(i)]->address);
    return Answer(*peers[size_t(i)]);
  };
  int answered = 0;
  for (int i = 0; i < 12; ++i) answered += request(i, "\\challenge\\1\\qport\\1") != "<none>";
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(request(12, infos[12] + "\\tg_refuse\\No"), "print\nNo\n");
  for (int i = 0; i < SV_ClientCount(); ++i) svs.clients[i].state = CS_ACTIVE;
  EXPECT_EQ(request(13, infos[13]), "print\nServer is full.\n");
  EXPECT_EQ(request(14, "\\protocol\\71"), "<none>");
  AdvanceClock(200);
  EXPECT_EQ(request(15, "\\protocol\\71"), "print\nMissing challenge in userinfo.\n");
}

// The client's whole road: "getchallenge", the compressed "connect", and the
// gamestate read through a client channel opened with the challenge, for
// both protocols.
TEST_F(DirectConnectTest, ChallengeConnectAndGamestateThroughThePacketHandler) {
  OpenServerSocket();
  for (int protocol : {71, 68}) {
    UdpPeer &peer = OpenPeer(protocol == 71 ? 30 : 31);
    AdvanceClock(1000);
    Deliver(peer, xorm_test::OutOfBand("getchallenge 17"));
    int challenge = 0, own = 0, version = 0;
    ASSERT_EQ(
        sscanf(Answer(peer).c_str(), "challengeResponse %d %d %d", &challenge, &own, &version), 3);
    EXPECT_EQ(own, 17);
    EXPECT_EQ(version, 71);
    std::string info = "\\challenge\\" + std::to_string(challenge) + "\\protocol\\" +
                       std::to_string(protocol) + "\\qport\\321\\name\\Road";
    AdvanceClock(1000);
    Deliver(peer, xorm_test::CompressedConnect("connect \"" + info + "\""));
    EXPECT_EQ(Answer(peer), "connectResponse " + std::to_string(challenge)) << protocol;
    int slot = SlotOf(peer.address);
    ASSERT_GE(slot, 0);

    SV_SendClientGameState(&svs.clients[slot]);
    xorm_test::TestClient client(321, challenge, protocol == 68);
    std::vector<byte> payload;
    for (const std::string &packet : RawPackets(peer))
      payload = client.Receive(std::vector<byte>(packet.begin(), packet.end()));
    ASSERT_FALSE(payload.empty()) << protocol;
    msg_t msg;
    MSG_Attach(&msg, payload.data(), int(payload.size()));
    msg.size = int(payload.size());
    xorm_test::Gamestate g = xorm_test::ReadGamestate(&msg);
    ASSERT_TRUE(g.ok) << protocol << ": " << g.error;
    EXPECT_EQ(g.clientNum, slot);
    EXPECT_EQ(g.checksumFeed, sv.checksumFeed);
    EXPECT_EQ(g.configstrings[0], sv.configstrings[0]);
  }
}

// An IPv6 client is admitted with its address text (no IPv6 socket is open,
// so the answer goes nowhere).
TEST_F(DirectConnectTest, AnIPv6ClientOnTheLoopback) {
  netaddress_t from{};
  from.type = ADDR_IP6;
  from.ip[15] = 1;
  from.port = htons(47999);
  Connect(from, "\\challenge\\" + std::to_string(SV_MakeChallenge(&from)) +
                    "\\protocol\\71\\qport\\6\\name\\Six");
  int slot = SlotOf(from);
  ASSERT_GE(slot, 0);
  EXPECT_STREQ(Info_ValueForKey(svs.clients[slot].userinfo, "ip"), "::1");
}

// The filter judges the user info the server made: the client's own "ip"
// and "tld" are gone before the verdict.
TEST_F(DirectConnectTest, TheBanFilterJudgesTheServersKeys) {
  OpenServerSocket();
  dir().Write(std::string("home/") + kGameDir + "/filter.txt",
              "tld \"ZZ\" drop \"spoofed tld\"\nip \"6.6.6.6\" drop \"spoofed ip\"\n"
              "model \"visor\" drop \"go away\"\n");
  SV_ReloadFilterRules("filter.txt");
  Cvar_SetString("developer", "1");
  UdpPeer &spoofer = OpenPeer(2);
  EXPECT_EQ(Join(spoofer, 1, "\\tld\\ZZ\\ip\\6.6.6.6").substr(0, 15), "connectResponse");
  UdpPeer &banned = OpenPeer(3);
  Printed();
  EXPECT_EQ(Join(banned, 1, "\\model\\visor"), "print\ngo away\n");
  EXPECT_NE(Printed().find("^5Engine rejected a connection: go away.\n"), std::string::npos);
  EXPECT_EQ(SlotOf(banned.address), -1);

  // The verdict is no rejection message: it arrives past their limit too.
  UdpPeer &noisy = OpenPeer(4);
  std::string bannedInfo = Userinfo(banned, 2, "\\model\\visor");  // the clock holds from here
  auto connect = [](const UdpPeer &peer, const std::string &info) {
    Cmd_SplitLine(("connect \"" + info + "\"").c_str());
    SV_DirectConnect(&peer.address);
  };
  for (int i = 0; i < 11; ++i) connect(noisy, "\\challenge\\1\\qport\\1");
  EXPECT_EQ(Answers(noisy).size(), 10u);
  connect(banned, bannedInfo);
  EXPECT_EQ(Answer(banned), "print\ngo away\n");

  // A user-info change to a banned value drops the client with the reason.
  serverClient_t &client = svs.clients[SlotOf(spoofer.address)];
  client.state = CS_PRIMED;
  SV_RunClientCommand(&client, "userinfo \"\\name\\Ann\\model\\visor\"");
  EXPECT_EQ(client.state, CS_ZOMBIE);
  EXPECT_STREQ(client.reliableCommands[client.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
               "disconnect \"go away\"");
}

}  // namespace
}  // namespace sv_test
