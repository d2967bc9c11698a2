// The frame's draw-surface ring and lit-surface chains, their sort keys and
// sorts, the dispatch of scene entities to their surface producers, and the
// rendering of one view into a queued draw command.
#include <cstring>

#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

surfaceKind_t entitySurface = SF_ENTITY;

namespace {

// The other half of each radix pass; a fixed block, so sorting allocates
// nothing.
drawSurface_t sortScratch[MAX_DRAWSURFS];

uint32_t KeyOf(const shaderRecord_t *shader, int fogIndex) {
  return ((uint32_t)shader->sortedIndex << QSORT_SHADERNUM_SHIFT) | tr.shiftedEntityNum |
         ((uint32_t)fogIndex << QSORT_FOGNUM_SHIFT);
}

// The key is sorted in three digits of 11, 11 and 10 bits: one pass fewer
// than bytes would take, with bucket tables that still fit the cache.
constexpr int kDigitBits = 11;
constexpr int kDigitBuckets = 1 << kDigitBits;

// One stable scatter on the digit at shift, from that digit's counts.
void RadixPass(const drawSurface_t *in, drawSurface_t *out, int count, int shift,
               const int *counts) {
  int offsets[kDigitBuckets];
  int total = 0;
  for (int b = 0; b < kDigitBuckets; b++) {
    offsets[b] = total;
    total += counts[b];
  }
  for (int i = 0; i < count; i++)
    out[offsets[(in[i].sort >> shift) & (kDigitBuckets - 1)]++] = in[i];
}

litSurface_t *MergeChains(litSurface_t *a, litSurface_t *b) {
  litSurface_t head{};
  litSurface_t *tail = &head;
  while (a && b) {
    litSurface_t *&lower = b->sort < a->sort ? b : a;
    tail->next = lower;
    tail = lower;
    lower = lower->next;
  }
  tail->next = a ? a : b;
  return head.next;
}

// Splits off the first n nodes of a chain; the rest.
litSurface_t *SplitAfter(litSurface_t *chain, int n) {
  for (int i = 1; chain && i < n; i++) chain = chain->next;
  if (!chain) return nullptr;
  litSurface_t *rest = chain->next;
  chain->next = nullptr;
  return rest;
}

bool InPortalView() { return tr.viewParms.portalKind != PORTAL_NONE; }

// The first fog volume the entity's cube overlaps; touching a face is not
// overlapping.
int SpriteFog(const refEntity_t &e) {
  if ((tr.refdef.sceneFlags & RDF_NOWORLDMODEL) || (e.renderFlags & REF_NO_FOG)) return 0;
  if (!tr.world) return 0;
  for (int k = 1; k < worldData.numFogs; k++) {
    const worldFog_t &fog = worldData.fogs[k];
    bool apart = false;
    for (int j = 0; j < 3; j++)
      if (e.origin[j] - e.radius >= fog.bounds[1][j] || e.origin[j] + e.radius <= fog.bounds[0][j])
        apart = true;
    if (!apart) return k;
  }
  return 0;
}

void AddModelEntity(sceneEntity_t *ent) {
  R_SetupEntityOrientation(ent, &tr.viewParms, &tr.orientation);
  tr.currentModel = R_ModelForHandle(ent->e.model);
  if (!tr.currentModel) {
    R_AddDrawSurface(&entitySurface, tr.defaultShader, 0, 0);
    return;
  }
  switch (tr.currentModel->kind) {
    case MOD_BAD:
      if ((ent->e.renderFlags & REF_MIRROR_ONLY) && !InPortalView()) return;
      R_AddDrawSurface(&entitySurface, tr.defaultShader, 0, 0);
      return;
    case MOD_BRUSH:
      R_AddBrushEntity(ent);
      return;
    case MOD_MESH:
      R_AddMD3Surfaces(ent);
      return;
    case MOD_MDR:
      R_MDRAddAnimSurfaces(ent);
      return;
    case MOD_IQM:
      R_AddIQMSurfaces(ent);
      return;
    default:
      ri.Raise(ERROR_DROP, "R_AddEntitySurfaces: Bad modeltype");
  }
}

void AddEntity(sceneEntity_t *ent) {
  switch (ent->e.entityType) {
    case 0:
      AddModelEntity(ent);
      return;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      if ((ent->e.renderFlags & REF_MIRROR_ONLY) && !InPortalView()) return;
      R_AddDrawSurface(&entitySurface, R_GetShaderByHandle(ent->e.customShader), SpriteFog(ent->e),
                       0);
      return;
    case REF_PORTALSURFACE:
      return;
    default:
      ri.Raise(ERROR_DROP, "R_AddEntitySurfaces: Bad reType");
  }
}

}  // namespace

void R_AddDrawSurface(surfaceKind_t *surface, const shaderRecord_t *shader, int fogIndex,
                      int dlightFlag) {
  drawSurface_t &entry = tr.refdef.drawSurfs[tr.refdef.numDrawSurfs & (MAX_DRAWSURFS - 1)];
  entry.sort = KeyOf(shader, fogIndex) | (uint32_t)dlightFlag;
  entry.surface = surface;
  tr.refdef.numDrawSurfs++;
}

