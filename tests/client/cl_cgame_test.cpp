// The client-game module host and its system calls, with the native test
// module loaded and calls made through the dispatcher as a module makes them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/cgame_abi.h"
#include "support/client_fixture.h"

namespace xorm_test {
namespace {

class ClientGame : public ClientFixture {
 protected:
  // Packs the first two configstrings into the game state.
  static void SetConfigstrings(const char *serverInfo, const char *systemInfo) {
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    int at = 1;
    for (int i = 0; i < 2; ++i) {
      const char *text = i == 0 ? serverInfo : systemInfo;
      cl.gameState.stringOffsets[i] = at;
      strcpy(cl.gameState.stringData + at, text);
      at += int(strlen(text)) + 1;
    }
    cl.gameState.dataCount = at;
  }

  // A connected client with the test module installed and a game state.
  void Prepare(const char *mode = "log") {
    InstallTestCGame(mode);
    if (!cls.rendererStarted) StartClient();
    Connect(CLS_CONNECTED);
    SetConfigstrings("\\mapname\\arena", "\\sv_pure\\0");
  }

  void Load(const char *mode = "log") {
    Prepare(mode);
    CL_InitCGame();
  }

  // A call as the module makes it: number and up to nine words.
  static intptr_t Call(std::vector<intptr_t> words) {
    words.resize(1 + CG_NATIVE_CALL_ARGS);
    return CL_ClientGameCallDispatch(words.data());
  }

  static std::string Configstring(int index) {
    return cl.gameState.stringData + cl.gameState.stringOffsets[index];
  }

  // Stores a reliable server command as the message parser does.
  static void ReceiveCommand(const char *text) {
    int n = ++clc.serverCommandSequence;
    Orv_strncpyz(clc.serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)], text, MAX_STRING_CHARS);
  }
};

