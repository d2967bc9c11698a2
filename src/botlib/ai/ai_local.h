// The bot intelligence's own records and helpers, shared by its files and
// read by its tests: loaded characters and the per-client input records.
#pragma once

#include <cstdint>

#include "botlib/ai/ai.h"
#include "botlib/botlib_local.h"

// ---- Characters ----

inline constexpr int MAX_CHARACTERISTICS = 80;
inline constexpr int MAX_CHARACTERS = 128;
inline constexpr int MAX_CHARACTER_FILENAME = 64;
inline constexpr const char *DEFAULT_CHARACTER = "bots/default_c.c";

enum : uint8_t { CT_UNSET = 0, CT_INTEGER = 1, CT_FLOAT = 2, CT_STRING = 3 };

struct characteristic_t {
  uint8_t type;
  union {
    int32_t integer;
    float real;
    char *string;  // owned by the character
  } value;
};

struct botchar_t {
  char filename[MAX_CHARACTER_FILENAME];
  float skill;
  int32_t useCount;
  int32_t releaseTime;  // library clock (ms) when the use count last fell to 0
  characteristic_t c[MAX_CHARACTERISTICS];
};

// The character behind a handle 1..128, or none after the handle messages.
botchar_t *BotCharacterByHandle(int handle);
// Reads one skill block of a file: a negative skill takes the first block.
botchar_t *BotReadCharacterSkill(const char *filename, float skill);
// Frees a record's strings; the record itself with them.
void BotCharacterFreeStringValues(botchar_t *ch);
void BotFreeCharacter(botchar_t *ch);
// Frees the record and empties its slot, whatever its use count.
void BotDiscardCharacter(int handle);
// The character in a slot without any message: for the tests.
botchar_t *BotCharacterSlot(int handle);

// ---- Elementary actions ----

// The client's input record, or none for a client outside "maxclients" or
// while no records exist.
actioninput_t *BotInputRecord(int client);
// The walk bit, set by the movement code alone.
void BotInputWalk(int client);

// ---- Fuzzy weights ----

inline constexpr int MAX_WEIGHTS = 128;
inline constexpr int MAX_WEIGHT_FILES = 128;
inline constexpr int MAX_SWITCH_DEPTH = 64;
inline constexpr int32_t WT_DEFAULT_CASE = 999999;

enum : int32_t { WT_PLAIN = 0, WT_BALANCE = 1 };

struct fuzzynode_t {
  int32_t inventory;  // the index the owning switch tests
  int32_t value;      // the case's value; WT_DEFAULT_CASE for a default
  int32_t type;       // WT_PLAIN or WT_BALANCE
  float weight;
  float minweight, maxweight;  // the balance range
  fuzzynode_t *child;          // a nested switch's first case
  fuzzynode_t *next;           // the switch's next case
};

struct weightentry_t {
  char *name;
  fuzzynode_t *firstNode;
};

struct fuzzyWeightSet_t {
  int32_t numweights;
  weightentry_t weights[MAX_WEIGHTS];
  char filename[64];
  int32_t cached;             // held by the file cache, which alone frees it
  int32_t maxInventoryIndex;  // the largest index evaluation reads; -1 for none
};

fuzzyWeightSet_t *BotReadWeightFile(const char *filename);
// Frees a set the cache does not hold.
void BotReleaseWeightConfig(fuzzyWeightSet_t *set);
// Frees the set whatever holds it, and drops it from the cache.
void BotDiscardWeightConfig(fuzzyWeightSet_t *set);
int BotWeightIndexByName(const fuzzyWeightSet_t *set, const char *name);
// The inventory must hold set->maxInventoryIndex + 1 entries.
float BotEvalWeight(const int32_t *inventory, const fuzzyWeightSet_t *set, int index);
float BotEvalWeightRandom(const int32_t *inventory, const fuzzyWeightSet_t *set, int index);
void BotMutateWeightConfig(fuzzyWeightSet_t *set);
void BotCrossWeightConfigs(const fuzzyWeightSet_t *a, const fuzzyWeightSet_t *b,
                           fuzzyWeightSet_t *child);
