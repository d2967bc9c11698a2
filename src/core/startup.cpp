// Start-up: the command line and the order in which the engine comes up.
#include <cpuid.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "bytecode/vm.h"
#include "client/client.h"
#include "core/core.h"
#include "core/frame_local.h"
#include "core/keys.h"
#include "filesystem/fs.h"
#include "network/net.h"
#include "platform/platform.h"
#include "server/server.h"

// Splits the command line into lines, picks out the few values needed before the variable system
// is up, and then brings the engine up in a fixed order. The lines are pointers into the caller's
// command line, which is cut up in place and must outlive them. A line that has been consumed is
// blanked by zeroing its first byte, and later passes skip it. "set" lines are applied as
// variables, before and again after the config scripts, while the remaining lines are queued as
// commands once the subsystems run.
char *startupLines[MAX_STARTUP_LINES];
int startupLineCount;
char cmdLineRconPassword[256];
char windowTitle[256] = "Xorm votr2021";
bool startupComplete;
unsigned cpuFeatureBits;

namespace {

// Makes the split happen once. A second pass would also clear the password that
// Com_EarlyParseCommandLine has already taken from the lines.
bool startupLinesSplit;

// Compares three letters only, so "seta" and "sets" match as well as "set". Com_ApplyStartupSets
// is stricter and accepts just "set".
bool StartsWithSet(const char *token) { return !Orv_stricmpn(token, "set", 3); }

// "name value..." and "set name value..." forms of one early variable:
// the index of the first value token, or 0 when the line is not that form.
int EarlyValueIndex(const char *name) {
  // Works on the tokens of the last Cmd_SplitLine, so the caller must split the line first. For
  // "set vid_xpos 40" the value is token 2, for "vid_xpos 40" it is token 1.
  if (StartsWithSet(Cmd_ArgAt(0)) && !Orv_stricmp(Cmd_ArgAt(1), name)) return 2;
  if (!Orv_stricmp(Cmd_ArgAt(0), name)) return 1;
  return 0;
}

void CopyEarlyText(char *line, const char *name, char *out, int size) {
  int first = EarlyValueIndex(name);
  if (!first) return;
  Orv_strncpyz(out, Cmd_JoinArgsFrom(first), size);
  // Blanks the line so that it is neither applied as a variable nor queued as a command later.
  line[0] = 0;
}

// Unlike CopyEarlyText this leaves the line in place, so a "set" form is still applied as a
// variable later. When several lines name the same variable, the last one wins.
void TakeEarlyNumber(const char *name, int *out, int *found) {
  int first = EarlyValueIndex(name);
  if (!first) return;
  *out = atoi(Cmd_ArgAt(first));
  *found = 1;
}

void RegisterVariable(const char *name, const char *value, uint32_t flags, cvarValidate_t type,
                      const char *mins, const char *maxs, const char *description = nullptr) {
  cvar_t *var = Cvar_Get(name, value, flags);
  if (type != CVAL_NONE) Cvar_SetValidation(var, type, mins, maxs);
  if (description) Cvar_AttachDescription(var, description);
}

void RegisterEarlyVariables() {
  // For each variable here the command line's value is applied ahead of the registration that adds
  // its flags and range.
  Com_ApplyStartupSets("developer");
  RegisterVariable("developer", "0", CVAR_TRANSIENT, CVAL_INTEGER, nullptr, nullptr);
  Com_ApplyStartupSets("vm_rtChecks");
  RegisterVariable(
      "vm_rtChecks", "15", CVAR_WRITEPROTECT | CVAR_GUARDED, CVAL_INTEGER, "0", "15",
      "Runtime checks in compiled vm code, bitmask:\n 1 - program stack overflow\n"
      " 2 - opcode stack overflow\n 4 - jump target range\n 8 - data read/write range");
  Com_ApplyStartupSets("journal");
  RegisterVariable("journal", "0", CVAR_WRITEPROTECT | CVAR_GUARDED, CVAL_INTEGER, "0", "2");
  static const char *const masters[3][2] = {{"sv_master1", "master.xorm.net"},
                                            {"sv_master2", "master2.xorm.net"},
                                            {"sv_master3", "master3.xorm.net"}};
  for (const auto &m : masters) Com_ApplyStartupSets(m[0]);
  for (const auto &m : masters) Cvar_Get(m[0], m[1], CVAR_WRITEPROTECT);
  cvar_t *protocol = Cvar_Get("protocol", "68", 0);
  Cvar_SetValidation(protocol, CVAL_INTEGER, "0", nullptr);
  // The read-only flag is added last, once the value and its lower bound are in place.
  protocol->flags = (protocol->flags & ~CVAR_FROM_USER) | CVAR_ROM | CVAR_SERVERINFO;
}

void RegisterFrameVariables() {
  const uint32_t kArch = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;
  RegisterVariable("com_maxfps", "125", 0, CVAL_INTEGER, "0", "1000");
  RegisterVariable("com_maxfpsUnfocused", "60", kArch, CVAL_INTEGER, "0", "1000");
  RegisterVariable("com_yieldCPU", "1", kArch, CVAL_INTEGER, "0", "16");
  Cvar_Get("com_blood", "1", kArch);
  // The upper bound goes with OpenLog in print.cpp, which reads the mode less one as two bits, so
  // 4 is the highest mode it can tell apart.
  RegisterVariable(
      "logfile", "0", CVAR_TRANSIENT, CVAL_INTEGER, "0", "4",
      "System console logging:\n 0 - disabled\n 1 - overwrite mode, buffered\n"
      " 2 - overwrite mode, synced\n 3 - append mode, buffered\n 4 - append mode, synced\n");
  RegisterVariable("timescale", "1", CVAR_CHEAT | CVAR_SYSTEMINFO, CVAL_FLOAT, "0", nullptr);
  Cvar_Get("fixedtime", "0", CVAR_CHEAT);
  Cvar_Get("com_showtrace", "0", CVAR_CHEAT);
  Cvar_Get("viewlog", "0", 0);
  Cvar_Get("com_speeds", "0", 0);
  Cvar_Get("com_cameraMode", "0", CVAR_CHEAT);
  RegisterVariable("timedemo", "0", 0, CVAL_INTEGER, "0", "1");
  Cvar_Get("cl_paused", "0", CVAR_ROM);
  Cvar_Get("sv_paused", "0", CVAR_ROM);
  Cvar_Get("cl_packetdelay", "0", CVAR_CHEAT);
  Cvar_Get("sv_packetdelay", "0", CVAR_CHEAT);
  Cvar_Get("cl_running", "0", CVAR_ROM | CVAR_NO_COMPLETION);
  Cvar_Get("sv_running", "0", CVAR_ROM | CVAR_NO_COMPLETION);
  Cvar_Get("com_buildScript", "0", 0);
  Cvar_Get("com_errorMessage", "", CVAR_ROM | CVAR_NO_RESET);
  Cvar_Get("in_numpadbug", "1", CVAR_ARCHIVE);
  Cvar_Get("com_protocol", "68", CVAR_WRITEPROTECT | CVAR_SERVERINFO);
  Cvar_Get("com_introplayed", "1", CVAR_ARCHIVE);
  Cvar_Get("com_skipKolmLogo", "1", CVAR_ARCHIVE);
}

void DetectProcessor() {
  cvar_t *cpu = Cvar_Get("sys_cpustring", "detect", CVAR_ROM | CVAR_NO_RESET | CVAR_GUARDED);
  // A value other than "detect" skips the detection, and cpuFeatureBits is then left as it was.
  if (Orv_stricmp(cpu->string, "detect")) return;
  Com_Print("...detecting CPU, found ");
  cpuFeatureBits = Com_DetectProcessorFeatures();
  char vendor[13] = "";
  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    // CPUID leaf 0 returns the twelve vendor letters in the order EBX, EDX, ECX. The thirteenth
    // byte keeps its initial zero and ends the string.
    memcpy(vendor, &b, 4);
    memcpy(vendor + 4, &d, 4);
    memcpy(vendor + 8, &c, 4);
  }
  char text[64];
  Com_sprintf(text, sizeof(text), "64-bit %s%s", vendor, (cpuFeatureBits & 32) ? " w/ SSE4.1" : "");
  Cvar_SetString("sys_cpustring", text);
  Com_Print("%s\n", Cvar_StringValue("sys_cpustring"));
}

