// A started filesystem over a temporary base and home directory, for the
// core tests that write and read files of the home game directory
// ("velmo"). The filesystem is stopped again after each test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "core/core.h"
#include "filesystem/fs.h"
#include "support/engine_runner.h"
#include "support/print_capture.h"

namespace core_test {

class HomeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", dir_.path().c_str(), 1);
    Cvar_ResetStore();
    for (const char *name : {"fs_basepath", "fs_homepath", "fs_game"}) Cvar_Get(name, "", 0);
    Cvar_SetString("fs_basepath", (dir_.path() + "/base").c_str());
    Cvar_SetString("fs_homepath", (dir_.path() + "/home").c_str());
    Cvar_SetString("fs_game", "velmo");
    dir_.Write("base/rodave3/default.cfg", "// defaults\n");
    FS_Reinitialize(0);
    capture_.Take();
  }
  void TearDown() override {
    FS_TearDown(1);
    Cvar_ResetStore();
    capture_.Stop();
  }

  std::string Printed() { return capture_.Take(); }
  // Files of the home game directory.
  std::string GamePath(const std::string &name) const {
    return dir_.path() + "/home/velmo/" + name;
  }
  void WriteGameFile(const std::string &name, const std::string &text) const {
    dir_.Write("home/velmo/" + name, text);
  }
  std::string ReadGameFile(const std::string &name) const {
    return dir_.Read("home/velmo/" + name);
  }
  bool GameFileExists(const std::string &name) const { return dir_.Exists("home/velmo/" + name); }
  // The file's inode number, 0 when missing: a rename over it changes it.
  ino_t Inode(const std::string &name) const {
    struct stat st;
    return stat(GamePath(name).c_str(), &st) == 0 ? st.st_ino : 0;
  }

 private:
  xorm_test::TempDir dir_;
  xorm_test::PrintCapture capture_;
};

}  // namespace core_test
