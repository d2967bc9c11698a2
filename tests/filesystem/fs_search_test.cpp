// Lookups along the search list, reading archive entries through handles,
// whole-file reads and the reference marks on paks.
#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "filesystem/fs_fixture.h"

using fs_test::Entries;
using fs_test::FsTest;
using xorm_test::PrintCapture;

namespace {

class FsSearchTest : public FsTest {
 protected:
  // Reads length bytes at the handle's position.
  static std::string ReadSome(fsHandle_t f, int length) {
    std::string data((size_t)length, 0);
    int got = FS_Read(data.data(), length, f);
    data.resize(got > 0 ? (size_t)got : 0);
    return data;
  }
};

}  // namespace

TEST_F(FsSearchTest, NamesFoldCaseAndSeparators) {
  WritePak("rodave3/maps.pk3", Entries({{"maps/foo.bsp", "bsp"}, {"CFG\\T.CFG", "t"}}));
  Start();
  for (const char *name : {"maps/foo.bsp", "maps/Foo.BSP", "maps\\foo.bsp", "/maps/foo.bsp",
                           "cfg/t.cfg", "Cfg:T.cfg"}) {
    EXPECT_EQ(FS_FOpenFileRead(name, nullptr, 0), 3 - (name[0] == 'c' || name[0] == 'C') * 2)
        << name;
  }
  EXPECT_EQ(FS_FOpenFileRead("//maps/foo.bsp", nullptr, 0), -1);  // only one slash is skipped
  EXPECT_EQ(ReadWhole("MAPS/FOO.BSP"), "bsp");
}

TEST_F(FsSearchTest, ArchivesWinOverLooseFilesAndAPk3dirInItsPlace) {
  WriteBase("rodave3/t.cfg", "loose");
  WriteBase("rodave3/u.cfg", "loose");
  WritePak("rodave3/a.pk3", Entries({{"t.cfg", "a.pk3"}, {"u.cfg", "a.pk3"}}));
  WriteBase("rodave3/a.pk3dir/t.cfg", "a.pk3dir");
  Start();
  EXPECT_EQ(ReadWhole("t.cfg"), "a.pk3dir");
  EXPECT_EQ(ReadWhole("u.cfg"), "a.pk3");
}

TEST_F(FsSearchTest, PureListHidesArchivesButNotDirectories) {
  WriteBase("rodave3/both.txt", "loose!");
  WritePak("rodave3/p.pk3", Entries({{"both.txt", "pk3"}, {"only.txt", "pk3"}}));
  Start();
  fs.pureCount = 1;
  fs.pureChecksums[0] = PakNamed("p")->checksum + 1;
  EXPECT_EQ(FS_FOpenFileRead("both.txt", nullptr, 0), 6);
  EXPECT_EQ(FS_FOpenFileRead("only.txt", nullptr, 0), -1);
  {
    PrintCapture capture;
    Cmd_ExecuteLine("path");
    EXPECT_NE(capture.Stop().find("/rodave3/p.pk3 (2 files)\n^3    not on the pure list\n"),
              std::string::npos);
  }
  FS_SuspendPure();
  EXPECT_EQ(ReadWhole("only.txt"), "pk3");
  FS_ResumePure();
  EXPECT_EQ(fs.pureCount, 1);
  fs.pureChecksums[0] = PakNamed("p")->checksum;
  EXPECT_EQ(ReadWhole("both.txt"), "pk3");
  PrintCapture capture;
  Cmd_ExecuteLine("path");
  EXPECT_NE(capture.Stop().find("/rodave3/p.pk3 (2 files)\n    on the pure list\n"),
            std::string::npos);
}

TEST_F(FsSearchTest, ReadingMarksPaksAsReferenced) {
  WritePak("rodave3/m.pk3", Entries({{"vm/cgame.ovm", "c"},
                                     {"vm/ui.ovm", "u"},
                                     {"scripts/x.shader", "s"},
                                     {"vm/ozgame.ovm", "g"},
                                     {"levelshots/a.tga", "l"},
                                     {"maps/a.bsp", "m"}}));
  Start();
  fsPak_t *pak = PakNamed("m");
  ASSERT_NE(pak, nullptr);
  struct Case {
    const char *name;
    int flags;
  } cases[] = {{"scripts/x.shader", 0},
               {"vm/ozgame.ovm", 0},
               {"levelshots/a.tga", 0},
               {"vm/ui.ovm", FS_REF_UI | FS_REF_CONTENT},
               {"vm/cgame.ovm", FS_REF_CGAME | FS_REF_CONTENT},
               {"maps/a.bsp", FS_REF_CONTENT}};
  for (const Case &c : cases) {
    pak->referenced = 0;
    ReadWhole(c.name);
    EXPECT_EQ(pak->referenced, c.flags) << c.name;
  }
  // A length query marks nothing; FS_MarkFileReferenced marks as a read does.
  pak->referenced = 0;
  FS_FOpenFileRead("maps/a.bsp", nullptr, 0);
  EXPECT_EQ(pak->referenced, 0);
  FS_MarkFileReferenced("vm/cgame.ovm");
  EXPECT_EQ(pak->referenced, FS_REF_CGAME | FS_REF_CONTENT);

  int pure = 0;
  char pakName[1024];
  EXPECT_EQ(FS_LocateInPaks("\\/maps/a.bsp", &pure, pakName), 1);
  EXPECT_EQ(pure, pak->pureChecksum);
  EXPECT_STREQ(pakName, "rodave3/m");
  pak->excluded = 1;
  EXPECT_EQ(FS_LocateInPaks("maps/a.bsp", nullptr, nullptr), 0);
  EXPECT_EQ(FS_FOpenFileRead("maps/a.bsp", nullptr, 0), 1);  // excluded paks are still read
}

