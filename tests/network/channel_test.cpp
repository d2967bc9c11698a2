// The channel: header bytes for both sides and the legacy form, fragments
// and their reassembly, dropped and out-of-order packets; the loopback
// queues, the delay queue and the connectionless senders.
#include <algorithm>
#include <cstring>
#include <memory>
#include <random>

#include "net_test_util.h"
#include "network/huffman.h"
#include "socket_fixture.h"

using namespace net_test;

namespace {

using Bytes = std::vector<byte>;

// The four bytes all differ, so a wrong byte order in a header or checksum shows up.
constexpr int kChallenge = 0x01020304;

// Runs both ends of a channel in one process: Open makes an end, Netchan_Transmit puts packets in
// the other side's loopback queue, Drain takes them out, and Feed hands them to the peer. Crafted
// packets go straight to Feed.
class ChannelTest : public SocketTest {
 protected:
  // The queues outlive a test, so they are emptied before use. Starting the channel code with
  // 0x1234 fixes the qport that the expected headers contain, and both delays start at 0 so that
  // packets leave at once.
  void SetUp() override {
    SocketTest::SetUp();
    NET_ResetQueues();
    Netchan_Startup(0x1234);
    Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT);
    Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT);
    Cvar_Get("timescale", "1", CVAR_CHEAT);
  }
  void TearDown() override {
    NET_ResetQueues();
    SocketTest::TearDown();
  }

  static netaddress_t Loopback() {
    netaddress_t a{};
    a.type = ADDR_LOOPBACK;
    return a;
  }
  // A channel on the heap (it holds two 16 KB areas).
  static std::unique_ptr<netchannel_t> Open(netSide_t side, int legacy = 0,
                                            netaddress_t to = Loopback()) {
    // Both ends get the same qport and challenge, without which the peer's checksum test would
    // refuse the packets.
    auto chan = std::make_unique<netchannel_t>();
    Netchan_Open(side, chan.get(), &to, 0x1234, kChallenge, legacy);
    return chan;
  }
  // Every packet waiting for side, oldest first.
  static std::vector<Bytes> Drain(netSide_t side) {
    std::vector<Bytes> packets;
    byte area[MAX_MSGLEN + MSG_RECEIVE_SPARE];
    for (;;) {
      // Each round attaches a fresh message to the area, so no size or read position of the
      // previous packet carries over.
      msg_t m;
      MSG_Attach(&m, area, sizeof(area));
      netaddress_t from;
      if (!NET_GetLoopbackPacket(side, &from, &m)) return packets;
      packets.emplace_back(area, area + m.size);
    }
  }
  // Shifts spell out the byte order, so the expected bytes are the same on any host.
  static Bytes Le32(uint32_t v) { return {byte(v), byte(v >> 8), byte(v >> 16), byte(v >> 24)}; }
  static Bytes Le16(int v) { return {byte(v), byte(v >> 8)}; }
  static Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  // Unsigned arithmetic lets the product wrap at 32 bits. For sequence 1 the two halves cancel to
  // 0, which is why first headers carry Le32(0); for sequence 2 the result is 0x01020304 ^
  // 0x02040608 = 0x0306050C.
  static uint32_t Checksum(uint32_t sequence) {
    return uint32_t(kChallenge) ^ (sequence * uint32_t(kChallenge));
  }
  // A crafted packet from the server side (no qport) with a good checksum.
  static Bytes ServerPacket(uint32_t sequence, const Bytes &payload) {
    // The top bit marks a fragment and is not part of the number the checksum covers, so it is
    // masked off.
    return Cat({Le32(sequence), Le32(Checksum(sequence & 0x7FFFFFFF)), payload});
  }
  // The top bit of the sequence announces a fragment, and start and length follow the checksum.
  // The length is written as given, even where it disagrees with the payload, so that tests can
  // make broken fragments.
  static Bytes Fragment(uint32_t sequence, int start, int length, const Bytes &payload) {
    return Cat({Le32(sequence | 0x80000000u), Le32(Checksum(sequence)), Le16(start), Le16(length),
                payload});
  }
  // Feeds bytes to the channel in a receive area of the wait's size.
  static int Feed(netchannel_t *chan, const Bytes &packet, Bytes *message = nullptr,
                  int *readPos = nullptr, int areaSize = MAX_MSGLEN + MSG_RECEIVE_SPARE) {
    // The packet must fit in areaSize, since it is copied in whole. After processing, the same
    // area holds either the packet with its header or a reassembled message.
    Message m(areaSize);
    memcpy(m.area.get(), packet.data(), packet.size());
    m->size = int(packet.size());
    int result = Netchan_ProcessPacket(chan, m.get());
    if (message) *message = m.Bytes();
    if (readPos) *readPos = m->readPos;
    return result;
  }
};

