// The zip reader: finding the end record, walking the central directory and
// streaming entries, on good archives and on each kind of broken one.
#include "filesystem/zip.h"

#include <gtest/gtest.h>

#include <string>

#include "support/engine_runner.h"
#include "support/zip_writer.h"

using namespace xorm_test;

namespace {

// Turns a ZipLayout into a real archive on disk, because the reader under test opens its input by
// path. The tests keep the object alive while they use the archive and pass path to
// Zip_OpenArchive.
struct ZipFile {
  TempDir dir;
  std::string path;
  // dir has to stay declared above path: members are initialised in declaration order, and path is
  // built from dir.path().
  explicit ZipFile(const ZipLayout &layout) : path(dir.path() + "/test.pk3") {
    WriteBinaryFile(path, BuildZip(layout));
  }
};

// Reads the open entry to its end in pieces of chunk bytes; "<error N>" on a
// negative result.
std::string ReadEntryInChunks(zipArchive_t *zip, int chunk) {
  // chunk must be at least 1, since a read of zero bytes returns 0 and would pass for the end of
  // the entry.
  std::string out, piece((size_t)chunk, '\0');
  for (;;) {
    int got = Zip_ReadEntry(zip, piece.data(), chunk);
    // The error becomes text in place of the data gathered so far, so a comparison with the
    // expected bytes fails and a test can look for the "<error" prefix.
    if (got < 0) return "<error " + std::to_string(got) + ">";
    if (got == 0) return out;
    EXPECT_LE(got, chunk);
    out.append(piece, 0, (size_t)got);
  }
}

// Opens the entry named name (walking the directory) and reads it.
std::string ReadNamed(zipArchive_t *zip, const std::string &name, int chunk) {
  // Lookups start from a current entry.
  if (!zip->entryValid) Zip_FirstEntry(zip);
  // Mode 1 compares names exactly, so the spelling must match the layout, including upper and
  // lower case.
  if (Zip_LocateEntry(zip, name.c_str(), 1) != ZIP_OK) return "<missing>";
  int err = Zip_OpenEntry(zip);
  if (err != ZIP_OK) return "<open " + std::to_string(err) + ">";
  std::string data = ReadEntryInChunks(zip, chunk);
  Zip_CloseEntry(zip);
  return data;
}

// Entries cover both methods the reader handles, 0 for stored and 8 for deflate, from no bytes at
// all up to 300000. The 131073 bytes of noise.bin are one more than twice 65536.
std::vector<ZipEntrySpec> MixedEntries() {
  return {
      {"empty.txt", "", 0},
      {"one.txt", "x", 8},
      {"stored.bin", NoiseBytes(140000, 1), 0},
      {"deflated.txt", TextBytes(300000, 2), 8},
      {"noise.bin", NoiseBytes(131073, 3), 8},
      {"scripts/small.shader", TextBytes(999, 4), 8},
  };
}

}  // namespace

