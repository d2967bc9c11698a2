// Console variables: the store, creation, the setting rules and lookups.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/cvar_local.h"
#include "core/mathlib.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/strings.h"

// Stores console variables in a fixed pool, with each live record on both a doubly linked list and
// a hash chain. Cvar_Get registers a variable and merges flags and defaults into an existing one,
// while Cvar_Assign changes values under the protection and latch rules; both create missing
// records through CreateRecord. Changes leave marks in cvar_changedFlags, the group flags and the
// record itself for other code to poll. Records do not move, so a cvar_t pointer stays good until
// Cvar_Unlink or Cvar_ResetStore clears its slot.
uint32_t cvar_changedFlags;
cvar_t cvar_pool[MAX_CVARS];
// One past the highest slot used so far. Cvar_Unlink does not lower it, so loops over the pool
// must skip slots whose name is null.
int cvar_indexCount;
cvar_t *cvar_hashTable[CVAR_HASH_SIZE];
cvar_t *cvar_list;
bool cvar_needsSort;
bool cvar_groupChanged[CVAR_GROUP_COUNT];

namespace {

constexpr int kMaxNameLength = 1023;
int restrictedDepth;

// Unsigned arithmetic keeps long lookup texts from overflowing; the low
// eight bits are those of the signed sum.
int HashName(const char *name) {
  // The weight depends on the position, so order counts: "ab" sums to 23303 and "ba" to 23302,
  // which land in buckets 7 and 6 of 256. Letters are folded to lower case because Cvar_Find
  // compares without case.
  uint32_t hash = 0;
  for (uint32_t i = 0; name[i]; i++) {
    int c = (signed char)name[i];
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    hash += (119 + i) * (uint32_t)c;
  }
  return (int)(hash & (CVAR_HASH_SIZE - 1));
}

bool ValidName(const char *name) {
  if (!name) return false;
  int length = 0;
  for (const char *p = name; *p; p++, length++) {
    unsigned char c = (unsigned char)*p;
    // The range leaves out blanks, control characters, '~' and bytes above 127. An empty name
    // passes.
    if (c < 0x21 || c > 0x7D || c == '"' || c == '%' || c == ';' || c == '\\') return false;
  }
  return length < kMaxNameLength;
}

const char *CheckedName(const char *name) {
  if (ValidName(name)) return name;
  Com_Print("invalid cvar name string: %s\n", name ? name : "(null)");
  // Every invalid name maps to this one, so they all share a single variable.
  return "BADNAME";
}

void Replace(char **field, const char *text) {
  // The copy is made before the old string is freed, because text may point into that same string.
  char *copy = text ? Z_CopyString(text) : nullptr;
  if (*field) Z_Free(*field);
  *field = copy;
}

void FreeField(char **field) { Replace(field, nullptr); }

int ReadsZero(const char *name) {
  const cvar_t *var = Cvar_Find(name);
  // A missing variable counts as zero, and so does "0.5", since the integer comes from atoi.
  return !var || !var->integer;
}

[[noreturn]] void RaisePoolFull() {
  // While a RestrictedScope is open, a full pool ends only the current session level with a drop
  // error; otherwise it is fatal.
  Com_Raise(restrictedDepth ? ERROR_DROP : ERROR_FATAL,
            "Error: Too many cvars, cannot create a new one!");
}

void LinkRecord(cvar_t *var) {
  var->next = cvar_list;
  var->prev = nullptr;
  if (cvar_list) cvar_list->prev = var;
  cvar_list = var;
  // The bucket is stored in the record because Cvar_Unlink frees the name before it takes the
  // record off its chain.
  var->hashIndex = HashName(var->name);
  var->hashNext = cvar_hashTable[var->hashIndex];
  var->hashPrev = nullptr;
  if (var->hashNext) var->hashNext->hashPrev = var;
  cvar_hashTable[var->hashIndex] = var;
}

// A new record in the lowest free slot. A full pool raises, except while an
// error is being handled: then NULL, for the callers that can take it.
cvar_t *CreateRecord(const char *name, const char *value, uint32_t flags) {
  int slot = 0;
  while (slot < MAX_CVARS && cvar_pool[slot].name) slot++;
  if (slot == MAX_CVARS) {
    if (errorEntered) return nullptr;
    RaisePoolFull();
  }
  // The fields not set below, such as latchedString, rely on a free slot having been cleared.
  if (slot >= cvar_indexCount) cvar_indexCount = slot + 1;
  cvar_t *var = &cvar_pool[slot];
  var->name = Z_CopyString(name);
  var->string = Z_CopyString(value);
  var->resetString = Z_CopyString(value);
  var->modified = 1;
  var->modificationCount = 1;
  var->value = Orv_atof(value);
  var->integer = atoi(value);
  var->validate = CVAL_NONE;
  var->group = 0;
  var->flags = flags;
  // A new variable counts as a change, both for its group and for its flags.
  cvar_groupChanged[0] = true;
  cvar_changedFlags |= flags;
  LinkRecord(var);
  cvar_needsSort = true;
  return var;
}

void MarkChanged(cvar_t *var) {
  var->modified = 1;
  var->modificationCount++;
  cvar_groupChanged[var->group] = true;
}

void ApplyValue(cvar_t *var, const char *value) {
  MarkChanged(var);
  Replace(&var->string, value);
  // The numbers are read from the stored copy, because value may have pointed into the string that
  // was just freed.
  var->value = Orv_atof(var->string);
  var->integer = atoi(var->string);
}

// Steps of registering a variable that exists; `flags` is reduced to the
// flags to add. `def` is the validated default.
void MergeModuleBit(cvar_t *var, uint32_t *flags) {
  if (var->flags & CVAR_FROM_MODULE) {
    // A registration without the module bit takes the variable over from the module. In the other
    // direction, an existing variable gains the bit only if the user created it.
    if (!(*flags & CVAR_FROM_MODULE)) var->flags &= ~CVAR_FROM_MODULE;
  } else if (!(var->flags & CVAR_FROM_USER)) {
    *flags &= ~CVAR_FROM_MODULE;
  }
}

void AdoptUserRecord(cvar_t *var, uint32_t flags, const char *def) {
  if (!(var->flags & CVAR_FROM_USER)) return;
  var->flags &= ~CVAR_FROM_USER;
  // The user's value stays and only the default changes: after the user sets "5", registering with
  // "1" leaves the value "5" and the reset value "1". For a read-only variable the default is made
  // pending as well, so Reregister puts "1" in place of the "5".
  Replace(&var->resetString, def);
  if ((flags & CVAR_ROM) || ((flags & CVAR_DEV_ONLY) && ReadsZero("developer"))) {
    Replace(&var->latchedString, def);
  }
}

// `given` is the registration's own flag set, before any step reduced it.
void MergeServerBit(cvar_t *var, uint32_t given, uint32_t *flags, const char *def) {
  if (!(var->flags & CVAR_FROM_SERVER)) {
    *flags &= ~CVAR_FROM_SERVER;
    return;
  }
  // The server bit survives only if both the record and the registration carry it. When a module
  // takes such a variable back, its read-only bit goes and the module's default becomes pending.
  if (given & CVAR_FROM_SERVER) return;
  var->flags &= ~CVAR_FROM_SERVER;
  if (given & CVAR_FROM_MODULE) {
    var->flags &= ~CVAR_ROM;
    Replace(&var->resetString, def);
    Replace(&var->latchedString, def);
  }
}

void MergeDefault(cvar_t *var, const char *def) {
  // The first non-empty default wins; a later, different one only gives a developer warning.
  if (!*var->resetString) {
    Replace(&var->resetString, def);
  } else if (*def && strcmp(def, var->resetString)) {
    Com_DevPrint("Warning: cvar \"%s\" given initial values: \"%s\" and \"%s\"\n", var->name,
                 var->resetString, def);
  }
}

void Reregister(cvar_t *var, const char *value, uint32_t given) {
  // The checked default may point into the record or a scratch buffer.
  char *def = Z_CopyString(Cvar_CheckValue(var, value, 0));
  uint32_t flags = given;
  // This must come before AdoptUserRecord, which clears the user bit that is tested here.
  MergeModuleBit(var, &flags);
  AdoptUserRecord(var, flags, def);
  MergeServerBit(var, given, &flags, def);
  var->flags |= flags;
  MergeDefault(var, def);
  Z_Free(def);
  if (char *pending = var->latchedString) {
    // A latched value takes effect here: with "1" current and "2" pending, the next registration
    // makes "2" current. It is detached first, since Cvar_Assign would otherwise find it equal to
    // the pending value and change nothing.
    var->latchedString = nullptr;
    Cvar_Assign(var->name, pending, 1);
    Z_Free(pending);
  }
  cvar_changedFlags |= flags;
}

// The unforced rules; true when the change is refused (and reported).
bool Refused(const cvar_t *var) {
  // The first rule that applies decides the message. Forced assignments do not come through here.
  if (var->flags & CVAR_ROM) {
    Com_Print("%s is read only.\n", var->name);
  } else if (var->flags & CVAR_WRITEPROTECT) {
    Com_Print("%s is write protected.\n", var->name);
  } else if ((var->flags & CVAR_CHEAT) && ReadsZero("sv_cheats")) {
    Com_Print("%s is cheat protected.\n", var->name);
  } else if ((var->flags & CVAR_DEV_ONLY) && ReadsZero("developer")) {
    Com_Print("%s can be set only in developer mode.\n", var->name);
  } else {
    return false;
  }
  return true;
}

// Whether a (checked) value changes nothing; drops a pending value that the
// new value undoes.
bool Unchanged(cvar_t *var, const char *value) {
  if ((var->flags & CVAR_LATCH) && var->latchedString) {
    // With "1" current and "2" pending, a new "1" cancels the pending value, "2" changes nothing
    // and "3" counts as a change.
    if (!strcmp(value, var->string)) {
      FreeField(&var->latchedString);
      return true;
    }
    if (!strcmp(value, var->latchedString)) return true;
    return false;
  }
  return !strcmp(value, var->string);
}

void UnlinkRecord(cvar_t *var) {
  if (var->prev) {
    var->prev->next = var->next;
  } else if (cvar_list == var) {
    cvar_list = var->next;
  }
  if (var->next) var->next->prev = var->prev;
  // No previous entry means the record heads its chain, so the bucket itself must be moved on.
  if (var->hashPrev) {
    var->hashPrev->hashNext = var->hashNext;
  } else if (cvar_hashTable[var->hashIndex] == var) {
    cvar_hashTable[var->hashIndex] = var->hashNext;
  }
  if (var->hashNext) var->hashNext->hashPrev = var->hashPrev;
}

void FreeStrings(cvar_t *var) {
  // A null name is what marks the slot as free for CreateRecord.
  FreeField(&var->name);
  FreeField(&var->string);
  FreeField(&var->latchedString);
  FreeField(&var->resetString);
  FreeField(&var->description);
  FreeField(&var->mins);
  FreeField(&var->maxs);
}

}  // namespace

