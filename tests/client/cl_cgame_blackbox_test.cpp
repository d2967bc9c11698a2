// The client-game road with two engines over UDP on loopback: a dedicated
// server on the arena with the native test game module, and a client
// started with the native test client-game module that connects, loads the
// level, logs the snapshots it draws and, from its script, disconnects and
// quits.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/arena_server.h"
#include "support/free_ports.h"

namespace xorm_test {
namespace {

constexpr int kWait = 30000;  // generous: both engines run under the sanitizers

struct LoggedSnapshot {
  int number, serverTime, entities;
};

std::vector<LoggedSnapshot> Snapshots(const std::string &console) {
  std::vector<LoggedSnapshot> snaps;
  static const std::regex line("cgt snap (-?\\d+) (-?\\d+) (\\d+) (\\d+)\n");
  for (std::sregex_iterator it(console.begin(), console.end(), line), end; it != end; ++it) {
    snaps.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
  }
  return snaps;
}

TEST(ClientGameBlackBox, NativeModuleFollowsTheServerThenDisconnects) {
  const std::vector<int> ports = FreeUdpPorts(2);
  ASSERT_EQ(ports.size(), 2u);
  const int kServerPort = ports[0], kClientPort = ports[1];
  ArenaServer server("127.0.0.1", kServerPort, {"+set", "sv_pure", "0", "+set", "tg_move", "1"});
  ASSERT_TRUE(server.running());
  EngineSandbox clientBox;
  std::string library = std::string("cgamex86_64") + SYS_LIBRARY_SUFFIX;
  std::filesystem::create_directories(clientBox.base() + "/velmo");
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                             clientBox.base() + "/velmo/" + library);
  auto client = clientBox.Start(
      {"+set", "net_port", std::to_string(kClientPort), "+set", "vm_cgame", "0", "+set", "cgt_mode",
       "script", "+set", "cgt_script", "\"8:disconnect;8:quit\"", "+connect",
       "127.0.0.1:" + std::to_string(kServerPort)},
      false);
  EXPECT_TRUE(client->WaitForText("CL_InitCGame: ", kWait));
  RunResult r = client->Finish(kWait);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<LoggedSnapshot> snaps = Snapshots(r.err);
  ASSERT_GE(snaps.size(), 8u) << r.err;
  bool sawEntities = false;
  for (size_t i = 1; i < snaps.size(); ++i) {
    EXPECT_GT(snaps[i].number, snaps[i - 1].number);
    EXPECT_GT(snaps[i].serverTime, snaps[i - 1].serverTime);
    sawEntities = sawEntities || snaps[i].entities > 0;
  }
  EXPECT_TRUE(sawEntities) << r.err;
  EXPECT_TRUE(server.process().WaitForText("disconnected", kWait));
  RunResult s = server.Stop();
  EXPECT_EQ(s.status, 0) << s.err;
}

}  // namespace
}  // namespace xorm_test
