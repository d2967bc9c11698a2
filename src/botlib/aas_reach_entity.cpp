// The moves that come from the map's teleporter triggers: from every
// teleporter area a trigger's box touches to where its destination puts a
// player down.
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
