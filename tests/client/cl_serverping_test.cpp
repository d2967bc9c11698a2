// Pings and status queries over loopback UDP: against two real dedicated
// servers, and against scripted peers standing in for servers where a test
// needs players, silence or a reply no server would send.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "client/cl_browser.h"
#include "core/info.h"
#include "support/arena_server.h"
#include "support/client_fixture.h"
#include "support/free_ports.h"
#include "support/scripted_peer.h"

namespace xorm_test {
namespace {

// Serves both as the argument of console commands and as the expected text of a result, so a ping
// or status slot has to give back the address in this same form.
std::string Address(int port) { return "127.0.0.1:" + std::to_string(port); }

// Each test has free ports of its own: the client's, the two servers', two
// scripted peers' and a silent one's.
class ServerPing : public UdpClientFixture {
 protected:
  void SetUp() override {
    UdpClientFixture::SetUp();
    StartClient();
  }
  // The client goes down first, while the servers still run. Resetting an empty pointer does
  // nothing, so tests that never called StartServers can pass through here too.
  void TearDown() override {
    UdpClientFixture::TearDown();
    first_.reset();
    second_.reset();
  }

  // Called by each test rather than by SetUp. A fatal assertion leaves just this function, not the
  // test, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void Open() {
    std::vector<int> ports = FreeUdpPorts(6);
    ASSERT_EQ(ports.size(), 6u) << "no free ports";
    clientPort_ = ports[0];
    firstPort_ = ports[1], secondPort_ = ports[2];
    peerPort_ = ports[3], otherPeerPort_ = ports[4], silentPort_ = ports[5];
    // The port has to be set before the network is configured, because Client() gives clientPort_
    // as the address the scripted peers send to.
    Cvar_SetString("net_port", std::to_string(clientPort_).c_str());
    NET_Configure(1);
    // Throws away what the set-up printed, so later comparisons see the test's own output alone.
    Printed();
  }
  // The two dedicated servers, "Browser One" and "Browser Two".
  void StartServers() {
    first_ = std::make_unique<ArenaServer>(
        "127.0.0.1", firstPort_, std::vector<std::string>{"+set", "sv_hostname", "Browser One"});
    second_ = std::make_unique<ArenaServer>(
        "127.0.0.1", secondPort_, std::vector<std::string>{"+set", "sv_hostname", "Browser Two"});
    // Either server may be the one that failed, so the error output of both goes into the message.
    if (!first_->running() || !second_->running()) {
      std::string a = first_->process().Finish(2000).err, b = second_->process().Finish(2000).err;
      FAIL() << "the dedicated servers did not start\n" << a << "\n----\n" << b;
    }
  }

  netaddress_t Client() const {
    netaddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 127, a.ip[3] = 1;
    a.port = Swap16(clientPort_);
    return a;
  }
  static void Run(const std::string &line) { Cmd_ExecuteLine(line.c_str()); }
  // Reads datagrams until done() holds, for at most five seconds.
  template <typename F>
  static bool ReceiveUntil(F &&done) {
    // Fifty waits of 100000 microseconds make the five seconds. done() is called once more after
    // the loop, so an answer read by the last wait still counts, and a condition must stand being
    // called again after it has held.
    for (int i = 0; i < 50 && !done(); i++) NET_WaitForPackets(100000);
    return done();
  }
  // The outputs start as 'x' and -7, values no test expects, so a call that left them untouched
  // could not pass for the empty result of a free slot, which is "" and 0.
  static std::pair<std::string, int> PingResult(int n) {
    char text[64];
    memset(text, 'x', sizeof(text));
    int ping = -7;
    CL_BrowserPingResult(n, text, sizeof(text), &ping);
    return {text, ping};
  }
  static std::string PingInfo(int n) {
    char info[MAX_STRING_CHARS];
    CL_BrowserPingInfo(n, info, sizeof(info));
    return info;
  }
  static std::string StatusText(const std::string &address) {
    static char text[MAX_SERVERSTATUS_TEXT];
    // The buffer is static and would otherwise still hold the text of the previous call.
    text[0] = 0;
    int copied = CL_BrowserStatusQuery(address.c_str(), text, sizeof(text));
    return copied ? text : "<none>";
  }

