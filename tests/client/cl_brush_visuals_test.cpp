// Trigger, clip and slick outlines on generated maps: which brushes are
// outlined, the polygons' corners, offsets, texture coordinates and order,
// the culling against the view's planes, the entity text's damage, and the
// client-game calls that build and add them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/cl_brush_local.h"
#include "collision/collision.h"
#include "core/cgame_abi.h"
#include "support/client_fixture.h"
#include "support/map_writer.h"

namespace xorm_test {
namespace {

constexpr int kClip = 0x10000;
constexpr int kSlickFlag = 2;

// What the map below holds, by brush number.
enum : int {
  kFloor,         // plain solid
  kClipBox,       // clip, 100..164 x 0..64 x 0..128
  kClipSlick,     // clip and slick on every side
  kSlickRamp,     // a slick slope (normal z 0.8) whose top survives
  kSlickWall,     // a slick side that is a wall (normal z 0.6)
  kClipChamfer,   // clip, one side at 45 degrees
  kWorldBrushes,  // then the inline models' brushes
};

struct Box {
  Vec3 mins, maxs;
};
const Box kModel2 = {{-300, -300, 0}, {-268, -268, 32}};
const Box kModel3[2] = {{{0, 200, 0}, {32, 232, 32}}, {{64, 200, 0}, {96, 232, 32}}};
const Box kModel1 = {{-8, -32, 0}, {8, 32, 128}};

MapWriter OutlineMap() {
  MapWriter map;
  int solid = map.AddShader("textures/solid", 0, 1);
  int clip = map.AddShader("textures/clip", 0, kClip);
  int slick = map.AddShader("textures/slick", kSlickFlag, 1);
  int clipSlick = map.AddShader("textures/clipslick", kSlickFlag, kClip);
  int trigger = map.AddShader("textures/trigger", 0, 0x40000000);
  map.AddBrush({-512, -512, -16}, {512, 512, 0}, solid);
  map.AddBrush({100, 0, 0}, {164, 64, 128}, clip);
  map.AddBrush({200, 0, 0}, {264, 64, 32}, clipSlick);
  // Keeps -0.6 x + 0.8 z <= -186: the slope rises from x 310 and reaches
  // the top (z 64) at x 395.3.
  map.AddBrush({300, 0, 0}, {400, 64, 64}, solid, {{{-0.6f, 0, 0.8f}, -186, slick}});
  map.AddBrush({420, 0, 0}, {480, 64, 64}, solid,
               {{{0.8f, 0, 0.6f}, 0.8f * 440 + 0.6f * 32, slick}});
  const float diagonal = 0.70710678f;
  map.AddBrush({-200, 0, 0}, {-100, 64, 64}, clip,
               {{{diagonal, 0, diagonal}, diagonal * (-120 + 64)}});
  map.EndWorld();
  map.AddModel(map.AddBrush(kModel1.mins, kModel1.maxs, solid), 1);
  map.AddModel(map.AddBrush(kModel2.mins, kModel2.maxs, trigger), 1);
  int first = map.AddBrush(kModel3[0].mins, kModel3[0].maxs, trigger);
  map.AddBrush(kModel3[1].mins, kModel3[1].maxs, trigger);
  map.AddModel(first, 2);
  map.BuildTree({TreeStyle::OneLeaf});
  map.AddEntity({{"classname", "worldspawn"}});
  return map;
}

// The entities of the usual map: only models 2 and 3 are triggers' models
// that exist.
const char *const kEntities =
    "{ \"classname\" \"worldspawn\" }\n"
    "{ \"classname\" \"trigger_multiple\" \"model\" \"*3\" \"origin\" \"0 0 64\" }\n"
    "{ \"model\" \"*2\" \"classname\" \"Trigger_Once\" }\n"
    "{ \"classname\" \"func_door\" \"model\" \"*1\" }\n"
    "{ \"classname\" \"trigger_hurt\" \"model\" \"*0\" }\n"
    "{ \"classname\" \"trigger_push\" \"origin\" \"5 5 5\" }\n"
    "{ \"classname\" \"trigger_teleport\" \"model\" \"*99\" }\n"
    "{ \"classname\" \"trigger_teleport\" \"model\" \"*-1\" }\n";

struct Poly {
  int shader;
  std::vector<polyVert_t> points;
  Vec3 mins{1e9f, 1e9f, 1e9f}, maxs{-1e9f, -1e9f, -1e9f};
};

class BrushOutlines : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    SetFrustum({});
    Printed();
  }
  void TearDown() override {
    CM_ResetMap();
    ClientFixture::TearDown();
  }

