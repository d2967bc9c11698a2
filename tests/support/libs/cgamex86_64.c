/* A native client-game module for the client tests, built against the
 * module header alone. The variable cgt_mode, read at entry 0, selects what
 * it does:
 *   "log"    (default) prints its init arguments and configstrings 0 and 1,
 *            and at each draw every new snapshot as
 *            "cgt snap <number> <server time> <entities> <flags>" and every
 *            new server command as "cgt cmd <number> <result> <text>";
 *   "script" as "log", and queues the commands of cgt_script
 *            ("<n>:<command>;...") when its n-th snapshot arrives;
 *   "calls"  runs a table of system calls with fixed arguments at entry 0
 *            and prints "cgt call <number> <result>" for each;
 *   "error"  calls Error inside entry 0;
 *   "leak"   opens a file at entry 0 and never closes it;
 *   "scene"  loads the test scene's map and models at entry 0 and draws the
 *            scene of support/scene_driver.h at each draw, through the
 *            renderer's system calls.
 * In every mode the player under the crosshair is client 7 and the last
 * attacker 70 (no client number); the key, mouse and event entries append
 * "cgame key <key> <down>", "cgame mouse <dx> <dy>" or "cgame event <type>"
 * and a newline to the variable cgt_entries. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../scene_driver.h"
#include "core/cgame_abi.h"

static vmDllSyscall_t engine;
static moduleCvar_t modeVar, scriptVar;
static int lastSnapshot, lastCommand, snapshotsSeen;
static cgameSnapshot_t snapshot;
static char line[1200];

void dllEntry(vmDllSyscall_t syscalls) { engine = syscalls; }

static void Print(const char *text) { engine(CG_PRINT, text); }

static int Mode(const char *name) { return !strcmp(modeVar.string, name); }

static const char *Configstring(const gamestate_t *gs, int index) {
  return gs->stringData + gs->stringOffsets[index];
}

static void Init(int sequence, int lastExecuted, int clientNum) {
  engine(CG_CVAR_REGISTER, &modeVar, "cgt_mode", "log", 0);
  engine(CG_CVAR_REGISTER, &scriptVar, "cgt_script", "", 0);
  lastSnapshot = sequence;
  lastCommand = lastExecuted;
  snapshotsSeen = 0;
  if (Mode("error")) engine(CG_ERROR, "cgt error in init");
  if (Mode("leak")) {
    int32_t handle = 0;
    engine(CG_FS_FOPENFILE, "cgt_leak.txt", &handle, 1 /* write */);
  }
  static gamestate_t gs;
  engine(CG_GETGAMESTATE, &gs);
  snprintf(line, sizeof(line), "cgt init %d %d %d\ncgt cs0 %s\ncgt cs1 %s\n", sequence,
           lastExecuted, clientNum, Configstring(&gs, 0), Configstring(&gs, 1));
  Print(line);
}

/* Queues the script's commands for the n-th snapshot. */
static void RunScript(int n) {
  char script[MODULE_CVAR_STRING_SIZE];
  engine(CG_CVAR_UPDATE, &scriptVar);
  memcpy(script, scriptVar.string, sizeof(script));
  for (char *item = strtok(script, ";"); item; item = strtok(NULL, ";")) {
    char *colon = strchr(item, ':');
    if (!colon || atoi(item) != n) continue;
    char text[MODULE_CVAR_STRING_SIZE + 1];
    snprintf(text, sizeof(text), "%s\n", colon + 1);
    engine(CG_SENDCONSOLECOMMAND, text);
  }
}

static void Draw(void) {
  int current = 0, serverTime = 0;
  engine(CG_GETCURRENTSNAPSHOTNUMBER, &current, &serverTime);
  for (int n = lastSnapshot + 1; n <= current; ++n) {
    if (!engine(CG_GETSNAPSHOT, n, &snapshot)) continue;
    snprintf(line, sizeof(line), "cgt snap %d %d %d %d\n", n, snapshot.serverTime,
             snapshot.numEntities, snapshot.snapFlags);
    Print(line);
    for (int c = lastCommand + 1; c <= snapshot.serverCommandSequence; ++c) {
      int result = (int)engine(CG_GETSERVERCOMMAND, c);
      char args[1024];
      engine(CG_ARGS, args, (int)sizeof(args));
      char name[64];
      engine(CG_ARGV, 0, name, (int)sizeof(name));
      snprintf(line, sizeof(line), "cgt cmd %d %d %s %s\n", c, result, name, args);
      Print(line);
      lastCommand = c;
    }
    ++snapshotsSeen;
    if (Mode("script")) RunScript(snapshotsSeen);
  }
  if (current > lastSnapshot) lastSnapshot = current;
}

/* ---- scene mode ---- */

