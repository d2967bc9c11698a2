// The geometry of a view: frames of reference, the projection and its
// planes, the far distance, the clip and window transforms, and culling.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer_imports.h"

namespace xorm_test {
namespace {

// The fixture hands out views as plain values. A test changes such a value and passes it to
// MakeCurrent, which copies it into tr.viewParms and derives the world frame there, so results are
// read back from tr and not from the local view. Some tests also write tr.viewParms,
// tr.orientation or tr.refdef directly, which makes the order of writes and calls matter.
class ViewGeometry : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
  }
  void TearDown() override {
    // The tests write these globals directly, so they are zeroed here, ahead of the base class's
    // own teardown, and no view reaches the next test.
    tr.viewParms = {};
    tr.orientation = {};
    R_ResetViewFrustum();
    R_ResetFrameScenes();
    RendererTest::TearDown();
  }

  // A view looking along +x from the origin, its planes built.
  static viewParams_t LookingForward(float fovX = 90, float fovY = 90, int eye = 0) {
    viewParams_t view{};
    view.fovX = fovX;
    view.fovY = fovY;
    view.stereoEye = eye;
    view.viewportWidth = 200;
    view.viewportHeight = 100;
    AxisSetIdentity(view.orientation.axis);
    // The projection and planes are computed from the fields above, so those must be set first.
    // Moving the returned view's origin afterwards leaves its planes where they were.
    R_BuildProjectionAndFrustum(&view, 64, 1);
    return view;
  }
  void MakeCurrent(const viewParams_t &view) {
    // R_SetupViewerOrientation takes no view and works on tr.viewParms, so the copy has to come
    // first.
    tr.viewParms = view;
    R_SetupViewerOrientation();
  }
};

