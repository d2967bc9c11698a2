// IQM skeletal models: the file is checked whole before anything is
// allocated, then converted into one hunk block (meshes, vertex arrays,
// distinct blends, the bind-pose skeleton, decoded poses and bounds).
// Also the pose matrices and the joint tags built from them.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/strings.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

namespace {

// Loads IQM files and answers pose, tag and bounds questions about them. R_LoadIQM copies the
// header into a plan, CheckFile tests the ranges and completes the plan, and Convert sizes the
// block from it and runs the Fill functions. Those functions read the file without checking again,
// so a change to what they read needs a matching check. LayOut and the Fill functions must
// likewise agree on sizes. At run time R_IqmPoseMatrices combines decoded poses with the bind
// matrices, and R_IqmTag builds a joint's orientation from its result.
constexpr char kMagic[16] = "INTERQUAKEMODEL";
constexpr int kNumKnownTypes = IQM_COLOR + 1;

// A vertex's four joint indexes and four weights.
struct Blend {
  byte index[4];
  float weight[4];     // float weights
  byte weightByte[4];  // byte weights
};

// The file, read record by record wherever its offsets point; every
// range is checked against the file size the header declares.
struct IqmFile {
  const byte *data;
  int64_t size;

  bool Has(int64_t offset, int64_t count, int64_t recordSize) const {
    // Offset 0 is where the header stands, so no record can start there.
    return offset >= 1 && R_RangeInside(offset, count, recordSize, size);
  }
  template <typename T>
  T At(int64_t offset) const {
    // Copying lets a record start at any alignment. Nothing is checked here: the caller must have
    // passed the range through Has.
    T record;
    memcpy(&record, data + offset, sizeof(record));
    return record;
  }
};

// What the checks found that the conversion needs.
struct IqmPlan {
  iqmFileHeader_t h;
  int64_t arrayOffset[kNumKnownTypes] = {};
  // -1 marks an absent array, since 0 is a real format, IQM_BYTE.
  int32_t arrayFormat[kNumKnownTypes] = {-1, -1, -1, -1, -1, -1, -1};
  int32_t weightFormat = -1;
  int64_t totalBlends = 0;
  int64_t nameBytes = 0;
};

bool OneByteFormat(uint32_t format) { return format == IQM_BYTE || format == IQM_UBYTE; }
// The 16-bit formats belong to neither group, so CheckVertexArrays rejects them.
bool FourByteFormat(uint32_t format) {
  return format == IQM_INT || format == IQM_UINT || format == IQM_FLOAT;
}

// The format and size each known type must have.
bool KnownTypeFits(uint32_t type, uint32_t format, uint32_t size) {
  switch (type) {
    case IQM_POSITION:
    case IQM_NORMAL:
      return format == IQM_FLOAT && size == 3;
    case IQM_TEXCOORD:
      return format == IQM_FLOAT && size == 2;
    case IQM_TANGENT:
      return format == IQM_FLOAT && size == 4;
    case IQM_BLENDINDEXES:
      return (format == IQM_UBYTE || format == IQM_INT) && size == 4;
    case IQM_BLENDWEIGHTS:
      return (format == IQM_UBYTE || format == IQM_FLOAT) && size == 4;
    case IQM_COLOR:
      return format == IQM_UBYTE && size == 4;
    default:
      return true;
  }
}

// Checks each array's range and notes where the known types lie. When a type occurs twice, the
// later array wins.
bool CheckVertexArrays(const IqmFile &file, IqmPlan &plan) {
  const iqmFileHeader_t &h = plan.h;
  if (h.numVertexArrays < 1 || !file.Has(h.ofsVertexArrays, h.numVertexArrays, 20)) return false;
  for (uint32_t i = 0; i < h.numVertexArrays; i++) {
    auto va = file.At<iqmFileVertexArray_t>(h.ofsVertexArrays + 20 * (int64_t)i);
    if (va.size < 1 || va.size > 4) return false;
    if (!OneByteFormat(va.format) && !FourByteFormat(va.format)) return false;
    // Three floats for 100 vertices make 1200 bytes. With no vertices the product is 0 and the
    // file is refused, so the later mesh checks can count on at least one.
    const int64_t bytes = (int64_t)va.size * h.numVertexes * (FourByteFormat(va.format) ? 4 : 1);
    if (bytes < 1 || !file.Has(va.offset, 1, bytes)) return false;
    if (va.type < (uint32_t)kNumKnownTypes) {
      plan.arrayFormat[va.type] = (int32_t)va.format;
      plan.arrayOffset[va.type] = va.offset;
      if (!KnownTypeFits(va.type, va.format, va.size)) return false;
    }
  }
  return true;
}

// The joint indexes of a vertex as stored, before narrowing.
void ReadBlendIndexes(const IqmFile &file, const IqmPlan &plan, int64_t vertex, uint32_t out[4]) {
  const int64_t at = plan.arrayOffset[IQM_BLENDINDEXES];
  // An int vertex takes 16 bytes and a byte vertex 4: vertex 5 starts at 80 or at 20.
  for (int k = 0; k < 4; k++)
    out[k] = plan.arrayFormat[IQM_BLENDINDEXES] == IQM_INT
                 ? file.At<uint32_t>(at + 16 * vertex + 4 * k)
                 : file.data[at + 4 * vertex + k];
}

// The blend of a vertex whose indexes passed the joint-count check.
Blend ReadBlend(const IqmFile &file, const IqmPlan &plan, int64_t vertex) {
  Blend b{};
  uint32_t index[4];
  ReadBlendIndexes(file, plan, vertex, index);
  // Narrowing is lossless only after the joint-count check; an index of 300 would turn into 44.
  for (int k = 0; k < 4; k++) b.index[k] = (byte)index[k];
  const int64_t at = plan.arrayOffset[IQM_BLENDWEIGHTS];
  if (plan.weightFormat == IQM_FLOAT)
    memcpy(b.weight, file.data + at + 16 * vertex, sizeof(b.weight));
  else
    memcpy(b.weightByte, file.data + at + 4 * vertex, sizeof(b.weightByte));
  return b;
}

bool SameBlend(const Blend &a, const Blend &b, int weightFormat) {
  if (memcmp(a.index, b.index, 4)) return false;
  if (weightFormat != IQM_FLOAT) return !memcmp(a.weightByte, b.weightByte, 4);
  // Comparing values rather than bytes makes 0 and -0 equal, while a NaN never matches and so gets
  // a blend of its own. CheckMeshes and FillBlends both count by this rule, and the space is sized
  // from the first count.
  for (int k = 0; k < 4; k++)
    if (!(a.weight[k] == b.weight[k])) return false;
  return true;
}

// The position of the blend among the mesh's blends so far, or -1.
int FindBlend(const std::vector<Blend> &blends, const Blend &b, int weightFormat) {
  for (size_t i = 0; i < blends.size(); i++)
    if (SameBlend(blends[i], b, weightFormat)) return (int)i;
  return -1;
}

// A name at offset in the text block, terminated inside it.
bool NameInText(const IqmFile &file, const iqmFileHeader_t &h, uint32_t offset) {
  // The offset test comes first so that the remaining length cannot wrap below zero. The text
  // block itself must already be known to lie in the file.
  return offset < h.numText && memchr(file.data + h.ofsText + offset, 0, h.numText - offset);
}

void CopyMeshName(const IqmFile &file, const iqmFileHeader_t &h, uint32_t offset, char *out) {
  out[0] = '\0';
  if (offset < h.numText && NameInText(file, h, offset))
    Orv_strncpyz(out, (const char *)file.data + h.ofsText + offset, MAX_QPATH);
}

// The triangles, meshes and blends; the blend total into the plan.
bool CheckMeshes(const IqmFile &file, IqmPlan &plan, const char *name) {
  const iqmFileHeader_t &h = plan.h;
  if (h.numTriangles < 1 || !file.Has(h.ofsTriangles, h.numTriangles, 12)) return false;
  for (uint32_t t = 0; t < h.numTriangles; t++) {
    auto tri = file.At<iqmFileTriangle_t>(h.ofsTriangles + 12 * (int64_t)t);
    for (uint32_t v : tri.vertex)
      if (v >= h.numVertexes) return false;
  }
  if (!file.Has(h.ofsMeshes, h.numMeshes, 24)) return false;
  // Names must lie in the file; each vertex belongs to one mesh at most.
  if (h.numText && !R_RangeInside(h.ofsText, 1, h.numText, file.size)) return false;
  std::vector<bool> used(h.numVertexes);
  std::vector<Blend> blends;
  for (uint32_t m = 0; m < h.numMeshes; m++) {
    auto mesh = file.At<iqmFileMesh_t>(h.ofsMeshes + 24 * (int64_t)m);
    char meshName[MAX_QPATH];
    CopyMeshName(file, h, mesh.name, meshName);
    const char *label = meshName[0] ? meshName : "a surface";
    if (mesh.numVertexes > (uint32_t)MD3_MAX_VERTS) {
      ri.RendererPrint(PRINT_WARNING, "R_LoadIQM: %s has more than %i verts on %s (%i).\n", name,
                       MD3_MAX_VERTS, label, (int)mesh.numVertexes);
      return false;
    }
    if (mesh.numTriangles > (uint32_t)MD3_MAX_TRIANGLES) {
      ri.RendererPrint(PRINT_WARNING, "R_LoadIQM: %s has more than %i triangles on %s (%i).\n",
                       name, MD3_MAX_TRIANGLES, label, (int)mesh.numTriangles);
      return false;
    }
    // A mesh of 10 vertices starting at 95 in a model of 100 fails, since 105 exceeds 100. An
    // empty mesh must still start inside the array.
    if (mesh.firstVertex >= h.numVertexes ||
        (int64_t)mesh.firstVertex + mesh.numVertexes > h.numVertexes)
      return false;
    if (mesh.firstTriangle >= h.numTriangles ||
        (int64_t)mesh.firstTriangle + mesh.numTriangles > h.numTriangles)
      return false;
    if (!NameInText(file, h, mesh.name) || !NameInText(file, h, mesh.material)) return false;
    // The batch takes a mesh's vertices from its own range.
    for (uint32_t t = mesh.firstTriangle; t < mesh.firstTriangle + mesh.numTriangles; t++) {
      auto tri = file.At<iqmFileTriangle_t>(h.ofsTriangles + 12 * (int64_t)t);
      for (uint32_t v : tri.vertex)
        if (v < mesh.firstVertex || v >= mesh.firstVertex + mesh.numVertexes) return false;
    }
    for (uint32_t v = mesh.firstVertex; v < mesh.firstVertex + mesh.numVertexes; v++) {
      // FillBlends stores one blend number per vertex, so a second mesh sharing a vertex would
      // overwrite the first one's.
      if (used[v]) return false;
      used[v] = true;
    }
    // Without joints there are no blends, and the blend arrays may be absent.
    if (!h.numJoints) continue;
    blends.clear();
    for (uint32_t v = mesh.firstVertex; v < mesh.firstVertex + mesh.numVertexes; v++) {
      uint32_t index[4];
      ReadBlendIndexes(file, plan, v, index);
      // All four indexes are tested, even those with zero weight, before ReadBlend narrows them.
      for (uint32_t joint : index)
        if (joint >= h.numJoints) return false;
      Blend b = ReadBlend(file, plan, v);
      if (FindBlend(blends, b, plan.weightFormat) < 0) blends.push_back(b);
    }
    // Blends are distinct within a mesh, not across meshes: two meshes sharing one blend count it
    // twice, just as FillBlends stores it.
    plan.totalBlends += (int64_t)blends.size();
  }
  return true;
}

bool CheckJointsPosesAndBounds(const IqmFile &file, IqmPlan &plan) {
  const iqmFileHeader_t &h = plan.h;
  if (h.numJoints) {
    if (!file.Has(h.ofsJoints, h.numJoints, 48)) return false;
    if (!R_RangeInside(h.ofsText, 1, h.numText, file.size)) return false;
    for (uint32_t j = 0; j < h.numJoints; j++) {
      auto joint = file.At<iqmFileJoint_t>(h.ofsJoints + 48 * (int64_t)j);
      // Every parent comes first: the pose of a joint reads its parent's.
      if (joint.parent < -1 || joint.parent >= (int32_t)j) return false;
      if (!NameInText(file, h, joint.name)) return false;
      plan.nameBytes += (int64_t)strlen((const char *)file.data + h.ofsText + joint.name) + 1;
    }
  }
  if (h.numPoses) {
    if (!file.Has(h.ofsPoses, h.numPoses, 88)) return false;
    int64_t channels = 0;
    for (uint32_t p = 0; p < h.numPoses; p++) {
      auto pose = file.At<iqmFilePose_t>(h.ofsPoses + 88 * (int64_t)p);
      // A channel is stored per frame when its bit is set; mask bits above the lowest ten are
      // ignored.
      for (int k = 0; k < 10; k++) channels += (pose.mask >> k) & 1;
    }
    // With 30 stored channels and 20 frames there are 600 values of 2 bytes. Zero channels need no
    // frame data, as the offsets alone give the poses.
    const int64_t values = channels * h.numFrames;
    if (values && !file.Has(h.ofsFrames, values, 2)) return false;
  }
  if (h.ofsBounds && (h.numFrames < 1 || !file.Has(h.ofsBounds, h.numFrames, 32))) return false;
  return true;
}

// The checks in their order; false rejects the file.
bool CheckFile(const IqmFile &file, IqmPlan &plan, const char *name) {
  iqmFileHeader_t &h = plan.h;
  // The limit keeps joint indexes within a byte and R_IqmTag's matrix buffer large enough.
  if (h.numJoints > (uint32_t)IQM_MAX_JOINTS) {
    ri.RendererPrint(PRINT_WARNING, "R_LoadIQM: %s has more than %d joints (%d).\n", name,
                     IQM_MAX_JOINTS, (int)h.numJoints);
    return false;
  }
  // A file without meshes can still carry a skeleton and poses; its vertex and triangle counts are
  // then unchecked, so LayOut and Convert take them as zero.
  if (h.numMeshes) {
    if (!CheckVertexArrays(file, plan)) return false;
    if (plan.arrayFormat[IQM_POSITION] < 0 || plan.arrayFormat[IQM_NORMAL] < 0 ||
        plan.arrayFormat[IQM_TEXCOORD] < 0) {
      ri.RendererPrint(PRINT_WARNING,
                       "R_LoadIQM: %s is missing IQM_POSITION, IQM_NORMAL, and/or IQM_TEXCOORD "
                       "array.\n",
                       name);
      return false;
    }
    if (h.numJoints) {
      if (plan.arrayFormat[IQM_BLENDINDEXES] < 0 || plan.arrayFormat[IQM_BLENDWEIGHTS] < 0) {
        ri.RendererPrint(PRINT_WARNING,
                         "R_LoadIQM: %s is missing IQM_BLENDINDEXES and/or IQM_BLENDWEIGHTS "
                         "array.\n",
                         name);
        return false;
      }
      // Must be set before CheckMeshes, which reads the weights by it.
      plan.weightFormat = plan.arrayFormat[IQM_BLENDWEIGHTS];
    }
    if (!CheckMeshes(file, plan, name)) return false;
  }
  // R_IqmPoseMatrices reads pose j for joint j, so the counts must match unless there are no
  // poses.
  if (h.numPoses != 0 && h.numPoses != h.numJoints) {
    ri.RendererPrint(PRINT_WARNING,
                     "R_LoadIQM: %s has %d poses and %d joints, must have the same number or 0 "
                     "poses\n",
                     name, (int)h.numPoses, (int)h.numJoints);
    return false;
  }
  return CheckJointsPosesAndBounds(file, plan);
}

void NormaliseQuaternion(float q[4]) {
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Avoids dividing by zero; (0, 0, 0, -1) gives the same matrix as no rotation.
  if (length == 0) {
    q[0] = q[1] = q[2] = 0;
    q[3] = -1;
    return;
  }
  for (int k = 0; k < 4; k++) q[k] /= length;
}

// The matrix of translation t, rotation q (x, y, z, w) and scale s, each
// rotation row scaled by its scale component.
void JointMatrix(const float *t, const float *q, const float *s, float *m) {
  // Expects a unit quaternion. A quarter turn about z, (0, 0, 0.707, 0.707), gives m[1] = -1 and
  // m[4] = 1; with scale 2, 1, 1 the first becomes -2.
  const float x = q[0], y = q[1], z = q[2], w = q[3];
  m[0] = s[0] * (1 - 2 * y * y - 2 * z * z);
  m[1] = s[0] * (2 * x * y - 2 * w * z);
  m[2] = s[0] * (2 * x * z + 2 * w * y);
  m[3] = t[0];
  m[4] = s[1] * (2 * x * y + 2 * w * z);
  m[5] = s[1] * (1 - 2 * x * x - 2 * z * z);
  m[6] = s[1] * (2 * y * z - 2 * w * x);
  m[7] = t[1];
  m[8] = s[2] * (2 * x * z - 2 * w * y);
  m[9] = s[2] * (2 * y * z + 2 * w * x);
  m[10] = s[2] * (1 - 2 * x * x - 2 * y * y);
  m[11] = t[2];
}

// Row i of the 3 x 3 part is column i of m over its squared length.
void InverseJointMatrix(const float *m, float *inv) {
  for (int i = 0; i < 3; i++) {
    const float lengthSq = m[i] * m[i] + m[4 + i] * m[4 + i] + m[8 + i] * m[8 + i];
    // With a uniform scale of 2 each column has squared length 4, so an entry of 2 becomes 0.5.
    for (int j = 0; j < 3; j++) inv[4 * i + j] = m[4 * j + i] / lengthSq;
  }
  // The translation is turned back through the finished 3 x 3 part and negated: scale 2 and
  // translation 10 give -5.
  for (int i = 0; i < 3; i++)
    inv[4 * i + 3] = -(inv[4 * i] * m[3] + inv[4 * i + 1] * m[7] + inv[4 * i + 2] * m[11]);
}

// Hands out the block's arrays in order, each on an 8-byte boundary.
struct BlockLayout {
  int64_t used = 0;
  int64_t Take(int64_t bytes) {
    int64_t at = used;
    // Rounds up to a multiple of 8: 13 bytes take 16. An empty array takes nothing and shares its
    // offset with the next.
    used += (bytes + 7) & ~(int64_t)7;
    return at;
  }
};

// The offsets of the arrays of the model block.
struct IqmArrays {
  int64_t meshes, triangles, positions, texcoords, normals, colors, blendNumbers, blendIndexes,
      blendWeights, names, parents, mats, invMats, poses, bounds, size;
};

IqmArrays LayOut(const IqmPlan &plan, bool computedBounds) {
  const iqmFileHeader_t &h = plan.h;
  const int64_t verts = h.numMeshes ? h.numVertexes : 0;
  const int64_t tris = h.numMeshes ? h.numTriangles : 0;
  BlockLayout b;
  IqmArrays a{};
  b.Take(sizeof(iqmModel_t));
  a.meshes = b.Take((int64_t)sizeof(iqmMesh_t) * h.numMeshes);
  a.triangles = b.Take(12 * tris);
  a.positions = b.Take(12 * verts);
  a.texcoords = b.Take(8 * verts);
  a.normals = b.Take(12 * verts);
  a.colors = b.Take(plan.arrayFormat[IQM_COLOR] >= 0 ? 4 * verts : 0);
  a.blendNumbers = b.Take(h.numJoints ? 4 * verts : 0);
  a.blendIndexes = b.Take(4 * plan.totalBlends);
  a.blendWeights = b.Take((plan.weightFormat == IQM_FLOAT ? 16 : 4) * plan.totalBlends);
  a.names = b.Take(plan.nameBytes);
  a.parents = b.Take(4 * (int64_t)h.numJoints);
  a.mats = b.Take(48 * (int64_t)h.numJoints);
  a.invMats = b.Take(48 * (int64_t)h.numJoints);
  a.poses = b.Take((int64_t)sizeof(iqmTransform_t) * h.numPoses * h.numFrames);
  a.bounds = b.Take(h.ofsBounds ? 24 * (int64_t)h.numFrames : computedBounds ? 24 : 0);
  a.size = b.used;
  return a;
}

void FillMeshes(const IqmFile &file, const IqmPlan &plan, iqmModel_t *model) {
  const iqmFileHeader_t &h = plan.h;
  for (uint32_t m = 0; m < h.numMeshes; m++) {
    auto in = file.At<iqmFileMesh_t>(h.ofsMeshes + 24 * (int64_t)m);
    iqmMesh_t &mesh = model->surfaces[m];
    mesh.kind = SF_IQM;
    CopyMeshName(file, h, in.name, mesh.name);
    Orv_strlwr(mesh.name);
    shaderRecord_t *sh =
        R_LookupOrCreateShader((const char *)file.data + h.ofsText + in.material, LIGHTMAP_NONE, 1);
    mesh.shader = sh->defaultShader ? tr.defaultShader : sh;
    mesh.model = model;
    mesh.firstVertex = (int32_t)in.firstVertex;
    mesh.numVertexes = (int32_t)in.numVertexes;
    mesh.firstTriangle = (int32_t)in.firstTriangle;
    mesh.numTriangles = (int32_t)in.numTriangles;
  }
  // Indexes stay relative to the whole model, not to the mesh. The vertex copies below can be
  // plain because KnownTypeFits fixed their formats.
  memcpy(model->triangles, file.data + h.ofsTriangles, 12 * (size_t)h.numTriangles);
  const size_t verts = h.numVertexes;
  memcpy(model->positions, file.data + plan.arrayOffset[IQM_POSITION], 12 * verts);
  memcpy(model->texcoords, file.data + plan.arrayOffset[IQM_TEXCOORD], 8 * verts);
  memcpy(model->normals, file.data + plan.arrayOffset[IQM_NORMAL], 12 * verts);
  if (model->colors) memcpy(model->colors, file.data + plan.arrayOffset[IQM_COLOR], 4 * verts);
}

// Repeats the search of CheckMeshes, so the totals agree with the space LayOut reserved, and this
// time stores each new blend.
void FillBlends(const IqmFile &file, const IqmPlan &plan, iqmModel_t *model) {
  std::vector<Blend> blends;
  int total = 0;
  for (int m = 0; m < model->numSurfaces; m++) {
    iqmMesh_t &mesh = model->surfaces[m];
    mesh.firstBlend = total;
    blends.clear();
    for (int v = mesh.firstVertex; v < mesh.firstVertex + mesh.numVertexes; v++) {
      Blend b = ReadBlend(file, plan, v);
      int found = FindBlend(blends, b, plan.weightFormat);
      if (found < 0) {
        found = (int)blends.size();
        blends.push_back(b);
        memcpy(model->blendIndexes + 4 * (total + found), b.index, 4);
        if (model->blendWeightsFloat)
          memcpy(model->blendWeightsFloat + 4 * (total + found), b.weight, 16);
        else
          memcpy(model->blendWeightsByte + 4 * (total + found), b.weightByte, 4);
      }
      // The number is model-wide: after a first mesh with 3 blends, the second mesh's first blend
      // is number 3.
      model->blendNumbers[v] = total + found;
    }
    mesh.numBlends = (int)blends.size();
    total += mesh.numBlends;
  }
}

void FillJoints(const IqmFile &file, const iqmFileHeader_t &h, iqmModel_t *model) {
  char *name = model->jointNames;
  for (int j = 0; j < model->numJoints; j++) {
    auto joint = file.At<iqmFileJoint_t>(h.ofsJoints + 48 * (int64_t)j);
    // Names are packed back to back, which is how R_IqmTag walks them.
    name = Orv_stradd(name, (const char *)file.data + h.ofsText + joint.name) + 1;
    model->jointParents[j] = joint.parent;
    NormaliseQuaternion(joint.rotate);
    float local[12], localInv[12];
    JointMatrix(joint.translate, joint.rotate, joint.scale, local);
    InverseJointMatrix(local, localInv);
    float *mat = model->jointMats + 12 * j, *inv = model->jointInvMats + 12 * j;
    if (joint.parent < 0) {
      memcpy(mat, local, sizeof(local));
      memcpy(inv, localInv, sizeof(localInv));
    } else {
      // The parent has a lower index, so its matrices are already final.
      R_ConcatAffine(model->jointMats + 12 * joint.parent, local, mat);
      // The inverse of a product reverses the order: the joint's own inverse comes first, then the
      // parent's.
      R_ConcatAffine(localInv, model->jointInvMats + 12 * joint.parent, inv);
    }
  }
}

void FillPoses(const IqmFile &file, const iqmFileHeader_t &h, iqmModel_t *model) {
  // A single cursor runs through all frames, so the loop order of frame, pose and channel must
  // match the file.
  int64_t at = h.ofsFrames;
  iqmTransform_t *out = model->poses;
  for (uint32_t f = 0; f < h.numFrames; f++) {
    for (uint32_t p = 0; p < h.numPoses; p++, out++) {
      auto pose = file.At<iqmFilePose_t>(h.ofsPoses + 88 * (int64_t)p);
      float value[10];
      for (int k = 0; k < 10; k++) {
        // A channel without its bit keeps the offset as a constant.
        value[k] = pose.channelOffset[k];
        if (pose.mask & (1u << k)) {
          // Offset -1, scale 0.01 and a stored 150 give 0.5.
          value[k] += file.At<uint16_t>(at) * pose.channelScale[k];
          at += 2;
        }
      }
      memcpy(out->translate, value, 12);
      memcpy(out->rotate, value + 3, 16);
      memcpy(out->scale, value + 7, 12);
      // Scaled 16-bit values need not have unit length, which JointMatrix and LerpPose rely on.
      NormaliseQuaternion(out->rotate);
    }
  }
}

void FillBounds(const IqmFile &file, const iqmFileHeader_t &h, iqmModel_t *model) {
  if (h.ofsBounds) {
    for (uint32_t f = 0; f < h.numFrames; f++) {
      auto b = file.At<iqmFileBounds_t>(h.ofsBounds + 32 * (int64_t)f);
      memcpy(model->bounds + 6 * f, b.bbmin, 12);
      memcpy(model->bounds + 6 * f + 3, b.bbmax, 12);
    }
  } else if (model->bounds) {
    // The box must be emptied before points are added. This branch serves models without frames;
    // an animated file without bounds leaves the pointer NULL.
    Bounds_Clear(model->bounds, model->bounds + 3);
    for (int v = 0; v < model->numVertexes; v++)
      Bounds_AddPoint(model->positions + 3 * v, model->bounds, model->bounds + 3);
  }
}

template <typename T>
T *ArrayAt(byte *block, int64_t offset, bool present = true) {
  // NULL is the mark of an absent array; its offset alone would point at its neighbour.
  return present ? (T *)(block + offset) : nullptr;
}

iqmModel_t *Convert(const IqmFile &file, const IqmPlan &plan) {
  const iqmFileHeader_t &h = plan.h;
  const bool computedBounds = !h.ofsBounds && h.numMeshes && !h.numFrames;
  const IqmArrays a = LayOut(plan, computedBounds);
  // Hunk_Alloc takes an int. Poses with no stored channels need no file data, so the file size
  // does not bound the frame count and the block can exceed this.
  if (a.size > 0x7fffffff) return nullptr;
  auto *block = (byte *)ri.Hunk_Alloc((int)a.size, HUNK_LOW);
  memset(block, 0, a.size);
  auto *model = (iqmModel_t *)block;
  model->numVertexes = h.numMeshes ? (int32_t)h.numVertexes : 0;
  model->numTriangles = h.numMeshes ? (int32_t)h.numTriangles : 0;
  model->numFrames = (int32_t)h.numFrames;
  model->numSurfaces = (int32_t)h.numMeshes;
  model->numJoints = (int32_t)h.numJoints;
  model->numPoses = (int32_t)h.numPoses;
  model->surfaces = ArrayAt<iqmMesh_t>(block, a.meshes);
  model->triangles = ArrayAt<int32_t>(block, a.triangles);
  model->positions = ArrayAt<float>(block, a.positions);
  model->texcoords = ArrayAt<float>(block, a.texcoords);
  model->normals = ArrayAt<float>(block, a.normals);
  model->colors = ArrayAt<byte>(block, a.colors, h.numMeshes && plan.arrayFormat[IQM_COLOR] >= 0);
  const bool blends = h.numMeshes && h.numJoints;
  model->blendNumbers = ArrayAt<int32_t>(block, a.blendNumbers, blends);
  model->blendIndexes = ArrayAt<byte>(block, a.blendIndexes, blends);
  model->blendWeightFormat = blends ? plan.weightFormat : -1;
  // Both weight pointers share one offset, and the format decides which is set; the other is NULL,
  // which FillBlends tests.
  model->blendWeightsFloat =
      ArrayAt<float>(block, a.blendWeights, blends && plan.weightFormat == IQM_FLOAT);
  model->blendWeightsByte =
      ArrayAt<byte>(block, a.blendWeights, blends && plan.weightFormat != IQM_FLOAT);
  model->jointNames = ArrayAt<char>(block, a.names);
  model->jointParents = ArrayAt<int32_t>(block, a.parents);
  model->jointMats = ArrayAt<float>(block, a.mats);
  model->jointInvMats = ArrayAt<float>(block, a.invMats);
  model->poses = ArrayAt<iqmTransform_t>(block, a.poses, h.numPoses && h.numFrames);
  model->bounds = ArrayAt<float>(block, a.bounds, h.ofsBounds || computedBounds);
  // Meshes come before blends and bounds: FillBlends reads their vertex ranges and FillBounds the
  // copied positions.
  if (h.numMeshes) FillMeshes(file, plan, model);
  if (blends) FillBlends(file, plan, model);
  FillJoints(file, h, model);
  if (model->poses) FillPoses(file, h, model);
  FillBounds(file, h, model);
  return model;
}

// A frame number inside 0 .. count - 1.
int ClampFrame(int frame, int count) {
  if (frame >= count) frame = count - 1;
  return frame < 0 ? 0 : frame;
}

// f is the share of the old pose: 0 gives next and 1 gives old.
void LerpPose(const iqmTransform_t &next, const iqmTransform_t &old, float f, iqmTransform_t *out) {
  for (int k = 0; k < 3; k++) {
    out->translate[k] = old.translate[k] * f + next.translate[k] * (1 - f);
    out->scale[k] = old.scale[k] * f + next.scale[k] * (1 - f);
  }
  float q[4];
  memcpy(q, next.rotate, sizeof(q));
  float d =
      old.rotate[0] * q[0] + old.rotate[1] * q[1] + old.rotate[2] * q[2] + old.rotate[3] * q[3];
  // q and -q are the same rotation, so a product of -0.5 is turned into 0.5 by negating one side.
  if (d < 0) {  // the short way round
    for (float &c : q) c = -c;
    d = -d;
  }
  // Near 1 the sine of the angle approaches zero and the division would break down, so close
  // rotations are blended linearly.
  if (d < 0.999999f) {
    const float a = std::acos(d), s = std::sin(a);
    // At 90 degrees and f 0.5 both weights are about 0.707, which keeps the result at unit length.
    const float wOld = std::sin(a * f) / s, wNew = std::sin(a * (1 - f)) / s;
    for (int k = 0; k < 4; k++) out->rotate[k] = old.rotate[k] * wOld + q[k] * wNew;
  } else {
    for (int k = 0; k < 4; k++) out->rotate[k] = old.rotate[k] * f + q[k] * (1 - f);
  }
}

}  // namespace

