// Movement physics: the settings, the frame-by-frame predictor of a player
// body and the small queries beside it (ground, liquid, ladders, settling,
// jump speeds, run-up points).
#include <cmath>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

// Predicts where a player body goes, frame by frame, and answers smaller physics questions around
// it. AAS_ReadPhysicsSettings has to fill aassettings first, as the predictor and the jump
// formulas read it. The prediction calls end in Predict, which in each frame applies gravity,
// friction and command, traces the displacement through the world with steps and clipping, and
// then tests liquid, ground and gaps. A requested stop event ends the run through FinishStop;
// without one it runs to the frame limit.
navSettings_t aassettings;

namespace {

// One row ties a setting's name and default text to the float member that receives it.
struct physSetting_t {
  const char *name;
  const char *defaultValue;
  float navSettings_t::*field;
};

// The member's name doubles as the setting's name, so renaming a field of navSettings_t also
// changes which setting is looked up.
#define PHYS_SETTING(name, value) \
  { #name, value, &navSettings_t::name }
const physSetting_t physSettings[] = {
    PHYS_SETTING(phys_friction, "6"),          PHYS_SETTING(phys_stopspeed, "100"),
    PHYS_SETTING(phys_gravity, "800"),         PHYS_SETTING(phys_waterfriction, "1"),
    PHYS_SETTING(phys_watergravity, "400"),    PHYS_SETTING(phys_maxvelocity, "320"),
    PHYS_SETTING(phys_maxwalkvelocity, "320"), PHYS_SETTING(phys_maxcrouchvelocity, "100"),
    PHYS_SETTING(phys_maxswimvelocity, "150"), PHYS_SETTING(phys_walkaccelerate, "10"),
    PHYS_SETTING(phys_airaccelerate, "1"),     PHYS_SETTING(phys_swimaccelerate, "4"),
    PHYS_SETTING(phys_maxstep, "19"),          PHYS_SETTING(phys_maxsteepness, "0.7"),
    PHYS_SETTING(phys_maxwaterjump, "18"),     PHYS_SETTING(phys_maxbarrier, "33"),
    PHYS_SETTING(phys_jumpvel, "270"),         PHYS_SETTING(phys_falldelta5, "40"),
    PHYS_SETTING(phys_falldelta10, "60"),      PHYS_SETTING(rs_waterjump, "400"),
    PHYS_SETTING(rs_teleport, "50"),           PHYS_SETTING(rs_barrierjump, "100"),
    PHYS_SETTING(rs_startcrouch, "300"),       PHYS_SETTING(rs_startgrapple, "500"),
    PHYS_SETTING(rs_startwalkoffledge, "70"),  PHYS_SETTING(rs_startjump, "300"),
    PHYS_SETTING(rs_rocketjump, "500"),        PHYS_SETTING(rs_bfgjump, "500"),
    PHYS_SETTING(rs_jumppad, "250"),           PHYS_SETTING(rs_aircontrolledjumppad, "300"),
    PHYS_SETTING(rs_funcbob, "300"),           PHYS_SETTING(rs_startelevator, "50"),
    PHYS_SETTING(rs_falldamage5, "300"),       PHYS_SETTING(rs_falldamage10, "500"),
    PHYS_SETTING(rs_maxfallheight, "0"),       PHYS_SETTING(rs_maxjumpfallheight, "450"),
};
#undef PHYS_SETTING

// These stops need the list of areas a trace runs through; the predictor builds that list only
// when one of them is asked for.
const int STOP_TRACE_AREA_EVENTS =
    STOP_ENTER_AREA | STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER | STOP_TOUCH_CLUSTER_PORTAL;
const int STOP_LIQUID_EVENTS = STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA;
// A frame may trace this many times; one more fails the prediction.
const int MAX_FRAME_RETRIES = 20;

bool PointInLiquid(const float *point, float below) {
  vec3_t p = {point[0], point[1], point[2] - below};
  return botImport.PointContents(p) & CONTENTS_LIQUID_BITS;
}

// Clips v against the plane normal one component at a time, each with the
// dot product of the vector as already changed.
void ClipSequential(float *v, const float *normal) {
  // For v (0, 0, -10) and normal (0.6, 0, 0.8), x becomes 4.8 first; z then uses the dot product
  // 2.88 - 8 = -5.12 and ends at -5.904.
  for (int i = 0; i < 3; ++i) v[i] -= Vector_Dot(v, normal) * normal[i];
}

// Where the segment enters the hit box grown by the body's box.
bool HitBoxCrossing(const float *start, const float *end, const float *mins, const float *maxs,
                    float *fraction, float *hit) {
  // A segment with both ends beyond the same side cannot cross the box.
  for (int i = 0; i < 3; ++i) {
    if (start[i] < mins[i] && end[i] < mins[i]) return false;
    if (start[i] > maxs[i] && end[i] > maxs[i]) return false;
  }
  for (int axis = 0; axis < 3; ++axis) {
    float d = end[axis] - start[axis];
    // An axis with almost no movement is skipped, which keeps the division below away from zero.
    if (fabsf(d) < 0.001f) continue;
    // Moving up an axis the body meets the low side first, moving down it the high side.
    float plane = d > 0 ? mins[axis] : maxs[axis];
    float front = start[axis] - plane, back = end[axis] - plane;
    // The distances to the plane give the crossing: from -10 to 10 with the plane at -4 they are
    // -6 and 14, so f is -6 / -20 = 0.3.
    float f = front / (front - back);
    float point[3];
    for (int i = 0; i < 3; ++i) point[i] = start[i] + f * (end[i] - start[i]);
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      // The crossing counts only strictly inside the other two ranges, so sliding along an edge is
      // no hit.
      if (i != axis && !(point[i] > mins[i] && point[i] < maxs[i])) inside = false;
    }
    if (!inside) continue;
    *fraction = f;
    Vector_Copy(point, hit);
    return true;
  }
  return false;
}

// The state of one prediction as the frames advance it.
struct predictState_t {
  navMovePrediction_t *move;
  float frametime;
  int presencetype;
  int frame;
  float point[3];
  float fv[3];  // displacement per frame
  navTrace_t trace;
};

// Fills the result of a stop at the point and area (step 11).
void FinishStop(predictState_t &s, int event, const float *end, int area) {
  navMovePrediction_t *move = s.move;
  Vector_Copy(end, move->endPoint);
  move->endArea = area;
  // The state holds displacement per frame, while the result reports units per second: 32 units in
  // 0.1 seconds become 320.
  Vector_Scale(s.fv, 1 / s.frametime, move->velocity);
  move->trace = s.trace;
  move->presenceType = s.presencetype;
  move->stopEvent = event;
  move->endContents = 0;
  // Frames completed before the stop, so a stop during the first frame reports 0 frames and a time
  // of 0.
  move->frames = s.frame;
  move->time = float(s.frame) * s.frametime;
}

// The area flags of a traced-through area that stop the prediction.
int AreaStopEvent(int areanum, int stopevent, int stopareanum, int frame) {
  int contents = aasworld.areasettings[areanum].contents;
  // The order of the tests decides which event is reported when an area meets more than one.
  if ((stopevent & STOP_ENTER_AREA) && areanum == stopareanum) return STOP_ENTER_AREA;
  // Frame 0 is left out so that a body starting on a jump pad is not stopped before it has moved.
  if ((stopevent & STOP_TOUCH_JUMPPAD) && frame != 0 && (contents & AREACONTENTS_JUMPPAD))
    return STOP_TOUCH_JUMPPAD;
  if ((stopevent & STOP_TOUCH_TELEPORTER) && (contents & AREACONTENTS_TELEPORTER))
    return STOP_TOUCH_TELEPORTER;
  if ((stopevent & STOP_TOUCH_CLUSTER_PORTAL) && (contents & AREACONTENTS_CLUSTERPORTAL))
    return STOP_TOUCH_CLUSTER_PORTAL;
  return 0;
}

int LiquidEvents(const float *point, int *feetContents) {
  // Liquid is looked for 22 units below the origin, while the area is taken at the origin itself.
  // Either source is enough to raise an event, so several bits may come back together.
  vec3_t feet = {point[0], point[1], point[2] - 22};
  int contents = botImport.PointContents(feet);
  *feetContents = contents;
  int events = 0;
  if (contents & CONTENTS_LAVA_BIT) events |= STOP_ENTER_LAVA;
  if (contents & CONTENTS_SLIME_BIT) events |= STOP_ENTER_SLIME;
  if (contents & CONTENTS_WATER_BIT) events |= STOP_ENTER_WATER;
  int areanum = AAS_PointAreaNum(point);
  // Without an area there are no settings to read, and the engine's contents alone decide.
  if (areanum > 0) {
    int areacontents = aasworld.areasettings[areanum].contents;
    if (areacontents & AREACONTENTS_LAVA) events |= STOP_ENTER_LAVA;
    if (areacontents & AREACONTENTS_SLIME) events |= STOP_ENTER_SLIME;
    if (areacontents & AREACONTENTS_WATER) events |= STOP_ENTER_WATER;
  }
  return events;
}

// Friction on the ground or in liquid (step 3).
void ApplyFriction(predictState_t &s, bool swimming) {
  const float ft = s.frametime;
  vec3_t v;
  Vector_Scale(s.fv, 1 / ft, v);
  // Friction works on horizontal speed only; the vertical part passes through unchanged.
  float speed = sqrtf(v[0] * v[0] + v[1] * v[1]);
  if (speed != 0) {
    float friction = swimming ? aassettings.phys_waterfriction : aassettings.phys_friction;
    // Below the stop speed the loss is figured as if at that speed, so slow bodies come to rest
    // instead of creeping on. With a friction of 6, a stop speed of 100 and 0.1 second frames, 50
    // loses 60 and is held at 0, while 300 loses 180 and keeps 120.
    float control = speed < aassettings.phys_stopspeed ? aassettings.phys_stopspeed : speed;
    float newspeed = speed - control * ft * friction;
    if (newspeed < 0) newspeed = 0;
    v[0] *= newspeed / speed;
    v[1] *= newspeed / speed;
  }
  Vector_Scale(v, ft, s.fv);
}

// The command's acceleration (step 4). Returns whether a jump started.
bool ApplyCommand(predictState_t &s, const float *cmdmove, bool onground, bool swimming,
                  double gravity, bool *crouch) {
  const float ft = s.frametime;
  vec3_t wishdir = {cmdmove[0], cmdmove[1], cmdmove[2]};
  float maxvel = aassettings.phys_maxwalkvelocity, accel = aassettings.phys_airaccelerate;
  bool jumped = false;
  if (onground) {
    if (cmdmove[2] < -300) {
      *crouch = true;
      maxvel = aassettings.phys_maxcrouchvelocity;
    }
    if (!swimming && cmdmove[2] > 1) {
      // Sets the vertical displacement outright, replacing the gravity already taken this frame.
      // With the default settings and 0.1 second frames this is 27 - 8 + 5 = 24 units. A jump
      // keeps the air acceleration chosen above.
      s.fv[2] = float(double(aassettings.phys_jumpvel) * ft - gravity * 0.1 * ft + 5);
      jumped = true;
    } else {
      accel = aassettings.phys_walkaccelerate;
    }
  }
  if (swimming) {
    maxvel = aassettings.phys_maxswimvelocity;
    accel = aassettings.phys_swimaccelerate;
  } else {
    // Outside liquid the vertical command only asks for a jump or a crouch and must not add to the
    // wished speed.
    wishdir[2] = 0;
  }
  float wishspeed = Vector_Normalize(wishdir);
  if (wishspeed > maxvel) wishspeed = maxvel;
  vec3_t v;
  Vector_Scale(s.fv, 1 / ft, v);
  // Only the speed still lacking along the wished direction is added, so a command never brakes a
  // faster body. At 200 with 320 wished, 120 is lacking; a walk acceleration of 10 allows 320 in a
  // 0.1 second frame and grants it all, an air acceleration of 1 grants 32.
  float add = wishspeed - Vector_Dot(v, wishdir);
  if (add > 0) {
    float accelspeed = accel * ft * wishspeed;
    if (add > accelspeed) add = accelspeed;
    Vector_MA(v, add, wishdir, v);
  }
  Vector_Scale(v, ft, s.fv);
  return jumped;
}

}  // namespace