TEST_F(ChannelTest, HeaderBytesForBothSidesAndTheLegacyForm) {
  struct Case {
    netSide_t side;
    int legacy;
    Bytes first, second;  // the headers of the first two packets
  };
  // A client adds its qport and a server doesn't; the legacy form drops the checksum. The headers
  // are therefore 10, 6, 8 and 4 bytes long in this order.
  const Case cases[] = {
      {NS_CLIENT, 0, Cat({Le32(1), Le16(0x1234), Le32(0)}),
       Cat({Le32(2), Le16(0x1234), Le32(Checksum(2))})},
      {NS_CLIENT, 1, Cat({Le32(1), Le16(0x1234)}), Cat({Le32(2), Le16(0x1234)})},
      {NS_SERVER, 0, Cat({Le32(1), Le32(0)}), Cat({Le32(2), Le32(Checksum(2))})},
      {NS_SERVER, 1, Le32(1), Le32(2)},
  };
  for (const Case &c : cases) {
    auto chan = Open(c.side, c.legacy);
    now = 5000;
    Netchan_Transmit(chan.get(), 3, "abc");
    Netchan_Transmit(chan.get(), 2, "de");
    // The two sides differ in the lowest bit, so the exclusive or names the opposite one, whose
    // queue received the packets.
    std::vector<Bytes> sent = Drain(netSide_t(c.side ^ 1));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Cat({c.first, {'a', 'b', 'c'}}));
    EXPECT_EQ(sent[1], Cat({c.second, {'d', 'e'}}));
    EXPECT_EQ(chan->outSequence, 3);
    EXPECT_EQ(chan->lastSendTime, 5000);
    // The recorded size counts the header as well as the payload, and it is that of the latest
    // packet.
    EXPECT_EQ(chan->lastSendSize, int(sent[1].size()));

    // The other side accepts them with its read position behind the header.
    auto peer = Open(netSide_t(c.side ^ 1), c.legacy);
    int readPos = -1;
    EXPECT_EQ(Feed(peer.get(), sent[0], nullptr, &readPos), 1);
    EXPECT_EQ(readPos, int(c.first.size()));
    EXPECT_EQ(peer->inSequence, 1);
  }
}

TEST_F(ChannelTest, OpenSetsTheRecord) {
  netaddress_t lan{};
  lan.type = ADDR_IP4;
  lan.ip[0] = 192, lan.ip[1] = 168;
  auto chan = Open(NS_SERVER, 1, lan);
  EXPECT_EQ(chan->side, NS_SERVER);
  EXPECT_EQ(chan->qport, 0x1234);
  EXPECT_EQ(chan->challenge, kChallenge);
  EXPECT_EQ(chan->legacyMode, 1);
  EXPECT_EQ(chan->inSequence, 0);
  EXPECT_EQ(chan->outSequence, 1);
  EXPECT_EQ(chan->onLan, 1);
  // The variable shows the qport in decimal: 4660 is 0x1234.
  EXPECT_STREQ(Cvar_StringValue("net_qport"), "4660");
  EXPECT_TRUE(Cvar_FlagsOf("net_qport") & CVAR_WRITEPROTECT);
}

