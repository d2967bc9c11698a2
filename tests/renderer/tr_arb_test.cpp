// The GPU programs on Mesa's software driver: texts with their compiled
// constants, compilation and its failure, the rebuild at the end of a
// frame, and the per-pixel light pass probed on a lit wall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "core/strings.h"
#include "renderer/tr_lit_wall.h"
#include "renderer/tr_world.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

// Checks the GPU programs on a real driver, from their text through compilation to the pixels they
// light. Tests set variables, call Start, and read the result from arb, from the printed lines or
// from the last picture. Text builds one program's text from the current variables without
// compiling it, while ARB_UpdatePrograms brings the compiled programs up to date. The LightPass
// tests draw a LitWall and compare probed pixels with the colours its Expected computes.
class Programs : public RenderHarness {
 protected:
  static std::string Text(int slot) {
    static arbText_t text;
    ARB_BuildProgramText(slot, &text);
    EXPECT_FALSE(text.overflowed);
    return text.text;
  }
  static bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }
};

TEST_F(Programs, TextsCarryTheVariablesAsConstantsAndCompile) {
  Start();
  ASSERT_TRUE(ARB_ProgramsAvailable());
  // Values stay set from case to case, so the r_dlightSpecPower case still runs with a specular
  // colour of 0.5. A negative r_dlightSpecColor enters the text as a factor without its sign,
  // -0.25 as 0.25, and a positive one as a colour constant. Constants carry two decimals, so
  // 12.345 reads 12.35. Greyscale at 0 adds no code, at 1 it is a plain dot product, and the
  // values between and below blend with LRP.
  struct Case {
    const char *name, *value;
    std::vector<int> slots;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"r_dlightSpecColor",
       "-0.25",
       {4, 7, 11},
       {"PARAM specEXP = 8.00; \n", "MUL tmp.w, tmp.w, 0.25; \n"},
       {"specRGB"}},
      {"r_dlightSpecColor", "0.5", {4, 11}, {"PARAM specRGB = 0.50; \n"}, {"MUL tmp.w, tmp.w, 0"}},
      {"r_dlightSpecPower", "12.345", {5}, {"PARAM specEXP = 12.35; \n"}, {}},
      {"r_greyscale", "0.5", {13, 19}, {"LRP base.xyz, 0.50, luma, base; \n"}, {}},
      {"r_greyscale", "-0.25", {13}, {"LRP base.xyz, -0.25, luma, base; \n"}, {}},
      {"r_greyscale", "1", {13, 19}, {"DP3 base.xyz, base, sRGB; \n"}, {"LRP"}},
      {"r_greyscale", "0", {13, 19}, {}, {"sRGB", "LRP"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value);
    Cvar_SetString(c.name, c.value);
    for (int slot : c.slots) {
      std::string text = Text(slot);
      for (const std::string &p : c.present) EXPECT_TRUE(Has(text, p)) << slot << "\n" << text;
      for (const std::string &a : c.absent) EXPECT_FALSE(Has(text, a)) << slot << "\n" << text;
    }
    EXPECT_TRUE(ARB_UpdatePrograms());
    EXPECT_FALSE(Has(Printed(), "Compile Error")) << Printed();
  }
  // The light programs' marks go once the eight variants are built.
  EXPECT_FALSE(Cvar_Find("r_dlightSpecColor")->modified);
}

TEST_F(Programs, EveryShapeOfTheBloomAndGammaProgramsCompiles) {
  Start();
  // The settings pile up, each row compiled on top of those before it. The checks after the loop
  // depend on the order: filter size 20 and blend base 4 are the last values set.
  const char *const settings[][2] = {
      {"r_bloom_threshold_mode", "1"}, {"r_bloom_modulate", "1"},
      {"r_bloom_threshold_mode", "2"}, {"r_bloom_modulate", "2"},
      {"r_bloom_filter_size", "1"},    {"r_bloom_filter_size", "20"},
      {"r_bloom_blend_base", "0"},     {"r_bloom_blend_base", "4"},
      {"r_greyscale", "-1"},           {"r_bloom_threshold_mode", "0"},
  };
  for (const auto &s : settings) {
    SCOPED_TRACE(std::string(s[0]) + " " + s[1]);
    Cvar_SetString(s[0], s[1]);
    EXPECT_TRUE(ARB_UpdatePrograms());
    EXPECT_FALSE(Has(Printed(), "Compile Error")) << Printed();
  }
  EXPECT_EQ(arb.blurTaps, 20);
  EXPECT_EQ(arb.blendBase, 4);
  EXPECT_TRUE(Has(Text(ARB_FP_BLOOM_COMBINE), "texture[0]"));
  EXPECT_FALSE(Has(Text(ARB_FP_BLOOM_COMBINE), "texture[1]"));  // 5 passes - 4
  // The blur's taps: 20 weighted samples, none past them.
  std::string blur = Text(ARB_FP_BLUR);
  EXPECT_TRUE(Has(blur, "program.local[19].w"));
  EXPECT_FALSE(Has(blur, "program.local[20]"));
}

