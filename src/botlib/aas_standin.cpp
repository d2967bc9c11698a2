// Stand-in navigation: nothing is ever loaded, so every question answers 0
// and an entity update is refused as the real one refuses it without a map.
#include "botlib/aas.h"
#include "botlib/botlib_local.h"

int AAS_PrepareWorld() { return 0; }
int AAS_LoadWorldForMap(const char *) { return 0; }
int AAS_FrameStep(float) { return 0; }
void AAS_ReleaseWorld() {}

int AAS_UpdateEntity(int, const botEntityUpdate_t *) {
  botImport.Print(PRT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
  return 3;
}

void AAS_EntityInfo(int, void *) {}
int AAS_IsReady() { return 0; }
void AAS_PresenceTypeBoundingBox(int, float *, float *) {}
float AAS_NavClock() { return 0; }
int AAS_PointAreaNum(const float *) { return 0; }
int AAS_ReachAreaIndexAt(const float *) { return 0; }
int AAS_TraceAreas(const float *, const float *, int *, float *, int) { return 0; }
int AAS_AreasTouchingBox(const float *, const float *, int *, int) { return 0; }
int AAS_AreaInfo(int, void *) { return 0; }
int AAS_WorldContentsAt(const float *) { return 0; }
int AAS_MapEntityAfter(int) { return 0; }
int AAS_MapEntityKeyString(int, const char *, char *, int) { return 0; }
int AAS_MapEntityKeyVector(int, const char *, float *) { return 0; }
int AAS_MapEntityKeyFloat(int, const char *, float *) { return 0; }
int AAS_MapEntityKeyInt(int, const char *, int *) { return 0; }
int AAS_AreaReachability(int) { return 0; }
int AAS_RouteTimeToArea(int, const float *, int, int) { return 0; }
int AAS_EnableRoutingArea(int, int) { return 0; }
int AAS_FollowRoute(void *, int, const float *, int, int, int, int, int, int, int, int) {
  return 0;
}
int AAS_FindDetourAreas(const float *, int, const float *, int, int, void *, int, int) { return 0; }
int AAS_InLiquid(const float *) { return 0; }
int AAS_SimulateMovement(void *, int, const float *, int, int, const float *, const float *, int,
                         int, float, int, int, int) {
  return 0;
}
