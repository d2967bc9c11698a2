// MDR models: frames decompressed on loading, levels and surfaces packed
// into one block, bone decompression, tags from bone matrices and bounds.
#include <cmath>
#include <cstring>

#include "renderer/tr_model_fixture.h"

namespace xorm_test {
namespace {

using MdrLoad = AssetTest;

// The same spec is written twice, plain and compressed, and both must give the same offsets, names
// and walk through the block. The one difference allowed is the frame name, which comes back empty
// from the compressed form.
TEST_F(MdrLoad, CompressedAndPlainFilesConvertToTheSameLayout) {
  MdrSpec spec = MdrBar(false);
  spec.levels[0][0].name = "Bar_Upper";
  // Copied after the rename, so all three surfaces are expected under one lower-cased name and one
  // shader.
  spec.levels.push_back({spec.levels[0][0], spec.levels[0][0]});  // a second level of two
  // Marks the last surface by its first index, 2 instead of 0, so a walk that lands on the wrong
  // surface is noticed below.
  spec.levels[1][1].triangles = {{2, 1, 0}, {0, 1, 2}};
  WriteImage("models/test/bar");
  for (bool compressed : {false, true}) {
    spec.compressed = compressed;
    const std::string name = compressed ? "models/packed.mdr" : "models/plain.mdr";
    Write(name, WriteMdr(spec).bytes);
    const modelRecord_t *model = R_ModelForHandle(RE_RegisterModel(name.c_str()));
    ASSERT_EQ(model->kind, MOD_MDR) << name;
    EXPECT_EQ(model->levelCount, 2);
    const auto *mdr = (const mdrHeader_t *)model->modelData;
    EXPECT_EQ(mdr->ofsFrames, 104);
    EXPECT_EQ(mdr->numBones, 2);
    // The bent frame's second bone, exact or to the compression's steps.
    const float *bone = &MdrFrame(mdr, 1)->bones[1].matrix[0][0];
    const BoneMatrix &written = spec.frames[1].bones[1];
    // The rotation step of 1/32766, about 0.00003, fits this tolerance. The translation step of
    // 1/64, about 0.016, does not, so the bar's bone positions have to be multiples of 1/64.
    for (int i = 0; i < 12; i++) EXPECT_NEAR(bone[i], written[i], 1e-4) << name << " " << i;
    EXPECT_STREQ(MdrFrame(mdr, 1)->name, compressed ? "" : "bent");

    // Offsets count from the structure that holds them: levels from the header, surfaces from
    // their level, vertices and triangles from their surface.
    const auto *lod = (const mdrLOD_t *)((const byte *)mdr + mdr->ofsLODs);
    for (int l = 0; l < 2; l++) {
      const auto *surf = (const mdrSurface_t *)((const byte *)lod + lod->ofsSurfaces);
      for (int i = 0; i < lod->numSurfaces; i++) {
        EXPECT_EQ(surf->ident, SF_MDR);
        EXPECT_STREQ(surf->name, "bar_upper");
        // The surface lies after the header, so this offset is negative.
        EXPECT_EQ((const byte *)surf + surf->ofsHeader, (const byte *)mdr);
        EXPECT_EQ(surf->ofsVerts, 168);
        EXPECT_STREQ(R_GetShaderByHandle(surf->shaderIndex)->name, "models/test/bar");
        const auto *v = (const mdrVertex_t *)((const byte *)surf + surf->ofsVerts);
        // A vertex ends with as many weights as it has, so vertices differ in size and cannot be
        // indexed. The address just past the last weight of vertex 0 is vertex 1.
        v = (const mdrVertex_t *)&v->weights[v->numWeights];  // the joint vertex
        ASSERT_EQ(v->numWeights, 2);
        EXPECT_EQ(v->weights[1].boneIndex, 1);
        EXPECT_FLOAT_EQ(v->weights[0].offset[0], 8);
        const auto *tri = (const mdrTriangle_t *)((const byte *)surf + surf->ofsTriangles);
        EXPECT_EQ(tri[0].indexes[0], l == 1 && i == 1 ? 2 : 0);
        surf = (const mdrSurface_t *)((const byte *)surf + surf->ofsEnd);
      }
      lod = (const mdrLOD_t *)((const byte *)lod + lod->ofsEnd);
    }
    const auto *tags = (const mdrTag_t *)((const byte *)mdr + mdr->ofsTags);
    // The end of the last level has to meet the tags exactly, which checks every ofsEnd used on
    // the way.
    EXPECT_EQ((const byte *)lod, (const byte *)tags);
    EXPECT_STREQ(tags[1].name, "tag_root");
    EXPECT_LE(mdr->ofsEnd, model->dataSize);
  }
}

TEST_F(MdrLoad, BonesDecompressFromTwelveWords) {
  // Three translation words come first, then nine rotation words row by row. 32768 stands for
  // zero: 32832 gives 64 / 64 = 1 and 32640 gives -128 / 64 = -2, while rotations divide by 32766.
  // The extremes 0 and 65535 go slightly past -1 and 1 and are not clamped.
  const uint16_t words[12] = {32768 + 64,    32768 - 128, 32768, 32768 + 32766, 32768, 32768, 32768,
                              32768 - 32766, 32768,       0,     32768,         65535};
  byte in[24];
  // The low byte goes first, whatever the byte order of the host.
  for (int i = 0; i < 12; i++) in[2 * i] = (byte)words[i], in[2 * i + 1] = (byte)(words[i] >> 8);
  float m[3][4];
  R_DecompressMDRBone(m, in);
  const float expected[3][4] = {
      {1, 0, 0, 1}, {0, -1, 0, -2}, {-32768.0f / 32766, 0, 32767.0f / 32766, 0}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(m[r][c], expected[r][c]) << r << c;
}

TEST_F(MdrLoad, TagsFollowTheirBoneAndExtentsAreFrameZeros) {
  MdrSpec spec = MdrBar(false);
  spec.frames[0].mins = {-1, -2, -3};
  spec.frames[0].maxs = {17, 2, 3};
  Write("models/bar.mdr", WriteMdr(spec).bytes);
  assetHandle_t handle = RE_RegisterModel("models/bar.mdr");
  ASSERT_GT(handle, 0);
  orientation_t tag;
  // Bone 1 turns a quarter about z between the frames: half-way its axes
  // lie at 45 degrees, normalised.
  ASSERT_EQ(RE_InterpolateTag(&tag, handle, 0, 1, 0.5f, "tag_tip"), 1);
  // Axis 0 goes from (1, 0, 0) to (0, 1, 0). The mean (0.5, 0.5, 0) has length 0.707, and dividing
  // by that gives 0.707 for both parts.
  const float h = std::sqrt(0.5f);
  EXPECT_FLOAT_EQ(tag.origin[0], 8);
  EXPECT_NEAR(tag.axis[0][0], h, 1e-6);
  EXPECT_NEAR(tag.axis[0][1], h, 1e-6);
  EXPECT_NEAR(tag.axis[1][0], -h, 1e-6);
  EXPECT_FLOAT_EQ(tag.axis[2][2], 1);
  // Frames out of range are clamped to the first and last.
  ASSERT_EQ(RE_InterpolateTag(&tag, handle, -4, 7, 1.0f, "tag_tip"), 1);
  EXPECT_NEAR(tag.axis[0][1], 1, 1e-6);
  // Tag names are case-sensitive. A miss also overwrites the result with identity axes and a zero
  // origin, where the call before had left a turned axis.
  EXPECT_EQ(RE_InterpolateTag(&tag, handle, 0, 1, 0.5f, "tag_TIP"), 0);
  EXPECT_FLOAT_EQ(tag.axis[0][0], 1);
  EXPECT_FLOAT_EQ(tag.origin[0], 0);

  md3Tag_t found;
  const auto *mdr = (const mdrHeader_t *)R_ModelForHandle(handle)->modelData;
  // The tag is built from the bone matrix into the caller's storage, hence the returned pointer is
  // that of the argument.
  ASSERT_EQ(R_FindMDRTag(mdr, 1, "tag_tip", &found), &found);
  EXPECT_STREQ(found.name, "tag_tip");
  EXPECT_FLOAT_EQ(found.axis[0][1], 1);  // axis i is column i of the bone matrix
  EXPECT_FLOAT_EQ(found.axis[1][0], -1);

  vec3_t mins, maxs;
  RE_ModelExtents(handle, mins, maxs);
  EXPECT_EQ(std::vector<float>(mins, mins + 3), (std::vector<float>{-1, -2, -3}));
  EXPECT_EQ(std::vector<float>(maxs, maxs + 3), (std::vector<float>{17, 2, 3}));
}

}  // namespace
}  // namespace xorm_test