TEST_F(ClientGame, InitLoadsTheLevelAndStopShutsDown) {
  Prepare();
  clc.serverMessageSequence = 7;
  clc.lastExecutedServerCommand = 3;
  clc.clientNum = 2;
  size_t vertexLightCalls = renderer_.ArgsOf(36).size();  // the interface forbade it
  CL_InitCGame();
  std::string printed = Printed();
  EXPECT_NE(printed.find("cgt init 7 3 2\ncgt cs0 \\mapname\\arena\ncgt cs1 \\sv_pure\\0\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("CL_InitCGame: "), std::string::npos);
  EXPECT_STREQ(cl.mapname, "maps/arena.bsp");
  EXPECT_EQ(cls.state, CLS_PRIMED);
  EXPECT_EQ(cls.lastCGameStart, TestClock::Now());
  EXPECT_EQ(renderer_.ArgsOf(36).size(), vertexLightCalls + 1);
  EXPECT_EQ(renderer_.ArgsOf(36).back(), "1");
  EXPECT_EQ(renderer_.ArgsOf(8).size(), 1u);

  Cmd_SplitLine("cgt_echo");
  EXPECT_EQ(CL_CGameConsoleCommand(), 1);
  Cmd_SplitLine("other");
  EXPECT_EQ(CL_CGameConsoleCommand(), 0);

  Key_SetCatcherMask(CATCH_CGAME | CATCH_CONSOLE);
  CL_StopClientGame();
  EXPECT_NE(Printed().find("cgt shutdown\n"), std::string::npos);
  EXPECT_EQ(clg.cgame, nullptr);
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
  EXPECT_EQ(renderer_.ArgsOf(36).size(), vertexLightCalls + 2);
  EXPECT_EQ(renderer_.ArgsOf(36).back(), "0");
  // Without a module: no command is taken, no address translated.
  EXPECT_EQ(CL_CGameConsoleCommand(), 0);
  EXPECT_EQ(CL_CGamePointer(0x1234), nullptr);
}

TEST_F(ClientGame, ModuleFaultsAtInit) {
  Prepare("error");
  EXPECT_EQ(DropMessage([] { CL_InitCGame(); }), "cgt error in init");
  CL_StopClientGame();

  Cvar_SetString("cgt_mode", "leak");
  CL_InitCGame();
  Printed();
  CL_StopClientGame();
  EXPECT_NE(Printed().find("leaked filehandle"), std::string::npos);

  // No library under the native name: the module cannot be created.
  std::filesystem::remove(base() + "/" + kGameDir + "/cgamex86_64" + SYS_LIBRARY_SUFFIX);
  EXPECT_EQ(DropMessage([] { CL_InitCGame(); }), "VM_Create on cgame failed");
}

TEST_F(ClientGame, PureServerNeverRunsTheNativeLibrary) {
  Prepare();
  clg.serverPure = 1;
  // Compiled bytecode is required and there is none.
  EXPECT_EQ(DropMessage([] { CL_InitCGame(); }), "VM_Create on cgame failed");
  EXPECT_EQ(Printed().find("cgt init"), std::string::npos);
  // With bytecode present it is compiled, never the library.
  Prepare();
  clg.serverPure = 1;
  InstallSilentBytecodeCGame();
  CL_InitCGame();
  ASSERT_NE(clg.cgame, nullptr);
  EXPECT_EQ(clg.cgame->entryPoint, nullptr);
  EXPECT_EQ(clg.cgame->compiled, 1);
  EXPECT_EQ(Printed().find("cgt init"), std::string::npos);
}

TEST_F(ClientGame, NumbersThatNameNoCall) {
  Load();
  for (intptr_t number : {21, 90, 99, 116, 699, 701, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(DropMessage([&] { Call({number}); }),
              "Bad cgame system trap: " + std::to_string(long(number)));
  }
}

TEST_F(ClientGame, CallTableOfTheTestModule) {
  Prepare("calls");
  cl.cmdNumber = 5;
  clc.demorecording = 1;
  CL_InitCGame();
  std::string printed = Printed();
  for (const char *line : {"cgt call 7 0\n", "cgt call 54 5\n", "cgt call 55 1\n",
                           "cgt call 61 0\n", "cgt call 700 1\n", "cgt call 115 1\n"}) {
    EXPECT_NE(printed.find(line), std::string::npos) << line << printed;
  }
  EXPECT_EQ(Occurrences(printed, "cgt call 700 0\n"), 1);
}

TEST_F(ClientGame, GetSnapshot) {
  Load();
  auto snapshot = std::make_unique<cgameSnapshot_t>();
  clSnapshot_t &snap = cl.snapshots[40 & (PACKET_BACKUP - 1)];
  snap.valid = 1;
  snap.messageNum = 40;
  snap.serverTime = 1234;
  snap.snapFlags = 2;
  snap.serverCommandNum = 9;
  snap.numEntities = 300;
  snap.parseEntitiesNum = MAX_PARSE_ENTITIES - 10;  // wraps around the ring
  for (int i = 0; i < 300; ++i)
    cl.parseEntities[(snap.parseEntitiesNum + i) % MAX_PARSE_ENTITIES].number = i;
  cl.parseEntitiesNum = snap.parseEntitiesNum + 300;
  // The record holds 256 entities; one more is cut like many more.
  for (int entities : {257, 300}) {
    snap.numEntities = entities;
    cl.snap = snap;
    EXPECT_EQ(Call({CG_GETSNAPSHOT, 40, intptr_t(snapshot.get())}), 1);
    EXPECT_EQ(snapshot->numEntities, 256) << entities;
  }
  EXPECT_EQ(snapshot->serverTime, 1234);
  EXPECT_EQ(snapshot->snapFlags, 2);
  EXPECT_EQ(snapshot->serverCommandSequence, 9);
  EXPECT_EQ(snapshot->entities[0].number, 0);
  EXPECT_EQ(snapshot->entities[255].number, 255);
  // Only the last 32 are kept; a number the ring never held is no
  // snapshot, also a negative one.
  EXPECT_EQ(Call({CG_GETSNAPSHOT, 40 - 32, intptr_t(snapshot.get())}), 0);
  EXPECT_EQ(Call({CG_GETSNAPSHOT, -5, intptr_t(snapshot.get())}), 0);
  EXPECT_EQ(Call({CG_GETSNAPSHOT, 39, intptr_t(snapshot.get())}), 0);  // not valid
  // Its entities overwritten in the ring.
  cl.parseEntitiesNum = snap.parseEntitiesNum + MAX_PARSE_ENTITIES;
  EXPECT_EQ(Call({CG_GETSNAPSHOT, 40, intptr_t(snapshot.get())}), 0);
  // A drop error also ends the connection: last.
  EXPECT_EQ(DropMessage([&] {
              Call({CG_GETSNAPSHOT, 41, intptr_t(snapshot.get())});
            }),
            "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
}

TEST_F(ClientGame, GetServerCommand) {
  Load();
  clc.serverCommandSequence = 100;
  clc.serverCommands[100 & 63][0] = '\0';
  ReceiveCommand("print \"hello\"");
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 101}), 1);
  EXPECT_EQ(clc.lastExecutedServerCommand, 101);
  EXPECT_STREQ(Cmd_ArgAt(0), "print");
  clc.demoplaying = 1;
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 101 - 64}), 0);
  EXPECT_EQ(Cmd_ArgCount(), 0);
  clc.demoplaying = 0;

  // A big configstring in three pieces becomes one "cs".
  ReceiveCommand("bcs0 5 \"abc");
  ReceiveCommand("bcs1 5 def");
  ReceiveCommand("bcs2 5 ghi\"");
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 102}), 0);
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 103}), 0);
  EXPECT_EQ(Configstring(5), "");
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 104}), 1);
  EXPECT_STREQ(Cmd_ArgAt(0), "cs");
  EXPECT_EQ(Configstring(5), "abcdefghi");
  EXPECT_EQ(Configstring(0), "\\mapname\\arena");

  // The same value again changes nothing in the packed state.
  int used = cl.gameState.dataCount;
  ReceiveCommand("cs 5 abcdefghi");
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 105}), 1);
  EXPECT_EQ(cl.gameState.dataCount, used);
  // The drop errors, each ending the connection.
  struct {
    int number;
    const char *message;
  } const drops[] = {
      {107, "CL_GetServerCommand: requested a command not received"},
      {106 - 64, "CL_GetServerCommand: a reliable command was cycled out"},
      {106, "CL_ConfigstringModified: bad index 1024"},
  };
  for (const auto &d : drops) {
    SCOPED_TRACE(d.number);
    Load();
    clc.serverCommandSequence = 105;
    ReceiveCommand("cs 1024 x");
    EXPECT_EQ(DropMessage([&] { Call({CG_GETSERVERCOMMAND, d.number}); }), d.message);
  }
}

