// MD3 models: up to three detail levels in separate files, each kept as
// read after its header and surfaces have been checked.
#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

namespace {

constexpr const char *kLoad = "R_LoadMD3";

// The records are read in place, so every offset must keep them aligned.
bool Aligned(int64_t offset) { return (offset & 3) == 0; }

bool HeaderBroken(const md3Header_t *h, int64_t end) {
  if (h->ofsFrames > end || h->ofsTags > end || h->ofsSurfaces > end) return true;
  if (((uint32_t)h->numFrames | (uint32_t)h->numTags | (uint32_t)h->numSkins) > 0x100000)
    return true;
  if (!Aligned(h->ofsFrames) || !Aligned(h->ofsTags) || !Aligned(h->ofsSurfaces)) return true;
  return !R_RangeInside(h->ofsFrames, h->numFrames, sizeof(md3Frame_t), end) ||
         !R_RangeInside(h->ofsTags, (int64_t)h->numFrames * h->numTags, sizeof(md3Tag_t), end) ||
         !R_RangeInside(h->ofsSurfaces, h->numSurfaces > 0 ? 1 : 0, sizeof(md3Surface_t), end);
}

// The surface at offset at of the level's end bytes: its header, its end
// and every array, the vertices once per frame of the model.
bool SurfaceBroken(const md3Header_t *h, int64_t at, int64_t end) {
  if (!Aligned(at) || !R_RangeInside(at, 1, sizeof(md3Surface_t), end)) return true;
  const auto *s = (const md3Surface_t *)((const byte *)h + at);
  int64_t room = end - at;
  if (s->ofsEnd < (int)sizeof(md3Surface_t) || s->ofsEnd > room || !Aligned(s->ofsEnd)) return true;
  if (!Aligned(s->ofsTriangles) || !Aligned(s->ofsShaders) || !Aligned(s->ofsSt) ||
      !Aligned(s->ofsXyzNormals))
    return true;
  if (s->numShaders > 0x100000 || s->numFrames < h->numFrames) return true;
  return !R_RangeInside(s->ofsTriangles, s->numTriangles, sizeof(md3Triangle_t), room) ||
         !R_RangeInside(s->ofsShaders, s->numShaders, sizeof(md3Shader_t), room) ||
         !R_RangeInside(s->ofsSt, s->numVerts, sizeof(md3St_t), room) ||
         !R_RangeInside(s->ofsXyzNormals, (int64_t)s->numVerts * s->numFrames,
                        sizeof(md3XyzNormal_t), room);
}

bool IndexesInRange(const md3Surface_t *s) {
  const auto *tri = (const md3Triangle_t *)((const byte *)s + s->ofsTriangles);
  for (int i = 0; i < s->numTriangles; i++)
    for (int32_t index : tri[i].indexes)
      if (index < 0 || index >= s->numVerts) return false;
  return true;
}

// Lower case, and a level suffix such as "_1" cut off.
void FixSurfaceName(char *name) {
  name[MAX_QPATH - 1] = '\0';
  Orv_strlwr(name);
  size_t length = strlen(name);
  if (length >= 3 && name[length - 2] == '_') name[length - 2] = '\0';
}

void RegisterSurfaceShaders(md3Surface_t *s) {
  auto *shader = (md3Shader_t *)((byte *)s + s->ofsShaders);
  for (int i = 0; i < s->numShaders; i++, shader++) {
    shader->name[MAX_QPATH - 1] = '\0';
    shaderRecord_t *sh = R_LookupOrCreateShader(shader->name, LIGHTMAP_NONE, 1);
    shader->shaderIndex = sh->defaultShader || sh == tr.defaultShader ? 0 : sh->index;
  }
}

// Checks and converts the surfaces of a level copied into the hunk.
bool LoadSurfaces(md3Header_t *md3, const char *name) {
  int64_t end = md3->ofsEnd;
  int64_t at = md3->ofsSurfaces;
  for (int i = 0; i < md3->numSurfaces; i++) {
    if (SurfaceBroken(md3, at, end)) {
      ri.RendererPrint(PRINT_WARNING, "%s: %s has corrupted surface header\n", kLoad, name);
      return false;
    }
    auto *s = (md3Surface_t *)((byte *)md3 + at);
    s->name[MAX_QPATH - 1] = '\0';
    const char *label = s->name[0] ? s->name : "a surface";
    if (s->numVerts > MD3_MAX_VERTS) {
      ri.RendererPrint(PRINT_WARNING, "%s: %s has more than %i verts on %s (%i).\n", kLoad, name,
                       MD3_MAX_VERTS, label, s->numVerts);
      return false;
    }
    if (s->numTriangles > MD3_MAX_TRIANGLES) {
      ri.RendererPrint(PRINT_WARNING, "%s: %s has more than %i triangles on %s (%i).\n", kLoad,
                       name, MD3_MAX_TRIANGLES, label, s->numTriangles);
      return false;
    }
    if (!IndexesInRange(s)) {
      ri.RendererPrint(PRINT_WARNING, "%s: %s has corrupted surface header\n", kLoad, name);
      return false;
    }
    s->ident = SF_MD3;
    FixSurfaceName(s->name);
    RegisterSurfaceShaders(s);
    at += s->ofsEnd;
  }
  return true;
}

// One level from the file's bytes; the hunk copy, or NULL after a warning.
md3Header_t *LoadMD3(modelRecord_t *model, const byte *buffer, int fileSize, const char *name) {
  const auto *file = (const md3Header_t *)buffer;
  if (file->version != MD3_VERSION) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has wrong version (%i should be %i)\n", kLoad, name,
                     file->version, MD3_VERSION);
    return nullptr;
  }
  // The level is the first end-offset bytes, which must hold the header.
  if (file->ofsEnd > fileSize || file->ofsEnd < (int)sizeof(md3Header_t)) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has corrupted header\n", kLoad, name);
    return nullptr;
  }
  model->kind = MOD_MESH;
  model->dataSize += file->ofsEnd;
  auto *md3 = (md3Header_t *)ri.Hunk_Alloc(file->ofsEnd, HUNK_LOW);
  memcpy(md3, buffer, file->ofsEnd);
  if (md3->numFrames < 1) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has no frames\n", kLoad, name);
    return nullptr;
  }
  if (HeaderBroken(md3, md3->ofsEnd)) {
    ri.RendererPrint(PRINT_WARNING, "%s: %s has corrupted header\n", kLoad, name);
    return nullptr;
  }
  auto *tag = (md3Tag_t *)((byte *)md3 + md3->ofsTags);
  for (int64_t i = 0; i < (int64_t)md3->numFrames * md3->numTags; i++)
    tag[i].name[MAX_QPATH - 1] = '\0';
  return LoadSurfaces(md3, name) ? md3 : nullptr;
}

