// Pk3 archives: the index, the checksums, lookups, reading entries, the pak
// cache across start-ups and the ring of idle open archives.
#include <climits>

#include "filesystem/pak_fixture.h"

using namespace xorm_test;

namespace {

class PakTest : public PakDirTest {};

}  // namespace

TEST_F(PakTest, HashSizeFollowsTheEntryCount) {
  // Each pair is an entry count and its hash size: the smallest power of two not below the count,
  // from 2 up to 4096. So 5 entries give 8, while 10000 stay at 4096.
  const std::pair<int, int> cases[] = {{1, 2}, {2, 2}, {3, 4}, {5, 8}, {4096, 4096}, {10000, 4096}};
  for (auto [count, hashSize] : cases) {
    std::vector<ZipEntrySpec> entries;
    for (int i = 0; i < count; i++) entries.push_back({"f" + std::to_string(i), "", 0});
    // Every case overwrites the same n.pk3, so a record reused from the case before would show the
    // wrong fileCount.
    fsPak_t *pak = FS_OpenPak(WritePak("n.pk3", entries).c_str(), 0);
    ASSERT_NE(pak, nullptr) << count;
    EXPECT_EQ(pak->fileCount, count);
    EXPECT_EQ(pak->hashSize, hashSize) << count;
    // With 10000 names in 4096 slots some names must share a slot, so this lookup also has to work
    // among collisions.
    EXPECT_NE(FS_PakFindEntry(pak, ("f" + std::to_string(count - 1)).c_str()), nullptr);
  }
}

TEST_F(PakTest, IndexChecksumsAndRootConfigurationFiles) {
  std::vector<ZipEntrySpec> entries = {
      {"autoexec.cfg", "echo PWNED\n", 8},
      {"cfg/autoexec.cfg", "echo fine\n", 8},
      {"OV3CONFIG.CFG", "seta x 1\n", 0},
      {"Maps\\Foo.BSP", TextBytes(5000, 1), 8},
      {"empty.txt", "", 0},
      {"packed.bz2", "abc", 12},
      {"scripts:a.shader", "{}", 0},
  };
  // Capturing starts before the open because the unsupported-method line is printed while the
  // index is built.
  PrintCapture console;
  std::string path = WritePak("zz0.pk3", entries);
  fsPak_t *pak = FS_OpenPak(path.c_str(), 0);
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(console.Stop(), "^3zz0.pk3|packed.bz2: unsupported compression method 12\n");

  EXPECT_STREQ(pak->path, path.c_str());
  EXPECT_STREQ(pak->baseName, "zz0");
  // Seven entries less the two root configuration files and the one with method 12. The empty file
  // stays in the index.
  EXPECT_EQ(pak->fileCount, 4);
  EXPECT_EQ(FS_PakFindEntry(pak, "autoexec.cfg"), nullptr);
  EXPECT_EQ(FS_PakFindEntry(pak, "ov3config.cfg"), nullptr);
  const fsPakEntry_t *nested = FS_PakFindEntry(pak, "cfg/autoexec.cfg");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(ReadPakFile(pak, "cfg/autoexec.cfg"), "echo fine\n");
  // Stored as Maps\Foo.BSP: the index keeps names in lower case with forward slashes, and the next
  // check shows that the name asked for is folded the same way.
  EXPECT_EQ(ReadPakFile(pak, "maps/foo.bsp"), entries[3].data);
  EXPECT_EQ(ReadPakFile(pak, "MAPS\\foo.BSP"), entries[3].data);
  EXPECT_EQ(ReadPakFile(pak, "empty.txt"), "");
  // A colon in a stored name becomes a slash too.
  EXPECT_STREQ(FS_PakFindEntry(pak, "scripts/a.shader")->name, "scripts/a.shader");
  EXPECT_EQ(FS_PakFindEntry(pak, "packed.bz2"), nullptr);

  // Root configuration files keep their CRCs in the list; the empty entry
  // and the unsupported one add nothing.
  EXPECT_EQ(pak->crcCount, 6);
  // Five entries are supported and not empty. The sixth place in crcCount is the feed, which
  // stands before the CRCs and enters only the pure checksum.
  EXPECT_EQ(pak->checksum, ExpectedChecksum(entries));
  EXPECT_EQ(pak->pureChecksum, ExpectedPureChecksum(entries, 0));
  EXPECT_EQ(FS_PakFileChecksum(path.c_str(), 0), pak->checksum);
}

