// The world walk on the GL stand-ins, over the generated room (west room:
// cluster A, area 0; east room: clusters B and C, area 1; A sees A and B, C
// sees B and C): leaf marking, culling of each surface kind, the vertex
// lights' bits, the per-light gathering, brush entities and the cluster
// test of two points.
#include <algorithm>

#include "collision/collision.h"
#include "renderer/tr_world_fixture.h"
#include "support/generated_room.h"

namespace xorm_test {
namespace {

constexpr int kWestLeaf = 0, kNearLeaf = 1, kFarLeaf = 2;
constexpr int kLeafRecordBytes = 48;  // cluster first, then area

struct Light {
  Vec3 origin;
  float radius;
  Vec3 end = {0, 0, 0};
  bool linear = false;
};

class WorldWalk : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    WriteImages({"textures/room/floor", "textures/room/wall", "textures/room/pillar"});
    Cvar_SetString("r_dlightScale", "1");
  }
  void TearDown() override {
    CM_ResetMap();
    r_scene.currentLight = nullptr;
    R_ResetFrameScenes();
    tr.viewParms = {};
    R_ResetViewFrustum();
    WorldTest::TearDown();
  }

  // Loads the map as a level start leaves the walk's state.
  void LoadRoom(const MapFile &file) {
    ASSERT_EQ(Load(file), "<none>");
    tr.viewCluster = -1;
    tr.visCount = 0;
    mask_.fill(0);
  }
  void LoadRoom(const RoomOptions &options = {}) {
    LoadRoom(GeneratedRoom(options, &room_).Build());
  }

  // One scene from the origin looking along yaw (degrees), with the lights.
  void View(const Vec3 &origin, float yaw, const std::vector<Light> &lights = {}, float pitch = 0) {
    R_ResetFrameScenes();
    RE_ResetScene();
    for (const Light &l : lights) {
      if (l.linear)
        RE_AddLinearLightToScene(l.origin.data(), l.end.data(), l.radius, 1, 1, 1);
      else
        RE_AddPointLight(l.origin.data(), l.radius, 1, 1, 1);
    }
    sceneView_t view{};
    view.width = 320;
    view.height = 240;
    view.fovX = 90;
    view.fovY = 73.74f;
    Vector_Copy(origin.data(), view.viewOrigin);
    const vec3_t angles = {pitch, yaw, 0};
    Angles_ToAxisMatrix(angles, view.viewAxis);
    memcpy(view.areaMask, mask_.data(), sizeof(view.areaMask));
    tr.pc = {};
    R_RenderScene(&view);
  }

  worldNode_t *Leaf(int leaf) { return &worldData.nodes[worldData.numInnerNodes + leaf]; }
  bool Marked(int leaf) { return Leaf(leaf)->visStamp == tr.visCount; }

  // The draw surface of a map surface in the last view, or NULL.
  const drawSurface_t *Drawn(int surface) {
    for (int i = 0; i < tr.refdef.numDrawSurfs; i++)
      if (tr.refdef.drawSurfs[i].surface == worldData.surfaces[surface].surface)
        return &tr.refdef.drawSurfs[i];
    return nullptr;
  }
  // Whether the surface is on the light's lit list.
  static bool Lit(const dlight_t &light, const surfaceKind_t *record) {
    for (const litSurface_t *s = light.head; s; s = s->next)
      if (s->surface == record) return true;
    return false;
  }
  void GiveLightPasses() {
    for (int i = 0; i < worldData.numSurfaces; i++) worldData.surfaces[i].shader->lightingStage = 0;
  }

  RoomSurfaces room_;
  std::array<byte, 32> mask_{};
};

const Vec3 kWest = {-256, 0, 64}, kNear = {128, 0, 64}, kFar = {384, 0, 64};

