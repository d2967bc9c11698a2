// The SDL window and its OpenGL context on SDL's offscreen driver (Mesa's
// software OpenGL), the mode and pixel-format rules, and gamma ramps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"
#include "support/print_capture.h"
#include "window_variables.h"

namespace {

// Opens a real window for each test and holds the configuration record and the printed lines
// against what SDL itself reports. A test changes its variables first and calls Open afterwards,
// because GLimp_Init acts on them while it opens the window. TearDown closes the window whether or
// not the test opened one. The WindowRules tests call the rules for depths, displays and gamma
// directly, with fixed numbers and no window.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Cvar_ResetStore();
    RegisterWindowVariables();
    Cvar_SetString("r_mode", "3");
    Cvar_SetString("r_fullscreen", "0");
    config_ = new gfxConfig_t{};
  }
  void TearDown() override {
    GLimp_CloseWindow(1);
    delete config_;
    Cvar_ResetStore();
    unsetenv("SDL_VIDEODRIVER");
  }
  std::string Open() {
    xorm_test::PrintCapture capture;
    GLimp_Init(config_);
    return capture.Stop();
  }
  static int Attribute(SDL_GLattr attr) {
    int value = -1;
    SDL_GL_GetAttribute(attr, &value);
    return value;
  }

  gfxConfig_t *config_ = nullptr;
};

TEST_F(WindowTest, OpensAndReportsWhatItObtained) {
  // Asked for less than the software renderer gives: the record holds what
  // was read back.
  Cvar_SetString("r_colorbits", "16");
  Cvar_SetString("r_depthbits", "16");
  std::string printed = Open();
  int colour =
      Attribute(SDL_GL_RED_SIZE) + Attribute(SDL_GL_GREEN_SIZE) + Attribute(SDL_GL_BLUE_SIZE);
  std::string expected =
      "SDL using driver \"offscreen\"\nInitializing OpenGL display\n"
      "...setting mode 3: 640 480\nUsing " +
      std::to_string(colour) + " color bits, " + std::to_string(Attribute(SDL_GL_DEPTH_SIZE)) +
      " depth, " + std::to_string(Attribute(SDL_GL_STENCIL_SIZE)) + " stencil display.\n";
  EXPECT_EQ(printed, expected);
  EXPECT_EQ(config_->colorBits, colour);
  EXPECT_GT(config_->colorBits, 12);  // more than 4 bits per colour were granted
  EXPECT_EQ(config_->depthBits, Attribute(SDL_GL_DEPTH_SIZE));
  EXPECT_EQ(config_->stencilBits, Attribute(SDL_GL_STENCIL_SIZE));
  EXPECT_EQ(config_->vidWidth, 640);
  EXPECT_EQ(config_->vidHeight, 480);
  EXPECT_FLOAT_EQ(config_->windowAspect, 640.0f / 480.0f);
  EXPECT_EQ(config_->isFullscreen, 0);
  EXPECT_EQ(config_->driverType, 0);
  ASSERT_NE(sdlWindow, nullptr);
  EXPECT_EQ(windowFocused, 0);  // until the window system says otherwise
  EXPECT_NE(GLimp_LookupProc("glGetString"), nullptr);
  GLimp_SwapFrame();
  GLimp_SetupGamma(config_);
}

