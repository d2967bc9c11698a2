// Basic types and limits shared by every subsystem and by the records that
// game modules and files see.
#pragma once

#include <cstddef>
#include <cstdint>

using byte = uint8_t;
using vec_t = float;
using vec2_t = vec_t[2];
using vec3_t = vec_t[3];
using vec4_t = vec_t[4];

inline constexpr int MAX_STRING_CHARS = 1024;   // a command or info string
inline constexpr int BIG_INFO_STRING = 8192;    // the big info string form
inline constexpr int MAX_STRING_TOKENS = 1024;  // tokens of one command line
inline constexpr int MAX_OSPATH = 256;          // host file names
inline constexpr int MAX_CVAR_VALUE_STRING = 256;
inline constexpr int MAX_PRINT_MSG = 8192;      // one formatted print

// Codes of Com_Raise.
enum errorCode_t : int {
  ERROR_FATAL = 0,              // shut everything down and end the process
  ERROR_DROP = 1,               // print a banner, continue with the next frame
  ERROR_SERVER_DISCONNECT = 2,  // as drop, without the banner
  ERROR_DISCONNECT = 3,         // as 2, the message is not stored
};

// Printf-style argument checking for the engine's formatting routines.
#define XORM_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
