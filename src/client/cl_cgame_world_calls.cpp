// The client-game calls for the collision model: the client's own copy of
// the level's clip data, with the temporary box and capsule, contents and
// traces.
#include "client/cl_cgame_calls_local.h"
#include "collision/collision.h"

namespace cg_world_calls {

namespace {

intptr_t MakeTemp(const CGameArgs &a, int capsule) {
  vec3_t mins, maxs;
  return CM_MakeTempBox(a.Vector(1, mins), a.Vector(2, maxs), capsule);
}

// Arguments: result, start, end, mins, maxs (either may be 0: a point),
// clip handle, content mask, and for a placed model its origin and angles.
intptr_t Trace(const CGameArgs &a, int placed, int capsule) {
  vec3_t start, end, mins, maxs, origin, angles;
  trace_t result;
  a.Vector(2, start);
  a.Vector(3, end);
  const float *boxMins = a.OptionalVector(4, mins), *boxMaxs = a.OptionalVector(5, maxs);
  if (placed) {
    CM_TraceBoxPlaced(&result, start, end, boxMins, boxMaxs, a.Int(6), a.Int(7),
                      a.Vector(8, origin), a.Vector(9, angles), capsule);
  } else {
    CM_TraceBox(&result, start, end, boxMins, boxMaxs, a.Int(6), a.Int(7), capsule);
  }
  a.Store(1, result);
  return 0;
}

}  // namespace

// A client-side load: the map a local server loaded is kept.
intptr_t LoadMap(const CGameArgs &a) {
  int checksum;
  CM_LoadMap(a.Text(1), 1, &checksum);
  CL_InitBrushVisuals();
  return 0;
}

intptr_t InlineModelCount(const CGameArgs &) { return CM_InlineModelCount(); }
intptr_t InlineModel(const CGameArgs &a) { return CM_InlineModel(a.Int(1)); }
intptr_t TempBox(const CGameArgs &a) { return MakeTemp(a, 0); }
intptr_t TempCapsule(const CGameArgs &a) { return MakeTemp(a, 1); }

intptr_t PointContents(const CGameArgs &a) {
  vec3_t point;
  return CM_ContentsAt(a.Vector(1, point), a.Int(2));
}

intptr_t PlacedPointContents(const CGameArgs &a) {
  vec3_t point, origin, angles;
  return CM_ContentsAtPlaced(a.Vector(1, point), a.Int(2), a.Vector(3, origin),
                             a.Vector(4, angles));
}

intptr_t BoxTrace(const CGameArgs &a) { return Trace(a, 0, 0); }
intptr_t PlacedBoxTrace(const CGameArgs &a) { return Trace(a, 1, 0); }
intptr_t CapsuleTrace(const CGameArgs &a) { return Trace(a, 0, 1); }
intptr_t PlacedCapsuleTrace(const CGameArgs &a) { return Trace(a, 1, 1); }

}  // namespace cg_world_calls
