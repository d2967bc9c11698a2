// Bot movement: the move states behind their handles, the mover model
// table, the choice of the next reachability with its avoid lists and time
// limits, and the route-following step that hands the chosen reachability
// to its travel handler.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "botlib/aas.h"
#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "core/mathlib.h"
#include "core/strings.h"

// Steers a bot along a route: the game fills a move state by its handle, then BotFollowRouteToGoal
// works out what the bot stands on or in and picks a step inside the goal area, on the ground or
// in the air. A ground step keeps the last reachability while it holds or chooses the quickest
// allowed one, and its travel handler produces the move. The move state carries the choice, its
// deadline and the avoid records from one step to the next, so the order in which they are read
// and updated matters. BotMoveSetUp must run first, since it fills the mover table and settings
// that the steps read.
moveSettings_t moveSettings;

namespace {

// Indexed by handle. Slot 0 stays unused, so that 0 can mean no state.
movestate_t *movestates[MAX_MOVESTATES + 1];
// Indexed by inline model number; a model that no listed entity uses stays MOVER_NONE.
uint8_t moverKinds[MAX_MOVER_MODELS];

// Area numbers from the module are checked before any area record is read.
bool ValidArea(int areanum) { return areanum > 0 && areanum < aasworld.numareas; }

bool AreaHasContents(int areanum, int bits) {
  // An area number out of range counts as having no contents, so the settings array is never read
  // with it.
  return ValidArea(areanum) && (aasworld.areasettings[areanum].contents & bits) != 0;
}

float DistanceSquared(const float *a, const float *b) {
  vec3_t d;
  Vector_Subtract(a, b, d);
  return Vector_Dot(d, d);
}

// Reachabilities tested along their start-to-end segment for avoid spots.
bool SegmentTested(int type) {
  switch (type) {
    case TRAVEL_JUMP:
    case TRAVEL_WALKOFFLEDGE:
    case TRAVEL_TELEPORT:
    case TRAVEL_ELEVATOR:
    case TRAVEL_ROCKETJUMP:
    case TRAVEL_BFGJUMP:
    case TRAVEL_GRAPPLEHOOK:
    case TRAVEL_JUMPPAD:
    case TRAVEL_FUNCBOB:
      // For these kinds BotReachNearAvoidSpot does not measure the line from start to end, so a
      // spot under the middle of a jump does not count through that line.
      return false;
    default:
      return true;
  }
}

void ReportBlocked(moveresult_t *result, int entity) {
  result->blocked = 1;
  result->blockentity = entity;
  result->flags |= MRF_ONOBSTACLE;
}

// Standing on a mover: keeps or takes its first reachability. False when
// the mover has none, after the developer message.
bool TakeMoverReach(movestate_t *ms, int model, int type, const char *name) {
  if (ms->lastreachnum) {
    navReach_t last;
    AAS_CopyReachLink(ms->lastreachnum, &last);
    // For movers the low 16 bits of facenum are compared with the model number: 0x30007 gives 7
    // and matches model 7. A match keeps the reachability together with its running deadline.
    if ((last.traveltype & TRAVELTYPE_MASK) == type && (last.facenum & 0xFFFF) == model)
      return true;
  }
  int reachnum = AAS_NextMoverReachLink(0, model);
  if (!reachnum) {
    if (botDeveloper)
      botImport.Print(PRT_MESSAGE, "client %d: on %s without reachability\n", ms->client, name);
    return false;
  }
  navReach_t reach;
  AAS_CopyReachLink(reachnum, &reach);
  ms->lastreachnum = reachnum;
  // The deadline is renewed with the new reachability; otherwise KeepLastReach could drop it at
  // once for an old time that has passed.
  ms->reachability_time = AAS_NavClock() + BotReachTimeout(&reach);
  return true;
}

// What the bot stands on, when it is an entity. False when the step ends
// here, the result saying blocked.
bool CheckGroundEntity(movestate_t *ms, moveresult_t *result) {
  // The box is traced only 3 units down, so it finds what the bot rests on and not something
  // further below.
  vec3_t mins, maxs, end = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
  AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, 0x10001);
  // Starting in solid, plain world and nothing at all are no obstacle here, and the step goes on.
  if (trace.startsolid || trace.entityNum == TRACE_WORLD || trace.entityNum == TRACE_NOTHING ||
      trace.entityNum == -1)
    return true;
  int model = AAS_EntityModelindex(trace.entityNum);
  switch (BotMoverKind(model)) {
    case MOVER_BOBBING:
      // A mover without a reachability leaves the switch and is reported as blocking, since the
      // bot has no route by it.
      if (!TakeMoverReach(ms, model, TRAVEL_FUNCBOB, "func_bobbing")) break;
      result->flags |= MRF_ONBOBBING;
      return true;
    case MOVER_ELEVATOR:
      if (!TakeMoverReach(ms, model, TRAVEL_ELEVATOR, "func_plat")) break;
      result->flags |= MRF_ONELEVATOR;
      return true;
    case MOVER_DOOR:
    case MOVER_STATIC:
      // A door or static model is ordinary ground as long as an area with reachabilities is found
      // around the bot; otherwise the entity blocks.
      ms->areanum = BotNearestReachableArea(ms->origin);
      if (AAS_AreaReachability(ms->areanum)) return true;
      break;
    default:
      break;
  }
  ReportBlocked(result, trace.entityNum);
  return false;
}

