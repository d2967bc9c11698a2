// Connecting over real UDP on loopback to a scripted peer: the connect
// command, the timed handshake, every reply and refusal, the user info of
// the connect request, reconnect, rcon, cmd, clientinfo and disconnect.
#include <gtest/gtest.h>
#include <netdb.h>

#include <cstring>

#include "client/cl_connect_fixture.h"
#include "core/field.h"
#include "core/info.h"
#include "network/net_local.h"
#include "support/byte_mutation.h"
#include "support/free_ports.h"
#include "support/scripted_peer.h"

namespace xorm_test {
namespace {

// Drives the client's connection code from outside and checks what it does next. Console lines,
// client frames of chosen length and packets go in; the global connection state, the printed text
// and the datagrams caught by a scripted peer or the loopback queue come out. Over UDP a test
// opens the network first, lets Frame send and then takes from the peer; after the peer sends,
// Receive must run before anything is checked. Tests that need exact packets hand them straight to
// CL_HandlePacket without a socket. The state is shared by the whole process, so several tables
// leave the server before each case.
class ClientConnect : public ConnectingClientFixture {
 protected:
  static netaddress_t ClientAddress(int port) {
    netaddress_t a{};
    a.type = ADDR_IP4;
    a.ip[0] = 127, a.ip[3] = 1;
    a.port = Swap16(port);
    return a;
  }
  // Frame(0) lets the client act without moving its clock, so it shows what is already due.
  static void Frame(int msec) { CL_RunFrame(msec, msec); }
  // Hands every datagram that reached the client to it (waits at most a
  // second for the first).
  static void Receive() { NET_WaitForPackets(1000000); }
  // One string for each datagram in order of arrival, so comparing with a one-element list checks
  // the count as well as the text.
  static std::vector<std::string> Texts(const std::vector<PeerDatagram> &got) {
    std::vector<std::string> texts;
    for (const PeerDatagram &d : got) texts.push_back(ConnectionlessText(d.bytes));
    return texts;
  }
};

// The scheme and a trailing slash are dropped before the address is used. The default port 27960
// shows in the resolved line but is not added to the server name. A localhost address skips the
// challenge step and starts in CLS_CHALLENGING.
TEST_F(ClientConnect, ConnectCommandArguments) {
  netResolverFlags = AI_NUMERICHOST;  // nothing goes to a name server
  struct {
    const char *line;
    const char *printed;
    clState_t state;
    const char *servername;
  } cases[] = {
      {"connect", "usage: connect [-4|-6] <server>\n", CLS_DISCONNECTED, ""},
      {"connect -4 a b", "usage: connect [-4|-6] <server>\n", CLS_DISCONNECTED, ""},
      {"connect velmo://1.2.3.4/", "1.2.3.4 resolved to 1.2.3.4:27960\n", CLS_CONNECTING,
       "1.2.3.4"},
      {"connect VELMO:/5.6.7.8:1234", "5.6.7.8:1234 resolved to 5.6.7.8:1234\n", CLS_CONNECTING,
       "5.6.7.8:1234"},
      {"connect -4 9.9.9.9/", "9.9.9.9 resolved to 9.9.9.9:27960\n", CLS_CONNECTING, "9.9.9.9"},
      {"connect -x 1.2.3.4",
       "^3warning: only -4 or -6 as address type understood.\n"
       "1.2.3.4 resolved to 1.2.3.4:27960\n",
       CLS_CONNECTING, "1.2.3.4"},
      {"connect -6 1.2.3.4", "^3Bad server address - 1.2.3.4\n", CLS_DISCONNECTED, ""},
      {"connect no.such.host", "^3Bad server address - no.such.host\n", CLS_DISCONNECTED, ""},
      {"connect velmo:///", "", CLS_DISCONNECTED, ""},
      {"connect localhost", "localhost resolved to loopback\n", CLS_CHALLENGING, "localhost"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Leaving first brings the state back to disconnected, so a refused line is not mistaken for
    // one that kept the connecting state of the case before it. The Printed() after it drops
    // whatever leaving printed.
    CL_LeaveServer(0);
    Printed();
    Run(c.line);
    std::string printed = Printed();
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(cls.state, c.state);
    if (c.state == CLS_DISCONNECTED) continue;
    EXPECT_STREQ(cls.servername, c.servername);
    EXPECT_STREQ(Cvar_StringValue("cl_currentServerAddress"), c.servername);
    EXPECT_STREQ(Cvar_StringValue("cl_reconnectArgs"), strchr(c.line, ' ') + 1);
    // A time this far in the past makes the 3000 ms resend interval count as over, so the first
    // packet goes in the next frame instead of after a wait.
    EXPECT_EQ(clc.connectTime, -99999);
  }
}

// "getchallenge" until the server answers, then "connect", each every 3000
// ms of client time with no limit on the count.
TEST_F(ClientConnect, HandshakeResendsEveryThreeSeconds) {
  // The size is asserted before either port is used, since the indexing below does not check it.
  const std::vector<int> ports = FreeUdpPorts(2);  // the client's, the peer's
  ASSERT_EQ(ports.size(), 2u);
  const std::string where = "127.0.0.1:" + std::to_string(ports[1]);
  ScriptedPeer server("127.0.0.1", ports[1]);
  ASSERT_TRUE(server.ok());
  OpenNetwork(ports[0]);
  Run("connect " + where);
  // The connect command picks this number. It goes out in "getchallenge" and has to come back in
  // the server's response, so it is read before the response replaces it.
  int challenge = clc.challenge;
  std::string getchallenge = "getchallenge " + std::to_string(challenge) + " Orvek3Zandor";
  Frame(0);  // the first goes in this frame
  EXPECT_EQ(Texts(server.Take(1000)), std::vector<std::string>{getchallenge});
  // i is the running number of the packet, starting at 2 because Frame(0) sent the first. Each
  // round moves the clock 2999 + 1 ms, which pins the interval exactly: silence one millisecond
  // early, a packet on time.
  for (int i = 2; i <= 12; i++) {
    Frame(2999);
    EXPECT_TRUE(server.Take(20).empty());
    Frame(1);
    EXPECT_EQ(Texts(server.Take(1000)), std::vector<std::string>{getchallenge});
  }
  EXPECT_EQ(clc.connectPacketCount, 12);

  // The response carries the server's own challenge, the client's number echoed back, and the
  // protocol version.
  server.SendText(ClientAddress(ports[0]),
                  "challengeResponse 777 " + std::to_string(challenge) + " 71");
  Receive();
  EXPECT_EQ(cls.state, CLS_CHALLENGING);
  EXPECT_EQ(clc.challenge, 777);
  // Accepting the response makes the next request due at once, so no time has to pass before the
  // first "connect".
  Frame(0);
  // Each pass reads the request of the frame before it and then makes the next one due. The
  // request sent by the last pass stays unread at the peer.
  for (int i = 0; i < 3; i++) {
    std::vector<PeerDatagram> got = server.Take(1000);
    ASSERT_EQ(got.size(), 1u);
    std::string request = ConnectRequestText(got[0].bytes);
    ASSERT_EQ(request.rfind("connect \"", 0), 0u) << request;
    // Cuts out what stands between the quotes: 9 characters of 'connect "' in front and 1 closing
    // quote behind, hence the length minus 10. A request of 14 characters would hold 4 characters
    // of info.
    std::string info = request.substr(9, request.size() - 10);
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "protocol"), "71");
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "qport"), std::to_string(kQport).c_str());
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "777");
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "client"), "Xorm votr2021");
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), "UnnamedPlayer");
    Frame(3000);
  }

  server.SendText(ClientAddress(ports[0]), "connectResponse 777");
  Receive();
  EXPECT_EQ(cls.state, CLS_CONNECTED);
  EXPECT_TRUE(NET_SameAddress(&clc.netchan.remoteAddress, &clc.serverAddress));
  EXPECT_EQ(clc.netchan.challenge, 777);
  // The server reported protocol 71, so the channel opens without the legacy encoding.
  EXPECT_EQ(clc.netchan.legacyMode, 0);
  Printed();
  Run("clientinfo");
  std::string shown = Printed();
  // The state is printed as a number; 5 is CLS_CONNECTED, which was checked above.
  EXPECT_NE(shown.find("--------- Client Information ---------\nstate: 5\nServer: " + where +
                       "\nUser info settings:\n"),
            std::string::npos)
      << shown;
}

