// The model registry: registration by name with the loaders tried in turn,
// tag and bounds queries and the model list.
#include "renderer/tr_model.h"

#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

// Keeps the renderer's models in one table in tr, where a model's handle is its slot number.
// R_InitModels must run first, because it puts the bad model in slot 0 that R_ModelForHandle falls
// back on. RE_RegisterModel returns the existing handle for a known name, or takes a new record
// from R_AllocModel and lets the loaders fill it. The tag and bounds queries then turn a handle
// into a record and branch on its kind to read the data.
modelRecord_t *R_AllocModel() {
  if (tr.numModels == MAX_MOD_KNOWN) return nullptr;
  auto *model = (modelRecord_t *)ri.Hunk_Alloc(sizeof(modelRecord_t), HUNK_LOW);
  model->index = tr.numModels;
  tr.models[tr.numModels++] = model;
  return model;
}

modelRecord_t *R_ModelForHandle(int handle) {
  return handle > 0 && handle < tr.numModels ? tr.models[handle] : tr.models[0];
}

void R_InitModels() {
  // Emptying the table first makes the next allocation land in slot 0, so real models start at
  // handle 1 and 0 can mean failure.
  tr.numModels = 0;
  R_AllocModel()->kind = MOD_BAD;
}

assetHandle_t R_RegisterIQM(const char *name, modelRecord_t *model) {
  void *buffer = nullptr;
  int size = ri.FS_ReadFile(name, &buffer);
  if (!buffer) {
    model->kind = MOD_BAD;
    return 0;
  }
  int loaded = R_LoadIQM(model, buffer, size, name);
  // The file buffer goes back whether or not the load worked; R_LoadIQM copies what it keeps into
  // the hunk.
  ri.FS_FreeFile(buffer);
  if (!loaded) {
    ri.RendererPrint(PRINT_WARNING, "%s: couldn't load %s\n", "R_RegisterIQM", name);
    model->kind = MOD_BAD;
    return 0;
  }
  return model->index;
}

namespace {

struct modelLoader_t {
  const char *extension;
  assetHandle_t (*load)(const char *name, modelRecord_t *model);
};

// In the order they are tried.
constexpr modelLoader_t kLoaders[] = {
    {"iqm", R_RegisterIQM},
    {"mdr", R_RegisterMDR},
    {"md3", R_RegisterMD3},
};
constexpr int kNumLoaders = (int)(sizeof(kLoaders) / sizeof(kLoaders[0]));

// Tries every loader but the skipped one on "base.ext"; the handle or 0.
assetHandle_t TryOtherLoaders(const char *requested, const char *base, int skipped,
                              modelRecord_t *model) {
  for (int i = 0; i < kNumLoaders; i++) {
    // A skipped value of -1 matches no index, so all three loaders get their turn.
    if (i == skipped) continue;
    char alternate[MAX_QPATH];
    Com_sprintf(alternate, sizeof(alternate), "%s.%s", base, kLoaders[i].extension);
    assetHandle_t handle = kLoaders[i].load(alternate, model);
    if (!handle) continue;
    // The notice is for a request that named a known extension; a bare name has nothing to be
    // missing.
    if (skipped >= 0)
      ri.RendererPrint(PRINT_DEVELOPER, "WARNING: %s not present, using %s instead\n", requested,
                       alternate);
    return handle;
  }
  return 0;
}

}  // namespace

