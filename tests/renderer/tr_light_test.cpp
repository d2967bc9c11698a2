// Entity lighting against light grids written with known bytes: the
// interpolation between cells, solid cells, the edges of the grid, the
// scene without a world, dynamic lights by light mode, the lights marked on
// a brush model, and MD3 entities lit as the entity pass reaches them.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/tr_world_fixture.h"
#include "support/model_writer.h"
#include "support/render_harness.h"

namespace xorm_test {
namespace {

// One grid point: ambient and directed colours and the two angle bytes.
std::string Cell(int ar, int ag, int ab, int dr, int dg, int db, int a, int b) {
  return {(char)ar, (char)ag, (char)ab, (char)dr, (char)dg, (char)db, (char)a, (char)b};
}

constexpr int kUp = 0, kTilted = 64;      // angle a: straight up, a quarter turn down to level
constexpr int kAlongX = 0, kAlongY = 64;  // angle b with a tilted

// A 2 x 2 x 2 grid over a 100-unit cube, cells at 0 and 100 on each axis;
// cell (x, y, z) is record x + 2y + 4z. Cell (1, 1, 0) is solid.
std::string TestGrid() {
  std::string grid;
  grid += Cell(100, 0, 0, 40, 0, 0, kUp, 0);            // (0, 0, 0), light from above
  grid += Cell(0, 100, 0, 0, 40, 0, kTilted, kAlongX);  // (1, 0, 0), from +x
  grid += Cell(0, 0, 100, 0, 0, 40, kTilted, kAlongY);  // (0, 1, 0), from +y
  grid += Cell(0, 0, 0, 90, 90, 90, kTilted, kAlongY);  // (1, 1, 0), inside solid
  for (int i = 0; i < 4; i++) grid += Cell(50, 50, 50, 20, 20, 20, kUp, 0);  // z = 100
  return grid;
}

class Lighting : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    Cvar_SetString("r_mapOverBrightBits", "0");
    tr.overbrightBits = 0;
    SetIdentityLight(1);
  }
  void TearDown() override {
    Cvar_SetString("r_ambientScale", "0.6");
    Cvar_SetString("r_directedScale", "1");
    Cvar_SetString("r_dlightMode", "1");
    Cvar_SetString("cg_shadows", "1");
    Cvar_SetString("r_debuglight", "0");
    tr.refdef = {};
    tr.currentEntity = nullptr;
    tr.orientation = {};
    WorldTest::TearDown();
  }
  static void SetIdentityLight(float light) {
    tr.identityLight = light;
    tr.identityLightByte = (int)(255 * light);
  }
  // The 100-unit cube of the world model.
  static MapWriter CubeWorld() {
    MapWriter w;
    w.AddShader("textures/g/wall", 0, 1);
    w.AddBrush({0, 0, 0}, {100, 100, 100}, 0);
    return w;
  }
  // The world with its grid (none for an empty string).
  void LoadGrid(const std::string &grid, MapWriter w = CubeWorld()) {
    w.SetLightGrid(grid);
    w.AddEntity({{"classname", "worldspawn"}, {"gridsize", "100 100 100"}});
    ASSERT_EQ(Load(w.Build()), "<none>");
  }
  static sceneEntity_t EntityAt(float x, float y, float z) {
    sceneEntity_t ent{};
    ent.e.origin[0] = x;
    ent.e.origin[1] = y;
    ent.e.origin[2] = z;
    AxisSetIdentity(ent.e.axis);
    return ent;
  }
  static sceneDef_t Scene(dlight_t *lights = nullptr, int count = 0, int flags = 0) {
    sceneDef_t scene{};
    scene.sceneFlags = flags;
    scene.dlights = lights;
    scene.numDlights = count;
    return scene;
  }
};

void ExpectVector(const float *v, std::initializer_list<float> want, float tolerance,
                  const char *what) {
  const float *w = want.begin();
  for (int i = 0; i < 3; i++) EXPECT_NEAR(v[i], w[i], tolerance) << what << " " << i;
}