// Reads one level file; -1 when it is missing, 0 when it failed, 1 loaded.
int ReadLevel(modelRecord_t *model, int level, const char *path, const char *name) {
  void *buffer = nullptr;
  int size = ri.FS_ReadFile(path, &buffer);
  if (!buffer) return -1;
  md3Header_t *md3 = nullptr;
  if (size < (int)sizeof(md3Header_t))
    ri.RendererPrint(PRINT_WARNING, "%s: truncated header for %s\n", "R_RegisterMD3", name);
  else if (((const md3Header_t *)buffer)->ident != MD3_IDENT)
    ri.RendererPrint(PRINT_WARNING, "%s: unknown fileid for %s\n", "R_RegisterMD3", name);
  else
    md3 = LoadMD3(model, (const byte *)buffer, size, name);
  ri.FS_FreeFile(buffer);
  if (!md3) return 0;
  model->levels[level] = md3;
  return 1;
}

// Every slot below the level count holds a level: an empty one takes the
// nearest more detailed level that loaded, else the nearest less detailed.
void FillEmptyLevels(modelRecord_t *model) {
  for (int level = 0; level < model->levelCount; level++) {
    if (model->levels[level]) continue;
    for (int other = level - 1; other >= 0 && !model->levels[level]; other--)
      model->levels[level] = model->levels[other];
    for (int other = level + 1; other < MD3_MAX_LODS && !model->levels[level]; other++)
      model->levels[level] = model->levels[other];
  }
}

}  // namespace

assetHandle_t R_RegisterMD3(const char *name, modelRecord_t *model) {
  char base[MAX_QPATH];
  Orv_strncpyz(base, name, sizeof(base));
  const char *extension = "md3";
  if (char *dot = strchr(base, '.')) {
    *dot = '\0';
    extension = dot + 1;
  }
  int loaded = 0, highest = -1;
  bool failed = false;
  for (int level = MD3_MAX_LODS - 1; level >= 0; level--) {
    char path[MAX_QPATH];
    if (level)
      Com_sprintf(path, sizeof(path), "%s_%d.%s", base, level, extension);
    else
      Com_sprintf(path, sizeof(path), "%s.%s", base, extension);
    int result = ReadLevel(model, level, path, name);
    if (result < 0) continue;
    if (result == 0) {
      failed = true;
      break;
    }
    loaded++;
    if (highest < 0) highest = level;
  }
  if (!loaded) {
    ri.RendererPrint(PRINT_DEVELOPER, "^3%s: couldn't load %s\n", "R_RegisterMD3", name);
    model->kind = MOD_BAD;
    return 0;
  }
  model->kind = MOD_MESH;
  model->levelCount = failed ? MD3_MAX_LODS : highest + 1;
  FillEmptyLevels(model);
  return model->index;
}
