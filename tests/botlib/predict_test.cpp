// Route prediction and the reachability walkers over rooms apart from each
// other (one cluster, joined by moves only): a walk, a jump pad, a walk
// into water.
#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::BoxWorld;
using xorm_test::RoomBox;

constexpr int kFlags = TFL_WALK | TFL_JUMPPAD | TFL_AIR | TFL_WATER | TFL_LAVA;

class PredictTest : public xorm_test::BotLibHost {
 protected:
  void Load(int secondContents = 0) {
    BoxWorld world = xorm_test::BuildBoxWorld(
        {RoomBox(0, 256), RoomBox(300, 556, 0, 256, 6, secondContents), RoomBox(600, 856),
         RoomBox(900, 1156, 0, 256, 6, AREACONTENTS_WATER)});
    xorm_test::SetMoves(world, {{1, 2, {250, 128, 32}, {310, 128, 32}},
                                {2, 3, {550, 128, 32}, {610, 128, 32}, TRAVEL_JUMPPAD, 50},
                                {3, 4, {850, 128, 32}, {910, 128, 32}},
                                {3, 2, {610, 128, 32}, {550, 128, 32}, TRAVEL_ELEVATOR, 5},
                                {4, 3, {910, 128, 32}, {850, 128, 32}}});
    world.spec.reaches[4].face = 7;  // the elevator's model
    dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
                xorm_test::BuildNavFile(world.spec));
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("w")}), 0);
    Call(130, {Word(0.1f)});
    ASSERT_EQ(Call(1), 1);
    TakePrints();
  }
  int Follow(navRoutePrediction_t *route, int goal, int mask, int contents, int tfl,
             int maxtime = 0, int stoparea = 0) {
    return int(Call(18, {Word(route), 1, Word(origin_), goal, kFlags, 0, maxtime, mask, contents,
                         tfl, stoparea}));
  }
  const float origin_[3] = {100, 128, 32};
};

TEST_F(PredictTest, StopEvents) {
  Load();
  navRoutePrediction_t route;
  ASSERT_EQ(Call(18, {Word(&route), 1, Word(origin_), 1, kFlags, 0, 0, 0, 0, 0, 0}), 1);
  EXPECT_FLOAT_EQ(route.endpos[0], 100);
  EXPECT_EQ(route.time, 0);
  EXPECT_EQ(route.stopevent, 0);

  // Before the jump pad, at its start.
  EXPECT_EQ(Follow(&route, 4, 2, 0, TFL_JUMPPAD), 1);
  EXPECT_EQ(route.stopevent, 2);
  EXPECT_EQ(route.endarea, 2);
  EXPECT_FLOAT_EQ(route.endpos[0], 550);
  EXPECT_EQ(route.endtravelflags, TFL_JUMPPAD);
  const int firstStep = 49 + 10;  // 150 units in A, dry, and the walk
  EXPECT_EQ(route.time, firstStep);

  // At the end of the move into the water.
  EXPECT_EQ(Follow(&route, 4, 2, 0, TFL_WATER), 1);
  EXPECT_EQ(route.stopevent, 2);
  EXPECT_EQ(route.endarea, 4);
  EXPECT_FLOAT_EQ(route.endpos[0], 910);
  EXPECT_EQ(route.endtravelflags, TFL_WATER);
  EXPECT_EQ(route.endcontents, AREACONTENTS_WATER);

  // The stop area, at the start of the move into it.
  EXPECT_EQ(Follow(&route, 4, 8, 0, 0, 0, 3), 1);
  EXPECT_EQ(route.stopevent, 8);
  EXPECT_EQ(route.endarea, 3);
  EXPECT_FLOAT_EQ(route.endpos[0], 550);

  // A time limit below the first step's time.
  EXPECT_EQ(Follow(&route, 4, 0, 0, 0, 1), 0);
  EXPECT_EQ(route.endarea, 2);
  EXPECT_EQ(route.time, firstStep);
  EXPECT_EQ(Follow(&route, 2, 0, 0, 0, 1), 1);  // that step reached the goal

  // The whole route.
  EXPECT_EQ(Follow(&route, 4, 0, 0, 0), 1);
  EXPECT_EQ(route.stopevent, 0);
  EXPECT_EQ(route.endarea, 4);
  EXPECT_EQ(route.time, firstStep + (79 + 50) + (79 + 10));  // 240 units across B and C
}

TEST_F(PredictTest, LavaOnTheWay) {
  Load(AREACONTENTS_LAVA);
  navRoutePrediction_t route;
  EXPECT_EQ(Follow(&route, 4, 4, AREACONTENTS_LAVA, 0), 1);
  EXPECT_EQ(route.stopevent, 4);
  EXPECT_EQ(route.endarea, 2);
  EXPECT_FLOAT_EQ(route.endpos[0], 310);
  // No route at all.
  EXPECT_EQ(Call(18, {Word(&route), 1, Word(origin_), 4, TFL_WALK | TFL_AIR, 0, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(route.stopevent, 1);
}

TEST_F(PredictTest, ReachabilityWalkers) {
  Load();
  std::vector<int> seen;
  for (int r = AAS_NextAreaReachability(3, 0); r; r = AAS_NextAreaReachability(3, r))
    seen.push_back(r);
  const int first = aasworld.areasettings[3].firstreachablearea;
  EXPECT_EQ(seen, (std::vector<int>{first, first + 1}));
  EXPECT_EQ(AAS_NextAreaReachability(9, 0), 0);
  EXPECT_EQ(AAS_NextAreaReachability(3, first - 1), 0);
  EXPECT_EQ(TakePrintText(),
            "3:AAS_NextAreaReachability: areanum 9 out of range\n"
            "4:AAS_NextAreaReachability: reachnum < settings->firstreachableara");
  navReach_t reach;
  AAS_CopyReachLink(2, &reach);
  EXPECT_EQ(reach.traveltype, TRAVEL_JUMPPAD);
  AAS_CopyReachLink(99, &reach);
  EXPECT_EQ(reach.areanum, 0);
  EXPECT_EQ(AAS_NextMoverReachLink(0, 7), 4);
  EXPECT_EQ(AAS_NextMoverReachLink(4, 7), 0);
  EXPECT_EQ(AAS_NextMoverReachLink(0, 8), 0);
}

}  // namespace
