// The moves that come from teleporter triggers and platforms. Teleporters
// over a box-room world with its world map: two teleporter areas side by
// side (1, 2), a room to land in (3) and a jump pad area (4), the triggers
// as inline models over the first teleporter area (model 1) and over both
// (model 2), and the entity texts of each case.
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

}  // namespace
