// MD3 entities in a view: frame checks, the level of detail, culling with
// its counters, and the shader, shadow and personal-model choices.
#include <gtest/gtest.h>

#include "renderer/tr_world.h"
#include "tr_model_fixture.h"

namespace xorm_test {
namespace {

class ModelSurfaces : public ModelViewTest {
 protected:
  // Runs the producer as the entity pass does.
  static void Add(sceneEntity_t &ent) {
    // The producer is handed the entity alone, so the orientation and the current model have to be
    // in tr before it is called. LevelDrawn later reads the same current model.
    R_SetupEntityOrientation(&ent, &tr.viewParms, &tr.orientation);
    tr.currentModel = R_ModelForHandle(ent.e.model);
    R_AddMD3Surfaces(&ent);
  }
  // The detail level the first draw surface came from, -1 for none.
  static int LevelDrawn() {
    if (tr.refdef.numDrawSurfs == 0) return -1;
    const byte *s = (const byte *)tr.refdef.drawSurfs[0].surface;
    for (int k = 0; k < tr.currentModel->levelCount; k++) {
      const auto *md3 = (const md3Header_t *)tr.currentModel->levels[k];
      // A surface pointer points into the block of the level it belongs to, so the range from the
      // header to its ofsEnd identifies the level.
      if (s >= (const byte *)md3 && s < (const byte *)md3 + md3->ofsEnd) return k;
    }
    // A surface outside every level gets a value of its own, so it cannot pass for "nothing drawn"
    // or for a real level.
    return -2;
  }
};

// The producer corrects the frames in the entity itself, which is why the test reads them back
// from ent. With five frames, wrapping turns 7 and 6 into 2 and 1. Without the flag one bad frame
// resets both: 5 with 4 gives 0 and 0, although 4 exists.
TEST_F(ModelSurfaces, FramesWrapOrFallBackToZeroWithTheDeveloperMessage) {
  Md3Spec spec = SmallMd3();
  spec.frames.assign(5, Md3FrameSpec{});
  spec.surfaces = {Md3Grid("body", 4, 2, 5)};
  Write("models/five.md3", WriteMd3(spec).bytes);
  assetHandle_t h = RE_RegisterModel("models/five.md3");
  ASSERT_NE(h, 0);
  struct Case {
    int flags, frame, previous, wantFrame, wantPrevious;
    bool message;
  } cases[] = {
      {REF_WRAP_FRAMES, 7, 6, 2, 1, false},
      {0, 5, 4, 0, 0, true},
      {0, 3, -1, 0, 0, true},
      {0, 4, 3, 4, 3, false},
  };
  for (const Case &c : cases) {
    // Discards what registration or the case before printed, so a message found later belongs to
    // this call.
    Printed();
    sceneEntity_t ent = Entity(h, 50);
    ent.e.renderFlags = c.flags;
    ent.e.frame = c.frame;
    ent.e.previousFrame = c.previous;
    Add(ent);
    EXPECT_EQ(ent.e.frame, c.wantFrame) << c.frame;
    EXPECT_EQ(ent.e.previousFrame, c.wantPrevious) << c.frame;
    auto printed = Printed();
    // The message gives the frames as they were requested, previous first, not the zeros that
    // replace them.
    std::string message = "R_AddMD3Surfaces: no such frame " + std::to_string(c.previous) + " to " +
                          std::to_string(c.frame) + " for 'models/five.md3'\n";
    bool found = false;
    for (auto &[level, text] : printed) found |= level == PRINT_DEVELOPER && text == message;
    EXPECT_EQ(found, c.message) << c.frame;
  }
}

TEST_F(ModelSurfaces, TheLevelFollowsDistanceAndBiasAndStartsAtZeroBehindTheEye) {
  Md3Spec spec = SmallMd3();
  spec.frames[0].mins = {-8, -8, -8};
  spec.frames[0].maxs = {8, 8, 8};
  // The corners of the box are 8 * sqrt(3), about 13.9, from its centre, so the sphere encloses
  // it.
  spec.frames[0].radius = 14;
  Write("models/lod.md3", WriteMd3(spec).bytes);
  // The files ending in _1 and _2 become levels 1 and 2 of the model registered under the plain
  // name.
  Write("models/lod_1.md3", WriteMd3(spec).bytes);
  Write("models/lod_2.md3", WriteMd3(spec).bytes);
  assetHandle_t h = RE_RegisterModel("models/lod.md3");
  ASSERT_EQ(R_ModelForHandle(h)->levelCount, 3);
  // The bias is added to the level chosen by distance and the sum is held to 0 to 2. Near with
  // bias 7 gives 2, far with bias 1 gives 2 rather than 3, and near with -3 gives 0. Behind the
  // eye the start is 0, so bias 1 gives 1.
  struct Case {
    float x;
    const char *bias;
    bool scaled;  // skips the sphere test, so a model behind the eye is drawn
    int level;
  } cases[] = {
      {20, "0", false, 0}, {20000, "0", false, 2}, {-10, "0", true, 0}, {20, "1", false, 1},
      {-10, "1", true, 1}, {20000, "1", false, 2}, {20, "7", false, 2}, {20, "-3", false, 0},
  };
  for (const Case &c : cases) {
    Cvar_SetString("r_lodbias", c.bias);
    tr.refdef.numDrawSurfs = 0;
    sceneEntity_t ent = Entity(h, c.x);
    ent.e.scaledAxes = c.scaled;
    // R_ChooseModelLevel is called here before Add, so the current model has to be set by hand.
    tr.currentModel = R_ModelForHandle(h);
    EXPECT_EQ(R_ChooseModelLevel(&ent), c.level) << c.x << " bias " << c.bias;
    // For unscaled entities the choice is also followed to the draw surface, whose address must
    // lie in the chosen level.
    if (!c.scaled) {
      Add(ent);
      EXPECT_EQ(LevelDrawn(), c.level) << c.x << " bias " << c.bias;
    }
  }
}

// The sphere is tested first and settles the matter when it is wholly inside or outside. When it
// is cut by a plane the box is tested as well, so one entity then raises two counters.
TEST_F(ModelSurfaces, CullingCountsSpheresAndBoxesAndDropsWhatIsOutside) {
  Write("models/box.md3", WriteMd3(SmallMd3()).bytes);
  assetHandle_t h = RE_RegisterModel("models/box.md3");
  struct Case {
    float x, y;
    int scaled, drawn, sphereIn, sphereClip, sphereOut, boxIn, boxClip, boxOut;
  } cases[] = {
      {50, 0, 0, 1, 1, 0, 0, 0, 0, 0},      // well inside
      {-50, 0, 0, 0, 0, 0, 1, 0, 0, 0},     // behind
      {50, 50.5f, 0, 1, 0, 1, 0, 0, 1, 0},  // on a side plane
      {50, 0, 1, 1, 0, 0, 0, 1, 0, 0},      // scaled axes: the box alone
      {-50, 0, 1, 0, 0, 0, 0, 0, 0, 1},
  };
  for (const Case &c : cases) {
    // The counters add up over calls, so they are cleared to show this entity alone.
    tr.pc = {};
    tr.refdef.numDrawSurfs = 0;
    sceneEntity_t ent = Entity(h, c.x);
    ent.e.origin[1] = c.y;
    ent.e.scaledAxes = c.scaled;
    Add(ent);
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " scaled " << c.scaled);
    EXPECT_EQ(tr.refdef.numDrawSurfs, c.drawn);
    EXPECT_EQ(tr.pc.c_sphere_cull_md3_in, c.sphereIn);
    EXPECT_EQ(tr.pc.c_sphere_cull_md3_clip, c.sphereClip);
    EXPECT_EQ(tr.pc.c_sphere_cull_md3_out, c.sphereOut);
    EXPECT_EQ(tr.pc.c_box_cull_md3_in, c.boxIn);
    EXPECT_EQ(tr.pc.c_box_cull_md3_clip, c.boxClip);
    EXPECT_EQ(tr.pc.c_box_cull_md3_out, c.boxOut);
  }
}

// A custom shader wins over the skin, and a skin over the surface's own list. The skin number
// picks from that list, and matters when neither of the others is set.
TEST_F(ModelSurfaces, ShadersComeFromTheCustomShaderTheSkinOrTheSurface) {
  Md3Spec spec = SmallMd3();
  spec.surfaces[0].shaders = {"models/test/first", "models/test/second"};
  Write("models/skinned.md3", WriteMd3(spec).bytes);
  Write("models/skinned.skin", "body,models/test/skinned\n");
  // This skin has no entry for "body", so the surface gets the default shader and a warning, not
  // the shader from its own list.
  Write("models/other.skin", "legs,models/test/legs\n");
  Write("models/missing.skin", "body,models/test/missing\n");
  // "missing" is left out on purpose: its shader keeps its name but draws a warning.
  for (const char *image : {"first", "second", "skinned", "custom", "legs"})
    WriteImage(std::string("models/test/") + image);
  assetHandle_t h = RE_RegisterModel("models/skinned.md3");
  assetHandle_t skin = RE_RegisterSkin("models/skinned.skin");
  assetHandle_t other = RE_RegisterSkin("models/other.skin");
  assetHandle_t missing = RE_RegisterSkin("models/missing.skin");
  assetHandle_t custom = RE_RegisterShaderName("models/test/custom");
  // With two shaders in the list, skin number 3 wraps to 3 % 2 = 1, the second. A negative number
  // takes the first instead of wrapping backwards.
  struct Case {
    int customShader, customSkin, skinNumber;
    const char *shader;
    bool warning;
  } cases[] = {
      {custom, skin, 1, "models/test/custom", false},
      {0, skin, 1, "models/test/skinned", false},
      {0, missing, 1, "models/test/missing", true},  // its image is missing
      {0, other, 0, "<default>", true},
      {0, 0, 1, "models/test/second", false},
      {0, 0, 3, "models/test/second", false},
      {0, 0, -1, "models/test/first", false},
  };
  for (const Case &c : cases) {
    // Registering the skins and shaders may have printed warnings too, so the log is emptied
    // before the call under test.
    Printed();
    tr.refdef.numDrawSurfs = 0;
    sceneEntity_t ent = Entity(h, 50);
    ent.e.customShader = c.customShader;
    ent.e.customSkin = c.customSkin;
    ent.e.skinNumber = c.skinNumber;
    Add(ent);
    ASSERT_EQ(tr.refdef.numDrawSurfs, 1);
    int entity, fog, light;
    shaderRecord_t *shader;
    R_UnpackSortKey(tr.refdef.drawSurfs[0].sort, &entity, &shader, &fog, &light);
    EXPECT_STREQ(shader->name, c.shader) << c.skinNumber;
    bool warned = false;
    for (auto &[level, text] : Printed())
      warned |= level == PRINT_DEVELOPER && text.rfind("WARNING: ", 0) == 0;
    EXPECT_EQ(warned, c.warning) << c.shader;
  }
}

TEST_F(ModelSurfaces, ShadowsFollowTheShadowModeThePersonalFlagAndFog) {
  Write("models/shadow.md3", WriteMd3(SmallMd3()).bytes);
  WriteImage("models/test/skin");
  assetHandle_t h = RE_RegisterModel("models/shadow.md3");
  const auto *md3 = (const md3Header_t *)R_ModelForHandle(h)->levels[0];
  const auto *surface = (const md3Surface_t *)((const byte *)md3 + md3->ofsSurfaces);
  const shaderRecord_t *opaque = R_GetShaderByHandle(
      ((const md3Shader_t *)((const byte *)surface + surface->ofsShaders))->shaderIndex);
  ASSERT_EQ(opaque->sort, 3);
  // Entry 0 stays empty because fog number 0 means no fog. Entry 1 is a box from 40 to 60 in x and
  // 10 to either side in y and z, which encloses the model at x = 50.
  worldFog_t fogs[2] = {};
  fogs[1].bounds[0][0] = 40;
  fogs[1].bounds[1][0] = 60;
  for (int j = 1; j < 3; j++) fogs[1].bounds[0][j] = -10, fogs[1].bounds[1][j] = 10;
  // The wanted shaders are listed in the order they are added, with nullptr for the surface's own.
  // A personal model (REF_MIRROR_ONLY) adds no surface of its own here: in mode 2 it has no shadow
  // either, while in mode 3 its projected shadow remains. Fog suppresses the projected shadow but
  // not the surface.
  struct Case {
    const char *shadows;
    int flags;
    bool inFog;
    std::vector<const shaderRecord_t *> want;
  } cases[] = {
      {"2", 0, false, {tr.shadowShader, nullptr}},
      {"2", REF_NO_SHADOW, false, {nullptr}},
      {"2", REF_MIRROR_ONLY, false, {}},
      {"3", REF_SHADOW_PLANE | REF_MIRROR_ONLY, false, {tr.projectionShadowShader}},
      {"3", REF_SHADOW_PLANE, true, {nullptr}},
  };
  for (const Case &c : cases) {
    Cvar_SetString("cg_shadows", c.shadows);
    tr.refdef.numDrawSurfs = 0;
    if (c.inFog) UseFogs(fogs, 2);
    sceneEntity_t ent = Entity(h, 50);
    ent.e.renderFlags = c.flags;
    Add(ent);
    // The fogs are dropped before any assertion can leave the test, since they live on its stack.
    DropFogs();
    SCOPED_TRACE(testing::Message() << c.shadows << " flags " << c.flags);
    ASSERT_EQ(tr.refdef.numDrawSurfs, (int)c.want.size());
    for (size_t i = 0; i < c.want.size(); i++) {
      int entity, fog, light;
      shaderRecord_t *shader;
      R_UnpackSortKey(tr.refdef.drawSurfs[i].sort, &entity, &shader, &fog, &light);
      EXPECT_EQ(shader, c.want[i] ? c.want[i] : opaque);
      // Shadow surfaces are filed under fog 0, and the surface itself under the fog it stands in.
      EXPECT_EQ(fog, c.want[i] ? 0 : (c.inFog ? 1 : 0));
    }
  }
}

TEST_F(ModelSurfaces, PerPixelLightsGatherTheSurfacesTheyReach) {
  Write("models/lit.md3", WriteMd3(SmallMd3()).bytes);
  WriteImage("models/test/skin");
  assetHandle_t h = RE_RegisterModel("models/lit.md3");
  const auto *md3 = (const md3Header_t *)R_ModelForHandle(h)->levels[0];
  // A surface starts with its kind, and the light lists hold pointers of that type, so the cast
  // allows a direct comparison below.
  auto *surface = (surfaceKind_t *)((const byte *)md3 + md3->ofsSurfaces);
  shaderRecord_t *shader = R_GetShaderByHandle(
      ((const md3Shader_t *)((const byte *)surface + ((const md3Surface_t *)surface)->ofsShaders))
          ->shaderIndex);
  // The model's box is (-1, -1, -1) to (1, 1, 1) at x = 50.
  auto point = [](float x, float y, float radius) {
    dlight_t light{};
    light.origin[0] = x;
    light.origin[1] = y;
    light.radius = radius;
    return light;
  };
  // The nearest face of the box is at y = 1, so a light at y = 5 is 4 away: radius 4.5 reaches it
  // and 3.5 does not. The last light ends at x = 30, well short of the face at 49.
  dlight_t lights[4] = {point(50, 5, 4.5f), point(50, 5, 3.5f), point(50, -20, 4),
                        point(20, 0, 10)};
  // Both ends of the capsule are 19 from the box, far beyond its radius of 4, so it is found only
  // if the segment between them is tested.
  lights[2].linear = 1;  // a capsule from (50, -20) across the model to (50, 20)
  lights[2].origin2[0] = 50;
  lights[2].origin2[1] = 20;
  const std::vector<int> reaching = {1, 0, 1, 0};
  struct Case {
    const char *label, *mode;
    int lightingStage, flags;
    bool gathered;
  } cases[] = {
      {"lit per pixel", "2", 0, 0, true},
      {"lit by vertex", "1", 0, 0, false},
      {"no light-pass stage", "2", -1, 0, false},
      {"personal model", "2", 0, REF_MIRROR_ONLY, false},
  };
  // The cases change the registered shader record itself, so its stage is kept and put back at the
  // end.
  const int savedStage = shader->lightingStage;
  for (const Case &c : cases) {
    Cvar_SetString("r_dlightMode", c.mode);
    shader->lightingStage = c.lightingStage;
    // The lists hang on the lights and would otherwise carry surfaces over from the case before.
    for (dlight_t &light : lights) light.head = light.tail = nullptr;
    tr.viewParms.lights = lights;
    tr.viewParms.lightCount = 4;
    tr.refdef.numLitSurfs = 0;
    sceneEntity_t ent = Entity(h, 50);
    ent.e.renderFlags = c.flags;
    Add(ent);
    for (int i = 0; i < 4; i++) {
      const bool lit = c.gathered && reaching[i];
      EXPECT_EQ(lights[i].head != nullptr, lit) << c.label << ", light " << i;
      if (lights[i].head) {
        EXPECT_EQ(lights[i].head->surface, surface) << c.label;
        // The model's one surface must be linked once, not repeated.
        EXPECT_EQ(lights[i].head->next, nullptr) << c.label;
      }
    }
    EXPECT_EQ(r_scene.currentLight, nullptr) << "the gathering light is restored";
  }
  shader->lightingStage = savedStage;
  // The view must not keep a pointer to the local array once the test returns.
  tr.viewParms.lights = nullptr;
  tr.viewParms.lightCount = 0;
  Cvar_SetString("r_dlightMode", "1");
}

TEST_F(ModelSurfaces, AnMdrBarBendsAsItsLerpedBonesSay) {
  Write("models/bar.mdr", WriteMdr(MdrBar(false)).bytes);
  assetHandle_t h = RE_RegisterModel("models/bar.mdr");
  ASSERT_EQ(R_ModelForHandle(h)->kind, MOD_MDR);
  sceneEntity_t ent = Entity(h, 50);
  R_SetupEntityOrientation(&ent, &tr.viewParms, &tr.orientation);
  tr.currentModel = R_ModelForHandle(h);
  // MDR models have their own producer, so Add, which calls the MD3 one, is not used.
  R_MDRAddAnimSurfaces(&ent);
  ASSERT_EQ(tr.refdef.numDrawSurfs, 1);
  surfaceKind_t *surface = tr.refdef.drawSurfs[0].surface;
  ASSERT_EQ(*surface, SF_MDR);

  // The tip hangs 8 units out from bone 1, which frame 1 turns by 90
  // degrees about z; the joint is shared half and half.
  struct Case {
    // The back-lerp is the weight of the previous frame. Half of (16, 0, 0) and half of (8, 8, 0)
    // give (12, 4, 0), a point on the straight line between them and not on the arc, because the
    // blended bones are not normalised. With equal frames the weight does not matter.
    int frame, previous;
    float backLerp;
    Vec3 tip;
  } cases[] = {
      {0, 0, 0.5f, {16, 0, 0}}, {1, 1, 0.7f, {8, 8, 0}}, {1, 0, 0.5f, {12, 4, 0}},
      {1, 0, 0, {8, 8, 0}},     {0, 1, 1, {8, 8, 0}},
  };
  const sceneEntity_t *savedEntity = backEnd.currentEntity;
  for (const Case &c : cases) {
    sceneEntity_t drawn = ent;
    drawn.e.frame = c.frame;
    drawn.e.previousFrame = c.previous;
    drawn.e.backLerp = c.backLerp;
    // The tessellator gets nothing but the surface and finds the frames through the current
    // entity. That points to a local of this loop, so the old pointer is restored afterwards.
    backEnd.currentEntity = &drawn;
    tess.numVertexes = 5;  // indexes follow what the batch holds already
    tess.numIndexes = 0;
    tess.needsNormal = 1;
    rb_tessFuncs[SF_MDR](surface);
    SCOPED_TRACE(testing::Message() << c.frame << " from " << c.previous);
    ASSERT_EQ(tess.numVertexes, 8);
    ASSERT_EQ(tess.numIndexes, 3);
    EXPECT_EQ(tess.indexes[0], 5u);
    EXPECT_EQ(tess.indexes[2], 7u);
    // The root and the joint stay put in every case: the joint sits where bone 1 turns, so both of
    // its weights lead to (8, 0, 0).
    const float want[3][3] = {{0, 0, 0}, {8, 0, 0}, {c.tip[0], c.tip[1], c.tip[2]}};
    for (int v = 0; v < 3; v++)
      for (int j = 0; j < 3; j++) {
        EXPECT_NEAR(tess.xyz[5 + v][j], want[v][j], 1e-4) << v;
        // The turn is about z, so normals along z are unchanged by any blend.
        EXPECT_NEAR(tess.normal[5 + v][j], j == 2 ? 1 : 0, 1e-4) << v;
      }
  }
  backEnd.currentEntity = savedEntity;
  tess.numVertexes = tess.numIndexes = 0;
  tess.needsNormal = 0;
}

TEST_F(ModelSurfaces, AnMdrFrameOutOfRangeFallsBackToZero) {
  Write("models/bar.mdr", WriteMdr(MdrBar(true)).bytes);
  assetHandle_t h = RE_RegisterModel("models/bar.mdr");
  sceneEntity_t ent = Entity(h, 50);
  // The bar has frames 0 and 1, so 2 is the first bad one. The previous frame 1 is valid but is
  // reset along with it.
  ent.e.frame = 2;
  ent.e.previousFrame = 1;
  R_SetupEntityOrientation(&ent, &tr.viewParms, &tr.orientation);
  tr.currentModel = R_ModelForHandle(h);
  Printed();
  R_MDRAddAnimSurfaces(&ent);
  EXPECT_EQ(ent.e.frame, 0);
  EXPECT_EQ(ent.e.previousFrame, 0);
  bool found = false;
  for (auto &[level, text] : Printed())
    found |= text == "R_MDRAddAnimSurfaces: no such frame 1 to 2 for 'models/bar.mdr'\n";
  EXPECT_TRUE(found);
  // The fallback still draws the model, in frame 0.
  EXPECT_EQ(tr.refdef.numDrawSurfs, 1);
}

}  // namespace
}  // namespace xorm_test
