// Travel handlers for the moves that need a moving entity or a weapon:
// elevators, bobbing platforms, the grapple hook and rocket and BFG jumps,
// with the questions they ask about movers and the grapple.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "botlib/aas.h"
#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "core/mathlib.h"

namespace {

// Carries a bot over links that depend on a mover, a grapple or a weapon blast, by sending inputs
// and returning a record of view, weapon and wait flags. Elevators and bobbing platforms share one
// helper for riding the mover and one for getting onto it, and differ in how they judge it to be
// in place. The move state holds what must last between calls: the grapple's flags, timer and last
// distance, and jumpreach, which a weapon jump sets and its end handler needs.
const vec3_t kNoAngles = {0, 0, 0};

// facenum packs two values: the model in the low 16 bits and the spawnflags read by
// BotFuncBobStartEnd in the high 16. For 0x00010005 the model is 5.
int MoverModel(const navReach_t *reach) { return reach->facenum & 0xFFFF; }

// The direction to the point, level unless the bot swims.
float DirTo(const movestate_t *ms, const float *point, float *dir) {
  Vector_Subtract(point, ms->origin, dir);
  // Height is dropped before normalizing, so the returned distance is level too: an offset of (30,
  // 40, 100) gives 50 on land.
  if (!(ms->moveflags & MFL_SWIMMING)) dir[2] = 0;
  return Vector_Normalize(dir);
}

const char *SettingText(const botSetting_t *setting) {
  return setting && setting->string ? setting->string : "";
}

bool OffhandGrapple() { return BotMoveSetting(moveSettings.offhandgrapple) != 0; }

void SendGrappleOff(const movestate_t *ms) {
  if (OffhandGrapple()) BotClientCommand(ms->client, SettingText(moveSettings.grappleoff));
}

// The elevator's top below the reachability's start; a missing mover
// counts as not down.
bool ElevatorDown(const navReach_t *reach) {
  vec3_t origin, mins, maxs;
  int model = MoverModel(reach);
  if (!AAS_MoverOriginForModel(model, origin)) {
    botImport.Print(PRT_MESSAGE, "no entity with model %d\n", model);
    return false;
  }
  AAS_InlineModelBounds(model, kNoAngles, mins, maxs, nullptr);
  return origin[2] + maxs[2] < reach->start[2];
}

// On the mover: toward the reachability's end when it is in place, else
// toward the mover's middle.
void RideMover(movestate_t *ms, const navReach_t *reach, bool inPlace, moveresult_t *result) {
  vec3_t dir;
  if (inPlace) {
    BotHorizontalDirTo(ms, reach->end, dir);
    if (!BotTryBarrierJump(ms, dir, 100)) BotInputMove(ms->client, dir, 400);
    Vector_Copy(dir, result->movedir);
    return;
  }
  vec3_t middle;
  BotMoverBaseCenter(reach, middle);
  float dist = BotHorizontalDirTo(ms, middle, dir);
  // Speed eases from 400 at 100 units to 100 at 25, and stops at 10 so the bot settles near the
  // middle.
  if (dist > 10) BotInputMove(ms->client, dir, 4 * fminf(dist, 100));
  Vector_Copy(dir, result->movedir);
}

// A barrier jump at 50, else a move at the speed when it is above 5.
void StepOrBarrierJump(movestate_t *ms, const float *dir, float speed) {
  if (!BotTryBarrierJump(ms, dir, 50) && speed > 5)
    BotInputMove(ms->client, const_cast<float *>(dir), speed);
}

// Off the mover: onto it once it is ready, else waiting at the start.
void ApproachMover(movestate_t *ms, const navReach_t *reach, bool ready, int waitType,
                   moveresult_t *result) {
  bool swimming = (ms->moveflags & MFL_SWIMMING) != 0;
  vec3_t v;
  Vector_Subtract(reach->end, ms->origin, v);
  float dist = AAS_Length(v);
  // Tested before the mover is considered, so a bot already near the far side is not sent back to
  // the start.
  if (dist < 64) {
    float speed = 6 * fminf(dist, 60);
    if (swimming) {
      if (speed > 5) BotInputMove(ms->client, v, speed);
    } else {
      StepOrBarrierJump(ms, v, speed);
    }
    Vector_Copy(v, result->movedir);
    if (swimming) result->flags |= MRF_SWIMVIEW;
    ms->reachability_time = 0;
    return;
  }
  vec3_t dir;
  float ds = DirTo(ms, reach->start, dir);
  float d = ds;
  if (ready) {
    vec3_t middle, tomiddle;
    BotMoverBaseCenter(reach, middle);
    float dm = DirTo(ms, middle, tomiddle);
    // Go straight for the mover when the start is reached, when the mover is nearer, or when the
    // bot stands between the two. With the start at 0, the middle at 100 and the bot at 30, the
    // start is nearer but the directions oppose, so the dot product is negative and the middle
    // wins.
    if (ds < 20 || dm < ds || Vector_Dot(dir, tomiddle) < 0) {
      Vector_Copy(tomiddle, dir);
      d = dm;
    }
  }
  BotDetectBlocker(ms, dir, 0, result);
  if (!swimming) StepOrBarrierJump(ms, dir, 6 * fminf(d, 60));
  Vector_Copy(dir, result->movedir);
  if (swimming) result->flags |= MRF_SWIMVIEW;
  if (!ready) {
    result->type = waitType;
    result->flags |= MRF_WAITING;
  }
}

void EndGrapple(movestate_t *ms) {
  SendGrappleOff(ms);
  ms->moveflags &= ~MFL_ACTIVEGRAPPLE;
  // With this flag set, the next BotRunReachGrapple call returns at its first test instead of
  // firing again.
  ms->moveflags |= MFL_GRAPPLERESET;
  ms->reachability_time = 0;
}

moveresult_t WeaponJump(movestate_t *ms, const navReach_t *reach, const botSetting_t *weapon) {
  moveresult_t result{};
  vec3_t dir, view;
  float dist = BotHorizontalDirTo(ms, reach->start, dir);
  VectorToAngles(dir, view);
  view[0] = 90;
  // The current view must already match, so the view sent by earlier calls has to take effect
  // before the jump and the shot go out together. Until then the bot only closes in on the start.
  if (dist < 5 && fabsf(BotAngleDifference(90, ms->viewangles[0])) < 5 &&
      fabsf(BotAngleDifference(view[1], ms->viewangles[1])) < 5) {
    BotHorizontalDirTo(ms, reach->end, dir);
    BotInputJump(ms->client);
    BotInputAttack(ms->client);
    BotMoveAlong(ms, dir, 800, &result);
    ms->jumpreach = ms->lastreachnum;
  } else {
    BotMoveAlong(ms, dir, 5 * fminf(dist, 80), &result);
  }
  // dir points to the end if the jump was just made, else still to the start, so the view is
  // worked out again.
  VectorToAngles(dir, view);
  view[0] = 90;
  BotInputView(ms->client, view);
  Vector_Copy(view, result.ideal_viewangles);
  result.flags |= MRF_VIEWSET;
  int number = BotMoveSettingInt(weapon);
  BotSelectWeapon(ms->client, number);
  result.weapon = number;
  result.flags |= MRF_WEAPON;
  return result;
}

}  // namespace