TEST(Zip, EveryEntryReadsBackInAnyChunkSize) {
  struct Variant {
    const char *label;
    std::string prefix, comment;
    bool descriptors;
  };
  // Each variant changes what surrounds the entries, never their data. The longest comment has
  // 65513 bytes, which together with the 22 bytes of the end record makes 65535.
  const Variant variants[] = {
      {"plain", "", "", false},
      {"4 KB stub", NoiseBytes(4096, 9), "", false},
      {"long comment", "", TextBytes(1000, 7), false},
      {"longest comment in search range", "", TextBytes(65535 - 22, 8), false},
      {"data descriptors", "", "", true},
  };
  for (const Variant &v : variants) {
    ZipLayout layout;
    layout.entries = MixedEntries();
    for (ZipEntrySpec &e : layout.entries) e.dataDescriptor = v.descriptors;
    layout.prefix = v.prefix;
    layout.comment = v.comment;
    ZipFile file(layout);
    zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
    ASSERT_NE(zip, nullptr) << v.label;
    // The reader has to report how many bytes stand before the archive proper: 4096 for the stub,
    // 0 for the other variants.
    EXPECT_EQ(zip->archiveOffset, (int64_t)v.prefix.size()) << v.label;
    for (const ZipEntrySpec &e : layout.entries) {
      // The last size asks for one byte more than the entry holds, so a read may be offered more
      // room than there is data. For empty.txt it gives 1, which keeps the chunk above zero.
      for (int chunk : {1, 7, 65537, (int)e.data.size() + 1}) {
        // Only deflated.txt with its 300000 bytes is skipped here; stored.bin and noise.bin are
        // still read byte by byte.
        if (chunk == 1 && e.data.size() > 150000) continue;  // one-byte pieces: smaller entries
        // Comparing inside EXPECT_TRUE keeps a failure from printing both strings, which can be
        // hundreds of thousands of bytes long.
        EXPECT_TRUE(ReadNamed(zip, e.name, chunk) == e.data)
            << v.label << " " << e.name << " chunk " << chunk;
      }
    }
    Zip_CloseArchive(zip);
  }
}

TEST(Zip, OneBytePiecesOfLargeDeflatedEntry) {
  ZipLayout layout;
  layout.entries = {{"big.txt", TextBytes(140000, 11), 8}};
  ZipFile file(layout);
  zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
  ASSERT_NE(zip, nullptr);
  // Takes 140000 reads of one byte and a last one that returns 0, so the inflate state has to
  // survive between very small requests.
  EXPECT_TRUE(ReadNamed(zip, "big.txt", 1) == layout.entries[0].data);
  Zip_CloseArchive(zip);
}

