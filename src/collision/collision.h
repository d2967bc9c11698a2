// The collision model: clip data of the loaded world map, visibility rows
// and area connectivity. Main thread only.
#pragma once

#include "collision/cm_counters.h"
#include "core/types.h"

// The entity text, always terminated; "" with no map.
const char *CM_MapEntityText();
// A leaf's cluster or area (-1 for none).
int CM_LeafCluster(int leaf);
int CM_LeafArea(int leaf);
// The leaf holding the point; 0 with no map.
int CM_PointLeaf(const vec3_t point);
// The cluster's visibility row (bit n & 7 of byte n >> 3 for cluster n); the
// first row for a cluster outside the map's or a map without visibility.
const byte *CM_ClusterVisRow(int cluster);
// Whether the map has visibility data.
int CM_HasVisibility();
// Whether the two areas are connected through open portals.
int CM_AreasLinked(int area1, int area2);