  // Takes the address by value, so callers can pass what address() returns while the lookup gets
  // its pointer.
  static serverStatus_t *StatusSlotOf(netaddress_t address) {
    return CL_ServerStatusSlot(&address);
  }

  int clientPort_ = 0, firstPort_ = 0, secondPort_ = 0;
  int peerPort_ = 0, otherPeerPort_ = 0, silentPort_ = 0;
  // Both stay null in tests that use scripted peers alone.
  std::unique_ptr<ArenaServer> first_, second_;
};

TEST_F(ServerPing, PingFillsItsSlotAndTheListsWithTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(StartServers());
  // Source 3 is the list of favourites. The entry is added before the ping so that the answer has
  // a list entry to update as well as its slot.
  ASSERT_EQ(LAN_AddServer(3, "my favourite", Address(firstPort_).c_str()), 1);
  // A leftover value makes the reset by the ping command visible.
  cls.favoriteServers[0].ping = 99;
  Run("ping " + Address(firstPort_));
  EXPECT_EQ(CL_PendingPingCount(), 1);
  EXPECT_EQ(cls.favoriteServers[0].ping, 0);  // cleared until the answer
  EXPECT_EQ(PingResult(0), std::make_pair(Address(firstPort_), 0));
  // Time moves just by these calls, so the ping is exactly 37 however long the real server takes.
  // The step must come before the answer is read, as reading it fixes the result.
  TestClock::Advance(37);
  // A time of 0 marks a slot that is still waiting.
  ASSERT_TRUE(ReceiveUntil([] { return clb.pings[0].time != 0; }));
  EXPECT_EQ(PingResult(0), std::make_pair(Address(firstPort_), 37));
  std::string info = PingInfo(0);
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "nettype"), "1") << info;
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "hostname"), "Browser One") << info;
  EXPECT_STREQ(Info_ValueForKey(info.c_str(), "mapname"), "arena") << info;
  const browserServer_t &favourite = cls.favoriteServers[0];
  EXPECT_STREQ(favourite.hostName, "Browser One");
  EXPECT_STREQ(favourite.mapName, "arena");
  EXPECT_EQ(favourite.netType, 1);
  EXPECT_EQ(favourite.ping, 37);
  EXPECT_GT(favourite.maxClients, 0);

  // A known result is collected and its slot freed.
  EXPECT_EQ(CL_RefreshVisiblePings(3), 1);
  EXPECT_EQ(CL_PendingPingCount(), 0);
  EXPECT_EQ(PingResult(0), std::make_pair(std::string(), 0));
  EXPECT_EQ(PingInfo(0), "");
  // With no slot pending and the favourite's ping known, a further pass has nothing to do and
  // returns 0.
  EXPECT_EQ(CL_RefreshVisiblePings(3), 0);
}

