// Console variables: the record, the flags, the setting rules, the console
// commands over variables, archive lines, info strings and the records
// shared with game modules.
//
// Names are compared case-insensitively and keep the spelling they were
// first created with. Every string of a record is a zone copy owned by the
// record. Engine code sets variables forced, what the user types is set
// unforced and obeys the flag rules, and game modules and the server's
// system info go through the restricted path. Main thread only.
#pragma once

#include "core/module_abi.h"
#include "core/types.h"

inline constexpr int MAX_CVARS = 2048;
inline constexpr int CVAR_HASH_SIZE = 256;
inline constexpr int CVAR_GROUP_COUNT = 3;

enum : uint32_t {
  CVAR_ARCHIVE = 0x1,             // written as a "seta" line
  CVAR_USERINFO = 0x2,            // part of the user info string
  CVAR_SERVERINFO = 0x4,          // part of the server info string
  CVAR_SYSTEMINFO = 0x8,          // part of the system info string
  CVAR_WRITEPROTECT = 0x10,       // unforced changes refused
  CVAR_LATCH = 0x20,              // unforced changes wait for the next registration
  CVAR_ROM = 0x40,                // unforced changes refused; registration restores the default
  CVAR_FROM_USER = 0x80,          // created by an unforced set before any registration
  CVAR_TRANSIENT = 0x100,         // debugging and password variables
  CVAR_CHEAT = 0x200,             // unforced changes refused while sv_cheats is 0
  CVAR_NO_RESET = 0x400,          // kept by Cvar_PurgeAndReset
  CVAR_FROM_SERVER = 0x800,       // created from the server's system info
  CVAR_FROM_MODULE = 0x1000,      // registered by a game module
  CVAR_GUARDED = 0x2000,          // a restricted source may neither set nor re-register it
  CVAR_ARCHIVE_CHANGED = 0x4000,  // archived only while it differs from the default
  CVAR_HIDDEN_VALUE = 0x8000,     // as guarded; the value is kept from masked modules
  CVAR_DEV_ONLY = 0x10000,        // unforced changes refused while developer is 0
  CVAR_NO_COMPLETION = 0x20000,   // left out of name completion
  CVAR_IS_MODIFIED = 0x40000000,  // Cvar_FlagsOf only: modified is set
  CVAR_MISSING = 0x80000000,      // Cvar_FlagsOf only: no such variable
};

enum cvarValidate_t : int { CVAL_NONE = 0, CVAL_FLOAT, CVAL_INTEGER, CVAL_DIRNAME };

struct cvar_t {
  char *name;           // NULL marks a free pool slot
  char *string;         // current value
  char *resetString;    // default value
  char *latchedString;  // pending value or NULL
  uint32_t flags;
  int modified;
  int modificationCount;
  float value;
  int integer;
  cvarValidate_t validate;
  char *mins;  // bounds as text, or NULL
  char *maxs;
  char *description;
  cvar_t *next, *prev;
  cvar_t *hashNext, *hashPrev;
  int hashIndex;
  int group;
};

// ---- The store and the setting rules ----

// Creates or registers a variable and returns its record, which stays valid
// until the variable is removed. An existing variable merges the flags and
// default and applies a pending value. A NULL name or default is fatal; an
// invalid name is reported and replaced by "BADNAME". A full pool is fatal
// for engine code and a drop error for a restricted source; never NULL.
cvar_t *Cvar_Get(const char *name, const char *value, uint32_t flags);
// Sets a value (NULL: the default); force skips the protection rules. An
// unknown name is created (user-created when unforced). NULL when no
// variable has the name and value is NULL, or when the pool is full while
// an error is being handled. Refusals are printed and return the record.
cvar_t *Cvar_Assign(const char *name, const char *value, int force);
cvar_t *Cvar_SetString(const char *name, const char *value);  // forced
cvar_t *Cvar_SetUser(const char *name, const char *value);    // unforced
void Cvar_SetInteger(const char *name, int value);            // forced, "%i"
// Forced; "%i" when the float is integral, else "%f".
void Cvar_SetFloat(const char *name, float value);
// A game module's or the server's set: refused (with a message) for
// CVAR_GUARDED and CVAR_HIDDEN_VALUE variables, otherwise forced.
void Cvar_SetRestricted(const char *name, const char *value);
void Cvar_SetValueRestricted(const char *name, float value);
void Cvar_RestoreDefault(const char *name);        // unforced
void Cvar_RestoreDefaultForced(const char *name);  // forced
// The value to use for a proposed one under the variable's validation: the
// proposal, a bound, the current value or the default. The result may point
// into a scratch buffer valid until the next call. warn prints the reasons.
const char *Cvar_CheckValue(cvar_t *var, const char *value, int warn);
// Sets the validation type and bounds (copied) and validates the current
// value at once. A type above CVAL_DIRNAME is reported and ignored.
void Cvar_SetValidation(cvar_t *var, cvarValidate_t type, const char *mins, const char *maxs);
// Replaces the description with a copy of text; NULL or "" changes nothing.
void Cvar_AttachDescription(cvar_t *var, const char *text);
// Modification groups 0..2; a bad index is a drop error.
void Cvar_AssignGroup(cvar_t *var, int group);
int Cvar_GroupModified(int group);
void Cvar_ClearGroupModified(int group, int clearVariables);
// 1 when the variable exists (its modified mark set to the value), else 0.
int Cvar_SetModified(const char *name, int modified);
// Puts every cheat-protected variable back to its default.
void Cvar_ResetCheatVariables();
// Removes user-created (and, with the flag, module) variables and resets
// every other one without CVAR_NO_RESET, CVAR_ROM or CVAR_WRITEPROTECT.
void Cvar_PurgeAndReset(int includeModuleVariables);
// Removes a variable and frees its slot; returns the next record of the list.
cvar_t *Cvar_Unlink(cvar_t *var);
// Orders the list of all variables by name (byte order) if a variable was
// created since the last sort.
void Cvar_Sort();

