// The walk of the world's node tree for a view: the leaves the view's
// cluster can see through the visibility rows and the open areas, the
// descent with frustum culling, the per-surface culling with the vertex
// lights' bits, brush-model entities, and the cluster test of two points.
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

// Drawing the world takes two steps. The first stamps with tr.visCount the leaves the view's
// cluster can see and the nodes above them; the second descends from the root through stamped
// nodes only, shedding frustum sides and light bits on the way, and passes leaf surfaces to
// R_AddMapSurface. Brush entities feed the same function from their model's surface list, so
// culling and light narrowing are shared. The stamps outlive the frame and are renewed only when
// the cluster, the area mask or r_showcluster changes. Lights travel as one bit each, so their
// number must be capped before the masks are built.
cvar_t *r_drawworld, *r_lockpvs, *r_novis, *r_showcluster, *r_nocurves, *r_facePlaneCull;

namespace {

constexpr int kFacePlaneSlack = 8;  // units a face may lie behind the viewer and still be drawn
constexpr int kMaxLightBits = 32;   // light bits are one 32-bit word
constexpr int kFrustumSides = 4;
constexpr int kAreaMaskAreas = 256;

// Nodes and leaves share one record type and one array; plane and children may be read only after
// this test passes.
bool IsDecisionNode(const worldNode_t *node) { return node->contents == -1; }

// The loader has checked every leaf's cluster against this count, so a row
// is read only for a cluster below it.
bool ClusterHasRow(int cluster) { return cluster >= 0 && cluster < worldData.clusterCount; }

// Cluster 13 is bit 5 of byte 1. The row's length is not checked here, so callers ask
// ClusterHasRow first.
bool RowHasBit(const byte *row, int cluster) { return (row[cluster >> 3] >> (cluster & 7)) & 1; }

// A set bit blocks the area; areas outside the mask's 256 are never blocked.
bool AreaBlocked(int area) {
  if (area < 0 || area >= kAreaMaskAreas) return false;
  return (tr.refdef.areaMask[area >> 3] >> (area & 7)) & 1;
}

const byte *VisibleRow(int cluster) {
  // Without visibility data, or for a cluster with no row, every cluster counts as visible. The
  // cast keeps the offset of a late row from overflowing an int.
  if (worldData.vis && ClusterHasRow(cluster))
    return worldData.vis + (int64_t)cluster * worldData.rowBytes;
  return worldData.allVisibleRow;
}

void MarkAllOpenNodes() {
  // Records with contents 1 keep their old stamp, so the walk turns back at them.
  for (int i = 0; i < worldData.numNodes; i++)
    if (worldData.nodes[i].contents != 1) worldData.nodes[i].visStamp = tr.visCount;
}

// Each record whose cluster the row holds and whose area is open, and the
// parents above it that do not have the mark yet.
void MarkFromRow(const byte *row) {
  for (int i = 0; i < worldData.numNodes; i++) {
    worldNode_t *node = &worldData.nodes[i];
    if (!ClusterHasRow(node->cluster) || !RowHasBit(row, node->cluster)) continue;
    if (AreaBlocked(node->area)) continue;
    // The climb can stop at the first stamped ancestor, because whichever leaf stamped it went on
    // to the root. Without stamped parents the walk would never get down to the leaf.
    for (; node && node->visStamp != tr.visCount; node = node->parent) node->visStamp = tr.visCount;
  }
}

void R_MarkVisibleLeaves() {
  const worldNode_t *leaf = R_PointInLeaf(tr.viewParms.visibilityOrigin);
  int cluster = leaf->cluster;
  // An unchanged cluster and area mask leave last time's stamps valid, so tr.visCount must not
  // move on this path.
  if (cluster == tr.viewCluster && !tr.refdef.areaMaskModified && !r_showcluster->modified) return;
  r_showcluster->modified = 0;
  if (r_showcluster->integer)
    ri.RendererPrint(PRINT_ALL, "cluster:%i  area:%i\n", cluster, leaf->area);
  // Raising the count makes all older stamps stale at once, with no pass over the nodes to clear
  // them.
  tr.visCount++;
  tr.viewCluster = cluster;
  if (cluster == -1 || r_novis->integer) {
    MarkAllOpenNodes();
    return;
  }
  MarkFromRow(VisibleRow(cluster));
}

// The bits of `bits` whose light reaches the front (back) of the plane.
void SplitLightBits(const plane_t *plane, uint32_t bits, uint32_t *front, uint32_t *back) {
  *front = *back = 0;
  for (int i = 0; i < tr.refdef.numDlights; i++) {
    // The shift is defined only below 32, which CapSceneLights ensures before the walk starts.
    uint32_t bit = 1u << i;
    if (!(bits & bit)) continue;
    const dlight_t &light = tr.refdef.dlights[i];
    float d = Vector_Dot(light.origin, plane->normal) - plane->dist;
    // A light can go to both sides: with radius 100, a distance of 30 sets both bits, 150 only the
    // front one and -150 only the back one.
    if (d > -light.radius) *front |= bit;
    if (d < light.radius) *back |= bit;
  }
}

// The front child is handled by recursion and the back child by the loop, so only front descents
// deepen the stack. Both masks are passed by value, which confines what is cleared for one subtree
// to that subtree.
void R_WalkWorldNode_r(worldNode_t *node, int planeBits, uint32_t lightBits) {
  for (;;) {
    if (node->visStamp != tr.visCount) return;
    if (!r_nocull->integer) {
      for (int k = 0; k < kFrustumSides; k++) {
        if (!(planeBits & (1 << k))) continue;
        int side = Plane_BoxSide(node->bounds[0], node->bounds[1], &tr.viewParms.frustum[k]);
        if (side == 2) return;
        // A box wholly inside one side needs no further test against it, nor do the boxes below.
        // Clearing side 1 turns a mask of 15 into 13.
        if (side == 1) planeBits &= ~(1 << k);
      }
    }
    if (!IsDecisionNode(node)) break;
    uint32_t front = 0, back = 0;
    // In the other light mode both masks stay 0, and R_WalkWorld gathers the lights after the walk
    // instead.
    if (lightBits && r_dlightMode->integer == 0)
      SplitLightBits(node->plane, lightBits, &front, &back);
    R_WalkWorldNode_r(node->children[0], planeBits, front);
    node = node->children[1];
    lightBits = back;
  }
  tr.pc.c_leafs++;
  // Adding both corners of each leaf reached makes visibleBounds enclose them all; R_WalkWorld
  // empties it beforehand.
  Bounds_AddPoint(node->bounds[0], tr.viewParms.visibleBounds[0], tr.viewParms.visibleBounds[1]);
  Bounds_AddPoint(node->bounds[1], tr.viewParms.visibleBounds[0], tr.viewParms.visibleBounds[1]);
  for (int i = 0; i < node->numSurfaces; i++) R_AddMapSurface(node->firstSurface[i], lightBits);
}

bool InWorldEntity() { return tr.currentEntityNum == REFENTITYNUM_WORLD; }

// Where the vertex-light tests place a light: world faces and grids use
// its world origin; brush models the origin the light marking carried into
// the entity's space, since their surfaces lie in that space.
const float *LightPosition(const dlight_t &light) {
  return InWorldEntity() ? light.origin : light.transformed;
}

bool FaceCulled(const faceSurface_t *face, const shaderRecord_t *shader) {
  if (shader->cullType == CULL_TWO_SIDED || !r_facePlaneCull->integer) return false;
  float d = Vector_Dot(tr.orientation.viewerOrigin, face->plane.normal);
  // With the plane at 100, a viewer at 95 still gets the face and one at 91 does not. The other
  // cull type mirrors the test.
  if (shader->cullType == CULL_FRONT) return d < face->plane.dist - kFacePlaneSlack;
  return d > face->plane.dist + kFacePlaneSlack;
}

bool GridCulled(const gridSurface_t *grid) {
  if (r_nocurves->integer) return true;
  cullResult_t sphere = InWorldEntity() ? R_CullWorldSphere(grid->center, grid->radius)
                                        : R_CullEntitySphere(grid->center, grid->radius);
  if (sphere == CULL_OUTSIDE) {
    tr.pc.c_sphere_cull_patch_out++;
    return true;
  }
  if (sphere == CULL_INSIDE) {
    tr.pc.c_sphere_cull_patch_in++;
    return false;
  }
  tr.pc.c_sphere_cull_patch_clip++;
  // Only a sphere that straddles the frustum reaches the tighter box test; a clear answer from the
  // sphere settles the matter earlier.
  cullResult_t box = R_CullEntityBox(grid->bounds);
  if (box == CULL_OUTSIDE) {
    tr.pc.c_box_cull_patch_out++;
    return true;
  }
  if (box == CULL_INSIDE)
    tr.pc.c_box_cull_patch_in++;
  else
    tr.pc.c_box_cull_patch_clip++;
  return false;
}

bool SurfaceCulled(const worldSurface_t *surface) {
  if (r_nocull->integer) return false;
  // Every surface record begins with its kind, so the tag is read through the pointer before the
  // cast to the full type.
  switch (*surface->surface) {
    case SF_FACE:
      return FaceCulled((const faceSurface_t *)surface->surface, surface->shader);
    case SF_TRIANGLES:
      return R_CullEntityBox(((const triangleSurface_t *)surface->surface)->bounds) == CULL_OUTSIDE;
    case SF_GRID:
      return GridCulled((const gridSurface_t *)surface->surface);
    default:
      return false;
  }
}

uint32_t FaceLightBits(const faceSurface_t *face, uint32_t bits) {
  for (int i = 0; i < tr.refdef.numDlights; i++) {
    if (!(bits & (1u << i))) continue;
    const dlight_t &light = tr.refdef.dlights[i];
    float d = Vector_Dot(LightPosition(light), face->plane.normal) - face->plane.dist;
    // Only the distance to the plane counts, on either side, so a light beyond the face's edges
    // keeps its bit.
    if (d < -light.radius || d > light.radius) bits &= ~(1u << i);
  }
  return bits;
}

uint32_t GridLightBits(const gridSurface_t *grid, uint32_t bits) {
  for (int i = 0; i < tr.refdef.numDlights; i++) {
    if (!(bits & (1u << i))) continue;
    const dlight_t &light = tr.refdef.dlights[i];
    const float *at = LightPosition(light);
    for (int j = 0; j < 3; j++) {
      // One separated axis is enough to drop the light: at 100 with radius 50 it ends at 150 and
      // misses a box starting at 160.
      if (at[j] - light.radius > grid->bounds[1][j] || at[j] + light.radius < grid->bounds[0][j]) {
        bits &= ~(1u << i);
        break;
      }
    }
  }
  return bits;
}

// The bits of the lights that reach the surface, stored in its record.
uint32_t NarrowLightBits(surfaceKind_t *record, uint32_t bits) {
  switch (*record) {
    case SF_FACE: {
      auto *face = (faceSurface_t *)record;
      face->dlightBits = (int32_t)FaceLightBits(face, bits);
      return (uint32_t)face->dlightBits;
    }
    case SF_GRID: {
      auto *grid = (gridSurface_t *)record;
      grid->dlightBits = (int32_t)GridLightBits(grid, bits);
      return (uint32_t)grid->dlightBits;
    }
    // Triangle surfaces take the incoming bits untested, which is why CountNarrowedSurface leaves
    // them out.
    case SF_TRIANGLES:
      ((triangleSurface_t *)record)->dlightBits = (int32_t)bits;
      return bits;
    default:
      return 0;
  }
}

void CountNarrowedSurface(surfaceKind_t kind, uint32_t bits) {
  if (kind != SF_FACE && kind != SF_GRID) return;
  if (bits)
    tr.pc.c_dlightSurfaces++;
  else
    tr.pc.c_dlightSurfacesCulled++;
}

// Three lights give 7 and none gives 0. A full word is a separate case because shifting by 32 is
// undefined.
uint32_t AllLightBits(int count) { return count >= kMaxLightBits ? ~0u : (1u << count) - 1; }

void CapSceneLights() {
  if (tr.refdef.numDlights > kMaxLightBits) tr.refdef.numDlights = kMaxLightBits;
  if (tr.viewParms.lightCount > (uint32_t)kMaxLightBits) tr.viewParms.lightCount = kMaxLightBits;
}

void EnterWorldEntity() {
  tr.currentEntityNum = REFENTITYNUM_WORLD;
  tr.shiftedEntityNum = (uint32_t)REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
  tr.currentEntity = &tr.worldEntity;
  // The face and box tests read tr.orientation, so it must be the world's before any world surface
  // is culled.
  tr.orientation = tr.viewParms.world;
}

void GatherBrushLights(const worldSubmodel_t *model) {
  int count = (int)tr.viewParms.lightCount;
  if (count <= 0 || !tr.viewParms.lights) return;
  // The lights must be in the entity's space before the box test, since the model's bounds are in
  // that space.
  R_TransformDynamicLights(count, tr.viewParms.lights, &tr.orientation);
  for (int i = 0; i < count; i++) {
    dlight_t *light = &tr.viewParms.lights[i];
    if (R_LightMissesBox(light, model->bounds[0], model->bounds[1])) continue;
    tr.lightCount++;
    r_scene.currentLight = light;
    for (int s = 0; s < model->numSurfaces; s++) R_LinkLitSurface(&model->firstSurface[s], light);
  }
  r_scene.currentLight = nullptr;
}

}  // namespace

