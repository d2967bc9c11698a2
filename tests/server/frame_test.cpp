// The server frame on a started arena: game frames and the residual, the
// timescale floor, pause, level-time restarts, the delayed restart, info
// changes, pings and time-outs.
#include <string>
#include <vector>

#include "map_start_fixture.h"

namespace sv_test {
namespace {

// Records the arguments of every "map_restart" the command buffer runs.
std::vector<std::string> restarts;
void RecordRestart() { restarts.push_back(Cmd_ArgAt(1)); }

// Each test begins with the arena already running, the recorder installed for "map_restart" and
// the print buffer drained, so what Printed() returns comes from the test's own steps.
class FrameTest : public MapStartTest {
 protected:
  void SetUp() override {
    MapStartTest::SetUp();
    Cvar_Get("developer", "0", 0);
    Cvar_Get("cl_paused", "0", 0);
    Cvar_Get("sv_paused", "0", 0);
    Cvar_Get("dedicated", "0", 0);
    Cvar_Get("com_speeds", "0", 0);
    // The recorder stands in for the real command while the test runs.
    Cmd_Unregister("map_restart");
    // A restart the server queues now only leaves its argument in the list, so a test can count
    // restarts without the map being started again under it.
    Cmd_AddCommand("map_restart", RecordRestart);
    restarts.clear();
    Cbuf_Setup();
    // Start() answers with an error text, empty on success. A fatal failure here makes the
    // framework skip the test body, so no test runs on a server that did not come up.
    ASSERT_EQ(Start(), "");
    Printed();
  }
  void TearDown() override {
    // The real command goes back before the base class tears down; otherwise later tests in the
    // same process would still reach the recorder.
    Cmd_Unregister("map_restart");
    Cmd_AddCommand("map_restart", SV_MapRestart_f);
    Cbuf_Setup();
    MapStartTest::TearDown();
  }

