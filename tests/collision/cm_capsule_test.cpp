// Capsules against the temporary capsule and box, and traces against moved
// and turned models.
#include <cmath>

#include "collision/cm_fixture.h"

using namespace cm_test;

namespace {

class CapsuleTest : public CmTest {
 protected:
  void SetUp() override {
    CmTest::SetUp();
    Load(HollowRoom().Build());
  }
  static clipHandle_t Capsule(const Vec3 &mins, const Vec3 &maxs) {
    return CM_MakeTempBox(mins.data(), maxs.data(), 1);
  }
};

const Vec3 kPlayerMins = {-15, -15, -24}, kPlayerMaxs = {15, 15, 32};

}  // namespace

TEST_F(CapsuleTest, SquareRootApproximationAndSegmentDistance) {
  for (float d : {1.0f, 2.0f, 100.0f, 12345.0f})
    EXPECT_NEAR(CM_ApproxSqrt(d), sqrtf(d), 1e-3f * sqrtf(d));
  const Vec3 a = {0, 0, 0}, b = {10, 0, 0}, dir = {1, 0, 0};
  struct Case {
    Vec3 point;
    float squared;
  };
  const Case cases[] = {{{5, 3, 0}, 9}, {{-2, 1, 0}, 5}, {{13, 0, 4}, 25}, {{10, 2, 0}, 4}};
  for (const Case &c : cases) {
    EXPECT_FLOAT_EQ(CM_DistanceFromSegmentSquared(c.point.data(), a.data(), b.data(), dir.data()),
                    c.squared)
        << c.point[0];
  }
}

TEST_F(CapsuleTest, FallingOntoACapsuleTouchesThroughTheSpheres) {
  clipHandle_t model = Capsule({-16, -16, -32}, {16, 16, 32});
  trace_t tr =
      Trace({0, 0, 200}, {0, 0, 0}, kPlayerMins.data(), kPlayerMaxs.data(), model, kMaskAll, 1);
  // Moving bottom sphere (centre 13 below the box centre, 4 above the point)
  // meets the model's top sphere (z 16) at the summed radius 31 plus one.
  EXPECT_NEAR(tr.endPos[2], 16 + 32 + 13 - 4, 0.05);
  EXPECT_NEAR(tr.plane.normal[2], 1, 1e-3);
  EXPECT_EQ(tr.contents, CONTENTS_BODY);
  EXPECT_EQ(tr.surfaceFlags, 0);
  EXPECT_FALSE(tr.startSolid);
}

TEST_F(CapsuleTest, StartingInsideTheSpheresOrTheCylinder) {
  clipHandle_t model = Capsule({-16, -16, -32}, {16, 16, 32});
  // The moving bottom sphere starts 14 above the model's top sphere.
  trace_t leaving =
      Trace({0, 0, 39}, {0, 0, 200}, kPlayerMins.data(), kPlayerMaxs.data(), model, kMaskAll, 1);
  EXPECT_TRUE(leaving.startSolid);
  EXPECT_FALSE(leaving.allSolid);
  EXPECT_EQ(leaving.fraction, 0);
  trace_t staying =
      Trace({0, 0, 39}, {0, 0, 40}, kPlayerMins.data(), kPlayerMaxs.data(), model, kMaskAll, 1);
  EXPECT_TRUE(staying.allSolid);

  // Beside a tall capsule, within the summed radius of its axis but far from
  // both of its spheres.
  model = Capsule({-16, -16, -100}, {16, 16, 100});
  const Vec3 small[2] = {{-4, -4, -4}, {4, 4, 4}};
  trace_t vertical =
      Trace({18, 0, 0}, {18, 0, 10}, small[0].data(), small[1].data(), model, kMaskAll, 1);
  EXPECT_FALSE(vertical.startSolid) << "a vertical move never tests the cylinder";
  trace_t sideways =
      Trace({18, 0, 0}, {18, 10, 0}, small[0].data(), small[1].data(), model, kMaskAll, 1);
  EXPECT_TRUE(sideways.startSolid);
  const Vec3 tallish[2] = {{-4, -4, -12}, {4, 4, 12}};
  trace_t still =
      Trace({18, 0, -8}, {18, 0, -8}, tallish[0].data(), tallish[1].data(), model, kMaskAll, 1);
  EXPECT_TRUE(still.startSolid) << "cylinder rule of the start test";
  EXPECT_TRUE(still.allSolid);
  trace_t clear =
      Trace({21, 0, -8}, {21, 0, -8}, tallish[0].data(), tallish[1].data(), model, kMaskAll, 1);
  EXPECT_FALSE(clear.startSolid);
}

