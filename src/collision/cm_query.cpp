// Point contents, leaf and brush queries, visibility rows and area portals.
#include <cstring>

#include "collision/cm_local.h"
#include "core/print.h"

// ---- Leaves ----

int CM_PointLeafFromNode(const vec3_t point, int nodeNum) {
  // A child number of zero or more is a node; a negative one is a leaf stored as -1 - leaf, so -1
  // is leaf 0 and -5 is leaf 4.
  while (nodeNum >= 0) {
    const clipNode_t &node = cm.nodes[nodeNum];
    const plane_t *plane = node.plane;
    // Types below 3 are axial planes, where the dot product comes down to one coordinate.
    float d = plane->type < 3 ? point[plane->type] - plane->dist
                              : Vector_Dot(plane->normal, point) - plane->dist;
    // A point exactly on the plane goes to the front child.
    nodeNum = node.children[d < 0 ? 1 : 0];
  }
  cmCounters.points++;
  return -1 - nodeNum;
}

int CM_PointLeaf(const vec3_t point) {
  if (!cm.numNodes) return 0;
  return CM_PointLeafFromNode(point, 0);
}

void CM_StoreLeafInList(leafQuery_t *query, int nodeNum) {
  int leaf = -1 - nodeNum;
  // Done before the space check, so lastLeaf is kept up to date even when the list is full. Leaves
  // with cluster -1 are passed over.
  if (cm.leafs[leaf].cluster != -1) query->lastLeaf = leaf;
  if (query->count < query->maxCount) {
    ((int *)query->list)[query->count++] = leaf;
  } else {
    query->overflowed = 1;
  }
}

namespace {

// Touching faces do not count as overlap here.
bool BrushMissesBox(const clipBrush_t *brush, const leafQuery_t *query) {
  for (int a = 0; a < 3; a++) {
    // With a brush ending at x = 64 and a box starting at 64 this is a miss; CM_BoxesOverlap,
    // which widens by an epsilon, would report an overlap.
    if (brush->bounds[0][a] >= query->bounds[1][a] || query->bounds[0][a] >= brush->bounds[1][a]) {
      return true;
    }
  }
  return false;
}

int RunBoxQuery(leafQuery_t *query, const vec3_t mins, const vec3_t maxs, void *list, int listSize,
                void (*store)(leafQuery_t *, int)) {
  // The new count makes the stamps of earlier queries stale, so each brush can be listed again,
  // once.
  cm.checkCount++;
  *query = {};
  query->maxCount = listSize;
  query->list = list;
  Vector_Copy(mins, query->bounds[0]);
  Vector_Copy(maxs, query->bounds[1]);
  query->store = store;
  // Without nodes the cleared query stands: a count of 0 and a last leaf of 0.
  if (cm.numNodes) CM_BoxLeafs_r(query, 0);
  return query->count;
}

}  // namespace

void CM_StoreBrushesInList(leafQuery_t *query, int nodeNum) {
  const clipLeaf_t &leaf = cm.leafs[-1 - nodeNum];
  for (int k = 0; k < leaf.numLeafBrushes; k++) {
    clipBrush_t *brush = &cm.brushes[cm.leafBrushes[leaf.firstLeafBrush + k]];
    // A brush may be listed in several leaves. It is stamped before the box test, so one that
    // misses is not tested again either.
    if (brush->checkCount == cm.checkCount) continue;
    brush->checkCount = cm.checkCount;
    if (BrushMissesBox(brush, query)) continue;
    // Checked only for a brush that belongs in the list, so a list filled exactly does not count
    // as overflowed.
    if (query->count >= query->maxCount) {
      query->overflowed = 1;
      return;
    }
    ((clipBrush_t **)query->list)[query->count++] = brush;
  }
}

// Walks down while the box is on one side of a plane and recurses only where it spans one. The
// store function is called once for each leaf reached, those in front of a spanned plane first.
void CM_BoxLeafs_r(leafQuery_t *query, int nodeNum) {
  while (nodeNum >= 0) {
    const clipNode_t &node = cm.nodes[nodeNum];
    int side = Plane_BoxSide(query->bounds[0], query->bounds[1], node.plane);
    if (side == 1) {
      nodeNum = node.children[0];
    } else if (side == 2) {
      nodeNum = node.children[1];
    } else {
      CM_BoxLeafs_r(query, node.children[0]);
      nodeNum = node.children[1];
    }
  }
  query->store(query, nodeNum);
}

