// The server's network for the connectionless and channel tests: rate
// limits cleared, the server's socket open on its own loopback port, the
// variables the answers read, a native module record whose game clients the
// test owns, and peers that receive the server's answers by real UDP.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "game_module_fixture.h"
#include "support/free_ports.h"
#include "support/loopback6.h"
#include "support/test_client.h"

namespace sv_test {

using xorm_test::Bytes;

// A socket of the test bound to one loopback address and port, where the
// server's answers to that sender arrive.
class Peer {
 public:
  // IPv4 127.0.0.<host>, or ::1 when host is 0 and ip6 is set; port 0 takes
  // one the system picks, so that runs in parallel never share one.
  Peer(int host, int port = 0, bool ip6 = false) {
    address_ = {};
    address_.port = htons(uint16_t(port));
    if (ip6) {
      address_.type = ADDR_IP6;
      address_.ip[15] = 1;
      fd_ = socket(AF_INET6, SOCK_DGRAM, 0);
      sockaddr_in6 a = {};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(uint16_t(port));
      if (bind(fd_, (sockaddr *)&a, sizeof(a)) != 0) Close();
    } else {
      address_.type = ADDR_IP4;
      address_.ip[0] = 127;
      address_.ip[3] = byte(host);
      fd_ = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a = {};
      a.sin_family = AF_INET;
      memcpy(&a.sin_addr, address_.ip, 4);
      a.sin_port = htons(uint16_t(port));
      if (bind(fd_, (sockaddr *)&a, sizeof(a)) != 0) Close();
    }
    TakeBoundPort();
  }
  ~Peer() { Close(); }
  Peer(const Peer &) = delete;
  Peer &operator=(const Peer &) = delete;

  bool ok() const { return fd_ >= 0; }
  const netaddress_t &address() const { return address_; }
  int port() const { return ntohs(address_.port); }
  // The address as the server should print it, "127.0.0.<host>:port" or
  // "[::1]:port" (written out here, not by the network's own printing).
  std::string Text() const {
    std::string host =
        address_.type == ADDR_IP6 ? "[::1]" : "127.0.0." + std::to_string(address_.ip[3]);
    return host + ":" + std::to_string(port());
  }

  // Hands the packet to the server as if it came from this peer.
  void Send(const Bytes &packet) const {
    Bytes area(packet);
    area.resize(packet.size() + MAX_MSGLEN);  // a receive area, as the network's
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(packet.size());
    SV_PacketEvent(&address_, &msg);
  }
  void Request(const std::string &text) const { Send(xorm_test::OutOfBand(text)); }

  // Every datagram the server sent here so far: the server's own socket
  // then sends a marker, which arrives behind them.
  std::vector<Bytes> Received() {
    NET_SendConnectionless(NS_SERVER, &address_, "marker");
    std::vector<Bytes> out;
    for (;;) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) != 1) {
        ADD_FAILURE() << "the marker did not arrive";
        return out;
      }
      byte buffer[MAX_MSGLEN];
      ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
      if (n < 0) continue;
      Bytes packet(buffer, buffer + n);
      if (packet == xorm_test::OutOfBand("marker")) return out;
      out.push_back(packet);
    }
  }

 private:
  void TakeBoundPort() {
    sockaddr_storage bound = {};
    socklen_t length = sizeof(bound);
    if (fd_ < 0 || getsockname(fd_, (sockaddr *)&bound, &length) != 0) return;
    address_.port = bound.ss_family == AF_INET6 ? ((sockaddr_in6 &)bound).sin6_port
                                                : ((sockaddr_in &)bound).sin_port;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  netaddress_t address_;
};

// A loopback port nothing holds now, for the server's own socket (should
// another take it first, the server moves on to the next ones itself).
inline int FreeServerPort() {
  std::vector<int> ports = xorm_test::FreeUdpPorts(1);
  EXPECT_FALSE(ports.empty()) << "no free UDP port";
  return ports.empty() ? 0 : ports[0];
}

// The server's socket on 127.0.0.1:port, with ::1:port as well for ip6.
inline void OpenServerSocket(int port, bool ip6) {
  Cvar_Get("net_enabled", "1", 0);
  Cvar_SetString("net_enabled", ip6 ? "3" : "1");
  Cvar_SetString("net_ip", "127.0.0.1");
  Cvar_SetString("net_port", std::to_string(port).c_str());
  Cvar_SetString("net_ip6", "::1");
  Cvar_SetString("net_port6", std::to_string(port).c_str());
  NET_Configure(1);
}

class ServerNetTest : public GameModuleTest {
 protected:
  void SetUp() override {
    GameModuleTest::SetUp();
    SV_ResetRateLimits();
    NET_ResetQueues();
    NET_ResetSockets();
    Cvar_Get("developer", "0", 0);
    Cvar_Get("sv_running", "1", 0);
    Cvar_Get("g_gametype", "0", CVAR_SERVERINFO);
    Cvar_Get("ui_singlePlayerActive", "0", 0);
    Cvar_Get("protocol", "71", 0);
    Cvar_Get("sv_hostname", "noname", CVAR_SERVERINFO);
    Cvar_Get("mapname", "nomap", CVAR_SERVERINFO);
    Cvar_Get("sv_privateClients", "0", CVAR_SERVERINFO);
    Cvar_Get("sv_pure", "1", 0);
    Cvar_Get("g_needpass", "0", 0);
    Cvar_Get("rconPassword", "", CVAR_TRANSIENT);
    Cvar_Get("timescale", "1", 0);
    cmdLineRconPassword[0] = 0;
    UseNative();
    sv.gameClients = (byte *)players_;
    sv.gameClientSize = sizeof(playerState_t);
  }
  void TearDown() override {
    NET_ResetSockets();
    NET_ResetQueues();
    SV_ResetRateLimits();
    cmdLineRconPassword[0] = 0;
    for (int i = 0; i < SV_ClientSlots(); ++i) SV_FreeSendQueue(&svs.clients[i]);
    GameModuleTest::TearDown();
  }

  void OpenServer(bool ip6 = false) {
    OpenServerSocket(FreeServerPort(), ip6);
    Printed();
  }

  // The player state the game module keeps for a slot.
  playerState_t &Player(int slot) { return players_[slot]; }

  static void Developer(bool on) { Cvar_SetString("developer", on ? "1" : "0"); }

 private:
  playerState_t players_[MAX_GAME_CLIENTS] = {};
};

}  // namespace sv_test
