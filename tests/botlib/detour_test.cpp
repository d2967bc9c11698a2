// Alternative route goals over a ring of floor tiles: a start between two
// rows that both lead to a goal beside their far ends, and a two-room world
// with a doorway for the portal-only requests.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "support/botlib_host.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::BoxVec;
using xorm_test::BoxWorld;
using xorm_test::NavBoxSpec;

constexpr int kWalk = TFL_WALK | TFL_AIR;

// Rows of five tiles at y 0 (areas 1 to 5) and y 128 (6 to 10); the start
// (11) joins both rows' first tiles face to face; the goal (12) sits
// between the rows' last tiles without sharing a face, joined by moves;
// 13 lies apart with no moves at all.
BoxWorld Ring() {
  std::vector<NavBoxSpec> boxes;
  auto tile = [](float x, float y) { return NavBoxSpec{{x, y, 0}, {x + 64, y + 64, 64}}; };
  for (float y : {0.0f, 128.0f})
    for (int i = 0; i < 5; ++i) boxes.push_back(tile(float(i) * 64, y));
  boxes.push_back(tile(0, 64));
  boxes.push_back({{256, 72, 0}, {320, 120, 64}});
  boxes.push_back(tile(2000, 0));
  BoxWorld world = xorm_test::BuildBoxWorld(boxes);
  std::vector<xorm_test::NavMove> moves;
  auto centre = [&](int area) {
    const NavBoxSpec &b = boxes[size_t(area - 1)];
    return BoxVec{(b.mins[0] + b.maxs[0]) / 2, (b.mins[1] + b.maxs[1]) / 2, 32};
  };
  auto both = [&](int a, int b) {
    moves.push_back({a, b, centre(a), centre(b)});
    moves.push_back({b, a, centre(b), centre(a)});
  };
  for (int i = 1; i < 5; ++i) {
    both(i, i + 1);
    both(i + 5, i + 6);
  }
  both(11, 1);
  both(11, 6);
  both(5, 12);
  both(10, 12);
  xorm_test::SetMoves(world, moves);
  // Areas without ground make no portals: the ring stays one cluster.
  for (auto &settings : world.spec.settings) settings.flags &= ~AREA_GROUNDED;
  return world;
}

class DetourTest : public xorm_test::BotLibHost {
 protected:
  void Load(const BoxWorld &world) {
    dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
                xorm_test::BuildNavFile(world.spec));
    if (!botlib.setup) {
      ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    }
    ASSERT_EQ(Call(131, {Word("w")}), 0);
    Call(130, {Word(0.1f)});
    ASSERT_EQ(Call(1), 1);
    TakePrints();
  }
  // Through export slot 19, as the game module calls it.
  int Find(int start, int goal, navAltRouteGoal_t *out, int max, int type = 1) {
    const float *origin = aasworld.areas[start].center;
    return int(Call(19, {Word(origin), start, Word(origin), goal, kWalk, Word(out), max, type}));
  }
  static int Time(int from, const float *origin, int to) {
    return AAS_RouteTimeToArea(from, origin, to, kWalk);
  }
};

TEST_F(DetourTest, OneGoalPerPatchAtItsMiddle) {
  Load(Ring());
  const float *start = aasworld.areas[11].center;
  const int direct = Time(11, start, 12);
  ASSERT_GT(direct, 0);
  navAltRouteGoal_t goals[8];
  memset(goals, 0, sizeof(goals));
  int n = Find(11, 12, goals, 8);
  ASSERT_EQ(n, 3);
  // Each row's tiles near the goal make one patch, and the goal one more.
  // Rows A (2 to 5) and C (7 to 10) pass; the middles of their patches lie
  // halfway between 3 and 4 and between 8 and 9, and the first wins.
  const int want[3] = {3, 8, 12};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const navAltRouteGoal_t &g = goals[i];
    EXPECT_EQ(g.areanum, want[i]);
    EXPECT_EQ(memcmp(g.origin, aasworld.areas[want[i]].center, sizeof(g.origin)), 0);
    const int s = Time(11, start, want[i]), t = Time(want[i], nullptr, 12);
    EXPECT_EQ(g.starttraveltime, s);
    EXPECT_EQ(g.goaltraveltime, t);
    EXPECT_EQ(g.extratraveltime, uint16_t(s + t - direct));
  }
  EXPECT_EQ(goals[3].areanum, 0);

  // The maximum ends the search after that many patches.
  memset(goals, 0, sizeof(goals));
  ASSERT_EQ(Find(11, 12, goals, 1), 1);
  EXPECT_EQ(goals[0].areanum, 3);
  EXPECT_EQ(goals[1].areanum, 0);
}

TEST_F(DetourTest, NothingWithoutARouteOrRoomForAResult) {
  Load(Ring());
  navAltRouteGoal_t goals[4];
  memset(goals, 0xab, sizeof(goals));
  navAltRouteGoal_t untouched[4];
  memcpy(untouched, goals, sizeof(goals));
  EXPECT_EQ(Find(11, 13, goals, 4), 0);  // no route: every area fails the 110 % test
  EXPECT_EQ(Find(11, 12, goals, 0), 0);
  EXPECT_EQ(Find(11, 12, goals, -3), 0);
  EXPECT_EQ(Find(11, 0, goals, 4), 0);
  EXPECT_EQ(Find(11, 12, goals, 4, 0), 0);  // no type admits an area
  EXPECT_EQ(memcmp(goals, untouched, sizeof(goals)), 0);
}

TEST_F(DetourTest, PortalTypesOnlyConsiderPortalAreas) {
  // Two rooms of 3 × 3 tiles and the doorway between them, a portal.
  xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(2, 1, 3);
  Load(rooms.world);
  const int door = rooms.doorways.at(0);
  ASSERT_NE(aasworld.areasettings[door].contents & AREACONTENTS_CLUSTERPORTAL, 0);
  const int start = rooms.Tile(0, 0, 0, 1), goal = rooms.Tile(1, 0, 2, 1);
  navAltRouteGoal_t goals[8];
  for (int type : {2, 4}) {
    memset(goals, 0, sizeof(goals));
    ASSERT_EQ(Find(start, goal, goals, 8, type), 1) << type;
    EXPECT_EQ(goals[0].areanum, door);
  }
  // Every area of the world touches the next through faces: any area gives
  // one patch, whose middle is a tile of the goal's room.
  memset(goals, 0, sizeof(goals));
  ASSERT_EQ(Find(start, goal, goals, 8, 1), 1);
  EXPECT_EQ(goals[0].areanum, rooms.Tile(1, 0, 0, 1));
}

TEST_F(DetourTest, MidrangeAreasAreLogged) {
  std::filesystem::create_directories(home() + "/" + kGameDir);
  Store("bot_developer", "1");
  Store("log", "1");
  Load(Ring());
  navAltRouteGoal_t goals[8];
  ASSERT_EQ(Find(11, 12, goals, 8), 3);
  Call(BOTLIB_SLOT_STOP);
  std::ifstream in(home() + "/" + kGameDir + "/botlib.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("0 midrange area 2\r\n1 midrange area 3\r\n"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("8 midrange area 12\r\n"), std::string::npos);
}

}  // namespace
