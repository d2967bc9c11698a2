// The SOCKS5 relay: the control exchange byte for byte against a relay
// written here (a TCP listener with scripted replies and a UDP relay that
// records what it gets), each failure reply with its message, and datagrams
// wrapped and unwrapped both ways.
#include <netdb.h>

#include <thread>

#include "socket_fixture.h"
#include "support/free_ports.h"

using namespace net_test;

namespace {

using Bytes = std::vector<byte>;

// One step of the relay's script: read exactly `expect.size()` bytes, then
// send `reply` (nothing when empty).
struct Step {
  Bytes expect;
  Bytes reply;
};

class TestRelay {
 public:
  // Listens on 127.0.0.1 at a port the system picks (port() tells which).
  explicit TestRelay(std::vector<Step> script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(a);
    ok_ = bind(listener_, (sockaddr *)&a, sizeof(a)) == 0 && listen(listener_, 1) == 0 &&
          getsockname(listener_, (sockaddr *)&a, &length) == 0;
    address_ = a;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~TestRelay() {
    shutdown(listener_, SHUT_RDWR);
    // Not every system wakes a blocked accept on shutdown: a connection of
    // our own does, for a test whose engine never came.
    if (thread_.joinable()) WakeListener();
    if (thread_.joinable()) thread_.join();
    if (control_ >= 0) close(control_);
    close(listener_);
  }
  bool ok() const { return ok_; }
  int port() const { return ntohs(address_.sin_port); }
  // What the engine sent on the control connection, step by step (valid
  // once the engine's exchange has ended).
  const std::vector<Bytes> &received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void Serve() {
    control_ = accept(listener_, nullptr, nullptr);
    if (control_ < 0) return;
    for (const Step &step : script_) {
      Bytes got(step.expect.size());
      ssize_t n = got.empty() ? 0 : recv(control_, got.data(), got.size(), MSG_WAITALL);
      got.resize(n > 0 ? size_t(n) : 0);
      received_.push_back(got);
      if (!step.reply.empty()) send(control_, step.reply.data(), step.reply.size(), MSG_NOSIGNAL);
    }
  }
  void WakeListener() const {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect(fd, (const sockaddr *)&address_, sizeof(address_));
    close(fd);
  }
  std::vector<Step> script_;
  std::vector<Bytes> received_;
  sockaddr_in address_ = {};
  int listener_ = -1, control_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class SocksTest : public SocketTest {
 protected:
  void SetUp() override { SocketTest::SetUp(); }
  void TearDown() override {
    NET_SetSocksTimeout(0);
    SocketTest::TearDown();
  }
  // Opens the IPv4 socket on udpPort with the relay's control port.
  void OpenWithRelay(int udpPort, int tcpPort, const char *user = "", const char *password = "",
                     const char *server = "127.0.0.1") {
    Restart({{"net_enabled", "1"},
             {"net_ip", "127.0.0.1"},
             {"net_port", std::to_string(udpPort)},
             {"net_socksEnabled", "1"},
             {"net_socksServer", server},
             {"net_socksPort", std::to_string(tcpPort)},
             {"net_socksUsername", user},
             {"net_socksPassword", password}});
  }
  static Bytes Associate(int port) { return {5, 3, 0, 1, 0, 0, 0, 0, byte(port >> 8), byte(port)}; }
  static Bytes Granted(int relayPort) {
    return {5, 0, 0, 1, 127, 0, 0, 1, byte(relayPort >> 8), byte(relayPort)};
  }
};

TEST_F(SocksTest, ExchangeWithoutAuthentication) {
  int relayUdp = Bound4(0);
  ASSERT_GE(relayUdp, 0);
  const int port = FreePort();
  TestRelay relay({{{5, 1, 0}, {5, 0}}, {Associate(port), Granted(PortOf(relayUdp))}});
  ASSERT_TRUE(relay.ok());
  OpenWithRelay(port, relay.port());
  EXPECT_EQ(relay.received(), (std::vector<Bytes>{{5, 1, 0}, Associate(port)}));
  EXPECT_EQ(net.usingSocks, 1);
  EXPECT_NE(Printed().find("Opening connection to SOCKS server.\n"), std::string::npos);

  // Out: a 100-byte datagram to 1.2.3.4:27960 reaches the relay as 110 bytes.
  netaddress_t far{};
  far.type = ADDR_IP4;
  far.ip[0] = 1, far.ip[1] = 2, far.ip[2] = 3, far.ip[3] = 4;
  far.port = htons(27960);
  Bytes payload(100);
  for (int i = 0; i < 100; i++) payload[i] = byte(i);
  Sys_SendPacket(100, payload.data(), &far);
  Bytes got(200);
  ssize_t n = recv(relayUdp, got.data(), got.size(), 0);
  got.resize(n > 0 ? size_t(n) : 0);
  EXPECT_EQ(got, Concat({0, 0, 0, 1, 1, 2, 3, 4, 0x6D, 0x38}, payload));

  // Too long for the relay: not sent.
  Bytes big(2001, 9);
  Sys_SendPacket(int(big.size()), big.data(), &far);
  Bytes exact(2000, 8);
  Sys_SendPacket(int(exact.size()), exact.data(), &far);
  got.assign(3000, 0);
  n = recv(relayUdp, got.data(), got.size(), 0);
  EXPECT_EQ(n, 2010);

  // In: the header names the sender and is gone from the message.
  SendTo4(relayUdp, port, Concat({0, 0, 0, 1, 5, 6, 7, 8, 0x12, 0x34}, {'h', 'i'}));
  EXPECT_EQ(Wait(), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_STREQ(NET_AddressTextWithPort(&delivered[0].from), "5.6.7.8:4660");
  EXPECT_EQ(delivered[0].bytes, (Bytes{'h', 'i'}));
  EXPECT_EQ(delivered[0].readPos, 0);

  // Broken relay datagrams are dropped and end the wait.
  for (const Bytes &broken :
       {Bytes{0, 0, 0, 1, 5, 6, 7, 8, 0}, Bytes{0, 0, 1, 1, 5, 6, 7, 8, 0, 1}}) {
    SendTo4(relayUdp, port, broken);
    EXPECT_EQ(Wait(), 0);
  }
  EXPECT_EQ(delivered.size(), 1u);

  // Datagrams from anyone else are not relayed ones.
  int other = Bound4(0);
  SendTo4(other, port, {0, 0, 0, 1, 5, 6, 7, 8, 0, 1});
  EXPECT_EQ(Wait(), 0);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1].bytes.size(), 10u);
  close(other);

  // Turning the relay off ends the wrapping with the control connection.
  Restart({{"net_socksEnabled", "0"}});
  EXPECT_EQ(net.usingSocks, 0);
  EXPECT_LT(net.socksSocket, 0);
  close(relayUdp);
}

TEST_F(SocksTest, ExchangeWithUserNameAndPassword) {
  int relayUdp = Bound4(0);
  ASSERT_GE(relayUdp, 0);
  const int port = FreePort();
  std::string longName(300, 'u');
  Bytes auth = {1, 255};
  auth.insert(auth.end(), 255, 'u');
  auth.insert(auth.end(), {6, 's', 'e', 'c', 'r', 'e', 't'});
  TestRelay relay(
      {{{5, 2, 0, 2}, {5, 2}}, {auth, {1, 0}}, {Associate(port), Granted(PortOf(relayUdp))}});
  ASSERT_TRUE(relay.ok());
  OpenWithRelay(port, relay.port(), longName.c_str(), "secret");
  EXPECT_EQ(relay.received(), (std::vector<Bytes>{{5, 2, 0, 2}, auth, Associate(port)}));
  EXPECT_EQ(net.usingSocks, 1);
  EXPECT_EQ(Printed().find("secret"), std::string::npos);
  close(relayUdp);
}

TEST_F(SocksTest, EveryFailureReplyHasItsMessage) {
  const Bytes offer = {5, 2, 0, 2};
  const Bytes auth = {1, 1, 'u', 1, 'p'};
  const int port = FreePort();
  struct Case {
    std::vector<Step> script;
    const char *message;
  };
  const Case cases[] = {
      {{{offer, {5, 0xFF}}}, "NET_OpenSocks: unsupported auth.method\n"},
      {{{offer, {4, 0}}}, "NET_OpenSocks: bad auth.method response\n"},
      {{{offer, {5, 0, 0}}}, "NET_OpenSocks: bad auth.method response\n"},
      {{{offer, {5, 2}}, {auth, {1, 1}}}, "NET_OpenSocks: authentication failed\n"},
      {{{offer, {5, 2}}, {auth, {2, 0}}}, "NET_OpenSocks: bad auth response\n"},
      {{{offer, {5, 0}}, {Associate(port), {5, 0, 0, 1, 127, 0, 0, 1, 0}}},
       "NET_OpenSocks: bad response\n"},
      {{{offer, {5, 0}}, {Associate(port), {4, 0, 0, 1, 127, 0, 0, 1, 0, 1}}},
       "NET_OpenSocks: bad response\n"},
      {{{offer, {5, 0}}, {Associate(port), {5, 2, 0, 1, 127, 0, 0, 1, 0, 1}}},
       "NET_OpenSocks: request denied: 2\n"},
      {{{offer, {5, 0}}, {Associate(port), {5, 0, 0, 4, 127, 0, 0, 1, 0, 1}}},
       "NET_OpenSocks: relay address is not IPV4: 4\n"},
      // A relay that never answers: the exchange gives up after its time-out.
      {{{offer, {}}}, "NET_OpenSocks: recv: Resource temporarily unavailable\n"},
  };
  for (const Case &c : cases) {
    TestRelay relay(c.script);
    ASSERT_TRUE(relay.ok());
    Printed();
    // Only the silent relay meets a short time-out; a busy machine may take
    // longer than that to run a scripted reply.
    NET_SetSocksTimeout(c.script.back().reply.empty() ? 200 : 0);
    OpenWithRelay(port, relay.port(), "u", "p");
    std::string text = Printed();
    EXPECT_NE(text.find(c.message), std::string::npos) << c.message << text;
    EXPECT_EQ(net.usingSocks, 0) << c.message;
    EXPECT_LT(net.socksSocket, 0) << c.message;
    EXPECT_GE(net.ip4Socket, 0) << "the socket stays usable without the relay";
    Restart({{"net_socksEnabled", "0"}});
  }
}

TEST_F(SocksTest, UnreachableAndUnresolvableRelays) {
  // A stream socket bound but not listening holds a port where nothing listens.
  int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(closed, (sockaddr *)&a, sizeof(a)), 0);
  OpenWithRelay(FreePort(), PortOf(closed));
  close(closed);
  EXPECT_NE(Printed().find("NET_OpenSocks: connect: Connection refused\n"), std::string::npos);
  EXPECT_EQ(net.usingSocks, 0);

