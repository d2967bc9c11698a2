// The moves that need more than walking: jump pads ("trigger_push") that
// throw a player toward their target, the grapple hook to walls and
// ceilings it can hold, and rocket jumps onto the areas worth the blast;
// with the jump pad lookup that item placement asks. Every path that links
// a box into the areas releases its links, however it ends.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

navWorld_t &W() { return aasworld; }

const float kZero[3] = {0, 0, 0};

int Flags(int areanum) { return W().areasettings[areanum].areaflags; }
int Contents(int areanum) { return W().areasettings[areanum].contents; }

// An entity without a "classname" fails the lookup first, so the text is compared once the key is
// known to be there.
bool HasClass(int ent, const char *classname) {
  char text[64];
  return AAS_MapEntityKeyString(ent, "classname", text, sizeof(text)) && !strcmp(text, classname);
}

// The first entity whose "targetname" is the text, or 0.
int EntityNamed(const char *targetname) {
  // The walk ends with 0, and 0 is also the answer for no match, so a caller can test the result
  // as a truth value.
  char text[128];
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent))
    if (AAS_MapEntityKeyString(ent, "targetname", text, sizeof(text)) && !strcmp(text, targetname))
      return ent;
  return 0;
}

// An empty list gives false, so a box that touches no area counts like one that touches no jump
// pad.
bool HasJumpPadLink(const navAreaLink_t *links) {
  for (const navAreaLink_t *l = links; l; l = l->next_area)
    if (AAS_AreaHasJumpPad(l->areanum)) return true;
  return false;
}

bool IsLinked(const navAreaLink_t *links, int areanum) {
  for (const navAreaLink_t *l = links; l; l = l->next_area)
    if (l->areanum == areanum) return true;
  return false;
}

// A move from one linked area is enough, whether or not that area is a jump pad area itself.
bool AnyLinkReaches(const navAreaLink_t *links, int areanum) {
  for (const navAreaLink_t *l = links; l; l = l->next_area)
    if (AAS_ReachLinkExists(l->areanum, areanum)) return true;
  return false;
}

// The points are borrowed, so they must live until AddReach has copied them into the move. For
// jump pads the face and edge fields carry speeds instead of indexes: the upward speed in face, a
// horizontal one in edge.
struct reachFields_t {
  int target, face, edge;
  const float *start, *end;
  int type;
  double time;
};

// A move pushed on the list of the area it leaves; false when the heap is
// used up.
bool AddReach(int from, const reachFields_t &f) {
  navTempReach_t *reach = AAS_TakeReach();
  if (!reach) return false;
  reach->areanum = f.target;
  reach->facenum = f.face;
  reach->edgenum = f.edge;
  Vector_Copy(f.start, reach->start);
  Vector_Copy(f.end, reach->end);
  reach->traveltype = f.type;
  reach->traveltime = AAS_TravelTimeOf(f.time);
  AAS_AddAreaReach(from, reach);
  return true;
}

// The limit is 30 frames of 0.1. Callers that need a real stop test for frames below 30, which
// rules out both a flight that used up its frames and a failed prediction.
navMovePrediction_t Predict(const float *origin, int onground, const float *velocity,
                            const float *cmdmove, int cmdframes, int stopevent, int stoparea,
                            int visualize) {
  navMovePrediction_t move;
  if (!AAS_SimulateMovement(&move, -1, origin, PRESENCE_NORMAL, onground, velocity, cmdmove,
                            cmdframes, 30, 0.1f, stopevent, stoparea, visualize))
    move.frames = 30;  // a failed prediction counts as one that never stopped
  return move;
}

// These events end a predicted flight. Air control and rocket jumps then look at the event that
// came back, and HURTS names the stops that make such a move unusable.
const int JUMPPAD_STOPS = STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                          STOP_HIT_GROUND_DAMAGE | STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER;
const int HURTS = STOP_ENTER_SLIME | STOP_ENTER_LAVA | STOP_HIT_GROUND_DAMAGE;

}  // namespace

