// The game modules' file handles by owner, the pipe writer and native
// module lookup.
#include <unistd.h>

#include <string>

#include "filesystem/fs_fixture.h"
#include "platform/platform.h"

using fs_test::Entries;
using fs_test::FsTest;
using xorm_test::PrintCapture;

namespace {

class FsModuleTest : public FsTest {
 protected:
  static std::string VmRead(fsHandle_t f, int length, fsOwner_t owner) {
    std::string data((size_t)(length > 0 ? length : 1), 0);
    int got = FS_VM_Read(data.data(), length, f, owner);
    data.resize(got > 0 ? (size_t)got : 0);
    return data;
  }
};

}  // namespace

TEST_F(FsModuleTest, HandlesBelongToTheModuleThatOpenedThem) {
  WritePak("rodave3/m.pk3", Entries({{"scripts/a.txt", "0123456789"}}));
  Start();
  fsHandle_t cg = 0, ui = 0;
  ASSERT_EQ(FS_VM_Open("scripts/a.txt", &cg, FS_READ, FS_OWNER_CGAME), 10);
  ASSERT_EQ(FS_VM_Open("scripts/a.txt", &ui, FS_READ, FS_OWNER_UI), 10);
  ASSERT_NE(cg, ui);
  // Separate archive records: reading one does not move the other.
  EXPECT_EQ(VmRead(cg, 4, FS_OWNER_CGAME), "0123");
  EXPECT_EQ(VmRead(ui, 3, FS_OWNER_UI), "012");
  EXPECT_EQ(VmRead(cg, 2, FS_OWNER_CGAME), "45");

  // Another owner's handle, a closed one and numbers outside 1..63 are refused.
  for (fsHandle_t h : {cg, (fsHandle_t)0, (fsHandle_t)63, (fsHandle_t)64, (fsHandle_t)-1}) {
    EXPECT_EQ(VmRead(h, 2, FS_OWNER_UI), "") << h;
    EXPECT_EQ(FS_VM_Seek(h, 0, FS_SEEK_SET, FS_OWNER_UI), -1) << h;
    FS_VM_Close(h, FS_OWNER_UI);
  }
  EXPECT_EQ(VmRead(cg, 2, FS_OWNER_CGAME), "67");  // still open
  EXPECT_EQ(FS_VM_Seek(cg, 1, FS_SEEK_SET, FS_OWNER_CGAME), 1);  // an entry answers the offset
  EXPECT_EQ(VmRead(cg, 2, FS_OWNER_CGAME), "12");
  // Lengths and origins from a module are checked, not trusted.
  EXPECT_EQ(VmRead(cg, -5, FS_OWNER_CGAME), "");
  EXPECT_EQ(FS_VM_Seek(cg, 0, 3, FS_OWNER_CGAME), -1);
  EXPECT_EQ(FS_VM_Seek(cg, 0, -1, FS_OWNER_CGAME), -1);

  std::string lsof = Run("lsof");
  EXPECT_NE(lsof.find(" " + std::to_string(cg) + " CG scripts/a.txt\n"), std::string::npos);
  EXPECT_NE(lsof.find(" " + std::to_string(ui) + " UI scripts/a.txt\n"), std::string::npos);

  PrintCapture capture;
  FS_VM_CloseLeaked(FS_OWNER_CGAME);
  EXPECT_EQ(capture.Stop(), "^3CG:" + std::to_string(cg) + ":scripts/a.txt leaked filehandle\n");
  EXPECT_EQ(FS_OpenRecord(cg), nullptr);
  EXPECT_NE(FS_OpenRecord(ui), nullptr);
  FS_VM_Close(ui, FS_OWNER_UI);
  EXPECT_EQ(FS_OpenRecord(ui), nullptr);
}

TEST_F(FsModuleTest, OpenModes) {
  Start();
  fsHandle_t f = 0;
  ASSERT_EQ(FS_VM_Open("notes/a.txt", &f, FS_WRITE, FS_OWNER_GAME), 0);
  EXPECT_EQ(fs.handles[f].syncWrites, 0);
  FS_VM_Write("one", 3, f, FS_OWNER_GAME);
  FS_VM_Write("two", -3, f, FS_OWNER_GAME);  // nothing
  FS_VM_Write("two", 3, f, FS_OWNER_UI);     // not its handle
  FS_VM_Close(f, FS_OWNER_GAME);
  ASSERT_EQ(FS_VM_Open("notes/a.txt", &f, FS_APPEND_SYNC, FS_OWNER_GAME), 0);
  EXPECT_EQ(fs.handles[f].syncWrites, 1);
  FS_VM_Write("+", 1, f, FS_OWNER_GAME);
  // Flushed at once: the file holds it while the handle is open.
  EXPECT_EQ(dir().Read("home/velmo/notes/a.txt"), "one+");
  FS_VM_Close(f, FS_OWNER_GAME);
  ASSERT_EQ(FS_VM_Open("notes/a.txt", &f, FS_APPEND, FS_OWNER_GAME), 0);
  FS_VM_Write("!", 1, f, FS_OWNER_GAME);
  FS_VM_Close(f, FS_OWNER_GAME);
  EXPECT_EQ(dir().Read("home/velmo/notes/a.txt"), "one+!");

  // Failures answer -1 with handle 0.
  struct Case {
    const char *name;
    int mode;
    bool withHandle;
  } failures[] = {{"", FS_READ, true},
                  {"missing.txt", FS_READ, true},
                  {"../escape.txt", FS_WRITE, true},
                  {"notes/a.txt", FS_WRITE, false},
                  {"missing.txt", FS_READ, false}};
  for (const Case &c : failures) {
    f = 99;
    EXPECT_EQ(FSH_FOpenFile(c.name, c.withHandle ? &f : nullptr, c.mode), -1) << c.name;
    if (c.withHandle) EXPECT_EQ(f, 0) << c.name;
  }
  EXPECT_FALSE(dir().Exists("home/escape.txt"));
  EXPECT_EQ(FSH_FOpenFile("notes/a.txt", nullptr, FS_READ), 5);  // a length query
  // A name too long for the handle record is refused rather than cut.
  std::string longName = std::string(300, 'n') + ".txt";
  EXPECT_EQ(FS_VM_Open(longName.c_str(), &f, FS_WRITE, FS_OWNER_GAME), -1);

  // A bad mode: fatal for the engine's own callers, a drop error for a module.
  EXPECT_EXIT(FSH_FOpenFile("x.txt", &f, 4), ::testing::ExitedWithCode(1),
              "FSH_FOpenFile: bad mode 4");
  EXPECT_EQ(DropMessage([&] { FS_VM_Open("x.txt", &f, 4, FS_OWNER_UI); }),
            "FSH_FOpenFile: bad mode 4");
  EXPECT_EQ(f, 0);
}