TEST_F(FsSearchTest, SeekAndTellOnArchiveEntries) {
  std::string text = xorm_test::TextBytes(200000, 7);
  WritePak("rodave3/big.pk3", Entries({{"big.dat", text}}));
  Start();
  fsHandle_t f;
  ASSERT_EQ(FS_FOpenFileRead("big.dat", &f, 1), (int)text.size());
  EXPECT_EQ(FS_HandlePakIndex(f), PakNamed("big")->loadIndex);
  EXPECT_EQ(fs_lastPakNumber, PakNamed("big")->loadIndex);
  EXPECT_EQ(ReadSome(f, 10), text.substr(0, 10));
  // A seek on an archive entry answers the offset as passed.
  EXPECT_EQ(FS_Seek(f, 10, FS_SEEK_SET), 10);  // already there: nothing re-read
  EXPECT_EQ(FS_TellHandle(f), 10);
  EXPECT_EQ(FS_Seek(f, 100000, FS_SEEK_CUR), 100000);
  EXPECT_EQ(FS_TellHandle(f), 100010);
  EXPECT_EQ(ReadSome(f, 5), text.substr(100010, 5));
  EXPECT_EQ(FS_Seek(f, 3, FS_SEEK_SET), 3);  // backwards: rewinds the entry
  EXPECT_EQ(ReadSome(f, 5), text.substr(3, 5));
  EXPECT_EQ(FS_Seek(f, -6, FS_SEEK_END), -6);
  EXPECT_EQ(ReadSome(f, 100), text.substr(text.size() - 6));
  EXPECT_EQ(FS_Seek(f, -1000000, FS_SEEK_CUR), -1000000);  // raised to the start
  EXPECT_EQ(FS_TellHandle(f), 0);
  EXPECT_EQ(FS_Seek(f, 0, FS_SEEK_END), 0);
  EXPECT_EQ(ReadSome(f, 10), "");
  // Past the end from the middle: the rest is skipped, nothing more.
  EXPECT_EQ(FS_Seek(f, 20, FS_SEEK_SET), 20);
  EXPECT_EQ(FS_Seek(f, 7, FS_SEEK_END), 7);
  EXPECT_EQ(FS_TellHandle(f), (int)text.size());
  EXPECT_EQ(ReadSome(f, 10), "");
  EXPECT_EQ(DropMessage([&] { FS_Write("x", 1, f); }),
            "FS_FileForHandle: can't get FILE on zip file");
  FS_Close(f);
  EXPECT_EQ(PakNamed("big")->openHandles, 0);
}

TEST_F(FsSearchTest, PrivateHandlesOnOnePakReadIndependently) {
  std::string a = xorm_test::TextBytes(70000, 1), b = xorm_test::NoiseBytes(70000, 2);
  WritePak("rodave3/two.pk3", Entries({{"a", a}, {"b", b}}));
  Start();
  fsHandle_t fa, fb;
  ASSERT_GT(FS_FOpenFileRead("a", &fa, 1), 0);
  ASSERT_GT(FS_FOpenFileRead("b", &fb, 1), 0);
  EXPECT_EQ(PakNamed("two")->openHandles, 2);
  std::string gotA, gotB;
  for (int i = 0; i < 7; i++) {
    gotA += ReadSome(fa, 10000);
    gotB += ReadSome(fb, 10000);
  }
  EXPECT_TRUE(gotA == a);
  EXPECT_TRUE(gotB == b);
  PrintCapture capture;
  Cmd_ExecuteLine("path");
  const std::string &printed = capture.Stop();
  EXPECT_NE(printed.find("handle 1: a\nhandle 2: b\n"), std::string::npos) << printed;
  FS_Close(fa);
  FS_Close(fb);
}

