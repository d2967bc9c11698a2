// Model shadows: silhouettes of chosen meshes, the extrusion and the
// flattening on the batch itself, and the stencil volume and darkening of a
// box on a floor read back from a real window.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "renderer_imports.h"
#include "support/model_writer.h"
#include "support/render_harness.h"
#include "tr_shade_fixture.h"

namespace xorm_test {
namespace {

struct Mesh {
  std::vector<std::array<float, 3>> points;
  std::vector<uint32_t> triangles;  // counter-clockwise seen from outside
};

// A closed box from mins to maxs: 8 shared corners, 12 outward triangles.
Mesh Box(const float mins[3], const float maxs[3]) {
  Mesh m;
  for (int i = 0; i < 8; i++)
    m.points.push_back(
        {(i & 1) ? maxs[0] : mins[0], (i & 2) ? maxs[1] : mins[1], (i & 4) ? maxs[2] : mins[2]});
  const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto &q : quads)
    m.triangles.insert(m.triangles.end(), {q[0], q[1], q[2], q[0], q[2], q[3]});
  return m;
}

// An open fan of 40 upward triangles round vertex 0.
Mesh Fan() {
  Mesh m;
  m.points.push_back({0, 0, 0});
  for (int i = 0; i <= 40; i++) {
    float a = (float)i * 0.15f;
    m.points.push_back({10 * cosf(a), 10 * sinf(a), 0});
  }
  for (uint32_t k = 1; k <= 40; k++) m.triangles.insert(m.triangles.end(), {0, k, k + 1});
  return m;
}

void Load(const Mesh &m) {
  tess.numVertexes = (int)m.points.size();
  tess.numIndexes = (int)m.triangles.size();
  for (size_t i = 0; i < m.points.size(); i++) Vector_Copy(m.points[i].data(), tess.xyz[i]);
  memcpy(tess.indexes, m.triangles.data(), m.triangles.size() * sizeof(uint32_t));
}

void Vector_Set3(float *v, float x, float y, float z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

class ShadowBatch : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
    savedStencil_ = glConfig.stencilBits;
    glConfig.stencilBits = 8;
    entity_ = {};
    backEnd.currentEntity = &entity_;
    AxisSetIdentity(backEnd.orientation.axis);
    Vector_Set3(backEnd.orientation.origin, 0, 0, 0);
  }
  void TearDown() override {
    glConfig.stencilBits = savedStencil_;
    tess.numVertexes = tess.numIndexes = 0;
    backEnd.currentEntity = nullptr;
    backEnd.orientation = {};
    rb_shadowsDrawn = 0;
    RendererTest::TearDown();
  }

  sceneEntity_t entity_;
  int savedStencil_ = 0;
};

TEST_F(ShadowBatch, SilhouettesAreTheEdgesBetweenLitAndUnlitTriangles) {
  const float mins[3] = {0, 0, 0}, maxs[3] = {32, 32, 32};
  const struct {
    const char *label;
    Mesh mesh;
    vec3_t light;
    int quads;
  } cases[] = {
      // The top's four outer edges; its diagonal lies between two lit
      // triangles and the side walls are edge-on to the light.
      {"box lit from above", Box(mins, maxs), {0, 0, 0.1f}, 4},
      {"box lit from a corner", Box(mins, maxs), {0.1f, 0.1f, 0.1f}, 6},
      // Vertex 0 keeps only its first 32 spokes, so the spokes to 33..41
      // count as silhouettes from their far ends: 40 rim edges, the open
      // first spoke and 9 spokes, where all 41 would give 42.
      {"fan with more than 32 edges at a vertex", Fan(), {0, 0, 0.1f}, 50},
  };
  for (const auto &c : cases) {
    Load(c.mesh);
    EXPECT_EQ(RB_ShadowSilhouettes(c.light), 6 * c.quads) << c.label;
  }
}

