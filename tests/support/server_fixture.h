// An in-process server for the server tests: temporary base and home
// directories with a started filesystem, a fresh variable store, the network
// on a controllable millisecond clock, server records with a client array
// and empty configstrings. Each test leaves the engine as it found it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bytecode/vm.h"
#include "filesystem/fs_local.h"
#include "network/net.h"
#include "platform/platform.h"
#include "server/sv_local.h"
#include "support/engine_runner.h"
#include "support/print_capture.h"

namespace xorm_test {

class ServerFixture : public ::testing::Test {
 protected:
  // A modification directory: the base game's own would need its archives.
  static constexpr const char *kGameDir = "tgame";

  static void SetUpTestSuite() {
    static bool once;
    if (once) return;
    once = true;
    static TempDir home;  // the user data directory is made below HOME
    setenv("HOME", home.path().c_str(), 1);
    Cvar_Startup();
    VM_Startup();
  }

  void SetUp() override {
    now_ = 1000;
    NET_SetTestSources(Clock, nullptr);
    FS_ResetForTests();
    Cvar_ResetStore();
    SV_ResetForTests();
    Cvar_SetString("fs_basepath", base().c_str());
    Cvar_SetString("fs_homepath", home().c_str());
    Cvar_SetString("fs_game", kGameDir);
    dir_.Write(std::string("base/") + kGameDir + "/default.cfg", "// defaults\n");
    FS_Reinitialize(0);
    Cvar_Get("sv_maxclients", "1", CVAR_ROM);
    Cvar_SetString("sv_maxclients", "4");
    SV_AllocateClients(4);
    SV_ClearConfigstrings();
    capture_.Take();
  }

  void TearDown() override {
    SV_StopGameModule();
    capture_.Stop();
    SV_ResetForTests();
    VM_FreeAll();
    FS_ResetForTests();
    NET_SetTestSources(nullptr, nullptr);
  }

  std::string base() const { return dir_.path() + "/base"; }
  std::string home() const { return dir_.path() + "/home"; }
  const TempDir &dir() const { return dir_; }

  // Puts the native test game module into the base game directory.
  void InstallTestModule() const {
    std::string name = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::filesystem::create_directories(base() + "/" + kGameDir);
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + name,
                               base() + "/" + kGameDir + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // Moves the network's millisecond clock.
  static void AdvanceClock(int msec) { now_ += msec; }

  // What the engine printed since the last call.
  std::string Printed() { return capture_.Take(); }

 private:
  static int Clock() { return now_; }
  static inline int now_;
  TempDir dir_;
  PrintCapture capture_;
};

}  // namespace xorm_test
