// Moves in a direction (swimming, or walking with a short prediction that
// refuses unsafe steps) and the questions about the route ahead: the
// bot's reachability area, a point to look at along the route, and where
// the route first comes into a goal's view.
#include <cmath>
#include <cstring>

#include "botlib/aas.h"
#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "core/mathlib.h"

namespace {

// Turns a wanted direction into inputs and answers questions about the route ahead. Swimming sends
// the direction as it is, while walking first simulates the move and sends it only if the outcome
// is acceptable. The route questions step from one reachability to the next by asking for the best
// link from the end of the last, one measuring distance walked and the other testing sight from
// the goal. They change no move state, whereas walking updates the ground and barrier jump flags.
enum : int { MOVE_CROUCH = 0x2, MOVE_JUMP = 0x4 };

constexpr int MAX_VISIBLE_STEPS = 20;

bool ValidArea(int areanum) { return areanum > 0 && areanum < aasworld.numareas; }

float HorizontalDistance(const float *a, const float *b) {
  return hypotf(b[0] - a[0], b[1] - a[1]);
}

// Returns 0 only when the move is refused, and then sends no input. In the air it returns 1 even
// if nothing is sent.
int BotWalkDirection(movestate_t *ms, const float *dir, float speed, int movetype) {
  if (AAS_StandsOnGround(ms->origin, ms->presencetype, ms->entitynum))
    ms->moveflags |= MFL_ONGROUND;
  if (!(ms->moveflags & MFL_ONGROUND)) {
    // During a barrier jump, forward input waits until the upward speed drops below 50.
    if ((ms->moveflags & MFL_BARRIERJUMP) && ms->velocity[2] < 50)
      BotInputMove(ms->client, const_cast<float *>(dir), speed);
    return 1;
  }
  if (BotTryBarrierJump(ms, dir, speed)) return 1;
  ms->moveflags &= ~MFL_BARRIERJUMP;
  int presence =
      (movetype & MOVE_CROUCH) && !(movetype & MOVE_JUMP) ? PRESENCE_CROUCH : PRESENCE_NORMAL;
  vec3_t hordir = {dir[0], dir[1], 0};
  Vector_Normalize(hordir);
  // A gap ahead turns a walk into a jump, which also changes how the move is simulated below.
  if (!(movetype & MOVE_JUMP) && BotDropGapDistance(ms->origin, hordir, ms->entitynum) > 0)
    movetype |= MOVE_JUMP;
  bool jumping = (movetype & MOVE_JUMP) != 0;
  const vec3_t start = {ms->origin[0], ms->origin[1], ms->origin[2] + 0.5f};
  vec3_t cmdmove;
  Vector_Scale(hordir, speed, cmdmove);
  cmdmove[2] = jumping ? 400 : 0;
  const int maxframes = jumping ? 30 : 2;
  navMovePrediction_t move;
  AAS_SimulateMovement(&move, ms->entitynum, start, presence, 1, ms->velocity, cmdmove,
                       jumping ? 1 : 2, maxframes, 0.1f, jumping ? 0x3d : 0x3c, 0, 0);
  // A jump that uses up all 30 frames has not come to a stop within the prediction, so its landing
  // is unknown and it is refused.
  if (jumping && move.frames >= maxframes) return 0;
  if (move.stopEvent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE)) return 0;
  if (move.stopEvent & STOP_HIT_GROUND) {
    vec3_t along;
    VectorNormalizeInto(move.velocity, along);
    // Landing just short of a drop is refused too, checked both along the remaining velocity and
    // along the wanted direction, which can differ after a collision.
    if (BotDropGapDistance(move.endPoint, along, ms->entitynum) > 0) return 0;
    if (BotDropGapDistance(move.endPoint, hordir, ms->entitynum) > 0) return 0;
  }
  // The move must cover at least half the distance the speed promises, or the way counts as
  // blocked. At speed 400 and a thinktime of 0.1 that is 20 units.
  if (HorizontalDistance(ms->origin, move.endPoint) < double(speed) * ms->thinktime * 0.5) return 0;
  if (jumping) BotInputJump(ms->client);
  if (movetype & MOVE_CROUCH) BotInputCrouch(ms->client);
  BotInputMove(ms->client, hordir, speed);
  return 1;
}

// Whether the goal's origin sees the point through the world.
bool BotTraceClear(const botgoal_t *goal, const float *point) {
  const vec3_t zero = {0, 0, 0};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, goal->origin, zero, zero, point, goal->entitynum, 0x10001);
  return trace.fraction >= 1;
}

}  // namespace

int BotMoveDirection(int handle, void *direction, float speed, int movetype) {
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms || !direction) return 0;
  const float *dir = static_cast<const float *>(direction);
  if (AAS_InLiquid(ms->origin)) {
    vec3_t swim;
    VectorNormalizeInto(dir, swim);
    BotInputMove(ms->client, swim, speed);
    return 1;
  }
  return BotWalkDirection(ms, dir, speed, movetype);
}