TEST_F(ShadowBatch, SteepLightsAreFlattenedBeforeTheExtrusion) {
  const float mins[3] = {0, 0, 0}, maxs[3] = {32, 32, 32};
  Load(Box(mins, maxs));
  Vector_Set3(entity_.lightDir, 0.5f, -1, 0.5f);  // z 0.5: (x / 5, y / 5, 0.1)
  int n = tess.numVertexes;
  RendererRaised raised = RaisedBy([] { RB_ShadowVolumeEnd(); });
  EXPECT_EQ(raised.text, "<none>");
  EXPECT_TRUE(rb_shadowsDrawn);
  const float *top = tess.xyz[7], *extruded = tess.xyz[7 + n];
  EXPECT_NEAR(extruded[0], top[0] - 512 * 0.1f, 1e-3);
  EXPECT_NEAR(extruded[1], top[1] + 512 * 0.2f, 1e-3);
  EXPECT_NEAR(extruded[2], top[2] - 512 * 0.1f, 1e-3);
  EXPECT_EQ(tess.numIndexes, 0);
}

TEST_F(ShadowBatch, WithoutFourStencilBitsNothingIsDrawn) {
  glConfig.stencilBits = 3;
  const float mins[3] = {0, 0, 0}, maxs[3] = {32, 32, 32};
  Load(Box(mins, maxs));
  Vector_Set3(entity_.lightDir, 0, 0, 1);
  RB_ShadowVolumeEnd();
  EXPECT_FALSE(rb_shadowsDrawn);
}

// The entity stands 50 above the world's origin on a shadow plane at 10;
// every flattened vertex lands on that plane along the (bent) light.
TEST_F(ShadowBatch, ProjectionShadowsLieOnTheShadowPlane) {
  const struct {
    const char *label;
    vec3_t light;
    vec3_t along;  // the light as used, d = 0.5 or more
  } cases[] = {
      {"straight down", {0, 0, 1}, {0, 0, 1}},
      {"slanted", {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}},
      {"nearly parallel: bent until d is 0.5", {1, 0, 0.1f}, {1, 0, 0.5f}},
  };
  for (const auto &c : cases) {
    Vector_Set3(backEnd.orientation.origin, 0, 0, 50);
    entity_.e.shadowHeight = 10;
    Vector_Copy(c.light, entity_.lightDir);
    tess.numVertexes = 2;
    Vector_Set3(tess.xyz[0], 5, 5, 0);  // model space
    Vector_Set3(tess.xyz[1], -3, 2, 20);
    const float original[2][3] = {{5, 5, 0}, {-3, 2, 20}};
    RB_FlattenToShadowPlane();
    for (int i = 0; i < 2; i++) {
      EXPECT_NEAR(tess.xyz[i][2] + 50, 10, 1e-3) << c.label;  // on the plane
      // Moved along the light: the offset is a multiple of it.
      float h = original[i][2] + 50 - 10;
      EXPECT_NEAR(original[i][0] - tess.xyz[i][0], h * c.along[0] / c.along[2], 1e-3) << c.label;
      EXPECT_NEAR(original[i][1] - tess.xyz[i][1], h * c.along[1] / c.along[2], 1e-3) << c.label;
    }
  }
}

// ---- In a window ----

