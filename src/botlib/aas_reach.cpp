// The reachability computation of a navigation world whose file came
// without moves: the heap of temporary records, the per-area lists, the
// driver that tries the kinds of move between every ordered pair of areas
// over many frames, the final step of the moves that come from map
// entities, and the store into the world. Beside it the two lookups the
// rest of the library asks: an area's number of moves and the best area
// with moves near a point.
#include <climits>
#include <cmath>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

navReachComputation_t aasreach;

namespace {

navWorld_t &W() { return aasworld; }

bool IsTeleporterOrJumpPad(int areanum) {
  return W().areasettings[areanum].contents & (AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD);
}

// The geometric kinds, tried in order until one makes a move from i to j.
void LinkGeometric(int i) {
  const bool special = IsTeleporterOrJumpPad(i);
  for (int j = 1; j < W().numareas; ++j) {
    if (j == i) continue;
    // From a teleporter or a jump pad one only walks into another of them.
    if (special && !IsTeleporterOrJumpPad(j)) continue;
    if (AAS_ReachLinkExists(i, j)) continue;
    if (AAS_LinkBySwim(i, j)) continue;
    if (AAS_LinkByLevelWalk(i, j)) continue;
    if (AAS_LinkByStepOrDrop(i, j)) continue;
    if (AAS_LinkByLadder(i, j)) continue;
    AAS_LinkByJump(i, j);
  }
}

// The weapon moves, tried for every area not yet reached; a rocket jump
// is tried even where a grapple move was just made.
void LinkWeaponMoves(int i) {
  for (int j = 1; j < W().numareas; ++j) {
    if (j == i || AAS_ReachLinkExists(i, j)) continue;
    if (aasreach.grapplereach) AAS_LinkByGrapple(i, j);
    AAS_LinkByWeaponJump(i, j);
  }
}

int Progress() { return int(int64_t(W().reachabilityareas) * 1000 / W().numareas); }

// The moves of the areas from the counter on, until the budget, the time
// limit or the progress rule ends the call.
void HandleAreas() {
  navWorld_t &w = W();
  const int64_t endmark = int64_t(w.reachabilityareas) + AAS_TruncToInt(aasreach.framebudget);
  const int starttime = BotLib_CpuMilliseconds();
  while (w.reachabilityareas < endmark && w.reachabilityareas < w.numareas) {
    const int i = w.reachabilityareas++;
    if (AAS_AreaHasJumpPad(i)) continue;
    LinkGeometric(i);
    if (!IsTeleporterOrJumpPad(i)) LinkWeaponMoves(i);
    if (BotLib_CpuMilliseconds() - starttime > AAS_TruncToInt(aasreach.timelimit)) break;
    if (Progress() > aasreach.lastprogress) break;
  }
}

void FinalStep() {
  navWorld_t &w = W();
  for (int i = 1; i < w.numareas; ++i)
    if (!AAS_AreaHasJumpPad(i)) AAS_LinkLedgeDrops(i);
  AAS_LinkJumpPads();
  AAS_LinkTeleporters();
  AAS_LinkElevators();
  AAS_LinkBobbingPlatforms();
  AAS_StoreReachabilities();
  AAS_ReleaseReachComputation();
  w.reachabilityareas = w.numareas + 2;
  botImport.Print(PRT_MESSAGE, "calculating clusters...\n");
}

}  // namespace

// ---- Conversions ----

int32_t AAS_TruncToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(INT32_MAX)) return INT32_MAX;
  if (value <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(value);
}

uint16_t AAS_TravelTimeOf(double value) {
  if (!(value > 0)) return 0;
  if (value >= 65535) return 65535;
  return uint16_t(value);
}

// ---- The heap ----

void AAS_SetUpReachHeap() {
  AAS_ReleaseReachHeap();
  aasreach.heap = static_cast<navTempReach_t *>(
      BotMem_AllocZeroed(int(AAS_MAX_REACHABILITYSIZE * sizeof(navTempReach_t))));
  if (!aasreach.heap) return;
  for (int i = 0; i + 1 < AAS_MAX_REACHABILITYSIZE; ++i)
    aasreach.heap[i].next = &aasreach.heap[i + 1];
  aasreach.freereach = aasreach.heap;
}

void AAS_ReleaseReachHeap() {
  BotMem_Free(aasreach.heap);
  aasreach.heap = nullptr;
  aasreach.freereach = nullptr;
  aasreach.numreachused = 0;
}

navTempReach_t *AAS_TakeReach() {
  navTempReach_t *reach = aasreach.freereach;
  if (!reach) return nullptr;
  if (!reach->next) AAS_ReportError("AAS_MAX_REACHABILITYSIZE\n");
  aasreach.freereach = reach->next;
  reach->next = nullptr;
  ++aasreach.numreachused;
  return reach;
}

void AAS_ReturnReach(navTempReach_t *reach) {
  memset(reach, 0, sizeof(*reach));
  reach->next = aasreach.freereach;
  aasreach.freereach = reach;
  --aasreach.numreachused;
}

void AAS_AddAreaReach(int areanum, navTempReach_t *reach) {
  reach->next = aasreach.arealists[areanum];
  aasreach.arealists[areanum] = reach;
}

int AAS_ReachLinkExists(int areanum, int target) {
  if (!aasreach.arealists) return 0;
  for (const navTempReach_t *r = aasreach.arealists[areanum]; r; r = r->next)
    if (r->areanum == target) return 1;
  return 0;
}

void AAS_ReleaseReachComputation() {
  AAS_ReleaseReachHeap();
  BotMem_Free(aasreach.arealists);
  aasreach.arealists = nullptr;
}