assetHandle_t RE_RegisterModel(const char *name) {
  if (!name || !*name) {
    ri.RendererPrint(PRINT_ALL, "RE_RegisterModel: NULL name\n");
    return 0;
  }
  // The terminator needs a byte too: 63 characters pass and 64 are refused.
  if (strlen(name) >= (size_t)MAX_QPATH) {
    ri.RendererPrint(PRINT_ALL, "Model name exceeds MAX_QPATH\n");
    return 0;
  }
  // A name that failed once keeps its record of kind 0 and is not retried.
  for (int i = 1; i < tr.numModels; i++)
    if (!strcmp(tr.models[i]->name, name)) return tr.models[i]->kind != MOD_BAD ? i : 0;

  modelRecord_t *model = R_AllocModel();
  if (!model) {
    ri.RendererPrint(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
    return 0;
  }
  // The requested name is kept even when an alternate file is loaded, so asking for it again finds
  // this record without another load.
  Orv_strncpyz(model->name, name, sizeof(model->name));
  model->kind = MOD_BAD;
  model->levelCount = 0;

  char base[MAX_QPATH];
  Orv_strncpyz(base, name, sizeof(base));
  const char *dot = strrchr(name, '.');
  int named = -1;
  if (dot && dot[1]) {
    for (int i = 0; i < kNumLoaders; i++)
      if (!Orv_stricmp(dot + 1, kLoaders[i].extension)) named = i;
  }
  // Without a known extension the whole name is the base: "gun" is tried as gun.iqm, gun.mdr and
  // gun.md3.
  if (named < 0) return TryOtherLoaders(name, name, -1, model);
  if (assetHandle_t handle = kLoaders[named].load(name, model)) return handle;
  // base is a copy of name, so the dot sits at the same offset: "models/gun.md3" is cut at 10 to
  // "models/gun".
  base[dot - name] = '\0';
  return TryOtherLoaders(name, base, named, model);
}

namespace {

const md3Tag_t *FindMD3Tag(const md3Header_t *md3, int frame, const char *name) {
  // Clamping from above first means that a frame count of zero ends at frame 0, by way of -1.
  if (frame >= md3->numFrames) frame = md3->numFrames - 1;
  if (frame < 0) frame = 0;  // a caller's negative frame counts as the first
  // Tags lie frame after frame: with 4 tags, frame 2 starts at record 8.
  const auto *tag =
      (const md3Tag_t *)((const byte *)md3 + md3->ofsTags) + (int64_t)frame * md3->numTags;
  for (int i = 0; i < md3->numTags; i++, tag++)
    if (!strcmp(tag->name, name)) return tag;
  return nullptr;
}

void Lerp(const float *from, const float *to, float frac, float *out, int count) {
  for (int i = 0; i < count; i++) out[i] = from[i] * (1.0f - frac) + to[i] * frac;
}

// The tag between the two frames, axes normalised; 0 when either is missing.
int InterpolateTags(const md3Tag_t *start, const md3Tag_t *end, float frac, orientation_t *out) {
  if (!start || !end) return 0;
  Lerp(start->origin, end->origin, frac, out->origin, 3);
  for (int i = 0; i < 3; i++) {
    Lerp(start->axis[i], end->axis[i], frac, out->axis[i], 3);
    // Blending shortens an axis: halfway between two perpendicular unit axes the length is about
    // 0.71.
    Vector_Normalize(out->axis[i]);
  }
  return 1;
}

}  // namespace

int RE_InterpolateTag(orientation_t *tag, assetHandle_t handle, int startFrame, int endFrame,
                      float frac, const char *tagName) {
  // Module memory of any alignment: the answer is built here and copied.
  orientation_t result{};
  const modelRecord_t *model = R_ModelForHandle(handle);
  int found = 0;
  if (model->kind == MOD_MESH && model->levels[0]) {
    const auto *md3 = (const md3Header_t *)model->levels[0];
    found = InterpolateTags(FindMD3Tag(md3, startFrame, tagName),
                            FindMD3Tag(md3, endFrame, tagName), frac, &result);
  } else if (model->kind == MOD_MDR) {
    const auto *mdr = (const mdrHeader_t *)model->modelData;
    md3Tag_t start, end;
    // Negative frames are raised here; the upper end is left to R_FindMDRTag.
    startFrame = startFrame < 0 ? 0 : startFrame;
    endFrame = endFrame < 0 ? 0 : endFrame;
    found = InterpolateTags(R_FindMDRTag(mdr, startFrame, tagName, &start),
                            R_FindMDRTag(mdr, endFrame, tagName, &end), frac, &result);
  } else if (model->kind == MOD_IQM) {
    // frac weighs the end frame here as well: 0.25 takes three quarters of the start pose.
    found = R_IqmTag(&result, model->modelData, startFrame, endFrame, tagName, frac);
  }
  if (!found) {
    result = {};
    AxisSetIdentity(result.axis);
  }
  memcpy(tag, &result, sizeof(result));
  return found;
}

void RE_ModelExtents(assetHandle_t handle, vec3_t mins, vec3_t maxs) {
  const modelRecord_t *model = R_ModelForHandle(handle);
  // Stays zero for the bad model and for a mesh without level 0.
  vec3_t bounds[2] = {};
  if (model->kind == MOD_BRUSH) {
    memcpy(bounds, model->brushModel->bounds, sizeof(bounds));
  } else if (model->kind == MOD_MESH && model->levels[0]) {
    const auto *md3 = (const md3Header_t *)model->levels[0];
    // These are the first frame's bounds; the query takes no frame number.
    memcpy(bounds, ((const md3Frame_t *)((const byte *)md3 + md3->ofsFrames))->bounds,
           sizeof(bounds));
  } else if (model->kind == MOD_MDR) {
    const auto *mdr = (const mdrHeader_t *)model->modelData;
    memcpy(bounds, ((const mdrFrame_t *)((const byte *)mdr + mdr->ofsFrames))->bounds,
           sizeof(bounds));
  } else if (model->kind == MOD_IQM) {
    R_IqmBounds(model->modelData, bounds);
  }
  Vector_Copy(bounds[0], mins);
  Vector_Copy(bounds[1], maxs);
}

void R_ModelList_f() {
  int total = 0;
  for (int i = 1; i < tr.numModels; i++) {
    const modelRecord_t *model = tr.models[i];
    int levels = 1;
    // Equal neighbouring pointers count as one level: A, A, B gives 2.
    if (model->levels[1] && model->levels[1] != model->levels[0]) levels++;
    if (model->levels[2] && model->levels[2] != model->levels[1]) levels++;
    ri.RendererPrint(PRINT_ALL, "%8i : (%i) %s\n", model->dataSize, levels, model->name);
    total += model->dataSize;
  }
  ri.RendererPrint(PRINT_ALL, "%8i : Total models\n", total);
}