// The brackets in the address keep the colon before the port apart from the colons of the address
// itself. The challenge differs from run to run, so only the command word is compared.
TEST_F(ClientConnect, ConnectOverIPv6) {
  const std::vector<int> ports = FreeUdpPorts(2);  // the client's, the peer's
  ASSERT_EQ(ports.size(), 2u);
  ScriptedPeer server("::1", ports[1]);
  // A host without IPv6 loopback skips the test instead of failing it.
  if (!server.ok()) GTEST_SKIP() << "::1 cannot be bound here";
  OpenNetwork(ports[0], true);
  Run("connect -6 [::1]:" + std::to_string(ports[1]));
  Frame(0);
  std::vector<std::string> texts = Texts(server.Take(1000));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].rfind("getchallenge ", 0), 0u);
}

// Every refusal leaves the connection record and the state as they were;
// the accepted replies move the handshake on.
TEST_F(ClientConnect, RepliesAndRefusals) {
  Cvar_SetString("developer", "1");
  // The two differ in both address and port. The packets are handed over directly, so these ports
  // are never bound and need not be free.
  netaddress_t server = ClientAddress(48331), stranger = ClientAddress(48332);
  stranger.ip[3] = 2;
  struct {
    clState_t state;
    int compat;
    bool fromStranger;
    const char *text;
    const char *printed;  // "" for an accepted reply
    clState_t after;
    int compatAfter;
  } cases[] = {
      {CLS_CHALLENGING, 1, false, "challengeResponse 5 123 71",
       "Unwanted challenge response received. Ignored.\n"},
      {CLS_CONNECTING, 1, false, "challengeResponse 5 999 71",
       "Bad challenge for challengeResponse. Ignored.\n"},
      {CLS_CONNECTING, 1, false, "challengeResponse 5 \"\" 71",
       "Bad challenge for challengeResponse. Ignored.\n"},
      {CLS_CONNECTING, 1, true, "challengeResponse 5 999",
       "Challenge response received from unexpected source. Ignored.\n"},
      {CLS_CONNECTING, 1, true, "challengeResponse 5",
       "Challenge response received from unexpected source. Ignored.\n"},
      {CLS_CONNECTED, 1, false, "connectResponse 123", "Dup connect received. Ignored.\n"},
      {CLS_CONNECTING, 1, false, "connectResponse 123",
       "connectResponse packet while not connecting. Ignored.\n"},
      {CLS_CHALLENGING, 1, true, "connectResponse 123",
       "connectResponse from wrong address. Ignored.\n"},
      {CLS_CHALLENGING, 0, false, "connectResponse", "Bad connectResponse received. Ignored.\n"},
      {CLS_CHALLENGING, 0, false, "connectResponse 124",
       "ConnectResponse with bad challenge received. Ignored.\n"},
      {CLS_CONNECTING, 0, false, "challengeResponse 5", "", CLS_CHALLENGING, 1},
      {CLS_CONNECTING, 1, false, "challengeResponse 5 0 68", "", CLS_CHALLENGING, 1},
      {CLS_CONNECTING, 1, true, "challengeResponse 5 123", "", CLS_CHALLENGING, 1},
      {CLS_CONNECTING, 1, false, "CHALLENGERESPONSE 5 123 71", "", CLS_CHALLENGING, 0},
      {CLS_CONNECTING, 1, false, "challengeResponse 5 123 72",
       "^3Warning: Server reports protocol version 72, we have 71. Trying legacy protocol 68.\n",
       CLS_CHALLENGING, 1},
      {CLS_CHALLENGING, 1, false, "connectResponse", "", CLS_CONNECTED, 1},
      {CLS_CHALLENGING, 0, false, "connectResponse 123", "", CLS_CONNECTED, 0},
  };
  // Each case puts the record into the wanted step by hand instead of walking the handshake there.
  // The client's own challenge is 123 throughout, so a 123 in a row is a match and 999 or 124 is
  // not.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    CL_LeaveServer(0);
    cls.state = c.state;
    clc.serverAddress = server;
    clc.challenge = 123;
    clc.compat = c.compat;
    clc.lastPacketTime = -1;
    auto before = std::make_unique<clConnection_t>(clc);
    // Four 0xFF bytes, a sequence number of -1, mark a connectionless packet.
    std::string packet = std::string("\xff\xff\xff\xff") + c.text;
    std::vector<byte> area(packet.begin(), packet.end());
    area.resize(MAX_MSGLEN);
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    // The buffer is larger than the packet, so the size is set back to the packet's own length;
    // otherwise the zero padding would count as received data.
    msg.size = int(packet.size());
    Printed();
    const netaddress_t &from = c.fromStranger ? stranger : server;
    CL_HandlePacket(&from, &msg);
    std::string printed = Printed();
    // Refusal rows leave out the last two members, which aggregate initialization sets to zero. No
    // accepted row ends in state 0, so a zero here means that the reply must be refused.
    if (c.after == 0) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
      EXPECT_EQ(cls.state, c.state);
      // The whole record is compared, so even lastPacketTime has to keep its -1: a refused packet
      // does not count as a sign of life from the server.
      EXPECT_EQ(memcmp(before.get(), &clc, sizeof(clc)), 0);
      continue;
    }
    EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    EXPECT_EQ(cls.state, c.after);
    EXPECT_EQ(clc.compat, c.compatAfter);
    if (c.after == CLS_CHALLENGING) {
      // The challengeResponse rows that are accepted all carry 5, which replaces the client's 123.
      EXPECT_EQ(clc.challenge, 5);
      // A response from another address is accepted when it echoes the right challenge, as in the
      // stranger's row with 123. Its sender then becomes the server address, and the connect
      // request goes there.
      EXPECT_TRUE(NET_SameAddress(&clc.serverAddress, &from));
      EXPECT_EQ(clc.lastPacketTime, cls.realtime);
      EXPECT_EQ(clc.connectTime, -99999);
    } else {
      // The mode chosen at the challenge step is carried into the channel, along with the qport
      // that Netchan_Startup was given.
      EXPECT_EQ(clc.netchan.legacyMode, c.compatAfter);
      EXPECT_EQ(clc.netchan.qport, kQport);
      EXPECT_EQ(clc.lastPacketSentTime, -9999);
    }
  }
}

