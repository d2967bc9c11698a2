// Which entities a client's frame holds: clusters and areas on the arena
// map, the entity flags, portals, the client's own entity and the cap.
#include <algorithm>

#include "snapshot_fixture.h"

namespace sv_test {
namespace {

using SnapshotVisibilityTest = SnapshotTest;
using xorm_test::kArenaEastArea;
using xorm_test::kArenaWestArea;

// The viewer's slot doubles as its entity number, because Viewer links Ent(slot) as the client's
// body. Looking for kViewerSlot in a frame therefore asks about the client's own entity.
constexpr int kViewerSlot = 1, kThing = 100;

bool Sent(const std::vector<int> &numbers, int n) {
  return std::find(numbers.begin(), numbers.end(), n) != numbers.end();
}

TEST_F(SnapshotVisibilityTest, PlacesAndFlagsDecideWhatIsSent) {
  struct Case {
    const char *what;
    // singleClient is a client number for the only and except flags but a bit set for
    // SVF_CLIENTMASK: with me = 1 the mask is 1 << 1 = 2, and the mask for client 2 is 4, which
    // lacks that bit.
    int flags, singleClient;
    Vec3 place, viewer;
    bool doorOpen, sent;
  };
  const int me = kViewerSlot, other = 2;
  // Broadcast skips the door and the cluster row, while SVF_ONLY_CLIENT merely narrows the
  // audience: the entity behind the door stays unsent even to the client it names.
  const Case cases[] = {
      {"same cluster", 0, 0, kInA, kViewA, false, true},
      {"behind the closed door", 0, 0, kInB, kViewA, false, false},
      {"through the open door", 0, 0, kInB, kViewA, true, true},
      {"a cluster the row marks invisible", 0, 0, kInC, kViewA, true, false},
      {"B sees A", 0, 0, kInA, kViewB, true, true},
      {"C does not see A", 0, 0, kInA, kViewC, true, false},
      {"broadcast past door and row", SVF_BROADCAST_ALL, 0, kInC, kViewA, false, true},
      {"hidden even when broadcast", SVF_HIDDEN | SVF_BROADCAST_ALL, 0, kInA, kViewA, false, false},
      {"only this client", SVF_ONLY_CLIENT, me, kInA, kViewA, false, true},
      {"only another client", SVF_ONLY_CLIENT, other, kInA, kViewA, false, false},
      {"only this client, behind the door", SVF_ONLY_CLIENT, me, kInB, kViewA, false, false},
      {"all but this client", SVF_EXCEPT_CLIENT, me, kInA, kViewA, false, false},
      {"all but another client", SVF_EXCEPT_CLIENT, other, kInA, kViewA, false, true},
      {"mask with this client's bit", SVF_CLIENTMASK, 1 << me, kInA, kViewA, false, true},
      {"mask without it", SVF_CLIENTMASK, 1 << other, kInA, kViewA, false, false},
  };
  for (const Case &c : cases) {
    Viewer(kViewerSlot, c.viewer);
    Thing(kThing, c.place, c.flags, c.singleClient);
    // The opening is undone right after the snapshot, before the checks, so the door is closed
    // again when the next case starts.
    if (c.doorOpen) CM_AdjustAreaPortalState(kArenaWestArea, kArenaEastArea, 1);
    std::vector<int> numbers = Snapshot(kViewerSlot);
    if (c.doorOpen) CM_AdjustAreaPortalState(kArenaWestArea, kArenaEastArea, 0);
    EXPECT_EQ(Sent(numbers, kThing), c.sent) << c.what;
    EXPECT_FALSE(Sent(numbers, kViewerSlot)) << c.what << ": its own entity";
  }
}

// An entity linked into more clusters than its list holds is sent unless
// the scan from its last listed cluster meets a visible one just at the last
// cluster it touched.
TEST_F(SnapshotVisibilityTest, AnOverflowedClusterListIsSentBeyondItsEntries) {
  using xorm_test::kArenaClusterA;
  using xorm_test::kArenaClusterB;
  using xorm_test::kArenaClusterC;
  struct Case {
    const char *what;
    Vec3 viewer, place;
    int listed, last;  // the clusters in every entry, the last one touched (0: no overflow)
    bool sent;
  };
  // In the first case the scan starts and ends at C, which A cannot see, so it meets nothing and
  // the entity is sent. In the third it starts at A, unseen from C, and first meets a visible
  // cluster at B, the last one touched, so the entity is left out.
  const Case cases[] = {
      {"overflowed, no entry visible", kViewA, kInA, kArenaClusterC, kArenaClusterC, true},
      {"the same list without overflow", kViewA, kInA, kArenaClusterC, 0, false},
      {"the scan meets a visible cluster at the last", kViewC, kInC, kArenaClusterA, kArenaClusterB,
       false},
  };
  for (const Case &c : cases) {
    Viewer(kViewerSlot, c.viewer);
    Thing(kThing, c.place);
    // The list is overwritten after Thing has linked the entity, since linking fills in these
    // fields; linking again before the snapshot would undo the setup.
    serverEntity_t &svEnt = sv.svEntities[kThing];
    svEnt.numClusters = MAX_ENT_CLUSTERS;
    for (int &cluster : svEnt.clusternums) cluster = c.listed;
    svEnt.lastCluster = c.last;
    EXPECT_EQ(Sent(Snapshot(kViewerSlot), kThing), c.sent) << c.what;
  }
}

TEST_F(SnapshotVisibilityTest, OwnEntityNeverSentAndBotsGetNoMessage) {
  serverClient_t &bot = Viewer(kViewerSlot, kViewA);
  // Broadcast would carry any other entity past the visibility tests, so the absence of this one
  // shows that the exclusion of the own entity comes first.
  Ent(kViewerSlot).svFlags = SVF_BROADCAST_ALL;
  Thing(kThing, kInA);
  int sequence = bot.netchan.outSequence;
  std::vector<int> numbers = Snapshot(kViewerSlot);
  EXPECT_EQ(numbers, std::vector<int>{kThing});
  // The own entity bears the current snapshot's counter although it is not in the list, so the
  // walk treats it as already handled.
  EXPECT_EQ(sv.svEntities[kViewerSlot].snapshotCounter, sv.snapshotCounter);
  EXPECT_TRUE(xorm_test::TakeLoopback(NS_CLIENT).empty());
  // The frame is built for a bot as for any client, but with nothing transmitted the outgoing
  // sequence stays where it was.
  EXPECT_EQ(bot.netchan.outSequence, sequence);
}

TEST_F(SnapshotVisibilityTest, PortalsOpenTheirViewWithinTheirRange) {
  constexpr int kTarget = 90, kPortal = 101;
  // From the viewer the far portal is 456, 400 and 8 units away along the axes, about 607 in all
  // and beyond 512; the near one is 80, 50 and 8 away, about 95.
  const Vec3 viewer{-480, -200, 24}, farPortal{-24, 200, 16}, nearPortal{-400, -150, 16};
  struct Case {
    const char *what;
    int generic1;
    Vec3 portal;
    bool selfPortal;
    std::vector<int> expected;
  };
  // The portal itself is sent in every case, and its range decides only whether the view behind it
  // is added. The expected lists ascend by entity number, although the target, 90, is seen only
  // through a view that opens later.
  const Case cases[] = {
      {"range 0 opens always", 0, farPortal, false, {kTarget, kPortal}},
      {"range 512, farther away", 512, farPortal, false, {kPortal}},
      {"range 512, within", 512, nearPortal, false, {kTarget, kPortal}},
      {"the viewer's own second view point", 512, farPortal, true, {kTarget, kPortal}},
  };
  for (const Case &c : cases) {
    Viewer(kViewerSlot, viewer);
    gameEntity_t &own = Ent(kViewerSlot);
    own.svFlags = c.selfPortal ? SVF_SELF_PORTAL2_OVP : 0;
    // The second view point is filled in for every case, so the flag alone decides whether it is
    // used.
    own.s2.origin2[0] = kViewC[0], own.s2.origin2[1] = kViewC[1], own.s2.origin2[2] = kViewC[2];
    Thing(kTarget, kInC);  // behind the closed door
    gameEntity_t &portal = Thing(kPortal, c.portal, SVF_PORTAL_VIEW);
    portal.s.generic1 = c.generic1;
    for (int i = 0; i < 3; ++i) portal.s.origin2[i] = kViewC[size_t(i)];
    EXPECT_EQ(Snapshot(kViewerSlot), c.expected) << c.what;
  }
}

TEST_F(SnapshotVisibilityTest, OnlyTheFirst256CollectedAreSent) {
  Viewer(kViewerSlot, kViewA);
  // 300 broadcast entities compete for 256 places. They are collected in number order, so the last
  // one kept is 100 + 255 = 355, and the viewer's own entity takes up no place.
  for (int n = 100; n < 400; ++n) Thing(n, kInC, SVF_BROADCAST_ALL);
  std::vector<int> numbers = Snapshot(kViewerSlot);
  ASSERT_EQ(numbers.size(), 256u);
  EXPECT_EQ(numbers.front(), 100);
  EXPECT_EQ(numbers.back(), 355);
}

TEST_F(SnapshotVisibilityTest, ClientMaskSeenByClient32IsADropError) {
  Viewer(kViewerSlot, kViewA);
  // The number tested is the one in the player state, not the slot, which stays 1. The mask of -1
  // has every bit set, so a missing bit cannot be what stops the entity.
  Player(kViewerSlot).clientNum = 32;
  Thing(kThing, kInA, SVF_CLIENTMASK, -1);
  EXPECT_EQ(xorm_test::DropMessage([&] { Snapshot(kViewerSlot); }),
            "SVF_CLIENTMASK: clientNum >= 32");
  // 1024 is past the last entity number, so finding the client's own entity fails before the walk
  // reaches the masked one, and this error comes up instead of the mask's.
  Player(kViewerSlot).clientNum = 1024;
  EXPECT_EQ(xorm_test::DropMessage([&] { Snapshot(kViewerSlot); }),
            "SV_SvEntityForGentity: bad gEnt");
}

}  // namespace
}  // namespace sv_test
