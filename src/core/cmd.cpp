// The command buffer, the tokenizer and the command registry (first form).
#include "core/cmd.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/cvar.h"
#include "core/memory.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"
#include "server/server.h"

namespace {

// Queues console text in a flat byte array, takes it out one line at a time, splits the line into
// tokens and offers it in turn to the command list, the console variables, the modules and the
// client's forwarding. Cbuf_RunLines drives this through Cmd_ExecuteLine, and handlers read their
// arguments from one shared token set that the next Tokenize replaces. A handler may queue more
// text or set cmdWaitCount, and the run loop sees both on its next turn. Cbuf_Setup empties the
// queue but leaves the wait count and the commands alone.
constexpr int kBufferSize = 65536;
char cbufData[kBufferSize];
// Bytes in use. Added text brings no terminator with it, so readers must go by this count.
int cbufSize;
int cmdWaitCount;

char cmdText[8192];
// Each token adds one terminator to characters taken from cmdText, so MAX_STRING_TOKENS extra
// bytes cover a full line.
char tokenStore[8192 + MAX_STRING_TOKENS];
char *cmdArgv[MAX_STRING_TOKENS];
int cmdArgc;
char joinBuffer[MAX_STRING_CHARS * 8];

struct command_t {
  command_t *next;
  char *name;
  xcommand_t handler;
  completionFunc_t completion;
};
command_t *commands;

// The signed cast makes bytes 128 to 255 negative, so they separate tokens just as blanks and
// control characters do.
bool IsSpace(char c) { return (signed char)c <= ' ' && c != 0; }

void Tokenize(const char *text, bool quotes) {
  cmdArgc = 0;
  cmdText[0] = 0;
  if (!text) return;
  Orv_strncpyz(cmdText, text, sizeof(cmdText));
  const char *p = cmdText;
  char *out = tokenStore;
  while (cmdArgc < MAX_STRING_TOKENS) {
    while (IsSpace(*p)) p++;
    if (!*p) return;
    if (p[0] == '/' && p[1] == '/') return;
    cmdArgv[cmdArgc++] = out;
    if (quotes && *p == '"') {
      p++;
      while (*p && *p != '"') *out++ = *p++;
      *out++ = 0;
      if (*p) p++;
      continue;
    }
    while (*p && !IsSpace(*p) && !(quotes && *p == '"') && !(p[0] == '/' && p[1] == '/')) *out++ = *p++;
    *out++ = 0;
  }
}

command_t *FindCommand(const char *name) {
  for (command_t *cmd = commands; cmd; cmd = cmd->next) {
    if (!Orv_stricmp(cmd->name, name)) return cmd;
  }
  return nullptr;
}

void Cmd_RunScript_f() {
  bool quiet = !Orv_stricmp(Cmd_ArgAt(0), "execq");
  if (Cmd_ArgCount() != 2) {
    Com_Print("exec%s <filename> : execute a script file%s\n", quiet ? "q" : "",
              quiet ? " without notification" : "");
    return;
  }
  char name[64];
  Orv_strncpyz(name, Cmd_ArgAt(1), sizeof(name));
  if (!strchr(name, '.')) Orv_strcat(name, sizeof(name), ".cfg");
  void *text = nullptr;
  FS_SuspendPure();
  FS_ReadFile(name, &text);
  FS_ResumePure();
  if (!text) {
    Com_Print("couldn't exec %s\n", name);
    return;
  }
  if (!quiet) Com_Print("execing %s\n", name);
  // The text is copied in front of the waiting text, so the script runs before whatever followed
  // the exec, and the file can be freed at once.
  Cbuf_InsertText((const char *)text);
  FS_FreeFile(text);
}

void Cmd_Say_f() { Com_Print("%s\n", Cmd_JoinArgsFrom(1)); }

void Cmd_Pause_f() {
  if (Cmd_ArgCount() == 2) {
    // While text is waiting, "wait 2" makes the current Cbuf_RunLines call lower the count to 1
    // and return, and the next call lower it to 0 and return; the call after that runs text again.
    cmdWaitCount = atoi(Cmd_ArgAt(1));
    if (cmdWaitCount < 0) cmdWaitCount = 1;
  } else {
    cmdWaitCount = 1;
  }
}

}  // namespace

