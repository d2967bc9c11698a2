// Framebuffers on Mesa's software driver: frames drawn offscreen against
// frames drawn into the window, multisample counts, colour formats and the
// format query, refused records, the render-scale rectangle on a full-size
// window, captures of a supersampled frame and the blurred screen map.
#include <gtest/gtest.h>

#include <cstdio>

#include "renderer/tr_lit_wall.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

// Fixture for tests that set variables first and start the renderer afterwards, then paint or draw
// inside Frame and compare pixels read back from the window or from a bound framebuffer. Begin
// lets one test run through several configurations. It knows only about starts it made itself, so
// a test that used Start directly must not call Begin afterwards.
class Framebuffers : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    // Set after the base class has prepared the variables and before any start, so framebuffers
    // are on unless a test says otherwise.
    Cvar_SetString("r_fbo", "1");
    Cvar_SetString("r_dlightSpecColor", "0");
  }
  // The renderer started, or restarted in a new window as vid_restart
  // does, the latched variables taking effect.
  void Begin() {
    if (started_)
      CL_VidRestart(0);
    else
      Start();
    started_ = true;
  }
  static bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }
  // Only stores the size, which the next start picks up, so the tests call it before Begin or
  // Start.
  static void Window(int width, int height) {
    Cvar_SetString("r_customWidth", std::to_string(width).c_str());
    Cvar_SetString("r_customHeight", std::to_string(height).c_str());
  }
  // Pixels of the framebuffer bound for reading, rows from the top.
  static Picture ReadBound(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgba.resize((size_t)width * height * 4);
    std::vector<byte> rows(p.rgba.size());
    auto read = DriverFunction<decltype(glEntryPoints_t::glReadPixels)>("glReadPixels");
    // Four bytes per pixel make each row a multiple of GL's default pack alignment of 4, so the
    // rows arrive without padding and the offsets below hold for every width.
    read(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    // GL returns the bottom row first. Picture row 0 is therefore copied from row height - 1, and
    // the last picture row from row 0.
    for (int y = 0; y < height; y++)
      memcpy(p.rgba.data() + (size_t)y * width * 4,
             rows.data() + (size_t)(height - 1 - y) * width * 4, (size_t)width * 4);
    return p;
  }
  // Fills a rectangle of the current draw target with a colour.
  static void Paint(int x, int y, int w, int h, float r, float g, float b) {
    // y counts from the bottom, as GL does. The box limits glClear only while the scissor test is
    // enabled, and Paint does not enable it, so it depends on the state the renderer leaves.
    qgl.glScissor(x, y, w, h);
    qgl.glClearColor(r, g, b, 1);
    qgl.glClear(GL_COLOR_BUFFER_BIT);
  }

 private:
  bool started_ = false;
};