TEST(Zip, DirectoryWalkDecodesHeaders) {
  ZipLayout layout;
  layout.comment = "archive comment";
  ZipEntrySpec a{"Maps/A.bsp", "aaaa", 0};
  a.extra = "EXTRA1";
  a.comment = "first";
  // Packed DOS time: the year counts from 1980, so 41 is 2021, and seconds are stored halved, so
  // 10 is 20. The rest is month 3, day 17, 13:45.
  a.dosDateTime =
      (uint32_t)((41u << 25) | (3u << 21) | (17u << 16) | (13u << 11) | (45u << 5) | 10u);
  layout.entries = {a, {"b.txt", "bbbbbbbbbb", 8}};
  ZipFile file(layout);
  zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
  ASSERT_NE(zip, nullptr);

  zipGlobalInfo_t global;
  ASSERT_EQ(Zip_GetGlobalInfo(zip, &global), ZIP_OK);
  EXPECT_EQ(global.entryCount, 2);
  EXPECT_EQ(global.commentLength, 15);
  char comment[64];
  EXPECT_EQ(Zip_ReadGlobalComment(zip, comment, sizeof(comment)), 15);
  EXPECT_STREQ(comment, "archive comment");

  ASSERT_EQ(Zip_FirstEntry(zip), ZIP_OK);
  zipEntryInfo_t info;
  // The last two buffers are shorter than their texts on purpose: EXTRA1 has 6 bytes for 4 places
  // and "first" has 5 for 3, so both must be cut to fit.
  char name[256], extra[4], entryComment[3];
  ASSERT_EQ(Zip_GetEntryInfo(zip, &info, name, sizeof(name), extra, sizeof(extra), entryComment,
                             sizeof(entryComment)),
            ZIP_OK);
  EXPECT_STREQ(name, "Maps/A.bsp");
  // Built with an explicit length because the extra field is raw bytes that fill the buffer
  // without a terminator.
  EXPECT_EQ(std::string(extra, 4), "EXTR");
  EXPECT_EQ(std::string(entryComment, 3), "fir");  // as long as the buffer: not terminated
  EXPECT_EQ(info.method, 0);
  EXPECT_EQ(info.uncompressedSize, 4);
  EXPECT_EQ(info.crc, Crc32("aaaa"));
  EXPECT_EQ(info.year, 2021);
  // Months are reported from 0, so the stored 3 comes back as 2, while the day stays counted from
  // 1.
  EXPECT_EQ(info.month, 2);
  EXPECT_EQ(info.day, 17);
  EXPECT_EQ(info.hours, 13);
  EXPECT_EQ(info.minutes, 45);
  EXPECT_EQ(info.seconds, 20);

  int64_t firstPos;
  // Taken while the first entry is current, so that the walk can return here after it has run off
  // the end of the list.
  ASSERT_EQ(Zip_GetEntryPos(zip, &firstPos), ZIP_OK);
  ASSERT_EQ(Zip_NextEntry(zip), ZIP_OK);
  // A null buffer with size 0 skips that part of the entry, here the extra field and the comment.
  ASSERT_EQ(Zip_GetEntryInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
  EXPECT_STREQ(name, "b.txt");
  EXPECT_EQ(Zip_NextEntry(zip), ZIP_END_OF_LIST);

  // Back to a remembered position.
  EXPECT_EQ(Zip_SetEntryPos(zip, firstPos), ZIP_OK);
  ASSERT_EQ(Zip_GetEntryInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
  EXPECT_STREQ(name, "Maps/A.bsp");

  // Lookup by name, folded or exact; a miss keeps the current entry.
  EXPECT_EQ(Zip_LocateEntry(zip, "B.TXT", 2), ZIP_OK);
  // The exact search misses because of case alone. The lookup before it left b.txt current, and
  // that is what the next query must still find.
  EXPECT_EQ(Zip_LocateEntry(zip, "B.TXT", 1), ZIP_END_OF_LIST);
  ASSERT_EQ(Zip_GetEntryInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0), ZIP_OK);
  EXPECT_STREQ(name, "b.txt");
  // A name of 256 characters is rejected as a bad argument, which differs from the ZIP_END_OF_LIST
  // of an ordinary miss.
  EXPECT_EQ(Zip_LocateEntry(zip, std::string(256, 'a').c_str(), 1), ZIP_PARAM_ERROR);
  // Results are -1, 0 or 1. Mode 0 folds case, so c against D decides the first call and the
  // second is equal; in mode 1 'a' (97) sorts after 'A' (65).
  EXPECT_EQ(Zip_NameCompare("abc", "ABD", 0), -1);
  EXPECT_EQ(Zip_NameCompare("abc", "ABC", 0), 0);
  EXPECT_EQ(Zip_NameCompare("abc", "ABC", 1), 1);
  Zip_CloseArchive(zip);
}

TEST(Zip, ReadsStopAtTheEntryEnd) {
  ZipLayout layout;
  ZipEntrySpec e{"e.bin", "0123456789", 0};
  e.localExtra = "LOCALX";
  layout.entries = {e};
  ZipFile file(layout);
  zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
  ASSERT_NE(zip, nullptr);
  char buf[64];
  // Without an open entry the answer is an error and not 0, which a caller would take for a normal
  // end.
  EXPECT_EQ(Zip_ReadEntry(zip, buf, 4), ZIP_PARAM_ERROR);  // no entry stream
  EXPECT_EQ(Zip_TellEntry(zip), ZIP_PARAM_ERROR);
  ASSERT_EQ(Zip_FirstEntry(zip), ZIP_OK);
  ASSERT_EQ(Zip_OpenEntry(zip), ZIP_OK);
  // A null buffer asks how much is left without consuming it. The reads that follow do consume: 4
  // of the 6 bytes, then the remaining 2 although 64 were allowed, then none.
  EXPECT_EQ(Zip_ReadLocalExtra(zip, nullptr, 0), 6);
  EXPECT_EQ(Zip_ReadLocalExtra(zip, buf, 4), 4);
  EXPECT_EQ(Zip_ReadLocalExtra(zip, buf + 4, 64), 2);
  EXPECT_EQ(std::string(buf, 6), "LOCALX");
  EXPECT_EQ(Zip_ReadLocalExtra(zip, buf, 4), 0);

  // A zero-length request returns 0 here with all ten bytes still unread, so 0 means the end only
  // when something was asked for.
  EXPECT_EQ(Zip_ReadEntry(zip, buf, 0), 0);
  EXPECT_EQ(Zip_ReadEntry(zip, buf, 3), 3);
  EXPECT_EQ(Zip_TellEntry(zip), 3);
  EXPECT_EQ(Zip_EntryAtEnd(zip), 0);
  // Three of ten bytes are gone, so a request for 64 is cut to the remaining 7.
  EXPECT_EQ(Zip_ReadEntry(zip, buf, 64), 7);
  EXPECT_EQ(std::string(buf, 7), "3456789");
  EXPECT_EQ(Zip_EntryAtEnd(zip), 1);
  EXPECT_EQ(Zip_ReadEntry(zip, buf, 64), 0);
  EXPECT_EQ(Zip_CloseEntry(zip), ZIP_OK);
  EXPECT_EQ(Zip_CloseEntry(zip), ZIP_PARAM_ERROR);
  Zip_CloseArchive(zip);
}

TEST(Zip, ReopenedRecordReadsIndependently) {
  ZipLayout layout;
  layout.entries = {{"a.txt", TextBytes(70000, 1), 8}, {"b.txt", TextBytes(90000, 2), 8}};
  ZipFile file(layout);
  zipArchive_t *shared = Zip_OpenArchive(file.path.c_str());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Zip_LocateEntry(shared, "a.txt", 1), ZIP_END_OF_LIST);  // no current entry yet
  ASSERT_EQ(Zip_FirstEntry(shared), ZIP_OK);
  ASSERT_EQ(Zip_LocateEntry(shared, "a.txt", 1), ZIP_OK);
  // The new record takes over the current entry of the shared one, which is why a.txt is located
  // first and own can open it without a search.
  zipArchive_t *own = Zip_ReopenArchive(file.path.c_str(), shared);
  ASSERT_NE(own, nullptr);
  ASSERT_EQ(Zip_OpenEntry(own), ZIP_OK);
  std::string first(1000, '\0');
  ASSERT_EQ(Zip_ReadEntry(own, first.data(), 1000), 1000);
  // The shared record moves on and reads another entry meanwhile.
  EXPECT_TRUE(ReadNamed(shared, "b.txt", 4096) == layout.entries[1].data);
  // Continues at byte 1000. Had the two records shared a file position or inflate state, reading
  // b.txt in between would have spoiled the remaining 69000 bytes.
  std::string rest = ReadEntryInChunks(own, 333);
  EXPECT_TRUE(first + rest == layout.entries[0].data);
  Zip_CloseArchive(own);
  Zip_CloseArchive(shared);
  EXPECT_EQ(Zip_ReopenArchive((file.dir.path() + "/gone.pk3").c_str(), shared), nullptr);
}

