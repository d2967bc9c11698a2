// The game state the client keeps from the server and hands to the
// client-game module whole: its layout is part of the module interface.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int MAX_GAMESTATE_STRINGS = 1024;  // one offset per configstring
inline constexpr int MAX_GAMESTATE_CHARS = 16000;

struct gamestate_t {
  int32_t stringOffsets[MAX_GAMESTATE_STRINGS];  // into stringData; 0 = empty
  char stringData[MAX_GAMESTATE_CHARS];
  int32_t dataCount;  // bytes of stringData in use
};
static_assert(sizeof(gamestate_t) == 20100);
static_assert(offsetof(gamestate_t, stringData) == 4096);
static_assert(offsetof(gamestate_t, dataCount) == 20096);