worldNode_t *R_PointInLeaf(const vec3_t point) {
  if (!tr.world || !worldData.numNodes) ri.Raise(ERROR_DROP, "R_PointInLeaf: bad model");
  worldNode_t *node = worldData.nodes;
  while (IsDecisionNode(node)) {
    float d = Vector_Dot(point, node->plane->normal) - node->plane->dist;
    // A point exactly on the plane goes to the second child.
    node = node->children[d > 0 ? 0 : 1];
  }
  return node;
}

void R_WalkWorld() {
  if (!r_drawworld->integer || (tr.refdef.sceneFlags & RDF_NOWORLDMODEL)) return;
  if (!tr.world || !worldData.numNodes) return;
  EnterWorldEntity();
  // Locking keeps the old stamps, so the view can move while the visible set stays that of an
  // earlier position.
  if (!r_lockpvs->integer) R_MarkVisibleLeaves();
  Bounds_Clear(tr.viewParms.visibleBounds[0], tr.viewParms.visibleBounds[1]);
  CapSceneLights();
  R_WalkWorldNode_r(worldData.nodes, (1 << kFrustumSides) - 1, AllLightBits(tr.refdef.numDlights));
  if (r_dlightMode->integer) R_GatherWorldLights();
}

void R_AddMapSurface(worldSurface_t *surface, uint32_t lightBits) {
  if (surface->viewStamp == tr.viewCount) return;
  // The stamp is set before culling, so a surface listed by several leaves is tested once per
  // view, even when it is rejected.
  surface->viewStamp = tr.viewCount;
  if (SurfaceCulled(surface)) return;
  if (r_dlightMode->integer) {
    surface->visibleStamp = tr.viewCount;
    R_AddDrawSurface(surface->surface, surface->shader, surface->fogIndex, 0);
    return;
  }
  if (lightBits) {
    lightBits = NarrowLightBits(surface->surface, lightBits);
    CountNarrowedSurface(*surface->surface, lightBits);
  }
  // The draw list only learns whether any light remains; the mask itself is stored in the surface
  // record.
  R_AddDrawSurface(surface->surface, surface->shader, surface->fogIndex, lightBits != 0);
}

