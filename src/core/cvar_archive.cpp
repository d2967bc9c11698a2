// Variables written out: the "seta" lines of the configuration file and the
// info strings built from flagged variables.
#include <cstring>

#include "core/cvar_local.h"
#include "core/info.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

namespace {

constexpr int kLineSize = 1024;

char infoString[MAX_STRING_CHARS];
char infoStringBig[BIG_INFO_STRING];

// A double quote would end the quoted value early and a line break would
// start a new command when the file is executed.
bool BreaksTheLine(const char *value) { return strpbrk(value, "\"\n\r") != nullptr; }

void WriteArchiveLine(const cvar_t *var, fsHandle_t file) {
  const char *value = var->latchedString ? var->latchedString : var->string;
  const char *latched = var->latchedString ? "latched " : "";
  if (strlen(var->name) + strlen(value) + 10 > (size_t)kLineSize) {
    Com_Print("^3WARNING: %svalue of variable \"%s\" too long to write to file\n", latched,
              var->name);
    return;
  }
  if ((var->flags & CVAR_ARCHIVE_CHANGED) && !strcmp(value, var->resetString)) return;
  if (BreaksTheLine(value)) {
    Com_Print(
        "^3WARNING: %svalue of variable \"%s\" holds a quote or a line break, not written "
        "to file\n",
        latched, var->name);
    return;
  }
  char line[kLineSize];
  int length = Com_sprintf(line, sizeof(line), "seta %s \"%s\"\n", var->name, value);
  FS_Write(line, length, file);
}

// Adds the pairs of the variables with `bit` whose origin flags, masked by
// `originMask`, equal `origin`; false when a pair was refused.
bool AddPairs(char *info, int size, uint32_t bit, uint32_t originMask, uint32_t origin) {
  bool complete = true;
  for (const cvar_t *var = cvar_list; var; var = var->next) {
    if (!var->name || !(var->flags & bit) || (var->flags & originMask) != origin) continue;
    if (!Info_SetValueForKey(info, size, var->name, var->string)) complete = false;
  }
  return complete;
}

}  // namespace

void Cvar_WriteArchived(int32_t file) {
  Cvar_Sort();
  for (const cvar_t *var = cvar_list; var; var = var->next) {
    if (var->name && (var->flags & CVAR_ARCHIVE)) WriteArchiveLine(var, file);
  }
}

const char *Cvar_BuildInfoString(uint32_t bit, int *truncated) {
  Cvar_Sort();
  infoString[0] = 0;
  const uint32_t origin = CVAR_FROM_MODULE | CVAR_FROM_USER;
  bool complete = AddPairs(infoString, sizeof(infoString), bit, origin, 0);
  complete &= AddPairs(infoString, sizeof(infoString), bit, origin, CVAR_FROM_MODULE);
  complete &= AddPairs(infoString, sizeof(infoString), bit, CVAR_FROM_USER, CVAR_FROM_USER);
  if (truncated) *truncated = !complete;
  return infoString;
}

const char *Cvar_InfoStringBig(uint32_t bit, int *truncated) {
  infoStringBig[0] = 0;
  bool complete = AddPairs(infoStringBig, sizeof(infoStringBig), bit, 0, 0);
  if (truncated) *truncated = !complete;
  return infoStringBig;
}

void Cvar_BuildInfoStringInto(uint32_t bit, char *buffer, int size) {
  Orv_strncpyz(buffer, Cvar_BuildInfoString(bit, nullptr), size);
}
