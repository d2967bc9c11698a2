// Items: the item configuration read at the library's set-up, the level
// items placed from the map's entities and kept in step with the item
// entities the game module reports, and the map's named locations and camp
// spots, all handed out as goals.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "botlib/aas_local.h"
#include "botlib/ai/ai_local.h"
#include "botlib/bl_precomp.h"
#include "core/mathlib.h"
#include "core/strings.h"

// Turns the item script and the map's entities into records that bots can take as goals.
// BotGoalSetUp reads the configuration that the rest index into; BotPlaceLevelItems then rebuilds
// the spot lists and the item heap for a map. BotTrackEntityItems links those records to reported
// entities by model and position, and adds timed records for entities that match none. Records
// move between a free list and a doubly linked live list, both threaded through one heap block. No
// item is placed or tracked without a configuration, so set-up has to come first.
itemconfig_t *itemconfig;

namespace {

constexpr const char *DEFAULT_MAX_ITEMINFO = "256";
constexpr const char *DEFAULT_MAX_LEVELITEMS = "256";
constexpr int NO_ENTITY = 1023;     // the engine's "no entity" in traces
constexpr float TRACKED_LIFE = 30;  // seconds a dropped item stays known
// The comparison is strict: an entity 29 units from an item can match it, one at exactly 30
// cannot.
constexpr float MATCH_DISTANCE = 30;
constexpr float SPOT_HALF_SIZE = 8;

// Each node is its own allocation, pushed at the front, so a search meets the locations in the
// reverse of map order.
struct maplocation_t {
  float origin[3];
  int32_t areanum;
  char name[128];
  maplocation_t *next;
};

struct campspot_t {
  float origin[3];
  int32_t areanum;
  char name[128];
  float range, weight, wait, random;
  campspot_t *next;
};

// Read once in BotGoalSetUp; BotItemInGameType does not look at the setting again.
int gametype;
// The setting itself is kept, not its number, so BotDroppedWeight reads the value afresh at each
// call. Null before set-up and after shut-down.
botSetting_t *droppedweight;

// Owns the memory of every level item. The two list heads below only point into this block, so
// they must be reset whenever it is freed.
levelitem_t *levelitemheap;
levelitem_t *freelevelitems;
levelitem_t *levelitems;
// Also the base for the numbers of tracked items, which are this count plus the entity number.
int numlevelitems;  // placed at map load

maplocation_t *maplocations;
campspot_t *campspots;

// The member's name serves both as the key in the script and as the offset into the record, so
// renaming a member changes the file format.
#define ITEM_FIELD(name, type) \
  { #name, offsetof(iteminfo_t, name), type, 0, 0, 0, nullptr }
#define ITEM_VECTOR(name) \
  { #name, offsetof(iteminfo_t, name), FT_FLOAT | FT_ARRAY, 3, 0, 0, nullptr }

// The table carries no count, so the empty entry closes it. The class name and the number are
// absent because ReadEntries fills them outside the block.
const fieldDef_t ITEMINFO_FIELDS[] = {ITEM_FIELD(name, FT_STRING),
                                      ITEM_FIELD(model, FT_STRING),
                                      ITEM_FIELD(modelindex, FT_INT),
                                      ITEM_FIELD(type, FT_INT),
                                      ITEM_FIELD(index, FT_INT),
                                      ITEM_FIELD(respawntime, FT_FLOAT),
                                      ITEM_VECTOR(mins),
                                      ITEM_VECTOR(maxs),
                                      {}};
const structDef_t ITEMINFO_DEF = {sizeof(iteminfo_t), ITEMINFO_FIELDS};

// A count setting; a negative value is stored back as the default.
int Limit(const char *name, const char *defaultValue) {
  // Zero is accepted as a limit, and then the first definition in the file already exceeds it and
  // fails the read.
  int value = FloatToInt32(BotSetting_NumberOrDefault(name, defaultValue));
  if (value >= 0) return value;
  botImport.Print(PRT_ERROR, "%s = %d\n", name, value);
  BotSetting_Store(name, defaultValue);
  return atoi(defaultValue);
}

// The header and its array in one hunk block; none when the limit makes it
// too large for one.
itemconfig_t *AllocConfig(int max) {
  // Computed in 64 bits, since a large setting times the record size could overflow an int before
  // the check sees it.
  int64_t bytes = int64_t(sizeof(itemconfig_t)) + int64_t(max) * int64_t(sizeof(iteminfo_t));
  if (bytes > INT_MAX / 2) return nullptr;
  auto *config = static_cast<itemconfig_t *>(BotMem_HunkAllocZeroed(int(bytes)));
  // The array starts right behind the header, so freeing the header releases both.
  if (config) config->iteminfo = reinterpret_cast<iteminfo_t *>(config + 1);
  return config;
}

bool ReadClassName(scriptSource_t *source, iteminfo_t *ii) {
  scriptToken_t token;
  if (!Source_RequireKind(source, TT_STRING, 0, &token)) return false;
  Token_StripQuotes(token.string);
  // A name exactly as long as the field is cut too, because its terminator needs the last byte.
  if (strlen(token.string) >= sizeof(ii->classname)) {
    Source_ReportWarning(source, "item class name %s cut to %d characters", token.string,
                         int(sizeof(ii->classname)) - 1);
  }
  Orv_strncpyz(ii->classname, token.string, sizeof(ii->classname));
  return true;
}

// Reads definitions until the tokens run out. The first bad one fails the whole read, and
// BotReadItemConfig then throws away the entries read before it.
bool ReadEntries(scriptSource_t *source, itemconfig_t *config, int max) {
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (strcmp(token.string, "iteminfo")) {
      Source_ReportError(source, "unknown definition %s", token.string);
      return false;
    }
    // Tested before the entry is touched, since the array has room for exactly max entries.
    if (config->numiteminfo >= max) {
      Source_ReportError(source, "more than %d item info defined", max);
      return false;
    }
    iteminfo_t *ii = &config->iteminfo[config->numiteminfo];
    memset(ii, 0, sizeof(*ii));
    // The order matters: the class name stands before the block in the script, and the block is
    // not read when the name fails.
    if (!ReadClassName(source, ii) || !Record_ReadBlock(source, &ITEMINFO_DEF, ii)) return false;
    // The count rises only after a complete entry, and the number equals the entry's index in the
    // array.
    ii->number = config->numiteminfo++;
  }
  return true;
}

// Needs a loaded configuration and does not check for one; the entry points that lead here return
// early without it.
const iteminfo_t &Kind(const levelitem_t *li) { return itemconfig->iteminfo[li->iteminfo]; }

float Distance(const float *a, const float *b) {
  float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return AAS_Length(d);
}

// Exact on purpose, with no tolerance: tracking compares an entity's origin with its old one this
// way, and the slightest movement means it is not at rest.
bool SameOrigin(const float *a, const float *b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// ---- The level item heap and list ----

void BotFreeLevelItemHeap() {
  BotMem_Free(levelitemheap);
  levelitemheap = nullptr;
  freelevelitems = nullptr;
  levelitems = nullptr;
  numlevelitems = 0;
}

// A setting below 1, or one too large for a block, leaves the heap empty.
void BotCreateLevelItemHeap() {
  BotFreeLevelItemHeap();
  int max = FloatToInt32(BotSetting_NumberOrDefault("max_levelitems", DEFAULT_MAX_LEVELITEMS));
  int64_t bytes = int64_t(max) * int64_t(sizeof(levelitem_t));
  if (max < 1 || bytes > INT_MAX / 2) return;
  levelitemheap = static_cast<levelitem_t *>(BotMem_AllocZeroed(int(bytes)));
  if (!levelitemheap) return;
  // Links all but the last record, whose next is already null from the zeroed allocation. With max
  // 3 the chain is 0, 1, 2, end.
  for (int i = 0; i < max - 1; ++i) levelitemheap[i].next = &levelitemheap[i + 1];
  freelevelitems = levelitemheap;
}

// A cleared record, or none after the message.
levelitem_t *BotLevelItemAlloc() {
  levelitem_t *li = freelevelitems;
  if (!li) {
    botImport.Print(PRT_FATAL, "out of level items\n");
    return nullptr;
  }
  // The successor has to be taken before the memset wipes the link.
  freelevelitems = li->next;
  memset(li, 0, sizeof(*li));
  return li;
}

// Overwrites the next link, so a record on the live list must be unlinked first. The record
// released last is the first to be handed out again.
void BotLevelItemRelease(levelitem_t *li) {
  li->next = freelevelitems;
  freelevelitems = li;
}

// New items go to the front, so searches meet the latest one first.
void BotLinkLevelItem(levelitem_t *li) {
  li->prev = nullptr;
  li->next = levelitems;
  if (levelitems) levelitems->prev = li;
  levelitems = li;
}

// A record without a predecessor is the head, so the list head moves on instead of a neighbour's
// link.
void BotUnlinkLevelItem(levelitem_t *li) {
  if (li->prev)
    li->prev->next = li->next;
  else
    levelitems = li->next;
  if (li->next) li->next->prev = li->prev;
}

void BotRemoveLevelItem(levelitem_t *li) {
  BotUnlinkLevelItem(li);
  BotLevelItemRelease(li);
}

// ---- Map locations and camp spots ----

void BotClearMapSpots() {
  // The head is advanced before the node is freed, as the link lives inside the node.
  while (maplocation_t *ml = maplocations) {
    maplocations = ml->next;
    BotMem_Free(ml);
  }
  while (campspot_t *cs = campspots) {
    campspots = cs->next;
    BotMem_Free(cs);
  }
}

void AddMapLocation(int ent) {
  auto *ml = static_cast<maplocation_t *>(BotMem_AllocZeroed(sizeof(maplocation_t)));
  if (!ml) return;
  AAS_MapEntityKeyVector(ent, "origin", ml->origin);
  AAS_MapEntityKeyString(ent, "message", ml->name, sizeof(ml->name));
  // Unlike a camp spot, a location in no area is kept, with area number 0.
  ml->areanum = AAS_PointAreaNum(ml->origin);
  ml->next = maplocations;
  maplocations = ml;
}

// False for a spot in no area, which is dropped.
bool AddCampSpot(int ent) {
  float origin[3];
  AAS_MapEntityKeyVector(ent, "origin", origin);
  int areanum = AAS_PointAreaNum(origin);
  // Tested before the allocation, so a dropped spot leaves nothing to free.
  if (!areanum) {
    botImport.Print(PRT_MESSAGE, "camp spot at %1.1f %1.1f %1.1f in solid\n", double(origin[0]),
                    double(origin[1]), double(origin[2]));
    return false;
  }
  auto *cs = static_cast<campspot_t *>(BotMem_AllocZeroed(sizeof(campspot_t)));
  if (!cs) return false;
  Vector_Copy(origin, cs->origin);
  cs->areanum = areanum;
  AAS_MapEntityKeyString(ent, "message", cs->name, sizeof(cs->name));
  AAS_MapEntityKeyFloat(ent, "range", &cs->range);
  AAS_MapEntityKeyFloat(ent, "weight", &cs->weight);
  AAS_MapEntityKeyFloat(ent, "wait", &cs->wait);
  AAS_MapEntityKeyFloat(ent, "random", &cs->random);
  cs->next = campspots;
  campspots = cs;
  return true;
}

void BotGatherMapSpots() {
  // Without this, a second map load would add its spots to those of the previous map.
  BotClearMapSpots();
  int numlocations = 0, numcampspots = 0;
  char classname[128];
  // Entity number 0 both starts the walk and ends it.
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    if (!AAS_MapEntityKeyString(ent, "classname", classname, sizeof(classname))) continue;
    if (!strcmp(classname, "target_location")) {
      AddMapLocation(ent);
      ++numlocations;
    } else if (!strcmp(classname, "info_camp")) {
      numcampspots += AddCampSpot(ent);
    }
  }
  if (botDeveloper) {
    botImport.Print(PRT_MESSAGE, "%d map locations\n", numlocations);
    botImport.Print(PRT_MESSAGE, "%d camp spots\n", numcampspots);
  }
}

// Flags, number and entity stay 0, so the goal does not count as an item goal. The box reaches 8
// units each way, 16 on a side.
void SpotGoal(const float *origin, int areanum, botgoal_t *goal) {
  memset(goal, 0, sizeof(*goal));
  Vector_Copy(origin, goal->origin);
  goal->areanum = areanum;
  for (int i = 0; i < 3; ++i) {
    goal->mins[i] = -SPOT_HALF_SIZE;
    goal->maxs[i] = SPOT_HALF_SIZE;
  }
}

// ---- Placing ----

int FindItemKind(const char *classname) {
  for (int i = 0; i < itemconfig->numiteminfo; ++i) {
    if (!strcmp(itemconfig->iteminfo[i].classname, classname)) return i;
  }
  return -1;
}

// Where several kinds share a model, the earliest in the configuration wins, so a tracked item may
// get another kind than the one it was dropped as.
int FindItemKindByModel(int modelindex) {
  for (int i = 0; i < itemconfig->numiteminfo; ++i) {
    if (itemconfig->iteminfo[i].modelindex == modelindex) return i;
  }
  return -1;
}

// For an item placed in the air: -1 when it hangs free and no jump pad
// launch reaches it, else the launch area (0 when it rests or swims).
int FloatingItemArea(const char *classname, const float *origin, const iteminfo_t &ii) {
  if (AAS_WorldContentsAt(origin) & CONTENTS_WATER_BIT) return 0;
  // The item's box is swept 32 units down to look for support.
  const float end[3] = {origin[0], origin[1], origin[2] - 32};
  botTrace_t trace;
  AAS_WorldBoxTrace(&trace, origin, ii.mins, ii.maxs, end, NO_ENTITY, 0x10001);
  // A fraction below 1 means the sweep hit something. A floor 20 units under the box stops it at
  // 20/32, or 0.625, and the item counts as resting.
  if (trace.fraction < 1) return 0;
  int areanum = AAS_JumpPadLaunchArea(origin, ii.mins, ii.maxs);
  BotLog_Printf("item %s reachable from jumppad area %d\r\n", classname, areanum);
  return areanum ? areanum : -1;
}

void ReadItemFlags(int ent, const char *classname, levelitem_t *li) {
  const struct {
    const char *key;
    int32_t flag;
  } keys[] = {{"notfree", IFL_NOTFREE},
              {"notteam", IFL_NOTTEAM},
              {"notsingle", IFL_NOTSINGLE},
              {"notbot", IFL_NOTBOT}};
  for (const auto &k : keys) {
    int value;
    AAS_MapEntityKeyInt(ent, k.key, &value);
    if (value) li->flags |= k.flag;
  }
  // Only roam items get a weight from the map; for others it stays 0 from the cleared record, and
  // the goal choice does not read it.
  if (!strcmp(classname, "item_botroam")) {
    li->flags |= IFL_ROAM;
    AAS_MapEntityKeyFloat(ent, "weight", &li->weight);
  }
}

void ReportAt(const char *format, const char *classname, const float *origin) {
  botImport.Print(PRT_MESSAGE, format, classname, double(origin[0]), double(origin[1]),
                  double(origin[2]));
}

// False when placing has to stop.
bool PlaceItem(int ent, const char *classname) {
  int spawnflags;
  AAS_MapEntityKeyInt(ent, "spawnflags", &spawnflags);
  int kind = FindItemKind(classname);
  // Entities that are no items, such as lights or triggers, come through here too, so an unknown
  // class is logged and the walk goes on.
  if (kind < 0) {
    BotLog_Printf("entity %s unknown item\r\n", classname);
    return true;
  }
  float origin[3];
  if (!AAS_MapEntityKeyVector(ent, "origin", origin)) {
    botImport.Print(PRT_ERROR, "item %s without origin\n", classname);
    return true;
  }
  const iteminfo_t &ii = itemconfig->iteminfo[kind];
  // Bit 1 of the spawn flags leaves the item where the map has it; without the bit it is settled
  // on the floor further down.
  int padarea = spawnflags & 1 ? FloatingItemArea(classname, origin, ii) : 0;
  if (padarea < 0) return true;
  // Taken only after every reason to skip the entity has been tested, so no early return loses a
  // record.
  levelitem_t *li = BotLevelItemAlloc();
  if (!li) return false;
  // Numbering starts at 1, so the placed items hold 1 up to numlevelitems.
  li->number = ++numlevelitems;
  ReadItemFlags(ent, classname, li);
  if (!(spawnflags & 1) && !AAS_SettleOnFloor(origin, ii.mins, ii.maxs))
    ReportAt("%s in solid at (%1.1f %1.1f %1.1f)\n", classname, origin);
  li->iteminfo = kind;
  // Copied only now because settling may have moved the origin.
  Vector_Copy(origin, li->origin);
  // For an item reached by a jump pad the goal area is where the launch starts, while the goal
  // origin stays at the item in the air.
  if (padarea) {
    li->goalareanum = padarea;
    Vector_Copy(origin, li->goalorigin);
  } else {
    // An unreachable item is kept with goal area 0. The goal choice passes over it, but it can
    // still claim its entity, which would otherwise be tracked as a dropped item.
    li->goalareanum = AAS_BestReachableArea(origin, ii.mins, ii.maxs, li->goalorigin);
    if (!li->goalareanum)
      ReportAt("%s not reachable for bots at (%1.1f %1.1f %1.1f)\n", classname, origin);
  }
  BotLinkLevelItem(li);
  return true;
}

// ---- Tracking ----

void MoveLevelItem(levelitem_t *li, const float *origin) {
  const iteminfo_t &ii = Kind(li);
  Vector_Copy(origin, li->origin);
  li->goalareanum = AAS_BestReachableArea(origin, ii.mins, ii.maxs, li->goalorigin);
}

void UpdateLinkedItem(levelitem_t *li, const navEntityInfo_t &info) {
  // An item that has not moved keeps its goal area, which saves a new area search for each resting
  // entity on every update.
  if (!SameOrigin(li->origin, info.origin)) MoveLevelItem(li, info.origin);
}

void ExpireTrackedItems() {
  float now = AAS_NavClock();
  for (levelitem_t *li = levelitems, *next; li; li = next) {
    // Saved first, because removing the item reuses its next link for the free list.
    next = li->next;
    // A timeout of 0 marks a placed item, which does not expire.
    if (li->timeout && li->timeout < now) BotRemoveLevelItem(li);
  }
}

// An unlinked item of the model near the origin, in this game type.
levelitem_t *NearbyUnlinkedItem(int modelindex, const float *origin) {
  // Takes the first match in list order, not the closest one. Items already linked are passed
  // over, so two entities side by side cannot share a record.
  for (levelitem_t *li = levelitems; li; li = li->next) {
    if (li->entitynum || !BotItemInGameType(li)) continue;
    if (Kind(li).modelindex != modelindex) continue;
    if (Distance(li->origin, origin) < MATCH_DISTANCE) return li;
  }
  return nullptr;
}

void TrackNewItem(const navEntityInfo_t &info) {
  int kind = FindItemKindByModel(info.modelindex);
  if (kind < 0) return;
  levelitem_t *li = BotLevelItemAlloc();
  if (!li) return;
  li->entitynum = info.number;
  // Keeps clear of the placed numbers: with 40 placed items, entity 70 becomes item 110.
  li->number = numlevelitems + info.number;
  li->iteminfo = kind;
  MoveLevelItem(li, info.origin);
  // An item lying in a jump pad's area is not tracked. The record was not linked yet, so it goes
  // straight back to the free list.
  if (AAS_AreaHasJumpPad(li->goalareanum)) {
    BotLevelItemRelease(li);
    return;
  }
  // Set once and not extended by later sightings. An item first seen at 100 goes once the clock
  // passes 130; if its entity still lies there, the same update adds it anew.
  li->timeout = AAS_NavClock() + TRACKED_LIFE;
  BotLinkLevelItem(li);
}

// The entity's linked item. One whose kind has another model loses the
// link: a placed item stays where the map put it, a tracked item, which has
// no place of its own, goes.
levelitem_t *LinkedItem(const navEntityInfo_t &info) {
  for (levelitem_t *li = levelitems; li; li = li->next) {
    if (li->entitynum != info.number) continue;
    if (Kind(li).modelindex == info.modelindex) return li;
    li->entitynum = 0;
    if (li->timeout) BotRemoveLevelItem(li);
    // The walk must end here, since the record may just have been released and its next link then
    // belongs to the free list.
    return nullptr;
  }
  return nullptr;
}

void TrackEntity(const navEntityInfo_t &info) {
  // An existing link comes first, then a free item close by, and a new record only when both fail;
  // any other order could give one entity two records.
  levelitem_t *li = LinkedItem(info);
  if (!li) li = NearbyUnlinkedItem(info.modelindex, info.origin);
  if (!li) {
    TrackNewItem(info);
    return;
  }
  li->entitynum = info.number;
  UpdateLinkedItem(li, info);
}

}  // namespace

// ---- Shared with the goal states and the goal choice ----

levelitem_t *BotLevelItems() { return levelitems; }

levelitem_t *BotLevelItemByNumber(int number) {
  for (levelitem_t *li = levelitems; li; li = li->next) {
    if (li->number == number) return li;
  }
  return nullptr;
}

bool BotItemInGameType(const levelitem_t *li) {
  // Single player is tested before the team range, and every game type that is neither falls
  // through to the free-for-all flag.
  if (gametype == GAMETYPE_SINGLE) return !(li->flags & IFL_NOTSINGLE);
  if (gametype >= GAMETYPE_TEAM) return !(li->flags & IFL_NOTTEAM);
  return !(li->flags & IFL_NOTFREE);
}

float BotDroppedWeight() { return droppedweight ? droppedweight->value : 0; }

itemconfig_t *BotReadItemConfig(const char *filename) {
  int max = Limit("max_iteminfo", DEFAULT_MAX_ITEMINFO);
  Source_SetRootFolder("botfiles");
  scriptSource_t *source = Source_OpenFile(filename);
  if (!source) {
    botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
    return nullptr;
  }
  itemconfig_t *config = AllocConfig(max);
  // The allocation may have failed, in which case nothing is read; the source is closed either way
  // before the result is looked at.
  bool read = config && ReadEntries(source, config, max);
  Source_Close(source);
  if (!read) {
    BotMem_Free(config);
    return nullptr;
  }
  // An empty configuration is still a success and is returned.
  if (!config->numiteminfo) botImport.Print(PRT_WARNING, "no item info loaded\n");
  botImport.Print(PRT_MESSAGE, "loaded %s\n", filename);
  return config;
}

void BotMatchLevelItemEntity(levelitem_t *li) {
  if (!itemconfig || !aasworld.entities) return;
  int modelindex = Kind(li).modelindex;
  for (int ent = 0; ent < aasworld.maxentities; ++ent) {
    const navEntityInfo_t &info = aasworld.entities[ent].i;
    if (!info.valid || info.type != 2 || info.modelindex != modelindex) continue;
    // Entities still in motion are passed over, as they are in tracking.
    if (!SameOrigin(info.origin, info.oldOrigin)) continue;
    if (Distance(li->origin, info.origin) < MATCH_DISTANCE) {
      // The first match in entity order is taken; without one the item's link stays as it was.
      li->entitynum = ent;
      return;
    }
  }
}

// ---- Library set-up and shut-down ----

int BotGoalSetUp() {
  gametype = FloatToInt32(BotSetting_NumberOrDefault("g_gametype", "0"));
  itemconfig = BotReadItemConfig(BotSetting_StringOrDefault("itemconfig", "items.c"));
  if (!itemconfig) {
    botImport.Print(PRT_FATAL, "couldn't load item config\n");
    return BOTLIB_NO_ITEM_CONFIG;
  }
  droppedweight = BotSetting_FindOrAdd("droppedweight", "1000");
  return BOTLIB_OK;
}

void BotGoalShutDown() {
  BotDestroyAllGoalStates();
  BotMem_Free(itemconfig);
  itemconfig = nullptr;
  BotFreeLevelItemHeap();
  BotClearMapSpots();
  droppedweight = nullptr;
}

// ---- Export slots ----

void BotPlaceLevelItems() {
  BotGatherMapSpots();
  BotCreateLevelItemHeap();
  // The spots and the empty heap are already renewed at this point, so even a map without
  // navigation data does not keep the last map's items.
  if (!itemconfig || !AAS_IsDataLoaded()) return;
  for (int i = 0; i < itemconfig->numiteminfo; ++i) {
    // Tracking ignores entities with model 0, so no item of such a kind gets linked there.
    if (!itemconfig->iteminfo[i].modelindex)
      BotLog_Printf("item %s has modelindex 0\n", itemconfig->iteminfo[i].classname);
  }
  char classname[128];
  for (int ent = AAS_MapEntityAfter(0); ent; ent = AAS_MapEntityAfter(ent)) {
    if (!AAS_MapEntityKeyString(ent, "classname", classname, sizeof(classname))) continue;
    // Stops when the heap has run out, and the closing count is then not printed.
    if (!PlaceItem(ent, classname)) return;
  }
  botImport.Print(PRT_MESSAGE, "found %d level items\n", numlevelitems);
}

// Only entities updated in this frame count: the table keeps the last
// state of the others, which may be long gone.
void BotTrackEntityItems() {
  // Comes before the checks, so old items expire even when no entities are available.
  ExpireTrackedItems();
  if (!itemconfig || !aasworld.entities) return;
  for (int ent = 0; ent < aasworld.maxentities; ++ent) {
    const navEntityInfo_t &info = aasworld.entities[ent].i;
    if (!info.valid || info.type != 2 || !info.modelindex) continue;
    if (!SameOrigin(info.origin, info.oldOrigin)) continue;
    TrackEntity(info);
  }
}

void BotLevelItemName(int number, void *buffer, int size) {
  if (!itemconfig || !buffer || size < 1) return;
  const levelitem_t *li = BotLevelItemByNumber(number);
  // An unknown number yields an empty string, whereas without a configuration the buffer is left
  // untouched.
  Orv_strncpyz(static_cast<char *>(buffer), li ? Kind(li).name : "", size);
}

int BotFindLevelItemGoal(int start, const char *name, void *goalOut) {
  if (!itemconfig || !name || !goalOut) return -1;
  levelitem_t *li = levelitems;
  // A negative start begins at the head of the list. Passing the returned number back in continues
  // behind that item, so repeated calls visit all items of one name; if that item has gone
  // meanwhile, the search ends with -1.
  if (start >= 0) {
    const levelitem_t *from = BotLevelItemByNumber(start);
    if (!from) return -1;
    li = from->next;
  }
  for (; li; li = li->next) {
    if (!BotItemInGameType(li) || (li->flags & IFL_NOTBOT)) continue;
    const iteminfo_t &ii = Kind(li);
    if (Orv_stricmp(ii.name, name)) continue;
    auto *goal = static_cast<botgoal_t *>(goalOut);
    memset(goal, 0, sizeof(*goal));
    goal->areanum = li->goalareanum;
    Vector_Copy(li->goalorigin, goal->origin);
    Vector_Copy(ii.mins, goal->mins);
    Vector_Copy(ii.maxs, goal->maxs);
    goal->entitynum = li->entitynum;
    goal->number = li->number;
    // A timeout is what tells a dropped item from a placed one.
    goal->flags = li->timeout ? GFL_ITEM | GFL_DROPPED : GFL_ITEM;
    goal->iteminfo = li->iteminfo;
    return li->number;
  }
  return -1;
}

int BotFindMapLocationGoal(const char *name, void *goal) {
  if (!name || !goal) return 0;
  for (const maplocation_t *ml = maplocations; ml; ml = ml->next) {
    if (Orv_stricmp(ml->name, name)) continue;
    SpotGoal(ml->origin, ml->areanum, static_cast<botgoal_t *>(goal));
    return 1;
  }
  return 0;
}

// The number counts the spots already handed out, and the result is the number for the next call.
// With two spots, calls with 0, 1 and 2 return 1, 2 and 0, the 0 ending the walk.
int BotCampSpotGoalAfter(int num, void *goal) {
  if (!goal) return 0;
  if (num < 0) num = 0;
  const campspot_t *cs = campspots;
  for (int i = 0; cs && i < num; ++i) cs = cs->next;
  if (!cs) return 0;
  SpotGoal(cs->origin, cs->areanum, static_cast<botgoal_t *>(goal));
  return num + 1;
}
