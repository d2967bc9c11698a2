// The reliable-command ring, forwarding of unknown commands, and the
// client's side of the channel: the end op, the overflow rule, the legacy
// encoding in both directions and fragments.
#include <gtest/gtest.h>

#include <memory>

#include "support/client_fixture.h"
#include "support/test_client.h"

namespace xorm_test {
namespace {

using Bytes = std::vector<byte>;
constexpr int kChallenge = 0x0BADCAFE;

class ClientChannel : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    NET_ResetQueues();
    Netchan_Startup(0x4321);
    Cvar_Get("cl_packetdelay", "0", 0);
    Cvar_Get("sv_packetdelay", "0", 0);
    StartClient();
  }
  void TearDown() override {
    ClientFixture::TearDown();
    NET_ResetQueues();
  }

  static netaddress_t Loopback() {
    netaddress_t a{};
    a.type = ADDR_LOOPBACK;
    return a;
  }
  // Connected to the local server's loopback queue with an open channel.
  static void OpenConnection(int legacy, clState_t state = CLS_ACTIVE) {
    Connect(state);
    clc.challenge = kChallenge;
    clc.compat = legacy;
    netaddress_t loop = Loopback();
    Netchan_Open(NS_CLIENT, &clc.netchan, &loop, 0x4321, kChallenge, legacy);
  }
  // The server's end of the same channel.
  static std::unique_ptr<netchannel_t> ServerEnd(int legacy) {
    auto chan = std::make_unique<netchannel_t>();
    netaddress_t loop = Loopback();
    Netchan_Open(NS_SERVER, chan.get(), &loop, 0x4321, kChallenge, legacy);
    return chan;
  }
  // A client message as the user-command writer starts one.
  struct ClientMessage {
    ClientMessage(int serverId, int messageAck, int commandAck) {
      MSG_Attach(&msg, area, sizeof(area));
      MSG_PutInt32(&msg, serverId);
      MSG_PutInt32(&msg, messageAck);
      MSG_PutInt32(&msg, commandAck);
    }
    byte area[MAX_MSGLEN];
    msg_t msg;
  };
};

// Each overflow's drop error leaves the server, so every case fills anew.
TEST_F(ClientChannel, RingHoldsSixtyFourAndDisconnectStillFits) {
  auto fill = [](int count) {
    Connect(CLS_ACTIVE);
    for (int i = 0; i < count; i++) CL_QueueReliable("say hi", 0);
  };
  fill(MAX_RELIABLE_COMMANDS);
  EXPECT_EQ(DropMessage([] { CL_QueueReliable("say one more", 0); }), "Client command overflow");
  fill(MAX_RELIABLE_COMMANDS);
  EXPECT_EQ(DropMessage([] { CL_QueueReliable("disconnect", 1); }), "<none>");
  EXPECT_EQ(QueuedReliable().size(), size_t(MAX_RELIABLE_COMMANDS + 1));
  EXPECT_EQ(QueuedReliable().back(), "disconnect");
  EXPECT_EQ(DropMessage([] { CL_QueueReliable("disconnect", 1); }), "Client command overflow");
  // While an error is handled the command goes nowhere, silently.
  fill(MAX_RELIABLE_COMMANDS);
  errorEntered = 1;
  EXPECT_EQ(DropMessage([] { CL_QueueReliable("say late", 0); }), "<none>");
  errorEntered = 0;
  EXPECT_EQ(clc.reliableSequence, MAX_RELIABLE_COMMANDS);
}

TEST_F(ClientChannel, RingSlotsFollowTheLowBitsOfAnySequence) {
  Connect(CLS_ACTIVE);
  clc.reliableSequence = clc.reliableAcknowledge = -3;  // a wrapped count
  CL_QueueReliable("first", 0);
  EXPECT_STREQ(clc.reliableCommands[62], "first");
  std::string longest(MAX_STRING_CHARS + 50, 'x');
  CL_QueueReliable(longest.c_str(), 0);
  EXPECT_EQ(strlen(clc.reliableCommands[63]), size_t(MAX_STRING_CHARS - 1));
}

TEST_F(ClientChannel, WithoutAServerCommandsVanish) {
  CL_QueueReliable("say nobody", 0);
  EXPECT_EQ(clc.reliableSequence, 0);
}