TEST_F(Framebuffers, ASceneDrawnOffscreenEqualsTheSceneDrawnIntoTheWindow) {
  Cvar_SetString("r_overBrightBits", "0");
  Cvar_SetString("r_gamma", "1");
  auto scene = [] {
    glConfig.deviceSupportsGamma = 1;
    LitWall wall(kWidth, kHeight, 4, 3);
    wall.PlaceLight(150, 110, 30, 140);
    wall.Draw();
  };
  struct Case {
    const char *name, *samples;
  } cases[] = {{"single sample", "0"}, {"multisampled, resolved at presentation", "4"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case draws its own reference picture straight into the window. The sample count is
    // changed only after that, so the reference for the multisampled case is still drawn with the
    // "0" of the case before.
    Cvar_SetString("r_fbo", "0");
    Begin();
    Frame(scene);
    Picture window = LastFrame();
    Cvar_SetString("r_fbo", "1");
    Cvar_SetString("r_ext_multisample", c.samples);
    Begin();
    // Asserted, because with framebuffers off both pictures would come from the window and match
    // without proving anything.
    ASSERT_TRUE(re().FramebuffersOn());
    EXPECT_EQ(fbo.msaaAvailable, c.samples[0] != '0');
    Frame(scene);
    Frame(scene);  // and again after the swap rebound the scene target
    EXPECT_TRUE(PicturesMatch(window, LastFrame(), "offscreen-scene"));
  }
}

// A restart that keeps the GL context keeps the records, and uses them.
TEST_F(Framebuffers, ARestartKeepingTheContextKeepsDrawingOffscreen) {
  Start();
  ASSERT_TRUE(re().FramebuffersOn());
  // The GL name is remembered so that the records after the restart can be compared with those
  // before it.
  GLuint scene = fbo.records[0].fbo;
  // Shuts down and starts the modules in separate steps instead of going through CL_VidRestart,
  // which would bring a new window and with it new records.
  CL_ShutdownModules();
  CL_ReleaseLevel();
  CL_StartModules();
  EXPECT_TRUE(re().FramebuffersOn());
  EXPECT_EQ(fbo.records[0].fbo, scene);
  Frame([] { Paint(0, 0, kWidth, kHeight, 0, 0, 1); });
  EXPECT_TRUE(PixelNear(LastFrame(), 10, 10, 0, 0, 255));
  EXPECT_EQ(fbo.boundDraw, scene);  // bound again after the swap
}

// Stands in for the driver's entry point. A refused count only raises the error and never reaches
// the driver, so no storage is allocated. Accepted counts go to the real function, looked up
// through glspy so that the replacement does not call itself.
void APIENTRY AtMostFourSamples(GLenum target, GLsizei samples, GLenum format, GLsizei w,
                                GLsizei h) {
  if (samples > 4) {
    glspy::overrides.injectedError = GL_INVALID_VALUE;
    return;
  }
  reinterpret_cast<PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC>(
      glspy::RealEntryPoint("glRenderbufferStorageMultisample"))(target, samples, format, w, h);
}

// Counts go in steps of two: 3 is rounded up to 4 and accepted at once, while 8 is refused, then
// 6, and 4 is the first the replacement lets through.
TEST_F(Framebuffers, TheSampleCountIsRoundedUpAndSteppedDownToWhatTheDriverTakes) {
  struct Case {
    const char *asked;
    std::vector<std::string> lines;
    int samples;
  } cases[] = {
      {"3", {"...using 4x MSAA\n"}, 4},
      {"8",
       {"...8x MSAA is not available\n", "...6x MSAA is not available\n", "...using 4x MSAA\n"},
       4},
  };
  // A driver that takes at most 4 samples.
  glspy::overrides.replaced["glRenderbufferStorageMultisample"] = (void *)AtMostFourSamples;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked);
    Cvar_SetString("r_ext_multisample", c.asked);
    Begin();
    Frame();
    std::string printed = Printed();
    size_t at = 0;
    for (const std::string &line : c.lines) {
      // Each search begins where the previous line ended, so the messages must appear in the
      // listed order and not merely somewhere in the output.
      size_t found = printed.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << printed;
      at = found + line.size();
    }
    EXPECT_EQ(fbo.samples, c.samples);
    EXPECT_TRUE(fbo.msaaAvailable);
    GLint samples = 0;
    auto query =
        DriverFunction<PFNGLGETRENDERBUFFERPARAMETERIVPROC>("glGetRenderbufferParameteriv");
    qglext.glBindRenderbuffer(GL_RENDERBUFFER, fbo.multisample.color);
    // Asks the driver how many samples the colour buffer really has. The field checked above is
    // only the renderer's own record of it.
    query(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &samples);
    EXPECT_EQ(samples, c.samples);
    // Without flares the resolve target has no depth of its own.
    EXPECT_EQ(fbo.records[0].depth, 0u);
  }
}

// Refuses whatever count is asked for, so the stepping down from 4 through 2 ends with no
// multisampling.
void APIENTRY RefusedSamples(GLenum, GLsizei, GLenum, GLsizei, GLsizei) {
  glspy::overrides.injectedError = GL_INVALID_VALUE;
}

// Kept at file scope because a GL entry point receives no user data. The count runs on across
// starts, so a test sets it to 0 before the start it wants to observe.
int statusChecks;
GLenum failingCheck;  // the check that answers "unsupported", counted from 1
GLenum APIENTRY CheckedStatus(GLenum target) {
  auto real = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
      glspy::RealEntryPoint("glCheckFramebufferStatus"));
  // The real check still runs, so all answers but the chosen one are the driver's own, and GL
  // itself reports no error. That is why the expected messages name GL_NO_ERROR.
  GLenum status = real(target);
  return ++statusChecks == (int)failingCheck ? GL_FRAMEBUFFER_UNSUPPORTED : status;
}