TEST_F(Lighting, TheGridIsSampledBetweenItsCellsSkippingSolidOnesAndTheEdges) {
  LoadGrid(TestGrid());
  Cvar_SetString("r_ambientScale", "1");
  const float h = sqrtf(0.5f);
  const struct {
    const char *label;
    vec3_t point;
    vec3_t ambient, directed, direction;
  } cases[] = {
      {"on a cell", {0, 0, 0}, {100, 0, 0}, {40, 0, 0}, {0, 0, 1}},
      {"half way along x", {50, 0, 0}, {50, 50, 0}, {20, 20, 0}, {h, 0, h}},
      // Below the first cell the fraction still comes from the unclamped cell.
      {"below the grid", {-50, 0, 0}, {50, 50, 0}, {20, 20, 0}, {h, 0, h}},
      // The corners beyond the last cell are skipped and the half left is
      // renormalized.
      {"beyond the last cell", {150, 0, 0}, {0, 100, 0}, {0, 40, 0}, {1, 0, 0}},
      {"above the grid", {0, 0, 150}, {50, 50, 50}, {20, 20, 20}, {0, 0, 1}},
      // Half of the weight lies on the solid cell.
      {"beside a solid cell", {50, 100, 0}, {0, 0, 100}, {0, 0, 40}, {0, 1, 0}},
      // 0.995 of the weight is left: not renormalized.
      {"almost clear of a solid cell", {0.5f, 100, 0}, {0, 0, 99.5f}, {0, 0, 39.8f}, {0, 1, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    vec3_t ambient, directed, direction;
    ASSERT_EQ(R_SampleLightGrid(c.point, ambient, directed, direction), 1);
    ExpectVector(ambient, {c.ambient[0], c.ambient[1], c.ambient[2]}, 0.01f, "ambient");
    ExpectVector(directed, {c.directed[0], c.directed[1], c.directed[2]}, 0.01f, "directed");
    // The sine table's quarter turn is about 1/2000 of a turn off.
    ExpectVector(direction, {c.direction[0], c.direction[1], c.direction[2]}, 0.005f, "direction");
  }
  // The scales apply to the sample; the +32 bonus does not.
  Cvar_SetString("r_ambientScale", "0.5");
  Cvar_SetString("r_directedScale", "2");
  vec3_t ambient, directed, direction;
  const vec3_t origin = {0, 0, 0};
  ASSERT_EQ(R_SampleLightGrid(origin, ambient, directed, direction), 1);
  ExpectVector(ambient, {50, 0, 0}, 1e-4f, "scaled ambient");
  ExpectVector(directed, {80, 0, 0}, 1e-4f, "scaled directed");
}

TEST_F(Lighting, WithoutAGridTheSampleFailsAndEntitiesTakeTheSun) {
  LoadGrid("");
  ASSERT_EQ(worldData.gridSamples, nullptr);
  vec3_t ambient = {7, 7, 7}, directed = {7, 7, 7}, direction = {7, 7, 7};
  const vec3_t point = {50, 50, 50};
  EXPECT_EQ(R_SampleLightGrid(point, ambient, directed, direction), 0);
  ExpectVector(ambient, {7, 7, 7}, 0, "ambient");
  ExpectVector(directed, {7, 7, 7}, 0, "directed");
  ExpectVector(direction, {7, 7, 7}, 0, "direction");

  // No grid, or a scene without a world: 150 + 32 and 150 times the
  // identity light from the sun, the sun turned into the entity's axes.
  SetIdentityLight(0.5f);
  for (int flags : {0, RDF_NOWORLDMODEL}) {
    SCOPED_TRACE(flags);
    sceneEntity_t ent = EntityAt(50, 50, 50);
    const vec3_t yaw90 = {0, 90, 0};
    Angles_ToAxisMatrix(yaw90, ent.e.axis);
    sceneDef_t scene = Scene(nullptr, 0, flags);
    R_LightSceneEntity(&scene, &ent);
    ExpectVector(ent.ambientLight, {91, 91, 91}, 1e-4f, "ambient");
    ExpectVector(ent.directedLight, {75, 75, 75}, 1e-4f, "directed");
    const float *sun = tr.sunDirection;
    ExpectVector(ent.lightDir, {sun[1], -sun[0], sun[2]}, 1e-5f, "direction");
    EXPECT_EQ(std::vector<int>(ent.ambientLightInt, ent.ambientLightInt + 4),
              (std::vector<int>{91, 91, 91, 255}));
  }
}

TEST_F(Lighting, SolidCellsLeaveOnlyTheBonusAndTheLightOriginIsSampled) {
  std::string solid;
  for (int i = 0; i < 8; i++) solid += Cell(0, 0, 0, 80, 80, 80, kUp, 0);
  LoadGrid(solid);
  vec3_t ambient, directed, direction;
  const vec3_t point = {50, 50, 50};
  ASSERT_EQ(R_SampleLightGrid(point, ambient, directed, direction), 1);
  ExpectVector(ambient, {0, 0, 0}, 0, "ambient");
  ExpectVector(directed, {0, 0, 0}, 0, "directed");
  ExpectVector(direction, {0, 0, 0}, 0, "direction");
  sceneEntity_t ent = EntityAt(50, 50, 50);
  sceneDef_t scene = Scene();
  R_LightSceneEntity(&scene, &ent);
  ExpectVector(ent.ambientLight, {32, 32, 32}, 0, "ambient");
  ExpectVector(ent.directedLight, {0, 0, 0}, 0, "directed");

  LoadGrid(TestGrid());
  Cvar_SetString("r_ambientScale", "1");
  // Lit from its light origin on cell (1, 0, 0), not from its origin.
  ent = EntityAt(0, 0, 0);
  ent.e.renderFlags = REF_LIGHT_ORIGIN;
  ent.e.lightOrigin[0] = 100;
  R_LightSceneEntity(&scene, &ent);
  ExpectVector(ent.ambientLight, {32, 132, 32}, 1e-3f, "light origin's ambient");
  // Lit once per scene: a second call changes nothing.
  ent.e.renderFlags = 0;
  R_LightSceneEntity(&scene, &ent);
  ExpectVector(ent.ambientLight, {32, 132, 32}, 1e-3f, "second call");
  // Each ambient channel is limited to the identity light byte.
  ent = EntityAt(0, 0, 0);
  SetIdentityLight(0.25f);
  R_LightSceneEntity(&scene, &ent);
  ExpectVector(ent.ambientLight, {63, 8, 8}, 1e-4f, "limited ambient");
}

TEST_F(Lighting, DynamicLightsAddByDistanceAndLightMode) {
  LoadGrid(TestGrid());
  dlight_t light{};
  light.radius = 100;
  light.color[0] = 1;
  light.color[1] = 0.5f;
  const struct {
    const char *label;
    const char *mode, *shadows;
    float distance;
    float added;  // to the red directed channel
    bool shadowTurns;
  } cases[] = {
      // 16 x radius squared over the distance squared, 16 at the nearest.
      {"at 8 units", "1", "1", 8, 625, false},
      {"at 16 units", "0", "1", 16, 625, false},
      {"at 32 units", "1", "1", 32, 156.25f, false},
      // Per-pixel model lights leave the vertex light alone and, with
      // stencil shadows, steer the shadow.
      {"per-pixel models", "2", "1", 8, 0, false},
      {"per-pixel models with stencil shadows", "2", "2", 8, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_dlightMode", c.mode);
    Cvar_SetString("cg_shadows", c.shadows);
    // The entity on cell (0, 0, 0), lit from above; the light to its +y.
    sceneEntity_t ent = EntityAt(0, 0, 0);
    const float origin[3] = {0, c.distance, 0};
    Vector_Copy(origin, light.origin);
    sceneDef_t scene = Scene(&light, 1);
    R_LightSceneEntity(&scene, &ent);
    EXPECT_NEAR(ent.directedLight[0], 40 + c.added, 1e-3f);
    EXPECT_NEAR(ent.directedLight[1], c.added / 2, 1e-3f);
    // The light vector: the grid's direction scaled by |directed|, plus the
    // light's pull.
    float power = c.mode[0] == '2' ? 0 : 16 * 100 * 100 / std::max(c.distance * c.distance, 256.0f);
    vec3_t expect = {0, power, 40};
    Vector_Normalize(expect);
    ExpectVector(ent.lightDir, {expect[0], expect[1], expect[2]}, 1e-5f, "direction");
    if (c.shadowTurns) {
      vec3_t shadow = {0, 625, 40};
      Vector_Normalize(shadow);
      ExpectVector(ent.shadowLightDir, {shadow[0], shadow[1], shadow[2]}, 1e-5f, "shadow");
    } else {
      ExpectVector(ent.shadowLightDir, {0, 0, 0}, 0, "no shadow direction");
    }
  }
}

TEST_F(Lighting, DebugLightReportsTheFirstPersonEntitysLargestChannels) {
  // Ambient (2, 12, 22) + 32 x 0.25 gives (10, 20, 30).
  std::string grid;
  for (int i = 0; i < 8; i++) grid += Cell(2, 12, 22, 5, 9, 7, kUp, 0);
  LoadGrid(grid);
  Cvar_SetString("r_ambientScale", "1");
  SetIdentityLight(0.25f);
  sceneDef_t scene = Scene();
  const struct {
    const char *debug;
    int flags;
    const char *printed;
  } cases[] = {{"1", REF_VIEW_ONLY, "amb:30  dir:9\n"}, {"1", 0, ""}, {"0", REF_VIEW_ONLY, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.debug << " " << c.flags);
    Cvar_SetString("r_debuglight", c.debug);
    sceneEntity_t ent = EntityAt(50, 50, 50);
    ent.e.renderFlags = c.flags;
    log_.Take();
    R_LightSceneEntity(&scene, &ent);
    EXPECT_EQ(log_.Take(), c.printed);
    ExpectVector(ent.ambientLight, {10, 20, 30}, 1e-4f, "ambient");
  }
}

TEST_F(Lighting, BrushModelsTakeTheMaskOfTheLightsThatReachThem) {
  // Model 1: a face and a soup in the box 0..10, placed at x 1000.
  MapWriter w = CubeWorld();
  w.EndWorld();
  int brush = w.AddBrush({0, 0, 0}, {10, 10, 10}, 0);
  std::vector<DrawVert> quad(4);
  quad[1].xyz = {10, 0, 0};
  quad[2].xyz = {10, 10, 0};
  quad[3].xyz = {0, 10, 0};
  int face = w.AddFace(quad, {}, {0, 0, 1}, {});
  w.AddTriangleSoup(quad, MapWriter::FanIndexes(4), {});
  w.AddModel(brush, 1, face, 2);
  LoadGrid(TestGrid(), w);
  const worldSubmodel_t &model = worldData.submodels[1];
  ASSERT_EQ(model.numSurfaces, 2);

  sceneEntity_t ent = EntityAt(1000, 0, 0);
  const vec3_t yaw90 = {0, 90, 0};  // the model's x runs along the world's y
  Angles_ToAxisMatrix(yaw90, ent.e.axis);
  tr.currentEntity = &ent;
  viewParams_t view{};
  R_SetupEntityOrientation(&ent, &view, &tr.orientation);
  // Lights in the world, each 20 units strong.
  dlight_t lights[34] = {};
  auto place = [&](int i, float x, float y, float z) {
    lights[i].origin[0] = x;
    lights[i].origin[1] = y;
    lights[i].origin[2] = z;
    lights[i].radius = 20;
  };
  for (int i = 0; i < 34; i++) place(i, 0, 0, 0);  // far away
  place(0, 995, 5, 5);                             // inside
  place(2, 995, 30, 5);   // exactly 20 beyond the model's far x: still touching
  place(33, 995, 5, 28);  // 18 above: touching, bit 33 modulo 32
  // A linear light is marked by its origin only.
  lights[5].linear = 1;
  const vec3_t end = {995, 5, 5};
  Vector_Copy(end, lights[5].origin2);
  place(6, 995, 30.5f, 5);  // just beyond the radius
  tr.refdef.dlights = lights;
  tr.refdef.numDlights = 34;
  R_MarkLightsOnBrushModel(&model);
  EXPECT_EQ(ent.needDlights, 1);
  auto bits = [&](int k) {
    surfaceKind_t *s = model.firstSurface[k].surface;
    return *s == SF_FACE ? ((faceSurface_t *)s)->dlightBits : ((triangleSurface_t *)s)->dlightBits;
  };
  EXPECT_EQ(bits(0), 0x7);
  EXPECT_EQ(bits(1), 0x7);
  // Both points of a linear light went into the model's space.
  ExpectVector(lights[5].transformed2, {5, 5, 5}, 1e-4f, "end point");
  ExpectVector(lights[0].transformed, {5, 5, 5}, 1e-4f, "origin");

  // No light reaching the model: the mask and the flag go back to 0.
  tr.refdef.numDlights = 2;
  lights[0].origin[2] = 60;
  R_MarkLightsOnBrushModel(&model);
  EXPECT_EQ(ent.needDlights, 0);
  EXPECT_EQ(bits(0), 0);
  EXPECT_EQ(bits(1), 0);
}

// MD3 entities in a world scene, through the export table: the grid's
// light where the entity stands plus the scene's light.
TEST_F(Lighting, AnMd3EntityPicksUpTheGridAndADynamicLight) {
  LoadGrid(TestGrid());
  Cvar_SetString("r_ambientScale", "1");
  dir_.Write("base/rodave3/models/box.md3", WriteMd3([] {
                                              Md3Spec spec;
                                              spec.surfaces = {Md3Grid("body", 4, 2)};
                                              return spec;
                                            }())
                                                .bytes);
  assetHandle_t box = re_->RegisterModel("models/box.md3");
  ASSERT_NE(box, 0);
  struct {
    const char *label, *mode;
    float directedRed;
  } cases[] = {{"vertex-lit", "1", 20 + 25}, {"per-pixel models", "2", 20}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_dlightMode", c.mode);
    R_ResetFrameScenes();
    refEntity_t e{};
    e.model = box;
    e.origin[0] = 50;  // half way between cells (0, 0, 0) and (1, 0, 0)
    AxisSetIdentity(e.axis);
    re_->AddRefEntityToScene(&e, 0);
    // Radius 40 at the default light scale of 0.5: 20 units, 8 units away,
    // so 16 x 20 x 20 / 16 x 16 = 25 more red.
    const vec3_t at = {50, 8, 0};
    re_->AddPointLight(at, 40, 1, 0, 0);
    sceneView_t view{};
    view.width = view.height = 64;
    view.fovX = view.fovY = 90;
    view.viewOrigin[0] = -100;
    AxisSetIdentity(view.viewAxis);
    re_->RenderScene(&view);
    const sceneEntity_t &lit = backEndData->entities[0];
    EXPECT_EQ(lit.lightingCalculated, 1);
    ExpectVector(lit.ambientLight, {82, 82, 32}, 1e-3f, "ambient");
    EXPECT_NEAR(lit.directedLight[0], c.directedRed, 1e-3f);
    EXPECT_NEAR(lit.directedLight[1], 20, 1e-3f);
    R_ResetFrameScenes();
  }
}

}  // namespace
}  // namespace xorm_test

namespace xorm_test {
namespace {

// A lightmapped floor tile that belongs to a brush model, drawn in a real
// window in the multi-pass light mode: the light marked on the model
// reaches the tile where the entity's placement puts it.
class BrushLightWindow : public RenderHarness {
 protected:
  static constexpr int kW = kWidth, kH = kHeight;
  static constexpr float kEyeHeight = 200;

  void SetUp() override {
    RenderHarness::SetUp();
    WriteGameFile("scripts/tile.shader",
                  "textures/g/tile\n{\n cull none\n {\n  map $whiteimage\n }\n {\n  map $lightmap\n"
                  "  blendFunc GL_DST_COLOR GL_ZERO\n }\n}\n");
    MapWriter w;
    w.AddShader("textures/g/tile", 0, 1);
    w.AddBrush({-512, -512, -128}, {512, 512, -112}, 0);
    w.EndWorld();
    // The model's tile: 128 units square in its own plane z = 0.
    std::vector<DrawVert> quad(4);
    const float corners[4][2] = {{-64, -64}, {64, -64}, {64, 64}, {-64, 64}};
    for (int i = 0; i < 4; i++) {
      quad[i].xyz = {corners[i][0], corners[i][1], 0};
      quad[i].lightmap = {(corners[i][0] + 64) / 128, (corners[i][1] + 64) / 128};
    }
    std::string grey;  // dim after the map's colour shift
    for (int texel = 0; texel < 128 * 128; texel++) grey += "\x18\x18\x18";
    int lightmap = w.AddLightmap(grey);
    int face = w.AddFace(quad, {}, {0, 0, 1}, {0, lightmap, -1});
    w.AddModel(0, 0, face, 1);
    w.BuildTree();
    WriteGameFile("maps/tile.bsp", w.Build().bytes);
    Cvar_SetString("r_dlightMode", "0");
    Start();
    re().LoadWorldMap("maps/tile.bsp");
    Printed();
  }
  void TearDown() override {
    Cvar_SetString("r_dlightMode", "1");
    RenderHarness::TearDown();
  }

  // Looking down from 200 above the tile; the model stands at x 300 turned
  // half a turn, so that its +y runs along the world's -y.
  Picture Tile(const std::function<void()> &lights) {
    Frame([&] {
      re().ResetScene();
      refEntity_t e{};
      e.model = re().RegisterModel("*1");
      e.origin[0] = 300;
      const vec3_t halfTurn = {0, 180, 0};
      Angles_ToAxisMatrix(halfTurn, e.axis);
      re().AddRefEntityToScene(&e, 0);
      lights();
      sceneView_t view{};
      view.width = kW;
      view.height = kH;
      view.fovX = 90;
      view.fovY = 73.74f;
      view.viewOrigin[0] = 300;
      view.viewOrigin[2] = kEyeHeight;
      const vec3_t down = {90, 0, 0};
      Angles_ToAxisMatrix(down, view.viewAxis);
      re().RenderScene(&view);
    });
    return LastFrame();
  }
  // The picture column of a world y under the eye (screen right is -y).
  static int Column(float worldY) { return (int)(kW / 2 - worldY * (kW / 2) / kEyeHeight); }
};

TEST_F(BrushLightWindow, ALightMarkedOnABrushModelLightsItsTileWhereTheEntityPutsIt) {
  Picture dark = Tile([] {});
  const vec3_t at = {300, 30, 16};  // 16 above the tile, 30 to the left
  Picture lit = Tile([&] { re().AddPointLight(at, 40, 1, 1, 1); });
  int row = kH / 2;
  auto sum = [](const Picture &p, int x, int y) {
    const byte *c = p.At(x, y);
    return c[0] + c[1] + c[2];
  };
  // The tile is drawn, and brighter under the light.
  EXPECT_GT(sum(dark, Column(30), row), 3 * 40);
  EXPECT_GT(sum(lit, Column(30), row), sum(dark, Column(30), row) + 60);
  // The mirrored spot (where an unturned light would land) and the far
  // edge of the tile stay as they were.
  for (float y : {-30.0f, -55.0f}) {
    const byte *d = dark.At(Column(y), row);
    EXPECT_TRUE(PixelNear(lit, Column(y), row, d[0], d[1], d[2], 1)) << y;
  }
}

}  // namespace
}  // namespace xorm_test
