// The moves that come from the map's teleporter triggers, from every
// teleporter area a trigger's box touches to where its destination puts a
// player down; from its platforms ("func_plat"), from the floor beside a
// platform's foot to the ground beside its top; and from its bobbing
// platforms ("func_bobbing"), from the ground beside one end of the motion
// to the ground beside the other.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "core/mathlib.h"

namespace {

const float kZero[3] = {0, 0, 0};

bool KeyIs(int ent, const char *key, const char *value) {
  char text[128];
  return AAS_MapEntityKeyString(ent, key, text, sizeof(text)) && !strcmp(text, value);
}

// The first entity of the class (any class when null) whose "targetname"
// is the text, or 0.
int FindTargeted(const char *classname, const char *targetname) {
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent))
    if ((!classname || KeyIs(ent, "classname", classname)) && KeyIs(ent, "targetname", targetname))
      return ent;
  return 0;
}

// The destination's target of a trigger, through its "target_teleporter"
// for a "trigger_multiple"; false (with the message due) when there is
// none.
bool TeleporterTarget(int ent, bool multiple, const float *origin, char *target, int size) {
  const char *kind = multiple ? "trigger_multiple" : "trigger_teleport";
  if (!AAS_MapEntityKeyString(ent, "target", target, size)) {
    botImport.Print(PRT_ERROR, "%s at %1.0f %1.0f %1.0f without target\n", kind, origin[0],
                    origin[1], origin[2]);
    return false;
  }
  if (!multiple) return true;
  const int teleporter = FindTargeted("target_teleporter", target);
  if (!teleporter) return false;
  if (!AAS_MapEntityKeyString(teleporter, "target", target, size)) {
    botImport.Print(PRT_ERROR, "target_teleporter without target\n");
    return false;
  }
  return true;
}

// Where the destination entity puts a player down and the area there;
// false (with the message due) when it cannot.
bool TeleporterLanding(const char *target, float *point, int *area) {
  const int dest = FindTargeted(nullptr, target);
  if (!dest) {
    botImport.Print(PRT_ERROR, "teleporter without misc_teleporter_dest (%s)\n", target);
    return false;
  }
  vec3_t origin;
  if (!AAS_MapEntityKeyVector(dest, "origin", origin)) {
    botImport.Print(PRT_ERROR, "teleporter destination (%s) without origin\n", target);
    return false;
  }
  Vector_Copy(origin, point);
  *area = AAS_PointAreaNum(origin);
  const int kinds = AREACONTENTS_TELEPORTER | AREACONTENTS_JUMPPAD;
  if (aasworld.areasettings[*area].contents & kinds) return true;
  vec3_t below = {origin[0], origin[1], origin[2] - 64};
  if (AAS_TraceBoundingBox(origin, below, PRESENCE_CROUCH, -1).startsolid) {
    botImport.Print(PRT_ERROR, "teleporter destination (%s) in solid\n", target);
    return false;
  }
  float angle = 0;
  AAS_MapEntityKeyFloat(dest, "angle", &angle);
  vec3_t velocity = {0, 0, 0};
  if (angle != 0) {
    const vec3_t angles = {0, angle, 0};
    vec3_t forward;
    AnglesToAxes(angles, forward, nullptr, nullptr);
    Vector_Scale(forward, 400, velocity);
  }
  const int stops = STOP_HIT_GROUND | STOP_ENTER_WATER | STOP_ENTER_SLIME | STOP_ENTER_LAVA |
                    STOP_HIT_GROUND_DAMAGE | STOP_TOUCH_JUMPPAD | STOP_TOUCH_TELEPORTER;
  navMovePrediction_t move;
  AAS_SimulateMovement(&move, -1, origin, PRESENCE_NORMAL, 0, velocity, kZero, 0, 30, 0.1f, stops,
                       0, 0);
  *area = AAS_PointAreaNum(move.endPoint);
  if (move.stopEvent & (STOP_ENTER_SLIME | STOP_ENTER_LAVA))
    botImport.Print(PRT_WARNING, "teleported into slime or lava at dest %s\n", target);
  Vector_Copy(move.endPoint, point);
  return true;
}

}  // namespace