// ---- Shared with the other entity kinds ----

int AAS_ModelNumberOf(int ent) {
  char text[128];
  AAS_MapEntityKeyString(ent, "model", text, sizeof(text));
  // The first character is skipped, so "*7" gives 7. A text of one character leaves strtol nothing
  // to read and gives 0, the same as an empty text.
  return text[0] ? AAS_TruncToInt(double(strtol(text + 1, nullptr, 10))) : 0;
}

int AAS_TeamBarBits(int ent) {
  int notteam = 0;
  // A missing key and values other than 1 and 2 add no bits, so callers can combine the result
  // with a travel type without a test.
  if (!AAS_MapEntityKeyInt(ent, "bot_notteam", &notteam)) return 0;
  if (notteam == 1) return TRAVELFLAG_NOTTEAM1;
  if (notteam == 2) return TRAVELFLAG_NOTTEAM2;
  return 0;
}

// ---- Jump pads ----

int AAS_JumpPadLaunch(int ent, float *launch, float *boxmins, float *boxmaxs, float *velocity) {
  // On failure the box and launch point are already written but the velocity is not, so callers
  // must check the result before they use it. The velocity is that of a rise whose top is at the
  // target's height.
  vec3_t mins, maxs, origin, centre;
  AAS_InlineModelBounds(AAS_ModelNumberOf(ent), kZero, mins, maxs, origin);
  Vector_Add(mins, origin, boxmins);
  Vector_Add(maxs, origin, boxmaxs);
  for (int i = 0; i < 3; ++i) centre[i] = (boxmins[i] + boxmaxs[i]) * 0.5f;
  // The crouching box is swept down from 64 units over the centre, so the launch point is the
  // centre itself or the place above it where something stops the box.
  vec3_t above = {centre[0], centre[1], centre[2] + 64};
  navTrace_t trace = AAS_TraceBoundingBox(above, centre, PRESENCE_CROUCH, -1);
  // A sweep that starts in solid has no useful end point; the pad is kept and launches from its
  // plain centre.
  if (trace.startsolid) {
    botImport.Print(PRT_MESSAGE, "trigger_push start solid\n");
    Vector_Copy(centre, launch);
  } else {
    Vector_Copy(trace.endpos, launch);
  }
  // The small lift keeps the start of the later flight prediction off the surface the sweep
  // stopped on.
  launch[2] += 0.125f;
  char target[128];
  AAS_MapEntityKeyString(ent, "target", target, sizeof(target));
  const int dest = EntityNamed(target);
  if (!dest) {
    botImport.Print(PRT_MESSAGE, "trigger_push without target entity %s\n", target);
    return 0;
  }
  vec3_t point;
  AAS_MapEntityKeyVector(dest, "origin", point);
  const float height = point[2] - centre[2];
  // The rise follows height = g * t * t / 2, solved for t. With gravity 800 and a target 256 above
  // the centre, 256 / 400 = 0.64 and the time is 0.8, which gives an upward speed of 800 * 0.8 =
  // 640.
  const double g = aassettings.phys_gravity;
  // A target level with or below the centre has no rising flight at all.
  const float time = float(std::sqrt(height / (0.5 * g)));
  // The comparison is negated so that the NaN from a negative height fails it too; a gravity of
  // zero gives infinity, which the second test catches.
  if (!(time > 0) || !std::isfinite(time)) {
    botImport.Print(PRT_MESSAGE, "trigger_push without time\n");
    return 0;
  }
  vec3_t v = {point[0] - centre[0], point[1] - centre[1], height};
  const float dist = Vector_Normalize(v);
  // Length over time turns the unit vector back into offset per second, with a tenth added. A
  // target 160 units to the side and 0.8 seconds of rise give 160 / 0.8 * 1.1 = 220. The upward
  // speed below does not use this factor.
  const float factor = dist / time * 1.1f;
  velocity[0] = v[0] * factor;
  velocity[1] = v[1] * factor;
  velocity[2] = float(g * time);
  return 1;
}