// An unanswered slot reports 0 until its wait reaches the limit, then reports the wait itself.
// With cl_maxPing 800 that is 0 after 799 ms and 800 after 800 ms; with 20 the limit is raised, so
// 0 after 99 ms and 100 after 100 ms.
TEST_F(ServerPing, SilentServerReportsZeroUntilTheMaximumPing) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ScriptedPeer silent("127.0.0.1", silentPort_);
  ASSERT_TRUE(silent.ok());
  struct {
    const char *maxPing;
    int limit;
  } cases[] = {{"800", 800}, {"20", 100}};  // never below 100
  for (const auto &c : cases) {
    SCOPED_TRACE(c.maxPing);
    Cvar_SetString("cl_maxPing", c.maxPing);
    Run("ping " + Address(silentPort_));
    ASSERT_EQ(ConnectionlessText(silent.Take(1000).back().bytes), "getinfo xxx");
    TestClock::Advance(c.limit - 1);
    EXPECT_EQ(PingResult(0).second, 0);
    EXPECT_EQ(CL_RefreshVisiblePings(0), 1);  // still waiting
    EXPECT_EQ(CL_PendingPingCount(), 1);
    TestClock::Advance(1);
    EXPECT_EQ(PingResult(0), std::make_pair(Address(silentPort_), c.limit));
    // The pass that collects the timed-out slot still returns 1, though the slot is free
    // afterwards. The second case needs that, since it expects its ping in slot 0 again.
    EXPECT_EQ(CL_RefreshVisiblePings(0), 1);
    EXPECT_EQ(CL_PendingPingCount(), 0);
  }
}

TEST_F(ServerPing, PingCommandTakesAFreeStaleOrOldestSlot) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Run("ping");
  Run("ping -4 a b c");
  EXPECT_EQ(Printed(), "usage: ping [-4|-6] <server>\nusage: ping [-4|-6] <server>\n");
  // Both lines have an acceptable number of arguments but give no usable address, so they take no
  // slot and do not bring up the usage text.
  Run("ping bad..address");
  Run("ping -6 127.0.0.1");
  EXPECT_EQ(CL_PendingPingCount(), 0);
  EXPECT_EQ(Printed().find("usage"), std::string::npos);

  // Fills the whole table with starts one millisecond apart. Slot 0 is then the oldest at 32 ms
  // and slot 31 the youngest at 1 ms.
  for (int i = 0; i < MAX_PINGREQUESTS; i++) {
    Run("ping 127.0.0.2:" + std::to_string(30000 + i));
    TestClock::Advance(1);
  }
  EXPECT_EQ(CL_PendingPingCount(), 32);
  // Finds a ping by its port alone, which is enough because each ping here has a different one.
  // Returns -1 when no slot holds it.
  auto slotOf = [](int port) {
    for (int n = 0; n < MAX_PINGREQUESTS; n++)
      if (clb.pings[n].address.port == Swap16(port)) return n;
    return -1;
  };
  Run("ping 127.0.0.2:40000");  // none free or stale: the oldest
  EXPECT_EQ(slotOf(40000), 0);
  CL_BrowserFreePing(5);
  Run("ping 127.0.0.2:40001");  // a free one
  EXPECT_EQ(slotOf(40001), 5);
  // Slot 1 has waited longer, yet slot 9 is chosen: an answer this slow counts as stale and goes
  // before the oldest waiting slot.
  clb.pings[9].time = 500;  // a slow answer nobody collected
  Run("ping 127.0.0.2:40002");
  EXPECT_EQ(slotOf(40002), 9);
  // The loop left slot 1 at an age of 31 ms, and 31 + 469 = 500.
  TestClock::Advance(469);  // slot 1 has now waited 500 ms
  Run("ping 127.0.0.2:40003");
  EXPECT_EQ(slotOf(40003), 1);
  // Valid slots run from 0 to 31. Numbers on either side change nothing here, and reading them
  // gives the same result as a free slot.
  CL_BrowserFreePing(-1);  // ignored
  CL_BrowserFreePing(32);
  EXPECT_EQ(PingResult(32), std::make_pair(std::string(), 0));
  EXPECT_EQ(PingResult(-1), std::make_pair(std::string(), 0));
}

