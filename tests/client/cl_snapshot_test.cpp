// Snapshots: entity-list merges against the builder's lists, delta bases
// that cannot be used, the area mask and the ping.
#include "cl_parse_fixture.h"

namespace xorm_test {
namespace {

using Snapshots = ParseFixture;

// Entity numbers rise by step, x by 1, and eType cycles through 0 to 4, so neighbours differ in
// several fields. Range(1, 256, 3, 5) gives numbers 1, 4, up to 766 and x from 5 to 260.
std::vector<entityState_t> Range(int first, int count, int step, float x) {
  std::vector<entityState_t> list;
  for (int i = 0; i < count; i++) {
    entityState_t e = {};
    e.number = first + i * step;
    e.pos.trBase[0] = x + (float)i;
    e.eType = i % 5;
    list.push_back(e);
  }
  return list;
}

TEST_F(Snapshots, EntityListMergesReproduceTheServersLists) {
  entityState_t baseline5 = Entity(5, 40, 9);
  std::map<int, entityState_t> baselines = {{5, baseline5}};
  // The client and the snapshot builder must hold the same baseline, or the delta for entity 5
  // would be decoded against other values than it was encoded from.
  cl.entityBaselines[5] = baseline5;
  // Entity 5 is missing from the earlier snapshot, so it is sent as a difference from its
  // baseline, here just the frame.
  entityState_t five = baseline5;
  five.frame = 3;
  auto changed = Range(0, 256, 4, 0);
  // Changes indices 0, 3, up to 255, which mixes changed and unchanged entities all through the
  // list.
  for (size_t i = 0; i < changed.size(); i += 3) changed[i].pos.trBase[1] = 77;
  struct Case {
    const char *what;
    std::vector<entityState_t> before, after;
  } cases[] = {
      {"unchanged", {Entity(3, 1), Entity(7, 2)}, {Entity(3, 1), Entity(7, 2)}},
      {"changed", {Entity(3, 1), Entity(7, 2)}, {Entity(3, 1), Entity(7, 5, 4)}},
      {"from the baseline", {Entity(3, 1), Entity(7, 2)}, {Entity(3, 1), five, Entity(7, 2)}},
      {"removed", {Entity(3, 1), Entity(7, 2), Entity(9, 3)}, {Entity(3, 1), Entity(9, 3)}},
      {"all removed", {Entity(3, 1), Entity(7, 2)}, {}},
      {"numbers 0 and 1022", {Entity(0, 1)}, {Entity(0, 2), Entity(1022, 6)}},
      {"256 entities", Range(0, 256, 4, 0), changed},
      {"256 from none", {}, Range(1, 256, 3, 5)},
  };
  int sequence = 100;
  for (const Case &c : cases) {
    SnapshotContent full, delta;
    full.entities = c.before;
    full.ps.commandTime = 7;
    ParseSnapshot(sequence, full, nullptr, baselines);
    ASSERT_TRUE(SameEntities(SnapEntities(), c.before)) << c.what << " (full)";
    // The delta counts back from the snapshot's own number: 101 - 1 makes 100 the base.
    delta.deltaFrom = 1;
    delta.entities = c.after;
    delta.ps.commandTime = 8;
    delta.ps.origin[2] = 24;
    ParseSnapshot(sequence + 1, delta, &full, baselines);
    EXPECT_TRUE(SameEntities(SnapEntities(), c.after)) << c.what;
    EXPECT_EQ(cl.snap.messageNum, sequence + 1) << c.what;
    EXPECT_EQ(cl.snap.deltaNum, sequence) << c.what;
    EXPECT_EQ(cl.snap.ps.origin[2], 24) << c.what;
    EXPECT_EQ(clc.parseFlags, PARSE_SNAPSHOT);
    // Each case starts from a full snapshot under a new number, so no case builds on the result of
    // the one before.
    sequence += 2;
  }
}

TEST_F(Snapshots, ParseEntityRingWrapsByLowBits) {
  // Far along the ring and at a number near the top of int.
  cl.parseEntitiesNum = 0x7fffff00;
  SnapshotContent full;
  full.entities = Range(0, 256, 1, 3);
  ParseSnapshot(7, full, nullptr);
  SnapshotContent delta = full;
  delta.deltaFrom = 1;
  delta.entities[200].pos.trBase[2] = 5;
  ParseSnapshot(8, delta, &full);
  EXPECT_TRUE(SameEntities(SnapEntities(), delta.entities));
  // Both snapshots take 256 entries, even the delta in which a single entity changed. The sum
  // 0x80000100 lies past the top of int, so it is formed unsigned and then converted to the
  // negative value the counter has.
  EXPECT_EQ(cl.parseEntitiesNum, (int)(0x7fffff00u + 512u));
}

TEST_F(Snapshots, UnusableDeltaBasesDropTheSnapshotUntilAFullOne) {
  SnapshotContent full;
  full.entities = {Entity(3, 1)};
  SnapshotContent delta = full;
  delta.deltaFrom = 1;
  delta.entities[0].pos.trBase[0] = 2;
  // prepare() spoils the base, number 59 in slot 27, after it has been parsed. The cases mark it
  // invalid, make it look like snapshot 27 from a lap earlier, or move the entity ring on until
  // the base's entities count as overwritten.
  struct Case {
    const char *message;
    void (*prepare)();
    int sequence;
  } cases[] = {
      {"Delta from invalid frame (not supposed to happen!).\n",
       [] { cl.snapshots[(60 - 1) & 31].valid = 0; }, 60},
      {"Delta frame too old.\n", [] { cl.snapshots[(60 - 1) & 31].messageNum = 27; }, 60},
      {"Delta parseEntitiesNum too old.\n", [] { cl.parseEntitiesNum += MAX_PARSE_ENTITIES - 256; },
       60},
  };
  for (const Case &c : cases) {
    ParseSnapshot(c.sequence - 1, full, nullptr);
    c.prepare();
    Printed();
    ParseSnapshot(c.sequence, delta, &full);
    EXPECT_EQ(Printed(), c.message);
    // A refused snapshot leaves the current one in place, so cl.snap is still number 59.
    EXPECT_EQ(cl.snap.messageNum, c.sequence - 1) << c.message;
    EXPECT_FALSE(cl.snapshots[c.sequence & 31].valid &&
                 cl.snapshots[c.sequence & 31].messageNum == c.sequence);
    // A full snapshot needs no base, which is how the client recovers.
    ParseSnapshot(c.sequence + 1, full, nullptr);
    EXPECT_EQ(cl.snap.messageNum, c.sequence + 1);
    EXPECT_TRUE(SameEntities(SnapEntities(), full.entities));
  }
  // A base that fell out of the ring: the delta byte reaches 40 back.
  ParseSnapshot(200, full, nullptr);
  ParseSnapshot(232, full, nullptr);  // the same slot as 200
  SnapshotContent old = delta;
  // 233 - 33 = 200, but 200 and 232 share slot 8, so the slot now holds the wrong number.
  old.deltaFrom = 33;
  ParseSnapshot(233, old, &full);
  EXPECT_EQ(Printed(), "Delta frame too old.\n");
  EXPECT_EQ(cl.snap.messageNum, 232);
}

TEST_F(Snapshots, SlotsBetweenSnapshotsAreCleared) {
  SnapshotContent full;
  ParseSnapshot(10, full, nullptr);
  ParseSnapshot(11, full, nullptr);
  ParseSnapshot(14, full, nullptr);
  EXPECT_TRUE(cl.snapshots[10].valid && cl.snapshots[11].valid && cl.snapshots[14].valid);
  for (int n : {12, 13}) EXPECT_FALSE(cl.snapshots[n].valid);
  ParseSnapshot(100, full, nullptr);  // far ahead: every other slot cleared
  // 100 & 31 is 4, the one slot left valid.
  for (int n = 0; n < PACKET_BACKUP; n++) EXPECT_EQ(cl.snapshots[n].valid, n == (100 & 31)) << n;
  // The slot just before the new snapshot still holds one from a lap ago.
  ParseSnapshot(109, full, nullptr);
  ParseSnapshot(140, full, nullptr);
  // Snapshot 140 clears the slots of 110 to 139, which are all except 12, its own, and 13, where
  // 109 stays.
  ASSERT_TRUE(cl.snapshots[109 & 31].valid);
  ParseSnapshot(142, full, nullptr);
  // 141 was skipped and maps to slot 13 too, so the old 109 must go or it could pass for the
  // missing snapshot.
  EXPECT_FALSE(cl.snapshots[141 & 31].valid);
  EXPECT_TRUE(cl.snapshots[142 & 31].valid);
}

TEST_F(Snapshots, AreaMask) {
  SnapshotContent full;
  full.areaMask.assign(32, 0xA5);
  ParseSnapshot(3, full, nullptr);
  EXPECT_EQ(cl.snap.areabytes, 32);
  EXPECT_EQ(cl.snap.areamask[31], 0xA5);
  // 32 bytes fill the mask, and one more drops the connection before anything could be written
  // past its end.
  full.areaMask.assign(33, 1);
  EXPECT_EQ(DropMessage([&] { ParseSnapshot(4, full, nullptr); }),
            "CL_ParseSnapshot: Invalid size 33 for areamask");
}

TEST_F(Snapshots, PingFromTheOutgoingPackets) {
  SnapshotContent full;
  full.ps.commandTime = 950;
  for (outPacket_t &packet : cl.outPackets) packet.serverTime = 951;  // all after it
  ParseSnapshot(3, full, nullptr);
  // 999 is the ping when no outgoing packet is as old as the command time.
  EXPECT_EQ(cl.snap.ping, 999);

  cls.realtime = 2000;
  // The newest packet is number 69, one below the next to be sent. The search goes back from there
  // to the first whose server time is not after 950: that is 68 with 940, sent at 1955, so the
  // ping is 2000 - 1955 = 45.
  clc.netchan.outSequence = 70;
  cl.outPackets[69 & 31] = {0, 960, 1990};  // newest: sent after the command time
  cl.outPackets[68 & 31] = {0, 940, 1955};
  cl.outPackets[67 & 31] = {0, 900, 1900};
  ParseSnapshot(4, full, nullptr);
  EXPECT_EQ(cl.snap.ping, 45);
  EXPECT_EQ(cl.snapshots[4].ping, 45);
  EXPECT_EQ(cl.newSnapshots, 1);
  // Equal times match, so the search now stops at the newest packet: 2000 - 1980 = 20.
  cl.outPackets[69 & 31] = {0, 950, 1980};  // sent at the command time: it counts
  ParseSnapshot(5, full, nullptr);
  EXPECT_EQ(cl.snap.ping, 20);
}

}  // namespace
}  // namespace xorm_test