namespace {

// The launch of a jump pad entity with its box linked into the areas, or
// no links when it gives none or touches no jump pad area (the links are
// released then).
struct padLaunch_t {
  vec3_t launch, mins, maxs, velocity;
  navAreaLink_t *links = nullptr;
};

// After true the caller owns pad.links and must release them once it is done; after false there is
// nothing left to release.
bool LinkPad(int ent, padLaunch_t &pad) {
  if (!HasClass(ent, "trigger_push")) return false;
  if (!AAS_JumpPadLaunch(ent, pad.launch, pad.mins, pad.maxs, pad.velocity)) return false;
  pad.links = AAS_LinkPresenceBox(pad.mins, pad.maxs, -1, PRESENCE_CROUCH);
  if (HasJumpPadLink(pad.links)) return true;
  botImport.Print(PRT_MESSAGE, "trigger_push not in any jump pad area\n");
  AAS_ReleaseEntityLinks(pad.links);
  pad.links = nullptr;
  return false;
}

// The linked jump pad area of the largest volume, the later of equals.
int LargestPadArea(const navAreaLink_t *links) {
  // Starting at volume 0 with >= lets a flat area of volume 0 still be chosen. The result is 0
  // when no linked area is a jump pad.
  int best = 0;
  float volume = 0;
  for (const navAreaLink_t *l = links; l; l = l->next_area) {
    if (!AAS_AreaHasJumpPad(l->areanum)) continue;
    float v = AAS_AreaConvexVolume(l->areanum);
    if (v >= volume) {
      volume = v;
      best = l->areanum;
    }
  }
  return best;
}

// One move from every linked jump pad area that does not reach `reached`
// yet; false when the heap is used up.
bool AddPadMoves(const padLaunch_t &pad, int reached, const reachFields_t &fields) {
  // The check for an existing move comes per pad area, so one that is already linked does not keep
  // its neighbours from getting theirs.
  for (const navAreaLink_t *l = pad.links; l; l = l->next_area) {
    if (!AAS_AreaHasJumpPad(l->areanum) || AAS_ReachLinkExists(l->areanum, reached)) continue;
    if (!AddReach(l->areanum, fields)) return false;
  }
  return true;
}

// The throw without air control, followed while it lands back on the pad;
// false when the heap is used up.
bool LinkThrow(int ent, padLaunch_t &pad, int visualize) {
  // A pad that throws straight up has no landing place of its own, so it is left to air control.
  // True means that the heap is not used up, not that a move was added.
  if (pad.velocity[0] == 0 && pad.velocity[1] == 0) return true;
  // The limit of 20 ends the loop for a pad that keeps throwing the player back onto itself.
  for (int i = 0; i < 20; ++i) {
    navMovePrediction_t move =
        Predict(pad.launch, 0, pad.velocity, kZero, 0, JUMPPAD_STOPS, 0, visualize);
    if (IsLinked(pad.links, move.endArea) && AAS_AreaHasJumpPad(move.endArea)) {
      // The pad's own fields are overwritten, so the next round, and later the speed test and air
      // control in AAS_LinkJumpPads, go on from this landing.
      Vector_Copy(move.endPoint, pad.launch);
      Vector_Copy(move.velocity, pad.velocity);
      continue;
    }
    if (!move.endArea) return true;
    // The sideways speed is stored whole in the edge field: a velocity of (30, 40, 640) gives face
    // 640 and edge 50.
    const double horizontal = std::sqrt(double(pad.velocity[0]) * pad.velocity[0] +
                                        double(pad.velocity[1]) * pad.velocity[1]);
    return AddPadMoves(
        pad, move.endArea,
        {move.endArea, AAS_TruncToInt(pad.velocity[2]), AAS_TruncToInt(horizontal), pad.launch,
         move.endPoint, TRAVEL_JUMPPAD | AAS_TeamBarBits(ent), std::trunc(aassettings.rs_jumppad)});
  }
  return true;
}

// The air-controlled throws to the ground faces of other areas; false when
// the heap is used up.
bool LinkAirControl(int ent, const padLaunch_t &pad) {
  for (int t = 1; t < W().numareas; ++t) {
    // Areas that some linked area already reaches are skipped, which also keeps air control from
    // repeating the plain throw. Area numbers start at 1, since 0 stands for no area.
    if (AnyLinkReaches(pad.links, t) || (IsLinked(pad.links, t) && AAS_AreaHasJumpPad(t))) continue;
    const navArea_t &area = W().areas[t];
    for (int i = 0; i < area.numfaces; ++i) {
      const int facenum = std::abs(W().faceindex[area.firstface + i]);
      if (!(W().faces[facenum].faceflags & FACE_GROUND)) continue;
      vec3_t mid;
      // Faces below the launch point are left out; air control looks for places level with the
      // launch or higher.
      if (!AAS_FaceMidpoint(facenum, mid) || pad.launch[2] > mid[2]) continue;
      float speed;
      // The negated comparison also turns away a speed that is not a number.
      if (!AAS_JumpHorizontalSpeed(pad.velocity[2], pad.launch, mid, &speed) || !(speed < 150))
        continue;
      const vec3_t cmd = {(mid[0] - pad.launch[0]) * speed, (mid[1] - pad.launch[1]) * speed, 0};
      // The command is held for all 30 frames. Plain ground is swapped for ground in area t as a
      // stop, so touching a floor on the way does not end the prediction early.
      navMovePrediction_t move =
          Predict(pad.launch, 0, pad.velocity, cmd, 30,
                  (JUMPPAD_STOPS & ~STOP_HIT_GROUND) | STOP_HIT_GROUND_AREA, t, 0);
      if (move.frames >= 30 || (move.stopEvent & HURTS)) continue;
      if (!(move.stopEvent & (STOP_HIT_GROUND_AREA | STOP_TOUCH_TELEPORTER | STOP_TOUCH_JUMPPAD)))
        continue;
      // A flight that ends in one of the areas the pad's box touches has gone nowhere, so it makes
      // no move.
      if (IsLinked(pad.links, move.endArea)) continue;
      // The length of the command goes into the edge field: an offset of (3, 4) at speed 100 gives
      // the command (300, 400) and the length 500.
      const double command = std::sqrt(double(cmd[0]) * cmd[0] + double(cmd[1]) * cmd[1]);
      // The face loop goes on after a success; pad areas that by then reach t are skipped inside
      // AddPadMoves.
      if (!AddPadMoves(pad, t,
                       {move.endArea, AAS_TruncToInt(pad.velocity[2]), AAS_TruncToInt(command),
                        pad.launch, mid, TRAVEL_JUMPPAD | AAS_TeamBarBits(ent),
                        std::trunc(aassettings.rs_aircontrolledjumppad)}))
        return false;
    }
  }
  return true;
}

}  // namespace