TEST_F(ClientChannel, UnknownCommands) {
  Cmd_AddCommand("known", nullptr);
  struct {
    clState_t state;
    int demo;
    const char *line;
    const char *printed;
    std::vector<std::string> queued;
  } cases[] = {
      {CLS_DISCONNECTED, 0, "frobnicate now", "Unknown command \"frobnicate^7\"\n", {}},
      {CLS_ACTIVE, 1, "frobnicate", "Unknown command \"frobnicate^7\"\n", {}},
      {CLS_ACTIVE, 0, "+frob", "Unknown command \"+frob^7\"\n", {}},
      {CLS_ACTIVE, 0, "-attack", "", {}},
      {CLS_ACTIVE, 0, "userinfo \"\\name\\x\"", "", {}},
      {CLS_ACTIVE, 0, "vote", "", {"vote"}},
      {CLS_CONNECTED, 0, "vote  yes \"a b\"", "", {"vote  yes \"a b\""}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Connect(c.state);
    clc.demoplaying = c.demo;
    clc.reliableSequence = clc.reliableAcknowledge = 0;
    Printed();
    Cmd_ExecuteLine(c.line);
    EXPECT_EQ(Printed(), c.printed);
    EXPECT_EQ(QueuedReliable(), c.queued);
  }
}

TEST_F(ClientChannel, TransmitEndsTheMessageAndSendsEveryFragment) {
  OpenConnection(0);
  static byte area[MAX_MSGLEN];
  msg_t m;
  MSG_InitOutOfBand(&m, area, sizeof(area));  // raw bytes, to compare
  for (int i = 0; i < 3000; i++) MSG_PutUint8(&m, i);
  CL_Netchan_Transmit(&clc.netchan, &m);
  ASSERT_EQ(m.size, 3001);
  EXPECT_EQ(area[3000], 5);  // the end op
  EXPECT_FALSE(clc.netchan.unsentPending);
  std::vector<Bytes> packets = TakeLoopback(NS_SERVER);
  ASSERT_EQ(packets.size(), 3u);  // 1300 + 1300 + the rest, all in this call
  auto server = ServerEnd(0);
  Bytes whole;
  for (const Bytes &p : packets) {
    Bytes in(p);
    in.resize(MAX_MSGLEN + MSG_RECEIVE_SPARE);
    msg_t msg;
    MSG_Attach(&msg, in.data(), int(in.size()));
    msg.size = int(p.size());
    if (Netchan_ProcessPacket(server.get(), &msg))
      whole.assign(in.begin() + msg.readPos, in.begin() + msg.size);
  }
  EXPECT_EQ(whole, Bytes(area, area + 3001));
}

TEST_F(ClientChannel, OverflowGoesBackToConnectingBeforeTheError) {
  OpenConnection(0);
  ClientMessage m(1, 2, 3);
  m.msg.overflowed = 1;
  EXPECT_EQ(DropMessage([&] { CL_Netchan_Transmit(&clc.netchan, &m.msg); }),
            "CL_Netchan_Transmit: message overflowed");
  // The error's own leave found the state connecting: no goodbye went out.
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  EXPECT_TRUE(TakeLoopback(NS_SERVER).empty());

  // A goodbye that cannot fit: the error leaves, and leaving still works.
  OpenConnection(0);
  std::string text(1000, 'x');
  for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) CL_QueueReliable(text.c_str(), 0);
  EXPECT_EQ(DropMessage([] { CL_LeaveServer(0); }), "CL_Netchan_Transmit: message overflowed");
  EXPECT_EQ(cls.state, CLS_CONNECTING);
  EXPECT_EQ(CL_LeaveServer(0), 0);
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
}

// Client to server in the legacy protocol: the first 12 bytes stay plain,
// the rest is walked with the server's command the message acknowledges.
TEST_F(ClientChannel, LegacyTransmitEncodesAfterTheAcknowledges) {
  OpenConnection(1);
  Orv_strncpyz(clc.serverCommands[63], "cs 5 \"map\"", MAX_STRING_CHARS);
  struct {
    int commandAck;  // -1 picks slot 63
    const char *text;
  } cases[] = {{-1, "say legacy"}, {63, "say again"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ClientMessage m(0x11223344, 0x55, c.commandAck);
    MSG_PutUint8(&m.msg, 4);
    MSG_PutInt32(&m.msg, 1);
    MSG_WriteString(&m.msg, c.text);
    CL_Netchan_Transmit(&clc.netchan, &m.msg);
    std::vector<Bytes> packets = TakeLoopback(NS_SERVER);
    ASSERT_EQ(packets.size(), 1u);
    Bytes payload(packets[0].begin() + 6, packets[0].end());  // sequence and qport
    Netchan_LegacyWalk(payload.data(), int(payload.size()), 12, 0x11223344 ^ 0x55 ^ kChallenge,
                       "cs 5 \"map\"");
    msg_t read;
    MSG_Attach(&read, payload.data(), int(payload.size()));
    read.size = int(payload.size());
    EXPECT_EQ(MSG_GetInt32(&read), 0x11223344);
    EXPECT_EQ(MSG_GetInt32(&read), 0x55);
    EXPECT_EQ(MSG_GetInt32(&read), c.commandAck);
    EXPECT_EQ(MSG_GetUint8(&read), 4);
    EXPECT_EQ(MSG_GetInt32(&read), 1);
    EXPECT_STREQ(MSG_GetString(&read), c.text);
    EXPECT_EQ(MSG_GetUint8(&read), 5);
  }
}

TEST_F(ClientChannel, LegacyMessageOfTwelveBytesGoesPlain) {
  OpenConnection(1);
  for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++)
    Orv_strncpyz(clc.serverCommands[i], "zz", MAX_STRING_CHARS);
  byte area[64];
  msg_t m;
  MSG_InitOutOfBand(&m, area, sizeof(area));  // raw bytes: sizes are exact
  for (int i = 0; i < 11; i++) MSG_PutUint8(&m, 0x30 + i);
  CL_Netchan_Transmit(&clc.netchan, &m);
  ASSERT_EQ(m.size, 12);
  std::vector<Bytes> packets = TakeLoopback(NS_SERVER);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(Bytes(packets[0].begin() + 6, packets[0].end()), Bytes(area, area + 12));
}

