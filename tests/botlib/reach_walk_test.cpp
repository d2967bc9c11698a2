// The moves that follow from the shape of neighbouring areas, over box-room
// worlds without moves in their files: level walks, steps, barrier jumps,
// walking down and off ledges with their fall costs, ledge drops, swimming
// and water jumps; each move checked for target, type, edge, start, end
// and time as the default settings give them (gravity 800, step 19,
// barrier 33, water jump 18, walk off a ledge 70 + 50 per 800 units of
// fall, fall costs 300 past an impact of 40 and 500 past 60). Also the
// shared geometry and physics figures, and a world made ready end to end.
#include <cmath>
#include <cstring>
#include <random>

#include "support/map_writer.h"
#include "support/nav_file_writer.h"
#include "support/reach_run.h"
#include "support/reach_worlds.h"

namespace {

using xorm_test::NavBoxSpec;
using xorm_test::ReachRoom;

constexpr float kNear = 0.001f;
constexpr int kStandOrCrouch = PRESENCE_NORMAL | PRESENCE_CROUCH;

// A row of rooms 256 wide along x (y 0 to 256), each with its floor.
NavBoxSpec RowRoom(int i, float floor, int presence = kStandOrCrouch, int contents = 0,
                   float height = 64) {
  return ReachRoom(float(i) * 256, float(i + 1) * 256, 0, 256, floor, floor + height, presence,
                   contents);
}

struct Expected {
  int target, type;
  float start[3], end[3];
  int time;
};

class ReachWalkTest : public xorm_test::ReachHost {
 protected:
  // The edge whose end points are p and q (either way), or 0.
  static int EdgeAt(const float (&p)[3], const float (&q)[3]) {
    auto same = [](const float *v, const float *w) { return memcmp(v, w, 3 * sizeof(float)) == 0; };
    for (int e = 1; e < aasworld.numedges; ++e) {
      const float *a = aasworld.vertexes[aasworld.edges[e].v[0]];
      const float *b = aasworld.vertexes[aasworld.edges[e].v[1]];
      if ((same(a, p) && same(b, q)) || (same(a, q) && same(b, p))) return e;
    }
    return 0;
  }
  // The signed entry of the edge in the area's ground face.
  static int GroundEntry(int area, int edge) {
    const navArea_t &a = aasworld.areas[area];
    for (int i = 0; i < a.numfaces; ++i) {
      const navFace_t &f = aasworld.faces[std::abs(aasworld.faceindex[a.firstface + i])];
      if (!(f.faceflags & FACE_GROUND)) continue;
      for (int k = 0; k < f.numedges; ++k)
        if (std::abs(aasworld.edgeindex[f.firstedge + k]) == edge)
          return aasworld.edgeindex[f.firstedge + k];
    }
    return 0;
  }
  static void ExpectMove(int from, const Expected &e, int edge, int face = 0) {
    SCOPED_TRACE(testing::Message() << "move " << from << " -> " << e.target);
    const navReach_t *m = MoveTo(from, e.target);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->traveltype, e.type);
    EXPECT_EQ(m->edgenum, edge);
    EXPECT_EQ(m->facenum, face);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(m->start[k], e.start[k], kNear) << k;
      EXPECT_NEAR(m->end[k], e.end[k], kNear) << k;
    }
    EXPECT_EQ(m->traveltime, e.time);
  }
};

TEST_F(ReachWalkTest, LevelWalksStepsAndBarrierJumps) {
  LoadWithoutMoves({RowRoom(0, 0), RowRoom(1, 0), RowRoom(2, 16), RowRoom(3, 35),
                    RowRoom(4, 35, PRESENCE_CROUCH, 0, 16)});
  RunToEnd();
  // The shared floor edge at x 256: 0.1 into the next room and 5 on, raised
  // by 0.125; only the level walk, not the step kind's time 0 as well.
  const int shared = EdgeAt({256, 0, 0}, {256, 256, 0});
  ExpectMove(1, {2, TRAVEL_WALK, {256.1f, 128, 0}, {261, 128, 0.125f}, 1}, GroundEntry(1, shared));
  EXPECT_EQ(AAS_AreaReachability(1), 1);
  // 16 up is a step, 19 a barrier jump, 16 down a walk down.
  ExpectMove(2, {3, TRAVEL_WALK, {512.1f, 128, 0}, {517, 128, 16}, 0},
             EdgeAt({512, 0, 0}, {512, 256, 0}));
  ExpectMove(3, {4, TRAVEL_BARRIERJUMP, {768.1f, 128, 16}, {773, 128, 35}, 100},
             EdgeAt({768, 0, 16}, {768, 256, 16}));
  ExpectMove(3, {2, TRAVEL_WALK, {511.9f, 128, 16}, {507, 128, 0}, 1},
             EdgeAt({512, 0, 16}, {512, 256, 16}));
  // Into the crouch-only room: the start cost on top.
  const int low = EdgeAt({1024, 0, 35}, {1024, 256, 35});
  ExpectMove(4, {5, TRAVEL_WALK, {1024.1f, 128, 35}, {1029, 128, 35.125f}, 301},
             GroundEntry(4, low));
}

