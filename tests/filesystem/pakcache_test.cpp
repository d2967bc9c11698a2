// The index cache file: written after a first start, read once per process,
// rewritten by its rules, and safe against any damage.
#include <sys/stat.h>

#include <cstring>

#include "filesystem/pak_fixture.h"

using namespace xorm_test;

namespace {

class PakCacheTest : public PakDirTest {
 protected:
  // Three archives, one with root configuration files (whose CRCs stay in
  // the list while the entries leave the index).
  std::vector<std::string> WriteThree() {
    return {WritePak("pak0.pk3", {{"maps/a.bsp", TextBytes(20000, 1), 8}, {"e", "", 0}}),
            WritePak("pak1.pk3", {{"autoexec.cfg", "echo PWNED\n", 8},
                                  {"ov3config.cfg", "bind x y\n", 0},
                                  {"scripts/b.shader", "{}", 0}}),
            WritePak("pak2.pk3", {{"sound/c.wav", NoiseBytes(3000, 2), 0}})};
  }

  struct Summary {
    std::string path;
    int checksum, pureChecksum, fileCount;
  };
  static std::vector<Summary> Summarise(const std::vector<fsPak_t *> &paks) {
    std::vector<Summary> out;
    for (fsPak_t *p : paks) out.push_back({p->path, p->checksum, p->pureChecksum, p->fileCount});
    return out;
  }
  static void ExpectSame(const std::vector<Summary> &a, const std::vector<Summary> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
      EXPECT_EQ(a[i].path, b[i].path);
      EXPECT_EQ(a[i].checksum, b[i].checksum) << a[i].path;
      EXPECT_EQ(a[i].pureChecksum, b[i].pureChecksum) << a[i].path;
      EXPECT_EQ(a[i].fileCount, b[i].fileCount) << a[i].path;
    }
  }

  // Replaces the cache file with a marker between reading and writing, to
  // see whether the start-up rewrote it.
  void MarkAfterRead() {
    afterRead_ = [this] { WriteBinaryFile(CachePath(), "MARK"); };
  }
  bool Rewritten() const { return ReadBinaryFile(CachePath()) != "MARK"; }
};

}  // namespace

TEST_F(PakCacheTest, FirstStartWritesSecondReadsWithoutRewriting) {
  std::vector<std::string> paths = WriteThree();
  std::vector<Summary> fresh = Summarise(Startup(paths, 5));
  ASSERT_EQ(fresh.size(), 3u);
  EXPECT_EQ(ReadBinaryFile(CachePath()).substr(0, 4), std::string("\0\0\x2f\x77", 4));
  EXPECT_EQ(FS_PakCacheStats().fileRead, 1);

  NewProcess();
  MarkAfterRead();
  PrintCapture console;
  std::vector<fsPak_t *> paks = Startup(paths, 5);
  EXPECT_EQ(console.Stop(), "...found 3 cached paks\n");
  EXPECT_FALSE(Rewritten());
  ExpectSame(Summarise(paks), fresh);
  fsPakCacheStats_t stats = FS_PakCacheStats();
  EXPECT_EQ(stats.found, 3);
  EXPECT_EQ(stats.freshLoads, 0);
  for (fsPak_t *pak : paks) EXPECT_EQ(pak->archive, nullptr);  // closed until first use

  // Cached records read like fresh ones; root configuration files stay out.
  EXPECT_EQ(ReadPakFile(paks[0], "MAPS/A.BSP"), TextBytes(20000, 1));
  EXPECT_EQ(ReadPakFile(paks[2], "sound/c.wav", 1), NoiseBytes(3000, 2));
  EXPECT_EQ(FS_PakFindEntry(paks[1], "autoexec.cfg"), nullptr);
  EXPECT_EQ(ReadPakFile(paks[1], "scripts/b.shader"), "{}");

  // A different feed at the next process: same checksums, new pure ones.
  NewProcess();
  std::vector<fsPak_t *> fed = Startup(paths, 6);
  for (size_t i = 0; i < fed.size(); i++) {
    EXPECT_EQ(fed[i]->checksum, fresh[i].checksum);
    EXPECT_NE(fed[i]->pureChecksum, fresh[i].pureChecksum);
  }
}