TEST_F(ViewGeometry, MultiplyAppliesTheSecondOperandAfterTheFirst) {
  // a: translate by (1, 2, 3); b: swap x and y. A point goes through a first.
  float a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  float b[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float m[16];
  R_MultiplyMatrix(a, b, m);
  vec3_t origin = {0, 0, 0};
  vec4_t eye, clip;
  float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  R_ProjectToClip(origin, m, identity, eye, clip);
  // a takes the origin to (1, 2, 3) and b then swaps it to (2, 1, 3). In the other order the swap
  // would leave the origin alone and the result would be (1, 2, 3), so the first two values tell
  // the orders apart.
  EXPECT_EQ(eye[0], 2);
  EXPECT_EQ(eye[1], 1);
  EXPECT_EQ(eye[2], 3);
  EXPECT_EQ(eye[3], 1);
}

TEST_F(ViewGeometry, TheViewerMatrixTakesWorldAxesToEyeAxes) {
  viewParams_t view = LookingForward();
  // With the viewer at x = 10, the point (11, 0, 0) lies one unit ahead. The matrix must subtract
  // the origin before it turns the axes, or the expected -1 would be -11.
  view.orientation.origin[0] = 10;
  MakeCurrent(view);
  struct Case {
    vec3_t point;
    vec4_t eye;
  } cases[] = {
      {{11, 0, 0}, {0, 0, -1, 1}},  // forward: -Z
      {{10, 1, 0}, {-1, 0, 0, 1}},  // left: -X
      {{10, 0, 1}, {0, 1, 0, 1}},   // up: +Y
  };
  for (const Case &c : cases) {
    vec4_t eye, clip;
    R_ProjectToClip(c.point, tr.viewParms.world.modelView, tr.viewParms.projection, eye, clip);
    for (int i = 0; i < 4; i++) EXPECT_NEAR(eye[i], c.eye[i], 1e-6f) << i;
  }
  EXPECT_EQ(tr.viewParms.world.viewerOrigin[0], 10);
  EXPECT_EQ(tr.orientation.axis[1][1], 1);
}

TEST_F(ViewGeometry, WithoutStereoSeparationBothEyesMatchAndSidePlanesAreSymmetric) {
  Cvar_SetString("r_stereoSeparation", "0");
  viewParams_t left = LookingForward(90, 60, 1), right = LookingForward(90, 60, 2);
  EXPECT_EQ(memcmp(left.projection, right.projection, sizeof(left.projection)), 0);
  EXPECT_EQ(memcmp(left.frustum, right.frustum, sizeof(left.frustum)), 0);
  // The two side planes mirror each other about the view direction: their forward parts are equal
  // and their sideways parts opposite.
  EXPECT_FLOAT_EQ(left.frustum[0].normal[0], left.frustum[1].normal[0]);
  EXPECT_FLOAT_EQ(left.frustum[0].normal[1], -left.frustum[1].normal[1]);
  EXPECT_NEAR(left.frustum[0].normal[0], sqrtf(0.5f), 1e-6f);  // 45 degrees
  EXPECT_EQ(left.frustum[4].dist, 4);                          // r_znear
  for (int i = 0; i < 5; i++) EXPECT_EQ(left.frustum[i].type, 3);
  Cvar_SetString("r_stereoSeparation", "64");
  viewParams_t stereo = LookingForward(90, 60, 1);
  EXPECT_FLOAT_EQ(stereo.projection[8], 1 / 64.0f);  // 2 (64 / 64) over a width of 128
  // With a separation set, the view volume is skewed for the eye, so the side planes no longer
  // lean by the same angle.
  EXPECT_NE(stereo.frustum[0].normal[0], stereo.frustum[1].normal[0]);
}

TEST_F(ViewGeometry, AWorldlessSceneGetsAFarDistanceOf2048) {
  viewParams_t view = LookingForward();
  // These bounds reach far beyond 2048, so the test would notice if they decided the far distance
  // of a scene without a world.
  view.visibleBounds[0][0] = -10000;
  view.visibleBounds[1][0] = 10000;
  view.viewportWidth = 200;
  tr.refdef.sceneFlags = RDF_NOWORLDMODEL;
  tr.refdef.numDrawSurfs = 0;
  tr.refdef.drawSurfs = backEndData->drawSurfs;
  tr.viewParms = view;
  R_SetupViewerOrientation();
  R_GatherViewSurfaces();
  EXPECT_EQ(tr.viewParms.farDistance, 2048);
  // With near 4 and far 2048 the depth terms are -(far + near) / (far - near) = -2052 / 2044 and
  // -2 * far * near / (far - near) = -16384 / 2044.
  EXPECT_FLOAT_EQ(tr.viewParms.projection[10], -(2048 + 4) / 2044.0f);
  EXPECT_FLOAT_EQ(tr.viewParms.projection[14], -2 * 2048 * 4 / 2044.0f);
  // TearDown's own assignments do not touch tr.refdef, so the flag is taken back here.
  tr.refdef.sceneFlags = 0;
}

TEST_F(ViewGeometry, TheWindowPositionOfAPointFollowsTheViewport) {
  viewParams_t view = LookingForward();  // 90 x 90 degrees, 200 x 100 pixels
  MakeCurrent(view);
  // MakeCurrent replaces the whole of tr.viewParms, so the far distance is written after it.
  tr.viewParms.farDistance = 2048;
  struct Case {
    vec3_t point;
    float x, y;
  } cases[] = {{{100, 0, 0}, 100, 50}, {{100, 100, 0}, 0, 50}, {{100, -50, 50}, 150, 75}};
  for (const Case &c : cases) {
    vec4_t eye, clip;
    vec3_t normalized, window;
    R_ProjectToClip(c.point, tr.viewParms.world.modelView, tr.viewParms.projection, eye, clip);
    R_ClipToWindow(clip, &tr.viewParms, normalized, window);
    // At 90 degrees the half width equals the depth. The point (100, -50, 50) is 50 right and 50
    // up at depth 100, which normalizes to 0.5 both ways: (0.5 + 1) / 2 is 0.75, giving 150 of 200
    // and 75 of 100.
    EXPECT_EQ(window[0], c.x);
    EXPECT_EQ(window[1], c.y);
  }
}

TEST_F(ViewGeometry, CullingTestsTheFourSidePlanesWithTheirBoundaryRules) {
  // One side plane only, through the origin facing +x; the rest open.
  R_ResetViewFrustum();
  plane_t &side = tr.viewParms.frustum[0];
  side.normal[0] = 1;
  side.dist = 0;
  tr.viewParms.frustum[4] = side;  // the near plane is never tested
  // At this distance all the boxes and spheres below would lie behind the near plane, so any test
  // against it would turn the inside results into outside.
  tr.viewParms.frustum[4].dist = 1000;
  tr.orientation = {};
  AxisSetIdentity(tr.orientation.axis);
  struct BoxCase {
    const char *label;
    float minX, maxX;
    cullResult_t expected;
  } boxes[] = {
      {"in front", 1, 2, CULL_INSIDE},
      {"touching", 0, 2, CULL_CROSSING},
      {"flat on the plane", 0, 0, CULL_OUTSIDE},
      {"behind", -2, -1, CULL_OUTSIDE},
  };
  for (const BoxCase &c : boxes) {
    const vec3_t bounds[2] = {{c.minX, -1, -1}, {c.maxX, 1, 1}};
    EXPECT_EQ(R_CullEntityBox(bounds), c.expected) << c.label;
  }
  struct SphereCase {
    float x, radius;
    cullResult_t expected;
  } spheres[] = {
      {-2, 2, CULL_CROSSING}, {-2.5f, 2, CULL_OUTSIDE}, {3, 2, CULL_INSIDE}, {2, 2, CULL_CROSSING}};
  for (const SphereCase &c : spheres) {
    const vec3_t centre = {c.x, 0, 0};
    // A centre exactly one radius from the plane, on either side, still counts as crossing. At
    // -2.5 with radius 2 the whole sphere is behind, and at 3 it is wholly in front.
    EXPECT_EQ(R_CullWorldSphere(centre, c.radius), c.expected) << c.x;
  }
  // The entity's frame moves the sphere: local -10 at an origin of 20 is 10.
  tr.orientation.origin[0] = 20;
  const vec3_t local = {-10, 0, 0};
  EXPECT_EQ(R_CullEntitySphere(local, 1), CULL_INSIDE);
  dlight_t light{};
  light.linear = 1;
  light.radius = 1;
  light.transformed[0] = -5;
  light.transformed2[0] = -3;
  // A linear light has two ends. Both lie behind the plane by more than the radius of 1 here,
  // while below one end at +5 is enough to keep the light.
  EXPECT_EQ(R_CullDynamicLight(&light), CULL_OUTSIDE);
  light.transformed2[0] = 5;
  EXPECT_EQ(R_CullDynamicLight(&light), CULL_CROSSING);
  Cvar_SetString("r_nocull", "1");
  const vec3_t far = {-100, 0, 0};
  // Without r_nocull this sphere would be far outside. The answer is crossing and not inside, so
  // callers get no promise that it lies wholly in view.
  EXPECT_EQ(R_CullWorldSphere(far, 1), CULL_CROSSING);
}

TEST_F(ViewGeometry, EntityFramesCarryTheirScaleIntoTheViewerOrigin) {
  viewParams_t view = LookingForward();
  view.orientation.origin[0] = 10;
  MakeCurrent(view);
  sceneEntity_t ent{};
  AxisSetIdentity(ent.e.axis);
  Vector_Scale(ent.e.axis[0], 2, ent.e.axis[0]);
  ent.e.scaledAxes = 1;
  viewOrientation_t o;
  R_SetupEntityOrientation(&ent, &tr.viewParms, &o);
  EXPECT_EQ(o.viewerOrigin[0], 10);  // 10 along an axis of length 2, scaled by 1/2
  // An axis of length zero has no inverse scale. The viewer origin is then expected to be zero and
  // not the infinity or NaN of a division by zero.
  ent.e.axis[0][0] = 0;
  R_SetupEntityOrientation(&ent, &tr.viewParms, &o);
  EXPECT_EQ(o.viewerOrigin[0], 0);
  EXPECT_EQ(o.viewerOrigin[1], 0);
  EXPECT_EQ(o.viewerOrigin[2], 0);
  ent.e.entityType = 2;  // not a model: the world's frame
  R_SetupEntityOrientation(&ent, &tr.viewParms, &o);
  EXPECT_EQ(memcmp(&o, &tr.viewParms.world, sizeof(o)), 0);
}

}  // namespace
}  // namespace xorm_test
