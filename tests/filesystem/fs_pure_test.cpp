// The pure list a client applies, the referenced and loaded pak lists a
// server publishes, the client's checksum answer and its download list.
#include <string>

#include "filesystem/fs_fixture.h"

using fs_test::Entries;
using fs_test::FsTest;
using xorm_test::ExpectedChecksum;
using xorm_test::ExpectedPureChecksum;
using xorm_test::PrintCapture;
using xorm_test::ZipEntrySpec;

namespace {

constexpr int kFeed = 0x5eed1234;

class FsPureTest : public FsTest {
 protected:
  void TearDown() override {
    Cvar_SetString("fs_excludeReference", "");
    FsTest::TearDown();
  }

  // Archives of the client game, the interface and plain content in the base
  // game; search order is the reverse of the name order: ui, map, cg.
  void WriteClientPaks() {
    WritePak("rodave3/cg.pk3", cg_);
    WritePak("rodave3/map.pk3", map_);
    WritePak("rodave3/ui.pk3", ui_);
  }

  static std::string Decimal(int value) { return std::to_string(value); }

  const std::vector<ZipEntrySpec> cg_ = Entries({{"vm/cgame.ovm", "cgame image"}});
  const std::vector<ZipEntrySpec> map_ =
      Entries({{"maps/q.bsp", "map data"}, {"maps/q.cfg", "set x 1"}});
  const std::vector<ZipEntrySpec> ui_ = Entries({{"vm/ui.ovm", "ui image"}});
};

}  // namespace

TEST_F(FsPureTest, PureAnswerNamesTheModulePaksThenTheContentFoldedWithTheFeed) {
  WriteClientPaks();
  Start(kFeed);
  int cg = ExpectedPureChecksum(cg_, kFeed), map = ExpectedPureChecksum(map_, kFeed),
      ui = ExpectedPureChecksum(ui_, kFeed);
  ASSERT_EQ(PakNamed("cg")->pureChecksum, cg);

  // Nothing read yet: only the separator and the feed with a count of 0.
  EXPECT_EQ(FS_BuildPureChecksumString(1000), "@ " + Decimal(kFeed) + " ");

  ReadWhole("maps/q.cfg");  // configuration text is not content
  EXPECT_EQ(FS_BuildPureChecksumString(1000), "@ " + Decimal(kFeed) + " ");
  ReadWhole("vm/cgame.ovm");
  ReadWhole("vm/ui.ovm");
  ReadWhole("maps/q.bsp");
  // The module images count as content too; content paks in search order.
  std::string expected = Decimal(cg) + " " + Decimal(ui) + " @ " + Decimal(ui) + " " +
                         Decimal(map) + " " + Decimal(cg) + " " +
                         Decimal(kFeed ^ ui ^ map ^ cg ^ 3) + " ";
  EXPECT_EQ(FS_BuildPureChecksumString(1000), expected);

  // The client sends "cp <id> " and the answer within 1022 characters.
  std::string prefix = "cp 7 ";
  EXPECT_EQ(FS_BuildPureChecksumString(1022 - (int)prefix.size()), expected);

  // Too short a limit: cut, with the warning.
  PrintCapture capture;
  std::string cut = FS_BuildPureChecksumString(12);
  EXPECT_EQ(cut, expected.substr(0, 12));
  EXPECT_NE(capture.Stop().find("^3WARNING: pure checksum list is too long ("), std::string::npos);

  // The server accepts the loaded paks' pure checksums and nothing else.
  EXPECT_EQ(FS_HasPureChecksum(map), 1);
  EXPECT_EQ(FS_HasPureChecksum(map + 1), 0);
  FS_ResetPakReferences(FS_REF_CONTENT);
  EXPECT_EQ(FS_BuildPureChecksumString(1000),
            Decimal(cg) + " " + Decimal(ui) + " @ " + Decimal(kFeed) + " ");
  FS_ResetPakReferences(0);
  EXPECT_EQ(FS_BuildPureChecksumString(1000), "@ " + Decimal(kFeed) + " ");
}

