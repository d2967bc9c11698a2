// Snapshot messages as a client reads them: the message layout, deltas
// against acknowledged frames over many frames with losses, which frames may
// serve as delta base, the shared storage, the zombie form and overflow.
#include <bit>
#include <cstring>
#include <functional>
#include <random>

#include "snapshot_fixture.h"

namespace sv_test {
namespace {

using SnapshotMessageTest = SnapshotTest;
using xorm_test::DecodedMessage;

constexpr int kSlot = 1;

// The area bits a viewer in area gets: the connected areas' mask inverted.
std::vector<byte> AreaBitsOf(int area) {
  byte bits[32] = {};
  int count = CM_AreaMaskFor(bits, area);
  std::vector<byte> out;
  for (int i = 0; i < count; ++i) out.push_back(byte(~bits[i]));
  return out;
}

TEST_F(SnapshotMessageTest, MessageFollowsTheLayoutByteForByte) {
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  client.lastClientCommand = 17;
  client.oldServerTime = 40;
  sv.time = 5000;
  svs.serverCountBit = 4;
  Player(kSlot).origin[2] = 30;
  Player(kSlot).stats[0] = 100;
  gameEntity_t &a = Thing(100, kInA);
  a.s.modelindex = 3;
  Thing(101, kInA).s.eType = 2;
  sv.svEntities[101].baseline = Ent(101).s;  // unchanged against its baseline
  Snapshot(kSlot);
  DecodedMessage got = Received();

  byte area[MAX_MSGLEN];
  msg_t expected;
  MSG_Attach(&expected, area, sizeof(area));
  MSG_PutInt32(&expected, 17);
  MSG_PutUint8(&expected, svc_snapshot);
  MSG_PutInt32(&expected, 5040);
  MSG_PutUint8(&expected, 0);  // no delta
  MSG_PutUint8(&expected, 4);  // the serverCountBit alone
  std::vector<byte> bits = AreaBitsOf(xorm_test::kArenaWestArea);
  MSG_PutUint8(&expected, int(bits.size()));
  MSG_PutBytes(&expected, bits.data(), int(bits.size()));
  MSG_PutPlayerStateDelta(&expected, nullptr, &Player(kSlot));
  entityState_t zero{};
  MSG_WriteDeltaEntity(&expected, &zero, &Ent(100).s, 1);
  MSG_WriteDeltaEntity(&expected, &Ent(101).s, &Ent(101).s, 1);
  MSG_WriteBits(&expected, 1023, 10);
  MSG_PutUint8(&expected, svc_EOF);
  EXPECT_EQ(lastPayload(), Bytes(area, area + expected.size));
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.snapshot.areaBits, bits);
}

// Every snapshot the client receives rebuilds, field by field, what the
// module held when it was built, whatever packets and acknowledgements are
// lost on the way.
TEST_F(SnapshotMessageTest, ClientRebuildsEveryFrameThroughLosses) {
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  svs.serverCountBit = 4;
  std::mt19937 rng(4711);
  constexpr int kFirst = 100, kCount = 40;
  for (int n = kFirst; n < kFirst + kCount; ++n) Thing(n, kInA);
  int received = 0, deltas = 0;
  for (int round = 0; round < 200; ++round) {
    sv.time += 50;
    for (int n = kFirst; n < kFirst + kCount; ++n) {
      gameEntity_t &e = Ent(n);
      if (rng() % 8 == 0) {
        e.linked ? Unlink(e) : Link(e);
        continue;
      }
      e.s.origin[0] = float(-300 + int(rng() % 200));
      e.s.angles[1] = float(rng() % 360);
      e.s.frame = int(rng() % 50);
    }
    Player(kSlot).origin[0] = float(-300 + int(rng() % 100));
    Player(kSlot).stats[1] = round;
    Player(kSlot).commandTime = sv.time;
    std::vector<entityState_t> expected;
    for (int n = kFirst; n < kFirst + kCount; ++n)
      if (Ent(n).linked) expected.push_back(Ent(n).s);
    playerState_t ps = Player(kSlot);

    Snapshot(kSlot);
    std::vector<Bytes> packets = xorm_test::TakeLoopback(NS_CLIENT);
    ASSERT_EQ(packets.size(), 1u);
    if (rng() % 4 == 0) continue;  // the packet is lost
    ++received;
    DecodedMessage got = Read(packets[0]);
    ASSERT_TRUE(got.hasSnapshot) << round;
    const xorm_test::DecodedSnapshot &snap = got.snapshot;
    ASSERT_TRUE(snap.valid) << round << ": delta against a frame the client never had";
    deltas += snap.deltaNum != 0;
    EXPECT_EQ(snap.serverTime, sv.time + client.oldServerTime);
    EXPECT_EQ(snap.flags, 4) << round;
    EXPECT_EQ(snap.areaBits, AreaBitsOf(xorm_test::kArenaWestArea));
    ASSERT_EQ(snap.entities.size(), expected.size()) << round;
    for (size_t k = 0; k < expected.size(); ++k)
      EXPECT_EQ(memcmp(&snap.entities[k], &expected[k], sizeof(entityState_t)), 0)
          << round << " entity " << expected[k].number;
    ps.localOnly0 = snap.ps.localOnly0;  // the word no delta carries
    EXPECT_EQ(memcmp(&snap.ps, &ps, sizeof(ps)), 0) << round;
    if (rng() % 3 == 0) continue;  // the acknowledgement is lost
    client.messageAcknowledge = snap.sequence;
    client.deltaMessage = snap.sequence;
  }
  EXPECT_GT(received, 100);
  EXPECT_GT(deltas, 50);
}

TEST_F(SnapshotMessageTest, DeltaBasesAreRecentFramesOfThisMap) {
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  Thing(100, kInA);
  Snapshot(kSlot);
  Received();
  int acked = client.netchan.outSequence - 1;
  client.deltaMessage = acked;
  // 28 packets back still serves; the 29th does not.
  for (int distance = 1; distance <= 30; ++distance) {
    Snapshot(kSlot);
    EXPECT_EQ(Received().snapshot.deltaNum, distance <= 28 ? distance : 0) << distance;
  }
  Cvar_SetString("developer", "1");
  Printed();
  struct Case {
    const char *what;
    std::function<void()> prepare;
    const char *line;
  };
  const Case cases[] = {
      {"an acknowledgement from the future", [&] { client.deltaMessage += 5; },
       "Delta request from out of date packet."},
      {"the frame being overwritten", [&] { client.deltaMessage = client.netchan.outSequence; },
       "Delta request from out of date packet."},
      {"a frame of the map before", [&] { SV_ResetSnapshotStorage(); },
       "Delta request from out of date frame."},
      {"a frame of the map before, once the storage numbers passed it",
       [&] {
         int before = client.frames[client.deltaMessage & (PACKET_BACKUP - 1)].storageFrame;
         SV_ResetSnapshotStorage();
         Viewer(2, kViewB);  // a bot whose frames move the numbers on
         while (svs.nextStorageNum <= before + 1) {
           SV_BeginSnapshotFrame();
           SV_BuildAndSendSnapshot(&svs.clients[2]);
         }
       },
       "Delta request from out of date frame."},
  };
  for (const Case &c : cases) {
    Snapshot(kSlot);
    Received();
    Printed();
    client.deltaMessage = client.netchan.outSequence - 1;
    c.prepare();
    Snapshot(kSlot);
    DecodedMessage got = Received();
    EXPECT_EQ(got.snapshot.deltaNum, 0) << c.what;
    ASSERT_EQ(got.snapshot.entities.size(), 1u) << c.what;  // a whole snapshot
    EXPECT_EQ(got.snapshot.entities[0].number, 100) << c.what;
    EXPECT_NE(Printed().find(c.line), std::string::npos) << c.what;
  }
}

TEST_F(SnapshotMessageTest, StorageIsCopiedOncePerFrameAndReclaimedFramesNeverServe) {
  for (int slot = 1; slot <= 3; ++slot) Viewer(slot, kViewA);
  for (int n = 100; n < 110; ++n) Thing(n, kInA);
  constexpr int kListed = 13;  // the three viewers and ten things
  SV_BeginSnapshotFrame();
  for (int slot = 1; slot <= 3; ++slot) SV_BuildAndSendSnapshot(&svs.clients[slot]);
  EXPECT_EQ(svs.nextStorageNum, 1);
  EXPECT_EQ(svs.ringWritePos, kListed);
  EXPECT_EQ(svs.freeRingSlots, SNAPSHOT_RING_SIZE - kListed);

  // 128 storage entries: the frame after them reclaims the first one.
  while (svs.nextStorageNum < SNAPSHOT_STORAGE_ENTRIES) {
    SV_BeginSnapshotFrame();
    SV_BuildAndSendSnapshot(&svs.clients[2]);
  }
  EXPECT_EQ(svs.oldestStorageNum, 0);
  SV_BeginSnapshotFrame();
  SV_BuildAndSendSnapshot(&svs.clients[2]);
  EXPECT_EQ(svs.oldestStorageNum, 1);
  EXPECT_EQ(svs.freeRingSlots, SNAPSHOT_RING_SIZE - SNAPSHOT_STORAGE_ENTRIES * kListed);

  // A ring of two frames: the third frame reclaims the first one's states.
  UseRing(2 * kListed);
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  Snapshot(kSlot);
  Received();
  client.deltaMessage = client.netchan.outSequence - 1;
  Snapshot(kSlot);
  EXPECT_EQ(Received().snapshot.deltaNum, 1);
  Snapshot(kSlot);
  EXPECT_EQ(svs.oldestStorageNum, 1);
  EXPECT_EQ(Received().snapshot.deltaNum, 0);

  UseRing(kListed - 1);
  EXPECT_EQ(xorm_test::DropMessage([&] { Snapshot(kSlot); }),
            "Not enough snapshot storage: 12 < 13");
}

TEST_F(SnapshotMessageTest, EntityNumbersAreFixedAndTheWalkStopsAt1024) {
  Viewer(kSlot, kViewA);
  Thing(100, kInA).s.number = 7;
  Cvar_SetString("developer", "1");
  Printed();
  sv.num_entities = 5000;  // a native module may register any count
  EXPECT_EQ(Snapshot(kSlot), std::vector<int>{100});
  EXPECT_EQ(Ent(100).s.number, 100);
  EXPECT_NE(Printed().find("FIXING ENT->S.NUMBER 7 => 100\n"), std::string::npos);
}

TEST_F(SnapshotMessageTest, ZombiesAndOverflowsGetEmptyForms) {
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  Thing(100, kInA);
  client.state = CS_ZOMBIE;
  Snapshot(kSlot);
  DecodedMessage got = Received();
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.snapshot.flags, 2);
  EXPECT_TRUE(got.snapshot.areaBits.empty());
  EXPECT_TRUE(got.snapshot.entities.empty());