int CM_BoxLeafs(const vec3_t mins, const vec3_t maxs, int *list, int listSize, int *lastLeaf) {
  leafQuery_t query;
  int count = RunBoxQuery(&query, mins, maxs, list, listSize, CM_StoreLeafInList);
  if (lastLeaf) *lastLeaf = query.lastLeaf;
  return count;
}

int CM_BrushesInBox(const vec3_t mins, const vec3_t maxs, clipBrush_t **list, int listSize) {
  leafQuery_t query;
  return RunBoxQuery(&query, mins, maxs, list, listSize, CM_StoreBrushesInList);
}

// ---- Contents ----

bool CM_BoundsContainPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point) {
  for (int a = 0; a < 3; a++) {
    if (point[a] - CM_BOUNDS_EPSILON > maxs[a]) return false;
  }
  for (int a = 0; a < 3; a++) {
    if (mins[a] > point[a] + CM_BOUNDS_EPSILON) return false;
  }
  return true;
}

bool CM_BoxesOverlap(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2,
                     const vec3_t maxs2) {
  for (int a = 0; a < 3; a++) {
    if (mins2[a] - CM_BOUNDS_EPSILON > maxs1[a]) return false;
  }
  for (int a = 0; a < 3; a++) {
    if (mins1[a] > maxs2[a] + CM_BOUNDS_EPSILON) return false;
  }
  return true;
}

namespace {

bool BrushHoldsPoint(const clipBrush_t &brush, const vec3_t point) {
  if (!CM_BoundsContainPoint(brush.bounds[0], brush.bounds[1], point)) return false;
  for (int s = 0; s < brush.numSides; s++) {
    const plane_t *plane = brush.sides[s].plane;
    // A point on a side's plane is still inside, and a single side with the point in front of it
    // is enough to rule the brush out.
    if (Vector_Dot(plane->normal, point) > plane->dist) return false;
  }
  return true;
}

}  // namespace

int CM_ContentsAt(const vec3_t point, clipHandle_t model) {
  if (!cm.numNodes) return 0;
  const clipLeaf_t *leaf;
  if (model == CLIP_TEMP_CAPSULE) {
    // The box brush's planes belong to the last temporary box, not the capsule.
    CM_ClipHandleToModel(model);
    return CM_PointInTempCapsule(point) ? CONTENTS_BODY : 0;
  }
  if (model) {
    // A clip model carries a single leaf with all its brushes, so only the world needs the walk
    // down the tree.
    leaf = &CM_ClipHandleToModel(model)->leaf;
  } else {
    leaf = &cm.leafs[CM_PointLeafFromNode(point, 0)];
  }
  int contents = 0;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const clipBrush_t &brush = cm.brushes[cm.leafBrushes[leaf->firstLeafBrush + k]];
    // Contents of overlapping brushes are combined; a point in no brush gives 0.
    if (BrushHoldsPoint(brush, point)) contents |= brush.contents;
  }
  return contents;
}

int CM_ContentsAtPlaced(const vec3_t point, clipHandle_t model, const vec3_t origin,
                        const vec3_t angles) {
  vec3_t local;
  Vector_Subtract(point, origin, local);
  // Turns the point into the model's own axes. The model's y axis points left, hence the negated
  // right. At a yaw of 90 degrees a point 10 along world y becomes 10 along the model's x. The
  // temporary box stays axis-aligned, so its angles are ignored.
  if (model != CLIP_TEMP_BOX && (angles[0] || angles[1] || angles[2])) {
    vec3_t forward, right, up, turned;
    AnglesToAxes(angles, forward, right, up);
    turned[0] = Vector_Dot(local, forward);
    turned[1] = -Vector_Dot(local, right);
    turned[2] = Vector_Dot(local, up);
    Vector_Copy(turned, local);
  }
  return CM_ContentsAt(local, model);
}