TEST_F(ReachWalkTest, OfTwoSharedEdgesTheLongerWinsWithinOneUnit) {
  // Each side is two floors joined into one area: a short edge at height 0
  // and a long one at the given height.
  for (float high : {0.5f, 1.5f}) {
    SCOPED_TRACE(high);
    xorm_test::BoxWorld world = xorm_test::BuildBoxWorld({
        ReachRoom(0, 256, 0, 64, 0, 64),
        ReachRoom(0, 256, 64, 192, high, high + 64),
        ReachRoom(256, 512, 0, 64, 0, 64),
        ReachRoom(256, 512, 64, 192, high, high + 64),
    });
    world.spec.reaches.clear();
    xorm_test::JoinAreas(world.spec, {0, 1, 1, 2, 2});
    Load(world.spec);
    RunToEnd();
    if (high < 1) {
      const int longer = EdgeAt({256, 64, high}, {256, 192, high});
      ExpectMove(1, {2, TRAVEL_WALK, {256.1f, 128, high}, {261, 128, high + 0.125f}, 1},
                 GroundEntry(1, longer));
    } else {
      const int lower = EdgeAt({256, 0, 0}, {256, 64, 0});
      ExpectMove(1, {2, TRAVEL_WALK, {256.1f, 32, 0}, {261, 32, 0.125f}, 1}, GroundEntry(1, lower));
    }
  }
}

TEST_F(ReachWalkTest, DropsAndTheirFallCosts) {
  // Drops of 30, 256 and 400 units off the edge at x 256, each world on its
  // own; the way back up from 30 is a barrier jump.
  struct {
    float floor;
    int time;
  } cases[] = {{-30, 71}, {-256, 70 + 16 + 300}, {-400, 70 + 25 + 300 + 500}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.floor);
    LoadWithoutMoves({RowRoom(0, 0), RowRoom(1, c.floor, kStandOrCrouch, 0, 64 - c.floor)});
    RunToEnd();
    ExpectMove(1, {2, TRAVEL_WALKOFFLEDGE, {256, 128, 0}, {258, 128, c.floor}, c.time},
               EdgeAt({256, 0, 0}, {256, 256, 0}));
    // The ledge drop lands where the area already goes: no second move.
    EXPECT_EQ(AAS_AreaReachability(1), 1);
    if (c.floor == -30)
      ExpectMove(2, {1, TRAVEL_BARRIERJUMP, {255.9f, 128, -30}, {251, 128, 0}, 100},
                 EdgeAt({256, 0, -30}, {256, 256, -30}));
    else
      EXPECT_EQ(AAS_AreaReachability(2), 0);
  }
}

TEST_F(ReachWalkTest, AFallLimitRulesOutDeeperDrops) {
  Store("rs_maxfallheight", "200");
  LoadWithoutMoves({RowRoom(0, 0), RowRoom(1, -250, kStandOrCrouch, 0, 314)});
  RunToEnd();
  EXPECT_EQ(AAS_AreaReachability(1), 0);
}

TEST_F(ReachWalkTest, LedgeDropsThroughACrouchSpace) {
  // Beyond the edge a crouch-only shaft (2) over a floor 400 down (3): a
  // standing body cannot walk off, a crouching one drops. A ledge drop
  // pays only the first fall cost.
  LoadWithoutMoves({RowRoom(0, 0), ReachRoom(256, 512, 0, 256, -300, 64, PRESENCE_CROUCH),
                    ReachRoom(256, 512, 0, 256, -400, -300)});
  RunToEnd();
  ASSERT_EQ(AAS_AreaReachability(1), 1);
  const int edge = GroundEntry(1, EdgeAt({256, 0, 0}, {256, 256, 0}));
  ExpectMove(1, {3, TRAVEL_WALKOFFLEDGE, {264, 128, 0}, {264, 128, -399.75f}, 70 + 24 + 300}, edge);
}