void AAS_ReadPhysicsSettings() {
  aassettings.gravityDirection[0] = 0;
  aassettings.gravityDirection[1] = 0;
  aassettings.gravityDirection[2] = -1;
  for (const physSetting_t &setting : physSettings)
    aassettings.*setting.field = BotSetting_NumberOrDefault(setting.name, setting.defaultValue);
}

int AAS_StandsOnGround(const float *origin, int presencetype, int passent) {
  if (!aasworld.loaded) return 0;
  vec3_t end = {origin[0], origin[1], origin[2] - 10};
  navTrace_t trace = AAS_TraceBoundingBox(origin, end, presencetype, passent);
  // A start in solid or a clear path of 10 units down counts as not standing; a hit must also be
  // on a plane flat enough to walk on.
  if (trace.startsolid || trace.fraction >= 1) return 0;
  if (origin[2] - trace.endpos[2] > 10) return 0;
  const navPlane_t *plane = AAS_PlaneByNumber(trace.planenum);
  return plane->normal[2] >= aassettings.phys_maxsteepness;
}

int AAS_InLiquid(const float *origin) { return PointInLiquid(origin, 2); }

// Lowers the origin by at most 100 units. With no floor in that reach it ends 100 units lower and
// still reports success; a start in solid leaves it untouched.
int AAS_SettleOnFloor(float *origin, const float *mins, const float *maxs) {
  vec3_t end = {origin[0], origin[1], origin[2] - 100};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, origin, mins, maxs, end, 0, CONTENTS_SOLID_BIT);
  if (trace.startsolid) return 0;
  Vector_Copy(trace.endpos, origin);
  return 1;
}