TEST_F(ServerPing, ServerStatusPrintsSettingsAndPlayers) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(StartServers());
  Run("serverstatus " + Address(secondPort_));
  // The real server answers with its settings and an empty player table.
  std::string printed;
  // Printed() hands over its text once, so the pieces are gathered across waits. The table heading
  // ends the output when there are no players. A timeout is not checked here; the expectations
  // below then fail and show what did arrive.
  ReceiveUntil([&printed, this] {
    printed += Printed();
    return printed.find("num: score: ping: name:\n") != std::string::npos;
  });
  EXPECT_EQ(printed.find("Server settings:\n"), 0u) << printed;
  // Names are padded to 24 columns: the 11 letters of sv_hostname and 13 spaces.
  EXPECT_NE(printed.find(std::string("sv_hostname") + std::string(13, ' ') + "Browser Two\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("\nPlayers:\nnum: score: ping: name:\n"), std::string::npos) << printed;

  // A stand-in with two players, one without a name.
  ScriptedPeer peer("127.0.0.1", peerPort_);
  ASSERT_TRUE(peer.ok());
  Run("serverstatus -4 " + Address(peerPort_));
  // The request is awaited before the reply is sent, because a reply is accepted only from an
  // address that has been asked.
  ASSERT_EQ(ConnectionlessText(peer.Take(1000).back().bytes), "getstatus");
  // The command comes first, then a line with the info string, then one line per player with
  // score, ping and quoted name. The second player's line stops after the ping, which prints as
  // "unknown".
  peer.SendText(Client(),
                "statusResponse\n\\sv_hostname\\Stand In\\g_gametype\\0\n"
                "3 45 \"alpha\"\n7 9\n");
  ASSERT_TRUE(ReceiveUntil([&peer] { return !StatusSlotOf(peer.address())->pending; }));
  EXPECT_EQ(Printed(),
            "Server settings:\n"
            "sv_hostname             Stand In\n"
            "g_gametype              0\n"
            "\nPlayers:\nnum: score: ping: name:\n"
            "0    3      45    \"alpha\"\n"
            "1    7      9     unknown\n");
  // The browser reads the slot the console command filled. The text is the info string, a
  // backslash, each player line behind a backslash of its own, and a closing backslash.
  EXPECT_EQ(StatusText(Address(peerPort_)),
            "\\sv_hostname\\Stand In\\g_gametype\\0\\\\3 45 \"alpha\"\\7 9\\");
}

TEST_F(ServerPing, ServerStatusWithoutAnAddressAsksTheCurrentServer) {
  ASSERT_NO_FATAL_FAILURE(Open());
  // With no argument the command falls back on the current server, and without one it explains
  // that before the usage. Too many arguments bring the usage alone.
  Run("serverstatus");
  EXPECT_EQ(Printed(), "Not connected to a server.\nusage: serverstatus [-4|-6] <server>\n");
  Run("serverstatus a b c");
  EXPECT_EQ(Printed(), "usage: serverstatus [-4|-6] <server>\n");
  ScriptedPeer peer("127.0.0.1", peerPort_);
  ASSERT_TRUE(peer.ok());
  // The connection is only pretended, by setting the state and the address by hand.
  cls.state = CLS_ACTIVE;
  clc.serverAddress = peer.address();
  Run("serverstatus");
  EXPECT_EQ(ConnectionlessText(peer.Take(1000).back().bytes), "getstatus");
  // During demo playback the state is still active, but there is no server to ask, so the command
  // answers as if disconnected.
  clc.demoplaying = 1;
  Run("serverstatus");
  EXPECT_EQ(Printed(), "Not connected to a server.\nusage: serverstatus [-4|-6] <server>\n");
  // Puts the state back by hand, so TearDown does not meet a connection that never existed.
  clc.demoplaying = 0;
  cls.state = CLS_DISCONNECTED;
}

// Player lines that no longer fit the status text are left out; the text
// still ends with its backslash.
TEST_F(ServerPing, StatusTextStaysWithinItsSize) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ScriptedPeer peer("127.0.0.1", peerPort_);
  ASSERT_TRUE(peer.ok());
  EXPECT_EQ(CL_BrowserStatusQuery(nullptr, nullptr, 0), 0);
  EXPECT_EQ(StatusText(Address(peerPort_)), "<none>");  // the request goes out
  ASSERT_EQ(ConnectionlessText(peer.Take(1000).back().bytes), "getstatus");
  // Twelve lines of 899 characters, each of one letter from 'a' to 'l', so the last letter in the
  // text shows how many lines were kept.
  std::string reply = "statusResponse\n\\a\\b\n";
  for (int i = 0; i < 12; i++) reply += std::string(899, char('a' + i)) + "\n";
  peer.SendText(Client(), reply);
  ASSERT_TRUE(ReceiveUntil([&peer] { return !StatusSlotOf(peer.address())->pending; }));
  std::string text = StatusText(Address(peerPort_));
  // The info string takes 4, its backslash 1, each of nine players 900 with the backslash in
  // front, and the closing one 1, which makes 8106. A tenth line would have brought it to 9006.
  EXPECT_EQ(text.size(), 4 + 1 + 9 * 900 + 1u);
  // The last line kept is the ninth, 'i', whole and not cut short.
  EXPECT_EQ(text.substr(text.size() - 901), "\\" + std::string(899, 'i') + "\\");
  EXPECT_EQ(Printed(), "");  // the browser's query prints nothing
}