// "print" and "echo" are heard only from the server and the rcon address.
TEST_F(ClientConnect, PrintAndEchoOnlyFromTheServerOrTheRconAddress) {
  const std::vector<int> ports = FreeUdpPorts(4);
  ASSERT_EQ(ports.size(), 4u);
  // The server and the rcon peer share an address and differ only in port, so the cases also show
  // that ports take part in the comparison.
  ScriptedPeer server("127.0.0.1", ports[1]), stranger("127.0.0.2", ports[2]),
      rcon("127.0.0.1", ports[3]);
  ASSERT_TRUE(server.ok() && stranger.ok() && rcon.ok());
  OpenNetwork(ports[0]);
  Connect(CLS_CONNECTED);
  clc.serverAddress = server.address();
  clc.lastPacketTime = -1;
  clg.rconAddress = rcon.address();
  // A known old message tells an ignored "print" from one that was stored.
  Orv_strncpyz(clc.serverMessage, "earlier", sizeof(clc.serverMessage));
  struct {
    ScriptedPeer *from;
    const char *text;
    const char *message;
    const char *printed;
    bool echoed;
    bool heard;  // counts as a packet from the server
  } cases[] = {
      {&stranger, "print\nfake news\n", "earlier", "", false, false},
      {&stranger, "echo ping", "earlier", "", false, false},
      {&server, "print\n^2hello\n", "^2hello\n", "^2hello\n", false, true},
      {&rcon, "print\nstatus text\n", "status text\n", "status text\n", false, false},
      {&server, "echo \"ping 1\"", "status text\n", "", true, true},
      {&rcon, "echo pong", "status text\n", "", true, false},
  };
  // The rows depend on their order: the stored message carries over, so both echo rows still
  // expect the "status text" that the rcon peer's print left behind.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Printed();
    c.from->SendText(ClientAddress(ports[0]), c.text);
    clc.lastPacketTime = -1;
    Receive();
    EXPECT_STREQ(clc.serverMessage, c.message);
    EXPECT_EQ(Printed(), c.printed);
    // The rcon address is heard, but only a packet from the server moves the time of the last
    // packet.
    EXPECT_EQ(clc.lastPacketTime, c.heard ? cls.realtime : -1);
    // An expected echo gets up to a second to arrive, while silence is judged after 50 ms to keep
    // the test short.
    std::vector<PeerDatagram> back = c.from->Take(c.echoed ? 1000 : 50);
    if (c.echoed) {
      ASSERT_EQ(back.size(), 1u);
      std::string word = Texts(back)[0];
      EXPECT_TRUE(word == "ping 1" || word == "pong") << word;
    } else {
      EXPECT_TRUE(back.empty());
    }
  }
}