// Asks which jump pad throws a player into the given box. The pads are tried in entity order, the
// first whose flight hits the box wins, and 0 means that none does.
int AAS_JumpPadLaunchArea(const float *origin, const float *mins, const float *maxs) {
  const int visualize = AAS_TruncToInt(BotSetting_NumberOrDefault("bot_visualizejumppads", "0"));
  vec3_t hitmins, hitmaxs;
  Vector_Add(origin, mins, hitmins);
  Vector_Add(origin, maxs, hitmaxs);
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    padLaunch_t pad;
    if (!LinkPad(ent, pad)) continue;
    navMovePrediction_t move;
    int ok = AAS_PredictToHitBox(&move, -1, pad.launch, PRESENCE_NORMAL, 0, pad.velocity, kZero, 0,
                                 30, 0.1f, hitmins, hitmaxs, visualize);
    // The area must be picked before the release below, because LargestPadArea walks the links. A
    // flight that needs all 30 frames counts as a miss.
    const int area = ok && move.frames < 30 ? LargestPadArea(pad.links) : 0;
    AAS_ReleaseEntityLinks(pad.links);
    if (ok && move.frames < 30) return area;
  }
  return 0;
}

void AAS_LinkJumpPads() {
  const int visualize = AAS_TruncToInt(BotSetting_NumberOrDefault("bot_visualizejumppads", "0"));
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    padLaunch_t pad;
    if (!LinkPad(ent, pad)) continue;
    botImport.Print(PRT_MESSAGE, "found a trigger_push with velocity %f %f %f\n", pad.velocity[0],
                    pad.velocity[1], pad.velocity[2]);
    bool heapLeft = LinkThrow(ent, pad, visualize);
    // The two axes are tested one by one, so a throw of (100, 100), about 141 sideways, still
    // passes. Faster throws leave too little room for steering and get just the plain move.
    if (heapLeft && std::fabs(pad.velocity[0]) <= 100 && std::fabs(pad.velocity[1]) <= 100)
      heapLeft = LinkAirControl(ent, pad);
    // The release stands before the return, so a used up heap does not leave the box linked.
    AAS_ReleaseEntityLinks(pad.links);
    if (!heapLeft) return;
  }
}

