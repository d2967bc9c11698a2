// Sequenced packets reaching their slot, and the packets the server ignores.
#include <string>

#include "sv_net_fixture.h"

namespace sv_test {
namespace {

using xorm_test::TestClient;

class PacketEventTest : public ServerNetTest {
 protected:
  static constexpr int kQport = 4242;
  static constexpr int kChallenge = 0x1234;

  // A slot whose channel is open to 127.0.0.1:port with kQport.
  serverClient_t &Connected(int slot, int port, clientState_t state = CS_ACTIVE) {
    serverClient_t &client = Client(slot, state);
    Netchan_Open(NS_SERVER, &client.netchan, &Local(port), kQport, kChallenge, 0);
    client.challenge = kChallenge;
    return client;
  }
  static netaddress_t &Local(int port) {
    static netaddress_t a;
    a = {};
    a.type = ADDR_IP4;
    a.ip[0] = 127, a.ip[3] = 1;
    a.port = htons(uint16_t(port));
    return a;
  }
  static void Deliver(const Bytes &packet, int port) {
    Bytes area(packet);
    area.resize(packet.size() + MAX_MSGLEN);
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(packet.size());
    SV_PacketEvent(&Local(port), &msg);
  }
};

TEST_F(PacketEventTest, PacketReachesTheSlotOfItsHostAndQport) {
  svs.time = 5000;
  // Another client of the host ahead of it, its qport different in the low
  // byte or only in the high one.
  for (int otherQport : {kQport + 1, kQport ^ 0x100}) {
    serverClient_t &other = Connected(0, 48200);
    other.netchan.qport = otherQport;
    serverClient_t &client = Connected(1, 48200);
    TestClient peer(kQport, kChallenge, false);
    Deliver(peer.Packet(1, 0, 0, {1, 2, 3}), 48200);
    EXPECT_EQ(client.lastPacketTime, 5000) << otherQport;
    EXPECT_EQ(client.netchan.inSequence, 1) << otherQport;
    EXPECT_EQ(other.netchan.inSequence, 0) << otherQport;
    EXPECT_EQ(Printed(), "") << otherQport;
  }
  serverClient_t &client = Connected(1, 48200);
  TestClient peer(kQport, kChallenge, false);
  Deliver(peer.Packet(1, 0, 0, {1, 2, 3}), 48200);

  // A new source port is taken over.
  svs.time = 6000;
  Deliver(peer.Packet(1, 0, 0, {4}), 48201);
  EXPECT_EQ(Printed(), "SV_PacketEvent: fixing up a translated port\n");
  EXPECT_EQ(ntohs(client.netchan.remoteAddress.port), 48201);
  EXPECT_EQ(client.lastPacketTime, 6000);
}

TEST_F(PacketEventTest, RefusingChannelDoesNotEndTheSearch) {
  svs.time = 7000;
  serverClient_t &ahead = Connected(0, 48210);
  ahead.netchan.inSequence = 50;  // the packet is old to this channel
  serverClient_t &client = Connected(2, 48210);
  TestClient peer(kQport, kChallenge, false);
  Deliver(peer.Packet(1, 0, 0, {9}), 48210);
  EXPECT_EQ(ahead.lastPacketTime, 0);
  EXPECT_EQ(client.lastPacketTime, 7000);
}

TEST_F(PacketEventTest, ZombieSwallowsAndIdleServerIgnores) {
  svs.time = 8000;
  serverClient_t &zombie = Connected(0, 48220, CS_ZOMBIE);
  TestClient peer(kQport, kChallenge, false);
  Deliver(peer.Packet(1, 0, 0, {1}), 48220);
  EXPECT_EQ(zombie.netchan.inSequence, 1);  // the channel took it
  EXPECT_EQ(zombie.lastPacketTime, 0);

  zombie.state = CS_ACTIVE;
  sv.state = SERVER_IDLE;
  Deliver(peer.Packet(1, 0, 0, {2}), 48220);
  EXPECT_EQ(zombie.netchan.inSequence, 1);
  sv.state = SERVER_GAME;
  Bytes packet = peer.Packet(1, 0, 0, {3});
  packet.resize(5);
  Deliver(packet, 48220);
  EXPECT_EQ(zombie.netchan.inSequence, 1);
}

TEST_F(PacketEventTest, ShortAndCompressedConnectPackets) {
  Developer(true);
  struct Case {
    Bytes packet;
    std::string printed;
  };
  std::string user = "\"\\challenge\\5\\qport\\1\\protocol\\71\"";
  Bytes tooLong = xorm_test::OutOfBand("connect " + std::string(2100, 'x'));
  const Case cases[] = {
      {xorm_test::OutOfBand("a"), ""},  // five bytes
      {xorm_test::OutOfBand("conn"),
       "^5SV packet 127.0.0.1:48230 : conn\n^5bad connectionless packet from "
       "127.0.0.1:48230:\nconn\n"},
      {xorm_test::CompressedConnect("connect " + user),
       "^5SV packet 127.0.0.1:48230 : connect\n^5SVC_DirectConnect()\n"},
      {tooLong, "^5127.0.0.1:48230 : connect packet is too long - 2112\n"},
  };
  for (const Case &c : cases) {
    // An area of exactly the packet's size: nothing may read beyond it.
    Bytes area(c.packet);
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(area.size());
    SV_PacketEvent(&Local(48230), &msg);
    EXPECT_EQ(Printed(), c.printed);
  }
  // In a receive area the whole request comes out for the connect handling.
  Developer(false);
  Peer(1).Send(xorm_test::CompressedConnect("connect " + user));
  EXPECT_EQ(std::string(Cmd_ArgAt(1)), "\\challenge\\5\\qport\\1\\protocol\\71");
}

}  // namespace
}  // namespace sv_test
