/*
 * Serializes in-memory descriptions of MD3, MDR, IQM and font data into byte strings, and supplies
 * a few ready-made models to feed the writers. Small append helpers emit little-endian values and
 * fixed-width names, and the writers are built from them. Since the headers hold offsets and
 * sizes, the model writers build or measure the later sections first, then emit the header, then
 * append the sections in the order those offsets assumed. While doing so they record where records
 * start in surfaceAt, so that ModelFile's accessors can read or overwrite a field by its file
 * offset afterwards. Counts and indexes are written as given, so a spec must be consistent in
 * itself to yield a consistent file.
 */
#include "support/model_writer.h"

#include <cmath>
#include <cstring>

namespace xorm_test {
namespace {

// Low byte first whatever the host's byte order: 258 becomes 02 01 00 00. The cast to unsigned
// keeps the shifts well defined for negative values.
void Int(std::string &out, int32_t v) {
  for (int i = 0; i < 4; i++) out += (char)((uint32_t)v >> (8 * i));
}
// Copies the bit pattern rather than converting the number, so 1.0f is written as 00 00 80 3F.
void Float(std::string &out, float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  Int(out, v);
}
void Floats(std::string &out, const float *f, int count) {
  for (int i = 0; i < count; i++) Float(out, f[i]);
}
// Keeps the low 16 bits, which serves both signed and unsigned fields: -64 gives C0 FF and 65534
// gives FE FF. Larger values wrap silently.
void Short(std::string &out, int v) {
  out += (char)(v & 255);
  out += (char)((v >> 8) & 255);
}
// A name field of size bytes, cut or padded with zeros.
void Name(std::string &out, const std::string &name, size_t size) {
  // A name of size bytes or more fills the field and leaves no terminating zero.
  std::string field = name.substr(0, size);
  field.resize(size, '\0');
  out += field;
}
// Overwrites four bytes in place without growing the string, so at + 3 must lie inside it.
void Put(std::string &bytes, int at, int32_t v) {
  for (int i = 0; i < 4; i++) bytes[at + i] = (char)((uint32_t)v >> (8 * i));
}

// Builds one self-contained surface whose offsets count from its own start, so it can be placed
// anywhere in the file. The 108-byte header is 4 + 64 + 4 bytes and nine integers; the sections
// must be appended in the order the offsets are computed: shaders, triangles, texture coordinates,
// vertices.
std::string Md3Surface(const Md3SurfaceSpec &s) {
  const int verts = (int)s.st.size();
  const int frames = (int)s.positions.size();
  const int ofsShaders = 108;
  const int ofsTriangles = ofsShaders + 68 * (int)s.shaders.size();
  const int ofsSt = ofsTriangles + 12 * (int)s.triangles.size();
  // The vertex count comes from st, so each frame in positions must hold exactly that many points;
  // otherwise ofsEnd no longer matches the bytes written.
  const int ofsXyz = ofsSt + 8 * verts;
  const int ofsEnd = ofsXyz + 8 * verts * frames;
  std::string out;
  Name(out, "IDP3", 4);
  Name(out, s.name, 64);
  Int(out, 0);
  for (int v : {frames, (int)s.shaders.size(), verts, (int)s.triangles.size(), ofsTriangles,
                ofsShaders, ofsSt, ofsXyz, ofsEnd})
    Int(out, v);
  for (const std::string &shader : s.shaders) {
    Name(out, shader, 64);
    Int(out, 0);
  }
  for (auto &t : s.triangles)
    for (int32_t i : t) Int(out, i);
  for (auto &st : s.st) Floats(out, st.data(), 2);
  for (auto &frame : s.positions)
    for (const Vec3 &p : frame) {
      // Fixed point in 1/64 units: 1.5 becomes 96 and -1 becomes -64. Coordinates need to stay
      // within -512 to just under 512 to fit 16 bits.
      for (float c : p) Short(out, (int)std::lround(c * 64));
      Short(out, s.normal);
    }
  return out;
}

}  // namespace

int32_t ModelFile::Int(int at) const {
  uint32_t v = 0;
  // Going through uint8_t stops a byte such as FF from being sign-extended and setting the higher
  // bits where char is signed.
  for (int i = 0; i < 4; i++) v |= (uint32_t)(uint8_t)bytes[at + i] << (8 * i);
  return (int32_t)v;
}

void ModelFile::SetInt(int at, int32_t value) { Put(bytes, at, value); }

// Lays out header, frames, tags and surfaces. A frame record takes 56 bytes and a tag 112, so one
// frame without tags puts the first surface at 108 + 56 = 164.
ModelFile WriteMd3(const Md3Spec &spec) {
  const int frames = (int)spec.frames.size();
  // The first frame's tag count stands for all frames; a frame with a different count would shift
  // what follows away from ofsSurfaces.
  const int tagsPerFrame = spec.tags.empty() ? 0 : (int)spec.tags[0].size();
  const int ofsFrames = 108;
  const int ofsTags = ofsFrames + 56 * frames;
  const int ofsSurfaces = ofsTags + 112 * tagsPerFrame * (int)spec.tags.size();
  std::string body;
  ModelFile file;
  for (const Md3SurfaceSpec &s : spec.surfaces) {
    // Taken before the append, when the body's size is still this surface's distance from
    // ofsSurfaces.
    file.surfaceAt.push_back(ofsSurfaces + (int)body.size());
    body += Md3Surface(s);
  }
  std::string &out = file.bytes;
  Name(out, "IDP3", 4);
  Int(out, 15);
  Name(out, spec.name, 64);
  Int(out, 0);
  for (int v : {frames, tagsPerFrame, (int)spec.surfaces.size(), 0, ofsFrames, ofsTags, ofsSurfaces,
                ofsSurfaces + (int)body.size()})
    Int(out, v);
  for (const Md3FrameSpec &f : spec.frames) {
    Floats(out, f.mins.data(), 3);
    Floats(out, f.maxs.data(), 3);
    Floats(out, f.origin.data(), 3);
    Float(out, f.radius);
    Name(out, f.name, 16);
  }
  for (auto &frameTags : spec.tags)
    for (const Md3TagSpec &t : frameTags) {
      Name(out, t.name, 64);
      Floats(out, t.origin.data(), 3);
      for (const Vec3 &a : t.axis) Floats(out, a.data(), 3);
    }
  out += body;
  return file;
}

// Vertices cycle through the four corners of the unit square, so vertex 4 falls on vertex 0 again.
// At least one vertex is needed when triangles are asked for, because the indexes are taken modulo
// the vertex count.
Md3SurfaceSpec Md3Grid(const std::string &name, int vertices, int triangles, int frames) {
  Md3SurfaceSpec s;
  s.name = name;
  for (int v = 0; v < vertices; v++) s.st.push_back({(float)(v % 2), (float)(v / 2 % 2)});
  // With 4 vertices, triangle 0 is 0, 1, 2 and triangle 2 wraps to 0, 3, 0; indexes stay in range
  // for any number of triangles.
  for (int t = 0; t < triangles; t++)
    s.triangles.push_back({0, (t + 1) % vertices, (t + 2) % vertices});
  for (int f = 0; f < frames; f++) {
    std::vector<Vec3> frame;
    // Each frame is moved one unit further along x, so frames can be told apart and blending
    // between them has a known result.
    for (int v = 0; v < vertices; v++) frame.push_back({(float)(v % 2) + f, (float)(v / 2 % 2), 0});
    s.positions.push_back(frame);
  }
  return s;
}

// The translation sits in the fourth column, at elements 3, 7 and 11 of the row-by-row matrix.
BoneMatrix IdentityBone(Vec3 t) { return {1, 0, 0, t[0], 0, 1, 0, t[1], 0, 0, 1, t[2]}; }

// Builds frames, levels and tags in separate strings, because each section's offset depends on the
// size of those before it. Every frame needs numBones matrices, as readers step through frames by
// a fixed size.
ModelFile WriteMdr(const MdrSpec &spec) {
  ModelFile file;
  std::string frames;
  for (const MdrFrameSpec &f : spec.frames) {
    Floats(frames, f.mins.data(), 3);
    Floats(frames, f.maxs.data(), 3);
    Floats(frames, f.origin.data(), 3);
    Float(frames, f.radius);
    // Compressed frames carry no name. With two bones a frame takes 40 + 16 + 96 = 152 bytes
    // uncompressed and 40 + 48 = 88 compressed.
    if (!spec.compressed) Name(frames, f.name, 16);
    for (const BoneMatrix &m : f.bones) {
      // Uncompressed bones are 12 floats, 48 bytes; compressed ones are 12 shorts, 24 bytes, with
      // the three translations ahead of the nine rotation values. A translation of 8 is stored as
      // 512 + 32768 = 33280, and a rotation value of -1 as 2.
      if (!spec.compressed) {
        Floats(frames, m.data(), 12);
        continue;
      }
      // Translations in 1/64 steps, rotations in 1/32766 steps, about 32768.
      for (int row = 0; row < 3; row++)
        Short(frames, (int)std::lround(m[row * 4 + 3] * 64) + 32768);
      for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
          Short(frames, (int)std::lround(m[row * 4 + col] * 32766) + 32768);
    }
  }
  const int ofsLODs = 104 + (int)frames.size();
  std::string levels;
  for (auto &level : spec.levels) {
    std::string surfaces;
    for (const MdrSurfaceSpec &s : level) {
      // Absolute file offset of the surface: the finished levels, this level's 12-byte header and
      // the surfaces already in it come first. For the uncompressed MdrBar that is 104 + 304 + 12
      // = 420.
      const int at = ofsLODs + (int)levels.size() + 12 + (int)surfaces.size();
      file.surfaceAt.push_back(at);
      std::string verts;
      for (const MdrVertexSpec &v : s.vertices) {
        Floats(verts, v.normal.data(), 3);
        Floats(verts, v.st.data(), 2);
        // The weight count precedes the weights, so vertices vary in length and must be walked in
        // sequence: 24 bytes plus 20 for each weight.
        Int(verts, (int)v.weights.size());
        for (const MdrWeightSpec &w : v.weights) {
          Int(verts, w.bone);
          Float(verts, w.weight);
          Floats(verts, w.offset.data(), 3);
        }
      }
      std::string tris;
      for (auto &t : s.triangles)
        for (int32_t i : t) Int(tris, i);
      const int ofsTriangles = 168 + (int)verts.size();
      const int ofsEnd = ofsTriangles + (int)tris.size();
      Name(surfaces, "RDM5", 4);
      Name(surfaces, s.name, 64);
      Name(surfaces, s.shader, 64);
      // The second value is negative because it leads from the surface back to the start of the
      // file. The other offsets count from the surface, whose header is 4 + 64 + 64 bytes and nine
      // integers, 168 in all.
      for (int v : {0, -at, (int)s.vertices.size(), 168, (int)s.triangles.size(), ofsTriangles, 0,
                    ofsEnd, ofsEnd})
        Int(surfaces, v);
      surfaces += verts + tris;
    }
    Int(levels, (int)level.size());
    Int(levels, 12);
    // The level's size including its header, which leads from this level's start to the next one.
    Int(levels, 12 + (int)surfaces.size());
    levels += surfaces;
  }
  const int ofsTags = ofsLODs + (int)levels.size();
  std::string tags;
  for (auto &[bone, name] : spec.tags) {
    Int(tags, bone);
    Name(tags, name, 32);
  }
  std::string &out = file.bytes;
  Name(out, "RDM5", 4);
  Int(out, 2);
  Name(out, spec.name, 64);
  // A negative frame offset marks the frames as compressed; its magnitude is still the 104-byte
  // header size.
  for (int v : {(int)spec.frames.size(), spec.numBones, spec.compressed ? -104 : 104,
                (int)spec.levels.size(), ofsLODs, (int)spec.tags.size(), ofsTags,
                ofsTags + (int)tags.size()})
    Int(out, v);
  out += frames + levels + tags;
  return file;
}

// The rest pose puts the vertices at x = 0, 8 and 16. In the bent frame the tip's offset of 8
// along x turns into y, moving it from (16, 0, 0) to (8, 8, 0).
MdrSpec MdrBar(bool compressed) {
  MdrSpec spec;
  spec.numBones = 2;
  spec.compressed = compressed;
  MdrFrameSpec rest;
  rest.bones = {IdentityBone(), IdentityBone({8, 0, 0})};
  MdrFrameSpec bent = rest;
  bent.name = "bent";
  bent.bones[1] = {0, -1, 0, 8, 1, 0, 0, 0, 0, 0, 1, 0};
  spec.frames = {rest, bent};
  MdrSurfaceSpec bar;
  MdrVertexSpec root, joint, tip;
  root.weights = {{0, 1, {0, 0, 0}}};
  // Both bones place this vertex at (8, 0, 0) in either frame, so it stays put while the tip
  // swings.
  joint.weights = {{0, 0.5f, {8, 0, 0}}, {1, 0.5f, {0, 0, 0}}};
  tip.weights = {{1, 1, {8, 0, 0}}};
  bar.vertices = {root, joint, tip};
  bar.triangles = {{0, 1, 2}};
  spec.levels = {{bar}};
  spec.tags = {{1, "tag_tip"}, {0, "tag_root"}};
  return spec;
}

// Size is the number of components per vertex, not bytes, so values should hold size entries for
// each vertex.
IqmArraySpec IqmFloats(uint32_t type, uint32_t size, const std::vector<float> &values) {
  IqmArraySpec a{type, 7, size, ""};
  for (float v : values) Float(a.data, v);
  return a;
}

IqmArraySpec IqmBytes(uint32_t type, uint32_t format, uint32_t size,
                      const std::vector<uint8_t> &values) {
  return {type, format, size, std::string(values.begin(), values.end())};
}

IqmArraySpec IqmInts(uint32_t type, uint32_t size, const std::vector<uint32_t> &values) {
  IqmArraySpec a{type, 4, size, ""};
  for (uint32_t v : values) Int(a.data, (int32_t)v);
  return a;
}

// Appends arrays of type 0, 1 and 2 and replaces numVertexes, so call it once per spec and give
// later arrays the same vertex count.
void IqmAddGeometry(IqmSpec &spec, const std::vector<Vec3> &points) {
  std::vector<float> positions, st, normals;
  for (const Vec3 &p : points) {
    positions.insert(positions.end(), p.begin(), p.end());
    // Texture coordinates follow x and y at 32 units per repeat: a point at x = 16 gets 0.5.
    st.insert(st.end(), {p[0] / 32, p[1] / 32});
    normals.insert(normals.end(), {0, 0, 1});
  }
  spec.numVertexes = (uint32_t)points.size();
  spec.arrays.push_back(IqmFloats(0, 3, positions));
  spec.arrays.push_back(IqmFloats(1, 2, st));
  spec.arrays.push_back(IqmFloats(2, 3, normals));
}

// Section offsets are read off the growing body, so each must be taken just before its section is
// appended. The base of 124 is the 16-byte magic plus 27 integers, and being a multiple of 4 it
// lets padding the body also align the file.
ModelFile WriteIqm(const IqmSpec &spec) {
  std::string text(1, '\0');  // offset 0 names nothing
  auto textOf = [&](const std::string &name) {
    // The offset is taken before the string goes in. For IqmArm the mesh name "Arm" lands at 1
    // and, after its terminating zero, the material at 5.
    uint32_t at = (uint32_t)text.size();
    text += name + '\0';
    return at;
  };
  std::vector<std::array<uint32_t, 2>> meshNames;
  for (const IqmMeshSpec &m : spec.meshes)
    meshNames.push_back({textOf(m.name), textOf(m.material)});
  std::vector<uint32_t> jointNames;
  for (const IqmJointSpec &j : spec.joints) jointNames.push_back(textOf(j.name));
  while (text.size() % 4) text += '\0';

  // Sections after the header: text, arrays' data, array records,
  // triangles, meshes, joints, poses, frame data, bounds.
  std::string body;
  const int base = 124;
  const int ofsText = base;
  body += text;
  std::vector<int> arrayData;
  for (const IqmArraySpec &a : spec.arrays) {
    // The data precedes the records that point to it, so its offsets are kept here until the
    // records are written.
    arrayData.push_back(base + (int)body.size());
    body += a.data;
    while (body.size() % 4) body += '\0';
  }
  ModelFile file;
  const int ofsArrays = base + (int)body.size();
  for (size_t i = 0; i < spec.arrays.size(); i++) {
    const IqmArraySpec &a = spec.arrays[i];
    file.surfaceAt.push_back(base + (int)body.size());
    for (uint32_t v : {a.type, 0u, a.format, a.size, (uint32_t)arrayData[i]}) Int(body, (int32_t)v);
  }
  const int ofsTriangles = base + (int)body.size();
  for (auto &t : spec.triangles)
    for (uint32_t v : t) Int(body, (int32_t)v);
  const int ofsMeshes = base + (int)body.size();
  for (size_t i = 0; i < spec.meshes.size(); i++) {
    const IqmMeshSpec &m = spec.meshes[i];
    file.surfaceAt.push_back(base + (int)body.size());
    for (uint32_t v : {meshNames[i][0], meshNames[i][1], m.firstVertex, m.numVertexes,
                       m.firstTriangle, m.numTriangles})
      Int(body, (int32_t)v);
  }
  const int ofsJoints = base + (int)body.size();
  for (size_t i = 0; i < spec.joints.size(); i++) {
    const IqmJointSpec &j = spec.joints[i];
    file.surfaceAt.push_back(base + (int)body.size());
    Int(body, (int32_t)jointNames[i]);
    Int(body, j.parent);
    Floats(body, j.translate.data(), 3);
    Floats(body, j.rotate.data(), 4);
    Floats(body, j.scale.data(), 3);
  }
  const int ofsPoses = base + (int)body.size();
  for (const IqmPoseSpec &p : spec.poses) {
    file.surfaceAt.push_back(base + (int)body.size());
    // The pose's first field is -1 whatever parent the joint of the same index has.
    Int(body, -1);
    Int(body, (int32_t)p.mask);
    Floats(body, p.offset.data(), 10);
    Floats(body, p.scale.data(), 10);
  }
  const int ofsFrames = base + (int)body.size();
  // Written as given: a consistent spec holds numFrames values for each mask bit set across the
  // poses, frame by frame.
  for (uint16_t v : spec.frameData) Short(body, v);
  while (body.size() % 4) body += '\0';
  // Taken after the padding so the bounds start aligned. Zero says there are none, while other
  // empty sections still get the position they would have had.
  const int ofsBounds = spec.bounds.empty() ? 0 : base + (int)body.size();
  for (auto &[mins, maxs] : spec.bounds) {
    Floats(body, mins.data(), 3);
    Floats(body, maxs.data(), 3);
    Float(body, 0);
    Float(body, 0);
  }
  std::string &out = file.bytes;
  out = std::string("INTERQUAKEMODEL") + '\0';
  const int size = base + (int)body.size();
  for (int v : {2,
                size,
                0,
                (int)text.size(),
                ofsText,
                (int)spec.meshes.size(),
                ofsMeshes,
                (int)spec.arrays.size(),
                (int)spec.numVertexes,
                ofsArrays,
                (int)spec.triangles.size(),
                ofsTriangles,
                0,
                (int)spec.joints.size(),
                ofsJoints,
                (int)spec.poses.size(),
                ofsPoses,
                0,
                0,
                (int)spec.numFrames,
                0,
                ofsFrames,
                ofsBounds,
                0,
                0,
                0,
                0})
    Int(out, v);
  out += body;
  return file;
}

// Joint translations are relative to the parent, so the tip's 10 on top of the elbow's 10 puts it
// at 20. The fixed and tip poses have no mask bits and hold still on their offsets.
IqmSpec IqmArm() {
  IqmSpec spec;
  IqmAddGeometry(spec, {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
  spec.arrays.push_back(IqmBytes(4, 1, 4, {0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));
  spec.arrays.push_back(IqmBytes(5, 1, 4, {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}));
  spec.triangles = {{0, 1, 2}};
  spec.meshes = {{"Arm", "models/test/arm", 0, 3, 0, 1}};
  spec.joints = {{"root"}, {"elbow", 0, {10, 0, 0}}, {"tip", 1, {10, 0, 0}}};
  IqmPoseSpec fixed, elbow;
  elbow.offset[0] = 10;
  // The default w offset of 1 must be cleared, because the frame's value is scaled and added to
  // the offset.
  elbow.offset[6] = 0;
  elbow.mask = (1 << 5) | (1 << 6);  // rotation z and w from the frames
  elbow.scale[5] = elbow.scale[6] = 1.0f / 65535;
  IqmPoseSpec tip = fixed;
  tip.offset[0] = 10;
  spec.poses = {fixed, elbow, tip};
  spec.numFrames = 4;
  for (int f = 0; f < 4; f++) {
    // A quaternion holds the sine and cosine of half the turn, hence 15 degrees per frame for 30
    // of rotation. The last frame's 45 degrees store 46340 for both z and w; over this range
    // neither is negative, so they fit unsigned 16 bits.
    const double half = f * 15.0 * M_PI / 180.0;
    spec.frameData.push_back((uint16_t)std::lround(std::sin(half) * 65535));
    spec.frameData.push_back((uint16_t)std::lround(std::cos(half) * 65535));
  }
  return spec;
}

// Bits 0, 1 and 2 of a corner's index pick the maximum in x, y and z, so corner 5 is max x, min y,
// max z. The normals from IqmAddGeometry all point along +z and do not follow the faces.
IqmSpec IqmBox(const Vec3 &mins, const Vec3 &maxs) {
  IqmSpec spec;
  std::vector<Vec3> corners;
  for (int i = 0; i < 8; i++)
    corners.push_back(
        {(i & 1) ? maxs[0] : mins[0], (i & 2) ? maxs[1] : mins[1], (i & 4) ? maxs[2] : mins[2]});
  IqmAddGeometry(spec, corners);
  // Corners run counterclockwise seen from outside, provided mins lie below maxs. Splitting along
  // the first and third corner keeps that winding in both triangles.
  const uint32_t quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto &q : quads) {
    spec.triangles.push_back({q[0], q[1], q[2]});
    spec.triangles.push_back({q[0], q[2], q[3]});
  }
  spec.meshes = {{"box", "models/test/box", 0, 8, 0, 12}};
  return spec;
}

// Each glyph record takes 28 + 16 + 4 + 32 = 80 bytes, so the scale follows at 20480 and the whole
// file is 20548 bytes long.
std::string WriteFontFile(const std::string &fontName, float glyphScale,
                          const std::string &glyphShader) {
  std::string out;
  for (int i = 0; i < 256; i++) {
    // Neighbouring fields differ by one, so a reader that mixes up two fields of a glyph gets a
    // visibly different number.
    for (int k = 0; k < 7; k++) Int(out, i + k);
    for (int k = 0; k < 4; k++) Float(out, (float)(i + k) / 256.0f);
    Int(out, -1);  // the handle, overwritten on loading
    Name(out, glyphShader.empty() ? "fonts/glyph_" + std::to_string(i) : glyphShader, 32);
  }
  Float(out, glyphScale);
  Name(out, fontName, 64);
  return out;
}

}  // namespace xorm_test
