// IQM models: the loader's checks in their order, the converted block
// (meshes, distinct blends, the bind-pose skeleton, poses, bounds), pose
// interpolation and joint tags.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "renderer/tr_model_fixture.h"
#include "support/byte_mutation.h"

namespace xorm_test {
namespace {

// Builds small models from a description, writes them to bytes, damages some on the way, and
// checks what the loader and the pose, tag and bounds queries make of them. Most tests start from
// the same three-joint arm, change it, and pass the bytes to R_LoadIQM with a cleared record;
// others write a file and go through registration, which yields a handle for tag queries. Refusal
// is judged by the record's kind together with the exact warning text. Messages gather in the
// fixture between calls, so a test that compares them must first discard what came before.
class IqmLoad : public AssetTest {
 protected:
  // Loads the bytes into a fresh record; the warnings printed.
  std::string Load(const std::string &bytes, modelRecord_t *model) {
    *model = {};
    // Throws away messages from earlier loads, so that the warnings returned below belong to this
    // load alone.
    Printed();
    std::string copy = bytes;  // the loader reads the buffer it is given only
    int loaded = R_LoadIQM(model, copy.data(), (int)copy.size(), "models/q.iqm");
    // The return value and the record must agree: a caller may test either one to learn whether
    // the load succeeded.
    EXPECT_EQ(loaded != 0, model->kind == MOD_IQM);
    std::string warnings;
    for (auto &[level, text] : Printed())
      if (level == PRINT_WARNING) warnings += text;
    return warnings;
  }
  const iqmModel_t *Loaded(const IqmSpec &spec) {
    // Static, so one record serves all calls and the next call clears it. The result is null if
    // the loader left modelData unset, so callers assert on it before reading through it.
    static modelRecord_t model;
    std::string warnings = Load(WriteIqm(spec).bytes, &model);
    EXPECT_EQ(warnings, "");
    return (const iqmModel_t *)model.modelData;
  }
};

using Patch = std::function<void(IqmSpec &, ModelFile &)>;

// The file offset of a header field's value plus extra.
int Field(const ModelFile &f, int header, int extra = 0) { return f.Int(header) + extra; }

// Each row starts from a fresh arm, so its edit is the only departure from a model that loads.
// Rows with an empty warning and loads false are refusals that must stay silent, since the text is
// compared exactly.
TEST_F(IqmLoad, EachCheckRefusesInItsOrder) {
  const std::string verts = "R_LoadIQM: models/q.iqm has more than 999 verts on ";
  const std::string tris = "R_LoadIQM: models/q.iqm has more than 1999 triangles on ";
  // Replaces the whole model with one mesh of the given size. The skeleton has to go as well: the
  // new arrays hold no blend indexes or weights, and a model with joints but no blends is refused
  // for that reason instead.
  auto big = [](int vertices, int triangles, const char *name) {
    return [=](IqmSpec &s, ModelFile &) {
      std::vector<Vec3> points(vertices, Vec3{1, 2, 3});
      s.arrays.clear();
      IqmAddGeometry(s, points);
      s.joints.clear();
      s.poses.clear();
      s.frameData.clear();
      // All triangles repeat vertices 0, 1 and 2, so the triangle count can grow to 2000 with only
      // three vertices and no index is out of range.
      s.triangles.assign(triangles, {0, 1, 2});
      s.meshes = {{name, "m", 0, (uint32_t)vertices, 0, (uint32_t)triangles}};
    };
  };
  // Changes only the declared format and component count. The arm's arrays stand in the order
  // positions, texture coordinates, normals, blend indexes, blend weights, which is what the index
  // in the rows below refers to.
  auto array = [](int index, uint32_t format, uint32_t size) {
    return [=](IqmSpec &s, ModelFile &) {
      s.arrays[index].format = format;
      s.arrays[index].size = size;
    };
  };
  auto set = [](int at, int32_t value) {
    return [=](IqmSpec &, ModelFile &f) { f.SetInt(at, value); };
  };
  // Poses are dropped because their number must be zero or equal to the joints; otherwise the
  // 128-joint row would be refused for the mismatch. Joints added to the arm's three hang from
  // joint 0, which keeps parents ahead of children.
  auto joints = [](int count) {
    return [=](IqmSpec &s, ModelFile &) {
      s.poses.clear();
      s.frameData.clear();
      s.joints.resize(count, IqmJointSpec{"j", 0});
    };
  };
  const struct {
    const char *label;
    Patch before, after;  // on the description, then on the written bytes
    std::string warning;
    bool loads;
  } cases[] = {
      {"good", nullptr, nullptr, "", true},
      {"123 bytes", nullptr, [](IqmSpec &, ModelFile &f) { f.bytes.resize(123); }, "", false},
      {"a wrong magic byte", nullptr, [](IqmSpec &, ModelFile &f) { f.bytes[14] = 'm'; }, "",
       false},
      {"version 1", nullptr, set(iqm::kVersion, 1),
       "R_LoadIQM: models/q.iqm is a unsupported IQM version (1), only version 2 is "
       "supported.\n",
       false},
      {"file size one too large", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(iqm::kFileSize, (int)f.bytes.size() + 1); }, "",
       false},
      {"128 joints", joints(128), nullptr, "", true},
      {"129 joints", joints(129), nullptr,
       "R_LoadIQM: models/q.iqm has more than 128 joints (129).\n", false},
      {"999 vertices and 1999 triangles", big(999, 1999, "big"), nullptr, "", true},
      {"1000 vertices", big(1000, 1, "big"), nullptr, verts + "big (1000).\n", false},
      {"2000 triangles", big(3, 2000, "big"), nullptr, tris + "big (2000).\n", false},
      {"a name outside the text", big(1000, 1, "big"),
       [](IqmSpec &, ModelFile &f) { f.SetInt(Field(f, iqm::kOfsMeshes), 1 << 20); },
       verts + "a surface (1000).\n", false},
      {"short positions", array(0, IQM_SHORT, 3), nullptr, "", false},
      {"half-float texture coordinates", array(1, IQM_HALF, 2), nullptr, "", false},
      {"texture coordinates of size 3", array(1, IQM_FLOAT, 3), nullptr, "", false},
      {"byte positions", array(0, IQM_UBYTE, 3), nullptr, "", false},
      {"no normals", [](IqmSpec &s, ModelFile &) { s.arrays[2].type = 9; }, nullptr,
       "R_LoadIQM: models/q.iqm is missing IQM_POSITION, IQM_NORMAL, and/or IQM_TEXCOORD "
       "array.\n",
       false},
      {"joints without blend weights", [](IqmSpec &s, ModelFile &) { s.arrays.pop_back(); },
       nullptr,
       "R_LoadIQM: models/q.iqm is missing IQM_BLENDINDEXES and/or IQM_BLENDWEIGHTS array.\n",
       false},
      {"two poses for three joints", [](IqmSpec &s, ModelFile &) { s.poses.pop_back(); }, nullptr,
       "R_LoadIQM: models/q.iqm has 2 poses and 3 joints, must have the same number or 0 "
       "poses\n",
       false},
      {"a triangle index at the vertex count", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(Field(f, iqm::kOfsTriangles, 8), 3); }, "", false},
      {"a mesh past the vertices", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(Field(f, iqm::kOfsMeshes, 12), 4); }, "", false},
      {"a joint parent after the joint", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(Field(f, iqm::kOfsJoints, 48 + 4), 2); }, "", false},
      {"a joint parent of itself", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(Field(f, iqm::kOfsJoints, 4), 0); }, "", false},
      {"bounds past the file", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(iqm::kOfsBounds, (int)f.bytes.size() - 8); }, "",
       false},
      // What the data needs beyond the checks above.
      {"a blend joint past the count", [](IqmSpec &s, ModelFile &) { s.arrays[3].data[8] = 3; },
       nullptr, "", false},
      {"a triangle outside its mesh",
       [](IqmSpec &s, ModelFile &) {
         s.triangles.push_back({0, 1, 2});
         // Mesh "a" owns vertices 0 and 1, mesh "b" only vertex 2, yet both triangles use 0, 1 and
         // 2. The indexes are valid for the model of three vertices and wrong only for their
         // meshes.
         s.meshes = {{"a", "m", 0, 2, 0, 1}, {"b", "m", 2, 1, 1, 1}};
       },
       nullptr, "", false},
      {"meshes sharing vertices",
       [](IqmSpec &s, ModelFile &) {
         s.triangles.push_back({0, 1, 2});
         // The triangles are split properly but both meshes claim vertices 0 to 2. A vertex has a
         // single entry in blendNumbers, which must fall in the blend range of the mesh that owns
         // it, so it cannot serve two meshes.
         s.meshes = {{"a", "m", 0, 3, 0, 1}, {"b", "m", 0, 3, 1, 1}};
       },
       nullptr, "", false},
      {"frame data cut short", nullptr,
       [](IqmSpec &, ModelFile &f) { f.SetInt(iqm::kNumFrames, 5); }, "", false},
      {"a joint name running off the text", nullptr,
       [](IqmSpec &, ModelFile &f) {
         // The text block ends inside "tip".
         size_t tip = f.bytes.find(std::string("tip") + '\0', f.Int(iqm::kOfsText));
         // The search includes the terminator, so it finds the whole name "tip". Counting two
         // bytes past its start leaves "ti" as the end of the text, and the name has no terminator
         // inside the block.
         f.SetInt(iqm::kNumText, (int)tip - f.Int(iqm::kOfsText) + 2);
       },
       "", false},
  };
  for (const auto &c : cases) {
    IqmSpec spec = IqmArm();
    if (c.before) {
      // Patches share one signature. Those run before writing get an empty file, since no bytes
      // exist yet, and must touch only the description.
      ModelFile unused;
      c.before(spec, unused);
    }
    ModelFile f = WriteIqm(spec);
    if (c.after) c.after(spec, f);
    modelRecord_t model;
    EXPECT_EQ(Load(f.bytes, &model), c.warning) << c.label;
    EXPECT_EQ(model.kind == MOD_IQM, c.loads) << c.label;
  }
}

