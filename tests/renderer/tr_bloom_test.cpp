// Bloom on Mesa's software driver: the pairs a render size gets, the blur
// kernels measured on a single bright texel, the bloom a scene gains, 2-D
// pictures before and after it, the rainbow halo, tiny render sizes and the
// failures that turn bloom off.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/tr_shade_fixture.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

TEST(BloomKernel, OffsetsAndWeightsFollowTheBinomialRuleButForThreeTaps) {
  struct Case {
    int taps;
    std::vector<float> offsets, weights;
  } cases[] = {
      {1, {0}, {1}},
      {3, {-1.2f, 0, 1.2f}, {5 / 16.0f, 6 / 16.0f, 5 / 16.0f}},
      {4, {-1.5f, -0.5f, 0.5f, 1.5f}, {1 / 8.0f, 3 / 8.0f, 3 / 8.0f, 1 / 8.0f}},
      {6,
       {-2.5f, -1.5f, -0.5f, 0.5f, 1.5f, 2.5f},
       {1 / 32.f, 5 / 32.f, 10 / 32.f, 10 / 32.f, 5 / 32.f, 1 / 32.f}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.taps);
    float offsets[BLOOM_MAX_TAPS], weights[BLOOM_MAX_TAPS];
    R_BloomKernel(c.taps, offsets, weights);
    for (int k = 0; k < c.taps; k++) {
      EXPECT_FLOAT_EQ(offsets[k], c.offsets[k]) << k;
      EXPECT_FLOAT_EQ(weights[k], c.weights[k]) << k;
    }
  }
  for (int taps = 1; taps <= BLOOM_MAX_TAPS; taps++) {
    float offsets[BLOOM_MAX_TAPS], weights[BLOOM_MAX_TAPS];
    R_BloomKernel(taps, offsets, weights);
    double sum = 0;
    for (int k = 0; k < taps; k++) sum += weights[k];
    EXPECT_NEAR(sum, 1.0, 1e-6) << taps;
    EXPECT_FLOAT_EQ(offsets[0], -offsets[taps - 1]) << taps;
  }
}

void Paint(int x, int y, int w, int h, float r, float g, float b) {
  qgl.glScissor(x, y, w, h);
  qgl.glClearColor(r, g, b, 1);
  qgl.glClear(GL_COLOR_BUFFER_BIT);
}

class Bloom : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Cvar_SetString("r_fbo", "1");
    Cvar_SetString("r_bloom", "2");
    Cvar_SetString("r_gamma", "1");
    Cvar_SetString("r_overBrightBits", "0");
  }
  void Begin() {
    if (tr.registered)
      CL_VidRestart(0);
    else
      Start();
    ASSERT_TRUE(tr.framebuffersInUse);
  }
  static void Window(int width, int height) {
    Cvar_SetString("r_customWidth", std::to_string(width).c_str());
    Cvar_SetString("r_customHeight", std::to_string(height).c_str());
  }
  // A frame whose scene is painted into the scene target (and counts as a
  // 3D scene), with 2-D drawing after it.
  void SceneFrame(
      const std::function<void()> &paint, const std::function<void()> &overlay = [] {}) {
    Frame([&] {
      paint();
      backEnd.doneSurfaces = 1;
      overlay();
    });
  }
  static std::function<void()> Uniform(float v) {
    return [v] { Paint(0, 0, 4096, 4096, v, v, v); };
  }
  // Black with a white square of side 8 centred at (x, y) (window rows
  // counted from the top).
  static std::function<void()> Spot(int x, int y) {
    return [x, y] {
      Paint(0, 0, 4096, 4096, 0, 0, 0);
      Paint(x - 4, glConfig.vidHeight - y - 4, 8, 8, 1, 1, 1);
    };
  }
  static bool Has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
  }
  static bool BloomRecordsFree() {
    for (int i = BLOOM_FIRST_RECORD; i < FBO_RECORD_COUNT; i++)
      if (fbo.records[i].fbo || fbo.records[i].color) return false;
    return true;
  }
};

