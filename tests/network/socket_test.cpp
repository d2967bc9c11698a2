// UDP sockets on loopback: configuration from the variables, the next-port
// retry, sending and receiving on both families, the wait's hand-off,
// oversize datagrams, dropping and the multicast group.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "socket_fixture.h"

using namespace net_test;

namespace {

// Adds nothing to SocketTest, whose SetUp and TearDown reset sockets, clock and handlers around
// each test; it gives the configuration tests a suite name and is the base of SocketIOTest below.
class SocketConfigTest : public SocketTest {};

// The search resumes one character after each match begins, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int Count(const std::string &text, const std::string &word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) n++;
  return n;
}

TEST_F(SocketConfigTest, SocketsFollowTheVariables) {
  int port = FreePort();
  OpenIP4(port);
  EXPECT_GE(net.ip4Socket, 0);
  EXPECT_LT(net.ip6Socket, 0);
  EXPECT_NE(Printed().find("Opening IP socket: 127.0.0.1:" + std::to_string(port) + "\n"),
            std::string::npos);

  Restart({{"net_enabled", "0"}});
  EXPECT_LT(net.ip4Socket, 0);
  EXPECT_LT(net.ip6Socket, 0);
  EXPECT_EQ(net.enabled, 0);

  // Unchanged variables and the same state: nothing is reopened.
  Restart({{"net_enabled", "1"}});
  int first = net.ip4Socket;
  ASSERT_GE(first, 0);
  // Empties the capture, so that the comparison below sees only what NET_Configure prints.
  Printed();
  NET_Configure(1);
  EXPECT_EQ(Printed(), "");
  // A socket closed and opened again could get the same descriptor number, so this check needs the
  // empty console text above beside it.
  EXPECT_EQ(net.ip4Socket, first);

  NET_DisableNetworking();
  EXPECT_LT(net.ip4Socket, 0);
  EXPECT_EQ(net.enabled, 0);
}

TEST_F(SocketConfigTest, BothFamiliesOpenAndPortsAreWrittenBack) {
  if (!HaveIP6()) GTEST_SKIP() << "::1 cannot be bound here";
  // A socket on ::1 finds the port number and is closed just before the engine needs it. Only the
  // IPv6 side is known to be free: the IPv4 socket may have to move on, which is why net_port is
  // not compared below.
  std::vector<int> held = HeldRun(1, true);
  ASSERT_EQ(held.size(), 1u);
  const std::string port = std::to_string(PortOf(held[0]));
  close(held[0]);
  Restart({{"net_enabled", "3"},
           {"net_ip", "127.0.0.1"},
           {"net_port", port},
           {"net_ip6", "::1"},
           {"net_port6", port}});
  EXPECT_GE(net.ip4Socket, 0);
  EXPECT_GE(net.ip6Socket, 0);
  std::string text = Printed();
  EXPECT_NE(text.find("Opening IP6 socket: [::1]:" + port + "\n"), std::string::npos) << text;
  EXPECT_EQ(Cvar_IntegerValue("net_port6"), std::stoi(port));

  // The first of two held ports stays taken; the second is let go for the engine.
  held = HeldRun(2, true);
  ASSERT_EQ(held.size(), 2u);
  int blocked = PortOf(held[0]);
  close(held[1]);
  Restart({{"net_port6", std::to_string(blocked)}});
  EXPECT_EQ(Cvar_IntegerValue("net_port6"), blocked + 1);
  close(held[0]);
}

// Holding two neighbouring ports first makes sure that the second can be bound. With 40000 blocked
// and 40001 released, net_port must read 40001 afterwards.
TEST_F(SocketConfigTest, AnOccupiedPortMovesToTheNext) {
  std::vector<int> held = HeldRun(2);
  ASSERT_EQ(held.size(), 2u);
  int blocker = held[0], blocked = PortOf(blocker);
  close(held[1]);  // the next port, free for the engine
  OpenIP4(blocked);
  EXPECT_GE(net.ip4Socket, 0);
  EXPECT_EQ(Cvar_IntegerValue("net_port"), blocked + 1);
  EXPECT_NE(Printed().find("WARNING: NET_IPSocket: bind: Address already in use\n"),
            std::string::npos);
  close(blocker);
}

