// Clustering over box-room worlds whose reachabilities the tests write:
// portal candidates, the flood, portals that separate more than two
// clusters, area numbering and the statistics.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "botlib/aas_local.h"
#include "support/botlib_host.h"
#include "support/box_world.h"
#include "support/nav_file_writer.h"

namespace {

using xorm_test::BoxWorld;
using xorm_test::NavBoxSpec;

// Walking moves between the given areas, grouped by the area they leave.
void AddReaches(BoxWorld &world, std::vector<std::pair<int, int>> moves) {
  // An area names its moves by a first index and a count, so they must lie next to each other. For
  // {1,2}, {2,1}, {2,3}, {3,2}, area 1 gets first 1 and count 1, area 2 first 2 and count 2, area
  // 3 first 4 and count 1.
  std::stable_sort(moves.begin(), moves.end());
  auto &s = world.spec;
  // Entry 0 is an unused placeholder, so real moves start at 1 and a firstReach of 0 belongs to an
  // area without moves.
  s.reaches = {{}};
  for (auto &settings : s.settings) settings.numReach = settings.firstReach = 0;
  for (const auto &[from, to] : moves) {
    auto &settings = s.settings[size_t(from)];
    if (!settings.numReach) settings.firstReach = int(s.reaches.size());
    ++settings.numReach;
    xorm_test::NavReach reach;
    reach.area = to;
    reach.travelType = 2;
    reach.travelTime = 10;
    s.reaches.push_back(reach);
  }
}

// Rooms touch where they share a coordinate: Room(0, 256) and Room(256, 288) meet in the plane x =
// 256.
NavBoxSpec Room(float x0, float x1, float y0 = 0, float y1 = 256) {
  return {{x0, y0, 0}, {x1, y1, 64}};
}

class ClusterTest : public xorm_test::BotLibHost {
 protected:
  // Loads the world and runs the first frame; what the frame printed.
  std::string FirstFrame(const BoxWorld &world) {
    // The file must be in place before the map is loaded. Clustering runs in the frame, not in the
    // load, so the prints are emptied between the two and the returned text is the frame's alone.
    dir().Write(std::string("base/") + kGameDir + "/maps/w.aas",
                xorm_test::BuildNavFile(world.spec));
    if (!botlib.setup) EXPECT_EQ(Call(BOTLIB_SLOT_START), 0);
    EXPECT_EQ(Call(131, {Word("w")}), 0);
    TakePrints();
    Call(130, {Word(0.1f)});
    return TakePrintText();
  }
};

TEST_F(ClusterTest, OneRegionIsOneCluster) {
  BoxWorld world = xorm_test::BuildBoxWorld({Room(0, 256), Room(256, 512)});
  AddReaches(world, {{1, 2}, {2, 1}});
  // Every print carries its own level and colon, so prints without a line end run together: "\r
  // 01:\n" is the progress count 0 followed by a separate line end. The totals include the unused
  // entry 0, which is why no portal reads as 1 and one cluster as 2. The usage figure fits 3 * (2
  // * 2 + 2 * 1) = 18.
  EXPECT_EQ(FirstFrame(world),
            "1:     0 forced portal areas\n1:\r     0 possible portal areas\n"
            "1:\r     0 removed portal areas1:\r     01:\n"
            "1:     1 portals created\n1:     2 clusters created\n"
            "1:cluster 1 has 2 reachability areas\n1:     2 total reachability areas\n"
            "1:    18 AAS memory/CPU usage (the lower the better)\n"
            "1:writing maps/w.aas\n1:maps/w.aas written successfully\n1:AAS initialized.\n");
  EXPECT_EQ(aasworld.areasettings[1].cluster, 1);
  EXPECT_EQ(aasworld.areasettings[2].clusterareanum, 1);
  EXPECT_EQ(Call(1), 1);
}

TEST_F(ClusterTest, ADoorwayBecomesAPortal) {
  NavBoxSpec door = Room(256, 288);
  BoxWorld world = xorm_test::BuildBoxWorld({Room(0, 256), door, Room(288, 544)});
  AddReaches(world, {{1, 2}, {2, 1}, {2, 3}, {3, 2}});
  std::string printed = FirstFrame(world);
  EXPECT_NE(printed.find("1:\r     1 possible portal areas\n"), std::string::npos);
  // The door counts in both clusters, so three areas give a total of 4. The usage figure fits 3 *
  // (2 * 2 + 2 * 2 + 4 * 2) = 48.
  EXPECT_NE(printed.find("1:     2 portals created\n1:     3 clusters created\n"
                         "1:cluster 1 has 2 reachability areas\n"
                         "1:cluster 2 has 2 reachability areas\n"
                         "1:     4 total reachability areas\n"
                         "1:    48 AAS memory/CPU usage (the lower the better)\n"),
            std::string::npos)
      << printed;
  const navPortal_t &portal = aasworld.portals[1];
  EXPECT_EQ(portal.areanum, 2);
  EXPECT_EQ(portal.frontcluster, 1);
  EXPECT_EQ(portal.backcluster, 2);
  EXPECT_EQ(portal.clusterareanum[0], 1);  // after the cluster's own area with moves
  EXPECT_EQ(portal.clusterareanum[1], 1);
  // A portal area holds its portal's number negated in place of a cluster: -1 is portals[1].
  EXPECT_EQ(aasworld.areasettings[2].cluster, -1);
  EXPECT_EQ(aasworld.areasettings[2].contents & 0x28, 0x28);
  EXPECT_EQ(aasworld.areasettings[3].cluster, 2);
  EXPECT_EQ(aasworld.areasettings[3].clusterareanum, 0);
  EXPECT_EQ(aasworld.numportals, 2);
  // The single portal is listed once for each of its two clusters, so the second cluster's list
  // begins at index 1.
  EXPECT_EQ(aasworld.portalindexsize, 2);
  EXPECT_EQ(aasworld.clusters[2].firstportal, 1);

  // The file written back holds the clusters and loads without clustering.
  EXPECT_EQ(Call(131, {Word("w")}), 0);
  TakePrints();
  Call(130, {Word(0.2f)});
  EXPECT_EQ(TakePrintText(), "1:AAS initialized.\n");
  EXPECT_EQ(aasworld.numclusters, 3);
}

// Front and back faces that share an edge: a corner, not a passage.
TEST_F(ClusterTest, ACornerIsNoPortal) {
  BoxWorld world =
      xorm_test::BuildBoxWorld({Room(-256, 0, 0, 64), Room(0, 64, 0, 64), Room(0, 64, -256, 0)});
  // The same moves as in the doorway test, so the shape alone decides. The middle room meets its
  // neighbours in the planes x = 0 and y = 0, and those two faces share the upright edge at the
  // origin.
  AddReaches(world, {{1, 2}, {2, 1}, {2, 3}, {3, 2}});
  std::string printed = FirstFrame(world);
  EXPECT_NE(printed.find("1:\r     0 possible portal areas\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("1:     2 clusters created\n"), std::string::npos);
}

TEST_F(ClusterTest, APortalBetweenThreeClustersIsDropped) {
  // The log is written into this folder, so it is made before the library starts. The two settings
  // are also stored before FirstFrame starts it.
  std::filesystem::create_directories(home() + "/" + kGameDir);
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("bot_developer"), Word("1")});
  Call(BOTLIB_SLOT_STORE_SETTING, {Word("log"), Word("1")});
  BoxWorld world =
      xorm_test::BuildBoxWorld({Room(0, 256), Room(256, 288), Room(288, 544), Room(1000, 1256)});
  // Room 4 touches nothing but has a move into area 2, which makes it a third region on that
  // portal, beside rooms 1 and 3.
  AddReaches(world, {{1, 2}, {2, 1}, {2, 3}, {3, 2}, {4, 2}});
  std::string printed = FirstFrame(world);
  // The progress count goes from 0 to 1: the portal is dropped and clustering starts over. Without
  // it the flood joins all four areas, so area 4 ends up in cluster 1 too.
  EXPECT_NE(printed.find("1:\r     01:\r     11:\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("1:     1 portals created\n1:     2 clusters created\n"),
            std::string::npos);
  EXPECT_EQ(aasworld.areasettings[4].cluster, 1);
  // Stopped before the log is read, so that the library is done with the file.
  Call(BOTLIB_SLOT_STOP);
  // Binary mode keeps the "\r\n" line ends that the searches below expect.
  std::ifstream in(home() + "/" + kGameDir + "/botlib.log", std::ios::binary);
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("possible portal: 2\r\n"), std::string::npos);
  EXPECT_NE(log.str().find("portal area 2 is separating more than two clusters\r\n"),
            std::string::npos);
}

TEST_F(ClusterTest, ExistingClustersStayUnlessForced) {
  const std::string file = xorm_test::BuildNavFile(xorm_test::TwoAreaNavSpec());
  dir().Write(std::string("base/") + kGameDir + "/maps/w.aas", file);
  ASSERT_EQ(Call(BOTLIB_SLOT_START), 0);
  ASSERT_EQ(Call(131, {Word("w")}), 0);
  TakePrints();
  Call(130, {Word(0.1f)});
  EXPECT_EQ(TakePrintText(), "1:AAS initialized.\n");
  for (const char *setting : {"forceclustering", "forcereachability"}) {
    // Both settings are cleared first, so each pass forces clustering through one of them alone.
    Call(BOTLIB_SLOT_STORE_SETTING, {Word("forceclustering"), Word("0")});
    Call(BOTLIB_SLOT_STORE_SETTING, {Word("forcereachability"), Word("0")});
    Call(BOTLIB_SLOT_STORE_SETTING, {Word(setting), Word("1")});
    ASSERT_EQ(Call(131, {Word("w")}), 0);
    TakePrints();
    // A forced reachability computation takes its frames before clustering.
    std::string printed;
    // Runs until the library reports itself initialized, for at most 8 frames so that a stuck
    // computation fails the test instead of hanging it. The text is gathered over the frames
    // because each take empties it.
    for (int frame = 0; frame < 8 && !Call(1); ++frame) {
      Call(130, {Word(0.2f)});
      printed += TakePrintText();
    }
    EXPECT_NE(printed.find("clusters created"), std::string::npos) << setting;
  }
}

}  // namespace
