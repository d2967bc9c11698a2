// The navigation milestone in process: the milestone map's navigation file,
// which has no moves, portals or clusters, loaded through the export table
// over its world map; the moves, clusters and portal computed over frames;
// the completed file written back and read again; and route times between
// the five rooms against sums worked out along the routes by hand.
#include <string>
#include <vector>

#include "botlib/aas_local.h"
#include "support/nav_milestone_host.h"

namespace {

using xorm_test::kMsA;
using xorm_test::kMsB;
using xorm_test::kMsC;
using xorm_test::kMsD;
using xorm_test::kMsDoor;
using xorm_test::kMsE;
using xorm_test::kMsLadder;
using xorm_test::kMsLadderTop;
using xorm_test::kMsPit;
using xorm_test::kMsTeleporter;

class MilestoneTest : public xorm_test::NavMilestoneHost {
 protected:
  void SetUp() override {
    NavMilestoneHost::SetUp();
    PlaceMilestone(xorm_test::BuildNavMilestone(), "ms");
  }
  std::string Compute(int *frames = nullptr) { return ComputeMilestone("ms", frames); }

  std::string WrittenFile(const char *name) const {
    return dir().Read("home/" + std::string(kGameDir) + "/maps/" + name);
  }

  // The one stored move from a to b.
  static const navReach_t &Move(int a, int b) {
    static const navReach_t none{};
    const navAreaSettings_t &s = aasworld.areasettings[a];
    for (int i = 0; i < s.numreachableareas; ++i)
      if (aasworld.reachability[s.firstreachablearea + i].areanum == b)
        return aasworld.reachability[s.firstreachablearea + i];
    ADD_FAILURE() << "no move from " << a << " to " << b;
    return none;
  }

  // Along the areas of a route inside one cluster: 1 to start, each
  // move's time, and the walk inside every area passed through, from where
  // one move ends to where the next begins.
  static int WalkSum(const std::vector<int> &route) {
    int sum = 1;
    for (size_t i = 0; i + 1 < route.size(); ++i) {
      const navReach_t &move = Move(route[i], route[i + 1]);
      sum += move.traveltime;
      if (i > 0)
        sum += AAS_InAreaTravelTime(route[i], Move(route[i - 1], route[i]).end, move.start);
    }
    return sum;
  }

  // The doorway's crossing: the longest walk inside it from a move that
  // enters it to one that leaves it.
  static int DoorCrossing() {
    int longest = 0;
    for (int from : {kMsA, kMsE})
      for (int to : {kMsA, kMsE})
        longest = std::max<int>(longest, AAS_InAreaTravelTime(kMsDoor, Move(from, kMsDoor).end,
                                                              Move(kMsDoor, to).start));
    return longest;
  }

