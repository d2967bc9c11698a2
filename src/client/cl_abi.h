// The game state the client keeps from the server and hands to the
// client-game module whole: its layout is part of the module interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cgame_abi.h"

inline constexpr int MAX_GAMESTATE_STRINGS =
    CG_MAX_GAMESTATE_STRINGS;  // one offset per configstring
inline constexpr int MAX_GAMESTATE_CHARS = CG_MAX_GAMESTATE_CHARS;
