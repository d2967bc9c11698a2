// Travel handlers for walking, crouching, jumping, ladders, swimming,
// teleporters and jump pads, the table of every travel type's handlers, and
// the helpers all handlers share: blockers, barrier jumps, gaps ahead and
// steering in the air.
#include <cmath>
#include <cstring>

#include "botlib/aas.h"
#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "core/mathlib.h"

namespace {

// -1..1 from one draw of the platform's generator.
float RandomSigned() { return float(2.0 * (double(BotRandom()) - 0.5)); }

// A trace that starts in solid gives no usable hit, and the world itself is never reported as a
// blocker, so only a real entity number passes.
bool BlockingEntity(const botTrace_t &trace) {
  return !trace.startsolid && trace.entityNum != TRACE_WORLD && trace.entityNum != TRACE_NOTHING;
}

}  // namespace

// The horizontal direction from the bot to the point; returns the distance.
float BotHorizontalDirTo(const movestate_t *ms, const float *point, float *dir) {
  Vector_Subtract(point, ms->origin, dir);
  // Height is dropped before normalizing, so the returned distance is horizontal too: a point
  // straight overhead is at distance 0.
  dir[2] = 0;
  return Vector_Normalize(dir);
}

// A direction moved along: the move action and the result's direction.
void BotMoveAlong(const movestate_t *ms, const float *dir, float speed, moveresult_t *result) {
  BotInputMove(ms->client, const_cast<float *>(dir), speed);
  Vector_Copy(dir, result->movedir);
}

// ---- Shared helpers ----

void BotDetectBlocker(movestate_t *ms, const float *dir, int checkbottom, moveresult_t *result) {
  // Two probes fill the result: a short one along the move, then, when asked for, one straight
  // down. Nothing here clears an earlier hit, so a handler may call this twice on one result.
  vec3_t mins, maxs, end;
  AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
  // For mostly level moves the box loses a step's height at the bottom, so ledges the bot can step
  // over don't count as blockers, and 10 units at the top.
  if (fabsf(dir[2]) < 0.7f) {
    mins[2] += BotMoveSetting(moveSettings.step);
    maxs[2] -= 10;
  }
  Vector_MA(ms->origin, 3, dir, end);
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, ms->origin, mins, maxs, end, ms->entitynum, 0x2010001);
  if (BlockingEntity(trace)) {
    result->blocked = 1;
    result->blockentity = trace.entityNum;
    return;
  }
  // The floor is probed only where the current area has no reachabilities, as when the bot stands
  // on top of an entity rather than on mapped ground.
  if (!checkbottom || AAS_AreaReachability(ms->areanum)) return;
  // The first probe may have shrunk the box, so the full one is fetched again before looking down.
  AAS_PresenceTypeBoundingBox(ms->presencetype, mins, maxs);
  const vec3_t below = {ms->origin[0], ms->origin[1], ms->origin[2] - 3};
  AAS_WorldBoxTrace(&trace, ms->origin, mins, maxs, below, ms->entitynum, 0x10001);
  if (!BlockingEntity(trace)) return;
  result->blocked = 1;
  result->blockentity = trace.entityNum;
  result->flags |= MRF_ONOBSTACLE;
}