TEST_F(CapsuleTest, BoxesAgainstACapsuleAwayFromTheOrigin) {
  // Each box trace rewrites the temporary model, so the capsule is made again.
  clipHandle_t model = Capsule({484, -16, -32}, {516, 16, 32});
  for (float y : {0.0f, 10.0f}) {
    Capsule({484, -16, -32}, {516, 16, 32});
    trace_t tr = Trace({400, y, 0}, {600, y, 0}, nullptr, nullptr, model);
    ASSERT_LT(tr.fraction, 1) << "a point passing at " << y << " from the axis";
    EXPECT_NEAR(tr.endPos[0], 483.875f, 1e-3) << y;
    EXPECT_EQ(tr.contents, CONTENTS_BODY);
  }
  Capsule({484, -16, -32}, {516, 16, 32});
  EXPECT_EQ(Trace({400, 40, 0}, {600, 40, 0}, nullptr, nullptr, model).fraction, 1);
  Capsule({484, -16, -32}, {516, 16, 32});
  const Vec3 mins = {-4, -4, -4}, maxs = {4, 4, 4};
  trace_t inside = Trace({500, 0, 0}, {500, 0, 0}, mins.data(), maxs.data(), model);
  EXPECT_TRUE(inside.allSolid);
  // The box case rewrote the temporary model with the box's size.
  vec3_t boxMins, boxMaxs;
  CM_ClipModelBounds(CLIP_TEMP_BOX, boxMins, boxMaxs);
  EXPECT_EQ(boxMins[0], -4);
  EXPECT_EQ(boxMaxs[2], 4);
}

TEST_F(CapsuleTest, CapsulesAgainstBrushesUseTheNearerSphere) {
  // A capsule falling onto the floor rests on its lower hemisphere.
  trace_t tr =
      Trace({0, 0, 100}, {0, 0, 0}, kPlayerMins.data(), kPlayerMaxs.data(), 0, kMaskAll, 1);
  EXPECT_NEAR(tr.endPos[2], 24.125f, 1e-4);
  // A slanted brush corner: a capsule gets closer to the edge than a box.
  MapWriter map = HollowRoom();
  map.AddBrush({100, -64, 0}, {164, 64, 256}, 1, {{{-0.70710678f, -0.70710678f, 0}, -113.137085f}});
  Load(map.Build());
  trace_t box = Trace({0, 40, 64}, {200, 40, 64}, kPlayerMins.data(), kPlayerMaxs.data());
  trace_t capsule =
      Trace({0, 40, 64}, {200, 40, 64}, kPlayerMins.data(), kPlayerMaxs.data(), 0, kMaskAll, 1);
  ASSERT_LT(box.fraction, 1);
  EXPECT_GT(capsule.fraction, box.fraction);
}