// ---- Grapple hook and rocket jumps ----

namespace {

// Where a bot in the area stands to fire: below its centre; false when
// that lies in solid.
bool LaunchPoint(int areanum, float *s) {
  const float *centre = W().areas[areanum].center;
  // A centre outside the areas is merely logged; the trace below decides whether the area can be
  // used.
  if (!AAS_PointAreaNum(centre))
    BotLog_Printf("area %d center %f %f %f in solid?\r\n", areanum, centre[0], centre[1],
                  centre[2]);
  vec3_t below = {centre[0], centre[1], centre[2] - 1000};
  navTrace_t trace = AAS_TraceBoundingBox(centre, below, PRESENCE_CROUCH, -1);
  if (trace.startsolid) return false;
  Vector_Copy(trace.endpos, s);
  return true;
}

bool CrossesPortalOrMore(const float *start, const float *end, int most) {
  // The array holds 20 areas, so the caller's limit must not be larger.
  int areas[20];
  const int count = AAS_TraceAreas(start, end, areas, nullptr, most);
  // A full list may have been cut short, and a portal behind the cut would go unseen, so it counts
  // as a crossing.
  if (count >= most) return true;
  for (int i = 0; i < count; ++i)
    if (AAS_AreaIsClusterPortal(areas[i])) return true;
  return false;
}

// The grapple move to the solid face of b with entry f from s, if its
// checks pass; false when the heap is used up.
bool GrappleToFace(int a, int f, const float *s) {
  // A face that fails a check gives true, so that the caller goes on to the next one; false is
  // kept for the used up heap.
  const int facenum = std::abs(f);
  const navFace_t &face = W().faces[facenum];
  if (face.numedges < 1) return true;
  const float *v = W().vertexes[W().edges[std::abs(W().edgeindex[face.firstedge])].v[0]];
  const float *n = W().planes[face.planenum].normal;
  vec3_t toface, mid;
  Vector_Subtract(v, s, toface);
  // One vertex is enough to tell the side, since the whole face lies in the plane. A positive
  // product means that s is behind the face.
  if (Vector_Dot(n, toface) > 0) return true;
  // The hook point must be at least 64 above the start, and faces that look upward are floors, not
  // walls or ceilings.
  if (!AAS_FaceMidpoint(facenum, mid) || s[2] + 64 > mid[2] || n[2] > 0) return true;
  const double dx = double(mid[0]) - s[0], dy = double(mid[1]) - s[1], dz = double(mid[2]) - s[2];
  const double horizontal = std::sqrt(dx * dx + dy * dy);
  // The zero test guards the division and rules out a point straight overhead. The slope limit
  // asks for about 268 units of rise over 1000 units of distance.
  if (horizontal == 0 || horizontal > 2000 || dz / horizontal < 0.2679491924311227) return true;
  vec3_t wall;
  Vector_MA(mid, -500, n, wall);
  botTrace_t hit;
  AAS_WorldBoxTrace(&hit, mid, kZero, kZero, wall, 0, CONTENTS_SOLID_BIT);
  // The trace runs 500 units in through the face, so the fraction times 500 is the depth of the
  // solid behind it. A fraction of 0.05 is 25 units and passes; 0.1 is 50 and fails.
  if ((hit.surfaceFlags & 0x4) || hit.fraction * 500 > 32) return true;
  vec3_t dir, from;
  Vector_Subtract(mid, s, dir);
  Vector_Normalize(dir);
  Vector_MA(s, 4, dir, from);
  navTrace_t pull = AAS_TraceBoundingBox(from, hit.endpos, PRESENCE_NORMAL, -1);
  vec3_t off;
  Vector_Subtract(pull.endpos, mid, off);
  // The standing box has to get within 24 units of the face's middle, or something blocks the
  // pull.
  if (AAS_Length(off) > 24) return true;
  vec3_t down = {pull.endpos[0], pull.endpos[1], pull.endpos[2] - float(AAS_SafeFallHeight())};
  navTrace_t fall = AAS_TraceBoundingBox(pull.endpos, down, PRESENCE_NORMAL, -1);
  // A trace that runs its full length found no floor within the safe fall height, so letting go
  // there would hurt.
  if (fall.fraction >= 1) return true;
  // The move leads to the area where the bot lands after letting go, which need not be the area
  // that owns the face.
  const int r = AAS_PointAreaNum(fall.endpos);
  if (r == a || (Contents(r) & (AREACONTENTS_LAVA | AREACONTENTS_SLIME))) return true;
  if (AAS_ReachLinkExists(a, r) || !(Flags(r) & AREA_GROUNDED)) return true;
  if (CrossesPortalOrMore(s, hit.endpos, 20)) return true;
  vec3_t length;
  Vector_Subtract(hit.endpos, s, length);
  // A quarter of the rope's length is added to the start cost: 400 units add 100.
  const double time = std::trunc(AAS_Length(length) * 0.25 + double(aassettings.rs_startgrapple));
  return AddReach(a, {r, f, 0, s, hit.endpos, TRAVEL_GRAPPLEHOOK, time});
}

}  // namespace

