// The global list against a scripted master server over loopback UDP: the
// globalservers requests, the replies' address records, duplicates, the
// spare addresses beyond 4096 and replies from senders nobody asked.
#include <gtest/gtest.h>

#include <cstring>

#include "client/cl_browser.h"
#include "support/client_fixture.h"
#include "support/free_ports.h"
#include "support/loopback6.h"
#include "support/scripted_peer.h"

namespace xorm_test {
namespace {

// A loopback address of its own for server number n (127.1.x.y), so that
// the pings the tests trigger stay on this machine.
netaddress_t ListedServer(int n) {
  netaddress_t a{};
  a.type = ADDR_IP4;
  a.ip[0] = 127, a.ip[1] = 1, a.ip[2] = byte(n >> 8), a.ip[3] = byte(n);
  a.port = Swap16(20000 + n % 1000);
  return a;
}

// Built byte by byte, so zero bytes inside a record are kept; a string made from a literal would
// end at the first zero.
std::string Raw(std::initializer_list<int> bytes) {
  std::string text;
  for (int b : bytes) text += char(b);
  return text;
}

// A master's reply: the command word, then each address as a separator, 4
// or 16 address bytes and the port, then the tail.
std::vector<byte> Reply(const std::vector<netaddress_t> &servers, const std::string &tail = "\\EOT",
                        bool extended = false) {
  std::string word = extended ? "getserversExtResponse" : "getserversResponse";
  // Four 0xFF bytes mark a connectionless packet; the command word follows them directly, with no
  // space before the first separator.
  std::vector<byte> bytes = {0xFF, 0xFF, 0xFF, 0xFF};
  bytes.insert(bytes.end(), word.begin(), word.end());
  for (const netaddress_t &a : servers) {
    bool six = a.type == ADDR_IP6;
    bytes.push_back(six ? '/' : '\\');
    bytes.insert(bytes.end(), a.ip, a.ip + (six ? 16 : 4));
    // The port's two bytes go out just as they lie in memory, so callers must fill a.port through
    // Swap16 first.
    const byte *port = (const byte *)&a.port;
    bytes.insert(bytes.end(), port, port + 2);
  }
  // The default tail also supplies the separator that has to follow the last address. A record
  // with something else behind it is not counted, so a test that passes its own tail decides how
  // the reply ends.
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Tests call UsePorts() first, because the peers and OpenNetwork() take their port numbers from
// it. Peers then bind their ports, the network opens, and a request has to go out before Deliver()
// can add servers to the list.
class ServerList : public UdpClientFixture {
 protected:
  void SetUp() override {
    UdpClientFixture::SetUp();
    // The master variables start out empty, so a test has just the masters it sets itself.
    for (int n = 1; n <= 5; n++) Cvar_Get(Com_FormatTemp("sv_master%d", n), "", 0);
    StartClient();
    // Drops the start-up output, so that later exact comparisons of Printed() see only what the
    // test caused.
    Printed();
  }

  // Free ports of the test's own: the client's and two masters'.
  void UsePorts() {
    // A failed ASSERT here returns from this helper only, which is why tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    std::vector<int> ports = FreeUdpPorts(3);
    ASSERT_EQ(ports.size(), 3u) << "no free ports";
    clientPort_ = ports[0], masterPort_ = ports[1], otherPort_ = ports[2];
  }
  static std::string Ip4Text(int port) { return "127.0.0.1:" + std::to_string(port); }
  void OpenNetwork(bool six = false) {
    // The value works as bits: 1 is IPv4, 2 is IPv6 and 3 is both. The variables must be set
    // before NET_Configure() below acts on them.
    Cvar_SetString("net_enabled", six ? "3" : "1");
    Cvar_Get("net_ip6", "::1", 0);
    Cvar_Get("net_port", std::to_string(clientPort_).c_str(), 0);
    Cvar_Get("net_port6", std::to_string(clientPort_).c_str(), 0);
    NET_Configure(1);
    Printed();
  }
  netaddress_t Client(bool six = false) const {
    // Zeroed first, so setting only the bytes that are not zero gives ::1 or 127.0.0.1.
    // OpenNetwork() uses one port number for both families, so the port needs no choice.
    netaddress_t a{};
    a.type = six ? ADDR_IP6 : ADDR_IP4;
    if (six)
      a.ip[15] = 1;
    else
      a.ip[0] = 127, a.ip[3] = 1;
    a.port = Swap16(clientPort_);
    return a;
  }
  static std::vector<std::string> Texts(const std::vector<PeerDatagram> &got) {
    std::vector<std::string> texts;
    for (const PeerDatagram &d : got) texts.push_back(ConnectionlessText(d.bytes));
    return texts;
  }
  // Runs a console line and whatever it queued.
  static void Run(const std::string &line) {
    // The second call matters for master 0, which queues one command per configured master instead
    // of sending the requests at once.
    Cmd_ExecuteLine(line.c_str());
    Cbuf_RunLines();
  }
  // Sends each reply and lets the client read them all.
  void Deliver(const ScriptedPeer &from, const std::vector<std::vector<byte>> &replies) {
    // Sends one reply and reads it before the next, which keeps their order and avoids piling up
    // many datagrams in the socket's buffer.
    for (const auto &reply : replies) {
      from.SendBytes(Client(from.address().type == ADDR_IP6), reply);
      NET_WaitForPackets(1000000);
    }
  }
  // A master at 127.0.0.1 that was asked for the global list.
  void AskMaster(ScriptedPeer &master) {
    ASSERT_TRUE(master.ok());
    OpenNetwork();
    Cvar_SetString("sv_master1", Ip4Text(masterPort_).c_str());
    Run("globalservers 1 68");
    ASSERT_EQ(Texts(master.Take(1000)), std::vector<std::string>{"getservers 68"});
    Printed();
  }

  // Zero until UsePorts() fills them in.
  int clientPort_ = 0, masterPort_ = 0, otherPort_ = 0;
};

TEST_F(ServerList, MasterZeroQueuesARequestForEachMasterThatIsSet) {
  ASSERT_NO_FATAL_FAILURE(UsePorts());
  // Master 2 stays unset between these two, so the test also shows that a gap in the numbering is
  // skipped.
  ScriptedPeer first("127.0.0.1", masterPort_), third("127.0.0.1", otherPort_);
  ASSERT_TRUE(first.ok() && third.ok());
  OpenNetwork();
  Cvar_SetString("sv_master1", Ip4Text(masterPort_).c_str());
  Cvar_SetString("sv_master3", Ip4Text(otherPort_).c_str());
  Run("globalservers 0 68 full empty");
  EXPECT_EQ(Printed(), "Requesting servers from " + Ip4Text(masterPort_) + " (" +
                           Ip4Text(masterPort_) + ")...\n" + "Requesting servers from " +
                           Ip4Text(otherPort_) + " (" + Ip4Text(otherPort_) + ")...\n");
  EXPECT_EQ(Texts(first.Take(1000)), std::vector<std::string>{"getservers 68 full empty"});
  EXPECT_EQ(Texts(third.Take(1000)), std::vector<std::string>{"getservers 68 full empty"});
  // -1 means a request is out and no reply has been taken yet; the first accepted reply turns it
  // into a real count.
  EXPECT_EQ(cls.numglobalservers, -1);
  EXPECT_EQ(cls.pingUpdateSource, AS_GLOBAL);

  // Both masters answer into the one list.
  Deliver(first, {Reply({ListedServer(1), ListedServer(2)})});
  // Server 2 is already listed, so two records are parsed but the total only grows from 2 to 3.
  Deliver(third, {Reply({ListedServer(2), ListedServer(3)})});
  EXPECT_EQ(cls.numglobalservers, 3);
  EXPECT_EQ(Printed(),
            "getserversResponse:  2 servers parsed (total 2)\n"
            "getserversResponse:  2 servers parsed (total 3)\n");
}

TEST_F(ServerList, RequestErrorsAndTheDefaultMasterPort) {
  ASSERT_NO_FATAL_FAILURE(UsePorts());
  struct {
    const char *master2;
    const char *line;
    const char *printed;
  } cases[] = {
      {"", "globalservers", "usage: globalservers <master# 0-5> <protocol> [keywords]\n"},
      {"", "globalservers 1", "usage: globalservers <master# 0-5> <protocol> [keywords]\n"},
      {"", "globalservers 6 68", "usage: globalservers <master# 0-5> <protocol> [keywords]\n"},
      {"", "globalservers -1 68", "usage: globalservers <master# 0-5> <protocol> [keywords]\n"},
      {"", "globalservers x 68", "usage: globalservers <master# 0-5> <protocol> [keywords]\n"},
      {"", "globalservers 0 68", "CL_GlobalServers_f: Error: No master server addresses.\n"},
      {"", "globalservers 2 68", "CL_GlobalServers_f: Error: No master server address given.\n"},
      {"bad..host", "globalservers 2 68",
       "CL_GlobalServers_f: Error: could not resolve address of master bad..host\n"},
      {"127.0.0.9", "globalservers 2 68",
       "Requesting servers from 127.0.0.9 (127.0.0.9:27950)...\n"},
  };
  OpenNetwork();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    Cvar_SetString("sv_master2", c.master2);
    // A marker value: a rejected command must leave the list as it was, while a request that goes
    // out resets the count to -1.
    cls.numglobalservers = 7;
    Run(c.line);
    std::string printed = Printed();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(cls.numglobalservers, strstr(c.printed, "Requesting") ? -1 : 7);
  }
}

TEST_F(ServerList, IPv6MasterGetsTheExtendedRequest) {
  ASSERT_NO_FATAL_FAILURE(UsePorts());
  if (!CanBindLoopback6()) GTEST_SKIP() << "::1 cannot be bound here";
  ScriptedPeer master("::1", masterPort_);
  ASSERT_TRUE(master.ok());
  // Both families are open, so the request below carries no family word, and the reply may mix
  // 16-byte and 4-byte records.
  OpenNetwork(true);
  Cvar_SetString("sv_master4", ("[::1]:" + std::to_string(masterPort_)).c_str());
  Run("globalservers 4 71 empty");
  std::string shown = "[::1]:" + std::to_string(masterPort_);
  EXPECT_EQ(Printed(), "Requesting servers from " + shown + " (" + shown + ")...\n");
  EXPECT_EQ(Texts(master.Take(1000)),
            std::vector<std::string>{"getserversExt Orvek3Zandor 71 empty"});

  netaddress_t six{};
  six.type = ADDR_IP6;
  six.ip[15] = 1;
  six.port = Swap16(27961);
  Deliver(master, {Reply({six, ListedServer(1)}, "\\EOT", true)});
  ASSERT_EQ(cls.numglobalservers, 2);
  char text[64];
  // The source number 2 selects the global list here; entries keep the order of the records in the
  // reply.
  LAN_GetServerAddressString(2, 0, text, sizeof(text));
  EXPECT_STREQ(text, "[::1]:27961");
  LAN_GetServerAddressString(2, 1, text, sizeof(text));
  EXPECT_STREQ(text, "127.1.0.1:20001");

  // Without IPv4 the request asks for IPv6 servers only.
  Cvar_SetString("net_enabled", "2");
  // The new net_enabled value takes effect on this request without another OpenNetwork().
  Run("globalservers 4 71");
  EXPECT_EQ(Texts(master.Take(1000)),
            std::vector<std::string>{"getserversExt Orvek3Zandor 71 ipv6"});
}

TEST_F(ServerList, RepliesAddEachAddressOnceAndEndAtTheFirstBadRecord) {
  ASSERT_NO_FATAL_FAILURE(UsePorts());
  ScriptedPeer master("127.0.0.1", masterPort_);
  AskMaster(master);
  netaddress_t a = ListedServer(1), b = ListedServer(2), c = ListedServer(3);
  netaddress_t sameHostOtherPort = a;
  // Duplicates are judged by address and port together, so this one is a new entry.
  sameHostOtherPort.port = Swap16(1234);
  std::string shortTail = Raw({'\\', 127, 1, 0, 8, 0x4e});  // 5 bytes after the separator
  std::string notFollowed = Raw({'\\', 127, 1, 0, 9, 0x4e, 0x20, 'X'});
  // Long enough for an IPv6 record (16 + 2 bytes) and properly followed, yet a plain reply does
  // not accept the '/' separator.
  std::string sixInPlain = "/" + std::string(18, '\x01') + "\\";
  Deliver(master, {Reply({a, b, a}), Reply({b, sameHostOtherPort}, shortTail),
                   Reply({c}, notFollowed), Reply({}, sixInPlain), Reply({}, "")});
  // "Parsed" counts records, repeats included, and "total" counts distinct servers. The first
  // reply holds a, b, a, hence 3 and 2; the second repeats b and adds one, hence 2 and 3.
  EXPECT_EQ(Printed(),
            "getserversResponse:  3 servers parsed (total 2)\n"
            "getserversResponse:  2 servers parsed (total 3)\n"
            "getserversResponse:  1 servers parsed (total 4)\n"
            "getserversResponse:  0 servers parsed (total 4)\n"
            "getserversResponse:  0 servers parsed (total 4)\n");
  ASSERT_EQ(cls.numglobalservers, 4);
  const netaddress_t expected[] = {a, b, sameHostOtherPort, c};
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(NET_SameAddress(&cls.globalServers[i].address, &expected[i])) << i;
    EXPECT_EQ(cls.globalServers[i].ping, -1);
    EXPECT_STREQ(cls.globalServers[i].hostName, "");
  }
  // A record whose next byte is the extended separator still counts.
  std::string slashAfter = Raw({'\\', 127, 1, 0, 7, 0x4e, 0x20, '/'});
  Deliver(master, {Reply({}, slashAfter)});
  EXPECT_EQ(cls.numglobalservers, 5);
}

// Only the master that was asked fills the list: another sender, even on the
// same host, is not heard.
TEST_F(ServerList, RepliesFromOthersAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(UsePorts());
  ScriptedPeer master("127.0.0.1", masterPort_);
  // Each stranger differs from the master in one part only, the first in address and the second in
  // port, so both parts must be compared.
  ScriptedPeer samePort("127.0.0.2", masterPort_), sameHost("127.0.0.1", otherPort_);
  ASSERT_TRUE(samePort.ok() && sameHost.ok());
  AskMaster(master);
  Deliver(samePort, {Reply({ListedServer(1)})});
  Deliver(sameHost, {Reply({ListedServer(2)})});
  // Still -1, so the ignored replies have not ended the wait and the real master's answer below is
  // accepted.
  EXPECT_EQ(cls.numglobalservers, -1);
  EXPECT_EQ(Printed(), "");
  Deliver(master, {Reply({ListedServer(3)})});
  EXPECT_EQ(cls.numglobalservers, 1);
}

// 4096 servers fill the list; the 4097th waits among the spare addresses
// and takes the place of a listed server that never answered.
TEST_F(ServerList, SpareAddressesReplaceServersThatNeverAnswered) {
  ASSERT_NO_FATAL_FAILURE(UsePorts());
  ScriptedPeer master("127.0.0.1", masterPort_);
  AskMaster(master);
  std::vector<std::vector<byte>> replies;
  // Sixteen replies of 256 fill the list exactly, and a seventeenth carries server 4096 alone.
  for (int first = 0; first <= 4096; first += 256) {
    std::vector<netaddress_t> servers;
    for (int n = first; n < first + 256 && n <= 4096; n++) servers.push_back(ListedServer(n));
    replies.push_back(Reply(servers));
  }
  replies.push_back(Reply({ListedServer(0), ListedServer(4096)}));  // duplicates, list full
  Deliver(master, replies);
  EXPECT_EQ(cls.numglobalservers, 4096);
  // Once the list is full, addresses are stored without a duplicate check: the spares are 4096,
  // then 0 and 4096 again, which makes the total 4099.
  EXPECT_EQ(cls.numGlobalServerAddresses, 3);
  std::string printed = Printed();
  EXPECT_NE(printed.find("getserversResponse:256 servers parsed (total 4096)\n"
                         "getserversResponse:  1 servers parsed (total 4097)\n"
                         "getserversResponse:  2 servers parsed (total 4099)\n"),
            std::string::npos)
      << printed;
  netaddress_t spare = cls.globalServerAddresses[2], last = ListedServer(4096);
  EXPECT_TRUE(NET_SameAddress(&spare, &last));

  // The module shows two servers: one never pinged, one that stayed silent.
  LAN_MarkServerVisible(2, -1, 0);
  cls.globalServers[10].visible = 1;
  cls.globalServers[20].visible = 7;
  // Ping 0 stands for a server that was asked and stayed silent, while server 10 still has the
  // initial -1. Only the silent one gives up its place.
  cls.globalServers[20].ping = 0;
  ScriptedPeer silent("127.1.0.10", otherPort_);  // server 10, moved to a free port
  ASSERT_TRUE(silent.ok());
  cls.globalServers[10].address = silent.address();
  EXPECT_EQ(CL_RefreshVisiblePings(2), 1);
  // The spare is taken from the end of the array, which drops the count from 3 to 2. The entry
  // keeps its visible value; 7 is used so that a reset to 0 or 1 would show.
  EXPECT_TRUE(NET_SameAddress(&cls.globalServers[20].address, &spare));
  EXPECT_EQ(cls.globalServers[20].visible, 7);
  EXPECT_EQ(cls.numGlobalServerAddresses, 2);
  EXPECT_EQ(CL_PendingPingCount(), 2);  // both pinged now
  // Server 10 was pinged at its own address, so it was not replaced.
  EXPECT_EQ(Texts(silent.Take(1000)), std::vector<std::string>{"getinfo xxx"});
}

}  // namespace
}  // namespace xorm_test
