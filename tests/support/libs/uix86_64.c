/* A native user-interface module for the client tests, built against the
 * module header alone. Read at entry 0:
 *   uit_version  the interface version it answers (default 6);
 *   uit_mode     "log" (default) prints every entry it receives with its
 *                arguments: "uit init <in game>", "uit key <key> <down>",
 *                "uit mouse <dx> <dy>", "uit refresh <time>",
 *                "uit menu <menu>", "uit connect <overlay>",
 *                "uit command <time> <name>", "uit shutdown";
 *                "fullscreen" as "log", and entry 6 answers 1;
 *                "script" as "log", and runs uit_script at init;
 *   uit_script   calls separated by '|': a call number, then up to nine
 *                arguments, each a decimal integer, "f<number>" a float,
 *                "\"<text>\"" a text, or "@" the next of four zeroed
 *                scratch buffers of 16384 bytes. Each call prints
 *                "uit call <number> <result>", then " [<text>]" for each
 *                buffer it was given.
 * In every mode the console command "uit_run" runs uit_script (again). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/ui_abi.h"

#define SCRATCH_BUFFERS 4
#define SCRATCH_BYTES 16384
#define MAX_CALL_ARGS UI_NATIVE_CALL_ARGS

static vmDllSyscall_t engine;
static moduleCvar_t versionVar, modeVar;
static char scratch[SCRATCH_BUFFERS][SCRATCH_BYTES];
static char line[1024];

void dllEntry(vmDllSyscall_t syscalls) { engine = syscalls; }

static void Print(const char *text) { engine(UI_PRINT, text); }

static int Mode(const char *name) { return !strcmp(modeVar.string, name); }

static void Log2(const char *what, int a, int b) {
  snprintf(line, sizeof(line), "uit %s %d %d\n", what, a, b);
  Print(line);
}

static void Log1(const char *what, int a) {
  snprintf(line, sizeof(line), "uit %s %d\n", what, a);
  Print(line);
}

/* One argument word of a script item; *at moves past it. */
static intptr_t ParseArgument(char **at, char *texts, int *buffersUsed, int used[]) {
  char *p = *at;
  intptr_t value = 0;
  if (*p == '"') {
    char *end = strchr(p + 1, '"');
    if (!end) end = p + strlen(p);
    size_t length = (size_t)(end - p - 1);
    memcpy(texts, p + 1, length);
    texts[length] = 0;
    value = (intptr_t)texts;
    p = *end ? end + 1 : end;
  } else if (*p == '@') {
    int n = (*buffersUsed)++ % SCRATCH_BUFFERS;
    memset(scratch[n], 0, SCRATCH_BYTES);
    used[*buffersUsed - 1] = n;
    value = (intptr_t)scratch[n];
    ++p;
  } else if (*p == 'f') {
    float f = strtof(p + 1, &p);
    int32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    value = bits;
  } else {
    value = (intptr_t)strtol(p, &p, 10);
  }
  *at = p;
  return value;
}

/* Runs one item ("<number> <arguments>") and prints its result. */
static void RunItem(char *item) {
  static char texts[MAX_CALL_ARGS][MODULE_CVAR_STRING_SIZE];
  intptr_t args[MAX_CALL_ARGS] = {0};
  int used[MAX_CALL_ARGS];
  int buffers = 0, count = 0;
  char *p = item;
  while (*p == ' ') ++p;
  if (!*p) return;
  int number = (int)strtol(p, &p, 10);
  for (;;) {
    while (*p == ' ') ++p;
    if (!*p || count == MAX_CALL_ARGS) break;
    args[count] = ParseArgument(&p, texts[count], &buffers, used);
    ++count;
  }
  intptr_t result = engine(number, args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                           args[7], args[8]);
  int at = snprintf(line, sizeof(line), "uit call %d %ld", number, (long)result);
  for (int i = 0; i < buffers && at < (int)sizeof(line); ++i)
    at += snprintf(line + at, sizeof(line) - (size_t)at, " [%.200s]", scratch[used[i]]);
  Print(line);
  Print("\n");
}

static void RunScript(void) {
  static char script[MODULE_CVAR_STRING_SIZE];
  engine(UI_CVAR_VARIABLESTRINGBUFFER, "uit_script", script, (int)sizeof(script));
  char *item = script;
  for (;;) {
    /* '|' ends an item unless inside a quoted text. */
    char *end = item;
    int quoted = 0;
    while (*end && (quoted || *end != '|')) {
      if (*end == '"') quoted = !quoted;
      ++end;
    }
    int last = !*end;
    *end = 0;
    RunItem(item);
    if (last) break;
    item = end + 1;
  }
}

static int ConsoleCommand(int time) {
  char name[64];
  engine(UI_ARGV, 0, name, (int)sizeof(name));
  snprintf(line, sizeof(line), "uit command %d %s\n", time, name);
  Print(line);
  if (strcmp(name, "uit_run") != 0) return 0;
  RunScript();
  return 1;
}

static int Version(void) {
  engine(UI_CVAR_REGISTERFORMODULE, &versionVar, "uit_version", "6", 0);
  engine(UI_CVAR_REGISTERFORMODULE, &modeVar, "uit_mode", "log", 0);
  return versionVar.integer;
}

intptr_t vmMain(intptr_t command, int32_t a0, int32_t a1, int32_t a2) {
  (void)a2;
  switch (command) {
    case UI_EXPORT_GETAPIVERSION:
      return Version();
    case UI_EXPORT_INIT:
      Log1("init", a0);
      if (Mode("script")) RunScript();
      return 0;
    case UI_EXPORT_SHUTDOWN:
      Print("uit shutdown\n");
      return 0;
    case UI_EXPORT_KEY_EVENT:
      Log2("key", a0, a1);
      return 0;
    case UI_EXPORT_MOUSE_EVENT:
      Log2("mouse", a0, a1);
      return 0;
    case UI_EXPORT_REFRESH:
      Log1("refresh", a0);
      return 0;
    case UI_EXPORT_IS_FULLSCREEN:
      return Mode("fullscreen");
    case UI_EXPORT_SET_ACTIVE_MENU:
      Log1("menu", a0);
      return 0;
    case UI_EXPORT_CONSOLE_COMMAND:
      return ConsoleCommand(a0);
    case UI_EXPORT_DRAW_CONNECT_SCREEN:
      Log1("connect", a0);
      return 0;
    default:
      return 0;
  }
}