void Cbuf_Setup() {
  cbufSize = 0;
  cbufData[0] = 0;
}

void Cbuf_AddText(const char *text) {
  int length = (int)strlen(text);
  // With 65530 bytes queued, 5 more fit and 6 are refused.
  if (cbufSize + length >= kBufferSize) {
    Com_Print("Cbuf_AddText: overflow\n");
    return;
  }
  memcpy(cbufData + cbufSize, text, (size_t)length);
  cbufSize += length;
}

void Cbuf_InsertText(const char *text) {
  int length = (int)strlen(text);
  if (cbufSize + length + 1 > kBufferSize) {
    Com_Print("Cbuf_InsertText overflowed\n");
    return;
  }
  // The regions can overlap, hence memmove. The gap is one byte longer than the text, for the line
  // feed that keeps it apart from the old first line.
  memmove(cbufData + length + 1, cbufData, (size_t)cbufSize);
  memcpy(cbufData, text, (size_t)length);
  cbufData[length] = '\n';
  cbufSize += length + 1;
}

void Cbuf_ExecuteText(execWhen_t when, const char *text) {
  switch (when) {
    case EXEC_NOW:
      if (text && *text) {
        Com_DevPrint("^3EXEC_NOW %s\n", text);
        // This replaces the current tokens, so a handler that gets here must have read its own
        // arguments before.
        Cmd_ExecuteLine(text);
      } else {
        Cbuf_RunLines();
      }
      break;
    case EXEC_INSERT:
      Cbuf_InsertText(text);
      break;
    case EXEC_APPEND:
      Cbuf_AddText(text);
      break;
    default:
      Com_Raise(ERROR_FATAL, "Cbuf_ExecuteText: bad exec_when");
  }
}

void Cbuf_RunLines() {
  while (cbufSize) {
    if (cmdWaitCount > 0) {
      cmdWaitCount--;
      return;
    }
    // An odd quote count means the scan is inside quotes, where ';' is ordinary text. A line end
    // stops the scan even there, so an unclosed quote cannot reach into the next line. For
    // example, echo "a;b";wait is cut after the second quote.
    int quotes = 0, i = 0;
    for (; i < cbufSize; i++) {
      char c = cbufData[i];
      if (c == '"') quotes++;
      if (!(quotes & 1) && c == ';') break;
      if (c == '\n' || c == '\r') break;
    }
    char line[MAX_STRING_CHARS];
    int length = i < MAX_STRING_CHARS - 1 ? i : MAX_STRING_CHARS - 1;
    memcpy(line, cbufData, (size_t)length);
    line[length] = 0;
    int consumed = i < cbufSize ? i + 1 : cbufSize;
    while (consumed < cbufSize && strchr("\n\r;", cbufData[consumed])) consumed++;
    // The line leaves the buffer before it runs, because its handler may insert text at the front
    // or run the buffer itself.
    cbufSize -= consumed;
    memmove(cbufData, cbufData + consumed, (size_t)cbufSize);
    Cmd_ExecuteLine(line);
  }
}

void Cmd_SplitLine(const char *text) { Tokenize(text, true); }
void Cmd_SplitLineNoQuotes(const char *text) { Tokenize(text, false); }
int Cmd_ArgCount() { return cmdArgc; }
const char *Cmd_ArgAt(int index) { return (unsigned)index < (unsigned)cmdArgc ? cmdArgv[index] : ""; }
void Cmd_CopyArg(int index, char *buffer, int size) { Orv_strncpyz(buffer, Cmd_ArgAt(index), size); }

