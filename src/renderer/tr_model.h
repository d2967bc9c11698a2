// The model registry: records by handle, slot 0 the bad model that every
// invalid handle finds. Renderer-private.
#pragma once

#include <cstdint>

#include "core/types.h"
#include "renderer/tr_types.h"

struct worldSubmodel_t;
struct shaderRecord_t;

inline constexpr int MAX_MOD_KNOWN = 1024;

enum modelKind_t : int32_t { MOD_BAD = 0, MOD_BRUSH, MOD_MESH, MOD_MDR, MOD_IQM };

struct modelRecord_t {
  char name[64];
  int32_t kind;                 // modelKind_t
  int32_t index;                // its handle
  int32_t dataSize;             // bytes of model data kept
  worldSubmodel_t *brushModel;  // kind 1
  void *levels[3];              // MD3 data, level 0 the most detailed
  void *modelData;              // MDR or IQM data
  int32_t levelCount;
};
static_assert(sizeof(modelRecord_t) == 128);

// A new record from the hunk with the next handle, kind 0; NULL when the
// registry holds 1024.
modelRecord_t *R_AllocModel();
// The record of the handle when 0 < handle < count, else slot 0.
modelRecord_t *R_ModelForHandle(int handle);

// ---- MD3: kept as read, one copy per detail level ----

inline constexpr int MD3_IDENT = ('3' << 24) + ('P' << 16) + ('D' << 8) + 'I';
inline constexpr int MD3_VERSION = 15;
inline constexpr int MD3_MAX_LODS = 3;
inline constexpr int MD3_MAX_VERTS = 999;       // per surface, as the batch holds
inline constexpr int MD3_MAX_TRIANGLES = 1999;  // per surface

struct md3Frame_t {
  vec3_t bounds[2];
  vec3_t localOrigin;
  float radius;
  char name[16];
};
static_assert(sizeof(md3Frame_t) == 56);

struct md3Tag_t {
  char name[MAX_QPATH];
  vec3_t origin;
  vec3_t axis[3];
};
static_assert(sizeof(md3Tag_t) == 112);

struct md3Shader_t {
  char name[MAX_QPATH];
  int32_t shaderIndex;  // filled on loading; 0 for the default shader
};
static_assert(sizeof(md3Shader_t) == 68);

struct md3Triangle_t {
  int32_t indexes[3];
};

struct md3St_t {
  float st[2];
};

// Position in 1/64 units and the normal packed as two angle bytes.
struct md3XyzNormal_t {
  int16_t xyz[3];
  int16_t normal;
};
static_assert(sizeof(md3XyzNormal_t) == 8);

// Offsets from the start of the surface.
struct md3Surface_t {
  int32_t ident;  // SF_MD3 once loaded
  char name[MAX_QPATH];
  int32_t flags;
  int32_t numFrames;
  int32_t numShaders;
  int32_t numVerts;
  int32_t numTriangles;
  int32_t ofsTriangles;
  int32_t ofsShaders;
  int32_t ofsSt;
  int32_t ofsXyzNormals;  // numVerts records per frame, frame after frame
  int32_t ofsEnd;         // the next surface
};
static_assert(sizeof(md3Surface_t) == 108);
static_assert(offsetof(md3Surface_t, numFrames) == 72);
static_assert(offsetof(md3Surface_t, ofsEnd) == 104);

struct md3Header_t {
  int32_t ident;
  int32_t version;
  char name[MAX_QPATH];
  int32_t flags;
  int32_t numFrames;
  int32_t numTags;
  int32_t numSurfaces;
  int32_t numSkins;
  int32_t ofsFrames;
  int32_t ofsTags;  // numTags per frame, frame after frame
  int32_t ofsSurfaces;
  int32_t ofsEnd;
};
static_assert(sizeof(md3Header_t) == 108);
static_assert(offsetof(md3Header_t, numFrames) == 76);
static_assert(offsetof(md3Header_t, ofsEnd) == 104);

// ---- MDR: converted on loading (frames uncompressed, surfaces packed) ----

inline constexpr int MDR_IDENT = ('5' << 24) + ('M' << 16) + ('D' << 8) + 'R';
inline constexpr int MDR_VERSION = 2;
inline constexpr int MDR_MAX_BONES = 128;  // the skinning buffer's size

struct mdrWeight_t {
  int32_t boneIndex;
  float boneWeight;
  vec3_t offset;
};
static_assert(sizeof(mdrWeight_t) == 20);

struct mdrVertex_t {
  vec3_t normal;
  vec2_t texCoords;
  int32_t numWeights;
  mdrWeight_t weights[1];  // numWeights of them
};
inline constexpr int MDR_VERTEX_HEAD = 24;  // the bytes before the weights