int BotGroundReachArea(void *originRecord, int client) {
  if (!originRecord) return 0;
  const float *origin = static_cast<const float *>(originRecord);
  vec3_t mins, maxs;
  AAS_PresenceTypeBoundingBox(PRESENCE_CROUCH, mins, maxs);
  const vec3_t below = {origin[0], origin[1], origin[2] - 3};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, origin, mins, maxs, below, client, 0x10001);
  if (trace.startsolid || trace.fraction >= 1 || trace.entityNum == TRACE_WORLD ||
      trace.entityNum == TRACE_NOTHING)
    return BotNearestReachableArea(origin);
  int model = AAS_EntityModelindex(trace.entityNum);
  int kind = BotMoverKind(model);
  if (kind == MOVER_ELEVATOR || kind == MOVER_BOBBING) {
    // On an elevator or bobbing platform, the area comes from the first link that uses this model
    // instead of the bot's position. Without such a link the normal lookup follows.
    if (int reachnum = AAS_NextMoverReachLink(0, model)) {
      navReach_t reach;
      AAS_CopyReachLink(reachnum, &reach);
      return reach.areanum;
    }
  }
  int areanum = BotNearestReachableArea(origin);
  if (AAS_InLiquid(origin) || (areanum && AAS_AreaReachability(areanum))) return areanum;
  // The area found has no links out and the bot is not in liquid, so the ground up to 800 units
  // below is tried.
  const vec3_t deep = {origin[0], origin[1], origin[2] - 800};
  navTrace_t down = AAS_TraceBoundingBox(origin, deep, PRESENCE_CROUCH, -1);
  return BotNearestReachableArea(down.startsolid ? origin : down.endpos);
}

int BotAdvanceAlongSegment(const float *start, const float *end, float lookahead, float *sum,
                           float *target) {
  vec3_t dir;
  Vector_Subtract(end, start, dir);
  float length = Vector_Normalize(dir);
  // sum carries the distance used by earlier segments. With a lookahead of 100 and a sum of 70, a
  // segment of 20 moves the target to its end and returns 0, while one of 50 puts the target 30
  // units along and returns 1.
  if (*sum + length < lookahead) {
    Vector_Copy(end, target);
    *sum += length;
    return 0;
  }
  Vector_MA(start, lookahead - *sum, dir, target);
  *sum = lookahead;
  return 1;
}

// The walk ends after as many reachabilities as the world has areas:
// moves of no travel time could otherwise lead round in a circle for ever.
int BotViewTargetAlongRoute(int handle, void *goalRecord, int travelflags, float lookahead,
                            void *targetRecord) {
  movestate_t *ms = BotMoveStateByHandle(handle);
  if (!ms || !goalRecord || !targetRecord || !ms->lastreachnum) return 0;
  const botgoal_t *goal = static_cast<const botgoal_t *>(goalRecord);
  float *target = static_cast<float *>(targetRecord);
  float sum = 0;
  int reachnum = ms->lastreachnum, areanum = ms->lastareanum;
  vec3_t point;
  Vector_Copy(ms->origin, point);
  for (int steps = 0; sum < lookahead && reachnum && steps < aasworld.numareas; ++steps) {
    navReach_t reach;
    AAS_CopyReachLink(reachnum, &reach);
    if (BotAdvanceAlongSegment(point, reach.start, lookahead, &sum, target)) return 1;
    int type = reach.traveltype & TRAVELTYPE_MASK;
    // The path does not run on evenly from here, so the link's start is the point to look at,
    // however much lookahead remains.
    if (type == TRAVEL_TELEPORT || type == TRAVEL_ROCKETJUMP || type == TRAVEL_BFGJUMP) {
      Vector_Copy(reach.start, target);
      return 1;
    }
    // The ride itself adds nothing to the sum; the walk resumes from the link's end.
    if (type != TRAVEL_ELEVATOR && type != TRAVEL_JUMPPAD && type != TRAVEL_FUNCBOB &&
        BotAdvanceAlongSegment(reach.start, reach.end, lookahead, &sum, target))
      return 1;
    // areanum still names the area before this link here, and must be updated only after the call.
    reachnum = BotBestReachToGoal(reach.end, reach.areanum, ms->lastgoalareanum, areanum,
                                  ms->avoidreach, ms->avoidreachtime, ms->avoidreachtries, goal,
                                  travelflags, nullptr, 0, nullptr);
    Vector_Copy(reach.end, point);
    areanum = reach.areanum;
    if (areanum == goal->areanum) {
      BotAdvanceAlongSegment(reach.end, goal->origin, lookahead, &sum, target);
      return 1;
    }
  }
  return 0;
}

int BotVisiblePointOnRoute(void *originRecord, int areanum, void *goalRecord, int travelflags,
                           void *targetRecord) {
  if (!originRecord || !goalRecord || !targetRecord || !ValidArea(areanum)) return 0;
  const botgoal_t *goal = static_cast<const botgoal_t *>(goalRecord);
  if (!goal->areanum) return 0;
  float *target = static_cast<float *>(targetRecord);
  vec3_t point;
  Vector_Copy(static_cast<const float *>(originRecord), point);
  int current = areanum, previous = areanum;
  // A start already in the goal's area skips the loop and returns 0, as does a route still unseen
  // after 20 links.
  for (int i = 0; i < MAX_VISIBLE_STEPS && current != goal->areanum; ++i) {
    int reachnum = BotBestReachToGoal(point, current, goal->areanum, previous, 0, 0, 0, goal,
                                      travelflags, nullptr, 0, nullptr);
    if (!reachnum) return 0;
    navReach_t reach;
    AAS_CopyReachLink(reachnum, &reach);
    if (BotTraceClear(goal, reach.start)) {
      Vector_Copy(reach.start, target);
      return 1;
    }
    // The start was tested first, so the earlier point wins. A link into the goal's area is
    // accepted even when its end is not in view.
    if (BotTraceClear(goal, reach.end) || reach.areanum == goal->areanum) {
      Vector_Copy(reach.end, target);
      return 1;
    }
    previous = current;
    current = reach.areanum;
    Vector_Copy(reach.end, point);
  }
  return 0;
}
