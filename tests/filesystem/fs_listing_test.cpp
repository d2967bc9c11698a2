// File listings over paks and directories, the module-facing file list, the
// list of modifications, and the commands dir, fdir, which and touchFile.
#include <string>
#include <vector>

#include "filesystem/fs_fixture.h"

using fs_test::Entries;
using fs_test::FsTest;

namespace {

// Checks which names the listings give, and in what order, for small trees of paks and loose
// files, and the exact text the related commands print. Each test writes its files first and calls
// Start afterwards, so that start-up finds the archives. List goes through FS_CollectFiles and
// hands the array to Names, which copies and releases it, while Split takes apart the flat buffer
// of FS_FillFileList. Most expected lists are compared whole, so a change in the search order
// shows up as well.
class FsListingTest : public FsTest {
 protected:
  void TearDown() override {
    // Taken off here too, so a test that stops half-way cannot leave its filter to the next one.
    FS_SetListFilter(nullptr);
    FsTest::TearDown();
  }

  // A pak with maps one, two and three levels deep and a look-alike
  // directory, and loose maps in the modification's directory.
  void WriteMaps() {
    WritePak("rodave3/maps.pk3", Entries({{"maps/a.bsp", "a"},
                                          {"maps/sub/b.bsp", "b"},
                                          {"maps/x/y/c.bsp", "c"},
                                          {"mapsfoo/d.bsp", "d"},
                                          {"maps/a.txt", "t"}}));
    WriteBase("velmo/maps/e.bsp", "e");
    WriteBase("velmo/maps/deep/f.bsp", "f");
  }

  // Takes over the list: the names are copied before it is released, and callers must not use it
  // again.
  static std::vector<std::string> Names(char **list, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) names.push_back(list[i]);
    // A list must end with a null entry after its count names; a null list is accepted for an
    // empty result.
    EXPECT_TRUE(list == nullptr || list[count] == nullptr);
    FS_ReleaseFileList(list);
    return names;
  }

  static std::vector<std::string> List(const char *path, const char *extension,
                                       int flags = FS_LIST_ALL) {
    int count = -1;
    char **list = FS_CollectFiles(path, extension, nullptr, &count, flags);
    return Names(list, count);
  }

  // The names of a module listing's buffer.
  static std::vector<std::string> Split(const char *buffer, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
      names.push_back(buffer);
      buffer += names.back().size() + 1;
    }
    return names;
  }

  using Strings = std::vector<std::string>;
};

}  // namespace

