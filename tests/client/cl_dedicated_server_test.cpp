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

#include "core/info.h"
#include "network/net_local.h"
#include "support/arena_map.h"
#include "support/client_fixture.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr int kWait = 20000;  // generous: both engines run under the sanitizers
constexpr int kQport = 0x2b67;

constexpr int kClientPort = 48771;
constexpr int kServerPort = 48772;

// A dedicated server on the arena with the native test game module, on
// 127.0.0.1 at kServerPort.
class DedicatedServer {
 public:
  explicit DedicatedServer(const char *gameDir) {
    std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::string game = box_.base() + "/" + gameDir;
    std::filesystem::create_directories(game + "/maps");
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                               game + "/" + library);
    box_.WriteBase(std::string(gameDir) + "/default.cfg", "// defaults\n");
    WriteBinaryFile(game + "/maps/arena.bsp", ArenaMap().Build().bytes);
    process_ = box_.Start({"+set", "net_port",  std::to_string(kServerPort),
                           "+set", "fs_game",   gameDir,
                           "+set", "sv_pure",   "0",
                           "+set", "vm_game",   "0",
                           "+set", "developer", "1",
                           "+set", "tg_report", "1",
                           "+map", "arena"});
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

class AgainstDedicatedServer : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    NET_ResetQueues();
    NET_ResetSockets();
    Netchan_Startup(kQport);
    Cvar_Get("developer", "0", 0);
    Cvar_Get("net_enabled", "1", 0);
    Cvar_Get("com_protocol", "71", 0);
    Cvar_Get("cl_packetdelay", "0", 0);
    Cvar_Get("sv_killserver", "0", 0);
    Cvar_Get("ui_singlePlayerActive", "0", 0);
    Cvar_Get("net_ip", "127.0.0.1", 0);
    Cvar_Get("net_port", std::to_string(kClientPort).c_str(), 0);
    InstallTestCGame();
    StartClient();
    NET_Configure(1);
    Printed();
  }
  void TearDown() override {
    ClientFixture::TearDown();
    NET_ResetSockets();
    NET_ResetQueues();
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
  static void Run(const std::string &line) { Cmd_ExecuteLine(line.c_str()); }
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
TEST_F(AgainstDedicatedServer, ConnectPlayAndLeaveInBothProtocols) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "protocol 68" : "protocol 71");
    DedicatedServer server("tgame");
    ASSERT_TRUE(server.Started()) << server.Console();
    std::string address = "127.0.0.1:" + std::to_string(kServerPort);
    Cvar_SetString("com_protocol", legacy ? "68" : "71");
    Run("connect " + address);
    ASSERT_TRUE(RunUntil([] { return cls.state == CLS_CHALLENGING; }));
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
    std::string from = "SV packet 127.0.0.1:" + std::to_string(kClientPort);
    size_t challenge = console.find(from + " : getchallenge\n");
    size_t connect = console.find(from + " : connect\n");
    EXPECT_TRUE(challenge != std::string::npos && challenge < connect) << console;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(console, m, std::regex("tg: connect 0 (.*)\n"))) << console;
    std::string info = m[1];
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "name"), Cvar_StringValue("name"));
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "ip"), "127.0.0.1");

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

}  // namespace
}  // namespace xorm_test
