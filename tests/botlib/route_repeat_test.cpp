// Cross-cluster questions asked again and again from the same starts, as
// bots weighing many goals do: every answer, and the caches each question
// marks used, are those of the question asked on its own.
#include <array>
#include <vector>

#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

constexpr int kWalk = TFL_WALK | TFL_AIR;
constexpr float kTile = 64;

class RouteRepeatTest : public xorm_test::BotLibHost {
 protected:
  void Load(const xorm_test::BoxWorld &world) {
    dir().Write(std::string("base/") + kGameDir + "/maps/r.aas",
                xorm_test::BuildNavFile(world.spec));
    ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
    ASSERT_EQ(Call(131, {Word("r")}), 0);
    Call(130, {Word(0.1f)});
    ASSERT_EQ(Call(1), 1);
    TakePrints();
  }
};

struct Question {
  int from;
  const float *origin;
  int flags;
};

struct Answer {
  int found, time, reach;
  bool operator==(const Answer &) const = default;
};

void PrintTo(const Answer &a, std::ostream *os) {
  *os << "{" << a.found << ", " << a.time << ", " << a.reach << "}";
}

Answer Ask(const Question &q, int goal) {
  Answer a{};
  a.found = AAS_AreaTravelTimeToGoalArea(q.from, q.origin, goal, q.flags, &a.time, &a.reach);
  return a;
}

void DropEveryCache() {
  AAS_DropRouteCachesOfArea(0);  // the portal caches
  for (int c = 1; c < aasworld.numclusters; ++c) AAS_DropClusterRouteCaches(c);
}

// A point in tile (x, y) of room (i, j) of a world of four-tile rooms,
// offset from the tile's corner.
std::array<float, 3> InTile(int i, int j, int x, int y, float dx, float dy) {
  const float pitch = 5 * kTile;
  return {float(i) * pitch + float(x) * kTile + dx, float(j) * pitch + float(y) * kTile + dy, 24};
}

TEST_F(RouteRepeatTest, RepeatedStartsAnswerAsQuestionsAskedAlone) {
  const xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(3, 2, 4);
  Load(rooms.world);
  const int corner = rooms.Tile(0, 0, 0, 0), middle = rooms.Tile(1, 0, 2, 1);
  const int door = rooms.doorways.at(0);
  ASSERT_LT(aasworld.areasettings[door].cluster, 0);
  const auto a = InTile(0, 0, 0, 0, 4, 60), b = InTile(0, 0, 0, 0, 32, 32);
  const auto m = InTile(1, 0, 2, 1, 32, 32), d = InTile(0, 0, 4, 2, 32, 32);
  // Two points of one area, none, another area, a portal start, and
  // other travel flags: each must keep its own walks.
  const std::vector<Question> questions = {
      {corner, a.data(), kWalk}, {corner, b.data(), kWalk}, {corner, nullptr, kWalk},
      {middle, m.data(), kWalk}, {door, d.data(), kWalk},   {corner, a.data(), kWalk | TFL_JUMP}};
  std::vector<int> goals;
  for (int g = 1; g < aasworld.numareas; ++g) goals.push_back(g);

  std::vector<std::vector<Answer>> alone(questions.size());
  for (size_t q = 0; q < questions.size(); ++q)
    for (int goal : goals) {
      DropEveryCache();
      alone[q].push_back(Ask(questions[q], goal));
    }
  EXPECT_NE(alone[0], alone[1]);  // the point inside the area counts
  EXPECT_NE(alone[0], alone[2]);

  // Interleaved, twice over with every cache kept, then once more after
  // switching a doorway off and on again.
  auto interleaved = [&] {
    for (size_t g = 0; g < goals.size(); ++g)
      for (size_t q = 0; q < questions.size(); ++q)
        ASSERT_EQ(Ask(questions[q], goals[g]), alone[q][g]) << q << " to " << goals[g];
  };
  for (int pass = 0; pass < 2; ++pass) interleaved();
  const int doorBetween = rooms.doorways.at(1);
  ASSERT_TRUE(Ask(questions[0], doorBetween).found);
  AAS_EnableRoutingArea(doorBetween, 0);
  EXPECT_FALSE(Ask(questions[0], doorBetween).found);
  AAS_EnableRoutingArea(doorBetween, 1);
  interleaved();
}

// A question answered from a remembered start still marks what it used:
// the goal's portal cache, then the area cache toward each portal of the
// start's cluster, newest last, at the navigation clock.
TEST_F(RouteRepeatTest, RepeatedStartsMarkTheirCachesUsed) {
  const xorm_test::TiledRooms rooms = xorm_test::TiledRoomsWorld(3, 2, 4);
  Load(rooms.world);
  const int start = rooms.Tile(1, 0, 1, 1), goal = rooms.Tile(2, 1, 3, 3);
  const auto origin = InTile(1, 0, 1, 1, 10, 10);
  const int cluster = aasworld.areasettings[start].cluster;
  ASSERT_GT(cluster, 0);
  ASSERT_GT(AAS_RouteTimeToArea(start, origin.data(), goal, kWalk), 0);
  ASSERT_GT(AAS_RouteTimeToArea(start, origin.data(), rooms.Tile(0, 1, 0, 0), kWalk), 0);
  aasworld.time = 7;
  ASSERT_GT(AAS_RouteTimeToArea(start, origin.data(), goal, kWalk), 0);

  std::vector<const navRouteCache_t *> expected;
  const navCluster_t &c = aasworld.clusters[cluster];
  for (int p = 0; p < c.numportals; ++p)
    expected.push_back(aasworld.clusterareacache[cluster][AAS_ClusterAreaNum(
        cluster, aasworld.portals[aasworld.portalindex[c.firstportal + p]].areanum)]);
  expected.insert(expected.begin(), aasworld.portalcache[goal]);
  std::vector<const navRouteCache_t *> newest;
  for (const navRouteCache_t *cache = aasworld.newestcache;
       cache && newest.size() < expected.size(); cache = cache->time_prev)
    newest.insert(newest.begin(), cache);
  EXPECT_EQ(newest, expected);
  for (const navRouteCache_t *cache : newest) EXPECT_EQ(cache->time, 7.0f);
}

}  // namespace