  int Route(int from, int to) { return MilestoneRoute(from, to); }
};

// Where the snippets end when they appear in the text in order; npos for
// the first one missing.
size_t InOrder(const std::string &text, const std::vector<std::string> &snippets) {
  size_t at = 0;
  for (const std::string &snippet : snippets) {
    at = text.find(snippet, at);
    if (at == std::string::npos) return at;
    at += snippet.size();
  }
  return at;
}

TEST_F(MilestoneTest, AMapWithoutMovesIsComputedOverFramesAndWrittenBack) {
  int frames = 0;
  const std::string printed = Compute(&frames);
  EXPECT_GT(frames, 1);  // the computation spreads over frames
  EXPECT_NE(InOrder(printed, {"1:calculating reachability...\n", "1:\r 100.0%",
                              "1:calculating clusters...\n", "1:     2 portals created\n",
                              "1:     3 clusters created\n", "1:AAS initialized.\n"}),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("1:\r  54.5%"), std::string::npos) << printed;  // area 6 of 11
  EXPECT_NE(printed.find("1:maps/ms.aas written successfully\n"), std::string::npos);
  const std::string written = WrittenFile("ms.aas");
  ASSERT_FALSE(written.empty());

  // Read again from the home path: ready at the first frame, nothing
  // computed or written, and the same lumps.
  const std::string again = Compute(&frames);
  EXPECT_EQ(frames, 1);
  EXPECT_EQ(again.find("calculating"), std::string::npos) << again;
  EXPECT_EQ(again.find("written"), std::string::npos) << again;
  ASSERT_EQ(aasworld.numportals, 2);
  ASSERT_EQ(AAS_WriteNavFile("maps/copy.aas"), 1);
  EXPECT_TRUE(WrittenFile("copy.aas") == written);
}

TEST_F(MilestoneTest, TheRoomsHaveTheMovesTheirGeometryGives) {
  Compute();
  struct Expected {
    int from, to, type, time;
  };
  const std::vector<Expected> moves = {
      {kMsA, kMsDoor, TRAVEL_WALK, 1},
      {kMsA, kMsB, TRAVEL_WALK, 0},  // up the step
      {kMsB, kMsC, TRAVEL_JUMP, 412},
      {kMsB, kMsPit, TRAVEL_WALKOFFLEDGE, 901},
      {kMsB, kMsA, TRAVEL_WALK, 1},  // down the step
      {kMsDoor, kMsE, TRAVEL_WALK, 1},
      {kMsDoor, kMsA, TRAVEL_WALK, 1},
      {kMsE, kMsDoor, TRAVEL_WALK, 1},
      {kMsC, kMsLadder, TRAVEL_WALK, 0},
      {kMsC, kMsPit, TRAVEL_WALKOFFLEDGE, 901},
      {kMsC, kMsB, TRAVEL_JUMP, 412},
      {kMsLadder, kMsLadderTop, TRAVEL_LADDER, 10},
      {kMsLadder, kMsC, TRAVEL_WALK, 0},
      {kMsLadderTop, kMsD, TRAVEL_WALK, 1},
      {kMsLadderTop, kMsLadder, TRAVEL_WALKOFFLEDGE, 10},  // down the ladder
      {kMsD, kMsTeleporter, TRAVEL_WALK, 1},
      {kMsD, kMsLadderTop, TRAVEL_WALK, 1},
      {kMsTeleporter, kMsA, TRAVEL_TELEPORT, xorm_test::kMilestoneTeleportTime},
  };
  std::vector<Expected> stored;
  for (int a = 1; a < aasworld.numareas; ++a)
    for (const navReach_t *m = aasworld.reachability + aasworld.areasettings[a].firstreachablearea;
         m < aasworld.reachability + aasworld.areasettings[a].firstreachablearea +
                 aasworld.areasettings[a].numreachableareas;
         ++m)
      stored.push_back({a, m->areanum, m->traveltype, m->traveltime});
  ASSERT_EQ(stored.size(), moves.size());
  for (size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(testing::Message() << moves[i].from << " -> " << moves[i].to);
    EXPECT_EQ(stored[i].from, moves[i].from);
    EXPECT_EQ(stored[i].to, moves[i].to);
    EXPECT_EQ(stored[i].type, moves[i].type);
    EXPECT_EQ(stored[i].time, moves[i].time);
  }

  // The doorway is the one portal, between A's cluster and E's.
  ASSERT_EQ(aasworld.numportals, 2);
  ASSERT_EQ(aasworld.numclusters, 3);
  const navPortal_t &door = aasworld.portals[1];
  EXPECT_EQ(door.areanum, kMsDoor);
  EXPECT_EQ(aasworld.areasettings[kMsDoor].cluster, -1);
  EXPECT_EQ(door.frontcluster, aasworld.areasettings[kMsA].cluster);
  EXPECT_EQ(door.backcluster, aasworld.areasettings[kMsE].cluster);
  EXPECT_NE(door.frontcluster, door.backcluster);
  for (int area : {kMsB, kMsC, kMsD, kMsLadder, kMsLadderTop, kMsTeleporter, kMsPit})
    EXPECT_EQ(aasworld.areasettings[area].cluster, door.frontcluster) << area;
}

TEST_F(MilestoneTest, RouteTimesAreTheSumsAlongTheFasterRoutes) {
  Compute();
  const int T = kMsLadderTop, L = kMsLadder, Tp = kMsTeleporter, P = kMsDoor;
  // Routes inside A's cluster, by hand: from C and D the teleporter beats
  // the way back over the pit.
  const std::vector<std::vector<int>> inside = {
      {kMsA, kMsB},
      {kMsA, kMsB, kMsC},
      {kMsA, kMsB, kMsC, L, T, kMsD},
      {kMsB, kMsA},
      {kMsB, kMsC},
      {kMsB, kMsC, L, T, kMsD},
      {kMsC, L, T, kMsD, Tp, kMsA},
      {kMsC, L, T, kMsD, Tp, kMsA, kMsB},
      {kMsC, L, T, kMsD},
      {kMsD, Tp, kMsA},
      {kMsD, Tp, kMsA, kMsB},
      {kMsD, T, L, kMsC},
  };
  for (const std::vector<int> &route : inside) {
    SCOPED_TRACE(testing::Message() << route.front() << " -> " << route.back());
    EXPECT_EQ(Route(route.front(), route.back()), WalkSum(route));
  }
  EXPECT_LT(WalkSum({kMsD, Tp, kMsA}), WalkSum({kMsD, T, L, kMsC, kMsB, kMsA}));
  EXPECT_LT(WalkSum({kMsC, L, T, kMsD, Tp, kMsA}), WalkSum({kMsC, kMsB, kMsA}));

  // To and from E through the doorway: the walk to the portal, the portal
  // cache's walk from it with its own start of 1, and the doorway's
  // longest crossing.
  const std::vector<std::vector<int>> toE = {
      {kMsA, P}, {kMsB, kMsA, P}, {kMsC, L, T, kMsD, Tp, kMsA, P}, {kMsD, Tp, kMsA, P}};
  const std::vector<std::vector<int>> fromE = {
      {P, kMsA}, {P, kMsA, kMsB}, {P, kMsA, kMsB, kMsC}, {P, kMsA, kMsB, kMsC, L, T, kMsD}};
  const int throughDoor = WalkSum({P, kMsE}) + 1 + DoorCrossing();
  for (size_t i = 0; i < toE.size(); ++i) {
    const int room = toE[i].front();
    SCOPED_TRACE(room);
    EXPECT_EQ(Route(room, kMsE), WalkSum(toE[i]) + throughDoor);
    EXPECT_EQ(Route(kMsE, fromE[i].back()),
              WalkSum({kMsE, P}) + WalkSum(fromE[i]) + 1 + DoorCrossing());
  }

  // Every ordered pair of rooms has a route.
  for (int a : xorm_test::NavMilestone::kRooms)
    for (int b : xorm_test::NavMilestone::kRooms) EXPECT_GT(Route(a, b), 0) << a << " " << b;
}

}  // namespace