TEST_F(Bloom, PairsHalveTheRenderSizeUntilTheCountOrASideBelowFour) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> sizes;
  } cases[] = {
      {1920,
       1080,
       {{1920, 1080}, {960, 540}, {480, 270}, {240, 135}, {120, 67}, {60, 33}, {30, 16}, {15, 8}}},
      {40, 30, {{40, 30}, {20, 15}, {10, 7}, {5, 3}}},
  };
  Cvar_SetString("r_bloom_passes", "8");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    Window(c.width, c.height);
    Begin();
    Printed();
    SceneFrame(Uniform(0));
    int n = (int)c.sizes.size();
    EXPECT_FALSE(Has(Printed(), "...error creating framebuffers for bloom\n"));
    EXPECT_TRUE(fbo.bloomOn);
    EXPECT_EQ(bloom.passes, n);
    for (int p = 0; p < BLOOM_MAX_PAIRS; p++) {
      for (int second = 0; second < 2; second++) {
        const fboRecord_t &r = *FBO_BloomRecord(p, second);
        if (p >= n) {
          EXPECT_EQ(r.fbo, 0u) << p;
          continue;
        }
        EXPECT_EQ(r.width, c.sizes[p].first) << p;
        EXPECT_EQ(r.height, c.sizes[p].second) << p;
        EXPECT_EQ(r.depth != 0, p == 0 && !second) << p;  // A0 alone has depth
      }
    }
  }
}

TEST_F(Bloom, CreationIsAnnouncedOnceAfterTheFramebuffersWereMade) {
  Begin();
  Printed();
  SceneFrame(Uniform(0));
  EXPECT_EQ(Printed(), "...5 bloom passes\n...bloom framebuffers created\n");
  SceneFrame(Uniform(0));
  EXPECT_EQ(Printed(), "");
  Cvar_SetString("r_hdr", "1");  // the records are made again at the end of this frame
  SceneFrame(Uniform(0));
  Printed();
  SceneFrame(Uniform(0));
  EXPECT_TRUE(Has(Printed(), "...bloom framebuffers created\n"));
}

int statusChecks, failingCheck;
GLenum APIENTRY FailingStatus(GLenum target) {
  auto real = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
      glspy::RealEntryPoint("glCheckFramebufferStatus"));
  GLenum status = real(target);
  return ++statusChecks == failingCheck ? GL_FRAMEBUFFER_UNSUPPORTED : status;
}

