// The screen update: the layers of each connection state, stereo, the
// pacing of repeated updates in one client frame and the debug graph.
#include <gtest/gtest.h>

#include <algorithm>

#include "client/screen_fixture.h"

namespace xorm_test {
namespace {

class ScreenUpdate : public ScreenFixture {
 protected:
  enum Interface { kNone, kLoaded, kFullscreen };
  // No interface module, or the test module, whose menu covers the screen
  // for kFullscreen.
  void SetInterface(Interface ui) {
    CL_StopInterface();
    if (ui != kNone) {
      InstallTestUI(ui == kFullscreen ? "fullscreen" : "log");
      CL_StartInterface();
    }
    Printed();
    renderer_.ClearLog();
  }
  // The interface entries called since the last call.
  std::string Entries() {
    std::string text;
    for (const std::string &line : Lines(Printed())) {
      if (line.rfind("uit ", 0) == 0) text += line + "\n";
    }
    return text;
  }
  // The renderer calls that begin and finish frames and hold the back end
  // back, among the 2D calls of Trace().
  std::string FrameTrace() const {
    std::string out;
    for (const RendererCall &c : renderer_.Calls()) {
      if (c.slot == 21) out += "<begin " + c.args + ">";
      if (c.slot == 22) out += "<finish>";
      if (c.slot == 31) out += "<limit>";
    }
    return out;
  }
  // What the console alone draws now, as Trace() shows it (the log is
  // cleared first).
  std::string ConsoleLayer() {
    renderer_.ClearLog();
    Con_Draw();
    return Trace();
  }
  void SetUp() override {
    ScreenFixture::SetUp();
    Con_SetLocalTimeSource([](localTime_t *out) -> int64_t {
      *out = {};
      return 0;
    });
  }
};

TEST_F(ScreenUpdate, LayersByConnectionState) {
  const char *const bars = "{0 0 0 1}[0 0 1280 800 9]{}";
  struct Row {
    const char *what;
    clState_t state;
    Interface ui;
    int width, height;
    int catchUi;
    const char *entries;
    bool bars, silenced;
  } rows[] = {
      {"menu in a 16:10 window", CLS_DISCONNECTED, kLoaded, 1280, 800, 0, "uit menu 1\n", true,
       true},
      {"menu in a 4:3 window", CLS_DISCONNECTED, kLoaded, 1024, 768, 0, "uit menu 1\n", false,
       true},
      {"no interface module", CLS_DISCONNECTED, kNone, 1280, 800, 0, "", false, false},
      {"connecting", CLS_CONNECTING, kLoaded, 1280, 800, 0, "uit refresh 500\nuit connect 0\n",
       true, false},
      {"challenging", CLS_CHALLENGING, kLoaded, 640, 480, 0, "uit refresh 500\nuit connect 0\n",
       false, false},
      {"connected", CLS_CONNECTED, kLoaded, 1280, 800, 0, "uit refresh 500\nuit connect 0\n", true,
       false},
      {"loading: the connect screen as overlay", CLS_LOADING, kLoaded, 1280, 800, 0,
       "uit refresh 500\nuit connect 1\n", false, false},
      {"primed", CLS_PRIMED, kLoaded, 1280, 800, 0, "uit refresh 500\nuit connect 1\n", false,
       false},
      {"active: the game, no bars", CLS_ACTIVE, kLoaded, 1280, 800, 0, "", false, false},
      {"active under a full-screen menu", CLS_ACTIVE, kFullscreen, 1280, 800, 0, "", true, false},
      {"connected under a full-screen menu", CLS_CONNECTED, kFullscreen, 1280, 800, 0, "", true,
       false},
      {"menu open over the game", CLS_ACTIVE, kLoaded, 1280, 800, 1, "uit refresh 500\n", false,
       false},
      {"cinematic", CLS_CINEMATIC, kLoaded, 1280, 800, 0, "", false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    SetInterface(r.ui);
    Key_SetCatcherMask(r.catchUi ? CATCH_UI : 0);
    cls.state = r.state;
    cls.realtime = 500;
    cls.framecount++;
    Window(r.width, r.height);
    renderer_.ClearLog();
    sound_.ClearLog();
    SCR_UpdateScreen();
    EXPECT_EQ(Entries(), r.entries);
    EXPECT_EQ(FrameTrace(), r.ui == kNone ? "" : "<begin 0><finish>");
    std::vector<int> sounds = sound_.Slots();
    EXPECT_EQ(std::count(sounds.begin(), sounds.end(), 6), r.silenced ? 1 : 0);
    // The console comes last, over the other layers.
    std::string trace = Trace();
    EXPECT_EQ(trace, (r.bars ? bars : "") + (r.ui == kNone ? "" : ConsoleLayer()));
  }
  Key_SetCatcherMask(0);
}

TEST_F(ScreenUpdate, UnknownStateIsFatal) {
  SetInterface(kLoaded);
  cls.state = CLS_RESERVED;
  EXPECT_EXIT(SCR_UpdateScreen(), ::testing::ExitedWithCode(1),
              "SCR_DrawScreenField: bad cls.state");
}

TEST_F(ScreenUpdate, StereoDrawsTwoFieldsAndSpeedsGetTheTimes) {
  SetInterface(kLoaded);
  cls.state = CLS_ACTIVE;
  cls.glconfig.stereoEnabled = 1;
  SCR_UpdateScreen();
  EXPECT_EQ(FrameTrace(), "<begin 1><begin 2><finish>");
  cls.glconfig.stereoEnabled = 0;
  Cvar_Get("r_anaglyphMode", "0", 0);
  Cvar_SetString("r_anaglyphMode", "1");
  renderer_.ClearLog();
  cls.framecount++;
  SCR_UpdateScreen();
  EXPECT_EQ(FrameTrace(), "<begin 1><begin 2><finish>");
  Cvar_SetString("r_anaglyphMode", "0");

  // The recording renderer writes 0 to the times it is handed.
  Cvar_Get("com_speeds", "0", 0);
  frontEndMsec = backEndMsec = 77;
  cls.framecount++;
  SCR_UpdateScreen();
  EXPECT_EQ(frontEndMsec, 77);
  Cvar_SetString("com_speeds", "1");
  cls.framecount++;
  SCR_UpdateScreen();
  EXPECT_EQ(frontEndMsec, 0);
  EXPECT_EQ(backEndMsec, 0);
  Cvar_SetString("com_speeds", "0");
}

// The first update of a client frame always runs; a repeat in the same
// frame marks the time, and one less than 16 ms after the mark only queues.
TEST_F(ScreenUpdate, RepeatedUpdatesInOneClientFrameArePaced) {
  SetInterface(kLoaded);
  cls.state = CLS_ACTIVE;
  struct Step {
    int advance, newFrame;
    bool limited;
  } steps[] = {{0, 1, false}, {5, 0, false}, {5, 0, true},  {10, 0, true}, {1, 0, false},
               {15, 0, true}, {1, 0, false}, {0, 1, false}, {0, 0, false}, {0, 0, true}};
  int n = 0;
  for (const Step &s : steps) {
    SCOPED_TRACE(n++);
    TestClock::Advance(s.advance);
    cls.framecount += s.newFrame;
    renderer_.ClearLog();
    SCR_UpdateScreen();
    EXPECT_EQ(FrameTrace(), s.limited ? "<limit><begin 0><finish>" : "<begin 0><finish>");
  }
}

TEST_F(ScreenUpdate, NothingBeforeStartup) {
  SCR_ResetForTests();
  SetInterface(kLoaded);
  cls.state = CLS_DISCONNECTED;
  SCR_UpdateScreen();
  EXPECT_TRUE(renderer_.Calls().empty());
  EXPECT_EQ(Entries(), "");
}

TEST_F(ScreenUpdate, RecordingNotice) {
  SetInterface(kLoaded);
  cls.state = CLS_ACTIVE;
  Window(640, 480);
  clc.demorecording = 1;
  Com_TruncateMiddle(clc.recordNameShort, "demos/demo1");  // as recording keeps it
  clc.recordfile = FS_FOpenFileWrite("demos/demo1.tmp");
  ASSERT_NE(clc.recordfile, 0);
  std::string bytes(123456, 'x');
  FS_Write(bytes.data(), (int)bytes.size(), clc.recordfile);
  SCR_UpdateScreen();
  const std::string text = "RECORDING demo1: 120k";
  std::vector<Pic> pics = Pics();
  std::string trace = Trace();  // the notice, then the console's (empty) recent lines
  EXPECT_EQ(trace, "{0 0 0 1}RECORDINGdemo1:120k{1 1 1 1}RECORDINGdemo1:120k{}" + ConsoleLayer());
  ASSERT_FALSE(pics.empty());
  Pic first = pics[pics.size() / 2];  // the text pass's 'R'
  EXPECT_EQ(first.x, 320 - 4 * (int)text.size());
  EXPECT_EQ(first.y, 20);
  EXPECT_EQ(first.w, 8);
  EXPECT_EQ(first.h, 8);

  // Colour codes in the name do not colour it; a single-player demo that
  // the interface records shows nothing.
  Com_TruncateMiddle(clc.recordNameShort, "demos/^1d");
  renderer_.ClearLog();
  cls.framecount++;
  SCR_UpdateScreen();
  trace = Trace();
  EXPECT_EQ(trace, "{0 0 0 1}RECORDINGd:120k{1 1 1 1}RECORDINGd:120k{}" + ConsoleLayer());
  clc.spDemoRecording = 1;
  renderer_.ClearLog();
  cls.framecount++;
  SCR_UpdateScreen();
  trace = Trace();
  EXPECT_EQ(trace, ConsoleLayer());
  FS_Close(clc.recordfile);
  clc.recordfile = 0;
  clc.demorecording = clc.spDemoRecording = 0;
}

TEST_F(ScreenUpdate, DebugGraphBars) {
  struct Case {
    const char *what;
    int shift, scale, height;
    float sample;
    int bar;  // -1: no bars at all
  } cases[] = {
      {"negative shift wraps up", -40, 1, 32, 0, 24},
      {"tall sample wraps down", 0, 1, 32, 40, 8},
      {"scaled", 0, 2, 32, 5, 10},
      {"small negative", 0, 1, 32, -1, 31},
      {"huge sample", 0, 1, 32, 1e30f, 31},
      {"zero height draws only the strip", 0, 1, 0, 5, -1},
      {"negative height", -40, 1, -8, 5, -1},
  };
  Window(64, 48);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SCR_ResetForTests();
    Cvar_SetString("graphshift", std::to_string(c.shift).c_str());
    Cvar_SetString("graphscale", std::to_string(c.scale).c_str());
    Cvar_SetString("graphheight", std::to_string(c.height).c_str());
    for (int i = 0; i < 64; i++) SCR_PlotDebugValue(c.sample);
    renderer_.ClearLog();
    SCR_DrawDebugPlot();
    std::vector<std::string> draws = renderer_.ArgsOf(18);
    ASSERT_FALSE(draws.empty());
    Pic strip = ParsePic(draws[0]);
    EXPECT_EQ(strip.y, 48 - c.height);
    EXPECT_EQ(strip.w, 64);
    EXPECT_EQ(strip.h, c.height);
    if (c.bar < 0) {
      EXPECT_EQ(draws.size(), 1u);
      continue;
    }
    ASSERT_EQ(draws.size(), 65u);
    for (size_t i = 1; i < draws.size(); i++) {
      Pic bar = ParsePic(draws[i]);
      EXPECT_EQ(bar.h, c.bar);
      EXPECT_EQ(bar.y, 48 - c.bar);
    }
  }
}

TEST_F(ScreenUpdate, GraphShowsNewestSampleOnTheRight) {
  Window(4, 48);
  SCR_PlotDebugValue(3);
  SCR_PlotDebugValue(7);
  SetInterface(kLoaded);
  cls.state = CLS_ACTIVE;
  Cvar_SetString("debuggraph", "1");
  SCR_UpdateScreen();
  Cvar_SetString("debuggraph", "0");
  std::string trace = Trace();  // the graph over the console's layer
  EXPECT_EQ(trace, ConsoleLayer() +
                       "{0 0 0 1}[0 16 4 32 9]{}[3 41 1 7 9][2 45 1 3 9][1 48 1 0 9][0 48 1 0 9]");
  // The ring holds 1024 samples; older ones are overwritten in turn.
  for (int i = 0; i < 1024; i++) SCR_PlotDebugValue(i % 2 ? 1 : 2);
  renderer_.ClearLog();
  SCR_DrawDebugPlot();
  EXPECT_EQ(Trace(), "{0 0 0 1}[0 16 4 32 9]{}[3 47 1 1 9][2 46 1 2 9][1 47 1 1 9][0 46 1 2 9]");
}

}  // namespace
}  // namespace xorm_test
