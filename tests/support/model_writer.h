// Builds model and font data files for the renderer's model tests, fuzz
// seeds and benchmarks: MD3 (frames with bounds, tags per frame, surfaces
// with shaders, triangles, texture coordinates and packed vertices for
// every frame), MDR (compressed or uncompressed frames, levels, weighted
// vertices, tags), IQM (text, meshes, vertex arrays of any type, format and
// size, triangles, joints, poses with channel masks, frame data, bounds)
// and font data files. The writers lay the bytes out from the published
// field offsets, not from the engine's records, and report where the
// records start so that a test can damage any count or offset.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace xorm_test {

using Vec3 = std::array<float, 3>;

// ---- MD3 ----

struct Md3FrameSpec {
  Vec3 mins{-1, -1, -1}, maxs{1, 1, 1}, origin{0, 0, 0};
  float radius = 1;
  std::string name = "frame";
};

struct Md3TagSpec {
  std::string name;
  Vec3 origin{0, 0, 0};
  std::array<Vec3, 3> axis{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
};

struct Md3SurfaceSpec {
  std::string name = "body";
  std::vector<std::string> shaders{"models/test/skin"};
  std::vector<std::array<int32_t, 3>> triangles;
  std::vector<std::array<float, 2>> st;      // per vertex
  std::vector<std::vector<Vec3>> positions;  // [frame][vertex], in units (1/64 steps)
  int16_t normal = 0;                        // the packed normal of every vertex
};

struct Md3Spec {
  std::string name = "test";
  std::vector<Md3FrameSpec> frames{Md3FrameSpec{}};
  std::vector<std::vector<Md3TagSpec>> tags;  // [frame][tag], the same count per frame
  std::vector<Md3SurfaceSpec> surfaces;
};

// Header field offsets of the MD3 layout.
namespace md3 {
inline constexpr int kVersion = 4, kNumFrames = 76, kNumTags = 80, kNumSurfaces = 84,
                     kNumSkins = 88, kOfsFrames = 92, kOfsTags = 96, kOfsSurfaces = 100,
                     kOfsEnd = 104;
// Surface header fields, from the surface's start.
inline constexpr int kSurfName = 4, kSurfNumFrames = 72, kSurfNumShaders = 76, kSurfNumVerts = 80,
                     kSurfNumTriangles = 84, kSurfOfsTriangles = 88, kSurfOfsShaders = 92,
                     kSurfOfsSt = 96, kSurfOfsXyz = 100, kSurfOfsEnd = 104;
}  // namespace md3

struct ModelFile {
  std::string bytes;
  std::vector<int> surfaceAt;  // file offset of each surface (MDR: all levels in order)