  // Loads the map with the entity text as the client game's load would.
  void Load(const std::string &entities = kEntities) {
    MapWriter map = OutlineMap();
    map.SetEntityText(entities);
    dir().Write(std::string("base/") + kGameDir + "/maps/outline.bsp", map.Build().bytes);
    CM_ResetMap();
    int checksum = 0;
    CM_LoadMap("maps/outline.bsp", 0, &checksum);
    CL_InitBrushVisuals();
  }

  // Four planes through eye with the given normals; none given: planes
  // every box lies in front of.
  void SetFrustum(const std::vector<Vec3> &normals, Vec3 eye = {0, 0, 0}) {
    for (int p = 0; p < 4; p++) {
      plane_t &plane = renderer_.frustum[p];
      plane = {};
      plane.type = 3;
      plane.dist = -1e30f;
      if (normals.empty()) continue;
      for (int a = 0; a < 3; a++) plane.normal[a] = normals[(size_t)p][(size_t)a];
      plane.dist = Vector_Dot(plane.normal, eye.data());
      Plane_ComputeSignBits(&plane);
    }
  }

  // The polygons added when only the given kinds are shown.
  std::vector<Poly> Added(std::initializer_list<const char *> shown) {
    for (const char *name :
         {"r_renderTriggerBrushes", "r_renderClipBrushes", "r_renderSlickSurfaces"})
      Cvar_SetString(name, "0");
    for (const char *name : shown) Cvar_SetString(name, "1");
    renderer_.ClearLog();
    renderer_.polyVerts.clear();
    CL_AddBrushVisuals();
    return LoggedPolys();
  }

  std::vector<Poly> LoggedPolys() const {
    std::vector<Poly> polys;
    size_t next = 0;
    for (const std::string &args : renderer_.ArgsOf(11)) {
      Poly poly;
      int count = 0, polygons = 0;
      EXPECT_EQ(sscanf(args.c_str(), "%d %d %d", &poly.shader, &count, &polygons), 3);
      EXPECT_EQ(polygons, 1);
      poly.points.assign(renderer_.polyVerts.begin() + (long)next,
                         renderer_.polyVerts.begin() + (long)(next + (size_t)count));
      next += (size_t)count;
      for (const polyVert_t &v : poly.points) {
        for (int a = 0; a < 3; a++) {
          poly.mins[(size_t)a] = std::min(poly.mins[(size_t)a], v.xyz[a]);
          poly.maxs[(size_t)a] = std::max(poly.maxs[(size_t)a], v.xyz[a]);
        }
      }
      polys.push_back(poly);
    }
    return polys;
  }
};

// Whether the polygon lies on the surface of the box (lifted by lift),
// 1/16 unit out.
bool OnBox(const Poly &poly, const Box &box, float lift = 0) {
  for (int a = 0; a < 3; a++) {
    float lo = box.mins[(size_t)a] + (a == 2 ? lift : 0) - BRUSH_OUTLINE_OFFSET;
    float hi = box.maxs[(size_t)a] + (a == 2 ? lift : 0) + BRUSH_OUTLINE_OFFSET;
    if (poly.mins[(size_t)a] < lo - 1e-3f || poly.maxs[(size_t)a] > hi + 1e-3f) return false;
  }
  return true;
}

int CountOn(const std::vector<Poly> &polys, const Box &box, float lift = 0) {
  int count = 0;
  for (const Poly &p : polys) count += OnBox(p, box, lift);
  return count;
}

void ExpectColour(const std::vector<Poly> &polys, std::array<int, 4> rgba) {
  for (const Poly &p : polys) {
    for (const polyVert_t &v : p.points) {
      ASSERT_EQ((std::array<int, 4>{v.modulate[0], v.modulate[1], v.modulate[2], v.modulate[3]}),
                rgba);
    }
  }
}

