// Preparing for a local map load and leaving a server.
#include <gtest/gtest.h>

#include "support/client_fixture.h"

namespace xorm_test {
namespace {

using ClientLeave = ClientFixture;

// A client whose server name is "localhost" keeps its connection through a local map load: it
// drops back to CLS_CONNECTED with an empty game state and server message, but holds the same
// challenge. The second spelling requires a comparison that ignores case.
TEST_F(ClientLeave, LocalMapLoadKeepsALocalConnection) {
  StartClient();
  for (const char *name : {"localhost", "LocalHost"}) {
    SCOPED_TRACE(name);
    Connect(CLS_ACTIVE);
    Orv_strncpyz(cls.servername, name, sizeof(cls.servername));
    clc.challenge = 1234;
    cl.gameState.dataCount = 77;
    Orv_strncpyz(clc.serverMessage, "hello", sizeof(clc.serverMessage));
    CL_BeginLocalMapLoad();
    EXPECT_EQ(cls.state, CLS_CONNECTED);
    EXPECT_EQ(clc.challenge, 1234);  // the connection stays
    EXPECT_EQ(cl.gameState.dataCount, 0);
    EXPECT_STREQ(clc.serverMessage, "");
    EXPECT_EQ(clc.lastPacketSentTime, -9999);
  }
}

// Connect leaves a server name other than "localhost", so here the load must drop that connection
// and begin a new one over loopback.
TEST_F(ClientLeave, LocalMapLoadOtherwiseLeavesAndConnectsLocally) {
  StartClient();
  Connect(CLS_ACTIVE);
  clc.challenge = 1234;
  int frames = cls.framecount;
  CL_BeginLocalMapLoad();
  EXPECT_EQ(cls.state, CLS_CHALLENGING);
  EXPECT_STREQ(cls.servername, "localhost");
  EXPECT_EQ(clc.challenge, 0);               // the old connection is gone
  EXPECT_EQ(clc.connectTime, cls.realtime);  // the first "connect" went at once
  EXPECT_EQ(clc.connectPacketCount, 1);
  EXPECT_EQ(clc.serverAddress.type, ADDR_LOOPBACK);
  // Exactly one more frame is counted during the call; none or two would fail.
  EXPECT_EQ(cls.framecount, frames + 1);
}

// With "dedicated" set, the load stops after the disconnect: the server name stays as it was and
// no local connection begins.
TEST_F(ClientLeave, DedicatedServerOnlyResetsTheState) {
  StartClient();
  Connect(CLS_ACTIVE);
  Cvar_SetString("dedicated", "1");
  CL_BeginLocalMapLoad();
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
  EXPECT_STREQ(cls.servername, "remote:27960");
}

TEST_F(ClientLeave, LeavingSaysGoodbyeAndClearsTheConnection) {
  StartClient();
  Connect(CLS_ACTIVE);
  // Set to 0 first, so that the 1 read below can only come from leaving.
  Cvar_SetString("sv_cheats", "0");
  Cmd_AddCommand("modulecmd", nullptr);
  EXPECT_EQ(CL_LeaveServer(0), 0);
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  EXPECT_EQ(clc.serverAddress.type, ADDR_BAD);
  EXPECT_EQ(clc.reliableSequence, 0);
  EXPECT_STREQ(Cvar_StringValue("sv_cheats"), "1");
  EXPECT_EQ(Commands().count("modulecmd"), 0u);
}

// Three packets go out only from a client that is connected or active and plays no demo.
TEST_F(ClientLeave, GoodbyePacketsOnlyToAConnectedServer) {
  StartClient();
  struct {
    clState_t state;
    int demo;
    int packets;
  } cases[] = {{CLS_ACTIVE, 0, 3},
               {CLS_CONNECTED, 0, 3},
               {CLS_ACTIVE, 1, 0},
               {CLS_CHALLENGING, 0, 0},
               {CLS_CINEMATIC, 0, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " demo " << c.demo);
    Connect(c.state);
    clc.demoplaying = c.demo;
    // The counter runs on through the cases, so each one compares with its own start.
    int before = clg.packetsWritten;
    CL_LeaveServer(0);
    EXPECT_EQ(clg.packetsWritten - before, c.packets);
  }
}

// The return value is 1 only for the call that puts the saved directory back. That uses up the
// saved mark, so a second leave finds nothing to restore.
TEST_F(ClientLeave, LeavingRestoresASavedGameDirectoryOnce) {
  StartClient();
  Connect(CLS_ACTIVE);
  clg.savedGameDirSet = 1;
  Orv_strncpyz(clg.savedGameDir, "oldgame", sizeof(clg.savedGameDir));
  Cvar_SetString("fs_game", "servergame");
  EXPECT_EQ(CL_LeaveServer(0), 1);
  EXPECT_STREQ(Cvar_StringValue("fs_game"), "oldgame");
  EXPECT_EQ(CL_LeaveServer(0), 0);
}

// The keep flag serves one leave: fs_game stays, the result is 0, and the flag is cleared.
TEST_F(ClientLeave, KeepFlagLeavesTheGameDirectoryAlone) {
  StartClient();
  clg.savedGameDirSet = 1;
  Orv_strncpyz(clg.savedGameDir, "oldgame", sizeof(clg.savedGameDir));
  clg.keepGameDir = 1;
  EXPECT_EQ(CL_LeaveServer(0), 0);
  EXPECT_STREQ(Cvar_StringValue("fs_game"), kGameDir);
  EXPECT_EQ(clg.keepGameDir, 0);
}

TEST_F(ClientLeave, NestedOrStoppedLeaveDoesNothing) {
  EXPECT_EQ(CL_LeaveServer(0), 0);  // the client does not run
  StartClient();
  Connect(CLS_ACTIVE);
  // Stands for a leave already under way; a nested call must return before it touches the state.
  clg.leaving = 1;
  EXPECT_EQ(CL_LeaveServer(0), 0);
  EXPECT_EQ(cls.state, CLS_ACTIVE);
  // Cleared again so that a later leave is not refused as well.
  clg.leaving = 0;
}

}  // namespace
}  // namespace xorm_test