TEST_F(ServerPing, BrowserStatusQueryAsksResendsAndCopies) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_NO_FATAL_FAILURE(StartServers());
  EXPECT_EQ(CL_BrowserStatusQuery(nullptr, nullptr, 0), 0);
  // A null address gives up all slots at once, and retrieved set to 1 is the mark of that.
  for (const serverStatus_t &slot : clb.statuses) EXPECT_EQ(slot.retrieved, 1);
  EXPECT_EQ(CL_BrowserStatusQuery("bad..address", nullptr, 0), 0);

  // From the real server: an info string, no players, the closing backslash.
  EXPECT_EQ(StatusText(Address(firstPort_)), "<none>");
  std::string text;
  // The clock stands still while this polls, so the resend time cannot pass and the server is
  // asked just once.
  ASSERT_TRUE(
      ReceiveUntil([&text, this] { return (text = StatusText(Address(firstPort_))) != "<none>"; }));
  EXPECT_NE(text.find("\\sv_hostname\\Browser One"), std::string::npos) << text;
  // With no player lines between them, the backslash after the info string and the closing one
  // stand side by side.
  EXPECT_EQ(text.substr(text.size() - 2), "\\\\") << text;
  EXPECT_EQ(text[0], '\\');

  // A silent server is asked again only after the resend time.
  ScriptedPeer silent("127.0.0.1", silentPort_);
  ASSERT_TRUE(silent.ok());
  EXPECT_EQ(StatusText(Address(silentPort_)), "<none>");
  EXPECT_EQ(silent.Take(1000).size(), 1u);
  // The wait must exceed the resend time, 750 by default: at exactly 750 ms nothing is sent, at
  // 751 the second request goes out.
  TestClock::Advance(750);
  EXPECT_EQ(StatusText(Address(silentPort_)), "<none>");
  EXPECT_TRUE(silent.Take(100).empty());
  TestClock::Advance(1);
  EXPECT_EQ(StatusText(Address(silentPort_)), "<none>");
  EXPECT_EQ(silent.Take(1000).size(), 1u);
  // Without a buffer the slot is given up.
  EXPECT_EQ(CL_BrowserStatusQuery(Address(silentPort_).c_str(), nullptr, 0), 0);
  EXPECT_EQ(StatusSlotOf(silent.address())->retrieved, 1);
}

TEST_F(ServerPing, StatusResponsesFromUnknownSendersAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(Open());
  ScriptedPeer peer("127.0.0.1", peerPort_), stranger("127.0.0.1", otherPeerPort_);
  ASSERT_TRUE(peer.ok() && stranger.ok());
  Run("serverstatus " + Address(peerPort_));
  stranger.SendText(Client(), "statusResponse\n\\a\\b\n1 2 \"x\"\n");
  NET_WaitForPackets(1000000);
  EXPECT_EQ(Printed(), "");
  // Neither the slot of the peer that was asked nor any other has taken the stranger's text.
  for (const serverStatus_t &slot : clb.statuses) EXPECT_STREQ(slot.text, "");
}

