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
// Makes the level item an avoid goal for the duration from now on.
void BotPutAvoidGoal(goalstate_t *gs, int number, float duration);
// The weight index of each item kind by class name, -1 without one.
int32_t *BotItemWeightIndexTable(const fuzzyWeightSet_t *set, const itemconfig_t *config);
void BotDestroyAllGoalStates();
