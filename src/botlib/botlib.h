// The bot library's interface to the engine: the engine's import table, the
// library's export table and the call that exchanges them. Shared by the
// server, which fills the imports, and the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/types.h"

inline constexpr int BOTLIB_API_VERSION = 2;
inline constexpr int BOTLIB_EXPORT_SLOTS = 134;
// No operation takes more than 13 arguments.
inline constexpr int BOTLIB_MAX_ARGS = 13;

// Print types of import slot 0.
enum botPrintType_t {
  PRT_MESSAGE = 1,
  PRT_WARNING = 2,
  PRT_ERROR = 3,
  PRT_FATAL = 4,
  PRT_EXIT = 5
};

// A box trace as the library reads it: 84 bytes.
struct botTrace_t {
  int32_t allsolid;
  int32_t startsolid;
  float fraction;
  float endpos[3];
  float planeNormal[3];
  float planeDist;
  uint8_t planeType;
  uint8_t planeSignbits;
  uint8_t pad[2];  // never written
  float exp_dist;
  int32_t sidenum;
  char surfaceName[16];  // never written
  int32_t surfaceFlags;
  int32_t surfaceValue;
  int32_t contents;
  int32_t entityNum;
};
static_assert(offsetof(botTrace_t, allsolid) == 0);
static_assert(offsetof(botTrace_t, startsolid) == 4);
static_assert(offsetof(botTrace_t, fraction) == 8);
static_assert(offsetof(botTrace_t, endpos) == 12);
static_assert(offsetof(botTrace_t, planeNormal) == 24);
static_assert(offsetof(botTrace_t, planeDist) == 36);
static_assert(offsetof(botTrace_t, planeType) == 40);
static_assert(offsetof(botTrace_t, planeSignbits) == 41);
static_assert(offsetof(botTrace_t, exp_dist) == 44);
static_assert(offsetof(botTrace_t, sidenum) == 48);
static_assert(offsetof(botTrace_t, surfaceName) == 52);
static_assert(offsetof(botTrace_t, surfaceFlags) == 68);
static_assert(offsetof(botTrace_t, surfaceValue) == 72);
static_assert(offsetof(botTrace_t, contents) == 76);
static_assert(offsetof(botTrace_t, entityNum) == 80);
static_assert(sizeof(botTrace_t) == 84);

// The engine's services to the library, in slot order.
struct serverBotImports_t {
  void (*Print)(int type, const char *fmt, ...) XORM_PRINTF(2, 3);
  void (*Trace)(botTrace_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                const vec3_t end, int passEntity, int contentMask);
  void (*EntityTrace)(botTrace_t *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                      const vec3_t end, int entityNum, int contentMask);
  int (*PointContents)(const vec3_t point);
  int (*InPVS)(const vec3_t a, const vec3_t b);
  const char *(*EntityString)();
  void (*ModelBounds)(int model, const vec3_t angles, vec3_t mins, vec3_t maxs, vec3_t origin);
  void (*ClientCommand)(int clientNum, const char *text);
  void *(*Alloc)(int size);
  void (*Free)(void *block);
  int (*AvailableMemory)();
  void *(*HunkAlloc)(int size);
  int (*FOpenFile)(const char *path, int32_t *handle, int mode);
  int (*Read)(void *buffer, int length, int32_t handle);
  int (*Write)(const void *buffer, int length, int32_t handle);
  void (*Close)(int32_t handle);
  int (*Seek)(int32_t handle, int offset, int origin);
  int (*AddDebugLine)();
  void (*RemoveDebugLine)(int line);
  void (*ShowDebugLine)(int line, const vec3_t start, const vec3_t end, int color);
  int (*AddDebugPolygon)(int color, int numPoints, const vec3_t *points);
  void (*RemoveDebugPolygon)(int polygon);
  int (*Milliseconds)();
};
static_assert(sizeof(serverBotImports_t) == 23 * sizeof(void *));

// One operation of the library. Its arguments arrive as pointer-sized words
// in the order of the operation: integers, engine pointers, and floats as
// their 32-bit patterns. The result is an integer or a float's pattern.
using botLibOperation_t = intptr_t (*)(const intptr_t *args);

// The library's operations, by slot number.
struct botLibraryExports_t {
  botLibOperation_t slots[BOTLIB_EXPORT_SLOTS];
};

// Export slots the server calls itself.
enum botLibSlot_t {
  BOTLIB_SLOT_START = 121,
  BOTLIB_SLOT_STOP = 122,
  BOTLIB_SLOT_STORE_SETTING = 123,
  BOTLIB_SLOT_DEBUG_TEST = 133
};

// Result codes of the library's entries.
enum botLibResult_t {
  BOTLIB_OK = 0,
  BOTLIB_NOT_SET_UP = 1,
  BOTLIB_BAD_ENTITY = 2,
  BOTLIB_NO_ITEM_WEIGHTS = 9,
  BOTLIB_NO_ITEM_CONFIG = 10,
  BOTLIB_NO_WEAPON_WEIGHTS = 11,
  BOTLIB_NO_WEAPON_CONFIG = 12
};

// The kinds of bot state whose weights read a module's inventory.
enum botStateKind_t { BOT_STATE_WEAPON = 1, BOT_STATE_GOAL = 2 };

// How many bytes of a module's inventory the state's weights read: 4 x (the
// largest inventory index + 1); 0 for a bad handle or a state without
// weights. Prints nothing.
int64_t BotLib_InventoryBytes(int kind, int handle);

// Copies the imports and returns the library's export table, or NULL (with
// a message through the imports) for an interface version other than 2.
botLibraryExports_t *BotLib_ExchangeTables(int apiVersion, const serverBotImports_t *imports);