// The blockers take the requested port and the nine after it, so all ten tries fail.
TEST_F(SocketConfigTest, TenOccupiedPortsGiveTheWarning) {
  std::vector<int> blockers = HeldRun(10);
  ASSERT_EQ(blockers.size(), 10u);
  int first = PortOf(blockers[0]);
  OpenIP4(first);
  std::string text = Printed();
  EXPECT_LT(net.ip4Socket, 0);
  EXPECT_EQ(Count(text, "Opening IP socket: "), 10) << text;
  EXPECT_NE(text.find("WARNING: Couldn't bind to a v4 ip address.\n"), std::string::npos);
  // No try succeeded, so the variable still names the port that was asked for.
  EXPECT_EQ(Cvar_IntegerValue("net_port"), first);
  for (int fd : blockers) close(fd);
}

// With 65533 to 65535 blocked, the retry has three ports to try instead of ten: it must end there
// and not go on to 65536, which is no port number.
TEST_F(SocketConfigTest, TheRetryStopsAt65535) {
  std::vector<int> blockers;
  for (int p = 65533; p <= 65535; p++) blockers.push_back(Bound4(p));
  // These three have no stand-in: another run holding one of them now skips.
  if (std::count(blockers.begin(), blockers.end(), -1) != 0) {
    for (int fd : blockers)
      if (fd >= 0) close(fd);
    GTEST_SKIP() << "the top ports are taken here";
  }
  OpenIP4(65533);
  std::string text = Printed();
  EXPECT_EQ(Count(text, "Opening IP socket: "), 3) << text;
  EXPECT_EQ(text.find("Opening IP socket: 127.0.0.1:65536"), std::string::npos);
  EXPECT_NE(text.find("WARNING: Couldn't bind to a v4 ip address.\n"), std::string::npos);
  for (int fd : blockers) close(fd);
}

TEST_F(SocketConfigTest, AnUnresolvableMulticastGroupDisablesMulticast) {
  Restart({{"net_enabled", "1"},
           {"net_ip", "127.0.0.1"},
           {"net_port", std::to_string(FreePort())},
           {"net_mcast6addr", "1.2.3.4"}});
  EXPECT_NE(Printed().find("WARNING: NET_JoinMulticast6: Incorrect multicast address given, "
                           "please set cvar net_mcast6addr to a sane value.\n"),
            std::string::npos);
  // 9 is the 1 set above plus 8, the bit that disables IPv6 multicast; the IPv4 bit is kept.
  EXPECT_EQ(Cvar_IntegerValue("net_enabled"), 9);

  // Clears bit 8 again, so that the 11 below (3 + 8) shows that this restart set it.
  Cvar_SetString("net_enabled", "3");
  Restart({{"net_mcast6addr", ""}});
  EXPECT_EQ(Cvar_IntegerValue("net_enabled"), 11);
}

TEST_F(SocketConfigTest, VariablesCarryTheirFlagsAndDescription) {
  OpenIP4(FreePort());
  EXPECT_TRUE(Cvar_FlagsOf("net_socksPassword") & CVAR_TRANSIENT);
  EXPECT_FALSE(Cvar_FlagsOf("net_socksPassword") & CVAR_ARCHIVE);
  EXPECT_TRUE(Cvar_FlagsOf("net_port") & CVAR_NO_RESET);
  EXPECT_STREQ(Cvar_Find("net_enabled")->description,
               "Networking options, bitmask:\n 1 - enable IPv4\n 2 - enable IPv6\n 4 - "
               "prioritize IPv6 connections over IPv4\n 8 - disable IPv6 multicast");
  // 70000 is above the highest port number, and the variable must read 65535 once configured.
  // Whether a socket opened is not checked, since that port may be taken on this machine.
  Cvar_SetUser("net_port", "70000");
  NET_Configure(1);
  EXPECT_EQ(Cvar_IntegerValue("net_port"), 65535);
}

