// Cinematic slots: opening and sharing, the 30 frames a second clock, the
// shared decoder's switching, shader videos, holding, looping and finishing,
// the full-screen cinematic and its command, drawing and uploading, and
// handles from modules and the renderer.
#include <climits>
#include <string>

#include "client/cin_local.h"
#include "core/cgame_abi.h"
#include "support/client_fixture.h"
#include "support/roq_writer.h"

namespace {

using xorm_test::DropMessage;
using xorm_test::PrintCapture;
using xorm_test::RendererCall;
using xorm_test::Roq2x2;
using xorm_test::Roq4x4;
using xorm_test::RoqWriter;
using xorm_test::TestClock;
using xorm_test::VqStream;

class CinSlots : public xorm_test::ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    InstallTestUI();
    StartClient();
    CL_SetClock(Clock);
    tick_ = 0;
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
    Cvar_SetString("developer", "1");
    renderer_.ClearLog();
  }

  // The client clock; with ticking set, every reading moves it 1 ms on (a
  // wait for a frame sees time pass).
  static int Clock() {
    TestClock::Advance(tick_);
    return TestClock::Now();
  }
  static inline int tick_;

  static int LabelY(int k) { return 20 + 10 * k; }

  // A size x size cinematic of `frames` frames; frame k is painted all in
  // codebook entry k % 16, each entry a grey of its own.
  static std::string Movie(int frames, int fps = 30, int size = 16) {
    RoqWriter w(fps);
    w.Info(size, size);
    std::vector<Roq2x2> e2;
    std::vector<Roq4x4> e4;
    for (int k = 0; k < 16; k++) {
      uint8_t y = (uint8_t)LabelY(k);
      e2.push_back({{y, y, y, y}, 128, 128});
      e4.push_back({{(uint8_t)k, (uint8_t)k, (uint8_t)k, (uint8_t)k}});
    }
    w.Codebook(e2, e4);
    const int cells = (size / 8) * (size / 8);
    for (int k = 0; k < frames; k++) w.Video(VqStream().Repeat(cells, 2, {k % 16}));
    return w.Bytes();
  }

  void WriteVideo(const std::string &name, const std::string &bytes) const {
    dir().Write(std::string("base/") + kGameDir + "/video/" + name, bytes);
  }

  // The number of the frame the slot shows (its entry), -1 for none.
  static int Shown(int handle) {
    const uint8_t *p = cinSlots[handle].image;
    if (!p) return -1;
    for (int k = 0; k < 16; k++) {
      uint8_t rgba[4];
      CIN_YuvToRgba(LabelY(k), 128, 128, rgba);
      if (!memcmp(p, rgba, 4)) return k;
    }
    return -2;
  }

  // Runs the handle at the time and returns its status.
  static int RunAt(int handle, int time) {
    TestClock::Set(time);
    return CIN_RunCinematic(handle);
  }

  static std::string Queued() {
    char text[4096];
    Cbuf_CopyPending(text, sizeof(text));
    Cbuf_Setup();
    return text;
  }

  static int OpenFiles() {
    int open = 0;
    for (const cinematicSlot_t &slot : cinSlots) open += slot.fileHandle != 0;
    return open;
  }

  void Command(const std::string &line) {
    tick_ = 1;
    Cmd_ExecuteLine(line.c_str());
    tick_ = 0;
  }
};

// Frames are due at 30 a second from the start, whatever rate the file
// states; at its end a slot is finished and freed.
TEST_F(CinSlots, FramesAdvanceAtThirtyASecond) {
  for (int fps : {15, 30, 60}) {
    SCOPED_TRACE(fps);
    WriteVideo("clock.roq", Movie(10, fps));
    TestClock::Set(5000);
    int h = CIN_PlayCinematic("clock.roq", 0, 0, 640, 480, 0);
    ASSERT_EQ(h, 0);
    struct {
      int elapsed, frames, shown;
    } steps[] = {{0, 0, -1}, {33, 0, -1}, {34, 1, 0}, {100, 3, 2}, {334, 10, 9}};
    for (const auto &s : steps) {
      EXPECT_EQ(RunAt(h, 5000 + s.elapsed), CIN_PLAYING) << s.elapsed;
      EXPECT_EQ(cinSlots[h].frameCount, s.frames) << s.elapsed;
      EXPECT_EQ(Shown(h), s.shown) << s.elapsed;
    }
    PrintCapture capture;
    EXPECT_EQ(RunAt(h, 5400), CIN_AT_END);
    EXPECT_NE(capture.Text().find("finished cinematic\n"), std::string::npos);
    EXPECT_EQ(cinSlots[h].fileName[0], 0);
    EXPECT_EQ(OpenFiles(), 0);
    EXPECT_EQ(CIN_RunCinematic(h), CIN_AT_END);
  }
}

