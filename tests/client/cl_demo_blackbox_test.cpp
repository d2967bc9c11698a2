// The whole road of a demo through the executable: a client records a game
// on the dedicated server, and a second client plays the file back with no
// server running, also as a time demo, while a socket on the server's old
// port watches for packets.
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
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr int kWait = 30000;
constexpr int kServerPort = 48460;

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

// The module's "cgt snap" lines, in order.
std::vector<std::string> SnapshotLines(const std::string &text) {
  std::vector<std::string> lines;
  for (const std::string &line : Lines(text)) {
    if (line.rfind("cgt snap ", 0) == 0) lines.push_back(line);
  }
  return lines;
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
  const std::string port = std::to_string(kServerPort);
  auto server = serverBox.Start(
      {"+set", "net_port", port, "+set", "vm_game", "0", "+set", "sv_pure", "0", "+map", "arena"});
  ASSERT_TRUE(server->WaitForText("Opening IP socket: 127.0.0.1:" + port, kWait));
  ASSERT_TRUE(server->WaitForText("tg: spawned", kWait));

  RunResult live = clientBox.Run({"+set", "vm_cgame", "0", "+set", "cgt_mode", "script", "+set",
                                  "cgt_script", "1:record d1;21:stoprecord;25:quit", "+connect",
                                  "127.0.0.1:" + port},
                                 "", kWait, false);
  server->Signal(SIGTERM);
  server->Finish(kWait);
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_TRUE(Has(live, "recording to demos/d1.\n")) << live.err;
  EXPECT_TRUE(Has(live, "Stopped demo recording.\n")) << live.err;
  std::string file = clientBox.userData() + "/velmo/demos/d1.dm_68";
  ASSERT_TRUE(std::filesystem::exists(file)) << live.err;
  bool complete = false;
  std::vector<DemoRecord> records = ReadDemoRecords(ReadBinaryFile(file), &complete);
  EXPECT_TRUE(complete);
  ASSERT_GT(records.size(), 10u);
  EXPECT_EQ(FirstOpOf(records[0]), 2);  // the game state

  PacketWatch watch(kServerPort);
  ASSERT_TRUE(watch.bound());
  RunResult played =
      clientBox.Run({"+set", "vm_cgame", "0", "+set", "nextdemo", "quit", "+demo", "d1"}, "",
                    kWait, false);
  EXPECT_EQ(played.status, 0) << played.err;
  EXPECT_EQ(watch.Received(), 0);
  std::vector<std::string> liveSnaps = SnapshotLines(live.err);
  std::vector<std::string> playedSnaps = SnapshotLines(played.err);
  ASSERT_GT(playedSnaps.size(), 10u) << played.err;
  // The playback shows the recorded stretch of the live game, snapshot by
  // snapshot: number, server time, entity count and flags.
  auto start = std::find(liveSnaps.begin(), liveSnaps.end(), playedSnaps[0]);
  ASSERT_NE(start, liveSnaps.end()) << played.err;
  ASSERT_LE(playedSnaps.size(), size_t(liveSnaps.end() - start));
  EXPECT_TRUE(std::equal(playedSnaps.begin(), playedSnaps.end(), start)) << played.err;

  RunResult timed = clientBox.Run(
      {"+set", "vm_cgame", "0", "+set", "timedemo", "1", "+set", "nextdemo", "quit", "+demo", "d1"},
      "", kWait, false);
  EXPECT_EQ(timed.status, 0) << timed.err;
  EXPECT_TRUE(std::regex_search(timed.err,
                                std::regex("\\d+ frames, +\\d+\\.\\d+ seconds: +\\d+\\.\\d fps\n")))
      << timed.err;
}

}  // namespace
}  // namespace xorm_test