int AAS_TouchesLadder(const float *origin) {
  if (!aasworld.loaded) return 0;
  vec3_t p = {origin[0], origin[1], origin[2]};
  int areanum = AAS_PointAreaNum(p);
  // Nudged tries, each keeping the change before it.
  const int nudges[4][2] = {{0, 1}, {1, 1}, {0, -2}, {1, -2}};
  // As the changes add up, the tries lie at (1, 0), (1, 1), (-1, 1) and (-1, -1) from the origin
  // in x and y. The point that found an area is also the one tested against the ladder faces.
  for (int i = 0; !areanum && i < 4; ++i) {
    p[nudges[i][0]] += float(nudges[i][1]);
    areanum = AAS_PointAreaNum(p);
  }
  if (!areanum) return 0;
  const navAreaSettings_t &settings = aasworld.areasettings[areanum];
  if (!(settings.areaflags & AREA_LADDER) || !(settings.presencetype & PRESENCE_NORMAL)) return 0;
  const navArea_t &area = aasworld.areas[areanum];
  for (int i = 0; i < area.numfaces; ++i) {
    // The index may be negative; the face number is its absolute value.
    int facenum = aasworld.faceindex[area.firstface + i];
    const navFace_t &face = aasworld.faces[facenum < 0 ? -facenum : facenum];
    if (!(face.faceflags & FACE_LADDER)) continue;
    const navPlane_t &plane = aasworld.planes[face.planenum];
    float dist = Vector_Dot(plane.normal, p) - plane.dist;
    if (facenum < 0) dist = -dist;
    // The body touches a ladder when it is less than 3 units from the face's plane and the point
    // also lies within the face's outline.
    if (fabsf(dist) >= 3) continue;
    if (AAS_PointWithinFace(facenum < 0 ? -facenum : facenum, p, 0.1f)) return 1;
  }
  return 0;
}