  int32_t Int(int at) const;
  void SetInt(int at, int32_t value);
};

ModelFile WriteMd3(const Md3Spec &spec);

// A surface of that many vertices in a fan on the unit square and that many
// triangles (indexes wrap below the vertex count), for frames frames.
Md3SurfaceSpec Md3Grid(const std::string &name, int vertices, int triangles, int frames = 1);

// ---- MDR ----

struct MdrWeightSpec {
  int32_t bone = 0;
  float weight = 1;
  Vec3 offset{0, 0, 0};
};

struct MdrVertexSpec {
  Vec3 normal{0, 0, 1};
  std::array<float, 2> st{0, 0};
  std::vector<MdrWeightSpec> weights{MdrWeightSpec{}};
};

struct MdrSurfaceSpec {
  std::string name = "bar";
  std::string shader = "models/test/bar";
  std::vector<MdrVertexSpec> vertices;
  std::vector<std::array<int32_t, 3>> triangles;
};

using BoneMatrix = std::array<float, 12>;  // 3 x 4, row by row

struct MdrFrameSpec {
  Vec3 mins{-1, -1, -1}, maxs{1, 1, 1}, origin{0, 0, 0};
  float radius = 1;
  std::string name = "frame";
  std::vector<BoneMatrix> bones;  // the model's bone count of them
};

struct MdrSpec {
  std::string name = "test";
  int32_t numBones = 1;
  bool compressed = false;
  std::vector<MdrFrameSpec> frames;
  std::vector<std::vector<MdrSurfaceSpec>> levels;
  std::vector<std::pair<int32_t, std::string>> tags;  // bone, name
};

namespace mdr {
inline constexpr int kVersion = 4, kNumFrames = 72, kNumBones = 76, kOfsFrames = 80, kNumLODs = 84,
                     kOfsLODs = 88, kNumTags = 92, kOfsTags = 96, kOfsEnd = 100;
inline constexpr int kSurfNumVerts = 140, kSurfOfsVerts = 144, kSurfNumTriangles = 148,
                     kSurfOfsTriangles = 152, kSurfOfsEnd = 164;
}  // namespace mdr

BoneMatrix IdentityBone(Vec3 translation = {0, 0, 0});
ModelFile WriteMdr(const MdrSpec &spec);
// A bar of two bones: each of its vertices hangs from bone 0, bone 1 or
// both; two frames, the second turning bone 1 by 90 degrees about z.
MdrSpec MdrBar(bool compressed);

// ---- IQM ----

struct IqmArraySpec {
  uint32_t type, format, size;
  std::string data;  // numVertexes x size components
};

struct IqmMeshSpec {
  std::string name = "mesh", material = "models/test/iqm";
  uint32_t firstVertex = 0, numVertexes = 0, firstTriangle = 0, numTriangles = 0;
};

struct IqmJointSpec {
  std::string name;
  int32_t parent = -1;
  Vec3 translate{0, 0, 0};
  std::array<float, 4> rotate{0, 0, 0, 1};
  Vec3 scale{1, 1, 1};
};

// Channels 0-2 translation, 3-6 rotation (x, y, z, w), 7-9 scale; a set
// mask bit takes a 16-bit value from the frame data.
struct IqmPoseSpec {
  uint32_t mask = 0;
  std::array<float, 10> offset{0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  std::array<float, 10> scale{};
};

struct IqmSpec {
  uint32_t numVertexes = 0;
  std::vector<IqmArraySpec> arrays;
  std::vector<std::array<uint32_t, 3>> triangles;
  std::vector<IqmMeshSpec> meshes;
  std::vector<IqmJointSpec> joints;
  std::vector<IqmPoseSpec> poses;
  uint32_t numFrames = 0;
  std::vector<uint16_t> frameData;
  std::vector<std::pair<Vec3, Vec3>> bounds;  // per frame; none: no bounds offset
};

namespace iqm {
inline constexpr int kVersion = 16, kFileSize = 20, kNumText = 28, kOfsText = 32, kNumMeshes = 36,
                     kOfsMeshes = 40, kNumVertexArrays = 44, kNumVertexes = 48,
                     kOfsVertexArrays = 52, kNumTriangles = 56, kOfsTriangles = 60, kNumJoints = 68,
                     kOfsJoints = 72, kNumPoses = 76, kOfsPoses = 80, kNumFrames = 92,
                     kOfsFrames = 100, kOfsBounds = 104;
}  // namespace iqm

// The file; surfaceAt holds the file offsets of the vertex-array records,
// then of the mesh, joint and pose records.
ModelFile WriteIqm(const IqmSpec &spec);
// Vertex arrays of floats, unsigned bytes or 32-bit integers.
IqmArraySpec IqmFloats(uint32_t type, uint32_t size, const std::vector<float> &values);
IqmArraySpec IqmBytes(uint32_t type, uint32_t format, uint32_t size,
                      const std::vector<uint8_t> &values);
IqmArraySpec IqmInts(uint32_t type, uint32_t size, const std::vector<uint32_t> &values);
// Positions, texture coordinates and normals for the points, in order.
void IqmAddGeometry(IqmSpec &spec, const std::vector<Vec3> &points);
// An arm along x: joints "root" at 0, "elbow" at 10 and "tip" at 20, one
// vertex on each (weighted wholly to it) and one triangle; four frames turn
// the elbow about z by 0, 30, 60 and 90 degrees.
IqmSpec IqmArm();
// A closed box from mins to maxs without joints: 8 shared corners and 12
// triangles, each pair of faces wound alike, in one mesh "box".
IqmSpec IqmBox(const Vec3 &mins, const Vec3 &maxs);

// ---- Fonts ----

// A font data file whose glyph i has height i, top i + 1, ..., s = i / 256,
// shader name "fonts/glyph_<i>" (or the given name, unterminated when it
// fills the field) and the given font name field.
std::string WriteFontFile(const std::string &fontName = "testfont", float glyphScale = 0.5f,
                          const std::string &glyphShader = "");

}  // namespace xorm_test