// Whether the reachability followed in the last step still holds.
bool KeepLastReach(movestate_t *ms, const botgoal_t *goal, int travelflags, int resultflags) {
  if (!ms->lastreachnum) return false;
  navReach_t last;
  AAS_CopyReachLink(ms->lastreachnum, &last);
  float now = AAS_NavClock();
  // Any travel flag the reachability needs and the caller no longer grants ends it at once,
  // whatever its deadline.
  if (AAS_FlagOfTravelKind(last.traveltype) & ~travelflags) return false;
  switch (last.traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_GRAPPLEHOOK:
      // A grapple is kept even when the goal or the bot's area changes; only its deadline or a
      // reset request ends it.
      return !(now > ms->reachability_time) && !(ms->moveflags & MFL_GRAPPLERESET);
    case TRAVEL_ELEVATOR:
    case TRAVEL_FUNCBOB:
      // Each step spent on the mover moves the deadline to 5 seconds from now, so a long ride does
      // not time out. The ride ends when the bot is in the area the reachability leads to.
      if (resultflags & (MRF_ONBOBBING | MRF_ONELEVATOR)) ms->reachability_time = now + 5;
      return ms->areanum != last.areanum && !(now > ms->reachability_time);
    default:
      // Other kinds hold only while the goal area is the same and the bot is still in the area of
      // the last step. Entering a new area therefore forces a new choice.
      return goal->areanum == ms->lastgoalareanum && !(now > ms->reachability_time) &&
             ms->lastareanum == ms->areanum;
  }
}