TEST_F(Programs, ACompileErrorPrintsTheWholeTextAndDeletesEveryProgram) {
  Start();
  ASSERT_TRUE(ARB_ProgramsAvailable());
  // Kept because the failure zeroes arb.programs; the driver is asked about this name later to
  // prove that the program was deleted and not just forgotten.
  GLuint first = arb.programs[0];
  ASSERT_NE(first, 0u);
  const char *broken = "!!ARBfp1.0 \nMOV result.color, nothing; \nEND \n";
  Printed();
  EXPECT_FALSE(ARB_CompileProgram(1, broken, arb.programs[ARB_FP_GAMMA]));
  std::string printed = Printed();
  EXPECT_TRUE(Has(printed, "^3FP Compile Error(")) << printed;
  EXPECT_TRUE(Has(printed, std::string("\n^5") + broken + "\n")) << printed;
  EXPECT_FALSE(ARB_ProgramsAvailable());
  for (GLuint p : arb.programs) EXPECT_EQ(p, 0u);
  auto isProgram = DriverFunction<PFNGLISPROGRAMARBPROC>("glIsProgramARB");
  EXPECT_FALSE(isProgram(first));
  // Framebuffers need the programs to present the picture.
  Cvar_SetString("r_fbo", "1");
  FBO_Init();
  EXPECT_TRUE(Has(Printed(), "...FBO is not available\n"));
  EXPECT_FALSE(re().FramebuffersOn());
}

TEST_F(Programs, AFailureAtStartUpLeavesProgramsAndFramebuffersOff) {
  // The spy reports an error at position 7 although the text is good, so compilation fails without
  // a broken program. The same 7 comes back in the printed message.
  glspy::overrides.integers[GL_PROGRAM_ERROR_POSITION_ARB] = 7;
  Cvar_SetString("r_fbo", "1");
  Start();
  std::string printed = Printed();
  // The first program built is the plain light vertex program.
  std::string expected = "^3VP Compile Error(0,7): ";
  EXPECT_TRUE(Has(printed, expected)) << printed;
  EXPECT_TRUE(Has(printed, "\n^5" + Text(ARB_VP_DLIGHT) + "\n")) << printed;
  EXPECT_EQ(printed.find("Compile Error"), printed.rfind("Compile Error"));  // it stopped there
  EXPECT_TRUE(Has(printed, "...FBO is not available\n"));
  EXPECT_FALSE(ARB_ProgramsAvailable());
  EXPECT_FALSE(re().FramebuffersOn());
}

TEST_F(Programs, ATextThatWouldNotFitFailsLikeACompileError) {
  Start();
  arbText_t text;
  ARB_TextReset(&text);
  // 400 taps need more text than the buffer holds. The builder marks the overflow and keeps the
  // text terminated, and ARB_CompileText then treats the mark as a failure.
  ARB_BuildBlurProgram(&text, 400);
  EXPECT_TRUE(text.overflowed);
  EXPECT_LT(text.length, ARB_TEXT_SIZE);
  EXPECT_EQ((int)strlen(text.text), text.length);  // whole lines only, terminated
  Printed();
  EXPECT_FALSE(ARB_CompileText(1, &text, arb.programs[ARB_FP_BLUR]));
  EXPECT_TRUE(Has(Printed(), "^3FP Compile Error(0,"));
  EXPECT_FALSE(ARB_ProgramsAvailable());
  EXPECT_TRUE(ARB_UpdatePrograms());  // a rebuild brings them back
}