// A fragment shorter than FRAGMENT_SIZE ends a message. One whose length is a multiple of 1300
// therefore needs an empty last fragment: 2600 bytes go out as 1300, 1300 and 0, and even 1300
// bytes take two packets.
TEST_F(ChannelTest, MessagesAreCutIntoFragmentsAndReassembled) {
  struct Case {
    int length;
    std::vector<std::pair<int, int>> fragments;  // start, length; empty: one packet
  };
  const Case cases[] = {
      {1299, {}},
      {1300, {{0, 1300}, {1300, 0}}},
      {1301, {{0, 1300}, {1300, 1}}},
      {2599, {{0, 1300}, {1300, 1299}}},
      {2600, {{0, 1300}, {1300, 1300}, {2600, 0}}},
      {MAX_MSGLEN, {}},  // checked by count below
  };
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const Case &c : cases) {
    Bytes data(size_t(c.length));
    for (byte &b : data) b = byte(random());
    auto chan = Open(NS_SERVER);
    chan->outSequence = 41;
    // This call sends the first fragment itself and the loop below sends the rest. They all carry
    // sequence 41, so the number rises just once, to 42.
    Netchan_Transmit(chan.get(), c.length, data.data());
    while (chan->unsentPending) Netchan_TransmitNextFragment(chan.get());
    EXPECT_EQ(chan->outSequence, 42) << c.length;
    std::vector<Bytes> sent = Drain(NS_CLIENT);
    if (c.length == MAX_MSGLEN) {
      // 16384 bytes make 12 full fragments of 1300, which is 15600, and a last one of 784: 13
      // packets.
      EXPECT_EQ(sent.size(), size_t(MAX_MSGLEN / FRAGMENT_SIZE + 1));
    } else if (c.fragments.empty()) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].size(), 8u + c.length);
    } else {
      ASSERT_EQ(sent.size(), c.fragments.size()) << c.length;
      for (size_t i = 0; i < sent.size(); i++) {
        auto [start, length] = c.fragments[i];
        Bytes expected =
            Fragment(41, start, length, Bytes(data.begin() + start, data.begin() + start + length));
        EXPECT_EQ(sent[i], expected) << c.length << " fragment " << i;
      }
    }

    auto peer = Open(NS_CLIENT);
    // The peer has to be one behind the sender, so that 41 arrives as the next packet in order.
    peer->inSequence = 40;
    Bytes message;
    int readPos = 0, result = 0;
    // Each call overwrites the outputs, so what remains is from the last fragment, the one that
    // completes the message.
    for (const Bytes &packet : sent) result = Feed(peer.get(), packet, &message, &readPos);
    ASSERT_EQ(result, 1) << c.length;
    if (sent.size() > 1) {
      // A reassembled message keeps just the four sequence bytes in front of its data, so reading
      // starts at 4. A single packet still has its whole 8-byte server header.
      EXPECT_EQ(message, Cat({Le32(41), data})) << c.length;
      EXPECT_EQ(readPos, 4);
    } else {
      EXPECT_EQ(Bytes(message.begin() + 8, message.end()), data);
    }
    EXPECT_EQ(peer->inSequence, 41);
    // The collected length must be back at 0, or the next fragmented message would be appended to
    // this one.
    EXPECT_EQ(peer->fragmentLength, 0);
  }
}

