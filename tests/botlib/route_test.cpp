// Routing over box-room worlds with hand-written moves: route times within
// and across clusters, switching areas, the caches and the route cache file.
#include <filesystem>
#include <random>

#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/byte_mutation.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

using xorm_test::BoxWorld;
using xorm_test::NavBoxSpec;

class RouteTest : public xorm_test::BotLibHost {
 protected:
  // Loads the world as the map, whose completed file the library may
  // write below the home path (so a second world takes another name).
  void Load(const BoxWorld &world, const std::string &map = "w") {
    dir().Write(std::string("base/") + kGameDir + "/maps/" + map + ".aas",
                xorm_test::BuildNavFile(world.spec));
    if (!botlib.setup) ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word(map.c_str())}), 0);
    Call(130, {Word(0.1f)});
    ASSERT_EQ(Call(1), 1);
    TakePrints();
  }
  // Walking through dry areas.
  static constexpr int kWalk = TFL_WALK | TFL_AIR;
  int Time(int from, int to, int flags = kWalk, const float *origin = nullptr) {
    return int(Call(16, {from, Word(origin), to, flags}));
  }
  std::string RcdPath() const { return home() + "/" + kGameDir + "/maps/w.rcd"; }
};

TEST_F(RouteTest, TimesWithinACluster) {
  Load(xorm_test::CornerWorld());
  ASSERT_EQ(aasworld.numclusters, 2);
  const float origin[3] = {100, 128, 32};
  EXPECT_EQ(Time(1, 1), 1);
  EXPECT_EQ(Time(2, 3), 11);
  // 1 + the move into C + the walk across B (172.5 units, dry) + the move into B.
  EXPECT_EQ(Time(1, 3), 1 + 10 + 56 + 10);
  EXPECT_EQ(Time(1, 3, kWalk, origin), 77 + 49);  // 150 units inside A
  EXPECT_EQ(Time(1, 3, TFL_JUMP | TFL_AIR), 0);
  EXPECT_EQ(Time(1, 3, TFL_WALK), 0);  // dry areas need the air flag
  int time, reach;
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 1, kWalk, &time, &reach), 1);
  EXPECT_EQ(reach, 0);
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(1, nullptr, 3, kWalk, &time, &reach), 1);
  EXPECT_EQ(reach, aasworld.areasettings[1].firstreachablearea);
  EXPECT_EQ(Time(0, 3), 0);
  EXPECT_EQ(Time(1, 9), 0);
}

TEST_F(RouteTest, InAreaTimesByKind) {
  BoxWorld world = xorm_test::BuildBoxWorld(
      {xorm_test::RoomBox(0, 256), xorm_test::RoomBox(1000, 1256, 0, 256, 4),
       xorm_test::RoomBox(2000, 2256, 0, 256, 6, AREACONTENTS_WATER)});
  Load(world);
  const float a[3] = {0, 0, 0}, b[3] = {100, 0, 0}, near[3] = {1, 0, 0};
  EXPECT_EQ(AAS_InAreaTravelTime(1, a, b), 33);   // dry
  EXPECT_EQ(AAS_InAreaTravelTime(2, a, b), 130);  // crouch only
  EXPECT_EQ(AAS_InAreaTravelTime(3, a, b), 100);  // liquid
  EXPECT_EQ(AAS_InAreaTravelTime(1, a, near), 1);
  EXPECT_EQ(AAS_InAreaTravelTime(1, a, a), 1);
}

TEST_F(RouteTest, TimesAcrossAPortal) {
  Load(xorm_test::DoorwayWorld());
  ASSERT_EQ(aasworld.numportals, 2);
  ASSERT_EQ(aasworld.portals[1].areanum, 2);
  // The portal's crossing: 20 units between its moves, dry.
  EXPECT_EQ(aasworld.portalmaxtraveltimes[1], 6);
  int toPortal = Time(1, 2), fromPortal = Time(2, 3);
  EXPECT_EQ(toPortal, 11);
  EXPECT_EQ(fromPortal, 11);  // a portal of the goal's cluster: routed inside it
  EXPECT_EQ(Time(1, 3), toPortal + fromPortal + 1 + 6);
  EXPECT_EQ(Time(3, 1), 29);
  EXPECT_GT(aasworld.numportalcacheupdates, 0);
}

