// The moves that come from jump pads and weapons, over box-room worlds
// with their world maps and entity texts: a jump pad area (1) under open
// air beside a floor (2), and a platform (4) 200 units above the floor,
// with "trigger_push" models over the pad aimed at targets above it or
// beside it; the areas rocket jumps aim at; and the jump pad that carries
// a floating item. A standing body's origin is 24 above the floor it
// stands on in the world map.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/map_writer.h"
#include "support/reach_worlds.h"

namespace {

using xorm_test::MapWriter;
using xorm_test::ReachRoom;

constexpr int kPad = 1, kFloor = 2, kHigh = 4;

class ReachSpecialTest : public xorm_test::ReachHost {
 protected:
  // The world map: a floor slab under everything, the high platform's
  // block, and the trigger as inline model 1 over the pad. The entity text
  // is the test's.
  void LoadPadWorld(const std::string &entities) {
    MapWriter map;
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddShader("textures/test/trigger", 0, 0x40000000);
    map.AddBrush({-64, -64, -64}, {320, 192, -24}, 0);
    map.AddBrush({128, 0, 96}, {256, 128, 176}, 0);
    map.BuildTree();
    map.EndWorld();
    int brush = map.AddBrush({16, 16, -24}, {112, 112, 8}, 1);
    map.AddModel(brush, 1);
    map.SetEntityText(entities);
    LoadCollisionWorld(map);
    LoadWithoutMoves({
        ReachRoom(0, 128, 0, 128, 0, 64, 6, AREACONTENTS_JUMPPAD),  // 1 the pad
        ReachRoom(128, 256, 0, 128, 0, 64),                         // 2 the floor
        ReachRoom(0, 128, 0, 128, 64, 600),                         // 3 air over the pad
        ReachRoom(128, 256, 0, 128, 200, 264),                      // 4 the platform
        ReachRoom(128, 256, 0, 128, 264, 600),                      // 5 air over it
    });
  }
  static std::string Pad(const char *target, const char *origin) {
    return std::string("{ \"classname\" \"worldspawn\" }\n") +
           "{ \"classname\" \"trigger_push\" \"model\" \"*1\" \"target\" \"" + target + "\" }\n" +
           "{ \"classname\" \"target_position\" \"targetname\" \"t\" \"origin\" \"" + origin +
           "\" }\n";
  }
};

TEST_F(ReachSpecialTest, JumpPadLaunches) {
  // The trigger's centre is (64, 64, -8).
  struct {
    const char *target, *origin;
    int gives;
    const char *printed;
  } cases[] = {
      {"t", "64 64 192", 1, ""},
      {"t", "200 64 192", 1, ""},
      {"u", "64 64 192", 0, "1:trigger_push without target entity u\n"},
      {"t", "64 64 -8", 0, "1:trigger_push without time\n"},
      {"t", "64 64 -100", 0, "1:trigger_push without time\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.origin);
    LoadPadWorld(Pad(c.target, c.origin));
    float launch[3], mins[3], maxs[3], velocity[3];
    EXPECT_EQ(AAS_JumpPadLaunch(2, launch, mins, maxs, velocity), c.gives);
    EXPECT_EQ(TakePrintText(), c.printed);
    if (!c.gives) continue;
    // Launched from the pad's floor: 200 units to rise, sqrt(200 / 400)
    // seconds, 800 times that upward.
    EXPECT_NEAR(launch[2], 0.125f + 0.25f, 0.01f);
    EXPECT_NEAR(velocity[2], 565.685f, 0.01f);
    const double horizontal = std::strcmp(c.origin, "200 64 192") ? 0 : 136;
    const double factor = std::sqrt(horizontal * horizontal + 200 * 200) / std::sqrt(0.5) * 1.1;
    EXPECT_NEAR(velocity[0], horizontal / std::sqrt(horizontal * horizontal + 200 * 200) * factor,
                0.01);
    // The model's bounds, one unit wider than its brush.
    EXPECT_EQ(mins[0], 15);
    EXPECT_EQ(maxs[2], 9);
  }
}

TEST_F(ReachSpecialTest, AStraightUpPadMakesNoThrowAndNothingDownward) {
  // 300 units up: 692.8 units a second upward, nothing across, so no
  // throw. Air control toward the platform starts inside the pad, whose
  // touch ends the prediction in its first frame; the floor's middle lies
  // below the launch and is not tried. The links are released.
  LoadPadWorld(Pad("t", "64 64 292"));
  const int freeLinks = aasworld.numfreelinks;
  RunToEnd();
  EXPECT_EQ(aasworld.numfreelinks, freeLinks);
  EXPECT_EQ(AAS_AreaReachability(kPad), 0);
}

TEST_F(ReachSpecialTest, AFastPadThrowsWithoutAirControl) {
  // Aimed high over the platform's far side: about 194 units a second
  // across, above the 100 that air control allows.
  LoadPadWorld(Pad("t", "240 64 392"));
  const int freeLinks = aasworld.numfreelinks;
  RunToEnd();
  EXPECT_EQ(aasworld.numfreelinks, freeLinks);
  int thrown = 0;
  for (const navReach_t &m : MovesFrom(kPad)) {
    if (m.traveltype != TRAVEL_JUMPPAD) continue;
    ++thrown;
    EXPECT_EQ(m.traveltime, 250);  // never the air-controlled 300
    EXPECT_EQ(m.areanum, kHigh);
  }
  EXPECT_EQ(thrown, 1);
}

TEST_F(ReachSpecialTest, WeaponJumpTargets) {
  LoadPadWorld(Pad("t", "64 64 192") +
               "{ \"classname\" \"item_quad\" \"origin\" \"200 64 230\" }\n"
               "{ \"classname\" \"item_health\" \"origin\" \"200 64 30\" }\n");
  // Marked at the start: the quad's area and the pad.
  for (int area = 1; area < aasworld.numareas; ++area)
    EXPECT_EQ((aasworld.areasettings[area].areaflags & AREA_WEAPONJUMP) != 0,
              area == kPad || area == kHigh)
        << area;
}

TEST_F(ReachSpecialTest, TheWeaponJumpAreaCountIsPrinted) {
  MapWriter map;
  map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
  map.AddBrush({-64, -64, -64}, {320, 192, -24}, 0);
  map.BuildTree();
  map.SetEntityText("{ \"classname\" \"item_quad\" \"origin\" \"64 64 30\" }\n");
  LoadCollisionWorld(map);
  xorm_test::BoxWorld world =
      xorm_test::BuildBoxWorld({ReachRoom(0, 128, 0, 128, 0, 64),
                                ReachRoom(128, 256, 0, 128, 0, 64, 6, AREACONTENTS_JUMPPAD)});
  world.spec.reaches.clear();
  dir().Write(std::string("base/") + kGameDir + "/maps/q.aas", xorm_test::BuildNavFile(world.spec));
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  TakePrints();
  ASSERT_EQ(Call(131, {Word("q")}), 0);
  EXPECT_NE(TakePrintText().find("1:2 weapon jump areas\n"), std::string::npos);
  EXPECT_TRUE(aasworld.areasettings[1].areaflags & AREA_WEAPONJUMP);
}

TEST_F(ReachSpecialTest, TheJumpPadThatCarriesAFloatingItem) {
  LoadPadWorld(Pad("t", "64 64 292"));
  RunToEnd();
  const float mins[3] = {-15, -15, -15}, maxs[3] = {15, 15, 15};
  const float above[3] = {64, 64, 150}, aside[3] = {200, 64, 300};
  EXPECT_EQ(AAS_JumpPadLaunchArea(above, mins, maxs), kPad);
  EXPECT_EQ(AAS_JumpPadLaunchArea(aside, mins, maxs), 0);
}

// A rocket jump from a floor (1, nav z 0) onto a high floor (2, 3 joined
// into one area with two ground faces) 160 higher beside it, whose quad
// damage item makes it a target.
TEST_F(ReachSpecialTest, ARocketJumpOntoAHighFloor) {
  MapWriter map;
  map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
  map.AddBrush({-64, -64, -64}, {1024, 320, -24}, 0);
  map.AddBrush({256, 0, -24}, {768, 256, 136}, 0);
  map.BuildTree();
  map.SetEntityText("{ \"classname\" \"item_quad\" \"origin\" \"600 128 200\" }\n");
  LoadCollisionWorld(map);
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld({ReachRoom(0, 256, 0, 256, 0, 512),
                                                        ReachRoom(256, 512, 0, 256, 160, 512),
                                                        ReachRoom(512, 768, 0, 256, 160, 512)});
  xorm_test::JoinAreas(world.spec, {0, 1, 2, 2});
  world.spec.reaches.clear();
  Load(world.spec);
  ASSERT_TRUE(aasworld.areasettings[2].areaflags & AREA_WEAPONJUMP);
  RunToEnd();
  int rocket = 0;
  for (const navReach_t &m : MovesFrom(1)) {
    if (m.traveltype != TRAVEL_ROCKETJUMP) continue;
    ++rocket;
    EXPECT_EQ(m.areanum, 2);
    EXPECT_EQ(m.traveltime, 500);  // rs_rocketjump
    // From below the floor's centre to the middle of the first ground face.
    EXPECT_NEAR(m.start[0], 128, 0.01f);
    EXPECT_NEAR(m.start[2], 0, 0.5f);
    EXPECT_NEAR(m.end[0], 384, 0.01f);
    EXPECT_NEAR(m.end[2], 160, 0.01f);
  }
  EXPECT_EQ(rocket, 1);
  // Nothing aims back down at the floor, which no item marks.
  for (const navReach_t &m : MovesFrom(2)) EXPECT_NE(m.traveltype, TRAVEL_ROCKETJUMP);
}

// The grapple from a floor (1) to the back wall of a ledge (2) 220 above
// it to the west, with the wall of the world map 15 units behind the
// ledge's face, 85 behind it, or of sky.
TEST_F(ReachSpecialTest, GrappleToAWallThatHoldsTheHook) {
  struct {
    const char *name;
    float wallX;
    int surfaceFlags;
    bool hooks;
  } cases[] = {
      {"near wall", -143, 0, true},
      {"far wall", -213, 0, false},
      {"sky", -143, 0x4, false},
  };
  Store("grapplereach", "1");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    MapWriter map;
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddShader("textures/test/wall", c.surfaceFlags, CONTENTS_SOLID_BIT);
    map.AddBrush({-320, -64, -64}, {576, 320, -24}, 0);
    map.AddBrush({-320, 0, -24}, {0, 256, 196}, 0);
    map.AddBrush({c.wallX - 64, 0, 196}, {c.wallX, 256, 600}, 1);
    map.BuildTree();
    LoadCollisionWorld(map);
    LoadWithoutMoves({ReachRoom(0, 512, 0, 256, 0, 512), ReachRoom(-128, 0, 0, 256, 220, 512)});
    RunToEnd();
    std::vector<navReach_t> hooks;
    for (const navReach_t &m : MovesFrom(1))
      if (m.traveltype == TRAVEL_GRAPPLEHOOK) hooks.push_back(m);
    if (!c.hooks) {
      EXPECT_TRUE(hooks.empty());
      continue;
    }
    ASSERT_EQ(hooks.size(), 1u);
    const navReach_t &m = hooks[0];
    EXPECT_EQ(m.areanum, 2);
    // The ledge's back face, at x -128, faces the floor.
    const navFace_t &face = aasworld.faces[std::abs(m.facenum)];
    EXPECT_EQ(aasworld.planes[face.planenum].normal[0], 1);
    EXPECT_EQ(aasworld.planes[face.planenum].dist, -128);
    // From the floor below the room's centre to where the hook holds.
    EXPECT_NEAR(m.start[0], 256, 0.01f);
    EXPECT_NEAR(m.end[0], -143, 0.2f);
    EXPECT_NEAR(m.end[2], 366, 0.01f);
    const double rise = 366.0 - m.start[2];
    EXPECT_NEAR(m.traveltime, std::trunc(std::sqrt(399.0 * 399 + rise * rise) * 0.25 + 500), 1);
  }
}

TEST_F(ReachSpecialTest, EveryEntityPathReleasesItsLinks) {
  // A pad that throws, one straight up, one without a target and a
  // teleporter over the pad, which is no teleporter area; once with the
  // heap used up before the final step, which ends the pads at the first
  // move.
  const std::string entities =
      Pad("t", "240 64 392") +
      "{ \"classname\" \"trigger_push\" \"model\" \"*1\" \"target\" \"u\" }\n"
      "{ \"classname\" \"target_position\" \"targetname\" \"u\" \"origin\" \"64 64 292\" }\n"
      "{ \"classname\" \"trigger_push\" \"model\" \"*1\" \"target\" \"none\" }\n"
      "{ \"classname\" \"trigger_teleport\" \"model\" \"*1\" \"target\" \"d\" }\n"
      "{ \"classname\" \"misc_teleporter_dest\" \"targetname\" \"d\" \"origin\" \"200 64 30\" }\n";
  auto expectNoLinks = [](int freeLinks) {
    EXPECT_EQ(aasworld.numfreelinks, freeLinks);
    for (int area = 0; area < aasworld.numareas; ++area)
      for (const navAreaLink_t *l = aasworld.arealinkedentities[area]; l; l = l->next_ent)
        EXPECT_NE(l->entnum, -1) << area;
  };
  for (bool exhausted : {false, true}) {
    SCOPED_TRACE(exhausted);
    LoadPadWorld(entities);
    const int freeLinks = aasworld.numfreelinks;
    while (aasworld.reachabilityareas < aasworld.numareas + 1 && AAS_ReachabilityStep()) {
    }
    if (exhausted)
      while (AAS_TakeReach()) {
      }
    TakePrints();
    AAS_ReachabilityStep();
    const std::string printed = TakePrintText();
    EXPECT_EQ(printed.find("found a trigger_push with velocity 0.000000") == std::string::npos,
              exhausted);
    expectNoLinks(freeLinks);
    const float mins[3] = {-15, -15, -15}, maxs[3] = {15, 15, 15}, above[3] = {64, 64, 150};
    EXPECT_EQ(AAS_JumpPadLaunchArea(above, mins, maxs), kPad);
    expectNoLinks(freeLinks);
  }
}

}  // namespace