// A step on the ground, in water or at a ladder.
void StepOnGround(movestate_t *ms, const botgoal_t *goal, int travelflags, moveresult_t *result) {
  int reachnum = 0, extraflags = 0;
  if (KeepLastReach(ms, goal, travelflags, result->flags)) {
    reachnum = ms->lastreachnum;
  } else {
    // The last goal area and last area still describe the previous step here, and the search uses
    // them to avoid turning back. They must not be updated before this call.
    reachnum = BotBestReachToGoal(ms->origin, ms->areanum, ms->lastgoalareanum, ms->lastareanum,
                                  ms->avoidreach, ms->avoidreachtime, ms->avoidreachtries, goal,
                                  travelflags, ms->avoidspots, ms->numavoidspots, &extraflags);
    ms->reachareanum = ms->areanum;
    ms->jumpreach = 0;
    // The reset request has done its work by making KeepLastReach fail; left set, it would end the
    // next grapple as well.
    ms->moveflags &= ~MFL_GRAPPLERESET;
    if (reachnum) {
      navReach_t reach;
      AAS_CopyReachLink(reachnum, &reach);
      ms->reachability_time = AAS_NavClock() + BotReachTimeout(&reach);
      // Each new choice counts as a try for 6 seconds, which lets the search give up a
      // reachability that is chosen again and again.
      BotNoteAvoidReach(ms, reachnum, 6);
    }
  }
  // Stored even when it is 0, so the next step searches again instead of following an old
  // reachability.
  ms->lastreachnum = reachnum;
  ms->lastgoalareanum = goal->areanum;
  ms->lastareanum = ms->areanum;
  if (!reachnum) {
    result->failure = 1;
    result->flags |= extraflags;
    return;
  }
  navReach_t reach;
  AAS_CopyReachLink(reachnum, &reach);
  result->traveltype = reach.traveltype;
  const travelHandlers_t *handlers = BotTravelHandlers(reach.traveltype & TRAVELTYPE_MASK);
  if (!handlers) {
    botImport.Print(PRT_FATAL, "travel type %d not implemented yet\n",
                    reach.traveltype & TRAVELTYPE_MASK);
    return;
  }
  *result = handlers->run(ms, &reach);
  // The handler's result replaces the whole record, so the travel type and the flags of the search
  // are put in after it.
  result->traveltype = reach.traveltype;
  result->flags |= extraflags;
}

// A step in the air: a jump pad below takes over the last reachability,
// whose finish handler steers the flight.
void StepInAir(movestate_t *ms, const botgoal_t *goal, moveresult_t *result) {
  vec3_t end;
  // The line runs back along the flight by two think times. At 0.1 seconds and 500 units a second
  // upward, it ends 100 units below the bot.
  Vector_MA(ms->origin, -2 * ms->thinktime, ms->velocity, end);
  int areas[16];
  int count = AAS_TraceAreas(ms->origin, end, areas, nullptr, 16);
  bool jumppad = false;
  // Areas are tried from the far end of the line back toward the bot.
  for (int i = count - 1; i >= 0; --i) {
    if (!AreaHasContents(areas[i], AREACONTENTS_JUMPPAD)) continue;
    jumppad = true;
    // Only jump pad travel is allowed, for the reachability and for the rest of the route, so this
    // finds nothing when the goal also needs walking.
    int reachnum = BotBestReachToGoal(end, areas[i], ms->lastgoalareanum, ms->lastareanum,
                                      ms->avoidreach, ms->avoidreachtime, ms->avoidreachtries, goal,
                                      TFL_JUMPPAD, ms->avoidspots, ms->numavoidspots, nullptr);
    if (reachnum) {
      ms->lastreachnum = reachnum;
      ms->lastareanum = areas[i];
      break;
    }
    // Without such a route, any jump pad reachability of the area will do. The last one in the
    // list stays, and a pad area nearer the bot may still replace it.
    for (int r = AAS_NextAreaReachability(areas[i], 0); r;
         r = AAS_NextAreaReachability(areas[i], r)) {
      if ((aasworld.reachability[r].traveltype & TRAVELTYPE_MASK) != TRAVEL_JUMPPAD) continue;
      ms->lastreachnum = r;
      ms->lastareanum = areas[i];
    }
  }
  if (jumppad && botDeveloper && !ms->lastreachnum)
    botImport.Print(PRT_MESSAGE, "client %d didn't find jumppad reachability\n", ms->client);
  // With no reachability to finish, the bot gets no steering in the air and the result stays as it
  // was.
  if (!ms->lastreachnum) return;
  navReach_t reach;
  AAS_CopyReachLink(ms->lastreachnum, &reach);
  result->traveltype = reach.traveltype;
  int type = reach.traveltype & TRAVELTYPE_MASK;
  const travelHandlers_t *handlers = BotTravelHandlers(type);
  if (!handlers) {
    botImport.Print(PRT_FATAL, "(last) travel type %d not implemented yet\n", type);
    return;
  }
  // Some kinds have no finish handler; the result then reports just the travel type.
  if (!handlers->finish) return;
  *result = handlers->finish(ms, &reach);
  result->traveltype = reach.traveltype;
}

}  // namespace

