// Seeded mutations of valid messages fed to every reader: the readers either
// return or raise a drop error, and never touch memory outside the message
// (the areas are exact heap blocks, checked by the address sanitizer).
#include <netdb.h>

#include <cstring>
#include <random>

#include "net_test_util.h"
#include "network/net_local.h"

using namespace net_test;

namespace {

// A message of every kind of content: strings, a user command, entity
// deltas and a player-state delta.
std::vector<byte> ValidMessage(std::mt19937 &random) {
  Message m(4096);
  MSG_WriteString(m.get(), "print \"hello\"\n");
  usercmd_t a{}, b{};
  b.serverTime = 40;
  b.angles[1] = int(random() & 0xFFFF);
  b.forwardMove = 127;
  MSG_WriteKeyedUsercmdDelta(m.get(), int(random()), &a, &b);
  entityState_t from{}, to{};
  for (int i = 0; i < 8; i++) {
    to.number = int(random() % MAX_GENTITIES);
    to.origin[0] = float(random() % 5000) / 3.0f;
    to.frame = int(random() & 0xFFFF);
    to.eType = i;
    MSG_WriteDeltaEntity(m.get(), &from, &to, 1);
  }
  playerState_t ps{};
  ps.commandTime = int(random());
  ps.velocity[2] = -300.25f;
  ps.stats[2] = 100;
  ps.powerups[5] = int(random());
  MSG_PutPlayerStateDelta(m.get(), nullptr, &ps);
  MSG_WriteBigString(m.get(), "\\key\\value\\name\\player");
  return m.Bytes();
}

void Mutate(std::vector<byte> &bytes, std::mt19937 &random) {
  int edits = 1 + int(random() % 4);
  for (int e = 0; e < edits && !bytes.empty(); e++) {
    size_t at = random() % bytes.size();
    switch (random() % 4) {
      case 0:
        bytes[at] ^= byte(1 << (random() % 8));
        break;
      case 1:
        bytes[at] = byte(random());
        break;
      case 2:
        bytes.resize(at);  // cut short
        break;
      default:
        bytes.insert(bytes.begin() + at, byte(random()));
    }
  }
}

// Reads a message the way a client would; returns when it ends.
void ReadEverything(msg_t *msg, std::mt19937 &random) {
  MSG_GetString(msg);
  usercmd_t base{}, cmd;
  MSG_ReadKeyedUsercmdDelta(msg, int(random()), &base, &cmd);
  entityState_t from{}, to;
  for (int i = 0; i < 8; i++) {
    int number = MSG_GetBits(msg, GENTITYNUM_BITS);
    MSG_ReadEntityDelta(msg, &from, &to, number);
  }
  playerState_t ps;
  MSG_GetPlayerStateDelta(msg, nullptr, &ps);
  MSG_GetBigString(msg);
  MSG_GetLine(msg);
  MSG_GetAngle16(msg);
  byte rest[64];
  MSG_GetBytes(msg, rest, sizeof(rest));
  for (int i = 0; i < 40; i++) MSG_GetBits(msg, -int(1 + random() % 31));
}

TEST(NetMutation, MessageAndDeltaReaders) {
  std::mt19937 random(20211016);
  Com_SetErrorClock(SpacedErrorClock);
  int raised = 0;
  for (int round = 0; round < 3000; round++) {
    std::mt19937 content(round);
    std::vector<byte> bytes = ValidMessage(content);
    Mutate(bytes, random);
    Message m = Message::Holding(bytes);
    PrintCapture quiet;                              // the error banners
    if (round % 2) MSG_StartOutOfBandRead(m.get());  // out-of-band reads of the same bytes
    try {
      ReadEverything(m.get(), random);
    } catch (const ComAbort &abort) {
      EXPECT_EQ(abort.code, ERROR_DROP);
      raised++;
    }
    ASSERT_LE(m->readPos, m->maxsize + 8) << round;
  }
  EXPECT_GT(raised, 0) << "the mutations reached the count checks";
}

TEST(NetMutation, AdaptiveDecompressor) {
  std::mt19937 random(20211016);
  const std::string text =
      "\\challenge\\12345\\qport\\3456\\protocol\\68\\name\\Player\\rate\\25000\\snaps\\40";
  for (int round = 0; round < 3000; round++) {
    Message source(1024);
    memcpy(source.area.get() + 12, text.data(), text.size());
    source->size = 12 + int(text.size());
    ASSERT_EQ(Huff_CompressMessage(source.get(), 12), 1);
    std::vector<byte> bytes = source.Bytes();
    Mutate(bytes, random);
    int room = int(bytes.size()) + int(random() % 300);
    Message m(room);
    if (!bytes.empty()) memcpy(m.area.get(), bytes.data(), bytes.size());
    m->size = int(bytes.size());
    Huff_DecompressMessage(m.get(), 12);
    ASSERT_LE(m->size, m->maxsize) << round;
  }
}

}  // namespace