TEST_F(Framebuffers, MultisamplingTheDriverRefusesLeavesFramebuffersOnWithoutIt) {
  struct Case {
    const char *name;
    bool refuseSamples;
    std::string line;
  } cases[] = {
      {"every count refused", true, "...2x MSAA is not available\n"},
      {"incomplete", false,
       "Failed to create MS FBO (status GL_FRAMEBUFFER_UNSUPPORTED, error GL_NO_ERROR)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the replacement of the case before. Without this the second case would still have
    // its sample counts refused and would never get as far as the completeness check.
    glspy::Reset();
    statusChecks = 0;
    failingCheck = 1;  // the multisample record is checked first
    if (c.refuseSamples)
      glspy::overrides.replaced["glRenderbufferStorageMultisample"] = (void *)RefusedSamples;
    else
      glspy::overrides.replaced["glCheckFramebufferStatus"] = (void *)CheckedStatus;
    Cvar_SetString("r_ext_multisample", "4");
    Begin();
    Frame();
    std::string printed = Printed();
    EXPECT_TRUE(Has(printed, c.line)) << printed;
    // In the incomplete case the storage for 4 samples is granted and only the finished
    // framebuffer is rejected, so the message about the count must be absent.
    EXPECT_EQ(Has(printed, "...4x MSAA is not available\n"), c.refuseSamples);
    EXPECT_FALSE(fbo.msaaAvailable);
    EXPECT_EQ(fbo.multisample.fbo, 0u);
    // Losing multisampling must not cost the other records: rendering stays offscreen with a
    // single sample.
    EXPECT_TRUE(re().FramebuffersOn());
    EXPECT_NE(fbo.records[0].depth, 0u);  // the single-sample target keeps its depth
  }
}

TEST_F(Framebuffers, AnIncompleteRecordLeavesFramebuffersOffForTheRun) {
  statusChecks = 0;
  // Multisampling is not requested here, so the first check belongs to record 0 and passes, and
  // the second one fails.
  failingCheck = 2;  // record 1
  glspy::overrides.replaced["glCheckFramebufferStatus"] = (void *)CheckedStatus;
  Start();
  std::string printed = Printed();
  EXPECT_TRUE(Has(printed,
                  "Failed to create GL_RGBA8 (GL_RGBA:GL_FLOAT) FBO (status "
                  "GL_FRAMEBUFFER_UNSUPPORTED, error GL_NO_ERROR)\n"))
      << printed;
  EXPECT_FALSE(Has(printed, "FBO\n...using")) << printed;
  EXPECT_FALSE(re().FramebuffersOn());
  // Record 0 was complete, yet it has to go as well. Framebuffers are used with all their records
  // or not at all.
  for (const fboRecord_t &r : fbo.records) EXPECT_EQ(r.fbo, 0u);
  EXPECT_EQ(fbo.depthTexture, 0u);
  // The window is drawn into as without framebuffers.
  Frame([] { Framebuffers::Paint(0, 0, kWidth, kHeight, 0, 1, 0); });
  EXPECT_TRUE(PixelNear(LastFrame(), 10, 10, 0, 255, 0));
}

TEST_F(Framebuffers, MissingEntryPointsLeaveFramebuffersOff) {
  // One missing function is enough to turn the whole feature off, whatever r_fbo says.
  glspy::overrides.refused.insert("glBlitFramebuffer");
  Cvar_SetString("r_renderScale", "1");
  Begin();
  std::string printed = Printed();
  EXPECT_TRUE(Has(printed, "...FBO is not available\n")) << printed;
  EXPECT_FALSE(re().FramebuffersOn());
  EXPECT_EQ(glConfig.vidWidth, kWidth);  // no render scale either
  // Gives the entry point back, so that in the second half r_fbo alone is the reason for
  // framebuffers being off and the other message is printed.
  glspy::Reset();
  Cvar_SetString("r_fbo", "0");
  Begin();
  EXPECT_TRUE(Has(Printed(), "...ignoring \\r_renderScale due to disabled FBO\n"));
}

TEST_F(Framebuffers, TheColourFormatFollowsHdrAndTheDriversAnswer) {
  struct Case {
    const char *hdr;
    GLint internal;
    const char *line;
  } cases[] = {
      {"-1", GL_RGBA4, "...using GL_RGBA4 (GL_RGBA:GL_FLOAT) FBO\n"},
      {"0", GL_RGBA8, "...using GL_RGBA8 (GL_RGBA:GL_FLOAT) FBO\n"},
      {"1", GL_RGBA16, "...using GL_RGBA16 (GL_RGBA:GL_FLOAT) FBO\n"},
  };
  Start();
  // No restart between the cases. The renderer starts with GL_RGBA8, so beginning with "-1" makes
  // each case, including "0", a real change of format that the frame has to react to.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hdr);
    Cvar_SetString("r_hdr", c.hdr);
    // The result is dropped on purpose: the call empties the captured output, so the line found
    // below was printed by this case's rebuild.
    Printed();
    Frame();  // a change of r_hdr rebuilds the records at the end of the frame
    EXPECT_TRUE(Has(Printed(), c.line));
    EXPECT_EQ(fbo.colorFormat, c.internal);
    GLint internal = 0;
    GL_BindToUnit(0, fbo.records[0].color);
    auto level = DriverFunction<void(APIENTRY *)(GLenum, GLint, GLenum, GLint *)>(
        "glGetTexLevelParameteriv");
    // Reads the format back from the texture itself, which would reveal a record still holding the
    // old storage while fbo.colorFormat already names the new one.
    level(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    GL_BindToUnit(0, 0);
    EXPECT_EQ(internal, c.internal);
    EXPECT_TRUE(re().FramebuffersOn());
  }
}

// Lets the driver answer first and then overwrites two of the replies: the type becomes the
// generic "normalized", which is no pixel type, and the format becomes 0, meaning none. The
// renderer has to work out both for itself.
void APIENTRY NormalizedAnswer(GLenum target, GLenum internal, GLenum name, GLsizei size,
                               GLint *out) {
  reinterpret_cast<PFNGLGETINTERNALFORMATIVPROC>(glspy::RealEntryPoint("glGetInternalformativ"))(
      target, internal, name, size, out);
  if (name == GL_TEXTURE_IMAGE_TYPE) *out = GL_UNSIGNED_NORMALIZED;
  if (name == GL_TEXTURE_IMAGE_FORMAT) *out = 0;
}

// GL_RGBA8 has 8 bits per channel and must lead to GL_UNSIGNED_BYTE; GL_RGBA16 has 16 and must
// lead to GL_UNSIGNED_SHORT. GL_RGBA is still expected as the format, although the query answered
// 0.
TEST_F(Framebuffers, ANormalizedAnswerBecomesBytesOrShortsByTheFormatsWidth) {
  glspy::overrides.replaced["glGetInternalformativ"] = (void *)NormalizedAnswer;
  Start();
  EXPECT_TRUE(Has(Printed(), "...using GL_RGBA8 (GL_RGBA:GL_UNSIGNED_BYTE) FBO\n"));
  Cvar_SetString("r_hdr", "1");
  Frame();
  EXPECT_TRUE(Has(Printed(), "...using GL_RGBA16 (GL_RGBA:GL_UNSIGNED_SHORT) FBO\n"));
}

// Mesa reads the version switch once per process: the old GL runs in a
// fresh one.
TEST_F(Framebuffers, BelowVersion43TheFormatIsNotAskedFor) {
  // In this style the child runs the test binary again instead of continuing from a fork, so Mesa
  // has not yet read its environment when setenv is called. The variable changes in the child
  // only.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed expectations inside the child would not reach the parent, so the result travels as the
  // exit code, with the output on stderr for diagnosis. Version number 42 confirms that the
  // override took effect. Leaving through _exit skips exit handlers and static destructors.
  EXPECT_EXIT(
      {
        setenv("MESA_GL_VERSION_OVERRIDE", "4.2COMPAT", 1);
        Start();
        std::string printed = Printed();
        Cvar_SetString("r_hdr", "1");
        Frame();
        printed += Printed();
        bool ok = glFeatures.versionNumber == 42 &&
                  Has(printed, "...using GL_RGBA8 (GL_RGBA:GL_UNSIGNED_BYTE) FBO\n") &&
                  Has(printed, "...using GL_RGBA16 (GL_RGBA:GL_UNSIGNED_SHORT) FBO\n");
        if (!ok) fprintf(stderr, "%s", printed.c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Render scale on a window the size of the test screen ----

TEST_F(Framebuffers, TheRenderScaleModeChoosesTheRectangleAndTheFilter) {
  Window(1920, 1080);
  Cvar_SetString("r_renderWidth", "800");
  Cvar_SetString("r_renderHeight", "600");
  // Modes 1 and 3 stretch to the full window. Modes 2 and 4 keep the 4:3 shape: the smaller of
  // 1920 / 800 = 2.4 and 1080 / 600 = 1.8 gives 1440 x 1080, leaving bars of (1920 - 1440) / 2 =
  // 240, so the picture runs from 240 to 1680. Modes 3 and 4 filter linearly.
  struct Case {
    const char *mode;
    int x0, y0, x1, y1;
    GLenum filter;
  } cases[] = {
      {"1", 0, 0, 1920, 1080, GL_NEAREST},
      {"2", 240, 0, 1680, 1080, GL_NEAREST},
      {"3", 0, 0, 1920, 1080, GL_LINEAR},
      {"4", 240, 0, 1680, 1080, GL_LINEAR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Cvar_SetString("r_renderScale", c.mode);
    Begin();
    ASSERT_TRUE(re().FramebuffersOn());
    // The rest of the renderer works with the render size, and the real window size is kept apart
    // in glFeatures.
    EXPECT_EQ(glConfig.vidWidth, 800);
    EXPECT_EQ(glFeatures.windowWidth, 1920);
    EXPECT_EQ(fbo.x0, c.x0);
    EXPECT_EQ(fbo.y0, c.y0);
    EXPECT_EQ(fbo.x1, c.x1);
    EXPECT_EQ(fbo.y1, c.y1);
    EXPECT_EQ(fbo.filter, c.filter);
    // The render target white with a black column at its left edge.
    Frame([] {
      Paint(0, 0, 800, 600, 1, 1, 1);
      Paint(0, 0, 1, 600, 0, 0, 0);
    });
    const Picture &p = LastFrame();
    ASSERT_EQ(p.width, 1920);
    if (c.x0) {
      EXPECT_TRUE(PixelNear(p, c.x0 - 1, 540, 0, 0, 0));  // the bar
    }
    EXPECT_TRUE(PixelNear(p, c.x1 - 1, 540, 255, 255, 255));
    // The black column is 2.4 pixels wide: nearest filtering keeps its
    // edge sharp, linear filtering blends it into the white.
    int inside = p.At(c.x0 + 1, 540)[0], edge = p.At(c.x0 + 2, 540)[0];
    // The centre of the second pixel falls at 1.5 / 2.4 = 0.63 source pixels, still in the black
    // column, and that of the third at 2.5 / 2.4 = 1.04, in the white. With the bars the scale is
    // 1.8, giving 0.83 and 1.39, so the same two pixels decide.
    if (c.filter == GL_NEAREST) {
      EXPECT_EQ(inside, 0);
      EXPECT_EQ(edge, 255);
    } else {
      // Linear filtering mixes between source centres 0.5 and 1.5. At scale 2.4 the two pixels are
      // about 13% and 54% white, at 1.8 about 33% and 89%, so both are grey and the second is
      // brighter. Only the order is tested, not exact values.
      EXPECT_GT(inside, 0);
      EXPECT_GT(edge, inside);
      EXPECT_LT(edge, 255);
    }
  }
}

TEST_F(Framebuffers, TheFirstTwoBlitsClearTheWholeWindowBeforeCopying) {
  Window(1920, 1080);
  Cvar_SetString("r_renderScale", "2");
  Start();
  // The bars exist only when the picture is fitted into the window, so without this the pixel
  // tested below would belong to the picture.
  ASSERT_TRUE(fbo.windowAdjusted);
  auto paintWindowWhite = [] {
    // Writes past the scene target straight into the window's back buffer, so that a bar turns
    // black only if the blit at the end of the frame clears it. FBO_BindMain then makes the scene
    // target current again for the rest of the frame.
    FBO_Bind(GL_DRAW_FRAMEBUFFER, 0);
    qgl.glDrawBuffer(GL_BACK);
    Paint(0, 0, 1920, 1080, 1, 1, 1);
    FBO_BindMain();
  };
  for (int frame = 1; frame <= 3; frame++) {
    SCOPED_TRACE(frame);
    Frame(paintWindowWhite);
    bool cleared = frame <= 2;
    // From the third frame on the blit writes only its own rectangle, and the white painted into
    // the bar stays.
    EXPECT_EQ(LastFrame().At(100, 540)[0], cleared ? 0 : 255);  // in the left bar
  }
}

TEST_F(Framebuffers, SupersamplingRendersTwiceTheSizeAndCapturesAtTheWindowSize) {
  Window(1280, 720);
  Cvar_SetString("r_ext_supersample", "1");
  Start();
  ASSERT_TRUE(re().FramebuffersOn());
  EXPECT_EQ(glConfig.vidWidth, 2560);
  EXPECT_EQ(glConfig.vidHeight, 1440);
  EXPECT_EQ(fbo.records[4].width, 1280);
  EXPECT_EQ(fbo.records[4].height, 720);
  EXPECT_EQ(glFeatures.captureWidth, 1280);
  EXPECT_EQ(fbo.filter, (GLenum)GL_LINEAR);
  // The colours meet at x = 1280 of 2560, which becomes x = 640 at window size.
  auto halves = [] {
    Paint(0, 0, 1280, 1440, 1, 0, 0);
    Paint(1280, 0, 1280, 1440, 0, 0, 1);
  };
  Frame(halves);
  EXPECT_TRUE(PixelNear(LastFrame(), 600, 360, 255, 0, 0));
  EXPECT_TRUE(PixelNear(LastFrame(), 680, 360, 0, 0, 255));
  FBO_BlitToCapture();
  // The capture is left bound for reading, and ReadBound below relies on that because it binds
  // nothing itself.
  EXPECT_EQ(fbo.boundRead, fbo.records[4].fbo);
  Picture capture = ReadBound(1280, 720);
  // The two pixels beside the seam can be tested exactly: column 639 is made from source columns
  // 1278 and 1279, both red, and column 640 from 1280 and 1281, both blue.
  EXPECT_TRUE(PixelNear(capture, 639, 360, 255, 0, 0));
  EXPECT_TRUE(PixelNear(capture, 640, 360, 0, 0, 255));
  FBO_BindMain();
}

// The screen map is the view without its lowest quarter, shrunk to 128 x
// 64 and blurred by 1 5 10 10 5 1 taps half a texel apart, which the
// linear filter turns into 1 6 15 20 15 6 1 over whole texels.
TEST_F(Framebuffers, TheScreenMapIsTheBlurredUpperViewWithoutItsLowestQuarter) {
  Start();
  ASSERT_TRUE(re().FramebuffersOn());
  viewParams_t &view = backEnd.viewParms;
  // No scene is drawn here, so the view that the copy takes its source rectangle from is filled in
  // by hand to cover the whole target.
  view.viewportX = view.viewportY = view.scissorX = view.scissorY = 0;
  view.viewportWidth = view.scissorWidth = kWidth;
  view.viewportHeight = view.scissorHeight = kHeight;
  FBO_BindMain();
  Paint(0, 0, kWidth / 2, kHeight, 1, 1, 1);
  Paint(kWidth / 2, 0, kWidth / 2, kHeight, 0, 0, 0);
  // Painted last, over both halves. The expected values are pure greys, so any red leaking in from
  // below the cut, even through the blur, would show in the lowest row of the map.
  Paint(0, 0, kWidth, kHeight / 4, 1, 0, 0);  // the lowest quarter, red
  FBO_CopyScreenMap();
  EXPECT_EQ(fbo.boundDraw, fbo.records[0].fbo);  // the scene target again
  // The finished map is in record 2, while the copy has left the scene target bound.
  FBO_Bind(GL_READ_FRAMEBUFFER, fbo.records[2].fbo);
  Picture map = ReadBound(FBO_SCREENMAP_WIDTH, FBO_SCREENMAP_HEIGHT);
  FBO_BindMain();
  // The weights add up to 64, which is the divisor used for the expected value.
  const int kernel[7] = {1, 6, 15, 20, 15, 6, 1};
  // The columns gather round the seam, where white texels 0 to 63 meet black ones. At x = 63 the
  // weights 1 + 6 + 15 + 20 = 42 fall on white, giving 255 * 42 / 64 = 167; at x = 64 only 22 do,
  // giving 88. Columns 58 and 70 are beyond the blur's reach.
  for (int x : {0, 58, 61, 62, 63, 64, 65, 66, 70, 127}) {
    int white = 0;
    for (int k = -3; k <= 3; k++) {
      // Taps beyond the border repeat the outermost texel, so x = 0 stays fully white and x = 127
      // fully black instead of fading.
      int at = x + k < 0 ? 0 : x + k > 127 ? 127 : x + k;
      if (at < 64) white += kernel[k + 3];
    }
    int want = (int)lround(255.0 * white / 64);
    for (int y : {0, 32, 63})
      EXPECT_TRUE(PixelNear(map, x, y, want, want, want, 3)) << x << ", " << y;
  }
}

// Values without a name are printed in hexadecimal, padded to four digits, into one of eight
// buffers used in turn. A returned pointer therefore stays good for seven more such calls, and the
// eighth overwrites it.
TEST(FramebufferNames, KnownValuesByNameOthersInRotatingBuffers) {
  const std::pair<GLenum, const char *> known[] = {
      {GL_NO_ERROR, "GL_NO_ERROR"},
      {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY"},
      {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER, "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER"},
      {GL_BGRA, "GL_BGRA"},
      {GL_R11F_G11F_B10F, "GL_R11F_G11F_B10F"},
      {GL_UNSIGNED_INT_2_10_10_10_REV, "GL_UNSIGNED_INT_2_10_10_10_REV"},
      {GL_UNSIGNED_NORMALIZED, "GL_UNSIGNED_NORMALIZED"},
  };
  for (const auto &[value, name] : known) EXPECT_STREQ(GL_EnumName(value), name);
  const char *first = GL_EnumName(0x12);
  EXPECT_STREQ(first, "0x0012");
  // Strings rather than pointers, because the text behind a returned pointer is replaced once its
  // buffer comes round again.
  std::vector<std::string> seen;
  for (GLenum v = 1; v <= 7; v++) seen.push_back(GL_EnumName(0x10000 + v));
  EXPECT_STREQ(first, "0x0012");  // still intact after seven more
  EXPECT_EQ(seen[6], "0x10007");
  EXPECT_STREQ(GL_EnumName(0x20), "0x0020");
  EXPECT_STREQ(first, "0x0020");  // the ninth reuses the first buffer
  EXPECT_STREQ(GL_EnumName(0xFFFFFFFFu), "0xffffffff");
}

// The vertical bounds are passed as 480 then 0, which turns y downwards: y = 0 maps to 1 and y =
// 480 to -1.
TEST(FramebufferNames, TheOrthographicMatrixPutsTheOriginAtTheTopLeft) {
  const float *m = R_OrthoMatrix(0, 640, 480, 0, 0, 1);
  auto project = [m](float x, float y) {
    // The matrix is stored by columns, so the row for x is elements 0, 4 and 12, with 12 and 13
    // holding the translation. z is left out because the points lie at z = 0.
    return std::pair<float, float>(m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13]);
  };
  EXPECT_EQ(project(0, 0), std::make_pair(-1.0f, 1.0f));
  EXPECT_EQ(project(640, 480), std::make_pair(1.0f, -1.0f));
  // For near 0 and far 1 the depth scale is -2 / (1 - 0) = -2 and the offset -(1 + 0) / (1 - 0) =
  // -1. The checks after that confirm a last row of 0 0 0 1, so w stays 1 and no division is
  // needed.
  EXPECT_FLOAT_EQ(m[10], -2.0f);
  EXPECT_FLOAT_EQ(m[14], -1.0f);
  EXPECT_EQ(m[15], 1.0f);
  EXPECT_EQ(m[3] + m[7] + m[11], 0.0f);
}

}  // namespace
}  // namespace xorm_test