// A large user info loses its decorations before the connect request is
// built; what did not go goes again once connected.
TEST_F(ClientConnect, OversizeUserInfo) {
  struct {
    int filler;  // characters of one more user-info variable
    int length;  // of the whole user info
    bool warned;
  } cases[] = {
      {700, 947, false}, {701, 948, false}, {710, 957, false}, {770, 1017, true}, {300, 527, false},
  };
  // The rows sit around the limits: 947 characters keep the decorations and 948 lose them; 957 go
  // without a warning and 1017 with one.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.filler);
    CL_LeaveServer(0);
    Printed();
    // Empties the loopback queue, so the packet fetched below is this case's own request.
    NET_ResetQueues();
    Cvar_Get("xp_name", "Someone", CVAR_USERINFO);
    Cvar_Get("xp_country", "Nowhere", CVAR_USERINFO);
    // Spreads the filler over five variables of at most 200 characters: 700 becomes 200, 200, 200,
    // 100 and 0. Setting the unused ones to empty also clears what a longer case before left in
    // them. Each filled variable costs 10 characters for its name and separators, so with 207 for
    // the rest, 700 gives 207 + 40 + 700 = 947 and 300, in two variables, gives 207 + 20 + 300 =
    // 527.
    for (int i = 0, left = c.filler; i < 5; i++, left -= 200) {
      std::string name = "zz_fill" + std::to_string(i);
      Cvar_Get(name.c_str(), "", CVAR_USERINFO);
      Cvar_SetString(name.c_str(), std::string(left > 200 ? 200
                                               : left > 0 ? left
                                                          : 0,
                                               'f')
                                       .c_str());
    }
    int length = (int)strlen(Cvar_BuildInfoString(CVAR_USERINFO, nullptr));
    bool big = length >= 948;
    // Setting the filler variables marks the user info as changed. Clearing the flags here means
    // that a bit found set afterwards comes from the connect itself.
    cvar_changedFlags = 0;
    Printed();
    // Localhost needs no challenge, so a single frame is enough to put the connect request into
    // the server's queue.
    Run("connect localhost");
    Frame(0);
    static byte area[MAX_MSGLEN + MSG_RECEIVE_SPARE];
    msg_t msg;
    MSG_Attach(&msg, area, sizeof(area));
    netaddress_t from;
    ASSERT_TRUE(NET_GetLoopbackPacket(NS_SERVER, &from, &msg));
    std::string request = ConnectRequestText(std::vector<byte>(area, area + msg.size));
    EXPECT_EQ(request.find("xp_name") == std::string::npos, big) << length;
    EXPECT_EQ(request.find("xp_country") == std::string::npos, big);
    std::string printed = Printed();
    EXPECT_EQ(printed.find("^3WARNING: oversize userinfo, you might be not able to join "
                           "remote server!\n") != std::string::npos,
              c.warned)
        << printed;
    EXPECT_EQ((cvar_changedFlags & CVAR_USERINFO) != 0, big);
    // Guards the table itself: a new or renamed user-info variable would shift the lengths and
    // move the rows off the limits they are meant to test.
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(big, c.filler >= 701) << length;
  }
}

