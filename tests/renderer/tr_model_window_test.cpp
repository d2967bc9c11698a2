// Animated models in a real window: an MD3 square that moves and grows
// between two frames, and the hand at the tip of an IQM arm bending at its
// elbow, probed at the pixels their interpolated positions project to.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/tr_model.h"
#include "support/model_writer.h"
#include "support/render_harness.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

class ModelPictures : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Start();
    Frame();
    Printed();
    red_ = FlatRedShader();
    black_ = FlatBlackShader();
  }

  // Registers the file written under that name.
  assetHandle_t Register(const std::string &name, const std::string &bytes) {
    WriteGameFile(name, bytes);
    return re().RegisterModel(name.c_str());
  }

  // The entity drawn alone, from a view at the origin looking along +x.
  void Draw(const refEntity_t &e) {
    sceneView_t view{};
    view.width = kWidth;
    view.height = kHeight;
    view.fovX = 90;
    view.fovY = 73.74f;
    AxisSetIdentity(view.viewAxis);
    view.sceneFlags = RDF_NOWORLDMODEL;
    Frame([&] {
      re().SetDrawColor(nullptr);
      re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, black_->index);
      re().ResetScene();
      re().AddRefEntityToScene(&e, 0);
      re().RenderScene(&view);
    });
  }

  refEntity_t Entity(assetHandle_t model, int frame, int previous, float backLerp) const {
    refEntity_t e{};
    e.model = model;
    e.frame = frame;
    e.previousFrame = previous;
    e.backLerp = backLerp;
    e.customShader = red_->index;
    AxisSetIdentity(e.axis);
    memset(e.shaderColor, 255, 4);
    return e;
  }

  // Whether the pixel a world point projects to in the view just drawn is red.
  bool LitAt(float x, float y, float z) const {
    const vec3_t point = {x, y, z};
    vec4_t eye, clip;
    vec3_t normalized, window;
    R_ProjectToClip(point, tr.viewParms.world.modelView, tr.viewParms.projection, eye, clip);
    R_ClipToWindow(clip, &tr.viewParms, normalized, window);
    const byte *p = LastFrame().At((int)window[0], kHeight - 1 - (int)window[1]);
    return p[0] > 128 && p[1] < 64;
  }

  shaderRecord_t *red_ = nullptr, *black_ = nullptr;
};

TEST_F(ModelPictures, AnMd3SquareCoversItsInterpolatedCorners) {
  // Frame 0: a square of half-size 2 round (40, 0, 0) facing the view;
  // frame 1: half-size 4 round (40, 8, 0).
  Md3Spec spec;
  Md3FrameSpec frame;
  frame.mins = {39, -5, -5};
  frame.maxs = {41, 13, 5};
  frame.origin = {40, 4, 0};
  frame.radius = 12;
  spec.frames = {frame, frame};
  Md3SurfaceSpec square;
  square.triangles = {{0, 1, 2}, {0, 2, 3}};
  square.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  const float centre[2] = {0, 8}, half[2] = {2, 4};
  square.positions.resize(2);
  for (int f = 0; f < 2; f++)
    for (const auto &c : corners)
      square.positions[f].push_back({40, centre[f] + c[0] * half[f], c[1] * half[f]});
  spec.surfaces = {square};
  assetHandle_t h = Register("models/square.md3", WriteMd3(spec).bytes);
  ASSERT_NE(h, 0);
  for (float backLerp : {0.0f, 0.5f, 1.0f}) {
    // Frame 1 weighted 1 - back-lerp, frame 0 back-lerp.
    const float cy = centre[0] * backLerp + centre[1] * (1 - backLerp);
    const float hs = half[0] * backLerp + half[1] * (1 - backLerp);
    Draw(Entity(h, 1, 0, backLerp));
    for (const auto &c : corners) {
      EXPECT_TRUE(LitAt(40, cy + 0.8f * c[0] * hs, 0.8f * c[1] * hs)) << backLerp;
      EXPECT_FALSE(LitAt(40, cy + 1.3f * c[0] * hs, 1.3f * c[1] * hs)) << backLerp;
    }
  }
}

// The arm with a hand: a square of half-size 1 round the tip, its four
// corners weighted wholly to the tip joint, seen from 40 above.
IqmSpec ArmWithHand() {
  IqmSpec spec = IqmArm();
  spec.arrays.clear();
  IqmAddGeometry(
      spec, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {19, -1, 0}, {21, -1, 0}, {21, 1, 0}, {19, 1, 0}});
  std::vector<uint8_t> indexes = {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  for (int v = 3; v < 7; v++) indexes.insert(indexes.end(), {2, 0, 0, 0});
  std::vector<uint8_t> weights;
  for (int v = 0; v < 7; v++) weights.insert(weights.end(), {255, 0, 0, 0});
  spec.arrays.push_back(IqmBytes(4, 1, 4, indexes));
  spec.arrays.push_back(IqmBytes(5, 1, 4, weights));
  spec.triangles = {{0, 1, 2}, {3, 4, 5}, {3, 5, 6}};
  spec.meshes[0].numVertexes = 7;
  spec.meshes[0].numTriangles = 3;
  return spec;
}

TEST_F(ModelPictures, TheIqmArmsHandFollowsTheInterpolatedElbow) {
  assetHandle_t h = Register("models/arm.iqm", WriteIqm(ArmWithHand()).bytes);
  ASSERT_NE(h, 0);
  auto tip = [](double degrees) {
    const double r = degrees * M_PI / 180;
    return std::array<float, 2>{(float)(10 + 10 * std::cos(r)), (float)(10 * std::sin(r))};
  };
  // Between frames 1 (30 degrees) and 2 (60): back-lerp 0 is frame 2.
  const struct {
    float backLerp;
    double degrees;
  } cases[] = {{0.0f, 60}, {0.5f, 45}, {1.0f, 30}};
  for (const auto &c : cases) {
    refEntity_t e = Entity(h, 2, 1, c.backLerp);
    // Seen from above: the arm lies in the plane 40 ahead of the view.
    const vec3_t angles = {-90, 0, 0};
    Angles_ToAxisMatrix(angles, e.axis);
    e.origin[0] = 40;
    Draw(e);
    for (const auto &probe : cases) {
      const auto at = tip(probe.degrees);
      // The arm's (x, y) lands on the world's (z, y) at x 40.
      vec3_t local = {at[0], at[1], 0}, world;
      for (int k = 0; k < 3; k++)
        world[k] = e.origin[k] + local[0] * e.axis[0][k] + local[1] * e.axis[1][k];
      EXPECT_EQ(LitAt(world[0], world[1], world[2]), probe.degrees == c.degrees)
          << "drawn at " << c.degrees << ", probed at " << probe.degrees;
    }
  }
}

}  // namespace
}  // namespace xorm_test