// ---- Settings and the mover model table ----

float BotMoveSetting(const botSetting_t *setting) { return setting ? setting->value : 0; }
int BotMoveSettingInt(const botSetting_t *setting) { return FloatToInt32(BotMoveSetting(setting)); }

int BotMoverKind(int model) {
  return model >= 0 && model < MAX_MOVER_MODELS ? int(moverKinds[model]) : int(MOVER_NONE);
}

void BotClassifyMoverModels() {
  // Cleared first, so that no kinds from an earlier map remain.
  memset(moverKinds, 0, sizeof(moverKinds));
  static const struct {
    const char *classname;
    uint8_t kind;
  } kinds[] = {{"func_bobbing", MOVER_BOBBING},
               {"func_plat", MOVER_ELEVATOR},
               {"func_door", MOVER_DOOR},
               {"func_static", MOVER_STATIC}};
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    char classname[128], model[128];
    if (!AAS_MapEntityKeyString(ent, "classname", classname, sizeof(classname))) continue;
    if (!AAS_MapEntityKeyString(ent, "model", model, sizeof(model))) continue;
    // The number follows the first character, so "*12" gives 12, and an empty model gives 0. A
    // number too large for a long sets errno and becomes -1, which the range test below turns
    // away.
    long number = 0;
    if (model[0]) {
      errno = 0;
      number = strtol(model + 1, nullptr, 10);
      if (errno) number = -1;
    }
    if (number < 0 || number >= MAX_MOVER_MODELS) {
      botImport.Print(PRT_MESSAGE, "entity %s model number out of range\n", classname);
      continue;
    }
    // When several listed entities name the same model, the last one decides its kind.
    for (const auto &k : kinds)
      if (!Orv_stricmp(classname, k.classname)) moverKinds[number] = k.kind;
  }
}

// The mover kinds are read from the map's entities, so those must be available by now. The
// settings are kept as pointers, and their second texts are the defaults for settings that do not
// exist yet.
int BotMoveSetUp() {
  BotClassifyMoverModels();
  moveSettings.step = BotSetting_FindOrAdd("sv_step", "18");
  moveSettings.maxbarrier = BotSetting_FindOrAdd("sv_maxbarrier", "32");
  moveSettings.gravity = BotSetting_FindOrAdd("sv_gravity", "800");
  moveSettings.rocketlauncher = BotSetting_FindOrAdd("weapindex_rocketlauncher", "5");
  moveSettings.bfg10k = BotSetting_FindOrAdd("weapindex_bfg10k", "9");
  moveSettings.grapple = BotSetting_FindOrAdd("weapindex_grapple", "10");
  moveSettings.missiletype = BotSetting_FindOrAdd("entitytypemissile", "3");
  moveSettings.offhandgrapple = BotSetting_FindOrAdd("offhandgrapple", "0");
  moveSettings.grappleon = BotSetting_FindOrAdd("cmd_grappleon", "grappleon");
  moveSettings.grappleoff = BotSetting_FindOrAdd("cmd_grappleoff", "grappleoff");
  return 0;
}

// The settings go with the library's stop, so their records are dropped too.
void BotMoveShutDown() {
  for (int i = 1; i <= MAX_MOVESTATES; ++i) {
    BotMem_Free(movestates[i]);
    movestates[i] = nullptr;
  }
  moveSettings = {};
}

// ---- Move states ----

movestate_t *BotMoveStateByHandle(int handle) {
  if (handle <= 0 || handle > MAX_MOVESTATES) {
    botImport.Print(PRT_FATAL, "move state handle %d out of range\n", handle);
    return nullptr;
  }
  // An empty slot gets its own message, which tells a handle never created or already destroyed
  // from one out of range.
  if (!movestates[handle]) {
    botImport.Print(PRT_FATAL, "invalid move state %d\n", handle);
    return nullptr;
  }
  return movestates[handle];
}

