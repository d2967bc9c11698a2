// The console commands over variables and the console's variable fallback.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cmd.h"
#include "core/cvar_local.h"
#include "core/field.h"
#include "core/print.h"
#include "core/strings.h"

namespace {

// The nine flag columns of the listings.
const char *FlagColumns(const cvar_t *var) {
  // The static buffer is overwritten by the next call, so print or copy the result before asking
  // for another variable. Its ten bytes hold the nine letters plus the terminator; a new row in
  // the table needs a larger buffer.
  static char columns[10];
  static const struct {
    uint32_t bit;
    char letter;
  } kColumns[] = {{CVAR_SERVERINFO, 'S'}, {CVAR_SYSTEMINFO, 's'},   {CVAR_USERINFO, 'U'},
                  {CVAR_ROM, 'R'},        {CVAR_WRITEPROTECT, 'I'}, {CVAR_ARCHIVE, 'A'},
                  {CVAR_LATCH, 'L'},      {CVAR_CHEAT, 'C'},        {CVAR_FROM_USER, '?'}};
  int i = 0;
  // A clear flag leaves a space, which keeps the names aligned: CVAR_ARCHIVE with CVAR_LATCH gives
  // five spaces, "AL" and two spaces.
  for (const auto &c : kColumns) columns[i++] = (var->flags & c.bit) ? c.letter : ' ';
  columns[i] = 0;
  return columns;
}

// A NULL pattern, which PatternArgument returns when the command has no argument, matches every
// name.
bool Matches(const char *pattern, const char *name) {
  return !pattern || Com_MatchPattern(pattern, name);
}

const char *PatternArgument() { return Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr; }

void Cvar_Show_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("usage: print <variable>\n");
    return;
  }
  const cvar_t *var = Cvar_Find(Cmd_ArgAt(1));
  if (!var) {
    Com_Print("Cvar %s does not exist.\n", Cmd_ArgAt(1));
    return;
  }
  Cvar_Describe(var);
}

// The value after the current one in a toggle list, else the first value.
const char *NextInList(const char *current) {
  // The loop stops before the last token because a match returns the one after it. With "toggle x
  // 1 2 3", last is 4: "2" matches at i = 3 and gives "3", while "3" is never compared and wraps
  // to "1", as does a value outside the list. The comparison is on exact text, so "1.0" doesn't
  // match "1".
  int last = Cmd_ArgCount() - 1;
  for (int i = 2; i < last; i++) {
    if (!strcmp(current, Cmd_ArgAt(i))) return Cmd_ArgAt(i + 1);
  }
  return Cmd_ArgAt(2);
}

void Cvar_Flip_f() {
  int count = Cmd_ArgCount();
  if (count < 2) {
    Com_Print("usage: toggle <variable> [value1, value2, ...]\n");
    return;
  }
  if (count == 3) {
    Com_Print("toggle: nothing to toggle to\n");
    return;
  }
  const cvar_t *var = Cvar_Find(Cmd_ArgAt(1));
  const char *next;
  if (count == 2) {
    // A missing variable counts as zero, so the unforced set below creates it with "1".
    next = (!var || var->value == 0) ? "1" : "0";
  } else {
    next = NextInList(var ? var->string : "");
  }
  Cvar_Assign(Cmd_ArgAt(1), next, 0);
}

uint32_t FlagOfSetWord(const char *word) {
  // Plain "set" has no fourth letter and adds no flag. The others are told apart by that letter in
  // either case.
  if (strlen(word) < 4) return 0;
  switch (tolower((unsigned char)word[3])) {
    case 'u':
      return CVAR_USERINFO;
    case 's':
      return CVAR_SERVERINFO;
    case 'a':
      return CVAR_ARCHIVE;
    default:
      return 0;
  }
}

void Cvar_Assign_f() {
  int count = Cmd_ArgCount();
  if (count < 2) {
    Com_Print("usage: %s <variable> <value>\n", Cmd_ArgAt(0));
    return;
  }
  // Exactly two tokens also satisfy the argument check in Cvar_Show_f, so "set name" prints the
  // variable.
  if (count == 2) {
    Cvar_Show_f();
    return;
  }
  // Joining the remaining tokens lets "set name a b" store "a b" without quotes.
  cvar_t *var = Cvar_Assign(Cmd_ArgAt(1), Cmd_JoinArgsFrom(2), 0);
  uint32_t flag = FlagOfSetWord(Cmd_ArgAt(0));
  // A refused change still returns the record, so "seta" on a protected variable marks it for
  // archiving although its value stays.
  if (!var || !flag) return;
  var->flags |= flag;
  cvar_changedFlags |= flag;
}

void Cvar_Default_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("usage: reset <variable>\n");
    return;
  }
  Cvar_RestoreDefault(Cmd_ArgAt(1));
}

void Cvar_Remove_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("Usage: %s <varname>\n", Cmd_ArgAt(0));
    return;
  }
  cvar_t *var = Cvar_Find(Cmd_ArgAt(1));
  if (!var) return;
  // Records handed out by Cvar_Get stay valid only until removal, so variables without the
  // user-created mark are kept.
  if (var->flags & CVAR_FROM_USER) {
    Cvar_Unlink(var);
  } else {
    Com_Print("Error: %s: Variable %s is not user created.\n", Cmd_ArgAt(0), var->name);
  }
}