TEST_F(ChannelTest, ReassembledMessagesStartReadingAtTheBitCursor) {
  Message m(4096);
  int count = 0;
  while (m->size < 2 * FRAGMENT_SIZE) MSG_PutInt32(m.get(), 1000 * count++);
  auto chan = Open(NS_SERVER);
  Netchan_Transmit(chan.get(), m->size, m.area.get());
  while (chan->unsentPending) Netchan_TransmitNextFragment(chan.get());
  auto peer = Open(NS_CLIENT);
  // One area serves all the fragments; the call that completes the message writes the whole of it
  // here, over the last packet.
  Message in(MAX_MSGLEN + MSG_RECEIVE_SPARE);
  int result = 0;
  for (const Bytes &packet : Drain(NS_CLIENT)) {
    memcpy(in.area.get(), packet.data(), packet.size());
    in->size = int(packet.size());
    result = Netchan_ProcessPacket(peer.get(), in.get());
  }
  ASSERT_EQ(result, 1);
  // 32 bits are the four sequence bytes. Byte and bit positions are kept apart, and with a bit
  // position of 0 the first number read would be the sequence.
  EXPECT_EQ(in->bitPos, 32);
  MSG_SetBitStreamMode(in.get());
  for (int i = 0; i < count; i++) ASSERT_EQ(MSG_GetInt32(in.get()), 1000 * i) << i;
}

// The refused calls must leave the channel as it was. The 3000-byte message goes out as 1300, 1300
// and 400 bytes, and the count of three packets shows that no refused call sent anything.
TEST_F(ChannelTest, TransmitRefusesBadLengthsAndPendingFragments) {
  auto chan = Open(NS_CLIENT);
  Bytes big(MAX_MSGLEN + 1);
  EXPECT_EQ(RaisedText([&] { Netchan_Transmit(chan.get(), MAX_MSGLEN + 1, big.data()); }),
            "Netchan_Transmit: length = 16385");
  EXPECT_EQ(RaisedText([&] { Netchan_Transmit(chan.get(), -1, big.data()); }),
            "Netchan_Transmit: length = -1");
  Netchan_Transmit(chan.get(), 3000, big.data());
  ASSERT_EQ(chan->unsentPending, 1);
  EXPECT_EQ(RaisedText([&] { Netchan_Transmit(chan.get(), 10, big.data()); }),
            "Netchan_Transmit: unsent fragments pending");
  EXPECT_EQ(chan->unsentStart, FRAGMENT_SIZE);  // the pending message goes on intact
  Netchan_TransmitNextFragment(chan.get());
  Netchan_TransmitNextFragment(chan.get());
  EXPECT_EQ(chan->unsentPending, 0);
  Netchan_TransmitNextFragment(chan.get());  // nothing pending: nothing sent
  EXPECT_EQ(Drain(NS_SERVER).size(), 3u);
  EXPECT_EQ(RaisedText([&] { Netchan_Transmit(chan.get(), 10, big.data()); }), "(no error)");
}

TEST_F(ChannelTest, DroppedAndOutOfOrderPackets) {
  netaddress_t peerAddress{};
  peerAddress.type = ADDR_IP4;
  peerAddress.ip[0] = 10, peerAddress.ip[3] = 5;
  auto chan = Open(NS_CLIENT, 0, peerAddress);
  Printed();
  EXPECT_EQ(Feed(chan.get(), ServerPacket(2, {1})), 1);
  EXPECT_EQ(Feed(chan.get(), ServerPacket(5, {1})), 1);
  // The count belongs to the latest accepted packet and is not a running total: sequence 2 skipped
  // one packet, and 5 after 2 skipped two more, yet the value is 2.
  EXPECT_EQ(chan->droppedPackets, 2);
  // A repeated sequence is refused like an older one, since a packet must be newer than
  // inSequence.
  EXPECT_EQ(Feed(chan.get(), ServerPacket(5, {1})), 0);
  EXPECT_EQ(Printed(), "");  // quiet unless asked

  Cvar_SetString("showdrop", "1");
  // 9 after 5 skips 6, 7 and 8, hence "Dropped 3". The older packet 3 is then refused and
  // inSequence stays at 9.
  EXPECT_EQ(Feed(chan.get(), ServerPacket(9, {1})), 1);
  EXPECT_EQ(Feed(chan.get(), ServerPacket(3, {1})), 0);
  EXPECT_EQ(Printed(), "10.0.0.5:Dropped 3 packets at 9\n10.0.0.5:Out of order packet 3 at 9\n");
  EXPECT_EQ(chan->inSequence, 9);
}

