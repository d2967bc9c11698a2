// The navigation's table of game entities: their states as the game module
// hands them in each frame, stamped with the navigation clock, and their
// links into the areas their boxes touch.
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"

namespace {

// Keeps one record per game entity and turns each frame's updates into area links.
// AAS_SetUpEntityTable must run before any update or query finds a record. Within a frame the
// parts fit together as AAS_MarkEntitiesInvalid, then AAS_UpdateEntity for the entities present,
// then AAS_DropStaleEntityLinks for those not marked valid again. An update relinks only when the
// box, a model's angles or the origin changed, or in frame 1. The query functions read the stored
// copy and never ask the game module.
bool InRange(int entnum) { return entnum >= 0 && entnum < aasworld.maxentities; }

// Also true when no table exists, so a caller that gets false may index aasworld.entities at once.
bool OutOfRange(int entnum, const char *routine) {
  if (InRange(entnum) && aasworld.entities) return false;
  botImport.Print(PRT_FATAL, "%s: entnum %d out of range\n", routine, entnum);
  return true;
}

bool Differ(const float *a, const float *b) { return a[0] != b[0] || a[1] != b[1] || a[2] != b[2]; }

// The records go back to the heap before the pointer is cleared; clearing it first would lose the
// list and leave its links in the areas.
void ForgetLinks(navEntity_t &ent) {
  AAS_ReleaseEntityLinks(ent.areas);
  ent.areas = nullptr;
  ent.leaves = nullptr;
}

}  // namespace

void AAS_SetUpEntityTable() {
  AAS_ReleaseEntityTable();
  int count = aasworld.maxentities > 0 ? aasworld.maxentities : 0;
  // With a count of 0 one record is still allocated, so a null pointer keeps meaning that there is
  // no table.
  aasworld.entities =
      (navEntity_t *)BotMem_HunkAllocZeroed((count ? count : 1) * int(sizeof(navEntity_t)));
  for (int i = 0; i < count; ++i) aasworld.entities[i].i.number = i;
}

// A hunk block: the engine takes it back with the hunk.
void AAS_ReleaseEntityTable() { aasworld.entities = nullptr; }

// Drops the pointers without unhooking the records or returning them to the heap, unlike
// AAS_DropStaleEntityLinks. It fits only where the heap and the area lists are themselves started
// afresh.
void AAS_ClearEntityLinks() {
  if (!aasworld.entities) return;
  for (int i = 0; i < aasworld.maxentities; ++i) {
    aasworld.entities[i].areas = nullptr;
    aasworld.entities[i].leaves = nullptr;
  }
}

// Stored state and links stay in place; an entity updated afterwards can therefore still be
// compared with its previous origin and box.
void AAS_MarkEntitiesInvalid() {
  if (!aasworld.entities) return;
  for (int i = 0; i < aasworld.maxentities; ++i) {
    aasworld.entities[i].i.valid = 0;
    aasworld.entities[i].i.number = i;
  }
}

void AAS_DropStaleEntityLinks() {
  if (!aasworld.entities) return;
  for (int i = 0; i < aasworld.maxentities; ++i) {
    if (!aasworld.entities[i].i.valid) ForgetLinks(aasworld.entities[i]);
  }
}