void AAS_LinkTeleporters() {
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    const bool multiple = KeyIs(ent, "classname", "trigger_multiple");
    if (!multiple && !KeyIs(ent, "classname", "trigger_teleport")) continue;
    char model[128];
    AAS_MapEntityKeyString(ent, "model", model, sizeof(model));
    botImport.Print(PRT_MESSAGE, "%s model = \"%s\"\n",
                    multiple ? "trigger_multiple" : "trigger_teleport", model);
    vec3_t mins, maxs, origin;
    AAS_InlineModelBounds(AAS_ModelNumberOf(ent), kZero, mins, maxs, origin);
    char target[128];
    if (!TeleporterTarget(ent, multiple, origin, target, sizeof(target))) continue;
    vec3_t landing;
    int destarea;
    if (!TeleporterLanding(target, landing, &destarea)) continue;
    vec3_t boxmins, boxmaxs, mid;
    Vector_Add(mins, origin, boxmins);
    Vector_Add(maxs, origin, boxmaxs);
    for (int i = 0; i < 3; ++i) mid[i] = (boxmins[i] + boxmaxs[i]) * 0.5f;
    navAreaLink_t *links = AAS_LinkPresenceBox(boxmins, boxmaxs, -1, PRESENCE_CROUCH);
    if (!links) botImport.Print(PRT_MESSAGE, "trigger_multiple not in any area\n");
    for (navAreaLink_t *l = links; l; l = l->next_area) {
      if (!AAS_AreaHasTeleporter(l->areanum)) continue;
      navTempReach_t *reach = AAS_TakeReach();
      if (!reach) break;
      reach->areanum = destarea;
      Vector_Copy(mid, reach->start);
      Vector_Copy(landing, reach->end);
      reach->traveltype = TRAVEL_TELEPORT | AAS_TeamBarBits(ent);
      reach->traveltime = AAS_TravelTimeOf(std::trunc(aassettings.rs_teleport));
      AAS_AddAreaReach(l->areanum, reach);
    }
    AAS_ReleaseEntityLinks(links);
  }
}

// ---- Elevators ----