// Up by the highest barrier, ahead by half a frame's move, down onto the
// top: a top at least a step high is jumped onto.
int BotTryBarrierJump(movestate_t *ms, const float *dir, float speed) {
  float step = BotMoveSetting(moveSettings.step);
  vec3_t end = {ms->origin[0], ms->origin[1],
                ms->origin[2] + BotMoveSetting(moveSettings.maxbarrier)};
  // The trace up finds the headroom. Less than a step of it rules out a jump, and a low ceiling
  // lowers the height from which the next trace runs.
  navTrace_t up = AAS_TraceBoundingBox(ms->origin, end, PRESENCE_NORMAL, ms->entitynum);
  if (up.startsolid || up.endpos[2] - ms->origin[2] < step) return 0;
  vec3_t hordir = {dir[0], dir[1], 0};
  Vector_Normalize(hordir);
  // With a think time of 0.1 and a speed of 400 this looks 20 units ahead.
  Vector_MA(ms->origin, ms->thinktime * speed * 0.5f, hordir, end);
  end[2] = up.endpos[2];
  navTrace_t ahead = AAS_TraceBoundingBox(up.endpos, end, PRESENCE_NORMAL, ms->entitynum);
  if (ahead.startsolid) return 0;
  Vector_Copy(ahead.endpos, end);
  end[2] = ms->origin[2];
  navTrace_t down = AAS_TraceBoundingBox(ahead.endpos, end, PRESENCE_NORMAL, ms->entitynum);
  // A full fraction means the box came back down to the starting height without meeting a top.
  // With a step of 18, a top 30 units up is jumped, while one 10 units up returns 0 and is left to
  // plain walking.
  if (down.startsolid || down.fraction >= 1 || down.endpos[2] - ms->origin[2] < step) return 0;
  BotInputJump(ms->client);
  BotInputMove(ms->client, hordir, speed);
  ms->moveflags |= MFL_BARRIERJUMP;
  return 1;
}

// Returns how far ahead the floor falls away, or 0 when no gap matters. The result of 1 means
// there is no floor within 60 units below the bot itself, which makes the walk handler nearly
// stop.
float BotDropGapDistance(const float *origin, const float *hordir, int entnum) {
  const vec3_t below = {origin[0], origin[1], origin[2] - 60};
  navTrace_t trace = AAS_TraceBoundingBox(origin, below, PRESENCE_CROUCH, entnum);
  if (trace.fraction >= 1) return 1;
  float step = BotMoveSetting(moveSettings.step);
  float drop = BotMoveSetting(moveSettings.maxbarrier) + 48;
  float height = trace.endpos[2] + 1;
  // The floor is sampled every 8 units up to 96, each probe starting 24 above the last floor
  // found, so the samples follow slopes and stairs.
  for (int dist = 8; dist <= 96; dist += 8) {
    vec3_t start = {origin[0] + float(dist) * hordir[0], origin[1] + float(dist) * hordir[1],
                    height + 24};
    vec3_t end = {start[0], start[1], start[2] - drop};
    trace = AAS_TraceBoundingBox(start, end, PRESENCE_CROUCH, entnum);
    // A probe starting in solid says nothing about the floor, so the last known height is kept for
    // the next sample.
    if (trace.startsolid) continue;
    // Only a fall of more than a step plus 8 between two samples is a gap: with a step of 18 that
    // is over 26 units. A drop into water returns 0, so the bot doesn't slow down for it.
    if (trace.endpos[2] < height - step - 8) {
      vec3_t under = {trace.endpos[0], trace.endpos[1], trace.endpos[2] - 20};
      return (AAS_WorldContentsAt(under) & CONTENTS_WATER_BIT) ? 0 : float(dist);
    }
    // Comparing with the previous sample, not the first, keeps a long gentle descent from adding
    // up to a gap.
    height = trace.endpos[2];
  }
  return 0;
}