// The file's bytes for one pak, field by field, so that a writer and a
// reader that agree on a wrong layout cannot both pass. The names area has
// room for every supported name, also the root configuration file that the
// index leaves out (whose CRC stays in the list); the empty entry has none.
TEST_F(PakCacheTest, RecordLayoutOfOnePak) {
  std::string path =
      WritePak("one.pk3", {{"Maps/A.bsp", "abc", 0}, {"autoexec.cfg", "x\n", 0}, {"empty", "", 0}});
  ASSERT_EQ(Startup({path}).size(), 1u);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);

  auto le = [](int64_t v, int width) {
    std::string out;
    for (int i = 0; i < width; i++) out += (char)(uint8_t)((uint64_t)v >> (8 * i));
    return out;
  };
  // Central-directory positions: three stored local records, then headers
  // of 46 bytes and the name.
  const int64_t centralStart = (30 + 10 + 3) + (30 + 12 + 2) + (30 + 5 + 0);
  const int64_t emptyPos = centralStart + (46 + 10) + (46 + 12);
  std::string pathField = path + std::string(4 - path.size() % 4, '\0');
  std::string names = std::string("maps/a.bsp\0empty\0", 17) + std::string(32 - 17, '\0');
  std::string expected = std::string("\0\0\x2f\x77", 4);
  expected += le((int64_t)pathField.size(), 4) + le(32, 4) + le(2, 4) + le(3, 4) + le(0, 4);
  expected += le(st.st_ctime, 8) + le(st.st_mtime, 8) + le(st.st_size, 8);
  expected += pathField + names;
  expected += le(0, 8) + le(3, 8) + le(centralStart, 8);
  expected += le(11, 8) + le(0, 8) + le(emptyPos, 8);
  expected += le((int32_t)Crc32("abc"), 4) + le((int32_t)Crc32("x\n"), 4);
  EXPECT_EQ(ReadBinaryFile(CachePath()), expected);

  NewProcess();
  PrintCapture console;
  std::vector<fsPak_t *> paks = Startup({path});
  EXPECT_EQ(console.Stop(), "...found 1 cached paks\n");
  ASSERT_EQ(paks.size(), 1u);
  EXPECT_EQ(ReadPakFile(paks[0], "maps/a.bsp"), "abc");
  EXPECT_EQ(FS_PakFindEntry(paks[0], "autoexec.cfg"), nullptr);
}

// Its names area holds a name while its index holds none.
TEST_F(PakCacheTest, PakOfARootConfigurationFileAloneIsCachedToo) {
  std::string path = WritePak("cfg.pk3", {{"autoexec.cfg", "echo x\n", 0}});
  ASSERT_EQ(Startup({path}).size(), 1u);
  NewProcess();
  std::vector<fsPak_t *> paks = Startup({path});
  EXPECT_EQ(FS_PakCacheStats().found, 1);
  EXPECT_EQ(FS_PakCacheStats().writePending, 0);
  ASSERT_EQ(paks.size(), 1u);
  EXPECT_EQ(paks[0]->fileCount, 0);
}

TEST_F(PakCacheTest, ChangedArchiveIsSkippedAndReloaded) {
  std::vector<std::string> paths = WriteThree();
  Startup(paths);
  NewProcess();
  WritePak("pak2.pk3", {{"sound/c.wav", "new", 0}, {"more.txt", "more", 0}});
  SetModificationTime(paths[2], 1200000000);
  std::vector<fsPak_t *> paks = Startup(paths);
  fsPakCacheStats_t stats = FS_PakCacheStats();
  EXPECT_EQ(stats.found, 2);
  EXPECT_EQ(stats.skipped, 1);
  EXPECT_EQ(stats.freshLoads, 1);
  ASSERT_EQ(paks.size(), 3u);
  EXPECT_EQ(paks[2]->fileCount, 2);
  EXPECT_EQ(ReadPakFile(paks[2], "sound/c.wav"), "new");
}

TEST_F(PakCacheTest, RewriteNeedsEightChangesInOneStartup) {
  std::vector<std::string> paths = WriteThree();
  Startup(paths);
  // Seven new archives at the next start-up of the process: below the threshold.
  std::vector<std::string> more = paths;
  for (int i = 0; i < 7; i++)
    more.push_back(WritePak("x" + std::to_string(i) + ".pk3", {{"f", "1", 0}}));
  MarkAfterRead();
  Startup(more);
  EXPECT_FALSE(Rewritten());
  // Eight changes in one start-up: the seven archives dropped and one more added.
  std::vector<std::string> other = paths;
  other.push_back(WritePak("x7.pk3", {{"f", "1", 0}}));
  Startup(other);
  EXPECT_TRUE(Rewritten());
  NewProcess();
  afterRead_ = nullptr;
  Startup(other);
  EXPECT_EQ(FS_PakCacheStats().found, 4);
}

TEST_F(PakCacheTest, FailedWriteStaysPending) {
  std::vector<std::string> paths = WriteThree();
  // A directory where the file should be: neither read nor written.
  ASSERT_EQ(mkdir(CachePath().c_str(), 0700), 0);
  Startup(paths);
  EXPECT_EQ(FS_PakCacheStats().writePending, 1);
  ASSERT_EQ(rmdir(CachePath().c_str()), 0);
  Startup(paths);  // nothing changed, but the earlier write is still owed
  EXPECT_EQ(FS_PakCacheStats().writePending, 0);
  NewProcess();
  Startup(paths);
  EXPECT_EQ(FS_PakCacheStats().found, 3);
}

