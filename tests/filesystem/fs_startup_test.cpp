// Start-up: the order of the search list, the variables, the base-archive
// check, reverting to the last good directories and restarts.
#include <algorithm>

#include "filesystem/fs_fixture.h"

using fs_test::Entries;
using fs_test::FsTest;
using xorm_test::PrintCapture;

namespace {

using Order = std::vector<std::string>;

// Starts the file system on small directory trees and checks what start-up leaves behind: the
// search list, the variables, the printed warnings and the open handles. A test first lays out
// archives and sets variables or pure fields, because Start() works from what it finds at that
// moment, then examines the text Start() returns, SearchOrder() and the shared fs state. A second
// Start() acts as a restart and shows what survives one. Failures that end the process run as
// death tests in a child, so the parent can go on.
class FsStartupTest : public FsTest {
 protected:
  // All nine base archives, so that the check stays quiet.
  void WriteBaseArchives() {
    for (int i = 0; i < 9; i++) {
      WritePak("rodave3/pak" + std::to_string(i) + ".pk3",
               Entries({{"base" + std::to_string(i) + ".txt", "x"}}));
    }
  }
};

// Searched for as one piece in the start-up output, so the line breaks must match the printed
// warning exactly.
const char *kMissingPak0 =
    "\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate OV3 CDROM.\n";
const char *kMissingPointRelease =
    "\n\nPoint Release files are missing. Please\nre-install the 1.32 point release.\n";

}  // namespace

TEST_F(FsStartupTest, SearchOrderPutsArchivesFirstAndHomeOverBase) {
  WritePak("rodave3/a.pk3", Entries({{"a", "1"}}));
  WritePak("rodave3/b.pk3", Entries({{"b", "1"}}));
  WriteBase("rodave3/a.pk3dir/x", "1");
  WriteBase("rodave3/notes.dir/x", "1");  // not an archive directory
  WritePak("velmo/m.pk3", Entries({{"m", "1"}}), "home");
  WritePak("rodave3/broken.pk3", {});  // no entries: skipped
  std::string printed = Start();
  // Within one directory names run backwards: b.pk3, a.pk3dir, a.pk3. The plain directories follow
  // all archives, velmo before rodave3 and home before base within each.
  EXPECT_EQ(SearchOrder(),
            (Order{"pak:home/velmo/m.pk3", "pak:base/rodave3/b.pk3", "dir:base/rodave3/a.pk3dir",
                   "pak:base/rodave3/a.pk3", "dir:home/velmo", "dir:base/velmo", "dir:home/rodave3",
                   "dir:base/rodave3"}));
  EXPECT_NE(printed.find("----- FS_Startup -----\n"), std::string::npos);
  // The one-entry archives a, b and m make 3 files in 3; neither broken.pk3 nor the file in
  // a.pk3dir is counted.
  EXPECT_NE(printed.find("----------------------\n3 files in 3 pk3 files\n"), std::string::npos);
  EXPECT_STREQ(fs_gamedir, "velmo");
  EXPECT_EQ(fs.pk3dirCount, 1);
  // Home and base for each of velmo and rodave3 make 4; a.pk3dir has its own count.
  EXPECT_EQ(fs.dirCount, 4);
}

TEST_F(FsStartupTest, HomeEqualToBaseAndGameEqualToBaseGame) {
  Cvar_SetString("fs_homepath", base().c_str());
  // Differs from fs_basegame only in case, which must still mean that no modification is active.
  Cvar_SetString("fs_game", "RODAVE3");
  WriteBaseArchives();
  Start();
  EXPECT_STREQ(Cvar_StringValue("fs_game"), "");
  Order order = SearchOrder();
  EXPECT_EQ(order.back(), "dir:base/rodave3");
  // Equal roots and equal games shrink the usual four directories to one, which must not be listed
  // twice.
  EXPECT_EQ(std::count(order.begin(), order.end(), "dir:base/rodave3"), 1);
  EXPECT_EQ(fs.dirCount, 1);
  EXPECT_STREQ(FS_ActiveGameDir(), "rodave3");
  EXPECT_STREQ(FS_HomeModPath(), "");
}

