// The navigation milestone through the program: a dedicated server with bot
// support runs the test module's navigation behaviour on the milestone map,
// whose navigation file has no moves yet. The library computes and writes
// the completed file over the server's frames, the module prints the route
// times between the rooms, which must be those the library gives in process
// for the same files, and a bot slot reads what was queued for it. The
// library lives as long as the module that set it up.
#include <filesystem>
#include <memory>
#include <string>

#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/nav_milestone_host.h"

namespace {

using xorm_test::NavMilestone;

constexpr int kWait = 60000;  // generous: nothing here depends on speed

std::string PointsText(const NavMilestone &world) {
  std::string text;
  for (const xorm_test::BoxVec &p : world.standing) {
    if (!text.empty()) text += ";";
    // A little above the floor, well inside the room's area.
    text += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2] + 8);
  }
  return text;
}

size_t Count(const std::string &text, const std::string &snippet) {
  size_t n = 0;
  for (size_t at = text.find(snippet); at != std::string::npos; at = text.find(snippet, at + 1))
    ++n;
  return n;
}

// The module's "tg: route" lines of the text, in order.
std::string RouteLines(const std::string &text) {
  std::string lines;
  for (const std::string &line : xorm_test::Lines(text))
    if (line.rfind("tg: route ", 0) == 0) lines += line + "\n";
  return lines;
}

class NavigationRun : public xorm_test::NavMilestoneHost {
 protected:
  // "tg: route <i> <j> <time>" for every ordered pair of rooms, as the
  // library answers in process over the same files and settings.
  std::string InProcessRoutes(const NavMilestone &world) {
    PlaceMilestone(world, "ms");
    ComputeMilestone("ms");
    std::string lines;
    const size_t rooms = NavMilestone::kRooms.size();
    for (size_t i = 0; i < rooms; ++i)
      for (size_t j = 0; j < rooms; ++j) {
        if (i == j) continue;
        const int time = MilestoneRoute(NavMilestone::kRooms[i], NavMilestone::kRooms[j]);
        EXPECT_GT(time, 0);
        lines += "tg: route " + std::to_string(i) + " " + std::to_string(j) + " " +
                 std::to_string(time) + "\n";
      }
    return lines;
  }
};

// The milestone and the test module in a sandbox of their own, and a
// dedicated server started on the map with the navigation behaviour.
struct MilestoneServer {
  xorm_test::EngineSandbox box;
  std::unique_ptr<xorm_test::EngineProcess> server;

  explicit MilestoneServer(const NavMilestone &world) {
    xorm_test::WriteNavMilestone(world, box.base() + "/velmo", "milestone");
    const std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                               box.base() + "/velmo/" + library);
    const std::vector<int> ports = xorm_test::FreeUdpPorts(1);
    if (ports.size() != 1) return;
    // clang-format off
    server = box.Start({"+set", "dedicated",    "1",
                        "+set", "net_port",     std::to_string(ports[0]),
                        "+set", "bot_enable",   "1",
                        "+set", "vm_game",      "0",
                        "+set", "tg_mode",      "navigation",
                        "+set", "tg_botlib",    "rs_teleport " + std::to_string(xorm_test::kMilestoneTeleportTime),
                        "+set", "tg_navpoints", PointsText(world),
                        "+set", "tg_navflags",  std::to_string(xorm_test::kMilestoneFlags),
                        "+set", "tg_report",    "1",
                        "+map", "milestone"});
    // clang-format on
  }
};

