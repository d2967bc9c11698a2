// A connected client whose server references paks it lacks: the paks made
// by the zip writer, their checksums as the filesystem computes them, the
// server's download settings, and frames driven until a transfer ends.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cl_parse_fixture.h"
#include "client/cl_download_local.h"
#include "support/zip_writer.h"

namespace xorm_test {

// Whether curl can be loaded on this machine.
inline bool CurlAvailable() {
  void *library = dlopen("libcurl.so.4", RTLD_NOW);
  if (library) dlclose(library);
  return library != nullptr;
}

// Runs client frames (with a millisecond between them) until done holds, at
// most limit frames.
template <typename F>
bool FramesUntil(F &&done, int limit = 5000) {
  for (int i = 0; i < limit && !done(); i++) {
    CL_RunFrame(8, 8);
    usleep(1000);
  }
  return done();
}

// The command text waiting in the buffer.
inline std::string PendingCommands() {
  char text[4096];
  Cbuf_CopyPending(text, sizeof(text));
  return text;
}

class DownloadFixture : public ParseFixture {
 protected:
  void SetUp() override {
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      unsetenv(name);
    ParseFixture::SetUp();
    Cbuf_Setup();
    Cvar_SetString("cl_allowDownload", "1");
  }
  void TearDown() override {
    Key_Entry(K_ESCAPE)->down = 0;
    Cbuf_Setup();  // a reconnect queued stays out of later tests
    ParseFixture::TearDown();
  }

  // A pak holding a map and a marker file whose text tells paks apart.
  static std::string Pak(const std::string &map, const std::string &marker, size_t padding = 0) {
    ZipLayout layout;
    layout.entries.push_back({"maps/" + map + ".bsp", "map " + map, 0});
    layout.entries.push_back({marker + ".txt", marker + NoiseBytes(padding, 7), 0});
    return BuildZip(layout);
  }
  // The checksum the filesystem gives these bytes as a pak.
  int Checksum(const std::string &bytes) {
    static int n;
    std::string name = "sums/p" + std::to_string(++n) + ".pk3";
    WriteBinaryFile(home() + "/" + name, bytes);
    return FS_HomePakChecksum(name.c_str());
  }
  // The server references name ("gamedir/base") with checksum.
  static void Reference(const std::string &names, const std::string &checksums) {
    FS_SetServerReferencedPaks(checksums.c_str(), names.c_str());
  }
  bool HomeHas(const std::string &name) const {
    return std::filesystem::exists(home() + "/" + name);
  }
  // Whether the directory below the home path holds nothing (or is missing).
  bool HomeDirEmpty(const std::string &name) const {
    std::string path = home() + "/" + name;
    return !std::filesystem::exists(path) || std::filesystem::is_empty(path);
  }
  std::string HomeFile(const std::string &name) const {
    return ReadBinaryFile(home() + "/" + name);
  }
};

#define SKIP_WITHOUT_CURL() \
  if (!CurlAvailable()) GTEST_SKIP() << "the curl library cannot be loaded here"

}  // namespace xorm_test