TEST_F(FsPureTest, PureListHidesOtherPaksAndSwitchesPk3dirsOff) {
  WriteClientPaks();
  WriteBase("rodave3/extra.pk3dir/only.txt", "loose");
  Start(kFeed);
  std::string on = Decimal(ExpectedChecksum(cg_));
  FS_SetServerPureList((on + " " + Decimal(ExpectedChecksum(ui_))).c_str(),
                       "rodave3/cg rodave3/ui");
  EXPECT_EQ(fs.pureCount, 2);
  EXPECT_EQ(FS_FOpenFileRead("maps/q.bsp", nullptr, 0), -1);  // map.pk3 is off the list
  EXPECT_EQ(FS_FOpenFileRead("only.txt", nullptr, 0), -1);    // and ".pk3dir" directories off
  EXPECT_EQ(FS_FOpenFileRead("vm/cgame.ovm", nullptr, 0), 11);

  std::string path = Run("path");
  EXPECT_NE(path.find("/rodave3/cg.pk3 (1 files)\n    on the pure list\n"), std::string::npos);
  EXPECT_NE(path.find("/rodave3/map.pk3 (2 files)\n^3    not on the pure list\n"),
            std::string::npos);

  FS_SetServerPureList("", "");
  EXPECT_EQ(fs.pureCount, 0);
  EXPECT_EQ(ReadWhole("maps/q.bsp"), "map data");
  EXPECT_EQ(ReadWhole("only.txt"), "loose");
  EXPECT_EQ(Run("path").find("pure list"), std::string::npos);
}

TEST_F(FsPureTest, EmptyingAPureListUndoesItsReordering) {
  WriteClientPaks();
  Start(kFeed);
  std::vector<std::string> normal = SearchOrder();
  FS_SetServerPureList(Decimal(ExpectedChecksum(cg_)).c_str(), "");
  EXPECT_EQ(FS_RestartIfNeeded(kFeed, 0), 0);  // same feed: only the pure order is applied
  EXPECT_EQ(SearchOrder().front(), "pak:base/rodave3/cg.pk3");
  FS_SetServerPureList("", "");
  EXPECT_EQ(SearchOrder(), normal);
}

TEST_F(FsPureTest, ListsKeepTheirLimits) {
  Start();
  std::string many;
  for (int i = 1; i <= 1500; i++) many += Decimal(i) + " ";
  FS_SetServerPureList(many.c_str(), "");
  EXPECT_EQ(fs.pureCount, 1024);
  EXPECT_EQ(fs.pureChecksums[1023], 1024);
  FS_SetServerPureList("-5 4294967295", "");
  EXPECT_EQ(fs.pureChecksums[0], -5);
  EXPECT_EQ(fs.pureChecksums[1], -1);
  FS_SetServerPureList("", "");

  FS_SetServerReferencedPaks("1 2 3 4 5", "velmo/a velmo/b velmo/c");
  EXPECT_EQ(fs.referencedCount, 3);
  FS_SetServerReferencedPaks("1 2", "velmo/a velmo/b velmo/c");
  EXPECT_EQ(fs.referencedCount, 2);
  FS_SetServerReferencedPaks("1 2", "");
  EXPECT_EQ(fs.referencedCount, 0);
  std::string longName = "velmo/" + std::string(1005, 'n');
  EXPECT_EQ(DropMessage([&] { FS_SetServerReferencedPaks("1", longName.c_str()); }),
            "Referenced pak name is too long: " + longName);
}

TEST_F(FsPureTest, LoadedChecksumListStopsBeforeItsBufferOverflows) {
  // 800 archives of about eleven characters of checksum each pass 8191.
  for (int i = 0; i < 800; i++)
    WritePak("rodave3/p" + Decimal(1000 + i) + ".pk3", Entries({{"f" + Decimal(i), Decimal(i)}}));
  Start();
  int overflow = 0;
  std::string list = FS_ListLoadedPakChecksums(&overflow);
  EXPECT_EQ(overflow, 1);
  EXPECT_LE(list.size(), 8191u);
  EXPECT_GT(list.size(), 8191u - 12);
  EXPECT_NE(list.back(), ' ');
  EXPECT_EQ(std::string(FS_ListLoadedPakChecksums(nullptr)), list);
}

TEST_F(FsPureTest, ServerListsAndExcludedReferences) {
  WriteClientPaks();
  auto mod = Entries({{"models/m.md3", "model"}});
  WritePak("velmo/mod.pk3", mod, "base");
  Start(kFeed);
  std::string cg = Decimal(ExpectedChecksum(cg_)), ui = Decimal(ExpectedChecksum(ui_)),
              map = Decimal(ExpectedChecksum(map_)), m = Decimal(ExpectedChecksum(mod));
  // The modification's paks come first in the search list.
  EXPECT_EQ(std::string(FS_ListLoadedPakChecksums(nullptr)), m + " " + ui + " " + map + " " + cg);
  EXPECT_STREQ(FS_ListLoadedPakNames(), "mod ui map cg");
  // Outside the base game, or referenced.
  EXPECT_EQ(std::string(FS_ListReferencedPakChecksums()), m + " ");
  EXPECT_STREQ(FS_ListReferencedPakNames(), "velmo/mod");
  ReadWhole("maps/q.bsp");
  EXPECT_EQ(std::string(FS_ListReferencedPakChecksums()), m + " " + map + " ");
  EXPECT_STREQ(FS_ListReferencedPakNames(), "velmo/mod rodave3/map");

  // Excluding a pak that was never referenced changes nothing.
  Cvar_SetString("fs_excludeReference", "rodave3/cg");
  EXPECT_EQ(FS_ExcludeReferencedPaks(), 0);
  EXPECT_STREQ(FS_ListLoadedPakNames(), "mod ui map cg");
  // A referenced one leaves both referenced lists and the loaded lists.
  Cvar_SetString("fs_excludeReference", "VELMO/mod rodave3/cg Rodave3/Map");
  ReadWhole("models/m.md3");
  EXPECT_EQ(FS_ExcludeReferencedPaks(), 1);
  EXPECT_STREQ(FS_ListReferencedPakNames(), "");
  EXPECT_STREQ(FS_ListReferencedPakChecksums(), "");
  EXPECT_STREQ(FS_ListLoadedPakNames(), "ui cg");
  EXPECT_EQ(std::string(FS_ListLoadedPakChecksums(nullptr)), ui + " " + cg);
  EXPECT_EQ(FS_FOpenFileRead("maps/q.bsp", nullptr, 0), 8);  // excluded paks are still read
}

