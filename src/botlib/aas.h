// What the rest of the library calls of the navigation: its life cycle
// around the library's start, map loads, frames and stop, the entity
// update, and the operations of export slots 0 to 21 in slot order.
// Vectors are three floats; the records are the game module's.
#pragma once

#include "botlib/botlib_abi.h"

// ---- Life cycle ----

// At the library's start: 0, or a result code.
int AAS_PrepareWorld();
// Loads (or starts computing) the named map's navigation: 0 or a result code.
int AAS_LoadWorldForMap(const char *mapName);
// One library frame at the given time in seconds: 0.
int AAS_FrameStep(float time);
// At the library's stop.
void AAS_ReleaseWorld();
// Stores one entity's state (none: forget its links). 0, or 3 after
// "AAS_UpdateEntity: not loaded\n" while no navigation is loaded. The
// caller has checked the number.
int AAS_UpdateEntity(int entityNum, const botEntityUpdate_t *state);

// ---- Export slots 0 to 21 ----

void AAS_EntityInfo(int entityNum, navEntityInfo_t *info);
int AAS_IsReady();
void AAS_PresenceTypeBoundingBox(int presence, float *mins, float *maxs);
float AAS_NavClock();
int AAS_PointAreaNum(const float *point);
int AAS_ReachAreaIndexAt(const float *point);
int AAS_TraceAreas(const float *start, const float *end, int *areas, float *points, int maxAreas);
int AAS_AreasTouchingBox(const float *mins, const float *maxs, int *areas, int maxAreas);
int AAS_AreaInfo(int areaNum, navAreaInfo_t *info);
int AAS_WorldContentsAt(const float *point);
int AAS_MapEntityAfter(int entity);
int AAS_MapEntityKeyString(int entity, const char *key, char *buffer, int size);
int AAS_MapEntityKeyVector(int entity, const char *key, float *vector);
int AAS_MapEntityKeyFloat(int entity, const char *key, float *value);
int AAS_MapEntityKeyInt(int entity, const char *key, int *value);
int AAS_AreaReachability(int areaNum);
int AAS_RouteTimeToArea(int areaNum, const float *origin, int goalAreaNum, int travelFlags);
int AAS_EnableRoutingArea(int areaNum, int enable);
int AAS_FollowRoute(navRoutePrediction_t *prediction, int areaNum, const float *origin,
                    int goalAreaNum, int travelFlags, int maxAreas, int maxTime, int stopEvent,
                    int stopContents, int stopTravelFlags, int stopAreaNum);
int AAS_FindDetourAreas(const float *start, int startAreaNum, const float *goal, int goalAreaNum,
                        int travelFlags, void *goals, int maxGoals, int type);
int AAS_InLiquid(const float *origin);
int AAS_SimulateMovement(void *prediction, int entityNum, const float *origin, int presence,
                         int onGround, const float *velocity, const float *cmdMove, int cmdFrames,
                         int maxFrames, float frameTime, int stopEvent, int stopAreaNum,
                         int visualize);