// A depth rather than a flag, so that leaving an inner scope does not end the outer one.
RestrictedScope::RestrictedScope() { restrictedDepth++; }
RestrictedScope::~RestrictedScope() { restrictedDepth--; }

cvar_t *Cvar_Find(const char *name) {
  if (!name) return nullptr;
  for (cvar_t *var = cvar_hashTable[HashName(name)]; var; var = var->hashNext) {
    if (!Orv_stricmp(var->name, name)) return var;
  }
  return nullptr;
}

cvar_t *Cvar_Get(const char *name, const char *value, uint32_t flags) {
  if (!name || !value) Com_Raise(ERROR_FATAL, "Cvar_Get: NULL parameter");
  name = CheckedName(name);
  if (cvar_t *var = Cvar_Find(name)) {
    // The current value is kept unless a pending one has to be applied; value serves as the
    // default.
    Reregister(var, value, flags);
    return var;
  }
  cvar_t *var = CreateRecord(name, value, flags);
  if (!var) RaisePoolFull();  // during error handling this ends the process
  return var;
}

// A null value asks for the default. The result is null when there is nothing to reset, or when
// the pool is full during error handling.
cvar_t *Cvar_Assign(const char *name, const char *value, int force) {
  name = CheckedName(name);
  cvar_t *var = Cvar_Find(name);
  if (!var) {
    if (!value) return nullptr;
    return CreateRecord(name, value, force ? 0u : (uint32_t)CVAR_FROM_USER);
  }
  if (!force && Refused(var)) return var;
  // The check comes before the comparison, so that the text compared is the one that would be
  // stored.
  value = Cvar_CheckValue(var, value ? value : var->resetString, 1);
  if (Unchanged(var, value)) return var;
  cvar_changedFlags |= var->flags;
  if (force) {
    FreeField(&var->latchedString);
  } else if (var->flags & CVAR_LATCH) {
    Com_Print("%s will be changed upon restarting.\n", var->name);
    // The current string and numbers stay as they are until the variable is registered again, yet
    // the record is already marked as modified.
    Replace(&var->latchedString, value);
    MarkChanged(var);
    return var;
  }
  ApplyValue(var, value);
  return var;
}

