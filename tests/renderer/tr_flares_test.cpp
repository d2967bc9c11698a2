// Flares over frames at set scene times in a real window: registration at
// the viewport's edges, fading in and out against the depth buffer, the
// record limit, fog and the drawn quad.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer/tr_world.h"
#include "support/render_harness.h"
#include "tr_hand_view.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

const vec3_t kWhite = {1, 1, 1};
const vec3_t kAhead = {100, 0, 0};  // the centre of the view along +x

class FlarePictures : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Cvar_SetString("r_flares", "1");  // latched: set before the start
    BeforeStart();
    Start();
    Frame();
    Printed();
    R_ResetFlares();
    tr.pc = {};
    savedFlareShader_ = tr.flareShader;
    std::vector<byte> white(16, 255);
    image_t *image = R_CreateImage("*flare", nullptr, white.data(), 2, 2, IMGFLAG_NOLIGHTSCALE);
    tr.flareShader =
        HandShader("flare", {ImageStage({image}, GLS_DEPTHTEST_DISABLE, RGBGEN_EXACT_VERTEX)});
  }
  void TearDown() override {
    tr.flareShader = savedFlareShader_;
    tr.world = nullptr;
    backEnd.currentEntity = nullptr;
    backEnd.refdef = {};
    R_ResetFlares();
    RenderHarness::TearDown();
  }

  virtual void BeforeStart() {}

  // Starts view frame `frame` at scene time `msec`: depth cleared to the
  // far end, colour to black.
  void BeginView(int frame, int msec, HandView view = {}) {
    view.frameNumber = frame;
    InstallHandView(view);
    LoadHandViewIntoGL();
    backEnd.refdef.time = msec;
    GL_State(GLS_DEFAULT);
    qgl.glDisable(GL_SCISSOR_TEST);
    qgl.glClearColor(0, 0, 0, 1);
    qgl.glClearDepth(1);
    qgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Writes depth 0 over the pixels round (x, y), as a near occluder would.
  static void Occlude(int x, int y) {
    qgl.glEnable(GL_SCISSOR_TEST);
    qgl.glScissor(x - 4, y - 4, 8, 8);
    qgl.glClearDepth(0);
    qgl.glClear(GL_DEPTH_BUFFER_BIT);
    qgl.glClearDepth(1);
    qgl.glDisable(GL_SCISSOR_TEST);
  }
  static int ActiveCount() {
    int n = 0;
    for (flare_t *f = rb_flares.active; f; f = f->next) n++;
    return n;
  }
  static flare_t *Find(const void *source) {
    for (flare_t *f = rb_flares.active; f; f = f->next)
      if (f->source == source) return f;
    return nullptr;
  }

  shaderRecord_t *savedFlareShader_ = nullptr;
};

// Drawn into a multisampled scene target, the test reads the resolved
// depth (a stale one would keep the hidden flare lit) and the scene target
// is bound again afterwards.
class FlareFades : public FlarePictures, public ::testing::WithParamInterface<bool> {
 protected:
  void BeforeStart() override {
    if (!GetParam()) return;
    Cvar_SetString("r_fbo", "1");
    Cvar_SetString("r_ext_multisample", "4");
  }
  void TearDown() override {
    FlarePictures::TearDown();
    Cvar_SetString("r_fbo", "0");
    Cvar_SetString("r_ext_multisample", "0");
  }
};

TEST_P(FlareFades, VisibleFlaresFadeInAndHiddenOnesFadeOutThenGo) {
  if (GetParam()) ASSERT_TRUE(tr.framebuffersInUse && fbo.msaaActive);
  int source;
  const struct {
    int msec;
    bool hidden;
    float intensity;
  } frames[] = {
      {1000, false, 0.01f}, {1050, false, 0.51f}, {1101, false, 1},  // in over 0.1 s
      {1200, true, 0.99f},  {1250, true, 0.49f},  {1301, true, 0},   // and out again
  };
  int frame = 1;
  for (const auto &f : frames) {
    BeginView(frame++, f.msec);
    if (f.hidden) Occlude(160, 120);
    RB_RegisterFlare(&source, 0, kAhead, kWhite, nullptr);
    RB_DrawFlares();
    if (GetParam()) {
      GLint draw = 0, read = 0;
      qgl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
      qgl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
      EXPECT_EQ((GLuint)draw, fbo.multisample.fbo) << "at " << f.msec;
      EXPECT_EQ((GLuint)read, fbo.multisample.fbo) << "at " << f.msec;
    }
    flare_t *flare = Find(&source);
    if (f.intensity == 0) {
      EXPECT_EQ(flare, nullptr) << "at " << f.msec;  // freed
      continue;
    }
    ASSERT_NE(flare, nullptr) << "at " << f.msec;
    EXPECT_NEAR(flare->drawIntensity, f.intensity, 1e-4) << "at " << f.msec;
  }
  EXPECT_EQ(tr.pc.c_flareAdds, 6);
  EXPECT_EQ(tr.pc.c_flareTests, 6);
  EXPECT_EQ(tr.pc.c_flareRenders, 5);
}

INSTANTIATE_TEST_SUITE_P(Targets, FlareFades, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? "Multisampled" : "Window";
                         });

TEST_F(FlarePictures, AFlareFirstSeenHiddenIsFreedAtOnce) {
  int source;
  BeginView(1, 5000);
  Occlude(160, 120);
  RB_RegisterFlare(&source, 0, kAhead, kWhite, nullptr);
  EXPECT_EQ(ActiveCount(), 1);
  RB_DrawFlares();
  EXPECT_EQ(ActiveCount(), 0);
  EXPECT_EQ(tr.pc.c_flareRenders, 0);
}