// Server to client in the legacy protocol: decoded from four bytes after
// the header with the client's own command the server acknowledges; the
// slot is that number's low bits, whatever number the packet carries.
TEST_F(ClientChannel, LegacyReceiveDecodesWithTheAcknowledgedCommand) {
  struct {
    int acknowledge;
    int slot;
  } cases[] = {{-1, 63}, {int(0x80000005), 5}, {70, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.acknowledge);
    OpenConnection(1);
    Orv_strncpyz(clc.reliableCommands[c.slot], "team red", MAX_STRING_CHARS);
    auto server = ServerEnd(1);
    server->outSequence = 40;
    byte area[256];
    msg_t m;
    MSG_Attach(&m, area, sizeof(area));
    MSG_PutInt32(&m, c.acknowledge);
    MSG_PutUint8(&m, 5);  // svc_serverCommand
    MSG_PutInt32(&m, 9);
    MSG_WriteString(&m, "print \"welcome\"");
    MSG_PutUint8(&m, svc_EOF);
    Bytes plain(area, area + m.size);
    Netchan_LegacyWalk(area, m.size, 4, kChallenge ^ 40, "team red");
    Netchan_Transmit(server.get(), m.size, area);
    static byte in[MAX_MSGLEN + MSG_RECEIVE_SPARE];
    msg_t got;
    MSG_Attach(&got, in, sizeof(in));
    netaddress_t from;
    ASSERT_TRUE(NET_GetLoopbackPacket(NS_CLIENT, &from, &got));
    CL_HandlePacket(&from, &got);
    EXPECT_EQ(clc.serverMessageSequence, 40);
    EXPECT_EQ(Bytes(in + 4, in + got.size), plain);
  }
}

TEST_F(ClientChannel, SequencedPacketsNeedAConnectionFromItsAddress) {
  Cvar_SetString("developer", "1");
  OpenConnection(0, CLS_CHALLENGING);
  auto server = ServerEnd(0);
  byte payload[16];
  msg_t message;
  MSG_Attach(&message, payload, sizeof(payload));
  MSG_PutInt32(&message, 0);
  MSG_PutUint8(&message, svc_EOF);
  Netchan_Transmit(server.get(), message.size, payload);
  static byte in[MAX_MSGLEN + MSG_RECEIVE_SPARE];
  msg_t got;
  MSG_Attach(&got, in, sizeof(in));
  netaddress_t from;
  ASSERT_TRUE(NET_GetLoopbackPacket(NS_CLIENT, &from, &got));
  int lastPacket = clc.lastPacketTime = -5;
  CL_HandlePacket(&from, &got);  // not connected yet
  EXPECT_EQ(clc.lastPacketTime, lastPacket);
  cls.state = CLS_CONNECTED;
  netaddress_t stranger{};
  stranger.type = ADDR_IP4;
  stranger.ip[0] = 127, stranger.ip[3] = 2;
  stranger.port = Swap16(27960);
  Printed();
  CL_HandlePacket(&stranger, &got);
  EXPECT_EQ(Printed(), "^5127.0.0.2:27960:sequenced packet without connection\n");
  EXPECT_EQ(clc.lastPacketTime, lastPacket);
  CL_HandlePacket(&from, &got);
  EXPECT_EQ(clc.lastPacketTime, cls.realtime);
  EXPECT_EQ(clc.serverMessageSequence, 1);
  // Runts go before anything else.
  got.size = 4;
  CL_HandlePacket(&stranger, &got);
  EXPECT_EQ(Printed(), "^5127.0.0.2:27960: Runt packet\n");
}

}  // namespace
}  // namespace xorm_test
