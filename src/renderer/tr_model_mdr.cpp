// MDR models: skeletal meshes whose file is converted on loading into one
// hunk block of uncompressed frames, levels, surfaces and tags. The file's
// offsets are its own; every read from it and every write into the block
// is checked first.
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

namespace {

// Loading runs from R_RegisterMDR, which reads the file, to LoadMDR, which checks the header and
// sizes the block. LoadFrames, LoadLevels and LoadTags then append to that block one after
// another; each starts where the last stopped and records its start as an offset in the header at
// the front. A broken rule throws out of whichever step found it and is caught in LoadMDR, while a
// surface over a size limit comes back as false. R_DecompressMDRBone serves the frame step, and
// R_FindMDRTag later reads tags from the finished block.
constexpr const char *kLoad = "R_LoadMDR";

// The file's bytes, read field by field wherever its offsets point.
struct MdrFile {
  const byte *data;
  int64_t size;

  bool Has(int64_t at, int64_t count, int64_t recordSize) const {
    return R_RangeInside(at, count, recordSize, size);
  }
  // Does no range check itself, so the bytes must already be covered by Has or a size test. The
  // copy through memcpy allows offsets of any alignment.
  int32_t Int(int64_t at) const {
    int32_t v;
    memcpy(&v, data + at, 4);
    return v;
  }
  void Floats(int64_t at, float *out, int count) const { memcpy(out, data + at, 4 * count); }
  // A name field of size bytes, terminated within it.
  void Name(int64_t at, char *out, int size) const {
    memcpy(out, data + at, size);
    out[size - 1] = '\0';
  }
};

// The block being filled, and the end of what is written so far.
struct MdrBlock {
  byte *data;
  int64_t size;
  // Also the offset of the next record to write. It starts just past the header, which is why the
  // header is reached at offset 0.
  int64_t used;

