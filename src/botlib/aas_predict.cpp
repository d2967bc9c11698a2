// Route prediction: the route followed reachability by reachability until
// a stop event; the areas each reachability's path crosses; and the
// walkers over an area's reachabilities and a mover's.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

constexpr int MAX_PASS_AREAS = 32;

navWorld_t &W() { return aasworld; }

// The line a reachability's path follows through areas, or false.
bool PassLine(const navReach_t &reach, float *from, float *to) {
  // Both ends start as the reachability's own, twelve bytes being three floats, and the cases
  // below overwrite only the coordinates that differ.
  memcpy(from, reach.start, 12);
  memcpy(to, reach.end, 12);
  switch (reach.traveltype & TRAVELTYPE_MASK) {
    // The path rises straight up over the start to the height of the end: start (0,0,0) and end
    // (40,0,32) give a line from (0,0,0) to (0,0,32).
    case TRAVEL_BARRIERJUMP:
    case TRAVEL_WATERJUMP:
      to[0] = reach.start[0];
      to[1] = reach.start[1];
      to[2] = reach.end[2];
      return true;
    // The path is the fall alone, straight down over the end: start (0,0,100) and end (30,0,0)
    // give a line from (30,0,100) to (30,0,0).
    case TRAVEL_WALKOFFLEDGE:
      from[0] = reach.end[0];
      from[1] = reach.end[1];
      from[2] = reach.start[2];
      return true;
    case TRAVEL_GRAPPLEHOOK:
      return true;
    default:
      return false;
  }
}

// Leaves time and endtravelflags alone, so callers set those themselves where the event calls for
// it.
void Finish(navRoutePrediction_t *route, int event, int area, const float *point) {
  route->stopevent = event;
  route->endarea = area;
  route->endcontents = W().areasettings[area].contents;
  memcpy(route->endpos, point, 12);
}

}  // namespace

// Two passes: the counts first, so the shared list is allocated exactly.
void AAS_ListReachPassAreas() {
  AAS_ReleaseReachPassAreas();
  int count = W().reachabilitysize > 0 ? W().reachabilitysize : 1;
  W().reachpassfirst = (int32_t *)BotMem_AllocZeroed(count * 4);
  W().reachpasscount = (int32_t *)BotMem_AllocZeroed(count * 4);
  int total = 0;
  int areas[MAX_PASS_AREAS];
  for (int r = 0; r < W().reachabilitysize; ++r) {
    float from[3], to[3];
    // Recorded even when the reachability has no line, so pass counts of 2, 0 and 3 give firsts of
    // 0, 2 and 2 and a total of 5.
    W().reachpassfirst[r] = total;
    if (!PassLine(W().reachability[r], from, to)) continue;
    W().reachpasscount[r] = AAS_TraceAreas(from, to, areas, nullptr, MAX_PASS_AREAS);
    total += W().reachpasscount[r];
  }
  W().reachpassareas = (int32_t *)BotMem_AllocZeroed((total > 0 ? total : 1) * 4);
  for (int r = 0; r < W().reachabilitysize; ++r) {
    float from[3], to[3];
    // Passing the stored count as the limit keeps each trace inside its own slice of the shared
    // list.
    if (W().reachpasscount[r] && PassLine(W().reachability[r], from, to))
      AAS_TraceAreas(from, to, &W().reachpassareas[W().reachpassfirst[r]], nullptr,
                     W().reachpasscount[r]);
  }
}

void AAS_ReleaseReachPassAreas() {
  BotMem_Free(W().reachpassfirst);
  BotMem_Free(W().reachpasscount);
  BotMem_Free(W().reachpassareas);
  W().reachpassfirst = W().reachpasscount = W().reachpassareas = nullptr;
}