TEST_F(PakCacheTest, WrongMagicIsNotReadAndTheFileIsReplaced) {
  std::vector<std::string> paths = WriteThree();
  WriteBinaryFile(CachePath(), std::string("\x77\x2f\0\0garbage", 11));
  PrintCapture console;
  Startup(paths);
  EXPECT_EQ(console.Stop(), "");
  EXPECT_EQ(FS_PakCacheStats().freshLoads, 0);  // reset by the write
  NewProcess();
  Startup(paths);
  EXPECT_EQ(FS_PakCacheStats().found, 3);
}

TEST_F(PakCacheTest, AnyTruncationKeepsTheRecordsBeforeIt) {
  std::vector<std::string> paths = WriteThree();
  std::vector<Summary> fresh = Summarise(Startup(paths));
  std::string whole = ReadBinaryFile(CachePath());
  // Where each record ends, to know how many survive a cut.
  std::vector<size_t> ends;
  {
    size_t at = 4;
    while (at + 44 <= whole.size()) {
      uint32_t f[5];
      memcpy(f, whole.data() + at, sizeof(f));
      at += 44 + f[0] + f[1] + 24 * (size_t)f[2] + 4 * ((size_t)f[3] - 1) + f[4];
      ends.push_back(at);
    }
  }
  ASSERT_EQ(ends.size(), 3u);
  ASSERT_EQ(ends.back(), whole.size());
  for (size_t cut = 4; cut < whole.size(); cut++) {
    NewProcess();
    WriteBinaryFile(CachePath(), whole.substr(0, cut));
    std::vector<fsPak_t *> paks = Startup(paths);
    int survivors = 0;
    while (survivors < 3 && ends[(size_t)survivors] <= cut) survivors++;
    ASSERT_EQ(FS_PakCacheStats().found, survivors) << cut;
    ExpectSame(Summarise(paks), fresh);
    // A damaged file is replaced by a whole one; a cut at a record boundary
    // looks like a shorter file and follows the usual rewrite rule.
    bool atBoundary = cut == 4 || cut == ends[0] || cut == ends[1];
    if (!atBoundary) {
      ASSERT_EQ(ReadBinaryFile(CachePath()), whole) << cut;
    }
  }
}

TEST_F(PakCacheTest, InsaneCountsEndReadingWithoutHarm) {
  std::vector<std::string> paths = WriteThree();
  std::vector<Summary> fresh = Summarise(Startup(paths));
  std::string whole = ReadBinaryFile(CachePath());
  uint32_t nameLength;
  memcpy(&nameLength, whole.data() + 4, 4);
  const size_t namesAt = 4 + 44 + nameLength;
  struct Patch {
    const char *label;
    size_t offset;
    uint32_t value;
  };
  const Patch patches[] = {
      {"name length 0", 4, 0},
      {"name length too long", 4, 3080},
      {"name length unaligned", 4, 6},
      {"names size unaligned", 8, 5},
      {"names size huge", 8, 0x7ffffffc},
      {"names size beyond 256 per name", 8, 1024},
      {"file count negative", 12, 0xffffffffu},
      {"file count beyond 65535", 12, 70000},
      {"file count above names size", 12, 400},
      {"crc count 0", 16, 0},
      {"crc count huge", 16, 0x40000000},
      {"extra size negative", 20, 0xfffffffcu},
      {"extra size huge", 20, 0x7ffffffc},
      {"path not terminated", namesAt - 1, 0x41414141},
      {"name offset past the names", namesAt + 0, 0},  // patched below
  };
  for (const Patch &p : patches) {
    std::string bytes = whole;
    uint32_t value = p.value;
    size_t offset = p.offset;
    if (strcmp(p.label, "name offset past the names") == 0) {
      uint32_t namesSize;
      memcpy(&namesSize, whole.data() + 8, 4);
      offset = namesAt + namesSize;  // the first entry record's name offset
      value = namesSize;
    }
    if (strcmp(p.label, "path not terminated") == 0) {
      bytes[offset] = 'A';
    } else {
      memcpy(bytes.data() + offset, &value, 4);
    }
    NewProcess();
    WriteBinaryFile(CachePath(), bytes);
    std::vector<fsPak_t *> paks = Startup(paths);
    EXPECT_EQ(FS_PakCacheStats().found, 0) << p.label;
    ExpectSame(Summarise(paks), fresh);
    EXPECT_EQ(ReadBinaryFile(CachePath()), whole) << p.label;
  }
}