class ShadowPictures : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Cvar_SetString("cg_shadows", "2");
    Start();
    Frame();
    Printed();
    std::vector<byte> texels(16, 200);
    image_t *floor = R_CreateImage("*floor", nullptr, texels.data(), 2, 2, IMGFLAG_NOLIGHTSCALE);
    floor_ = HandShader("floor", {ImageStage({floor}, GLS_DEFAULT)});
    entity_ = {};
  }
  void TearDown() override {
    backEnd.currentEntity = nullptr;
    backEnd.viewParms = {};
    backEnd.orientation = {};
    tr.viewParms = {};
    tr.orientation = {};
    R_ResetViewFrustum();
    rb_shadowsDrawn = 0;
    Cvar_SetString("cg_shadows", "1");
    RenderHarness::TearDown();
  }

  // The back end's view from 300 above the origin looking down, +x up the
  // picture, 90 degrees each way over the whole window, loaded into GL.
  static void LookDown() {
    viewParams_t &v = tr.viewParms;
    v = {};
    v.orientation.origin[2] = 300;
    v.orientation.axis[0][2] = -1;  // forward
    v.orientation.axis[1][1] = 1;   // left
    v.orientation.axis[2][0] = 1;   // up
    v.fovX = v.fovY = 90;
    v.viewportWidth = v.scissorWidth = kWidth;
    v.viewportHeight = v.scissorHeight = kHeight;
    const float zNear = 4, zFar = 2048;
    R_BuildProjectionAndFrustum(&v, zNear, 1);
    v.projection[10] = -(zFar + zNear) / (zFar - zNear);
    v.projection[14] = -2 * zFar * zNear / (zFar - zNear);
    R_SetupViewerOrientation();
    backEnd.viewParms = v;
    backEnd.orientation = v.world;
    qgl.glViewport(0, 0, kWidth, kHeight);
    qgl.glScissor(0, 0, kWidth, kHeight);
    qgl.glMatrixMode(GL_PROJECTION);
    qgl.glLoadMatrixf(v.projection);
    qgl.glMatrixMode(GL_MODELVIEW);
    qgl.glLoadMatrixf(v.world.modelView);
    backEnd.projection2D = 0;
  }

  // The floor at z 0 through the stage iterator, as the world entity.
  void DrawFloor() {
    backEnd.currentEntity = &tr.worldEntity;
    RB_StartSurface(floor_, 0);
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    const float corners[4][3] = {{-400, -400, 0}, {400, -400, 0}, {400, 400, 0}, {-400, 400, 0}};
    for (int i = 0; i < 4; i++) {
      Vector_Copy(corners[i], tess.xyz[i]);
      tess.texCoords[i][0] = tess.texCoords[i][1] = 0.5f;
    }
    memcpy(tess.indexes, quad, sizeof(quad));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    RB_EndSurface();
  }

  // The floor, then the volume of a box on it for a light along (1, 0, 1):
  // its shadow falls towards -x.
  void DrawScene() {
    LookDown();
    GL_State(GLS_DEFAULT);
    qgl.glClearColor(0, 0, 0, 1);
    qgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    DrawFloor();
    const float mins[3] = {-16, -16, 0}, maxs[3] = {16, 16, 32};
    entity_.lightDir[0] = 1, entity_.lightDir[2] = 1;
    backEnd.currentEntity = &entity_;
    RB_StartSurface(tr.shadowShader, 0);
    Load(Box(mins, maxs));
    RB_EndSurface();
    backEnd.currentEntity = &tr.worldEntity;
  }
  // World (x, y, 0) in window pixels from the bottom left: x up, y left.
  static void WindowOf(float x, float y, int *px, int *py) {
    *px = (int)(kWidth / 2 - y * (kWidth / 2) / 300.0f);
    *py = (int)(kHeight / 2 + x * (kHeight / 2) / 300.0f);
  }
  // The stencil value at a world point on the floor.
  static int StencilAt(float x, float y) {
    int px, py;
    WindowOf(x, y, &px, &py);
    GLubyte value = 0;
    qgl.glReadPixels(px, py, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &value);
    return value;
  }
  static ::testing::AssertionResult FloorPixel(const Picture &picture, float x, float y, int grey) {
    int px, py;
    WindowOf(x, y, &px, &py);
    return PixelNear(picture, px, kHeight - 1 - py, grey, grey, grey);
  }

  shaderRecord_t *floor_ = nullptr;
  sceneEntity_t entity_;
};

TEST_F(ShadowPictures, TheVolumeCountsTheShadowedFloorAndTheDarkeningDims60Percent) {
  ASSERT_GE(glConfig.stencilBits, 4);
  DrawScene();
  // The light (0.1, 0, 0.1) throws the top's outline 32 towards -x. (The
  // volume has no caps: under the box, where the box itself would be seen,
  // nothing is counted.)
  const struct {
    const char *label;
    float x, y;
    int stencil;
  } probes[] = {
      {"the top's shadow", -30, 0, 1},  {"the top's shadow", -40, 8, 1},
      {"beyond the shadow", -56, 0, 0}, {"on the lit side", 30, 0, 0},
      {"beside the box", 0, 40, 0},     {"beside the shadow", -40, 24, 0},
  };
  for (const auto &p : probes) EXPECT_EQ(StencilAt(p.x, p.y), p.stencil) << p.label;
  // Surfaces drawn after the volume leave its counts alone.
  DrawFloor();
  EXPECT_EQ(StencilAt(-40, 0), 1) << "the floor drawn again";
  RB_ShadowDarken();
  Picture picture = ReadBackBuffer();
  EXPECT_TRUE(FloorPixel(picture, -40, 0, 120)) << "0.6 of 200";
  EXPECT_TRUE(FloorPixel(picture, 0, 40, 200));
  EXPECT_TRUE(FloorPixel(picture, 30, 0, 200));
  EXPECT_FALSE(rb_shadowsDrawn);
  // The flag is spent: a second darkening changes nothing.
  RB_ShadowDarken();
  EXPECT_TRUE(FloorPixel(ReadBackBuffer(), -40, 0, 120));
}