// Lookups take any text (no name check) and allocate nothing.
cvar_t *Cvar_Find(const char *name);             // case-insensitive; NULL when missing
int Cvar_IntegerValue(const char *name);         // 0 when missing
float Cvar_FloatValue(const char *name);         // 0 when missing
const char *Cvar_StringValue(const char *name);  // "" when missing; owned by the record
void Cvar_StringValueBuffer(const char *name, char *buffer, int size);
// As Cvar_StringValueBuffer, but "" for a variable with any bit of mask.
void Cvar_StringValueBufferMasked(const char *name, char *buffer, int size, uint32_t mask);
// Flags plus CVAR_IS_MODIFIED; CVAR_MISSING for a missing variable.
uint32_t Cvar_FlagsOf(const char *name);
// Calls back with every name in list order but those with CVAR_NO_COMPLETION.
void Cvar_EnumerateNames(void (*callback)(const char *name));

// Flags of every variable created, changed or removed since last cleared.
extern uint32_t cvar_changedFlags;

// ---- Commands, archive lines, info strings, module records ----

// Clears the store, creates "sv_cheats" and "developer" and registers the
// variable commands. Runs once at start-up.
void Cvar_Startup();
// Frees every variable and creates "sv_cheats" and "developer" again, the
// first half of Cvar_Startup (tests use it as the store's reset).
void Cvar_ResetStore();
// A variable's name as a command: alone it prints the variable, with
// arguments it sets it (unforced). 1 when the first token names a variable.
int Cvar_HandleConsoleName();
// Prints a variable with its default, pending value and description.
void Cvar_Describe(const cvar_t *var);
// Writes the "seta" lines of archived variables to an open file handle
// (an fsHandle_t), in name order. Values too long for a line, or holding a
// double quote or a line break, are skipped with a warning.
void Cvar_WriteArchived(int32_t file);
// The info string of every variable with the flag bit, in a static buffer of
// 1024 (Cvar_BuildInfoString) or 8192 bytes (Cvar_InfoStringBig) that the
// next call overwrites. truncated, when given, is set to 1 when some pair
// did not fit or was refused, else 0.
const char *Cvar_BuildInfoString(uint32_t bit, int *truncated);
const char *Cvar_InfoStringBig(uint32_t bit, int *truncated);
void Cvar_BuildInfoStringInto(uint32_t bit, char *buffer, int size);
// Registers a game module's variable and, with a record given, fills it.
// A non-zero privacy mask keeps CVAR_HIDDEN_VALUE values from the module.
void Cvar_RegisterForModule(moduleCvar_t *record, const char *name, const char *value,
                            uint32_t flags, uint32_t privacyMask);
// Refreshes a module record when its variable changed. A handle outside the
// used slots is a drop error.
void Cvar_Update(moduleCvar_t *record, uint32_t privacyMask);
// Completion callback of the commands that take a variable name.
void Cvar_CompleteName(const char *args, int argNum);

// A command token read as a number: absent for "" and "-"; a token naming a
// variable reads that variable's numbers.
struct cvarNumber_t {
  int present;
  int integer;
  float value;
  char text[MAX_CVAR_VALUE_STRING];
};
// Reads token number `token` of the current command; the result is a static
// record overwritten by the next call.
const cvarNumber_t *Cvar_ResolveNumber(int token);