// ---- Movers ----

int BotStandsOnMover(const float *origin, int entnum, const navReach_t *reach) {
  int model = MoverModel(reach);
  vec3_t moverOrigin, mins, maxs;
  if (!AAS_MoverOriginForModel(model, moverOrigin)) {
    botImport.Print(PRT_MESSAGE, "no entity with model %d\n", model);
    return 0;
  }
  AAS_InlineModelBounds(model, kNoAngles, mins, maxs, nullptr);
  for (int i = 0; i < 2; ++i) {
    // The margin of 16 is the half width of the box traced below, so a bot overhanging the edge
    // still passes. A mover at 100 with bounds -32 to 32 accepts 52 to 148.
    if (origin[i] < moverOrigin[i] + mins[i] - 16 || origin[i] > moverOrigin[i] + maxs[i] + 16)
      return 0;
  }
  const vec3_t boxMins = {-16, -16, -8}, boxMaxs = {16, 16, 8};
  const vec3_t start = {origin[0], origin[1], origin[2] + 24};
  const vec3_t end = {origin[0], origin[1], origin[2] - 48};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, start, boxMins, boxMaxs, end, entnum, 0x10001);
  // Being within the bounds is not enough: the first thing the box meets on its way down must be
  // an entity with this model. TRACE_NOTHING is ruled out before the number is used for a lookup.
  return !trace.allsolid && !trace.startsolid && trace.entityNum != TRACE_NOTHING &&
         AAS_EntityModelNum(trace.entityNum) == model;
}