namespace {

// Declared ahead because the two entry points below differ from it only in the arguments they fix.
int Predict(navMovePrediction_t *move, int entnum, const float *origin, int presencetype,
            int onground, const float *velocity, const float *cmdmove, int cmdframes, int maxframes,
            float frametime, int stopevent, int stopareanum, const float *hitmins,
            const float *hitmaxs, int visualize, bool firstframefriction);

}  // namespace

int PredictMovement(navMovePrediction_t *move, int entnum, const float *origin, int presencetype,
                    int onground, const float *velocity, const float *cmdmove, int cmdframes,
                    int maxframes, float frametime, int stopevent, int stopareanum,
                    const float *hitmins, const float *hitmaxs, int visualize) {
  return Predict(move, entnum, origin, presencetype, onground, velocity, cmdmove, cmdframes,
                 maxframes, frametime, stopevent, stopareanum, hitmins, hitmaxs, visualize, true);
}

int PredictLaunch(navMovePrediction_t *move, const float *origin, const float *velocity,
                  const float *cmdmove, int cmdframes, int maxframes, float frametime,
                  int stopevent) {
  const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
  // The body counts as grounded from the start, yet the last argument spares it friction in frame
  // 0, so the launch velocity is not braked before it leaves the floor.
  return Predict(move, -1, origin, PRESENCE_NORMAL, 1, velocity, cmdmove, cmdframes, maxframes,
                 frametime, stopevent, 0, mins, maxs, 0, false);
}