int SlotLength(const navRouteCache_t *cache) {
  int n = 0;
  for (; cache; cache = cache->next) ++n;
  return n;
}

TEST_F(RouteTest, SwitchingAreasAndCaches) {
  Load(xorm_test::CornerWorld());
  EXPECT_EQ(Time(1, 3), 77);
  EXPECT_EQ(Call(17, {2, 0}), 1);  // was enabled
  EXPECT_EQ(Time(1, 3), 0);
  EXPECT_EQ(Call(17, {2, -1}), 0);  // asks only
  EXPECT_EQ(Time(1, 3), 0);
  EXPECT_EQ(Call(17, {2, 1}), 0);
  EXPECT_EQ(Time(1, 3), 77);
  EXPECT_EQ(Call(17, {9, 1}), 0);

  // Two questions that differ only in their flags: two caches in one slot.
  Time(1, 3, kWalk | TFL_JUMP);
  const int goalNumber = aasworld.areasettings[3].clusterareanum;
  EXPECT_EQ(SlotLength(aasworld.clusterareacache[1][goalNumber]), 2);

  AAS_ReleaseRouting();
  AAS_SetUpRouting();
  Time(1, 3);
  AAS_PrintRoutingStats();
  EXPECT_EQ(TakePrintText(),
            "1:1 area cache updates\n1:0 portal cache updates\n1:97 bytes routing cache\n");
}

TEST_F(RouteTest, OldestCachesGoFirstButPortalGoalsStay) {
  Load(xorm_test::DoorwayWorld());
  Time(1, 2);  // an area cache for the portal goal, built first
  Time(2, 1);  // then one for A
  const int64_t before = aasworld.routingcachesize;
  ASSERT_EQ(AAS_DropOldestRouteCache(), 1);
  EXPECT_EQ(aasworld.routingcachesize, before - (88 + 3 * 2));
  EXPECT_NE(aasworld.clusterareacache[1][aasworld.portals[1].clusterareanum[0]], nullptr);
  EXPECT_EQ(aasworld.clusterareacache[1][aasworld.areasettings[1].clusterareanum], nullptr);
  EXPECT_EQ(AAS_DropOldestRouteCache(), 0);
  EXPECT_EQ(Time(1, 2), 11);
}

TEST_F(RouteTest, TheRouteCacheFile) {
  Load(xorm_test::DoorwayWorld());
  const int time = Time(1, 3);
  const int64_t bytes = aasworld.routingcachesize;
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("saveroutingcache"), Word("1")});
  Call(130, {Word(0.2f)});
  EXPECT_EQ(TakePrintText(), "1:\nroute cache written to maps/w.rcd\n1:written " +
                                 std::to_string(bytes) + " bytes of routing cache\n");
  ASSERT_TRUE(std::filesystem::exists(RcdPath()));

  // The next set-up reads it: the same times without building a cache.
  Call(131, {Word("w")});
  Call(130, {Word(0.3f)});
  TakePrints();
  EXPECT_EQ(aasworld.routingcachesize, bytes);
  EXPECT_EQ(Time(1, 3), time);
  EXPECT_EQ(aasworld.numareacacheupdates, 0);
  EXPECT_EQ(aasworld.numportalcacheupdates, 0);

  // Another world of the same name: the file is ignored silently.
  BoxWorld changed = xorm_test::DoorwayWorld();
  changed.spec.areas[1].center[0] += 1;
  dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
              xorm_test::BuildNavFile(changed.spec));
  std::filesystem::remove(home() + "/" + kGameDir + "/maps/w.aas");
  Call(131, {Word("w")});
  Call(130, {Word(0.4f)});
  EXPECT_EQ(TakePrintText().find("route cache"), std::string::npos);
  EXPECT_EQ(aasworld.routingcachesize, 0);

  const std::string good = dir().Read("home/" + std::string(kGameDir) + "/maps/w.rcd");
  const struct {
    std::string bytes;
    const char *printed;
  } bad[] = {{"XERC" + good.substr(4), "4:maps/w.rcd is not a route cache dump\n"},
             {good.substr(0, 4) + std::string("\3\0\0\0", 4) + good.substr(8),
              "4:route cache dump has wrong version 3, should be 2\n"},
             {"MER", "4:maps/w.rcd is not a route cache dump\n"}};
  for (const auto &c : bad) {
    dir().Write("home/" + std::string(kGameDir) + "/maps/w.rcd", c.bytes);
    Call(131, {Word("w")});
    TakePrints();
    Call(130, {Word(0.5f)});
    std::string printed = TakePrintText();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
  }
}