// Takes the lowest free slot: with 1 and 2 in use and 1 destroyed, the next state is 1 again.
// Returns 0 when all slots are taken or memory runs out.
int BotCreateMoveState() {
  for (int i = 1; i <= MAX_MOVESTATES; ++i) {
    if (movestates[i]) continue;
    movestates[i] = static_cast<movestate_t *>(BotMem_AllocZeroed(sizeof(movestate_t)));
    return movestates[i] ? i : 0;
  }
  return 0;
}

void BotDestroyMoveState(int handle) {
  if (!BotMoveStateByHandle(handle)) return;
  BotMem_Free(movestates[handle]);
  // Emptying the slot makes it free for BotCreateMoveState, so an old handle kept by a caller may
  // later reach another bot's state.
  movestates[handle] = nullptr;
}

void BotClearMoveState(int handle) {
  // Everything goes, including the avoid spots, the avoided reachability and the client number, so
  // the state must be prepared again before a step.
  if (movestate_t *ms = BotMoveStateByHandle(handle)) memset(ms, 0, sizeof(*ms));
}

// Overwrites only what the game knows about the bot. The last reachability, its deadline and the
// avoid records stay, as the next step continues from them.
void BotPrepareMoveState(int handle, void *record) {
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms || !record) return;
  const moveinit_t *init = static_cast<const moveinit_t *>(record);
  Vector_Copy(init->origin, ms->origin);
  Vector_Copy(init->velocity, ms->velocity);
  Vector_Copy(init->viewoffset, ms->viewoffset);
  ms->entitynum = init->entitynum;
  ms->client = init->client;
  ms->thinktime = init->thinktime;
  ms->presencetype = init->presencetype;
  Vector_Copy(init->viewangles, ms->viewangles);
  // The game decides these five bits, and a bit missing from its flags is cleared. The others,
  // such as MFL_GRAPPLERESET, belong to the movement code and last between calls.
  for (int32_t bit : {MFL_ONGROUND, MFL_TELEPORTED, MFL_WATERJUMP, MFL_WALK, MFL_GRAPPLEPULL}) {
    if (init->flags & bit)
      ms->moveflags |= bit;
    else
      ms->moveflags &= ~bit;
  }
}

void BotPlaceAvoidSpot(int handle, void *origin, float radius, int type) {
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms) return;
  // Type 0 is a request to empty the list and needs no origin. Otherwise spots add up, and one
  // past the 32nd is dropped without a message.
  if (type == 0) {
    ms->numavoidspots = 0;
    return;
  }
  if (!origin || ms->numavoidspots >= MAX_AVOIDSPOTS) return;
  moveavoid_t &spot = ms->avoidspots[ms->numavoidspots++];
  Vector_Copy(static_cast<const float *>(origin), spot.origin);
  spot.radius = radius;
  spot.type = type;
}

void BotClearAvoidReach(int handle) {
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms) return;
  ms->avoidreach = 0;
  ms->avoidreachtime = 0;
  ms->avoidreachtries = 0;
}

void BotClearLastAvoidReach(int handle) {
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms) return;
  if (!(ms->avoidreachtime > 0)) return;
  // Ends the waiting time at once and takes back one try, so 5 tries become 4. The reachability
  // number itself is kept.
  ms->avoidreachtime = 0;
  if (ms->avoidreachtries > 0) --ms->avoidreachtries;
}

// ---- Reachability choice ----

float BotAngleDifference(float a, float b) {
  // Corrects by one full turn at most, so both angles should lie within the same turn: 350 and 10
  // give 340, then -20, and 10 and 350 give 20.
  float d = a - b;
  if (a > b) {
    if (d > 180) d -= 360;
  } else if (d < -180) {
    d += 360;
  }
  return d;
}