TEST_F(BrushOutlines, TriggerEntitiesOutlineTheirModelsOnly) {
  renderer_.SetHandle("tcRenderShader", 31);
  Load();
  std::vector<Poly> polys = Added({"r_renderTriggerBrushes"});
  // Model 3's two boxes lifted by 64 and model 2's box, six sides each;
  // not the door (*1), the world (*0), a model the map lacks, nor an
  // entity without a model.
  ASSERT_EQ(polys.size(), 18u);
  EXPECT_EQ(CountOn(polys, kModel3[0], 64), 6);
  EXPECT_EQ(CountOn(polys, kModel3[1], 64), 6);
  EXPECT_EQ(CountOn(polys, kModel2), 6);
  for (const Poly &p : polys) {
    EXPECT_EQ(p.shader, 31);
    EXPECT_EQ(p.points.size(), 4u);
  }
  ExpectColour(polys, {0, 128, 0, 255});
  // Nothing shown: the renderer is not even asked for its planes.
  EXPECT_TRUE(Added({}).empty());
  EXPECT_TRUE(renderer_.Calls().empty());
}

TEST_F(BrushOutlines, ClipAndSlickLists) {
  Load();
  std::vector<Poly> clip = Added({"r_renderClipBrushes"});
  ASSERT_EQ(clip.size(), 6u + 6u + 7u);  // the box, the slick clip, the chamfered one
  EXPECT_EQ(CountOn(clip, {{100, 0, 0}, {164, 64, 128}}), 6);
  EXPECT_EQ(CountOn(clip, {{200, 0, 0}, {264, 64, 32}}), 6);
  ExpectColour(clip, {128, 0, 0, 255});

  // Only floor-like sides of brushes with a slick floor: the slick clip's
  // top, and the ramp's slope and what is left of its top. The slick wall
  // gives nothing.
  std::vector<Poly> slick = Added({"r_renderSlickSurfaces"});
  ASSERT_EQ(slick.size(), 3u);
  EXPECT_EQ(CountOn(slick, {{200, 0, 32}, {264, 64, 32}}), 1);
  EXPECT_EQ(CountOn(slick, {{300, 0, 0}, {400, 64, 64}}), 2);
  EXPECT_EQ(CountOn(slick, {{420, 0, 0}, {480, 64, 64}}), 0);
  ExpectColour(slick, {0, 64, 128, 255});

  EXPECT_EQ(Added({"r_renderClipBrushes", "r_renderSlickSurfaces"}).size(), 22u);
}

// The four side planes of a 90-degree view from (0, 32, 64) looking along
// +x: the clip box and the slick clip ahead are drawn, the chamfered clip
// behind the eye is not. From (0, 32, -60) the clip box's top lies wholly
// above the upper plane (x < z + 60 all over it) while its other sides
// still reach into the view.
TEST_F(BrushOutlines, PolygonsOutsideTheViewAreNotAdded) {
  Load();
  const float h = 0.70710678f;
  const std::vector<Vec3> sides = {{h, -h, 0}, {h, h, 0}, {h, 0, -h}, {h, 0, h}};
  SetFrustum(sides, {0, 32, 64});
  std::vector<Poly> polys = Added({"r_renderClipBrushes"});
  EXPECT_EQ(renderer_.Slots().front(), 38);
  EXPECT_EQ(CountOn(polys, {{-200, 0, 0}, {-100, 64, 64}}), 0);
  EXPECT_EQ(CountOn(polys, {{200, 0, 0}, {264, 64, 32}}), 6);
  EXPECT_EQ(CountOn(polys, {{100, 0, 0}, {164, 64, 128}}), 6);
  EXPECT_EQ(polys.size(), 12u);

  SetFrustum(sides, {0, 32, -60});
  polys = Added({"r_renderClipBrushes"});
  EXPECT_EQ(CountOn(polys, {{100, 0, 128}, {164, 64, 128}}), 0);
  EXPECT_EQ(CountOn(polys, {{100, 0, 0}, {164, 64, 128}}), 5);
}

struct WindingCase {
  const char *name;
  int brush;
  Vec3 origin;
  std::vector<int> pointCounts;  // per side
};

