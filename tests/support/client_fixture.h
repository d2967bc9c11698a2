// An in-process client for the client tests: temporary base and home
// directories with a started filesystem, a fresh variable store with the
// core's variables the client reads, the recording renderer and sound back
// end installed, and a settable millisecond clock. Frames are driven by
// calling CL_RunFrame with chosen times. Each test leaves the engine as it
// found it.
#pragma once

#include <gtest/gtest.h>
#include <netdb.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "bytecode/vm.h"
#include "client/cl_local.h"
#include "core/cgame_abi.h"
#include "core/ui_abi.h"
#include "filesystem/fs_local.h"
#include "network/net.h"
#include "network/net_local.h"
#include "platform/platform.h"
#include "support/bytecode_asm.h"
#include "support/engine_runner.h"
#include "support/print_capture.h"
#include "support/recording_renderer.h"
#include "support/recording_sound.h"
#include "support/test_clock.h"

namespace xorm_test {

class ClientFixture : public ::testing::Test {
 protected:
  static constexpr const char *kGameDir = "tgame";

  static void SetUpTestSuite() {
    static bool once;
    if (once) return;
    once = true;
    static TempDir home;  // the user data directory is made below HOME
    setenv("HOME", home.path().c_str(), 1);
    Com_ResetMemory(16 << 20, 16 << 20);
    Cvar_Startup();
    VM_Startup();
  }

  void SetUp() override {
    // A client start opens the audio device: never the machine's own.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    TestClock::Set(1000);
    CL_SetClock(TestClock::Now);
    NET_SetTestSources(TestClock::Now, nullptr);
    FS_ResetForTests();
    Cvar_ResetStore();
    CL_ResetForTests();
    Cvar_SetString("fs_basepath", base().c_str());
    Cvar_SetString("fs_homepath", home().c_str());
    Cvar_SetString("fs_game", kGameDir);
    dir_.Write(std::string("base/") + kGameDir + "/default.cfg", "// defaults\n");
    FS_Reinitialize(0);
    // Every client start loads an interface: a silent one unless a test
    // installs its own (also where a switch of fs_game leads).
    WriteGameFile("vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION));
    RegisterCoreVariables();
    commandsBefore_ = Commands();
    capture_.Take();
  }

  void TearDown() override {
    CL_Shutdown("test", 1);
    CL_ResetForTests();
    capture_.Stop();
    FS_ResetForTests();
    CL_SetClock(nullptr);
    NET_SetTestSources(nullptr, nullptr);
    cvar_changedFlags = 0;
  }

  // CL_Startup and CL_StartModules, as the engine's start-up runs them.
  void StartClient() {
    CL_Startup();
    CL_StartModules();
  }

  // A connection to a server at the loopback address in the given state,
  // with a snapshot seen (which clears the pause variable's mark).
  static void Connect(clState_t state) {
    Cvar_SetModified("cl_paused", 0);
    cls.state = state;
    cl.snap.valid = 1;  // the snapshot seen
    Orv_strncpyz(cls.servername, "remote:27960", sizeof(cls.servername));
    clc.serverAddress.type = ADDR_LOOPBACK;
    clc.lastPacketTime = cls.realtime;
  }

  // The texts of the reliable commands queued and not yet acknowledged.
  static std::vector<std::string> QueuedReliable() {
    std::vector<std::string> texts;
    for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++)
      texts.push_back(clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    return texts;
  }

  static std::set<std::string> Commands() {
    static std::set<std::string> *names;
    std::set<std::string> all;
    names = &all;
    Cmd_EnumerateCommands([](const char *name) { names->insert(name); });
    return all;
  }

  std::string base() const { return dir_.path() + "/base"; }
  std::string home() const { return dir_.path() + "/home"; }
  const TempDir &dir() const { return dir_; }
  std::string Printed() { return capture_.Take(); }

  // Puts the native test client-game module under its native name into the
  // game directory and the base game's (where a server's empty fs_game
  // leads), and selects native modules; mode is its cgt_mode.
  void InstallTestCGame(const char *mode = "log") const {
    InstallTestModule("cgamex86_64", "vm_cgame", "cgt_mode", mode);
  }
  // The same for the native test user-interface module; mode is its
  // uit_mode. It loads at the next interface start.
  void InstallTestUI(const char *mode = "log") const {
    InstallTestModule("uix86_64", "vm_ui", "uit_mode", mode);
  }

  // Writes a file below the game directory and the base game's.
  void WriteGameFile(const std::string &name, const std::string &content) const {
    for (std::string game : {std::string(kGameDir), std::string(Cvar_StringValue("fs_basegame"))}) {
      if (!game.empty()) dir_.Write("base/" + game + "/" + name, content);
    }
  }

  // Loads the native test client-game module and runs its entry 0, without
  // the level start around it; its input entries then record into
  // cgt_entries.
  void LoadTestCGameEntries() const {
    InstallTestCGame("log");
    Cvar_Get("cgt_entries", "", 0);
    clg.cgame = VM_Create(VM_CGAME, CL_ClientGameCallDispatch, CL_CGameDllSyscall, 0);
    ASSERT_NE(clg.cgame, nullptr);
    VM_Call(clg.cgame, 3, CG_EXPORT_INIT, 0, 0, 0);
  }
  // The input entries the test module recorded since the last call.
  static std::string TakeCGameEntries() {
    std::string entries = Cvar_StringValue("cgt_entries");
    Cvar_SetString("cgt_entries", "");
    return entries;
  }

  // Writes a bytecode client-game module whose entries all return 0 as
  // vm/cgame.ovm of the game directory and the base game's.
  void InstallSilentBytecodeCGame() const {
    WriteGameFile("vm/cgame.ovm", SilentBytecodeModule(0));
  }

  // How many times text occurs in what was printed since the last Printed().
  static int Occurrences(const std::string &printed, const std::string &text) {
    int count = 0;
    for (size_t at = printed.find(text); at != std::string::npos; at = printed.find(text, at + 1))
      ++count;
    return count;
  }

  RecordingRenderer renderer_;
  RecordingSound sound_;
  std::set<std::string> commandsBefore_;

 private:
  void InstallTestModule(const char *library, const char *loadVar, const char *modeVar,
                         const char *mode) const {
    std::string name = std::string(library) + SYS_LIBRARY_SUFFIX;
    for (std::string game : {std::string(kGameDir), std::string(Cvar_StringValue("fs_basegame"))}) {
      if (game.empty()) continue;
      std::string target = base() + "/" + game + "/" + name;
      std::filesystem::create_directories(base() + "/" + game);
      // A new file renamed over the old: a loaded copy stays intact.
      std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + name, target + ".new",
                                 std::filesystem::copy_options::overwrite_existing);
      std::filesystem::rename(target + ".new", target);
    }
    Cvar_SetString(loadVar, "0");
    Cvar_Get(modeVar, mode, 0);
    Cvar_SetString(modeVar, mode);
  }