class SocketIOTest : public SocketConfigTest {};

// The engine sends to its own address, so one socket serves both ways and the sender's address
// must equal the destination.
TEST_F(SocketIOTest, DatagramsGoToTheServerWhileOneRunsElseToTheClient) {
  OpenIP4(FreePort());
  // Read back from the variable, because the engine may have moved past the port it was given.
  int port = Cvar_IntegerValue("net_port");
  netaddress_t self = Local4(port);
  // The last escape ends at 'g', which is no hex digit. The array also holds a closing zero, hence
  // the sizeof - 1 below: 4 + 7 = 11 bytes are sent.
  const char payload[] = "\xff\xff\xff\xffgetinfo";
  struct Case {
    const char *svRunning, *dedicated;
    bool toServer;
  };
  for (Case c : {Case{"0", "0", false}, Case{"1", "0", true}, Case{"0", "1", true}}) {
    Cvar_SetString("sv_running", c.svRunning);
    Cvar_SetString("dedicated", c.dedicated);
    delivered.clear();
    Sys_SendPacket(sizeof(payload) - 1, payload, &self);
    EXPECT_EQ(Wait(), 0);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].toServer, c.toServer);
    EXPECT_EQ(NET_SameAddress(&delivered[0].from, &self), 1);
    EXPECT_EQ(delivered[0].bytes, std::vector<byte>(payload, payload + sizeof(payload) - 1));
    EXPECT_EQ(delivered[0].readPos, 0);
  }
}

TEST_F(SocketIOTest, SendAndReceiveOnIP6) {
  if (!HaveIP6()) GTEST_SKIP() << "::1 cannot be bound here";
  int port = FreePort();
  Restart({{"net_enabled", "2"}, {"net_ip6", "::1"}, {"net_port6", std::to_string(port)}});
  netaddress_t self = Local6(Cvar_IntegerValue("net_port6"));
  Sys_SendPacket(5, "hello", &self);
  EXPECT_EQ(Wait(), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].from.type, ADDR_IP6);
  EXPECT_EQ(NET_SameAddress(&delivered[0].from, &self), 1);
  EXPECT_EQ(delivered[0].bytes, (std::vector<byte>{'h', 'e', 'l', 'l', 'o'}));

  // No IPv4 socket: IPv4 destinations send nothing.
  netaddress_t v4 = Local4(port);
  Sys_SendPacket(5, "hello", &v4);
  // A wait of 0 only polls; the result 1 means that no datagram was there.
  EXPECT_EQ(NET_WaitForPackets(0), 1);
}

TEST_F(SocketIOTest, EveryPendingDatagramIsHandledInOneWait) {
  OpenIP4(FreePort());
  int sender = Bound4(0);
  int port = Cvar_IntegerValue("net_port");
  for (int i = 0; i < 3; i++) SendTo4(sender, port, {byte(i)});
  // The datagrams are queued on the loopback socket before the wait.
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(delivered.size(), 3u);
  EXPECT_EQ(NET_WaitForPackets(-5), 1);  // polls: nothing left
  close(sender);
}

TEST_F(SocketIOTest, OversizeDatagramsEndTheWaitAndTheirMessageIsLimited) {
  OpenIP4(FreePort());
  int sender = Bound4(0);
  int port = Cvar_IntegerValue("net_port");
  // One byte below MAX_MSGLEN is the largest datagram delivered; the loop below shows that exactly
  // MAX_MSGLEN is already refused.
  SendTo4(sender, port, std::vector<byte>(MAX_MSGLEN - 1, 7));
  EXPECT_EQ(Wait(), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].bytes.size(), size_t(MAX_MSGLEN - 1));

  Printed();
  for (int i = 0; i < 8; i++) {
    SendTo4(sender, port, std::vector<byte>(MAX_MSGLEN, 7));
    EXPECT_EQ(Wait(), 0);
  }
  // Still only the first datagram: the oversize ones ended their waits with 0 but reached no
  // handler.
  EXPECT_EQ(delivered.size(), 1u);
  std::string text = Printed();
  // The test clock stands still during the loop, so five of the eight messages are printed; moving
  // it on by 1000 lets the next one through.
  EXPECT_EQ(Count(text, "Oversize packet from 127.0.0.1\n"), 5) << text;
  now += 1000;
  SendTo4(sender, port, std::vector<byte>(MAX_MSGLEN + 100, 7));
  EXPECT_EQ(Wait(), 0);
  EXPECT_EQ(Printed(), "Oversize packet from 127.0.0.1\n");
  close(sender);
}

