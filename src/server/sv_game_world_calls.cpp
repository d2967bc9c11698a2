// The server-game calls for collision, entity links, visibility, user
// commands and the clock.
#include <cstdlib>

#include "server/sv_game_args_local.h"
#include "server/sv_world_local.h"

namespace sv_world_calls {

namespace {

gameEntity_t *Entity(const GameArgs &a, int n) { return (gameEntity_t *)a.Addr(n); }

intptr_t TraceWith(const GameArgs &a, int capsule) {
  vec3_t start, mins, maxs, end;
  trace_t result;
  SV_TraceWorldAndEntities(&result, a.Vector(2, start), a.OptionalVector(3, mins),
                           a.OptionalVector(4, maxs), a.Vector(5, end), a.Int(6), a.Int(7),
                           capsule);
  a.Store(1, result);
  return 0;
}

// The start-solid flag of a zero-length move of the box placed at the
// entity's clip model.
intptr_t ContactWith(const GameArgs &a, int capsule) {
  static const vec3_t origin = {0, 0, 0};
  const gameEntity_t *ent = (const gameEntity_t *)a.Required(3);
  vec3_t mins, maxs;
  trace_t trace;
  CM_TraceBoxPlaced(&trace, origin, origin, a.Vector(1, mins), a.Vector(2, maxs),
                    SV_EntityClipModel(ent), -1, ent->currentOrigin, ent->currentAngles, capsule);
  return trace.startSolid;
}

}  // namespace

intptr_t SetBrushModel(const GameArgs &a) {
  const char *name = a.TextOrNull(2);
  if (!svGame.vm || !name) Com_Raise(ERROR_DROP, "SV_SetBrushModel: NULL");
  if (name[0] != '*') Com_Raise(ERROR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
  gameEntity_t *ent = Entity(a, 1);
  SV_SvEntityForGentity(ent);  // a bad entity fails before anything changes
  ent->s.modelindex = atoi(name + 1);
  CM_ClipModelBounds(CM_InlineModel(ent->s.modelindex), ent->mins, ent->maxs);
  ent->bmodel = 1;
  ent->contents = -1;
  SV_LinkEntityIntoWorld(ent);
  return 0;
}

intptr_t Trace(const GameArgs &a) { return TraceWith(a, 0); }
intptr_t TraceCapsule(const GameArgs &a) { return TraceWith(a, 1); }

intptr_t PointContents(const GameArgs &a) {
  vec3_t point;
  return SV_ContentsAtPoint(a.Vector(1, point), a.Int(2));
}

intptr_t InPvs(const GameArgs &a) {
  vec3_t p1, p2;
  return SV_PointsMutuallyVisible(a.Vector(1, p1), a.Vector(2, p2));
}

intptr_t InPvsIgnorePortals(const GameArgs &a) {
  if (!CM_HasVisibility()) return 1;
  vec3_t p1, p2;
  int clusterA = CM_LeafCluster(CM_PointLeaf(a.Vector(1, p1)));
  int clusterB = CM_LeafCluster(CM_PointLeaf(a.Vector(2, p2)));
  // A point outside every cluster has no row bit to test: never visible.
  if (clusterA < 0 || clusterB < 0) return 0;
  const byte *row = CM_ClusterVisRow(clusterA);
  return (row[clusterB >> 3] & (1 << (clusterB & 7))) ? 1 : 0;
}

intptr_t AdjustAreaPortal(const GameArgs &a) {
  const serverEntity_t *svEnt = SV_SvEntityForGentity(Entity(a, 1));
  if (svEnt->areanum2 == -1) return 0;
  CM_AdjustAreaPortalState(svEnt->areanum, svEnt->areanum2, a.Int(2));
  return 0;
}

intptr_t AreasConnected(const GameArgs &a) { return CM_AreasLinked(a.Int(1), a.Int(2)); }

intptr_t LinkEntity(const GameArgs &a) {
  SV_LinkEntityIntoWorld(Entity(a, 1));
  return 0;
}

intptr_t UnlinkEntity(const GameArgs &a) {
  SV_UnlinkEntity(Entity(a, 1));
  return 0;
}

intptr_t EntitiesInBox(const GameArgs &a) {
  // 4 x max counted without wrapping: a count whose list would pass the
  // 32-bit range is refused like any list that leaves the segment.
  int max = a.Int(4);
  uint32_t bytes = a.Word(4) > 0x3FFFFFFFu ? 0xFFFFFFFFu : a.Word(4) * 4;
  a.BufferOf(3, bytes);
  if (max <= 0) return 0;
  vec3_t mins, maxs;
  int list[MAX_GENTITIES];
  int count = SV_AreaEntities(a.Vector(1, mins), a.Vector(2, maxs), list,
                              max < MAX_GENTITIES ? max : MAX_GENTITIES);
  memcpy(a.Required(3), list, sizeof(int) * size_t(count));
  return count;
}

intptr_t EntityContact(const GameArgs &a) { return ContactWith(a, 0); }
intptr_t EntityContactCapsule(const GameArgs &a) { return ContactWith(a, 1); }

intptr_t GetUsercmd(const GameArgs &a) {
  int clientNum = a.Int(1);
  if (clientNum < 0 || clientNum >= SV_ClientCount()) {
    Com_Raise(ERROR_DROP, "SV_GetUsercmd: bad clientNum:%i", clientNum);
  }
  memcpy(a.Required(2), &svs.clients[clientNum].lastUsercmd, sizeof(usercmd_t));
  return 0;
}

}  // namespace sv_world_calls
