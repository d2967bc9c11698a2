// Movement prediction and the physics queries over box-room worlds: a
// floor with a 19-unit and a 20-unit step after it, a drop, a deep room to
// fall into and a ladder room. Expected values are worked out by hand from
// the frame rules with the default settings (gravity 800, friction 6, step
// 19) and frames of 0.1 s. A trace stops where it comes within 0.125 of
// what it hits and then backs 0.125 along its line, so a body comes to
// rest 0.25 above a floor.
#include <cstring>

#include "botlib/aas_local.h"
#include "support/botlib_world_host.h"
#include "support/box_world.h"
#include "support/map_writer.h"

namespace {

using xorm_test::BoxWorld;
using xorm_test::MapWriter;
using xorm_test::NavBoxSpec;

constexpr float kNear = 0.01f;

NavBoxSpec Room(float x0, float x1, float y0, float y1, float z0, float z1, int ladder = 0,
                int contents = 0) {
  return {{x0, y0, z0}, {x1, y1, z1}, 6, contents, ladder};
}

class MoveTest : public xorm_test::BotLibWorldHost {
 protected:
  void SetUp() override {
    BotLibWorldHost::SetUp();
    BoxWorld world = xorm_test::BuildBoxWorld({
        Room(0, 256, 0, 256, 0, 64),         // 1: the floor
        Room(256, 512, 0, 256, 19, 83),      // 2: a 19-unit step
        Room(512, 768, 0, 256, 39, 103),     // 3: 20 more
        Room(0, 256, 300, 556, 0, 64),       // 4: a ledge
        Room(256, 512, 300, 556, -100, 64),  // 5: 100 units below it
        Room(600, 856, 300, 556, -256, 64, 0,
             AREACONTENTS_JUMPPAD | AREACONTENTS_TELEPORTER),    // 6: a deep room
        Room(1000, 1032, 0, 256, 0, 256, xorm_test::kSidePosX),  // 7: a ladder
    });
    dir().Write(std::string("base/") + kGameDir + "/maps/m.aas",
                xorm_test::BuildNavFile(world.spec));
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("m")}), 0);
    TakePrints();
  }
  void TearDown() override {
    AAS_ClearShownDebugLines();
    BotLibWorldHost::TearDown();
  }

  struct Start {
    float origin[3];
    float velocity[3] = {0, 0, 0};
    float cmd[3] = {0, 0, 0};
    int onGround = 1;
    int cmdFrames = 0;
  };
  // Through export slot 21, as the game module calls it.
  int Simulate(navMovePrediction_t *move, const Start &s, int maxFrames, int stopEvent,
               float frameTime = 0.1f, int stopArea = 0, int draw = 0) {
    memset(move, 0xab, sizeof(*move));
    return int(Call(
        21, {Word(move), -1, Word(s.origin), PRESENCE_NORMAL, s.onGround, Word(s.velocity),
             Word(s.cmd), s.cmdFrames, maxFrames, Word(frameTime), stopEvent, stopArea, draw}));
  }
  static void ExpectPoint(const float *got, float x, float y, float z) {
    EXPECT_NEAR(got[0], x, kNear);
    EXPECT_NEAR(got[1], y, kNear);
    EXPECT_NEAR(got[2], z, kNear);
  }
  static bool AllZero(const navMovePrediction_t &move) {
    const navMovePrediction_t zero{};
    return memcmp(&move, &zero, sizeof(move)) == 0;
  }
  // A world map of water under the ledge's drop and a floor below it.
  static void LoadWaterMap() {
    MapWriter map;
    map.AddShader("textures/test/water", 0, CONTENTS_WATER_BIT);
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddBrush({256, 300, -140}, {512, 556, -40}, 0);
    map.AddBrush({256, 300, -200}, {512, 556, -140}, 1);
    map.BuildTree();
    LoadCollisionWorld(map);
  }
};