// Returns 1 and changes the record only on success, so a failed load leaves it as it was. The
// buffer stays the caller's to free.
int R_LoadIQM(modelRecord_t *model, void *buffer, int fileSize, const char *name) {
  // The size test has to precede the comparison, which covers the magic's terminator too.
  if (fileSize < (int)sizeof(iqmFileHeader_t) || memcmp(buffer, kMagic, sizeof(kMagic))) return 0;
  IqmPlan plan;
  memcpy(&plan.h, buffer, sizeof(plan.h));
  const iqmFileHeader_t &h = plan.h;
  if (h.version != IQM_VERSION) {
    ri.RendererPrint(PRINT_WARNING,
                     "R_LoadIQM: %s is a unsupported IQM version (%d), only version %d is "
                     "supported.\n",
                     name, (int)h.version, IQM_VERSION);
    return 0;
  }
  // The declared size, not the size read, is the limit from here on; extra bytes after it are
  // ignored.
  if (h.filesize > (uint32_t)fileSize || h.filesize > (uint32_t)IQM_MAX_FILE_SIZE) return 0;
  const IqmFile file{(const byte *)buffer, h.filesize};
  if (!CheckFile(file, plan, name)) return 0;
  iqmModel_t *data = Convert(file, plan);
  if (!data) return 0;
  model->kind = MOD_IQM;
  model->modelData = data;
  return 1;
}

