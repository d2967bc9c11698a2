// Real UDP on loopback: a network reset per test, a controllable clock and
// random source, recorded packet handlers and small socket helpers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net_fixture.h"
#include "network/net_local.h"
#include "support/free_ports.h"
#include "support/loopback6.h"

namespace net_test {

struct Delivered {
  bool toServer;
  netaddress_t from;
  std::vector<byte> bytes;  // the message's bytes, from 0 to size
  int readPos;
};

class SocketTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    NET_ResetSockets();
    delivered.clear();
    now = 100000;
    randoms.clear();
    NET_SetTestSources([] { return now; }, NextRandom);
    NET_SetPacketHandlers(ToServer, ToClient);
    Cmd_AddCommand("net_restart", NET_Reconfigure_f);
  }
  void TearDown() override {
    NET_ResetSockets();
    NET_SetTestSources(nullptr, nullptr);
    NET_SetPacketHandlers(nullptr, nullptr);
    NetTest::TearDown();
  }

  // Latched network variables as a user sets them, then "net_restart".
  void Restart(const std::vector<std::pair<const char *, std::string>> &settings) {
    for (const auto &[name, value] : settings) Cvar_SetUser(name, value.c_str());
    Cmd_ExecuteLine("net_restart");
  }
  // Networking on IPv4 only, bound to 127.0.0.1 from port.
  void OpenIP4(int port) {
    Restart({{"net_enabled", "1"}, {"net_ip", "127.0.0.1"}, {"net_port", std::to_string(port)}});
  }

  static netaddress_t Local4(int port) {
    netaddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 127, a.ip[3] = 1;
    a.port = htons(uint16_t(port));
    return a;
  }
  static netaddress_t Local6(int port) {
    netaddress_t a{};
    a.type = ADDR_IP6;
    a.ip[15] = 1;
    a.port = htons(uint16_t(port));
    return a;
  }
  // Whether ::1 can be bound here.
  static bool HaveIP6() { return xorm_test::CanBindLoopback6(); }
  // A plain socket of the test bound to 127.0.0.1:port (0: any).
  static int Bound4(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // The same on [::1]:port.
  static int Bound6(int port) {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(uint16_t(port));
    if (bind(fd, (sockaddr *)&a, sizeof(a)) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  // The port a socket of the test is bound to.
  static int PortOf(int fd) {
    sockaddr_storage a = {};
    socklen_t length = sizeof(a);
    if (getsockname(fd, (sockaddr *)&a, &length) != 0) return -1;
    return ntohs(a.ss_family == AF_INET6 ? ((sockaddr_in6 &)a).sin6_port
                                         : ((sockaddr_in &)a).sin_port);
  }
  // A loopback port nothing holds now, for the engine's own socket: fixed
  // numbers would meet those of another run on the same machine.
  static int FreePort() {
    std::vector<int> ports = xorm_test::FreeUdpPorts(1);
    EXPECT_FALSE(ports.empty()) << "no free UDP port";
    return ports.empty() ? 0 : ports[0];
  }
  // count consecutive loopback ports, each held by a socket of the test (in
  // port order); empty when no such run turns up. A run starts at a port the
  // system picks, so another run on the machine never holds the same.
  static std::vector<int> HeldRun(int count, bool ip6 = false) {
    for (int attempt = 0; attempt < 100; attempt++) {
      std::vector<int> held = {ip6 ? Bound6(0) : Bound4(0)};
      int first = held[0] >= 0 ? PortOf(held[0]) : -1;
      for (int p = first + 1; first > 0 && p < first + count && p <= 65535; p++) {
        int fd = ip6 ? Bound6(p) : Bound4(p);
        if (fd < 0) break;
        held.push_back(fd);
      }
      if (first > 0 && int(held.size()) == count) return held;
      for (int fd : held)
        if (fd >= 0) close(fd);
    }
    ADD_FAILURE() << "no run of " << count << " free UDP ports";
    return {};
  }
  static void SendTo4(int fd, int port, const std::vector<byte> &bytes) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, (sockaddr *)&a, sizeof(a)),
              ssize_t(bytes.size()));
  }
  // Waits (at most a second, ended by the first datagram) and returns the
  // result of the wait.
  static int Wait() { return NET_WaitForPackets(1000000); }

  static inline std::vector<Delivered> delivered;
  static inline int now;
  static inline std::vector<int> randoms;  // consumed front first, then 0

 private:
  static void Record(bool server, const netaddress_t *from, msg_t *msg) {
    delivered.push_back(
        {server, *from, std::vector<byte>(msg->data, msg->data + msg->size), msg->readPos});
  }
  static void ToServer(const netaddress_t *from, msg_t *msg) { Record(true, from, msg); }
  static void ToClient(const netaddress_t *from, msg_t *msg) { Record(false, from, msg); }
  static int NextRandom() {
    if (randoms.empty()) return 0;
    int r = randoms.front();
    randoms.erase(randoms.begin());
    return r;
  }
};

}  // namespace net_test