struct mdrTriangle_t {
  int32_t indexes[3];
};

struct mdrSurface_t {
  int32_t ident;  // SF_MDR
  char name[MAX_QPATH];
  char shader[MAX_QPATH];
  int32_t shaderIndex;  // 0 for the default shader
  int32_t ofsHeader;    // negative: back to the model header
  int32_t numVerts;
  int32_t ofsVerts;
  int32_t numTriangles;
  int32_t ofsTriangles;
  int32_t numBoneReferences;  // 0 once loaded: not kept
  int32_t ofsBoneReferences;
  int32_t ofsEnd;
};
static_assert(sizeof(mdrSurface_t) == 168);
static_assert(offsetof(mdrSurface_t, shaderIndex) == 132);

struct mdrBone_t {
  float matrix[3][4];  // rows; the last column the translation
};
static_assert(sizeof(mdrBone_t) == 48);

struct mdrFrame_t {
  vec3_t bounds[2];
  vec3_t localOrigin;
  float radius;
  char name[16];
  mdrBone_t bones[1];  // the bone count of them
};
inline constexpr int MDR_FRAME_HEAD = 56;       // the bytes before the bones
inline constexpr int MDR_COMP_FRAME_HEAD = 40;  // a compressed frame has no name
inline constexpr int MDR_COMP_BONE = 24;

struct mdrLOD_t {
  int32_t numSurfaces;
  int32_t ofsSurfaces;  // from the level record
  int32_t ofsEnd;
};
static_assert(sizeof(mdrLOD_t) == 12);

struct mdrTag_t {
  int32_t boneIndex;
  char name[32];
};
static_assert(sizeof(mdrTag_t) == 36);

struct mdrHeader_t {
  int32_t ident;
  int32_t version;
  char name[MAX_QPATH];
  int32_t numFrames;
  int32_t numBones;
  int32_t ofsFrames;  // in a file: negative for compressed frames at -ofsFrames
  int32_t numLODs;
  int32_t ofsLODs;
  int32_t numTags;
  int32_t ofsTags;
  int32_t ofsEnd;
};
static_assert(sizeof(mdrHeader_t) == 104);
static_assert(offsetof(mdrHeader_t, numFrames) == 72);

// The frame record size of an MDR of that many bones.
inline int64_t MDR_FrameSize(int64_t numBones) { return MDR_FRAME_HEAD + 48 * numBones; }

// ---- Loaders (tr_model_md3.cpp, tr_model_mdr.cpp, tr_model_iqm.cpp) ----

// Each loads the named file into the record and returns its handle, or 0
// with the record left of kind 0.
assetHandle_t R_RegisterMD3(const char *name, modelRecord_t *model);
assetHandle_t R_RegisterMDR(const char *name, modelRecord_t *model);
assetHandle_t R_RegisterIQM(const char *name, modelRecord_t *model);
// Converts an IQM file into the record; 0 after its own message.
int R_LoadIQM(modelRecord_t *model, void *buffer, int fileSize, const char *name);
// 24 bytes of twelve 16-bit words into a 3 x 4 bone matrix.
void R_DecompressMDRBone(float out[3][4], const byte *compressed);
// The named tag of the MDR in that frame (clamped to the last), or NULL.
md3Tag_t *R_FindMDRTag(const mdrHeader_t *mdr, int frame, const char *name, md3Tag_t *out);
// The named joint of the IQM data between two frames; 0 with origin zero
// and identity axes when no joint has the name.
int R_IqmTag(orientation_t *out, const void *iqmData, int startFrame, int endFrame,
             const char *name, float frac);
// The first bounds record of the IQM data; zeros when it keeps none.
void R_IqmBounds(const void *iqmData, vec3_t bounds[2]);

// Whether count records of size from offset lie inside a block of limit
// bytes, in 64-bit arithmetic; negative offsets and counts never do.
inline bool R_RangeInside(int64_t offset, int64_t count, int64_t size, int64_t limit) {
  return offset >= 0 && count >= 0 && offset <= limit && count * size <= limit - offset;
}

// ---- IQM: skeletal models converted into one hunk block ----

inline constexpr int IQM_VERSION = 2;
inline constexpr int IQM_MAX_JOINTS = 128;
inline constexpr int IQM_MAX_FILE_SIZE = 16 * 1024 * 1024;

// Vertex-array types and formats of the file.
enum : uint32_t {
  IQM_POSITION = 0,
  IQM_TEXCOORD,
  IQM_NORMAL,
  IQM_TANGENT,
  IQM_BLENDINDEXES,
  IQM_BLENDWEIGHTS,
  IQM_COLOR,
};
enum : uint32_t {
  IQM_BYTE = 0,
  IQM_UBYTE,
  IQM_SHORT,
  IQM_USHORT,
  IQM_INT,
  IQM_UINT,
  IQM_HALF,
  IQM_FLOAT,
};

