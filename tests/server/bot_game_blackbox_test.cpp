// Bots through the program: a dedicated server with bot support runs the
// test module's bot road on "botroom", a closed room of three areas in a row
// with the player start at one end and a red cell at the other. The module
// adds a bot through the library, which completes the room's navigation over
// the server's frames; the bot chooses the cell, walks the route to it, picks
// its weapon and answers a chat line, and the road runs again after a
// map_restart.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hash.h"
#include "platform/platform.h"
#include "support/box_world.h"
#include "support/chat_files.h"
#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/map_writer.h"
#include "support/nav_file_writer.h"
#include "support/route_worlds.h"

namespace {

constexpr int kWait = 120000;    // generous: nothing here depends on speed
constexpr int kMaxFrames = 100;  // the walk of 640 units takes about 40
const char *const kGame = "velmo";

// Areas 1 to 3 west to east, in the coordinates of a standing body's
// origin; the floor lies 24 units below.
std::vector<xorm_test::NavBoxSpec> RoomAreas() {
  return {xorm_test::RoomBox(0, 256), xorm_test::RoomBox(256, 512), xorm_test::RoomBox(512, 768)};
}

std::string RoomMap() {
  xorm_test::MapWriter map;
  map.AddShader("textures/botroom/wall", 0, 1);
  map.AddBrush({-32, -32, -40}, {800, 288, -24}, 0);  // floor
  map.AddBrush({-32, -32, 120}, {800, 288, 136}, 0);  // ceiling
  map.AddBrush({-32, -32, -24}, {0, 288, 120}, 0);    // west wall
  map.AddBrush({768, -32, -24}, {800, 288, 120}, 0);  // east wall
  map.AddBrush({0, -32, -24}, {768, 0, 120}, 0);      // south wall
  map.AddBrush({0, 256, -24}, {768, 288, 120}, 0);    // north wall
  map.BuildTree();
  map.SetEntityText(
      "{ \"classname\" \"worldspawn\" }\n"
      "{ \"classname\" \"info_player_start\" \"origin\" \"64 128 0\" }\n"
      "{ \"classname\" \"item_red\" \"origin\" \"704 128 16\" }\n");
  return map.Build().bytes;
}

// The navigation file without moves and clusters, so that the map start
// computes them; or with walks and one cluster written by hand, which
// leaves the library nothing to compute.
std::string RoomNav(const std::string &bsp, bool written) {
  xorm_test::BoxWorld world = xorm_test::BuildBoxWorld(RoomAreas());
  if (written) {
    xorm_test::SetMoves(world, {{1, 2, {250, 128, 0}, {262, 128, 0}},
                                {2, 1, {262, 128, 0}, {250, 128, 0}},
                                {2, 3, {506, 128, 0}, {518, 128, 0}},
                                {3, 2, {518, 128, 0}, {506, 128, 0}}});
    for (int area = 1; area <= 3; ++area) {
      world.spec.settings[size_t(area)].cluster = 1;
      world.spec.settings[size_t(area)].clusterArea = area - 1;
    }
    world.spec.portals = {{}};
    world.spec.portalIndex = {0};
    world.spec.clusters = {{}, {3, 3, 0, 0}};
  } else {
    world.spec.reaches.clear();
  }
  xorm_test::NavFileOptions options;
  options.checksum = Com_BufferChecksum(bsp.data(), int(bsp.size()));
  return xorm_test::BuildNavFile(world.spec, options);
}

// Inventory indexes: 1 health, 2 pistol, 3 launcher, 4 shells.
void WriteBotFiles(const xorm_test::EngineSandbox &box) {
  auto bot = [&](const std::string &name, const std::string &text) {
    box.WriteBase(std::string(kGame) + "/botfiles/" + name, text);
  };
  bot("items.c",
      "iteminfo \"item_red\" { name \"Red Cell\" modelindex 1 respawntime 25 "
      "mins {-15,-15,-15} maxs {15,15,15} }\n");
  bot("weapons.c",
      "weaponinfo { number 2 name \"Pistol\" projectile \"pellet\" }\n"
      "weaponinfo { number 3 name \"Launcher\" projectile \"shell\" }\n"
      "projectileinfo { name \"pellet\" }\nprojectileinfo { name \"shell\" }\n");
  bot("syn.c", xorm_test::kChatSynonyms);
  bot("rnd.c", xorm_test::kChatRandom);
  bot("match.c", xorm_test::kChatMatch);
  bot("rchat.c", xorm_test::kChatReply);
  bot("bots/tester_chat.c", xorm_test::kTesterChat);
  // Characters of every skill the library looks for at skill 3.
  bot("bots/default_c.c", "skill 1 { 1 \"default\" }\nskill 4 { 1 \"default\" }\n");
  bot("bots/tester_c.c", "skill 1 { 1 \"bot\" }\nskill 3 { 1 \"bot\" }\nskill 4 { 1 \"bot\" }\n");
  // A case gives its weight below its value.
  bot("bots/tester_items.c",
      "weight \"item_red\" { switch (1) { case 10: return 0; default: return 20; } }\n");
  bot("bots/tester_weapons.c",
      "weight \"Pistol\" { switch (2) { case 1: return 0; default: return 10; } }\n"
      "weight \"Launcher\" { switch (3) { case 1: return 0; default: { switch (4) { "
      "case 1: return 0; default: return 50; } } } }\n");
}

class BotGameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    bsp_ = RoomMap();
    box_.WriteBase(std::string(kGame) + "/maps/botroom.bsp", bsp_);
    WriteBotFiles(box_);
    const std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                               box_.base() + "/" + kGame + "/" + library);
  }
  void WriteNav(bool withMoves) {
    box_.WriteBase(std::string(kGame) + "/maps/botroom.aas", RoomNav(bsp_, withMoves));
  }

  // A console command and the text that ends it, seen for the count-th time.
  struct Step {
    std::string command, text;
    int count;
  };
  // Runs the road to its end, then the steps, then quits. The console text.
  std::string Run(const std::vector<Step> &after = {}) {
    const std::vector<int> ports = xorm_test::FreeUdpPorts(1);
    EXPECT_EQ(ports.size(), 1u);
    // The server's run is checked for leaks whatever the tests' own setting.
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string saved = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "detect_leaks=1").c_str(), 1);
    auto server =
        box_.Start({"+set", "dedicated",  "1",    "+set", "net_port",   std::to_string(ports.at(0)),
                    "+set", "bot_enable", "1",    "+set", "vm_game",    "0",
                    "+set", "tg_mode",    "bots", "+set", "tg_botgame", "1",
                    "+map", "botroom"});
    if (asan)
      setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
    EXPECT_TRUE(server->WaitForText("tg: bots done\n", kWait)) << server->Console();
    for (const Step &step : after) {
      server->WriteInput(step.command + "\n");
      EXPECT_TRUE(server->WaitForText(step.text, kWait, step.count)) << step.command << "\n"
                                                                     << server->Console();
    }
    server->WriteInput("quit\n");
    const xorm_test::RunResult r = server->Finish(kWait);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    return r.err;
  }

  xorm_test::EngineSandbox box_;
  std::string bsp_;
};