const char *Cmd_JoinArgsFrom(int first) {
  joinBuffer[0] = 0;
  if (first < 0) first = 0;
  for (int i = first; i < cmdArgc; i++) {
    Orv_strcat(joinBuffer, sizeof(joinBuffer), cmdArgv[i]);
    if (i != cmdArgc - 1) Orv_strcat(joinBuffer, sizeof(joinBuffer), " ");
  }
  return joinBuffer;
}

void Cmd_CopyAllArgs(char *buffer, int size) { Orv_strncpyz(buffer, Cmd_JoinArgsFrom(1), size); }
const char *Cmd_CommandText() { return cmdText; }
void Cmd_ClearTokens() {
  cmdArgc = 0;
  cmdText[0] = 0;
}

void Cmd_AddCommand(const char *name, xcommand_t handler) {
  if (FindCommand(name)) {
    if (handler) Com_Print("Cmd_AddCommand: %s already defined\n", name);
    return;
  }
  command_t *cmd = (command_t *)Z_Malloc(sizeof(command_t));
  cmd->name = Z_CopyString(name);
  cmd->handler = handler;
  cmd->next = commands;
  commands = cmd;
}

void Cmd_SetCommandCompletion(const char *name, completionFunc_t completion) {
  if (command_t *cmd = FindCommand(name)) cmd->completion = completion;
}

void Cmd_Unregister(const char *name) {
  for (command_t **link = &commands; *link; link = &(*link)->next) {
    if (!Orv_stricmp((*link)->name, name)) {
      command_t *cmd = *link;
      *link = cmd->next;
      Z_Free(cmd->name);
      Z_Free(cmd);
      return;
    }
  }
}

void Cmd_RemoveModuleCommands() {}

void Cmd_ExecuteLine(const char *text) {
  Cmd_SplitLine(text);
  if (!cmdArgc) return;
  command_t *cmd = FindCommand(cmdArgv[0]);
  // A listed name without a handler falls through, so that a module can answer it below.
  if (cmd && cmd->handler) {
    cmd->handler();
    return;
  }
  if (Cvar_HandleConsoleName()) return;
  if (Cvar_IntegerValue("cl_running") && CL_CGameConsoleCommand()) return;
  if (Cvar_IntegerValue("sv_running") && SV_GameConsoleCommand()) return;
  if (Cvar_IntegerValue("cl_running") && CL_UIConsoleCommand()) return;
  CL_ForwardUnknownCommand(text);
}

void Cmd_RegisterBuiltins() {
  Cmd_AddCommand("exec", Cmd_RunScript_f);
  Cmd_AddCommand("execq", Cmd_RunScript_f);
  Cmd_AddCommand("echo", Cmd_Say_f);
  Cmd_AddCommand("wait", Cmd_Pause_f);
}

int Com_HasPatterns(const char *text) { return strpbrk(text, "*?") != nullptr; }

int Com_MatchWildcard(const char *pattern, const char *name) {
  for (; *pattern; pattern++, name++) {
    if (*pattern == '*') {
      // The star tries each tail of the name, from the whole of it down to the empty one: for
      // "a*c" and "abc", the remaining "c" fails on "bc" and then matches "c".
      for (const char *rest = name;; rest++) {
        if (Com_MatchWildcard(pattern + 1, rest)) return 1;
        if (!*rest) return 0;
      }
    }
    if (!*name) return 0;
    if (*pattern != '?' && tolower((unsigned char)*pattern) != tolower((unsigned char)*name)) return 0;
  }
  return *name == 0;
}

int Com_MatchPattern(const char *pattern, const char *name) {
  char withStar[MAX_STRING_CHARS];
  // The added star turns the whole-name match into a prefix match, so "sv" accepts "sv_cheats".
  Com_sprintf(withStar, sizeof(withStar), "%s*", pattern);
  return Com_MatchWildcard(withStar, name);
}

int Com_MatchPathPattern(const char *pattern, const char *name) { return Com_MatchPattern(pattern, name); }