TEST(Zip, BrokenArchivesAreRefused) {
  // Returns a fresh layout for each case, so that each one breaks a single field of an otherwise
  // valid archive.
  auto good = [] {
    ZipLayout layout;
    layout.entries = {{"a.txt", "hello", 8}};
    return layout;
  };
  struct Case {
    const char *label;
    ZipLayout layout;
  };
  std::vector<Case> cases;
  cases.push_back({"split: this disk", good()});
  cases.back().layout.diskNumber = 1;
  cases.push_back({"split: central disk", good()});
  cases.back().layout.centralDisk = 1;
  cases.push_back({"counts differ", good()});
  cases.back().layout.diskEntriesDelta = 1;
  cases.push_back({"directory past the end record", good()});
  cases.back().layout.centralDirOffset = 0x7fff0000;
  for (const Case &c : cases) {
    ZipFile file(c.layout);
    EXPECT_EQ(Zip_OpenArchive(file.path.c_str()), nullptr) << c.label;
  }

  TempDir dir;
  std::string bytes = BuildZip(good());
  // The good archive has no comment, so its end record is exactly the last 22 bytes. Cutting 5
  // leaves a record of 17, and 70000 trailing bytes push the signature out of the 65535 that are
  // searched.
  const std::pair<const char *, std::string> raw[] = {
      {"empty file", ""},
      {"no end record", bytes.substr(0, bytes.size() - 22)},
      {"cut end record", bytes.substr(0, bytes.size() - 5)},
      {"end record alone at 0", bytes.substr(bytes.size() - 22)},
      {"end record beyond the search range", bytes + std::string(70000, 'z')},
  };
  for (const auto &[label, content] : raw) {
    std::string path = dir.path() + "/raw.pk3";
    WriteBinaryFile(path, content);
    EXPECT_EQ(Zip_OpenArchive(path.c_str()), nullptr) << label;
  }
  EXPECT_EQ(Zip_OpenArchive((dir.path() + "/missing.pk3").c_str()), nullptr);
  // On Linux fopen can succeed on a directory and only reading fails, so a successful open is not
  // proof of a file.
  EXPECT_EQ(Zip_OpenArchive(dir.path().c_str()), nullptr);  // a directory
}