void Cvar_ListVariables_f() {
  Cvar_Sort();
  const char *pattern = PatternArgument();
  int total = 0;
  for (const cvar_t *var = cvar_list; var; var = var->next) {
    // Counted before the pattern test, so the total covers the whole list even when few lines are
    // printed.
    total++;
    if (!var->name || !Matches(pattern, var->name)) continue;
    Com_Print("%s %s \"%s\"\n", FlagColumns(var), var->name, var->string);
  }
  Com_Print("\n%i total cvars\n", total);
  Com_Print("%i cvar indexes\n", cvar_indexCount);
}

void Cvar_ListModified_f() {
  const char *pattern = PatternArgument();
  int total = 0;
  for (const cvar_t *var = cvar_list; var; var = var->next) {
    if (!var->name) continue;
    // A pending value stands in for the current one: a variable waiting to return to its default
    // isn't listed.
    const char *value = var->latchedString ? var->latchedString : var->string;
    if (!strcmp(value, var->resetString)) continue;
    total++;
    if (!Matches(pattern, var->name)) continue;
    Com_Print("%s %s \"%s\", default \"%s\"\n", FlagColumns(var), var->name, value,
              var->resetString);
  }
  Com_Print("\n%i total modified cvars\n", total);
}

void Cvar_PurgeAndReset_f() { Cvar_PurgeAndReset(0); }

void Cvar_Trim_f() {
  bool forced = false, silent = false;
  // Letters may be combined or separate, so "-fs" equals "-f -s"; other letters and words without
  // a dash are ignored.
  for (int i = 1; i < Cmd_ArgCount(); i++) {
    const char *arg = Cmd_ArgAt(i);
    if (*arg != '-') continue;
    for (const char *p = arg + 1; *p; p++) {
      if (*p == 'f') forced = true;
      if (*p == 's') silent = true;
    }
  }
  bool listenServer = Cvar_IntegerValue("cl_running") && Cvar_IntegerValue("sv_running");
  if (!listenServer && !forced) {
    Com_Print("^3 You're not running a listen server, so not all subsystems/VMs are loaded.\n");
    Com_Print("^3 This means you'd remove cvars that are probably best kept around.\n");
    Com_Print("^3 If you don't care, you can force the call by running '\\%s -f'.\n", Cmd_ArgAt(0));
    Com_Print("^3 You've been warned.\n");
    return;
  }
  // Cvar_Unlink frees the slot, so the loop steps with its return value. The name must be printed
  // before that call.
  for (cvar_t *var = cvar_list; var;) {
    if (!(var->flags & CVAR_FROM_USER)) {
      var = var->next;
      continue;
    }
    if (!silent) Com_Print("unset cvar^3 %s\n", var->name);
    var = Cvar_Unlink(var);
  }
}

void RegisterCommands() {
  Cmd_AddCommand("print", Cvar_Show_f);
  Cmd_AddCommand("toggle", Cvar_Flip_f);
  Cmd_SetCommandCompletion("toggle", Cvar_CompleteName);
  for (const char *word : {"set", "sets", "setu", "seta"}) {
    Cmd_AddCommand(word, Cvar_Assign_f);
    Cmd_SetCommandCompletion(word, Cvar_CompleteName);
  }
  Cmd_AddCommand("reset", Cvar_Default_f);
  Cmd_SetCommandCompletion("reset", Cvar_CompleteName);
  Cmd_AddCommand("unset", Cvar_Remove_f);
  Cmd_SetCommandCompletion("unset", Cvar_CompleteName);
  Cmd_AddCommand("varfunc", Cvar_VarFunc_f);
  Cmd_AddCommand("cvarlist", Cvar_ListVariables_f);
  Cmd_AddCommand("cvar_modified", Cvar_ListModified_f);
  Cmd_AddCommand("cvar_restart", Cvar_PurgeAndReset_f);
  Cmd_AddCommand("cvar_trim", Cvar_Trim_f);
}

}  // namespace

void Cvar_Startup() {
  Cvar_ResetStore();
  RegisterCommands();
}

int Cvar_HandleConsoleName() {
  cvar_t *var = Cvar_Find(Cmd_ArgAt(0));
  if (!var) return 0;
  if (Cmd_ArgCount() == 1) {
    Cvar_Describe(var);
  } else {
    // Token 0 is the name here, so the value starts at token 1, not 2 as in "set".
    Cvar_Assign(var->name, Cmd_JoinArgsFrom(1), 0);
  }
  return 1;
}

void Cvar_Describe(const cvar_t *var) {
  Com_Print("\"%s\" is:\"%s^7\"", var->name, var->string);
  if (!(var->flags & CVAR_ROM)) Com_Print(" default:\"%s^7\"", var->resetString);
  Com_Print("\n");
  if (var->latchedString) Com_Print("latched: \"%s\"\n", var->latchedString);
  if (var->description) Com_Print("%s\n", var->description);
}

void Cvar_CompleteName(const char *args, int argNum) {
  // Only the first argument is a variable name; later ones, such as the values of "toggle", get no
  // completion.
  if (argNum == 2) Field_CompleteLine(Com_SkipFields(args, 1, " "), 0, 1);
}
