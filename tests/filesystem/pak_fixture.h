// Helpers of the pak and index cache tests: archives on disk, captured
// console text, and start-ups of the pak layer as the filesystem runs them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/pak.h"
#include "support/engine_runner.h"
#include "support/print_capture.h"
#include "support/zip_writer.h"

namespace xorm_test {

// Sets a file's modification time to seconds since the epoch (its change
// time moves too).
inline void SetModificationTime(const std::string &path, time_t seconds) {
  struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// The CRC list a pak must derive from these entries (non-empty supported
// entries in central order), without the feed.
inline std::vector<int32_t> ExpectedCrcs(const std::vector<ZipEntrySpec> &entries) {
  std::vector<int32_t> crcs;
  for (const ZipEntrySpec &e : entries) {
    if ((e.method == 0 || e.method == 8) && !e.data.empty())
      crcs.push_back((int32_t)e.centralCrc.value_or(Crc32(e.data)));
  }
  return crcs;
}

inline int ExpectedChecksum(const std::vector<ZipEntrySpec> &entries) {
  std::vector<int32_t> crcs = ExpectedCrcs(entries);
  return Com_BufferChecksum(crcs.data(), (int)(4 * crcs.size()));
}

inline int ExpectedPureChecksum(const std::vector<ZipEntrySpec> &entries, int feed) {
  std::vector<int32_t> crcs = ExpectedCrcs(entries);
  crcs.insert(crcs.begin(), feed);
  return Com_BufferChecksum(crcs.data(), (int)(4 * crcs.size()));
}

// Reads a pak entry whole through the pak layer; "<failed>" when it does not
// open or read.
inline std::string ReadPakFile(fsPak_t *pak, const char *name, int privateArchive = 0) {
  const fsPakEntry_t *entry = FS_PakFindEntry(pak, name);
  if (!entry) return "<missing>";
  zipArchive_t *zip = FS_PakOpenEntry(pak, entry, privateArchive);
  if (!zip) return "<failed>";
  std::string data((size_t)entry->length, '\0');
  int ok = FS_PakReadEntryFully(zip, data.data(), (int)data.size());
  FS_PakCloseEntry(pak, zip, privateArchive);
  return ok ? data : "<failed>";
}

// A directory of archives and the index cache file beside them; the pak
// layer is reset around each test, like a fresh process.
class PakDirTest : public ::testing::Test {
 protected:
  void SetUp() override { FS_PakCacheReset(); }
  void TearDown() override {
    ReleaseLoaded();
    FS_PakCacheReset();
  }

  std::string PathOf(const std::string &name) const { return dir_.path() + "/" + name; }
  std::string CachePath() const { return PathOf("pk3cache.dat"); }

  std::string WritePak(const std::string &name, const std::vector<ZipEntrySpec> &entries) {
    ZipLayout layout;
    layout.entries = entries;
    WriteBinaryFile(PathOf(name), BuildZip(layout));
    return PathOf(name);
  }

  // One start-up of the pak layer over these archives, in search order.
  std::vector<fsPak_t *> Startup(const std::vector<std::string> &paths, int feed = 0) {
    // The previous start-up's teardown.
    for (fsPak_t *pak : loaded_) FS_PakRingRemove(pak);
    ReleaseLoaded();
    FS_PakCacheClearMarks();
    FS_PakCacheBeginStartup();
    FS_ReadPakIndexCache(CachePath().c_str(), feed);
    if (afterRead_) afterRead_();
    loaded_.clear();
    for (const std::string &path : paths) {
      if (fsPak_t *pak = FS_OpenPak(path.c_str(), feed)) loaded_.push_back(pak);
    }
    FS_SweepPakCache();
    FS_WritePakIndexCacheIfDue(CachePath().c_str(), loaded_.data(), (int)loaded_.size());
    return loaded_;
  }

  // A new process: the pak cache and the read-once flag are gone.
  void NewProcess() {
    ReleaseLoaded();
    loaded_.clear();
    FS_PakCacheReset();
  }

  void ReleaseLoaded() {
    for (fsPak_t *pak : loaded_) FS_ReleasePak(pak);
  }

  TempDir dir_;
  std::vector<fsPak_t *> loaded_;
  std::function<void()> afterRead_;
};

}  // namespace xorm_test