// Modules asking for the same file share its slot; the system flag always
// opens another; a name with a path is taken as it is.
TEST_F(CinSlots, SameFileSharesOneHandle) {
  WriteVideo("a.roq", Movie(2));
  WriteVideo("b.roq", Movie(2));
  PrintCapture capture;
  int a = CIN_PlayCinematic("a.roq", 0, 0, 100, 100, 0);
  EXPECT_NE(capture.Text().find("CIN_PlayCinematic( a.roq )\n"), std::string::npos);
  EXPECT_NE(capture.Text().find("trFMV::play(), playing video/a.roq\n"), std::string::npos);
  EXPECT_EQ(CIN_PlayCinematic("a.roq", 5, 5, 50, 50, CIN_LOOP), a);
  EXPECT_EQ(CIN_PlayCinematic("video/a.roq", 5, 5, 50, 50, 0), a);
  EXPECT_EQ(cinSlots[a].width, 100);  // the second caller changed nothing
  EXPECT_EQ(cinSlots[a].looping, 0);
  int b = CIN_PlayCinematic("b.roq", 0, 0, 100, 100, 0);
  EXPECT_NE(b, a);
  int again = CIN_PlayCinematic("a.roq", 0, 0, 640, 480, CIN_SYSTEM);
  EXPECT_NE(again, a);
  EXPECT_NE(again, b);
  EXPECT_EQ(OpenFiles(), 3);
}

// One decoder serves all slots: running another slot restarts its file,
// so two cinematics run in turn each start over; one alone plays on.
TEST_F(CinSlots, AlternatingTwoCinematicsRestartsEach) {
  WriteVideo("a.roq", Movie(30));
  WriteVideo("b.roq", Movie(30));
  TestClock::Set(1000);
  int a = CIN_PlayCinematic("a.roq", 0, 0, 640, 480, 0);
  int b = CIN_PlayCinematic("b.roq", 0, 0, 640, 480, 0);
  // b opened last and is current: it plays on.
  RunAt(b, 1000);
  RunAt(b, 1100);
  EXPECT_EQ(Shown(b), 2);
  RunAt(b, 1200);
  EXPECT_EQ(Shown(b), 5);
  // a starts over when run, and so does b after it.
  EXPECT_EQ(RunAt(a, 1300), CIN_PLAYING);
  EXPECT_EQ(cinSlots[a].frameCount, -1);
  RunAt(a, 1300);
  RunAt(a, 1400);
  EXPECT_EQ(Shown(a), 2);
  EXPECT_EQ(RunAt(b, 1500), CIN_PLAYING);
  EXPECT_EQ(cinSlots[b].frameCount, -1);
  RunAt(b, 1500);
  RunAt(b, 1600);
  EXPECT_EQ(Shown(b), 2);
  EXPECT_EQ(cinCurrentSlot, b);
}

// A shader's video skips the time nobody ran it; another slot catches up.
TEST_F(CinSlots, ShaderVideoResumesAfterAGap) {
  WriteVideo("wall.roq", Movie(100));
  struct {
    int flags, framesAfterGap;
  } cases[] = {{CIN_SHADER, 4}, {0, 34}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.flags);
    TestClock::Set(1000);
    int h = CIN_PlayCinematic("wall.roq", 0, 0, 64, 64, c.flags);
    RunAt(h, 1000);
    RunAt(h, 1050);
    RunAt(h, 1100);
    EXPECT_EQ(cinSlots[h].frameCount, 3);
    RunAt(h, 2100);  // a second later
    RunAt(h, 2134);
    EXPECT_EQ(cinSlots[h].frameCount, c.framesAfterGap);
    // A short pause is played through.
    RunAt(h, 2200);
    EXPECT_EQ(cinSlots[h].frameCount, c.framesAfterGap + 2);
    CIN_StopCinematic(h);
  }
}

