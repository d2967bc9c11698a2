// The module's file calls: handles of its own owner only, bounded lengths,
// listings, and the leak report when the module stops.
#include "game_module_fixture.h"

namespace sv_test {
namespace {

using GameFilesTest = GameModuleTest;

TEST_F(GameFilesTest, ModuleFilesRoundTripThroughItsOwnHandles) {
  UseNative();
  int32_t handle = 0;
  // Opening for writing answers 0 and puts the handle in the module's variable. Opening for
  // reading, further down, answers the file's length, here 6.
  EXPECT_EQ(Call({G_FILE_OPEN, intptr_t("tg_notes.txt"), intptr_t(&handle), FS_WRITE}), 0);
  ASSERT_GT(handle, 0);
  Call({G_FILE_WRITE, intptr_t("abcdef"), 6, handle});
  Call({G_FILE_CLOSE, handle});
  EXPECT_EQ(dir().Read("home/tgame/tg_notes.txt"), "abcdef");

  EXPECT_EQ(Call({G_FILE_OPEN, intptr_t("tg_notes.txt"), intptr_t(&handle), FS_READ}), 6);
  char buffer[8] = {};
  // Seeking to 2 from the start skips "ab", so the three bytes read next are "cde". The zeroed
  // buffer supplies the terminator.
  EXPECT_EQ(Call({G_FILE_SEEK, handle, 2, FS_SEEK_SET}), 0);
  EXPECT_EQ(Call({G_FILE_READ, intptr_t(buffer), 3, handle}), 3);
  EXPECT_STREQ(buffer, "cde");
  Call({G_FILE_CLOSE, handle});
}

TEST_F(GameFilesTest, OtherOwnersHandlesNegativeLengthsAndHandleZeroDoNothing) {
  UseNative();
  dir().Write("home/tgame/shared.txt", "0123456789");
  fsHandle_t other = 0;
  // Opened directly under another owner, so the number is valid but does not belong to the game
  // module.
  FS_VM_Open("shared.txt", &other, FS_READ, FS_OWNER_CGAME);
  ASSERT_GT(other, 0);
  char buffer[16] = {};
  EXPECT_EQ(Call({G_FILE_READ, intptr_t(buffer), 4, other}), 0);
  EXPECT_EQ(Call({G_FILE_SEEK, other, 1, FS_SEEK_SET}), -1);
  // The close is ignored as well. If it took effect, the owner's read that follows would fail.
  Call({G_FILE_CLOSE, other});
  EXPECT_EQ(FS_VM_Read(buffer, 4, other, FS_OWNER_CGAME), 4);  // still open for its owner
  FS_VM_Close(other, FS_OWNER_CGAME);
  EXPECT_EQ(Call({G_FILE_READ, intptr_t(buffer), 4, 0}), 0);

  int32_t mine = 0;
  Call({G_FILE_OPEN, intptr_t("shared.txt"), intptr_t(&mine), FS_READ});
  // The pattern shows that a negative length writes nothing at all into the buffer.
  memset(buffer, 'q', sizeof(buffer));
  EXPECT_EQ(Call({G_FILE_READ, intptr_t(buffer), -1, mine}), 0);
  EXPECT_EQ(buffer[0], 'q');
  Call({G_FILE_CLOSE, mine});

  int32_t out = 0;
  Call({G_FILE_OPEN, intptr_t("tg_out.txt"), intptr_t(&out), FS_WRITE});
  EXPECT_EQ(Call({G_FILE_WRITE, intptr_t("xyz"), -3, out}), 0);
  Call({G_FILE_CLOSE, out});
  EXPECT_EQ(dir().Read("home/tgame/tg_out.txt"), "");

  // An unknown open mode is a drop error, unlike the bad handles and lengths above, which only
  // give a result.
  EXPECT_EQ(DropMessage([&] {
              Call({G_FILE_OPEN, intptr_t("a.txt"), intptr_t(&out), 4});
            }),
            "FSH_FOpenFile: bad mode 4");
}

TEST_F(GameFilesTest, BytecodeBuffersAreGuardedAndListingsFilled) {
  UseBytecode();
  dir().Write("home/tgame/data.txt", "payload");
  intptr_t name = Address(Text(0x100, "data.txt"));
  // The handle is written to offset 0x200 of the module's memory and read back from there.
  Call({G_FILE_OPEN, name, 0x200, FS_READ});
  int32_t handle = *(int32_t *)At(0x200);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(DropMessage([&] {
              // Seven bytes from Mask() - 3 would run past the segment's end. The guard acts
              // before anything is read, so the next call still gets the file from its first byte.
              Call({G_FILE_READ, intptr_t(Mask() - 3), 7, handle});
            }),
            "program tried to bypass data segment bounds");
  EXPECT_EQ(Call({G_FILE_READ, 0x300, 7, handle}), 7);
  // A read adds no terminator, so the text is built with an explicit length.
  EXPECT_EQ(std::string((char *)At(0x300), 7), "payload");
  Call({G_FILE_CLOSE, handle});

  // The answer is the number of names found; the names themselves go into the 256 bytes at 0x400.
  int count =
      int(Call({G_FILE_LIST, Address(Text(0x100, "")), Address(Text(0x180, ".cfg")), 0x400, 256}));
  EXPECT_EQ(count, 1);
  EXPECT_STREQ((char *)At(0x400), "default.cfg");
}

TEST_F(GameFilesTest, StoppingTheModuleClosesWhatItLeftOpen) {
  UseNative();
  int32_t handle = 0;
  Call({G_FILE_OPEN, intptr_t("tg_leak.txt"), intptr_t(&handle), FS_WRITE});
  ASSERT_GT(handle, 0);
  Printed();
  SV_StopGameModule();
  // The report gives both the handle's number and the file's name, so a leak can be traced to its
  // open call.
  EXPECT_EQ(Printed(), "^3OZ:" + std::to_string(handle) + ":tg_leak.txt leaked filehandle\n");
  EXPECT_EQ(svGame.vm, nullptr);
  // The seek fails because the handle was really closed, not just reported.
  EXPECT_EQ(FS_VM_Seek(handle, 0, FS_SEEK_SET, FS_OWNER_GAME), -1);
}

}  // namespace
}  // namespace sv_test