// ---- The driver ----

void AAS_ReachabilityBegin() {
  navWorld_t &w = W();
  if (!w.loaded) return;
  if (w.reachabilitysize && !AAS_TruncToInt(BotSetting_Number("forcereachability"))) {
    w.reachabilityareas = w.numareas + 2;
    return;
  }
  aasreach.grapplereach = AAS_TruncToInt(BotSetting_Number("grapplereach"));
  w.savefile = 1;
  w.reachabilityareas = 1;
  AAS_ReleaseReachComputation();
  AAS_SetUpReachHeap();
  const int64_t heads = w.numareas > 0 ? w.numareas : 1;
  aasreach.arealists =
      static_cast<navTempReach_t **>(BotMem_AllocZeroed(int(heads * sizeof(navTempReach_t *))));
  AAS_MarkWeaponJumpAreas();
}

int AAS_ReachabilityStep() {
  navWorld_t &w = W();
  if (!w.loaded || w.reachabilityareas >= w.numareas + 2) return 0;
  if (w.reachabilityareas == 1) {
    botImport.Print(PRT_MESSAGE, "calculating reachability...\n");
    aasreach.lastprogress = 0;
    aasreach.framebudget = 2000;
    aasreach.timelimit = 1000;
  }
  HandleAreas();
  if (w.reachabilityareas == w.numareas) {
    botImport.Print(PRT_MESSAGE, "\r%6.1f%%", 100.0);
    botImport.Print(PRT_MESSAGE, "\nplease wait while storing reachability...\n");
    w.reachabilityareas = w.numareas + 1;
  } else if (w.reachabilityareas == w.numareas + 1) {
    FinalStep();
  } else {
    aasreach.lastprogress = Progress();
    botImport.Print(PRT_MESSAGE, "\r%6.1f%%", aasreach.lastprogress / 10.0);
  }
  return 1;
}

void AAS_StoreReachabilities() {
  navWorld_t &w = W();
  BotMem_Free(w.reachability);
  const int capacity = aasreach.numreachused + 10;
  w.reachability =
      static_cast<navReach_t *>(BotMem_AllocZeroed(int(capacity * sizeof(navReach_t))));
  int next = 1;
  for (int area = 0; area < w.numareas; ++area) {
    navAreaSettings_t &settings = w.areasettings[area];
    settings.firstreachablearea = next;
    int count = 0;
    const navTempReach_t *r = aasreach.arealists ? aasreach.arealists[area] : nullptr;
    for (; r && next + count < capacity; r = r->next) {
      navReach_t &out = w.reachability[next + count++];
      out.areanum = r->areanum;
      out.facenum = r->facenum;
      out.edgenum = r->edgenum;
      Vector_Copy(r->start, out.start);
      Vector_Copy(r->end, out.end);
      out.traveltype = r->traveltype;
      out.traveltime = r->traveltime;
    }
    settings.numreachableareas = count;
    next += count;
  }
  w.reachabilitysize = next;
}

// ---- Lookups ----

int AAS_AreaReachability(int areanum) {
  if (areanum < 0 || areanum >= W().numareas) {
    AAS_ReportError("AAS_AreaReachability: areanum %d out of range\n", areanum);
    return 0;
  }
  return W().areasettings[areanum].numreachableareas;
}

int AAS_PickLinkArea(const navAreaLink_t *links) {
  for (const navAreaLink_t *l = links; l; l = l->next_area)
    if (W().areasettings[l->areanum].areaflags & (AREA_GROUNDED | AREA_LIQUID)) return l->areanum;
  for (const navAreaLink_t *l = links; l; l = l->next_area)
    if (l->areanum) return l->areanum;
  return 0;
}

namespace {

// The first point of the search grid around the origin that lies in an
// area: rings of spacing 4j at heights 4i.
int SearchGrid(const float *origin, float *p) {
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j)
      for (int k = -1; k <= 1; ++k)
        for (int l = -1; l <= 1; ++l) {
          p[0] = origin[0] + float(k * 4 * j);
          p[1] = origin[1] + float(l * 4 * j);
          p[2] = origin[2] + float(4 * i);
          if (int area = AAS_PointAreaNum(p)) return area;
        }
  return 0;
}

}  // namespace

int AAS_BestReachableArea(const float *origin, const float *mins, const float *maxs,
                          float *goalorigin) {
  if (!W().loaded) {
    botImport.Print(PRT_ERROR, "AAS_BestReachableArea: aas not loaded\n");
    return 0;
  }
  vec3_t p;
  Vector_Copy(origin, p);
  int area = AAS_PointAreaNum(p);
  if (!area) area = SearchGrid(origin, p);
  if (area) {
    // The point settled on the floor below it.
    vec3_t start = {p[0], p[1], p[2] + 0.25f}, end = {p[0], p[1], p[2] - 50};
    navTrace_t trace = AAS_TraceBoundingBox(start, end, PRESENCE_CROUCH, -1);
    if (trace.startsolid) {
      Vector_Copy(start, goalorigin);
      return area;
    }
    Vector_Copy(trace.endpos, goalorigin);
    if (int below = AAS_PointAreaNum(trace.endpos)) return below;
  }
  Vector_Copy(origin, goalorigin);
  vec3_t absmins, absmaxs;
  Vector_Add(origin, mins, absmins);
  Vector_Add(origin, maxs, absmaxs);
  navAreaLink_t *links = AAS_LinkPresenceBox(absmins, absmaxs, -1, PRESENCE_CROUCH);
  area = AAS_PickLinkArea(links);
  AAS_ReleaseEntityLinks(links);
  return area;
}
