// The scenes of a frame: entity, polygon and light limits, NaN origins,
// scenes sharing a frame, polygon fogs, light colours, and the scene's view
// as the queued draw command carries it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "renderer/tr_world.h"
#include "renderer_imports.h"

namespace xorm_test {
namespace {

// Builds a view that needs no loaded map: RDF_NOWORLDMODEL lets RenderScene run with no world, and
// clearing the flag makes it raise an error. The vertical angle fits 90 degrees across a 4:3
// window, 2 * atan(480 / 640) = 73.74; it isn't recomputed for other sizes.
sceneView_t WorldlessView(int x = 0, int y = 0, int w = 640, int h = 480) {
  sceneView_t view{};
  view.x = x;
  view.y = y;
  view.width = w;
  view.height = h;
  view.fovX = 90;
  view.fovY = 73.74f;
  AxisSetIdentity(view.viewAxis);
  view.sceneFlags = RDF_NOWORLDMODEL;
  return view;
}

// Each such entity in front of the viewer yields one draw surface, so tests can compare surface
// counts with entity counts.
refEntity_t Sprite(float x, float y, float z, float radius = 4) {
  refEntity_t e{};
  e.entityType = 2;
  e.origin[0] = x;
  e.origin[1] = y;
  e.origin[2] = z;
  e.radius = radius;
  AxisSetIdentity(e.axis);
  return e;
}

// Gives the draw commands in queue order, so index 0 belongs to the scene rendered first. The
// pointers refer to the queued records themselves, not to copies.
std::vector<const drawSurfsCommand_t *> DrawCommands() {
  std::vector<const drawSurfsCommand_t *> out;
  for (const QueuedCommand &c : QueuedCommands())
    if (c.id == RC_DRAW_SURFS) out.push_back((const drawSurfsCommand_t *)c.record);
  return out;
}

// Tests here push the frame's counters to their limits, so the teardown rewinds them before the
// base class shuts down.
class Scene : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
  }
  void TearDown() override {
    R_ResetFrameScenes();
    RendererTest::TearDown();
  }
};

TEST_F(Scene, EntityLimitKeepsThe4095thAndDropsThe4096thWithTheMessage) {
  refEntity_t e = Sprite(100, 0, 0);
  for (int i = 0; i < MAX_REFENTITIES; i++) re_->AddRefEntityToScene(&e, 0);
  EXPECT_EQ(r_scene.numEntities, MAX_REFENTITIES);
  // The entity that takes the last slot must not warn; only the next one does.
  EXPECT_EQ(log_.Take(), "");
  re_->AddRefEntityToScene(&e, 1);
  EXPECT_EQ(r_scene.numEntities, MAX_REFENTITIES);
  ASSERT_EQ(log_.prints.size(), 1u);
  EXPECT_EQ(log_.prints[0].first, PRINT_DEVELOPER);
  EXPECT_EQ(log_.Take(), "RE_AddRefEntityToScene: Dropping refEntity, reached MAX_REFENTITIES\n");
}

TEST_F(Scene, InfiniteOriginsPassAndNanOriginsAreDroppedWarningOnce) {
  // The warning is given once per run, so the flag is cleared to make the result independent of
  // earlier tests, and put back at the end.
  int warned = r_scene.nanWarned;
  r_scene.nanWarned = 0;
  refEntity_t infinite = Sprite(std::numeric_limits<float>::infinity(), 0, 0);
  re_->AddRefEntityToScene(&infinite, 0);
  EXPECT_EQ(r_scene.numEntities, 1);
  refEntity_t nan = Sprite(0, 0, std::numeric_limits<float>::quiet_NaN());
  re_->AddRefEntityToScene(&nan, 0);
  re_->AddRefEntityToScene(&nan, 0);
  EXPECT_EQ(r_scene.numEntities, 1);
  // Two NaN entities were added, yet the text holds the message once: the second is dropped
  // silently.
  EXPECT_EQ(log_.Take(),
            "RE_AddRefEntityToScene passed a refEntity which has an origin with a NaN component\n");
  R_ResetFrameScenes();  // the warning stays spent for the run
  re_->AddRefEntityToScene(&nan, 0);
  EXPECT_EQ(log_.Take(), "");
  r_scene.nanWarned = warned;
}