// The road's lines from one start of the library to its end.
struct Road {
  std::string slot;  // the bot's client number
  std::vector<std::string> lines;
};

// Progress lines of the computation end without a line feed, so a road
// line may follow one on the same line.
Road RoadFrom(const std::string &console, size_t from) {
  Road road;
  size_t end = console.find("tg: bots done\n", from);
  for (const std::string &text : xorm_test::Lines(console.substr(from, end - from))) {
    size_t at = text.find("tg: bots ");
    if (at == std::string::npos) continue;
    const std::string line = text.substr(at);
    if (line.rfind("tg: bots slot ", 0) == 0)
      road.slot = line.substr(14);
    else if (line.rfind("tg: bots touched ", 0) != 0)
      road.lines.push_back(line);
  }
  return road;
}

// What the road prints from the set-up on (from the restart on: "kept"),
// for the bot in the slot.
std::vector<std::string> ExpectedRoad(const std::string &slot, bool restarted = false) {
  std::vector<std::string> lines = {"tg: bots setup 0", "tg: bots load 0"};
  if (restarted) lines = {"tg: bots kept"};
  std::vector<std::string> road = {"tg: bots character bot states 5 1 1 1 1 0 0 0",
                                   "tg: bots goal 1 Red Cell",
                                   "tg: bots area 1",
                                   "tg: bots area 2",
                                   "tg: bots area 3",
                                   "tg: bots weapon 3 2 input 3",
                                   "tg: bots match 1 type 1 Player7|hello bot",
                                   "tg: bots reply 1",
                                   "tg: bots command " + slot + " say hi Player7, welcome"};
  lines.insert(lines.end(), road.begin(), road.end());
  return lines;
}

