// Video modes, the console character sizes, the virtual-screen mapping and
// the renderer and sound restarts.
#include <gtest/gtest.h>

#include <cmath>

#include "support/client_fixture.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

using ClientVideo = ClientFixture;

struct ModeCase {
  const char *what;
  int mode;
  // Takes the place of the mode number when the full-screen flag is set and the text is not empty.
  const char *modeFullscreen;
  int desktopWidth, desktopHeight, fullscreen;
  int ok, width, height;
  float aspect;
};

TEST_F(ClientVideo, VideoModeSizes) {
  StartClient();
  Cvar_SetString("r_customWidth", "1000");
  Cvar_SetString("r_customHeight", "500");
  Cvar_SetString("r_customPixelAspect", "2");
  // The pixel aspect of 2 enters the desktop and custom rows: 2560 / (1440 * 2) is about 0.89 and
  // 1000 / (500 * 2) is 1. The table rows ignore it, and so does the 640x480 used when either
  // desktop size is 0. The table runs from 0 to 24, and a mode outside it fails whether it comes
  // from the number or from the text.
  const ModeCase cases[] = {
      {"desktop known", -2, "", 2560, 1440, 0, 1, 2560, 1440, 2560.0f / 1440 / 2},
      {"desktop unknown", -2, "", 0, 0, 0, 1, 640, 480, 640.0f / 480},
      {"desktop half known", -2, "", 1920, 0, 0, 1, 640, 480, 640.0f / 480},
      {"custom", -1, "", 0, 0, 0, 1, 1000, 500, 1.0f},
      {"first row", 0, "", 0, 0, 0, 1, 320, 240, 320.0f / 240},
      {"wide row", 11, "", 0, 0, 0, 1, 856, 480, 856.0f / 480},
      {"last row", 24, "", 0, 0, 0, 1, 4096, 2160, 4096.0f / 2160},
      {"above the table", 25, "", 0, 0, 0, 0, 0, 0, 0},
      {"below the table", -3, "", 0, 0, 0, 0, 0, 0, 0},
      {"full-screen text wins", 3, "19", 0, 0, 1, 1, 1920, 1080, 1920.0f / 1080},
      {"full-screen text ignored when windowed", 3, "19", 0, 0, 0, 1, 640, 480, 640.0f / 480},
      {"empty full-screen text uses the mode", 6, "", 0, 0, 1, 1, 1024, 768, 1024.0f / 768},
      {"full-screen text out of range", 3, "30", 0, 0, 1, 0, 0, 0, 0},
  };
  for (const ModeCase &c : cases) {
    SCOPED_TRACE(c.what);
    int w = 0, h = 0;
    float aspect = 0;
    ASSERT_EQ(CL_GetVideoModeSize(&w, &h, &aspect, c.mode, c.modeFullscreen, c.desktopWidth,
                                  c.desktopHeight, c.fullscreen),
              c.ok);
    // A failed lookup promises nothing about the sizes, so they are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_FLOAT_EQ(aspect, c.aspect);
  }
}

// A pixel aspect of 0 or less counts as 1, so the window aspect stays
// finite and positive.
TEST_F(ClientVideo, BadPixelAspectCountsAsOne) {
  StartClient();
  // "nan" is here because every ordered comparison with it is false: a plain test for 0 or less
  // would let it through. The untouched custom size is 1600x1024, hence 1600 / (1024 * 1).
  for (const char *value : {"0", "-1", "nan"}) {
    SCOPED_TRACE(value);
    Cvar_SetString("r_customPixelAspect", value);
    int w, h;
    float aspect = 0;
    ASSERT_EQ(CL_GetVideoModeSize(&w, &h, &aspect, -1, "", 0, 0, 0), 1);
    EXPECT_FLOAT_EQ(aspect, 1600.0f / 1024);
  }
}

struct CharSizeCase {
  const char *what;
  int width, height;
  float scale;
  const char *conScale;
  int smallWidth, smallHeight, big;
};

