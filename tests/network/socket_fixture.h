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