namespace {

int Predict(navMovePrediction_t *move, int entnum, const float *origin, int presencetype,
            int onground, const float *velocity, const float *cmdmove, int cmdframes, int maxframes,
            float frametime, int stopevent, int stopareanum, const float *hitmins,
            const float *hitmaxs, int visualize, bool firstframefriction) {
  // Cleared before the first exit, so a result of 0 comes with an empty prediction.
  memset(move, 0, sizeof(*move));
  if (!aasworld.loaded) return 0;
  predictState_t s{};
  s.move = move;
  // A frame time of 0 or less becomes 0.1, as the state is divided by it later.
  s.frametime = frametime > 0 ? frametime : 0.1f;
  s.presencetype = presencetype;
  const float ft = s.frametime;
  Vector_Copy(origin, s.point);
  // A small lift keeps the first trace from starting in the floor the body stands on.
  s.point[2] += 0.25f;
  Vector_Scale(velocity, ft, s.fv);
  // The hit box grown by the body's box, for the box stop.
  vec3_t boxmins = {0, 0, 0}, boxmaxs = {0, 0, 0};
  int jumpframe = -1;
  for (s.frame = 0; s.frame < maxframes; ++s.frame) {
    const int n = s.frame;
    bool swimming = PointInLiquid(s.point, 2);
    double gravity = swimming ? aassettings.phys_watergravity : aassettings.phys_gravity;
    // With a gravity of 800 and 0.1 second frames this takes 8 units off the frame's vertical
    // displacement, which is 80 units per second of speed.
    s.fv[2] = float(double(s.fv[2]) - gravity * 0.1 * ft);
    if ((onground || swimming) && (n > 0 || firstframefriction)) ApplyFriction(s, swimming);
    bool crouch = false;
    if (n < cmdframes && ApplyCommand(s, cmdmove, onground, swimming, gravity, &crouch))
      jumpframe = n;
    if (crouch) {
      // Crouching lasts as long as the command asks for it; after that the body stands up only at
      // a point that admits the normal presence.
      s.presencetype = PRESENCE_CROUCH;
    } else if (s.presencetype == PRESENCE_CROUCH &&
               (AAS_PresenceAtPoint(s.point) & PRESENCE_NORMAL)) {
      s.presencetype = PRESENCE_NORMAL;
    }
    vec3_t framestart, left;
    Vector_Copy(s.point, framestart);
    // The two vectors part here: left is the movement traced in this frame, changed by each hit,
    // while s.fv is the speed carried on to the next frame.
    Vector_Copy(s.fv, left);
    // True in the frame of the jump and the two after it; step climbing is off then, as it would
    // cancel the upward speed.
    const bool jumpedrecently = jumpframe >= 0 && n - jumpframe < 3;
    if (stopevent & STOP_HIT_BOX) {
      vec3_t bodymins, bodymaxs;
      AAS_PresenceTypeBoundingBox(s.presencetype, bodymins, bodymaxs);
      // Growing the hit box by the body lets the body be treated as a point. A hit box from -4 to
      // 4 and a body from -15 to 15 give -19 to 19. This is redone each frame because crouching
      // can change the body.
      Vector_Subtract(hitmins, bodymaxs, boxmins);
      Vector_Subtract(hitmaxs, bodymins, boxmaxs);
    }
    for (int j = 0;; ++j) {
      vec3_t end;
      Vector_Add(s.point, left, end);
      s.trace = AAS_TraceBoundingBox(s.point, end, s.presencetype, entnum);
      if (visualize) {
        if (s.trace.startsolid) botImport.Print(PRT_MESSAGE, "PredictMovement: start solid\n");
        AAS_DebugLine(s.point, s.trace.endpos, 1);
      }
      if (stopevent & STOP_TRACE_AREA_EVENTS) {
        int areas[20];
        vec3_t points[20];
        // Areas are tested along the part actually travelled, in the order returned, before any
        // reaction to a wall, so the first matching area ends the run.
        int count = AAS_TraceAreas(s.point, s.trace.endpos, areas, points[0], 20);
        for (int i = 0; i < count; ++i) {
          if (int event = AreaStopEvent(areas[i], stopevent, stopareanum, n)) {
            FinishStop(s, event, points[i], areas[i]);
            return 1;
          }
        }
      }
      if (stopevent & STOP_HIT_BOX) {
        float fraction;
        vec3_t hit;
        if (HitBoxCrossing(s.point, s.trace.endpos, boxmins, boxmaxs, &fraction, hit)) {
          // The world trace is replaced by a fresh one that holds just the fraction and place of
          // the box hit.
          s.trace = navTrace_t{};
          s.trace.fraction = fraction;
          Vector_Copy(hit, s.trace.endpos);
          FinishStop(s, STOP_HIT_BOX, hit, AAS_PointAreaNum(hit));
          return 1;
        }
        // With the box stop asked for, world hits are not worked on: a fraction of 1 skips the
        // step and clipping code and ends the frame where the trace ended.
        s.trace.fraction = 1;
      }
      Vector_Copy(s.trace.endpos, s.point);
      if (s.trace.fraction < 1) {
        const float *normal = AAS_PlaneByNumber(s.trace.planenum)->normal;
        if ((stopevent & STOP_HIT_GROUND_AREA) && normal[2] > aassettings.phys_maxsteepness) {
          // Looked up half a unit higher so that the point lies clearly in the area above the
          // floor and not on its boundary.
          vec3_t above = {s.point[0], s.point[1], s.point[2] + 0.5f};
          if (AAS_PointAreaNum(above) == stopareanum) {
            FinishStop(s, STOP_HIT_GROUND_AREA, above, stopareanum);
            return 1;
          }
        }
        bool stepped = false;
        // Only an upright wall can be a step. The body is put a quarter unit into the wall, raised
        // by phys_maxstep and traced down; landing on walkable ground means the obstacle can be
        // climbed.
        if (normal[2] == 0 && !jumpedrecently) {
          vec3_t lower, upper;
          for (int i = 0; i < 3; ++i) lower[i] = float(double(s.point[i]) - 0.25 * normal[i]);
          Vector_Copy(lower, upper);
          upper[2] += aassettings.phys_maxstep;
          navTrace_t step = AAS_TraceBoundingBox(upper, lower, s.presencetype, entnum);
          if (!step.startsolid &&
              AAS_PlaneByNumber(step.planenum)->normal[2] > aassettings.phys_maxsteepness) {
            // What is left is measured from the landing point: with the wall at x 100, the landing
            // at 100.25 and the goal at 120, 19.75 remain. The vertical part is dropped, since the
            // climb replaces it.
            left[0] = end[0] - step.endpos[0];
            left[1] = end[1] - step.endpos[1];
            left[2] = 0;
            s.fv[2] = 0;
            vec3_t before;
            Vector_Copy(s.point, before);
            // Only the height changes here; the next pass of the loop carries the body over the
            // edge.
            s.point[2] = step.endpos[2];
            if (visualize && s.point[2] - before[2] > 0.125f) AAS_DebugLine(before, s.point, 3);
            stepped = true;
          }
        }
        if (!stepped) {
          // Set before the damage test below, which treats landing on a walkable floor differently
          // from glancing off a steep one.
          if (normal[2] > aassettings.phys_maxsteepness) onground = 1;
          float oldz = s.fv[2];
          ClipSequential(left, normal);
          ClipSequential(s.fv, normal);
          if (stopevent & STOP_HIT_GROUND_DAMAGE) {
            float newz = s.fv[2], delta = 0;
            if (oldz < 0 && !onground && newz > oldz)
              delta = oldz;
            else if (onground)
              delta = newz - oldz;
            if (delta != 0) {
              // delta is a displacement per frame, so 10 * delta is the speed for 0.1 second
              // frames. A loss of 70 gives 700 * 700 * 0.0001 = 49 and stops the run, one of 60
              // gives 36 and does not.
              double damage = double(10 * delta) * double(10 * delta) * 0.0001;
              if (swimming) damage = 0;
              if (damage > 40) {
                FinishStop(s, STOP_HIT_GROUND_DAMAGE, s.point, AAS_PointAreaNum(s.point));
                Vector_Copy(s.fv, move->velocity);
                return 1;
              }
            }
          }
        }
      }
      // Tested before the exit below, so the 21st trace fails the prediction even if its path is
      // clear. This bounds a body caught between planes.
      if (j >= MAX_FRAME_RETRIES) {
        memset(move, 0, sizeof(*move));
        return 0;
      }
      if (s.trace.fraction >= 1) break;
    }
    // A body rising by more than 10 units a frame is not tested, so one leaping out of liquid is
    // not stopped by it.
    if (s.fv[2] <= 10) {
      int feetcontents;
      // Masked by the wanted stops, yet more than one bit may remain, so the reported stop event
      // can be a combination.
      int events = LiquidEvents(s.point, &feetcontents) & stopevent;
      if (events) {
        s.trace = navTrace_t{};
        FinishStop(s, events, s.point, AAS_PointAreaNum(s.point));
        // Has to follow FinishStop, which sets the contents to 0.
        move->endContents = feetcontents;
        return 1;
      }
    }
    if (AAS_StandsOnGround(s.point, s.presencetype, entnum)) {
      onground = 1;
      if (stopevent & STOP_HIT_GROUND) {
        FinishStop(s, STOP_HIT_GROUND, s.point, AAS_PointAreaNum(s.point));
        return 1;
      }
    } else {
      // This needs no earlier contact with the ground: a frame that ends in the air is enough.
      if (stopevent & STOP_LEAVE_GROUND) {
        FinishStop(s, STOP_LEAVE_GROUND, s.point, AAS_PointAreaNum(s.point));
        return 1;
      }
      onground = 0;
      if (stopevent & STOP_GAP) {
        // With the default barrier height of 33 the probe reaches 81 units down.
        vec3_t below = {s.point[0], s.point[1], s.point[2] - (aassettings.phys_maxbarrier + 48)};
        navTrace_t gap = AAS_TraceBoundingBox(s.point, below, PRESENCE_CROUCH, -1);
        // A drop is a gap when nothing is met within a step's height and one unit more, 20 by
        // default. Water at the probe's lower end makes it harmless and no gap.
        if (!gap.startsolid && gap.endpos[2] < s.point[2] - aassettings.phys_maxstep - 1 &&
            !(botImport.PointContents(below) & CONTENTS_WATER_BIT)) {
          // Reports where the frame began, the last place before the body moved out over the gap.
          FinishStop(s, STOP_GAP, framestart, AAS_PointAreaNum(framestart));
          return 1;
        }
      }
    }
  }
  // No stop occurred: the result carries event 0, an empty trace and the full frame count.
  s.trace = navTrace_t{};
  s.frame = maxframes > 0 ? maxframes : 0;
  FinishStop(s, 0, s.point, AAS_PointAreaNum(s.point));
  return 1;
}

}  // namespace