// The fall followed in tenths of a second: where it comes down to the
// target's height, the bot steers toward the target from there.
int BotAirSteer(const float *origin, const float *velocity, const float *target, float *dir,
                float *speed) {
  vec3_t p, v;
  Vector_Copy(origin, p);
  // Velocity becomes units per tenth of a second. Gravity is scaled by 0.1 twice, once for the
  // change in speed and once for the distance, so 800 takes 8 units off each step.
  for (int i = 0; i < 3; ++i) v[i] = float(double(velocity[i]) * 0.1);
  const double g = double(BotMoveSetting(moveSettings.gravity)) * 0.01;
  // Fifty steps cover five seconds of flight.
  for (int i = 0; i < 50; ++i) {
    v[2] = float(double(v[2]) - g);
    // Only the falling part counts, since on the way up the bot may pass the target's height
    // without landing there.
    if (v[2] < 0 && p[2] + v[2] < target[2]) {
      // The last step is cut where it meets the target's height: from 10 down to a target at 4
      // with a step of -12, half the step is taken.
      Vector_Scale(v, (target[2] - p[2]) / v[2], v);
      Vector_Add(p, v, p);
      Vector_Subtract(target, p, dir);
      // Speed grows with the predicted miss: 10 units off gives 130, and 32 or more gives the top
      // value of 416.
      float dist = Vector_Normalize(dir);
      *speed = 13 * fminf(dist, 32);
      return 1;
    }
    Vector_Add(p, v, p);
  }
  // No landing was found in time. The direction is zero, so callers must test the return value and
  // choose a heading themselves.
  dir[0] = dir[1] = dir[2] = 0;
  *speed = 400;
  return 0;
}

// ---- Walking and crouching ----

moveresult_t BotRunReachWalk(movestate_t *ms, const navReach_t *reach) {
  // Serves as both the run and the end handler: it makes for the start of the reach and, once
  // within 10 units, for its end.
  moveresult_t result{};
  vec3_t dir;
  float dist = BotHorizontalDirTo(ms, reach->start, dir);
  BotDetectBlocker(ms, dir, 1, &result);
  if (dist < 10) dist = BotHorizontalDirTo(ms, reach->end, dir);
  // The distance is to whichever point is now the goal, so the bot ducks just before an area too
  // low for standing.
  if (dist < 20 && !(AAS_AreaPresenceType(reach->areanum) & PRESENCE_NORMAL))
    BotInputCrouch(ms->client);
  // The gap sets the speed, so the bot brakes as it nears an edge: 40 units away it runs at 120 or
  // walks at 60, against 400 and 200 on unbroken ground.
  float gap = BotDropGapDistance(ms->origin, dir, ms->entitynum);
  float speed;
  if (ms->moveflags & MFL_WALK) {
    speed = gap > 0 ? gap + 20 : 200;
    BotInputWalk(ms->client);
  } else {
    speed = gap > 0 ? 2 * gap + 40 : 400;
  }
  BotMoveAlong(ms, dir, speed, &result);
  return result;
}

// Heads straight for the end and stays crouched all the way, so no end handler is needed.
moveresult_t BotRunReachCrouch(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t dir;
  BotHorizontalDirTo(ms, reach->end, dir);
  BotDetectBlocker(ms, dir, 1, &result);
  BotInputCrouch(ms->client);
  BotMoveAlong(ms, dir, 400, &result);
  return result;
}

// ---- Barrier jumps and jumps ----

moveresult_t BotRunReachBarrierJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t dir;
  float dist = BotHorizontalDirTo(ms, reach->start, dir);
  BotDetectBlocker(ms, dir, 1, &result);
  // The approach slows from 360 at 60 units or more to 60 at 10 units, and the jump comes within
  // 9. The direction is reported even in the frame that only jumps.
  if (dist < 9)
    BotInputJump(ms->client);
  else
    BotInputMove(ms->client, dir, 6 * fminf(dist, 60));
  Vector_Copy(dir, result.movedir);
  return result;
}

moveresult_t BotEndReachBarrierJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  // While the bot still rises at 250 or faster the result stays empty; the push toward the end
  // starts once the climb has slowed.
  if (!(ms->velocity[2] < 250)) return result;
  vec3_t v;
  Vector_Subtract(reach->end, ms->origin, v);
  v[2] = 0;
  BotDetectBlocker(ms, v, 1, &result);
  BotMoveAlong(ms, v, 400, &result);
  return result;
}

