// The renderer in a real window on Mesa's software driver: its start-up,
// the driver's answers bent through the GL lookup, and frames read back.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/render_harness.h"

namespace xorm_test {
namespace {

using RendererWindow = RenderHarness;

// Each search starts where the last match ended, so a line listed twice must also be printed
// twice. A failed ASSERT returns from this helper only, and the calling test goes on with its
// other checks.
void ExpectInOrder(const std::string &text, const std::vector<std::string> &lines) {
  size_t at = 0;
  for (const std::string &line : lines) {
    size_t found = text.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
    at = found + line.size();
  }
}

TEST_F(RendererWindow, StartsOnTheSoftwareDriver) {
  Start();
  std::string printed = Printed();
  ExpectInOrder(
      printed,
      {"----- R_Init -----\n", "Initializing OpenGL extensions\n",
       "...using GL_EXT_texture_edge_clamp\n", "...ignoring GL_EXT_texture_compression_s3tc\n",
       "...using GL_EXT_texture_env_add\n", "...using GL_ARB_multitexture\n",
       "...using GL_EXT_compiled_vertex_array\n", "...ignoring GL_EXT_texture_filter_anisotropic\n",
       "...using ARB vertex/fragment programs\n", "...using ARB vertex buffer objects\n",
       "GL_RENDERER: llvmpipe", "GL_MAX_TEXTURE_SIZE: 2048\n", "GL_MAX_TEXTURE_UNITS_ARB: 8\n",
       "\nPIXELFORMAT: color(24-bits) Z(24-bit) stencil(8-bits)\n",
       "MODE: -1, 320 x 240 windowed hz:", "multitexture: enabled\n",
       "----- finished R_Init -----\n"});
  // Start-up should raise no GL error by either route of reporting. The whole text is shown on
  // failure, since the lines around the error tell which step caused it.
  EXPECT_EQ(printed.find("GL_CheckErrors"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("glGetError()"), std::string::npos) << printed;
  EXPECT_EQ(glConfig.numTextureUnits, 8);
  EXPECT_EQ(glConfig.textureEnvAddAvailable, 1);
  // This follows from the edge clamp extension being in use, which the printed lines above
  // confirm.
  EXPECT_EQ(glFeatures.clampMode, GL_CLAMP_TO_EDGE);
  EXPECT_GE(glFeatures.versionNumber, 40);
  EXPECT_NE(qglext.glGenProgramsARB, nullptr);
  EXPECT_NE(qglext.glBindBufferARB, nullptr);
  EXPECT_NE(qglext.glGenFramebuffers, nullptr);
  EXPECT_EQ(glConfig.vidWidth, kWidth);
  // The client has a glconfig of its own, so the window size is checked there as well as in the
  // renderer's.
  EXPECT_EQ(cls.glconfig.vidHeight, kHeight);
  // The report again on request.
  Cbuf_ExecuteText(EXEC_NOW, "gfxinfo\n");
  ExpectInOrder(Printed(), {"GL_VENDOR: ", "GL_MAX_TEXTURE_UNITS_ARB: 8\n", "picmip: 1\n"});
}

TEST_F(RendererWindow, WithoutExtensionsOnlyTheIgnoringLineIsPrinted) {
  Cvar_SetString("developer", "1");
  // The switch is read while the renderer starts, so it has to be set before Start.
  Cvar_SetString("r_allowExtensions", "0");
  Start();
  std::string printed = Printed();
  EXPECT_NE(printed.find("*** IGNORING OPENGL EXTENSIONS ***\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("...using"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("Initializing OpenGL extensions"), std::string::npos);
  // Without multitexture one unit remains, and the report must agree: the count is 1, the entry
  // point stays null and the feature is listed as disabled.
  EXPECT_EQ(glConfig.numTextureUnits, 1);
  EXPECT_EQ(qglext.glActiveTextureARB, nullptr);
  ExpectInOrder(printed, {"GL_MAX_TEXTURE_UNITS_ARB: 1\n", "multitexture: disabled\n"});
}

// Mesa reads its switches once per process: each case runs in a fresh one.
TEST_F(RendererWindow, ExtensionsTheDriverSwitchRemovesAreNotFoundAndStayOff) {
  // The threadsafe style runs the test binary anew for the child process, where a plain fork would
  // inherit whatever Mesa had already read in this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The environment is set before Start, which loads the driver. A failed EXPECT inside the child
  // would not reach the parent, so the child gathers its checks into one flag and reports through
  // its exit code and stderr. On failure it writes all that was printed, which then appears in the
  // parent's message. _exit leaves without running the fixture's teardown.
  EXPECT_EXIT(
      {
        setenv("MESA_EXTENSION_OVERRIDE",
               "-GL_EXT_compiled_vertex_array -GL_ARB_vertex_buffer_object", 1);
        Start();
        std::string printed = Printed();
        bool ok =
            printed.find("...GL_EXT_compiled_vertex_array not found\n") != std::string::npos &&
            printed.find("vertex buffer objects") == std::string::npos && !qglext.glLockArraysEXT &&
            !qglext.glBindBufferARB;
        fprintf(stderr, ok ? "removed as asked\n" : "%s", printed.c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "removed as asked");
}

// One bent answer of the driver: bend changes what the GL lookup reports before the renderer
// starts, and check gets what was printed once it has. The label also becomes the test's name, so
// it must be unique and hold only letters, digits and underscores.
struct DriverAnswer {
  const char *label;
  std::function<void()> bend;
  std::function<void(const std::string &printed)> check;
};

// GoogleTest finds this overload through the argument's type. Without it a parameter would be
// shown as a dump of its bytes.
void PrintTo(const DriverAnswer &answer, std::ostream *out) { *out << answer.label; }

class DriverAnswers : public RenderHarness, public ::testing::WithParamInterface<DriverAnswer> {};

TEST_P(DriverAnswers, StartUpFollowsWhatTheDriverSays) {
  // The answers are asked for during Start, so bending them later would change nothing that check
  // looks at.
  GetParam().bend();
  Start();
  GetParam().check(Printed());
}

// The two real names come first, so they stay within the part that survives a cut, and numbered
// padding follows until the text has at least 9000 characters. The result is the same on each
// call, which lets the check build it again for comparison.
std::string LongExtensionText() {
  std::string text = "GL_ARB_multitexture GL_EXT_texture_edge_clamp";
  for (int i = 0; text.size() < 9000; i++) text += " GL_XORM_padding_" + std::to_string(i);
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DriverAnswers,
    ::testing::Values(
        DriverAnswer{"MultitextureNameFirstFoundInsideALongerName",
                     [] {
                       // The exact name stands last, but its first occurrence is the start of
                       // GL_ARB_multitexture2. That first match decides, so the extension counts
                       // as not found and the renderer stays at one texture unit.
                       glspy::overrides.strings[GL_EXTENSIONS] =
                           "GL_ARB_multitexture2 GL_EXT_texture_edge_clamp GL_ARB_multitexture";
                     },
                     [](const std::string &printed) {
                       EXPECT_NE(printed.find("...GL_ARB_multitexture not found\n"),
                                 std::string::npos);
                       EXPECT_EQ(qglext.glActiveTextureARB, nullptr);
                       EXPECT_EQ(glConfig.numTextureUnits, 1);
                     }},
        DriverAnswer{"LargeTextureLimitIsCapped",
                     [] { glspy::overrides.integers[GL_MAX_TEXTURE_SIZE] = 8192; },
                     [](const std::string &) { EXPECT_EQ(glConfig.maxTextureSize, 2048); }},
        DriverAnswer{"NoTextureLimitStaysZero",
                     [] { glspy::overrides.integers[GL_MAX_TEXTURE_SIZE] = 0; },
                     [](const std::string &printed) {
                       // The cap of 2048 only lowers a limit. Zero is below it, so it passes
                       // through unchanged and no default takes its place.
                       EXPECT_EQ(glConfig.maxTextureSize, 0);
                       EXPECT_NE(printed.find("GL_MAX_TEXTURE_SIZE: 0\n"), std::string::npos);
                     }},
        DriverAnswer{"LongExtensionTextIsCutInTheRecordOnly",
                     [] { glspy::overrides.strings[GL_EXTENSIONS] = LongExtensionText(); },
                     [](const std::string &) {
                       // The record has room for 8191 characters and a terminator, so the text of
                       // 9000 or more is cut there. glFeatures keeps the full text, and
                       // multitexture is still found.
                       EXPECT_EQ(strlen(glConfig.extensionsString), 8191u);
                       EXPECT_EQ(std::string(glFeatures.extensions), LongExtensionText());
                       EXPECT_NE(qglext.glActiveTextureARB, nullptr);
                     }},
        DriverAnswer{
            "MissingProgramFunctionTurnsProgramsOff",
            [] { glspy::overrides.refused.insert("glProgramStringARB"); },
            [](const std::string &printed) {
              EXPECT_NE(
                  printed.find("^3Error resolving ARB program function 'glProgramStringARB'\n"),
                  std::string::npos)
                  << printed;
              EXPECT_EQ(printed.find("...using ARB vertex/fragment programs"), std::string::npos);
              // Only glProgramStringARB was refused, yet this pointer is null too. The program
              // functions are taken as a group, so one that cannot be resolved switches off all of
              // the feature.
              EXPECT_EQ(qglext.glGenProgramsARB, nullptr);
            }}),
    [](const ::testing::TestParamInfo<DriverAnswer> &info) { return info.param.label; });

// A core function has no fallback, so its absence ends the program with exit code 1, unlike the
// extension functions above, which only switch a feature off. The same holds for a null extension
// string. Each fault is set inside its own child process, so the first is not in force for the
// second and neither stays behind in the parent.
TEST_F(RendererWindow, ABrokenDriverEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        glspy::overrides.refused.insert("glDepthRange");
        Start();
      },
      ::testing::ExitedWithCode(1), "Error resolving core OpenGL function 'glDepthRange'");
  EXPECT_EXIT(
      {
        glspy::overrides.nullStrings.insert(GL_EXTENSIONS);
        Start();
      },
      ::testing::ExitedWithCode(1),
      "OpenGL installation is broken. Please fix video drivers and/or restart your system");
}

TEST_F(RendererWindow, ClearedFramesShowTheClearColour) {
  Start();
  Cvar_SetString("r_clear", "1");
  Frame();
  const Picture &frame = LastFrame();
  // The pixel positions below are worked out from kWidth, so a picture of another size has to stop
  // the test before they are used.
  ASSERT_EQ(frame.width, kWidth);
  // Two opposite corners and the centre show that the clear covered the whole window and not just
  // a part of it.
  for (auto [x, y] : {std::pair{0, 0}, {kWidth / 2, kHeight / 2}, {kWidth - 1, kHeight - 1}})
    EXPECT_TRUE(PixelNear(frame, x, y, 255, 0, 128, 1));
}

TEST_F(RendererWindow, AViewWithoutSurfacesStillClearsDepth) {
  Start();
  viewParams_t &view = tr.viewParms;
  // No scene is rendered here to set up a view, so the viewport and scissor are given the window's
  // size by hand.
  view.viewportWidth = view.scissorWidth = kWidth;
  view.viewportHeight = view.scissorHeight = kHeight;
  Frame([] {
    // Emptying the record inside the frame drops the clears made before this point, so entry 0
    // below is the first one after it.
    glspy::record.clears.clear();
    // A count of zero must still queue the command, since it is the drawing of the view that
    // clears depth.
    R_QueueDrawSurfaces(backEndData->drawSurfs, 0);
  });
  ASSERT_FALSE(glspy::record.clears.empty());
  // The comparison is with the whole mask: a colour or stencil bit alongside depth would fail it.
  EXPECT_EQ(glspy::record.clears[0], (GLbitfield)GL_DEPTH_BUFFER_BIT);
  EXPECT_FALSE(backEnd.doneSurfaces);  // the swap cleared the frame's mark
}

TEST_F(RendererWindow, DebugPolygonsFacingTheViewerAreAddedInTheirColour) {
  Start();
  RB_Setup2D();
  // A blue of 0.25 is 63.75 of 255 and reads back as 64, the background value expected below.
  qgl.glClearColor(0, 0, 0.25f, 1);
  qgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  const vec3_t viewer = {0, 0, 100};
  // Which side a polygon shows depends on the viewer's position. From z = 100 the first triangle,
  // with its normal towards +z, faces the viewer and the second, wound the other way, does not.
  Vector_Copy(viewer, backEnd.viewParms.orientation.origin);
  const float facing[] = {10, 10, 0, 150, 10, 0, 10, 150, 0};  // normal towards +z
  const float away[] = {170, 10, 0, 170, 150, 0, 310, 10, 0};  // normal towards -z
  RB_DrawDebugPolygon(5, 3, facing);                           // red and blue
  RB_DrawDebugPolygon(2, 3, away);
  RB_DrawDebugPolygon(7, 2, facing);  // two points draw nothing
  Picture picture = ReadBackBuffer();
  EXPECT_TRUE(PixelNear(picture, 40, 40, 255, 0, 255));  // added over the blue
  // This point lies inside the second triangle, so the bare background shows that it was left out.
  // The next point lies outside both triangles.
  EXPECT_TRUE(PixelNear(picture, 200, 40, 0, 0, 64));
  EXPECT_TRUE(PixelNear(picture, 100, 200, 0, 0, 64));
}

TEST_F(RendererWindow, RawCinematicFramesUploadOnlyWhatChanged) {
  Start();
  // The buffer is large enough for the 256 x 256 frames, and the 128 x 128 ones read only part of
  // it.
  std::vector<byte> pixels(256 * 256 * 4, 200);
  // A frame may reach the driver as a new image or as an update of the old one, so both calls are
  // counted when the test asks whether anything was uploaded.
  auto uploads = [] {
    return glspy::counts[glspy::k_glTexImage2D] + glspy::counts[glspy::k_glTexSubImage2D];
  };
  re().BeginFrame(0);
  int before = glspy::counts[glspy::k_glTexImage2D];
  re().DrawStretchRaw(0, 0, 64, 64, 128, 128, pixels.data(), 3, 1);
  EXPECT_EQ(glspy::counts[glspy::k_glTexImage2D] - before, 2);  // the scratch image, the frame
  // The checks below read through this pointer, so a null one has to stop the test here.
  ASSERT_NE(tr.scratchImage[3], nullptr);
  EXPECT_STREQ(tr.scratchImage[3]->imgName, "*scratch3");
  EXPECT_EQ(tr.cinematicShader->stages[0]->bundle[0].images[0], tr.scratchImage[3]);
  int counted = uploads();
  re().DrawStretchRaw(0, 0, 64, 64, 128, 128, pixels.data(), 3, 0);
  EXPECT_EQ(uploads(), counted);  // the same size, nothing new
  re().DrawStretchRaw(0, 0, 64, 64, 128, 128, pixels.data(), 3, 1);
  // The size is unchanged, so the new pixels go into the existing image and the texture is not
  // specified again.
  EXPECT_EQ(glspy::counts[glspy::k_glTexSubImage2D], 1);
  // The last argument says that nothing changed, but a new size needs new storage, so the frame is
  // uploaded all the same.
  re().DrawStretchRaw(0, 0, 64, 64, 256, 256, pixels.data(), 3, 0);
  EXPECT_EQ(glspy::counts[glspy::k_glTexImage2D] - before, 3);  // a new size
  re().FinishFrame(nullptr, nullptr);
  std::string message =
      DropMessage([&] { re().DrawStretchRaw(0, 0, 64, 64, 320, 256, pixels.data(), 3, 1); });
  EXPECT_EQ(message, "Draw_StretchRaw: size not a power of 2: 320 by 256");
  for (int handle : {-1, 16}) {
    // The size is a valid power of 2 here, so that the message can only come from the check of the
    // handle. Both entry points are tried, and each names itself in its message.
    message =
        DropMessage([&] { re().DrawStretchRaw(0, 0, 64, 64, 256, 256, pixels.data(), handle, 1); });
    EXPECT_EQ(message, "Draw_StretchRaw: bad cinematic handle " + std::to_string(handle));
    message =
        DropMessage([&] { re().UploadCinematicFrame(0, 0, 256, 256, pixels.data(), handle, 1); });
    EXPECT_EQ(message, "RE_UploadCinematicFrame: bad cinematic handle " + std::to_string(handle));
  }
}

// This runs the engine as a separate process and looks only at what it writes. The dedicated
// setting of 0 makes it start as a client, and +quit ends it once start-up is done. The renderer's
// lines are looked for in the error stream, and the searches for the details start at the opening
// line, so that earlier output cannot match.
TEST(RendererBlackBox, AClientStartPrintsTheRendererBlock) {
  EngineSandbox sandbox;
  RunResult r = sandbox.Run({"+set", "dedicated", "0", "+quit"}, "", 60000, false);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t begin = r.err.find("----- R_Init -----\n");
  size_t end = r.err.find("----- finished R_Init -----\n");
  ASSERT_NE(begin, std::string::npos) << r.err;
  ASSERT_NE(end, std::string::npos) << r.err;
  EXPECT_LT(begin, end);
  EXPECT_NE(r.err.find("GL_RENDERER: ", begin), std::string::npos);
  EXPECT_NE(r.err.find("MODE: -1, 320 x 240 windowed", begin), std::string::npos);
}

}  // namespace
}  // namespace xorm_test