// The full-screen cinematic: connection state 9 while it plays, the first
// frame ready when the command returns, then state 1 and `nextmap` run.
TEST_F(CinSlots, CommandPlaysFullScreenThenRunsNextmap) {
  WriteVideo("intro.roq", Movie(3));
  Cvar_SetString("nextmap", "echo after");
  Queued();
  TestClock::Set(1000);
  Command("cinematic intro.roq");
  int h = cinFullscreenSlot;
  ASSERT_GE(h, 0);
  EXPECT_EQ(cls.state, CLS_CINEMATIC);
  EXPECT_EQ(Shown(h), 0);
  EXPECT_TRUE(cinSlots[h].alterGameState);
  EXPECT_EQ(cinSlots[h].wallPlayState, 1);
  EXPECT_NE(Printed().find("uit menu 0\n"), std::string::npos);

  CIN_DrawFullscreen();
  EXPECT_EQ(renderer_.ArgsOf(19).size(), 1u);
  const int start = cinSlots[h].startTime;
  TestClock::Set(start + 67);
  CIN_RunFullscreen();
  EXPECT_EQ(Shown(h), 1);
  EXPECT_EQ(Queued(), "");
  TestClock::Set(start + 200);
  CIN_RunFullscreen();
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  EXPECT_EQ(cinFullscreenSlot, -1);
  EXPECT_EQ(Queued(), "echo after\n");
  EXPECT_STREQ(Cvar_StringValue("nextmap"), "");
  EXPECT_EQ(OpenFiles(), 0);
}