namespace {

// The eight points around a box at its middle height, in the order they
// are tried: the sides' middles, then the corners.
void RingOffsets(const float *mins, const float *maxs, float (*offsets)[2]) {
  const float mx = (mins[0] + maxs[0]) * 0.5f, my = (mins[1] + maxs[1]) * 0.5f;
  const float points[8][2] = {{mins[0], my},      {mx, maxs[1]},      {maxs[0], my},
                              {mx, mins[1]},      {mins[0], maxs[1]}, {maxs[0], maxs[1]},
                              {maxs[0], mins[1]}, {mins[0], mins[1]}};
  memcpy(offsets, points, sizeof(points));
}

// The first area with ground or liquid at the point or up to 15 steps of 4
// above it; the point is left where it was found. 0 when none.
int WalkableAreaAbove(float *point) {
  for (int check = 0; check < 16; ++check) {
    const int area = AAS_PointAreaNum(point);
    if (area && (aasworld.areasettings[area].areaflags & (AREA_GROUNDED | AREA_LIQUID)))
      return area;
    point[2] += 4;
  }
  return 0;
}

struct platform_t {
  int ent, model;
  vec3_t origin;
  float height, speed;
  double x, y, bottomz, topz;
  vec3_t ringmins, ringmaxs;  // grown ring after ring, for the whole entity
};

// The area beside the raised platform at a ring point, whose way from the
// platform's middle is free; 0 when none.
int TopArea(const platform_t &p, float *top) {
  for (int check = 0; check < 16; ++check) {
    const int b = AAS_PointAreaNum(top);
    if (b && (aasworld.areasettings[b].areaflags & (AREA_GROUNDED | AREA_LIQUID))) {
      const vec3_t from = {float(p.x), float(p.y), float(p.topz + 32)};
      const vec3_t to = {top[0], top[1], top[2] + 1};
      if (AAS_TraceBoundingBox(from, to, PRESENCE_CROUCH, -1).fraction >= 1) return b;
    }
    top[2] += 4;
  }
  return 0;
}

// The rings around the platform for start area a from the bottom point;
// true when a move was made.
bool LinkPlatformRings(platform_t &p, int a, const float *bottom) {
  bool made = false;
  for (int ring = 0; ring < 3 && !made; ++ring) {
    for (int k = 0; k < 3; ++k) {
      p.ringmins[k] -= 4;
      p.ringmaxs[k] += 4;
    }
    float offsets[8][2];
    RingOffsets(p.ringmins, p.ringmaxs, offsets);
    for (const auto &offset : offsets) {
      vec3_t top = {p.origin[0] + offset[0], p.origin[1] + offset[1], float(p.topz + 16)};
      const int b = TopArea(p, top);
      if (!b || b == a || !AAS_AreaOnGround(b) || AAS_ReachLinkExists(a, b)) continue;
      vec3_t dir = {float(bottom[0] - p.x), float(bottom[1] - p.y), float(bottom[2] - p.bottomz)};
      Vector_Normalize(dir);
      const vec3_t start = {bottom[0] + 24 * dir[0], bottom[1] + 24 * dir[1], bottom[2]};
      bool inside = true;
      for (int k = 0; k < 3; ++k)
        inside = inside && !(start[k] < p.origin[k] + p.ringmins[k]) &&
                 !(start[k] > p.origin[k] + p.ringmaxs[k]);
      if (inside) continue;
      navTempReach_t *reach = AAS_TakeReach();
      if (!reach) continue;
      reach->areanum = b;
      reach->facenum = p.model;
      reach->edgenum = AAS_TruncToInt(p.height);
      Vector_Copy(start, reach->start);
      Vector_Copy(top, reach->end);
      reach->traveltype = TRAVEL_ELEVATOR | AAS_TeamBarBits(p.ent);
      reach->traveltime = AAS_TravelTimeOf(
          std::trunc(double(p.height) * 100 / p.speed + aassettings.rs_startelevator));
      AAS_AddAreaReach(a, reach);
      made = true;
    }
  }
  return made;
}

// A platform of the entity, or false (with the message due).
bool ReadPlatform(int ent, platform_t &p) {
  char model[128];
  if (!AAS_MapEntityKeyString(ent, "model", model, sizeof(model))) {
    botImport.Print(PRT_ERROR, "func_plat without model\n");
    return false;
  }
  p.ent = ent;
  p.model = AAS_ModelNumberOf(ent);
  if (p.model < 1) {
    botImport.Print(PRT_ERROR, "func_plat with invalid model number\n");
    return false;
  }
  vec3_t mins, maxs;
  AAS_InlineModelBounds(p.model, kZero, mins, maxs, p.origin);
  AAS_MapEntityKeyVector(ent, "origin", p.origin);
  float lip = 0;
  AAS_MapEntityKeyFloat(ent, "lip", &lip);
  if (lip == 0) lip = 8;
  p.height = 0;
  AAS_MapEntityKeyFloat(ent, "height", &p.height);
  if (p.height == 0) p.height = maxs[2] - mins[2] - lip;
  p.speed = 0;
  AAS_MapEntityKeyFloat(ent, "speed", &p.speed);
  if (p.speed == 0) p.speed = 200;
  p.x = p.origin[0] + 0.5 * (double(mins[0]) + maxs[0]);
  p.y = p.origin[1] + 0.5 * (double(mins[1]) + maxs[1]);
  p.bottomz = double(maxs[2]) - p.height + 2;
  p.topz = double(maxs[2]) + 2;
  for (int k = 0; k < 3; ++k) {
    p.ringmins[k] = mins[k] - 1;
    p.ringmaxs[k] = maxs[k] + 1;
  }
  return true;
}

}  // namespace

void AAS_LinkElevators() {
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    if (!KeyIs(ent, "classname", "func_plat")) continue;
    platform_t p;
    if (!ReadPlatform(ent, p)) continue;
    float offsets[8][2];
    RingOffsets(p.ringmins, p.ringmaxs, offsets);
    for (int i = 0; i <= 8; ++i) {
      vec3_t bottom;
      int a;
      if (i < 8) {
        bottom[0] = p.origin[0] + offsets[i][0];
        bottom[1] = p.origin[1] + offsets[i][1];
        bottom[2] = float(p.bottomz + 16);
        a = WalkableAreaAbove(bottom);
        if (!a) continue;
      } else {
        // Standing on the raised platform.
        const vec3_t above = {float(p.x), float(p.y), float(p.topz + 24)};
        a = AAS_PointAreaNum(above);
        if (!a) break;
        bottom[0] = float(p.x);
        bottom[1] = float(p.y);
        bottom[2] = float(p.bottomz + 24);
      }
      LinkPlatformRings(p, a, bottom);
    }
  }
}

