// The native test game module under the host: loading, initialisation,
// restart, console commands, refusals and the files it leaves open.
#include "platform/platform.h"
#include "sv_fixture.h"

namespace sv_test {
namespace {

class TestModuleTest : public ServerRecordsTest {
 protected:
  void SetUp() override {
    ServerRecordsTest::SetUp();
    InstallTestModule();
    // Selects the native library, which has to be installed already when a test starts the module.
    Cvar_SetString("vm_game", "0");
    sv.state = SERVER_LOADING;
  }
  // What the error path's shutdown does for a module a drop error left.
  static void ForceUnload() {
    // A drop error leaves from inside the module's own call, so the record still counts as
    // running. The forced-unload bracket lets it be freed all the same.
    VM_BeginForcedUnload();
    VM_Free(VM_Record(VM_GAME));
    VM_EndForcedUnload();
    // The host's pointer must go with the record; otherwise it would refer to a freed module.
    svGame.vm = nullptr;
  }
};

TEST_F(TestModuleTest, LoadsFromTheGameDirectoryAndInitialises) {
  Cvar_SetString("tg_mode", "trace");
  sv.time = 4000;
  // The two readings enclose the start, so the clock value the module was given must lie between
  // them.
  int before = Sys_ClockMilliseconds();
  SV_StartGameModule();
  int after = Sys_ClockMilliseconds();
  std::string out = Printed();
  std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
  EXPECT_NE(out.find("VM_LoadDLL 'tgame/" + library + "' ok\n"), std::string::npos) << out;
  int level = -1, clock = -1, restart = -1;
  size_t at = out.find("tg: init ");
  ASSERT_NE(at, std::string::npos) << out;
  // The trace line holds the level time, the clock and the restart flag. All three must be read
  // before they are compared.
  ASSERT_EQ(sscanf(out.c_str() + at, "tg: init %d %d %d", &level, &clock, &restart), 3);
  EXPECT_EQ(level, 4000);
  EXPECT_GE(clock, before);
  EXPECT_LE(clock, after);
  EXPECT_EQ(restart, 0);
  EXPECT_EQ(svGame.vm->privacyMask, 0);
}

TEST_F(TestModuleTest, RestartShutsDownWithFlagOneAndParsesFromTheStart) {
  Cvar_SetString("tg_mode", "trace");
  SV_StartGameModule();
  // Null stands for a text read to its end. Only a restart that rewinds the parse point lets the
  // new module see the entities.
  sv.entityParsePoint = nullptr;  // the module read the whole text
  Printed();
  SV_ReloadGameModule();
  std::string out = Printed();
  size_t down = out.find("tg: shutdown 1 0 0\n");
  size_t init = out.find("tg: init ");
  ASSERT_NE(down, std::string::npos) << out;
  ASSERT_NE(init, std::string::npos) << out;
  // The old instance must be told to stop before the new one initialises. Its first argument of 1
  // marks a restart, and the new init line ends with the same flag.
  EXPECT_LT(down, init);
  EXPECT_NE(out.find(" 1\n", init), std::string::npos) << out.substr(init);
  EXPECT_EQ(sv.entityParsePoint, CM_MapEntityText());
}

TEST_F(TestModuleTest, RestartReadsTheEntityTextFromItsStartAgain) {
  LoadMap(xorm_test::HollowRoomMap());
  SV_StartGameModule();
  EXPECT_NE(Printed().find("tg: spawned 3\n"), std::string::npos);
  SV_ReloadGameModule();
  // The first Printed() emptied the buffer, so this line comes from the restart. Without the
  // rewind, the second start would find no entities left to spawn.
  EXPECT_NE(Printed().find("tg: spawned 3\n"), std::string::npos);
}

TEST_F(TestModuleTest, ErrorsInsideTheModuleEndTheGameOnly) {
  struct Case {
    const char *fail;
    const char *message;
  };
  const Case cases[] = {{"badcs", "SV_SetConfigstring: bad index 1024"},
                        {"error init", "tg: failing as asked"}};
  for (const Case &c : cases) {
    Cvar_SetString("tg_fail", c.fail);
    EXPECT_EQ(DropMessage([] { SV_StartGameModule(); }), c.message);
    // Each failed start leaves a module behind that the drop jumped out of. It is removed here so
    // that the next case starts from an empty slot.
    ForceUnload();
  }
  // This failure waits for the first game frame, so the start itself succeeds and the drop comes
  // out of VM_Call.
  Cvar_SetString("tg_fail", "error frame");
  SV_StartGameModule();
  EXPECT_EQ(DropMessage([] { VM_Call(svGame.vm, 1, GE_RUN_FRAME, 50); }), "tg: failing as asked");
  ForceUnload();
}

TEST_F(TestModuleTest, PlayModeRegistersItsArraysAnswersCommandsAndRefuses) {
  SV_StartGameModule();
  // The test never registers the arrays itself; the module does so with its own system call while
  // it initialises.
  EXPECT_EQ(sv.num_entities, MAX_GENTITIES);
  EXPECT_EQ(sv.gentitySize, 600);
  EXPECT_EQ(sv.gameClientSize, 520);
  EXPECT_EQ((byte *)SV_GameClientForNumber(2), sv.gameClients + 2 * 520);

  // Console commands are passed on only in this state, and SetUp() left the server loading.
  sv.state = SERVER_GAME;
  Cmd_SplitLine("tg_echo one two");
  Printed();
  EXPECT_EQ(SV_GameConsoleCommand(), 1);
  EXPECT_EQ(Printed(), "tg_echo: one two\n");
  Cmd_SplitLine("something_else");
  // Zero means that the module did not know the command, so the caller can look elsewhere.
  EXPECT_EQ(SV_GameConsoleCommand(), 0);

  SV_SetUserinfo(1, "\\name\\x\\tg_refuse\\go away");
  // A refusal comes back as the module's address of a text, which SV_GameText() turns into a
  // readable string. Zero, as in the last call, lets the client in.
  intptr_t reason = VM_Call(svGame.vm, 3, GE_CLIENT_CONNECT, 1, 1, 0);
  EXPECT_STREQ(SV_GameText(reason), "go away");
  SV_SetUserinfo(1, "\\name\\x");
  EXPECT_EQ(VM_Call(svGame.vm, 3, GE_CLIENT_CONNECT, 1, 1, 0), 0);
}

TEST_F(TestModuleTest, StoppingClosesTheFileTheModuleLeftOpen) {
  Cvar_SetString("tg_fail", "leak");
  SV_StartGameModule();
  // Drops the start-up output, so the leak report can only come from stopping the module.
  Printed();
  SV_StopGameModule();
  std::string out = Printed();
  EXPECT_NE(out.find(":tg_leak.txt leaked filehandle\n"), std::string::npos) << out;
  EXPECT_NE(out.find("^3OZ:"), std::string::npos) << out;
  EXPECT_EQ(svGame.vm, nullptr);
}

}  // namespace
}  // namespace sv_test
