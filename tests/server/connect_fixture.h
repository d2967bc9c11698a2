// A running server for the connection tests: the arena started with the
// native test module (trace mode), peers on real loopback sockets at
// 127.0.0.x with ports of their own, and helpers that speak the
// connectionless requests the way a client does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "core/info.h"
#include "map_start_fixture.h"
#include "support/free_ports.h"

namespace sv_test {

// A client's socket and the address the server sees it under.
struct UdpPeer {
  int fd = -1;
  netaddress_t address{};
};

class ConnectTest : public MapStartTest {
 protected:
  void SetUp() override {
    MapStartTest::SetUp();
    NET_ResetQueues();
    ASSERT_EQ(Start(), "");
    svs.time = 1000000;  // well inside a challenge slot
    Printed();
  }
  void TearDown() override {
    for (const UdpPeer &peer : peers_) close(peer.fd);
    NET_ResetSockets();
    NET_ResetQueues();
    MapStartTest::TearDown();
  }

  // The server's IPv4 socket on 127.0.0.1 (answers to peers need it), on
  // a port nothing holds now: runs in parallel must not meet there.
  static void OpenServerSocket() {
    NET_ResetSockets();
    std::vector<int> ports = xorm_test::FreeUdpPorts(1);
    ASSERT_FALSE(ports.empty()) << "no free UDP port";
    Cvar_SetString("net_enabled", "1");
    Cvar_SetString("net_ip", "127.0.0.1");
    Cvar_SetString("net_port", std::to_string(ports[0]).c_str());
    NET_Configure(1);
  }

  // A peer bound to 127.0.0.<host> on a port the system picks.
  UdpPeer &OpenPeer(int host) {
    UdpPeer peer;
    peer.fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(host));
    EXPECT_EQ(bind(peer.fd, (sockaddr *)&a, sizeof(a)), 0);
    socklen_t length = sizeof(a);
    getsockname(peer.fd, (sockaddr *)&a, &length);
    peer.address.type = ADDR_IP4;
    memcpy(peer.address.ip, &a.sin_addr, 4);
    peer.address.port = a.sin_port;
    peers_.push_back(peer);
    return peers_.back();
  }

  static netaddress_t Loopback() {
    netaddress_t a{};
    a.type = ADDR_LOOPBACK;
    return a;
  }

  // Every connectionless text waiting for the peer (the four 0xFF bytes
  // taken off). The server sends before the request returns, so nothing
  // arrives later.
  static std::vector<std::string> Answers(const UdpPeer &peer) {
    std::vector<std::string> out;
    char buffer[4096];
    for (;;) {
      ssize_t n = recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0) break;
      out.emplace_back(n >= 4 ? std::string(buffer + 4, size_t(n - 4)) : std::string());
    }
    return out;
  }
  // The datagrams waiting for the peer as they came.
  static std::vector<std::string> RawPackets(const UdpPeer &peer) {
    std::vector<std::string> out;
    char buffer[MAX_PACKETLEN + 64];
    for (ssize_t n; (n = recv(peer.fd, buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0;)
      out.emplace_back(buffer, size_t(n));
    return out;
  }
  // Hands a packet to the server's packet handler as coming from the peer.
  static void Deliver(const UdpPeer &peer, std::vector<byte> packet) {
    size_t length = packet.size();
    packet.resize(length + MAX_MSGLEN);  // a receive area, as the network's
    msg_t msg;
    MSG_Attach(&msg, packet.data(), int(packet.size()));
    msg.size = int(length);
    SV_PacketEvent(&peer.address, &msg);
  }
  static std::string Answer(const UdpPeer &peer) {
    std::vector<std::string> all = Answers(peer);
    return all.empty() ? "<none>" : all.back();
  }
  // The loopback client's packets, as raw bytes.
  static std::vector<std::string> LoopbackPackets() {
    std::vector<std::string> out;
    std::vector<byte> area(MAX_MSGLEN + MSG_RECEIVE_SPARE);
    msg_t msg;
    netaddress_t from;
    for (;;) {
      MSG_Attach(&msg, area.data(), MAX_MSGLEN);
      if (!NET_GetLoopbackPacket(NS_CLIENT, &from, &msg)) break;
      out.emplace_back((const char *)msg.data, size_t(msg.size));
    }
    return out;
  }

  // "getchallenge" (with the client's own number when given) from address.
  // Each request comes a second after the last, so that no rate limit
  // interferes unless a test holds the clock.
  static void GetChallenge(const netaddress_t &from, const std::string &own = "") {
    AdvanceClock(1000);
    Cmd_SplitLine(("getchallenge " + own).c_str());
    SV_GetChallenge(&from);
  }
  // The challenge a peer is given.
  int ChallengeOf(const UdpPeer &peer) {
    Answers(peer);
    GetChallenge(peer.address);
    int challenge = 0;
    EXPECT_EQ(sscanf(Answer(peer).c_str(), "challengeResponse %d", &challenge), 1);
    return challenge;
  }
  static void Connect(const netaddress_t &from, const std::string &userinfo) {
    AdvanceClock(1000);
    Cmd_SplitLine(("connect \"" + userinfo + "\"").c_str());
    SV_DirectConnect(&from);
  }
  // A complete user info of a peer: its challenge, the protocol, the qport.
  std::string Userinfo(const UdpPeer &peer, int qport, const std::string &more = "",
                       int protocol = 71) {
    return "\\challenge\\" + std::to_string(ChallengeOf(peer)) + "\\protocol\\" +
           std::to_string(protocol) + "\\qport\\" + std::to_string(qport) + "\\name\\Ann" + more;
  }
  // Connects the peer and returns the server's last answer.
  std::string Join(const UdpPeer &peer, int qport, const std::string &more = "") {
    std::string info = Userinfo(peer, qport, more);
    Connect(peer.address, info);
    return Answer(peer);
  }

  // The slot of a connection, -1 for none.
  static int SlotOf(const netaddress_t &address) {
    for (int i = 0; i < SV_ClientCount(); ++i) {
      if (svs.clients[i].state >= CS_CONNECTED &&
          NET_SameAddress(&svs.clients[i].netchan.remoteAddress, &address))
        return i;
    }
    return -1;
  }
  static int SlotsInUse() {
    int count = 0;
    for (int i = 0; i < SV_ClientCount(); ++i) count += svs.clients[i].state != CS_FREE;
    return count;
  }

 private:
  std::deque<UdpPeer> peers_;  // references to peers stay valid
};

}  // namespace sv_test