void SeedChannelPort() {
  byte bytes[4];
  Com_RandomBytes(bytes, sizeof(bytes));
  // Two of the bytes form a number from 0 to 65535: 0x34 and 0x12 give 0x1234, which is 4660.
  Netchan_Startup(bytes[0] | (bytes[1] << 8));
}

// Appends the command line's lines that are not "set" lines; the count.
int AppendCommandLines() {
  int added = 0;
  for (int i = 0; i < startupLineCount; i++) {
    const char *line = startupLines[i];
    // The blank after "set" matters: a "seta" line is not applied by Com_ApplyStartupSets, so it
    // has to be queued here. Blanked lines are skipped and not counted.
    if (!*line || !Orv_stricmpn(line, "set ", 4)) continue;
    Cbuf_AddText(line);
    Cbuf_AddText("\n");
    added++;
  }
  return added;
}

// With the registered defaults of both variables at 1, this queues nothing. The intro is marked as
// played before it runs, so a later start that reads the saved value does not choose it again.
void QueueIntro() {
  const cvar_t *skipLogo = Cvar_Find("com_skipKolmLogo");
  if (!skipLogo || !skipLogo->integer) Cbuf_AddText("cinematic kolmlogo.RoQ\n");
  const cvar_t *intro = Cvar_Find("com_introplayed");
  if (intro && !intro->integer) {
    Cvar_SetString("com_introplayed", "1");
    Cvar_SetString("nextmap", "cinematic intro.RoQ");
  }
}