// Every side of the brush: each corner 1/16 outside its face and inside
// every other plane, texture coordinates from the two axes across the
// normal's largest component times -1/32, the bounds of the points, and
// the points in order around the face, all turning the same way.
TEST_F(BrushOutlines, CornersOffsetsTextureCoordinatesAndOrder) {
  Load();
  const WindingCase cases[] = {
      {"box", kClipBox, {0, 0, 0}, {4, 4, 4, 4, 4, 4}},
      {"box moved", kClipBox, {10, -20, 30}, {4, 4, 4, 4, 4, 4}},
      // The slope cuts the box's -x side away.
      {"ramp", kSlickRamp, {0, 0, 0}, {0, 4, 4, 4, 4, 4, 4}},
      // 45 degrees: x and z tie, x counts.
      {"chamfer", kClipChamfer, {0, 0, 0}, {4, 4, 5, 5, 4, 4, 4}},
  };
  int turning = 0;
  for (const WindingCase &c : cases) {
    SCOPED_TRACE(c.name);
    const float colour[4] = {1, 2, 3, 4};
    CL_BrushSideWinding(c.brush, c.origin.data(), BV_CLIP, colour);
    const brushVisual_t *record = clBrushVisuals.lists[BV_CLIP];
    ASSERT_EQ(record->numSides, CM_BrushSideCount(c.brush));
    for (int s = 0; s < record->numSides; s++) {
      SCOPED_TRACE(s);
      int flags;
      const plane_t &plane = *CM_BrushSidePlane(c.brush, s, &flags);
      const brushPoly_t &poly = record->sides[s];
      ASSERT_EQ(poly.numPoints, c.pointCounts[(size_t)s]);
      float n[3], across[2];
      for (int a = 0; a < 3; a++) n[a] = fabsf(plane.normal[a]);
      int s0 = n[0] >= n[1] && n[0] >= n[2] ? 1 : 0, s1 = s0 == 1 || n[1] >= n[2] ? 2 : 1;
      vec3_t mins, maxs;
      Bounds_Clear(mins, maxs);
      for (int p = 0; p < poly.numPoints; p++) {
        const polyVert_t &v = poly.points[p];
        vec3_t corner;
        for (int a = 0; a < 3; a++)
          corner[a] = v.xyz[a] - BRUSH_OUTLINE_OFFSET * plane.normal[a] - c.origin[(size_t)a];
        EXPECT_NEAR(Vector_Dot(corner, plane.normal) - plane.dist, 0, 1e-3);
        for (int o = 0; o < record->numSides; o++) {
          const plane_t &other = *CM_BrushSidePlane(c.brush, o, &flags);
          EXPECT_LE(Vector_Dot(corner, other.normal) - other.dist, 1e-3);
        }
        across[0] = corner[s0] + c.origin[(size_t)s0];
        across[1] = corner[s1] + c.origin[(size_t)s1];
        EXPECT_NEAR(v.st[0], across[0] * -0.03125f, 1e-4);
        EXPECT_NEAR(v.st[1], across[1] * -0.03125f, 1e-4);
        EXPECT_EQ(v.modulate[2], 3);
        Bounds_AddPoint(v.xyz, mins, maxs);
      }
      if (poly.numPoints < 3) continue;
      for (int a = 0; a < 3; a++) {
        EXPECT_EQ(poly.mins[a], mins[a]);
        EXPECT_EQ(poly.maxs[a], maxs[a]);
      }
      for (int p = 0; p < poly.numPoints; p++) {
        const float *a = poly.points[p % poly.numPoints].xyz;
        const float *b = poly.points[(p + 1) % poly.numPoints].xyz;
        const float *d = poly.points[(p + 2) % poly.numPoints].xyz;
        vec3_t ab, bd;
        Vector_Subtract(b, a, ab);
        Vector_Subtract(d, b, bd);
        const vec3_t turn = {ab[1] * bd[2] - ab[2] * bd[1], ab[2] * bd[0] - ab[0] * bd[2],
                             ab[0] * bd[1] - ab[1] * bd[0]};
        int sign = Vector_Dot(turn, plane.normal) > 0 ? 1 : -1;
        if (!turning) turning = sign;
        EXPECT_EQ(sign, turning) << "point " << p;
      }
    }
  }
}

// The order itself: the key grows from the reference direction round to
// the full turn, one way as seen along the normal.
TEST_F(BrushOutlines, WindingAngleOrder) {
  windingSort_t sort = {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, 1};
  const vec3_t reference = {2, 0, 0}, quarter = {0, -1, 0}, half = {-1, 0, 0},
               threeQuarters = {0, 1, 0}, centre = {0, 0, 0};
  const float *order[] = {reference, quarter, half, threeQuarters};
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++)
      EXPECT_EQ(CL_CompareWindingAngle(sort, order[i], order[j]), i < j   ? -1
                                                                  : i > j ? 1
                                                                          : 0)
          << i << " " << j;
  }
  // A point at the centre has no direction; it sorts first rather than
  // giving the sort an order it cannot keep.
  EXPECT_EQ(CL_CompareWindingAngle(sort, centre, reference), 0);
  EXPECT_EQ(CL_CompareWindingAngle(sort, centre, quarter), -1);
}

struct EntityTextCase {
  const char *name;
  std::string text;
  const char *drop;
  size_t triggerPolys;
};

