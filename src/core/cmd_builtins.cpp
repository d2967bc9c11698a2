// The built-in commands: cmdlist, exec, execq, vstr, echo and wait.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/cmd_local.h"
#include "core/common.h"
#include "core/cvar.h"
#include "core/field.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

namespace {

constexpr int kScriptNameSize = 64;

const char *listFilter;
int listCount;

void ListOne(const char *name) {
  if (listFilter && !Com_MatchPattern(listFilter, name)) return;
  Com_Print("%s\n", name);
  listCount++;
}

void Cmd_ListCommands_f() {
  listFilter = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : nullptr;
  listCount = 0;
  Cmd_EnumerateCommands(ListOne);
  Com_Print("%i commands\n", listCount);
}

// The script's file name with ".cfg" added when it has no extension; false
// when that does not fit, so that a cut name is never run.
bool ScriptName(const char *arg, char *name) {
  size_t length = strlen(arg) + (Com_HasExtension(arg) ? 0 : 4);
  if (length >= (size_t)kScriptNameSize) return false;
  Orv_strncpyz(name, arg, kScriptNameSize);
  Com_AddMissingExtension(name, kScriptNameSize, ".cfg");
  return true;
}

void Cmd_RunScript_f() {
  bool quiet = !Orv_stricmp(Cmd_ArgAt(0), "execq");
  if (Cmd_ArgCount() != 2) {
    Com_Print("exec%s <filename> : execute a script file%s\n", quiet ? "q" : "",
              quiet ? " without notification" : "");
    return;
  }
  char name[kScriptNameSize];
  if (!ScriptName(Cmd_ArgAt(1), name)) {
    Com_Print("exec%s: file name too long\n", quiet ? "q" : "");
    return;
  }
  void *text = nullptr;
  FS_SuspendPure();
  FS_ReadFile(name, &text);
  FS_ResumePure();
  if (!text) {
    Com_Print("couldn't exec %s\n", name);
    return;
  }
  if (!quiet) Com_Print("execing %s\n", name);
  Cbuf_InsertText((const char *)text);
  // Pending changes are saved first, so the file does not bring back
  // values older than the current ones.
  if (!Orv_stricmp(name, "ov3config.cfg")) Com_SaveConfigIfChanged();
  FS_FreeFile(text);
}

void Cmd_CompleteScriptName(const char *, int argNum) {
  if (argNum == 2) Field_CompleteFileName("", "cfg", 0, 15);
}

void Cmd_RunVariable_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("vstr <variablename> : execute a variable command\n");
    return;
  }
  Cbuf_InsertText(Cvar_StringValue(Cmd_ArgAt(1)));
}

void Cmd_Say_f() { Com_Print("%s\n", Cmd_JoinArgsFrom(1)); }

void Cmd_Pause_f() {
  if (Cmd_ArgCount() == 2) {
    cmdWaitCount = atoi(Cmd_ArgAt(1));
    if (cmdWaitCount < 0) cmdWaitCount = 1;
  } else {
    cmdWaitCount = 1;
  }
}

}  // namespace

void Cmd_RegisterBuiltins() {
  Cmd_AddCommand("cmdlist", Cmd_ListCommands_f);
  Cmd_AddCommand("exec", Cmd_RunScript_f);
  Cmd_AddCommand("execq", Cmd_RunScript_f);
  Cmd_SetCommandCompletion("exec", Cmd_CompleteScriptName);
  Cmd_SetCommandCompletion("execq", Cmd_CompleteScriptName);
  Cmd_AddCommand("vstr", Cmd_RunVariable_f);
  Cmd_SetCommandCompletion("vstr", Cvar_CompleteName);
  Cmd_AddCommand("echo", Cmd_Say_f);
  Cmd_AddCommand("wait", Cmd_Pause_f);
}
