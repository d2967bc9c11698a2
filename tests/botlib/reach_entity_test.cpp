// The moves that come from teleporter triggers and platforms. Teleporters
// over a box-room world with its world map: two teleporter areas side by
// side (1, 2), a room to land in (3) and a jump pad area (4), the triggers
// as inline models over the first teleporter area (model 1) and over both
// (model 2), and the entity texts of each case.
#include <algorithm>
#include <cmath>

#include "support/map_writer.h"
#include "support/reach_worlds.h"

namespace {

using xorm_test::MapWriter;
using xorm_test::ReachRoom;

const char *const kWorld = "{ \"classname\" \"worldspawn\" }\n";

class ReachEntityTest : public xorm_test::ReachHost {
 protected:
  void LoadTeleporterWorld(const std::string &entities) {
    MapWriter map;
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddShader("textures/test/trigger", 0, 0x40000000);
    map.AddBrush({-64, -64, -64}, {1216, 320, -24}, 0);
    map.BuildTree();
    map.EndWorld();
    map.AddModel(map.AddBrush({16, 16, -24}, {96, 112, 40}, 1), 1);
    map.AddModel(map.AddBrush({16, 16, -24}, {240, 112, 40}, 1), 1);
    map.SetEntityText(kWorld + entities);
    LoadCollisionWorld(map);
    LoadWithoutMoves({
        ReachRoom(0, 128, 0, 128, 0, 64, 6, AREACONTENTS_TELEPORTER),
        ReachRoom(128, 256, 0, 128, 0, 64, 6, AREACONTENTS_TELEPORTER),
        ReachRoom(512, 768, 0, 256, 0, 128),
        ReachRoom(1024, 1152, 0, 128, 0, 64, 6, AREACONTENTS_JUMPPAD),
    });
  }
  static std::string Entity(const std::string &pairs) { return "{ " + pairs + " }\n"; }
  // Runs the computation up to its final step and returns what that step
  // printed before its closing line.
  static std::string FinalStepPrints() {
    while (aasworld.reachabilityareas < aasworld.numareas + 1 && AAS_ReachabilityStep()) {
    }
    TakePrints();
    AAS_ReachabilityStep();
    std::string text = TakePrintText();
    const std::string tail = "1:calculating clusters...\n";
    if (text.size() >= tail.size() && !text.compare(text.size() - tail.size(), tail.size(), tail))
      text.resize(text.size() - tail.size());
    return text;
  }
};

TEST_F(ReachEntityTest, TeleporterTriggersAndTheirDestinations) {
  const std::string dest = Entity(
      "\"classname\" \"misc_teleporter_dest\" \"targetname\" \"d\" \"origin\" \"600 128 40\" "
      "\"angle\" \"90\"");
  const std::string teleport =
      Entity("\"classname\" \"trigger_teleport\" \"model\" \"*1\" \"target\" \"d\"");
  const char *model1 = "1:trigger_teleport model = \"*1\"\n";
  struct {
    const char *name;
    std::string entities;
    std::string printed;
    int moves;  // teleports into the destination area
    int type, destArea;
  } cases[] = {
      {"plain", teleport + dest, model1, 1, TRAVEL_TELEPORT, 3},
      {"no target", Entity("\"classname\" \"trigger_teleport\" \"model\" \"*1\""),
       std::string(model1) + "3:trigger_teleport at 0 0 0 without target\n", 0, 0, 3},
      {"no destination", teleport,
       std::string(model1) + "3:teleporter without misc_teleporter_dest (d)\n", 0, 0, 3},
      {"destination without origin",
       teleport + Entity("\"classname\" \"misc_teleporter_dest\" \"targetname\" \"d\""),
       std::string(model1) + "3:teleporter destination (d) without origin\n", 0, 0, 3},
      {"destination in solid",
       teleport + Entity("\"classname\" \"misc_teleporter_dest\" \"targetname\" \"d\" \"origin\" "
                         "\"300 64 32\""),
       std::string(model1) + "3:teleporter destination (d) in solid\n", 0, 0, 3},
      {"multiple without teleporter",
       Entity("\"classname\" \"trigger_multiple\" \"model\" \"*1\" \"target\" \"x\"") + dest,
       "1:trigger_multiple model = \"*1\"\n", 0, 0, 3},
      {"multiple through a teleporter",
       Entity("\"classname\" \"trigger_multiple\" \"model\" \"*1\" \"target\" \"x\"") +
           Entity("\"classname\" \"target_teleporter\" \"targetname\" \"x\" \"target\" \"d\"") +
           dest,
       "1:trigger_multiple model = \"*1\"\n", 1, TRAVEL_TELEPORT, 3},
      {"two areas",
       Entity("\"classname\" \"trigger_teleport\" \"model\" \"*2\" \"target\" \"d\" "
              "\"bot_notteam\" \"2\"") +
           dest,
       "1:trigger_teleport model = \"*2\"\n", 2, TRAVEL_TELEPORT | TRAVELFLAG_NOTTEAM2, 3},
      {"into a jump pad area",
       teleport + Entity("\"classname\" \"misc_teleporter_dest\" \"targetname\" \"d\" "
                         "\"origin\" \"1088 64 32\" \"angle\" \"90\""),
       model1, 1, TRAVEL_TELEPORT, 4},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoadTeleporterWorld(c.entities);
    EXPECT_EQ(FinalStepPrints(), c.printed);
    int found = 0;
    for (int area : {1, 2}) {
      const navReach_t *m = MoveTo(area, c.destArea);
      if (!m) continue;
      ++found;
      EXPECT_EQ(m->traveltype, c.type);
      EXPECT_EQ(m->traveltime, 50);
      // From the trigger box's centre.
      EXPECT_NEAR(m->start[2], 8, 0.01f);
      if (c.destArea == 4) {
        // A jump pad area keeps the destination as it is.
        EXPECT_NEAR(m->end[0], 1088, 0.01f);
        EXPECT_NEAR(m->end[2], 32, 0.01f);
      } else {
        // Thrown out at (0, 400, 0) from 40 up: down on the floor, moved
        // along y alone.
        EXPECT_NEAR(m->end[0], 600, 0.01f);
        EXPECT_GT(m->end[1], 200);
        EXPECT_NEAR(m->end[2], 0.25f, 0.1f);
      }
    }
    EXPECT_EQ(found, c.moves);
  }
}

// A platform 10 units high between its bounds, without "lip" and "height",
// in a floor (1) beside a raised floor (3) level with its top, open air
// over it (2).
class ReachPlatformTest : public ReachEntityTest {
 protected:
  void LoadPlatformWorld(const std::string &entities) {
    MapWriter map;
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddBrush({-192, -64, -64}, {256, 128, -24}, 0);
    map.AddBrush({64, 0, -24}, {192, 64, -16}, 0);
    map.BuildTree();
    map.EndWorld();
    map.AddModel(map.AddBrush({0, 0, -24}, {64, 64, -16}, 0), 1);
    map.SetEntityText(kWorld + entities);
    LoadCollisionWorld(map);
    LoadWithoutMoves({xorm_test::ReachRoom(-128, 0, 0, 64, 0, 64),
                      xorm_test::ReachRoom(0, 64, 0, 64, 8, 72),
                      xorm_test::ReachRoom(64, 192, 0, 64, 8, 72)});
  }
};

TEST_F(ReachPlatformTest, APlatformLiftsFromTheFloorToTheRaisedFloor) {
  LoadPlatformWorld(Entity("\"classname\" \"func_plat\" \"model\" \"*1\""));
  EXPECT_EQ(FinalStepPrints(), "");
  // Height 10 - 8 = 2, time 2 × 100 / 200 + 50; from 24 beyond the bottom
  // point (-2, 32, 1) away from the platform's foot (32, 32, -15), to the
  // first ring's point (70, 32) raised onto the raised floor.
  const navReach_t *lift = MoveTo(1, 3);
  ASSERT_NE(lift, nullptr);
  EXPECT_EQ(lift->traveltype, TRAVEL_ELEVATOR);
  EXPECT_EQ(lift->facenum, 1);
  EXPECT_EQ(lift->edgenum, 2);
  EXPECT_EQ(lift->traveltime, 51);
  const float along = -2 - 24 * 34 / std::sqrt(34.0f * 34 + 16 * 16);
  EXPECT_NEAR(lift->start[0], along, 0.01f);
  EXPECT_NEAR(lift->start[1], 32, 0.01f);
  EXPECT_NEAR(lift->start[2], 1, 0.01f);
  EXPECT_NEAR(lift->end[0], 70, 0.01f);
  EXPECT_NEAR(lift->end[1], 32, 0.01f);
  EXPECT_NEAR(lift->end[2], 11, 0.01f);
}

TEST_F(ReachPlatformTest, BrokenPlatformsAreSkippedWithAMessage) {
  const struct {
    const char *pairs, *printed;
  } cases[] = {
      {"\"classname\" \"func_plat\"", "3:func_plat without model\n"},
      {"\"classname\" \"func_plat\" \"model\" \"*0\"", "3:func_plat with invalid model number\n"}};
  for (const auto &c : cases) {
    LoadPlatformWorld(Entity(c.pairs));
    EXPECT_EQ(FinalStepPrints(), c.printed);
  }
}

// Bobbing platforms as inline model 1 over a shaft or a pit, the floors
// beside both ends of the motion. A platform's top stands a body 29 above
// the middle of its model (half of its 10-unit bounds and 24).
class ReachBobbingTest : public ReachEntityTest {
 protected:
  void LoadBobbingWorld(const float (&brushMins)[3], const float (&brushMaxs)[3],
                        const std::vector<xorm_test::NavBoxSpec> &boxes,
                        const std::string &entities) {
    MapWriter map;
    map.AddShader("textures/test/floor", 0, CONTENTS_SOLID_BIT);
    map.AddBrush({-64, -64, -600}, {960, 128, -524}, 0);
    map.BuildTree();
    map.EndWorld();
    map.AddModel(map.AddBrush({brushMins[0], brushMins[1], brushMins[2]},
                              {brushMaxs[0], brushMaxs[1], brushMaxs[2]}, 0),
                 1);
    map.SetEntityText(kWorld + entities);
    LoadCollisionWorld(map);
    LoadWithoutMoves(boxes);
  }
  // A platform bobbing 80 up and down in a shaft (2) between a floor (1)
  // at its lower end and a floor (3) 160 higher at its upper end.
  void LoadShaft(const std::string &pairs) {
    LoadBobbingWorld({256, 0, 47}, {320, 64, 55},
                     {ReachRoom(0, 256, 0, 64, 0, 64), ReachRoom(256, 320, 0, 64, -64, 256),
                      ReachRoom(320, 576, 0, 64, 160, 224)},
                     Entity("\"classname\" \"func_bobbing\" \"model\" \"*1\" " + pairs));
  }
  // A platform swinging 128 along x across a pit (2) between two floors
  // (1 and 3) level with its top.
  void LoadPit(const std::string &pairs) {
    LoadBobbingWorld({384, 0, -33}, {448, 64, -25},
                     {ReachRoom(0, 256, 0, 64, 0, 64), ReachRoom(256, 576, 0, 64, -500, 64),
                      ReachRoom(576, 832, 0, 64, 0, 64)},
                     Entity("\"classname\" \"func_bobbing\" \"model\" \"*1\" " + pairs));
  }
  static std::vector<navReach_t> Bobbing(int from) {
    std::vector<navReach_t> found;
    for (const navReach_t &m : MovesFrom(from))
      if ((m.traveltype & 0xFFFFFF) == TRAVEL_FUNCBOB) found.push_back(m);
    return found;
  }
};

TEST_F(ReachBobbingTest, AVerticalPlatformOnlyCarriesUpward) {
  // Spawn flag 0x8000 keeps the motion vertical and fills the top bit of
  // the packed face field.
  LoadShaft("\"height\" \"80\" \"spawnflags\" \"32768\" \"bot_notteam\" \"1\"");
  EXPECT_EQ(FinalStepPrints(), "");
  const std::vector<navReach_t> up = Bobbing(1);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].areanum, 3);
  EXPECT_EQ(up[0].traveltype, TRAVEL_FUNCBOB | TRAVELFLAG_NOTTEAM1);
  EXPECT_EQ(up[0].traveltime, 300);  // rs_funcbob
  EXPECT_EQ(up[0].facenum, int32_t(0x80000001u));
  // The motion's ends -29 and 131 (the model's middle 51 ± 80).
  EXPECT_EQ(up[0].edgenum, int32_t(0xFFE30083u));
  // Stepped 16 back from the edge beside the platform, off at the upper
  // floor's edge; both a unit up. (The spans of equally near points take
  // in the corners of the platform's top, which reach a unit past the
  // floors' edges: half a unit off.)
  EXPECT_NEAR(up[0].start[0], 240, 0.5f);
  EXPECT_NEAR(up[0].start[1], 32, 0.5f);
  EXPECT_NEAR(up[0].start[2], 2, 0.01f);
  EXPECT_NEAR(up[0].end[0], 320, 0.5f);
  EXPECT_NEAR(up[0].end[2], 161, 0.01f);
  EXPECT_TRUE(Bobbing(3).empty());
  EXPECT_TRUE(Bobbing(2).empty());
}