// The viewport is 320 x 240 from (10, 20); the view looks along +x with 90
// degrees each way, so the point (100, -y, z) lies at window x 160 + 1.6 y
// and window y 120 + 1.2 z, rounded, before the viewport's offset.
TEST_F(FlarePictures, OnlyPixelsInsideTheViewportRegister) {
  const struct {
    const char *label;
    vec3_t point;
    vec3_t normal;  // zero: none
    bool registered;
    int windowX, windowY;
  } cases[] = {
      {"centre", {100, 0, 0}, {0, 0, 0}, true, 170, 140},
      {"just inside the right and top edges", {100, -99, 99}, {0, 0, 0}, true, 328, 259},
      {"rounded onto the right edge", {100, -99.8f, 0}, {0, 0, 0}, false, 0, 0},
      {"rounded onto the top edge", {100, 0, 99.8f}, {0, 0, 0}, false, 0, 0},
      {"beyond the right edge", {100, -100, 0}, {0, 0, 0}, false, 0, 0},
      {"on the left edge", {100, 100, 0}, {0, 0, 0}, false, 0, 0},
      {"behind the eye", {-100, 0, 0}, {0, 0, 0}, false, 0, 0},
      {"facing the eye", {100, 0, 0}, {-1, 0, 0}, true, 170, 140},
      {"facing away", {100, 0, 0}, {1, 0, 0}, false, 0, 0},
  };
  HandView view;
  view.x = 10;
  view.y = 20;
  int source[std::size(cases)];
  for (size_t i = 0; i < std::size(cases); i++) {
    const auto &c = cases[i];
    BeginView(1, 1000, view);
    bool hasNormal = c.normal[0] || c.normal[1] || c.normal[2];
    RB_RegisterFlare(&source[i], 0, c.point, kWhite, hasNormal ? c.normal : nullptr);
    flare_t *f = Find(&source[i]);
    EXPECT_EQ(f != nullptr, c.registered) << c.label;
    if (!f) continue;
    EXPECT_EQ(f->windowX, c.windowX) << c.label;
    EXPECT_EQ(f->windowY, c.windowY) << c.label;
  }
  EXPECT_EQ(tr.pc.c_flareAdds, (int)std::size(cases));
}

TEST_F(FlarePictures, A257thSourceWaitsForAFreedRecord) {
  std::vector<int> sources(MAX_FLARES + 1);
  BeginView(1, 1000);
  for (int &s : sources) RB_RegisterFlare(&s, 0, kAhead, kWhite, nullptr);
  EXPECT_EQ(ActiveCount(), MAX_FLARES);
  EXPECT_EQ(Find(&sources.back()), nullptr);
  RB_DrawFlares();  // all visible: all kept
  BeginView(3, 1200);
  RB_RegisterFlare(&sources.back(), 0, kAhead, kWhite, nullptr);
  EXPECT_EQ(Find(&sources.back()), nullptr);  // still full
  RB_DrawFlares();                            // frees the flares of frame 1
  EXPECT_EQ(ActiveCount(), 0);
  BeginView(4, 1300);
  RB_RegisterFlare(&sources.back(), 0, kAhead, kWhite, nullptr);
  EXPECT_NE(Find(&sources.back()), nullptr);
}

TEST_F(FlarePictures, FlaresOfOtherScenesAndViewKindsAreKeptUntested) {
  int source;
  HandView portal;
  portal.portalKind = PORTAL_MIRROR;
  BeginView(1, 1000, portal);
  RB_RegisterFlare(&source, 0, kAhead, kWhite, nullptr);
  BeginView(1, 1000);  // the main view of the same frame
  RB_RegisterFlare(&source, 0, kAhead, kWhite, nullptr);
  EXPECT_EQ(ActiveCount(), 2);
  RB_DrawFlares();
  EXPECT_EQ(ActiveCount(), 2);
  EXPECT_EQ(tr.pc.c_flareTests, 1);
}

TEST_F(FlarePictures, TheQuadIsDrawnUnlessAFogVolumeHidesIt) {
  worldFog_t fogs[2] = {};
  for (int k = 0; k < 3; k++) fogs[1].bounds[0][k] = -1000, fogs[1].bounds[1][k] = 1000;
  fogs[1].depthScale = 1;  // opaque after a unit's depth
  static worldData_t world;
  world = {};
  world.numFogs = 2;
  world.fogs = fogs;
  tr.world = &world;
  int source;
  for (int fog : {0, 1}) {
    R_ResetFlares();
    for (int frame = 1; frame <= 3; frame++) {  // fully faded in
      BeginView(frame, 1000 + 100 * frame);
      qgl.glClearColor(0.5f, 0.5f, 0.5f, 1);  // a quad drawn black would show
      qgl.glClear(GL_COLOR_BUFFER_BIT);
      RB_RegisterFlare(&source, fog, kAhead, kWhite, nullptr);
      RB_DrawFlares();
    }
    Picture picture = ReadBackBuffer();
    // Row 120 from the bottom is row 119 from the top.
    const byte *centre = picture.At(160, kHeight - 1 - 120);
    if (fog == 0)
      EXPECT_GT(centre[0], 160) << "clear";
    else
      EXPECT_NEAR(centre[0], 128, 2) << "fogged: not drawn at all";
  }
}

}  // namespace
}  // namespace xorm_test
