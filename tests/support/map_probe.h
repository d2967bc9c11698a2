// Runs every kind of collision query over the loaded map, so that fuzzing
// and mutation tests reach the data a damaged file left behind. Queries may
// raise drop errors (for example a bad portal close); the caller catches them.
#pragma once

#include <cstring>

#include "collision/collision.h"

namespace xorm_test {

inline void ProbeLoadedMap() {
  static const float points[][3] = {{0, 0, 0}, {64, -32, 16}, {-300, 200, 100}, {1e6f, 0, -1e6f}};
  static const float mins[3] = {-15, -15, -24}, maxs[3] = {15, 15, 32};
  for (const float *p : points) {
    CM_ContentsAt(p, 0);
    int leaf = CM_PointLeaf(p);
    CM_LeafCluster(leaf);
    CM_LeafArea(leaf);
  }
  for (int model = 0; model < CM_InlineModelCount(); model++) {
    trace_t tr;
    for (int capsule = 0; capsule < 2; capsule++) {
      CM_TraceBox(&tr, points[0], points[2], nullptr, nullptr, model, -1, capsule);
      CM_TraceBox(&tr, points[1], points[2], mins, maxs, model, -1, capsule);
      CM_TraceBox(&tr, points[1], points[1], mins, maxs, model, -1, capsule);
    }
    CM_ContentsAt(points[1], model);
    static const float angles[3] = {30, 60, 90};
    CM_TraceBoxPlaced(&tr, points[0], points[3], mins, maxs, model, -1, points[1], angles, 1);
  }
  trace_t tr;
  for (int capsule = 0; capsule < 2; capsule++) {
    clipHandle_t temp = CM_MakeTempBox(mins, maxs, capsule);
    CM_TraceBox(&tr, points[2], points[0], mins, maxs, temp, -1, !capsule);
    CM_TraceBox(&tr, points[0], points[0], mins, maxs, temp, -1, capsule);
    CM_ContentsAt(points[0], temp);
  }
  int leafs[64];
  static const float big[3] = {1e5f, 1e5f, 1e5f}, low[3] = {-1e5f, -1e5f, -1e5f};
  CM_BoxLeafs(low, big, leafs, 64, nullptr);
  volatile byte sink = 0;
  for (int c = -1; c <= CM_ClusterCount(); c++) {
    const byte *row = CM_ClusterVisRow(c);
    int clusters = CM_ClusterCount();
    sink = sink + row[clusters > 0 ? (clusters - 1) >> 3 : 0];
  }
  byte mask[32] = {};
  CM_AreaMaskFor(mask, -1);
  CM_AreaMaskFor(mask, 0);
  CM_AreasLinked(0, 1);
  sink = sink + (byte)strlen(CM_MapEntityText());
  CM_AdjustAreaPortalState(0, 1, 1);
  CM_AdjustAreaPortalState(0, 1, 0);
}

}  // namespace xorm_test