int stringsLoaded;
// Counts the call and passes it on to the driver, so the programs still load. The counter is
// global because a GL entry point is a plain function that can carry no state.
void APIENTRY CountedProgramString(GLenum target, GLenum format, GLsizei length, const void *text) {
  stringsLoaded++;
  reinterpret_cast<PFNGLPROGRAMSTRINGARBPROC>(glspy::RealEntryPoint("glProgramStringARB"))(
      target, format, length, text);
}

TEST_F(Programs, ChangingTheFilterSizeDuringAFrameRebuildsAllProgramsAtItsEnd) {
  // Has to be in place before Start, which looks up the entry points and loads the first full set
  // of programs.
  glspy::overrides.replaced["glProgramStringARB"] = (void *)CountedProgramString;
  Start();
  EXPECT_EQ(stringsLoaded, ARB_PROGRAM_COUNT);
  Frame();
  stringsLoaded = 0;
  re().BeginFrame(0);
  Cvar_SetString("r_bloom_filter_size", "9");
  // Setting the variable must not touch programs that the open frame may still use; the rebuild
  // waits for FinishFrame.
  EXPECT_EQ(stringsLoaded, 0);
  re().FinishFrame(nullptr, nullptr);
  EXPECT_EQ(stringsLoaded, ARB_PROGRAM_COUNT);
  EXPECT_EQ(arb.blurTaps, 9);
  Frame();
  EXPECT_EQ(stringsLoaded, ARB_PROGRAM_COUNT);  // nothing changed since
}

int programBinds;
void APIENTRY CountedBindProgram(GLenum target, GLuint program) {
  programBinds++;
  reinterpret_cast<PFNGLBINDPROGRAMARBPROC>(glspy::RealEntryPoint("glBindProgramARB"))(target,
                                                                                       program);
}

TEST_F(Programs, PairsBindOnlyWhatChangedAndDisableTurnsBothTargetsOff) {
  glspy::overrides.replaced["glBindProgramARB"] = (void *)CountedBindProgram;
  Start();
  programBinds = 0;
  ARB_BindDepthFillPrograms();
  EXPECT_EQ(programBinds, 2);
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_GAMMA]);
  EXPECT_EQ(programBinds, 3);  // the vertex program stayed
  EXPECT_EQ(arb.fragmentBound, arb.programs[ARB_FP_GAMMA]);
  // A vertex program of 0 turns that target off instead of binding something, and the fragment
  // program is already bound, so the count stays at 3.
  ARB_BindProgramPair(0, arb.programs[ARB_FP_GAMMA]);
  EXPECT_EQ(programBinds, 3);
  GLboolean on = 1;
  qgl.glGetBooleanv(GL_VERTEX_PROGRAM_ARB, &on);
  EXPECT_FALSE(on);
  ARB_DisablePrograms();
  qgl.glGetBooleanv(GL_FRAGMENT_PROGRAM_ARB, &on);
  EXPECT_FALSE(on);
  EXPECT_FALSE(arb.bound);
  EXPECT_EQ(arb.fragmentBound, 0u);
}

// ---- The light pass ----

class LightPass : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    // Goes after the base set-up and before Start, because the value is compiled into the light
    // programs as a constant.
    Cvar_SetString("r_dlightSpecColor", "0");  // no highlight: light follows distance alone
  }
  void Lit(LitWall &wall) {
    Frame([&] { wall.Draw(); });
  }
};