TEST_F(IqmLoad, TheBlockHoldsMeshesSkeletonPosesAndBounds) {
  IqmSpec spec = IqmArm();
  spec.bounds = {{{-1, -2, -3}, {4, 5, 6}}, {}, {}, {}};
  const iqmModel_t *m = Loaded(spec);
  ASSERT_NE(m, nullptr);
  // The order is vertices, triangles, frames, surfaces, joints, poses.
  EXPECT_EQ((std::vector<int>{m->numVertexes, m->numTriangles, m->numFrames, m->numSurfaces,
                              m->numJoints, m->numPoses}),
            (std::vector<int>{3, 1, 4, 1, 3, 3}));
  const iqmMesh_t &mesh = m->surfaces[0];
  EXPECT_EQ(mesh.kind, SF_IQM);
  EXPECT_STREQ(mesh.name, "arm");
  // Drawing is handed only the surface, so this back pointer is its way to the vertex and joint
  // arrays of the model.
  EXPECT_EQ(mesh.model, m);
  EXPECT_EQ(mesh.numBlends, 3);
  EXPECT_EQ(m->positions[6], 20);
  EXPECT_EQ(m->blendWeightFormat, IQM_UBYTE);
  // Blend data is reached in two steps: the vertex gives a blend number, and a blend has four
  // joint indexes. Vertex 2 is tied to joint 2, the tip.
  EXPECT_EQ(m->blendIndexes[4 * m->blendNumbers[2]], 2);
  EXPECT_EQ(m->colors, nullptr);
  // Joint names lie end to end, each with its terminator, so stepping over the first name and one
  // more byte reaches the second.
  EXPECT_STREQ(m->jointNames + strlen(m->jointNames) + 1, "elbow");
  // The tip's bind matrix in model space, and its inverse.
  EXPECT_FLOAT_EQ(m->jointMats[24 + 3], 20);
  // A joint takes 12 floats, three rows of four, so 24 is where joint 2 starts and 3 is the x
  // translation of its first row. The bind pose has no turn, so the inverse merely changes the
  // sign of 20.
  EXPECT_FLOAT_EQ(m->jointInvMats[24 + 3], -20);
  // Frame 2 turns the elbow by 60 degrees: rotation z = sin 30.
  EXPECT_NEAR(m->poses[2 * 3 + 1].rotate[2], 0.5f, 1e-4);
  // Poses are stored frame after frame, three to a frame, so 2 * 3 + 1 is the elbow in frame 2.
  // The 10 is its distance from the root, its parent, as poses are relative to the parent joint.
  EXPECT_FLOAT_EQ(m->poses[2 * 3 + 1].translate[0], 10);
  vec3_t b[2];
  R_IqmBounds(m, b);
  EXPECT_EQ(std::vector<float>(b[0], b[0] + 3), (std::vector<float>{-1, -2, -3}));
  EXPECT_EQ(std::vector<float>(b[1], b[1] + 3), (std::vector<float>{4, 5, 6}));
}

