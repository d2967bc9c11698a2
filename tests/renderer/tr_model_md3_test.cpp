// MD3 models: detail levels from separate files, surface limits, names and
// shaders, and the tag and bounds queries.
#include <cmath>
#include <cstring>

#include "renderer/tr_model_fixture.h"
#include "renderer/tr_world.h"

namespace xorm_test {
namespace {

using Md3Load = AssetTest;

// Offsets in the loaded data are in bytes from the start of the structure that holds them, hence
// the byte cast. The level must be filled: a null slot is not checked for here.
const md3Surface_t *FirstSurface(const modelRecord_t *model, int level = 0) {
  const auto *md3 = (const md3Header_t *)model->levels[level];
  return (const md3Surface_t *)((const byte *)md3 + md3->ofsSurfaces);
}

// Levels load from the coarsest to the most detailed. In "failing", level 2 loads and level 1 does
// not, so the good file for level 0 is not used and all three slots show "two".
TEST_F(Md3Load, DetailLevelsFillEverySlotBelowTheCount) {
  // Each level's file is told apart by its surface's name.
  auto level = [](const char *surface) { return WriteMd3(SmallMd3(surface)).bytes; };
  std::string broken = level("x");
  broken[4] = 14;  // wrong version
  const struct {
    const char *base;
    std::vector<std::pair<int, std::string>> files;  // level, bytes
    int count;
    std::vector<std::string> surfaces;  // of slots 0 to count - 1
  } cases[] = {
      {"only", {{0, level("zero")}}, 1, {"zero"}},
      {"all",
       {{0, level("zero")}, {1, level("one")}, {2, level("two")}},
       3,
       {"zero", "one", "two"}},
      // The missing middle level takes the more detailed one.
      {"holed", {{0, level("zero")}, {2, level("two")}}, 3, {"zero", "zero", "two"}},
      {"coarse", {{1, level("one")}}, 2, {"one", "one"}},
      // A failing level stops the loop; it and the slots below it take the
      // most detailed level that loaded.
      {"failing", {{0, level("zero")}, {1, broken}, {2, level("two")}}, 3, {"two", "two", "two"}},
      {"failing0", {{0, broken}, {1, level("one")}}, 3, {"one", "one", "one"}},
  };
  for (const auto &c : cases) {
    for (auto &[lod, bytes] : c.files) {
      std::string name = std::string("models/") + c.base;
      // Level 0 has the plain name, and the others carry "_1" or "_2" before the extension.
      // Registration below is given the plain name alone, even in "coarse", where no such file
      // exists.
      if (lod) name += "_" + std::to_string(lod);
      Write(name + ".md3", bytes);
    }
    assetHandle_t handle = RE_RegisterModel((std::string("models/") + c.base + ".md3").c_str());
    ASSERT_GT(handle, 0) << c.base;
    const modelRecord_t *model = R_ModelForHandle(handle);
    EXPECT_EQ(model->kind, MOD_MESH);
    ASSERT_EQ(model->levelCount, c.count) << c.base;
    for (int i = 0; i < c.count; i++) {
      // Stops before FirstSurface would read through an empty slot.
      ASSERT_NE(model->levels[i], nullptr) << c.base << " slot " << i;
      EXPECT_STREQ(FirstSurface(model, i)->name, c.surfaces[i].c_str()) << c.base << " " << i;
    }
  }
}

TEST_F(Md3Load, NoLevelGivesTheDeveloperMessage) {
  EXPECT_EQ(RE_RegisterModel("models/none.md3"), 0);
  auto printed = Printed();
  // Has to be fatal, as taking the front of an empty list is undefined.
  ASSERT_FALSE(printed.empty());
  EXPECT_EQ(printed.front(),
            std::make_pair((int)PRINT_DEVELOPER, std::string("^3R_RegisterMD3: couldn't load "
                                                             "models/none.md3\n")));
}

TEST_F(Md3Load, SurfaceLimitsAre999VerticesAnd1999Triangles) {
  const struct {
    int vertices, triangles;
    std::string message;
  } cases[] = {
      {999, 1999, ""},
      {1000, 10, "R_LoadMD3: models/t.md3 has more than 999 verts on big (1000).\n"},
      {10, 2000, "R_LoadMD3: models/t.md3 has more than 1999 triangles on big (2000).\n"},
  };
  for (const auto &c : cases) {
    Md3Spec spec = SmallMd3();
    spec.surfaces.push_back(Md3Grid("big", c.vertices, c.triangles));
    Write("models/t.md3", WriteMd3(spec).bytes);
    // The cases share one path, so a record left from the case before would be found by its name
    // and the new bytes not read. Counting from 1 leaves record 0 in place, the handle returned on
    // failure.
    tr.numModels = 1;  // forget the earlier attempt
    Printed();
    assetHandle_t handle = RE_RegisterModel("models/t.md3");
    std::string warnings;
    for (auto &[level, text] : Printed())
      if (level == PRINT_WARNING) warnings += text;
    EXPECT_EQ(warnings, c.message) << c.vertices << " " << c.triangles;
    EXPECT_EQ(handle != 0, c.message.empty());
  }
}

TEST_F(Md3Load, SurfaceNamesAreLowerCasedAndLoseTheirLevelSuffix) {
  // The last two characters go when the one before last is an underscore and something remains in
  // front: "h_1" becomes "h" but "_1" is kept. The final character need not be a digit, and only
  // one suffix is cut, as "a_b_c" shows.
  const std::pair<const char *, const char *> cases[] = {
      {"head_1", "head"},   {"h_1", "h"},     {"ab", "ab"}, {"_1", "_1"},
      {"Torso_2", "torso"}, {"a_b_c", "a_b"}, {"", ""},
  };
  Md3Spec spec;
  for (auto &[name, stored] : cases) spec.surfaces.push_back(Md3Grid(name, 3, 1));
  // Terminated at its 64th byte before the suffix is cut.
  spec.surfaces[0].name = std::string(61, 'N') + "_1xyz";
  Write("models/names.md3", WriteMd3(spec).bytes);
  const modelRecord_t *model = R_ModelForHandle(RE_RegisterModel("models/names.md3"));
  ASSERT_EQ(model->kind, MOD_MESH);
  const md3Surface_t *s = FirstSurface(model);
  // The 64-byte field holds 61 letters, "_1" and an "x" in its last byte. The terminator replaces
  // the "x", which leaves "_1" at the end to be cut. Done in the other order, the suffix would not
  // be recognised.
  EXPECT_EQ(std::string(s->name), std::string(61, 'n'));
  for (size_t i = 1; i < std::size(cases); i++) {
    // The step to the next surface is counted from the current surface's own start, not from the
    // header. The loop begins at 1 because surface 0 was given a different name.
    s = (const md3Surface_t *)((const byte *)s + s->ofsEnd);
    // The identifier read from the file is overwritten with the surface kind, by which the
    // renderer picks its drawing function.
    EXPECT_EQ(s->ident, SF_MD3);
    EXPECT_STREQ(s->name, cases[i].second) << cases[i].first;
  }
}

TEST_F(Md3Load, SurfaceShadersAreLookedUpAndTagNamesTerminated) {
  Md3Spec spec = SmallMd3();
  spec.surfaces[0].shaders = {"models/test/one", "", "models/test/two.tga"};
  // The images are needed for the two named shaders to resolve to something other than the
  // default.
  WriteImage("models/test/one");
  WriteImage("models/test/two");
  // Fills the whole 64-byte name field and leaves no room for a terminator, so the loader must
  // overwrite the last character.
  Md3TagSpec tag{std::string(64, 't')};
  spec.tags = {{tag}};
  Write("models/shaded.md3", WriteMd3(spec).bytes);
  const modelRecord_t *model = R_ModelForHandle(RE_RegisterModel("models/shaded.md3"));
  ASSERT_EQ(model->kind, MOD_MESH);
  const md3Surface_t *s = FirstSurface(model);
  const auto *shaders = (const md3Shader_t *)((const byte *)s + s->ofsShaders);
  EXPECT_STREQ(R_GetShaderByHandle(shaders[0].shaderIndex)->name, "models/test/one");
  EXPECT_EQ(shaders[1].shaderIndex, 0) << "an empty name finds the default shader";
  // The name was written with ".tga", and the shader is found without the extension.
  EXPECT_STREQ(R_GetShaderByHandle(shaders[2].shaderIndex)->name, "models/test/two");
  const auto *md3 = (const md3Header_t *)model->levels[0];
  const auto *tags = (const md3Tag_t *)((const byte *)md3 + md3->ofsTags);
  EXPECT_EQ(strlen(tags[0].name), 63u);
}

// A model of two frames whose tag "tag_weapon" moves from (0, 0, 0) to
// (10, 0, 20) and turns from the identity to a quarter turn about z; the
// tag "tag_only" is in the first frame alone.
Md3Spec TaggedMd3() {
  Md3Spec spec = SmallMd3();
  Md3FrameSpec second;
  second.mins = {-2, -3, -4};
  second.maxs = {5, 6, 7};
  spec.frames.push_back(second);
  spec.frames[0].mins = {-1, -2, -3};
  spec.frames[0].maxs = {4, 5, 6};
  spec.surfaces[0] = Md3Grid("body", 4, 2, 2);
  Md3TagSpec start{"tag_weapon"}, end{"tag_weapon", {10, 0, 20}};
  end.axis = {Vec3{0, 1, 0}, Vec3{-1, 0, 0}, Vec3{0, 0, 1}};
  // The second tag has a different name in each frame. A query between the frames needs the tag in
  // both, so "tag_only" fails although frame 0 has it.
  spec.tags = {{start, Md3TagSpec{"tag_only"}}, {end, Md3TagSpec{"tag_other"}}};
  return spec;
}

TEST_F(Md3Load, TagsInterpolateBetweenFramesWithNormalisedAxes) {
  Write("models/tagged.md3", WriteMd3(TaggedMd3()).bytes);
  assetHandle_t handle = RE_RegisterModel("models/tagged.md3");
  ASSERT_GT(handle, 0);
  // Module memory need not be aligned: the answer is copied bytewise.
  alignas(8) byte memory[sizeof(orientation_t) + 1];
  // The buffer is aligned to 8, so one byte further is certain to be misaligned for floats. The
  // result is therefore copied out with memcpy before its fields are read.
  auto *out = (orientation_t *)(memory + 1);
  orientation_t tag;

  ASSERT_EQ(RE_InterpolateTag(out, handle, 0, 1, 0.5f, "tag_weapon"), 1);
  memcpy(&tag, out, sizeof(tag));
  EXPECT_FLOAT_EQ(tag.origin[0], 5);
  EXPECT_FLOAT_EQ(tag.origin[2], 10);
  // Half-way between (1, 0, 0) and (0, 1, 0) is (0.5, 0.5, 0), of length about 0.707. Scaled back
  // to unit length, both components become the square root of 0.5.
  const float h = std::sqrt(0.5f);
  EXPECT_NEAR(tag.axis[0][0], h, 1e-6);
  EXPECT_NEAR(tag.axis[0][1], h, 1e-6);
  EXPECT_NEAR(tag.axis[1][0], -h, 1e-6);
  EXPECT_NEAR(tag.axis[1][1], h, 1e-6);
  EXPECT_FLOAT_EQ(tag.axis[2][2], 1);

  const struct {
    int start, end;
    float frac;
    const char *name;
    int found;
    float x;  // origin x when found
  } cases[] = {
      {0, 0, 0.7f, "tag_weapon", 1, 0},
      {-3, 1, 1.0f, "tag_weapon", 1, 10},  // a negative frame is frame 0
      {0, 9, 1.0f, "tag_weapon", 1, 10},   // beyond the last: the last
      {-1, -1, 0.0f, "tag_weapon", 1, 0},
      {0, 1, 0.5f, "tag_only", 0, 0},
      {0, 1, 0.5f, "TAG_WEAPON", 0, 0},
      {0, 1, 0.5f, "tag_none", 0, 0},
  };
  for (const auto &c : cases) {
    // Refilled for each case, so an answer left over from the one before cannot pass for a new
    // one.
    memset(out, 0x55, sizeof(tag));
    EXPECT_EQ(RE_InterpolateTag(out, handle, c.start, c.end, c.frac, c.name), c.found)
        << c.name << " " << c.start;
    memcpy(&tag, out, sizeof(tag));
    EXPECT_FLOAT_EQ(tag.origin[0], c.x) << c.name << " " << c.start;
    if (!c.found) {
      orientation_t identity{};
      AxisSetIdentity(identity.axis);
      EXPECT_EQ(memcmp(&tag, &identity, sizeof(tag)), 0) << c.name;
    }
  }
}

TEST_F(Md3Load, ExtentsAreFrameZerosBoundsAndZeroForBadHandles) {
  Write("models/tagged.md3", WriteMd3(TaggedMd3()).bytes);
  assetHandle_t handle = RE_RegisterModel("models/tagged.md3");
  vec3_t mins, maxs;
  // Frame 1 has the larger box, from (-2, -3, -4) to (5, 6, 7), so a union over the frames or a
  // read of the wrong frame would show here.
  RE_ModelExtents(handle, mins, maxs);
  EXPECT_EQ(std::vector<float>(mins, mins + 3), (std::vector<float>{-1, -2, -3}));
  EXPECT_EQ(std::vector<float>(maxs, maxs + 3), (std::vector<float>{4, 5, 6}));
  // A brush model of the world answers with its bounds.
  worldSubmodel_t submodel{{{-8, -9, -10}, {11, 12, 13}}, nullptr, 0};
  // The record is filled by hand, without loading a world; the query needs just its kind and the
  // submodel it points to.
  modelRecord_t *brush = R_AllocModel();
  brush->kind = MOD_BRUSH;
  brush->brushModel = &submodel;
  RE_ModelExtents(brush->index, mins, maxs);
  EXPECT_EQ(std::vector<float>(mins, mins + 3), (std::vector<float>{-8, -9, -10}));
  EXPECT_EQ(std::vector<float>(maxs, maxs + 3), (std::vector<float>{11, 12, 13}));
  assetHandle_t failed = RE_RegisterModel("models/missing");
  // Covers zero, a negative handle, a failed registration, the first index past the last model,
  // and one far beyond it.
  for (assetHandle_t bad : {0, -1, failed, tr.numModels, 5000}) {
    // Preset to 9, so outputs that the call leaves alone are not taken for zeros.
    mins[0] = mins[1] = mins[2] = maxs[0] = maxs[1] = maxs[2] = 9;
    RE_ModelExtents(bad, mins, maxs);
    EXPECT_EQ(std::vector<float>(mins, mins + 3), (std::vector<float>{0, 0, 0})) << bad;
    EXPECT_EQ(std::vector<float>(maxs, maxs + 3), (std::vector<float>{0, 0, 0})) << bad;
  }
}

}  // namespace
}  // namespace xorm_test