TEST_F(ClientGame, ServerCommandsTheClientActsOn) {
  Load();
  clc.serverCommandSequence = 0;
  cl.cmds[3].serverTime = 77;
  ReceiveCommand("map_restart");
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 1}), 1);
  EXPECT_EQ(cl.cmds[3].serverTime, 0);

  // Without a local server, no level shot.
  Cbuf_RunLines();
  ReceiveCommand("clientLevelShot");
  EXPECT_EQ(Call({CG_GETSERVERCOMMAND, 2}), 0);

  ReceiveCommand("disconnect \"bye now\"");
  Com_SetErrorClock(SpacedErrorClock);
  try {
    Call({CG_GETSERVERCOMMAND, 3});
    ADD_FAILURE() << "no error";
  } catch (const ComAbort &abort) {
    EXPECT_EQ(abort.code, ERROR_SERVER_DISCONNECT);
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server disconnected - bye now");
  }
}

TEST_F(ClientGame, UserCommandsCatchersAndExtensions) {
  Load();
  cl.cmdNumber = 200;
  cl.cmds[200 & 63].serverTime = 4321;
  usercmd_t cmd{};
  EXPECT_EQ(Call({CG_GETUSERCMD, 200, intptr_t(&cmd)}), 1);
  EXPECT_EQ(cmd.serverTime, 4321);
  EXPECT_EQ(Call({CG_GETUSERCMD, 200 - 64, intptr_t(&cmd)}), 0);
  EXPECT_EQ(Call({CG_GETUSERCMD, -3, intptr_t(&cmd)}), 0);
  Key_SetCatcherMask(CATCH_CONSOLE | CATCH_CGAME);
  Call({CG_KEY_SETCATCHER, 0});
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);

  struct {
    const char *name;
    intptr_t result;
    const char *text;
  } const cases[] = {
      {"trap_R_AddRefEntityToScene2", 1, "112"},
      {"TRAP_R_FORCEFIXEDDLIGHTS", 1, "113"},
      {"trap_IsRecordingDemo", 1, "115"},
      {"trap_Unknown", 0, "-"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[8] = "-";
    EXPECT_EQ(Call({CG_GET_EXTENSION_NUMBER, intptr_t(buffer), 8, intptr_t(c.name)}), c.result);
    EXPECT_STREQ(buffer, c.text);
  }
  // The linear light only with a renderer that has it.
  char buffer[8] = "-";
  intptr_t linear = Call(
      {CG_GET_EXTENSION_NUMBER, intptr_t(buffer), 8, intptr_t("trap_R_AddLinearLightToScene_OVP")});
  EXPECT_EQ(linear, clg.re.AddLinearLightToScene ? 1 : 0);
  clg.re.AddLinearLightToScene = nullptr;
  EXPECT_EQ(Call({CG_GET_EXTENSION_NUMBER, intptr_t(buffer), 8,
                  intptr_t("trap_R_AddLinearLightToScene_OVP")}),
            0);

  // A text buffer of size 0 receives nothing and ends nothing.
  char untouched[4] = "abc";
  EXPECT_EQ(Call({CG_ARGV, 0, intptr_t(untouched), 0}), 0);
  EXPECT_STREQ(untouched, "abc");

  EXPECT_EQ(DropMessage([&] {
              Call({CG_GETUSERCMD, 201, intptr_t(&cmd)});
            }),
            "CL_GetUserCmd: 201 >= 200");
}