TEST_F(IqmLoad, BlendsAreDistinctPerMeshAndWideIndexesNarrowed) {
  IqmSpec spec;
  IqmAddGeometry(spec, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
  // Vertices 0, 1 and 3 share a blend; 2 and 4 another, 5 differs by a
  // weight alone. 32-bit indexes.
  spec.arrays.push_back(
      IqmInts(4, 4, {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}));
  spec.arrays.push_back(IqmFloats(5, 4, {1, 0, 0, 0, 1,   0,   0, 0, .5f,  .5f,  0, 0,
                                         1, 0, 0, 0, .5f, .5f, 0, 0, .25f, .75f, 0, 0}));
  spec.triangles = {{0, 1, 2}, {3, 4, 5}};
  // The meshes split the vertices into 0 to 2 and 3 to 5, so the blend shared by vertices 0, 1 and
  // 3 is used on both sides of the boundary.
  spec.meshes = {{"one", "m", 0, 3, 0, 1}, {"two", "m", 3, 3, 1, 1}};
  spec.joints = {{"a"}, {"b", 0, {1, 0, 0}}};
  const iqmModel_t *m = Loaded(spec);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->surfaces[0].numBlends, 2);
  EXPECT_EQ(m->surfaces[1].firstBlend, 2);
  EXPECT_EQ(m->surfaces[1].numBlends, 3);
  // Vertices 0 and 1 share blend 0 and vertex 2 has blend 1. Vertex 3 equals vertex 0 but gets its
  // own blend 2, because duplicates are merged only within a mesh; this keeps a mesh's blends in
  // one unbroken run from firstBlend.
  EXPECT_EQ((std::vector<int>(m->blendNumbers, m->blendNumbers + 6)),
            (std::vector<int>{0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(m->blendIndexes[4 * 1], 0);
  EXPECT_EQ(m->blendIndexes[4 * 1 + 1], 1);
  EXPECT_EQ(m->blendWeightsFloat[4 * 4 + 1], .75f);
  // No poses and no frames: the bind pose, and bounds from the vertices.
  EXPECT_EQ(m->poses, nullptr);
  ASSERT_NE(m->bounds, nullptr);
  EXPECT_EQ(std::vector<float>(m->bounds, m->bounds + 6), (std::vector<float>{0, 0, 0, 5, 0, 0}));
  // A wide index past the joints is refused before it is narrowed.
  spec.arrays[3] =
      IqmInts(4, 4, {1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 257, 0, 0});
  // Cut to eight bits, 257 becomes 1, a valid index for two joints, so a range test made after
  // narrowing would accept this model.
  modelRecord_t model;
  Load(WriteIqm(spec).bytes, &model);
  EXPECT_EQ(model.kind, MOD_BAD);
}

// The tip of the arm with the elbow turned by degrees.
Vec3 Tip(double degrees) {
  const double r = degrees * M_PI / 180;
  // The elbow sits at x = 10 and the forearm is 10 long: 0 degrees gives (20, 0, 0) and 90 degrees
  // gives (10, 10, 0).
  return {(float)(10 + 10 * std::cos(r)), (float)(10 * std::sin(r)), 0};
}

TEST_F(IqmLoad, TagsFollowTheInterpolatedPose) {
  Write("models/arm.iqm", WriteIqm(IqmArm()).bytes);
  assetHandle_t handle = RE_RegisterModel("models/arm.iqm");
  ASSERT_EQ(R_ModelForHandle(handle)->kind, MOD_IQM);
  const auto *m = (const iqmModel_t *)R_ModelForHandle(handle)->modelData;
  const struct {
    int start, end;
    float frac;
    double degrees;
  } cases[] = {
      {1, 2, 0.0f, 30}, {1, 2, 0.5f, 45}, {1, 2, 1.0f, 60},
      {0, 3, 0.5f, 45}, {3, 3, 0.3f, 90}, {-2, 9, 1.0f, 90},  // frames clamped to 0 and 3
  };
  for (const auto &c : cases) {
    orientation_t tag;
    // The fraction is the weight of the end frame. The frames turn the elbow by 0, 30, 60 and 90
    // degrees, so half-way from 0 to 3 is 45 degrees, the same as half-way from 1 to 2.
    ASSERT_EQ(RE_InterpolateTag(&tag, handle, c.start, c.end, c.frac, "tip"), 1);
    const Vec3 tip = Tip(c.degrees);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(tag.origin[k], tip[k], 2e-3) << c.degrees << " " << k;
    // The tip's axes turn with the elbow.
    EXPECT_NEAR(tag.axis[0][0], std::cos(c.degrees * M_PI / 180), 1e-4);
    EXPECT_NEAR(tag.axis[0][1], std::sin(c.degrees * M_PI / 180), 1e-4);
    // The tip vertex, weighted wholly to the tip joint, is skinned there.
    float poses[IQM_MAX_JOINTS * 12];
    // The frames are clamped here as the tag query clamps them, so both results describe the same
    // pose. The start frame goes in as the current one and the end frame as the old one, whose
    // weight is the last argument.
    R_IqmPoseMatrices(m, std::clamp(c.start, 0, 3), std::clamp(c.end, 0, 3), poses, c.frac);
    const float *p = poses + 24, *v = m->positions + 6;
    // These matrices carry bind-pose positions straight to posed ones, with the inverse bind
    // matrix already included, so the vertex at x = 20 must land on the tag's origin.
    for (int r = 0; r < 3; r++)
      EXPECT_NEAR(p[4 * r] * v[0] + p[4 * r + 1] * v[1] + p[4 * r + 2] * v[2] + p[4 * r + 3],
                  tag.origin[r], 1e-4);
  }
  // Back-lerp 0 is exactly the frame's pose.
  orientation_t lerped, exact;
  RE_InterpolateTag(&lerped, handle, 2, 1, 0.0f, "tip");
  RE_InterpolateTag(&exact, handle, 2, 2, 0.7f, "tip");
  // Compared bit for bit: neither a zero weight on frame 1 nor blending frame 2 with itself at 0.7
  // may leave a rounding difference.
  EXPECT_EQ(memcmp(&lerped, &exact, sizeof(exact)), 0);
  // An unknown name: 0, origin zero, identity axes.
  orientation_t none;
  // A fill pattern makes any field the query leaves unwritten show up in the comparison below.
  memset(&none, 0x55, sizeof(none));
  EXPECT_EQ(RE_InterpolateTag(&none, handle, 0, 1, 0.5f, "hand"), 0);
  orientation_t identity{};
  AxisSetIdentity(identity.axis);
  EXPECT_EQ(memcmp(&none, &identity, sizeof(none)), 0);
}

TEST_F(IqmLoad, OppositeRotationsInterpolateTheShortWay) {
  // One joint turned +20 degrees in frame 0 and -20 in frame 1, the second
  // stored negated (the dot product is negative): half-way is 0, not 180.
  IqmSpec spec = IqmArm();
  spec.joints = {{"root"}};
  IqmPoseSpec pose;
  // Only channels 5 and 6, the z and w of the rotation, come from the frame data. With offset -1
  // and scale 2/65535, code 0 decodes to -1 and code 65535 to 1.
  pose.mask = (1 << 5) | (1 << 6);
  pose.offset[5] = pose.offset[6] = -1;
  pose.scale[5] = pose.scale[6] = 2.0f / 65535;
  spec.poses = {pose};
  auto code = [](double v) { return (uint16_t)std::lround((v + 1) / 2 * 65535); };
  const double s = std::sin(10 * M_PI / 180), c = std::cos(10 * M_PI / 180);
  // A quaternion holds half the angle, hence 10 degrees for a turn of 20. Frame 1 holds (s, -c),
  // the same turn as (-s, c). Adding the frames as stored gives (2s, 0), a half turn; flipping one
  // sign first gives (0, 2c), no turn.
  spec.frameData = {code(s), code(c), code(s), code(-c)};
  spec.numFrames = 2;
  // Only joint 0 is left, so the arm's blend indexes of 1 and 2 would be past the joint count and
  // the model refused.
  spec.arrays[3] = IqmBytes(4, 1, 4, std::vector<uint8_t>(12, 0));
  const iqmModel_t *m = Loaded(spec);
  ASSERT_NE(m, nullptr);
  float poses[12];
  R_IqmPoseMatrices(m, 1, 0, poses, 0.5f);
  EXPECT_NEAR(poses[0], 1, 1e-3);  // cos of the half-way turn
  EXPECT_NEAR(poses[4], 0, 1e-3);  // sin
}

TEST_F(IqmLoad, WithoutPosesOrFramesTagsAreTheBindPose) {
  for (bool noPoses : {true, false}) {
    IqmSpec spec = IqmArm();
    if (noPoses) spec.poses.clear();
    // With poses kept but no frames, the second round has joints to animate and no data for them.
    // Frames 3 and -1 asked for below then have no valid range to be clamped to.
    spec.numFrames = 0;
    spec.frameData.clear();
    modelRecord_t model;
    ASSERT_EQ(Load(WriteIqm(spec).bytes, &model), "");
    orientation_t tag;
    ASSERT_EQ(R_IqmTag(&tag, model.modelData, 3, -1, "tip", 0.5f), 1);
    EXPECT_FLOAT_EQ(tag.origin[0], 20) << noPoses;
    EXPECT_FLOAT_EQ(tag.axis[0][0], 1) << noPoses;
    // Bounds come from the vertices of a model without frames.
    vec3_t b[2];
    R_IqmBounds(model.modelData, b);
    EXPECT_EQ(b[1][0], 20);
  }
}

TEST_F(IqmLoad, ARegisteredFileThatFailsIsReported) {
  std::string bytes = WriteIqm(IqmArm()).bytes;
  // The version follows the 16-byte magic and is little-endian, so this one byte turns it into 3.
  bytes[16] = 3;
  Write("models/bad.iqm", bytes);
  EXPECT_EQ(RE_RegisterModel("models/bad.iqm"), 0);
  std::string warnings;
  for (auto &[level, text] : Printed())
    if (level == PRINT_WARNING) warnings += text;
  EXPECT_EQ(warnings,
            "R_LoadIQM: models/bad.iqm is a unsupported IQM version (3), only version 2 is "
            "supported.\nR_RegisterIQM: couldn't load models/bad.iqm\n");
}

TEST_F(IqmLoad, SeededDamageLoadsSafelyOrIsRefused) {
  IqmSpec spec = IqmArm();
  spec.bounds.assign(4, {{-1, -1, -1}, {1, 1, 1}});
  spec.arrays.push_back(IqmBytes(6, 1, 4, std::vector<uint8_t>(12, 200)));
  const std::string good = WriteIqm(spec).bytes;
  // A fixed seed gives the same sequence of damage in each run, so a failing round can be
  // repeated.
  std::mt19937 rng(60);
  // Small counts, the limits and their neighbours, and values that turn negative when read as
  // signed or wrap when added to: 0xfffffff0 plus 16 is 0 in 32 bits.
  const std::vector<uint32_t> values = {
      0, 1, 2, 3, 4, 7, 124, 128, 129, 999, 1000, 0x7fffffff, 0x80000000, 0xffffffff, 0xfffffff0};
  int loaded = 0;
  for (int round = 0; round < 400; round++) {
    std::string damaged = MutateBytes(good, rng, values, 4);
    // On odd rounds one more byte is struck between offsets 16 and 123, the header behind the
    // magic, where counts and offsets lie.
    if (round % 2 && damaged.size() > 124) damaged[16 + rng() % 108] = (char)rng();
    modelRecord_t model;
    Load(damaged, &model);
    if (model.kind != MOD_IQM) continue;
    loaded++;
    const auto *m = (const iqmModel_t *)model.modelData;
    // Read what drawing and tags read.
    float poses[IQM_MAX_JOINTS * 12];
    R_IqmPoseMatrices(m, (int)(rng() % 5), 0, poses, 0.5f);
    orientation_t tag;
    R_IqmTag(&tag, m, (int)(rng() % 6) - 1, 1, "tip", 0.5f);
    sceneEntity_t entity{};
    entity.e.frame = (int)(rng() % 5);
    entity.e.backLerp = 0.5f;
    // The surface function receives only the surface and takes frame and backLerp from the current
    // entity. The entity is local to this round, so the pointer is reset to null once the surfaces
    // are done.
    backEnd.currentEntity = &entity;
    for (int s = 0; s < m->numSurfaces; s++) {
      // Starts each surface with an empty batch, so vertices do not pile up across surfaces and
      // rounds.
      tess.numVertexes = tess.numIndexes = 0;
      rb_tessFuncs[SF_IQM]((surfaceKind_t *)&m->surfaces[s]);
    }
    tess.numVertexes = tess.numIndexes = 0;
    backEnd.currentEntity = nullptr;
    // Volatile keeps the compiler from dropping the position reads, whose sum is otherwise unused.
    volatile float sum = 0;
    for (int s = 0; s < m->numSurfaces; s++) {
      const iqmMesh_t &mesh = m->surfaces[s];
      for (int t = mesh.firstTriangle; t < mesh.firstTriangle + mesh.numTriangles; t++)
        for (int k = 0; k < 3; k++) {
          const int v = m->triangles[3 * t + k];
          ASSERT_GE(v, mesh.firstVertex);
          ASSERT_LT(v, mesh.firstVertex + mesh.numVertexes);
          sum = sum + m->positions[3 * v];
          if (m->blendNumbers) {
            // Blend numbers count through the whole model, so the mesh's first blend is subtracted
            // to test the number against the mesh's own count.
            const int b = m->blendNumbers[v] - mesh.firstBlend;
            ASSERT_GE(b, 0);
            ASSERT_LT(b, mesh.numBlends);
            for (int j = 0; j < 4; j++)
              ASSERT_LT(m->blendIndexes[4 * (mesh.firstBlend + b) + j], m->numJoints);
          }
        }
    }
  }
  // If damage made all rounds fail to load, the reads above would not run and the test would prove
  // nothing.
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace xorm_test