int AAS_SimulateMovement(void *prediction, int entnum, const float *origin, int presencetype,
                         int onground, const float *velocity, const float *cmdmove, int cmdframes,
                         int maxframes, float frametime, int stopevent, int stopareanum,
                         int visualize) {
  // The box matters only if stopevent holds STOP_HIT_BOX. Hit boxes are compared with positions in
  // the world, so this is a small cube about the map's origin.
  const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
  return PredictMovement(static_cast<navMovePrediction_t *>(prediction), entnum, origin,
                         presencetype, onground, velocity, cmdmove, cmdframes, maxframes, frametime,
                         stopevent, stopareanum, mins, maxs, visualize);
}

int AAS_PredictToHitBox(navMovePrediction_t *move, int entnum, const float *origin,
                        int presencetype, int onground, const float *velocity, const float *cmdmove,
                        int cmdframes, int maxframes, float frametime, const float *hitmins,
                        const float *hitmaxs, int visualize) {
  return PredictMovement(move, entnum, origin, presencetype, onground, velocity, cmdmove, cmdframes,
                         maxframes, frametime, STOP_HIT_BOX, 0, hitmins, hitmaxs, visualize);
}

int AAS_JumpHorizontalSpeed(float upspeed, const float *start, const float *end, float *speed) {
  const double g = aassettings.phys_gravity;
  // Time to the top of the jump. At 270 up and a gravity of 800 it is 0.3375 seconds, which lifts
  // the body about 45.6 units.
  const double rise = upspeed / g;
  double apex = start[2] + 0.5 * g * rise * rise;
  double fall = apex - end[2];
  *speed = aassettings.phys_maxvelocity;
  // The target lies above the top of the jump; speed then still holds the maximum set above, as in
  // the other failures.
  if (fall < 0) return 0;
  double t = upspeed / g + sqrt(fall / (0.5 * g));
  // A gravity of 0 or less gives no finite flight time: no speed carries it.
  if (t == 0 || !std::isfinite(t)) return 0;
  float dx = end[0] - start[0], dy = end[1] - start[1];
  // Distance over flight time: a level jump at those values lasts 0.675 seconds, so 200 units need
  // about 296 and pass a limit of 320, while 220 need about 326 and fail.
  float horizontal = float(sqrt(double(dx) * dx + double(dy) * dy) / t);
  // Written as a negated test so that a speed that is not a number fails too.
  if (!(horizontal <= aassettings.phys_maxvelocity)) return 0;
  *speed = horizontal;
  return 1;
}

