// Portal and mirror views of scene polygons with a portal shader and a
// portal entity: which surfaces get a view and of what kind, the frames,
// camera rotation, light slices and scissor of the nested view, the walk's
// limits and its errors, and the planes of surfaces by kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "renderer/tr_shade.h"
#include "renderer/tr_world.h"
#include "renderer_imports.h"
#include "support/render_harness.h"
#include "tr_shade_fixture.h"
#include "tr_world_fixture.h"

namespace xorm_test {
namespace {

using Square = std::array<polyVert_t, 4>;

// A square about centre spanning +-u and +-v; its plane's normal is v x u.
Square MakeSquare(const vec3_t centre, const vec3_t u, const vec3_t v) {
  Square s{};
  const float signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  for (int i = 0; i < 4; i++) {
    Vector_MA(centre, signs[i][0], u, s[i].xyz);
    Vector_MA(s[i].xyz, signs[i][1], v, s[i].xyz);
    memset(s[i].modulate, 255, 4);
  }
  return s;
}

// A square of twice half units in the plane x = at, its normal -x or +x.
Square SquareAcrossX(float at, float y = 0, bool facesMinusX = true, float half = 40) {
  const vec3_t centre = {at, y, 0}, alongY = {0, half, 0}, alongZ = {0, 0, half};
  return facesMinusX ? MakeSquare(centre, alongY, alongZ) : MakeSquare(centre, alongZ, alongY);
}

refEntity_t PortalEntity(float x, float y, float z) {
  refEntity_t e{};
  e.entityType = REF_PORTALSURFACE;
  e.origin[0] = x;
  e.origin[1] = y;
  e.origin[2] = z;
  Vector_Copy(e.origin, e.previousOrigin);
  AxisSetIdentity(e.axis);
  return e;
}

class Portals : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    Start();
    portal_ = HandShader("portal", {}, SORT_PORTAL);
    portal_->portalRange = 1000;
  }
  void TearDown() override {
    for (const char *name : {"r_noportals", "r_portalOnly", "r_fastsky", "developer"})
      Cvar_SetString(name, "0");
    Cvar_SetString("r_dlightMode", "1");
    tr.viewParms = {};
    R_ResetViewFrustum();
    R_ResetFrameScenes();
    RendererTest::TearDown();
  }

  // The viewer at the origin looking along +x, 100 x 100 pixels.
  static sceneView_t View(int time = 0) {
    sceneView_t view{};
    view.width = view.height = 100;
    view.fovX = view.fovY = 90;
    AxisSetIdentity(view.viewAxis);
    view.sceneFlags = RDF_NOWORLDMODEL;
    view.time = time;
    return view;
  }
  void AddSquare(const Square &s, const shaderRecord_t *shader = nullptr) const {
    re_->AddPolyToScene((shader ? shader : portal_)->index, 4, s.data(), 1);
  }
  void AddEntity(const refEntity_t &e) const { re_->AddRefEntityToScene(&e, 0); }
  // One scene of a fresh frame; the callback adds its contents.
  std::vector<const drawSurfsCommand_t *> Render(const std::function<void()> &add,
                                                 const sceneView_t &view = View()) {
    R_ResetFrameScenes();
    re_->ResetScene();
    add();
    re_->RenderScene(&view);
    return Views();
  }
  // The queued views in their order.
  static std::vector<const drawSurfsCommand_t *> Views() {
    std::vector<const drawSurfsCommand_t *> views;
    for (const QueuedCommand &c : QueuedCommands())
      if (c.id == RC_DRAW_SURFS) views.push_back((const drawSurfsCommand_t *)c.record);
    return views;
  }
  static std::vector<int> Kinds(const std::vector<const drawSurfsCommand_t *> &views) {
    std::vector<int> kinds;
    for (auto *v : views) kinds.push_back(v->viewParms.portalKind);
    return kinds;
  }

  shaderRecord_t *portal_ = nullptr;
};

void ExpectVector(const float *v, std::initializer_list<float> want, const char *what,
                  float tolerance = 1e-4f) {
  const float *w = want.begin();
  for (int i = 0; i < 3; i++) EXPECT_NEAR(v[i], w[i], tolerance) << what << " " << i;
}

