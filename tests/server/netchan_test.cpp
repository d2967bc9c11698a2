// The server's channel layer: the legacy walk against hand-computed bytes,
// encoding and decoding through the channel, the send queue behind
// fragments, rate pacing and the send-queue bound.
#include <string>
#include <vector>

#include "sv_net_fixture.h"

namespace sv_test {
namespace {

using xorm_test::TakeLoopback;
using xorm_test::TestClient;

TEST(LegacyWalk, MatchesHandComputedBytesAndIsItsOwnInverse) {
  struct Case {
    const char *keyText;
    int length;
    int start;
    Bytes expected;  // of an all-zero payload, key 0x10
  };
  // For each byte the key is XORed with the next character of the text, shifted left by one at odd
  // positions, and the byte with the new key. Over zeros the output is thus the running key. For
  // "ab" from byte 4: 0x10 ^ 0x61 = 0x71, 0x71 ^ (0x62 << 1) = 0xB5, then the text repeats: 0xB5 ^
  // 0x61 = 0xD4 and 0xD4 ^ 0xC4 = 0x10.
  const Case cases[] = {
      {"ab", 8, 4, {0, 0, 0, 0, 0x71, 0xB5, 0xD4, 0x10}},
      {"ab", 4, 4, {0, 0, 0, 0}},  // only lastClientCommand: nothing encoded
      {"ab", 5, 4, {0, 0, 0, 0, 0x71}},
      {"", 7, 4, {0, 0, 0, 0, 0x10, 0x10, 0x10}},  // the key never changes
      {"%\x80", 6, 4, {0, 0, 0, 0, 0x3E, 0x62}},   // both count as '.'
      {"ab", 12, 12, Bytes(12, 0)},
      {"ab", 13, 12,
       [] {
         Bytes b(13, 0);
         b[12] = 0x71;
         return b;
       }()},
      {"ab", 14, 12,
       [] {
         Bytes b(14, 0);
         b[12] = 0x71, b[13] = 0xB5;
         return b;
       }()},
  };
  for (const Case &c : cases) {
    Bytes payload(size_t(c.length), 0);
    Netchan_LegacyWalk(payload.data(), c.length, c.start, 0x10, c.keyText);
    EXPECT_EQ(payload, c.expected) << c.keyText << " " << c.length;
    // The running key depends on the text and the position, not on the data, so a second walk with
    // the same arguments XORs the payload back.
    Netchan_LegacyWalk(payload.data(), c.length, c.start, 0x10, c.keyText);
    EXPECT_EQ(payload, Bytes(size_t(c.length), 0)) << c.keyText << " " << c.length;
  }
}

// A server message over its own area.
struct ServerMessage {
  explicit ServerMessage(bool outOfBand = false) {
    if (outOfBand)
      MSG_InitOutOfBand(&msg, area, sizeof(area));
    else
      MSG_Attach(&msg, area, sizeof(area));
  }
  // lastClientCommand and count bytes of a pattern, in bit-stream mode.
  static ServerMessage Pattern(int lastCommand, int count, int seed) {
    ServerMessage m;
    MSG_PutInt32(&m.msg, lastCommand);
    for (int i = 0; i < count; ++i) MSG_PutUint8(&m.msg, (i * 37 + seed) & 255);
    return m;
  }
  // The bytes a client must read back: the message and svc_EOF.
  Bytes WithEnd() const {
    ServerMessage copy = *this;
    // The copied msg still points into the original's area; without this the end byte would be
    // written there and not into the copy.
    copy.msg.data = copy.area;
    MSG_PutUint8(&copy.msg, 8);
    return Bytes(copy.area, copy.area + copy.msg.size);
  }
  byte area[MAX_MSGLEN];
  msg_t msg;
};

class ServerChannelTest : public ServerNetTest {
 protected:
  static constexpr int kQport = 777;

