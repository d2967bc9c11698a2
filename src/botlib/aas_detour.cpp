// Alternative route goals: areas that lie roughly between a start and a
// goal on routes not much longer than the direct one, grouped into patches
// of face-connected areas, one goal per patch.
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

struct midrangeArea_t {
  int32_t valid;
  uint16_t starttime;
  uint16_t goaltime;
};

// The gathering walk: an area and the next of its faces to look at.
struct gatherFrame_t {
  int area;
  int face;
};

struct detourState_t {
  midrangeArea_t *midrange;  // one per area
  int *patch;                // the areas of the patch being gathered
  int patchcount;
  gatherFrame_t *stack;
  int numareas;
};
detourState_t detours;

bool AdmittedByType(int areanum, int type) {
  const int contents = aasworld.areasettings[areanum].contents;
  return (type & 1) || ((type & 2) && (contents & AREACONTENTS_CLUSTERPORTAL)) ||
         ((type & 4) && (contents & AREACONTENTS_VIEWPORTAL));
}

// Marks the areas whose route from the start and to the goal are both
// short enough; the number marked.
int MarkMidrangeAreas(int startareanum, const float *start, int goalareanum, int travelflags,
                      int type, int direct) {
  int count = 0;
  for (int i = 1; i < detours.numareas; ++i) {
    if (!AdmittedByType(i, type)) continue;
    if (!aasworld.areasettings[i].numreachableareas) continue;
    const int s = AAS_RouteTimeToArea(startareanum, start, i, travelflags);
    if (!s || float(s) > 1.1f * float(direct)) continue;
    const int g = AAS_RouteTimeToArea(i, nullptr, goalareanum, travelflags);
    if (!g || float(g) > 0.8f * float(direct)) continue;
    detours.midrange[i] = {1, uint16_t(s), uint16_t(g)};
    BotLog_Printf("%d midrange area %d\r\n", count, i);
    ++count;
  }
  return count;
}

// The area of the patch whose centre lies nearest the patch's middle.
int PatchMiddleArea() {
  vec3_t middle = {0, 0, 0};
  for (int i = 0; i < detours.patchcount; ++i)
    Vector_Add(middle, aasworld.areas[detours.patch[i]].center, middle);
  Vector_Scale(middle, 1.0f / float(detours.patchcount), middle);
  int best = detours.patch[0];
  float bestdist = -1;
  for (int i = 0; i < detours.patchcount; ++i) {
    vec3_t offset;
    Vector_Subtract(aasworld.areas[detours.patch[i]].center, middle, offset);
    const float dist = AAS_Length(offset);
    if (bestdist < 0 || dist < bestdist) {
      bestdist = dist;
      best = detours.patch[i];
    }
  }
  return best;
}

}  // namespace

void AAS_SetUpDetours() {
  AAS_ReleaseDetours();
  const int n = aasworld.numareas;
  if (n < 1) return;
  detours.midrange =
      static_cast<midrangeArea_t *>(BotMem_AllocZeroed(n * int(sizeof(midrangeArea_t))));
  detours.patch = static_cast<int *>(BotMem_AllocZeroed(n * int(sizeof(int))));
  detours.stack = static_cast<gatherFrame_t *>(BotMem_AllocZeroed(n * int(sizeof(gatherFrame_t))));
  if (!detours.midrange || !detours.patch || !detours.stack) {
    AAS_ReleaseDetours();
    return;
  }
  detours.numareas = n;
}

void AAS_ReleaseDetours() {
  if (detours.midrange) BotMem_Free(detours.midrange);
  if (detours.patch) BotMem_Free(detours.patch);
  if (detours.stack) BotMem_Free(detours.stack);
  detours = detourState_t{};
}

void AAS_GatherDetourGroup_r(int areanum) {
  // An explicit stack in place of recursion, visiting in the same order: a
  // patch can hold thousands of areas.
  int depth = 0;
  auto enter = [&](int area) {
    detours.patch[detours.patchcount++] = area;
    detours.midrange[area].valid = 0;
    detours.stack[depth++] = {area, 0};
  };
  enter(areanum);
  while (depth) {
    gatherFrame_t &top = detours.stack[depth - 1];
    const navArea_t &area = aasworld.areas[top.area];
    if (top.face >= area.numfaces) {
      --depth;
      continue;
    }
    const navFace_t &face = aasworld.faces[abs(aasworld.faceindex[area.firstface + top.face++])];
    const int other = face.frontarea == top.area ? face.backarea : face.frontarea;
    if (other && detours.midrange[other].valid) enter(other);
  }
}

int AAS_FindDetourAreas(const float *start, int startareanum, const float *, int goalareanum,
                        int travelflags, void *goals, int maxgoals, int type) {
  if (!startareanum || !goalareanum) return 0;
  // Each result is written before the count is compared with the maximum:
  // a maximum below 1 must write none.
  if (maxgoals < 1 || !detours.midrange) return 0;
  auto *results = static_cast<navAltRouteGoal_t *>(goals);
  const int direct = AAS_RouteTimeToArea(startareanum, start, goalareanum, travelflags);
  memset(detours.midrange, 0, size_t(detours.numareas) * sizeof(midrangeArea_t));
  MarkMidrangeAreas(startareanum, start, goalareanum, travelflags, type, direct);
  int count = 0;
  for (int i = 1; i < detours.numareas; ++i) {
    if (!detours.midrange[i].valid) continue;
    detours.patchcount = 0;
    AAS_GatherDetourGroup_r(i);
    const int best = PatchMiddleArea();
    const midrangeArea_t &m = detours.midrange[best];
    navAltRouteGoal_t &goal = results[count++];
    Vector_Copy(aasworld.areas[best].center, goal.origin);
    goal.areanum = best;
    goal.starttraveltime = m.starttime;
    goal.goaltraveltime = m.goaltime;
    goal.extratraveltime = uint16_t(m.starttime + m.goaltime - direct);
    goal.padding = 0;
    if (count >= maxgoals) return count;
  }
  return count;
}