TEST_F(Bloom, AFailedCreationTurnsBloomOffAndTheFrameStillReachesTheWindow) {
  struct Case {
    const char *name;
    int units;    // texture units the configuration reports, 0 as found
    int failing;  // the bloom record that fails its check, 0 none
    std::string lines;
  } cases[] = {
      {"too few units", 4, 0,
       "^3...not enough texture units (4) for 5-pass bloom\n"
       "^3...error creating framebuffers for bloom\n"},
      {"a record refused", 0, 3,
       "Failed to create GL_RGB10_A2 (GL_RGBA:GL_UNSIGNED_SHORT) FBO (status "
       "GL_FRAMEBUFFER_UNSUPPORTED, error GL_NO_ERROR)\n"
       "...error creating framebuffers for bloom\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_SetString("r_bloom", "2");
    failingCheck = 0;
    glspy::overrides.replaced["glCheckFramebufferStatus"] = (void *)FailingStatus;
    Begin();
    if (c.units) glConfig.numTextureUnits = c.units;
    statusChecks = 0;
    failingCheck = c.failing;  // counted from the first bloom record
    Printed();
    SceneFrame(Uniform(0.9f));
    failingCheck = 0;
    std::string printed = Printed();
    if (c.failing) {
      // The pixel format named is the driver's answer: only its tail is ours.
      EXPECT_TRUE(Has(printed, "FBO (status GL_FRAMEBUFFER_UNSUPPORTED, error GL_NO_ERROR)\n"))
          << printed;
      EXPECT_TRUE(Has(printed, "...error creating framebuffers for bloom\n")) << printed;
    } else {
      EXPECT_EQ(printed, c.lines);
    }
    EXPECT_STREQ(Cvar_StringValue("r_bloom"), "0");
    EXPECT_FALSE(fbo.bloomOn);
    EXPECT_TRUE(BloomRecordsFree());
    EXPECT_TRUE(PixelNear(LastFrame(), 100, 100, 230, 230, 230));
  }
}

// A single white texel blurred by the chosen taps: the horizontal and the
// vertical pass each spread it by the kernel as the linear filter samples
// it, so texel (dx, dy) holds profile[dx] x profile[dy].
TEST_F(Bloom, TheBlurSpreadsOneTexelByTheKernelAsSampled) {
  struct Case {
    const char *taps;
    std::vector<double> profile;  // from -r to r
  } cases[] = {
      // 1.2 texels out: 0.8 of the neighbour, 0.2 of the next one.
      {"3", {0.0625, 0.25, 0.375, 0.25, 0.0625}},
      // Half-texel offsets: 1 3 3 1 over 8 becomes 1 4 6 4 1 over 16.
      {"4", {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0}},
      {"5", {1 / 16.0, 4 / 16.0, 6 / 16.0, 4 / 16.0, 1 / 16.0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.taps);
    Cvar_SetString("r_bloom_filter_size", c.taps);
    Begin();
    SceneFrame(Uniform(0));
    ASSERT_TRUE(fbo.bloomOn);
    const fboRecord_t &a1 = *FBO_BloomRecord(1, 0);
    const int cx = 50, cy = 40;
    FBO_Bind(GL_DRAW_FRAMEBUFFER, a1.fbo);
    Paint(0, 0, a1.width, a1.height, 0, 0, 0);
    Paint(cx, cy, 1, 1, 1, 1, 1);
    RB_Setup2D();
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ZERO | GLS_DEPTHTEST_DISABLE);
    RB_BloomBlur(&a1, FBO_BloomRecord(1, 1), &a1);
    ARB_DisablePrograms();
    FBO_Bind(GL_READ_FRAMEBUFFER, a1.fbo);
    std::vector<byte> rgba((size_t)a1.width * a1.height * 4);
    qgl.glReadPixels(0, 0, a1.width, a1.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    FBO_BindMain();
    int r = (int)c.profile.size() / 2;
    for (int dy = -r - 1; dy <= r + 1; dy++)
      for (int dx = -r - 1; dx <= r + 1; dx++) {
        double wx = abs(dx) <= r ? c.profile[dx + r] : 0, wy = abs(dy) <= r ? c.profile[dy + r] : 0;
        int got = rgba[((size_t)(cy + dy) * a1.width + cx + dx) * 4];
        EXPECT_NEAR(got, 255 * wx * wy, 2.0) << dx << ", " << dy;
      }
  }
}

// A uniform scene above the threshold blurs to itself at every scale: the
// sum of the scales from the blend base, clamped, times the intensity, is
// added to it.
TEST_F(Bloom, AUniformBrightSceneGainsTheSumOfItsScalesTimesTheIntensity) {
  struct Case {
    const char *passes, *base;
    float scene, expected;
    const char *samples = "0";
  } cases[] = {
      {"3", "2", 0.7f, 0.7f + 0.1f * 0.7f},
      {"5", "1", 0.7f, 0.7f + 0.1f},              // four scales, their sum clamped to 1
      {"5", "1", 0.5f, 0.5f},                     // below the threshold: unchanged
      {"3", "2", 0.7f, 0.7f + 0.1f * 0.7f, "4"},  // resolved before the extract
  };
  Cvar_SetString("r_bloom_intensity", "0.1");
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.passes) + " from " + c.base + ", samples " + c.samples);
    Cvar_SetString("r_bloom_passes", c.passes);
    Cvar_SetString("r_bloom_blend_base", c.base);
    Cvar_SetString("r_ext_multisample", c.samples);
    Begin();
    EXPECT_EQ(fbo.msaaAvailable, c.samples[0] != '0');
    SceneFrame(Uniform(c.scene));
    int v = (int)lroundf(c.expected * 255);
    EXPECT_TRUE(PixelNear(LastFrame(), 10, 10, v, v, v));
    EXPECT_TRUE(PixelNear(LastFrame(), 160, 120, v, v, v));
  }
}

TEST_F(Bloom, ABrightSpotBleedsIntoItsDarkNeighbourhoodAndADarkSceneIsUnchanged) {
  Begin();
  SceneFrame(Spot(160, 120));
  Picture bloomed = LastFrame();
  Cvar_SetString("r_bloom", "0");
  SceneFrame(Spot(160, 120));
  Picture plain = LastFrame();
  EXPECT_TRUE(PixelNear(plain, 170, 120, 0, 0, 0));
  // Falling with distance, alike on both sides, nothing in the corner.
  int previous = 256;
  for (int d : {6, 10, 16, 24}) {
    int right = bloomed.At(160 + d, 120)[0], left = bloomed.At(160 - d - 1, 120)[0];
    EXPECT_GT(right, 0) << d;
    EXPECT_LE(right, previous) << d;
    EXPECT_NEAR(left, right, 3) << d;
    previous = right;
  }
  EXPECT_GT(bloomed.At(166, 120)[0], 20);
  EXPECT_TRUE(PixelNear(bloomed, 2, 2, 0, 0, 0, 1));
  // A dark scene gives nothing to extract.
  Cvar_SetString("r_bloom", "2");
  EXPECT_TRUE(Differential([] { Cvar_SetString("r_bloom", "0"); },
                           [] { Cvar_SetString("r_bloom", "2"); },
                           [] {
                             Paint(0, 0, 4096, 4096, 0.3f, 0.4f, 0.5f);
                             Paint(100, 100, 50, 50, 0.55f, 0.1f, 0.2f);
                             backEnd.doneSurfaces = 1;
                           },
                           "dark-scene"));
}