TEST_F(ClientVideo, ConsoleCharacterSizes) {
  StartClient();
  // Sizes grow with height / 1080 and do not shrink below 8x16. For 1440 lines the factor 1.333
  // steps down to 21/16, so 8 * 1.3125 = 10.5 becomes 10 and 16 * 1.3125 is 21. con_scale changes
  // the small characters alone and counts as at least 0.5. A scale of 10 is capped by the width:
  // 640 / 12 gives 53 pixels.
  const CharSizeCase cases[] = {
      {"1080 lines", 1920, 1080, 1, "1", 8, 16, 16},
      {"2160 lines", 3840, 2160, 1, "1", 16, 32, 32},
      {"1440 lines step in sixteenths", 2560, 1440, 1, "1", 10, 21, 21},
      {"scale 2", 1920, 1080, 2, "1", 16, 32, 32},
      {"small window", 640, 480, 1, "1", 8, 16, 16},
      {"con_scale 2", 1920, 1080, 1, "2", 16, 32, 16},
      {"con_scale below half", 1920, 1080, 1, "0.1", 4, 8, 16},
      {"con_scale 10 on 640 pixels keeps 12 across", 640, 480, 1, "10", 53, 106, 16},
  };
  for (const CharSizeCase &c : cases) {
    SCOPED_TRACE(c.what);
    Cvar_SetString("con_scale", c.conScale);
    CL_SetConsoleCharSize(c.width, c.height, c.scale);
    EXPECT_EQ(smallCharWidth, c.smallWidth);
    EXPECT_EQ(smallCharHeight, c.smallHeight);
    EXPECT_EQ(bigCharWidth, c.big);
    EXPECT_EQ(bigCharHeight, c.big);
    // The limit of 12 characters matters for the con_scale 10 row; elsewhere the comparison with 0
    // passes by itself.
    EXPECT_GE(c.width / smallCharWidth, std::string(c.conScale) == "10" ? 12 : 0);
    EXPECT_EQ(cls.windowWidth, c.width);
    EXPECT_EQ(cls.windowHeight, c.height);
  }
}

struct MappingCase {
  const char *what;
  int width, height;
  float scale, biasX, biasY;
};

TEST_F(ClientVideo, VirtualScreenMapping) {
  // The scale is the smaller of width / 640 and height / 480, and the bias centres what is left
  // over. For 1680x1050 that is 1050 / 480 = 2.1875; the screen is then 1400 wide and (1680 -
  // 1400) / 2 = 140. In portrait the width decides: 1.2 gives 576 lines and a bias of (1024 - 576)
  // / 2 = 224.
  const MappingCase cases[] = {
      {"4:3", 1024, 768, 1.6f, 0, 0},
      {"16:10", 1680, 1050, 2.1875f, 140, 0},
      {"21:9", 2560, 1080, 2.25f, 560, 0},
      {"portrait", 768, 1024, 1.2f, 0, 224},
  };
  for (const MappingCase &c : cases) {
    SCOPED_TRACE(c.what);
    // The mapping is worked out when the client starts, so the window is sized first and the
    // client shut down after every row.
    renderer_.SetWindow(c.width, c.height);
    StartClient();
    EXPECT_FLOAT_EQ(cls.screenScale, c.scale);
    EXPECT_FLOAT_EQ(cls.screenBiasX, c.biasX);
    EXPECT_FLOAT_EQ(cls.screenBiasY, c.biasY);
    CL_Shutdown("next", 0);
  }
}