  static int Count(const std::string &text, const std::string &needle) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      ++n;
    return n;
  }
  // A human whose packets arrive; a bot has the bot address kind.
  serverClient_t &Human(int slot, clientState_t state) {
    serverClient_t &client = Slot(slot, state);
    // A packet time equal to the server's clock means no silence yet. The time-out test overwrites
    // it with its own values.
    client.lastPacketTime = svs.time;
    // The name carries the slot number, so a broadcast such as "p2 ... timed out" tells which
    // client it is about.
    Orv_strncpyz(client.name, ("p" + std::to_string(slot)).c_str(), MAX_NAME_LENGTH);
    return client;
  }
};

TEST_F(FrameTest, RealTimeBecomesEightMillisecondFramesWithTheResidualCarried) {
  sv.timeResidual = 0;
  struct Step {
    int msec, frames, residual, wait;
  };
  // The steps build on one another. 5 ms is short of a frame and waits 3 more; another 5 makes 10,
  // one frame with 2 left; 20 more makes 22, two frames with 6 left; 2 more makes exactly 8, one
  // frame with nothing left.
  const Step steps[] = {{5, 0, 5, 3}, {5, 1, 2, 6}, {20, 2, 6, 2}, {2, 1, 0, 8}, {0, 0, 0, 8}};
  for (const Step &s : steps) {
    int level = sv.time, server = svs.time;
    SV_RunFrame(s.msec);
    std::string out = Printed();
    EXPECT_EQ(Count(out, "tg: frame "), s.frames) << s.msec << out;
    EXPECT_EQ(sv.time - level, 8 * s.frames);
    EXPECT_EQ(svs.time - server, 8 * s.frames);
    EXPECT_EQ(sv.timeResidual, s.residual);
    EXPECT_EQ(SV_TimeToNextFrame(), s.wait);
  }
  // A residual beyond one frame (a paused server's) gives no negative wait.
  sv.timeResidual = 30;
  // 8 - 30 would be -22; the wait is held at zero.
  EXPECT_EQ(SV_TimeToNextFrame(), 0);
}

TEST_F(FrameTest, TimescaleTooSmallForOneMillisecondIsRaised) {
  Cvar_SetString("developer", "1");
  // An 8 ms frame at this scale is far below one millisecond. The floor is 1/8 = 0.125, where a
  // frame still advances the clock by 1 ms.
  Cvar_SetString("timescale", "0.0001");
  sv.timeResidual = 0;
  int level = sv.time;
  SV_RunFrame(3);
  std::string out = Printed();
  EXPECT_NE(out.find("timescale adjusted to 0.125000\n"), std::string::npos) << out;
  EXPECT_FLOAT_EQ(Cvar_FloatValue("timescale"), 0.125f);
  EXPECT_EQ(sv.time - level, 3);  // frames of one millisecond this time
  // The raised scale stays in force: the 3 ms passed in are not scaled themselves, they are cut
  // into three frames of 1 ms, each leaving one trace line.
  SV_RunFrame(3);
  EXPECT_EQ(Count(Printed(), "tg: frame "), 3);
}

TEST_F(FrameTest, PauseHoldsTheServerOnlyWithFewerThanTwoHumans) {
  Cvar_SetString("cl_paused", "1");
  Human(0, CS_ACTIVE);
  // An active bot does not count, so the human in slot 0 is alone and the pause holds.
  Slot(1, CS_ACTIVE, ADDR_BOT);
  int level = sv.time;
  SV_RunFrame(100);
  EXPECT_EQ(sv.time, level);
  EXPECT_STREQ(Cvar_StringValue("sv_paused"), "1");

  // A human who is only connected, not yet in the game, already counts as the second one and lifts
  // the pause, although cl_paused is still 1.
  Human(2, CS_CONNECTED);
  SV_RunFrame(100);
  EXPECT_GT(sv.time, level);
  EXPECT_STREQ(Cvar_StringValue("sv_paused"), "0");
}

TEST_F(FrameTest, LevelTimeRestarts) {
  struct Case {
    int time;
    const char *levelTimeReset;
    bool human;
    const char *reason;  // nullptr: no restart
  };
  // The highest limit restarts the server whoever is connected. The 43200000 ms limit (twelve
  // hours) needs an empty server and sv_levelTimeReset at 0, and exactly 43200000 is not yet past
  // it. With the variable at 1 an empty server runs on beyond that, but no longer at 0x40000001.
  const Case cases[] = {
      {0x78000001, "1", true, "Restarting server due to time wrapping"},
      {0x78000001, "1", false, "Restarting server due to time wrapping"},
      {43200001, "0", false, "Restarting server"},
      {43200001, "0", true, nullptr},
      {43200001, "1", false, nullptr},
      {0x40000001, "1", false, "Restarting server"},
      {43200000, "0", false, nullptr},
  };
  for (const Case &c : cases) {
    // Brings the server up again if the case before left it down, so that each row starts from a
    // running arena.
    if (!Cvar_IntegerValue("sv_running")) ASSERT_EQ(Start(), "");
    Cvar_SetString("sv_levelTimeReset", c.levelTimeReset);
    // Clears clients left by earlier rows; only the row's own human may count.
    for (int i = 0; i < SV_ClientSlots(); ++i) svs.clients[i].state = CS_FREE;
    if (c.human) Human(0, CS_ACTIVE);
    sv.time = c.time;
    // With no residual, the single millisecond below cannot complete an 8 ms frame, so the level
    // time stays at the row's value.
    sv.timeResidual = 0;
    Printed();
    SV_RunFrame(1);
    std::string out = Printed();
    // Only a server with somebody connected shuts down before the restart.
    bool shutDown = out.find("----- Server Shutdown (") != std::string::npos;
    EXPECT_EQ(shutDown, c.reason != nullptr && c.human) << c.time << out;
    if (shutDown) EXPECT_NE(out.find(std::string("(") + c.reason + ")"), std::string::npos);
    // The restart is only queued by the frame. The map loads again when the command buffer runs,
    // which is why the output is examined in two parts.
    Cbuf_RunLines();
    out = Printed();
    bool restarted = out.find("Server: arena\n") != std::string::npos;
    EXPECT_EQ(restarted, c.reason != nullptr) << c.time << " " << c.levelTimeReset << out;
    // The new level counts from near zero instead of carrying the old time on.
    if (restarted) EXPECT_LT(sv.time, 1000);
  }
}

TEST_F(FrameTest, DelayedRestartRunsOnceWhenItsTimeIsReached) {
  sv.timeResidual = 0;
  // With the residual at 0, the first call leaves 1 ms waiting and the second makes 9: one frame,
  // which brings sv.time exactly to restartTime. The third call finds the time reached and queues
  // the restart.
  sv.restartTime = sv.time + 8;
  SV_RunFrame(1);  // not reached yet: a frame of the game
  Cbuf_RunLines();
  EXPECT_TRUE(restarts.empty());
  SV_RunFrame(8);
  Cbuf_RunLines();
  EXPECT_TRUE(restarts.empty());  // reached by that frame: due in the next
  int level = sv.time;
  SV_RunFrame(8);
  EXPECT_EQ(sv.time, level);  // the restart frame runs no game frame
  // Zero means that no restart is pending. Without this reset the last call of the test would
  // queue a second one.
  EXPECT_EQ(sv.restartTime, 0);
  Cbuf_RunLines();
  EXPECT_EQ(restarts, std::vector<std::string>{"0"});
  SV_RunFrame(8);
  Cbuf_RunLines();
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(FrameTest, ChangedServerInfoIsPublishedInTheNextFrame) {
  Cvar_SetString("sv_hostname", "frame test");
  Cvar_SetString("sv_pure", "0");
  // Setting a variable does not touch the configstring by itself; it still holds the old host name
  // until a frame runs.
  EXPECT_EQ(std::string(sv.configstrings[CS_SERVERINFO]).find("frame test"), std::string::npos);
  SV_RunFrame(1);
  EXPECT_NE(std::string(sv.configstrings[CS_SERVERINFO]).find("\\sv_hostname\\frame test"),
            std::string::npos);
  EXPECT_STREQ(sv.configstrings[CS_SYSTEMINFO], Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
  // Both change bits are cleared on publishing, so a bit found set later stands for a new change.
  EXPECT_EQ(cvar_changedFlags & (CVAR_SERVERINFO | CVAR_SYSTEMINFO), 0u);
}

TEST_F(FrameTest, PingsAverageAcknowledgedFrames) {
  struct Case {
    clientState_t state;
    netAddressType_t kind;
    std::vector<std::pair<int, int>> frames;  // sent, acknowledged
    int ping;
  };
  // The first row averages 10 and 30 to 20 and skips the frame whose acknowledgement time is 0. No
  // acknowledged frame gives 999, a round trip of 1100 is capped to 999, and a bot gets 0 whatever
  // its frames say.
  const Case cases[] = {
      {CS_ACTIVE, ADDR_IP4, {{100, 110}, {200, 230}, {300, 0}}, 20},
      {CS_ACTIVE, ADDR_IP4, {}, 999},
      {CS_ACTIVE, ADDR_IP4, {{100, 1200}}, 999},
      {CS_ACTIVE, ADDR_BOT, {{100, 150}}, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case &c = cases[i];
    serverClient_t &client = Slot(int(i), c.state, c.kind);
    // A slot without an entity is given 999 whatever its frames hold, so each row needs one to
    // show its average.
    client.gameEntity = SV_GentityForNumber(int(i));
    for (size_t f = 0; f < c.frames.size(); ++f) {
      client.frames[f].messageSent = c.frames[f].first;
      client.frames[f].messageAcked = c.frames[f].second;
    }
  }
  SV_CalcPings();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(svs.clients[i].ping, cases[i].ping) << i;
    if (cases[i].kind != ADDR_BOT)
      EXPECT_EQ(SV_GameClientForNumber(int(i))->localOnly0, cases[i].ping);
  }
  // Not in the game, or without an entity: unknown.
  svs.clients[0].state = CS_PRIMED;
  // Slot 3 is the bot: the missing entity is decided before the bot's ping of 0.
  svs.clients[3].gameEntity = nullptr;
  SV_CalcPings();
  EXPECT_EQ(svs.clients[0].ping, 999);
  EXPECT_EQ(svs.clients[3].ping, 999);
}

TEST_F(FrameTest, TimeOuts) {
  Cvar_SetString("developer", "1");
  Cvar_SetString("sv_timeout", "10");
  Cvar_SetString("sv_zombietime", "2");
  // The clock is set far enough from zero for all the packet times subtracted below to stay
  // positive. The two variables above are in seconds, so their limits are 10000 and 2000 ms.
  svs.time = 100000;

  serverClient_t &zombie = Human(0, CS_ZOMBIE);
  zombie.lastPacketTime = svs.time - 2001;
  serverClient_t &fresh = Human(1, CS_CONNECTED);
  fresh.awaitingFirstPacket = 1;
  // A client still waiting for its first packet has only 4000 ms, well short of sv_timeout, and is
  // one millisecond over.
  fresh.lastPacketTime = svs.time - 4001;
  fresh.netchan.remoteAddress.ip[0] = 127, fresh.netchan.remoteAddress.ip[3] = 9;
  serverClient_t &silent = Human(2, CS_ACTIVE);
  silent.lastPacketTime = svs.time - 10001;
  serverClient_t &future = Human(3, CS_ACTIVE);
  // A packet time ahead of the server's clock is pulled back to the present, not taken as silence.
  future.lastPacketTime = svs.time + 5000;

  SV_CheckTimeouts();
  std::string out = Printed();
  EXPECT_NE(out.find("Going from CS_ZOMBIE to CS_FREE for client 0\n"), std::string::npos) << out;
  EXPECT_EQ(zombie.state, CS_FREE);
  EXPECT_EQ(fresh.state, CS_FREE);
  // The silent arrival's address is held off for a while.
  EXPECT_EQ(SV_AddressRateLimit(&fresh.netchan.remoteAddress, 10, 1000), 1);
  EXPECT_EQ(future.lastPacketTime, svs.time);
  EXPECT_EQ(future.state, CS_ACTIVE);

  // The call above was the first check past the limit. The loop adds five more and looks at the
  // state before each, so the client must survive five checks and go on the sixth.
  for (int frame = 1; frame <= 5; ++frame) {
    EXPECT_EQ(silent.state, CS_ACTIVE) << frame;
    SV_CheckTimeouts();
  }
  EXPECT_EQ(silent.state, CS_FREE);  // on the sixth frame past sv_timeout
  // The reliable commands form a ring, and the sequence modulo its size is the newest entry. This
  // client is still active, so it received the notice about slot 2.
  const char *notice = future.reliableCommands[future.reliableSequence % MAX_RELIABLE_COMMANDS];
  EXPECT_STREQ(notice, "print \"p2^7 timed out\n\"");

  // A packet in between starts the count again; the bounds themselves hold.
  serverClient_t &again = Human(2, CS_ACTIVE);
  // The slot is reused and its count is left from the drop above, so it must be cleared by hand.
  again.timeoutCount = 0;
  again.lastPacketTime = svs.time - 10001;
  for (int frame = 0; frame < 5; ++frame) SV_CheckTimeouts();
  // A silence of exactly 10000 ms is still within the limit and sets the count back to zero. Five
  // checks before it and five after make ten, but never six in a row.
  again.lastPacketTime = svs.time - 10000;
  SV_CheckTimeouts();
  again.lastPacketTime = svs.time - 10001;
  for (int frame = 0; frame < 5; ++frame) SV_CheckTimeouts();
  // This has to be examined here, as the next SV_CheckTimeouts() would be the sixth in a row for
  // this slot.
  EXPECT_EQ(again.state, CS_ACTIVE);
  serverClient_t &waiting = Human(1, CS_CONNECTED);
  waiting.awaitingFirstPacket = 1;
  waiting.lastPacketTime = svs.time - 4000;
  serverClient_t &recent = Human(0, CS_ZOMBIE);
  recent.lastPacketTime = svs.time - 2000;
  SV_CheckTimeouts();
  EXPECT_EQ(waiting.state, CS_CONNECTED);
  EXPECT_EQ(recent.state, CS_ZOMBIE);
}

}  // namespace
}  // namespace sv_test