TEST_F(Scene, BadEntityTypesAndAMissingWorldAreDropErrors) {
  refEntity_t e = Sprite(0, 0, 0);
  e.entityType = 8;
  RendererRaised raised = RaisedBy([&] { re_->AddRefEntityToScene(&e, 0); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "RE_AddRefEntityToScene: bad reType 8");
  // A negative type checks the lower bound, which a test for too large a value alone would miss.
  e.entityType = -1;
  EXPECT_EQ(RaisedBy([&] { re_->AddRefEntityToScene(&e, 0); }).code, ERROR_DROP);
  EXPECT_EQ(r_scene.numEntities, 0);
  sceneView_t view = WorldlessView();
  // Without the flag the scene requires a world, and this test has loaded none.
  view.sceneFlags = 0;
  raised = RaisedBy([&] { re_->RenderScene(&view); });
  EXPECT_EQ(raised.text, "R_RenderScene: NULL worldmodel");
}

// ResetScene starts a new scene but doesn't rewind the frame's arrays. The first scene uses
// entities and draw surfaces 0 to 2, so the second's two begin at slot 3, leaving the first queued
// command's data intact. Scene numbers count from 1.
TEST_F(Scene, TwoScenesInOneFrameEachSeeWhatWasAddedSinceTheReset) {
  refEntity_t e = Sprite(100, 0, 0);
  for (int i = 0; i < 3; i++) re_->AddRefEntityToScene(&e, 0);
  sceneView_t view = WorldlessView();
  re_->RenderScene(&view);
  re_->ResetScene();
  for (int i = 0; i < 2; i++) re_->AddRefEntityToScene(&e, 0);
  re_->RenderScene(&view);
  auto commands = DrawCommands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0]->refdef.numEntities, 3);
  EXPECT_EQ(commands[0]->numDrawSurfs, 3);
  EXPECT_EQ(commands[1]->refdef.numEntities, 2);
  EXPECT_EQ(commands[1]->numDrawSurfs, 2);
  EXPECT_EQ(commands[1]->refdef.entities, backEndData->entities + 3);
  EXPECT_EQ(commands[1]->drawSurfs, backEndData->drawSurfs + 3);
  EXPECT_EQ(commands[1]->viewParms.frameSceneNumber, 2);
}

TEST_F(Scene, TheViewportIsFlippedAndTheSceneDefinitionCopied) {
  sceneView_t view = WorldlessView(10, 20, 300, 200);
  view.time = 1500;
  view.viewOrigin[2] = 64;
  strcpy(view.text[3], "words");
  re_->RenderScene(&view);
  auto commands = DrawCommands();
  ASSERT_EQ(commands.size(), 1u);
  const viewParams_t &v = commands[0]->viewParms;
  EXPECT_EQ(v.viewportX, 10);
  // The scene measures y from the top, the viewport from the bottom: the lower edge lies at 20 +
  // 200 = 220, giving 480 - 220 = 260.
  EXPECT_EQ(v.viewportY, 480 - 220);
  EXPECT_EQ(v.viewportWidth, 300);
  EXPECT_EQ(v.scissorY, 260);
  EXPECT_EQ(v.scissorHeight, 200);
  EXPECT_EQ(v.orientation.origin[2], 64);
  // Scene time is in milliseconds, the float time in seconds.
  EXPECT_DOUBLE_EQ(commands[0]->refdef.floatTime, 1.5);
  EXPECT_STREQ(commands[0]->refdef.text[3], "words");
  EXPECT_EQ(commands[0]->numDrawSurfs, 0);
}

TEST_F(Scene, LightsAreCappedPerFrameAndColouredByTheSettings) {
  const vec3_t at = {0, 0, 0}, end = {0, 0, 10};
  Cvar_SetString("r_dlightSaturation", "0");
  Cvar_SetString("r_dlightMode", "0");
  re_->AddPointLight(at, 100, 1, 0, 0);
  ASSERT_EQ(r_scene.numLights, 1);
  const dlight_t &grey = backEndData->dlights[0];
  // With saturation 0 each channel takes the colour's luminance, and pure red contributes 0.2126.
  for (int i = 0; i < 3; i++) EXPECT_NEAR(grey.color[i], 0.2126f, 1e-6f);
  EXPECT_EQ(grey.radius, 100);
  Cvar_SetString("r_dlightSaturation", "1");
  Cvar_SetString("r_dlightMode", "1");
  Cvar_SetString("r_dlightIntensity", "0.5");
  Cvar_SetString("r_dlightScale", "0.25");
  re_->AddLinearLightToScene(at, end, 100, 1, 1, 0);
  const dlight_t &linear = backEndData->dlights[1];
  EXPECT_EQ(linear.linear, 1);
  // The radius is the intensity argument times r_dlightScale, 100 * 0.25 = 25, while
  // r_dlightIntensity scales the colour, 1 * 0.5.
  EXPECT_EQ(linear.radius, 25);
  EXPECT_EQ(linear.color[0], 0.5f);
  // The direction is the end minus the start, left unnormalised.
  EXPECT_EQ(linear.dir[2], 10);
  re_->AddPointLight(at, 0, 1, 1, 1);  // no intensity: no light
  EXPECT_EQ(r_scene.numLights, 2);
  re_->ResetScene();
  // The two earlier lights still hold their slots after the reset, so the first additive one lands
  // in slot 2. The surplus of the 70 is dropped without a message.
  for (int i = 0; i < 70; i++) re_->AddAdditivePointLight(at, 10, 1, 1, 1);
  EXPECT_EQ(r_scene.numLights, MAX_DLIGHTS);
  EXPECT_EQ(backEndData->dlights[2].additive, 1);
  EXPECT_EQ(log_.Take(), "");
}

