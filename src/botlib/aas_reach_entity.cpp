// The moves that come from the map's teleporter triggers, from every
// teleporter area a trigger's box touches to where its destination puts a
// player down; and from its platforms ("func_plat"), from the floor beside
// a platform's foot to the ground beside its top.
#include <cmath>
#include <cstring>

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