  // Compares with the space left instead of adding to used, so a huge count cannot overflow the
  // sum.
  bool Room(int64_t bytes) const { return bytes >= 0 && bytes <= size - used; }
  template <typename T>
  T *At(int64_t offset) const {
    return (T *)(data + offset);
  }
};

// Thrown within the loader for a file that breaks its structure.
struct BrokenStructure {};

// Must be called only beneath the try block in LoadMDR, the one place that catches the throw.
void Require(bool ok) {
  if (!ok) throw BrokenStructure{};
}

// No Room test is needed here: LoadMDR has already required that the block holds the header and
// all the uncompressed frames.
void LoadFrames(const MdrFile &file, const mdrHeader_t &in, MdrBlock &out) {
  const int64_t frameSize = MDR_FrameSize(in.numBones);
  mdrHeader_t *mdr = out.At<mdrHeader_t>(0);
  mdr->ofsFrames = (int32_t)out.used;
  // A negative offset marks compressed frames, and its absolute value is their position: -200
  // means they start at byte 200. Widening to 64 bits comes first so that even the lowest 32-bit
  // value can be negated.
  if (in.ofsFrames < 0) {
    int64_t at = -(int64_t)in.ofsFrames;
    const int64_t compressedSize = MDR_COMP_FRAME_HEAD + MDR_COMP_BONE * (int64_t)in.numBones;
    Require(file.Has(at, in.numFrames, compressedSize));
    for (int i = 0; i < in.numFrames; i++, at += compressedSize) {
      auto *frame = out.At<mdrFrame_t>(out.used);
      file.Floats(at, &frame->bounds[0][0], MDR_COMP_FRAME_HEAD / 4);
      frame->name[0] = '\0';
      for (int b = 0; b < in.numBones; b++)
        R_DecompressMDRBone(frame->bones[b].matrix,
                            file.data + at + MDR_COMP_FRAME_HEAD + MDR_COMP_BONE * b);
      // The two positions move at different rates: the output by the full frame size, the input by
      // the compressed one.
      out.used += frameSize;
    }
    return;
  }
  Require(file.Has(in.ofsFrames, in.numFrames, frameSize));
  for (int i = 0; i < in.numFrames; i++) {
    auto *frame = out.At<mdrFrame_t>(out.used);
    memcpy(frame, file.data + in.ofsFrames + frameSize * i, frameSize);
    frame->name[sizeof(frame->name) - 1] = '\0';
    out.used += frameSize;
  }
}

// One vertex with its weights; the file position after it.
int64_t LoadVertex(const MdrFile &file, int64_t at, int numBones, MdrBlock &out) {
  // Checked in two stages: the head first, so that the weight count can be read, then the whole
  // vertex once its size is known.
  Require(file.Has(at, 1, MDR_VERTEX_HEAD));
  int32_t numWeights = file.Int(at + 20);
  Require(numWeights >= 0);
  const int64_t bytes = MDR_VERTEX_HEAD + (int64_t)sizeof(mdrWeight_t) * numWeights;
  Require(out.Room(bytes) && file.Has(at, 1, bytes));
  auto *v = out.At<mdrVertex_t>(out.used);
  memcpy(v, file.data + at, bytes);
  for (int w = 0; w < numWeights; w++)
    Require(v->weights[w].boneIndex >= 0 && v->weights[w].boneIndex < numBones);
  out.used += bytes;
  return at + bytes;
}

// One surface at file offset at; false after the limit messages.
bool LoadSurface(const MdrFile &file, int64_t at, const mdrHeader_t &in, MdrBlock &out,
                 const char *name) {
  Require(out.Room(sizeof(mdrSurface_t)) && file.Has(at, 1, sizeof(mdrSurface_t)));
  // Kept because used moves on while the surface is filled; the surface's stored offsets are all
  // relative to this start.
  const int64_t surfaceAt = out.used;
  auto *surf = out.At<mdrSurface_t>(surfaceAt);
  surf->ident = SF_MDR;
  file.Name(at + 4, surf->name, sizeof(surf->name));
  file.Name(at + 68, surf->shader, sizeof(surf->shader));
  // Negative so that adding it to the surface's address leads back to the header: a surface at
  // offset 5000 stores -5000.
  surf->ofsHeader = -(int32_t)surfaceAt;
  surf->numVerts = file.Int(at + 140);
  surf->numTriangles = file.Int(at + 148);
  const char *label = surf->name[0] ? surf->name : "a surface";
  // Too large a count gets its own message and a false return; a negative one throws below and
  // gets the general message.
  if (surf->numVerts > MD3_MAX_VERTS) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has more than %i verts on %s (%i).\n", kLoad, name,
                     MD3_MAX_VERTS, label, surf->numVerts);
    return false;
  }
  if (surf->numTriangles > MD3_MAX_TRIANGLES) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has more than %i triangles on %s (%i).\n", kLoad, name,
                     MD3_MAX_TRIANGLES, label, surf->numTriangles);
    return false;
  }
  Require(surf->numVerts >= 0 && surf->numTriangles >= 0);
  Orv_strlwr(surf->name);
  shaderRecord_t *sh = R_LookupOrCreateShader(surf->shader, LIGHTMAP_NONE, 1);
  surf->shaderIndex = sh->defaultShader || sh == tr.defaultShader ? 0 : sh->index;
  out.used += sizeof(mdrSurface_t);
  surf->ofsVerts = (int32_t)(out.used - surfaceAt);

  int64_t vertexAt = at + file.Int(at + 144);
  // Vertices vary in size with their weights, so each one's position is known only after the one
  // before it has been read.
  for (int i = 0; i < surf->numVerts; i++) vertexAt = LoadVertex(file, vertexAt, in.numBones, out);

  const int64_t trianglesAt = at + file.Int(at + 152);
  Require(out.Room((int64_t)sizeof(mdrTriangle_t) * surf->numTriangles) &&
          file.Has(trianglesAt, surf->numTriangles, sizeof(mdrTriangle_t)));
  surf->ofsTriangles = (int32_t)(out.used - surfaceAt);
  auto *tri = out.At<mdrTriangle_t>(out.used);
  memcpy(tri, file.data + trianglesAt, sizeof(mdrTriangle_t) * surf->numTriangles);
  // With no vertices every index fails, so such a surface passes only if it has no triangles
  // either.
  for (int i = 0; i < surf->numTriangles; i++)
    for (int32_t index : tri[i].indexes) Require(index >= 0 && index < surf->numVerts);
  out.used += (int64_t)sizeof(mdrTriangle_t) * surf->numTriangles;
  surf->numBoneReferences = surf->ofsBoneReferences = 0;
  surf->ofsEnd = (int32_t)(out.used - surfaceAt);
  return true;
}

