// The client in this process against the engine's dedicated server in its
// own: connecting, the level load, reliable commands both ways in both
// protocols, the network traces and leaving. The server runs the native
// test game module on the generated arena and reports what its clients do.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>

#include "client/cl_connect_fixture.h"
#include "core/info.h"
#include "support/arena_map.h"
#include "support/free_ports.h"
#include "support/loopback6.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr int kWait = 20000;  // generous: both engines run under the sanitizers

// The client's port and the server's, free when the test starts: CTest
// runs tests side by side, and other trees may run the same tests.
struct Ports {
  int client = 0, server = 0;
};
Ports TakeFreePorts() {
  std::vector<int> free = FreeUdpPorts(2);
  return free.empty() ? Ports{} : Ports{free[0], free[1]};
}

// A dedicated server on the arena with the native test game module, on
// 127.0.0.1 and ::1 at the given port.
class DedicatedServer {
 public:
  DedicatedServer(const char *gameDir, int serverPort) {
    std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::string game = box_.base() + "/" + gameDir;
    std::filesystem::create_directories(game + "/maps");
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                               game + "/" + library);
    box_.WriteBase(std::string(gameDir) + "/default.cfg", "// defaults\n");
    WriteBinaryFile(game + "/maps/arena.bsp", ArenaMap().Build().bytes);
    std::string port = std::to_string(serverPort);
    process_ = box_.Start({"+set", "net_port",  port,    "+set", "net_port6", port,
                           "+set", "fs_game",   gameDir, "+set", "sv_pure",   "0",
                           "+set", "vm_game",   "0",     "+set", "developer", "1",
                           "+set", "tg_report", "1",     "+map", "arena"});
  }
  ~DedicatedServer() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Finish(kWait);
  }

  // Whether the server opened its socket and started the map.
  bool Started() { return process_->WaitForText("tg: spawned", kWait); }
  bool WaitFor(const std::string &text, int count = 1) {
    return process_->WaitForText(text, kWait, count);
  }
  // Its console text so far.
  std::string Console() { return process_->Console(); }
  RunResult Stop() {
    process_->Signal(SIGTERM);
    RunResult r = process_->Finish(kWait);
    process_.reset();
    return r;
  }

 private:
  EngineSandbox box_;
  std::unique_ptr<EngineProcess> process_;
};

class AgainstDedicatedServer : public ConnectingClientFixture {
 protected:
  void SetUp() override {
    ConnectingClientFixture::SetUp();
    InstallTestCGame();
  }

  // Hands on what arrived, then runs a client frame of the real time that
  // passed, until done() holds after a delivery; false after the time-out
  // or an error.
  static bool RunUntil(const std::function<bool()> &done, int timeoutMs = kWait) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now(), last = start;
    try {
      for (;;) {
        NET_WaitForPackets(5000);
        if (done()) return true;
        auto now = clock::now();
        if (now - start > std::chrono::milliseconds(timeoutMs)) return false;
        int msec = int(std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
        if (msec < 1) continue;
        last = now;
        TestClock::Set(TestClock::Now() + msec);
        CL_RunFrame(msec, msec);
      }
    } catch (const ComAbort &) {
      ADD_FAILURE() << "error: " << Cvar_StringValue("com_errorMessage");
      return false;
    }
  }
  // Whether the newest server commands include text.
  static bool ReceivedCommand(const std::string &text) {
    for (int i = clc.serverCommandSequence; i > clc.serverCommandSequence - 64 && i > 0; i--) {
      if (text == clc.serverCommands[i & (MAX_RELIABLE_COMMANDS - 1)]) return true;
    }
    return false;
  }
};

