// Console variables (first form: creation, lookup and forced or user sets).
#include "core/cvar.h"

#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/strings.h"

uint32_t cvar_changedFlags;

namespace {

cvar_t cvar_pool[MAX_CVARS];
int cvar_indexCount;
cvar_t *cvar_list;

void SetValue(cvar_t *var, const char *value) {
  if (var->string) Z_Free(var->string);
  var->string = Z_CopyString(value);
  var->value = (float)atof(value);
  var->integer = atoi(value);
  var->modified = 1;
  var->modificationCount++;
  cvar_changedFlags |= var->flags;
}

cvar_t *Create(const char *name, const char *value, uint32_t flags) {
  if (cvar_indexCount >= MAX_CVARS) Com_Raise(ERROR_FATAL, "Cvar_Get: Too many cvars, cannot create a new one!");
  cvar_t *var = &cvar_pool[cvar_indexCount++];
  var->name = Z_CopyString(name);
  var->resetString = Z_CopyString(value);
  var->flags = flags;
  SetValue(var, value);
  var->modificationCount = 1;
  var->next = cvar_list;
  cvar_list = var;
  return var;
}

void Cvar_Set_f() {
  if (Cmd_ArgCount() < 3) {
    Com_Print("usage: set <variable> <value>\n");
    return;
  }
  Cvar_SetUser(Cmd_ArgAt(1), Cmd_JoinArgsFrom(2));
}

}  // namespace

cvar_t *Cvar_Find(const char *name) {
  if (!name) return nullptr;
  for (cvar_t *var = cvar_list; var; var = var->next) {
    if (!Orv_stricmp(var->name, name)) return var;
  }
  return nullptr;
}

cvar_t *Cvar_Get(const char *name, const char *value, uint32_t flags) {
  cvar_t *var = Cvar_Find(name);
  if (!var) return Create(name, value, flags);
  if (var->flags & CVAR_FROM_USER) var->flags &= ~CVAR_FROM_USER;
  var->flags |= flags;
  if (var->latchedString) {
    char *latched = var->latchedString;
    var->latchedString = nullptr;
    SetValue(var, latched);
    Z_Free(latched);
  }
  if (var->resetString) Z_Free(var->resetString);
  var->resetString = Z_CopyString(value);
  return var;
}

cvar_t *Cvar_Assign(const char *name, const char *value, int force) {
  cvar_t *var = Cvar_Find(name);
  if (!var) {
    if (!value) return nullptr;
    return Create(name, value, force ? 0u : (uint32_t)CVAR_FROM_USER);
  }
  if (!value) value = var->resetString;
  if (!force) {
    if (var->flags & CVAR_ROM) {
      Com_Print("%s is read only.\n", var->name);
      return var;
    }
    if (var->flags & CVAR_WRITEPROTECT) {
      Com_Print("%s is write protected.\n", var->name);
      return var;
    }
    if (var->flags & CVAR_LATCH) {
      if (!strcmp(value, var->string)) return var;
      if (var->latchedString) Z_Free(var->latchedString);
      var->latchedString = Z_CopyString(value);
      Com_Print("%s will be changed upon restarting.\n", var->name);
      var->modified = 1;
      return var;
    }
  } else if (var->latchedString) {
    Z_Free(var->latchedString);
    var->latchedString = nullptr;
  }
  if (strcmp(value, var->string)) SetValue(var, value);
  return var;
}

cvar_t *Cvar_SetString(const char *name, const char *value) { return Cvar_Assign(name, value, 1); }
cvar_t *Cvar_SetUser(const char *name, const char *value) { return Cvar_Assign(name, value, 0); }
void Cvar_SetInteger(const char *name, int value) { Cvar_SetString(name, Com_FormatTemp("%i", value)); }
void Cvar_SetFloat(const char *name, float value) {
  if ((float)(int)value == value) {
    Cvar_SetInteger(name, (int)value);
  } else {
    Cvar_SetString(name, Com_FormatTemp("%f", value));
  }
}

void Cvar_SetValidation(cvar_t *var, cvarValidate_t type, const char *mins, const char *maxs) {
  var->validate = type;
  if (mins) var->mins = Z_CopyString(mins);
  if (maxs) var->maxs = Z_CopyString(maxs);
}

void Cvar_AttachDescription(cvar_t *var, const char *text) { var->description = Z_CopyString(text); }

int Cvar_SetModified(const char *name, int modified) {
  cvar_t *var = Cvar_Find(name);
  if (!var) return 0;
  var->modified = modified;
  return 1;
}

int Cvar_IntegerValue(const char *name) {
  const cvar_t *var = Cvar_Find(name);
  return var ? var->integer : 0;
}

float Cvar_FloatValue(const char *name) {
  const cvar_t *var = Cvar_Find(name);
  return var ? var->value : 0;
}

const char *Cvar_StringValue(const char *name) {
  const cvar_t *var = Cvar_Find(name);
  return var ? var->string : "";
}

void Cvar_StringValueBuffer(const char *name, char *buffer, int size) {
  Orv_strncpyz(buffer, Cvar_StringValue(name), size);
}

uint32_t Cvar_FlagsOf(const char *name) {
  const cvar_t *var = Cvar_Find(name);
  if (!var) return CVAR_MISSING;
  return var->flags | (var->modified ? (uint32_t)CVAR_IS_MODIFIED : 0u);
}

void Cvar_Startup() {
  Cvar_Get("sv_cheats", "1", CVAR_SYSTEMINFO | CVAR_ROM);
  Cvar_Get("developer", "0", CVAR_TRANSIENT);
  Cmd_AddCommand("set", Cvar_Set_f);
}

int Cvar_HandleConsoleName() {
  cvar_t *var = Cvar_Find(Cmd_ArgAt(0));
  if (!var) return 0;
  if (Cmd_ArgCount() == 1) {
    Com_Print("\"%s\" is:\"%s^7\"\n", var->name, var->string);
    return 1;
  }
  Cvar_SetUser(var->name, Cmd_JoinArgsFrom(1));
  return 1;
}

void Cvar_PurgeAndReset(int) {}