void R_ConcatAffine(const float *a, const float *b, float *out) {
  // The fourth row counts as 0 0 0 1, so a's translation is added in the last column alone. out
  // must not overlap a or b, as they are read while it is written.
  for (int r = 0; r < 3; r++)
    for (int j = 0; j < 4; j++)
      out[4 * r + j] = a[4 * r] * b[j] + a[4 * r + 1] * b[4 + j] + a[4 * r + 2] * b[8 + j] +
                       (j == 3 ? a[4 * r + 3] : 0.0f);
}

void R_IqmPoseMatrices(const iqmModel_t *model, int frame, int oldFrame, float *out,
                       float backLerp) {
  if (!model->poses) {
    static const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int j = 0; j < model->numJoints; j++) memcpy(out + 12 * j, identity, sizeof(identity));
    return;
  }
  // Clamping precedes the comparison of the two: frames 12 and 15 of a 10-frame model both become
  // 9 and need no blending.
  frame = ClampFrame(frame, model->numFrames);
  oldFrame = ClampFrame(oldFrame, model->numFrames);
  const iqmTransform_t *next = model->poses + (int64_t)frame * model->numPoses;
  const iqmTransform_t *old = model->poses + (int64_t)oldFrame * model->numPoses;
  for (int j = 0; j < model->numJoints; j++) {
    iqmTransform_t pose = next[j];
    if (frame != oldFrame) LerpPose(next[j], old[j], backLerp, &pose);
    float local[12];
    JointMatrix(pose.translate, pose.rotate, pose.scale, local);
    float *m = out + 12 * j;
    const int parent = model->jointParents[j];
    if (parent < 0) {
      // The inverse bind matrix takes a vertex into the joint's space and the local pose brings it
      // back, moved.
      R_ConcatAffine(local, model->jointInvMats + 12 * j, m);
      continue;
    }
    float world[12], relative[12];
    // The parent's output ends in its inverse bind matrix, which cancels the parent bind matrix
    // put in here; what is left is the parent's animated matrix, the local pose and this joint's
    // inverse bind matrix. A pose equal to the bind pose therefore adds nothing to the parent's
    // motion. The parent's entry in out must be filled first, which the joint order ensures.
    R_ConcatAffine(model->jointMats + 12 * parent, local, world);
    R_ConcatAffine(world, model->jointInvMats + 12 * j, relative);
    R_ConcatAffine(out + 12 * parent, relative, m);
  }
}