TEST_F(CapsuleTest, PlacedTracesTurnIntoTheModelAndBack) {
  Load(ThreeAreas().Build());
  // Door model 1 (x -260..-252, y -32..32) turned by 90 degrees stands across y.
  const Vec3 origin = {0, 0, 0}, yaw = {0, 90, 0};
  trace_t tr;
  const Vec3 start = {0, -100, 64}, end = {0, -400, 64};
  CM_TraceBoxPlaced(&tr, start.data(), end.data(), nullptr, nullptr, 1, kMaskAll, origin.data(),
                    yaw.data(), 0);
  ASSERT_LT(tr.fraction, 1);
  EXPECT_NEAR(tr.endPos[1], -251.875f, 1e-3);
  EXPECT_NEAR(tr.plane.normal[1], 1, 1e-6) << "the normal is turned back into world axes";
  EXPECT_NEAR(tr.plane.normal[0], 0, 1e-6);
  EXPECT_FLOAT_EQ(tr.plane.dist, -252) << "the distance stays in the model's frame";

  // Moved but not turned.
  const Vec3 moved = {0, 100, 0}, noAngles = {0, 0, 0};
  const Vec3 s2 = {-500, 100, 64}, e2 = {0, 100, 64};
  CM_TraceBoxPlaced(&tr, s2.data(), e2.data(), nullptr, nullptr, 1, kMaskAll, moved.data(),
                    noAngles.data(), 0);
  EXPECT_NEAR(tr.endPos[0], -260.125f, 1e-3);
  EXPECT_EQ(tr.endPos[1], 100);

  // Nothing hit: the end position is still recomputed from the caller's points.
  const Vec3 s3 = {1, 2, 3}, e3 = {5, 6, 7};
  CM_TraceBoxPlaced(&tr, s3.data(), e3.data(), nullptr, nullptr, 1, kMaskAll, origin.data(),
                    yaw.data(), 0);
  EXPECT_EQ(tr.fraction, 1);
  EXPECT_EQ(tr.endPos[0], 5);
  EXPECT_EQ(tr.endPos[2], 7);

  // The temporary box never turns: a long box stays along x.
  const Vec3 mins = {-40, -4, -4}, maxs = {40, 4, 4};
  clipHandle_t box = CM_MakeTempBox(mins.data(), maxs.data(), 0);
  const Vec3 s4 = {30, -100, 0}, e4 = {30, 100, 0};
  CM_TraceBoxPlaced(&tr, s4.data(), e4.data(), nullptr, nullptr, box, kMaskAll, origin.data(),
                    yaw.data(), 0);
  EXPECT_NEAR(tr.endPos[1], -4.125f, 1e-3);
}

TEST_F(CapsuleTest, TurnedCapsuleOffsetFollowsTheModelsRows) {
  // Large brushes, each cut by a slanted side n . p <= d in the model's
  // frame, stand at the origin turned. An upright capsule there (radius 8,
  // sphere centres 32 above and below its centre) lies, in the model's
  // frame, along the z components of the rotation's rows; it overlaps the
  // brush when one sphere centre lies more than -d - 8 behind the side.
  struct Row {
    const char *what;
    Vec3 normal;
    float dist;
    Vec3 angles;
    bool startSolid;
  };
  const Row rows[] = {
      // Pitched 45, rolled 90: spheres at +-(-22.6, 22.6, 0), one 32 behind.
      {"rolled", {0.70710678f, -0.70710678f, 0}, -30, {45, 0, 90}, true},
      {"unturned: both on the side's zero line", {0.70710678f, -0.70710678f, 0}, -30, {}, false},
      // Pitched 45, turned 90: spheres at +-(-22.6, 0, 22.6), one 32 behind
      // the side; the columns would put them only 16 behind.
      {"pitched and turned", {-0.70710678f, 0, 0.70710678f}, -32, {45, 90, 0}, true},
  };
  MapWriter map = HollowRoom();
  map.EndWorld();
  for (const Row &row : rows) {
    map.AddModel(map.AddBrush({-100, -100, -100}, {100, 100, 100}, 1, {{row.normal, row.dist}}), 1);
  }
  Load(map.Build());
  const Vec3 mins = {-8, -8, -40}, maxs = {8, 8, 40}, origin = {0, 0, 0};
  for (size_t i = 0; i < std::size(rows); i++) {
    trace_t tr;
    CM_TraceBoxPlaced(&tr, origin.data(), origin.data(), mins.data(), maxs.data(), (int)i + 1,
                      kMaskAll, origin.data(), rows[i].angles.data(), 1);
    EXPECT_EQ(tr.startSolid, rows[i].startSolid) << rows[i].what;
  }
}