// Damaged route cache files against a fixed world, inside the sanitizers:
// whatever is read stays inside the world's caches.
TEST_F(RouteTest, MutatedRouteCacheFiles) {
  Load(xorm_test::DoorwayWorld());
  Time(1, 3);
  Time(3, 1);
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("saveroutingcache"), Word("1")});
  Call(130, {Word(0.2f)});
  const std::string good = dir().Read("home/" + std::string(kGameDir) + "/maps/w.rcd");
  std::mt19937 rng(77);
  for (int round = 0; round < 150; ++round) {
    dir().Write("home/" + std::string(kGameDir) + "/maps/w.rcd",
                xorm_test::MutateBytes(good, rng, {0, 1, 2, 3, 88, 0xFF, 0xFFFFFFFF}, 4));
    Call(131, {Word("w")});
    Call(130, {Word(1.0f + float(round))});
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) Time(a, b);
  }
  TakePrints();
}

}  // namespace

namespace {

TEST_F(RouteTest, AnAreaWithMoreThan128Moves) {
  BoxWorld world = xorm_test::CornerWorld();
  std::vector<xorm_test::NavMove> moves(129, {1, 2, {250, 128, 32}, {262, 128, 32}});
  moves.push_back({2, 1, {262, 128, 32}, {250, 128, 32}});
  moves.push_back({2, 3, {384, 250, 32}, {384, 262, 32}});
  moves.push_back({3, 2, {384, 262, 32}, {384, 250, 32}});
  xorm_test::SetMoves(world, moves);
  dir().Write(std::string("base/") + kGameDir + "/maps/w.aas", xorm_test::BuildNavFile(world.spec));
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  ASSERT_EQ(Call(131, {Word("w")}), 0);
  TakePrints();
  Call(130, {Word(0.1f)});
  EXPECT_NE(TakePrintText().find("2:area 1 has more than 128 reachabilities\n"), std::string::npos);
  EXPECT_EQ(aasworld.reversedreachability[2].numlinks, 128 + 1);  // A's first 128 and C's
  EXPECT_EQ(Time(1, 3), 77);
}

}  // namespace

namespace {

// A goal entered from more than 128 areas: its row of in-area times has one
// entry for each entering move (the sanitizers watch the reads).
TEST_F(RouteTest, AGoalEnteredFromManyAreas) {
  std::vector<NavBoxSpec> rooms{xorm_test::RoomBox(0, 256)};
  std::vector<xorm_test::NavMove> moves;
  for (int i = 0; i < 140; ++i) {
    float x = 300 + 100 * float(i);
    rooms.push_back(xorm_test::RoomBox(x, x + 64, 0, 64));
    moves.push_back({i + 2, 1, {x + 10, 32, 32}, {128, 128, 32}, 2, 10 + i});
    moves.push_back({1, i + 2, {128, 128, 32}, {x + 10, 32, 32}});
  }
  BoxWorld world = xorm_test::BuildBoxWorld(rooms);
  xorm_test::SetMoves(world, moves);
  Load(world);
  EXPECT_EQ(aasworld.reversedreachability[1].numlinks, 140);
  for (int i = 0; i < 140; ++i) EXPECT_EQ(Time(i + 2, 1), 1 + 10 + i) << i;
  EXPECT_EQ(Time(2, 3), 1 + 10 + 1 + 10);  // out of the hub, across it (0 units: 1), in
  EXPECT_EQ(Time(2, 141), 0);              // the hub's 140th move is past the first 128 it enters
}

}  // namespace