cvar_t *Cvar_SetString(const char *name, const char *value) { return Cvar_Assign(name, value, 1); }
cvar_t *Cvar_SetUser(const char *name, const char *value) { return Cvar_Assign(name, value, 0); }

void Cvar_SetInteger(const char *name, int value) {
  char text[32];
  Com_sprintf(text, sizeof(text), "%i", value);
  Cvar_SetString(name, text);
}

void Cvar_SetFloat(const char *name, float value) {
  char text[CVAR_FLOAT_TEXT_SIZE];
  Cvar_FormatFloat(value, text, sizeof(text));
  Cvar_SetString(name, text);
}

void Cvar_SetRestricted(const char *name, const char *value) {
  const cvar_t *var = Cvar_Find(name);
  // Tested here because the forced assignment below skips the rules in Refused. An unknown name
  // passes and is created.
  if (var && (var->flags & (CVAR_GUARDED | CVAR_HIDDEN_VALUE))) {
    if (value) {
      Com_Print("^3Restricted source tried to set \"%s\" to \"%s\"\n", var->name, value);
    } else {
      Com_Print("^3Restricted source tried to modify \"%s\"\n", var->name);
    }
    return;
  }
  RestrictedScope scope;
  Cvar_Assign(name, value, 1);
}

void Cvar_SetValueRestricted(const char *name, float value) {
  char text[CVAR_FLOAT_TEXT_SIZE];
  Cvar_FormatFloat(value, text, sizeof(text));
  Cvar_SetRestricted(name, text);
}

