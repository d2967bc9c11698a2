// Handles, OS paths and the host files written and read directly.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "filesystem/fs_fixture.h"

using fs_test::FsTest;
using xorm_test::PrintCapture;

namespace {

// Exercises the handle table, the path helpers and direct writes, reads, renames and copies, then
// looks at the disk to see what really happened. WriteHome and dir().Write plant files, GamePath
// gives the host path of a name in the game directory, and ReadOS and ExistsOS check results
// without going through the filesystem calls. TEST_F cases begin with a started filesystem over
// fresh temporary trees, while the plain TEST cases work on strings or need a filesystem that is
// not started. Calls that raise a drop error go through DropMessage, and those that end the
// program run under EXPECT_EXIT.
class FsFilesTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    // Has to follow the base SetUp, which resets the filesystem and sets fs_basepath, fs_homepath
    // and fs_game for this start.
    Start();
  }
  // The directory must stay the same as the fs_game value the fixture sets, or the checks look in
  // the wrong place.
  std::string GamePath(const std::string &relative) const { return home() + "/velmo/" + relative; }
};

std::string ReadOS(const std::string &path) { return xorm_test::ReadBinaryFile(path); }

// Also true for a directory, since stat only has to succeed.
bool ExistsOS(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(FsNames, JoinOSPathUsesTheGameDirectoryAndForwardSlashes) {
  // Set by hand because nothing is started here; an empty or null game falls back on this name.
  Orv_strncpyz(fs_gamedir, "velmo", sizeof(fs_gamedir));
  const char *first = FS_JoinOSPath("/base", "", "x\\y");
  // A given game replaces fs_gamedir, and a null name adds neither a part nor a trailing slash.
  // The backslash in the base stays, while the one in the name "x\y" above is turned.
  const char *second = FS_JoinOSPath("C:\\base", "mod", nullptr);
  // Two results can be held at once.
  EXPECT_STREQ(first, "/base/velmo/x/y");
  EXPECT_STREQ(second, "C:\\base/mod");
  EXPECT_STREQ(FS_JoinOSPath("/b", nullptr, "n"), "/b/velmo/n");
}

// Case is ignored, but the extension is reported as the name spells it, so y.DLL gives "DLL".
// allowPak lifts the pk3 rule alone: d.PK3 passes with 1 while a.exe is still refused. A library
// version counts with one digit, so x.so.1 is refused and x.so.12 passes.
TEST(FsNames, ProtectedExtensions) {
  struct Case {
    const char *name;
    int allowPak;
    const char *refusedAs;  // nullptr: permitted
  } cases[] = {
      {"x.so.1", 0, "so.1"},
      {"y.DLL", 0, "DLL"},
      {"z.ovm", 0, "ovm"},
      {"foo.so", 0, "so"},
      {"x.so.12", 0, nullptr},
      {"a.exe", 1, "exe"},
      {"lib.dylib", 0, "dylib"},
      {"d.pk3", 0, "pk3"},
      {"d.PK3", 1, nullptr},
      {"noext", 0, nullptr},
      {"so.1", 0, nullptr},
      {"a/b.cfg", 0, nullptr},
      {"/home/.ov3a/velmo/x", 0, nullptr},
  };
  for (const Case &c : cases) {
    // Cleared for each case so that a result left from the one before cannot satisfy the check.
    const char *extension = nullptr;
    int permitted = FS_ExtensionPermitted(c.name, c.allowPak, &extension);
    if (c.refusedAs) {
      EXPECT_EQ(permitted, 0) << c.name;
      EXPECT_STREQ(extension, c.refusedAs) << c.name;
    } else {
      EXPECT_EQ(permitted, 1) << c.name;
    }
  }
}

TEST(FsNames, FoldingSuffixesAndRelativeComponents) {
  // 0 means equal: case is ignored, and '\', ':' and '/' all count as the same separator.
  EXPECT_EQ(FS_PathsDiffer("Maps\\Foo:x", "maps/foo/X"), 0);
  EXPECT_EQ(FS_PathsDiffer("maps/foo", "maps/foo2"), 1);
  // An array and not a literal, because FS_CutSuffix shortens the text in place.
  char text[] = "pak0.PK3";
  EXPECT_EQ(FS_CutSuffix(text, ".pk3"), 1);
  EXPECT_STREQ(text, "pak0");
  // The suffix is already gone, so the second call answers 0.
  EXPECT_EQ(FS_CutSuffix(text, ".pk3"), 0);

  // ".." is refused only as a whole component, with either slash as separator; "::" is refused as
  // well.
  const char *refused[] = {"../x", "a/../../x", "..\\x", "a\\..\\b", "a::b", "..", "a/..", "a\\.."};
  for (const char *name : refused) EXPECT_TRUE(FS_HasRelativeComponent(name)) << name;
  // Dots inside a longer component are plain characters, and so is a single ':'.
  const char *allowed[] = {"a..b", "a/..b", "...x/y", "a:b", "x.", "a/b/c"};
  for (const char *name : allowed) EXPECT_FALSE(FS_HasRelativeComponent(name)) << name;
}

TEST_F(FsFilesTest, WritesCreateDirectoriesAndAppendAppends) {
  fsHandle_t f = FS_FOpenFileWrite("a/b/c.txt");
  ASSERT_NE(f, 0);
  EXPECT_EQ(FS_Write("one", 3, f), 3);
  FS_Close(f);
  f = FS_FOpenFileAppend("a/b/c.txt");
  // Answers the number of characters written, here the two of "-2".
  EXPECT_EQ(FS_WriteFormatted(f, "-%d", 2), 2);
  FS_Close(f);
  EXPECT_EQ(ReadOS(GamePath("a/b/c.txt")), "one-2");

  // Downloads go below the home directory itself, archives allowed.
  f = FS_SV_FOpenFileWrite("velmo/dl.pk3");
  ASSERT_NE(f, 0);
  FS_Close(f);
  EXPECT_TRUE(ExistsOS(GamePath("dl.pk3")));
  // An empty name gives handle 0 and no drop error.
  EXPECT_EQ(FS_FOpenFileWrite(""), 0);
}

TEST_F(FsFilesTest, HandleTableHoldsSixtyThreeFilesAndReusesTheLowest) {
  std::vector<fsHandle_t> open;
  for (int i = 0; i < 63; i++) {
    fsHandle_t f = FS_FOpenFileWrite(("h" + std::to_string(i)).c_str());
    // Handle 0 means failure and is not given out, so the first file gets 1 and the last 63.
    ASSERT_EQ(f, i + 1);
    open.push_back(f);
  }
  EXPECT_EQ(DropMessage([] { FS_FOpenFileWrite("one-too-many"); }), "FS_HandleForFile: none free");
  FS_Close(17);
  // Every other slot is still taken, so the new file must land in the one just freed.
  EXPECT_EQ(FS_FOpenFileWrite("again"), 17);
  // Handle 17 in the vector now stands for "again", so this loop closes that file too.
  for (fsHandle_t f : open) FS_Close(f);
}

TEST_F(FsFilesTest, BadHandles) {
  char buffer[4];
  // Reads answer 0 for a bad handle, whereas writes and seeks raise a drop error. 0 and 64 lie
  // outside the table's usable range; 5 lies inside but has nothing open.
  EXPECT_EQ(FS_Read(buffer, 4, 0), 0);
  EXPECT_EQ(FS_Read(buffer, 4, 64), 0);
  EXPECT_EQ(FS_Read(buffer, 4, 5), 0);
  EXPECT_EQ(DropMessage([&] { FS_Write(buffer, 4, 0); }), "FS_FileForHandle: out of range");
  EXPECT_EQ(DropMessage([&] { FS_Write(buffer, 4, 5); }), "FS_FileForHandle: NULL");
  EXPECT_EQ(DropMessage([&] { FS_Seek(64, 0, FS_SEEK_SET); }), "FS_FileForHandle: out of range");
  FS_Close(0);  // ignored
  FS_Close(99);
}

TEST_F(FsFilesTest, ReadSeekTellAndLengthOfPlainFiles) {
  WriteHome("velmo/data.bin", "0123456789");
  fsHandle_t f;
  ASSERT_EQ(FS_Home_FOpenFileRead("data.bin", &f), 10);
  EXPECT_EQ(FS_HandleFileLength(f), 10);
  // A plain file answers 0 for a successful seek, not the new offset.
  EXPECT_EQ(FS_Seek(f, 4, FS_SEEK_SET), 0);
  // Zero-filled, so the three bytes read below end as a string.
  char buffer[16] = {};
  EXPECT_EQ(FS_Read(buffer, 3, f), 3);
  EXPECT_STREQ(buffer, "456");
  // Offset 4 from the seek plus the 3 bytes read.
  EXPECT_EQ(FS_TellHandle(f), 7);
  EXPECT_EQ(FS_Seek(f, -2, FS_SEEK_END), 0);
  // Asking for more than is left returns what there is.
  EXPECT_EQ(FS_Read(buffer, 16, f), 2);
  // -1 marks a file that did not come from a pak.
  EXPECT_EQ(FS_HandlePakIndex(f), -1);
  FS_Close(f);
  EXPECT_EQ(FS_Home_FOpenFileRead("missing", &f), -1);
  // A failed open also clears the caller's handle, which still held the closed one.
  EXPECT_EQ(f, 0);
  EXPECT_TRUE(FS_HomeFileExists("data.bin"));
  EXPECT_FALSE(FS_HomeFileExists("missing"));
}

// A pipe whose writer is sometimes slower than the reader: each step
// delivers that many bytes, or (-1) has nothing yet, as a non-blocking read
// of an empty pipe.
struct SlowPipe {
  std::vector<int> steps;
  size_t next = 0;
  int taken = 0;  // bytes of the current step already read
  // Runs on across steps, so lost, repeated or reordered bytes show up in the text.
  char letter = 'a';
};

// Read callback for fopencookie: it answers a byte count, 0 at the end of the file, or -1 with
// errno set.
ssize_t SlowPipeRead(void *cookie, char *buffer, size_t size) {
  SlowPipe *pipe = (SlowPipe *)cookie;
  if (pipe->next == pipe->steps.size()) return 0;
  int step = pipe->steps[pipe->next];
  if (step < 0) {
    // Moves on before failing, so that the next call sees the following step and not the same
    // empty one again.
    pipe->next++;
    errno = EAGAIN;
    return -1;
  }
  // Hands out what is left of the step, limited to the size asked for. A step of 8 read with size
  // 5 gives 5 bytes, then 3.
  size_t count = (size_t)(step - pipe->taken) < size ? (size_t)(step - pipe->taken) : size;
  for (size_t i = 0; i < count; i++) buffer[i] = pipe->letter++;
  pipe->taken += (int)count;
  if (pipe->taken == step) pipe->next++, pipe->taken = 0;
  return (ssize_t)count;
}

TEST_F(FsFilesTest, ReadToleratesOneEmptyTransferPerCall) {
  struct Case {
    std::vector<int> steps;
    std::string expected;
  };
  // The first -1 after data ends a transfer that already carried bytes, so it takes a second -1 to
  // make an empty one. In the first case the transfers bring 3, 0 and 5 bytes.
  const Case cases[] = {
      {{3, -1, -1, 5}, "abcdefgh"},         // one empty read, then the rest arrives
      {{3, -1, -1, -1, 5}, "abc"},          // the second empty read ends the call
      {{2, -1, -1, 2, -1, -1, 4}, "abcd"},  // the two need not be consecutive
      {{8}, "abcdefgh"},
  };
  for (const Case &c : cases) {
    SlowPipe pipe{c.steps};
    // The stream keeps a pointer to the local pipe, so it must be closed before this pass of the
    // loop ends.
    FILE *stream = fopencookie(&pipe, "r", {SlowPipeRead, nullptr, nullptr, nullptr});
    ASSERT_NE(stream, nullptr);
    fs.handles[1].file = stream;  // a handle as the pipe openers make them
    fs.handles[1].pakIndex = -1;
    char buffer[8];
    int got = FS_Read(buffer, 8, 1);
    // Builds the string from the count, since the buffer has no final 0; a failed read counts as
    // empty.
    EXPECT_EQ(std::string(buffer, got > 0 ? (size_t)got : 0), c.expected);
    FS_Close(1);
  }
}

TEST_F(FsFilesTest, ServerFilesComeFromHomeThenBaseThenSteam) {
  std::string steam = dir().path() + "/steam";
  dir().Write("steam/s.txt", "steam");
  // Set after start-up, so the steam path has to be picked up when a file is opened.
  Cvar_SetString("fs_steampath", steam.c_str());
  WriteBase("b.txt", "base");
  WriteHome("b.txt", "home");
  WriteBase("only-base.txt", "base");
  struct Case {
    const char *name, *content;
  } cases[] = {{"b.txt", "home"}, {"only-base.txt", "base"}, {"s.txt", "steam"}};
  for (const Case &c : cases) {
    fsHandle_t f;
    int length = FS_SV_FOpenFileRead(c.name, &f);
    ASSERT_NE(f, 0) << c.name;
    std::string data((size_t)length, 0);
    FS_Read(data.data(), length, f);
    FS_Close(f);
    EXPECT_EQ(data, c.content);
  }
  EXPECT_TRUE(FS_SV_HasFile("only-base.txt"));
  EXPECT_FALSE(FS_SV_HasFile("s.txt"));  // the extra install path is for reading only
  // Without a place for the handle the open fails, even though the file exists.
  EXPECT_EQ(FS_SV_FOpenFileRead("b.txt", nullptr), -1);
}

// Names that climb out of the home or base directory are refused before
// anything is opened, created or removed, by every operation that builds a
// host path from a caller's name.
TEST_F(FsFilesTest, RelativeNamesTouchNothing) {
  // home/velmo/../../victim.txt and home/../victim.txt both reach it.
  const std::string victim = dir().path() + "/victim.txt";
  // Lies above both home and base and really exists, so an escaping write, rename or removal would
  // change it.
  dir().Write("victim.txt", "keep");
  WriteHome("velmo/inside.txt", "inside");
  const char *names[] = {"../../victim.txt", "a/../../../victim.txt", "..\\..\\victim.txt", "x::y",
                         "sub/.."};
  for (const char *name : names) {
    PrintCapture capture;
    EXPECT_EQ(FS_FOpenFileWrite(name), 0) << name;
    EXPECT_EQ(FS_FOpenFileAppend(name), 0) << name;
    EXPECT_EQ(FS_SV_FOpenFileWrite(name), 0) << name;
    // Starts as a nonzero value to show that the refused open sets it to 0.
    fsHandle_t f = 1;
    EXPECT_EQ(FS_SV_FOpenFileRead(name, &f), -1) << name;
    EXPECT_EQ(f, 0);
    EXPECT_EQ(FS_Home_FOpenFileRead(name, &f), -1) << name;
    EXPECT_EQ(FS_FOpenFileRead(name, &f, 0), -1) << name;
    EXPECT_EQ(FS_FOpenFileRead(name, nullptr, 0), -1) << name;
    EXPECT_FALSE(FS_HomeFileExists(name)) << name;
    EXPECT_FALSE(FS_SV_HasFile(name)) << name;
    EXPECT_NE(FS_HomeRemove(name), 0) << name;
    // Renames are tried with the bad name as target and as source, because either end could leave
    // the directory.
    EXPECT_EQ(FS_Rename("inside.txt", name), 0) << name;
    EXPECT_EQ(FS_Rename(name, "inside.txt"), 0) << name;
    EXPECT_EQ(FS_SV_Rename("velmo/inside.txt", name), 0) << name;
    EXPECT_EQ(FS_SV_Rename(name, "velmo/inside.txt"), 0) << name;
    EXPECT_EQ(ReadWhole(name), "<missing>");
    // Built by hand because FS_Copyfiles takes host paths and not names within the game directory.
    std::string osName = home() + "/velmo/" + name;
    EXPECT_EQ(FS_Copyfiles(GamePath("inside.txt").c_str(), osName.c_str()), 0) << name;
    const std::string &printed = capture.Stop();
    EXPECT_NE(printed.find("WARNING: refusing to create relative path"), std::string::npos);
    EXPECT_EQ(ReadOS(victim), "keep") << name;
    EXPECT_EQ(ReadOS(GamePath("inside.txt")), "inside") << name;
  }
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  // No refused call may leave a slot of the handle table in use.
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) EXPECT_EQ(FS_OpenRecord(h), nullptr);
}

