// Traces through the world and against inline models: exact stops worked out
// by hand, start-solid and all-solid, and the special cases of the set-up.
#include "collision/cm_fixture.h"

using namespace cm_test;

namespace {

class TraceTest : public CmTest {};

const Vec3 kPlayerMins = {-15, -15, -24}, kPlayerMaxs = {15, 15, 32};

void ExpectPlane(const trace_t &tr, const Vec3 &normal, float dist, int type, int signbits) {
  for (int a = 0; a < 3; a++) EXPECT_FLOAT_EQ(tr.plane.normal[a], normal[a]) << a;
  EXPECT_FLOAT_EQ(tr.plane.dist, dist);
  EXPECT_EQ(tr.plane.type, type);
  EXPECT_EQ(tr.plane.signbits, signbits);
}

}  // namespace

TEST_F(TraceTest, PointTraceStopsAnEighthAboveTheFloor) {
  Load(HollowRoom().Build());
  trace_t tr = Trace({10, 20, 64}, {10, 20, -64});
  EXPECT_EQ(tr.fraction, 63.875f / 128);
  EXPECT_EQ(tr.endPos[0], 10);
  EXPECT_EQ(tr.endPos[2], 0.125f);
  ExpectPlane(tr, {0, 0, 1}, 0, 2, 0);
  EXPECT_EQ(tr.surfaceFlags, kFloorFlags);
  EXPECT_EQ(tr.contents, CONTENTS_SOLID);
  EXPECT_FALSE(tr.startSolid);
  EXPECT_FALSE(tr.allSolid);
  EXPECT_EQ(tr.entityNum, 0);
}

TEST_F(TraceTest, PlayerBoxIsCentredAndStopsAnEighthShort) {
  Load(StepRoom().Build());
  // Falling: the box's bottom is 24 below the given point.
  trace_t down = Trace({0, 0, 100}, {0, 0, 0}, kPlayerMins.data(), kPlayerMaxs.data());
  EXPECT_NEAR(down.endPos[2], 24.125f, 1e-4);
  ExpectPlane(down, {0, 0, 1}, 0, 2, 0);
  // Walking into the step's side: the box's front is 15 ahead of the point.
  trace_t walk = Trace({0, 0, 30}, {200, 0, 30}, kPlayerMins.data(), kPlayerMaxs.data());
  EXPECT_NEAR(walk.fraction, 48.875f / 200, 1e-6);
  EXPECT_NEAR(walk.endPos[0], 48.875f, 1e-4);
  EXPECT_EQ(walk.endPos[2], 30);
  ExpectPlane(walk, {-1, 0, 0}, -64, 3, 1);
  // High enough, the box passes over the step and stops at the far wall.
  trace_t over = Trace({0, 0, 41}, {300, 0, 41}, kPlayerMins.data(), kPlayerMaxs.data());
  EXPECT_NEAR(over.endPos[0], 256 - 15 - 0.125f, 1e-3);
  EXPECT_EQ(over.surfaceFlags, kWallFlags);
  // A point on the step.
  trace_t onStep = Trace({100, 0, 64}, {100, 0, -64});
  EXPECT_EQ(onStep.endPos[2], 16.125f);
}

TEST_F(TraceTest, SlopeGivesItsPlaneAndKeepsAnEighthFromIt) {
  Load(SlopeRoom().Build());
  trace_t tr = Trace({64, 0, 100}, {64, 0, 0});
  ASSERT_LT(tr.fraction, 1);
  ExpectPlane(tr, kSlopeNormal, 0, 3, 1);
  double distance = 0;
  for (int a = 0; a < 3; a++) distance += (double)tr.endPos[a] * kSlopeNormal[a];
  EXPECT_NEAR(distance, 0.125, 1e-4);
  EXPECT_NEAR(tr.endPos[2], 32 + 0.125 / kSlopeNormal[2], 1e-3);
  // A box's lowest corner rests on the slope.
  const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
  trace_t box = Trace({64, 0, 100}, {64, 0, 0}, mins.data(), maxs.data());
  Vec3 corner = {box.endPos[0] + 8, 0, box.endPos[2] - 8};  // furthest behind the slope
  double cornerDistance = (double)corner[0] * kSlopeNormal[0] + (double)corner[2] * kSlopeNormal[2];
  EXPECT_NEAR(cornerDistance, 0.125, 1e-3);
}

