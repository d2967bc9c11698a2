// Stand-ins for the navigation's later parts: reachability, compaction and
// the alternative routes.
// Nothing is computed; every question answers 0 and the reachability
// computation is done at once.
#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

void AAS_ReachabilityBegin() {}
int AAS_ContinueReachability() { return 1; }
void AAS_CompactNavData() {}
void AAS_SetUpDetours() {}
void AAS_ReleaseDetours() {}

int AAS_AreaReachability(int areanum) {
  if (areanum < 0 || areanum >= aasworld.numareas) {
    AAS_ReportError("AAS_AreaReachability: areanum %d out of range\n", areanum);
    return 0;
  }
  return aasworld.areasettings[areanum].numreachableareas;
}
int AAS_FindDetourAreas(const float *, int, const float *, int, int, void *, int, int) { return 0; }

int AAS_BestReachableArea(const float *origin, const float *, const float *, float *goalorigin) {
  for (int i = 0; i < 3; ++i) goalorigin[i] = origin[i];
  return AAS_PointAreaNum(origin);
}
int AAS_JumpPadLaunchArea(const float *, const float *, const float *) { return 0; }
int AAS_AreaHasJumpPad(int areanum) {
  return areanum > 0 && areanum < aasworld.numareas &&
         (aasworld.areasettings[areanum].contents & AREACONTENTS_JUMPPAD) != 0;
}