TEST_F(ChannelTest, BadChecksumsShortPacketsAndLegacyPeers) {
  auto chan = Open(NS_CLIENT);
  Cvar_SetString("showdrop", "1");
  Printed();
  Bytes bad = ServerPacket(1, {7});
  // Byte 4 is the first checksum byte, right behind the sequence.
  bad[4] ^= 1;
  EXPECT_EQ(Feed(chan.get(), bad), 0);
  EXPECT_EQ(Feed(chan.get(), {1, 0}), 0);
  EXPECT_EQ(Feed(chan.get(), Le32(1)), 0);  // no room for the checksum
  EXPECT_EQ(Printed(), "");
  // None of the refused packets moved the sequence on; otherwise a forged high number would make
  // the real packets look old.
  EXPECT_EQ(chan->inSequence, 0);

  auto legacy = Open(NS_CLIENT, 1);
  // A legacy header has no checksum, so the payload may follow the sequence directly.
  EXPECT_EQ(Feed(legacy.get(), Cat({Le32(1), {7}})), 1);
  auto server = Open(NS_SERVER, 1);
  EXPECT_EQ(Feed(server.get(), Cat({Le32(1), Le16(0x1234)})), 1);  // qport skipped
  EXPECT_EQ(Feed(server.get(), Cat({Le32(2), {0x34}})), 0);        // qport cut short
}

TEST_F(ChannelTest, LostAndBrokenFragments) {
  Bytes piece(FRAGMENT_SIZE, 3);
  struct Case {
    std::vector<Bytes> packets;
    const char *message;
  };
  // In turn: a missing middle piece, a missing first piece, a negative length, and a length of 20
  // with just 10 bytes behind it. The length is read as signed, so -2 is caught as negative.
  const Case cases[] = {
      {{Fragment(1, 0, 1300, piece), Fragment(1, 2600, 10, Bytes(10, 1))},
       "loopback:Dropped a message fragment\n"},
      {{Fragment(1, 1300, 10, Bytes(10, 1))}, "loopback:Dropped a message fragment\n"},
      {{Fragment(1, 0, -2, {})}, "loopback:illegal fragment length\n"},
      {{Fragment(1, 0, 20, Bytes(10, 1))}, "loopback:illegal fragment length\n"},
  };
  for (const Case &c : cases) {
    auto chan = Open(NS_CLIENT);
    // The packets are refused with showdrop off as well; the variable decides about the message,
    // not the result. The second run needs a new channel, because the first one already holds
    // fragment state.
    Cvar_SetString("showdrop", "0");
    for (const Bytes &p : c.packets) EXPECT_EQ(Feed(chan.get(), p), 0);
    Cvar_SetString("showdrop", "1");
    Printed();
    auto again = Open(NS_CLIENT);
    for (const Bytes &p : c.packets) EXPECT_EQ(Feed(again.get(), p), 0);
    EXPECT_NE(Printed().find(c.message), std::string::npos) << c.message;
  }

  // Past the reassembly area: 13 full fragments make 16900 bytes.
  auto chan = Open(NS_CLIENT);
  Printed();
  int result = 1;
  // Twelve pieces make 15600 bytes and still fit in 16384; the thirteenth would pass the end, and
  // its refusal is the result that remains.
  for (int i = 0; i < 13; i++) result = Feed(chan.get(), Fragment(1, i * 1300, 1300, piece));
  EXPECT_EQ(result, 0);
  EXPECT_NE(Printed().find("loopback:illegal fragment length\n"), std::string::npos);

  // The next message starts afresh at its first fragment.
  EXPECT_EQ(Feed(chan.get(), Fragment(2, 0, 5, Bytes(5, 9))), 1);
  EXPECT_EQ(chan->inSequence, 2);
}