  client.state = CS_ACTIVE;
  Cvar_SetString("sv_padPackets", "3");
  Snapshot(kSlot);
  EXPECT_EQ(Received().nops, 3);
  Cvar_SetString("sv_padPackets", "200000");
  Printed();
  Snapshot(kSlot);
  EXPECT_FALSE(Received().hasSnapshot);
  EXPECT_LE(lastPayload().size(), 2u);
  std::string printed = Printed();
  EXPECT_NE(printed.find("WARNING: msg overflowed for "), std::string::npos) << printed;
}

// A value of every kind the delta writer treats apart: zero, negative zero,
// small and large integers, integral and fractional floats, infinities and
// NaN patterns.
uint32_t AnyFieldValue(std::mt19937 &rng) {
  static const uint32_t kSpecial[] = {0u,          0x80000000u, 1u,          0xFFFFFFFFu,
                                      0x7F800000u, 0xFF800000u, 0x7FC00001u, 0x45800000u,
                                      0xC5800000u, 0x457FF000u, 0x3F000000u, 0x4B000000u};
  switch (rng() % 4) {
    case 0:
      return kSpecial[rng() % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
    case 1:
      return rng() % 1024;
    case 2:
      return std::bit_cast<uint32_t>(float(int(rng() % 9000) - 4500));
    default:
      return uint32_t(rng());
  }
}

// Whole rounds to many clients on a fixed scene: a digest of every packet
// of six rounds to four clients, each client with its own delta base (none,
// the last frame, an older one), entities that change few or many fields,
// appear and vanish, in messages of several fragments.
class RoundDigestTest : public SnapshotTest {
 protected:
  static constexpr int kClients = 4, kFirst = 64, kCount = 300;

  uint64_t Digest() {
    EXPECT_GE(SV_ClientSlots(), kClients);
    sv.time = svs.time = 1000;
    svs.serverCountBit = 4;
    for (int slot = 0; slot < kClients; ++slot) {
      svs.clients[slot] = serverClient_t{};  // nothing left by earlier tests
      Viewer(slot, {-256.0f + 16 * slot, 8.0f * slot, 24}, true);
      svs.clients[slot].snapshotMsec = 0;
    }
    std::mt19937 rng(2718);
    for (int n = kFirst; n < kFirst + kCount; ++n) {
      float x = float(-480 + int(rng() % 900)), y = float(-220 + int(rng() % 440));
      Thing(n, {x, y, 16});
    }
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](const Bytes &bytes) {
      for (byte b : bytes) digest = (digest ^ b) * 1099511628211ull;
      digest = (digest ^ bytes.size()) * 1099511628211ull;
    };
    for (int round = 0; round < 6; ++round) {
      sv.time += 50;
      svs.time += 50;
      for (int n = kFirst; n < kFirst + kCount; ++n) Change(n, rng);
      for (int slot = 0; slot < kClients; ++slot) {
        Player(slot).commandTime = sv.time;
        Player(slot).stats[slot] = round;
        Player(slot).origin[1] += 0.5f;
      }
      SV_BeginSnapshotFrame();
      SV_SendSnapshots();
      for (const Bytes &packet : xorm_test::TakeLoopback(NS_CLIENT)) mix(packet);
      for (int slot = 0; slot < kClients; ++slot) {
        serverClient_t &client = svs.clients[slot];
        while (client.netchan.unsentPending) Netchan_TransmitNextFragment(&client.netchan);
        for (const Bytes &packet : xorm_test::TakeLoopback(NS_CLIENT)) mix(packet);
        SV_FreeSendQueue(&client);
        int back = slot % 3;  // none, the frame just sent, one before it
        client.deltaMessage = back == 0 ? -1 : client.netchan.outSequence - back;
      }
    }
    return digest;
  }

  // A few fields of the entity's state, now and then many, get new values;
  // now and then it is linked or unlinked.
  void Change(int n, std::mt19937 &rng) {
    entityState_t &s = Ent(n).s;
    int changes = rng() % 5 == 0 ? int(rng() % ENTITY_FIELD_COUNT) : int(rng() % 3);
    for (int c = 0; c < changes; ++c) {
      const deltaField_t &field = entityStateFields[rng() % ENTITY_FIELD_COUNT];
      uint32_t value = AnyFieldValue(rng);
      memcpy(reinterpret_cast<byte *>(&s) + field.offset, &value, 4);
    }
    if (rng() % 16 == 0) Ent(n).linked ? Unlink(Ent(n)) : Link(Ent(n));
  }
};

