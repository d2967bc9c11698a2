// Golden frames in a real window: the milestone scene taken as a
// screenshot through the command buffer and compared with its approved
// picture, under each vertex-buffer and framebuffer setting; a moved
// back-lerp or light fails the comparison, so the golden watches animation
// and lighting. scripts/record_goldens.sh writes the approved pictures.
#include <gtest/gtest.h>

#include <filesystem>

#include "renderer/tr_local.h"
#include "support/scene_driver.h"

namespace xorm_test {
namespace {

class GoldenFrames : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    // Both roads to the milestone take the same gamma branch.
    Cvar_SetString("r_gamma", "1");
    Cvar_SetString("r_overBrightBits", "0");
    for (const auto &[path, bytes] : SceneFiles()) WriteGameFile(path, bytes);
  }

  // Starts the renderer (or restarts it after a latched change) with the
  // room loaded and the models registered.
  void StartScene() {
    if (started_)
      CL_VidRestart(0);
    else
      Start();
    started_ = true;
    re().LoadWorldMap(SCENE_MAP);
    models_ = SceneDriver_Register(&SceneCallsOnRenderer());
    ASSERT_NE(models_.cube, 0);
    ASSERT_NE(models_.arm, 0);
    EXPECT_EQ(glConfig.deviceSupportsGamma, 1);
    Printed();
  }

  // The scene drawn, "screenshot milestone" run through the command buffer,
  // two more frames (captures wait for frame 2), and the file read back.
  Picture Milestone(const sceneDriverSettings_t &settings) {
    auto draw = [&] { SceneDriver_Draw(&SceneCallsOnRenderer(), &models_, &settings); };
    Frame(draw);
    Cbuf_AddText("screenshot milestone\n");
    Cbuf_RunLines();
    Frame(draw);
    Frame(draw);
    const std::string path = home() + "/" + kGameDir + "/screenshots/milestone.tga";
    Picture shot = ReadImageFile(path);
    std::filesystem::remove(path);
    EXPECT_NE(Printed().find("Wrote screenshots/milestone.tga\n"), std::string::npos);
    return shot;
  }

  sceneDriverModels_t models_{};
  bool started_ = false;
};

TEST_F(GoldenFrames, TheMilestoneMatchesItsGoldenUnderEveryBufferSetting) {
  const struct {
    const char *vbo, *fbo;
  } settings[] = {{"0", "0"}, {"1", "0"}, {"0", "1"}, {"1", "1"}};
  for (const auto &s : settings) {
    SCOPED_TRACE(std::string("r_vbo ") + s.vbo + ", r_fbo " + s.fbo);
    Cvar_SetString("r_vbo", s.vbo);
    Cvar_SetString("r_fbo", s.fbo);
    StartScene();
    Picture shot = Milestone(SceneDriver_Settings(SCENE_TIME));
    ASSERT_EQ(shot.width, SCENE_WIDTH);
    ASSERT_EQ(shot.height, SCENE_HEIGHT);
    if (RecordGolden(shot, "milestone")) return;
    EXPECT_TRUE(MatchesGolden(shot, "milestone"));
  }
}

TEST_F(GoldenFrames, AMovedBackLerpOrLightFailsTheComparison) {
  StartScene();
  sceneDriverSettings_t lerp = SceneDriver_Settings(SCENE_TIME);
  lerp.backLerp -= 0.4f;
  sceneDriverSettings_t light = SceneDriver_Settings(SCENE_TIME);
  light.lightOrigin[0] += 64;
  for (const auto &[what, s] : {std::pair{"back-lerp", lerp}, std::pair{"light", light}}) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(MatchesGolden(Milestone(s), "milestone"));
  }
}

TEST_F(GoldenFrames, TheBloomFrameMatchesItsGolden) {
  Cvar_SetString("r_fbo", "1");
  Cvar_SetString("r_bloom", "1");
  Cvar_SetString("r_bloom_threshold", "0.4");
  StartScene();
  Picture shot = Milestone(SceneDriver_Settings(SCENE_TIME));
  ASSERT_EQ(shot.width, SCENE_WIDTH);
  if (RecordGolden(shot, "bloom")) return;
  EXPECT_TRUE(MatchesGolden(shot, "bloom"));
  // The bloom is in the picture: the plain frame is not its golden.
  Cvar_SetString("r_bloom", "0");
  EXPECT_FALSE(MatchesGolden(Milestone(SceneDriver_Settings(SCENE_TIME)), "bloom"));
}

// Pictures stretched, tinted, cut from their images and blended, and a line
// of glyphs of a registered font.
TEST_F(GoldenFrames, TheTwoDimensionalFrameMatchesItsGolden) {
  StartScene();
  const assetHandle_t floor = re().Register2DShader("textures/scene/floor.tga");
  const assetHandle_t cube = re().Register2DShader("textures/scene/cube.tga");
  const assetHandle_t clouds = re().Register2DShader("textures/scene/clouds.tga");
  static fontMetrics_t font;
  re().RegisterFont("testfont", 12, &font);
  ASSERT_NE(font.glyphs['A'].glyph, 0);
  auto draw = [&] {
    re().SetDrawColor(nullptr);
    re().DrawStretchedImage(0, 0, SCENE_WIDTH, SCENE_HEIGHT, 0, 0, 4, 3, floor);
    re().DrawStretchedImage(20, 20, 120, 60, 0, 0, 1, 1, cube);
    re().DrawStretchedImage(180, 20, 120, 60, 0.25f, 0, 0.5f, 1, cube);
    const float tint[4] = {1, 0.5f, 0.2f, 0.6f};
    re().SetDrawColor(tint);
    re().DrawStretchedImage(60, 100, 200, 60, 0, 0, 2, 1, clouds);
    re().SetDrawColor(nullptr);
    float x = 20;
    for (const char *c = "Golden 2D"; *c; c++) {
      const glyphMetrics_t &g = font.glyphs[(unsigned char)*c];
      re().DrawStretchedImage(x, 180, 24, 32, g.s, g.t, g.s2, g.t2, g.glyph);
      x += 30;
    }
  };
  Frame(draw);
  Cbuf_AddText("screenshot flat\n");
  Cbuf_RunLines();
  Frame(draw);
  Frame(draw);
  Picture shot = ReadImageFile(home() + "/" + kGameDir + "/screenshots/flat.tga");
  ASSERT_EQ(shot.width, SCENE_WIDTH);
  if (RecordGolden(shot, "flat")) return;
  EXPECT_TRUE(MatchesGolden(shot, "flat"));
}

}  // namespace
}  // namespace xorm_test
