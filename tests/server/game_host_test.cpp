// The module host: when the server offers console commands, and a module
// that does not load.
#include "game_module_fixture.h"

namespace sv_test {
namespace {

using GameHostTest = GameModuleTest;

TEST_F(GameHostTest, ConsoleCommandsReachTheModuleOnlyWhileAGameRuns) {
  UseNative();
  static int calls;
  calls = 0;
  svGame.vm->entryPoint = [](intptr_t command, int32_t, int32_t, int32_t) -> intptr_t {
    ++calls;
    return command == GE_CONSOLE_COMMAND ? 7 : 0;
  };
  for (serverState_t state : {SERVER_IDLE, SERVER_LOADING}) {
    sv.state = state;
    EXPECT_EQ(SV_GameConsoleCommand(), 0);
  }
  EXPECT_EQ(calls, 0);
  sv.state = SERVER_GAME;
  EXPECT_EQ(SV_GameConsoleCommand(), 7);
  EXPECT_EQ(calls, 1);
}

TEST_F(GameHostTest, AModuleThatDoesNotLoadIsADropError) {
  Cvar_SetString("vm_game", "0");
  EXPECT_EQ(DropMessage([] { SV_StartGameModule(); }), "VM_Create on game failed");
  EXPECT_EQ(svGame.vm, nullptr);
  SV_ReloadGameModule();  // nothing to restart
  EXPECT_EQ(svGame.vm, nullptr);
}

}  // namespace
}  // namespace sv_test