namespace {

// Seeded mutations of address texts: every result is a clean failure or an
// address whose text parses back to the same address.
TEST(NetMutation, AddressParser) {
  Cvar_ResetStore();
  Cvar_Get("net_enabled", "3", 0);
  netResolverFlags = AI_NUMERICHOST;  // nothing goes to a name server
  const char *seeds[] = {"192.168.1.5:27960", "[fe80::1:2]:80", "::ffff:1.2.3.4",
                         "localhost",         "[::1",           "10.0.0.1:-5",
                         "2001:db8::7"};
  std::mt19937 random(20211016);
  PrintCapture quiet;  // the resolver's failures
  for (int round = 0; round < 3000; round++) {
    std::string seed = seeds[round % 7];
    std::vector<byte> bytes(seed.begin(), seed.end());
    Mutate(bytes, random);
    std::string text(bytes.begin(), bytes.end());
    text = text.c_str();
    netaddress_t a;
    int result = NET_ParseAddress(text.c_str(), &a, ADDR_UNSPEC);
    ASSERT_EQ(result == 0, a.type == ADDR_BAD) << text;
    if (a.type != ADDR_IP4 && a.type != ADDR_IP6) continue;
    std::string printed = NET_AddressTextWithPort(&a);
    netaddress_t back;
    ASSERT_EQ(NET_ParseAddress(printed.c_str(), &back, ADDR_UNSPEC), 1) << text << " " << printed;
    ASSERT_EQ(NET_SameAddress(&a, &back), 1) << text << " " << printed;
  }
  netResolverFlags = 0;
  Cvar_ResetStore();
}

}  // namespace

namespace {

// Seeded mutations of a fragmented message's packets fed to a channel: each
// packet is refused or accepted with its read position inside the message,
// and nothing outside the exact receive areas is touched.
TEST(NetMutation, ChannelPackets) {
  Cvar_ResetStore();
  Netchan_Startup(0x1234);
  Cvar_SetString("showdrop", "1");
  std::mt19937 random(20211016);
  PrintCapture quiet;
  netaddress_t loop{};
  loop.type = ADDR_LOOPBACK;
  auto sender = std::make_unique<netchannel_t>();
  auto receiver = std::make_unique<netchannel_t>();
  int accepted = 0;
  for (int round = 0; round < 300; round++) {
    int legacy = round & 1;
    Netchan_Open(NS_SERVER, sender.get(), &loop, 0, 77, legacy);
    Netchan_Open(NS_CLIENT, receiver.get(), &loop, 0, 77, legacy);
    std::vector<byte> message(size_t(1 + random() % 4000));
    for (byte &b : message) b = byte(random());
    Netchan_Transmit(sender.get(), int(message.size()), message.data());
    while (sender->unsentPending) Netchan_TransmitNextFragment(sender.get());
    std::vector<std::vector<byte>> packets;
    for (;;) {
      Message slot(MAX_LOOPBACK_PACKET);
      netaddress_t from;
      if (!NET_GetLoopbackPacket(NS_CLIENT, &from, slot.get())) break;
      packets.push_back(slot.Bytes());
    }
    for (auto &packet : packets) {
      if (random() % 3) Mutate(packet, random);
      int room = int(packet.size()) + int(random() % 8);
      Message m(room);
      if (!packet.empty()) memcpy(m.area.get(), packet.data(), packet.size());
      m->size = int(packet.size());
      if (Netchan_ProcessPacket(receiver.get(), m.get())) {
        accepted++;
        ASSERT_LE(m->readPos, m->size) << round;
        ASSERT_LE(m->size, m->maxsize) << round;
      }
    }
  }
  EXPECT_GT(accepted, 0);
  Cvar_ResetStore();
}

}  // namespace