// ---- Bobbing platforms ----

namespace {

// Whether every point of the area's ground edges lies farther than the
// distance from the polygon's horizontal bounds. The nearest points lie on
// the edges, or within half an edge's rise beside a sloping one, so the
// area's ground edges' rise widens the bounds.
bool GroundEdgesBeyond(const navArea_t &area, const float *pmins, const float *pmaxs,
                       float distance) {
  float mins[3] = {1e30f, 1e30f, 1e30f}, maxs[3] = {-1e30f, -1e30f, -1e30f};
  for (int i = 0; i < area.numfaces; ++i) {
    const navFace_t &face = aasworld.faces[std::abs(aasworld.faceindex[area.firstface + i])];
    if (!(face.faceflags & FACE_GROUND)) continue;
    for (int k = 0; k < face.numedges; ++k) {
      const navEdge_t &edge = aasworld.edges[std::abs(aasworld.edgeindex[face.firstedge + k])];
      for (int v : {edge.v[0], edge.v[1]})
        for (int j = 0; j < 3; ++j) {
          mins[j] = std::min(mins[j], aasworld.vertexes[v][j]);
          maxs[j] = std::max(maxs[j], aasworld.vertexes[v][j]);
        }
    }
  }
  const double slack = double(maxs[2]) - mins[2] + 1;
  double gap2 = 0;
  for (int j = 0; j < 2; ++j) {
    const double gap = std::max({0.0, double(mins[j]) - pmaxs[j], double(pmins[j]) - maxs[j]});
    gap2 += gap * gap;
  }
  // Not-a-number in the bounds compares false: the area is looked at.
  return std::sqrt(gap2) > distance + slack;
}

// The nearest points of the area's ground edges and the polygon's edges,
// start on the area's side, and the ground face (signed entry) they lie
// on; the distance (999999 when the area is too far to matter).
float NearestGroundEdgeOfArea(int areanum, const float (*points)[3], int numpoints,
                              const navPlane_t *plane, float *start, float *end, int *bestface) {
  float best = 999999;
  float pmins[2] = {points[0][0], points[0][1]}, pmaxs[2] = {points[0][0], points[0][1]};
  for (int l = 1; l < numpoints; ++l)
    for (int j = 0; j < 2; ++j) {
      pmins[j] = std::min(pmins[j], points[l][j]);
      pmaxs[j] = std::max(pmaxs[j], points[l][j]);
    }
  if (GroundEdgesBeyond(aasworld.areas[areanum], pmins, pmaxs, 192)) return best;
  vec3_t s1 = {0, 0, 0}, e1 = {0, 0, 0}, s2 = {0, 0, 0}, e2 = {0, 0, 0};
  const navArea_t &area = aasworld.areas[areanum];
  for (int i = 0; i < area.numfaces; ++i) {
    const int entry = aasworld.faceindex[area.firstface + i];
    const navFace_t &face = aasworld.faces[std::abs(entry)];
    if (!(face.faceflags & FACE_GROUND)) continue;
    const navPlane_t *facePlane = &aasworld.planes[face.planenum];
    for (int k = 0; k < face.numedges; ++k) {
      const navEdge_t &edge = aasworld.edges[std::abs(aasworld.edgeindex[face.firstedge + k])];
      for (int l = 0; l < numpoints; ++l) {
        const float d = AAS_NearestEdgePoints(
            aasworld.vertexes[edge.v[0]], aasworld.vertexes[edge.v[1]], points[l],
            points[(l + 1) % numpoints], facePlane, plane, best, s1, e1, s2, e2);
        if (d < best) {
          best = d;
          *bestface = entry;
        }
      }
    }
  }
  Vec_Midpoint(s1, s2, start);
  Vec_Midpoint(e1, e2, end);
  return best;
}

void SwapPoints(float *a, float *b) {
  for (int k = 0; k < 3; ++k) std::swap(a[k], b[k]);
}

// The point moved up or down onto the face's plane.
void OntoFacePlane(int entry, float *point) {
  const navPlane_t &plane = aasworld.planes[aasworld.faces[std::abs(entry)].planenum];
  if (plane.normal[2] == 0) return;
  point[2] =
      (plane.dist - (plane.normal[0] * point[0] + plane.normal[1] * point[1])) / plane.normal[2];
}

}  // namespace