TEST_F(FsModuleTest, PipeWriterStartsTheProgramWithItsWordsAsGiven) {
  Start();
  // A shell would run the second command (in the working directory); the
  // program gets the text as one word and writes a file of that name.
  std::string out = home() + "/velmo/videos/a.avi;touch xorm-pipe-marker";
  std::string tricky = "of=" + out;
  const char *args[] = {"dd", tricky.c_str(), "status=none", nullptr};
  fsHandle_t pipe = FS_PipeOpenWrite(args, "videos/a.avi");
  ASSERT_NE(pipe, 0);
  EXPECT_EQ(Run("lsof"), " " + std::to_string(pipe) + " SY videos/a.avi\n");
  std::string data = xorm_test::NoiseBytes(200000, 3);
  EXPECT_EQ(FS_Write(data.data(), (int)data.size(), pipe), (int)data.size());
  FS_PipeClose(pipe);  // waits for the program
  EXPECT_EQ(FS_OpenRecord(pipe), nullptr);
  EXPECT_TRUE(xorm_test::ReadBinaryFile(out) == data);
  EXPECT_NE(access("xorm-pipe-marker", F_OK), 0);
  EXPECT_EQ(dir().Read("home/velmo/videos/a.avi-log.txt"), "");
}

TEST_F(FsModuleTest, PipeWriterFailures) {
  Start();
  // The program's error output lands in the log beside the output.
  const char *bad[] = {"dd", "bogus=1", nullptr};
  fsHandle_t pipe = FS_PipeOpenWrite(bad, "videos/b.avi");
  ASSERT_NE(pipe, 0);
  FS_PipeClose(pipe);
  EXPECT_NE(dir().Read("home/velmo/videos/b.avi-log.txt").find("bogus=1"), std::string::npos);

  // A program that ends at once: writes fail instead of ending the engine.
  const char *quitter[] = {"true", nullptr};
  pipe = FS_PipeOpenWrite(quitter, "videos/c.avi");
  ASSERT_NE(pipe, 0);
  std::string data(1 << 20, 'x');
  {
    PrintCapture capture;
    EXPECT_EQ(FS_Write(data.data(), (int)data.size(), pipe), 0);
  }
  FS_PipeClose(pipe);

  PrintCapture capture;
  const char *missing[] = {"xorm-no-such-program", nullptr};
  EXPECT_EQ(FS_PipeOpenWrite(missing, "videos/d.avi"), 0);
  const char *none[] = {nullptr};
  EXPECT_EQ(FS_PipeOpenWrite(none, "videos/d.avi"), 0);
  const char *cat[] = {"cat", nullptr};
  EXPECT_EQ(FS_PipeOpenWrite(cat, "../d.avi"), 0);
  EXPECT_NE(capture.Stop().find("WARNING: refusing to create relative path"), std::string::npos);
  for (fsHandle_t h = 1; h < FS_MAX_HANDLES; h++) EXPECT_EQ(FS_OpenRecord(h), nullptr) << h;
}

TEST_F(FsModuleTest, NativeModuleIsFoundInTheGameDirectory) {
  std::string platformName = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
  std::string library =
      xorm_test::ReadBinaryFile(std::string(XORM_TEST_LIB_DIR) + "/xorm_testlib.so");
  xorm_test::WriteBinaryFile(base() + "/velmo/" + platformName, library);
  Start();
  void *lib = FS_LoadLibraryFromPaths(("velmo/" + platformName).c_str());
  ASSERT_NE(lib, nullptr);
  auto answer = (int (*)())Sys_LibrarySymbol(lib, "xorm_test_answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  Sys_CloseLibrary(lib);
  // Only below the plain game directories, never outside them.
  EXPECT_EQ(FS_LoadLibraryFromPaths(("rodave3/" + platformName).c_str()), nullptr);
  EXPECT_EQ(FS_LoadLibraryFromPaths(("../base/velmo/" + platformName).c_str()), nullptr);
}
