// Records shared with game modules. Their layout is fixed: a module keeps
// them in its own memory and the engine reads and fills them in place, so
// this header is plain C as well as C++ (test modules are built from C).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "core/types.h"
#endif

// Length of the value copy in a module's variable record, terminator included.
#define MODULE_CVAR_STRING_SIZE 256

// A module's view of one console variable, refreshed on demand.
typedef struct moduleCvar_s {
  int32_t handle;             // slot index of the variable in the engine's pool
  int32_t modificationCount;  // count when last filled; -1 forces the next refresh
  float value;
  int32_t integer;
  char string[MODULE_CVAR_STRING_SIZE];  // the value, cut to 255 characters
} moduleCvar_t;

#ifdef __cplusplus
static_assert(MODULE_CVAR_STRING_SIZE == MAX_CVAR_VALUE_STRING);
#define MODULE_ABI_ASSERT static_assert
#else
#define MODULE_ABI_ASSERT _Static_assert
#endif

// The local time as modules receive it: the first nine fields of the
// system's calendar record, copied one by one.
typedef struct localTime_s {
  int32_t seconds;
  int32_t minutes;
  int32_t hours;
  int32_t dayOfMonth;
  int32_t month;  // 0..11
  int32_t yearsSince1900;
  int32_t dayOfWeek;
  int32_t dayOfYear;
  int32_t daylightSaving;
} localTime_t;

MODULE_ABI_ASSERT(sizeof(localTime_t) == 36, "localTime_t is 36 bytes");
MODULE_ABI_ASSERT(offsetof(localTime_t, daylightSaving) == 32, "localTime_t.daylightSaving");

MODULE_ABI_ASSERT(sizeof(moduleCvar_t) == 272, "moduleCvar_t is 272 bytes");
MODULE_ABI_ASSERT(offsetof(moduleCvar_t, handle) == 0, "moduleCvar_t.handle");
MODULE_ABI_ASSERT(offsetof(moduleCvar_t, modificationCount) == 4, "moduleCvar_t.modificationCount");
MODULE_ABI_ASSERT(offsetof(moduleCvar_t, value) == 8, "moduleCvar_t.value");
MODULE_ABI_ASSERT(offsetof(moduleCvar_t, integer) == 12, "moduleCvar_t.integer");
MODULE_ABI_ASSERT(offsetof(moduleCvar_t, string) == 16, "moduleCvar_t.string");

// Bytes the engine writes or reads in module buffers of fixed layout, the
// same for every module: a font's metrics, a script token and the graphics
// configuration.
#define MODULE_FONT_RECORD_SIZE 20548
#define MODULE_TOKEN_RECORD_SIZE 1040
#define MODULE_GLCONFIG_SIZE 11332

// ---- Native entry types ----

// The engine's system-call entry handed to a native library: the call number
// and its integer arguments, floats as their 32-bit patterns (at most 13 for
// the server game, 9 for the client game).
typedef intptr_t (*vmDllSyscall_t)(intptr_t number, ...);
// The library's "vmMain": an entry number and three integer arguments.
typedef intptr_t (*vmNativeMain_t)(intptr_t command, int32_t arg0, int32_t arg1, int32_t arg2);
// The library's "dllEntry": receives the engine's system-call entry once.
typedef void (*vmNativeEntry_t)(vmDllSyscall_t syscalls);