TEST_F(MoveTest, FrameLimitAndFrameTime) {
  navMovePrediction_t move;
  Start s{{100, 100, 0}, {10, 20, 30}};
  ASSERT_EQ(Simulate(&move, s, 0, STOP_HIT_GROUND), 1);
  ExpectPoint(move.endPoint, 100, 100, 0.25f);
  EXPECT_EQ(move.endArea, 1);
  ExpectPoint(move.velocity, 10, 20, 30);
  EXPECT_EQ(move.stopEvent, 0);
  EXPECT_EQ(move.frames, 0);
  EXPECT_EQ(move.time, 0);
  EXPECT_EQ(move.presenceType, PRESENCE_NORMAL);
  const navTrace_t cleared{};
  EXPECT_EQ(memcmp(&move.trace, &cleared, sizeof(cleared)), 0);

  // A frame time of 0 or below is a tenth of a second.
  Start walk{{100, 128, 0}, {200, 0, 0}};
  navMovePrediction_t tenth, other;
  ASSERT_EQ(Simulate(&tenth, walk, 3, 0, 0.1f), 1);
  EXPECT_NEAR(tenth.time, 0.3f, 1e-6f);
  for (float ft : {0.0f, -1.0f}) {
    SCOPED_TRACE(ft);
    ASSERT_EQ(Simulate(&other, walk, 3, 0, ft), 1);
    EXPECT_EQ(memcmp(&tenth, &other, sizeof(other)), 0);
  }
}

TEST_F(MoveTest, GroundStops) {
  navMovePrediction_t move;
  // Standing still on the floor: gravity's first step lands it at once.
  ASSERT_EQ(Simulate(&move, {{100, 128, 0}}, 10, STOP_HIT_GROUND), 1);
  EXPECT_EQ(move.stopEvent, STOP_HIT_GROUND);
  EXPECT_EQ(move.frames, 0);
  ExpectPoint(move.endPoint, 100, 128, 0.25f);
  EXPECT_EQ(move.endArea, 1);
  ExpectPoint(move.velocity, 0, 0, 0);
  EXPECT_EQ(move.trace.fraction, 1);  // the slide's trace after the landing

  // Starting in the air leaves the ground in frame 0.
  Start air{{100, 128, 40}};
  air.onGround = 0;
  ASSERT_EQ(Simulate(&move, air, 10, STOP_LEAVE_GROUND), 1);
  EXPECT_EQ(move.stopEvent, STOP_LEAVE_GROUND);
  EXPECT_EQ(move.frames, 0);
  ExpectPoint(move.endPoint, 100, 128, 32.25f);
  ExpectPoint(move.velocity, 0, 0, -80);
}