TEST_F(ClientConnect, ReconnectRepeatsTheLastConnectButNotLocalhost) {
  netResolverFlags = AI_NUMERICHOST;
  Run("connect localhost");
  CL_LeaveServer(0);
  Run("reconnect");
  // "reconnect" only queues a console line, so the queue has to run before the state says
  // anything.
  Cbuf_RunLines();
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  Run("connect -4 10.0.0.9:5000");
  CL_LeaveServer(0);
  Cvar_SetString("ui_singlePlayerActive", "1");
  Run("reconnect");
  // Read before the queued line runs, which shows that "reconnect" itself resets the variable.
  EXPECT_STREQ(Cvar_StringValue("ui_singlePlayerActive"), "0");
  Cbuf_RunLines();
  EXPECT_EQ(cls.state, CLS_CONNECTING);
  EXPECT_STREQ(cls.servername, "10.0.0.9:5000");
  CL_LeaveServer(0);
}

TEST_F(ClientConnect, RemoteConsole) {
  const std::vector<int> ports = FreeUdpPorts(2);  // the client's, the peer's
  ASSERT_EQ(ports.size(), 2u);
  ScriptedPeer target("127.0.0.1", ports[1]);
  ASSERT_TRUE(target.ok());
  OpenNetwork(ports[0]);
  Printed();
  // Builds the exact bytes expected on the wire: four 0xFF, the text and a closing zero. "rcon
  // secret status" has 18 characters and becomes 23 bytes.
  auto datagram = [](const std::string &text) {
    std::vector<byte> bytes(4, 0xFF);
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
  };
  // Password and address are both missing here, and the complaint is about the password, so that
  // one is checked first.
  Run("rcon status");
  EXPECT_EQ(Printed(), "You must set 'rconpassword' before\nissuing an rcon command.\n");
  Cvar_SetString("rconPassword", "secret");
  Run("rcon status");
  EXPECT_EQ(Printed(),
            "You must either be connected,\nor set the 'rconAddress' cvar\nto issue "
            "rcon commands\n");
  Cvar_SetString("rconAddress", ("127.0.0.1:" + std::to_string(ports[1])).c_str());
  Run("rcon status");
  // The rest of the line goes out as typed, with its extra space and its quotes.
  Run("rcon  kick \"a b\"");
  // A password with a space is sent in quotes, so that it stays one argument when the line is
  // split at the other end.
  Cvar_SetString("rconPassword", "my pw");
  Run("rcon status");
  Run("rcon");
  std::vector<PeerDatagram> got = target.Take(1000, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].bytes, datagram("rcon secret status"));
  EXPECT_EQ(got[1].bytes, datagram("rcon secret  kick \"a b\""));
  EXPECT_EQ(got[2].bytes, datagram("rcon \"my pw\" status"));
  EXPECT_EQ(got[3].bytes, datagram("rcon \"my pw\" "));
  // Connected, the command goes to the server; the password is never shown.
  Connect(CLS_ACTIVE);
  netaddress_t to = target.address();
  Netchan_Open(NS_CLIENT, &clc.netchan, &to, kQport, 1, 0);
  // With no rcon address set, the command falls back to the remote address of the open channel.
  Cvar_SetString("rconAddress", "");
  Run("rcon map q3dm1");
  ASSERT_EQ(target.Take(1000).size(), 1u);
  EXPECT_EQ(target.received().back().bytes, datagram("rcon \"my pw\" map q3dm1"));
  // Covers everything printed since the rcon address was set, including the commands sent with
  // this password.
  EXPECT_EQ(Printed().find("my pw"), std::string::npos);
}