void BotScaleNamedWeight(fuzzyWeightSet_t *set, const char *name, float scale);
void BotScaleWeightBalanceRanges(fuzzyWeightSet_t *set, float scale);

// ---- Shared helpers ----

// (rand AND 0x7fff) / 32767: one draw of the platform's generator.
float BotRandom();
// The setting "bot_reloadcharacters" as an integer: files are read afresh
// for each request instead of shared through the caches.
bool BotReloading();

// A float's whole part toward zero as a defined 32-bit integer: 0 for
// not-a-number, the nearest end of the range beyond it.
int32_t FloatToInt32(float value);
// A zone copy of the text; none when no memory is given.
char *BotCopyString(const char *text);

// ---- Items, level items and goal states ----

inline constexpr int MAX_GOAL_STATES = 64;
inline constexpr int MAX_GOALSTACK = 8;  // entries 1..7 are used
inline constexpr int MAX_AVOIDGOALS = 256;
inline constexpr int AVOIDGOAL_HASH_SIZE = 512;  // a power of two, twice the entries
inline constexpr int GAMETYPE_SINGLE = 2;
inline constexpr int GAMETYPE_TEAM = 3;  // and above

// Goal flags.
enum : int32_t { GFL_ITEM = 1, GFL_ROAM = 2, GFL_DROPPED = 4 };
// Level item flags: the game types an item is left out of, and kinds.
enum : int32_t {
  IFL_NOTFREE = 1,
  IFL_NOTTEAM = 2,
  IFL_NOTSINGLE = 4,
  IFL_NOTBOT = 8,
  IFL_ROAM = 16
};

struct iteminfo_t {
  char classname[32];  // the map entity class
  char name[80];       // display name
  char model[80];
  int32_t modelindex;  // 0: never recognised in the world
  int32_t type;        // kept for the game module
  int32_t index;       // kept for the game module
  float respawntime;
  float mins[3], maxs[3];
  int32_t number;  // position in the configuration
};

struct itemconfig_t {
  int32_t numiteminfo;
  iteminfo_t *iteminfo;
};

struct levelitem_t {
  int32_t number;    // placed 1, 2, ...; tracked: placed count + entity number
  int32_t iteminfo;  // index into the item configuration
  int32_t flags;     // IFL_ bits
  float weight;      // roam weight
  float origin[3];
  int32_t goalareanum;  // 0 when no area reaches the item
  float goalorigin[3];
  int32_t entitynum;  // the linked world entity, 0 when none
  float timeout;      // navigation clock; 0 for placed items
  levelitem_t *prev, *next;
};

// The loaded item configuration, none before the set-up or after a failure.
extern itemconfig_t *itemconfig;
// The level item list, newest first.
levelitem_t *BotLevelItems();
levelitem_t *BotLevelItemByNumber(int number);
// Whether the item exists in the game type read at the set-up.
bool BotItemInGameType(const levelitem_t *li);
// The number of the library setting "droppedweight".
float BotDroppedWeight();
itemconfig_t *BotReadItemConfig(const char *filename);
void BotMatchLevelItemEntity(levelitem_t *li);

struct goalstate_t {
  fuzzyWeightSet_t *itemweightconfig;
  int32_t *itemweightindex;  // per item kind; -1 without a weight
  int32_t client;
  int32_t lastreachabilityarea;
  botgoal_t goalstack[MAX_GOALSTACK];
  int32_t goalstacktop;  // 0 when empty
  int32_t avoidgoals[MAX_AVOIDGOALS];
  float avoidgoaltimes[MAX_AVOIDGOALS];
  // The entry of each non-zero level item number, as entry + 1 (0 empty),
  // by linear probing: a number has at most one entry.
  int16_t avoidgoalhash[AVOIDGOAL_HASH_SIZE];
};