void BotMoverBaseCenter(const navReach_t *reach, float *point) {
  int model = MoverModel(reach);
  vec3_t origin, mins, maxs;
  AAS_InlineModelBounds(model, kNoAngles, mins, maxs, origin);
  if (!AAS_MoverOriginForModel(model, origin))
    botImport.Print(PRT_MESSAGE, "no entity with model %d\n", model);
  for (int i = 0; i < 3; ++i)
    point[i] = float(double(origin[i]) + (double(mins[i]) + maxs[i]) * 0.5);
  // The height is the start's, not the mover's own; BotEndReachElevator relies on this.
  point[2] = reach->start[2];
}

// Gives both ends of the platform's travel and its present place. All three share the model's
// middle on the two fixed axes, so distances between them measure travel along the moving axis
// alone. Without a mover all three are zero.
void BotFuncBobStartEnd(const navReach_t *reach, float *start, float *end, float *origin) {
  int model = MoverModel(reach);
  vec3_t moverOrigin, mins, maxs;
  if (!AAS_MoverOriginForModel(model, moverOrigin)) {
    botImport.Print(PRT_MESSAGE, "BotFuncBobStartEnd: no entity with model %d\n", model);
    for (int i = 0; i < 3; ++i) start[i] = end[i] = origin[i] = 0;
    return;
  }
  AAS_InlineModelBounds(model, kNoAngles, mins, maxs, nullptr);
  vec3_t middle;
  for (int i = 0; i < 3; ++i) middle[i] = (mins[i] + maxs[i]) * 0.5f;
  Vector_Copy(middle, start);
  Vector_Copy(middle, end);
  Vector_Copy(middle, origin);
  int spawnflags = int(uint32_t(reach->facenum) >> 16);
  int axis = (spawnflags & 1) ? 0 : (spawnflags & 2) ? 1 : 2;
  // edgenum holds two signed halves, start high and end low. The int16_t cast keeps negative
  // coordinates: 0xFF800040 gives -128 and 64.
  start[axis] = float(int16_t(uint16_t(uint32_t(reach->edgenum) >> 16)));
  end[axis] = float(int16_t(uint16_t(reach->edgenum & 0xFFFF)));
  origin[axis] = moverOrigin[axis] + middle[axis];
}

moveresult_t BotRunReachElevator(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  if (BotStandsOnMover(ms->origin, ms->entitynum, reach)) {
    // The bot's own height is compared, not the elevator's; it may leave once the remaining step
    // is below the barrier limit.
    bool level = fabsf(ms->origin[2] - reach->end[2]) < BotMoveSetting(moveSettings.maxbarrier);
    RideMover(ms, reach, level, &result);
    return result;
  }
  ApproachMover(ms, reach, ElevatorDown(reach), MRT_ELEVATOR_UP, &result);
  return result;
}