// Drawing, the test module logs each snapshot it has not seen and the
// server commands up to the snapshot's sequence; in script mode it queues
// the commands meant for its n-th snapshot.
TEST_F(ClientGame, TestModuleLogsSnapshotsAndRunsItsScript) {
  Prepare("script");
  Cvar_Get("cgt_script", "", 0);
  Cvar_SetString("cgt_script", "2:set cgt_seen 2;3:set cgt_seen 3");
  clc.serverMessageSequence = 10;
  clc.serverCommandSequence = 0;
  CL_InitCGame();
  Printed();
  Cbuf_Setup();
  ReceiveCommand("print hello");
  for (int n = 11; n <= 12; ++n) {
    clSnapshot_t &snap = cl.snapshots[n & (PACKET_BACKUP - 1)];
    snap = {};
    snap.valid = 1;
    snap.messageNum = n;
    snap.serverTime = 100 * n;
    snap.serverCommandNum = 1;
    snap.parseEntitiesNum = cl.parseEntitiesNum;
    cl.snap = snap;
  }
  CL_CGameDrawActiveFrame(0);
  EXPECT_EQ(Printed(), "cgt snap 11 1100 0 0\ncgt cmd 1 1 print hello\ncgt snap 12 1200 0 0\n");
  char pending[256];
  Cbuf_CopyPending(pending, sizeof(pending));
  EXPECT_STREQ(pending, "set cgt_seen 2\n");
  Cbuf_Setup();
}

}  // namespace
}  // namespace xorm_test