TEST(Zip, BadEntriesFailToOpenOrRead) {
  struct Case {
    const char *label;
    ZipEntrySpec entry;
    int openResult;  // expected from Zip_OpenEntry
    // Looked at only when openResult is ZIP_OK; the cases refused at opening just pass false.
    bool readFails;  // when it opens: reading gives a negative code
  };
  auto entry = [](int method) { return ZipEntrySpec{"x.dat", TextBytes(5000, 3), method}; };
  std::vector<Case> cases;
  cases.push_back({"local method differs", entry(8), ZIP_BAD_ARCHIVE, false});
  cases.back().entry.localMethod = 0;
  cases.push_back({"method 12", entry(12), ZIP_BAD_ARCHIVE, false});
  cases.push_back({"encrypted", entry(8), ZIP_BAD_ARCHIVE, false});
  cases.back().entry.encrypted = true;
  cases.push_back({"local name length differs", entry(0), ZIP_BAD_ARCHIVE, false});
  // The central directory has the 5 characters of x.dat, so the two headers disagree.
  cases.back().entry.localNameLength = 4;
  cases.push_back({"local CRC differs", entry(0), ZIP_BAD_ARCHIVE, false});
  cases.back().entry.localCrc = 1234;
  cases.push_back({"local CRC differs under bit 3", entry(8), ZIP_OK, false});
  cases.back().entry.dataDescriptor = true;
  // With a data descriptor the local CRC is not compared, and the wrong central value does not
  // stop the reads from delivering all the data.
  cases.back().entry.centralCrc = 1234;
  cases.push_back({"local header offset bogus", entry(0), ZIP_BAD_ARCHIVE, false});
  // Offset 3 falls inside the first local header, where no header signature begins.
  cases.back().entry.centralOffset = 3;
  cases.push_back({"corrupt deflate data", entry(8), ZIP_OK, true});
  cases.back().entry.corruptDeflate = true;
  cases.push_back({"stored data shorter than its size", entry(0), ZIP_OK, true});
  cases.back().entry.dataDescriptor = true;
  // Only 100 stored bytes back an entry that claims 5000, so opening works and the shortage shows
  // during the reads.
  cases.back().entry.centralCompressed = 100;
  cases.push_back({"sizes 0xFFFFFFFF", entry(8), ZIP_OK, true});
  cases.back().entry.dataDescriptor = true;
  cases.back().entry.centralCompressed = 0xffffffffu;
  cases.back().entry.centralUncompressed = 0xffffffffu;

  for (const Case &c : cases) {
    ZipLayout layout;
    layout.entries = {c.entry, {"ok.txt", "fine", 8}};
    ZipFile file(layout);
    zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
    ASSERT_NE(zip, nullptr) << c.label;
    ASSERT_EQ(Zip_FirstEntry(zip), ZIP_OK) << c.label;
    EXPECT_EQ(Zip_OpenEntry(zip), c.openResult) << c.label;
    if (c.openResult != ZIP_OK) {
      // A refused open must not leave a half-built entry stream behind.
      EXPECT_EQ(zip->open, nullptr) << c.label;
    } else {
      std::string got = ReadEntryInChunks(zip, 4096);
      if (c.readFails) {
        // rfind limited to position 0 is a prefix test; the message shows at most 40 characters of
        // what was read.
        EXPECT_EQ(got.rfind("<error", 0), 0u) << c.label << ": " << got.substr(0, 40);
      } else {
        EXPECT_TRUE(got == c.entry.data) << c.label;
      }
    }
    // The rest of the archive is unaffected.
    EXPECT_EQ(ReadNamed(zip, "ok.txt", 7), "fine") << c.label;
    Zip_CloseArchive(zip);
  }
}

