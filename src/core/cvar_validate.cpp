// Validation of variable values: numbers, integer and float ranges and
// directory names.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/mathlib.h"
#include "core/cvar_local.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

namespace {

// Digits after an optional leading '-'; a lone "-" is not integral.
bool IsIntegralText(const char *text) {
  if (*text == '-') text++;
  if (!*text) return false;
  for (; *text; text++) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The bound's text when the number lies outside it, else NULL; `which`
// names the bound for the warning.
const char *OutOfRange(const cvar_t *var, const char *value, const char **which) {
  // Integer variables compare through atoi, the rest as floats. A NULL bound leaves that side
  // open, and a value equal to a bound passes. The comma expressions set the bound's name before
  // returning its text.
  if (var->validate == CVAL_INTEGER) {
    int n = atoi(value);
    if (var->mins && n < atoi(var->mins)) return *which = "min", var->mins;
    if (var->maxs && n > atoi(var->maxs)) return *which = "max", var->maxs;
  } else {
    float f = Orv_atof(value);
    if (var->mins && f < Orv_atof(var->mins)) return *which = "min", var->mins;
    if (var->maxs && f > Orv_atof(var->maxs)) return *which = "max", var->maxs;
  }
  return nullptr;
}

// Falls back in two steps: the variable's current value if that is a good directory name, else its
// reset string. The first message has no newline because one of the two branches below finishes
// the line.
const char *CheckDirName(const cvar_t *var, const char *value, int warn) {
  if (!FS_IsBadDirName(value)) return value;
  if (warn) Com_Print("WARNING: cvar '%s' contains invalid patterns", var->name);
  if (!FS_IsBadDirName(var->string)) {
    if (warn) Com_Print("\n");
    return var->string;
  }
  if (warn) Com_Print(", setting to '%s'\n", var->resetString);
  return var->resetString;
}

// Checks run in the order numeric, integral, range, so the range test sees the already truncated
// number. With a minimum of 5, the integer input "3.7" becomes "3" and then "5", and the warning
// joins both reasons in one line.
const char *CheckNumber(const cvar_t *var, const char *value, int warn) {
  // Static because the rewritten number is returned to the caller; the next rewrite overwrites it.
  static char scratch[32];
  if (!Orv_IsNumeric(value)) {
    if (warn)
      Com_Print("WARNING: cvar '%s' must be numeric, setting to '%s'\n", var->name,
                var->resetString);
    return var->resetString;
  }
  bool replaced = false;
  if (var->validate == CVAL_INTEGER && !IsIntegralText(value)) {
    if (warn) Com_Print("WARNING: cvar '%s' must be integral", var->name);
    // atoi drops the fraction toward zero, so "-2.9" becomes "-2". A text such as "+5" also lands
    // here, since IsIntegralText accepts no plus sign, and it comes out as "5".
    Com_sprintf(scratch, sizeof(scratch), "%i", atoi(value));
    value = scratch;
    replaced = true;
  }
  const char *which = nullptr;
  if (const char *bound = OutOfRange(var, value, &which)) {
    if (warn) {
      if (replaced) {
        Com_Print(" and");
      } else {
        Com_Print("WARNING: cvar '%s'", var->name);
      }
      Com_Print(" is out of range (%s '%s'), setting to '%s'\n", which, bound, bound);
    }
    return bound;
  }
  // Ends the warning begun above when the truncated number lies within the range.
  if (replaced && warn) Com_Print(", setting to '%s'\n", value);
  return value;
}

}  // namespace

// 3.0 gives "3" and 0.5 gives "0.500000", so whole values stay free of trailing zeros.
void Cvar_FormatFloat(float value, char *text, int size) {
  if (Orv_IsIntegral(value)) {
    Com_sprintf(text, size, "%i", (int)value);
  } else {
    Com_sprintf(text, size, "%f", value);
  }
}

// The result may be the input itself, a bound, the current or reset string, or CheckNumber's
// static buffer. It belongs to none of the callers, so copy it before the variable changes or
// another value is checked.
const char *Cvar_CheckValue(cvar_t *var, const char *value, int warn) {
  if (!value) return nullptr;
  switch (var->validate) {
    case CVAL_FLOAT:
    case CVAL_INTEGER:
      return CheckNumber(var, value, warn);
    case CVAL_DIRNAME:
      return CheckDirName(var, value, warn);
    default:
      return value;
  }
}

void Cvar_SetValidation(cvar_t *var, cvarValidate_t type, const char *mins, const char *maxs) {
  // The unsigned cast rejects negative types together with those above CVAL_DIRNAME, before the
  // old bounds are touched.
  if ((unsigned)type > CVAL_DIRNAME) {
    Com_Print("^3Invalid validation type %i for %s\n", (int)type, var->name);
    return;
  }
  // The old bounds are freed before the new ones are copied, so mins and maxs must not point at
  // the variable's own bounds.
  for (char **bound : {&var->mins, &var->maxs}) {
    if (*bound) Z_Free(*bound);
    *bound = nullptr;
  }
  var->validate = type;
  if (type == CVAL_NONE) return;
  if (mins) var->mins = Z_CopyString(mins);
  if (maxs) var->maxs = Z_CopyString(maxs);
  // Assigns the current value again so that it is put through the new rules at once.
  Cvar_Assign(var->name, var->string, 1);
}