// Works in two phases picked anew each frame from the bot's position: go back to the run-up point,
// then run at the end of the reach and jump near its start.
moveresult_t BotRunReachJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t runstart, h;
  AAS_JumpRunUpPoint(reach, runstart);
  Vector_Subtract(runstart, reach->start, h);
  h[2] = 0;
  Vector_Normalize(h);
  // The run-up stays inside the area the jump was chosen in.
  Vector_MA(reach->start, 80, h, runstart);
  // Points are tried every 10 units behind the start, 2 units above its height. If the one at 40
  // lies in another area, the run-up begins at 30; if none does, it stays at 80.
  for (int g = 0; g < 80; g += 10) {
    vec3_t p;
    Vector_MA(reach->start, float(g + 10), h, p);
    p[2] = reach->start[2] + 2;
    if (AAS_PointAreaNum(p) != ms->reachareanum) {
      Vector_MA(reach->start, float(g), h, runstart);
      break;
    }
  }
  vec3_t us, ur, dir;
  Vector_Subtract(ms->origin, reach->start, us);
  us[2] = 0;
  float ds = Vector_Normalize(us);
  Vector_Subtract(ms->origin, runstart, ur);
  ur[2] = 0;
  float dr = Vector_Normalize(ur);
  // Both vectors are unit length and point to the bot, one from the take-off point and one from
  // the run-up point. Between the two they oppose: 40 units along an 80 unit run-up the product is
  // -1.
  double dot = double(us[0]) * ur[0] + double(us[1]) * ur[1] + double(us[2]) * ur[2];
  // Reaching the run-up point within 5 units starts the run, and the product keeps it going
  // afterwards; without that test the bot would turn back as soon as it left the point.
  if (dr < 5 || dot < -0.8) {
    BotHorizontalDirTo(ms, reach->end, dir);
    // Closer than 24 units the bot jumps at once, and from 24 to 32 it uses the delayed jump.
    if (ds < 24)
      BotInputJump(ms->client);
    else if (ds < 32)
      BotInputDelayedJump(ms->client);
    BotMoveAlong(ms, dir, 600, &result);
    // BotEndReachJump steers only when this is set, so it must be recorded during the run.
    ms->jumpreach = ms->lastreachnum;
  } else {
    BotHorizontalDirTo(ms, runstart, dir);
    BotMoveAlong(ms, dir, 5 * fminf(dr, 80), &result);
  }
  return result;
}

moveresult_t BotEndReachJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  if (!ms->jumpreach) return result;
  vec3_t dir, h2;
  float dist = BotHorizontalDirTo(ms, reach->end, dir);
  Vector_Subtract(reach->end, reach->start, h2);
  h2[2] = 0;
  Vector_Normalize(h2);
  // Close to the end and pointing back against the jump, the bot has overshot, and it stops
  // steering instead of turning round in the air.
  if (dist < 24 && Vector_Dot(dir, h2) < -0.5f) return result;
  BotMoveAlong(ms, dir, 800, &result);
  return result;
}

// ---- Ladders and ledges ----

moveresult_t BotRunReachLadder(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t dir, view;
  Vector_Subtract(reach->end, ms->origin, dir);
  Vector_Normalize(dir);
  // Tripling the height exaggerates the pitch along the climb: a direction rising at about 53
  // degrees gives a view of about 76.
  const vec3_t steep = {dir[0], dir[1], 3 * dir[2]};
  VectorToAngles(steep, view);
  Vector_Copy(view, result.ideal_viewangles);
  // The move itself is zero; the forward input together with the requested view is what carries
  // the bot up or down.
  vec3_t still = {0, 0, 0};
  BotInputMove(ms->client, still, 0);
  BotInputMoveForward(ms->client);
  result.flags |= MRF_MOVEMENTVIEW;
  Vector_Copy(dir, result.movedir);
  return result;
}