  serverClient_t &Open(int slot, int challenge, bool legacy) {
    serverClient_t &client = Client(slot, CS_ACTIVE);
    netaddress_t loopback{};
    loopback.type = ADDR_LOOPBACK;
    Netchan_Open(NS_SERVER, &client.netchan, &loopback, kQport, challenge, legacy);
    client.challenge = challenge;
    client.compat = legacy;
    Orv_strncpyz(client.name, "player", sizeof(client.name));
    return client;
  }
};

TEST_F(ServerChannelTest, LegacyMessageLeavesEncodedFromByteFour) {
  serverClient_t &client = Open(0, 0x11, true);  // 0x11 ^ sequence 1 = 0x10
  Orv_strncpyz(client.lastClientCommandString, "ab", sizeof(client.lastClientCommandString));
  ServerMessage m(true);
  MSG_PutInt32(&m.msg, 7);
  for (int i = 0; i < 3; ++i) MSG_PutUint8(&m.msg, 0);
  SV_Netchan_Transmit(&client, &m.msg);
  std::vector<Bytes> sent = TakeLoopback(NS_CLIENT);
  ASSERT_EQ(sent.size(), 1u);
  // Four bytes of sequence number, four of the command number in clear, three zeros turned into
  // running keys, and the end byte 8 that the send appends. The key is back at 0x10 for that byte,
  // so it leaves as 0x18.
  EXPECT_EQ(sent[0], (Bytes{1, 0, 0, 0, 7, 0, 0, 0, 0x71, 0xB5, 0xD4, 8 ^ 0x10}));
}

TEST_F(ServerChannelTest, LegacyPacketIsDecodedWithTheAcknowledgedCommandFromByteTwelve) {
  serverClient_t &client = Open(0, 0x30, true);
  Orv_strncpyz(client.reliableCommands[63], "ab", MAX_STRING_CHARS);
  Orv_strncpyz(client.reliableCommands[5], "b", MAX_STRING_CHARS);
  struct Case {
    int reliableAck;  // from the packet: any value
    Bytes decoded;    // bytes 12 and 13 of the payload, encoded as zeros
  };
  // The acknowledgement picks the command text by its low six bits: -1 & 63 = 63 gives "ab" and
  // 0x7FFFFFC5 & 63 = 5 gives "b". Masking keeps the index in range whatever the packet holds.
  const Case cases[] = {{-1, {0x71, 0xB5}}, {0x7FFFFFC5, {0x72, 0x72 ^ 0xC4}}};
  int sequence = 1;
  for (const Case &c : cases) {
    ServerMessage values;
    MSG_PutInt32(&values.msg, 0x20);  // serverId: 0x30 ^ 0x20 ^ 0 = key 0x10
    MSG_PutInt32(&values.msg, 0);
    MSG_PutInt32(&values.msg, c.reliableAck);
    // The values are bit-packed and may take fewer than 12 bytes, but not more, or decoding from
    // byte 12 would change them.
    ASSERT_LE(values.msg.size, 12);
    // Four bytes of sequence and two of qport, 777 = 0x309 as 9 and 3, put the payload at offset
    // 6, so its bytes 12 and 13 are packet bytes 18 and 19.
    Bytes packet = {byte(sequence), 0, 0, 0, byte(kQport & 255), byte(kQport >> 8)};
    packet.insert(packet.end(), values.area, values.area + 12);
    packet.insert(packet.end(), {0, 0});
    Bytes area(packet);
    area.resize(MAX_MSGLEN);
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(packet.size());
    ASSERT_TRUE(SV_Netchan_Receive(&client, &msg));
    EXPECT_EQ(msg.readPos, 6);
    EXPECT_EQ(Bytes(area.begin() + 6, area.begin() + 18), Bytes(values.area, values.area + 12));
    EXPECT_EQ(Bytes(area.begin() + 18, area.begin() + 20), c.decoded) << c.reliableAck;
    // The channel drops a packet whose sequence is not newer than the last one, so the second case
    // needs its own number.
    ++sequence;
  }
}

TEST_F(ServerChannelTest, MessagesQueuedBehindFragmentsLeaveInOrderWithTheirOwnKeys) {
  Developer(true);
  const int challenge = 0x5A5A;
  serverClient_t &client = Open(0, challenge, true);
  TestClient peer(kQport, challenge, true);
  const char *commands[] = {"", "first command", "A", "BB"};
  for (int i = 1; i < 4; ++i) Orv_strncpyz(peer.clientCommands[i], commands[i], 1024);

  ServerMessage gamestate = ServerMessage::Pattern(1, 2500, 3);
  ASSERT_GE(gamestate.msg.size, 1300);  // goes out in fragments
  ServerMessage first = ServerMessage::Pattern(2, 40, 5);
  ServerMessage second = ServerMessage::Pattern(3, 60, 7);
  std::vector<Bytes> expected = {gamestate.WithEnd(), first.WithEnd(), second.WithEnd()};

  Orv_strncpyz(client.lastClientCommandString, commands[1], MAX_STRING_CHARS);
  SV_Netchan_Transmit(&client, &gamestate.msg);
  Orv_strncpyz(client.lastClientCommandString, commands[2], MAX_STRING_CHARS);
  SV_Netchan_Transmit(&client, &first.msg);
  Orv_strncpyz(client.lastClientCommandString, commands[3], MAX_STRING_CHARS);
  SV_Netchan_Transmit(&client, &second.msg);
  // Queued messages must be encoded with the text that was current when they were handed over.
  // With this newer text the peer, which looks the text up by the number in the message, could not
  // decode them.
  Orv_strncpyz(client.lastClientCommandString, "changed since", MAX_STRING_CHARS);
  EXPECT_EQ(Printed(),
            "^5#462 SV_Netchan_Transmit: unsent fragments, stacked\n"
            "^5#462 SV_Netchan_Transmit: unsent fragments, stacked\n");

  // -1 means that neither a fragment nor a queued message is left; the bound keeps a sender that
  // does not finish from hanging the test.
  int pieces = 0;
  while (SV_TransmitNextPiece(&client) != -1) ASSERT_LT(++pieces, 10);
  EXPECT_EQ(Printed(),
            "^5#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n"
            "^5#462 Netchan_TransmitNextFragment: remaining queued message\n"
            "^5#462 Netchan_TransmitNextFragment: popping a queued message for transmit\n"
            "^5#462 Netchan_TransmitNextFragment: emptied queue\n");
  std::vector<Bytes> received;
  for (const Bytes &packet : TakeLoopback(NS_CLIENT)) {
    Bytes payload = peer.Receive(packet);
    if (!payload.empty()) received.push_back(payload);
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(client.netchan_start_queue, nullptr);
  // Fragments share their message's sequence number, so three messages move it from 1 to 4 however
  // many packets they took.
  EXPECT_EQ(client.netchan.outSequence, 4);
}

TEST_F(ServerChannelTest, RateWaitTime) {
  struct Case {
    int rate;
    const char *timescale;
    netAddressType_t type;
    int elapsed;
    int expected;
  };
  // The wait is (size + header) * 1000 / (rate * timescale) less the elapsed time, at least 0,
  // with 28 header bytes for IPv4 and 48 for IPv6: 128 * 1000 / 12500 gives 10. A rate of 0 or
  // below, or a product such as 1 * 0.001 that truncates to 0, means no wait. 2000000000 * 4 would
  // not fit an int.
  const Case cases[] = {
      {1000, "1", ADDR_IP4, 0, 128},     {1000, "1", ADDR_IP6, 0, 148},
      {1000, "1", ADDR_IP4, 28, 100},    {1000, "1", ADDR_IP4, 200, 0},
      {25000, "0.5", ADDR_IP4, 0, 10},   {0, "1", ADDR_IP4, 0, 0},
      {1, "0.001", ADDR_IP4, 0, 0},      {-5, "1", ADDR_IP4, 0, 0},
      {2000000000, "4", ADDR_IP4, 0, 0},
  };
  serverClient_t &client = Open(0, 1, false);
  for (const Case &c : cases) {
    Cvar_SetString("timescale", c.timescale);
    client.rate = c.rate;
    client.netchan.remoteAddress.type = c.type;
    client.netchan.lastSendSize = 100;
    client.netchan.lastSendTime = NET_Milliseconds();
    AdvanceClock(c.elapsed);
    EXPECT_EQ(SV_RateWaitTime(&client), c.expected) << c.rate << " " << c.timescale;
  }
}

TEST_F(ServerChannelTest, ClientSendWaitTimeTakesTheSmallestAndSendsDuePieces) {
  serverClient_t &idle = Open(0, 1, false);
  idle.state = CS_FREE;
  idle.rate = 1000;
  idle.netchan.lastSendTime = NET_Milliseconds();
  idle.netchan.lastSendSize = 1;  // would wait 29
  EXPECT_EQ(SV_ClientSendWaitTime(), -1);

  serverClient_t &slow = Open(1, 1, false);
  slow.rate = 1000;
  slow.netchan.lastSendTime = NET_Milliseconds();
  slow.netchan.lastSendSize = 22;  // 50
  serverClient_t &fast = Open(2, 1, false);
  fast.rate = 2000;
  fast.netchan.lastSendTime = NET_Milliseconds();
  fast.netchan.lastSendSize = 12;  // 20
  EXPECT_EQ(SV_ClientSendWaitTime(), 20);

  // A client that may send now gets its next fragment out.
  serverClient_t &due = Open(3, 1, false);
  ServerMessage big = ServerMessage::Pattern(0, 3000, 1);
  SV_Netchan_Transmit(&due, &big.msg);
  int start = due.netchan.unsentStart;
  // Asking for the wait also sends: the due client's next fragment goes out within the call, which
  // moves unsentStart.
  EXPECT_EQ(SV_ClientSendWaitTime(), 0);
  EXPECT_GT(due.netchan.unsentStart, start);
  TakeLoopback(NS_CLIENT);
}

TEST_F(ServerChannelTest, SendQueueIsBoundedAndAClientPastItIsDropped) {
  serverClient_t &client = Open(0, 1, false);
  ServerMessage big = ServerMessage::Pattern(0, 3000, 1);
  SV_Netchan_Transmit(&client, &big.msg);  // fragments stay pending
  // An entry counts as a whole netchanBuffer_t however short its message. The division rounds
  // down: with a limit of 1000 and entries of 300, three fit and a fourth would reach 1200.
  const int fits = SEND_QUEUE_LIMIT / int(sizeof(netchanBuffer_t));
  for (int i = 0; i < fits; ++i) {
    ServerMessage small = ServerMessage::Pattern(0, 10, i);
    SV_Netchan_Transmit(&client, &small.msg);
  }
  EXPECT_EQ(SV_SendQueueBytes(&client), fits * int(sizeof(netchanBuffer_t)));
  EXPECT_EQ(Printed(), "");
  ServerMessage one = ServerMessage::Pattern(0, 10, 99);
  SV_Netchan_Transmit(&client, &one.msg);
  EXPECT_EQ(Printed(), "SV_Netchan_Transmit: send queue overflow for player\n");
  // Overflow discards the whole queue, not just the newest message.
  EXPECT_EQ(SV_SendQueueBytes(&client), 0);
  TakeLoopback(NS_CLIENT);
}

}  // namespace
}  // namespace sv_test