// Then a ring that holds little more than one frame: every frame's states
// land in the slots of the frame before, and the older delta bases are gone.
TEST_F(RoundDigestTest, RoundBytesOnAFixedSceneStayTheSame) {
  EXPECT_EQ(Digest(), 0x1addf01da3d1c8a0ull);
  UseRing(kCount + 50);
  EXPECT_EQ(Digest(), 0xc52aefef51f792b2ull);
}

// A ring of exactly one frame: every round stores its states in the same
// slots, and a client that never acknowledges gets each entity against its
// baseline from the same two addresses; what it reads is still this round's.
TEST_F(SnapshotMessageTest, EachRoundSendsItsOwnStatesThroughTheSameSlots) {
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  client.snapshotMsec = 0;
  constexpr int kFirst = 100, kCount = 20;
  for (int n = kFirst; n < kFirst + kCount; ++n) Thing(n, kInA);
  UseRing(kCount + 1);  // the things and the viewer's own entity, unsent
  for (int round = 1; round <= 3; ++round) {
    for (int n = kFirst; n < kFirst + kCount; ++n) Ent(n).s.frame = round * 100 + n;
    svs.time += 50;
    SV_BeginSnapshotFrame();
    SV_SendSnapshots();
    DecodedMessage got = Received();
    ASSERT_TRUE(got.hasSnapshot) << round;
    ASSERT_EQ(got.snapshot.entities.size(), size_t(kCount)) << round;
    for (const entityState_t &e : got.snapshot.entities)
      EXPECT_EQ(e.frame, round * 100 + e.number) << round;
  }
}

