// Jump moves across pits, over box-room worlds: a floor (1) at z 0 from x 0
// to 256, a pit (2) of the given width and depth, and the far floor (3) at
// the given height, all 256 deep in y. With the defaults (jump speed 270,
// gravity 800) a jump stays 0.675 s in the air and carries at most 320 ×
// 0.675 = 216 units.
#include <cmath>
#include <cstring>

#include "support/reach_worlds.h"

namespace {

using xorm_test::ReachRoom;

class ReachJumpTest : public xorm_test::ReachHost {
 protected:
  void LoadPit(float width, float pitFloor, float farFloor) {
    LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64),
                      ReachRoom(256, 256 + width, 0, 256, pitFloor, 64),
                      ReachRoom(256 + width, 512 + width, 0, 256, farFloor, 64)});
  }
};

TEST_F(ReachJumpTest, GapsAndDrops) {
  struct {
    float width, pit, far;
    int type, time;  // of the move from 1 to 3; type 0: none
  } cases[] = {
      // 150 across: aimed at 1.05 × 150 / 0.675, 300 + 150 × 240 / 320.
      {150, -500, 0, TRAVEL_JUMP, 412},
      {200, -500, 0, TRAVEL_JUMP, 450},
      {230, -500, 0, 0, 0},
      // Four units or less is no gap.
      {4, -500, 0, 0, 0},
      // Walkable ground 30 below the take-off: no jump.
      {150, -30, 0, 0, 0},
      // Drops of 300 and 400 off the ledge: falling, not jumping, and only
      // the first fall cost (impacts 48 and 64).
      {150, -500, -300, TRAVEL_WALKOFFLEDGE,
       300 + int(std::sqrt(150.0 * 150 + 300 * 300) * 240 / 320) + 300},
      {150, -500, -400, TRAVEL_WALKOFFLEDGE,
       300 + int(std::sqrt(150.0 * 150 + 400 * 400) * 240 / 320) + 300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " " << c.pit << " " << c.far);
    LoadPit(c.width, c.pit, c.far);
    RunToEnd();
    const navReach_t *m = MoveTo(1, 3);
    if (!c.type) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->traveltype, c.type);
    EXPECT_EQ(m->traveltime, c.time);
    EXPECT_EQ(m->facenum, 0);
    EXPECT_EQ(m->edgenum, 0);
    // From the middle of the near edge to the middle of the far one.
    EXPECT_NEAR(m->start[0], 256, 0.01f);
    EXPECT_NEAR(m->start[1], 128, 0.01f);
    EXPECT_NEAR(m->start[2], 0, 0.01f);
    EXPECT_NEAR(m->end[0], 256 + c.width, 0.01f);
    EXPECT_NEAR(m->end[2], c.far, 0.01f);
    if (c.type == TRAVEL_JUMP && c.far == 0) {
      const navReach_t *back = MoveTo(3, 1);
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(back->traveltype, TRAVEL_JUMP);
      EXPECT_EQ(back->traveltime, c.time);
    }
  }
}

TEST_F(ReachJumpTest, TheGameModulesPredictionKeepsFirstFrameFriction) {
  // The 150-unit jump's launch through export slot 21: ground friction in
  // its first frame takes most of the speed, and it lands in the pit.
  LoadPit(150, -500, 0);
  const float speed = 150 / 0.675f * 1.05f;
  const float origin[3] = {256, 128, 0}, velocity[3] = {speed, 0, 0}, cmd[3] = {0, 0, 270};
  navMovePrediction_t move;
  const int stops = STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                    STOP_HIT_GROUND_DAMAGE;
  ASSERT_EQ(Call(21, {Word(&move), -1, Word(origin), PRESENCE_NORMAL, 1, Word(velocity), Word(cmd),
                      3, 30, Word(0.1f), stops, 0, 0}),
            1);
  EXPECT_EQ(move.endArea, 2);
  ASSERT_EQ(PredictLaunch(&move, origin, velocity, cmd, 3, 30, 0.1f, stops), 1);
  EXPECT_EQ(move.endArea, 3);
}

TEST_F(ReachJumpTest, AFlightThroughAClusterPortalIsNoJump) {
  // The 150-unit pit's upper half is a cluster portal that the flight
  // passes; the jump is kept only when the take-off area is a portal too.
  for (int floorContents : {0, int(AREACONTENTS_CLUSTERPORTAL)}) {
    SCOPED_TRACE(floorContents);
    LoadWithoutMoves({ReachRoom(0, 256, 0, 256, 0, 64, 6, floorContents),
                      ReachRoom(256, 406, 0, 256, -500, -100),
                      ReachRoom(256, 406, 0, 256, -100, 64, 6, AREACONTENTS_CLUSTERPORTAL),
                      ReachRoom(406, 662, 0, 256, 0, 64)});
    RunToEnd();
    const navReach_t *m = MoveTo(1, 4);
    if (!floorContents) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->traveltype, TRAVEL_JUMP);
  }
}

}  // namespace
