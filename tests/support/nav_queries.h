// Queries over whatever navigation world loaded, for the fuzz target and
// the mutation tests: point lookups, box traces, areas along lines, area
// records and entity links, all inside the world's bounds and around them.
#pragma once

#include "botlib/aas_local.h"

namespace xorm_test {

inline void RunNavQueries() {
  if (!aasworld.loaded) return;
  AAS_SetUpLinkHeap();
  AAS_SetUpAreaEntityLists();
  const float points[][3] = {
      {0, 0, 0}, {100, 100, 32}, {-300, 50, 10}, {500, -20, 70}, {1e9f, 0, 0}};
  for (const auto &p : points) {
    AAS_PointAreaNum(p);
    AAS_PresenceAtPoint(p);
  }
  for (const auto &a : points) {
    for (const auto &b : points) {
      AAS_TraceBoundingBox(a, b, PRESENCE_NORMAL, -1);
      AAS_TraceBoundingBox(a, b, PRESENCE_CROUCH, 0);
      int areas[16];
      float entry[16][3];
      AAS_TraceAreas(a, b, areas, &entry[0][0], 16);
      float mins[3], maxs[3];
      for (int k = 0; k < 3; ++k) {
        mins[k] = a[k] < b[k] ? a[k] : b[k];
        maxs[k] = a[k] < b[k] ? b[k] : a[k];
      }
      AAS_AreasTouchingBox(mins, maxs, areas, 16);
      AAS_ReleaseEntityLinks(AAS_LinkPresenceBox(mins, maxs, 7, PRESENCE_NORMAL));
    }
  }
  navAreaInfo_t info;
  for (int a = -1; a <= aasworld.numareas && a < 64; ++a) AAS_AreaInfo(a, &info);
  AAS_ReleaseAreaEntityLists();
  AAS_ReleaseLinkHeap();
}

}  // namespace xorm_test