float AAS_WeaponJumpUpSpeed(const float *origin, float radiusdamage) {
  // A pitch of 90 aims straight down, and the shot starts 8 units forward and 8 to the right of
  // the origin.
  const vec3_t angles = {90, 0, 0};
  vec3_t forward, right;
  AnglesToAxes(angles, forward, right, nullptr);
  vec3_t start, end;
  for (int i = 0; i < 3; ++i) start[i] = origin[i] + 8 * forward[i] + 8 * right[i];
  Vector_MA(start, 500, forward, end);
  const vec3_t zero = {0, 0, 0};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, start, zero, zero, end, 1, CONTENTS_SOLID_BIT);
  vec3_t centre = {origin[0], origin[1], origin[2] + 4}, offset;
  Vector_Subtract(trace.endpos, centre, offset);
  // Damage falls by half a point per unit of distance from a point 4 above the origin; half of the
  // rest is then used for the push.
  float damage = radiusdamage - 0.5f * AAS_Length(offset);
  if (damage < 0) damage = 0;
  damage *= 0.5f;
  vec3_t dir;
  // The push runs from the impact to the origin, so a sideways offset lowers its upward share.
  Vector_Subtract(origin, trace.endpos, dir);
  Vector_Normalize(dir);
  // With 120 damage and an origin 24 above a flat floor, the impact is about 29.1 from the centre.
  // That leaves 52.7 after halving, and an upward share of 0.949 adds about 400 to a jump speed of
  // 270.
  return float(double(dir[2]) * damage * 1600 / 200 + aassettings.phys_jumpvel);
}