TEST_F(FsListingTest, ListsPaksTwoLevelsDeepAndDirectoriesTheirOwnLevel) {
  WriteMaps();
  Start();
  // Names from paks come before loose ones. With "maps" a pak gives sub/b.bsp but not the deeper
  // x/y/c.bsp, and the trailing '/' lets that one in. A directory gives its own level alone, so
  // deep/f.bsp is in none of the lists.
  struct Case {
    const char *path, *extension;
    Strings names;
  } cases[] = {
      {"maps", ".bsp", {"a.bsp", "sub/b.bsp", "e.bsp"}},
      {"maps", "bsp", {"a.bsp", "sub/b.bsp", "e.bsp"}},
      {"MAPS", ".BSP", {"a.bsp", "sub/b.bsp"}},  // host directories keep their case
      {"maps/", ".bsp", {"a.bsp", "sub/b.bsp", "x/y/c.bsp", "e.bsp"}},  // the trailing '/' counts
      {"maps", ".b?p", {"a.bsp", "sub/b.bsp", "e.bsp"}},
      {"maps", "", {"a.bsp", "sub/b.bsp", "a.txt", "e.bsp"}},
      {"maps", ".md3", {}},
      {"maps/sub", ".bsp", {"b.bsp"}},
      {"mapsfoo", ".bsp", {"d.bsp"}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(List(c.path, c.extension), c.names) << c.path << c.extension;
  // Each flag picks one kind of holder; the two results together make up the first case above.
  EXPECT_EQ(List("maps", ".bsp", FS_LIST_PAKS), (Strings{"a.bsp", "sub/b.bsp"}));
  EXPECT_EQ(List("maps", ".bsp", FS_LIST_DIRS), (Strings{"e.bsp"}));
  // Starts at -1 to show that the call sets it to 0 even when it returns no list.
  int count = -1;
  EXPECT_EQ(FS_ListFilesByExtension(nullptr, ".bsp", &count), nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(FsListingTest, ListingsStayInsideTheSearchPaths) {
  WriteMaps();
  // Lies directly in base, one level above the game directories, where a ".." from either of them
  // would find it.
  WriteBase("secret.txt", "outside");
  WriteBase("velmo/inside.txt", "inside");
  Start();
  // Proves that .txt files can be listed at all, so the empty results below come from the refused
  // paths.
  ASSERT_EQ(List("", ".txt"), (Strings{"maps/a.txt", "inside.txt"}));
  for (const char *path : {"..", "../", "../..", "maps/..", "maps/../..", "..\\", "a::b",
                           "maps/../../rodave3", "maps\\.."}) {
    int count = -1;
    EXPECT_EQ(FS_CollectFiles(path, ".txt", nullptr, &count, FS_LIST_ALL), nullptr) << path;
    EXPECT_EQ(count, 0) << path;
  }
  EXPECT_EQ(Run("dir ../.. txt"), "Directory of ../.. txt\n---------------\n");
  char buffer[256];
  EXPECT_EQ(FS_FillFileList("..", ".txt", buffer, sizeof(buffer)), 0);
  EXPECT_EQ(Run("which ../secret.txt"), "File not found: \"../secret.txt\"\n");
}

TEST_F(FsListingTest, EachNameOnceAndTheListFilter) {
  WritePak("rodave3/a.pk3", Entries({{"scripts/one.shader", "1"}, {"scripts/two.shader", "2"}}));
  WritePak("rodave3/b.pk3", Entries({{"SCRIPTS/ONE.SHADER", "1"}}));
  WriteBase("velmo/scripts/two.shader", "loose");
  Start();
  // Four entries match, but one.shader is in both paks and two.shader is in a pak and loose, which
  // leaves two names.
  Strings all = List("scripts", ".shader");
  ASSERT_EQ(all.size(), 2u);
  // b.pk3 stores this name in capitals, so names from paks are listed in lower case.
  EXPECT_EQ(all[0], "one.shader");  // from b.pk3, searched first

  FS_SetListFilter([](const char *name, int length) {
    return (int)(strstr(name, "two") != nullptr && length > 0);
  });
  // Pak names reach the filter whole, directory names as listed.
  EXPECT_EQ(List("scripts", ".shader"), (Strings{"two.shader"}));
  FS_SetListFilter(nullptr);
  EXPECT_EQ(List("scripts", ".shader").size(), 2u);
}

TEST_F(FsListingTest, PureListLimitsWhatIsListed) {
  WritePak("rodave3/on.pk3", Entries({{"scripts/on.shader", "1"}, {"on.cfg", "1"}}));
  WritePak("rodave3/off.pk3", Entries({{"scripts/off.shader", "2"}, {"off.cfg", "2"}}));
  WriteBase("velmo/scripts/loose.shader", "3");
  WriteBase("velmo/loose.cfg", "3");
  Start();
  // The list takes checksums as decimal text, here that of on.pk3 alone.
  FS_SetServerPureList(std::to_string(PakNamed("on")->checksum).c_str(), "");
  EXPECT_EQ(List("scripts", ".shader"), (Strings{"on.shader"}));
  // Loose .cfg files stay visible under pure rules, unlike the loose shader, but off.cfg is hidden
  // with its pak.
  EXPECT_EQ(List("", ".cfg"), (Strings{"on.cfg", "loose.cfg", "default.cfg"}));
  // The extra flag brings back both the unlisted pak and the loose file while the pure list is
  // still set.
  EXPECT_EQ(List("scripts", ".shader", FS_LIST_ALL | FS_LIST_NO_PURE_RULES),
            (Strings{"on.shader", "off.shader", "loose.shader"}));
  FS_SetServerPureList("", "");
}

TEST_F(FsListingTest, ModuleListFillsItsBufferWithWholeNames) {
  WritePak("rodave3/c.pk3", Entries({{"cfgs/one.cfg", "1"}, {"cfgs/two.cfg", "2"}}));
  Start();
  char buffer[64];
  int count = FS_FillFileList("cfgs", ".cfg", buffer, sizeof(buffer));
  EXPECT_EQ(Split(buffer, count), (Strings{"one.cfg", "two.cfg"}));
  // "one.cfg" and its 0 need 8 bytes and room for the final 0 stays: 10.
  memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(FS_FillFileList("cfgs", ".cfg", buffer, 10), 1);
  EXPECT_STREQ(buffer, "one.cfg");
  // One byte short: the count is 0 and the buffer holds an empty string, not part of a name.
  EXPECT_EQ(FS_FillFileList("cfgs", ".cfg", buffer, 9), 0);
  EXPECT_EQ(buffer[0], 0);
  buffer[0] = 'x';
  EXPECT_EQ(FS_FillFileList("cfgs", ".cfg", buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'x');  // nothing written into a buffer of no size
}

TEST_F(FsListingTest, ModListNamesDirectoriesWithArchivesAndTheirDescriptions) {
  WritePak("moda/x.pk3", Entries({{"a.txt", "a"}}));
  // Longer than a description may be; the list below keeps its first 1023 characters.
  WriteBase("moda/description.txt", std::string(1500, 'D'));
  // A pk3dir directory counts as an archive, and without a description the directory name is given
  // twice.
  WriteBase("modb/z.pk3dir/readme.txt", "only a pk3dir");
  WriteBase("loose/readme.txt", "only loose files");
  WriteHome("moda/y.pk3", "");  // listed once
  WriteHome("modh/p.pk3", "");  // qualifies in the home directory
  WriteHome("modh/description.txt", "Home mod");
  Start();
  char buffer[4096];
  // Each install directory in the order its listing gives (descending).
  int count = FS_FillFileList("$MODLIST", "", buffer, sizeof(buffer));
  // Each modification gives two strings, name and description, so there are twice as many to split
  // as the count says.
  EXPECT_EQ(Split(buffer, 2 * count),
            (Strings{"modb", "modb", "moda", std::string(1023, 'D'), "modh", "Home mod"}));
  // An entry that does not fit ends the list: "modb" twice and room for
  // more needs 13 bytes.
  EXPECT_EQ(FS_FillFileList("$modlist", "", buffer, 12), 0);
  // The two copies of "modb" take 2 * 5 = 10 bytes with their zeros, so 12 would hold them and is
  // still too small.
  EXPECT_EQ(FS_FillFileList("$modlist", "", buffer, 13), 1);
}

TEST_F(FsListingTest, CompletionGetsSortedNamesWithoutExtensions) {
  WriteMaps();
  Start();
  // Static because the callback captures nothing and still has to reach it.
  static Strings got;
  // A static outlives the test, so names from an earlier run in the same process must go.
  got.clear();
  FS_CompleteFileNames(
      "maps", ".bsp", 1, [](const char *name) { got.push_back(name); }, FS_LIST_ALL);
  // Sorted by name, so the loose "e" comes before "sub/b", which the plain listing gives the other
  // way round.
  EXPECT_EQ(got, (Strings{"a", "e", "sub/b"}));

  // "which" completes its argument over every file of the search list.
  field_t line = {};
  Orv_strncpyz(line.buffer, "which maps/su", sizeof(line.buffer));
  Field_TabComplete(&line);
  // Just one file begins with maps/su, so the whole name is filled in, with a leading backslash
  // and a closing space.
  EXPECT_STREQ(line.buffer, "\\which maps/sub/b.bsp ");
  // The completion rewrote the buffer, so the second command is put in afresh.
  Orv_strncpyz(line.buffer, "which mapsf", sizeof(line.buffer));
  Field_TabComplete(&line);
  EXPECT_STREQ(line.buffer, "\\which mapsfoo/d.bsp ");
}

TEST_F(FsListingTest, DirAndFdirCommands) {
  WriteMaps();
  Start();
  // The heading keeps the space before the missing extension.
  EXPECT_EQ(Run("dir maps"),
            "Directory of maps \n---------------\na.bsp\nsub/b.bsp\na.txt\ne.bsp\n");
  EXPECT_EQ(Run("dir maps .bsp"),
            "Directory of maps .bsp\n---------------\na.bsp\nsub/b.bsp\ne.bsp\n");
  EXPECT_EQ(Run("dir"), "usage: dir <directory> [extension]\n");
  EXPECT_EQ(Run("dir a b c"), "usage: dir <directory> [extension]\n");

  // The filter is matched against whole paths at any depth, so deep/f.bsp and x/y/c.bsp appear
  // here although dir leaves them out. The result is sorted across paks and directories.
  EXPECT_EQ(Run("fdir *.bsp"),
            "---------------\nmaps/a.bsp\nmaps/deep/f.bsp\nmaps/e.bsp\nmaps/sub/b.bsp\n"
            "maps/x/y/c.bsp\nmapsfoo/d.bsp\n6 files listed\n");
  EXPECT_EQ(Run("fdir *nothing*"), "---------------\n0 files listed\n");
  EXPECT_EQ(Run("fdir"), "usage: fdir <filter>\nexample: fdir *ov3dm*.bsp\n");
}

TEST_F(FsListingTest, WhichTellsEveryHolderInSearchOrder) {
  // The entries are in capitals and the command asks for t.cfg, so the search in paks must ignore
  // case.
  for (const char *pak : {"rodave3/a.pk3", "rodave3/b.pk3", "velmo/c.pk3"})
    WritePak(pak, Entries({{"T.CFG", pak}}));
  WriteBase("velmo/t.cfg", "loose");
  WritePak("rodave3/other.pk3", Entries({{"u.cfg", "u"}}));
  Start();
  fsPak_t *b = PakNamed("b");
  b->excluded = 1;   // excluded paks are told too
  fs.pureCount = 1;  // and pure rules do not apply
  // Names a pak without t.cfg, so none of the three holders would be found if pure rules applied.
  fs.pureChecksums[0] = PakNamed("other")->checksum;
  // The modification's pak comes first, then those of rodave3 in descending name order, and the
  // loose file last.
  std::string expected = "File \"t.cfg\" found in \"" + base() + "/velmo/c.pk3\"\n" +
                         "File \"t.cfg\" found in \"" + base() + "/rodave3/b.pk3\"\n" +
                         "File \"t.cfg\" found in \"" + base() + "/rodave3/a.pk3\"\n" +
                         "File \"t.cfg\" found at \"" + base() + "/velmo\"\n";
  EXPECT_EQ(Run("which t.cfg"), expected);
  // A leading slash is dropped, also from the name that is printed.
  EXPECT_EQ(Run("which /t.cfg"), expected);
  fs.pureCount = 0;
  EXPECT_EQ(Run("which missing.cfg"), "File not found: \"missing.cfg\"\n");
  EXPECT_EQ(Run("which"), "Usage: which <file>\n");
}

TEST_F(FsListingTest, TouchFileMarksItsPak) {
  WriteMaps();
  Start();
  fsPak_t *pak = PakNamed("maps");
  // Start-up alone must not mark the pak, or the check after the command would prove nothing.
  EXPECT_EQ(pak->referenced, 0);
  EXPECT_EQ(Run("touchFile maps/a.bsp"), "");
  EXPECT_EQ(pak->referenced, FS_REF_CONTENT);
  EXPECT_EQ(FS_OpenRecord(1), nullptr);  // closed again
  EXPECT_EQ(Run("touchFile"), "Usage: touchFile <file>\n");
  // Exactly one argument is accepted; extra ones are not ignored.
  EXPECT_EQ(Run("touchFile a b"), "Usage: touchFile <file>\n");
}
