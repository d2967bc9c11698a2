// The client frame: the connection time-out, user-info changes and video
// pacing, driven by CL_RunFrame with chosen times.
#include <gtest/gtest.h>

#include "client/cl_avi_local.h"
#include "support/client_fixture.h"

namespace xorm_test {
namespace {

using ClientFrame = ClientFixture;

// The newlines belong to the console text; com_errorMessage holds the sentence without them.
constexpr const char *kTimedOut = "\nServer connection timed out.\n";

// A connected client whose last packet is older than cl_timeout seconds.
void GoQuiet() {
  // The first frame alone takes the client past the 5000 ms limit, so it counts as quiet frame one
  // and the loops that follow it start at 2.
  Cvar_SetString("cl_timeout", "5");
  CL_RunFrame(5001, 5001);
}

TEST_F(ClientFrame, TimeoutFiresOnTheSixthQuietFrame) {
  StartClient();
  Connect(CLS_ACTIVE);
  GoQuiet();
  // These four frames bring the count to five, which must still leave the client connected. The 10
  // ms frame after them is the sixth.
  for (int frame = 2; frame <= 5; frame++) CL_RunFrame(10, 10);
  EXPECT_EQ(cls.state, CLS_ACTIVE);
  EXPECT_EQ(Printed().find(kTimedOut), std::string::npos);
  CL_RunFrame(10, 10);
  EXPECT_NE(Printed().find(kTimedOut), std::string::npos);
  EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), "Server connection timed out.");
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
}

TEST_F(ClientFrame, AnyPacketRestartsTheTimeoutCount) {
  StartClient();
  Connect(CLS_ACTIVE);
  GoQuiet();
  for (int frame = 2; frame <= 5; frame++) CL_RunFrame(10, 10);
  clc.lastPacketTime = cls.realtime;  // a packet arrived
  CL_RunFrame(10, 10);
  EXPECT_EQ(cl.timeoutcount, 0);
  // Puts the last packet 6 seconds back, beyond the limit again. Five quiet frames are harmless if
  // the count restarted at zero; had the earlier ones been kept, the client would have dropped
  // here.
  clc.lastPacketTime = cls.realtime - 6000;
  for (int frame = 1; frame <= 5; frame++) CL_RunFrame(10, 10);
  EXPECT_EQ(cls.state, CLS_ACTIVE);
  EXPECT_EQ(Printed().find(kTimedOut), std::string::npos);
}

TEST_F(ClientFrame, PausedGameNeverTimesOut) {
  StartClient();
  Connect(CLS_ACTIVE);
  // Both the client's and the server's pause variables are set. The quiet time then grows to about
  // 25 seconds over 21 frames without the count leaving zero.
  Cvar_SetString("cl_paused", "1");
  Cvar_SetString("sv_paused", "1");
  GoQuiet();
  for (int frame = 0; frame < 20; frame++) CL_RunFrame(1000, 1000);
  EXPECT_EQ(cls.state, CLS_ACTIVE);
  EXPECT_EQ(cl.timeoutcount, 0);
}

TEST_F(ClientFrame, NoTimeoutBeforeConnectedOrDuringDemos) {
  StartClient();
  for (clState_t state : {CLS_CONNECTING, CLS_CHALLENGING, CLS_CINEMATIC}) {
    SCOPED_TRACE(state);
    Connect(state);
    GoQuiet();
    // With the frame in GoQuiet this makes seven quiet frames, one more than a connected client
    // survives.
    for (int frame = 0; frame < 6; frame++) CL_RunFrame(10, 10);
    EXPECT_EQ(cls.state, state);
  }
  Connect(CLS_ACTIVE);
  clc.demoplaying = 1;
  cl.snap.serverTime = 1 << 30;  // the demo's next message lies far ahead
  GoQuiet();
  for (int frame = 0; frame < 6; frame++) CL_RunFrame(10, 10);
  EXPECT_EQ(cls.state, CLS_ACTIVE);
}