// Bad entity texts: a token other than "{" where an entity starts is a
// drop error; a text that ends inside an entity ends the reading there
// (what came before stays); model numbers the map lacks are skipped. The
// clip brushes are built in every case but the error.
TEST_F(BrushOutlines, DamagedEntityText) {
  const std::string model3 = "{ \"classname\" \"trigger_multiple\" \"model\" \"*3\" }\n";
  const EntityTextCase cases[] = {
      {"no brace", "\"classname\" \"worldspawn\"", "mape is borked\n", 0},
      {"brace after an entity", model3 + "} {", "mape is borked\n", 12},
      {"ends after a key", model3 + "{ \"model\" \"*2\" \"classname\"", "<none>", 12},
      {"ends after a value", model3 + "{ \"model\" \"*2\" \"classname\" \"trigger\"", "<none>", 12},
      {"ends after the brace", model3 + "{", "<none>", 12},
      {"models beyond the map",
       "{ \"classname\" \"trigger\" \"model\" \"*4\" }{ \"classname\" \"trigger\" \"model\" "
       "\"*2147483647\" }{ \"classname\" \"trigger\" \"model\" \"*x\" }",
       "<none>", 0},
      {"empty", "", "<none>", 0},
  };
  for (const EntityTextCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DropMessage([&] { Load(c.text); }), c.drop);
    EXPECT_EQ(Added({"r_renderTriggerBrushes"}).size(), c.triggerPolys);
    EXPECT_EQ(Added({"r_renderClipBrushes"}).size(), std::string(c.drop) == "<none>" ? 19u : 0u);
  }
}

// The client game's map load builds the outlines and registers the six
// variables and the shaders they name; its scene render adds the shown
// ones just before the scene. A second load replaces the first's lists.
TEST_F(BrushOutlines, ThroughTheClientGameCalls) {
  LoadTestCGameEntries();
  MapWriter map = OutlineMap();
  map.SetEntityText(kEntities);
  dir().Write(std::string("base/") + kGameDir + "/maps/outline.bsp", map.Build().bytes);
  renderer_.SetHandle("gfx/clip", 44);
  std::string name = "maps/outline.bsp";
  auto call = [](std::vector<intptr_t> words) {
    words.resize(1 + CG_NATIVE_CALL_ARGS);
    return CL_ClientGameCallDispatch(words.data());
  };
  renderer_.ClearLog();
  EXPECT_EQ(call({CG_CM_LOADMAP, intptr_t(name.c_str())}), 0);
  EXPECT_EQ(renderer_.ArgsOf(4), std::vector<std::string>(3, "tcRenderShader"));
  // A new shader name counts from the next load on.
  Cvar_SetString("r_renderClipBrushesShader", "gfx/clip");
  renderer_.ClearLog();
  EXPECT_EQ(call({CG_CM_LOADMAP, intptr_t(name.c_str())}), 0);
  EXPECT_EQ(renderer_.ArgsOf(4),
            (std::vector<std::string>{"tcRenderShader", "gfx/clip", "tcRenderShader"}));
  const struct {
    const char *name, *value;
  } variables[] = {{"r_renderTriggerBrushes", "0"},
                   {"r_renderClipBrushes", "0"},
                   {"r_renderSlickSurfaces", "0"},
                   {"r_renderTriggerBrushesShader", "tcRenderShader"},
                   {"r_renderClipBrushesShader", "gfx/clip"},
                   {"r_renderSlickSurfacesShader", "tcRenderShader"}};
  for (const auto &v : variables) {
    SCOPED_TRACE(v.name);
    const cvar_t *var = Cvar_Find(v.name);
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->string, v.value);
    EXPECT_EQ(var->flags & (CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED),
              uint32_t(CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED));
  }

  Cvar_SetString("r_renderClipBrushes", "1");
  sceneView_t view = {};
  renderer_.ClearLog();
  renderer_.polyVerts.clear();
  EXPECT_EQ(call({CG_R_RENDERSCENE, intptr_t(&view)}), 0);
  std::vector<int> slots = renderer_.Slots();
  ASSERT_EQ(slots.size(), 1u + 19u + 1u);
  EXPECT_EQ(slots.front(), 38);
  EXPECT_EQ(slots.back(), 16);
  std::vector<Poly> polys = LoggedPolys();
  EXPECT_EQ(polys.front().shader, 44);
}

}  // namespace
}  // namespace xorm_test