TEST_F(FsFilesTest, RenameReplacesTheTargetAndNeverLosesIt) {
  WriteHome("velmo/new.cfg", "new");
  WriteHome("velmo/old.cfg", "old");
  EXPECT_EQ(FS_Rename("new.cfg", "old.cfg"), 1);
  EXPECT_EQ(ReadOS(GamePath("old.cfg")), "new");
  EXPECT_FALSE(ExistsOS(GamePath("new.cfg")));
  // A failed rename leaves the existing target alone.
  EXPECT_EQ(FS_Rename("absent.cfg", "old.cfg"), 0);
  EXPECT_EQ(ReadOS(GamePath("old.cfg")), "new");

  // FS_SV_Rename takes names below home itself, so the source lies beside velmo and the target has
  // to name it.
  WriteHome("dl.tmp", "download");
  EXPECT_EQ(FS_SV_Rename("dl.tmp", "velmo/dl.pk3"), 1);
  EXPECT_EQ(ReadOS(GamePath("dl.pk3")), "download");
}

TEST_F(FsFilesTest, MovingByCopyKeepsTheSourceUntilTheCopyIsWritten) {
  WriteHome("velmo/src.txt", "payload");
  WriteHome("velmo/plain", "a file, so nothing can be created below it");
  PrintCapture capture;
  // "plain" is a regular file, so no directory of that name can be made and the copy fails before
  // the source may be removed.
  EXPECT_EQ(FS_MoveByCopy(GamePath("src.txt").c_str(), GamePath("plain/dst.txt").c_str()), 0);
  EXPECT_EQ(ReadOS(GamePath("src.txt")), "payload");
  EXPECT_EQ(FS_MoveByCopy(GamePath("src.txt").c_str(), GamePath("d/dst.txt").c_str()), 1);
  EXPECT_EQ(ReadOS(GamePath("d/dst.txt")), "payload");
  EXPECT_FALSE(ExistsOS(GamePath("src.txt")));
}