// Bloom 1 runs before the first 2-D picture; other values at the end of
// the frame, unless the client asks for the finish-bloom command first.
TEST_F(Bloom, OverlaysAreBloomedOnlyWhenTheBloomComesAfterThem) {
  Begin();
  shaderRecord_t *white =
      HandShader("bloomwhite", {ImageStage({tr.whiteImage}, GLS_DEPTHTEST_DISABLE)});
  struct Case {
    const char *bloom;
    bool finishFirst, bloomed;
  } cases[] = {{"1", false, false}, {"2", false, true}, {"2", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.bloom) + (c.finishFirst ? " after the finish command" : ""));
    Cvar_SetString("r_bloom", c.bloom);
    SceneFrame(Uniform(0), [&] {
      if (c.finishFirst) re().ApplyBloomNow();
      const float colour[4] = {1, 1, 1, 1};
      re().SetDrawColor(colour);
      re().DrawStretchedImage(150, 110, 10, 10, 0, 0, 1, 1, white->index);
    });
    EXPECT_TRUE(PixelNear(LastFrame(), 155, 115, 255, 255, 255));
    int beside = LastFrame().At(164, 115)[0];
    if (c.bloomed)
      EXPECT_GT(beside, 10);
    else
      EXPECT_LE(beside, 1);
  }
}

// The halo mirrors the bloom about the centre and magnifies it: a spot left
// of the centre throws its copies to the right.
TEST_F(Bloom, ANegativeReflectionReplacesTheBloomByTheRainbowHalo) {
  Begin();
  auto frameWith = [this](const char *reflection) {
    Cvar_SetString("r_bloom_reflection", reflection);
    SceneFrame(Spot(140, 120));
    return LastFrame();
  };
  Picture none = frameWith("0"), replaced = frameWith("-2"), added = frameWith("2");
  const int nearX = 128, mirroredX = 205;
  EXPECT_GT(none.At(nearX, 120)[0], 10);
  EXPECT_TRUE(PixelNear(replaced, nearX, 120, 0, 0, 0, 2));
  EXPECT_NEAR(added.At(nearX, 120)[0], none.At(nearX, 120)[0], 3);
  const byte *halo = replaced.At(mirroredX, 120);
  EXPECT_GT(halo[0] + halo[1] + halo[2], none.At(mirroredX, 120)[0] * 3 + 6);
  EXPECT_FALSE(halo[0] == halo[1] && halo[1] == halo[2]);  // tinted, not grey
  EXPECT_GE(added.At(mirroredX, 120)[1], replaced.At(mirroredX, 120)[1]);
  EXPECT_TRUE(PixelNear(replaced, 140, 120, 255, 255, 255));  // the spot itself stays
}

// Below three pairs there is no pair 2 for the halo, and the combine's
// units beyond the pairs sample black, whatever was bound on them before.
TEST_F(Bloom, ARenderSizeWithTwoPairsSkipsTheHaloAndSumsOnlyWhatExists) {
  Window(64, 6);
  Cvar_SetString("r_bloom_passes", "5");
  Cvar_SetString("r_bloom_blend_base", "1");
  Cvar_SetString("r_bloom_intensity", "0.1");
  Begin();
  auto stale = [] {
    for (int unit = 2; unit < 5; unit++) GL_BindToUnit(unit, tr.whiteImage->texnum);
    GL_SelectTexture(0);
  };
  auto scene = [&] {
    Paint(0, 0, 4096, 4096, 0.65f, 0.65f, 0.65f);
    stale();
  };
  SceneFrame(scene);
  EXPECT_EQ(bloom.passes, 2);
  int v = (int)lroundf((0.65f + 0.1f * 0.65f) * 255);
  EXPECT_TRUE(PixelNear(LastFrame(), 30, 3, v, v, v));
  Picture plain = LastFrame();
  Cvar_SetString("r_bloom_reflection", "-2");
  SceneFrame(scene);
  EXPECT_TRUE(PicturesMatch(plain, LastFrame(), "two-pairs", 1, 0));
}

}  // namespace
}  // namespace xorm_test