navTempReach_t *AAS_FaceReachCandidates(const float (*points)[3], int numpoints,
                                        const navPlane_t *plane, int toward) {
  navTempReach_t *list = nullptr;
  if (aasworld.numareas < 2 || numpoints < 1) return list;
  const float reach = 2 * AAS_JumpReachDistance(aassettings.phys_jumpvel);
  for (int i = 1; i < aasworld.numareas; ++i) {
    vec3_t start, end;
    int bestface = 0;
    if (NearestGroundEdgeOfArea(i, points, numpoints, plane, start, end, &bestface) > 192 ||
        !bestface)
      continue;
    if (!toward) SwapPoints(start, end);
    const float dx = end[0] - start[0], dy = end[1] - start[1];
    const float horizontal = std::sqrt(dx * dx + dy * dy);
    float speed;
    if (horizontal > reach || end[2] - 32 > start[2] || end[2] < start[2] - 128) continue;
    if (horizontal > 32 && !AAS_JumpHorizontalSpeed(0, start, end, &speed)) continue;
    start[2] += 1;
    end[2] += 1;
    vec3_t test;
    Vector_Copy(toward ? end : start, test);
    OntoFacePlane(bestface, test);
    if (!AAS_PointWithinFace(std::abs(bestface), test, 0.1f) && end[2] - 16 > start[2]) continue;
    navTempReach_t *candidate = AAS_TakeReach();
    if (!candidate) return list;
    candidate->areanum = i;
    Vector_Copy(start, candidate->start);
    Vector_Copy(end, candidate->end);
    candidate->next = list;
    list = candidate;
    // Permanent lines would hold the engine's few debug slots for good.
    if (botDeveloper) AAS_PermanentLine(start, end, toward ? 1 : 2);
  }
  return list;
}