TEST_F(NavigationRun, ADedicatedServerComputesRoutesAndHostsABot) {
  const NavMilestone world = xorm_test::BuildNavMilestone();
  const std::string expected = InProcessRoutes(world);
  MilestoneServer run(world);
  ASSERT_TRUE(run.server);
  const xorm_test::EngineSandbox &box = run.box;
  xorm_test::EngineProcess *server = run.server.get();
  ASSERT_TRUE(server->WaitForText(" freed\n", kWait)) << server->Console();
  server->WriteInput("quit\n");
  const xorm_test::RunResult r = server->Finish(kWait);
  EXPECT_EQ(r.status, 0);
  const std::string &console = r.err;

  EXPECT_NE(console.find("tg: botlib setup 0\n"), std::string::npos) << console;
  EXPECT_NE(console.find("tg: botlib load 0\n"), std::string::npos);
  const size_t computing = console.find("calculating reachability...\n");
  ASSERT_NE(computing, std::string::npos) << console;
  EXPECT_NE(console.find(" 100.0%", computing), std::string::npos);
  EXPECT_NE(console.find("     2 portals created\n", computing), std::string::npos);
  EXPECT_NE(console.find("AAS initialized.\n", computing), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(box.userData() + "/velmo/maps/milestone.aas"));

  // The rooms' points lie in their areas, and the routes are those given
  // in process.
  for (size_t i = 0; i < NavMilestone::kRooms.size(); ++i)
    EXPECT_NE(console.find("tg: nav point " + std::to_string(i) + " area " +
                           std::to_string(NavMilestone::kRooms[i]) + "\n"),
              std::string::npos)
        << i;
  EXPECT_EQ(RouteLines(console), expected);

  // The bot slot reads each queued command once and takes its move.
  const size_t slot = console.find("tg: bot slot ");
  ASSERT_NE(slot, std::string::npos);
  const std::string n = console.substr(slot + 13, console.find('\n', slot) - slot - 13);
  EXPECT_EQ(Count(console, "tg: bot " + n + " reads tg_nav first\n"), 1u);
  EXPECT_EQ(Count(console, "tg: bot " + n + " reads tg_nav second\n"), 1u);
  EXPECT_NE(console.find("tg: move " + n + " 100\n"), std::string::npos);
  EXPECT_NE(console.find("tg: nav bot " + n + " freed\n"), std::string::npos);

  // Quitting stops the library the module left set up.
  const size_t quit = console.find("----- Server Shutdown (Server quit) -----\n");
  ASSERT_NE(quit, std::string::npos);
  EXPECT_NE(console.find("AAS shutdown.\n", quit), std::string::npos);

  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos);
}

// The library the module set up lives with the module: a map_restart
// restarts the module and keeps the library with its world; a new map stops
// it first ("AAS shutdown.") and sets it up again, now reading the file the
// first map wrote without computing anything.
TEST_F(NavigationRun, TheLibraryLivesAsLongAsItsModule) {
  const NavMilestone world = xorm_test::BuildNavMilestone();
  MilestoneServer run(world);
  ASSERT_TRUE(run.server);
  ASSERT_TRUE(run.server->WaitForText(" freed\n", kWait)) << run.server->Console();
  run.server->WriteInput("map_restart 0\n");
  ASSERT_TRUE(run.server->WaitForText("tg: spawned 0\n", kWait, 2)) << run.server->Console();
  run.server->WriteInput("map milestone\n");
  ASSERT_TRUE(run.server->WaitForText(" freed\n", kWait, 2)) << run.server->Console();
  run.server->WriteInput("quit\n");
  const xorm_test::RunResult r = run.server->Finish(kWait);
  EXPECT_EQ(r.status, 0);
  const std::string &console = r.err;

  const size_t first = console.find("tg: botlib setup 0\n");
  const size_t restarted = console.find("tg: spawned 0\n", console.find("tg: spawned 0\n") + 1);
  const size_t stopped = console.find("AAS shutdown.\n");
  const size_t second = console.find("tg: botlib setup 0\n", first + 1);
  ASSERT_NE(first, std::string::npos) << console;
  ASSERT_NE(restarted, std::string::npos) << console;
  ASSERT_NE(second, std::string::npos) << console;
  EXPECT_LT(restarted, stopped);  // the restart kept the library
  EXPECT_LT(stopped, second);     // the new map stopped it before setting it up
  EXPECT_LT(stopped, console.find("------ Server Initialization ------\n", restarted));
  const std::string again = console.substr(second);
  EXPECT_EQ(again.find("calculating reachability"), std::string::npos) << again;
  EXPECT_NE(again.find("loaded maps/milestone.aas\n"), std::string::npos) << again;
  EXPECT_NE(again.find("AAS initialized.\n"), std::string::npos) << again;
  // The second map's routes are the first one's.
  const std::string routes[2] = {RouteLines(console.substr(0, second)), RouteLines(again)};
  EXPECT_FALSE(routes[0].empty());
  EXPECT_EQ(routes[1], routes[0]);
  EXPECT_EQ(Count(console, "AAS shutdown.\n"), 2u);  // the new map and the quit
  EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos);
}

}  // namespace