// Percentages from 0 to 100 drop that share, while 101 and -5 drop nothing.
TEST_F(SocketIOTest, DropSimulationThrowsAwayItsShare) {
  OpenIP4(FreePort());
  int sender = Bound4(0);
  int port = Cvar_IntegerValue("net_port");
  struct Case {
    const char *percent;
    size_t kept;  // of four
  };
  for (Case c :
       {Case{"50", 2}, Case{"100", 0}, Case{"0", 4}, Case{"", 4}, Case{"101", 4}, Case{"-5", 4}}) {
    Cvar_SetString("net_dropsim", c.percent);
    // The two middle values lie around the half of the range 0 to 0x7FFFFFFF: 0x3FFFFFFF is just
    // below it and drops at 50, 0x40000000 is just above and stays. At 100 even 0x7FFFFFFE must
    // drop. The list is refilled for each case, whatever the last one left.
    randoms = {0, 0x40000000, 0x7FFFFFFE, 0x3FFFFFFF};  // 50: the first and last drop
    delivered.clear();
    for (int i = 0; i < 4; i++) SendTo4(sender, port, {byte(i)});
    EXPECT_EQ(Wait(), 0);
    // Polls until nothing is left, so the count does not depend on how many datagrams one wait
    // handles.
    while (NET_WaitForPackets(0) == 0) {
    }
    EXPECT_EQ(delivered.size(), c.kept) << c.percent;
  }
  close(sender);
}

// SetUp has closed the sockets and nothing opens one here. The time is in microseconds, so the
// first wait is a millisecond; a negative one is accepted too.
TEST_F(SocketIOTest, NoSocketMeansTheWaitSleeps) {
  EXPECT_EQ(NET_WaitForPackets(1000), 1);
  EXPECT_EQ(NET_WaitForPackets(-100), 1);
}

// A UDP datagram cannot exceed 65535 bytes, so the system refuses each send. The messages are
// limited like those for oversize packets: five, then one more after the clock moves.
TEST_F(SocketIOTest, SendErrorsPrintAndAreLimited) {
  OpenIP4(FreePort());
  netaddress_t self = Local4(Cvar_IntegerValue("net_port"));
  std::vector<byte> huge(70000, 1);  // no datagram is this long
  Printed();
  for (int i = 0; i < 8; i++) Sys_SendPacket(int(huge.size()), huge.data(), &self);
  EXPECT_EQ(Count(Printed(), "Sys_SendPacket: Message too long\n"), 5);
  now += 1000;
  Sys_SendPacket(int(huge.size()), huge.data(), &self);
  EXPECT_EQ(Printed(), "Sys_SendPacket: Message too long\n");
}

// EXPECT_EXIT runs the call in a child process, so the exit with status 1 does not end the test
// program.
TEST(SocketDeathTest, SendingToAnAddressWithoutFamilyIsFatal) {
  netaddress_t bot{};
  bot.type = ADDR_BOT;
  EXPECT_EXIT(Sys_SendPacket(1, "x", &bot), testing::ExitedWithCode(1),
              "Sys_SendPacket: bad address type 1");
}