TEST_F(ClientVideo, ModeListPrintsTheTable) {
  StartClient();
  Printed();
  Cmd_ExecuteLine("modelist");
  std::string text = Printed();
  // Mode numbers are padded to two places, hence the double space before 0.
  EXPECT_EQ(text.substr(0, 19), "\nMode  0: 320x240\nM");
  EXPECT_NE(text.find("Mode 11: 856x480 (wide)\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 25), "Mode 24: 4096x2160 (4K)\n\n");
}

TEST_F(ClientVideo, VidRestartIgnoredRightAfterClientGameStart) {
  InstallTestCGame();
  StartClient();
  Connect(CLS_ACTIVE);
  cls.lastCGameStart = TestClock::Now();
  // The distance counts in both directions, so a clock 499 ms behind the start is treated like one
  // 499 ms ahead. At exactly 500 the restart goes through.
  for (int offset : {0, 499, -499}) {
    SCOPED_TRACE(offset);
    TestClock::Set(cls.lastCGameStart + offset);
    renderer_.ClearLog();
    Cmd_ExecuteLine("vid_restart");
    // An empty renderer log is the sign that the command was dropped, since a restart would begin
    // by shutting the renderer down.
    EXPECT_TRUE(renderer_.Calls().empty());
  }
  TestClock::Set(cls.lastCGameStart + 500);
  Cmd_ExecuteLine("vid_restart");
  EXPECT_FALSE(renderer_.Calls().empty());
}

TEST_F(ClientVideo, VidRestartKeepsOrClosesTheWindow) {
  StartClient();
  Connect(CLS_CONNECTED);
  for (const char *line : {"vid_restart KEEP_WINDOW", "vid_restart"}) {
    SCOPED_TRACE(line);
    renderer_.ClearLog();
    int exchanges = renderer_.exchanges();
    Cmd_ExecuteLine(line);
    std::vector<std::string> codes = renderer_.ArgsOf(0);
    ASSERT_EQ(codes.size(), 1u);
    // The shutdown code decides the window's fate: 1 keeps it and 2 closes it.
    EXPECT_EQ(codes[0], std::string(line) == "vid_restart" ? "2" : "1");
    // A new exchange, the window opened again, the 2D shaders registered.
    EXPECT_EQ(renderer_.exchanges(), exchanges + 1);
    EXPECT_EQ(renderer_.ArgsOf(1).size(), 1u);
    EXPECT_EQ(renderer_.ArgsOf(5).size(), 3u);
    EXPECT_TRUE(cls.rendererStarted && cls.soundStarted && cls.uiStarted);
    // The last reliable command queued tells the server about the restart.
    EXPECT_EQ(QueuedReliable().back(), "vdr");
  }
  // Connected but not yet loading: the client-game module stays down.
  EXPECT_EQ(clg.cgame, nullptr);
  EXPECT_FALSE(cls.cgameStarted);
}

TEST_F(ClientVideo, VidRestartStartsClientGameWhileInGame) {
  InstallTestCGame();
  StartClient();
  for (clState_t state : {CLS_LOADING, CLS_PRIMED, CLS_ACTIVE}) {
    SCOPED_TRACE(state);
    Connect(state);
    // Output from the earlier state is dropped so that the count below covers one restart.
    Printed();
    CL_VidRestart(1);
    EXPECT_EQ(Occurrences(Printed(), "cgt init"), 1);
    EXPECT_TRUE(cls.cgameStarted);
    EXPECT_NE(clg.cgame, nullptr);
  }
  // A restart asked for by a download during demo playback, once.
  Connect(CLS_CONNECTED);
  // Connected is normally too early for the client game, as the test above shows, but this flag
  // makes the restart start it anyway. The first restart clears the flag, so the second starts
  // nothing and the total stays 1.
  cls.cgameRestartPending = 1;
  Printed();
  CL_VidRestart(1);
  cls.state = CLS_CONNECTED;  // the module's start left it primed
  CL_VidRestart(1);
  EXPECT_EQ(Occurrences(Printed(), "cgt init"), 1);
  EXPECT_EQ(cls.cgameRestartPending, 0);
}

TEST_F(ClientVideo, VidRestartClearsModuleReferencesOfPaks) {
  WriteBinaryFile(base() + "/" + kGameDir + "/pak0.pk3",
                  BuildZip({{{"vm/cgame.ovm", "c"},
                             {"vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION)},
                             {"maps/a.bsp", "m"}}}));
  FS_Reinitialize(0);
  StartClient();
  // Reading a file marks the pak it came from, and the mark depends on the name: the two modules
  // set their own bits and the map sets the content bit.
  for (const char *name : {"vm/cgame.ovm", "vm/ui.ovm", "maps/a.bsp"}) {
    void *buffer = nullptr;
    ASSERT_GT(FS_ReadFile(name, &buffer), 0) << name;
    FS_FreeFile(buffer);
  }
  const fsPak_t *pak = nullptr;
  // Directories on the search path have no pack, so the loop stops at the first entry that does.
  for (const fsSearchPath_t *s = fs.searchPaths; s && !pak; s = s->next) pak = s->pack;
  ASSERT_NE(pak, nullptr);
  ASSERT_EQ(pak->referenced, FS_REF_CONTENT | FS_REF_UI | FS_REF_CGAME);
  // The restart drops the two module bits and leaves the content bit. The client game isn't
  // started here, so its bit stays off.
  CL_VidRestart(1);
  // The interface, started again, reads its module anew.
  EXPECT_EQ(pak->referenced, FS_REF_CONTENT | FS_REF_UI);
}

TEST_F(ClientVideo, SoundRestartClosesSoundAndKeepsTheWindow) {
  StartClient();
  sound_.ClearLog();
  int starts = sound_.starts();
  Cmd_ExecuteLine("snd_restart");
  std::vector<int> slots = sound_.Slots();
  ASSERT_GE(slots.size(), 3u);
  // The sound system is called through slot 6 twice before slot 0 closes it. Checking just the
  // first three leaves the calls of the new start free to vary.
  EXPECT_EQ(std::vector<int>(slots.begin(), slots.begin() + 3), (std::vector<int>{6, 6, 0}));
  EXPECT_EQ(sound_.starts(), starts + 1);
  // A sound restart takes the renderer down as well, with the code that keeps the window.
  EXPECT_EQ(renderer_.ArgsOf(0), (std::vector<std::string>{"1"}));
  EXPECT_TRUE(cls.soundStarted);
}

}  // namespace
}  // namespace xorm_test