moveresult_t BotEndReachElevator(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t middle, dir;
  BotMoverBaseCenter(reach, middle);
  // middle carries the start's height, so this asks which level is nearer. With the start at 0,
  // the end at 200 and the bot at 60, 60 is less than 140 and the bot heads for the middle.
  bool towardMiddle = fabsf(middle[2] - ms->origin[2]) < fabsf(reach->end[2] - ms->origin[2]);
  Vector_Subtract(towardMiddle ? middle : reach->end, ms->origin, dir);
  Vector_Normalize(dir);
  BotInputMove(ms->client, dir, 300);
  return result;
}

moveresult_t BotRunReachFuncBob(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t start, end, origin, d;
  BotFuncBobStartEnd(reach, start, end, origin);
  if (BotStandsOnMover(ms->origin, ms->entitynum, reach)) {
    Vector_Subtract(origin, end, d);
    RideMover(ms, reach, AAS_Length(d) < 24, &result);
    return result;
  }
  Vector_Subtract(origin, start, d);
  ApproachMover(ms, reach, !(AAS_Length(d) > 16), MRT_WAIT_BOBBING, &result);
  return result;
}

moveresult_t BotEndReachFuncBob(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t start, end, origin, d, dir;
  BotFuncBobStartEnd(reach, start, end, origin);
  Vector_Subtract(origin, end, d);
  // Stepping off here needs the platform within 16 units of its end, tighter than the 24 used in
  // BotRunReachFuncBob. Until then the bot is kept near the middle.
  if (AAS_Length(d) < 16) {
    float dist = DirTo(ms, reach->end, dir);
    float speed = 6 * fminf(dist, 60);
    if (speed > 5) BotInputMove(ms->client, dir, speed);
    Vector_Copy(dir, result.movedir);
    if (ms->moveflags & MFL_SWIMMING) result.flags |= MRF_SWIMVIEW;
    return result;
  }
  vec3_t middle;
  BotMoverBaseCenter(reach, middle);
  float dist = DirTo(ms, middle, dir);
  if (dist > 5) BotMoveAlong(ms, dir, 4 * fminf(dist, 100), &result);
  return result;
}

// ---- The grapple ----

int BotGrappleStatus(const movestate_t *ms) {
  // Returns 2 while pulling, 1 when a matching hook entity exists and 0 otherwise. The flag comes
  // first, which spares the entity walk.
  if (ms->moveflags & MFL_GRAPPLEPULL) return 2;
  int missile = BotMoveSettingInt(moveSettings.missiletype);
  int grapple = BotMoveSettingInt(moveSettings.grapple);
  for (int e = AAS_EntityAfter(0); e; e = AAS_EntityAfter(e)) {
    if (AAS_EntityType(e) != missile) continue;
    navEntityInfo_t info;
    AAS_EntityInfo(e, &info);
    if (info.weapon == grapple) return 1;
  }
  return 0;
}

void BotReleaseGrapple(movestate_t *ms) {
  navReach_t reach{};
  if (ms->lastreachnum) AAS_CopyReachLink(ms->lastreachnum, &reach);
  // While the last link is a grapple one, BotRunReachGrapple decides when to let go.
  if ((reach.traveltype & TRAVELTYPE_MASK) == TRAVEL_GRAPPLEHOOK) return;
  // The timer alone is enough to go on, since it is also set while the bot walks to the firing
  // spot. Both are cleared below, so repeated calls send nothing more.
  if (!(ms->moveflags & MFL_ACTIVEGRAPPLE) && ms->grapplevisible_time == 0) return;
  SendGrappleOff(ms);
  ms->moveflags &= ~MFL_ACTIVEGRAPPLE;
  ms->grapplevisible_time = 0;
}