TEST_F(ChannelTest, ReassemblyMustFitTheAreaWithItsSequence) {
  // 1317 bytes need 1321 with the sequence in front; exact heap areas show
  // any write past them.
  Bytes piece(FRAGMENT_SIZE, 3), tail(17, 4);
  for (int areaSize : {1321, 1320}) {
    auto chan = Open(NS_CLIENT);
    Printed();
    Bytes message;
    // The first packet has 12 header bytes and 1300 of data, 1312 in all, so it fits in both area
    // sizes. The second fragment, which completes the message, is the one that can fail.
    ASSERT_EQ(Feed(chan.get(), Fragment(1, 0, 1300, piece), nullptr, nullptr, areaSize), 0);
    int result = Feed(chan.get(), Fragment(1, 1300, 17, tail), &message, nullptr, areaSize);
    if (areaSize == 1321) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(message, Cat({Le32(1), piece, tail}));
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Printed(), "loopback:fragmentLength 1317 > msg->maxsize\n");
    }
  }

  // The always printed message is limited per second.
  now += 1000;
  auto chan = Open(NS_CLIENT);
  Printed();
  // Each round overruns the area once while the clock stands still, so eight attempts print five
  // lines. Moving the clock on by a second lets the message through again.
  for (int seq = 1; seq <= 8; seq++) {
    Feed(chan.get(), Fragment(seq, 0, 1300, piece), nullptr, nullptr, 1320);
    Feed(chan.get(), Fragment(seq, 1300, 17, tail), nullptr, nullptr, 1320);
  }
  std::string text = Printed();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  now += 1000;
  Feed(chan.get(), Fragment(9, 0, 1300, piece), nullptr, nullptr, 1320);
  Feed(chan.get(), Fragment(9, 1300, 17, tail), nullptr, nullptr, 1320);
  EXPECT_EQ(Printed(), "loopback:fragmentLength 1317 > msg->maxsize\n");
}

TEST_F(ChannelTest, ShowPacketsPrintsEveryPacket) {
  Cvar_SetString("showpackets", "1");
  auto chan = Open(NS_CLIENT);
  Printed();
  Netchan_Transmit(chan.get(), 2, "hi");
  Bytes big(1301, 1);
  Netchan_Transmit(chan.get(), 1301, big.data());
  Netchan_TransmitNextFragment(chan.get());
  // A client's plain header is 10 bytes and its fragment header 14, with start and length added:
  // 10 + 2 = 12, 14 + 1300 = 1314 and 14 + 1 = 15. The connectionless packet below is four marker
  // bytes and "ping".
  EXPECT_EQ(Printed(),
            "client send   12 : s=1 ack=0\n"
            "client send 1314 : s=2 fragment=0,1300\n"
            "client send   15 : s=2 fragment=1300,1\n");
  auto server = Open(NS_SERVER);
  std::vector<Bytes> sent = Drain(NS_SERVER);
  Feed(server.get(), sent[0]);
  Feed(server.get(), sent[1]);
  EXPECT_EQ(Printed(), "server recv   12 : s=1\nserver recv 1314 : s=2 fragment=0,1300\n");
  NET_SendConnectionless(NS_CLIENT, &chan->remoteAddress, "ping");
  EXPECT_EQ(Printed(), "send packet    8\n");
}