  // What the core's start-up registers and the client reads.
  static void RegisterCoreVariables() {
    Cvar_Get("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO);
    Cvar_Get("timedemo", "0", 0);
    Cvar_Get("cl_paused", "0", CVAR_ROM);
    Cvar_Get("sv_paused", "0", CVAR_ROM);
    Cvar_Get("cl_running", "0", CVAR_ROM | CVAR_NO_COMPLETION);
    Cvar_Get("sv_running", "0", CVAR_ROM | CVAR_NO_COMPLETION);
    Cvar_Get("dedicated", "0", CVAR_LATCH);
    Cvar_Get("com_errorMessage", "", CVAR_ROM | CVAR_NO_RESET);
  }

  TempDir dir_;
  PrintCapture capture_;
};

// A client whose tests talk over real loopback sockets: numeric addresses
// only (no name server is asked), no packet delay, and the sockets and
// loopback queues closed and emptied around each test. The started client
// opens its sockets when the test calls NET_Configure.
class UdpClientFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    NET_ResetQueues();
    NET_ResetSockets();
    netResolverFlags = AI_NUMERICHOST;
    Cvar_Get("developer", "0", 0);
    Cvar_Get("net_enabled", "1", 0);
    Cvar_Get("net_ip", "127.0.0.1", 0);
    Cvar_Get("cl_packetdelay", "0", 0);
    Cvar_Get("sv_packetdelay", "0", 0);
  }
  void TearDown() override {
    ClientFixture::TearDown();
    NET_ResetSockets();
    NET_ResetQueues();
    netResolverFlags = 0;
  }
};

}  // namespace xorm_test