TEST_F(Portals, SeenPortalSurfacesMarkedByAnEntityGetAViewOfTheirKind) {
  constexpr int kNone = -1;
  const struct {
    const char *label;
    float at;  // the square's plane x
    bool facesMinusX;
    float entityX;  // kNone: no portal entity
    float cameraOffset;
    float range;
    const char *noportals;
    int kind;  // of the nested view, kNone for none
  } cases[] = {
      {"a mirror ahead", 200, true, 200, 0, 1000, "0", PORTAL_MIRROR},
      {"a mirror behind the viewer", -200, false, -200, 0, 1000, "0", kNone},
      {"a mirror seen from its back", 200, false, 200, 0, 1000, "0", kNone},
      {"no portal entity", 200, true, kNone, 0, 1000, "0", kNone},
      {"an entity 64 units off the plane", 200, true, 264, 0, 1000, "0", PORTAL_MIRROR},
      {"an entity 64.5 units off the plane", 200, true, 264.5f, 0, 1000, "0", kNone},
      {"a camera a thousandth off", 200, true, 200, 0.001f, 1000, "0", PORTAL_CAMERA},
      {"a mirror beyond its range", 200, true, 200, 0, 100, "0", PORTAL_MIRROR},
      {"a camera beyond its range", 200, true, 200, 5, 100, "0", kNone},
      {"a mirror under r_noportals 1", 200, true, 200, 0, 1000, "1", PORTAL_MIRROR},
      {"a camera under r_noportals 1", 200, true, 200, 5, 1000, "1", kNone},
      {"a mirror under r_noportals 2", 200, true, 200, 0, 1000, "2", kNone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    portal_->portalRange = c.range;
    Cvar_SetString("r_noportals", c.noportals);
    int before = tr.viewCount;
    auto views = Render([&] {
      AddSquare(SquareAcrossX(c.at, 0, c.facesMinusX));
      if (c.entityX == kNone) return;
      refEntity_t e = PortalEntity(c.entityX, 0, 0);
      e.previousOrigin[2] += c.cameraOffset;
      AddEntity(e);
    });
    std::vector<int> expect = {PORTAL_NONE};
    if (c.kind != kNone) expect.insert(expect.begin(), c.kind);
    EXPECT_EQ(Kinds(views), expect);
    EXPECT_EQ(tr.viewCount - before, (int)expect.size());
  }
}

TEST_F(Portals, AMirrorViewLooksBackFromTheReflectedEye) {
  auto views = Render([&] {
    AddSquare(SquareAcrossX(200));
    AddEntity(PortalEntity(200, 0, 0));
  });
  ASSERT_EQ(views.size(), 2u);
  const viewParams_t &mirror = views[0]->viewParms, &main = views[1]->viewParms;
  ExpectVector(mirror.orientation.origin, {400, 0, 0}, "eye");
  ExpectVector(mirror.orientation.axis[0], {-1, 0, 0}, "forward");
  ExpectVector(mirror.orientation.axis[1], {0, 1, 0}, "left");
  ExpectVector(mirror.orientation.axis[2], {0, 0, 1}, "up");
  ExpectVector(mirror.portalPlane.normal, {-1, 0, 0}, "portal plane");
  EXPECT_NEAR(mirror.portalPlane.dist, -200, 1e-4f);
  ExpectVector(mirror.visibilityOrigin, {200, 0, 0}, "visibility origin");
  // The containing view comes after, as it was before the nested one.
  EXPECT_EQ(main.portalKind, PORTAL_NONE);
  ExpectVector(main.orientation.origin, {0, 0, 0}, "main eye");
  ExpectVector(main.orientation.axis[0], {1, 0, 0}, "main forward");
}

TEST_F(Portals, ACameraPortalLooksFromItsCameraAndTurnsByFrameAndSkin) {
  // The camera 500 units to the left; the eye 200 units before the portal
  // looks from 200 units behind it, along the camera entity's forward axis.
  auto render = [&](int previousFrame, int frame, int skin, int time) {
    auto views = Render(
        [&] {
          AddSquare(SquareAcrossX(200));
          refEntity_t e = PortalEntity(200, 0, 0);
          e.previousOrigin[1] = 500;
          e.previousFrame = previousFrame;
          e.frame = frame;
          e.skinNumber = skin;
          AddEntity(e);
        },
        View(time));
    EXPECT_EQ(views.size(), 2u);
    return views.empty() ? viewParams_t{} : views[0]->viewParms;
  };
  viewParams_t still = render(0, 0, 0, 12345);
  EXPECT_EQ(still.portalKind, PORTAL_CAMERA);
  ExpectVector(still.orientation.origin, {0, 500, 0}, "camera eye");
  ExpectVector(still.orientation.axis[0], {1, 0, 0}, "camera forward", 1e-3f);
  ExpectVector(still.visibilityOrigin, {200, 500, 0}, "visibility origin");
  const struct {
    const char *label;
    int previousFrame, frame, skin, time;
    float degrees;
  } cases[] = {
      {"no frames, skin 0", 0, 0, 0, 777, 0},
      {"fixed at the skin number", 0, 0, 30, 777, 30},
      {"swung to the top", 1, 0, 30, 524, 34},
      {"swung to the bottom", 1, 0, 30, 1571, 26},
      {"turning at frame degrees a second", 1, 10, 99, 4500, 45},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    viewParams_t turned = render(c.previousFrame, c.frame, c.skin, c.time);
    // The angle of the rotation between the two frames.
    double trace = 0;
    for (int a = 0; a < 3; a++)
      trace += Vector_Dot(turned.orientation.axis[a], still.orientation.axis[a]);
    double degrees = acos(std::clamp((trace - 1) / 2, -1.0, 1.0)) * 180 / M_PI;
    EXPECT_NEAR(degrees, c.degrees, 0.1);
    ExpectVector(turned.orientation.axis[0], {1, 0, 0}, "turned about the forward axis", 1e-3f);
  }
}

TEST_F(Portals, ANestedPortalWarnsEachFrameAndMakesNoView) {
  Cvar_SetString("developer", "1");
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    log_.prints.clear();
    auto views = Render([&] {
      AddSquare(SquareAcrossX(200));
      AddEntity(PortalEntity(200, 0, 0));
    });
    EXPECT_EQ(Kinds(views), (std::vector<int>{PORTAL_MIRROR, PORTAL_NONE}));
    int warnings = 0;
    for (auto &[level, text] : log_.prints)
      if (level == PRINT_DEVELOPER && text == "WARNING: recursive mirror/portal found\n")
        warnings++;
    EXPECT_EQ(warnings, 1);
  }
}