namespace {

// A and G lie in one cluster (both reached from R), but the only way from A
// to G leaves it through the doorway P and comes back through Q.
TEST_F(RouteTest, ARouteThatLeavesItsCluster) {
  using xorm_test::RoomBox;
  BoxWorld world =
      xorm_test::BuildBoxWorld({RoomBox(2000, 2256), RoomBox(0, 256), RoomBox(256, 288),
                                RoomBox(288, 544), RoomBox(544, 576), RoomBox(576, 832)});
  const xorm_test::BoxVec c = {0, 128, 32};
  auto at = [&](float x) { return xorm_test::BoxVec{x, c[1], c[2]}; };
  xorm_test::SetMoves(world, {{1, 2, at(2010), at(100)},
                              {1, 6, at(2010), at(700)},
                              {2, 3, at(250), at(262)},
                              {3, 4, at(282), at(294)},
                              {4, 3, at(294), at(282)},
                              {4, 5, at(538), at(550)},
                              {5, 6, at(570), at(582)},
                              {6, 5, at(582), at(570)}});
  Load(world);
  ASSERT_EQ(aasworld.areasettings[2].cluster, aasworld.areasettings[6].cluster);
  ASSERT_LT(aasworld.areasettings[3].cluster, 0);
  ASSERT_LT(aasworld.areasettings[5].cluster, 0);
  int time, reach;
  ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(2, nullptr, 6, kWalk, &time, &reach), 1);
  EXPECT_EQ(reach, aasworld.areasettings[2].firstreachablearea);  // into the doorway P
  EXPECT_GT(time, 40);                                            // four moves of 10
  EXPECT_GT(aasworld.numportalcacheupdates, 0);
}

}  // namespace

namespace {

// Questions to ever new goals pass the fixed 12 MiB: before each question
// the least recently used caches go, but never the area cache of a portal
// goal, and the routes stay right.
TEST_F(RouteTest, QuestionsPastTwelveMiBDropTheOldestCaches) {
  const xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(2, 1, 40);
  Load(rooms.world);
  ASSERT_EQ(aasworld.numclusters, 3);
  const int door = rooms.doorways.at(0);
  ASSERT_LT(aasworld.areasettings[door].cluster, 0);
  auto slot = [](int cluster, int goal) {
    return aasworld.clusterareacache[cluster][AAS_ClusterAreaNum(cluster, goal)];
  };
  const int home = rooms.Tile(0, 0, 0, 0), homeCluster = aasworld.areasettings[home].cluster;
  ASSERT_GT(Time(home, door), 0);  // the portal goal's area cache, built first
  const navRouteCache_t *portalGoal = slot(homeCluster, door);
  ASSERT_NE(portalGoal, nullptr);

  // Every tile of both rooms, asked from a corner of its room: 11 per step
  // (a walk of 10 and the step across the tile between two walks).
  std::vector<int> goals;
  for (int i = 0; i < 2; ++i)
    for (int x = 0; x < 40; ++x)
      for (int y = 0; y < 40; ++y)
        if (x + y) goals.push_back(rooms.Tile(i, 0, x, y));
  auto ask = [&](int goal) {
    int i = (goal - 1) / (40 * 40), x = (goal - 1) % (40 * 40) / 40, y = (goal - 1) % 40;
    return Time(rooms.Tile(i, 0, 0, 0), goal) == 11 * (x + y);
  };
  const int64_t oneCache = 88 + 3 * aasworld.clusters[homeCluster].numreachabilityareas;
  int64_t most = 0;
  for (size_t g = 0; g < goals.size(); ++g) {
    ASSERT_TRUE(ask(goals[g])) << g;
    most = std::max(most, aasworld.routingcachesize);
    if (g == 2000) {
      ASSERT_TRUE(ask(goals[0]));  // the first goal, used again
    }
  }
  EXPECT_GT(most, 12 << 20);
  EXPECT_LT(most, 0xC00001 + oneCache);  // one question builds past the limit, no more

  // The goals that went are exactly the ones used longest ago.
  auto kept = [&](size_t g) {
    return slot(aasworld.areasettings[goals[g]].cluster, goals[g]) != nullptr;
  };
  size_t firstKept = 1;
  while (firstKept < goals.size() && !kept(firstKept)) ++firstKept;
  EXPECT_GT(firstKept, 100u);
  EXPECT_LT(firstKept, 2000u);
  for (size_t g = firstKept; g < goals.size(); ++g) ASSERT_TRUE(kept(g)) << g;
  EXPECT_TRUE(kept(0));
  EXPECT_EQ(slot(homeCluster, door), portalGoal);

  // Survivors answer without building anything (the question first drops
  // the oldest, as the total is past the limit); a dropped goal is built again.
  const int updates = aasworld.numareacacheupdates;
  EXPECT_TRUE(ask(goals[0]));
  EXPECT_GT(Time(home, door), 0);
  EXPECT_TRUE(ask(goals.back()));
  EXPECT_EQ(aasworld.numareacacheupdates, updates);
  EXPECT_TRUE(ask(goals[1]));
  EXPECT_EQ(aasworld.numareacacheupdates, updates + 1);
}

}  // namespace