// end.roq (either case) and mode 1 hold the last frame; mode 2 loops.
TEST_F(CinSlots, CommandModesHoldOrLoop) {
  for (const char *name : {"end.roq", "END.RoQ", "demoend.roq", "other.roq"})
    WriteVideo(name, Movie(3));
  struct {
    const char *line;
    int status;  // once the file's end has passed
    int shown;
  } cases[] = {
      {"cinematic end.roq", CIN_IDLE, 2},        {"cinematic END.RoQ", CIN_IDLE, 2},
      {"cinematic demoend.roq", CIN_IDLE, 2},    {"cinematic other.roq 1", CIN_IDLE, 2},
      {"cinematic other.roq 2", CIN_PLAYING, 0}, {"cinematic end.roq 2", CIN_IDLE, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    TestClock::Set(1000);
    Command(c.line);
    int h = cinFullscreenSlot;
    ASSERT_GE(h, 0);
    const int start = cinSlots[h].startTime;
    RunAt(h, start + 100);
    RunAt(h, start + 200);  // past the end
    RunAt(h, start + 240);
    EXPECT_EQ(RunAt(h, start + 280), c.status);
    EXPECT_EQ(Shown(h), c.shown);
    EXPECT_EQ(cls.state, CLS_CINEMATIC);
    renderer_.ClearLog();
    CIN_DrawFullscreen();
    EXPECT_EQ(renderer_.ArgsOf(19).size(), 1u);
    CIN_StopFullscreen();
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    EXPECT_EQ(OpenFiles(), 0);
  }
}

// A module's stop leaves the full-screen cinematic running outside its
// state; in it the cinematic stops. A second command replaces the first.
TEST_F(CinSlots, StoppingTheFullScreenCinematic) {
  WriteVideo("intro.roq", Movie(30));
  WriteVideo("next.roq", Movie(30));
  Command("cinematic intro.roq");
  int h = cinFullscreenSlot;
  cls.state = CLS_CONNECTING;
  intptr_t stop[10] = {CG_CIN_STOPCINEMATIC, h};
  EXPECT_EQ(CL_ClientGameCallDispatch(stop), CIN_PLAYING);
  EXPECT_NE(cinSlots[h].fileName[0], 0);
  CIN_CloseAll();
  EXPECT_NE(cinSlots[h].fileName[0], 0);
  // Outside its state it does not advance either.
  int frames = cinSlots[h].frameCount;
  EXPECT_EQ(RunAt(h, TestClock::Now() + 500), CIN_PLAYING);
  EXPECT_EQ(cinSlots[h].frameCount, frames);

  cls.state = CLS_CINEMATIC;
  Command("cinematic next.roq");
  ASSERT_GE(cinFullscreenSlot, 0);
  EXPECT_STREQ(cinSlots[cinFullscreenSlot].fileName, "video/next.roq");
  EXPECT_EQ(OpenFiles(), 1);
  stop[1] = cinFullscreenSlot;
  EXPECT_EQ(CL_ClientGameCallDispatch(stop), CIN_AT_END);
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  EXPECT_EQ(OpenFiles(), 0);
}

TEST_F(CinSlots, OpeningFailures) {
  WriteVideo("empty.roq", "");
  RoqWriter bad(30, 0x1085);
  bad.Info(16, 16);
  WriteVideo("bad.roq", bad.Bytes());
  struct {
    const char *name, *message;
  } cases[] = {
      {"missing.roq", "play(missing.roq), ROQSize<=0\n"},
      {"empty.roq", "play(empty.roq), ROQSize<=0\n"},
      {"bad.roq", "trFMV::play(), invalid RoQ ID\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    PrintCapture capture;
    EXPECT_EQ(CIN_PlayCinematic(c.name, 0, 0, 640, 480, CIN_SYSTEM), -1);
    EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
    EXPECT_EQ(cinSlots[0].fileName[0], 0);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
  }
  EXPECT_EQ(OpenFiles(), 0);
  Command("cinematic missing.roq");
  EXPECT_EQ(cinFullscreenSlot, -1);
  EXPECT_EQ(cls.state, CLS_DISCONNECTED);

  WriteVideo("a.roq", Movie(2));
  for (int i = 0; i < MAX_CINEMATICS; i++)
    ASSERT_EQ(CIN_PlayCinematic("a.roq", 0, 0, 64, 64, CIN_SYSTEM), i);
  EXPECT_EQ(DropMessage([] { CIN_PlayCinematic("a.roq", 0, 0, 64, 64, CIN_SYSTEM); }),
            "CIN_HandleForVideo: none free");
}

// Handles outside 0..15 and free slots do nothing through every door: the
// module calls, the renderer's imports and the client's own calls.
TEST_F(CinSlots, HandlesOutsideTheSlotsAreRefused) {
  WriteVideo("a.roq", Movie(2));
  TestClock::Set(1000);
  ASSERT_EQ(CIN_PlayCinematic("a.roq", 0, 0, 64, 64, 0), 0);
  RunAt(0, 1000);
  RunAt(0, 1034);
  ASSERT_NE(cinSlots[0].image, nullptr);
  const cinematicSlot_t &slot = cinSlots[0];
  const std::vector<int64_t> before = {slot.x,         slot.width,        slot.dirty,
                                       slot.status,    slot.frameCount,   slot.lastTime,
                                       slot.startTime, slot.wallPlayState};
  const rendererImport_t &ri = renderer_.imports();
  renderer_.ClearLog();
  for (int h : {-1, -16, 16, 17, INT_MAX, INT_MIN, 5}) {
    SCOPED_TRACE(h);
    intptr_t run[10] = {CG_CIN_RUNCINEMATIC, h};
    intptr_t stop[10] = {CG_CIN_STOPCINEMATIC, h};
    intptr_t draw[10] = {CG_CIN_DRAWCINEMATIC, h};
    intptr_t extents[10] = {CG_CIN_SETEXTENTS, h, 1, 2, 3, 4};
    EXPECT_EQ(CL_ClientGameCallDispatch(run), CIN_AT_END);
    EXPECT_EQ(CL_ClientGameCallDispatch(stop), CIN_AT_END);
    EXPECT_EQ(CL_ClientGameCallDispatch(draw), 0);
    EXPECT_EQ(CL_ClientGameCallDispatch(extents), 0);
    EXPECT_EQ(ri.CIN_RunCinematic(h), CIN_AT_END);
    ri.CIN_UploadCinematic(h);
    CIN_DrawCinematic(h);
    CIN_SetExtents(h, 1, 2, 3, 4);
  }
  EXPECT_TRUE(renderer_.Calls().empty());
  EXPECT_EQ(cinCurrentSlot, 0);
  EXPECT_EQ(before,
            (std::vector<int64_t>{slot.x, slot.width, slot.dirty, slot.status, slot.frameCount,
                                  slot.lastTime, slot.startTime, slot.wallPlayState}));
}

// The renderer's imports and the module calls reach the slots.
TEST_F(CinSlots, RendererAndModuleCallsReachTheSlots) {
  WriteVideo("wall.roq", Movie(5));
  const rendererImport_t &ri = renderer_.imports();
  TestClock::Set(1000);
  int h = ri.CIN_PlayCinematic("wall.roq", 0, 0, 64, 64, CIN_SHADER);
  ASSERT_EQ(h, 0);
  EXPECT_EQ(ri.CIN_RunCinematic(h), CIN_PLAYING);
  TestClock::Set(1034);
  EXPECT_EQ(ri.CIN_RunCinematic(h), CIN_PLAYING);
  renderer_.ClearLog();
  ri.CIN_UploadCinematic(h);
  ASSERT_EQ(renderer_.Calls().size(), 1u);
  EXPECT_EQ(renderer_.Calls()[0].slot, 20);

  intptr_t extents[10] = {CG_CIN_SETEXTENTS, h, 320, 240, 160, 120};
  intptr_t draw[10] = {CG_CIN_DRAWCINEMATIC, h};
  intptr_t run[10] = {CG_CIN_RUNCINEMATIC, h};
  CL_ClientGameCallDispatch(extents);
  renderer_.ClearLog();
  cls.glconfig.vidWidth = 1280;
  cls.glconfig.vidHeight = 960;
  CL_ClientGameCallDispatch(draw);
  CL_ClientGameCallDispatch(draw);
  std::vector<std::string> drawn = renderer_.ArgsOf(19);
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].substr(0, 18), "640 480 320 240 16");
  EXPECT_EQ(drawn[0].substr(drawn[0].size() - 4), " 0 1");
  EXPECT_EQ(drawn[1].substr(drawn[1].size() - 4), " 0 0");
  TestClock::Set(1067);
  EXPECT_EQ(CL_ClientGameCallDispatch(run), CIN_PLAYING);
  EXPECT_EQ(Shown(h), 1);
}