TEST_F(Portals, FastSkyGivesEveryPortalAViewInsideItsScreenRectangle) {
  // The farther mirror is added, and so sorted, first.
  auto add = [&] {
    AddSquare(SquareAcrossX(300, 60));
    AddEntity(PortalEntity(300, 60, 0));
    AddSquare(SquareAcrossX(150, -60));
    AddEntity(PortalEntity(150, -60, 0));
  };
  auto views = Render(add);
  ASSERT_EQ(Kinds(views), (std::vector<int>{PORTAL_MIRROR, PORTAL_NONE}));
  EXPECT_NEAR(views[0]->viewParms.portalPlane.dist, -300, 1e-3f);
  // Without fast sky the nested view keeps the whole viewport.
  EXPECT_EQ(views[0]->viewParms.scissorWidth, 100);

  Cvar_SetString("r_fastsky", "1");
  views = Render(add);
  ASSERT_EQ(Kinds(views), (std::vector<int>{PORTAL_MIRROR, PORTAL_MIRROR, PORTAL_NONE}));
  EXPECT_NEAR(views[0]->viewParms.portalPlane.dist, -300, 1e-3f);
  EXPECT_NEAR(views[1]->viewParms.portalPlane.dist, -150, 1e-3f);
  // The far square spans x -1/3 .. -1/15 and y -2/15 .. 2/15 of the
  // screen; the near one x 2/15 .. 2/3 and y -4/15 .. 4/15. The viewport
  // sits at the top of the 480-line window.
  const int scissors[2][4] = {{32, 380 + 42, 47 - 32, 57 - 42}, {56, 380 + 36, 83 - 56, 63 - 36}};
  for (int k = 0; k < 2; k++) {
    const viewParams_t &v = views[k]->viewParms;
    EXPECT_EQ((std::vector<int>{v.scissorX, v.scissorY, v.scissorWidth, v.scissorHeight}),
              std::vector<int>(scissors[k], scissors[k] + 4))
        << k;
  }
}