namespace {

// Routes to a portal area come from both of its clusters. In a ring of
// four one-tile rooms two doorways of one room are a walk through that
// room apart (10 in, 1 across its middle, 10 out, 1 to start and 1 for
// the portal cache) whichever of them is the goal; in a row of four rooms
// the first doorway is reached from the last room, behind its back side.
// Every move of these worlds has a twin the other way, so every time must
// be the same both ways.
TEST_F(RouteTest, PortalGoalsAreReachedFromBothOfTheirClusters) {
  const xorm_test::TiledRooms ring = xorm_test::TiledRoomsWorld(2, 2, 1);
  Load(ring.world);
  ASSERT_EQ(aasworld.numportals, 5);
  for (int a = 1; a < aasworld.numareas; ++a)
    for (int b = 1; b < aasworld.numareas; ++b) EXPECT_EQ(Time(a, b), Time(b, a)) << a << " " << b;
  // Doorways 6 and 7 both open into room 2, behind the first one's back.
  ASSERT_EQ(aasworld.portals[2].areanum, 6);
  ASSERT_EQ(aasworld.portals[2].backcluster, aasworld.areasettings[2].cluster);
  EXPECT_EQ(Time(7, 6), 23);
  EXPECT_EQ(Time(6, 7), 23);

  const xorm_test::TiledRooms row = xorm_test::TiledRoomsWorld(4, 1, 3);
  Load(row.world, "row");
  const int first = row.doorways.at(0), last = row.Tile(3, 0, 1, 1);
  ASSERT_LT(aasworld.areasettings[first].cluster, 0);
  EXPECT_GT(Time(last, first), 0);
  EXPECT_EQ(Time(last, first), Time(first, last));
}

}  // namespace

namespace {

// A bot standing in a doorway of a row of four rooms is sent toward its
// goal, into whichever of the doorway's rooms lies on the way, with the
// portal cache's time; route prediction then walks the route to its end.
TEST_F(RouteTest, AStartInAPortalTakesTheMoveTowardItsGoal) {
  const xorm_test::TiledRooms row = xorm_test::TiledRoomsWorld(4, 1, 3);
  Load(row.world);
  for (int door : row.doorways) ASSERT_LT(aasworld.areasettings[door].cluster, 0) << door;
  // Inside room i: its middle tile, and the tiles beside its doorways.
  auto middle = [&](int i) { return row.Tile(i, 0, 1, 1); };
  auto west = [&](int i) { return row.Tile(i, 0, 0, 1); };
  auto east = [&](int i) { return row.Tile(i, 0, 2, 1); };
  const struct {
    int from, to, toward;
  } cases[] = {
      {row.doorways[0], middle(3), west(1)}, {row.doorways[0], middle(0), east(0)},
      {row.doorways[2], middle(0), east(2)}, {row.doorways[1], middle(3), west(2)},
      {row.doorways[1], middle(0), east(1)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    int time, reach;
    ASSERT_EQ(AAS_AreaTravelTimeToGoalArea(c.from, nullptr, c.to, kWalk, &time, &reach), 1);
    EXPECT_EQ(aasworld.reachability[reach].areanum, c.toward);
    EXPECT_EQ(time, Time(c.from, c.to));
    navRoutePrediction_t route{};
    const float *origin = aasworld.areas[c.from].center;
    EXPECT_EQ(AAS_FollowRoute(&route, c.from, origin, c.to, kWalk, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(route.stopevent, 0);
  }
}

}  // namespace