bool LoadLevels(const MdrFile &file, const mdrHeader_t &in, MdrBlock &out, const char *name) {
  out.At<mdrHeader_t>(0)->ofsLODs = (int32_t)out.used;
  int64_t levelAt = in.ofsLODs;
  for (int l = 0; l < in.numLODs; l++) {
    Require(out.Room(sizeof(mdrLOD_t)) && file.Has(levelAt, 1, sizeof(mdrLOD_t)));
    const int64_t outLevel = out.used;
    auto *lod = out.At<mdrLOD_t>(outLevel);
    lod->numSurfaces = file.Int(levelAt);
    lod->ofsSurfaces = sizeof(mdrLOD_t);
    out.used += sizeof(mdrLOD_t);
    int64_t surfaceAt = levelAt + file.Int(levelAt + 4);
    for (int i = 0; i < lod->numSurfaces; i++) {
      if (!LoadSurface(file, surfaceAt, in, out, name)) return false;
      Require(file.Has(surfaceAt, 1, sizeof(mdrSurface_t)));
      // Steps by the file's own surface length, not by the length just written, since the two
      // layouts may differ.
      surfaceAt += file.Int(surfaceAt + 164);
    }
    lod->ofsEnd = (int32_t)(out.used - outLevel);
    levelAt += file.Int(levelAt + 8);
  }
  return true;
}

void LoadTags(const MdrFile &file, const mdrHeader_t &in, MdrBlock &out) {
  out.At<mdrHeader_t>(0)->ofsTags = (int32_t)out.used;
  Require(in.numTags >= 0 && out.Room((int64_t)sizeof(mdrTag_t) * in.numTags) &&
          file.Has(in.ofsTags, in.numTags, sizeof(mdrTag_t)));
  for (int i = 0; i < in.numTags; i++) {
    auto *tag = out.At<mdrTag_t>(out.used);
    const int64_t at = in.ofsTags + (int64_t)sizeof(mdrTag_t) * i;
    tag->boneIndex = file.Int(at);
    // R_FindMDRTag uses this index on a frame's bones without checking it again.
    Require(tag->boneIndex >= 0 && tag->boneIndex < in.numBones);
    file.Name(at + 4, tag->name, sizeof(tag->name));
    out.used += sizeof(mdrTag_t);
  }
}

// Converts the file into the record; false after its message.
bool LoadMDR(modelRecord_t *model, const MdrFile &file, const char *name) {
  if (file.Int(0) != MDR_IDENT) return false;
  // A file of 4 to 7 bytes has no version to read; it skips this test and fails the size test
  // below.
  if (file.size >= 8 && file.Int(4) != MDR_VERSION) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has wrong version (%i should be %i)\n", kLoad, name,
                     file.Int(4), MDR_VERSION);
    return false;
  }
  mdrHeader_t in{};
  if (file.size >= (int64_t)sizeof(in)) memcpy(&in, file.data, sizeof(in));
  if (file.size < (int64_t)sizeof(in) || in.ofsEnd > file.size) {
    ri.RendererPrint(PRINT_WARNING, "%s: Header of %s is broken. Wrong filesize declared!\n", kLoad,
                     name);
    return false;
  }
  model->kind = MOD_MDR;
  try {
    // The skinning buffer holds MDR_MAX_BONES bones.
    Require(in.numBones >= 0 && in.numBones <= MDR_MAX_BONES);
    if (in.numFrames < 1) {
      ri.RendererPrint(PRINT_WARNING, "R_LoadMDR: %s has no frames\n", name);
      return false;
    }
    int64_t size = in.ofsEnd;
    // Unpacking turns a bone's 24 bytes into 48, and a frame gains 16 more. With 10 bones and 100
    // frames that adds 100 * (240 + 16) = 25600 bytes.
    if (in.ofsFrames < 0) size += (int64_t)in.numFrames * (in.numBones * 24 + 16);
    Require(size >= MDR_FrameSize(in.numBones) * in.numFrames + (int64_t)sizeof(mdrHeader_t));
    // The upper limit lets every offset into the block fit the 32-bit fields that store it.
    Require(size <= 0x7fffffff && in.numLODs >= 0);

    model->dataSize += (int32_t)size;
    MdrBlock out{(byte *)ri.Hunk_Alloc((int)size, HUNK_LOW), size, sizeof(mdrHeader_t)};
    auto *mdr = out.At<mdrHeader_t>(0);
    mdr->ident = in.ident;
    mdr->version = in.version;
    in.name[sizeof(in.name) - 1] = '\0';
    Orv_strncpyz(mdr->name, in.name, sizeof(mdr->name));
    mdr->numFrames = in.numFrames;
    mdr->numBones = in.numBones;
    mdr->numLODs = in.numLODs;
    mdr->numTags = in.numTags;
    model->levelCount = in.numLODs;
    LoadFrames(file, in, out);
    if (!LoadLevels(file, in, out, name)) return false;
    LoadTags(file, in, out);
    mdr->ofsEnd = (int32_t)out.used;
    // Set only once everything has converted, so a failed load never publishes a half-filled
    // block.
    model->modelData = mdr;
    return true;
  } catch (const BrokenStructure &) {
    ri.RendererPrint(PRINT_WARNING, "R_LoadMDR: %s has broken structure.\n", name);
    return false;
  }
}

}  // namespace