// The result is 0 even when moves were added, because they lead to landing areas rather than to b
// as such.
int AAS_LinkByGrapple(int a, int b) {
  if (!(Flags(a) & AREA_GROUNDED) || (Flags(a) & AREA_LIQUID)) return 0;
  if (!(AAS_AreaPresenceType(a) & PRESENCE_NORMAL)) return 0;
  if (W().areas[a].mins[2] > W().areas[b].maxs[2]) return 0;
  vec3_t s;
  if (!LaunchPoint(a, s)) return 0;
  const navArea_t &area = W().areas[b];
  for (int i = 0; i < area.numfaces; ++i) {
    const int f = W().faceindex[area.firstface + i];
    if (!(W().faces[std::abs(f)].faceflags & FACE_SOLID)) continue;
    if (!GrappleToFace(a, f, s)) return 0;
  }
  return 0;
}

// Must run before AAS_LinkByWeaponJump, which refuses areas without the flag set here.
void AAS_MarkWeaponJumpAreas() {
  static const char *const targets[] = {"item_armor_body",
                                        "item_armor_combat",
                                        "item_health_mega",
                                        "weapon_grenadelauncher",
                                        "weapon_rocketlauncher",
                                        "weapon_lightning",
                                        "weapon_plasmagun",
                                        "weapon_railgun",
                                        "weapon_bfg",
                                        "item_quad",
                                        "item_regen",
                                        "item_invulnerability"};
  const vec3_t mins = {-15, -15, -15}, maxs = {15, 15, 15};
  int count = 0;
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    char classname[64];
    AAS_MapEntityKeyString(ent, "classname", classname, sizeof(classname));
    bool wanted = false;
    for (const char *t : targets) wanted = wanted || !strcmp(classname, t);
    vec3_t origin;
    if (!wanted || !AAS_MapEntityKeyVector(ent, "origin", origin)) continue;
    int spawnflags = 0;
    AAS_MapEntityKeyInt(ent, "spawnflags", &spawnflags);
    // Spawn flag 1 skips the settling. An item found in solid is reported but still marks an area.
    if (!(spawnflags & 1) && !AAS_SettleOnFloor(origin, mins, maxs))
      botImport.Print(PRT_MESSAGE, "%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin[0],
                      origin[1], origin[2]);
    vec3_t goal;
    const int areanum = AAS_BestReachableArea(origin, mins, maxs, goal);
    W().areasettings[areanum].areaflags |= AREA_WEAPONJUMP;
    ++count;
  }
  for (int i = 1; i < W().numareas; ++i) {
    if (!AAS_AreaHasJumpPad(i)) continue;
    W().areasettings[i].areaflags |= AREA_WEAPONJUMP;
    ++count;
  }
  botImport.Print(PRT_MESSAGE, "%d weapon jump areas\n", count);
}