void Cvar_RestoreDefault(const char *name) { Cvar_Assign(name, nullptr, 0); }
void Cvar_RestoreDefaultForced(const char *name) { Cvar_Assign(name, nullptr, 1); }

void Cvar_AttachDescription(cvar_t *var, const char *text) {
  if (!text || !*text) return;
  Replace(&var->description, text);
}

void Cvar_AssignGroup(cvar_t *var, int group) {
  if ((unsigned)group >= CVAR_GROUP_COUNT) {
    Com_Raise(ERROR_DROP, "Bad group index %i for %s", group, var->name);
  }
  var->group = group;
}

int Cvar_GroupModified(int group) {
  if ((unsigned)group >= CVAR_GROUP_COUNT) return 0;
  return cvar_groupChanged[group];
}

void Cvar_ClearGroupModified(int group, int clearVariables) {
  if ((unsigned)group >= CVAR_GROUP_COUNT) return;
  cvar_groupChanged[group] = false;
  if (!clearVariables) return;
  // Walks the pool, not the list, so the name test is needed to skip free slots.
  for (int i = 0; i < cvar_indexCount; i++) {
    if (cvar_pool[i].name && cvar_pool[i].group == group) cvar_pool[i].modified = 0;
  }
}

int Cvar_SetModified(const char *name, int modified) {
  cvar_t *var = Cvar_Find(name);
  if (!var) return 0;
  var->modified = modified;
  return 1;
}

void Cvar_ResetCheatVariables() {
  for (cvar_t *var = cvar_list; var; var = var->next) {
    if (!(var->flags & CVAR_CHEAT)) continue;
    // The pending value goes first, so that it cannot be applied later even when the current value
    // already equals the default.
    FreeField(&var->latchedString);
    if (strcmp(var->string, var->resetString)) Cvar_Assign(var->name, var->resetString, 1);
  }
}