TEST_F(FsFilesTest, CopyAndRemove) {
  WriteHome("velmo/src.txt", "payload");
  PrintCapture capture;
  EXPECT_EQ(FS_Copyfiles(GamePath("src.txt").c_str(), GamePath("x/y/dst.txt").c_str()), 1);
  EXPECT_EQ(ReadOS(GamePath("x/y/dst.txt")), "payload");
  EXPECT_EQ(FS_Copyfiles(GamePath("absent").c_str(), GamePath("z").c_str()), 0);
  WriteHome("velmo/journal.dat", "j");
  // Journal files are refused by name: the source exists, yet no target appears.
  EXPECT_EQ(FS_Copyfiles(GamePath("journal.dat").c_str(), GamePath("j2").c_str()), 0);
  EXPECT_FALSE(ExistsOS(GamePath("j2")));
  const std::string &printed = capture.Stop();
  EXPECT_NE(printed.find("copy " + GamePath("src.txt") + " to "), std::string::npos);
  EXPECT_NE(printed.find("Ignoring journal files\n"), std::string::npos);

  // Takes a name in the game directory and answers 0 for success, unlike the renames and copies,
  // which answer 1. FS_Remove below takes a host path.
  EXPECT_EQ(FS_HomeRemove("src.txt"), 0);
  EXPECT_FALSE(ExistsOS(GamePath("src.txt")));
  EXPECT_EQ(FS_Remove(GamePath("x/y/dst.txt").c_str()), 0);
  EXPECT_FALSE(ExistsOS(GamePath("x/y/dst.txt")));
}