TEST_F(SnapshotMessageTest, RoundsSendToDueClientsAndDelayTheRest) {
  serverClient_t &client = Viewer(kSlot, kViewA, true);
  client.snapshotMsec = 50;
  svs.time = 10000;
  struct Case {
    const char *what;
    int sinceLast;
    const char *timescale;
    std::function<void()> prepare;
    bool sent;
    int rateDelayed;
  };
  const Case cases[] = {
      {"due", 50, "1", [] {}, true, 0},
      {"not yet due", 49, "1", [] {}, false, 0},
      {"due only at the slower time scale", 50, "2", [] {}, false, 0},
      {"fragments still going out", 50, "1", [&] { client.netchan.unsentPending = 1; }, false, 1},
      {"the rate's wait", 50, "1",
       [&] {
         client.rate = 1000;
         client.netchan.lastSendSize = 1000;
         client.netchan.lastSendTime = NET_Milliseconds();
       },
       false, 1},
      {"a download in progress", 50, "1", [&] { strcpy(client.downloadName, "x.pk3"); }, false, 0},
  };
  for (const Case &c : cases) {
    client.lastSnapshotTime = svs.time - c.sinceLast;
    client.rateDelayed = 0;
    Cvar_SetString("timescale", c.timescale);
    c.prepare();
    SV_BeginSnapshotFrame();
    SV_SendSnapshots();
    EXPECT_EQ(!xorm_test::TakeLoopback(NS_CLIENT).empty(), c.sent) << c.what;
    EXPECT_EQ(client.rateDelayed, c.rateDelayed) << c.what;
    if (c.sent) EXPECT_EQ(client.lastSnapshotTime, svs.time) << c.what;
    client.netchan.unsentPending = 0;
    client.rate = 0;
    client.downloadName[0] = 0;
  }
  Cvar_SetString("timescale", "1");

  // The snapshot that had to wait says so in its flags, and the next does not.
  std::vector<int> flags;
  for (bool fragmentsPending : {true, false, false}) {
    client.lastSnapshotTime = svs.time - 50;
    client.netchan.unsentPending = fragmentsPending;
    SV_BeginSnapshotFrame();
    SV_SendSnapshots();
    DecodedMessage got = Received();
    if (got.hasSnapshot) flags.push_back(got.snapshot.flags & 1);
  }
  client.netchan.unsentPending = 0;
  EXPECT_EQ(flags, (std::vector<int>{1, 0}));
}

}  // namespace
}  // namespace sv_test