TEST_F(ReachWalkTest, WaterJumpsOutOfAPool) {
  // A pool whose surface is level with the ledge's floor (room 4), air
  // above it (3): its upper layer (2) spans the given depth, the lower
  // layer (1) lies below that. A swimmer jumps out from up to 24 + 18
  // units below the ledge while the point under the ledge's edge is in
  // liquid.
  const int water = AREACONTENTS_WATER;
  for (float depth : {20.0f, 41.0f, 42.0f}) {
    SCOPED_TRACE(depth);
    LoadWithoutMoves({ReachRoom(0, 256, 0, 256, -128, -depth, kStandOrCrouch, water),
                      ReachRoom(0, 256, 0, 256, -depth, 0, kStandOrCrouch, water),
                      ReachRoom(0, 256, 0, 256, 0, 84), RowRoom(1, 0)});
    RunToEnd();
    const int surface = EdgeAt({256, 0, 0}, {256, 256, 0});
    ExpectMove(2, {4, TRAVEL_WATERJUMP, {256, 128, 0}, {271, 128, 0}, 400}, surface);
    if (depth < 42)
      ExpectMove(1, {4, TRAVEL_WATERJUMP, {256, 128, -depth}, {271, 128, 0}, 400},
                 EdgeAt({256, 0, -depth}, {256, 256, -depth}));
    else
      EXPECT_EQ(MoveTo(1, 4), nullptr);
    // Into the pool off the ledge, without fall costs.
    ExpectMove(4, {1, TRAVEL_WALKOFFLEDGE, {256, 128, 0}, {254, 128, -128}, 70 + 8}, surface);
  }
}

TEST_F(ReachWalkTest, SwimmingThroughASharedFace) {
  // Water brushes over both pools: a long one (1) and a small one (2)
  // below 800 cubic units.
  xorm_test::MapWriter map;
  map.AddShader("textures/test/water", 0, CONTENTS_WATER_BIT);
  map.AddBrush({-16, -16, -16}, {300, 24, 24}, 0);
  map.BuildTree();
  LoadCollisionWorld(map);
  LoadWithoutMoves({ReachRoom(0, 256, 0, 8, 0, 8, kStandOrCrouch, AREACONTENTS_WATER),
                    ReachRoom(256, 264, 0, 8, 0, 8, kStandOrCrouch, AREACONTENTS_WATER)});
  EXPECT_NEAR(AAS_AreaConvexVolume(2), 512, kNear);
  RunToEnd();
  const navReach_t *there = MoveTo(1, 2);
  ASSERT_NE(there, nullptr);
  const int face = there->facenum;
  EXPECT_GT(face, 0);
  ExpectMove(1, {2, TRAVEL_SWIM, {256, 4, 4}, {258, 4, 4}, 201}, 0, face);
  ExpectMove(2, {1, TRAVEL_SWIM, {256, 4, 4}, {254, 4, 4}, 1}, 0, face);
}

TEST_F(ReachWalkTest, NoSwimWhereTheSharedFaceIsDry) {
  LoadWithoutMoves({ReachRoom(0, 256, 0, 8, 0, 8, kStandOrCrouch, AREACONTENTS_WATER),
                    ReachRoom(256, 264, 0, 8, 0, 8, kStandOrCrouch, AREACONTENTS_WATER)});
  EXPECT_EQ(AAS_LinkBySwim(1, 2), 0);
}

TEST_F(ReachWalkTest, PhysicsFiguresWithTheDefaults) {
  LoadWithoutMoves({RowRoom(0, 0)});
  EXPECT_FLOAT_EQ(AAS_JumpApexHeight(270), 45.5625f);
  EXPECT_NEAR(AAS_JumpReachDistance(270), 447.41f, 0.01f);
  EXPECT_EQ(AAS_SafeFallHeight(), 187);
  for (float h : {30.0f, -256.0f, 400.0f})
    EXPECT_NEAR(AAS_FallImpact(h), 0.16f * std::fabs(h), 1e-3f);
  // The room's geometry: 256 × 256 × 64, its floor 256 × 256.
  EXPECT_NEAR(AAS_AreaConvexVolume(1), 256.0f * 256 * 64, 1);
  EXPECT_NEAR(AAS_AreaGroundSurface(1), 256.0f * 256, kNear);
  const navArea_t &room = aasworld.areas[1];
  const int floor = std::abs(aasworld.faceindex[room.firstface + 4]);
  float mid[3];
  ASSERT_EQ(AAS_FaceMidpoint(floor, mid), 1);
  EXPECT_NEAR(mid[0], 128, kNear);
  EXPECT_NEAR(mid[1], 128, kNear);
  EXPECT_NEAR(mid[2], 0, kNear);
}