// The end record is searched backwards in blocks of 1024 bytes that overlap
// by 4; with these comment lengths its signature lies across the first or
// the second block edge, or right beside one.
TEST(Zip, EndRecordIsFoundAcrossTheSearchBlockEdges) {
  // The signature starts length + 22 bytes before the end of the file, for example 1029 for length
  // 1007. Consecutive lengths slide its four bytes over the edge one at a time, and the second
  // group repeats the first 1024 bytes further on.
  for (int length :
       {1004, 1005, 1006, 1007, 1008, 1009, 1010, 2028, 2029, 2030, 2031, 2032, 2033, 2034}) {
    ZipLayout layout;
    layout.entries = {{"a.txt", "hello", 8}};
    layout.comment = std::string((size_t)length, 'c');
    ZipFile file(layout);
    zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
    ASSERT_NE(zip, nullptr) << length;
    zipGlobalInfo_t info;
    ASSERT_EQ(Zip_GetGlobalInfo(zip, &info), ZIP_OK);
    EXPECT_EQ(info.commentLength, length);
    EXPECT_EQ(ReadNamed(zip, "a.txt", 64), "hello") << length;
    Zip_CloseArchive(zip);
  }
}

// Deflate data that ends before the stated size delivers what it holds;
// the read after that finds the entry ended.
TEST(Zip, DeflateDataEndingEarlyEndsTheEntry) {
  ZipLayout layout;
  ZipEntrySpec e{"short.txt", "hello world", 8};
  e.dataDescriptor = true;  // the local header carries no sizes to disagree
  e.centralUncompressed = 100;
  layout.entries = {e};
  ZipFile file(layout);
  zipArchive_t *zip = Zip_OpenArchive(file.path.c_str());
  ASSERT_NE(zip, nullptr);
  ASSERT_EQ(Zip_FirstEntry(zip), ZIP_OK);
  ASSERT_EQ(Zip_OpenEntry(zip), ZIP_OK);
  char buf[128];
  // 128 bytes are asked for and 100 promised, but the deflate stream ends after 11. That is a
  // short read and no error, unlike stored data that runs out.
  ASSERT_EQ(Zip_ReadEntry(zip, buf, sizeof(buf)), 11);
  EXPECT_EQ(std::string(buf, 11), "hello world");
  EXPECT_EQ(Zip_ReadEntry(zip, buf, sizeof(buf)), 0);
  EXPECT_EQ(Zip_ReadEntry(zip, buf, sizeof(buf)), 0);
  // The position counts delivered bytes, so it stays at 11 and does not jump to the stated 100.
  EXPECT_EQ(Zip_TellEntry(zip), 11);
  Zip_CloseArchive(zip);
}