// Multicast needs interfaces that carry the flag: a private network
// namespace with a veth pair, made by a child process. The engine joins the
// group on one end; the test sends through the other. Exit status 77 means
// the namespace cannot be made here.
int MulticastChild(const char *bindAddress) {
  // This moves the whole calling process to an empty network, so it must run in a forked child;
  // the interfaces made below vanish with it.
  if (unshare(CLONE_NEWNET) != 0) return 77;
  // Addresses without duplicate detection are usable at once.
  if (system("ip link set lo up && ip link add xmc0 type veth peer name xmc1 && "
             "ip addr add fd99::1/64 dev xmc0 nodad && ip addr add fd99::2/64 dev xmc1 nodad && "
             "ip link set xmc0 up && ip link set xmc1 up") != 0)
    return 77;
  Cvar_Get("net_enabled", "2", 0);
  Cvar_SetUser("net_ip6", bindAddress);
  Cvar_SetUser("net_port6", "47300");
  Cvar_SetUser("net_mcast6iface", "xmc1");
  NET_Configure(1);
  if (net.ip6Socket < 0) return 77;
  NET_JoinMulticast6();
  if (net.multicastSocket < 0) return 3;
  bool own = net.multicastSocket != net.ip6Socket;
  // Bound to "::", the engine must read the group through its main IPv6 socket; bound to one
  // address, it must have a separate one. Anything else gives status 4.
  if (own != (strcmp(bindAddress, "::") != 0)) return 4;
  // Static, because the handler is a plain function pointer and its lambda can capture nothing.
  static std::vector<std::string> got;
  NET_SetPacketHandlers(nullptr, [](const netaddress_t *, msg_t *msg) {
    got.emplace_back((const char *)msg->data, size_t(msg->size));
  });
  sockaddr_in6 to = {};
  to.sin6_family = AF_INET6;
  // Taken from the engine's own join request, so the test sends to the very group that was joined.
  to.sin6_addr = net.multicastRequest.ipv6mr_multiaddr;
  to.sin6_port = htons(47300);
  unsigned index = if_nametoindex("xmc0");
  int sender = socket(AF_INET6, SOCK_DGRAM, 0);
  // Sends through xmc0, the far end of the pair, so that the datagram arrives on xmc1, where the
  // engine joined.
  setsockopt(sender, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index));
  // A fresh veth pair may drop what is sent before its carrier is up, and
  // until then the group has no route, so sending fails: the first datagram
  // is repeated until one arrives. The carrier's coming up is the kernel's
  // shared work, so other runs making interfaces at the time delay it.
  bool sent = false;
  // At most 50 waits of 200000 microseconds, about ten seconds in all.
  for (int tries = 0; got.empty() && tries < 50; tries++) {
    sent |= sendto(sender, "disco", 5, 0, (sockaddr *)&to, sizeof(to)) == 5;
    NET_WaitForPackets(200000);
  }
  // Status 5 means that no send ever worked; 6 means that something was sent but the right text
  // did not arrive.
  if (!sent) return 5;
  if (got.empty() || got[0] != "disco") return 6;
  if (!own) {  // the engine's own send reaches the group through its interface
    netaddress_t group{};
    group.type = ADDR_MULTICAST6;
    group.port = htons(47300);
    got.clear();
    Sys_SendPacket(5, "again", &group);
    for (int tries = 0; got.empty() && tries < 50; tries++) NET_WaitForPackets(200000);
    while (!got.empty() && got[0] == "disco") got.erase(got.begin());  // late repeats
    // If only late repeats had come, the engine's own datagram may still be under way, so it gets
    // one more second.
    if (got.empty()) NET_WaitForPackets(1000000);
    if (got.empty() || got[0] != "again") return 8;
  }
  NET_DropMulticast6();
  return net.multicastSocket < 0 ? 0 : 7;
}

TEST_F(SocketConfigTest, MulticastGroupIsJoinedAndRead) {
  for (const char *bindAddress : {"::", "::1"}) {
    // Each address gets its own child, so the second starts without the first one's namespace,
    // interfaces and sockets.
    pid_t child = fork();
    if (child == 0) {
      xorm_test::PrintCapture quiet;
      // _exit skips the exit handlers and buffered output copied from the parent, which would
      // otherwise run or be written twice.
      _exit(MulticastChild(bindAddress));
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
      GTEST_SKIP() << "no network namespace with a multicast interface can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << bindAddress;
  }
}

}  // namespace