TEST_F(ClientFrame, ChangedUserInfoIsQueuedOnceAndWaitsWhilePaused) {
  StartClient();
  Connect(CLS_ACTIVE);
  CL_RunFrame(10, 10);  // what start-up changed goes first
  int queued = clc.reliableSequence;
  Cvar_SetString("cl_paused", "1");
  // Changes the user info during the pause; the change has to stay pending and must not be lost.
  Cvar_SetUser("name", "Tester");
  CL_RunFrame(10, 10);
  EXPECT_EQ(clc.reliableSequence, queued);
  Cvar_SetString("cl_paused", "0");
  CL_RunFrame(10, 10);
  EXPECT_EQ(clc.reliableSequence, queued);  // the pause is not over before a snapshot
  // The modified flag keeps the client paused after the value has gone back to 0. Clearing it by
  // hand ends the pause without needing a snapshot.
  Cvar_SetModified("cl_paused", 0);
  CL_RunFrame(10, 10);
  // The second frame shows that the change is not queued again: the sequence may grow by one only.
  CL_RunFrame(10, 10);
  ASSERT_EQ(clc.reliableSequence, queued + 1);
  std::string sent = QueuedReliable().back();
  EXPECT_EQ(sent.substr(0, 10), "userinfo \"");
  EXPECT_NE(sent.find("\\name\\Tester"), std::string::npos) << sent;
  EXPECT_EQ(sent.back(), '"');
}

TEST_F(ClientFrame, OversizeUserInfoWarns) {
  StartClient();
  Connect(CLS_ACTIVE);
  CL_RunFrame(10, 10);
  Printed();
  // Five values of 250 characters make 1250 before the keys are added, so it is their sum that is
  // too long.
  std::string value(250, 'v');
  for (const char *name : {"name", "model", "headmodel", "team_model", "team_headmodel"})
    Cvar_SetUser(name, value.c_str());
  CL_RunFrame(10, 10);

  EXPECT_NE(Printed().find("^3WARNING: oversize userinfo, you might be not able to play on "
                           "remote server!\n"),
            std::string::npos);
}

TEST_F(ClientFrame, VideoPacingStepsByCaptureFrames) {
  StartClient();
  Connect(CLS_ACTIVE);
  cls.glconfig.vidWidth = cls.glconfig.vidHeight = 4;
  ASSERT_TRUE(CL_AviOpen("videos/pace.avi", 0));
  EXPECT_EQ(CL_VideoPacing(), 1);
  // 40 ms a frame is 25 frames a second. The 7 ms passed in has no effect on client time while a
  // capture is open.
  for (int frame = 0; frame < 3; frame++) {
    int before = cls.realtime;
    CL_RunFrame(7, 7);
    EXPECT_EQ(cls.realtime - before, 40);
    EXPECT_EQ(cls.frametime, 40);
  }
  // 30 frames a second: whole milliseconds, the fraction carried, so one
  // second of capture takes one second of client time.
  Cvar_SetString("cl_aviFrameRate", "30");
  int start = cls.realtime;
  for (int frame = 0; frame < 30; frame++) {
    int before = cls.realtime;
    CL_RunFrame(7, 7);
    int step = cls.realtime - before;
    EXPECT_TRUE(step == 33 || step == 34) << step;
  }
  EXPECT_NEAR(cls.realtime - start, 1000, 1);
  // Three frames at the first rate and thirty at the second: each client frame wrote one video
  // frame.
  EXPECT_EQ(avi.videoFrames, 33);
  // Without capture the frame time is the one given.
  EXPECT_TRUE(CL_AviClose());
  int before = cls.realtime;
  CL_RunFrame(7, 7);
  EXPECT_EQ(cls.realtime - before, 7);
}

TEST_F(ClientFrame, RealFrameTimeIsKeptAndSoundRunsOnIt) {
  StartClient();
  Cvar_SetString("timescale", "0.5");
  sound_.ClearLog();
  // The first argument is the scaled time and the second the real one. Sound gets the real 10 ms,
  // so a slowed game does not slow its clock.
  CL_RunFrame(5, 10);
  EXPECT_EQ(cls.realFrametime, 10);
  EXPECT_EQ(cls.frametime, 5);
  ASSERT_FALSE(sound_.Calls().empty());
  EXPECT_EQ(sound_.Calls().back().slot, 13);
  EXPECT_EQ(sound_.Calls().back().args, "10");
}

TEST_F(ClientFrame, NothingRunsWhileTheClientIsStopped) {
  // StartClient is deliberately not called, so the frame must return before it advances time or
  // the frame count.
  CL_RunFrame(10, 10);
  EXPECT_EQ(cls.realtime, 0);
  EXPECT_EQ(cls.framecount, 0);
}

}  // namespace
}  // namespace xorm_test