TEST_F(ReachBobbingTest, AHorizontalPlatformCarriesBothWays) {
  LoadPit("\"height\" \"128\" \"spawnflags\" \"1\"");
  EXPECT_EQ(FinalStepPrints(), "");
  const std::vector<navReach_t> there = Bobbing(1), back = Bobbing(3);
  ASSERT_EQ(there.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(there[0].areanum, 3);
  EXPECT_EQ(back[0].areanum, 1);
  for (const navReach_t *m : {&there[0], &back[0]}) {
    EXPECT_EQ(m->traveltype, TRAVEL_FUNCBOB);
    EXPECT_EQ(m->facenum, 0x10001);
  }
  // The ends along x, 416 ∓ 128, exchanged for the way back.
  EXPECT_EQ(there[0].edgenum, 288 << 16 | 544);
  EXPECT_EQ(back[0].edgenum, 544 << 16 | 288);
  EXPECT_NEAR(there[0].start[0], 240, 0.5f);
  EXPECT_NEAR(there[0].end[0], 576, 0.5f);
  EXPECT_NEAR(back[0].start[0], 592, 0.5f);
  EXPECT_NEAR(back[0].end[0], 256, 0.5f);
  // The candidates went back to the heap: only the stored moves were left
  // in use before the store.
  EXPECT_EQ(aasreach.heap, nullptr);
}

TEST_F(ReachBobbingTest, CandidateLinesAreDrawnOnlyForDevelopers) {
  for (const char *developer : {"0", "1"}) {
    SCOPED_TRACE(developer);
    BotLib_ResetForTests();
    Record() = xorm_test::BotHostRecord{};
    Store("bot_developer", developer);
    LoadPit("\"height\" \"128\" \"spawnflags\" \"1\"");
    RunToEnd();
    std::vector<int> colours;
    for (const auto &line : Record().lines) colours.push_back(line.second.color);
    std::sort(colours.begin(), colours.end());
    // Per pass one area steps on and one steps off.
    const std::vector<int> expected =
        *developer == '1' ? std::vector<int>{1, 1, 2, 2} : std::vector<int>{};
    EXPECT_EQ(colours, expected);
  }
}

TEST_F(ReachBobbingTest, BrokenPlatformsAreSkippedWithAMessage) {
  const struct {
    const char *pairs, *printed;
  } cases[] = {
      {"\"classname\" \"func_bobbing\"", "3:func_bobbing without model\n"},
      {"\"classname\" \"func_bobbing\" \"model\" \"*0\"",
       "3:func_bobbing with invalid model number\n"},
      {"\"classname\" \"func_bobbing\" \"model\" \"x-3\"",
       "3:func_bobbing with invalid model number\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.pairs);
    LoadBobbingWorld({384, 0, -33}, {448, 64, -25},
                     {ReachRoom(0, 256, 0, 64, 0, 64), ReachRoom(256, 576, 0, 64, -500, 64)},
                     Entity(c.pairs));
    EXPECT_EQ(FinalStepPrints(), c.printed);
    EXPECT_TRUE(Bobbing(1).empty());
  }
}

}  // namespace