TEST_F(FsPureTest, StockPakNames) {
  struct Case {
    const char *name, *game;
    int count, stock;
  } cases[] = {{"rodave3/pak0", "rodave3", 9, 1},     {"RODAVE3\\PAK8", "rodave3", 9, 1},
               {"rodave3/pak8", "rodave3", 8, 0},     {"addonpack/pak3", "addonpack", 4, 1},
               {"addonpack/pak5", "addonpack", 4, 0}, {"rodave3/pak9", "rodave3", 9, 0},
               {"velmo/pak0", "rodave3", 9, 0},       {"velmo/pak0", "rodave3", 10, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(FS_IsStockPakName(c.name, c.game, c.count), c.stock) << c.name << " " << c.count;
}

TEST_F(FsPureTest, DownloadListHoldsOnlyMissingPaksOfValidNames) {
  auto mod = Entries({{"models/m.md3", "model"}});
  WritePak("velmo/mod.pk3", mod);
  Start();
  char buffer[512] = "untouched";
  EXPECT_EQ(FS_BuildDownloadList(buffer, sizeof(buffer), 1), 0);
  EXPECT_STREQ(buffer, "untouched");

  std::string names =
      "rodave3/pak2 addonpack/pak2 addonpack/pak5 velmo/mod velmo/new ../evil velmo/../evil "
      "velmo/sub/x velmo\\x c:x /abs .. ../x.pk3 nodir velmo/ velmo/.. ./x velmo/c:x rodave3/pak8";
  std::string checksums;
  for (int i = 0; i < 19; i++) checksums += Decimal(i == 3 ? ExpectedChecksum(mod) : 100 + i) + " ";
  FS_SetServerReferencedPaks(checksums.c_str(), names.c_str());
  ASSERT_EQ(fs.referencedCount, 19);

  PrintCapture capture;
  EXPECT_EQ(FS_BuildDownloadList(buffer, sizeof(buffer), 1), 1);
  EXPECT_STREQ(buffer, "@addonpack/pak5.pk3@addonpack/pak5.pk3@velmo/new.pk3@velmo/new.pk3");
  std::string warnings = capture.Stop();
  for (const char *bad : {"../evil", "velmo/../evil", "velmo/sub/x", "velmo\\x", "c:x", "/abs",
                          "..", "../x.pk3", "nodir", "velmo/", "velmo/..", "./x", "velmo/c:x"}) {
    EXPECT_NE(warnings.find("WARNING: Invalid download name " + std::string(bad) + "\n"),
              std::string::npos)
        << bad;
  }

  // A local file of the plain name exists: it is kept, the download gets a
  // name of its own.
  WriteHome("velmo/new.pk3", "stale");
  EXPECT_EQ(FS_BuildDownloadList(buffer, sizeof(buffer), 1), 1);
  EXPECT_STREQ(buffer,
               "@addonpack/pak5.pk3@addonpack/pak5.pk3@velmo/new.pk3@velmo/new.00000068.pk3");
  EXPECT_EQ(FS_BuildDownloadList(buffer, sizeof(buffer), 0), 1);
  EXPECT_STREQ(buffer,
               "addonpack/pak5.pk3\nvelmo/new.pk3 (local file exists with wrong checksum)\n");

  // An entry that does not fit is left out whole.
  char small[50];
  EXPECT_EQ(FS_BuildDownloadList(small, sizeof(small), 1), 1);
  EXPECT_STREQ(small, "@addonpack/pak5.pk3@addonpack/pak5.pk3");
  char tiny[10];
  EXPECT_EQ(FS_BuildDownloadList(tiny, sizeof(tiny), 1), 0);
  EXPECT_STREQ(tiny, "");
}