TEST_F(PakTest, FeedChangesOnlyThePureChecksum) {
  std::vector<ZipEntrySpec> entries = {{"a.txt", "alpha", 8}, {"b.txt", "beta", 0}};
  std::string path = WritePak("feed.pk3", entries);
  fsPak_t *pak = FS_OpenPak(path.c_str(), 0);
  ASSERT_NE(pak, nullptr);
  // Copied now, because the next open returns this same record with its pure checksum and feed
  // updated in place.
  int checksum = pak->checksum, pure0 = pak->pureChecksum;
  EXPECT_EQ(FS_OpenPak(path.c_str(), 12345), pak);  // reused from the pak cache
  EXPECT_EQ(pak->checksum, checksum);
  EXPECT_NE(pak->pureChecksum, pure0);
  EXPECT_EQ(pak->pureChecksum, ExpectedPureChecksum(entries, 12345));
  EXPECT_EQ(pak->feed, 12345);
  EXPECT_EQ(FS_PakCacheStats().freshLoads, 1);

  // All entries empty: the checksum is over nothing, the pure one over the feed.
  fsPak_t *hollow = FS_OpenPak(WritePak("hollow.pk3", {{"e", "", 0}}).c_str(), 7);
  ASSERT_NE(hollow, nullptr);
  EXPECT_EQ(hollow->checksum, Com_BufferChecksum(nullptr, 0));
  int feed = 7;
  EXPECT_EQ(hollow->pureChecksum, Com_BufferChecksum(&feed, 4));
}

TEST_F(PakTest, EntriesBeyondIntSizesLeaveTheIndexButKeepTheirCrc) {
  std::vector<ZipEntrySpec> entries = {
      {"huge.bin", "data1", 8}, {"far.bin", "data2", 0}, {"normal.bin", "data3", 0}};
  // 4294967295 is above the largest int, 2147483647. One entry has it as its size and the other as
  // its offset, and either is enough to drop the entry from the index.
  entries[0].centralUncompressed = 0xffffffffu;
  entries[1].centralOffset = 0xffffffffu;
  fsPak_t *pak = FS_OpenPak(WritePak("big.pk3", entries).c_str(), 0);
  ASSERT_NE(pak, nullptr);
  EXPECT_EQ(pak->fileCount, 1);
  EXPECT_EQ(FS_PakFindEntry(pak, "huge.bin"), nullptr);
  EXPECT_EQ(FS_PakFindEntry(pak, "far.bin"), nullptr);
  EXPECT_EQ(ReadPakFile(pak, "normal.bin"), "data3");
  EXPECT_EQ(pak->crcCount, 4);
  // ExpectedCrcs looks only at method and data, so all three entries count; with the feed that
  // makes the 4 above.
  EXPECT_EQ(pak->checksum, ExpectedChecksum(entries));
}

TEST_F(PakTest, LaterEntryOfTheSameNameShadowsTheEarlier) {
  fsPak_t *pak = FS_OpenPak(
      WritePak("dup.pk3", {{"Same.txt", "first", 0}, {"same.TXT", "second", 8}}).c_str(), 0);
  ASSERT_NE(pak, nullptr);
  // The two names differ only in case and fold to one key, so the lookup has to settle on the
  // second entry.
  EXPECT_EQ(ReadPakFile(pak, "same.txt"), "second");
}

TEST_F(PakTest, UnusableArchivesYieldNoPak) {
  // No entry has a supported method, so there is no pak at all. An archive holding just a
  // supported empty entry does give one, as hollow.pk3 shows.
  EXPECT_EQ(FS_OpenPak(WritePak("odd.pk3", {{"a", "x", 12}, {"b", "y", 14}}).c_str(), 0), nullptr);
  WriteBinaryFile(PathOf("text.pk3"), "not an archive at all");
  EXPECT_EQ(FS_OpenPak(PathOf("text.pk3").c_str(), 0), nullptr);
  EXPECT_EQ(FS_OpenPak(PathOf("absent.pk3").c_str(), 0), nullptr);
  EXPECT_EQ(FS_PakFileChecksum(PathOf("absent.pk3").c_str(), 0), -1);
  // A failed open must leave no archive behind in the idle ring.
  EXPECT_EQ(FS_PakRingCount(), 0);
}