TEST_F(TraceTest, FastTracesStopAtThinWalls) {
  Load(ThinWalls().Build());
  const Vec3 mins = {-4, -4, -4}, maxs = {4, 4, 4};
  struct Case {
    Vec3 start, end;
    bool box;
    float stopX;
  };
  const Case cases[] = {
      {{0, 0, 64}, {250, 0, 64}, false, 100 - 0.125f},
      {{120, 0, 64}, {250, 0, 64}, false, 150 - 0.125f},
      {{200, 0, 64}, {120, 0, 64}, false, 150.25f + 0.125f},
      {{0, 0, 64}, {250, 0, 64}, true, 100 - 4 - 0.125f},
      {{125, 0, 64}, {175, 0, 64}, true, 150 - 4 - 0.125f},
  };
  for (const Case &c : cases) {
    trace_t tr = c.box ? Trace(c.start, c.end, mins.data(), maxs.data()) : Trace(c.start, c.end);
    EXPECT_NEAR(tr.endPos[0], c.stopX, 1e-3) << c.start[0] << " -> " << c.end[0];
  }
}

TEST_F(TraceTest, StartSolidAndAllSolid) {
  Load(HollowRoom().Build());
  struct Case {
    const char *what;
    Vec3 start, end;
    int startSolid, allSolid;
    float fraction;
  };
  const Case cases[] = {
      {"leaves the floor", {0, 0, -8}, {0, 0, 64}, 1, 0, 1},
      {"leaves into the ceiling", {0, 0, -8}, {0, 0, 300}, 1, 0, (256 - 0.125f + 8) / 308},
      {"stays in the floor", {0, 0, -8}, {5, 0, -4}, 1, 1, 0},
      {"start test inside", {0, 0, -8}, {0, 0, -8}, 1, 1, 0},
      {"start test outside", {0, 0, 8}, {0, 0, 8}, 0, 0, 1},
  };
  for (const Case &c : cases) {
    trace_t tr = Trace(c.start, c.end);
    EXPECT_EQ(tr.startSolid, c.startSolid) << c.what;
    EXPECT_EQ(tr.allSolid, c.allSolid) << c.what;
    EXPECT_NEAR(tr.fraction, c.fraction, 1e-6) << c.what;
    if (c.allSolid) {
      EXPECT_EQ(tr.contents, CONTENTS_SOLID) << c.what;
      EXPECT_EQ(tr.plane.normal[2], 0) << c.what << ": the plane stays zero";
    }
    if (tr.fraction == 1) EXPECT_EQ(tr.endPos[2], c.end[2]) << c.what;
  }
  // A box whose corner dips into the floor at its start is stuck.
  trace_t stuck = Trace({0, 0, 20}, {0, 0, 20}, kPlayerMins.data(), kPlayerMaxs.data());
  EXPECT_TRUE(stuck.allSolid);
  trace_t free = Trace({0, 0, 25}, {0, 0, 25}, kPlayerMins.data(), kPlayerMaxs.data());
  EXPECT_FALSE(free.startSolid);
}

TEST_F(TraceTest, EqualEntryFractionsReportTheEarlierSide) {
  MapWriter map = HollowRoom();
  int marked = map.AddShader("textures/test/marked", 0x8, CONTENTS_SOLID);
  // A seventh side on the -x side's plane enters at exactly the same fraction.
  map.AddBrush({100, -32, 0}, {132, 32, 64}, 1, {{{-1, 0, 0}, -100, marked}});
  Load(map.Build());
  trace_t tr = Trace({0, 0, 32}, {200, 0, 32});
  ASSERT_LT(tr.fraction, 1);
  ExpectPlane(tr, {-1, 0, 0}, -100, 3, 1);
  EXPECT_EQ(tr.surfaceFlags, kWallFlags);
}