int AAS_LinkByWeaponJump(int a, int b) {
  if (!(Flags(a) & AREA_GROUNDED) || (Flags(a) & AREA_LIQUID)) return 0;
  // Comparing the masked value with both bits asks for both; a plain test of the mask would accept
  // either one.
  if ((Flags(b) & (AREA_GROUNDED | AREA_WEAPONJUMP)) != (AREA_GROUNDED | AREA_WEAPONJUMP)) return 0;
  if (W().areas[a].mins[2] > W().areas[b].maxs[2]) return 0;
  vec3_t s;
  if (!LaunchPoint(a, s)) return 0;
  const navArea_t &area = W().areas[b];
  for (int i = 0; i < area.numfaces; ++i) {
    const int facenum = std::abs(W().faceindex[area.firstface + i]);
    if (!(W().faces[facenum].faceflags & FACE_GROUND)) continue;
    vec3_t mid;
    if (!AAS_FaceMidpoint(facenum, mid) || s[2] + 64 > mid[2]) continue;
    const float up = AAS_RocketJumpUpSpeed(s);
    float speed;
    if (!AAS_JumpHorizontalSpeed(up, s, mid, &speed) || !(speed < 300)) continue;
    const vec3_t cmd = {(mid[0] - s[0]) * speed, (mid[1] - s[1]) * speed, 0};
    // The blast gives just the upward speed; the sideways motion comes from the command held
    // during the flight.
    const vec3_t velocity = {0, 0, up};
    // Unlike in the air-controlled throws, plain ground stays a stop here and a teleporter is not
    // one.
    navMovePrediction_t move =
        Predict(s, 1, velocity, cmd, 30,
                (JUMPPAD_STOPS & ~STOP_TOUCH_TELEPORTER) | STOP_HIT_GROUND_AREA, b, 0);
    if (move.frames >= 30 || (move.stopEvent & HURTS)) continue;
    if (!(move.stopEvent & (STOP_HIT_GROUND_AREA | STOP_TOUCH_JUMPPAD))) continue;
    // The first face that passes settles the pair of areas, and a used up heap gives 0 like a pair
    // without a move.
    return AddReach(a, {b, 0, 0, s, mid, TRAVEL_ROCKETJUMP, std::trunc(aassettings.rs_rocketjump)})
               ? 1
               : 0;
  }
  return 0;
}