int BotNearestReachableArea(const float *point) {
  int areanum = AAS_PointAreaNum(point);
  if (areanum && AAS_AreaReachability(areanum)) return areanum;
  int areas[10];
  const vec3_t up = {point[0], point[1], point[2] + 4};
  // A short line upward comes next, for a point that lies slightly under the floor of its area.
  int count = AAS_TraceAreas(point, up, areas, nullptr, 10);
  for (int i = 0; i < count; ++i)
    if (AAS_AreaReachability(areas[i])) return areas[i];
  // The point's own area is kept as the answer of last resort, even without reachabilities. If
  // there is none, the first area met by the lines below takes its place.
  int fallback = areanum, best = 0;
  float bestdist = 999999;
  float points[10][3];
  // Nine lines go out per layer, 8 units sideways, first 12 units up, then level, then 12 units
  // down. A layer with a usable area ends the search, so a higher area wins over a closer one
  // below.
  for (int dz = 1; dz >= -1; --dz) {
    for (int dx = 1; dx >= -1; --dx) {
      for (int dy = 1; dy >= -1; --dy) {
        const vec3_t end = {point[0] + 8.0f * float(dx), point[1] + 8.0f * float(dy),
                            point[2] + 12.0f * float(dz)};
        count = AAS_TraceAreas(point, end, areas, &points[0][0], 10);
        for (int i = 0; i < count; ++i) {
          if (!AAS_AreaReachability(areas[i])) {
            if (!fallback) fallback = areas[i];
            continue;
          }
          float dist = DistanceSquared(points[i], point);
          if (dist < bestdist) {
            bestdist = dist;
            best = areas[i];
          }
        }
      }
    }
    if (best) return best;
  }
  return fallback;
}

float BotSegmentDistanceSquared(const float *point, const float *start, const float *end) {
  vec3_t proj;
  AAS_PointOnLine(point, start, end, proj);
  for (int i = 0; i < 3; ++i) {
    // The projection lies on the endless line, so an axis where it passes both ends shows it is
    // off the segment. From (0,0,0) to (10,0,0), the point (15,3,0) projects to x = 15; the end is
    // nearer and the result is 25 + 9 = 34.
    bool beyond =
        (proj[i] > start[i] && proj[i] > end[i]) || (proj[i] < start[i] && proj[i] < end[i]);
    if (!beyond) continue;
    const float *nearer = fabsf(proj[i] - start[i]) < fabsf(proj[i] - end[i]) ? start : end;
    return DistanceSquared(point, nearer);
  }
  return DistanceSquared(point, proj);
}

int BotReachNearAvoidSpot(const float *origin, const navReach_t *reach, const moveavoid_t *spots,
                          int numspots) {
  bool segment = SegmentTested(reach->traveltype & TRAVELTYPE_MASK);
  int result = 0;
  for (int i = 0; i < numspots; ++i) {
    const moveavoid_t &spot = spots[i];
    float r2 = spot.radius * spot.radius;
    float d = BotSegmentDistanceSquared(spot.origin, origin, reach->start);
    // The line must come closer to the spot than its own beginning does. A bot 50 units from a
    // spot of radius 100 and walking straight away has 2500 on both sides and does not match, so
    // it can leave the circle.
    bool match = d < r2 && DistanceSquared(origin, spot.origin) > d;
    if (!match) {
      if (segment) d = BotSegmentDistanceSquared(spot.origin, reach->start, reach->end);
      match = d < r2 && DistanceSquared(reach->start, spot.origin) > d;
    }
    if (!match) continue;
    // Type 1 settles the matter at once. For other types the search goes on, and the last match is
    // returned unless a type 1 spot follows.
    if (spot.type == 1) return 1;
    result = spot.type;
  }
  return result;
}

int BotTravelAllowed(const navReach_t *reach, int travelflags) {
  // Masking with the inverse leaves the bits that are needed but not granted. Both the way of
  // travelling and the contents of the area it leads to must leave none.
  return !(AAS_FlagOfTravelKind(reach->traveltype) & ~travelflags) &&
         !(AAS_AreaContentFlags(reach->areanum) & ~travelflags);
}