int R_IqmTag(orientation_t *out, const void *iqmData, int startFrame, int endFrame,
             const char *name, float frac) {
  const auto *model = (const iqmModel_t *)iqmData;
  *out = {};
  AxisSetIdentity(out->axis);
  const char *jointName = model->jointNames;
  int joint = 0;
  // Names and joints advance together, and the first match wins.
  for (; joint < model->numJoints; joint++, jointName += strlen(jointName) + 1)
    if (!strcmp(jointName, name)) break;
  if (joint == model->numJoints) return 0;
  float m[12];
  if (model->poses) {
    float poses[IQM_MAX_JOINTS * 12];
    R_IqmPoseMatrices(model, startFrame, endFrame, poses, frac);
    // Multiplying by the bind matrix cancels the inverse in the skinning matrix and leaves the
    // joint's animated place in the model.
    R_ConcatAffine(poses + 12 * joint, model->jointMats + 12 * joint, m);
  } else {
    memcpy(m, model->jointMats + 12 * joint, sizeof(m));
  }
  for (int r = 0; r < 3; r++) {
    out->origin[r] = m[4 * r + 3];
    // Each axis is a column of the matrix, so the indexes swap. Joint scale stays in the axes;
    // they are not normalised.
    for (int k = 0; k < 3; k++) out->axis[k][r] = m[4 * r + k];
  }
  return 1;
}

void R_IqmBounds(const void *iqmData, vec3_t bounds[2]) {
  const auto *model = (const iqmModel_t *)iqmData;
  if (model->bounds)
    memcpy(bounds, model->bounds, 2 * sizeof(vec3_t));
  else
    memset(bounds, 0, 2 * sizeof(vec3_t));
}