TEST_F(LightPass, BrightnessFollowsTheAttenuationOfTheLightsColour) {
  Start();
  struct Case {
    const char *name;
    bool linear;
    int hardwareGamma;
    float scale;
  } cases[] = {
      {"point light", false, 1, 1},
      {"segment whose nearest point is the light", true, 1, 1},
      {"software gamma doubles the colour", false, 0, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LitWall wall(kWidth, kHeight);
    if (c.linear) {  // along y = 120, 32 units above the wall
      wall.PlaceLight(20, 120, 32, 128);
      wall.MakeLinear(300, 120, 32);
    } else {
      wall.PlaceLight(160, 120, 32, 128);
    }
    glConfig.deviceSupportsGamma = c.hardwareGamma;
    Lit(wall);
    const Picture &p = LastFrame();
    for (int x : {160, 190, 230, 270}) {
      for (int y : {120, 150, 200}) {
        // A segment lights like a point light at its nearest point.
        LitWall reference(kWidth, kHeight);
        // Pixel x has its centre at x + 0.5. The segment runs from 20 to 300, past all the probes,
        // so its point nearest to a pixel has that same x.
        reference.PlaceLight(c.linear ? x + 0.5f : 160, 120, 32, 128);
        // The wall's y grows upwards while the picture's rows count from the top, so y = 0 is the
        // last row.
        int row = kHeight - 1 - y;
        EXPECT_TRUE(PixelNear(p, x, row, reference.Expected(x, y, 0, c.scale),
                              reference.Expected(x, y, 1, c.scale),
                              reference.Expected(x, y, 2, c.scale), 3))
            << x << ", " << y;
      }
    }
    // This pixel is more than 150 units from the point light in x alone, outside its radius of
    // 128. The segment starts at x = 20, much closer, so that case is left out.
    if (!c.linear) EXPECT_TRUE(PixelNear(p, 5, 5, LitWall::kBase, LitWall::kBase, LitWall::kBase));
  }
}

TEST_F(LightPass, TheRadiusDrawsBlackAndBeyondItIsDiscarded) {
  Start();
  glConfig.deviceSupportsGamma = 1;
  LitWall wall(kWidth, kHeight);
  // Straight above a pixel centre: that one fragment lies at distance 64.
  wall.PlaceLight(160.5f, 120.5f, 64, 64);
  GLuint atRadius = 0, beyond = 0;
  Frame([&] {
    wall.DrawBase();
    // The fragment at distance 64 equals the radius and passes. Its nearest neighbours, one unit
    // aside, lie at about 64.008 and are discarded. With the radius at 63.99 the last one goes
    // too.
    atRadius = SamplesPassed([] { ARB_DlightPass(); });
    wall.light().radius = 63.99f;
    wall.FillBatch();
    beyond = SamplesPassed([] { ARB_DlightPass(); });
    ARB_DisablePrograms();
    LitWall::Clear();
  });
  EXPECT_EQ(atRadius, 1u);
  EXPECT_EQ(beyond, 0u);
  // No tolerance: the fragment that passed at the radius must have added nothing.
  EXPECT_TRUE(PixelNear(LastFrame(), 160, kHeight - 1 - 120, LitWall::kBase, LitWall::kBase,
                        LitWall::kBase, 0));
}

// The batch's stale mark follows fog and culling only: a light that moved
// (or the next light of the walk) under the same shader still gets its own
// parameters.
TEST_F(LightPass, EachPassTakesTheParametersOfItsOwnLight) {
  Start();
  glConfig.deviceSupportsGamma = 1;
  LitWall wall(kWidth, kHeight);
  Frame([&] {
    wall.DrawBase();
    wall.PlaceLight(60, 120, 32, 50);
    ARB_DlightPass();
    wall.PlaceLight(260, 120, 32, 50);
    wall.FillBatch();
    // Lowers the mark by hand, as if the shader had not changed, so the second pass must load its
    // light without being told to. With the first light's parameters the spot at x = 260 would
    // stay dark, 200 units from a light of radius 50.
    tess.lightParamsStale = 0;
    ARB_DlightPass();
    ARB_DisablePrograms();
    LitWall::Clear();
  });
  int row = kHeight - 1 - 120;
  EXPECT_GT(LastFrame().At(60, row)[0], LitWall::kBase + 100);
  EXPECT_GT(LastFrame().At(260, row)[0], LitWall::kBase + 100);
}

// The back end's walk over a light's lit surfaces hands each batch to the
// light pass through the stage iterator.
TEST_F(LightPass, TheLitSurfaceWalkDrawsThroughThePass) {
  Start();
  glConfig.deviceSupportsGamma = 1;
  LitWall wall(kWidth, kHeight);
  wall.PlaceLight(160, 120, 32, 128);
  // The walk finds shaders through the sort key, so the wall's shader has to be registered first
  // to get a sorted index.
  shaderRecord_t scratch = wall.shader();
  Orv_strncpyz(scratch.name, "lit/wall", sizeof(scratch.name));
  scratch.numUnfoggedPasses = 1;
  shaderStage_t stage = *wall.shader().stages[0];
  shaderRecord_t *shader = GeneratePermanentShader(&scratch, &stage);
  // The wall as a triangle soup of the world.
  mapDrawVert_t verts[4] = {};
  int32_t indexes[6] = {0, 1, 3, 0, 3, 2};
  for (int v = 0; v < 4; v++) {
    // Bit 0 of v picks x and bit 1 picks y, so vertex 1 is the right end of the y = 0 edge and
    // vertex 3 the corner opposite vertex 0. Both triangles share the edge from 0 to 3.
    verts[v].xyz[0] = v & 1 ? kWidth : 0;
    verts[v].xyz[1] = v & 2 ? kHeight : 0;
    verts[v].normal[2] = 1;
  }
  triangleSurface_t soup = {};
  soup.kind = SF_TRIANGLES;
  soup.indexCount = 6;
  soup.indexes = indexes;
  soup.vertexCount = 4;
  soup.verts = verts;
  litSurface_t lit = {};
  lit.sort = ((uint32_t)shader->sortedIndex << QSORT_SHADERNUM_SHIFT) |
             ((uint32_t)REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT);
  // A surface is handed over by the address of its kind, from which the walk learns how to read
  // the rest; soup must therefore outlive the frame.
  lit.surface = &soup.kind;
  dlight_t &light = wall.light();
  light.head = light.tail = &lit;
  Frame([&] {
    wall.DrawBase();
    LitWall::Clear();
    backEnd.viewParms.lights = &light;
    backEnd.viewParms.lightCount = 1;
    viewOrientation_t &world = backEnd.viewParms.world;
    world = {};
    for (int i = 0; i < 3; i++) world.axis[i][i] = 1;
    // Steps of 5 reach elements 0, 5, 10 and 15, the diagonal of the 4 x 4 matrix, which makes it
    // the identity.
    for (int i = 0; i < 16; i += 5) world.modelView[i] = 1;
    world.viewerOrigin[0] = 160;
    world.viewerOrigin[1] = 120;
    world.viewerOrigin[2] = 1000;
    RB_DrawLitSurfaceList();
  });
  backEnd.viewParms.lights = nullptr;
  int row = kHeight - 1 - 120;
  EXPECT_TRUE(PixelNear(LastFrame(), 160, row, wall.Expected(160, 120, 0),
                        wall.Expected(160, 120, 1), wall.Expected(160, 120, 2), 3));
  EXPECT_TRUE(PixelNear(LastFrame(), 5, 5, LitWall::kBase, LitWall::kBase, LitWall::kBase));
}

TEST_F(LightPass, TheBatchChoosesItsProgramsByLightCullingAndFog) {
  Start();
  // The fragment slot is 4, plus 1 for fog, 2 for a two-sided shader and 4 for a linear light: all
  // three give 4 + 1 + 2 + 4 = 11. In the last row a single texture unit rules the fog out, so the
  // slot is 10 and the vertex program is the plain one.
  struct Case {
    bool linear, twoSided, fog;
    int vertex, fragment;
    int units = 8;
  } cases[] = {
      {false, false, false, ARB_VP_DLIGHT, 4},
      {false, false, true, ARB_VP_DLIGHT_FOG_INSIDE, 5},
      {false, true, false, ARB_VP_DLIGHT, 6},
      {true, false, false, ARB_VP_DLIGHT, 8},
      {true, true, true, ARB_VP_DLIGHT_FOG_INSIDE, 11},
      {true, true, true, ARB_VP_DLIGHT, 10, 1},  // no unit for the fog image
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fragment);
    LitWall wall(kWidth, kHeight);
    wall.PlaceLight(100, 100, 20, 50);
    if (c.linear) wall.MakeLinear(200, 100, 20);
    wall.shader().cullType = c.twoSided ? CULL_TWO_SIDED : CULL_BACK;
    wall.shader().fogPass = c.fog ? FOGPASS_EQUAL : FOGPASS_NONE;
    wall.FillBatch();
    tess.fogNum = 1;  // the batch is in a fog; only a fog pass makes it count
    int units = glConfig.numTextureUnits;
    glConfig.numTextureUnits = c.units;
    ARB_SetupDlightPrograms();
    glConfig.numTextureUnits = units;
    EXPECT_FALSE(tess.lightParamsStale);
    EXPECT_EQ(arb.vertexBound, arb.programs[c.vertex]);
    EXPECT_EQ(arb.fragmentBound, arb.programs[c.fragment]);
    ARB_DisablePrograms();
    LitWall::Clear();
  }
  tess.fogNum = 0;
}

