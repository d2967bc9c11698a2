// The shader registry: shaders by handle, in sort order and by name, their
// permanent storage, and remapping one shader name to another.
#include <cstring>

#include "core/mathlib.h"
#include "core/strings.h"
#include "renderer/tr_local.h"

namespace {

int HashOf(const char *strippedName) { return Com_HashName(strippedName, SHADER_HASH_SIZE); }

template <typename T>
T *HunkCopy(const T *from, size_t count) {
  auto *to = (T *)ri.Hunk_Alloc((int)(sizeof(T) * count), HUNK_LOW);
  memcpy(to, from, sizeof(T) * count);
  return to;
}

// Moves the entries above the new shader's sort up by one and returns where
// it goes: just above the last entry with a smaller or equal sort.
int SortedInsertionPoint(float sort, int count) {
  int i = count - 1;
  for (; i >= 0 && tr.sortedShaders[i]->sort > sort; i--) {
    tr.sortedShaders[i + 1] = tr.sortedShaders[i];
    tr.sortedShaders[i + 1]->sortedIndex++;
  }
  return i + 1;
}

// Keeps the sort keys already queued this frame naming the same shaders
// after the sorted entries at or above the insertion point moved up.
void RepairQueuedKeys(int insertedAt) {
  if (!backEndData) return;
  const byte *cmds = backEndData->commands.cmds;
  int used = backEndData->commands.used;
  constexpr uint32_t kLowBits = (1u << QSORT_SHADERNUM_SHIFT) - 1;
  for (int at = 0; at < used;) {
    int id = *(const int32_t *)(cmds + at);
    int size = R_CommandSize(id);
    if (!size) break;
    if (id == RC_DRAW_SURFS) {
      auto *cmd = (const drawSurfsCommand_t *)(cmds + at);
      drawSurface_t *surf = cmd->drawSurfs;
      for (int i = 0; i < cmd->numDrawSurfs; i++, surf++) {
        uint32_t sorted = surf->sort >> QSORT_SHADERNUM_SHIFT;
        if ((int)sorted >= insertedAt)
          surf->sort = ((sorted + 1) << QSORT_SHADERNUM_SHIFT) | (surf->sort & kLowBits);
      }
    }
    at += size;
  }
}

// A loaded shader of the name that is not the default shader, else one
// registered as a 2-D-less world shader would be; the default shader when
// neither exists.
shaderRecord_t *RemapTarget(const char *name) {
  char stripped[MAX_QPATH];
  R_StripExtension(name, stripped, sizeof(stripped));
  shaderRecord_t *sh = R_ShaderByName(stripped);
  if (sh != tr.defaultShader) return sh;
  if (strlen(name) >= (size_t)MAX_QPATH) {
    ri.RendererPrint(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
    return tr.defaultShader;
  }
  sh = R_LookupOrCreateShader(name, 0, 1);
  return sh->defaultShader ? tr.defaultShader : sh;
}

}  // namespace

void R_StripExtension(const char *name, char *out, int size) {
  Orv_strncpyz(out, name, size);
  char *dot = strrchr(out, '.');
  if (dot && !strchr(dot, '/') && !strchr(dot, '\\')) *dot = 0;
}

void R_ClearShaderRegistry() {
  tr.numShaders = 0;
  memset(tr.shaders, 0, sizeof(tr.shaders));
  memset(tr.sortedShaders, 0, sizeof(tr.sortedShaders));
  memset(tr.shaderHash, 0, sizeof(tr.shaderHash));
  tr.defaultShader = nullptr;
}

shaderRecord_t *R_GetShaderByHandle(assetHandle_t hShader) {
  if (hShader < 0 || hShader >= tr.numShaders) {
    ri.RendererPrint(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
    return tr.defaultShader;
  }
  return tr.shaders[hShader];
}

shaderRecord_t *R_ShaderByName(const char *name) {
  if (!name || !*name) return tr.defaultShader;
  char stripped[MAX_QPATH];
  R_StripExtension(name, stripped, sizeof(stripped));
  for (shaderRecord_t *sh = tr.shaderHash[HashOf(stripped)]; sh; sh = sh->next)
    if (!Orv_stricmp(sh->name, stripped)) return sh;
  return tr.defaultShader;
}

shaderRecord_t *R_FindLoadedShader(const char *name, int lightmapIndex) {
  char stripped[MAX_QPATH];
  R_StripExtension(name, stripped, sizeof(stripped));
  for (shaderRecord_t *sh = tr.shaderHash[HashOf(stripped)]; sh; sh = sh->next) {
    if (Orv_stricmp(sh->name, stripped)) continue;
    if (sh->lightmapSearchIndex == lightmapIndex || sh->defaultShader) return sh;
  }
  return nullptr;
}

shaderRecord_t *GeneratePermanentShader(const shaderRecord_t *scratch,
                                        const shaderStage_t *stages) {
  if (tr.numShaders == MAX_SHADERS) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
    return tr.defaultShader;
  }
  shaderRecord_t *sh = HunkCopy(scratch, 1);
  int count = tr.numShaders;
  sh->index = sh->sortedIndex = count;
  tr.shaders[count] = tr.sortedShaders[count] = sh;
  tr.numShaders = count + 1;
  for (int i = 0; i < sh->numUnfoggedPasses && i < MAX_SHADER_STAGES; i++) {
    if (!stages[i].active) break;
    shaderStage_t *stage = HunkCopy(&stages[i], 1);
    for (texBundle_t &bundle : stage->bundle)
      if (bundle.numTexMods) bundle.texMods = HunkCopy(bundle.texMods, bundle.numTexMods);
    sh->stages[i] = stage;
  }
  int at = SortedInsertionPoint(sh->sort, count);
  RepairQueuedKeys(at);
  sh->sortedIndex = at;
  tr.sortedShaders[at] = sh;
  int hash = HashOf(sh->name);
  sh->next = tr.shaderHash[hash];
  tr.shaderHash[hash] = sh;
  return sh;
}

void RE_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset) {
  shaderRecord_t *from = RemapTarget(oldShader);
  if (from == tr.defaultShader) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: RE_RemapShader: shader %s not found\n", oldShader);
    return;
  }
  shaderRecord_t *to = RemapTarget(newShader);
  if (to == tr.defaultShader) {
    ri.RendererPrint(PRINT_WARNING, "WARNING: RE_RemapShader: new shader %s not found\n",
                     newShader);
    return;
  }
  char stripped[MAX_QPATH];
  R_StripExtension(oldShader, stripped, sizeof(stripped));
  // A name remapped to itself clears the remap of every lightmap variant,
  // not only of the variant the name finds first.
  int toItself = !Orv_stricmp(to->name, stripped);
  for (shaderRecord_t *sh = tr.shaderHash[HashOf(stripped)]; sh; sh = sh->next) {
    if (Orv_stricmp(sh->name, stripped)) continue;
    sh->remappedShader = sh == to || toItself ? nullptr : to;
  }
  if (timeOffset) to->timeOffset = Orv_atof(timeOffset);
}