// Drawing and uploading reduce a frame the hardware cannot take to
// 256 x 256 while it is new; an unchanged frame goes at its size.
TEST_F(CinSlots, LimitedHardwareGetsReducedFrames) {
  renderer_.config.maxTextureSize = 256;
  WriteVideo("big.roq", Movie(3, 30, 512));
  TestClock::Set(1000);
  int h = CIN_PlayCinematic("big.roq", 0, 0, 640, 480, 0);
  RunAt(h, 1000);
  RunAt(h, 1034);
  ASSERT_EQ(cinSlots[h].drawWidth, 256);
  renderer_.ClearLog();
  CIN_DrawCinematic(h);
  CIN_DrawCinematic(h);
  RunAt(h, 1067);
  CIN_UploadCinematic(h);
  CIN_UploadCinematic(h);
  std::vector<RendererCall> calls = renderer_.Calls();
  ASSERT_EQ(calls.size(), 4u);
  auto head = [](const RendererCall &c, int words) {
    size_t at = 0;
    for (int i = 0; i < words; i++) at = c.args.find(' ', at) + 1;
    return std::to_string(c.slot) + ": " + c.args.substr(0, at - 1);
  };
  EXPECT_EQ(head(calls[0], 6), "19: 0 0 640 480 256 256");
  EXPECT_EQ(head(calls[1], 6), "19: 0 0 640 480 512 512");
  EXPECT_EQ(head(calls[2], 4), "20: 512 512 256 256");
  EXPECT_EQ(head(calls[3], 4), "20: 512 512 256 256");
  EXPECT_EQ(calls[0].args.substr(calls[0].args.size() - 4), " 0 1");
  EXPECT_EQ(calls[1].args.substr(calls[1].args.size() - 4), " 0 0");
  EXPECT_EQ(calls[2].args.substr(calls[2].args.size() - 4), " 0 1");
  EXPECT_EQ(calls[3].args.substr(calls[3].args.size() - 4), " 0 0");
}

