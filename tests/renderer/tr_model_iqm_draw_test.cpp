// IQM entities in a view (frames, box culling with its counters, fog,
// shaders, shadow copies and personal models) and the back end's skinning
// of a mesh into the batch: poses, blends, normals, colours and indexes.
#include <gtest/gtest.h>

#include <cmath>

#include "renderer/tr_world.h"
#include "tr_model_fixture.h"

namespace xorm_test {
namespace {

// The tip of the arm with the elbow turned by degrees.
Vec3 Tip(double degrees) {
  // The elbow sits at x 10 and the forearm is 10 long: 0 degrees gives (20, 0, 0), the bind
  // position, and 90 degrees gives (10, 10, 0).
  const double r = degrees * M_PI / 180;
  return {(float)(10 + 10 * std::cos(r)), (float)(10 * std::sin(r)), 0};
}

// Helpers for both halves of the path. Register and Add take a model through the front end, whose
// results are read from tr.refdef and the entity; Tessellate skips the front end and skins one
// mesh straight into tess, which the tests then read.
class IqmEntities : public ModelViewTest {
 protected:
  // Tessellate leaves the back end pointing at its own entity and the batch partly filled, so both
  // are put back before the base class takes the renderer down.
  void TearDown() override {
    backEnd.currentEntity = nullptr;
    tess.numVertexes = tess.numIndexes = 0;
    ModelViewTest::TearDown();
  }
  assetHandle_t Register(const std::string &name, const IqmSpec &spec) {
    Write(name, WriteIqm(spec).bytes);
    assetHandle_t h = RE_RegisterModel(name.c_str());
    EXPECT_EQ(R_ModelForHandle(h)->kind, MOD_IQM) << name;
    return h;
  }
  // The cast holds only for MOD_IQM, which Register checks.
  static const iqmModel_t *Data(assetHandle_t h) {
    return (const iqmModel_t *)R_ModelForHandle(h)->modelData;
  }
  // Runs the producer as the entity pass does.
  static void Add(sceneEntity_t &ent) {
    // Orientation and current model are set before the producer runs, since it works from that
    // shared state. The entity is taken by reference because the producer writes corrected frames
    // and the lighting flag back into it.
    R_SetupEntityOrientation(&ent, &tr.viewParms, &tr.orientation);
    tr.currentModel = R_ModelForHandle(ent.e.model);
    R_AddIQMSurfaces(&ent);
  }
  // The shaders of the draw surfaces added, in order.
  static std::vector<const shaderRecord_t *> ShadersAdded() {
    std::vector<const shaderRecord_t *> out;
    for (int i = 0; i < tr.refdef.numDrawSurfs; i++) {
      int entity, fog, light;
      shaderRecord_t *shader;
      // The shader exists only packed in the sort key. The surfaces haven't been sorted yet, so
      // their order is the order in which they were added.
      R_UnpackSortKey(tr.refdef.drawSurfs[i].sort, &entity, &shader, &fog, &light);
      out.push_back(shader);
    }
    return out;
  }
  // Tessellates the mesh for an entity with those frames into an empty
  // batch after `before` vertices already there.
  static void Tessellate(const iqmMesh_t &mesh, int frame, int previous, float backLerp,
                         int before = 0) {
    // Static because backEnd.currentEntity still points at it after the return; it is cleared on
    // each call so no field carries over.
    static sceneEntity_t drawn;
    drawn = {};
    drawn.e.frame = frame;
    drawn.e.previousFrame = previous;
    drawn.e.backLerp = backLerp;
    backEnd.currentEntity = &drawn;
    // Only the vertex count starts at `before`, so the mesh's vertices land behind it while its
    // indexes are written from entry 0.
    tess.numVertexes = before;
    tess.numIndexes = 0;
    rb_tessFuncs[SF_IQM]((surfaceKind_t *)&mesh);
  }
  // Printed empties the log, so a second question about the same run would find nothing.
  bool DeveloperPrinted(const std::string &text) {
    bool found = false;
    for (auto &[level, printed] : Printed()) found |= level == PRINT_DEVELOPER && printed == text;
    return found;
  }
};

// The arm has four frames, so wrapping turns 5 and 6 into 1 and 2. Without the flag one bad number
// sends both frames to 0. The message names the previous frame first. A model without frames
// reports even frame 0, and the wrap flag doesn't spare it.
TEST_F(IqmEntities, FramesWrapOrFallBackToZeroAndFramelessModelsAlwaysSaySo) {
  assetHandle_t arm = Register("models/arm.iqm", IqmArm());
  IqmSpec still = IqmArm();
  // Poses, frame count and frame data go together, leaving joints with no animation.
  still.poses.clear();
  still.numFrames = 0;
  still.frameData.clear();
  assetHandle_t frameless = Register("models/still.iqm", still);
  const struct {
    assetHandle_t model;
    int flags, frame, previous, wantFrame, wantPrevious;
    const char *message;
  } cases[] = {
      {arm, REF_WRAP_FRAMES, 5, 6, 1, 2, nullptr},
      {arm, 0, 3, 2, 3, 2, nullptr},
      {arm, 0, 4, 3, 0, 0, "R_AddIQMSurfaces: no such frame 3 to 4 for 'models/arm.iqm'\n"},
      {arm, 0, 1, -1, 0, 0, "R_AddIQMSurfaces: no such frame -1 to 1 for 'models/arm.iqm'\n"},
      {frameless, 0, 0, 0, 0, 0, "R_AddIQMSurfaces: no such frame 0 to 0 for 'models/still.iqm'\n"},
      {frameless, REF_WRAP_FRAMES, 2, 0, 0, 0,
       "R_AddIQMSurfaces: no such frame 0 to 2 for 'models/still.iqm'\n"},
  };
  for (const auto &c : cases) {
    // Empties the log so a message from an earlier row can't satisfy this one.
    Printed();
    tr.refdef.numDrawSurfs = 0;
    sceneEntity_t ent = Entity(c.model, 50);
    ent.e.renderFlags = c.flags;
    ent.e.frame = c.frame;
    ent.e.previousFrame = c.previous;
    Add(ent);
    SCOPED_TRACE(testing::Message() << c.frame << " from " << c.previous << " flags " << c.flags);
    EXPECT_EQ(ent.e.frame, c.wantFrame);
    EXPECT_EQ(ent.e.previousFrame, c.wantPrevious);
    if (c.message) EXPECT_TRUE(DeveloperPrinted(c.message));
    EXPECT_EQ(tr.refdef.numDrawSurfs, 1) << "drawn all the same";
  }
}

// The view opens 90 degrees along +x, so a point is inside while its sideways distance is no more
// than its x. At y -100 the frame 0 box spans x 50 to 70 and y -101 to -99, well outside. Joined
// with frame 3 it reaches y -60 while still going out to x 70, and that corner is inside, so it
// counts as clipped. Swapping the two frames must give the same answer.
TEST_F(IqmEntities, TheBoxOfBothFramesIsCulledAndCounted) {
  IqmSpec spec = IqmArm();
  spec.bounds = {{{0, -1, -1}, {20, 1, 1}},
                 {{0, -1, -1}, {20, 6, 1}},
                 {{0, -1, -1}, {20, 9, 1}},
                 {{0, -1, -1}, {10, 40, 1}}};
  assetHandle_t bounded = Register("models/bounded.iqm", spec);
  // With the bounds gone the same arm can't be tested, so even behind the viewer it is drawn and
  // counted as clipped.
  spec.bounds.clear();
  assetHandle_t open = Register("models/open.iqm", spec);
  const struct {
    assetHandle_t model;
    float x, y;
    int frame, previous;
    int drawn, in, clip, out;
  } cases[] = {
      {bounded, 50, 0, 0, 0, 1, 1, 0, 0},
      {bounded, -50, 0, 0, 0, 0, 0, 0, 1},
      {bounded, 50, -100, 0, 0, 0, 0, 0, 1},
      // Frame 3 reaches 40 to the side: together with frame 0 it crosses.
      {bounded, 50, -100, 3, 0, 1, 0, 1, 0},
      {bounded, 50, -100, 0, 3, 1, 0, 1, 0},
      {open, -50, 0, 0, 0, 1, 0, 1, 0},  // without bounds: never culled
  };
  for (const auto &c : cases) {
    // The counters add up over calls, so each row starts them from zero.
    tr.pc = {};
    tr.refdef.numDrawSurfs = 0;
    sceneEntity_t ent = Entity(c.model, c.x);
    ent.e.origin[1] = c.y;
    ent.e.frame = c.frame;
    ent.e.previousFrame = c.previous;
    Add(ent);
    SCOPED_TRACE(testing::Message()
                 << c.x << "," << c.y << " frames " << c.frame << " " << c.previous);
    EXPECT_EQ(tr.refdef.numDrawSurfs, c.drawn);
    EXPECT_EQ(tr.pc.c_box_cull_md3_in, c.in);
    EXPECT_EQ(tr.pc.c_box_cull_md3_clip, c.clip);
    EXPECT_EQ(tr.pc.c_box_cull_md3_out, c.out);
  }
}

// The overlap is strict: a fog starting exactly at 60 + r gives 0, and one starting 0.01 nearer
// gives 2. The same holds at the other face.
TEST_F(IqmEntities, AFogVolumeMustOverlapTheEntitysCube) {
  IqmSpec spec = IqmArm();
  spec.bounds.assign(4, {{0, -2, -2}, {20, 2, 2}});
  assetHandle_t bounded = Register("models/bounded.iqm", spec);
  spec.bounds.clear();
  assetHandle_t open = Register("models/open.iqm", spec);
  // The bounded arm's cube at x = 50: centre (60, 0, 0), radius half the
  // diagonal, sqrt(432) / 2 ~ 10.39; without bounds the box is 8 each way,
  // radius ~ 13.856.
  const float r = std::sqrt(432.0f) / 2;
  worldFog_t fogs[3] = {};
  for (int j = 1; j < 3; j++) fogs[1].bounds[0][j] = fogs[2].bounds[0][j] = -10;
  for (int j = 1; j < 3; j++) fogs[1].bounds[1][j] = fogs[2].bounds[1][j] = 10;
  UseFogs(fogs, 3);
  // Without bounds the cube is centred on the entity's origin, so it ends at 50 + 13.856 = 63.856:
  // a fog from 63.8 reaches it and one from 64 doesn't.
  const struct {
    assetHandle_t model;
    float fogMin, fogMax;  // of fog 2 along x; fog 1 lies far away
    int fog;
  } cases[] = {
      {bounded, 60 + r, 100, 0},  // touches the cube's face only
      {bounded, 60 + r - 0.01f, 100, 2},
      {bounded, 0, 60 - r, 0},
      {bounded, 0, 60 - r + 0.01f, 2},
      {open, 63.8f, 100, 2},
      {open, 64, 100, 0},
  };
  // Fog 1 is kept out of reach, so a result of 2 shows that the search goes on past a fog that
  // misses.
  fogs[1].bounds[0][0] = 1000;
  fogs[1].bounds[1][0] = 1100;
  for (const auto &c : cases) {
    fogs[2].bounds[0][0] = c.fogMin;
    fogs[2].bounds[1][0] = c.fogMax;
    sceneEntity_t ent = Entity(c.model, 50);
    EXPECT_EQ(R_IqmFogNumber(Data(c.model), &ent), c.fog) << c.fogMin << " to " << c.fogMax;
  }
  // Without a world model nothing is fogged.
  tr.refdef.sceneFlags = RDF_NOWORLDMODEL;
  // Fog 2 now runs from 0 to 100 and covers the cube, so the scene flag alone accounts for the 0.
  fogs[2].bounds[0][0] = 0;
  sceneEntity_t ent = Entity(bounded, 50);
  EXPECT_EQ(R_IqmFogNumber(Data(bounded), &ent), 0);
  // The world points at the local fog array, so it has to let go before the test returns.
  DropFogs();
}

TEST_F(IqmEntities, ShadersComeFromTheCustomShaderTheSkinOrTheMesh) {
  IqmSpec spec = IqmArm();
  spec.meshes[0].material = "models/test/arm";
  // The images are written before anything is registered, so the shader lookups find them.
  for (const char *image : {"arm", "skinned", "custom", "legs"})
    WriteImage(std::string("models/test/") + image);
  assetHandle_t h = Register("models/arm.iqm", spec);
  Write("models/arm.skin", "arm,models/test/skinned\n");
  Write("models/other.skin", "legs,models/test/legs\n");
  assetHandle_t skin = RE_RegisterSkin("models/arm.skin");
  assetHandle_t other = RE_RegisterSkin("models/other.skin");
  assetHandle_t custom = RE_RegisterShaderName("models/test/custom");
  // The mesh "Arm" is stored lower-cased, so the skin's "arm" matches.
  const struct {
    // A custom shader wins over a skin, and a valid skin wins over the mesh. A skin that doesn't
    // name the mesh gives the default shader, not the mesh's own. tr.numSkins is one past the last
    // valid handle and counts as no skin.
    int customShader, customSkin;
    const char *shader;
  } cases[] = {
      {custom, skin, "models/test/custom"},
      {0, skin, "models/test/skinned"},
      {0, other, "<default>"},
      {0, 0, "models/test/arm"},
      {0, tr.numSkins, "models/test/arm"},  // out of range: the mesh's own
  };
  for (const auto &c : cases) {
    tr.refdef.numDrawSurfs = 0;
    sceneEntity_t ent = Entity(h, 50);
    ent.e.customShader = c.customShader;
    ent.e.customSkin = c.customSkin;
    Add(ent);
    auto shaders = ShadersAdded();
    // Stops here if nothing was added, because the next line reads the first entry.
    ASSERT_EQ(shaders.size(), 1u);
    EXPECT_STREQ(shaders[0]->name, c.shader);
  }
}

// Mode 2 adds the stencil shader and mode 3 the projected one, the latter only with
// REF_SHADOW_PLANE. A shadow copy is added before the model's own surface.
TEST_F(IqmEntities, ShadowsFollowTheShadowModeThePersonalFlagAndFog) {
  WriteImage("models/test/arm");
  assetHandle_t h = Register("models/arm.iqm", IqmArm());
  const shaderRecord_t *opaque = Data(h)->surfaces[0].shader;
  // The rows take an opaque surface for granted, so a different sort stops the test before they
  // run.
  ASSERT_EQ(opaque->sort, SORT_OPAQUE);
  worldFog_t fogs[2] = {};
  fogs[1].bounds[0][0] = 40;
  fogs[1].bounds[1][0] = 80;
  for (int j = 1; j < 3; j++) fogs[1].bounds[0][j] = -10, fogs[1].bounds[1][j] = 10;
  const shaderRecord_t *stencil = tr.shadowShader, *projected = tr.projectionShadowShader;
  // REF_MIRROR_ONLY drops the model's own surface: in mode 2 nothing is left, while in mode 3 the
  // projected shadow stays by itself. Fog removes the shadow in both modes and leaves the surface.
  const struct {
    const char *shadows;
    int flags;
    bool inFog;
    std::vector<const shaderRecord_t *> want;
  } cases[] = {
      {"2", 0, false, {stencil, opaque}},
      {"2", REF_NO_SHADOW, false, {opaque}},
      {"2", REF_DEPTH_HACK, false, {opaque}},
      {"2", REF_MIRROR_ONLY, false, {}},
      {"2", 0, true, {opaque}},
      {"3", 0, false, {opaque}},
      {"3", REF_SHADOW_PLANE, false, {projected, opaque}},
      {"3", REF_SHADOW_PLANE | REF_MIRROR_ONLY, false, {projected}},
      {"3", REF_SHADOW_PLANE, true, {opaque}},
      {"1", REF_SHADOW_PLANE, false, {opaque}},
  };
  for (const auto &c : cases) {
    Cvar_SetString("cg_shadows", c.shadows);
    tr.refdef.numDrawSurfs = 0;
    // The fog spans x 40 to 80 around the arm at 50. UseFogs also clears the no-world flag,
    // without which the fog would be ignored.
    if (c.inFog) UseFogs(fogs, 2);
    sceneEntity_t ent = Entity(h, 50);
    ent.e.renderFlags = c.flags;
    Add(ent);
    DropFogs();
    EXPECT_EQ(ShadersAdded(), c.want) << c.shadows << " flags " << c.flags;
  }
}

// A mirror-only model goes unlit in mode 1 but is lit in modes 2 and 3; a model without the flag
// is lit even in mode 1.
TEST_F(IqmEntities, LightingIsLeftOutOnlyForPersonalModelsWithoutStencilShadows) {
  assetHandle_t h = Register("models/arm.iqm", IqmArm());
  const struct {
    int flags;
    const char *shadows;
    bool lit;
  } cases[] = {
      {0, "1", true},
      {REF_MIRROR_ONLY, "1", false},
      {REF_MIRROR_ONLY, "3", true},
      {REF_MIRROR_ONLY, "2", true},
  };
  for (const auto &c : cases) {
    Cvar_SetString("cg_shadows", c.shadows);
    // A new entity per row starts with the flag at zero, so a set flag comes from this call.
    sceneEntity_t ent = Entity(h, 50);
    ent.e.renderFlags = c.flags;
    Add(ent);
    EXPECT_EQ(ent.lightingCalculated != 0, c.lit) << c.flags << " shadows " << c.shadows;
  }
}

// ---- Skinning ----

TEST_F(IqmEntities, TheArmsTipFollowsTheInterpolatedPose) {
  // Frames 1, 2 and 3 turn the elbow by 30, 60 and 90 degrees, and backLerp is the share of the
  // previous frame: 0.5 between 60 and 30 gives 45. Averaging the two matrices instead would
  // shorten the forearm to 10 x cos 15 = 9.66, far beyond the tolerance. Frames 5 and 4 become 1
  // and 0, and with no share of the previous frame the result is 30.
  assetHandle_t h = Register("models/arm.iqm", IqmArm());
  const iqmMesh_t &mesh = Data(h)->surfaces[0];
  const struct {
    int frame, previous;
    float backLerp;
    double degrees;
  } cases[] = {
      {2, 1, 0.0f, 60}, {2, 1, 0.5f, 45},
      {2, 1, 1.0f, 30}, {3, 3, 0.8f, 90},  // equal frames ignore the fraction
      {5, 4, 0.0f, 30},                    // frames are taken modulo the frame count
  };
  for (const auto &c : cases) {
    Tessellate(mesh, c.frame, c.previous, c.backLerp);
    ASSERT_EQ(tess.numVertexes, 3);
    const Vec3 tip = Tip(c.degrees);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(tess.xyz[2][k], tip[k], 2e-3) << c.degrees;
    // The root stays; the normal (0, 0, 1) turns about z and keeps.
    EXPECT_NEAR(tess.xyz[0][0], 0, 1e-4);
    EXPECT_NEAR(tess.normal[2][2], 1, 1e-4);
  }
}

TEST_F(IqmEntities, BindPosesWhereThereIsNothingToBlend) {
  // A zero first weight keeps the bind position whatever the pose.
  IqmSpec weightless = IqmArm();
  // The third vertex, the tip, has 0 as its first weight and 255 as its second. Frame 3 would
  // otherwise carry it to (10, 10, 0).
  weightless.arrays[4] = IqmBytes(5, 1, 4, {255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0});
  // Joints without poses, and poses without frames, draw the bind pose.
  IqmSpec unposed = IqmArm();
  unposed.poses.clear();
  unposed.numFrames = 0;
  unposed.frameData.clear();
  IqmSpec frameless = IqmArm();
  frameless.numFrames = 0;
  frameless.frameData.clear();
  const struct {
    const char *label;
    IqmSpec spec;
    int frame;
  } cases[] = {
      {"weightless", weightless, 3},
      {"unposed", unposed, 0},
      {"frameless", frameless, 0},
  };
  for (const auto &c : cases) {
    assetHandle_t h = Register(std::string("models/") + c.label + ".iqm", c.spec);
    Tessellate(Data(h)->surfaces[0], c.frame, c.frame, 0);
    ASSERT_EQ(tess.numVertexes, 3) << c.label;
    // Compared exactly, not within a tolerance: the bind position must come out unchanged.
    EXPECT_EQ(std::vector<float>(tess.xyz[2], tess.xyz[2] + 3), (std::vector<float>{20, 0, 0}))
        << c.label;
  }
}

TEST_F(IqmEntities, NormalsTakeTheCofactorsOfTheBlendedMatrix) {
  // Two joints posed alike: turned 90 degrees about z and stretched twice
  // along their x. A normal at 45 degrees in x and y follows the cofactors
  // of that matrix, (0 -1 0 / 2 0 0 / 0 0 2), neither the matrix nor its
  // transpose. Two blends weighted half and half give the same matrix.
  IqmSpec spec;
  IqmAddGeometry(spec, {{1, 1, 0}, {2, 0, 0}, {0, 2, 0}});
  const float n = (float)M_SQRT1_2;
  spec.arrays[2] = IqmFloats(2, 3, {n, n, 0, n, n, 0, n, n, 0});
  // The vertices use joint 0 alone, joints 0 and 1, and joints 1 and 0. The last two count as
  // separate blends although their weights are equal, which makes the three expected below.
  spec.arrays.push_back(IqmBytes(4, 1, 4, {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0}));
  spec.arrays.push_back(IqmFloats(5, 4, {1, 0, 0, 0, .5f, .5f, 0, 0, .5f, .5f, 0, 0}));
  spec.arrays.push_back(IqmBytes(6, 1, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  spec.triangles = {{0, 1, 2}};
  spec.meshes = {{"m", "m", 0, 3, 0, 1}};
  spec.joints = {{"a"}, {"b"}};
  IqmPoseSpec stretched;
  // A quaternion with z and w both at the square root of a half is a quarter turn about z. Channel
  // 7 is the scale along x.
  stretched.offset[5] = stretched.offset[6] = n;  // rotation z and w
  stretched.offset[7] = 2;
  spec.poses = {stretched, stretched};
  spec.numFrames = 1;
  assetHandle_t h = Register("models/stretch.iqm", spec);
  const iqmMesh_t &mesh = Data(h)->surfaces[0];
  EXPECT_EQ(mesh.numBlends, 3);
  Tessellate(mesh, 0, 0, 0, 10);
  ASSERT_EQ(tess.numVertexes, 13);
  // The pose maps (x, y) to (-2y, x), so (1, 1) becomes (-2, 1). The cofactors map the normal (n,
  // n) to (-n, 2n), which is longer than one.
  const float want[3][3] = {{-2, 1, 0}, {0, 2, 0}, {-4, 0, 0}};
  const float normal[3] = {-n, 2 * n, 0};
  for (int v = 0; v < 3; v++)
    for (int k = 0; k < 3; k++) {
      EXPECT_NEAR(tess.xyz[10 + v][k], want[v][k], 1e-5) << v;
      // Not renormalised.
      EXPECT_NEAR(tess.normal[10 + v][k], normal[k], 1e-5) << v;
    }
  // Vertex 11 is the mesh's second, so it carries the second group of four colour bytes.
  EXPECT_EQ(memcmp(tess.vertexColors[11], "\x05\x06\x07\x08", 4), 0);
  EXPECT_EQ(tess.texCoords[11][0], 2.0f / 32);
  EXPECT_EQ((std::vector<uint32_t>(tess.indexes, tess.indexes + 3)),
            (std::vector<uint32_t>{10, 11, 12}));
}

// The second mesh owns vertices 3 to 5. Its triangle 3 5 4 becomes 0 2 1 relative to the mesh and,
// with 4 vertices already in the batch, 4 6 5.
TEST_F(IqmEntities, ASecondMeshIndexesFromTheBatchBaseAndHasNoColoursWithoutAnArray) {
  IqmSpec spec;
  IqmAddGeometry(spec, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
  spec.triangles = {{0, 1, 2}, {3, 5, 4}};
  spec.meshes = {{"one", "m", 0, 3, 0, 1}, {"two", "m", 3, 3, 1, 1}};
  assetHandle_t h = Register("models/two.iqm", spec);
  // The filler shows two things later: zeros at vertices 4 to 6 must have been written by the
  // mesh, and a surviving 0x77 at vertex 3 means it wrote nothing before its base.
  memset(tess.vertexColors, 0x77, sizeof(tess.vertexColors));
  Tessellate(Data(h)->surfaces[1], 0, 0, 0, 4);
  ASSERT_EQ(tess.numVertexes, 7);
  EXPECT_EQ((std::vector<uint32_t>(tess.indexes, tess.indexes + 3)),
            (std::vector<uint32_t>{4, 6, 5}));
  // The first vertex written is the model's vertex 3 at x 5, not vertex 0 of the first mesh.
  EXPECT_EQ(tess.xyz[4][0], 5);
  const byte zero[4] = {};
  for (int v = 4; v < 7; v++) EXPECT_EQ(memcmp(tess.vertexColors[v], zero, 4), 0) << v;
  EXPECT_EQ(tess.vertexColors[3][0], 0x77) << "before the mesh: untouched";
}

}  // namespace
}  // namespace xorm_test
