// World-less scenes in a real window: polygons land on the pixels the clip
// and window transforms predict; sprites, beams, rails, lightning and axis
// markers appear where their entities are; culling off changes nothing;
// the view's side planes reach the client.
#include <gtest/gtest.h>

#include <cmath>

#include "support/render_harness.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

// Draws scenes without a world into a real window of 320 by 240 and reads single pixels back from
// the captured frame. A test builds a view from a ViewCase, and Scene paints the window black and
// submits the shapes in one frame. Predict then runs a world point through the matrices the
// renderer left in tr.viewParms, so it has to follow the Scene call it is about. Lit answers
// whether the pixel there is red. The last test also compares a culled frame with an unculled one
// and checks the frustum planes handed to the client.
constexpr int kW = 320, kH = 240;

struct ViewCase {
  const char *label;
  float fovX, fovY;
  vec3_t origin;
  vec3_t angles;  // pitch, yaw, roll
  // Goes into tr.stereoFrame while the scene is submitted; 0 in the cases that render no stereo
  // eye.
  int stereoEye;
  // World position whose window position is predicted; the test polygon is built around it.
  vec3_t point;
};

// GoogleTest finds this by the argument's namespace and prints the label for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const ViewCase &c, std::ostream *out) { *out << c.label; }

class SceneWindow : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Start();
    Frame();
    // Takes away the text printed during start-up, so that later reads see new text alone.
    Printed();
    red_ = FlatRedShader();
    black_ = FlatBlackShader();
  }

  // The view starts zeroed, so its window corner is at 0, 0 and any field not set below is 0. The
  // label, eye and point of the case are not read here.
  static sceneView_t View(const ViewCase &c) {
    sceneView_t view{};
    view.width = kW;
    view.height = kH;
    view.fovX = c.fovX;
    view.fovY = c.fovY;
    Vector_Copy(c.origin, view.viewOrigin);
    Angles_ToAxisMatrix(c.angles, view.viewAxis);
    view.sceneFlags = RDF_NOWORLDMODEL;
    return view;
  }

  // The background, then the scene the callback adds.
  void Scene(const sceneView_t &view, const std::function<void()> &add) {
    // The black image is drawn before the scene is rendered, so pixels no shape reaches read as
    // dark and Lit says no there.
    Frame([&] {
      re().SetDrawColor(nullptr);
      re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, black_->index);
      re().ResetScene();
      add();
      re().RenderScene(&view);
    });
  }

  // The window position of a world point in the view just rendered, and
  // its unrounded position.
  static void Predict(const vec3_t point, vec3_t window) {
    vec4_t eye, clip;
    vec3_t normalized;
    R_ProjectToClip(point, tr.viewParms.world.modelView, tr.viewParms.projection, eye, clip);
    R_ClipToWindow(clip, &tr.viewParms, normalized, window);
  }

  // Takes window coordinates, where y counts from the bottom: y = 0 is picture row 239. The green
  // limit keeps white from passing as red; blue is not looked at.
  bool Lit(int x, int y) const {
    const byte *p = LastFrame().At(x, kH - 1 - y);  // picture rows from the top
    return p[0] > 128 && p[1] < 64;
  }

  shaderRecord_t *red_ = nullptr, *black_ = nullptr;
};

class Projection : public SceneWindow, public ::testing::WithParamInterface<ViewCase> {};