int BotBestReachToGoal(const float *origin, int areanum, int lastgoalareanum, int lastareanum,
                       int avoidreach, float avoidreachtime, int avoidreachtries,
                       const botgoal_t *goal, int travelflags, const moveavoid_t *spots,
                       int numspots, int *flags) {
  if (!areanum || !goal || !ValidArea(goal->areanum)) return 0;
  // A bot or goal already inside a do-not-enter area needs that flag, or no route could lead out
  // of or into it.
  if (AreaHasContents(areanum, AREACONTENTS_DONOTENTER) ||
      AreaHasContents(goal->areanum, AREACONTENTS_DONOTENTER))
    travelflags |= TFL_DONOTENTER;
  float now = AAS_NavClock();
  int best = 0, besttime = 0;
  for (int r = AAS_NextAreaReachability(areanum, 0); r; r = AAS_NextAreaReachability(areanum, r)) {
    const navReach_t &reach = aasworld.reachability[r];
    // Skipped only after more than 4 tries and while its time still runs, so a few repeated
    // choices are allowed.
    if (r == avoidreach && avoidreachtime >= now && avoidreachtries > 4) continue;
    // While the goal area is unchanged, the bot may not go straight back to the area of the last
    // step, which keeps it from swinging between two areas.
    if (goal->areanum == lastgoalareanum && reach.areanum == lastareanum) continue;
    if (!BotTravelAllowed(&reach, travelflags)) continue;
    int t = AAS_RouteTimeToArea(reach.areanum, reach.end, goal->areanum, travelflags);
    // A time of 0 means no route from there to the goal.
    if (!t) continue;
    if (BotReachNearAvoidSpot(origin, &reach, spots, numspots)) {
      // The flag is set even when another reachability is found, so it says that a spot ruled
      // something out, not that the search failed.
      if (flags) *flags |= MRF_AVOIDSPOT;
      continue;
    }
    // The cost is the reachability's own time plus the route after it: 50 + 300 beats 100 + 280.
    // On a tie the first one found stays.
    t += reach.traveltime;
    if (!best || t < besttime) {
      best = r;
      besttime = t;
    }
  }
  return best;
}

void BotNoteAvoidReach(movestate_t *ms, int reachnum, float seconds) {
  float now = AAS_NavClock();
  if (ms->avoidreach == reachnum) {
    // Choosing the same reachability at 10, 12, 14, 16 and 18 with 6 seconds each makes 5 tries,
    // and the search then skips it until 24. A choice after the time has run out counts from 1
    // again.
    ms->avoidreachtries = ms->avoidreachtime > now ? ms->avoidreachtries + 1 : 1;
    ms->avoidreachtime = now + seconds;
  } else if (now > ms->avoidreachtime) {
    ms->avoidreach = reachnum;
    ms->avoidreachtime = now + seconds;
    ms->avoidreachtries = 1;
  }
}

// The kind is looked up without the team bits, as the handlers are.
float BotReachTimeout(const navReach_t *reach) {
  switch (reach->traveltype & TRAVELTYPE_MASK) {
    case TRAVEL_WALK:
    case TRAVEL_CROUCH:
    case TRAVEL_BARRIERJUMP:
    case TRAVEL_JUMP:
    case TRAVEL_WALKOFFLEDGE:
    case TRAVEL_SWIM:
    case TRAVEL_WATERJUMP:
    case TRAVEL_TELEPORT:
      return 5;
    case TRAVEL_LADDER:
    case TRAVEL_ROCKETJUMP:
    case TRAVEL_BFGJUMP:
      return 6;
    case TRAVEL_GRAPPLEHOOK:
      return 8;
    case TRAVEL_ELEVATOR:
    case TRAVEL_JUMPPAD:
    case TRAVEL_FUNCBOB:
      return 10;
    default:
      // An unknown kind is reported but still gets a limit, so the bot does not hold on to it
      // forever.
      botImport.Print(PRT_ERROR, "travel type %d not implemented yet\n", reach->traveltype);
      return 8;
  }
}

// ---- The route-following step ----