static sceneDriverModels_t sceneModels;

/* A float argument travels as its 32-bit pattern. */
static intptr_t FloatBits(float f) {
  int32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

static int32_t SceneRegisterModel(const char *name) {
  return (int32_t)engine(CG_R_REGISTERMODEL, name);
}
static void SceneClear(void) { engine(CG_R_CLEARSCENE); }
static void SceneAddEntity(const sceneDriverEntity_t *entity) {
  engine(CG_R_ADDREFENTITYTOSCENE, entity);
}
static void SceneAddLight(const float origin[3], float intensity, float r, float g, float b) {
  engine(CG_R_ADDLIGHTTOSCENE, origin, FloatBits(intensity), FloatBits(r), FloatBits(g),
         FloatBits(b));
}
static void SceneRender(const sceneDriverView_t *view) { engine(CG_R_RENDERSCENE, view); }

static const sceneDriverCalls_t sceneCalls = {SceneRegisterModel, SceneClear, SceneAddEntity,
                                              SceneAddLight, SceneRender};

static void SceneInit(void) {
  engine(CG_R_LOADWORLDMAP, SCENE_MAP);
  sceneModels = SceneDriver_Register(&sceneCalls);
}

static void SceneDraw(void) {
  static int drawn;
  sceneDriverSettings_t settings = SceneDriver_Settings(SCENE_TIME);
  SceneDriver_Draw(&sceneCalls, &sceneModels, &settings);
  if (!drawn) Print("cgt scene drawn\n");
  drawn = 1;
}

/* Calls with fixed arguments whose results the tests compare. */
static void RunCalls(void) {
  static char buffer[64];
  static usercmd_t cmd;
  struct {
    int number;
    intptr_t a1, a2, a3;
  } calls[] = {
      {CG_MILLISECONDS, 0, 0, 0},
      {CG_ARGC, 0, 0, 0},
      {CG_GETCURRENTCMDNUMBER, 0, 0, 0},
      {CG_GETUSERCMD, 0, (intptr_t)&cmd, 0},
      {CG_KEY_GETCATCHER, 0, 0, 0},
      {CG_GET_EXTENSION_NUMBER, (intptr_t)buffer, sizeof(buffer),
       (intptr_t) "trap_IsRecordingDemo"},
      {CG_GET_EXTENSION_NUMBER, (intptr_t)buffer, sizeof(buffer), (intptr_t) "no_such_call"},
      {CG_IS_RECORDING_DEMO, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); ++i) {
    intptr_t result = engine(calls[i].number, calls[i].a1, calls[i].a2, calls[i].a3);
    snprintf(line, sizeof(line), "cgt call %d %ld\n", calls[i].number, (long)result);
    Print(line);
  }
}

/* Appends one entry's line to cgt_entries. */
static void RecordEntry(const char *text) {
  char entries[MODULE_CVAR_STRING_SIZE];
  engine(CG_CVAR_VARIABLESTRINGBUFFER, "cgt_entries", entries, (int)sizeof(entries));
  strncat(entries, text, sizeof(entries) - strlen(entries) - 1);
  engine(CG_CVAR_SET, "cgt_entries", entries);
}

intptr_t vmMain(intptr_t command, int32_t a0, int32_t a1, int32_t a2) {
  char entry[64];
  switch (command) {
    case CG_EXPORT_INIT:
      Init(a0, a1, a2);
      if (Mode("calls")) RunCalls();
      if (Mode("scene")) SceneInit();
      return 0;
    case CG_EXPORT_SHUTDOWN:
      Print("cgt shutdown\n");
      return 0;
    case CG_EXPORT_CONSOLE_COMMAND: {
      char name[64];
      engine(CG_ARGV, 0, name, (int)sizeof(name));
      return !strcmp(name, "cgt_echo");
    }
    case CG_EXPORT_DRAW_ACTIVE_FRAME:
      if (Mode("scene"))
        SceneDraw();
      else
        Draw();
      return 0;
    case CG_EXPORT_CROSSHAIR_PLAYER:
      return 7;
    case CG_EXPORT_LAST_ATTACKER:
      return 70;
    case CG_EXPORT_KEY_EVENT:
      snprintf(entry, sizeof(entry), "cgame key %d %d\n", a0, a1);
      RecordEntry(entry);
      return 0;
    case CG_EXPORT_MOUSE_EVENT:
      snprintf(entry, sizeof(entry), "cgame mouse %d %d\n", a0, a1);
      RecordEntry(entry);
      return 0;
    case CG_EXPORT_EVENT_HANDLING:
      snprintf(entry, sizeof(entry), "cgame event %d\n", a0);
      RecordEntry(entry);
      return 0;
    default:
      return 0;
  }
}
