// The navigation milestone through the program: a dedicated server with bot
// support runs the test module's navigation behaviour on the milestone map,
// whose navigation file has no moves yet. The library computes and writes
// the completed file over the server's frames, the module prints the route
// times between the rooms, which must be those the library gives in process
// for the same files, and a bot slot reads what was queued for it.
#include <filesystem>
#include <map>
#include <string>

#include "botlib/aas_local.h"
#include "support/botlib_world_host.h"
#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/nav_milestone.h"

namespace {

using xorm_test::NavMilestone;

constexpr int kWait = 60000;  // generous: nothing here depends on speed
constexpr int kFlags = TFL_WALK | TFL_JUMP | TFL_LADDER | TFL_WALKOFFLEDGE | TFL_TELEPORT | TFL_AIR;
const char *const kSettings = "rs_teleport 45";

std::string PointsText(const NavMilestone &world) {
  std::string text;
  for (const xorm_test::BoxVec &p : world.standing) {
    if (!text.empty()) text += ";";
    // A little above the floor, well inside the room's area.
    text += std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2] + 8);
  }
  return text;
}

size_t Count(const std::string &text, const std::string &piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

class NavigationRun : public xorm_test::BotLibWorldHost {
 protected:
  // "tg: route <i> <j> <time>" for every ordered pair of rooms, as the
  // library answers in process over the same files and settings.
  std::string InProcessRoutes(const NavMilestone &world) {
    LoadMap(xorm_test::MapFile{world.bsp});
    SV_ResetWorldSectors();
    dir().Write(std::string("base/") + kGameDir + "/maps/ms.aas",
                xorm_test::NavMilestoneFile(world));
    Store("sv_mapChecksum", std::to_string(world.checksum).c_str());
    Store("rs_teleport", "45");
    EXPECT_EQ(Call(BOTLIB_SLOT_START), 0);
    EXPECT_EQ(Call(131, {Word("ms")}), 0);
    for (int frame = 1; !Call(1) && frame < 1000; ++frame) Call(130, {Word(0.05f * float(frame))});
    std::string lines;
    const size_t rooms = NavMilestone::kRooms.size();
    for (size_t i = 0; i < rooms; ++i)
      for (size_t j = 0; j < rooms; ++j) {
        if (i == j) continue;
        const int time =
            int(Call(16, {NavMilestone::kRooms[i], 0, NavMilestone::kRooms[j], kFlags}));
        EXPECT_GT(time, 0);
        lines += "tg: route " + std::to_string(i) + " " + std::to_string(j) + " " +
                 std::to_string(time) + "\n";
      }
    return lines;
  }
};

TEST_F(NavigationRun, ADedicatedServerComputesRoutesAndHostsABot) {
  const NavMilestone world = xorm_test::BuildNavMilestone();
  const std::string expected = InProcessRoutes(world);

  xorm_test::EngineSandbox box;
  xorm_test::WriteNavMilestone(world, box.base() + "/velmo", "milestone");
  const std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                             box.base() + "/velmo/" + library);
  const std::vector<int> ports = xorm_test::FreeUdpPorts(1);
  ASSERT_EQ(ports.size(), 1u);
  auto server = box.Start({"+set", "dedicated",    "1",
                           "+set", "net_port",     std::to_string(ports[0]),
                           "+set", "bot_enable",   "1",
                           "+set", "vm_game",      "0",
                           "+set", "tg_mode",      "navigation",
                           "+set", "tg_botlib",    kSettings,
                           "+set", "tg_navpoints", PointsText(world),
                           "+set", "tg_navflags",  std::to_string(kFlags),
                           "+set", "tg_report",    "1",
                           "+map", "milestone"});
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

  // The rooms' points lie in their areas, and the routes are check 1's.
  for (size_t i = 0; i < NavMilestone::kRooms.size(); ++i)
    EXPECT_NE(console.find("tg: nav point " + std::to_string(i) + " area " +
                           std::to_string(NavMilestone::kRooms[i]) + "\n"),
              std::string::npos)
        << i;
  std::string printed;
  for (const std::string &line : xorm_test::Lines(console))
    if (line.rfind("tg: route ", 0) == 0) printed += line + "\n";
  EXPECT_EQ(printed, expected);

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

}  // namespace