void StartupSequence(char *commandLine) {
  Com_ClearPushedEvents();
  Com_InitSmallZone();
  Cvar_Startup();
  // Set ahead of the command line's variables, so a "set fs_game" line can still replace it before
  // the filesystem starts.
  Cvar_SetString("fs_game", "velmo");
  // Does nothing when Com_EarlyParseCommandLine has already split the line.
  Com_SplitCommandLine(commandLine);
  Cbuf_Setup();
  Com_ApplyStartupSets(nullptr);
  Com_InitMainZone();
  Cmd_RegisterBuiltins();
  RegisterEarlyVariables();
  Key_InitCommands();
  FS_InitialStartup();
  Com_JournalOpen(Cvar_IntegerValue("journal"));
  Com_RunConfigScripts();
  // Applied a second time because the config scripts may have overwritten values given on the
  // command line, which must win.
  Com_ApplyStartupSets(nullptr);
  RegisterVariable("dedicated", "0", CVAR_LATCH, CVAL_INTEGER, "0", "2");
  if (FS_OpenLoadCount())
    Com_Raise(ERROR_FATAL, "Hunk initialization failed. File system load stack not zero");
  Com_InitHunk();
  // Drops the changes made so far from the pending archive flag, so that start-up itself does not
  // cause a save.
  cvar_changedFlags &= ~CVAR_ARCHIVE;
  RegisterFrameVariables();
  bool dedicated = Cvar_IntegerValue("dedicated") != 0;
  if (dedicated) {
    if (!Cvar_IntegerValue("viewlog")) Cvar_SetString("viewlog", "1");
    windowMinimized = 1;
  } else {
    windowMinimized = 0;
  }
  Com_RegisterFrameCommands();
  Cvar_Get("version", Com_FormatTemp("%s %s %s", XORM_PRODUCT, XORM_PLATFORM, XORM_BUILD_DATE),
           CVAR_ROM | CVAR_SERVERINFO | CVAR_GUARDED);
  // Must equal SG_EXTENSION_CALL in sgame_abi.h, as a module learns the number of that system call
  // from this text.
  Cvar_Get("//trap_GetValue", "700", CVAR_ROM | CVAR_GUARDED | CVAR_NO_COMPLETION);
  Sys_SetArchVariable();
  DetectProcessor();
  SeedChannelPort();
  VM_Startup();
  SV_InitializeServer();
  Cvar_SetModified("dedicated", 0);
  if (!dedicated) CL_Startup();
  // The intro is queued only for a client started without commands of its own, so it does not
  // compete with something like "+map".
  if (!AppendCommandLines() && !dedicated) QueueIntro();
  CL_StartModules();
  Com_StartFrameClock();
  if (!errorEntered) Sys_SetConsoleWindowVisible(Cvar_IntegerValue("viewlog"), 0);
  Cvar_SetString("ui_singlePlayerActive", "0");
  startupComplete = true;
  Com_Print("--- Common Initialization Complete ---\n");
}

}  // namespace