TEST_F(PakTest, MatchesReferenceAgainstAChecksumList) {
  std::string path = WritePak("ref.pk3", {{"a", "x", 0}});
  int sum = FS_PakFileChecksum(path.c_str(), 0);
  int list[] = {1, sum, 3};
  // The sum is second in the list, so a count of 3 reaches it, a count of 1 stops before it and a
  // count of 0 matches nothing.
  EXPECT_EQ(FS_PakFileMatchesReference(path.c_str(), 0, list, 3), 1);
  EXPECT_EQ(FS_PakFileMatchesReference(path.c_str(), 0, list, 1), 0);
  EXPECT_EQ(FS_PakFileMatchesReference(path.c_str(), 0, list, 0), 0);
}

TEST_F(PakTest, EntriesReadInChunksAndSeekLikeHandles) {
  std::string text = TextBytes(200000, 5);
  fsPak_t *pak = FS_OpenPak(WritePak("read.pk3", {{"t.txt", text, 8}}).c_str(), 0);
  ASSERT_NE(pak, nullptr);
  const fsPakEntry_t *entry = FS_PakFindEntry(pak, "t.txt");
  // Runs the same reads and seeks on the pak's own archive and then on a private one. Both count
  // in openHandles and take the pak out of the ring until the close.
  for (int privateArchive : {0, 1}) {
    zipArchive_t *zip = FS_PakOpenEntry(pak, entry, privateArchive);
    ASSERT_NE(zip, nullptr);
    EXPECT_EQ(zip == pak->archive, privateArchive == 0);
    EXPECT_EQ(pak->openHandles, 1);
    EXPECT_EQ(pak->ringNext, nullptr);  // in use: out of the idle ring
    char buf[16];
    ASSERT_EQ(FS_PakReadEntry(zip, buf, 10), 10);
    // The position is already 10 after the first read, so this seek must leave it there.
    EXPECT_EQ(FS_PakSeekEntry(zip, entry->dirPos, (int)entry->length, 10, FS_SEEK_SET), 10);
    EXPECT_EQ(FS_PakTellEntry(zip), 10);
    ASSERT_EQ(FS_PakReadEntry(zip, buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), text.substr(10, 5));
    // The position is 15 here. Deflated data cannot be unpacked backwards, so reaching 3 means
    // starting the entry again.
    FS_PakSeekEntry(zip, entry->dirPos, (int)entry->length, 3, FS_SEEK_SET);  // backwards
    ASSERT_EQ(FS_PakReadEntry(zip, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), text.substr(3, 4));
    // Four bytes read from 3 leave the position at 7, hence 100007 after the move.
    FS_PakSeekEntry(zip, entry->dirPos, (int)entry->length, 100000, FS_SEEK_CUR);
    EXPECT_EQ(FS_PakTellEntry(zip), 100007);
    // The seek returns the offset it was given, not the new position, which is 200000 - 4 =
    // 199996. Only four bytes are left for the read of 16.
    EXPECT_EQ(FS_PakSeekEntry(zip, entry->dirPos, (int)entry->length, -4, FS_SEEK_END), -4);
    ASSERT_EQ(FS_PakReadEntry(zip, buf, 16), 4);
    EXPECT_EQ(std::string(buf, 4), text.substr(text.size() - 4));
    // The target lies far before the start, so the position stops at 0.
    FS_PakSeekEntry(zip, entry->dirPos, (int)entry->length, -1000000, FS_SEEK_CUR);
    EXPECT_EQ(FS_PakTellEntry(zip), 0);
    FS_PakSeekEntry(zip, entry->dirPos, (int)entry->length, 0, FS_SEEK_END);
    // Reading at the end gives 0, which keeps it apart from the negative result of a failed read.
    EXPECT_EQ(FS_PakReadEntry(zip, buf, 16), 0);
    FS_PakCloseEntry(pak, zip, privateArchive);
    EXPECT_EQ(pak->openHandles, 0);
    EXPECT_EQ(FS_PakRingCount(), 1);
  }
  EXPECT_EQ(ReadPakFile(pak, "t.txt", 1), text);
}