// The state behind a handle 1..64, or none after the handle messages.
goalstate_t *BotGoalStateByHandle(int handle);
// The same without any message: none for a bad handle.
goalstate_t *BotGoalStateSlot(int handle);
// Makes the level item an avoid goal for the duration from now on.
void BotPutAvoidGoal(goalstate_t *gs, int number, float duration);
// The weight index of each item kind by class name, -1 without one.
int32_t *BotItemWeightIndexTable(const fuzzyWeightSet_t *set, const itemconfig_t *config);
void BotDestroyAllGoalStates();

// ---- Genetic selection ----

// One index of the rankings by roulette: in proportion to the rankings that
// are not negative, or the first of them from a random start when none is
// above 0.
int BotRouletteSelection(int count, const float *rankings);

// ---- Movement ----

struct navReach_t;

inline constexpr int MAX_MOVESTATES = 64;
inline constexpr int MAX_AVOIDSPOTS = 32;
inline constexpr int MAX_MOVER_MODELS = 256;

// Move flags; the game sets some of them through its move input.
enum : int32_t {
  MFL_BARRIERJUMP = 0x1,
  MFL_ONGROUND = 0x2,
  MFL_SWIMMING = 0x4,
  MFL_AGAINSTLADDER = 0x8,
  MFL_WATERJUMP = 0x10,
  MFL_TELEPORTED = 0x20,
  MFL_GRAPPLEPULL = 0x40,
  MFL_ACTIVEGRAPPLE = 0x80,
  MFL_GRAPPLERESET = 0x100,
  MFL_WALK = 0x200
};

// Result flags of a movement step.
enum : int32_t {
  MRF_MOVEMENTVIEW = 0x1,
  MRF_SWIMVIEW = 0x2,
  MRF_WAITING = 0x4,
  MRF_VIEWSET = 0x8,
  MRF_WEAPON = 0x10,
  MRF_ONOBSTACLE = 0x20,
  MRF_ONBOBBING = 0x40,
  MRF_ONELEVATOR = 0x80,
  MRF_AVOIDSPOT = 0x100
};

// Result types: why the movement waits or fails.
enum : int32_t { MRT_ELEVATOR_UP = 1, MRT_WAIT_BOBBING = 2, MRT_NO_AREA = 8 };

// The mover model table's kinds of inline model.
enum : uint8_t {
  MOVER_NONE = 0,
  MOVER_ELEVATOR = 1,
  MOVER_BOBBING = 2,
  MOVER_DOOR = 3,
  MOVER_STATIC = 4
};

// Entity numbers of traces: the world and nothing.
inline constexpr int TRACE_WORLD = 1022;
inline constexpr int TRACE_NOTHING = 1023;

struct moveavoid_t {
  float origin[3];
  float radius;
  int32_t type;  // 1 rules a reachability out at once; 0 is never stored
};

struct movestate_t {
  float origin[3];
  float velocity[3];
  float viewoffset[3];
  int32_t entitynum;
  int32_t client;
  float thinktime;
  int32_t presencetype;
  float viewangles[3];
  int32_t areanum;
  int32_t lastareanum;
  int32_t lastgoalareanum;
  int32_t lastreachnum;
  float lastorigin[3];
  int32_t reachareanum;  // where the current reachability was chosen
  int32_t moveflags;
  int32_t jumpreach;  // the reachability of a jump under way, 0 none
  float grapplevisible_time;
  float lastgrappledist;
  float reachability_time;  // the navigation clock when the reachability is given up
  int32_t avoidreach;
  float avoidreachtime;
  int32_t avoidreachtries;
  moveavoid_t avoidspots[MAX_AVOIDSPOTS];
  int32_t numavoidspots;
};

// The movement settings, kept from the set-up and read live.
struct moveSettings_t {
  botSetting_t *step, *maxbarrier, *gravity;
  botSetting_t *rocketlauncher, *bfg10k, *grapple, *missiletype;
  botSetting_t *offhandgrapple, *grappleon, *grappleoff;
};
extern moveSettings_t moveSettings;
// A setting's number, truncated toward zero where it names a weapon or type.
float BotMoveSetting(const botSetting_t *setting);
int BotMoveSettingInt(const botSetting_t *setting);