// After "rcon" the rest of the line completes as a command line of its own.
TEST_F(ClientConnect, RemoteCommandCompletesTheLineAfterIt) {
  Cmd_AddCommand("zqstatus", nullptr);
  field_t field = {};
  Orv_strncpyz(field.buffer, "rcon zqst", sizeof(field.buffer));
  field.cursor = (int)strlen(field.buffer);
  Field_TabComplete(&field);
  std::string line = field.buffer;
  // "rcon zqstatus " is 14 characters long. Only the tail is compared because completion may put a
  // prefix in front of the line.
  EXPECT_EQ(line.substr(line.size() - 14), "rcon zqstatus ") << line;
  // Takes the command out again so that its name cannot turn up in the completions of later tests.
  Cmd_Unregister("zqstatus");
}

TEST_F(ClientConnect, CmdSendsItsArgumentsWhileActive) {
  Connect(CLS_CONNECTED);
  Run("cmd say hi");
  EXPECT_EQ(Printed(), "Not connected to a server.\n");
  cls.state = CLS_ACTIVE;
  // Neither a "userinfo" command nor an empty one is passed on, even while active.
  Run("cmd userinfo x");
  Run("cmd");
  EXPECT_TRUE(QueuedReliable().empty());
  Run("cmd say  \"hello there\"");
  // The arguments are joined again with single spaces and without their quotes, so the doubled
  // space is gone too.
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"say hello there"});
  // During demo playback the command is refused although the state is still active.
  clc.demoplaying = 1;
  Run("cmd say demo");
  EXPECT_EQ(Printed(), "Not connected to a server.\n");
}

TEST_F(ClientConnect, ClientInfoHidesTheJoinPassword) {
  Cvar_SetString("password", "hunter2");
  Run("clientinfo");
  std::string shown = Printed();
  EXPECT_NE(shown.find("state: 1\n"), std::string::npos);
  // The variable's name still appears in the listing; only its value is held back.
  EXPECT_NE(shown.find("password"), std::string::npos);
  EXPECT_EQ(shown.find("hunter2"), std::string::npos);
  EXPECT_NE(shown.find("UnnamedPlayer"), std::string::npos);
}