TEST_F(WorldWalk, LeavesAreMarkedByTheViewClusterAndTheOpenAreas) {
  LoadRoom();
  const struct {
    const char *label;
    Vec3 origin;
    bool closeEast, novis;
    bool west, nearLeaf, farLeaf;
  } cases[] = {
      {"from A", kWest, false, false, true, true, false},
      {"from B", kNear, false, false, true, true, true},
      {"from C", kFar, false, false, false, true, true},
      {"from A, east closed", kWest, true, false, true, false, false},
      {"from C, east closed", kFar, true, false, false, false, false},
      {"from A, no vis", kWest, false, true, true, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    mask_[0] = c.closeEast ? 1 << kArenaEastArea : 0;
    Cvar_SetString("r_novis", c.novis ? "1" : "0");
    tr.viewCluster = -2;  // no marking to keep
    View(c.origin, 0);
    EXPECT_EQ(Marked(kWestLeaf), c.west);
    EXPECT_EQ(Marked(kNearLeaf), c.nearLeaf);
    EXPECT_EQ(Marked(kFarLeaf), c.farLeaf);
    // Marked leaves' parents are marked up to the root.
    EXPECT_EQ(worldData.nodes[0].visStamp == tr.visCount, c.west || c.nearLeaf || c.farLeaf);
    EXPECT_EQ(Drawn(room_.farFloor) != nullptr, c.farLeaf);
  }
}

TEST_F(WorldWalk, MovingInsideOneClusterKeepsTheMarking) {
  LoadRoom();
  View(kWest, 0);
  int marked = tr.visCount;
  View({-400, 100, 32}, 90);
  EXPECT_EQ(tr.visCount, marked);
  // A changed mask, another cluster or r_showcluster's change marks again.
  mask_[0] = 2;
  View({-400, 100, 32}, 90);
  EXPECT_EQ(tr.visCount, marked + 1);
  View({-300, 0, 32}, 90);
  EXPECT_EQ(tr.visCount, marked + 1);
  View(kNear, 0);
  EXPECT_EQ(tr.visCount, marked + 2);
  log_.Take();
  Cvar_SetString("r_showcluster", "1");
  View(kNear, 0);
  EXPECT_EQ(tr.visCount, marked + 3);
  EXPECT_EQ(log_.Take(), "cluster:1  area:1\n");
  View(kNear, 90);
  EXPECT_EQ(log_.Take(), "");
  // With r_lockpvs the marking of B stays in force in C.
  Cvar_SetString("r_lockpvs", "1");
  View(kFar, 0);
  EXPECT_EQ(tr.visCount, marked + 3);
  EXPECT_TRUE(Marked(kWestLeaf));
  EXPECT_EQ(tr.viewCluster, kArenaClusterB);
}

TEST_F(WorldWalk, OddClustersAndAreasReadNoRowOrMaskOutsideTheirs) {
  const struct {
    const char *label;
    int westCluster, westArea;
    bool west, nearLeaf, farLeaf;
  } cases[] = {
      // No cluster shows every leaf, even blocked ones.
      {"cluster -1", -1, 0, true, true, true},
      // Another negative cluster takes the all-visible row, which the
      // closed areas empty, and is itself never marked.
      {"cluster -7", -7, 0, false, false, false},
      // An area outside the mask is never blocked.
      {"area -3", 0, -3, true, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    MapFile file = GeneratedRoom({}, &room_).Build();
    file.SetRecordInt(LUMP_LEAFS, kWestLeaf, 0, c.westCluster);
    file.SetRecordInt(LUMP_LEAFS, kWestLeaf, 4, c.westArea);
    LoadRoom(file);
    mask_.fill(0xff);  // every area closed
    tr.viewCluster = -2;
    View(kWest, 0);
    EXPECT_EQ(Marked(kWestLeaf), c.west);
    EXPECT_EQ(Marked(kNearLeaf), c.nearLeaf);
    EXPECT_EQ(Marked(kFarLeaf), c.farLeaf);
  }
  static_assert(kLeafRecordBytes == sizeof(mapLeaf_t));
}

TEST_F(WorldWalk, FacesBehindTheViewerAreDroppedPastEightUnitsOfSlack) {
  LoadRoom();
  shaderRecord_t *shader = worldData.surfaces[room_.westEndWall].shader;
  // The end wall is the plane x = -512 facing +x.
  const struct {
    const char *label;
    cullType_t cull;
    float x;
    const char *planeCull;
    bool drawn;
  } cases[] = {
      {"front-culled, 7 behind", CULL_FRONT, -519, "1", true},
      {"front-culled, 9 behind", CULL_FRONT, -521, "1", false},
      {"front-culled, 9 behind, plane culling off", CULL_FRONT, -521, "0", true},
      {"two-sided, 9 behind", CULL_TWO_SIDED, -521, "1", true},
      {"back-culled, 7 in front", CULL_BACK, -505, "1", true},
      {"back-culled, 9 in front", CULL_BACK, -503, "1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    shader->cullType = c.cull;
    Cvar_SetString("r_facePlaneCull", c.planeCull);
    View({c.x, 0, 64}, 0);
    EXPECT_EQ(Drawn(room_.westEndWall) != nullptr, c.drawn);
  }
  // r_nocull keeps it too.
  shader->cullType = CULL_FRONT;
  Cvar_SetString("r_facePlaneCull", "1");
  Cvar_SetString("r_nocull", "1");
  View({-521, 0, 64}, 0);
  EXPECT_NE(Drawn(room_.westEndWall), nullptr);
}

TEST_F(WorldWalk, SoupsAndGridsOutsideTheViewAreDropped) {
  LoadRoom({.patch = true});
  // The pillar stands at (-256, 128); the bump lies at x 64..192 on the
  // near east floor.
  View({-256, -128, 64}, 90);
  EXPECT_NE(Drawn(room_.pillar), nullptr);
  View({-256, -128, 64}, -90);
  EXPECT_EQ(Drawn(room_.pillar), nullptr);

  View({20, -128, 64}, 0, {}, 30);
  EXPECT_NE(Drawn(room_.patch), nullptr);
  EXPECT_EQ(tr.pc.c_sphere_cull_patch_out, 0);
  View({230, -128, 64}, 0);
  EXPECT_EQ(Drawn(room_.patch), nullptr);
  EXPECT_EQ(tr.pc.c_sphere_cull_patch_out, 1);
  Cvar_SetString("r_nocurves", "1");
  View({20, -128, 64}, 0, {}, 30);
  EXPECT_EQ(Drawn(room_.patch), nullptr);
  EXPECT_NE(Drawn(room_.nearFloor), nullptr);
}

TEST_F(WorldWalk, VertexLightBitsNarrowToTheSurfacesEachLightReaches) {
  Cvar_SetString("r_dlightMode", "0");
  Cvar_SetString("r_nocull", "1");
  LoadRoom();
  // Light 0 hangs 20 above the west floor; light 1 in the far east room.
  View(kNear, 0, {{{-300, 0, 20}, 50}, {{400, 0, 200}, 80}});
  const struct {
    const char *label;
    int surface;
    uint32_t bits;
  } cases[] = {{"west floor", room_.westFloor, 1},
               {"west end wall", room_.westEndWall, 0},
               {"far floor", room_.farFloor, 0},
               {"far ceiling", room_.firstSky + 2, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    const drawSurface_t *drawn = Drawn(c.surface);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->sort & 1, c.bits ? 1u : 0u);
    auto *face = (faceSurface_t *)worldData.surfaces[c.surface].surface;
    if (c.bits) EXPECT_EQ((uint32_t)face->dlightBits, c.bits);
  }
}

TEST_F(WorldWalk, AWorldViewKeepsThirtyTwoLights) {
  for (const char *mode : {"0", "1"}) {
    SCOPED_TRACE(mode);
    Cvar_SetString("r_dlightMode", mode);
    LoadRoom();
    std::vector<Light> lights;
    // 32 lights far from the floor, then one on it.
    for (int i = 0; i < 32; i++) lights.push_back({{-400 + 10.0f * i, 0, 250}, 8});
    lights.push_back({{-256, 0, 4}, 100});
    View({-256, 0, 128}, 0, lights, 60);
    EXPECT_EQ(tr.refdef.numDlights, 32);
    EXPECT_EQ(tr.viewParms.lightCount, 32u);
    const drawSurface_t *floor = Drawn(room_.westFloor);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->sort & 1, 0u);  // the 33rd light is not considered
  }
}

TEST_F(WorldWalk, EachVisibleLightGathersTheSurfacesItTouches) {
  LoadRoom();
  GiveLightPasses();
  View({-256, 0, 128}, 0,
       {{{-300, 0, 20}, 50},
        {{-256, 0, 128}, 10},
        {{-100, 0, 20}, 30, {200, 0, 20}, true},
        {{-450, 0, -100}, 10}},
       60);
  ASSERT_EQ(tr.viewParms.lightCount, 4u);
  const dlight_t *lights = tr.viewParms.lights;
  const struct {
    const char *label;
    int light, surface;
    bool lit;
  } cases[] = {
      {"floor under the light", 0, room_.westFloor, true},
      {"end wall beyond its reach", 0, room_.westEndWall, false},
      {"near floor behind the dividing plane", 0, room_.nearFloor, false},
      {"small light touches no floor", 1, room_.westFloor, false},
      {"linear light across the doorway: west floor", 2, room_.westFloor, true},
      {"linear light across the doorway: near floor", 2, room_.nearFloor, true},
      {"light under the floor, outside the view", 3, room_.westFloor, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Lit(lights[c.light], worldData.surfaces[c.surface].surface), c.lit);
  }
  EXPECT_EQ(tr.pc.c_dlightsCulled, 1);
  // A surface whose shader has no light pass is never gathered.
  worldData.surfaces[room_.westFloor].shader->lightingStage = -1;
  View({-256, 0, 128}, 0, {{{-300, 0, 20}, 50}}, 60);
  EXPECT_FALSE(Lit(tr.viewParms.lights[0], worldData.surfaces[room_.westFloor].surface));
}

TEST_F(WorldWalk, ALinearLightMissesABoxOnlyWhenBothEndsMissOnOneAxis) {
  const vec3_t mins = {0, 0, 0}, maxs = {10, 10, 10};
  const struct {
    const char *label;
    Vec3 origin, end;
    bool linear, misses;
  } cases[] = {
      {"point inside", {5, 5, 5}, {}, false, false},
      {"point within its radius", {12, 5, 5}, {}, false, false},
      {"point beyond", {14, 5, 5}, {}, false, true},
      {"point below", {5, 5, -4}, {}, false, true},
      {"both ends beyond +x", {14, 5, 5}, {20, 0, 5}, true, true},
      {"both ends below z", {5, 5, -4}, {0, 0, -9}, true, true},
      {"one end beyond, one inside", {14, 5, 5}, {5, 5, 5}, true, false},
      {"ends on opposite sides", {-5, 5, 5}, {15, 5, 5}, true, false},
      {"ends beyond different axes", {14, 5, 5}, {5, 14, 5}, true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    dlight_t light{};
    Vector_Copy(c.origin.data(), light.transformed);
    Vector_Copy(c.end.data(), light.transformed2);
    light.linear = c.linear;
    light.radius = 3;
    EXPECT_EQ(R_LightMissesBox(&light, mins, maxs), c.misses);
  }
}

TEST_F(WorldWalk, BrushEntitiesAddTheirSurfacesUnderTheirNumber) {
  MapWriter map = GeneratedRoom({}, &room_);
  // A panel on the near east room's floor, as an inline model of its own.
  std::vector<DrawVert> points(4);
  const float corners[4][2] = {{100, -20}, {140, -20}, {140, 20}, {100, 20}};
  for (int i = 0; i < 4; i++) {
    points[i].xyz = {corners[i][0], corners[i][1], 1};
    points[i].normal = {0, 0, 1};
  }
  SurfaceLook look;
  look.shader = 3;
  int panel = map.AddFace(points, {}, {0, 0, 1}, look);
  int model = map.AddModel(0, 0, panel, 1);
  LoadRoom(map.Build());
  GiveLightPasses();
  char name[8];
  snprintf(name, sizeof(name), "*%d", model);
  assetHandle_t handle = RE_RegisterModel(name);
  ASSERT_NE(handle, 0);
  // The entity stands 100 units up; the light hangs 9 above its panel,
  // 109 above the panel's place in the model.
  const struct {
    const char *label, *mode;
    float pitch;
    bool seen;
  } cases[] = {{"per-pixel, in view", "1", 60, true},
               {"per-pixel, above the view", "1", -60, false},
               {"vertex lights, in view", "0", 60, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    Cvar_SetString("r_dlightMode", c.mode);
    R_ResetFrameScenes();
    RE_ResetScene();
    refEntity_t e{};
    e.model = handle;
    e.origin[2] = 100;
    AxisSetIdentity(e.axis);
    RE_AddRefEntityToScene(&e, 0);
    const vec3_t light = {120, 0, 110};
    RE_AddPointLight(light, 30, 1, 1, 1);
    sceneView_t view{};
    view.width = 320;
    view.height = 240;
    view.fovX = 90;
    view.fovY = 73.74f;
    const vec3_t origin = {120, 0, 164}, angles = {c.pitch, 0, 0};
    Vector_Copy(origin, view.viewOrigin);
    Angles_ToAxisMatrix(angles, view.viewAxis);
    R_RenderScene(&view);
    const drawSurface_t *drawn = Drawn(panel);
    ASSERT_EQ(drawn != nullptr, c.seen);
    if (!c.seen) continue;
    EXPECT_EQ((drawn->sort >> QSORT_ENTITYNUM_SHIFT) & 4095, 0u);
    if (c.mode[0] == '1') {
      EXPECT_TRUE(Lit(tr.viewParms.lights[0], worldData.surfaces[panel].surface));
    } else {
      EXPECT_EQ(drawn->sort & 1, 1u);
      EXPECT_EQ(((faceSurface_t *)worldData.surfaces[panel].surface)->dlightBits, 1);
    }
  }
}

TEST_F(WorldWalk, PointsSeeEachOtherWhenTheRowOfTheFirstHoldsTheSecond) {
  RoomSurfaces room;
  MapFile file = GeneratedRoom({}, &room).Build();
  file.SetRecordInt(LUMP_LEAFS, kFarLeaf, 0, -1);  // the far room lies in no cluster
  dir_.Write("base/rodave3/maps/m.bsp", file.bytes);
  int checksum;
  CM_LoadMap("maps/m.bsp", 0, &checksum);
  ri.CM_ClusterVisRow = CM_ClusterVisRow;
  EXPECT_EQ(RaisedBy([&] { RE_PointsMutuallyVisible(kWest.data(), kNear.data()); }).text,
            "R_PointInLeaf: bad model");
  LoadRoom(file);
  const struct {
    const char *label;
    Vec3 a, b;
    bool visible;
  } cases[] = {
      {"A to B", kWest, kNear, true},
      {"B to A", kNear, kWest, true},
      {"A to A", kWest, {-400, 100, 10}, true},
      {"A to no cluster", kWest, kFar, false},
      {"B to no cluster", kNear, kFar, false},
      // No cluster takes the first row, A's, which holds A.
      {"no cluster to A", kFar, kWest, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RE_PointsMutuallyVisible(c.a.data(), c.b.data()), c.visible);
  }
}

}  // namespace
}  // namespace xorm_test