// With in-game video off, a surface video uploads its first two frames and
// then stands still; with it on, it plays.
TEST_F(CinSlots, InGameVideoOffFreezesSurfaceVideos) {
  WriteVideo("wall.roq", Movie(20));
  struct {
    const char *inGameVideo;
    std::string dirtyFlags;
    int frames;
  } cases[] = {{"0", "11000", 2}, {"1", "11111", 5}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.inGameVideo);
    Cvar_SetString("r_inGameVideo", c.inGameVideo);
    TestClock::Set(1000);
    int h = CIN_PlayCinematic("wall.roq", 0, 0, 64, 64, CIN_SHADER);
    RunAt(h, 1000);
    renderer_.ClearLog();
    std::string flags;
    for (int step = 1; step <= 5; step++) {
      RunAt(h, 1000 + 34 * step);
      CIN_UploadCinematic(h);
      std::vector<std::string> up = renderer_.ArgsOf(20);
      ASSERT_EQ(up.size(), (size_t)step);
      flags += up.back().back();
    }
    EXPECT_EQ(flags, c.dirtyFlags);
    EXPECT_EQ(cinSlots[h].frameCount, c.frames);
    CIN_StopCinematic(h);
  }
}

// A file that ends before its first frame, or is damaged at its start,
// still frees its slot, and a full-screen one gives the state back.
TEST_F(CinSlots, CinematicsWithoutAFrameAreFinished) {
  RoqWriter zero;
  zero.Info(0, 0);
  WriteVideo("zero.roq", zero.Bytes());
  RoqWriter damaged;
  damaged.Chunk(0x1001, std::string(8, '\0'), 0, 70000);
  WriteVideo("damaged.roq", damaged.Bytes());
  for (const char *name : {"zero.roq", "damaged.roq"}) {
    SCOPED_TRACE(name);
    Cvar_SetString("nextmap", "echo next");
    Command(std::string("cinematic ") + name);
    EXPECT_EQ(cinFullscreenSlot, -1);
    EXPECT_EQ(cls.state, CLS_DISCONNECTED);
    EXPECT_EQ(Queued(), "echo next\n");
    EXPECT_EQ(OpenFiles(), 0);

    TestClock::Set(1000);
    int h = CIN_PlayCinematic(name, 0, 0, 64, 64, 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(CIN_StopCinematic(h), CIN_AT_END);
    EXPECT_EQ(cinSlots[h].fileName[0], 0);
  }
  // Stopped before its first frame.
  WriteVideo("a.roq", Movie(3));
  int h = CIN_PlayCinematic("a.roq", 0, 0, 64, 64, 0);
  EXPECT_EQ(CIN_StopCinematic(h), CIN_AT_END);
  EXPECT_EQ(OpenFiles(), 0);
}

// With the clock standing still (timescale 0) the command gives up waiting
// for the first frame.
TEST_F(CinSlots, CommandWithAStoppedClockReturns) {
  WriteVideo("intro.roq", Movie(3));
  Cvar_SetString("timescale", "0");
  Command("cinematic intro.roq");
  Cvar_SetString("timescale", "1");
  ASSERT_GE(cinFullscreenSlot, 0);
  EXPECT_EQ(cinSlots[cinFullscreenSlot].image, nullptr);
  EXPECT_EQ(cls.state, CLS_CINEMATIC);
}

// Closing everything (level memory cleared) stops every slot and the
// looping ones too.
TEST_F(CinSlots, CloseAllFreesEverySlot) {
  WriteVideo("a.roq", Movie(3));
  WriteVideo("b.roq", Movie(3));
  CIN_PlayCinematic("a.roq", 0, 0, 64, 64, CIN_LOOP);
  CIN_PlayCinematic("b.roq", 0, 0, 64, 64, CIN_HOLD);
  RunAt(1, TestClock::Now());
  RunAt(1, TestClock::Now() + 500);
  EXPECT_EQ(cinSlots[1].status, CIN_IDLE);
  EXPECT_EQ(OpenFiles(), 2);
  CIN_CloseAll();
  EXPECT_EQ(OpenFiles(), 0);
  for (const cinematicSlot_t &slot : cinSlots) EXPECT_EQ(slot.fileName[0], 0);
  EXPECT_EQ(cinCurrentSlot, -1);
}

}  // namespace