// Returns 3 only while no world is loaded. A number outside the table is ignored with 0, and a
// null state unlinks the entity but leaves its stored fields alone.
int AAS_UpdateEntity(int entnum, const botEntityUpdate_t *state) {
  if (!aasworld.loaded) {
    botImport.Print(PRT_MESSAGE, "AAS_UpdateEntity: not loaded\n");
    return 3;
  }
  if (!InRange(entnum) || !aasworld.entities) return 0;
  navEntity_t &ent = aasworld.entities[entnum];
  if (!state) {
    ForgetLinks(ent);
    return 0;
  }
  navEntityInfo_t &info = ent.i;
  // Must come before updateTime is overwritten: with a last update at 10.0 and the clock at 10.1
  // the interval is 0.1.
  info.updateInterval = aasworld.time - info.updateTime;
  info.type = state->type;
  info.flags = state->flags;
  info.updateTime = aasworld.time;
  // Saves the origin of the previous update, so it has to run before the new origin is copied
  // further down.
  memcpy(info.lastVisibleOrigin, info.origin, sizeof(info.origin));
  memcpy(info.oldOrigin, state->oldOrigin, sizeof(info.oldOrigin));
  info.groundEnt = state->groundEnt;
  info.solid = state->solid;
  info.modelindex = state->modelindex;
  info.modelindex2 = state->modelindex2;
  info.frame = state->frame;
  info.event = state->event;
  info.eventParm = state->eventParm;
  info.powerups = state->powerups;
  info.weapon = state->weapon;
  info.legsAnim = state->legsAnim;
  info.torsoAnim = state->torsoAnim;
  info.number = entnum;
  info.valid = 1;
  // In frame 1 every updated entity is linked even if nothing differs, since a fresh zeroed record
  // would match an entity that sits at the zero origin.
  bool relink = aasworld.numframes == 1;
  // For solid 2 the box comes from the update, and a turn alone does not relink because the box is
  // not rotated. Solid 3 ignores the update's box and relinks on new angles. With other values the
  // stored box and angles stay as they were.
  if (state->solid == 2) {
    if (Differ(state->mins, info.mins) || Differ(state->maxs, info.maxs)) {
      memcpy(info.mins, state->mins, sizeof(info.mins));
      memcpy(info.maxs, state->maxs, sizeof(info.maxs));
      relink = true;
    }
    memcpy(info.angles, state->angles, sizeof(info.angles));
  } else if (state->solid == 3) {
    if (Differ(state->angles, info.angles)) {
      memcpy(info.angles, state->angles, sizeof(info.angles));
      relink = true;
    }
  }
  // A box entity keeps the box it gave; an inline model's box follows the
  // model and its angles.
  if (state->solid == 3)
    AAS_InlineModelBounds(info.modelindex, info.angles, info.mins, info.maxs, nullptr);
  if (Differ(state->origin, info.origin)) {
    memcpy(info.origin, state->origin, sizeof(info.origin));
    relink = true;
  }
  // The world entity is never linked. For others the old links go first, or AAS_LinkEntity would
  // skip the areas that already hold this entity number.
  if (relink && entnum != ENTITYNUM_WORLD) {
    ForgetLinks(ent);
    float absmins[3], absmaxs[3];
    for (int i = 0; i < 3; ++i) {
      // The stored box is relative to the origin: origin 100 with mins -15 and maxs 15 spans 85 to
      // 115.
      absmins[i] = info.origin[i] + info.mins[i];
      absmaxs[i] = info.origin[i] + info.maxs[i];
    }
    ent.areas = AAS_LinkPresenceBox(absmins, absmaxs, entnum, PRESENCE_NORMAL);
  }
  return 0;
}

void AAS_EntityInfo(int entnum, navEntityInfo_t *info) {
  if (!aasworld.initialized) {
    botImport.Print(PRT_FATAL, "AAS_EntityInfo: aasworld not initialized\n");
    memset(info, 0, sizeof(*info));
    return;
  }
  if (OutOfRange(entnum, "AAS_EntityInfo")) {
    memset(info, 0, sizeof(*info));
    return;
  }
  *info = aasworld.entities[entnum].i;
}

// A bad number yields the zero vector, so the output is written on every path.
void AAS_EntityOrigin(int entnum, float *origin) {
  if (OutOfRange(entnum, "AAS_EntityOrigin")) {
    origin[0] = origin[1] = origin[2] = 0;
    return;
  }
  memcpy(origin, aasworld.entities[entnum].i.origin, sizeof(vec3_t));
}

int AAS_EntityModelindex(int entnum) {
  if (OutOfRange(entnum, "AAS_EntityModelindex")) return 0;
  return aasworld.entities[entnum].i.modelindex;
}

int AAS_EntityType(int entnum) {
  if (!aasworld.initialized) return 0;
  if (OutOfRange(entnum, "AAS_EntityType")) return 0;
  return aasworld.entities[entnum].i.type;
}

// Reads the same field as AAS_EntityModelindex, but answers 0 without a message before
// initialization.
int AAS_EntityModelNum(int entnum) {
  if (!aasworld.initialized) return 0;
  if (OutOfRange(entnum, "AAS_EntityModelNum")) return 0;
  return aasworld.entities[entnum].i.modelindex;
}

// On failure mins and maxs are left untouched, so the caller needs its own starting values.
void AAS_EntitySize(int entnum, float *mins, float *maxs) {
  if (!aasworld.initialized) return;
  if (OutOfRange(entnum, "AAS_EntitySize")) return;
  memcpy(mins, aasworld.entities[entnum].i.mins, sizeof(vec3_t));
  memcpy(maxs, aasworld.entities[entnum].i.maxs, sizeof(vec3_t));
}

// The first match in table order wins; origin is written only when 1 is returned.
int AAS_MoverOriginForModel(int modelnum, float *origin) {
  for (int i = 0; aasworld.entities && i < aasworld.maxentities; ++i) {
    const navEntityInfo_t &info = aasworld.entities[i].i;
    if (info.type == 4 && info.modelindex == modelnum) {
      memcpy(origin, info.origin, sizeof(vec3_t));
      return 1;
    }
  }
  return 0;
}

// Start with -1 and pass each result back in; 0 ends the walk.
int AAS_EntityAfter(int entnum) {
  if (!aasworld.loaded || !aasworld.entities) return 0;
  if (entnum < -1) entnum = -1;
  for (int i = entnum + 1; i < aasworld.maxentities; ++i) {
    if (aasworld.entities[i].i.valid) return i;
  }
  return 0;
}