moveresult_t BotRunReachGrapple(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  if (ms->moveflags & MFL_GRAPPLERESET) {
    SendGrappleOff(ms);
    ms->moveflags &= ~MFL_ACTIVEGRAPPLE;
    return result;
  }
  bool offhand = OffhandGrapple();
  if (!offhand) {
    result.weapon = BotMoveSettingInt(moveSettings.grapple);
    result.flags = MRF_WEAPON;
  }
  float now = AAS_NavClock();
  if (ms->moveflags & MFL_ACTIVEGRAPPLE) {
    int status = BotGrappleStatus(ms);
    float dist = hypotf(reach->end[0] - ms->origin[0], reach->end[1] - ms->origin[1]);
    if (status && dist < 48) {
      // Near the end, the first call that gains less than 1 unit lets go: 40 to 39.5 ends the
      // pull, 40 to 38 continues it.
      if (ms->lastgrappledist - dist < 1) {
        EndGrapple(ms);
        return result;
      }
    } else if (!status || (status == 2 && dist > ms->lastgrappledist - 2)) {
      // No hook, or a pull gaining less than 2 units, is tolerated until 0.4 seconds after the
      // last refresh of the timer. Going from 300 to 299 leaves the timer running, while 300 to
      // 297 refreshes it.
      if (double(now) - 0.4 > ms->grapplevisible_time) {
        EndGrapple(ms);
        return result;
      }
    } else {
      ms->grapplevisible_time = now;
    }
    if (!offhand) BotInputAttack(ms->client);
    ms->lastgrappledist = dist;
    return result;
  }
  ms->grapplevisible_time = now;
  vec3_t dir, eye, view;
  float dist = DirTo(ms, reach->start, dir);
  Vector_Add(ms->origin, ms->viewoffset, eye);
  vec3_t toend;
  Vector_Subtract(reach->end, eye, toend);
  VectorToAngles(toend, view);
  Vector_Copy(view, result.ideal_viewangles);
  result.flags |= MRF_MOVEMENTVIEW;
  if (dist < 5 && fabsf(BotAngleDifference(view[0], ms->viewangles[0])) < 2 &&
      fabsf(BotAngleDifference(view[1], ms->viewangles[1])) < 2) {
    const vec3_t zero = {0, 0, 0};
    botTrace_t trace;
    AAS_WorldBoxTrace(&trace, eye, zero, zero, reach->end, ms->entitynum, CONTENTS_SOLID_BIT);
    vec3_t miss;
    Vector_Subtract(trace.endpos, reach->end, miss);
    // The path is traced before firing; if it stops more than 16 units from the end, the link
    // fails and no hook is sent.
    if (AAS_Length(miss) > 16) {
      result.failure = 1;
      return result;
    }
    if (offhand)
      BotClientCommand(ms->client, SettingText(moveSettings.grappleon));
    else
      BotInputAttack(ms->client);
    ms->moveflags |= MFL_ACTIVEGRAPPLE;
    // A huge last distance makes the first call after the shot count as progress in both distance
    // tests.
    ms->lastgrappledist = 999999;
  } else {
    float speed = dist < 70 ? 4 * dist : 400;
    BotDetectBlocker(ms, dir, 1, &result);
    BotMoveAlong(ms, dir, speed, &result);
  }
  int areanum = AAS_PointAreaNum(ms->origin);
  if (areanum && areanum != ms->reachareanum) ms->reachability_time = 0;
  return result;
}

// ---- Weapon jumps ----

moveresult_t BotRunReachRocketJump(movestate_t *ms, const navReach_t *reach) {
  return WeaponJump(ms, reach, moveSettings.rocketlauncher);
}

moveresult_t BotRunReachBfgJump(movestate_t *ms, const navReach_t *reach) {
  return WeaponJump(ms, reach, moveSettings.bfg10k);
}

moveresult_t BotEndReachWeaponJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  // Steers only after WeaponJump has recorded a jump. If BotAirSteer gives no answer, the bot
  // heads level for the end at 400.
  if (!ms->jumpreach) return result;
  vec3_t dir;
  float speed;
  if (!BotAirSteer(ms->origin, ms->velocity, reach->end, dir, &speed)) {
    BotHorizontalDirTo(ms, reach->end, dir);
    speed = 400;
  }
  BotMoveAlong(ms, dir, speed, &result);
  return result;
}