float AAS_RocketJumpUpSpeed(const float *origin) { return AAS_WeaponJumpUpSpeed(origin, 120); }

void AAS_JumpRunUpPoint(const navReach_t *reach, float *runstart) {
  // Points from the landing back past the take-off, so the body is walked away from the jump to
  // find room for a run-up.
  vec3_t dir = {reach->start[0] - reach->end[0], reach->start[1] - reach->end[1], 0};
  Vector_Normalize(dir);
  vec3_t start = {reach->start[0], reach->start[1], reach->start[2] + 1}, cmdmove;
  Vector_Scale(dir, 400, cmdmove);
  const vec3_t zero = {0, 0, 0}, mins = {-4, -4, -4}, maxs = {4, 4, 4};
  navMovePrediction_t move;
  // The command acts in the first of two frames only; the second shows where the body carries on
  // to.
  PredictMovement(&move, -1, start, PRESENCE_NORMAL, 1, zero, cmdmove, 1, 2, 0.1f,
                  STOP_LIQUID_EVENTS | STOP_HIT_GROUND_DAMAGE | STOP_GAP, 0, mins, maxs, 0);
  Vector_Copy(move.endPoint, runstart);
  // A run-up that would end in slime, lava or a harmful fall is given up for the raised start
  // point. Stops at water or a gap keep the point reached.
  if (move.stopEvent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE))
    Vector_Copy(start, runstart);
}
