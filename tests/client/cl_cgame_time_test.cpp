// The drawing time: activation at the first snapshot, the nudge, the
// offset's corrections, pauses and time demos, with chosen clocks.
#include <gtest/gtest.h>

#include "support/client_fixture.h"

namespace xorm_test {
namespace {

class GameTime : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    Connect(CLS_ACTIVE);
    cls.realtime = 10000;
    cl.snap.valid = 1;
    cl.snap.serverTime = 5000;
    cl.serverTimeDelta = -5000;
  }
};

TEST_F(GameTime, FirstSnapshotActivates) {
  cls.state = CLS_PRIMED;
  cl.newSnapshots = 1;
  cl.snap.snapFlags = 2;  // not yet active on the server
  CL_SetCGameTime();
  EXPECT_EQ(cls.state, CLS_PRIMED);
  cl.newSnapshots = 1;
  cl.snap.snapFlags = 0;
  Cvar_SetString("activeAction", "echo hi");
  CL_SetCGameTime();
  EXPECT_EQ(cls.state, CLS_ACTIVE);
  EXPECT_EQ(cl.serverTimeDelta, 5000 - 10000);
  EXPECT_STREQ(Cvar_StringValue("activeAction"), "");
}

TEST_F(GameTime, Nudge) {
  struct {
    const char *autoNudge;
    std::vector<int> pings;
    int nudge;
  } const cases[] = {
      {"0.5", {40, 60, 80, 0, 999}, -30},
      {"0.5", {40, 61}, -25},
      {"0.5", {}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.nudge);
    for (auto &snap : cl.snapshots) snap.ping = 0;
    for (size_t i = 0; i < c.pings.size(); ++i) cl.snapshots[i].ping = c.pings[i];
    Cvar_SetString("cl_autoNudge", c.autoNudge);
    cl.oldServerTime = 0;
    cl.oldFrameServerTime = 0;
    CL_SetCGameTime();
    EXPECT_EQ(cl.serverTime, 10000 - 5000 - c.nudge);
  }
  // A fixed nudge draws earlier, but never before the previous frame.
  Cvar_SetString("cl_autoNudge", "0");
  Cvar_SetString("cl_timeNudge", "20");
  cl.oldServerTime = 0;
  CL_SetCGameTime();
  EXPECT_EQ(cl.serverTime, 5000 - 20);
  cl.oldServerTime = 4990;
  CL_SetCGameTime();
  EXPECT_EQ(cl.serverTime, 4990);
}

TEST_F(GameTime, OffsetCorrections) {
  struct {
    int away;  // the new snapshot's offset minus the current one
    const char *timescale;
    int extrapolated;
    int delta;  // the offset afterwards, relative to -5000
    const char *printed;
  } const cases[] = {
      {501, "1", 0, 501, "<RESET> -4499 "},
      {500, "1", 0, 250, "<FAST> -4750 "},
      {100, "1", 0, 1, ""},
      {100, "1", 1, -2, ""},
      {100, "0.5", 0, 0, ""},
      {-500, "0.5", 0, -250, "<FAST> -5250 "},
  };
  Cvar_SetString("cl_showTimeDelta", "1");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.away);
    Cvar_SetString("timescale", c.timescale);
    cl.serverTimeDelta = -5000;
    cl.oldServerTime = 0;
    cl.oldFrameServerTime = 0;
    cl.snap.serverTime = 5000 + c.away;
    cl.newSnapshots = 1;
    cl.extrapolatedSnapshot = c.extrapolated;  // an earlier frame drew past a snapshot
    Printed();
    CL_SetCGameTime();
    EXPECT_EQ(cl.serverTimeDelta, -5000 + c.delta);
    std::string printed = Printed();
    if (c.printed[0] == '<') EXPECT_EQ(printed.rfind(c.printed, 0), 0u) << printed;
  }
}

TEST_F(GameTime, DropsAndTimeDemos) {
  cl.oldFrameServerTime = 5001;
  EXPECT_EQ(DropMessage([] { CL_SetCGameTime(); }), "cl.snap.serverTime < cl.oldFrameServerTime");

  Connect(CLS_ACTIVE);
  cl.snap.valid = 0;
  EXPECT_EQ(DropMessage([] { CL_SetCGameTime(); }), "CL_SetCGameTime: !cl.snap.valid");

  // A time demo advances 50 ms per frame whatever the clock says.
  Connect(CLS_ACTIVE);
  cl.snap.valid = 1;
  cl.snap.serverTime = 100000;
  clc.demoplaying = 1;
  clc.timeDemoBaseTime = 1000;
  Cvar_SetString("timedemo", "1");
  for (int frame = 1; frame <= 3; ++frame) {
    cls.realtime += 7 * frame;
    CL_SetCGameTime();
    EXPECT_EQ(cl.serverTime, 1000 + 50 * frame);
  }
  // Frozen at timescale 0: the drawing time stands, the offset shrinks.
  Cvar_SetString("timedemo", "0");
  Cvar_SetString("timescale", "0");
  int before = cl.serverTime, delta = cl.serverTimeDelta;
  cls.frametime = 16;
  CL_SetCGameTime();
  EXPECT_EQ(cl.serverTime, before);
  EXPECT_EQ(cl.serverTimeDelta, delta - 16);
  clc.demoplaying = 0;
}

}  // namespace
}  // namespace xorm_test