// A square of two pixels a side around the point lights exactly the two
// columns and rows whose shared corner is the predicted window position.
TEST_P(Projection, APointLightsThePixelsTheTransformsPredict) {
  const ViewCase &c = GetParam();
  sceneView_t view = View(c);
  vec3_t toPoint;
  Vector_Subtract(c.point, c.origin, toPoint);
  float distance = Vector_Dot(toPoint, view.viewAxis[0]);
  // The tangent of half the field of view times the distance is half the view's width at that
  // depth, so this is the world size of one pixel. At distance 100 and 90 degrees it is 100 x 2 /
  // 320 = 0.625, and the square reaches one pixel to either side of the point.
  float halfX = distance * tanf(c.fovX * (float)M_PI / 360) * 2 / kW;
  float halfY = distance * tanf(c.fovY * (float)M_PI / 360) * 2 / kH;
  polyVert_t square[4] = {};
  // Signs along the view's side and up axes, listed in order round the square so that the
  // polygon's edges do not cross.
  const float corners[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
  for (int i = 0; i < 4; i++) {
    Vector_MA(c.point, corners[i][0] * halfX, view.viewAxis[1], square[i].xyz);
    Vector_MA(square[i].xyz, corners[i][1] * halfY, view.viewAxis[2], square[i].xyz);
    memset(square[i].modulate, 255, 4);
  }
  Scene(view, [&] {
    tr.stereoFrame = c.stereoEye;  // as a stereo frame's start leaves it
    re().AddPolyToScene(red_->index, 4, square, 1);
  });
  // Predict uses the matrices already stored for the view, so resetting this first does not change
  // the prediction.
  tr.stereoFrame = 0;
  vec3_t window;
  Predict(c.point, window);
  int x = (int)window[0], y = (int)window[1];
  // Sixteen pixels around the corner are tested. For a corner at 160, 120 the columns 159 and 160
  // and the rows 119 and 120 must be red, while the ring around them must stay dark, which catches
  // a shift of one pixel in either direction.
  for (int dy = -2; dy <= 1; dy++)
    for (int dx = -2; dx <= 1; dx++) {
      bool inside = dx >= -1 && dx <= 0 && dy >= -1 && dy <= 0;
      EXPECT_EQ(Lit(x + dx, y + dy), inside) << "pixel " << x + dx << ", " << y + dy;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, Projection,
    ::testing::Values(
        ViewCase{"AheadCentre", 90, 73.74f, {0, 0, 0}, {0, 0, 0}, 0, {100, 0, 0}},
        ViewCase{"OffAxis", 90, 73.74f, {0, 0, 0}, {0, 0, 0}, 0, {100, 37.3f, -20.9f}},
        ViewCase{"Narrow", 40, 30.5f, {10, -20, 30}, {0, 0, 0}, 0, {300, -5, 41}},
        ViewCase{"Turned", 90, 73.74f, {0, 0, 0}, {20, 45, 0}, 0, {70, 80, -30}},
        ViewCase{"Rolled", 75, 60, {5, 5, 5}, {0, -30, 15}, 0, {90, -40, 17}},
        ViewCase{"LeftEye", 90, 73.74f, {0, 0, 0}, {0, 0, 0}, 1, {100, 20.4f, 10.1f}}),
    [](const ::testing::TestParamInfo<ViewCase> &info) { return std::string(info.param.label); });

// Both ends of the entity start at the same place, so a test for a two-ended shape only moves one
// component of previousOrigin. The colour is opaque white and leaves the shader's red as it is.
refEntity_t Entity(int type, float x, float y, float z) {
  refEntity_t e{};
  e.entityType = type;
  e.origin[0] = x;
  e.origin[1] = y;
  e.origin[2] = z;
  Vector_Copy(e.origin, e.previousOrigin);
  AxisSetIdentity(e.axis);
  memset(e.shaderColor, 255, 4);
  return e;
}

// View reads the origin, angles and field of view from this; the empty label and zero point play
// no part.
const ViewCase kAhead = {"", 90, 73.74f, {0, 0, 0}, {0, 0, 0}, 0, {0, 0, 0}};

TEST_F(SceneWindow, EntityShapesAppearWhereTheirEntitiesAre) {
  sceneView_t view = View(kAhead);
  struct Shape {
    const char *label;
    refEntity_t e;
    vec3_t probe;
  };
  Shape sprite{"sprite", Entity(2, 200, 40, 20), {200, 40, 20}};
  sprite.e.radius = 6;
  sprite.e.customShader = red_->index;
  // No shader is set here, yet the probe must still read red. It lies at z = 10, halfway between
  // the ends at 0 and 20.
  Shape beam{"beam", Entity(3, 200, -40, 0), {200, -40, 10}};
  beam.e.previousOrigin[2] = 20;
  // The ends are at y = 0 and y = -20, so the probe at -10 is the middle of the core.
  Shape rail{"rail core", Entity(4, 200, 0, -40), {200, -10, -40}};
  rail.e.previousOrigin[1] = -20;
  rail.e.customShader = red_->index;
  Shape lightning{"lightning", Entity(6, 200, 40, -40), {200, 30, -40}};
  lightning.e.previousOrigin[1] = 20;
  lightning.e.customShader = red_->index;
  // Turned so that its red axis runs along the screen.
  Shape marker{"axis marker", Entity(0, 100, -10, 10), {100, -2, 10}};
  const vec3_t turned = {0, 90, 0};
  // A yaw of 90 degrees points the first axis along +y. From the origin at y = -10 the probe at y
  // = -2 is 8 units along it.
  Angles_ToAxisMatrix(turned, marker.e.axis);
  // Each shape gets a scene of its own, so a red pixel cannot come from another one.
  for (const Shape &s : {sprite, beam, rail, lightning, marker}) {
    Scene(view, [&] { re().AddRefEntityToScene(&s.e, 0); });
    vec3_t window;
    Predict(s.probe, window);
    EXPECT_TRUE(Lit((int)window[0], (int)window[1])) << s.label;
    // A point above all five shapes. It must stay dark, or a frame that is red all over would pass
    // the probes.
    vec3_t away = {200, 0, 60};
    Predict(away, window);
    EXPECT_FALSE(Lit((int)window[0], (int)window[1])) << s.label;
  }
}

TEST_F(SceneWindow, CullingOffDrawsTheSameFrameAndThePlanesReachTheClient) {
  sceneView_t view = View(kAhead);
  view.viewOrigin[2] = 8;
  auto draw = [&] {
    std::vector<refEntity_t> entities;
    for (int i = 0; i < 5; i++) {
      refEntity_t e = Entity(2, 150 + 20 * i, -60 + 30 * i, 10 * i - 20);
      e.radius = 5 + i;
      e.rotation = 15.0f * i;
      e.customShader = red_->index;
      re().AddRefEntityToScene(&e, 0);
    }
    refEntity_t rings = Entity(5, 150, -50, -30);
    rings.previousOrigin[1] = 50;
    rings.customShader = red_->index;
    re().AddRefEntityToScene(&rings, 0);
  };
  EXPECT_TRUE(
      Differential([] { Cvar_SetString("r_nocull", "0"); }, [] { Cvar_SetString("r_nocull", "1"); },
                   [&] {
                     re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, black_->index);
                     draw();
                     re().RenderScene(&view);
                   },
                   "nocull"));
  // One of the two compared runs set this to 1, so it goes back to 0 before the frame whose planes
  // are read.
  Cvar_SetString("r_nocull", "0");
  Scene(view, draw);
  const plane_t *planes = re().ViewFrustumPlanes();
  ASSERT_NE(planes, nullptr);
  EXPECT_EQ(memcmp(planes, tr.viewParms.frustum, 4 * sizeof(plane_t)), 0);
  // A box behind the viewer lies behind a side plane; one ahead does not.
  auto outside = [&](float x) {
    // The box is 8 units wide and centred on z = 8, the height of the viewer, so moving x alone
    // decides the answer.
    vec3_t mins = {x - 4, -4, 4}, maxs = {x + 4, 4, 12};
    // Side 2 means the whole box is behind the plane; one such plane is enough to put it out of
    // view.
    for (int i = 0; i < 4; i++)
      if (Plane_BoxSide(mins, maxs, &planes[i]) == 2) return true;
    return false;
  };
  EXPECT_TRUE(outside(-100));
  EXPECT_FALSE(outside(100));
}

}  // namespace
}  // namespace xorm_test