// Walking at 200 units a second from x = 250: after gravity and friction
// the frame moves (8, 0, -8); the floor takes the fall at (250.0366, 0.2134)
// and the wall at 256 stops the body at 255.75. The step's test point is
// then 0.25 into the wall.
TEST_F(MoveTest, StepsUpOnlyWithoutJumping) {
  struct Case {
    const char *name;
    float y;  // which step: row 1 meets the 19-unit step at x = 256
    float startX;
    float cmdZ;
    float endX, endZ, velocityX, velocityZ;
    int area;
  };
  // 2.0366 = 258.0366 (the slide's goal) - 256 (the step's point).
  const Case cases[] = {
      {"19-unit step climbed", 128, 250, 0, 255.75f + 2.0366f, 19.25f, 80, 0, 2},
      {"20-unit step blocks", 128, 506, 0, 511.75f, 19.2134f, 0, 0, 2},
      // A jump's frame moves (8, 0, 24) and meets the wall at z 17.875,
      // backing to (255.8355, 17.7564): it slides up by the whole 24.
      {"no step in a jump's frame", 128, 250, 2, 255.8355f, 41.7564f, 0, 240, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    float z = c.startX > 500 ? 19 : 0;
    Start s{{c.startX, c.y, z}, {200, 0, 0}, {0, 0, c.cmdZ}};
    s.cmdFrames = 1;
    navMovePrediction_t move;
    ASSERT_EQ(Simulate(&move, s, 1, 0), 1);
    EXPECT_EQ(move.stopEvent, 0);
    EXPECT_EQ(move.frames, 1);
    ExpectPoint(move.endPoint, c.endX, c.y, c.endZ);
    ExpectPoint(move.velocity, c.velocityX, 0, c.velocityZ);
    EXPECT_EQ(move.endArea, c.area);
  }
}

TEST_F(MoveTest, FallOf256Units) {
  // From z 0.25 the frames fall 8, 16, 24, ...: 224 after frame 6, and in
  // frame 7 the floor at -256 stops the body at -255.75.
  Start s{{728, 428, 0}};
  s.onGround = 0;
  navMovePrediction_t move;
  ASSERT_EQ(Simulate(&move, s, 100, STOP_HIT_GROUND), 1);
  EXPECT_EQ(move.stopEvent, STOP_HIT_GROUND);
  EXPECT_EQ(move.frames, 7);
  EXPECT_NEAR(move.time, 0.7f, 1e-6f);
  ExpectPoint(move.endPoint, 728, 428, -255.75f);
  EXPECT_EQ(move.endArea, 6);

  // The landing takes 64 units of the frame's fall: (640)^2 / 10000 = 40.96
  // hurts; the velocity of this stop is the clipped displacement.
  ASSERT_EQ(Simulate(&move, s, 100, STOP_HIT_GROUND_DAMAGE), 1);
  EXPECT_EQ(move.stopEvent, STOP_HIT_GROUND_DAMAGE);
  EXPECT_EQ(move.frames, 7);
  ExpectPoint(move.endPoint, 728, 428, -255.75f);
  ExpectPoint(move.velocity, 0, 0, 0);

  // 31 units less is a fall of 224 units, landing with 56: 31.36 does not.
  Start lower{{728, 428, -32}};
  lower.onGround = 0;
  ASSERT_EQ(Simulate(&move, lower, 100, STOP_HIT_GROUND_DAMAGE | STOP_HIT_GROUND), 1);
  EXPECT_EQ(move.stopEvent, STOP_HIT_GROUND);
}

TEST_F(MoveTest, GapUnlessWaterBelow) {
  // Off the ledge at x = 256 in frame 0, over a drop of 100.
  Start s{{250, 428, 0}, {200, 0, 0}};
  navMovePrediction_t move;
  ASSERT_EQ(Simulate(&move, s, 3, STOP_GAP), 1);
  EXPECT_EQ(move.stopEvent, STOP_GAP);
  EXPECT_EQ(move.frames, 0);
  ExpectPoint(move.endPoint, 250, 428, 0.25f);  // the frame's start
  EXPECT_EQ(move.endArea, 4);

  LoadWaterMap();
  ASSERT_EQ(Simulate(&move, s, 3, STOP_GAP), 1);
  EXPECT_EQ(move.stopEvent, 0);
  EXPECT_EQ(move.frames, 3);

  // Falling on into the water: every requested liquid event, the feet's
  // contents, no trace.
  ASSERT_EQ(Simulate(&move, s, 30, STOP_ENTER_WATER | STOP_ENTER_LAVA), 1);
  EXPECT_EQ(move.stopEvent, STOP_ENTER_WATER);
  EXPECT_EQ(move.endContents, CONTENTS_WATER_BIT);
  EXPECT_EQ(move.endArea, 5);
  EXPECT_LE(move.endPoint[2] - 22, -40);
  const navTrace_t cleared{};
  EXPECT_EQ(memcmp(&move.trace, &cleared, sizeof(cleared)), 0);
}

TEST_F(MoveTest, LiquidAndFloorOfTheWorldMap) {
  LoadWaterMap();
  // Liquid counts 2 units below the point; the surface is at -40.
  const struct {
    float z;
    int wet;
  } liquid[] = {{-60, 1}, {-39, 1}, {-37, 0}, {10, 0}};
  for (const auto &c : liquid) {
    const float point[3] = {300, 400, c.z};
    EXPECT_EQ(Call(20, {Word(point)}), c.wet) << c.z;
  }
  // Settling passes through water onto the floor at -140 (a body's feet
  // 24 below its origin); from inside the floor it stays.
  const float mins[3] = {-15, -15, -24}, maxs[3] = {15, 15, 32};
  float origin[3] = {300, 400, -100};
  EXPECT_EQ(AAS_SettleOnFloor(origin, mins, maxs), 1);
  EXPECT_NEAR(origin[2], -116, 0.2f);
  float buried[3] = {300, 400, -170};
  EXPECT_EQ(AAS_SettleOnFloor(buried, mins, maxs), 0);
  EXPECT_EQ(buried[2], -170);
}

TEST_F(MoveTest, RocketJumpAndRunUp) {
  LoadWaterMap();
  // Standing on the floor at -140: the shot from 8 units to the right hits
  // it at (300, 392, -140), 29.12 from the body's centre: damage
  // (120 - 14.56) / 2 = 52.72 along a direction of z 0.9487, times 8.
  const float origin[3] = {300, 400, -116};
  EXPECT_NEAR(AAS_RocketJumpUpSpeed(origin), 270 + 0.9487f * 52.72f * 8, 1);
  EXPECT_NEAR(AAS_WeaponJumpUpSpeed(origin, 0), 270, 1e-3f);

  // Two frames away from the jump's end: a 320 run, then friction to 128.
  navReach_t reach{};
  reach.traveltype = TRAVEL_JUMP;
  const float start[3] = {200, 128, 0}, end[3] = {300, 128, 0};
  memcpy(reach.start, start, sizeof(start));
  memcpy(reach.end, end, sizeof(end));
  float run[3];
  AAS_JumpRunUpPoint(&reach, run);
  ExpectPoint(run, 150.8788f, 128, 0.1912f);
}

TEST_F(MoveTest, AreaStops) {
  struct Case {
    const char *name;
    float origin[3];
    int stopEvent, stopArea;
    float end[3];
    int area, frames;
  };
  // Walking off the ledge at 200 units a second: after landing on the
  // ledge at z 0.2134 the slide enters area 5 at x 256 in frame 0; the fall
  // starts afresh in frame 1 (the landing cleared it), 8, 16, 24, 32 units,
  // and frame 5 lands on the floor (-99.75, then half a unit up). In the deep room a jump pad stops
  // after frame 0 only, a teleporter at once, both at the frame's start point.
  const Case cases[] = {
      {"enter area", {250, 428, 0}, STOP_ENTER_AREA, 5, {256, 428, 0.2134f}, 5, 0},
      {"hit ground in area", {250, 428, 0}, STOP_HIT_GROUND_AREA, 5, {0, 428, -99.25f}, 5, 5},
      {"jump pad", {700, 428, 0}, STOP_TOUCH_JUMPPAD, 0, {700, 428, -7.75f}, 6, 1},
      {"teleporter", {700, 428, 0}, STOP_TOUCH_TELEPORTER, 0, {700, 428, 0.25f}, 6, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Start s{{c.origin[0], c.origin[1], c.origin[2]}, {200, 0, 0}};
    if (c.origin[0] > 600) s.velocity[0] = 0;
    navMovePrediction_t move;
    ASSERT_EQ(Simulate(&move, s, 10, c.stopEvent, 0.1f, c.stopArea), 1);
    EXPECT_EQ(move.stopEvent, c.stopEvent);
    EXPECT_EQ(move.endArea, c.area);
    EXPECT_EQ(move.frames, c.frames);
    if (c.end[0]) EXPECT_NEAR(move.endPoint[0], c.end[0], kNear);
    EXPECT_NEAR(move.endPoint[1], c.end[1], kNear);
    EXPECT_NEAR(move.endPoint[2], c.end[2], kNear);
  }
}

TEST_F(MoveTest, DebugLinePool) {
  const float a[3] = {0, 0, 0}, b[3] = {1, 2, 3};
  auto shown = [] {
    int count = 0;
    for (auto &[n, line] : Record().lines) count += line.inUse;
    return count;
  };
  // The host gives 1023 lines; the rest are drawn silently as nothing.
  for (int i = 0; i < 1030; ++i) AAS_DebugLine(a, b, 2);
  EXPECT_EQ(shown(), 1023);
  AAS_ClearShownDebugLines();
  EXPECT_EQ(shown(), 0);
  // A permanent line outlives the clearing; pooled lines reuse numbers.
  AAS_PermanentLine(a, b, 4);
  AAS_DebugLine(b, a, 3);
  EXPECT_EQ(shown(), 2);
  AAS_ClearShownDebugLines();
  ASSERT_EQ(shown(), 1);
  for (auto &[n, line] : Record().lines) {
    if (!line.inUse) continue;
    EXPECT_EQ(line.color, 4);
    EXPECT_EQ(line.points, std::vector<float>({0, 0, 0, 1, 2, 3}));
  }
  TakePrints();
}

TEST_F(MoveTest, HitBoxStopsWithoutCollisionHandling) {
  // Thrown across the deep room at 1000 units a second.
  Start s{{610, 428, 32}, {1000, 0, 0}};
  s.onGround = 0;
  const float mins[3] = {700, 420, -200}, maxs[3] = {708, 436, 60};
  navMovePrediction_t move;
  memset(&move, 0xab, sizeof(move));
  const float none[3] = {0, 0, 0};
  ASSERT_EQ(AAS_PredictToHitBox(&move, -1, s.origin, PRESENCE_NORMAL, 0, s.velocity, none, 0, 10,
                                0.1f, mins, maxs, 0),
            1);
  // Grown box: x from 700 - 15 = 685. Frame 0 runs 610 -> 710, z 32.25 -> 24.25.
  const float f = (685.0f - 610) / 100;
  EXPECT_EQ(move.stopEvent, STOP_HIT_BOX);
  EXPECT_EQ(move.frames, 0);
  ExpectPoint(move.endPoint, 685, 428, 32.25f - 8 * f);
  EXPECT_EQ(move.endArea, 6);
  EXPECT_EQ(move.trace.startsolid, 0);
  EXPECT_NEAR(move.trace.fraction, f, 1e-5f);
  ExpectPoint(move.trace.endpos, 685, 428, 32.25f - 8 * f);
  EXPECT_EQ(move.trace.area, 0);
  EXPECT_EQ(move.trace.planenum, 0);
  ExpectPoint(move.velocity, 1000, 0, -80);

  // Into the wall at x 856: no slide and no landing; the box beyond the
  // wall is never reached and the velocity keeps its x.
  const float far[3] = {900, 420, -200}, farMax[3] = {908, 436, 60};
  ASSERT_EQ(AAS_PredictToHitBox(&move, -1, s.origin, PRESENCE_NORMAL, 0, s.velocity, none, 0, 5,
                                0.1f, far, farMax, 0),
            1);
  EXPECT_EQ(move.stopEvent, 0);
  EXPECT_GT(move.endPoint[0], 855.5f);
  EXPECT_LT(move.endPoint[0], 856);
  EXPECT_NEAR(move.velocity[0], 1000, kNear);
}

TEST_F(MoveTest, KeepsCollidingFailsClearingTheResult) {
  // Outside every area each trace starts in solid and gets nowhere.
  Start s{{-100, -100, -100}, {100, 0, 0}};
  navMovePrediction_t move;
  EXPECT_EQ(Simulate(&move, s, 1, 0, 0.1f, 0, 1), 0);
  EXPECT_TRUE(AllZero(move));
  // Drawing: the start-solid message and one line per trace.
  std::string prints = TakePrintText();
  EXPECT_NE(prints.find("1:PredictMovement: start solid\n"), std::string::npos);
  int lines = 0;
  for (auto &[n, line] : Record().lines) lines += line.inUse && line.color == 1;
  EXPECT_EQ(lines, 21);

  // Without a loaded world nothing is predicted.
  ASSERT_EQ(Call(BOTLIB_SLOT_STOP), 0);
  EXPECT_EQ(Simulate(&move, {{100, 128, 0}}, 1, 0), 0);
  EXPECT_TRUE(AllZero(move));
}

TEST_F(MoveTest, JumpQueries) {
  float speed = -1;
  const float start[3] = {0, 0, 0};
  struct Case {
    float end[3];
    int result;
    float speed;
  };
  // Apex 45.5625 above the start; flight time 0.3375 up and back down.
  const Case cases[] = {
      {{100, 0, 100}, 0, 320},  // above the apex
      {{100, 0, 0}, 1, 100 / 0.675f},
      {{1000, 0, 0}, 0, 320},  // faster than the highest speed
  };
  for (const Case &c : cases) {
    EXPECT_EQ(AAS_JumpHorizontalSpeed(270, start, c.end, &speed), c.result);
    EXPECT_NEAR(speed, c.speed, 1e-3f);
  }
  BotSetting_Store("phys_gravity", "0");
  AAS_ReadPhysicsSettings();
  const float near[3] = {10, 0, 0};
  EXPECT_EQ(AAS_JumpHorizontalSpeed(270, start, near, &speed), 0);
  EXPECT_EQ(speed, 320);
}

TEST_F(MoveTest, LadderTouchAfterNudges) {
  // The ladder face is the +x side of area 7 at x = 1032. 1032.5 lies
  // outside; the third nudge (x - 1) lands inside, 0.5 from the face.
  const float close[3] = {1032.5f, 128, 100}, away[3] = {1036, 128, 100},
              inside[3] = {1030, 128, 100}, farInside[3] = {1010, 128, 100};
  EXPECT_TRUE(AAS_TouchesLadder(close));
  EXPECT_TRUE(AAS_TouchesLadder(inside));
  EXPECT_FALSE(AAS_TouchesLadder(away));
  EXPECT_FALSE(AAS_TouchesLadder(farInside));
  EXPECT_TRUE(AAS_StandsOnGround(std::array<float, 3>{100, 128, 0.25f}.data(), 2, -1));
  EXPECT_FALSE(AAS_StandsOnGround(std::array<float, 3>{100, 128, 20}.data(), 2, -1));
}

TEST_F(MoveTest, SettingsHaveDefaultsAndAreReadAtLoad) {
  EXPECT_EQ(aassettings.gravityDirection[2], -1);
  EXPECT_EQ(aassettings.phys_maxsteepness, 0.7f);
  EXPECT_EQ(aassettings.rs_maxjumpfallheight, 450);
  EXPECT_STREQ(BotSetting_String("rs_falldamage10"), "500");
  BotSetting_Store("phys_maxstep", "20");
  ASSERT_EQ(Call(131, {Word("m")}), 0);
  EXPECT_EQ(aassettings.phys_maxstep, 20);
}

}  // namespace
