// A started filesystem over temporary base and home trees, for the unit
// tests of handles, lookups and start-up.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/fs_local.h"
#include "filesystem/pak_fixture.h"
#include "support/engine_runner.h"
#include "support/zip_writer.h"

namespace fs_test {

using xorm_test::PrintCapture;
using xorm_test::ZipEntrySpec;

// Entries stored (method 0) or deflated (8) with the given contents.
inline std::vector<ZipEntrySpec> Entries(
    const std::vector<std::pair<std::string, std::string>> &files, int method = 8) {
  std::vector<ZipEntrySpec> entries;
  for (const auto &[name, data] : files) entries.push_back({name, data, method});
  return entries;
}

class FsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool once;
    if (once) return;
    once = true;
    // The user data directory is made below HOME on first use.
    static xorm_test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    Cvar_Startup();  // the variable commands are registered once per process
  }

  void SetUp() override {
    FS_ResetForTests();
    Cvar_ResetStore();
    Cvar_SetString("fs_basepath", base().c_str());
    Cvar_SetString("fs_homepath", home().c_str());
    Cvar_SetString("fs_game", "velmo");
    WriteBase("rodave3/default.cfg", "// defaults\n");
  }
  void TearDown() override { FS_ResetForTests(); }

  std::string base() const { return dir_.path() + "/base"; }
  std::string home() const { return dir_.path() + "/home"; }
  const xorm_test::TempDir &dir() const { return dir_; }

  void WriteBase(const std::string &relative, const std::string &content) const {
    dir_.Write("base/" + relative, content);
  }
  void WriteHome(const std::string &relative, const std::string &content) const {
    dir_.Write("home/" + relative, content);
  }
  // Writes an archive below the base (or another root) directory.
  std::string WritePak(const std::string &relative, const std::vector<ZipEntrySpec> &entries,
                       const std::string &root = "base") const {
    xorm_test::ZipLayout layout;
    layout.entries = entries;
    std::string path = dir_.path() + "/" + root + "/" + relative;
    xorm_test::WriteBinaryFile(path, xorm_test::BuildZip(layout));
    return path;
  }

  // Starts (or restarts) the filesystem; what it printed.
  std::string Start(int feed = 0) {
    PrintCapture capture;
    FS_Reinitialize(feed);
    return capture.Stop();
  }

  // The search list as "pak:<base name>" and "dir:<path>/<gamedir>" items,
  // paths relative to the test directory.
  std::vector<std::string> SearchOrder() const {
    std::vector<std::string> items;
    for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
      if (sp->pack) {
        items.push_back("pak:" + Relative(sp->pack->path));
      } else {
        items.push_back("dir:" + Relative(sp->dir->path) + "/" + sp->dir->gamedir);
      }
    }
    return items;
  }

  std::string Relative(const std::string &path) const {
    const std::string &root = dir_.path();
    return path.compare(0, root.size() + 1, root + "/") ? path : path.substr(root.size() + 1);
  }

  // The loaded pak of that base name, or NULL.
  static fsPak_t *PakNamed(const char *baseName) {
    for (fsSearchPath_t *sp = fs.searchPaths; sp; sp = sp->next) {
      if (sp->pack && !strcmp(sp->pack->baseName, baseName)) return sp->pack;
    }
    return nullptr;
  }

  // What one console line printed.
  static std::string Run(const char *line) {
    PrintCapture capture;
    Cmd_ExecuteLine(line);
    return capture.Stop();
  }

  // Whole file through FS_ReadFile, or "<missing>".
  std::string ReadWhole(const char *name) {
    void *buffer = nullptr;
    int length = FS_ReadFile(name, &buffer);
    if (!buffer) return "<missing>";
    std::string data((const char *)buffer, (size_t)length);
    FS_FreeFile(buffer);
    return data;
  }

  // The message of the drop error that call raised, or "<none>". Errors
  // that follow each other closely turn fatal, so the error clock puts
  // them a second apart.
  static std::string DropMessage(const std::function<void()> &call) {
    return xorm_test::DropMessage(call);
  }

 private:
  xorm_test::TempDir dir_;
};

}  // namespace fs_test