// The state behind a handle 1..64, or none after the handle messages.
movestate_t *BotMoveStateByHandle(int handle);
// The kind of an inline model by the mover model table; none outside 0..255.
int BotMoverKind(int model);

// The reachability area for a point, searching around it when the point
// lies in none; 0 when no line around it meets an area.
int BotNearestReachableArea(const float *point);
int BotTravelAllowed(const navReach_t *reach, int travelflags);
// The best reachability out of the area toward the goal, 0 when none.
// flags (may be none) collects MRF_AVOIDSPOT.
int BotBestReachToGoal(const float *origin, int areanum, int lastgoalareanum, int lastareanum,
                       int avoidreach, float avoidreachtime, int avoidreachtries,
                       const botgoal_t *goal, int travelflags, const moveavoid_t *spots,
                       int numspots, int *flags);
int BotReachNearAvoidSpot(const float *origin, const navReach_t *reach, const moveavoid_t *spots,
                          int numspots);
float BotSegmentDistanceSquared(const float *point, const float *start, const float *end);
float BotAngleDifference(float a, float b);
void BotNoteAvoidReach(movestate_t *ms, int reachnum, float seconds);
// Seconds a reachability of the kind may take before it is given up.
float BotReachTimeout(const navReach_t *reach);
moveresult_t BotMoveWithinGoalArea(movestate_t *ms, const botgoal_t *goal);

// Travel handlers: a run handler on the ground, in water or at a ladder; a
// finish handler in the air.
using travelHandler_t = moveresult_t (*)(movestate_t *ms, const navReach_t *reach);
struct travelHandlers_t {
  travelHandler_t run;
  travelHandler_t finish;  // none: the result stays cleared
};
// The handlers of a travel type without team bits; none for a type that
// has no handler.
const travelHandlers_t *BotTravelHandlers(int traveltype);

// The horizontal direction from the bot to the point; returns the distance.
float BotHorizontalDirTo(const movestate_t *ms, const float *point, float *dir);
// A direction moved along: the move action and the result's direction.
void BotMoveAlong(const movestate_t *ms, const float *dir, float speed, moveresult_t *result);
void BotDetectBlocker(movestate_t *ms, const float *dir, int checkbottom, moveresult_t *result);
int BotTryBarrierJump(movestate_t *ms, const float *dir, float speed);
float BotDropGapDistance(const float *origin, const float *hordir, int entnum);
int BotAirSteer(const float *origin, const float *velocity, const float *target, float *dir,
                float *speed);

moveresult_t BotRunReachWalk(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachCrouch(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachBarrierJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachBarrierJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachLadder(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachWalkOffLedge(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachWalkOffLedge(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachSwim(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachWaterJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachWaterJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachTeleport(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachJumpPad(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachJumpPad(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachElevator(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachElevator(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachFuncBob(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachFuncBob(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachGrapple(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachRocketJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotRunReachBfgJump(movestate_t *ms, const navReach_t *reach);
moveresult_t BotEndReachWeaponJump(movestate_t *ms, const navReach_t *reach);
// Ends a grapple that the current reachability no longer uses.
void BotReleaseGrapple(movestate_t *ms);

// Movers and the grapple.
int BotStandsOnMover(const float *origin, int entnum, const navReach_t *reach);
// The middle of the reachability's mover at the height of its start.
void BotMoverBaseCenter(const navReach_t *reach, float *point);
// A bobbing platform's two end positions on its axis and its middle now.
void BotFuncBobStartEnd(const navReach_t *reach, float *start, float *end, float *origin);
// 0 no grapple, 1 a grapple hook flying, 2 the grapple pulling.
int BotGrappleStatus(const movestate_t *ms);

// Adds the segment to the distance walked, the target the point where the
// look-ahead is reached (1) or the segment's end (0).
int BotAdvanceAlongSegment(const float *start, const float *end, float lookahead, float *sum,
                           float *target);