struct iqmFileHeader_t {
  char magic[16];
  uint32_t version, filesize, flags;
  uint32_t numText, ofsText;
  uint32_t numMeshes, ofsMeshes;
  uint32_t numVertexArrays, numVertexes, ofsVertexArrays;
  uint32_t numTriangles, ofsTriangles, ofsAdjacency;
  uint32_t numJoints, ofsJoints;
  uint32_t numPoses, ofsPoses;
  uint32_t numAnims, ofsAnims;
  uint32_t numFrames, numFrameChannels, ofsFrames, ofsBounds;
  uint32_t numComment, ofsComment, numExtensions, ofsExtensions;
};
static_assert(sizeof(iqmFileHeader_t) == 124);
static_assert(offsetof(iqmFileHeader_t, numJoints) == 68);
static_assert(offsetof(iqmFileHeader_t, ofsBounds) == 104);

struct iqmFileVertexArray_t {
  uint32_t type, flags, format, size, offset;
};
static_assert(sizeof(iqmFileVertexArray_t) == 20);

struct iqmFileTriangle_t {
  uint32_t vertex[3];
};
static_assert(sizeof(iqmFileTriangle_t) == 12);

struct iqmFileMesh_t {
  uint32_t name, material, firstVertex, numVertexes, firstTriangle, numTriangles;
};
static_assert(sizeof(iqmFileMesh_t) == 24);

struct iqmFileJoint_t {
  uint32_t name;
  int32_t parent;
  float translate[3], rotate[4], scale[3];
};
static_assert(sizeof(iqmFileJoint_t) == 48);

struct iqmFilePose_t {
  int32_t parent;
  uint32_t mask;
  float channelOffset[10];
  float channelScale[10];
};
static_assert(sizeof(iqmFilePose_t) == 88);

struct iqmFileBounds_t {
  float bbmin[3], bbmax[3];
  float xyradius, radius;
};
static_assert(sizeof(iqmFileBounds_t) == 32);

struct iqmModel_t;

// One mesh: a draw surface of kind SF_IQM.
struct iqmMesh_t {
  int32_t kind;
  char name[MAX_QPATH];
  shaderRecord_t *shader;
  iqmModel_t *model;
  int32_t firstVertex, numVertexes;
  int32_t firstTriangle, numTriangles;
  int32_t firstBlend, numBlends;  // the mesh's distinct blends
};

// One pose of one joint: translation, unit rotation (x, y, z, w), scale.
struct iqmTransform_t {
  vec3_t translate;
  float rotate[4];
  vec3_t scale;
};
static_assert(sizeof(iqmTransform_t) == 40);

using iqmMatrix_t = float[12];  // 3 x 4, row by row; column 3 the translation

struct iqmModel_t {
  int32_t numVertexes, numTriangles;
  int32_t numFrames, numSurfaces, numJoints, numPoses;
  iqmMesh_t *surfaces;
  int32_t *triangles;  // three model vertex indexes each
  float *positions, *texcoords, *normals;
  float *tangents;            // never kept
  byte *colors;               // 4 per vertex, or NULL
  int32_t *blendNumbers;      // per vertex, or NULL without joints
  byte *blendIndexes;         // 4 per distinct blend
  float *blendWeightsFloat;   // 4 per distinct blend, for weight format IQM_FLOAT
  byte *blendWeightsByte;     // 4 per distinct blend, for IQM_UBYTE
  int32_t blendWeightFormat;  // IQM_FLOAT, IQM_UBYTE or -1 without blends
  char *jointNames;           // one after another, each terminated
  int32_t *jointParents;      // -1 for a root, else a lower joint
  float *jointMats;           // bind pose in model space, 12 per joint
  float *jointInvMats;        // their inverses
  iqmTransform_t *poses;      // numPoses per frame, frame after frame
  float *bounds;              // 6 per frame (mins, maxs), or NULL
};

// out = a x b for 3 x 4 affine matrices.
void R_ConcatAffine(const float *a, const float *b, float *out);
// The skinning matrix of every joint for the pose between the frames
// (frame weighted 1 - backLerp); identities for a model without frames.
void R_IqmPoseMatrices(const iqmModel_t *model, int frame, int oldFrame, float *out,
                       float backLerp);
struct sceneEntity_t;
enum surfaceKind_t : int32_t;
// The fog volume the entity's box (the frame's bounds record, or 8 each
// way without bounds) reaches, 0 for none.
int R_IqmFogNumber(const iqmModel_t *model, const sceneEntity_t *entity);
// The tessellator of SF_IQM: the mesh skinned for the back end's current
// entity into the batch.
void RB_TessIqm(surfaceKind_t *surface);