TEST_F(Portals, PortalOnlyQueuesTheNestedViewAlone) {
  Cvar_SetString("r_portalOnly", "1");
  auto views = Render([&] {
    AddSquare(SquareAcrossX(200));
    AddEntity(PortalEntity(200, 0, 0));
  });
  EXPECT_EQ(Kinds(views), (std::vector<int>{PORTAL_MIRROR}));
}

TEST_F(Portals, NestedViewsTakeTheirOwnLightSliceWhileTheFrameHasRoom) {
  const vec3_t at = {50, 0, 0};
  auto mirrorWithLights = [&](int lights) {
    return [&, lights] {
      for (int i = 0; i < lights; i++) re_->AddPointLight(at, 100 + i, 1, 1, 1);
      AddSquare(SquareAcrossX(200));
      AddEntity(PortalEntity(200, 0, 0));
    };
  };
  auto views = Render(mirrorWithLights(3));
  ASSERT_EQ(views.size(), 2u);
  const viewParams_t &nested = views[0]->viewParms, &main = views[1]->viewParms;
  EXPECT_EQ(main.lights, backEndData->dlights);
  EXPECT_EQ(nested.lights, backEndData->dlights + 3);
  EXPECT_EQ(nested.lightCount, 3u);
  EXPECT_EQ(r_scene.numLights, 6);
  for (int i = 0; i < 3; i++) EXPECT_EQ(nested.lights[i].radius, main.lights[i].radius);

  // A first scene of the frame uses 61 slots; the second's three fill the
  // array, so its nested view still renders on the parent's records: with
  // them all in the vertex-light mode, with none in a per-pixel one.
  const struct {
    const char *mode;
    uint32_t nestedLights;
  } cases[] = {{"0", 3}, {"1", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode);
    Cvar_SetString("r_dlightMode", c.mode);
    R_ResetFrameScenes();
    re_->ResetScene();
    for (int i = 0; i < 61; i++) re_->AddPointLight(at, 10, 1, 1, 1);
    sceneView_t view = View();
    re_->RenderScene(&view);
    re_->ResetScene();
    mirrorWithLights(3)();
    re_->RenderScene(&view);
    views = Views();
    ASSERT_EQ(Kinds(views), (std::vector<int>{PORTAL_NONE, PORTAL_MIRROR, PORTAL_NONE}));
    EXPECT_EQ(r_scene.numLights, 64);
    EXPECT_EQ(views[1]->viewParms.lights, views[2]->viewParms.lights);
    EXPECT_EQ(views[1]->viewParms.lights, backEndData->dlights + 61);
    EXPECT_EQ(views[1]->viewParms.lightCount, c.nestedLights);
    EXPECT_EQ(views[2]->viewParms.lightCount, 3u);
  }
}

TEST_F(Portals, AShaderWithTheBadSortStopsTheGame) {
  shaderRecord_t *bad = HandShader("unsorted", {}, SORT_BAD);
  RendererRaised raised = RaisedBy([&] { Render([&] { AddSquare(SquareAcrossX(200), bad); }); });
  EXPECT_EQ(raised.code, ERROR_DROP);
  EXPECT_EQ(raised.text, "Shader 'unsorted'with sort == SS_BAD");
}