TEST_F(LightPass, AShaderWithoutLightingStageDrawsNothing) {
  Start();
  LitWall wall(kWidth, kHeight);
  wall.PlaceLight(160, 120, 32, 128);
  wall.shader().lightingStage = -1;
  // Starts at 1 so that the test fails if the measurement never runs.
  GLuint samples = 1;
  Frame([&] {
    wall.DrawBase();
    samples = SamplesPassed([] { ARB_DlightPass(); });
    LitWall::Clear();
  });
  EXPECT_EQ(samples, 0u);
}

// The wall of 8 x 6 quads of 40 units under a light of radius 50 at
// (100, 100): the 3 x 3 quads over x and y 40 to 160 reach into its box.
void DrawCulledWall(int width, int height) {
  LitWall wall(width, height, 8, 6);
  // The light's box spans 50 to 150 in x and y and touches 9 quads, or 18 triangles. The grid has
  // 9 x 7 = 63 vertices. These are the two numbers the counters must print in the test below.
  wall.PlaceLight(100, 100, 20, 50);
  glConfig.deviceSupportsGamma = 1;
  wall.Draw();
}

void WritePicture(const std::string &path, const Picture &p) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)p.rgba.data(), (std::streamsize)p.rgba.size());
}

// The file holds bare pixels, so the caller must know the size. A missing or short file leaves the
// rest at zero, which fails the later comparison.
Picture ReadPicture(const std::string &path, int width, int height) {
  Picture p;
  p.width = width;
  p.height = height;
  p.rgba.resize((size_t)width * height * 4);
  std::ifstream in(path, std::ios::binary);
  in.read((char *)p.rgba.data(), (std::streamsize)p.rgba.size());
  return p;
}