TEST_F(ShadowPictures, OtherShadowModesDoNotDarken) {
  for (const char *mode : {"1", "3"}) {
    DrawScene();
    Cvar_SetString("cg_shadows", mode);
    RB_ShadowDarken();
    EXPECT_TRUE(FloorPixel(ReadBackBuffer(), -40, 0, 200)) << mode;
    EXPECT_FALSE(rb_shadowsDrawn);
    Cvar_SetString("cg_shadows", "2");
  }
}

// Through the whole frame: the entity's lighting gives its light direction
// (the sun's, without a world), the model adds its stencil copy, the back
// end skins it into a shadow batch and darkens what the volume counted.
TEST_F(ShadowPictures, AnIqmBoxOnTheFloorCastsItsShadowThroughTheScene) {
  WriteGameFile("models/box.iqm", WriteIqm(IqmBox({-16, -16, 0}, {16, 16, 32})).bytes);
  assetHandle_t box = re().RegisterModel("models/box.iqm");
  ASSERT_NE(box, 0);
  byte red[16];
  for (int i = 0; i < 4; i++) memcpy(red + 4 * i, "\xff\x00\x00\xff", 4);
  shaderRecord_t *solid = HandShader(
      "solidred",
      {ImageStage({R_CreateImage("*red", nullptr, red, 2, 2, IMGFLAG_NOLIGHTSCALE)}, GLS_DEFAULT)});
  const vec3_t savedSun = {tr.sunDirection[0], tr.sunDirection[1], tr.sunDirection[2]};
  const float s = (float)M_SQRT1_2;
  Vector_Set3(tr.sunDirection, s, 0, s);
  refEntity_t e{};
  e.model = box;
  e.customShader = solid->index;
  AxisSetIdentity(e.axis);
  memset(e.shaderColor, 255, 4);
  polyVert_t floor[4] = {};
  const float corners[4][2] = {{-400, -400}, {400, -400}, {400, 400}, {-400, 400}};
  for (int i = 0; i < 4; i++) {
    floor[i].xyz[0] = corners[i][0];
    floor[i].xyz[1] = corners[i][1];
    floor[i].st[0] = floor[i].st[1] = 0.5f;
    memset(floor[i].modulate, 255, 4);
  }
  sceneView_t view{};
  view.width = kWidth;
  view.height = kHeight;
  view.fovX = view.fovY = 90;
  Vector_Set3(view.viewOrigin, 0, 0, 300);
  Vector_Set3(view.viewAxis[0], 0, 0, -1);
  Vector_Set3(view.viewAxis[1], 0, 1, 0);
  Vector_Set3(view.viewAxis[2], 1, 0, 0);
  view.sceneFlags = RDF_NOWORLDMODEL;
  for (const char *shadows : {"2", "1"}) {
    Cvar_SetString("cg_shadows", shadows);
    Frame([&] {
      re().ResetScene();
      re().AddPolyToScene(floor_->index, 4, floor, 1);
      re().AddRefEntityToScene(&e, 0);
      re().RenderScene(&view);
    });
    const int shadow = shadows[0] == '2' ? 120 : 200;
    EXPECT_TRUE(FloorPixel(LastFrame(), -40, 0, shadow)) << "cg_shadows " << shadows;
    EXPECT_TRUE(FloorPixel(LastFrame(), -30, 8, shadow)) << "cg_shadows " << shadows;
    EXPECT_TRUE(FloorPixel(LastFrame(), 0, 40, 200)) << "beside the box";
    EXPECT_TRUE(FloorPixel(LastFrame(), 30, 0, 200)) << "on the lit side";
    int px, py;
    WindowOf(0, 0, &px, &py);
    EXPECT_TRUE(PixelNear(LastFrame(), px, kHeight - 1 - py, 255, 0, 0)) << "the box's top";
  }
  Vector_Copy(savedSun, tr.sunDirection);
}

}  // namespace
}  // namespace xorm_test