moveresult_t BotRunReachWalkOffLedge(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t dir;
  Vector_Subtract(reach->start, ms->origin, dir);
  Vector_Normalize(dir);
  BotDetectBlocker(ms, dir, 1, &result);
  float reachdist = hypotf(reach->end[0] - reach->start[0], reach->end[1] - reach->start[1]);
  float dist = BotHorizontalDirTo(ms, reach->start, dir);
  float speed;
  // Within 48 units of the edge the bot turns to the landing point. A drop with under 20 units of
  // horizontal travel is taken at 100; a longer one uses the speed computed for a fall with no
  // upward start, or 400 when there is none.
  if (dist < 48) {
    BotHorizontalDirTo(ms, reach->end, dir);
    if (reachdist < 20)
      speed = 100;
    else if (!AAS_JumpHorizontalSpeed(0, reach->start, reach->end, &speed))
      speed = 400;
  } else {
    // For a steep drop the approach eases off, from 400 at 64 units to 336 at 48.
    speed = reachdist < 20 ? 4 * fminf(dist, 64) + 144 : 400;
  }
  BotDetectBlocker(ms, dir, 1, &result);
  BotMoveAlong(ms, dir, speed, &result);
  return result;
}

moveresult_t BotEndReachWalkOffLedge(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t v, hv, target, dir;
  Vector_Subtract(reach->end, ms->origin, v);
  BotDetectBlocker(ms, v, 1, &result);
  float dist = BotHorizontalDirTo(ms, reach->end, hv);
  // The aim lies 16 units beyond the landing point while the bot is further off than that, and on
  // the point itself once close.
  if (dist > 16)
    Vector_MA(reach->end, 16, hv, target);
  else
    Vector_Copy(reach->end, target);
  float speed;
  if (!BotAirSteer(ms->origin, ms->velocity, target, dir, &speed)) {
    Vector_Subtract(reach->end, ms->origin, dir);
    dir[2] = 0;
    speed = 400;
  }
  BotMoveAlong(ms, dir, speed, &result);
  return result;
}

// ---- Water ----

moveresult_t BotRunReachSwim(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t dir;
  Vector_Subtract(reach->start, ms->origin, dir);
  Vector_Normalize(dir);
  BotDetectBlocker(ms, dir, 1, &result);
  BotMoveAlong(ms, dir, 400, &result);
  VectorToAngles(dir, result.ideal_viewangles);
  result.flags |= MRF_SWIMVIEW;
  return result;
}

moveresult_t BotRunReachWaterJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t v;
  Vector_Subtract(reach->end, ms->origin, v);
  // The distance is taken before the random lift changes the vector. The lift runs from -25 to 55,
  // so the view bobs from frame to frame, and the upward input is added only within 40 units.
  float dist = hypotf(v[0], v[1]);
  v[2] += 15 + 40 * RandomSigned();
  Vector_Normalize(v);
  BotInputMoveForward(ms->client);
  if (dist < 40) BotInputMoveUp(ms->client);
  VectorToAngles(v, result.ideal_viewangles);
  result.flags |= MRF_MOVEMENTVIEW;
  Vector_Copy(v, result.movedir);
  return result;
}

moveresult_t BotEndReachWaterJump(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  // Nothing is steered while the water jump is under way, nor once there is no liquid 32 units
  // below the bot.
  if (ms->moveflags & MFL_WATERJUMP) return result;
  const vec3_t below = {ms->origin[0], ms->origin[1], ms->origin[2] - 32};
  if (!(AAS_WorldContentsAt(below) & CONTENTS_LIQUID_BITS)) return result;
  vec3_t v;
  Vector_Subtract(reach->end, ms->origin, v);
  // Each frame shifts the aim by up to 10 units sideways and raises it by 60 to 80 above the end.
  v[0] += 10 * RandomSigned();
  v[1] += 10 * RandomSigned();
  v[2] += 70 + 10 * RandomSigned();
  BotMoveAlong(ms, v, 400, &result);
  VectorToAngles(v, result.ideal_viewangles);
  result.flags |= MRF_MOVEMENTVIEW;
  return result;
}

