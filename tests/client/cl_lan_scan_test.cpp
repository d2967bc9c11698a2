// The scan of the local network. Broadcasts must never leave this machine,
// so the scan runs in a child process inside a network namespace of its
// own, which holds only a loopback interface: there the fixed ports of the
// scan are the test's alone, and a dedicated server on port 27960 answers.
// Where no such namespace can be made or a broadcast cannot be sent, the
// test is skipped.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>

#include "support/arena_server.h"
#include "support/client_fixture.h"
#include "support/scripted_peer.h"

namespace xorm_test {
namespace {

constexpr int kClientPort = 27970;
const std::vector<byte> kGetInfo = {0xFF, 0xFF, 0xFF, 0xFF, 'g', 'e', 't', 'i',
                                    'n',  'f',  'o',  ' ',  'x', 'x', 'x'};

bool LoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request = {};
  strcpy(request.ifr_name, "lo");
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  request.ifr_flags |= IFF_UP;
  up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  close(fd);
  return up;
}

// Whether a broadcast from the loopback address reaches the listener.
bool BroadcastArrives(ScriptedPeer &listener, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
  sockaddr_in from = {}, to = {};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  to.sin_port = htons(uint16_t(port));
  bool sent = bind(fd, (sockaddr *)&from, sizeof(from)) == 0 &&
              sendto(fd, "probe", 5, 0, (sockaddr *)&to, sizeof(to)) == 5;
  close(fd);
  if (!sent) return false;
  return !listener.Take(1000).empty();
}

class LanScan : public ClientFixture {
 protected:
  // Runs the scan in the namespace; the lines of its report ("skip ..." or
  // key=value).
  std::string Scan() {
    if (unshare(CLONE_NEWNET) != 0)
      return std::string("skip no network namespace of its own: ") + strerror(errno);
    if (!LoopbackUp()) return "skip the loopback interface cannot be brought up";
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int port = 27961; port <= 27963; port++) {
      peers.push_back(std::make_unique<ScriptedPeer>("0.0.0.0", port));
      if (!peers.back()->ok()) return "skip port " + std::to_string(port) + " cannot be bound";
    }
    if (!BroadcastArrives(*peers[0], 27961)) return "skip a broadcast cannot be sent here";
    ArenaServer server("0.0.0.0", PORT_SERVER, {"+set", "sv_hostname", "Lan One"});
    std::ostringstream report;
    report << "server=" << server.running() << "\n";

    NET_ResetSockets();
    Cvar_Get("net_enabled", "1", 0);
    Cvar_Get("net_ip", "127.0.0.1", 0);
    Cvar_Get("net_port", std::to_string(kClientPort).c_str(), 0);
    Cvar_Get("cl_packetdelay", "0", 0);
    Cvar_Get("showpackets", "0", 0);
    StartClient();
    NET_Configure(1);
    cls.localServers[3].visible = 9;  // the scan keeps what the module marked
    cls.localServers[3].address.port = 1;
    cls.numlocalservers = 5;
    Cvar_SetString("showpackets", "1");
    Printed();
    Cmd_ExecuteLine("localservers");
    std::string printed = Printed();
    Cvar_SetString("showpackets", "0");
    report << "scanning=" << (printed.find("Scanning for servers on the local network...\n") == 0)
           << "\nsends=" << Occurrences(printed, "send packet   15\n")
           << "\nvisible=" << cls.localServers[3].visible << "\n";
    for (auto &peer : peers) {
      int exact = 0;
      for (const PeerDatagram &d : peer->Take(1000, 2)) exact += d.bytes == kGetInfo;
      report << "peer=" << exact << "\n";
    }
    for (int i = 0; i < 50 && cls.numlocalservers < 1; i++) NET_WaitForPackets(100000);
    for (int i = 0; i < 3; i++) NET_WaitForPackets(100000);  // the second answer
    report << "local=" << cls.numlocalservers
           << "\naddress=" << NET_AddressTextWithPort(&cls.localServers[0].address)
           << "\nping=" << cls.localServers[0].ping << "\n";
    CL_Shutdown("scan over", 1);
    return report.str();
  }
};

TEST_F(LanScan, ServerOnTheFirstPortJoinsTheLocalList) {
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    std::string report = Scan();
    ssize_t written = write(channel[1], report.data(), report.size());
    _exit(written == ssize_t(report.size()) ? 0 : 1);
  }
  close(channel[1]);
  std::string report;
  char chunk[512];
  for (ssize_t n; (n = read(channel[0], chunk, sizeof(chunk))) > 0;)
    report.append(chunk, size_t(n));
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  if (report.rfind("skip ", 0) == 0) GTEST_SKIP() << report.substr(5);

  std::multimap<std::string, std::string> values;
  for (const std::string &line : Lines(report)) {
    size_t equals = line.find('=');
    if (equals != std::string::npos)
      values.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  auto value = [&values](const std::string &key) {
    auto it = values.find(key);
    return it == values.end() ? std::string("<missing>") : it->second;
  };
  ASSERT_EQ(value("server"), "1") << report;
  EXPECT_EQ(value("scanning"), "1") << report;
  EXPECT_EQ(value("sends"), "16") << report;  // 4 ports, broadcast and multicast, twice
  EXPECT_EQ(value("visible"), "9") << report;
  auto peers = values.equal_range("peer");
  ASSERT_EQ(std::distance(peers.first, peers.second), 3) << report;
  for (auto it = peers.first; it != peers.second; ++it) EXPECT_EQ(it->second, "2") << report;
  EXPECT_EQ(value("local"), "1") << report;
  EXPECT_EQ(value("address"), "127.0.0.1:27960") << report;
  EXPECT_EQ(value("ping"), "-1") << report;
}

}  // namespace
}  // namespace xorm_test