TEST_F(Scene, OnApproximatingHardwareOnlyLinearLightsWithDistinctEndsAreAdded) {
  const vec3_t a = {0, 0, 0}, b = {1, 0, 0};
  for (int type : {2, HARDWARE_VERTEX_APPROXIMATION}) {
    // Rewinds the light count so that the second hardware type also starts from 0.
    R_ResetFrameScenes();
    glConfig.hardwareType = type;
    re_->AddPointLight(a, 10, 1, 1, 1);
    re_->AddLinearLightToScene(a, a, 10, 1, 1, 1);
    EXPECT_EQ(r_scene.numLights, 0) << type;
    re_->AddLinearLightToScene(a, b, 10, 1, 1, 1);
    EXPECT_EQ(r_scene.numLights, 1) << type;
  }
  glConfig.hardwareType = 0;
}

TEST_F(Scene, TheSceneDropsItsLightsWithDynamicLightsOff) {
  const vec3_t at = {0, 0, 0};
  re_->AddPointLight(at, 10, 1, 1, 1);
  // Switched off after the light was added, so the setting must take effect when the scene is
  // rendered.
  Cvar_SetString("r_dynamiclight", "0");
  sceneView_t view = WorldlessView();
  re_->RenderScene(&view);
  auto commands = DrawCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0]->refdef.numDlights, 0);
  EXPECT_EQ(commands[0]->viewParms.lightCount, 0u);
}

polyVert_t Vert(float x, float y, float z) {
  polyVert_t v{};
  v.xyz[0] = x;
  v.xyz[1] = y;
  v.xyz[2] = z;
  return v;
}

TEST_F(Scene, PolygonsStopAtTheirLimitsAndRefuseBadCounts) {
  std::vector<polyVert_t> verts(3 * 4, Vert(1, 2, 3));
  re_->AddPolyToScene(0, 3, verts.data(), 2);
  EXPECT_EQ(r_scene.numPolys, 2);
  EXPECT_EQ(r_scene.numPolyVerts, 6);
  // A polygon needs at least three vertices; smaller counts are refused silently, as is a polygon
  // count of 0.
  for (int perPolygon : {2, 0, -3}) re_->AddPolyToScene(0, perPolygon, verts.data(), 1);
  re_->AddPolyToScene(0, 3, verts.data(), 0);
  EXPECT_EQ(r_scene.numPolys, 2);
  EXPECT_EQ(log_.Take(), "");
  // Fill the vertex store to one short of a triangle.
  r_scene.numPolyVerts = tr.maxPolyVerts - 5;
  // Five vertices are free: the first triangle takes three, the second finds two left. The call
  // then stops, so four requested polygons add one and warn once.
  re_->AddPolyToScene(0, 3, verts.data(), 4);
  EXPECT_EQ(r_scene.numPolys, 3);
  EXPECT_EQ(log_.Take(), "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
  // Frees the vertex store so that only the polygon limit can refuse the next call.
  r_scene.numPolyVerts = 0;
  r_scene.numPolys = tr.maxPolys;
  re_->AddPolyToScene(0, 3, verts.data(), 1);
  EXPECT_EQ(r_scene.numPolys, tr.maxPolys);
  EXPECT_NE(log_.Take(), "");
}

// Fog 0 stays unused because index 0 on a polygon means no fog. The index is chosen when the
// polygon is added, so no scene has to be rendered.
TEST_F(Scene, APolygonTakesTheFirstWorldFogItOverlaps) {
  worldFog_t fogs[3] = {};
  auto box = [](worldFog_t &f, float lo, float hi) {
    for (int j = 0; j < 3; j++) {
      f.bounds[0][j] = lo;
      f.bounds[1][j] = hi;
    }
  };
  box(fogs[1], 0, 10);
  box(fogs[2], 10, 20);
  worldData_t saved = worldData;
  worldData.fogs = fogs;
  worldData.numFogs = 3;
  tr.world = &worldData;
  // Its bounds run from 5 to 15 and overlap both boxes; the lower index wins.
  polyVert_t straddling[3] = {Vert(5, 5, 5), Vert(15, 15, 15), Vert(5, 15, 5)};
  polyVert_t second[3] = {Vert(12, 12, 12), Vert(15, 15, 15), Vert(12, 15, 12)};
  polyVert_t outside[3] = {Vert(30, 30, 30), Vert(31, 30, 30), Vert(30, 31, 30)};
  re_->AddPolyToScene(0, 3, straddling, 1);
  re_->AddPolyToScene(0, 3, second, 1);
  re_->AddPolyToScene(0, 3, outside, 1);
  // The fogs live on this test's stack, so the world is detached and restored before the checks.
  tr.world = nullptr;
  worldData = saved;
  EXPECT_EQ(backEndData->polys[0].fogIndex, 1);
  EXPECT_EQ(backEndData->polys[1].fogIndex, 2);
  EXPECT_EQ(backEndData->polys[2].fogIndex, 0);
}

}  // namespace
}  // namespace xorm_test