int TouchFrames(const std::string &console, size_t from) {
  size_t at = console.find("tg: bots touched Red Cell after ", from);
  if (at == std::string::npos) return -1;
  return std::stoi(console.substr(at + 32));
}

TEST_F(BotGameRun, ABotChoosesWalksPicksAndAnswersAndDoesItAgainAfterARestart) {
  WriteNav(false);
  const std::string console = Run({{"map_restart 0", "tg: bots done\n", 2},
                                   {"killserver", "tg: bots shutdown 0\n", 1},
                                   {"meminfo", "bytes in botlib\n", 1}});

  // The start: the library, the map load with its one item, the frames of
  // the computation and the file written back.
  const size_t init = console.find("------- BotLib Initialization -------\n");
  ASSERT_NE(init, std::string::npos) << console;
  const size_t load = console.find("------------ Map Loading ------------\n", init);
  ASSERT_NE(load, std::string::npos);
  EXPECT_NE(console.find("found 1 level items\n", load), std::string::npos);
  const size_t computing = console.find("calculating reachability...\n", load);
  ASSERT_NE(computing, std::string::npos);
  const size_t ready = console.find("AAS initialized.\n", computing);
  ASSERT_NE(ready, std::string::npos);
  EXPECT_NE(console.find("maps/botroom.aas written successfully\n", computing), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(box_.userData() + "/" + kGame + "/maps/botroom.aas"));

  // The road: goal, route, weapon and chat.
  const Road first = RoadFrom(console, 0);
  ASSERT_FALSE(first.slot.empty());
  EXPECT_EQ(first.lines, ExpectedRoad(first.slot));
  const int frames = TouchFrames(console, 0);
  EXPECT_GT(frames, 0);
  EXPECT_LE(frames, kMaxFrames);

  // map_restart keeps the library and its map: the module frees its states
  // and runs the same road again with new ones.
  const size_t restart = console.find("tg: bots freed\n");
  ASSERT_NE(restart, std::string::npos);
  const Road second = RoadFrom(console, restart + strlen("tg: bots freed\n"));
  EXPECT_EQ(second.slot, "");  // the bot was kept
  EXPECT_EQ(second.lines, ExpectedRoad(first.slot, true));
  const size_t secondEnd = console.find("tg: bots done\n", restart);
  EXPECT_EQ(console.find("AAS shutdown.\n", restart), console.find("AAS shutdown.\n", secondEnd));
  EXPECT_EQ(TouchFrames(console, restart), frames);
  EXPECT_EQ(console.find("calculating reachability...\n", restart), std::string::npos);

  // Stopped by its module at the end, the library leaves no zone block.
  const size_t stop = console.find("tg: bots shutdown 0\n", restart);
  ASSERT_NE(stop, std::string::npos);
  const size_t shutdown = console.find("AAS shutdown.\n", secondEnd);
  EXPECT_LT(shutdown, stop);
  const size_t memory = console.find("bytes in botlib\n", stop);
  ASSERT_NE(memory, std::string::npos);
  const size_t number = console.rfind('\n', memory);
  EXPECT_EQ(std::stoi(console.substr(number + 1, memory - number - 1)), 0)
      << console.substr(number + 1, memory - number + 16);

  // A second start loads the completed file without computing again.
  const std::string again = Run();
  EXPECT_EQ(again.find("calculating reachability...\n"), std::string::npos) << again;
  EXPECT_NE(again.find("AAS initialized.\n"), std::string::npos);
  const Road third = RoadFrom(again, 0);
  EXPECT_EQ(third.lines, ExpectedRoad(third.slot));
}

// With the walks and the cluster written by hand nothing is computed: a
// fault that shows here lies in the bot road, not in the navigation.
TEST_F(BotGameRun, AHandWrittenNavigationGivesTheSameRoad) {
  WriteNav(true);
  const std::string console = Run();
  EXPECT_EQ(console.find("calculating reachability...\n"), std::string::npos);
  EXPECT_EQ(console.find("calculating clusters...\n"), std::string::npos);
  const Road road = RoadFrom(console, 0);
  EXPECT_EQ(road.lines, ExpectedRoad(road.slot));
  EXPECT_GT(TouchFrames(console, 0), 0);
}

}  // namespace
