// The whole road of a demo through the executable: a client records a game
// on the dedicated server, and a second client plays the file back with no
// server running, also as a time demo, while a socket on the server's old
// port watches for packets. Both clients trace what their parser reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "platform/platform.h"
#include "support/arena_map.h"
#include "support/demo_writer.h"
#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/pty_runner.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr int kWait = 30000;

void InstallLibrary(const EngineSandbox &box, const std::string &name) {
  std::string file = name + SYS_LIBRARY_SUFFIX;
  std::filesystem::create_directories(box.base() + "/velmo");
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + file,
                             box.base() + "/velmo/" + file);
}

void InstallMap(const EngineSandbox &box) {
  ZipLayout layout;
  layout.entries.push_back({"maps/arena.bsp", ArenaMap().Build().bytes, 0});
  WriteBinaryFile(box.base() + "/velmo/zz-arena.pk3", BuildZip(layout));
}

// What the parser traced of each snapshot (cl_shownet 3): its number, its
// delta base and every entity of its list, the ping left out.
std::vector<std::string> SnapshotTraces(const std::string &text) {
  static const std::regex trace(
      "snapshot:(\\d+)  delta:(-?\\d+)|\\d+:  (unchanged|delta|baseline): (\\d+)");
  std::vector<std::string> traces;
  for (std::sregex_iterator it(text.begin(), text.end(), trace), end; it != end; ++it)
    traces.push_back((*it)[1].matched ? "snap " + (*it)[1].str() + " " + (*it)[2].str()
                                      : (*it)[3].str() + " " + (*it)[4].str());
  return traces;
}

// A UDP socket bound where the server was, counting what reaches it.
class PacketWatch {
 public:
  explicit PacketWatch(int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound_ = fd_ >= 0 && bind(fd_, (sockaddr *)&address, sizeof(address)) == 0;
  }
  ~PacketWatch() {
    if (fd_ >= 0) close(fd_);
  }
  bool bound() const { return bound_; }
  int Received() {
    int count = 0;
    char buffer[2048];
    while (recv(fd_, buffer, sizeof(buffer), 0) >= 0) count++;
    return count;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(DemoBlackBox, RecordOnTheServerAndPlayBackAlone) {
  EngineSandbox serverBox, clientBox;
  InstallLibrary(serverBox, "ozgamex86_64");
  InstallMap(serverBox);
  InstallLibrary(clientBox, "cgamex86_64");
  InstallMap(clientBox);
  const std::vector<int> ports = FreeUdpPorts(1);
  ASSERT_EQ(ports.size(), 1u);
  const std::string port = std::to_string(ports[0]);
  auto server = serverBox.Start(
      {"+set", "net_port", port, "+set", "vm_game", "0", "+set", "sv_pure", "0", "+map", "arena"});
  ASSERT_TRUE(server->WaitForText("Opening IP socket: 127.0.0.1:" + port, kWait));
  ASSERT_TRUE(server->WaitForText("tg: spawned", kWait));

  // The client records from its first snapshot on; the recording stops
  // after some two hundred snapshots, typed at its terminal.
  std::vector<std::string> env = clientBox.Env();
  env.push_back("TERM=xterm");
  PtyProcess live(clientBox.Args({"+set", "vm_cgame", "0", "+set", "activeAction", "record d1",
                                  "+set", "cl_shownet", "3", "+connect", "127.0.0.1:" + port},
                                 false),
                  env);
  ASSERT_TRUE(live.WaitFor("recording to demos/d1.\n", kWait)) << live.Screen();
  ASSERT_TRUE(live.WaitFor("  delta:", kWait, 200)) << live.Screen();
  live.Type("stoprecord\r");
  EXPECT_TRUE(live.WaitFor("Stopped demo recording.\n", kWait)) << live.Screen();
  live.Type("quit\r");
  EXPECT_EQ(live.Finish(kWait), 0);
  server->Signal(SIGTERM);
  server->Finish(kWait);

  std::string file = clientBox.userData() + "/velmo/demos/d1.dm_68";
  ASSERT_TRUE(std::filesystem::exists(file)) << live.Screen();
  bool complete = false;
  std::vector<DemoRecord> records = ReadDemoRecords(ReadBinaryFile(file), &complete);
  EXPECT_TRUE(complete);
  ASSERT_GT(records.size(), 10u);
  EXPECT_EQ(FirstOpOf(records[0]), 2);  // the game state

  PacketWatch watch(ports[0]);
  ASSERT_TRUE(watch.bound());
  RunResult played = clientBox.Run({"+set", "vm_cgame", "0", "+set", "cl_shownet", "3", "+set",
                                    "nextdemo", "quit", "+demo", "d1"},
                                   "", kWait, false);
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(watch.Received(), 0);
  std::string recorded = live.Screen();
  recorded = recorded.substr(recorded.find("recording to demos/d1."));
  std::vector<std::string> liveTraces = SnapshotTraces(recorded);
  std::vector<std::string> playedTraces = SnapshotTraces(played.err);
  ASSERT_GT(playedTraces.size(), 30u) << played.err;
  // The playback parses the recorded stretch of the live game, snapshot by
  // snapshot and entity by entity.
  auto start = std::find(liveTraces.begin(), liveTraces.end(), playedTraces[0]);
  ASSERT_NE(start, liveTraces.end()) << played.err;
  ASSERT_LE(playedTraces.size(), size_t(liveTraces.end() - start));
  EXPECT_TRUE(std::equal(playedTraces.begin(), playedTraces.end(), start)) << played.err;

  RunResult timed = clientBox.Run({"+set", "vm_cgame", "0", "+set", "timedemo", "1", "+set",
                                   "cl_shownet", "3", "+set", "nextdemo", "quit", "+demo", "d1"},
                                  "", kWait, false);
  EXPECT_EQ(timed.status, 0) << timed.err;
  EXPECT_TRUE(std::regex_search(timed.err,
                                std::regex("\\d+ frames, +\\d+\\.\\d+ seconds: +\\d+\\.\\d fps\n")))
      << timed.err;
}

}  // namespace
}  // namespace xorm_test