moveresult_t BotMoveWithinGoalArea(movestate_t *ms, const botgoal_t *goal) {
  moveresult_t result{};
  bool swimming = (ms->moveflags & MFL_SWIMMING) != 0;
  vec3_t dir;
  Vector_Subtract(goal->origin, ms->origin, dir);
  if (swimming) {
    result.traveltype = TRAVEL_SWIM;
  } else {
    // Outside water the height difference is dropped, so a goal above or below the bot does not
    // slow its walk or shorten the distance.
    dir[2] = 0;
    result.traveltype = TRAVEL_WALK;
  }
  float dist = Vector_Normalize(dir);
  // Full speed of 400 from 100 units on, then slower toward the goal: 30 units give 120. Under 2.5
  // units the speed falls below 10 and becomes 0, so the bot stops instead of trembling around the
  // point.
  float speed = 4 * fminf(dist, 100);
  if (speed < 10) speed = 0;
  BotDetectBlocker(ms, dir, 1, &result);
  BotInputMove(ms->client, dir, speed);
  Vector_Copy(dir, result.movedir);
  if (swimming) {
    VectorToAngles(dir, result.ideal_viewangles);
    result.flags |= MRF_SWIMVIEW;
  }
  // No reachability is being followed here. Clearing it and the last area makes a bot that leaves
  // the goal area choose afresh, with no area barred as the way back.
  ms->lastreachnum = 0;
  ms->lastareanum = 0;
  ms->lastgoalareanum = goal->areanum;
  Vector_Copy(ms->origin, ms->lastorigin);
  return result;
}

void BotFollowRouteToGoal(void *out, int handle, void *goalRecord, int travelflags) {
  if (!out) return;
  moveresult_t *result = static_cast<moveresult_t *>(out);
  // Cleared before the handle is checked, so a bad handle gives a defined result. The direction
  // and view angles are not touched here.
  result->failure = result->type = result->blocked = result->blockentity = 0;
  result->traveltype = result->flags = 0;
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms) return;
  // Comes before the goal test, so a grapple no longer in use can be let go even when there is no
  // goal.
  BotReleaseGrapple(ms);
  if (!goalRecord) {
    result->failure = 1;
    return;
  }
  const botgoal_t *goal = static_cast<const botgoal_t *>(goalRecord);
  // Water and ladder are found anew in each step. The ground bit is not cleared, as the game may
  // have set it, and the test below can only add it.
  ms->moveflags &= ~(MFL_SWIMMING | MFL_AGAINSTLADDER);
  if (AAS_StandsOnGround(ms->origin, ms->presencetype, ms->entitynum))
    ms->moveflags |= MFL_ONGROUND;
  // When an entity blocks the bot, the step ends here, before any route is chosen and without the
  // deadline change at the end.
  if ((ms->moveflags & MFL_ONGROUND) && !CheckGroundEntity(ms, result)) return;
  if (AAS_InLiquid(ms->origin)) ms->moveflags |= MFL_SWIMMING;
  if (AAS_TouchesLadder(ms->origin)) ms->moveflags |= MFL_AGAINSTLADDER;
  if (ms->moveflags & (MFL_ONGROUND | MFL_SWIMMING | MFL_AGAINSTLADDER)) {
    // Found again even if the ground check has set it, because swimming and climbing bots skip
    // that check.
    ms->areanum = BotNearestReachableArea(ms->origin);
    if (!ms->areanum) {
      result->failure = 1;
      result->type = MRT_NO_AREA;
      result->blocked = 1;
      result->blockentity = 0;
      return;
    }
    if (ms->areanum == goal->areanum) {
      *result = BotMoveWithinGoalArea(ms, goal);
      return;
    }
    StepOnGround(ms, goal, travelflags, result);
  } else {
    StepInAir(ms, goal, result);
  }
  // A blocked step costs ten extra think times of the deadline. At 0.1 seconds that is 1 second a
  // step, so a limit of 5 seconds is used up after about five blocked steps and another way is
  // sought.
  if (result->blocked) ms->reachability_time -= 10 * ms->thinktime;
  Vector_Copy(ms->origin, ms->lastorigin);
}