TEST_F(FsFilesTest, ProtectedExtensionsEndTheProgram) {
  // The message quotes the full host path, not the name passed in. EXPECT_EXIT reads it as a
  // regular expression, in which the dots match themselves too.
  const std::string so = GamePath("x.so.1");
  EXPECT_EXIT(FS_FOpenFileWrite("x.so.1"), ::testing::ExitedWithCode(1),
              "FS_FOpenFileWrite: Not allowed to manipulate '" + so + "' due to so.1 extension");
  EXPECT_EXIT(FS_FOpenFileAppend("y.DLL"), ::testing::ExitedWithCode(1),
              "FS_FOpenFileAppend: .* due to DLL extension");
  // Archives are refused here, although FS_SV_FOpenFileWrite accepts the same extension.
  EXPECT_EXIT(FS_FOpenFileWrite("dl.pk3"), ::testing::ExitedWithCode(1), "due to pk3 extension");
  EXPECT_EXIT(FS_HomeRemove("m.ovm"), ::testing::ExitedWithCode(1),
              "FS_HomeRemove: .* due to ovm extension");
}

TEST(FsNotStarted, CallsBeforeStartUpAreFatal) {
  // A plain TEST has no fixture to reset the state, so this makes the case independent of what ran
  // before it.
  FS_ResetForTests();
  EXPECT_EXIT(FS_FOpenFileWrite("x"), ::testing::ExitedWithCode(1),
              "Filesystem call made without initialization");
  EXPECT_EXIT(FS_ReadFile("x", nullptr), ::testing::ExitedWithCode(1),
              "Filesystem call made without initialization");
  // The exits above happen in child processes, so this still runs and sees the state of the
  // parent.
  EXPECT_FALSE(FS_IsStarted());
}