// Runs the scripts from general to specific, so a later one overrides an earlier one. The buffer
// is run after each exec, which lets one script finish before the next begins. When the command
// line asks to skip the configuration, only default.cfg is run.
void Com_RunConfigScripts() {
  Cbuf_ExecuteText(EXEC_NOW, "exec default.cfg\n");
  Cbuf_RunLines();
  if (!Com_SkipConfigRequested()) {
    // What the defaults just changed is not to be saved over the file about
    // to be read (exec saves pending changes first).
    cvar_changedFlags &= ~CVAR_ARCHIVE;
    Cbuf_ExecuteText(EXEC_NOW, "exec ov3config.cfg\n");
    Cbuf_RunLines();
    Cbuf_ExecuteText(EXEC_NOW, "exec autoexec.cfg\n");
    Cbuf_RunLines();
  }
}

unsigned Com_DetectProcessorFeatures() {
  // These three bits stand for CMOV, SSE and SSE2, which every x86-64 processor has, so they hold
  // even if CPUID leaf 1 cannot be read. With MMX and SSE4.1 added, the result is 1 + 2 + 4 + 8 +
  // 32 = 47.
  unsigned bits = 1 | 4 | 8;
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return bits;
  if (d & (1u << 15)) bits |= 1;
  if (d & (1u << 23)) bits |= 2;
  bool sse = d & (1u << 25), sse2 = d & (1u << 26), sse41 = c & (1u << 19);
  if (sse || sse2 || sse41) {
    if (sse) bits |= 4;
    if (sse2) bits |= 8;
    if (sse41) bits |= 32;
  }
  return bits;
}

void Com_RandomBytes(byte *buffer, int length) {
  if (Sys_ReadUrandom(buffer, length)) return;
  Com_Print("^3Com_RandomBytes: using weak randomization\n");
  // The fallback reseeds the C library's generator for the whole process, so other users of rand
  // are affected too.
  srand((unsigned)time(nullptr));
  for (int i = 0; i < length; i++) buffer[i] = (byte)rand();
}

void Com_ResetCommandLine() {
  startupLinesSplit = false;
  startupLineCount = 0;
  cmdLineRconPassword[0] = 0;
}

void Com_SplitCommandLine(char *commandLine) {
  if (startupLinesSplit) return;
  cmdLineRconPassword[0] = 0;
  bool quoted = false;
  for (char *p = commandLine; *p; p++) {
    if (*p == '"') quoted = !quoted;
    // A plus sign inside quotes stays part of the value, but a line break separates even there.
    // For '+set a "b+c" +map x' the lines are 'set a "b+c" ' and 'map x'; text before the first
    // separator belongs to no line.
    if ((*p == '+' && !quoted) || *p == '\r' || *p == '\n') {
      *p = 0;
      // Everything from a 33rd separator on is ignored.
      if (startupLineCount == MAX_STARTUP_LINES) break;
      startupLines[startupLineCount++] = p + 1;
    }
  }
  startupLinesSplit = true;
}