TEST_F(FsStartupTest, VariablesAndAccessors) {
  Start();
  struct Case {
    const char *name, *value;
    uint32_t flags;
  } cases[] = {
      {"fs_debug", "0", 0},
      {"fs_copyfiles", "0", CVAR_WRITEPROTECT},
      {"fs_basegame", "rodave3", CVAR_WRITEPROTECT | CVAR_GUARDED},
      {"fs_steampath", "", CVAR_WRITEPROTECT | CVAR_GUARDED | CVAR_HIDDEN_VALUE},
      {"fs_basepath", nullptr, CVAR_WRITEPROTECT | CVAR_GUARDED | CVAR_HIDDEN_VALUE},
      {"fs_homepath", nullptr, CVAR_WRITEPROTECT | CVAR_GUARDED | CVAR_HIDDEN_VALUE},
      {"fs_game", "velmo", CVAR_WRITEPROTECT | CVAR_SYSTEMINFO},
      {"fs_excludeReference", "", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED},
  };
  for (const Case &c : cases) {
    cvar_t *var = Cvar_Find(c.name);
    ASSERT_NE(var, nullptr) << c.name;
    // Null stands for the two path variables, whose values depend on where the test tree lies; the
    // accessors below check them.
    if (c.value) {
      EXPECT_STREQ(var->string, c.value) << c.name;
    }
    // Masking with the expected flags lets a variable carry further ones without failing.
    EXPECT_EQ(var->flags & c.flags, c.flags) << c.name;
  }
  EXPECT_EQ(Cvar_Find("fs_game")->validate, CVAL_DIRNAME);
  EXPECT_STREQ(Cvar_Find("fs_homepath")->description,
               "Directory to store user configuration and downloaded files.");
  EXPECT_EQ(Cvar_Find("fs_game")->modified, 0);
  EXPECT_STREQ(FS_ActiveGameDir(), "velmo");
  EXPECT_STREQ(FS_BaseGameDir(), "rodave3");
  EXPECT_EQ(FS_BasePathOrEmpty(), base());
  EXPECT_EQ(FS_HomePathOrBase(), home());
  EXPECT_EQ(std::string(FS_HomeModPath()), home() + "/velmo");
  for (const char *bad : {".", "..", "a/b", "a\\b"}) EXPECT_TRUE(FS_IsBadDirName(bad)) << bad;
  // Dots are refused only when they are the whole name "." or "..", so "..." and "x..y" pass.
  for (const char *good : {"velmo", "a.b", "...", "x..y"}) EXPECT_FALSE(FS_IsBadDirName(good));
}

TEST_F(FsStartupTest, BaseArchiveCheckOnlyTestsPresence) {
  struct Case {
    std::vector<int> archives;
    bool pak0Line, pointReleaseLine;
  } cases[] = {{{}, true, true},
               {{0}, false, true},
               {{1, 2, 3, 4, 5, 6, 7, 8}, true, false},
               {{0, 1, 2, 3, 4, 5, 6, 7, 8}, false, false}};
  for (const Case &c : cases) {
    FS_ResetForTests();
    // Clears what the previous case wrote; remove() merely fails for an archive that is not there,
    // and the result is ignored.
    for (int i = 0; i < 9; i++)
      remove((base() + "/rodave3/pak" + std::to_string(i) + ".pk3").c_str());
    for (int i : c.archives) {
      // Each archive holds a single digit, so the quiet last case shows that contents are not
      // compared.
      WritePak("rodave3/pak" + std::to_string(i) + ".pk3", Entries({{"f", std::to_string(i)}}));
    }
    std::string printed = Start();
    bool warned = c.pak0Line || c.pointReleaseLine;
    EXPECT_EQ(printed.find(kMissingPak0) != std::string::npos, c.pak0Line) << printed;
    EXPECT_EQ(printed.find(kMissingPointRelease) != std::string::npos, c.pointReleaseLine);
    // The expected list gives bare roots, in the order of the four plain directories: home and
    // base for velmo, then home and base for rodave3.
    EXPECT_EQ(printed.find("\nSearch paths:\n * " + home() + "\n * " + base() + "\n * " + home() +
                           "\n * " + base() + "\n") != std::string::npos,
              warned);
    EXPECT_EQ(
        printed.find("in the rodave3 directory is present and readable.\n") != std::string::npos,
        warned);
    EXPECT_EQ(printed.find("checksum"), std::string::npos);  // no checksums are known
  }
  // A demo base archive stands in for all of them.
  FS_ResetForTests();
  // The last case left all nine in place; without this the demo archive would not be what silences
  // the warning.
  for (int i = 0; i < 9; i++)
    remove((base() + "/rodave3/pak" + std::to_string(i) + ".pk3").c_str());
  WritePak("demoov3/PAK0.pk3", Entries({{"d", "1"}}));
  Cvar_SetString("fs_game", "demoov3");
  EXPECT_EQ(Start().find("is missing"), std::string::npos);
}

TEST_F(FsStartupTest, MissingBaseArchivesEndTheBaseGame) {
  // No base archives exist here. With velmo active the same lack only prints warnings, but for
  // these three values it is fatal.
  for (const char *game : {"", "rodave3", "addonpack"}) {
    Cvar_SetString("fs_game", game);
    EXPECT_EXIT(FS_Reinitialize(0), ::testing::ExitedWithCode(1),
                "\\*\\*\\* you need to install Orvek III Zandor in order to play \\*\\*\\*")
        << game;
  }
}

TEST_F(FsStartupTest, DefaultConfigIsRequired) {
  remove((base() + "/rodave3/default.cfg").c_str());
  EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "Couldn't load default.cfg");
  // The velmo directory is searched ahead of rodave3, so this file can be found; its zero length
  // is what makes start-up fail.
  WriteBase("velmo/default.cfg", "");  // an empty one does not count
  EXPECT_EXIT(Start(), ::testing::ExitedWithCode(1), "Couldn't load default.cfg");
}