// ---- Teleporters and jump pads ----

moveresult_t BotRunReachTeleport(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  // After the teleport the start lies behind the bot, so the handler must stop heading for it.
  if (ms->moveflags & MFL_TELEPORTED) return result;
  bool swimming = (ms->moveflags & MFL_SWIMMING) != 0;
  vec3_t dir;
  Vector_Subtract(reach->start, ms->origin, dir);
  // A swimmer keeps the height difference to reach an entrance above or below; on foot only the
  // level direction counts.
  if (!swimming) dir[2] = 0;
  float dist = Vector_Normalize(dir);
  BotDetectBlocker(ms, dir, 1, &result);
  BotMoveAlong(ms, dir, dist < 30 ? 200 : 400, &result);
  if (swimming) result.flags |= MRF_SWIMVIEW;
  return result;
}

moveresult_t BotRunReachJumpPad(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t v;
  Vector_Subtract(reach->start, ms->origin, v);
  v[2] = 0;
  BotDetectBlocker(ms, v, 1, &result);
  BotMoveAlong(ms, v, 400, &result);
  return result;
}

moveresult_t BotEndReachJumpPad(movestate_t *ms, const navReach_t *reach) {
  moveresult_t result{};
  vec3_t dir;
  float speed;
  // Steers for the landing point itself, and falls back to the plain heading when no landing is
  // predicted.
  if (!BotAirSteer(ms->origin, ms->velocity, reach->end, dir, &speed)) {
    BotHorizontalDirTo(ms, reach->end, dir);
    speed = 400;
  }
  BotDetectBlocker(ms, dir, 1, &result);
  BotMoveAlong(ms, dir, speed, &result);
  return result;
}

// ---- The handler table ----

namespace {

// The bound BotTravelHandlers checks, so it has to grow with the table.
constexpr int NUM_TRAVEL_KINDS = 20;

// The row number is the travel type, so rows can't be reordered or removed; unused types keep
// empty rows. The first handler runs the reach and the second finishes it.
const travelHandlers_t travelHandlers[NUM_TRAVEL_KINDS] = {
    {nullptr, nullptr},
    {nullptr, nullptr},                                  // invalid
    {BotRunReachWalk, BotRunReachWalk},                  // walk
    {BotRunReachCrouch, nullptr},                        // crouch
    {BotRunReachBarrierJump, BotEndReachBarrierJump},    // barrier jump
    {BotRunReachJump, BotEndReachJump},                  // jump
    {BotRunReachLadder, BotRunReachLadder},              // ladder
    {BotRunReachWalkOffLedge, BotEndReachWalkOffLedge},  // walk off a ledge
    {BotRunReachSwim, BotRunReachSwim},                  // swim
    {BotRunReachWaterJump, BotEndReachWaterJump},        // water jump
    {BotRunReachTeleport, nullptr},                      // teleport
    {BotRunReachElevator, BotEndReachElevator},          // elevator
    {BotRunReachRocketJump, BotEndReachWeaponJump},      // rocket jump
    {BotRunReachBfgJump, BotEndReachWeaponJump},         // BFG jump
    {BotRunReachGrapple, BotRunReachGrapple},            // grapple hook
    {nullptr, nullptr},                                  // reserved
    {nullptr, nullptr},                                  // reserved
    {nullptr, nullptr},                                  // reserved
    {BotRunReachJumpPad, BotEndReachJumpPad},            // jump pad
    {BotRunReachFuncBob, BotEndReachFuncBob},            // bobbing platform
};

}  // namespace

// Returns null for numbers outside the table and for rows without a run handler. The second
// handler may still be null, as for crouching and teleporting, so callers must test it before use.
const travelHandlers_t *BotTravelHandlers(int traveltype) {
  if (traveltype < 0 || traveltype >= NUM_TRAVEL_KINDS || !travelHandlers[traveltype].run)
    return nullptr;
  return &travelHandlers[traveltype];
}