TEST_F(WindowTest, InvalidModeFallsBackOnModeThree) {
  Cvar_SetString("r_mode", "99");
  std::string printed = Open();
  EXPECT_NE(printed.find("...setting mode 99: invalid mode\n"
                         "...WARNING: could not set the given mode (99)\n"
                         "Setting \\r_mode 99 failed, falling back on \\r_mode 3\n"
                         "Initializing OpenGL display\n...setting mode 3: 640 480\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(config_->vidWidth, 640);
}

TEST_F(WindowTest, FullscreenIsRefusedWithoutGrab) {
  Cvar_SetString("r_fullscreen", "1");
  Cvar_Get("in_nograb", "1", 0);
  std::string printed = Open();
  EXPECT_NE(printed.find("Fullscreen not allowed with \\in_nograb 1\n"), std::string::npos);
  EXPECT_STREQ(Cvar_StringValue("r_fullscreen"), "0");
  EXPECT_EQ(config_->isFullscreen, 0);
}

TEST_F(WindowTest, StartingBits) {
  struct Case {
    const char *colour, *depth, *stencil;
    glimpDepths_t start;
  };
  // Requests for 32 and for 0 colour bits both start at 24. A depth of 0 follows the colour: 24
  // bits beside 24, 16 beside 16 or 8. The 8 stencil bits survive only beside a depth of 24, so
  // colour 16 alone loses them and colour 16 with depth 24 keeps them. The fraction of 24.9 is
  // dropped.
  const Case cases[] = {
      {"32", "0", "8", {24, 24, 8}},    {"0", "0", "8", {24, 24, 8}},
      {"16", "0", "8", {16, 16, 0}},    {"16", "24", "8", {16, 24, 8}},
      {"24.9", "16", "8", {24, 16, 0}}, {"8", "0", "8", {8, 16, 0}},
  };
  for (const Case &c : cases) {
    Cvar_SetString("r_colorbits", c.colour);
    Cvar_SetString("r_depthbits", c.depth);
    Cvar_SetString("r_stencilbits", c.stencil);
    glimpDepths_t d = GLimp_StartingDepths();
    EXPECT_EQ(d.colour, c.start.colour) << c.colour << " " << c.depth;
    EXPECT_EQ(d.depth, c.start.depth) << c.colour << " " << c.depth;
    EXPECT_EQ(d.stencil, c.start.stencil) << c.colour << " " << c.depth;
  }
}

TEST_F(WindowTest, FullscreenReadsTheModeBack) {
  Cvar_SetString("r_fullscreen", "1");
  Cvar_SetString("r_modeFullscreen", "");
  std::string printed = Open();
  EXPECT_NE(printed.find("...setting mode 3: 640 480\n"), std::string::npos) << printed;
  EXPECT_EQ(config_->isFullscreen, 1);
  EXPECT_EQ(windowFullscreen, 1);
  SDL_DisplayMode mode;
  // Fullscreen may grant another size than the 640 x 480 asked for, so the record is compared with
  // SDL's answer and not with constants.
  ASSERT_EQ(SDL_GetWindowDisplayMode(sdlWindow, &mode), 0);
  EXPECT_EQ(config_->vidWidth, mode.w);
  EXPECT_EQ(config_->vidHeight, mode.h);
  EXPECT_EQ(config_->displayFrequency, mode.refresh_rate);
}

TEST_F(WindowTest, ClipboardTextUpToTheFirstLineEnd) {
  Open();
  struct Case {
    const char *clipboard, *read;
  };
  // Line ends in front of the text do not end it: the second case keeps its leading \r\n\b and is
  // cut at the \r behind "leading".
  const Case cases[] = {
      {"first line\nsecond", "first line"},
      {"\r\n\bleading\rrest", "\r\n\bleading"},
      {"plain", "plain"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(SDL_SetClipboardText(c.clipboard), 0) << SDL_GetError();
    char *text = Sys_ReadClipboardText();
    ASSERT_NE(text, nullptr) << c.clipboard;
    EXPECT_STREQ(text, c.read);
    // The text is a zone allocation that belongs to the caller.
    Z_Free(text);
  }
  SDL_SetClipboardText("");
  EXPECT_EQ(Sys_ReadClipboardText(), nullptr);
}

TEST(WindowDeathTest, NoOpenGlIsFatal) {
  // This style runs the test binary anew for the child, so SDL has not chosen a driver there yet,
  // and the dummy driver never reaches the parent's environment.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        Cvar_ResetStore();
        RegisterWindowVariables();
        Cvar_SetString("r_fullscreen", "0");
        static gfxConfig_t config;
        GLimp_Init(&config);
      },
      testing::ExitedWithCode(1), "Sys_Error: GLimp_Init\\(\\) - could not load OpenGL subsystem");
}

TEST(WindowRules, PixelFormatAttempts) {
  // The attempts go in groups of four: the group's base, then the base with only its stencil, only
  // its depth and only its colour lowered. The base itself drops to depth 16 at attempt 4 and to
  // colour 16 at attempt 8, which is why attempt 6 reaches depth 8 and attempt 11 has no colour
  // left to lower.
  const glimpDepths_t expected[16] = {
      {24, 24, 8}, {24, 24, 0}, {24, 16, 8}, {16, 24, 8}, {24, 16, 8}, {24, 16, 0},
      {24, 8, 8},  {16, 16, 8}, {16, 16, 8}, {16, 16, 0}, {16, 8, 8},  {16, 16, 8},
      {16, 16, 8}, {16, 16, 0}, {16, 8, 8},  {16, 16, 8},
  };
  for (int i = 0; i < 16; i++) {
    glimpDepths_t d = GLimp_AttemptDepths({24, 24, 8}, i);
    EXPECT_EQ(d.colour, expected[i].colour) << i;
    EXPECT_EQ(d.depth, expected[i].depth) << i;
    EXPECT_EQ(d.stencil, expected[i].stencil) << i;
  }
  glimpDepths_t d = GLimp_AttemptDepths({24, 24, 24}, 13);  // lowered at 4 and again at 12
  EXPECT_EQ(d.stencil, 0);
  // Attempt 12 is the base of its group, with the stencil down from 24 to 8; attempt 13 is the
  // variant that gives up those 8 as well.
  d = GLimp_AttemptDepths({24, 24, 24}, 12);
  EXPECT_EQ(d.stencil, 8);
}

TEST(WindowRules, DisplayChoice) {
  const SDL_Rect two[2] = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
  struct Case {
    int x, y, display, newX, newY;
  };
  // A position left of or above the chosen display moves to its edge, but one past the right side
  // stays: (1700, 10) becomes (1920, 10) on the second display, while x = 5000 is kept.
  const Case cases[] = {
      {100, 100, 0, 100, 100}, {2000, 50, 1, 2000, 50},  {1700, 10, 1, 1920, 10},
      {-5000, 300, 0, 0, 300}, {5000, -900, 1, 5000, 0},
  };
  for (const Case &c : cases) {
    int x = c.x, y = c.y;
    EXPECT_EQ(GLimp_ChooseDisplay(two, 2, &x, &y), c.display) << c.x << "," << c.y;
    EXPECT_EQ(x, c.newX) << c.x << "," << c.y;
    EXPECT_EQ(y, c.newY) << c.x << "," << c.y;
  }
  int x = 0, y = 0;
  EXPECT_EQ(GLimp_ChooseDisplay(two, 0, &x, &y), -1);
}

TEST(WindowRules, GammaRampsNeverDecrease) {
  byte in[256];
  for (int i = 0; i < 256; i++) in[i] = (byte)i;
  in[255] = 255;
  in[100] = 10;  // a dip is flattened
  uint16_t out[256];
  GLimp_BuildGammaRamp(in, out);
  EXPECT_EQ(out[0], 0);
  // A byte v widens to v * 257, so 255 gives exactly 65535 and the ramp spans all 16 bits.
  EXPECT_EQ(out[255], 65535);
  EXPECT_EQ(out[99], 99 * 257);
  // Entry 100 would be 10 * 257 = 2570, below the 25443 before it, so it repeats 25443. Entry 101
  // lies above that and keeps its own value.
  EXPECT_EQ(out[100], 99 * 257);
  EXPECT_EQ(out[101], 101 * 257);
}

}  // namespace