// Runs before the variables exist and therefore reads the lines directly. It returns non-zero only
// when both window coordinates were given, but writes x or y as soon as either is found. Outputs
// without a matching line keep the caller's values.
int Com_EarlyParseCommandLine(char *commandLine, char *conTitle, int size, int *x, int *y) {
  Com_SplitCommandLine(commandLine);
  int foundX = 0, foundY = 0;
  for (int i = 0; i < startupLineCount; i++) {
    char *line = startupLines[i];
    Cmd_SplitLine(line);
    CopyEarlyText(line, "cl_title", windowTitle, sizeof(windowTitle));
    CopyEarlyText(line, "con_title", conTitle, size);
    TakeEarlyNumber("vid_xpos", x, &foundX);
    TakeEarlyNumber("vid_ypos", y, &foundY);
    if (StartsWithSet(Cmd_ArgAt(0)) && !Orv_stricmp(Cmd_ArgAt(1), "rconPassword2")) {
      Orv_strncpyz(cmdLineRconPassword, Cmd_ArgAt(2), sizeof(cmdLineRconPassword));
      // Blanked so that Com_ApplyStartupSets does not turn the password into an ordinary variable.
      line[0] = 0;
    }
  }
  Cmd_ClearTokens();
  return foundX && foundY;
}

int Com_SkipConfigRequested() {
  for (int i = 0; i < startupLineCount; i++) {
    Cmd_SplitLine(startupLines[i]);
    if (!Orv_stricmp(Cmd_ArgAt(0), "safe") || !Orv_stricmp(Cmd_ArgAt(0), "cvar_restart")) {
      // The word is a start-up request, so it is removed before AppendCommandLines could queue it
      // as a command. Only the first match is consumed.
      startupLines[i][0] = 0;
      return 1;
    }
  }
  return 0;
}

// Applies the line for one variable, or every "set" line when name is null. It may run repeatedly,
// since lines are not consumed. A variable not yet registered is created with CVAR_FROM_USER, and
// an existing one is assigned only if its value differs or a latched value is pending.
void Com_ApplyStartupSets(const char *name) {
  for (int i = 0; i < startupLineCount; i++) {
    Cmd_SplitLine(startupLines[i]);
    if (Orv_stricmp(Cmd_ArgAt(0), "set")) continue;
    if (name && Orv_stricmp(Cmd_ArgAt(1), name)) continue;
    const char *varName = Cmd_ArgAt(1);
    if (!*varName) continue;
    char value[MAX_STRING_CHARS];
    // Copied out before the variable calls, so the value does not depend on the command tokens
    // staying unchanged.
    Orv_strncpyz(value, Cmd_JoinArgsFrom(2), sizeof(value));
    const cvar_t *var = Cvar_Find(varName);
    if (!var) {
      Cvar_Get(varName, value, CVAR_FROM_USER);
    } else if (var->latchedString || strcmp(var->string, value)) {
      // Applied again, a line that changes nothing stays silent even for
      // a protected variable.
      Cvar_Assign(varName, value, 0);
    }
  }
}

void Com_Startup(char *commandLine) {
  Com_Print("%s %s %s\n", XORM_PRODUCT, XORM_PLATFORM, XORM_BUILD_DATE);
  try {
    StartupSequence(commandLine);
  } catch (const ComAbort &) {
    // No frame exists yet to return to, so even an error that is normally recoverable ends the
    // process here.
    Sys_Error("Error during initialization");
  } catch (const std::bad_alloc &) {
    Com_Raise(ERROR_FATAL, "Out of memory");
  }
}