TEST_F(ServerPing, InfoResponsesOfOtherProtocolsAndOfTheLocalScan) {
  ASSERT_NO_FATAL_FAILURE(Open());
  Cvar_SetString("developer", "1");
  ScriptedPeer peer("127.0.0.1", peerPort_), other("127.0.0.1", otherPeerPort_);
  ASSERT_TRUE(peer.ok() && other.ok());
  Run("ping " + Address(peerPort_));
  Printed();
  peer.SendText(Client(), "infoResponse\n\\protocol\\67\\hostname\\old");
  NET_WaitForPackets(1000000);
  EXPECT_NE(Printed().find("Different protocol info packet: \\protocol\\67\\hostname\\old\n"),
            std::string::npos);
  // An answer with protocol 67 is refused without using up the ping, so the same peer's later
  // answer with protocol 68 can still fill this slot.
  EXPECT_EQ(clb.pings[0].time, 0);  // still waiting

  // Unasked answers join the local list only while it is being scanned.
  cls.pingUpdateSource = AS_GLOBAL;
  other.SendText(Client(), "infoResponse\n\\protocol\\71\\hostname\\lan");
  NET_WaitForPackets(1000000);
  EXPECT_EQ(cls.numlocalservers, 0);
  cls.pingUpdateSource = AS_LOCAL;
  std::string withText = "infoResponse\n\\protocol\\71\\hostname\\lan";
  // The zero byte is added by itself because a string literal is appended only up to its first
  // zero. What follows that byte is the text the client prints after the sender's address.
  withText += '\0';
  withText += "hello there\n";
  for (int i = 0; i < 2; i++) {  // the second time it is listed already
    other.SendText(Client(), withText);
    NET_WaitForPackets(1000000);
  }
  peer.SendText(Client(), "infoResponse\n\\protocol\\68\\hostname\\asked");
  NET_WaitForPackets(1000000);
  std::string printed = Printed();
  // The repeated answer is dropped before its text is printed, hence one occurrence and not two.
  EXPECT_EQ(Occurrences(printed, Address(otherPeerPort_) + ": hello there\n"), 1) << printed;
  // The clock has not moved since the ping, but the result is raised to 1 because a time of 0
  // would mean still waiting.
  EXPECT_EQ(Occurrences(printed, "ping time 1ms from " + Address(peerPort_) + "\n"), 1) << printed;
  EXPECT_EQ(cls.numlocalservers, 1);
  netaddress_t otherAddress = other.address();
  EXPECT_TRUE(NET_SameAddress(&cls.localServers[0].address, &otherAddress));
  // An unasked answer adds only the address. The ping of -1 and the empty name show that its info
  // string was not copied into the entry.
  EXPECT_EQ(cls.localServers[0].ping, -1);
  EXPECT_STREQ(cls.localServers[0].hostName, "");
  EXPECT_EQ(clb.pings[0].time, 1);  // the peer's own slot took its answer

  // A full local list takes nobody else.
  for (int i = 1; i < MAX_OTHER_SERVERS; i++) cls.localServers[i].address.port = Swap16(i);
  // The loop above begins at 1 because the other peer holds entry 0. A non-zero port is what makes
  // an entry count as taken: numlocalservers is still 1 here, yet the list is full.
  ScriptedPeer late("127.0.0.1", silentPort_);
  ASSERT_TRUE(late.ok());
  late.SendText(Client(), "infoResponse\n\\protocol\\71");
  NET_WaitForPackets(1000000);
  EXPECT_NE(Printed().find("MAX_OTHER_SERVERS hit, dropping infoResponse\n"), std::string::npos);
}

}  // namespace
}  // namespace xorm_test