TEST_F(PakTest, FailedOpensAndReadsAreFailures) {
  std::vector<ZipEntrySpec> entries = {{"bad.dat", TextBytes(3000, 1), 8},
                                       {"mixed.dat", TextBytes(3000, 2), 8},
                                       {"locked.dat", "secret", 0}};
  // Bad deflate data shows up only when the entry is read, so that open succeeds. A local method
  // that disagrees with the directory, or encryption, already makes the open fail.
  entries[0].corruptDeflate = true;
  entries[1].localMethod = 0;
  entries[2].encrypted = true;
  fsPak_t *pak = FS_OpenPak(WritePak("bad.pk3", entries).c_str(), 0);
  ASSERT_NE(pak, nullptr);
  const fsPakEntry_t *bad = FS_PakFindEntry(pak, "bad.dat");
  zipArchive_t *zip = FS_PakOpenEntry(pak, bad, 0);
  ASSERT_NE(zip, nullptr);
  char buf[4096];
  EXPECT_LT(FS_PakReadEntry(zip, buf, sizeof(buf)), 0);
  FS_PakCloseEntry(pak, zip, 0);
  EXPECT_EQ(ReadPakFile(pak, "bad.dat"), "<failed>");
  for (const char *name : {"mixed.dat", "locked.dat"}) {
    for (int privateArchive : {0, 1}) {
      EXPECT_EQ(FS_PakOpenEntry(pak, FS_PakFindEntry(pak, name), privateArchive), nullptr);
      // A failed open has to undo its own bookkeeping; a handle left counted would keep the pak
      // out of the idle ring.
      EXPECT_EQ(pak->openHandles, 0);
      EXPECT_EQ(FS_PakRingCount(), 1);  // still idle, still in the ring
    }
  }
}

TEST_F(PakTest, ArchiveGoneAfterEvictionIsReported) {
  std::string path = WritePak("gone.pk3", {{"a.txt", "abc", 0}});
  fsPak_t *pak = FS_OpenPak(path.c_str(), 0);
  ASSERT_NE(pak, nullptr);
  // Evicted by the idle ring (as if 384 newer archives were used), then deleted.
  FS_PakRingRemove(pak);
  Zip_CloseArchive(pak->archive);
  pak->archive = nullptr;
  EXPECT_EQ(ReadPakFile(pak, "a.txt"), "abc");  // reopened on demand
  // The read above put the reopened archive back into the ring, so it is taken out a second time.
  FS_PakRingRemove(pak);
  Zip_CloseArchive(pak->archive);
  pak->archive = nullptr;
  remove(path.c_str());
  PrintCapture console;
  // The index is still in memory and the name is found, so the result is "<failed>" and not
  // "<missing>".
  EXPECT_EQ(ReadPakFile(pak, "a.txt"), "<failed>");
  EXPECT_EQ(console.Stop(), "^1Error opening gone@a.txt\n");
}

TEST_F(PakTest, IdleRingKeepsAtMost384ArchivesOpen) {
  std::vector<fsPak_t *> paks;
  // One archive more than the limit, so the last open forces exactly one out.
  for (int i = 0; i < FS_OPEN_PAK_LIMIT + 1; i++) {
    fsPak_t *pak =
        FS_OpenPak(WritePak("r" + std::to_string(i) + ".pk3", {{"f.txt", "x", 0}}).c_str(), 0);
    ASSERT_NE(pak, nullptr);
    paks.push_back(pak);
  }
  EXPECT_EQ(FS_PakRingCount(), FS_OPEN_PAK_LIMIT);
  EXPECT_EQ(paks[0]->archive, nullptr);  // the least recently used was closed
  // A handle held on one archive protects it from eviction.
  zipArchive_t *held = FS_PakOpenEntry(paks[1], FS_PakFindEntry(paks[1], "f.txt"), 0);
  ASSERT_NE(held, nullptr);
  for (fsPak_t *pak : paks) {
    if (pak != paks[1]) {
      EXPECT_EQ(ReadPakFile(pak, "f.txt"), "x");
    }
  }
  EXPECT_NE(paks[1]->archive, nullptr);
  // The held archive is not in the ring, so the other 384 fill it, paks[0] having been reopened by
  // its read. For now 385 archives are open.
  EXPECT_EQ(FS_PakRingCount(), FS_OPEN_PAK_LIMIT);
  FS_PakCloseEntry(paks[1], held, 0);
  // Closing the handle would make 385 idle archives, so one of them is closed to make room.
  EXPECT_EQ(FS_PakRingCount(), FS_OPEN_PAK_LIMIT);
  int open = 0;
  for (fsPak_t *pak : paks) open += pak->archive != nullptr;
  EXPECT_EQ(open, FS_OPEN_PAK_LIMIT);
}