assetHandle_t R_RegisterMDR(const char *name, modelRecord_t *model) {
  void *buffer = nullptr;
  int size = ri.FS_ReadFile(name, &buffer);
  // LoadMDR reads the 4-byte identifier before any size test of its own.
  if (!buffer || size < 4) {
    if (buffer) ri.FS_FreeFile(buffer);
    model->kind = MOD_BAD;
    return 0;
  }
  bool loaded = LoadMDR(model, MdrFile{(const byte *)buffer, size}, name);
  // The block holds copies and no pointers into the buffer, so the buffer can go whether or not
  // loading worked.
  ri.FS_FreeFile(buffer);
  if (!loaded) {
    ri.RendererPrint(PRINT_WARNING, "%s: couldn't load %s\n", "R_RegisterMDR", name);
    model->kind = MOD_BAD;
    return 0;
  }
  return model->index;
}

// Takes 24 bytes, as 12 low-byte-first words biased by 32768: three for the translation column,
// then nine for the rotation, row by row.
void R_DecompressMDRBone(float out[3][4], const byte *in) {
  uint16_t word[12];
  for (int i = 0; i < 12; i++) word[i] = (uint16_t)(in[2 * i] | in[2 * i + 1] << 8);
  for (int row = 0; row < 3; row++) {
    // Steps of 1/64: word 32832 gives 64 / 64 = 1, and the range runs from -512 to just under 512.
    // In the rotation, word 65534 gives 1.
    out[row][3] = ((int)word[row] - 32768) / 64.0f;
    for (int col = 0; col < 3; col++)
      out[row][col] = ((int)word[3 + 3 * row + col] - 32768) * (1.0f / 32766.0f);
  }
}

// Clamps the frame into range, so frame 12 of 10 reads frame 9. The first tag with exactly this
// name wins; without a match the result is null and out is left untouched.
md3Tag_t *R_FindMDRTag(const mdrHeader_t *mdr, int frame, const char *name, md3Tag_t *out) {
  if (mdr->numTags < 1) return nullptr;
  if (frame >= mdr->numFrames) frame = mdr->numFrames - 1;
  if (frame < 0) frame = 0;
  const auto *tag = (const mdrTag_t *)((const byte *)mdr + mdr->ofsTags);
  for (int i = 0; i < mdr->numTags; i++, tag++) {
    if (strcmp(tag->name, name)) continue;
    const auto *frames = (const byte *)mdr + mdr->ofsFrames;
    const auto *f = (const mdrFrame_t *)(frames + MDR_FrameSize(mdr->numBones) * frame);
    const float(*m)[4] = f->bones[tag->boneIndex].matrix;
    Orv_strncpyz(out->name, name, sizeof(out->name));
    for (int r = 0; r < 3; r++) {
      out->origin[r] = m[r][3];
      // Transposed: the matrix keeps the axes as columns, the tag as rows.
      for (int c = 0; c < 3; c++) out->axis[r][c] = m[c][r];
    }
    return out;
  }
  return nullptr;
}