TEST_F(FsStartupTest, AGameFolderWithoutDefaultConfigRevertsToTheLastGoodOne) {
  // This success supplies the directories to fall back on. Without an earlier good start, the same
  // missing file ends the process, as in the test above.
  Start();
  ASSERT_TRUE(FS_IsStarted());
  // Never created, so no default.cfg can be found under the new base path.
  std::string elsewhere = dir().path() + "/elsewhere";
  Cvar_SetString("fs_basepath", elsewhere.c_str());
  Cvar_SetString("fs_game", "mod");
  Cbuf_Setup();
  // The drop comes after the old directories are back in use, so the checks below find a running
  // file system.
  EXPECT_EQ(DropMessage([] { FS_Reinitialize(0); }), "Invalid game folder");
  EXPECT_EQ(Cvar_StringValue("fs_basepath"), base());
  EXPECT_STREQ(Cvar_StringValue("fs_game"), "velmo");
  EXPECT_STREQ(Cvar_StringValue("fs_restrict"), "0");
  EXPECT_TRUE(FS_IsStarted());
  EXPECT_EQ(ReadWhole("default.cfg"), "// defaults\n");
  EXPECT_EQ(SearchOrder().back(), "dir:base/rodave3");
}

TEST_F(FsStartupTest, Pk3dirsAreLeftOutWhilePure) {
  WriteBase("rodave3/a.pk3dir/x", "1");
  fs.pureCount = 1;
  // No archive needs to match this number; a list that is not empty is enough to leave the
  // directories out.
  fs.pureChecksums[0] = 12345;
  Start();
  EXPECT_EQ(fs.pk3dirCount, 0);
  fs.pureCount = 0;
  Start();
  EXPECT_EQ(fs.pk3dirCount, 1);
}

TEST_F(FsStartupTest, PureOrderAndRestartsWhenNeeded) {
  std::string a = WritePak("rodave3/a.pk3", Entries({{"a", "a"}}));
  std::string b = WritePak("rodave3/b.pk3", Entries({{"b", "b"}}));
  std::string c = WritePak("rodave3/c.pk3", Entries({{"c", "c"}}));
  Start(7);
  EXPECT_EQ(fs.loadedPureCount, 3);
  // The pure list holds plain checksums that do not depend on the feed, so the same two entries
  // still match after the feed changes from 7 to 9.
  int checksumA = FS_PakFileChecksum(a.c_str(), 7), checksumB = FS_PakFileChecksum(b.c_str(), 7);
  EXPECT_EQ(FS_RestartIfNeeded(7, 0), 0);  // same feed, no pure list: nothing to do
  fs.pureCount = 2;
  fs.pureChecksums[0] = checksumA;
  fs.pureChecksums[1] = checksumB;
  // The 0 means no restart took place, yet the list was reordered from c, b, a to a, b, c: listed
  // paks in list order, then the unlisted c.
  EXPECT_EQ(FS_RestartIfNeeded(7, 0), 0);
  EXPECT_EQ(fs.reordered, 1);
  Order order = SearchOrder();
  EXPECT_EQ(Order(order.begin(), order.begin() + 3),
            (Order{"pak:base/rodave3/a.pk3", "pak:base/rodave3/b.pk3", "pak:base/rodave3/c.pk3"}));
  // A new feed restarts with it and keeps the server's order.
  EXPECT_EQ(FS_RestartIfNeeded(9, 0), 1);
  EXPECT_EQ(fs.checksumFeed, 9);
  EXPECT_EQ(SearchOrder()[0], "pak:base/rodave3/a.pk3");
  int pure = 0;
  FS_LocateInPaks("a", &pure, nullptr);
  // Since a.pk3 now leads the search list, its pure checksum is also the first of the loaded ones.
  EXPECT_EQ(pure, fs.loadedPure[0]);
  EXPECT_NE(pure, FS_PakFileChecksum(c.c_str(), 9));
}

TEST_F(FsStartupTest, TearDownKeepsOrClosesHandles) {
  WritePak("rodave3/k.pk3", Entries({{"kept.txt", "kept across restarts"}}));
  Start();
  fsHandle_t plain = FS_FOpenFileWrite("log.txt");
  fsHandle_t packed;
  ASSERT_GT(FS_FOpenFileRead("kept.txt", &packed, 1), 0);
  Start();  // a restart keeps both
  // The fifth byte stays zero and ends the string after a read of 4.
  char buffer[5] = {};
  EXPECT_EQ(FS_Read(buffer, 4, packed), 4);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(FS_Write("x", 1, plain), 1);
  PrintCapture capture;
  Cmd_ExecuteLine("path");
  EXPECT_NE(capture.Stop().find("handle 1: log.txt\nhandle 2: kept.txt\n"), std::string::npos);
  // The argument 1 closes the open handles too, so their records can no longer be looked up.
  FS_TearDown(1);
  EXPECT_FALSE(FS_IsStarted());
  EXPECT_EQ(FS_OpenRecord(plain), nullptr);
  EXPECT_EQ(FS_OpenRecord(packed), nullptr);
}
