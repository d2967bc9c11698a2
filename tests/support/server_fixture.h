// An in-process server for the server tests: temporary base and home
// directories with a started filesystem, a fresh variable store, the network
// on a controllable millisecond clock, server records with a client array
// and empty configstrings. Each test leaves the engine as it found it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bytecode/vm.h"
#include "collision/cm_local.h"
#include "filesystem/fs_local.h"
#include "network/net.h"
#include "platform/platform.h"
#include "server/sv_local.h"
#include "support/engine_runner.h"
#include "support/map_writer.h"
#include "support/print_capture.h"

namespace xorm_test {

// How the hollow room's two halves relate.
struct RoomOptions {
  bool visibility = true;    // with rows: cluster 0 sees both, cluster 1 only itself
  bool oneArea = true;       // both halves in area 0, else areas 0 and 1 (no portal)
  bool belowInArea = false;  // the leaf below the floor in area 0, else in none
};

// A closed room (inside x, y in -256..256, z in 0..256) whose halves x < 0
// and x >= 0 are clusters 0 and 1; below the floor lies a leaf outside every
// cluster. Its entity text holds a worldspawn, an info_player_start, a
// tg_box, a tg_mover and a light.
inline MapFile HollowRoomMap(const RoomOptions &options = {}) {
  MapWriter map;
  map.AddShader("textures/test/floor", 0, 1);
  map.AddShader("textures/test/wall", 0, 1);
  const std::pair<Vec3, Vec3> brushes[] = {
      {{-272, -272, -16}, {272, 272, 0}},  {{-272, -272, 256}, {272, 272, 272}},
      {{-272, -272, 0}, {-256, 272, 256}}, {{256, -272, 0}, {272, 272, 256}},
      {{-256, -272, 0}, {256, -256, 256}}, {{-256, 256, 0}, {256, 272, 256}}};
  std::vector<int> all;
  for (const auto &[mins, maxs] : brushes)
    all.push_back(map.AddBrush(mins, maxs, all.empty() ? 0 : 1));
  int west = map.AddLeaf(0, 0, all);
  int east = map.AddLeaf(1, options.oneArea ? 0 : 1, all);
  int below = map.AddLeaf(-1, options.belowInArea ? 0 : -1, {0});
  map.AddNode(map.AddPlane({0, 0, 1}, 0), 1, MapWriter::Leaf(below));
  map.AddNode(map.AddPlane({1, 0, 0}, 0), MapWriter::Leaf(east), MapWriter::Leaf(west));
  if (options.visibility) map.SetVisibility(2, 1, {{0, 1}, {1}});
  map.AddEntity({{"classname", "worldspawn"}});
  map.AddEntity({{"classname", "info_player_start"}, {"origin", "-128 0 24"}});
  map.AddEntity({{"classname", "tg_box"}, {"origin", "128 0 16"}});
  map.AddEntity({{"classname", "light"}, {"origin", "0 0 200"}});
  map.AddEntity({{"classname", "tg_mover"}, {"origin", "0 64 16"}});
  return map.Build();
}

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
    Com_ResetMemory(16 << 20, 96 << 20);  // before anything lives in the zone
    Cvar_Startup();
    VM_Startup();
  }

  void SetUp() override {
    now_ = 1000;
    NET_SetTestSources(Clock, nullptr);
    FS_ResetForTests();
    Cvar_ResetStore();
    SV_ResetForTests();
    CM_ResetForTests();
    Hunk_ResetToMark();
    Cvar_SetString("fs_basepath", base().c_str());
    Cvar_SetString("fs_homepath", home().c_str());
    Cvar_SetString("fs_game", kGameDir);
    dir_.Write(std::string("base/") + kGameDir + "/default.cfg", "// defaults\n");
    FS_Reinitialize(0);
    Cvar_Get("sv_maxclients", "1", MAXCLIENTS_FLAGS);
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
    CM_ResetForTests();
    Hunk_ResetToMark();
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

  // Loads a map's bytes as the collision model's world.
  static void LoadMap(const MapFile &file) {
    int checksum = 0;
    CM_LoadMapBuffer("maps/test.bsp", (const byte *)file.bytes.data(), int(file.bytes.size()),
                     &checksum);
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
