// Stand-in collision model: no map is ever loaded.
#include "collision/collision.h"

const char *CM_MapEntityText() { return ""; }
int CM_LeafCluster(int) { return -1; }
int CM_LeafArea(int) { return -1; }
int CM_PointLeaf(const vec3_t) { return 0; }
const byte *CM_ClusterVisRow(int) {
  static const byte allVisible[4] = {0xff, 0xff, 0xff, 0xff};
  return allVisible;
}
int CM_HasVisibility() { return 0; }
int CM_AreasLinked(int, int) { return 1; }