TEST_F(ChannelTest, LoopbackKeepsTheNewest16) {
  netaddress_t loop = Loopback();
  for (int i = 1; i <= 17; i++) {
    Bytes p = {byte(i)};
    NET_Send(NS_CLIENT, 1, p.data(), &loop);
  }
  std::vector<Bytes> got = Drain(NS_SERVER);
  // The queue has 16 places, so the seventeenth packet pushes out the first and the oldest one
  // left is number 2.
  ASSERT_EQ(got.size(), 16u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(got[i], Bytes{byte(i + 2)});
  EXPECT_TRUE(Drain(NS_CLIENT).empty());

  // The sender's address is the loopback address, every other field zero.
  NET_Send(NS_SERVER, 1, "x", &loop);
  byte area[64];
  msg_t m;
  MSG_Attach(&m, area, sizeof(area));
  netaddress_t from;
  // The fill makes the byte comparison meaningful: a field the receiver left alone would still
  // hold 0x55.
  memset(&from, 0x55, sizeof(from));
  ASSERT_EQ(NET_GetLoopbackPacket(NS_CLIENT, &from, &m), 1);
  EXPECT_EQ(memcmp(&from, &loop, sizeof(from)), 0);

  // A slot holds the largest connect request; longer packets are refused.
  Bytes largest(MAX_LOOPBACK_PACKET, 4), longer(MAX_LOOPBACK_PACKET + 1, 5);
  NET_Send(NS_CLIENT, int(largest.size()), largest.data(), &loop);
  NET_Send(NS_CLIENT, int(longer.size()), longer.data(), &loop);
  got = Drain(NS_SERVER);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], largest);

  // Bots and bad addresses get nothing.
  netaddress_t bot{}, bad{};
  bot.type = ADDR_BOT;
  NET_Send(NS_CLIENT, 1, "x", &bot);
  NET_Send(NS_CLIENT, 1, "x", &bad);
  EXPECT_TRUE(Drain(NS_SERVER).empty());
}