// Mesa reads the version switch once per process: the old GL runs in a
// fresh one.
TEST_F(LightPass, BelowVersion40TheCpuDropsUnreachedTrianglesAndTheFrameStaysTheSame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child inherits the parent's file name through the environment.
  if (!getenv("XORM_CULLED_WALL"))
    setenv(
        "XORM_CULLED_WALL",
        (::testing::TempDir() + "/xorm-culled-wall-" + std::to_string(getpid()) + ".rgba").c_str(),
        1);
  std::string path = getenv("XORM_CULLED_WALL");
  // The child cannot pass its picture or a failed expectation back in memory. It writes the pixels
  // to the shared path and folds its checks into the exit status, printing the details only when
  // they fail.
  EXPECT_EXIT(
      {
        setenv("MESA_GL_VERSION_OVERRIDE", "3.3COMPAT", 1);
        Cvar_SetString("r_speeds", "4");
        Start();
        Frame([&] { DrawCulledWall(kWidth, kHeight); });
        Frame();  // the counters of the frame before are printed
        std::string printed = Printed();
        bool ok = glFeatures.versionNumber == 33 &&
                  printed.find("dlight srf:0  culled:0  verts:63  tris:18\n") != std::string::npos;
        WritePicture(path, LastFrame());
        if (!ok) fprintf(stderr, "%d\n%s", glFeatures.versionNumber, printed.c_str());
        _exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  Cvar_SetString("r_speeds", "4");
  Start();
  // Below 4.0 this process would cull on the CPU as well, and comparing the two pictures would
  // prove nothing.
  ASSERT_GE(glFeatures.versionNumber, 40);
  Frame([&] { DrawCulledWall(kWidth, kHeight); });
  Picture newer = LastFrame();
  // Counters are printed one frame late. Without this extra frame the check that none appear would
  // pass for the wrong reason.
  Frame();
  EXPECT_EQ(Printed().find("dlight srf:"), std::string::npos);  // no CPU work to count
  Picture older = ReadPicture(path, kWidth, kHeight);
  remove(path.c_str());
  unsetenv("XORM_CULLED_WALL");
  // Tolerance 0: the CPU may drop only triangles the light cannot reach, so no pixel may differ.
  EXPECT_TRUE(PicturesMatch(older, newer, "culled-wall", 0, 0));
  // The light reached the wall inside its box only.
  EXPECT_GT(newer.At(100, kHeight - 1 - 100)[0], LitWall::kBase + 100);
  EXPECT_EQ(newer.At(200, kHeight - 1 - 100)[0], LitWall::kBase);
}

}  // namespace
}  // namespace xorm_test
