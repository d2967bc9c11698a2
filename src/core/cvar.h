// Console variables: the record, the flags and the setting rules.
#pragma once

#include "core/types.h"

inline constexpr int MAX_CVARS = 2048;

enum : uint32_t {
  CVAR_ARCHIVE = 0x1,
  CVAR_USERINFO = 0x2,
  CVAR_SERVERINFO = 0x4,
  CVAR_SYSTEMINFO = 0x8,
  CVAR_WRITEPROTECT = 0x10,
  CVAR_LATCH = 0x20,
  CVAR_ROM = 0x40,
  CVAR_FROM_USER = 0x80,
  CVAR_TRANSIENT = 0x100,
  CVAR_CHEAT = 0x200,
  CVAR_NO_RESET = 0x400,
  CVAR_FROM_SERVER = 0x800,
  CVAR_FROM_MODULE = 0x1000,
  CVAR_GUARDED = 0x2000,
  CVAR_ARCHIVE_CHANGED = 0x4000,
  CVAR_HIDDEN_VALUE = 0x8000,
  CVAR_DEV_ONLY = 0x10000,
  CVAR_NO_COMPLETION = 0x20000,
  CVAR_IS_MODIFIED = 0x40000000,
  CVAR_MISSING = 0x80000000,
};

enum cvarValidate_t : int { CVAL_NONE = 0, CVAL_FLOAT, CVAL_INTEGER, CVAL_DIRNAME };

struct cvar_t {
  char *name;
  char *string;
  char *resetString;
  char *latchedString;
  uint32_t flags;
  int modified;
  int modificationCount;
  float value;
  int integer;
  cvarValidate_t validate;
  char *mins;
  char *maxs;
  char *description;
  cvar_t *next, *prev;
  cvar_t *hashNext, *hashPrev;
  int hashIndex;
  int group;
};

// Creates or registers a variable; the record stays valid for its life.
cvar_t *Cvar_Get(const char *name, const char *value, uint32_t flags);
// Sets a value (NULL: the default); force skips the protection rules.
cvar_t *Cvar_Assign(const char *name, const char *value, int force);
cvar_t *Cvar_SetString(const char *name, const char *value);
cvar_t *Cvar_SetUser(const char *name, const char *value);
void Cvar_SetInteger(const char *name, int value);
void Cvar_SetFloat(const char *name, float value);
void Cvar_SetValidation(cvar_t *var, cvarValidate_t type, const char *mins, const char *maxs);
void Cvar_AttachDescription(cvar_t *var, const char *text);
int Cvar_SetModified(const char *name, int modified);
cvar_t *Cvar_Find(const char *name);
int Cvar_IntegerValue(const char *name);
float Cvar_FloatValue(const char *name);
const char *Cvar_StringValue(const char *name);
void Cvar_StringValueBuffer(const char *name, char *buffer, int size);
uint32_t Cvar_FlagsOf(const char *name);
// Drops user- and (with the flag) module-created variables and resets the rest.
void Cvar_PurgeAndReset(int includeModuleVariables);
// Clears the store, creates "sv_cheats" and "developer", registers the commands.
void Cvar_Startup();

// Flags of every variable created, changed or removed since last cleared.
extern uint32_t cvar_changedFlags;
// A variable's name as a command: alone it prints the variable, with
// arguments it sets it. 1 when the first token names a variable.
int Cvar_HandleConsoleName();