TEST_F(ChannelTest, DeliverLoopbackHandsEveryPacketOn) {
  netaddress_t loop = Loopback();
  NET_Send(NS_SERVER, 3, "one", &loop);
  NET_Send(NS_SERVER, 3, "two", &loop);
  // A lambda passed as a plain function can't capture, so the list is static; it is cleared in
  // case the test runs more than once in a process.
  static std::vector<std::string> seen;
  seen.clear();
  // Side 0 is the client here, the receiver of what NS_SERVER sent.
  NET_DeliverLoopback(0, [](const netaddress_t *from, msg_t *msg) {
    EXPECT_EQ(from->type, ADDR_LOOPBACK);
    EXPECT_EQ(msg->maxsize, MAX_MSGLEN + MSG_RECEIVE_SPARE);
    seen.emplace_back((const char *)msg->data, size_t(msg->size));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
}

// The hold is the delay divided by the time scale, so 300 at scale 2 waits 150 ms. It is capped at
// 999, and a scale of 0 or below gives no hold. The packets go to the test's own UDP port, so
// their arrival can be observed.
TEST_F(ChannelTest, DelayedPacketsWaitAsLongAsTheVariableSays) {
  OpenIP4(FreePort());
  netaddress_t self = Local4(Cvar_IntegerValue("net_port"));
  struct Case {
    const char *variable, *delay, *timescale;
    netSide_t side;
    int held;  // milliseconds before it goes out
  };
  const Case cases[] = {
      {"cl_packetdelay", "2000", "1", NS_CLIENT, 999},
      {"cl_packetdelay", "300", "2", NS_CLIENT, 150},
      {"sv_packetdelay", "40", "1", NS_SERVER, 40},
      {"sv_packetdelay", "40", "0", NS_SERVER, 0},  // no division by zero
      {"sv_packetdelay", "40", "-1", NS_SERVER, 0},
  };
  for (const Case &c : cases) {
    Cvar_SetString("cl_packetdelay", "0");
    Cvar_SetString("sv_packetdelay", "0");
    Cvar_SetString(c.variable, c.delay);
    Cvar_SetString("timescale", c.timescale);
    delivered.clear();
    now = 10000;
    NET_Send(c.side, 5, "first", &self);
    NET_Send(c.side, 6, "second", &self);  // arrival order holds
    // At exactly the end of the hold the packets must still be waiting; one millisecond later they
    // may leave. Even a hold of 0 therefore needs the clock to move once.
    now = 10000 + c.held;
    NET_FlushDelayedPackets();
    EXPECT_EQ(NET_WaitForPackets(0), 1) << c.variable << c.delay;
    now++;
    NET_FlushDelayedPackets();
    EXPECT_EQ(Wait(), 0);
    // One wait may deliver one datagram or both, so it is repeated until both are here or a wait
    // brings nothing.
    while (delivered.size() < 2 && Wait() == 0) {
    }
    ASSERT_EQ(delivered.size(), 2u) << c.variable << c.delay;
    EXPECT_EQ(delivered[0].bytes, (Bytes{'f', 'i', 'r', 's', 't'}));
  }
  // Without a delay the datagram goes at once.
  Cvar_SetString("sv_packetdelay", "0");
  delivered.clear();
  NET_Send(NS_SERVER, 3, "now", &self);
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(ChannelTest, ConnectionlessTextIsCut) {
  netaddress_t loop = Loopback();
  std::string text(2000, 'z');
  NET_SendConnectionless(NS_SERVER, &loop, "%s", text.c_str());
  std::vector<Bytes> got = Drain(NS_CLIENT);
  ASSERT_EQ(got.size(), 1u);
  // The text is cut to 1395 characters behind the four 0xFF bytes, which makes a packet of 1399
  // bytes.
  EXPECT_EQ(got[0], Cat({{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(1395, 'z')}));
  NET_SendConnectionless(NS_CLIENT, &loop, "getchallenge %i", 7);
  EXPECT_EQ(Drain(NS_SERVER)[0],
            Cat({{0xFF, 0xFF, 0xFF, 0xFF},
                 Bytes{'g', 'e', 't', 'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e', ' ', '7'}}));
}

TEST_F(ChannelTest, CompressedConnectPackets) {
  netaddress_t loop = Loopback();
  std::string request = "connect \"\\challenge\\123\\qport\\4660\\protocol\\71\\name\\player\"";
  NET_SendOutOfBandCompressed(NS_CLIENT, &loop, request.data(), int(request.size()));
  std::vector<Bytes> got = Drain(NS_SERVER);
  ASSERT_EQ(got.size(), 1u);
  // The first 12 bytes stay readable: the four marker bytes and the eight of "connect " with its
  // space. Compression starts behind them, so the command can be recognised before anything is
  // unpacked.
  EXPECT_EQ(Bytes(got[0].begin(), got[0].begin() + 12),
            Cat({{0xFF, 0xFF, 0xFF, 0xFF}, Bytes(request.begin(), request.begin() + 8)}));
  // The server decompresses from the same offset.
  Message m(MAX_MSGLEN);
  memcpy(m.area.get(), got[0].data(), got[0].size());
  m->size = int(got[0].size());
  Huff_DecompressMessage(m.get(), 12);
  EXPECT_EQ(std::string((const char *)m.area.get() + 4, size_t(m->size - 4)), request);

  // The sender checks what it is given and what it makes.
  Printed();
  // 2045 bytes and the four marker bytes are one more than the 2048 a slot holds. A run of one
  // letter would compress well, so the refusal shows that the length is tested before compression.
  Bytes tooLong(MAX_LOOPBACK_PACKET - 3, 'a');
  NET_SendOutOfBandCompressed(NS_CLIENT, &loop, tooLong.data(), int(tooLong.size()));
  EXPECT_EQ(Printed(), "WARNING: NET_SendOutOfBandCompressed: length 2045 too long\n");
  std::mt19937 random(3);
  // This length passes the first test exactly, 2044 + 4 = 2048, but random bytes don't shrink, so
  // the finished packet is too long and the second test has to stop it.
  Bytes noise(MAX_LOOPBACK_PACKET - 4);
  for (byte &b : noise) b = byte(random());
  NET_SendOutOfBandCompressed(NS_CLIENT, &loop, noise.data(), int(noise.size()));
  EXPECT_EQ(Printed(), "WARNING: NET_SendOutOfBandCompressed: compressed packet too long\n");
  EXPECT_TRUE(Drain(NS_SERVER).empty());
}

}  // namespace