namespace {

struct bobbing_t {
  int ent, model, spawnflags, axis;
  vec3_t start, end;        // the middle at both ends of the motion
  vec3_t starttop, endtop;  // standing on it there
  vec3_t startpoly[4], endpoly[4];
  navPlane_t startplane, endplane;
};

// The platform of the entity, or false (with the message due).
bool ReadBobbing(int ent, bobbing_t &b) {
  float height = 0;
  AAS_MapEntityKeyFloat(ent, "height", &height);
  if (height == 0) height = 32;
  char model[128];
  if (!AAS_MapEntityKeyString(ent, "model", model, sizeof(model))) {
    botImport.Print(PRT_ERROR, "func_bobbing without model\n");
    return false;
  }
  b.ent = ent;
  b.model = AAS_ModelNumberOf(ent);
  if (b.model <= 0) {
    botImport.Print(PRT_ERROR, "func_bobbing with invalid model number\n");
    return false;
  }
  vec3_t origin = {0, 0, 0}, mins, maxs, modelorigin, mid;
  AAS_MapEntityKeyVector(ent, "origin", origin);
  AAS_InlineModelBounds(b.model, kZero, mins, maxs, modelorigin);
  Vector_Add(mins, origin, mins);
  Vector_Add(maxs, origin, maxs);
  for (int k = 0; k < 3; ++k) mid[k] = (mins[k] + maxs[k]) * 0.5f;
  b.spawnflags = 0;
  AAS_MapEntityKeyInt(ent, "spawnflags", &b.spawnflags);
  b.axis = (b.spawnflags & 1) ? 0 : (b.spawnflags & 2) ? 1 : 2;
  Vector_Copy(mid, b.start);
  Vector_Copy(mid, b.end);
  b.start[b.axis] -= height;
  b.end[b.axis] += height;
  BotLog_Printf("funcbob model %d, start = {%1.1f, %1.1f, %1.1f} end = {%1.1f, %1.1f, %1.1f}\n",
                b.model, b.start[0], b.start[1], b.start[2], b.end[0], b.end[1], b.end[2]);
  const float top = maxs[2] - mid[2] + 24;
  const float corners[4][2] = {{maxs[0] - mid[0], maxs[1] - mid[1]},
                               {maxs[0] - mid[0], mins[1] - mid[1]},
                               {mins[0] - mid[0], mins[1] - mid[1]},
                               {mins[0] - mid[0], maxs[1] - mid[1]}};
  for (int i = 0; i < 4; ++i) {
    b.startpoly[i][0] = b.start[0] + corners[i][0];
    b.startpoly[i][1] = b.start[1] + corners[i][1];
    b.startpoly[i][2] = b.start[2] + top;
    b.endpoly[i][0] = b.end[0] + corners[i][0];
    b.endpoly[i][1] = b.end[1] + corners[i][1];
    b.endpoly[i][2] = b.end[2] + top;
  }
  b.startplane = navPlane_t{};
  b.endplane = navPlane_t{};
  b.startplane.normal[2] = b.endplane.normal[2] = 1;
  b.startplane.dist = b.start[2] + top;
  b.endplane.dist = b.end[2] + top;
  const vec3_t up = {0, 0, top};
  Vector_Add(b.start, up, b.starttop);
  Vector_Add(b.end, up, b.endtop);
  return true;
}

// The packed fields as unsigned 32-bit words: high half and low half.
int32_t Pack(int32_t high, int32_t low) {
  return int32_t((uint32_t(high) << 16) | (uint32_t(low) & 0xFFFFu));
}

// Moves from each candidate that steps on at `from` to each that steps off
// at `to`; `from` and `to` are the motion's ends in the move's direction.
void LinkBobbingPass(const bobbing_t &b, navTempReach_t *boarding, navTempReach_t *leaving,
                     const float *from, const float *to, const float *ontop) {
  const int32_t face = int32_t((uint32_t(b.spawnflags) << 16) | uint32_t(b.model));
  const int32_t edge = Pack(AAS_TruncToInt(from[b.axis]), AAS_TruncToInt(to[b.axis]));
  for (navTempReach_t *s = boarding; s; s = s->next) {
    for (navTempReach_t *e = leaving; e; e = e->next) {
      BotLog_Printf("funcbob reach from area %d to %d\n", s->areanum, e->areanum);
      vec3_t dir = {s->start[0] - ontop[0], s->start[1] - ontop[1], 0}, p, q;
      Vector_Normalize(dir);
      Vector_Add(s->start, dir, p);
      Vector_MA(s->start, 16, dir, q);
      p[2] += 1;
      q[2] += 1;
      int areas[10];
      float entries[10][3];
      const int count = AAS_TraceAreas(p, q, areas, &entries[0][0], 10);
      if (!count) continue;
      Vector_Copy(count == 1 ? q : entries[1], s->start);
      if (!AAS_PointAreaNum(s->start) || !AAS_PointAreaNum(e->end)) continue;
      navTempReach_t *reach = AAS_TakeReach();
      if (!reach) continue;
      reach->areanum = e->areanum;
      reach->facenum = face;
      reach->edgenum = edge;
      Vector_Copy(s->start, reach->start);
      Vector_Copy(e->end, reach->end);
      reach->traveltype = TRAVEL_FUNCBOB | AAS_TeamBarBits(b.ent);
      reach->traveltime = AAS_TravelTimeOf(std::trunc(aassettings.rs_funcbob));
      AAS_AddAreaReach(s->areanum, reach);
    }
  }
}

void ReturnList(navTempReach_t *list) {
  while (list) {
    navTempReach_t *next = list->next;
    AAS_ReturnReach(list);
    list = next;
  }
}

}  // namespace

void AAS_LinkBobbingPlatforms() {
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    if (!KeyIs(ent, "classname", "func_bobbing")) continue;
    bobbing_t b;
    if (!ReadBobbing(ent, b)) continue;
    if (!AAS_PointAreaNum(b.starttop) || !AAS_PointAreaNum(b.endtop)) continue;
    const bool horizontal = b.spawnflags & 3;
    for (int pass = 0; pass < (horizontal ? 2 : 1); ++pass) {
      const bool back = pass == 1;
      navTempReach_t *boarding = AAS_FaceReachCandidates(back ? b.endpoly : b.startpoly, 4,
                                                         back ? &b.endplane : &b.startplane, 1);
      navTempReach_t *leaving = AAS_FaceReachCandidates(back ? b.startpoly : b.endpoly, 4,
                                                        back ? &b.startplane : &b.endplane, 0);
      LinkBobbingPass(b, boarding, leaving, back ? b.end : b.start, back ? b.start : b.end,
                      back ? b.endtop : b.starttop);
      ReturnList(boarding);
      ReturnList(leaving);
    }
  }
}