void Cvar_PurgeAndReset(int includeModuleVariables) {
  const uint32_t removable = CVAR_FROM_USER | (includeModuleVariables ? CVAR_FROM_MODULE : 0u);
  for (cvar_t *var = cvar_list; var;) {
    if (var->flags & removable) {
      // The record is cleared by this call, so the walk has to go on from the returned successor.
      var = Cvar_Unlink(var);
      continue;
    }
    if (!(var->flags & (CVAR_NO_RESET | CVAR_ROM | CVAR_WRITEPROTECT))) {
      // Unforced, so cheat and developer rules can still refuse the reset, and a latched variable
      // only gets its default as a pending value.
      Cvar_Assign(var->name, nullptr, 0);
    }
    var = var->next;
  }
}

cvar_t *Cvar_Unlink(cvar_t *var) {
  // The successor and the flags are taken before anything is cleared, and the links are needed
  // until UnlinkRecord is done.
  cvar_t *next = var->next;
  cvar_changedFlags |= var->flags;
  FreeStrings(var);
  UnlinkRecord(var);
  *var = cvar_t{};
  return next;
}

void Cvar_Sort() {
  if (!cvar_needsSort) return;
  // Static storage, so the function cannot be entered twice at once. Only the list links are
  // rewritten; hash chains and pool slots stay put.
  static cvar_t *order[MAX_CVARS];
  int count = 0;
  for (cvar_t *var = cvar_list; var && count < MAX_CVARS; var = var->next) {
    if (!var->name) Com_Raise(ERROR_FATAL, "%s: NULL cvar name", "Cvar_Sort");
    order[count++] = var;
  }
  std::stable_sort(order, order + count,
                   [](const cvar_t *a, const cvar_t *b) { return strcmp(a->name, b->name) < 0; });
  cvar_list = count ? order[0] : nullptr;
  for (int i = 0; i < count; i++) {
    order[i]->prev = i ? order[i - 1] : nullptr;
    order[i]->next = i + 1 < count ? order[i + 1] : nullptr;
  }
  cvar_needsSort = false;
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
  // Points into the record, so the text is valid only until the value is next replaced.
  return var ? var->string : "";
}

void Cvar_StringValueBuffer(const char *name, char *buffer, int size) {
  Orv_strncpyz(buffer, Cvar_StringValue(name), size);
}

void Cvar_StringValueBufferMasked(const char *name, char *buffer, int size, uint32_t mask) {
  const cvar_t *var = Cvar_Find(name);
  // A variable with a masked flag reads as empty, the same as a missing one.
  Orv_strncpyz(buffer, var && !(var->flags & mask) ? var->string : "", size);
}

uint32_t Cvar_FlagsOf(const char *name) {
  const cvar_t *var = Cvar_Find(name);
  if (!var) return CVAR_MISSING;
  return var->flags | (var->modified ? (uint32_t)CVAR_IS_MODIFIED : 0u);
}

void Cvar_EnumerateNames(void (*callback)(const char *name)) {
  for (const cvar_t *var = cvar_list; var; var = var->next) {
    // The callback must not remove the variable it is given, because the next link is read
    // afterwards.
    if (var->name && !(var->flags & CVAR_NO_COMPLETION)) callback(var->name);
  }
}

void Cvar_ResetStore() {
  // The strings are freed before the records are overwritten, which would lose the pointers.
  for (cvar_t &var : cvar_pool) FreeStrings(&var);
  std::fill(std::begin(cvar_pool), std::end(cvar_pool), cvar_t{});
  std::fill(std::begin(cvar_hashTable), std::end(cvar_hashTable), nullptr);
  std::fill(std::begin(cvar_groupChanged), std::end(cvar_groupChanged), false);
  cvar_list = nullptr;
  cvar_indexCount = 0;
  cvar_needsSort = false;
  cvar_changedFlags = 0;
  restrictedDepth = 0;
  // Refused reads these two variables, and a missing one would count as zero there.
  Cvar_Get("sv_cheats", "1", CVAR_SYSTEMINFO | CVAR_ROM);
  Cvar_Get("developer", "0", CVAR_TRANSIENT);
}