// The handshake as the server sees it, "state: 5" once accepted, the level
// load up to play, reliable commands both ways, and leaving. The engine's
// server always answers a challenge with the current protocol, so the legacy
// row marks the handshake legacy once the challenge arrived, as a legacy
// server's one-argument answer does.
TEST_F(AgainstDedicatedServer, ConnectPlayAndLeave) {
  struct {
    const char *what;
    bool legacy, six;
  } cases[] = {{"protocol 71", false, false},
               {"protocol 68", true, false},
               {"protocol 71 on ::1", false, true}};
  Ports ports = TakeFreePorts();
  ASSERT_NE(ports.server, 0);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.six && !CanBindLoopback6()) continue;
    bool legacy = c.legacy;
    OpenNetwork(ports.client, c.six);
    DedicatedServer server("tgame", ports.server);
    ASSERT_TRUE(server.Started()) << server.Console();
    std::string host = c.six ? "::1" : "127.0.0.1";
    std::string address = (c.six ? "[::1]:" : "127.0.0.1:") + std::to_string(ports.server);
    Cvar_SetString("com_protocol", legacy ? "68" : "71");
    Run(std::string("connect ") + (c.six ? "-6 " : "") + address);
    ASSERT_TRUE(RunUntil([] { return cls.state == CLS_CHALLENGING; }))
        << Printed() << server.Console();
    if (legacy) clc.compat = 1;
    ASSERT_TRUE(RunUntil([] { return cls.state == CLS_CONNECTED; }));
    Printed();
    Run("clientinfo");
    EXPECT_NE(Printed().find("state: 5\n"), std::string::npos);
    EXPECT_EQ(clc.netchan.legacyMode, legacy);

    // What the server got: the challenge request, then a connect text it
    // accepted (it checks and then strips the protocol, qport, challenge and
    // client keys before the game sees the user info).
    ASSERT_TRUE(server.WaitFor("tg: connect 0 "));
    std::string console = server.Console();
    std::string from =
        "SV packet " + std::string(c.six ? "[::1]:" : "127.0.0.1:") + std::to_string(ports.client);
    size_t challenge = console.find(from + " : getchallenge\n");
    size_t connect = console.find(from + " : connect\n");
    EXPECT_TRUE(challenge != std::string::npos && challenge < connect) << console;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(console, m, std::regex("tg: connect 0 (.*)\n"))) << console;
    std::string info = m[1];
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), Cvar_StringValue("name"));
    EXPECT_EQ(Info_ValueForKey(info.c_str(), "ip"), host);

    // The game state, the level load and the first snapshot.
    ASSERT_TRUE(RunUntil([] { return cls.state == CLS_ACTIVE; })) << Printed();
    EXPECT_NE(std::string(CL_ConfigString(CS_SERVERINFO)).find("\\mapname\\arena"),
              std::string::npos);
    EXPECT_EQ(clc.clientNum, 0);

    // Reliable commands both ways, several in flight, of many lengths (the
    // legacy encoding keys each packet with the command last acknowledged).
    std::vector<std::string> words = {"hello", std::string(300, 'x'), "a b c",
                                      std::string(900, 'q')};
    for (const std::string &w : words) Run("cmd tg_say " + w);
    for (size_t i = 0; i < words.size(); i++) {
      SCOPED_TRACE(i);
      std::string heard = "tg_heard " + words[i];
      EXPECT_TRUE(RunUntil([&] { return ReceivedCommand(heard); }));
      EXPECT_TRUE(server.WaitFor("tg: says 0 " + words[i] + "\n"));
    }

    Printed();
    Run("disconnect");
    EXPECT_NE(Printed().find("Disconnected from " + address + "\n"), std::string::npos);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    EXPECT_TRUE(server.WaitFor("tg: disconnect 0\n")) << server.Console();
    RunResult r = server.Stop();
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// The level load from the server's game state, with the network traces of
// every message: op names, snapshots (full, then deltas) and commands.
TEST_F(AgainstDedicatedServer, LevelLoadWithNetworkTraces) {
  Ports ports = TakeFreePorts();
  ASSERT_NE(ports.server, 0);
  OpenNetwork(ports.client, false);
  DedicatedServer server("tgame", ports.server);
  ASSERT_TRUE(server.Started()) << server.Console();
  Cvar_SetString("cl_shownet", "3");
  Run("connect 127.0.0.1:" + std::to_string(ports.server));
  ASSERT_TRUE(RunUntil([] { return cls.state == CLS_ACTIVE; }));
  Run("cmd tg_say traced");
  ASSERT_TRUE(RunUntil([] { return ReceivedCommand("tg_heard traced"); }));
  int seen = cl.snap.messageNum;
  ASSERT_TRUE(RunUntil([&] { return cl.snap.messageNum > seen + 3; }));
  std::string printed = Printed();

  // The client game loaded the level with the server's configstrings.
  std::string serverInfo = CL_ConfigString(CS_SERVERINFO);
  std::string systemInfo = CL_ConfigString(CS_SYSTEMINFO);
  EXPECT_NE(serverInfo.find("\\mapname\\arena"), std::string::npos) << serverInfo;
  EXPECT_EQ(std::string(Info_ValueForKey(systemInfo.c_str(), "sv_serverid")),
            std::to_string(cl.serverId));
  EXPECT_NE(printed.find("cgt init "), std::string::npos);
  EXPECT_NE(printed.find("cgt cs0 " + serverInfo + "\n"), std::string::npos);

  auto count = [&printed](const std::string &pattern) {
    std::regex re(pattern);
    return std::distance(std::sregex_iterator(printed.begin(), printed.end(), re),
                         std::sregex_iterator());
  };
  EXPECT_GE(count("\n *\\d+:svc_gamestate\n"), 1) << printed;
  EXPECT_GE(count("\n------------------\n"), 5);
  EXPECT_GE(count("\n *\\d+:svc_snapshot\n *\\d+:playerstate\n"), 4);
  EXPECT_GE(count("\n *\\d+:packet entities\n   snapshot:"), 4);
  EXPECT_GE(count("\n *\\d+:END OF MESSAGE\n"), 5);
  // A command goes again in each message until the client acknowledges it.
  EXPECT_GE(count("\n *\\d+:svc_serverCommand\n +\\d+\\( *\\d+\\) tg_heard traced\n"), 1);
  // The first snapshot is whole; later ones are deltas from acknowledged ones.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(printed, m, std::regex("   snapshot:(\\d+)  delta:(-?\\d+)  ping:")));
  EXPECT_EQ(m[2], "-1");
  EXPECT_GE(count("   snapshot:\\d+  delta:\\d+  ping:\\d+\n"), 3);
}

}  // namespace
}  // namespace xorm_test