void R_AddBrushEntity(sceneEntity_t *entity) {
  modelRecord_t *model = R_ModelForHandle(entity->e.model);
  const worldSubmodel_t *brush = model ? model->brushModel : nullptr;
  if (!brush || R_CullEntityBox(brush->bounds) == CULL_OUTSIDE) return;
  if (r_dlightMode->integer) {
    // Surfaces go first, so those that pass culling already carry this view's visibleStamp when
    // GatherBrushLights links them.
    for (int i = 0; i < brush->numSurfaces; i++) R_AddMapSurface(&brush->firstSurface[i], 0);
    R_LightSceneEntity(&tr.refdef, entity);
    GatherBrushLights(brush);
    return;
  }
  R_LightSceneEntity(&tr.refdef, entity);
  uint32_t bits = R_MarkLightsOnBrushModel(brush);
  for (int i = 0; i < brush->numSurfaces; i++) R_AddMapSurface(&brush->firstSurface[i], bits);
}

// A second point in no cluster, or in one beyond the rows, sees nothing.
int RE_PointsMutuallyVisible(const vec3_t a, const vec3_t b) {
  const worldNode_t *leafA = R_PointInLeaf(a);
  // This row comes from the collision code, not from VisibleRow, and may be null.
  const byte *row = ri.CM_ClusterVisRow(leafA->cluster);
  int cluster = R_PointInLeaf(b)->cluster;
  if (!row || !ClusterHasRow(cluster)) return 0;
  return RowHasBit(row, cluster);
}