  // Only IPv4 answers are asked for, so an IPv6 relay address is no answer.
  Restart({{"net_socksServer", "::1"}});
  EXPECT_NE(Printed().find("WARNING: NET_OpenSocks: gethostbyname: "), std::string::npos);
  EXPECT_EQ(net.usingSocks, 0);
}

// A relay name that has both families, its IPv6 address listed first when
// any family is asked for.
int LookupBothFamilies(const char *, const char *, const addrinfo *hints, addrinfo **results) {
  addrinfo numeric = *hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (hints->ai_family == AF_INET) return getaddrinfo("127.0.0.1", nullptr, &numeric, results);
  addrinfo *ip4 = nullptr;
  numeric.ai_family = AF_INET6;
  if (int error = getaddrinfo("::1", nullptr, &numeric, results)) return error;
  numeric.ai_family = AF_INET;
  getaddrinfo("127.0.0.1", nullptr, &numeric, &ip4);
  (*results)->ai_next = ip4;
  return 0;
}

TEST_F(SocksTest, ARelayNameWithBothFamiliesIsReachedOverIPv4) {
  std::vector<int> ports = xorm_test::FreeUdpPorts(2);
  ASSERT_EQ(ports.size(), 2u);
  int relayUdp = Bound4(ports[1]);
  ASSERT_GE(relayUdp, 0);
  TestRelay relay({{{5, 1, 0}, {5, 0}}, {Associate(ports[0]), Granted(ports[1])}});
  ASSERT_TRUE(relay.ok());
  netSocksLookup = LookupBothFamilies;
  OpenWithRelay(ports[0], relay.port(), "", "", "relay.both");
  netSocksLookup = getaddrinfo;
  ASSERT_EQ(net.usingSocks, 1) << Printed();
  EXPECT_EQ(relay.received(), (std::vector<Bytes>{{5, 1, 0}, Associate(ports[0])}));
  close(relayUdp);
}

}  // namespace