TEST_F(Portals, SurfacePlanesByKind) {
  // A face keeps its stored plane, type and sign bits included.
  faceSurface_t face{};
  face.kind = SF_FACE;
  face.plane = {{0, -1, 0}, 12, 3, 2, {}};
  // A soup's plane runs through the vertices its first three indexes name.
  mapDrawVert_t verts[4] = {};
  const float points[4][3] = {{0, 0, 5}, {9, 9, 9}, {10, 0, 5}, {0, 10, 5}};
  for (int i = 0; i < 4; i++) memcpy(verts[i].xyz, points[i], sizeof(points[i]));
  int32_t indexes[3] = {0, 3, 2};
  triangleSurface_t soup{};
  soup.kind = SF_TRIANGLES;
  soup.indexes = indexes;
  soup.indexCount = 3;
  soup.verts = verts;
  soup.vertexCount = 4;
  // A polygon's through its first three vertices.
  Square square = SquareAcrossX(-7);
  scenePoly_t poly{SF_POLY, 0, 0, 4, square.data()};
  surfaceKind_t md3 = SF_MD3;
  const struct {
    const char *label;
    const surfaceKind_t *surface;
    vec3_t normal;
    float dist;
    int type, signbits;
  } cases[] = {
      {"none", nullptr, {1, 0, 0}, 0, 0, 0},
      {"face", &face.kind, {0, -1, 0}, 12, 3, 2},
      {"soup", &soup.kind, {0, 0, 1}, 5, 0, 0},
      {"polygon", &poly.surfaceType, {-1, 0, 0}, 7, 0, 0},
      {"another kind", &md3, {1, 0, 0}, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    plane_t plane;
    memset(&plane, 0x55, sizeof(plane));
    R_SurfacePlane(c.surface, &plane);
    ExpectVector(plane.normal, {c.normal[0], c.normal[1], c.normal[2]}, "normal");
    EXPECT_NEAR(plane.dist, c.dist, 1e-4f);
    EXPECT_EQ(plane.type, c.type);
    EXPECT_EQ(plane.signbits, c.signbits);
  }
}

// A mirror face of a brush model: the entity's origin moves the face's
// plane, and so the mirror, with it.
using BrushPortals = WorldTest;

TEST_F(BrushPortals, AMirrorOnAMovedBrushModelReflectsAboutWhereTheEntityPutsIt) {
  MapWriter w;
  w.AddShader("textures/g/wall", 0, 1);
  w.AddBrush({-512, -512, -128}, {512, 512, -112}, 0);
  w.EndWorld();
  // The face lies in the model's plane x = 100, facing -x.
  std::vector<DrawVert> quad(4);
  const float corners[4][2] = {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}};
  for (int i = 0; i < 4; i++) quad[i].xyz = {100, corners[i][0], corners[i][1]};
  int face = w.AddFace(quad, {}, {-1, 0, 0}, {});
  w.AddModel(0, 0, face, 1);
  w.BuildTree();
  ASSERT_EQ(Load(w.Build()), "<none>");
  shaderRecord_t *portal = HandShader("portal", {}, SORT_PORTAL);
  worldData.submodels[1].firstSurface[0].shader = portal;
  assetHandle_t model = re_->RegisterModel("*1");
  ASSERT_NE(model, 0);

  const struct {
    const char *label;
    float entityX, portalX;
    bool mirrored;
  } cases[] = {
      {"moved 100 on, the mirror at 200", 100, 200, true},
      {"the unmoved plane at 100 holds no mirror", 100, 100, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    R_ResetFrameScenes();
    re_->ResetScene();
    refEntity_t e{};
    e.model = model;
    e.origin[0] = c.entityX;
    AxisSetIdentity(e.axis);
    re_->AddRefEntityToScene(&e, 0);
    refEntity_t marker = PortalEntity(c.portalX, 0, 0);
    re_->AddRefEntityToScene(&marker, 0);
    sceneView_t view{};
    view.width = view.height = 100;
    view.fovX = view.fovY = 90;
    AxisSetIdentity(view.viewAxis);
    re_->RenderScene(&view);
    std::vector<const drawSurfsCommand_t *> views;
    for (const QueuedCommand &q : QueuedCommands())
      if (q.id == RC_DRAW_SURFS) views.push_back((const drawSurfsCommand_t *)q.record);
    ASSERT_EQ(views.size(), c.mirrored ? 2u : 1u);
    if (!c.mirrored) continue;
    EXPECT_EQ(views[0]->viewParms.portalKind, PORTAL_MIRROR);
    ExpectVector(views[0]->viewParms.orientation.origin, {400, 0, 0}, "reflected eye");
    EXPECT_NEAR(views[0]->viewParms.portalPlane.dist, -200, 1e-3f);
  }
  R_ResetFrameScenes();
}

// In the per-pixel light mode each view's lights chain the world surfaces
// that view sees. Two world faces beside a mirror at x = 200, both within one
// light's reach: one at x = 300 faces the eye at the origin and turns its
// back on the reflected eye at x = 400, the other at x = 100 the reverse.
using LitPortals = WorldTest;

TEST_F(LitPortals, ANestedViewSharingItsParentsLightsLeavesTheParentsLitSurfaces) {
  MapWriter w;
  w.AddShader("textures/g/wall", 0, 1);
  w.AddBrush({-512, -512, -128}, {512, 512, -112}, 0);
  auto sideFace = [&](float x, float facing) {
    std::vector<DrawVert> quad(4);
    const float corners[4][2] = {{100, -40}, {180, -40}, {180, 40}, {100, 40}};
    for (int i = 0; i < 4; i++) quad[i].xyz = {x, corners[i][0], corners[i][1]};
    return w.AddFace(quad, {}, {facing, 0, 0}, {});
  };
  int parentFace = sideFace(300, -1), nestedFace = sideFace(100, 1);
  w.BuildTree({TreeStyle::OneLeaf});
  ASSERT_EQ(Load(w.Build()), "<none>");
  tr.viewCluster = -1;  // as a level start leaves it
  for (int i = 0; i < worldData.numSurfaces; i++) worldData.surfaces[i].shader->lightingStage = 0;
  const surfaceKind_t *parentRecord = worldData.surfaces[parentFace].surface;
  const surfaceKind_t *nestedRecord = worldData.surfaces[nestedFace].surface;
  shaderRecord_t *portal = HandShader("portal", {}, SORT_PORTAL);
  portal->portalRange = 1000;

  sceneView_t view{};
  view.width = view.height = 100;
  view.fovX = view.fovY = 90;
  AxisSetIdentity(view.viewAxis);
  // Fills the frame's light array up to `used` slots with a scene of its
  // own, then renders the mirror scene; its two views, nested first.
  auto render = [&](int used) {
    R_ResetFrameScenes();
    re_->ResetScene();
    const vec3_t anywhere = {0, 0, 0};
    for (int i = 0; i < used; i++) re_->AddPointLight(anywhere, 10, 1, 1, 1);
    sceneView_t empty = view;
    empty.sceneFlags = RDF_NOWORLDMODEL;
    if (used) re_->RenderScene(&empty);
    re_->ResetScene();
    const vec3_t at = {200, 140, 0};
    re_->AddPointLight(at, 300, 1, 1, 1);
    Square mirror = SquareAcrossX(200);
    re_->AddPolyToScene(portal->index, 4, mirror.data(), 1);
    refEntity_t e = PortalEntity(200, 0, 0);
    re_->AddRefEntityToScene(&e, 0);
    re_->RenderScene(&view);
    std::vector<const viewParams_t *> views;
    for (const QueuedCommand &q : QueuedCommands())
      if (q.id == RC_DRAW_SURFS)
        views.push_back(&((const drawSurfsCommand_t *)q.record)->viewParms);
    return std::vector<const viewParams_t *>(views.end() - std::min<size_t>(views.size(), 2),
                                             views.end());
  };
  auto chain = [](const viewParams_t &v) {
    std::vector<const surfaceKind_t *> lit;
    for (uint32_t i = 0; i < v.lightCount; i++)
      for (const litSurface_t *s = v.lights[i].head; s; s = s->next) lit.push_back(s->surface);
    return lit;
  };
  using Lit = std::vector<const surfaceKind_t *>;

  // With room each view chains its own face on its own copy.
  auto views = render(0);
  ASSERT_EQ(views.size(), 2u);
  ASSERT_EQ(views[0]->portalKind, PORTAL_MIRROR);
  EXPECT_NE(views[0]->lights, views[1]->lights);
  EXPECT_EQ(chain(*views[0]), Lit{nestedRecord});
  EXPECT_EQ(chain(*views[1]), Lit{parentRecord});

  // With the array full the parent keeps its chain, and the nested view,
  // which would have to chain into the parent's records, draws no light
  // pass rather than the parent's surfaces.
  views = render(63);
  ASSERT_EQ(views.size(), 2u);
  ASSERT_EQ(views[0]->portalKind, PORTAL_MIRROR);
  EXPECT_EQ(r_scene.numLights, 64);
  EXPECT_EQ(views[0]->lights, views[1]->lights);
  EXPECT_EQ(chain(*views[1]), Lit{parentRecord});
  EXPECT_EQ(views[0]->lightCount, 0u);
  R_ResetFrameScenes();
}

// The same scenes in a real window.
class PortalWindow : public RenderHarness {
 protected:
  void SetUp() override {
    RenderHarness::SetUp();
    Start();
    Frame();
    Printed();
    red_ = FlatRedShader();
    black_ = FlatBlackShader();
    portal_ = HandShader("portal", {}, SORT_PORTAL);
  }

  static sceneView_t View(const vec3_t origin, const vec3_t axis[3]) {
    sceneView_t view{};
    view.width = kWidth;
    view.height = kHeight;
    view.fovX = 90;
    view.fovY = 73.74f;
    Vector_Copy(origin, view.viewOrigin);
    Axis_Copy(axis, view.viewAxis);
    view.sceneFlags = RDF_NOWORLDMODEL;
    return view;
  }
  // A black background, then the scene.
  Picture Scene(const sceneView_t &view, const std::function<void()> &add) {
    Frame([&] {
      re().SetDrawColor(nullptr);
      re().DrawStretchedImage(0, 0, kWidth, kHeight, 0, 0, 1, 1, black_->index);
      re().ResetScene();
      add();
      re().RenderScene(&view);
    });
    return LastFrame();
  }
  static Picture Crop(const Picture &p, int x0, int y0, int x1, int y1) {
    Picture out;
    out.width = x1 - x0;
    out.height = y1 - y0;
    for (int y = y0; y < y1; y++) out.rgba.insert(out.rgba.end(), p.At(x0, y), p.At(x1, y));
    return out;
  }
  static int RedPixels(const Picture &p) {
    int n = 0;
    for (int y = 0; y < p.height; y++)
      for (int x = 0; x < p.width; x++) n += p.At(x, y)[0] > 128 && p.At(x, y)[1] < 64;
    return n;
  }

  shaderRecord_t *red_ = nullptr, *black_ = nullptr, *portal_ = nullptr;
};

// A mirror 200 units ahead shows a red square behind the viewer where a
// direct rendering from the reflected eye, along the reflected axes,
// shows it.
TEST_F(PortalWindow, AMirrorShowsWhatTheReflectedViewSees) {
  vec3_t identity[3];
  AxisSetIdentity(identity);
  const vec3_t eye = {0, 0, 0};
  Square quad = SquareAcrossX(-100, 0, false, 50);
  auto mirrorScene = [&](bool withEntity) {
    return Scene(View(eye, identity), [&] {
      re().AddPolyToScene(portal_->index, 4, SquareAcrossX(200, 0, true, 40).data(), 1);
      re().AddPolyToScene(red_->index, 4, quad.data(), 1);
      if (!withEntity) return;
      refEntity_t e = PortalEntity(200, 0, 0);
      re().AddRefEntityToScene(&e, 0);
    });
  };
  Picture mirrored = mirrorScene(true);
  const vec3_t reflectedEye = {400, 0, 0};
  const vec3_t reflectedAxes[3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Picture direct = Scene(View(reflectedEye, reflectedAxes),
                         [&] { re().AddPolyToScene(red_->index, 4, quad.data(), 1); });
  Picture plain = mirrorScene(false);
  // The mirror covers x 128 .. 192 and rows 88 .. 152; two pixels of slack.
  auto inside = [](const Picture &p) { return Crop(p, 130, 90, 190, 150); };
  EXPECT_TRUE(PicturesMatch(inside(mirrored), inside(direct), "mirror"));
  EXPECT_GT(RedPixels(inside(mirrored)), 1000);
  EXPECT_LT(RedPixels(inside(mirrored)), 60 * 60);
  // Without its portal entity the surface shows nothing.
  EXPECT_EQ(RedPixels(inside(plain)), 0);
}

}  // namespace
}  // namespace xorm_test