TEST_F(PakTest, TouchedArchiveIsReloadedAndUntouchedRecordsSwept) {
  std::string a = WritePak("a.pk3", {{"x.txt", "one", 0}});
  std::string b = WritePak("b.pk3", {{"y.txt", "two", 0}});
  std::vector<fsPak_t *> first = Startup({a, b});
  ASSERT_EQ(first.size(), 2u);
  WritePak("a.pk3", {{"x.txt", "changed", 0}});
  // An explicit time makes the change visible even if both writes fall within the same second.
  SetModificationTime(a, 1000000000);
  std::vector<fsPak_t *> second = Startup({a});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ReadPakFile(second[0], "x.txt"), "changed");
  fsPakCacheStats_t stats = FS_PakCacheStats();
  // The first start-up wrote the cache file, which reset this counter. The second makes three
  // changes, fewer than the eight that cause a rewrite, so its counts are still there.
  EXPECT_EQ(stats.freshLoads, 1);
  EXPECT_EQ(stats.released, 2);  // a went stale, b was not used
  EXPECT_EQ(stats.cachedPaks, 1);
}

TEST_F(PakTest, PakDroppedWhileAHandleReadsIsFreedByTheLastClose) {
  std::string a = WritePak("held.pk3", {{"f.txt", TextBytes(90000, 3), 8}});
  std::string b = WritePak("stale.pk3", {{"g.txt", "old", 0}});
  std::vector<fsPak_t *> paks = Startup({a, b});
  ASSERT_EQ(paks.size(), 2u);
  fsPak_t *held = paks[0], *stale = paks[1];
  // One handle is private and the other shared, so both kinds are tested for keeping a dropped pak
  // alive.
  zipArchive_t *swept = FS_PakOpenEntry(held, FS_PakFindEntry(held, "f.txt"), 1);
  zipArchive_t *reading = FS_PakOpenEntry(stale, FS_PakFindEntry(stale, "g.txt"), 0);
  ASSERT_NE(swept, nullptr);
  ASSERT_NE(reading, nullptr);

  // Next start-up: held.pk3 is no longer used, stale.pk3 changed on disk.
  WritePak("stale.pk3", {{"g.txt", "new!", 0}});
  SetModificationTime(b, 1300000000);
  std::vector<fsPak_t *> next = Startup({b});
  ASSERT_EQ(next.size(), 1u);
  // Comparing addresses is sound because the open handle keeps the old record allocated, so the
  // new one cannot reuse its place.
  EXPECT_NE(next[0], stale);
  EXPECT_EQ(ReadPakFile(next[0], "g.txt"), "new!");
  EXPECT_EQ(held->orphaned, 1);
  EXPECT_EQ(stale->orphaned, 1);
  // Orphaned records no longer count as cached, even while their handles are open.
  EXPECT_EQ(FS_PakCacheStats().cachedPaks, 1);

  // The old handles still work and their last close frees the records
  // (the sanitizers see any later use).
  std::string text(1000, '\0');
  EXPECT_EQ(FS_PakReadEntry(swept, text.data(), 1000), 1000);
  EXPECT_EQ(text, TextBytes(90000, 3).substr(0, 1000));
  FS_PakCloseEntry(held, swept, 1);
  FS_PakCloseEntry(stale, reading, 0);
  // Only the new pak, idle since its read above, is in the ring; the two orphans do not return to
  // it on their last close.
  EXPECT_EQ(FS_PakRingCount(), 1);
}
