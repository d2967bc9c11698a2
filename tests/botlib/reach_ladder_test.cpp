// Ladder moves over box-room worlds: a ladder column of two areas one above
// the other on the wall at x 0 (1 below, 2 above) with a ledge at its top
// (3) whose floor is a ladder face as well; and the column's foot beside a
// ladder wall at a right angle to it.
#include "support/reach_worlds.h"

namespace {

using xorm_test::NavBoxSpec;

constexpr int kStand = PRESENCE_NORMAL | PRESENCE_CROUCH;

NavBoxSpec Ladder(float x0, float x1, float y0, float y1, float z0, float z1, int sides) {
  return {{x0, y0, z0}, {x1, y1, z1}, kStand, 0, sides};
}

class ReachLadderTest : public xorm_test::ReachHost {
 protected:
  static void ExpectLadderMove(int from, int to, int type, const std::vector<float> &start,
                               const std::vector<float> &end) {
    SCOPED_TRACE(testing::Message() << from << " -> " << to);
    const navReach_t *m = MoveTo(from, to);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->traveltype, type);
    EXPECT_EQ(m->traveltime, 10);
    EXPECT_NE(m->facenum, 0);
    EXPECT_GT(m->edgenum, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(m->start[k], start[size_t(k)], 0.01f) << k;
      EXPECT_NEAR(m->end[k], end[size_t(k)], 0.01f) << k;
    }
  }
};

TEST_F(ReachLadderTest, AColumnAndItsTop) {
  LoadWithoutMoves({Ladder(0, 32, 0, 128, 0, 128, xorm_test::kSideNegX),
                    Ladder(0, 32, 0, 128, 128, 256, xorm_test::kSideNegX),
                    Ladder(-128, 0, 0, 128, 256, 320, xorm_test::kSideNegZ)});
  RunToEnd();
  // Across the shared edge at z 128: from 32 below to 32 above it, and 3
  // into the ladder at the far end; the same back.
  ExpectLadderMove(1, 2, TRAVEL_LADDER, {0, 64, 96}, {-3, 64, 160});
  ExpectLadderMove(2, 1, TRAVEL_LADDER, {0, 64, 160}, {-3, 64, 96});
  // Up the top onto the ledge, 16 above and 15 beyond; off the ledge down.
  ExpectLadderMove(2, 3, TRAVEL_LADDER, {0, 64, 224}, {-15, 64, 304});
  ExpectLadderMove(3, 2, TRAVEL_WALKOFFLEDGE, {0, 64, 288}, {0, 64, 224});
  EXPECT_EQ(MoveTo(1, 3), nullptr);
}

TEST_F(ReachLadderTest, LadderFacesAtARightAngleMakeNoPair) {
  // The column's foot and a ladder wall facing +y whose edge at x 0, y 0
  // they share: their normals are square to each other.
  LoadWithoutMoves({Ladder(0, 32, 0, 128, 0, 128, xorm_test::kSideNegX),
                    Ladder(-32, 0, -32, 0, 0, 128, xorm_test::kSidePosY)});
  RunToEnd();
  EXPECT_EQ(MoveTo(1, 2), nullptr);
  EXPECT_EQ(MoveTo(2, 1), nullptr);
}

TEST_F(ReachLadderTest, ALaddersFootAndTheFloorBelowIt) {
  // The right-angled pair 40 above a floor (3) under the first ladder: a
  // ladder move from the face's lowest edge down onto the floor, and a
  // jump back up onto the ladder 5 in front of it. The second ladder's
  // foot lies over solid: no move there, and none into area 0.
  LoadWithoutMoves({Ladder(0, 32, 0, 128, 40, 168, xorm_test::kSideNegX),
                    Ladder(-32, 0, -32, 0, 40, 168, xorm_test::kSidePosY),
                    xorm_test::ReachRoom(0, 32, 0, 128, 0, 40)});
  RunToEnd();
  // (The trace stops a quarter unit above the floor.)
  ExpectLadderMove(1, 3, TRAVEL_LADDER, {0, 64, 40}, {5, 64, 1.25f});
  ExpectLadderMove(3, 1, TRAVEL_JUMP, {5, 64, 1.25f}, {-5, 64, 50});
  EXPECT_EQ(MoveTo(1, 3)->facenum, MoveTo(3, 1)->facenum);
  EXPECT_EQ(MoveTo(1, 3)->edgenum, MoveTo(3, 1)->edgenum);
  EXPECT_EQ(MoveTo(2, 0), nullptr);
  EXPECT_EQ(AAS_AreaReachability(0), 0);
}

}  // namespace
