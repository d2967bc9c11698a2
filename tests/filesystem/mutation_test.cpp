// Seeded mutations of a good archive and a good index cache file: whatever
// the damage, reading stays within bounds and ends cleanly (the sanitizers
// watch memory).
#include <random>

#include "filesystem/pak_fixture.h"
#include "support/byte_mutation.h"

using namespace xorm_test;

namespace {

// 32-bit fields set to telling values among the other damage.
std::string Mutate(const std::string &good, std::mt19937 &rng) {
  // Read as signed 32-bit numbers, 0xffffffff is -1, and 0x7fffffff and 0x80000000 are the largest
  // and smallest int. The generator comes in by reference, so successive calls can continue one
  // sequence.
  return MutateBytes(good, rng, {0, 1, 0xffffffffu, 0x7fffffffu, 0x80000000u, 65535}, 4);
}

// Walks the directory and reads every entry, checking the reader's bounds.
void ReadEverything(zipArchive_t *zip) {
  std::string buf(70000, '\0');
  // The good archive has four entries; the cap ends the walk when a damaged directory seems to go
  // on much longer.
  int64_t walked = 0;
  for (int err = Zip_FirstEntry(zip); err == ZIP_OK && walked < 100; err = Zip_NextEntry(zip)) {
    walked++;
    zipEntryInfo_t info;
    char name[256];
    if (Zip_GetEntryInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != ZIP_OK) break;
    if (Zip_OpenEntry(zip) != ZIP_OK) continue;
    int64_t total = 0;
    // The two reads together ask for 65544 bytes, so even an undamaged 70000-byte entry is left
    // part-read when it is closed.
    for (int chunk : {7, 65537}) {
      int got = Zip_ReadEntry(zip, buf.data(), chunk);
      if (got <= 0) break;
      ASSERT_LE(got, chunk);
      total += got;
    }
    // Holds against the size the damaged directory claims, not against the original one.
    ASSERT_LE(total, info.uncompressedSize);
    Zip_CloseEntry(zip);
  }
}

class MutationTest : public PakDirTest {};

}  // namespace

TEST_F(MutationTest, DamagedArchivesAreReadSafely) {
  ZipLayout layout;
  layout.comment = "comment";
  layout.entries = {{"a.txt", TextBytes(3000, 1), 8},
                    {"b.bin", NoiseBytes(500, 2), 0},
                    {"autoexec.cfg", "echo PWNED\n", 8},
                    {"d/e.txt", TextBytes(70000, 3), 8}};
  // Gives the damage a data descriptor and a local extra field to hit as well.
  layout.entries[1].dataDescriptor = true;
  layout.entries[1].localExtra = "LX";
  const std::string good = BuildZip(layout);
  std::mt19937 rng(20211016);
  PrintCapture quiet;  // unsupported-method lines are expected
  for (int round = 0; round < 400; round++) {
    std::string path = PathOf("m" + std::to_string(round % 2) + ".pk3");
    WriteBinaryFile(path, Mutate(good, rng));
    // The same bytes go through the archive reader first and the pak layer second; a null from
    // either is an accepted outcome.
    if (zipArchive_t *zip = Zip_OpenArchive(path.c_str())) {
      ReadEverything(zip);
      Zip_CloseArchive(zip);
    }
    if (fsPak_t *pak = FS_OpenPak(path.c_str(), round)) {
      ASSERT_LE(pak->fileCount, (int)layout.entries.size() * 2) << round;
      // Even entries use the pak's shared archive and odd ones a private one. The text is ignored,
      // since "<failed>" is a fair answer here.
      for (int i = 0; i < pak->fileCount; i++) ReadPakFile(pak, pak->entries[i].name, i & 1);
      ASSERT_EQ(FS_PakFindEntry(pak, "autoexec.cfg"), nullptr);
    }
    // An ASSERT inside ReadEverything returns only from that helper, so the loop has to ask
    // whether one failed.
    if (HasFatalFailure()) return;
    FS_PakCacheReset();
  }
}

TEST_F(MutationTest, DamagedIndexCacheFilesAreReadSafely) {
  std::vector<std::string> paths = {
      WritePak("p0.pk3", {{"x/a.txt", TextBytes(900, 1), 8}, {"autoexec.cfg", "echo PWNED", 0}}),
      WritePak("p1.pk3", {{"b.txt", "bee", 0}, {"c.txt", "", 0}})};
  Startup(paths);
  const std::string good = ReadBinaryFile(CachePath());
  std::mt19937 rng(77);
  for (int round = 0; round < 400; round++) {
    // The cache file is read once per process, so without this the mutated bytes would not be
    // read.
    NewProcess();
    WriteBinaryFile(CachePath(), Mutate(good, rng));
    std::vector<fsPak_t *> paks = Startup(paths);
    for (fsPak_t *pak : paks) {
      ASSERT_EQ(FS_PakFindEntry(pak, "autoexec.cfg"), nullptr) << round;
      for (int i = 0; i < pak->fileCount; i++) {
        const fsPakEntry_t &e = pak->entries[i];
        // The pointer is checked against the names area before strlen follows it.
        ASSERT_GE(e.name, pak->names);
        ASSERT_LT(e.name, pak->names + pak->namesSize);
        ASSERT_LT(strlen(e.name), (size_t)FS_PAK_MAX_NAME);
        ReadPakFile(pak, e.name);
      }
    }
  }
}