TEST_F(FsSearchTest, WholeFileReads) {
  WriteBase("rodave3/empty.cfg", "");
  WritePak("rodave3/e.pk3", Entries({{"empty-in-pak.txt", ""}, {"full.txt", "abc"}}));
  Start();
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  void *buffer = &buffer;
  EXPECT_EQ(FS_ReadFile("missing.cfg", &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  for (const char *name : {"empty.cfg", "empty-in-pak.txt"}) {
    EXPECT_EQ(FS_ReadFile(name, &buffer), 0) << name;
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(*(char *)buffer, 0);
    EXPECT_EQ(FS_OpenLoadCount(), 1);
    FS_FreeFile(buffer);
  }
  void *first, *second;
  EXPECT_EQ(FS_ReadFile("full.txt", &first), 3);
  EXPECT_EQ(FS_ReadFile("default.cfg", &second), 12);
  EXPECT_EQ(FS_OpenLoadCount(), 2);
  EXPECT_STREQ((char *)first, "abc");
  FS_FreeFile(second);
  FS_FreeFile(first);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  EXPECT_EQ(FS_ReadFile("full.txt", nullptr), 3);

  FS_WriteFile("w/out.txt", "xyz", 3);
  EXPECT_EQ(dir().Read("home/velmo/w/out.txt"), "xyz");
}

// While the journal replays, configuration reads answer from its data
// file, whatever lies on disk.
TEST_F(FsSearchTest, ReplayedConfigurationReadsComeFromTheJournal) {
  auto length = [](int64_t v) {
    std::string out;
    for (int i = 0; i < 8; i++) out += (char)(uint8_t)((uint64_t)v >> (8 * i));
    return out;
  };
  WriteBase("rodave3/journal.dat", "");
  // A missing file asked for its length, the same missing file read, a file
  // read and a length query.
  WriteBase("rodave3/journaldata.dat", length(0) + length(0) + length(3) + "abc" + length(5));
  WriteBase("rodave3/there.cfg", "on disk");
  WriteBase("rodave3/plain.txt", "disk");
  Start();
  PrintCapture capture;
  Com_JournalOpen(2);
  EXPECT_EQ(FS_ReadFile("gone.cfg", nullptr), 1);  // a recorded 0 answers a length query with 1
  void *buffer = &buffer;
  EXPECT_EQ(FS_ReadFile("gone.cfg", &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  ASSERT_EQ(FS_ReadFile("there.cfg", &buffer), 3);
  EXPECT_STREQ((char *)buffer, "abc");
  FS_FreeFile(buffer);
  EXPECT_EQ(FS_ReadFile("there.cfg", nullptr), 5);
  EXPECT_EQ(FS_ReadFile("there.cfg", nullptr), -1);  // the data file has ended
  EXPECT_EQ(FS_ReadFile("plain.txt", nullptr), 4);   // not a configuration file: from disk
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  Com_JournalClose();
}

TEST_F(FsSearchTest, WholeFileReadsRefuseWhatCannotBeLoaded) {
  // A sparse file one byte short of 2 GB: its length plus the terminator
  // does not fit.
  std::string path = base() + "/rodave3/huge.bin";
  WriteBase("rodave3/huge.bin", "");
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, (off_t)INT_MAX), 0);
  close(fd);
  std::vector<xorm_test::ZipEntrySpec> bad = Entries({{"bad.txt", std::string(5000, 'q')}});
  bad[0].corruptDeflate = true;
  WritePak("rodave3/bad.pk3", bad);
  Start();
  EXPECT_EQ(FS_FOpenFileRead("huge.bin", nullptr, 0), INT_MAX);
  void *buffer = nullptr;
  PrintCapture capture;
  EXPECT_EQ(FS_ReadFile("huge.bin", &buffer), -1);
  EXPECT_EQ(FS_OpenRecord(1), nullptr);
  EXPECT_EQ(FS_ReadFile("bad.txt", &buffer), -1);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  const std::string &printed = capture.Stop();
  EXPECT_NE(printed.find("huge.bin is too large"), std::string::npos);
  EXPECT_NE(printed.find("couldn't read bad.txt"), std::string::npos);
}

TEST_F(FsSearchTest, ChecksumOfAChangedListedPakLeavesTheSearchListIntact) {
  // A pak of the running search list changes on disk and the downloader
  // asks for its checksum: the fresh record replaces it in the pak cache,
  // but the listed record must live until the search list lets it go.
  std::string path = WritePak("rodave3/p.pk3", Entries({{"a.txt", "first"}}));
  Start();
  fsPak_t *listed = fs.searchPaths->pack;
  ASSERT_NE(listed, nullptr);
  std::vector<xorm_test::ZipEntrySpec> changed =
      Entries({{"a.txt", "second!"}, {"b.txt", "x"}, {std::string(40, 'c') + ".txt", "x"}});
  WritePak("rodave3/p.pk3", changed);
  xorm_test::SetModificationTime(path, 1300000000);
  EXPECT_EQ(FS_PakFileChecksum(path.c_str(), 0), xorm_test::ExpectedChecksum(changed));
  ASSERT_EQ(fs.searchPaths->pack, listed);
  EXPECT_EQ(listed->fileCount, 1);
  EXPECT_EQ(FS_FOpenFileRead("a.txt", nullptr, 0), 5);
  EXPECT_EQ(FS_FOpenFileRead("b.txt", nullptr, 0), -1);

  Start();  // the old record goes with the old search list
  EXPECT_EQ(ReadWhole("a.txt"), "second!");
  EXPECT_EQ(ReadWhole("b.txt"), "x");
  EXPECT_EQ(FS_PakCacheStats().cachedPaks, 1);
}
