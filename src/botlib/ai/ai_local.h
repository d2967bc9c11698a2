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

// ---- Shared helpers ----

// A float's whole part toward zero as a defined 32-bit integer: 0 for
// not-a-number, the nearest end of the range beyond it.
int32_t FloatToInt32(float value);
// A zone copy of the text; none when no memory is given.
char *BotCopyString(const char *text);
