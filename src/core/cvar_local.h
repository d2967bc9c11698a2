// State of the variable store, shared by the files of the variable code.
#pragma once

#include "core/cvar.h"

// The pool: a slot is free while its name is NULL. Records never move.
extern cvar_t cvar_pool[MAX_CVARS];
// One more than the highest slot ever used; never decreases.
extern int cvar_indexCount;
extern cvar_t *cvar_hashTable[CVAR_HASH_SIZE];
// Head of the doubly linked list of all variables.
extern cvar_t *cvar_list;
// Set by every creation; cleared by Cvar_Sort.
extern bool cvar_needsSort;
extern bool cvar_groupChanged[CVAR_GROUP_COUNT];

// Marks the calls made for a restricted source (a game module, the server's
// system info) while it lives, so that a full pool becomes a drop error.
class RestrictedScope {
 public:
  RestrictedScope();
  ~RestrictedScope();
  RestrictedScope(const RestrictedScope &) = delete;
  RestrictedScope &operator=(const RestrictedScope &) = delete;
};

// Text rules the validation relies on.
// Room for any float written with "%f" (the largest has 39 digits).
inline constexpr int CVAR_FLOAT_TEXT_SIZE = 64;
// "%i" when the float is integral, else "%f".
void Cvar_FormatFloat(float value, char *text, int size);

// "varfunc": arithmetic on a variable (cvar_varfunc.cpp).
void Cvar_VarFunc_f();