TEST_F(ClientConnect, DisconnectSaysGoodbyeAndLeaves) {
  const std::vector<int> ports = FreeUdpPorts(2);  // the client's, the peer's
  ASSERT_EQ(ports.size(), 2u);
  const std::string where = "127.0.0.1:" + std::to_string(ports[1]);
  ScriptedPeer server("127.0.0.1", ports[1]);
  ASSERT_TRUE(server.ok());
  OpenNetwork(ports[0]);
  for (int legacy : {0, 1}) {
    SCOPED_TRACE(legacy);
    Connect(CLS_ACTIVE);
    Orv_strncpyz(cls.servername, where.c_str(), sizeof(cls.servername));
    clc.serverAddress = server.address();
    clc.challenge = 99;
    clc.compat = legacy;
    netaddress_t to = server.address();
    Netchan_Open(NS_CLIENT, &clc.netchan, &to, kQport, 99, legacy);
    Printed();
    Run("disconnect");
    EXPECT_NE(Printed().find("Disconnected from " + where + "\n"), std::string::npos);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    // The server's end reads the goodbye from each of the three packets.
    auto chan = std::make_unique<netchannel_t>();
    netaddress_t client = ClientAddress(ports[0]);
    // The receiving end needs the same qport, challenge and mode as the client's channel, or it
    // could not accept and decode the packets. It is opened anew for each mode, so its sequence
    // count starts over.
    Netchan_Open(NS_SERVER, chan.get(), &client, kQport, 99, legacy);
    std::vector<PeerDatagram> got = server.Take(1000, 3);
    ASSERT_EQ(got.size(), 3u);
    for (PeerDatagram &d : got) {
      std::vector<byte> area(d.bytes);
      area.resize(MAX_MSGLEN);
      msg_t msg;
      MSG_Attach(&msg, area.data(), int(area.size()));
      msg.size = int(d.bytes.size());
      ASSERT_TRUE(Netchan_ProcessPacket(chan.get(), &msg));
      // The walk starts behind the channel header and leaves the first 12 bytes, the three numbers
      // read below, as they are. The key combines the server id, the message acknowledge and the
      // challenge by exclusive or; here it comes down to the challenge, 99.
      if (legacy) Netchan_LegacyWalk(area.data() + msg.readPos, msg.size - msg.readPos, 12, 99, "");
      MSG_SetBitStreamMode(&msg);
      MSG_GetInt32(&msg);
      MSG_GetInt32(&msg);
      MSG_GetInt32(&msg);
      EXPECT_EQ(MSG_GetUint8(&msg), 4);
      // The goodbye is the first reliable command since Connect. It is not acknowledged in
      // between, so all three packets repeat it under the same number.
      EXPECT_EQ(MSG_GetInt32(&msg), 1);
      EXPECT_STREQ(MSG_GetString(&msg), "disconnect");
      EXPECT_EQ(MSG_GetUint8(&msg), 5);
    }
  }
  Run("disconnect");  // nothing more to leave
  EXPECT_EQ(Printed(), "");
}

TEST_F(ClientConnect, DisconnectInsideAModuleCallBecomesAnError) {
  Connect(CLS_ACTIVE);
  vmInstance_t *vm = VM_Record(VM_CGAME);
  vm->name = "cgame";
  // A call level above zero makes the module look as if it were running. Leaving directly would
  // pull the client down underneath that call, so the command has to raise an error that unwinds
  // it first.
  vm->callLevel = 1;
  // Stays -1 if nothing is thrown, which then fails the comparison at the end.
  int code = -1;
  Com_SetErrorClock(SpacedErrorClock);
  try {
    CL_LeaveServer_f();
  } catch (const ComAbort &abort) {
    code = abort.code;
  }
  // The made-up module entry is undone before the check, so it is gone whatever the outcome.
  vm->name = nullptr;
  vm->callLevel = 0;
  EXPECT_EQ(code, ERROR_DISCONNECT);
}

