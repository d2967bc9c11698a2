// Variables shared with game modules through the records they keep in their
// own memory.
#include <cstring>

#include "core/cvar_local.h"
#include "core/print.h"
#include "core/strings.h"

namespace {

// Flags only the engine may give.
constexpr uint32_t kEngineOnlyFlags = CVAR_FROM_USER | CVAR_FROM_SERVER | CVAR_GUARDED |
                                      CVAR_HIDDEN_VALUE | CVAR_IS_MODIFIED | CVAR_MISSING;

// Both corrections are reported but neither rejects the request. When CVAR_ROM and CVAR_ARCHIVE
// come together, CVAR_ARCHIVE wins, and the engine's own flags are then masked out of what is
// left.
uint32_t AllowedModuleFlags(const char *name, uint32_t flags) {
  if ((flags & CVAR_ROM) && (flags & CVAR_ARCHIVE)) {
    flags &= ~CVAR_ROM;
    Com_DevPrint("^3WARNING: Unsetting CVAR_ROM from cvar '%s', since it is also CVAR_ARCHIVE\n",
                 name);
  }
  if (uint32_t invalid = flags & kEngineOnlyFlags) {
    flags &= ~invalid;
    Com_DevPrint("^3WARNING: VM tried to set invalid flags 0x%02x on cvar '%s'\n", invalid, name);
  }
  return flags;
}

}  // namespace

// A protected variable keeps its value and flags, but a module may still link a record to it for
// reading. With a nonzero privacyMask, a variable already marked CVAR_HIDDEN_VALUE leaves the
// record untouched.
void Cvar_RegisterForModule(moduleCvar_t *record, const char *name, const char *value,
                            uint32_t flags, uint32_t privacyMask) {
  flags = AllowedModuleFlags(name ? name : "", flags);
  cvar_t *var = Cvar_Find(name);
  if (var && (var->flags & (CVAR_GUARDED | CVAR_HIDDEN_VALUE))) {
    // The suffix appears when the module asks for a flag that the variable does not carry yet.
    Com_DevPrint("^3WARNING: VM tried to register protected cvar '%s' with value '%s'%s\n",
                 var->name, value ? value : "", (flags & ~var->flags) ? " and new flags" : "");
    if (privacyMask && (var->flags & CVAR_HIDDEN_VALUE)) return;
  } else {
    RestrictedScope scope;
    var = Cvar_Get(name, value, flags | CVAR_FROM_MODULE);
  }
  if (!record) return;
  // The handle is an index into the pool, which stays valid because records do not move.
  record->handle = (int32_t)(var - cvar_pool);
  // A count of -1 makes Cvar_Update see a difference, so the first copy is not skipped as up to
  // date.
  record->modificationCount = -1;
  Cvar_Update(record, 0);
}

void Cvar_Update(moduleCvar_t *record, uint32_t privacyMask) {
  // The unsigned comparison also catches negative handles: -1 becomes 4294967295, far above the
  // index count.
  if ((unsigned)record->handle >= (unsigned)cvar_indexCount) {
    Com_Raise(ERROR_DROP, "Cvar_Update: handle out of range");
  }
  const cvar_t *var = &cvar_pool[record->handle];
  if (!var->string || var->modificationCount == record->modificationCount) return;
  if (privacyMask && (var->flags & CVAR_HIDDEN_VALUE)) return;
  record->modificationCount = var->modificationCount;
  size_t length = strlen(var->string);
  if (length + 1 >= sizeof(record->string)) {
    Com_Print("^3Cvar_Update: src %s length %d exceeds MAX_CVAR_VALUE_STRING - truncate\n",
              var->string, (int)length);
  }
  Orv_strncpyz(record->string, var->string, sizeof(record->string));
  // The numbers come from the variable itself, so they still reflect its full text when the string
  // copy was cut.
  record->value = var->value;
  record->integer = var->integer;
}