// Returns 1 when the goal or a requested stop event is reached, and 0 when no route is found or a
// limit ends the walk short of the goal.
int AAS_FollowRoute(navRoutePrediction_t *route, int areanum, const float *origin, int goalareanum,
                    int travelflags, int maxareas, int maxtime, int stopevent, int stopcontents,
                    int stoptfl, int stopareanum) {
  memcpy(route->endpos, origin, 12);
  route->endarea = goalareanum;
  route->stopevent = route->endcontents = route->endtravelflags = route->time = 0;
  if (areanum == goalareanum) return 1;
  int current = areanum;
  float point[3];
  memcpy(point, origin, 12);
  // A maxareas of 0 means no limit of the caller's; numareas still bounds the walk, so a route
  // that loops ends.
  for (int steps = 0; (!maxareas || steps < maxareas) && steps < W().numareas; ++steps) {
    int time, reachnum;
    if (!AAS_AreaTravelTimeToGoalArea(current, point, goalareanum, travelflags, &time, &reachnum) ||
        !reachnum) {
      route->stopevent = 1;
      return 0;
    }
    const navReach_t &reach = W().reachability[reachnum];
    int target = reach.areanum;
    int32_t flag = AAS_FlagOfTravelKind(reach.traveltype);
    // The step costs the way from the current point to the reachability's start plus the move
    // itself, so 20 and 35 make 55.
    int stepTime = AAS_InAreaTravelTime(current, point, reach.start) + reach.traveltime;
    if (stopevent & 2) {
      // This stop comes before the move is made, so the position is its start and its time is not
      // added; the check on the target area below counts the move as done.
      if (flag & stoptfl) {
        Finish(route, 2, current, reach.start);
        route->endtravelflags = flag;
        return 1;
      }
      if (W().areacontentstravelflags[target] & stoptfl) {
        Finish(route, 2, target, reach.end);
        route->endtravelflags = W().areacontentstravelflags[target];
        route->time += stepTime;
        return 1;
      }
    }
    int count = W().reachpasscount ? W().reachpasscount[reachnum] : 0;
    // The extra turn at i == count tests the target area, after the areas crossed on the way to
    // it.
    for (int i = 0; i <= count; ++i) {
      int area = i < count ? W().reachpassareas[W().reachpassfirst[reachnum] + i] : target;
      if ((stopevent & 4) && (W().areasettings[area].contents & stopcontents)) {
        Finish(route, 4, area, reach.end);
        route->time += stepTime;
        return 1;
      }
      // Unlike the contents stop, this one reports the start of the move and leaves its time out.
      if ((stopevent & 8) && area == stopareanum) {
        Finish(route, 8, area, reach.start);
        return 1;
      }
    }
    route->time += stepTime;
    route->endarea = target;
    route->endcontents = W().areasettings[target].contents;
    route->endtravelflags = flag;
    memcpy(route->endpos, reach.end, 12);
    memcpy(point, reach.end, 12);
    current = target;
    // Tested after the step is added, so time can exceed maxtime: with a limit of 100, a step of
    // 55 taken at 90 ends the walk at 145.
    if (maxtime && route->time > maxtime) return current == goalareanum;
    if (target == goalareanum) return 1;
  }
  return current == goalareanum;
}

// Pass 0 to begin and then each result in turn until 0 comes back. An area's reachabilities are
// consecutive: first 10 and count 3 yield 10, 11, 12, 0.
int AAS_NextAreaReachability(int areanum, int reachnum) {
  if (!W().initialized) return 0;
  if (areanum <= 0 || areanum >= W().numareas) {
    botImport.Print(PRT_ERROR, "AAS_NextAreaReachability: areanum %d out of range\n", areanum);
    return 0;
  }
  const navAreaSettings_t &s = W().areasettings[areanum];
  if (!reachnum) return s.numreachableareas ? s.firstreachablearea : 0;
  if (reachnum < s.firstreachablearea) {
    botImport.Print(PRT_FATAL, "AAS_NextAreaReachability: reachnum < settings->firstreachableara");
    return 0;
  }
  ++reachnum;
  return reachnum < s.firstreachablearea + s.numreachableareas ? reachnum : 0;
}

void AAS_CopyReachLink(int reachnum, navReach_t *reach) {
  if (!W().initialized || reachnum < 0 || reachnum >= W().reachabilitysize) {
    memset(reach, 0, sizeof(*reach));
    return;
  }
  *reach = W().reachability[reachnum];
}

// Scans the whole table upward from the entry after reachnum; entry 0 is skipped because 0 means
// no further match.
int AAS_NextMoverReachLink(int reachnum, int modelnum) {
  for (int r = reachnum > 0 ? reachnum + 1 : 1; r < W().reachabilitysize; ++r) {
    const navReach_t &reach = W().reachability[r];
    int type = reach.traveltype & TRAVELTYPE_MASK;
    // Only the low 16 bits of facenum are compared here, so 0x00030005 matches model 5, while an
    // elevator's facenum must equal the model number as a whole.
    if (type == TRAVEL_FUNCBOB && (reach.facenum & 0xFFFF) == modelnum) return r;
    if (type == TRAVEL_ELEVATOR && reach.facenum == modelnum) return r;
  }
  return 0;
}