// ---- Visibility ----

const byte *CM_ClusterVisRow(int cluster) {
  // A cluster out of range, or a map without visibility data, gets the start of the table. The
  // wide multiplication below keeps the offset of a large table from overflowing an int.
  if (cluster < 0 || cluster >= cm.numClusters || !cm.vised) return cm.visibility;
  return cm.visibility + (int64_t)cluster * cm.clusterBytes;
}

int CM_HasVisibility() { return cm.vised; }

// ---- Areas ----

void FloodArea_r(int area, int floodNum) {
  clipArea_t &entry = cm.areas[area];
  // Reaching an area again with the same number just ends this branch. A different number means a
  // link is open in one direction only, since otherwise the earlier flood would have covered both
  // areas.
  if (entry.floodValid == cm.floodValid) {
    if (entry.floodNum == floodNum) return;
    Com_Raise(ERROR_DROP, "FloodArea_r: reflooded");
  }
  entry.floodNum = floodNum;
  entry.floodValid = cm.floodValid;
  // The portal counts form a square table, one row for each area; an entry above zero is an open
  // link.
  const int *row = &cm.areaPortals[area * cm.numAreas];
  for (int i = 0; i < cm.numAreas; i++) {
    if (row[i] > 0) FloodArea_r(i, floodNum);
  }
}

void CM_RecomputeAreaFloods() {
  // Raising the count marks all areas as not yet flooded. Each one still unmarked then starts a
  // new number: with three areas and only 0 and 1 linked, the numbers are 1, 1 and 2.
  cm.floodValid++;
  int floodNum = 0;
  for (int i = 0; i < cm.numAreas; i++) {
    if (cm.areas[i].floodValid == cm.floodValid) continue;
    FloodArea_r(i, ++floodNum);
  }
}

void CM_AdjustAreaPortalState(int area1, int area2, int open) {
  if (area1 < 0 || area2 < 0) return;
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
    Com_Raise(ERROR_DROP, "CM_ChangeAreaPortalState: bad area number");
  }
  // Both directions change together, which keeps the table symmetric as FloodArea_r requires. The
  // entries are counts, so two open doors between the same areas must both close before the link
  // does.
  int &forward = cm.areaPortals[area1 * cm.numAreas + area2];
  int &backward = cm.areaPortals[area2 * cm.numAreas + area1];
  if (open) {
    forward++;
    backward++;
  } else {
    // Refused before the counts change, so they stay as the game left them.
    if (backward < 1 || forward < 1) {
      Com_Raise(ERROR_DROP, "CM_AdjustAreaPortalState: negative reference count");
    }
    forward--;
    backward--;
  }
  // CM_AreasLinked and CM_AreaMaskFor read only the flood numbers, so these must follow each
  // change of the counts.
  CM_RecomputeAreaFloods();
}

int CM_AreasLinked(int area1, int area2) {
  if (CM_VarOn(cmVars.noAreas)) return 1;
  if (area1 < 0 || area2 < 0) return 0;
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) {
    Com_Raise(ERROR_DROP, "area >= cm.numAreas");
  }
  return cm.areas[area1].floodNum == cm.areas[area2].floodNum;
}

int CM_AreaMaskFor(byte *buffer, int area) {
  // Rounded up to whole bytes: 9 areas take 2.
  int bytes = (cm.numAreas + 7) >> 3;
  if (area == -1 || CM_VarOn(cmVars.noAreas)) {
    memset(buffer, 0xff, (size_t)bytes);
    return bytes;
  }
  if (area < 0 || area >= cm.numAreas) return bytes;  // no such area: no bits
  int floodNum = cm.areas[area].floodNum;
  for (int i = 0; i < cm.numAreas; i++) {
    // Bits are added and none are cleared, so the buffer must be zeroed beforehand, and several
    // calls can merge their areas. Area 10 is bit 2 of byte 1.
    if (cm.areas[i].floodNum == floodNum) buffer[i >> 3] |= (byte)(1 << (i & 7));
  }
  return bytes;
}