void R_UnpackSortKey(uint32_t key, int *entityIndex, shaderRecord_t **shader, int *fogIndex,
                     int *dlightFlag) {
  R_UnpackLitSortKey(key, entityIndex, shader, fogIndex);
  *dlightFlag = key & 1;
}

void R_UnpackLitSortKey(uint32_t key, int *entityIndex, shaderRecord_t **shader, int *fogIndex) {
  *entityIndex = (key >> QSORT_ENTITYNUM_SHIFT) & MAX_REFENTITIES;
  *shader = tr.sortedShaders[key >> QSORT_SHADERNUM_SHIFT];
  *fogIndex = (key >> QSORT_FOGNUM_SHIFT) & 31;
}

void R_AddLitSurface(surfaceKind_t *surface, const shaderRecord_t *shader, int fogIndex) {
  dlight_t *light = r_scene.currentLight;
  if (tr.refdef.numLitSurfs >= MAX_LITSURFS || !light) return;
  tr.pc.c_dlightSurfaces++;
  litSurface_t &entry = tr.refdef.litSurfs[tr.refdef.numLitSurfs++];
  entry.sort = KeyOf(shader, fogIndex);
  entry.surface = surface;
  entry.next = nullptr;
  if (!light->head) light->head = &entry;
  if (light->tail) light->tail->next = &entry;
  light->tail = &entry;
}

void R_RadixSortSurfaces(drawSurface_t *list, int count) {
  if (count > MAX_DRAWSURFS) count = MAX_DRAWSURFS;
  if (count <= 1) return;
  // The three digits' counts in one read of the keys.
  int counts[3][kDigitBuckets] = {};
  for (int i = 0; i < count; i++) {
    uint32_t key = list[i].sort;
    counts[0][key & (kDigitBuckets - 1)]++;
    counts[1][(key >> kDigitBits) & (kDigitBuckets - 1)]++;
    counts[2][key >> (2 * kDigitBits)]++;
  }
  // Three passes end in the scratch block; copying back costs less than a
  // fourth scatter would.
  RadixPass(list, sortScratch, count, 0, counts[0]);
  RadixPass(sortScratch, list, count, kDigitBits, counts[1]);
  RadixPass(list, sortScratch, count, 2 * kDigitBits, counts[2]);
  memcpy(list, sortScratch, sizeof(drawSurface_t) * count);
}

// Bottom-up: merge runs of width 1, 2, 4 ... until one run is left.
void R_SortLitSurfaces(dlight_t *light) {
  litSurface_t *chain = light->head;
  for (int width = 1;; width *= 2) {
    litSurface_t head{};
    litSurface_t *tail = &head;
    int merges = 0;
    while (chain) {
      litSurface_t *a = chain;
      litSurface_t *b = SplitAfter(a, width);
      chain = SplitAfter(b, width);
      tail->next = MergeChains(a, b);
      while (tail->next) tail = tail->next;
      merges++;
    }
    chain = head.next;
    if (merges <= 1) break;
  }
  light->head = chain;
}

void R_AddEntitySurfaces() {
  if (!r_drawentities->integer) return;
  for (int i = 0; i < tr.refdef.numEntities; i++) {
    sceneEntity_t *ent = &tr.refdef.entities[i];
    tr.currentEntityNum = i;
    tr.shiftedEntityNum = (uint32_t)i << QSORT_ENTITYNUM_SHIFT;
    tr.currentEntity = ent;
    ent->needDlights = 0;
    if ((ent->e.renderFlags & REF_VIEW_ONLY) && InPortalView()) continue;
    AddEntity(ent);
  }
}

void R_RenderOneView(const viewParams_t *parms) {
  if (parms->viewportWidth <= 0 || parms->viewportHeight <= 0) return;
  tr.viewCount++;
  tr.viewParms = *parms;
  tr.viewParms.frameSceneNumber = tr.frameSceneNum;
  tr.viewParms.frameNumber = tr.frameCount;
  for (uint32_t i = 0; i < tr.viewParms.lightCount; i++)
    tr.viewParms.lights[i].head = tr.viewParms.lights[i].tail = nullptr;
  int first = tr.refdef.numDrawSurfs;
  R_SetupViewerOrientation();
  R_BuildProjectionAndFrustum(&tr.viewParms, r_zproj->value, 1);
  R_GatherViewSurfaces();
  int end = tr.refdef.numDrawSurfs < MAX_DRAWSURFS ? tr.refdef.numDrawSurfs : MAX_DRAWSURFS;
  // After the ring has wrapped past a view's start its slice is empty.
  drawSurface_t *list = tr.refdef.drawSurfs + (first < MAX_DRAWSURFS ? first : MAX_DRAWSURFS);
  int count = end - first;
  if (count <= 0) {
    R_QueueDrawSurfaces(list, 0);
    return;
  }
  R_RadixSortSurfaces(list, count);
  if (R_RenderPortalViews(list, count)) return;
  if (r_dlightMode->integer)
    for (uint32_t i = 0; i < tr.viewParms.lightCount; i++)
      if (tr.viewParms.lights[i].head) R_SortLitSurfaces(&tr.viewParms.lights[i]);
  R_QueueDrawSurfaces(list, count);
}