TEST_F(ReachWalkTest, CraftedGeometryAndSettingsStayDefined) {
  // Conversions saturate and take not-a-number as 0.
  EXPECT_EQ(AAS_TruncToInt(NAN), 0);
  EXPECT_EQ(AAS_TruncToInt(1e300), INT32_MAX);
  EXPECT_EQ(AAS_TruncToInt(-1e300), INT32_MIN);
  EXPECT_EQ(AAS_TruncToInt(-2.9), -2);
  EXPECT_EQ(AAS_TravelTimeOf(NAN), 0);
  EXPECT_EQ(AAS_TravelTimeOf(1e9), 65535);
  EXPECT_EQ(AAS_TravelTimeOf(-5), 0);
  EXPECT_EQ(AAS_TravelTimeOf(71.875), 71);

  // A zero gravity makes fall times infinite: the move saturates.
  Store("phys_gravity", "0");
  LoadWithoutMoves({RowRoom(0, 0), RowRoom(1, -30, kStandOrCrouch, 0, 94)});
  EXPECT_EQ(AAS_SafeFallHeight(), 0);
  RunToEnd();
  const navReach_t *off = MoveTo(1, 2);
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->traveltime, 65535);
  Store("phys_gravity", "800");

  // The shared floor edge shrunk to a point has no direction across it:
  // no move either way, and nothing undefined on the way.
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld({RowRoom(0, 0), RowRoom(1, 0)});
  world.spec.reaches.clear();
  for (auto &v : world.spec.vertexes)
    if (v.p[0] == 256 && v.p[1] == 256 && v.p[2] == 0) v.p[1] = 0;
  Load(world.spec);
  RunToEnd();
  EXPECT_EQ(AAS_AreaReachability(1), 0);
  EXPECT_EQ(AAS_AreaReachability(2), 0);

  // An area without faces has no volume; a face without edges neither a
  // midpoint nor an area.
  const int floor = std::abs(aasworld.faceindex[aasworld.areas[2].firstface + 4]);
  aasworld.areas[1].numfaces = 0;
  EXPECT_EQ(AAS_AreaConvexVolume(1), 0);
  aasworld.faces[floor].numedges = 0;
  float mid[3];
  EXPECT_EQ(AAS_FaceMidpoint(floor, mid), 0);
  EXPECT_EQ(AAS_FacePolygonArea(floor), 0);
}

// Damaged geometry (vertexes, planes, edges, faces, areas and their
// settings) that still loads is computed over inside the sanitizers.
TEST_F(ReachWalkTest, DamagedWorldsComputeInsideTheirArrays) {
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld(
      {RowRoom(0, 0), RowRoom(1, 0), RowRoom(2, 16), RowRoom(3, -300, kStandOrCrouch, 0, 380),
       ReachRoom(0, 256, 256, 512, -64, 0, kStandOrCrouch, AREACONTENTS_WATER),
       ReachRoom(0, 256, 256, 512, 0, 64),
       ReachRoom(256, 264, 256, 264, -8, 0, kStandOrCrouch, AREACONTENTS_WATER)});
  world.spec.reaches.clear();
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  const std::vector<uint32_t> values = {0,          1,          0xFFFFFFFF, 0x7FC00000, 0x7F800000,
                                        0xFF800000, 0x80000000, 0x3F800000, 0x4F000000, 0x00000100};
  std::mt19937 rng(7);
  int loaded = 0;
  for (int round = 0; round < 300; ++round) {
    xorm_test::NavFileOptions options;
    const int lump = 1 + int(rng() % 8);
    options.lumpBytes = [&](int number, std::string &bytes) {
      // Whole fields set in place, so that the lump keeps its records.
      for (int edit = 0; number == lump && edit < 1 + int(rng() % 3) && bytes.size() >= 4; ++edit) {
        const uint32_t v = values[rng() % values.size()];
        memcpy(&bytes[4 * (rng() % (bytes.size() / 4))], &v, 4);
      }
    };
    dir().Write(std::string("base/") + kGameDir + "/maps/d.aas",
                xorm_test::BuildNavFile(world.spec, options));
    if (AAS_LoadNavFile("maps/d.aas") == 0) {
      ++loaded;
      xorm_test::ComputeReachabilities();
      EXPECT_EQ(aasreach.heap, nullptr);
      EXPECT_GE(aasworld.reachabilitysize, 1);
    }
    TakePrints();
  }
  EXPECT_GT(loaded, 100);
}

}  // namespace
