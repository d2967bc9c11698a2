// Unix services: directory listings, libraries and random bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/platform.h"
#include "support/engine_runner.h"

using namespace xorm_test;

namespace {

// Turns a raw directory listing into a sorted vector, so that the Listing tests can compare whole
// results although the file system promises no order. It walks the names up to the closing null,
// copies them, and only then releases the list. A null list counts as empty. Capitals sort first,
// hence "B.CFG" before "a.cfg".
std::vector<std::string> List(const std::string &dir, const char *extension, const char *filter,
                              int wantDirs = 0) {
  // Starts at -1 so that a listing that returns without setting the count fails the check below
  // even when it is empty.
  int count = -1;
  char **names = Sys_ListDirectory(dir.c_str(), extension, filter, &count, wantDirs);
  std::vector<std::string> result;
  for (char **p = names; p && *p; p++) result.push_back(*p);
  EXPECT_EQ(count, (int)result.size());
  Sys_ReleaseFileList(names);
  std::sort(result.begin(), result.end());
  return result;
}

using Names = std::vector<std::string>;

TEST(Listing, ExtensionsAndPatterns) {
  TempDir dir;
  for (const char *name : {"a.cfg", "B.CFG", "cfg", "c.cfx", "d.txt"}) dir.Write(name, "x");
  dir.Write("sub/e.cfg", "x");
  // Case is ignored, and the file "cfg" stays out because the dot is part of the extension.
  EXPECT_EQ(List(dir.path(), ".cfg", nullptr), (Names{"B.CFG", "a.cfg"}));
  EXPECT_EQ(List(dir.path(), "*.cf?", nullptr), (Names{}));  // leading '*': '.' kept
  EXPECT_EQ(List(dir.path(), ".cf?", nullptr), (Names{"B.CFG", "a.cfg", "c.cfx"}));
  EXPECT_EQ(List(dir.path(), nullptr, nullptr),
            (Names{"B.CFG", "a.cfg", "c.cfx", "cfg", "d.txt"}));
  EXPECT_EQ(List(dir.path(), "/", nullptr), (Names{".", "..", "sub"}));
  EXPECT_EQ(List(dir.path() + "/missing", ".cfg", nullptr), (Names{}));
}

TEST(Listing, FilteredWalkIsRecursiveAndSkipsLinkedDirectories) {
  TempDir dir;
  dir.Write("maps/a.bsp", "x");
  dir.Write("maps/deep/b.bsp", "x");
  dir.Write("c.bsp", "x");
  // A link back to the top would loop forever if it were walked into.
  std::filesystem::create_directory_symlink(dir.path(), dir.path() + "/maps/loop");
  // The filter sees the path below the top directory, and its '*' also runs across slashes, so
  // "*.bsp" reaches maps/deep/b.bsp. Files at the top carry a leading slash.
  EXPECT_EQ(List(dir.path(), nullptr, "*.bsp"),
            (Names{"/c.bsp", "maps/a.bsp", "maps/deep/b.bsp"}));
  // Directories are listed after their contents; "." and ".." are names too.
  EXPECT_EQ(List(dir.path(), nullptr, "maps/*"),
            (Names{"maps/.", "maps/..", "maps/a.bsp", "maps/deep", "maps/deep/.", "maps/deep/..",
                   "maps/deep/b.bsp", "maps/loop"}));
}

TEST(Listing, SimpleSortIsDescending) {
  char a[] = "alpha", b[] = "beta", c[] = "gamma", ab[] = "al";
  char *list[] = {a, c, b, ab};
  Com_SortStrings(list, 4, 0);
  // "al" is a prefix of "alpha" and keeps its place beside it
  EXPECT_STREQ(list[0], "gamma");
  EXPECT_STREQ(list[1], "beta");
  Com_SortStrings(list, 4, 1);
  EXPECT_STREQ(list[0], "al");
  EXPECT_STREQ(list[3], "gamma");
}

TEST(Files, OpeningADirectoryGivesNothing) {
  TempDir dir;
  // On Linux a plain fopen for reading succeeds on a directory and only the later read fails, so
  // the refusal has to come from Sys_OpenFile.
  EXPECT_EQ(Sys_OpenFile(dir.path().c_str(), "rb"), nullptr);
  dir.Write("f", "x");
  FILE *f = Sys_OpenFile((dir.path() + "/f").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  int64_t size, mtime, ctime;
  EXPECT_EQ(Sys_FileStats((dir.path() + "/f").c_str(), &size, &mtime, &ctime), 1);
  EXPECT_EQ(size, 1);
  EXPECT_EQ(Sys_FileStats((dir.path() + "/none").c_str(), &size, &mtime, &ctime), 0);
  // The successful call before left a size of 1 here, so a sum of 0 shows that a failure clears
  // the results.
  EXPECT_EQ(size + mtime + ctime, 0);
}

const std::string kLibrary = std::string(XORM_TEST_LIB_DIR) + "/xorm_testlib.so";

TEST(Libraries, SymbolsPlainAndUnderscoredAndMisses) {
  void *lib = Sys_LoadLibrary(kLibrary.c_str());
  ASSERT_NE(lib, nullptr);
  // Drops misses counted by earlier tests; reading the counter also resets it, which the 3
  // followed by 0 below relies on.
  Sys_TakeSymbolMisses();
  auto answer = (int (*)())Sys_LibrarySymbol(lib, "xorm_test_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto underscored = (int (*)())Sys_LibrarySymbol(lib, "underscored_only");
  ASSERT_NE(underscored, nullptr);
  EXPECT_EQ(underscored(), 7);
  EXPECT_EQ(Sys_TakeSymbolMisses(), 0);
  EXPECT_EQ(Sys_LibrarySymbol(lib, "missing_everywhere"), nullptr);
  EXPECT_EQ(Sys_LibrarySymbol(nullptr, "xorm_test_answer"), nullptr);
  EXPECT_EQ(Sys_LibrarySymbol(lib, ""), nullptr);
  EXPECT_EQ(Sys_TakeSymbolMisses(), 3);
  EXPECT_EQ(Sys_TakeSymbolMisses(), 0);
  Sys_CloseLibrary(lib);
  Sys_CloseLibrary(nullptr);
}

TEST(Libraries, MissingLibraryIsNull) {
  // These names pass the check of the extension, so a failed load gives null and not the fatal
  // exit. One digit after ".so." is accepted here, while "lib.so.12" is refused in the next test.
  EXPECT_EQ(Sys_LoadLibrary("/nonexistent/lib.so"), nullptr);
  EXPECT_EQ(Sys_LoadLibrary("/nonexistent/lib.so.6"), nullptr);
  EXPECT_EQ(Sys_LoadLibrary("/nonexistent/lib.dylib"), nullptr);
}

TEST(LibrariesDeathTest, OnlyLibraryNamesReachTheLoader) {
  for (const char *name : {"game.pk3", "vm/game.ovm", "noextension", "lib.so.12", "x.exe"}) {
    std::string ext = strrchr(name, '.') ? strrchr(name, '.') + 1 : "";
    EXPECT_EXIT(Sys_LoadLibrary(name), testing::ExitedWithCode(1),
                "Sys_Error: Sys_LoadLibrary: Unable to load library with '" + ext + "' extension")
        << name;
  }
}

TEST(Random, FillsTheBuffer) {
  unsigned char a[64] = {}, b[64] = {};
  ASSERT_EQ(Sys_ReadUrandom(a, sizeof(a)), 1);
  ASSERT_EQ(Sys_ReadUrandom(b, sizeof(b)), 1);
  // Two equal fills of 64 random bytes are practically impossible, and buffers left at zero would
  // be caught too.
  EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
}

TEST(ClockDeathTest, StartsNearZero) {
  // The first reading of a fresh process is below one second.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit status carries the result out of the child, where a failed expectation would not
  // reach the parent.
  EXPECT_EXIT(exit(Sys_ClockMilliseconds() < 1000 ? 0 : 1), testing::ExitedWithCode(0), "");
}

}  // namespace