// Every reply word with missing, empty, oversized and non-numeric
// arguments, runts and strangers, then seeded damage to each: the handler
// reads nothing outside the packet (the sanitizers watch) and leaves a sane
// record.
TEST_F(ClientConnect, DamagedRepliesAreHandledSafely) {
  Cvar_SetString("developer", "1");
  std::string big(3000, '9'), word(1500, 'w');
  const std::string replies[] = {
      "challengeResponse",
      "challengeResponse \"\" \"\" \"\"",
      "challengeResponse " + big + " -" + big + " 71",
      "challengeResponse abc def ghi",
      "challengeResponse 1 2 68 extra",
      "challengeResponse 2147483648 -2147483649 71",
      "connectResponse",
      "connectResponse " + big,
      "connectResponse x",
      "connectResponse 123",
      "infoResponse\n\\hostname\\x",
      "statusResponse\n\\a\\b\n0 0 \"p\"\n",
      "echo",
      "echo " + word,
      "motd \"\\challenge\\\\motd\\hi\"",
      "print",
      "print\n" + word,
      "getserversResponse\\\x7f\x00\x00\x01\x6d\x38\\EOT",
      "getserversExtResponse",
      "unknownCommand 1 2",
      "",
      word + word,
  };
  netaddress_t server = ClientAddress(48371), stranger = ClientAddress(48372);
  stranger.ip[3] = 2;
  netaddress_t loop{};
  loop.type = ADDR_LOOPBACK;
  const netaddress_t *senders[] = {&server, &stranger, &loop};
  const clState_t states[] = {CLS_CONNECTING, CLS_CHALLENGING, CLS_CONNECTED, CLS_ACTIVE};
  // A fixed seed gives the same damage in every run, so a failure can be repeated. The draws form
  // one sequence, and deliver takes one too, so adding a reply or a round changes all the packets
  // after it.
  std::mt19937 rng(32);
  auto deliver = [&](const std::string &packet, clState_t state, const netaddress_t *from) {
    // Every packet meets a fresh record and a newly opened channel, so no case depends on what an
    // earlier one left.
    memset(&clc, 0, sizeof(clc));
    cls.state = state;
    clc.serverAddress = server;
    clc.challenge = 123;
    clc.compat = int(rng() & 1);
    Netchan_Open(NS_CLIENT, &clc.netchan, &server, kQport, 123, clc.compat);
    std::vector<byte> exact(packet.begin(), packet.end());  // the sanitizer sees its end
    exact.resize(exact.size() + MSG_RECEIVE_SPARE);
    msg_t msg;
    MSG_Attach(&msg, exact.data(), int(exact.size()));
    msg.size = int(packet.size());
    Com_SetErrorClock(SpacedErrorClock);
    // Ending in an engine error is an accepted outcome for a damaged packet; the checks below
    // apply either way.
    try {
      CL_HandlePacket(from, &msg);
    } catch (const ComAbort &) {
    }
    ASSERT_GE(int(cls.state), 0);
    ASSERT_LE(int(cls.state), int(CLS_CINEMATIC));
    // strnlen returns the full size when it finds no terminator, so this demands a zero inside the
    // buffer.
    ASSERT_LT(strnlen(clc.serverMessage, sizeof(clc.serverMessage)), sizeof(clc.serverMessage));
  };
  // Lengths 0 to 4 stop at the bare connectionless mark, with no command word behind it.
  for (int length = 0; length < 5; length++)
    deliver(std::string(size_t(length), '\xff'), CLS_CONNECTING, &stranger);
  // The extremes of 32-bit numbers, plus the codes of the quote and the space, which change how a
  // text splits into arguments.
  const std::vector<uint32_t> values = {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x22, 0x20};
  for (const std::string &reply : replies) {
    std::string packet = std::string(4, '\xff') + reply;
    // Round 0 delivers the reply undamaged. Since 4 and 3 have no common factor, 60 rounds meet
    // each of the 12 pairs of state and sender five times.
    for (int i = 0; i < 60; i++) {
      std::string damaged = i ? MutateBytes(packet, rng, values, 4) : packet;
      deliver(damaged, states[i % 4], senders[i % 3]);
    }
  }
  // Sequenced packets of damaged bytes on an open channel.
  for (int i = 0; i < 300; i++) {
    // Gives packets of 5 to 68 bytes, so at least one byte follows the sequence number.
    std::string packet(size_t(5 + rng() % 64), '\0');
    for (char &c : packet) c = char(rng());
    // The first four bytes form a little-endian sequence number from 1 to 8. Random bytes there
    // could give -1 and send the packet down the connectionless path instead of into the channel.
    packet[0] = char(1 + (i & 7)), packet[1] = packet[2] = packet[3] = 0;
    deliver(packet, CLS_ACTIVE, &server);
  }
  // The last packets left the client in whatever state they produced, so it leaves the server
  // before the fixture is torn down.
  CL_LeaveServer(0);
}

}  // namespace
}  // namespace xorm_test