TEST_F(TraceTest, MasksModelsAndNoMap) {
  Load(ThreeAreas().Build());
  EXPECT_EQ(Trace({0, 0, 64}, {0, 0, -64}, nullptr, nullptr, 0, 0).fraction, 1) << "mask 0";
  EXPECT_LT(Trace({0, 0, 64}, {0, 0, -64}, nullptr, nullptr, 0, CONTENTS_SOLID).fraction, 1);
  // The world passes through the doorway; the door model stops it.
  trace_t world = Trace({-500, 0, 64}, {0, 0, 64});
  EXPECT_EQ(world.fraction, 1);
  EXPECT_EQ(world.endPos[0], 0);
  trace_t door = Trace({-500, 0, 64}, {0, 0, 64}, nullptr, nullptr, 1);
  EXPECT_NEAR(door.endPos[0], -260.125f, 1e-3);
  EXPECT_EQ(door.contents, kDoorContents);
  EXPECT_EQ(Trace({-500, 0, 64}, {0, 0, 64}, nullptr, nullptr, 1, 0x8000).contents, kDoorContents);
  EXPECT_EQ(Trace({-500, 0, 64}, {0, 0, 64}, nullptr, nullptr, 1, 0x4).fraction, 1);
  // Against the temporary box.
  const Vec3 mins = {-8, -8, -8}, maxs = {8, 8, 8};
  clipHandle_t box = CM_MakeTempBox(mins.data(), maxs.data(), 0);
  trace_t hit = Trace({-100, 0, 0}, {100, 0, 0}, nullptr, nullptr, box);
  EXPECT_NEAR(hit.endPos[0], -8.125f, 1e-4);
  EXPECT_EQ(hit.contents, CONTENTS_BODY);
  ExpectPlane(hit, {-1, 0, 0}, 8, 3, 1);

  int traces = cmCounters.traces;
  CM_ResetMap();
  trace_t none = Trace({1, 2, 3}, {4, 5, 6}, nullptr, nullptr, CLIP_TEMP_BOX);
  EXPECT_EQ(none.fraction, 1);
  EXPECT_EQ(none.endPos[0], 0);
  EXPECT_EQ(none.endPos[2], 0);
  EXPECT_EQ(cmCounters.traces, traces + 1);
  EXPECT_EQ(DropOf([] {
              Trace({1, 2, 3}, {4, 5, 6}, nullptr, nullptr, 7);
            }),
            "CM_ClipHandleToModel: bad handle 0 < 7 < 256");
  EXPECT_EQ(cmCounters.traces, traces + 1) << "the handle is checked before counting";
}

TEST_F(TraceTest, NodeWalkSplitsAtSlantedPlanesForPointsAndBoxes) {
  MapWriter map = SlopeRoom();
  map.BuildTree({TreeStyle::SlantedSplits});
  Load(map.Build());
  ASSERT_GT(cm.numNodes, 1);
  const Vec3 mins = {-4, -4, -4}, maxs = {4, 4, 4};
  EXPECT_EQ(Trace({-100, 20, 64}, {-100, 20, -64}).endPos[2], 0.125f);
  EXPECT_NEAR(Trace({-150, 0, 64}, {-150, 0, -64}, mins.data(), maxs.data()).endPos[2], 4.125f,
              1e-4);
}

TEST_F(TraceTest, MoveLeavingTheBackOfAnAxialPlaneStillTestsTheBackLeaf) {
  // Root y = 0, behind it x = 0; the brush lies behind both with its faces
  // on the planes. A move towards the front of y = 0 that stays within the
  // clip distance behind it must still walk the back subtree far enough to
  // cross x = 0 into the brush's leaf.
  MapWriter map;
  AddFixtureShaders(map);
  int brush = map.AddBrush({-64, -64, -64}, {0, 0, 64}, 1);
  int empty = map.AddLeaf(0, 0, {}), solid = map.AddLeaf(1, 0, {brush});
  map.AddNode(map.AddPlane({0, 1, 0}, 0), MapWriter::Leaf(empty), 1);
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(empty), MapWriter::Leaf(solid));
  Load(map.Build());
  ASSERT_EQ(cm.numNodes, 2);
  const Vec3 moves[][2] = {{{8, -0.1255f, 0}, {-8, -0.0924f, 0}}, {{8, -0.2f, 0}, {-8, -0.2f, 0}}};
  for (const auto &move : moves) {
    trace_t tr = Trace(move[0], move[1]);
    EXPECT_LT(tr.fraction, 1) << move[0][1];
    EXPECT_NEAR(tr.endPos[0], 0.125f, 1e-4) << move[0][1];
    EXPECT_FALSE(tr.startSolid) << move[0][1];
    EXPECT_EQ(CM_ContentsAt(tr.endPos, 0), 0) << move[0][1];
  }
}
