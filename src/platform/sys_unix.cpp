// Unix system services: clock, random bytes, files and directories,
// libraries, fatal exits and signals.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <libgen.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/client.h"
#include "core/core.h"
#include "filesystem/fs.h"
#include "network/net.h"
#include "platform/platform.h"
#include "platform/sys_local.h"
#include "server/server.h"

namespace {

// Provides the engine's clock, file, library, exit and sleep services on top of Unix calls. The
// clock base and the two directory paths are set on first use and kept for later calls. Fatal
// errors and normal quits both shut the client down and then end in Sys_ExitProcess, which
// restores the terminal first. Sleeping watches standard input and the network, so a waiting
// process can wake early.
int64_t clockBaseSeconds;
char programDirectory[1024];
char userDataDirectory[1024];
int symbolMisses;
void (*errorShutdown)(const char *reason, int quit) = CL_Shutdown;

}  // namespace

int Sys_ClockMilliseconds() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // The first call fixes the base at a whole second and returns just the milliseconds within it, 0
  // to 999. Two seconds on, at 345678 microseconds, the result is 2345.
  if (!clockBaseSeconds) {
    clockBaseSeconds = tv.tv_sec;
    return (int)(tv.tv_usec / 1000);
  }
  // Unsigned arithmetic wraps instead of overflowing; the returned int turns negative after about
  // 24.8 days.
  return (int)((uint32_t)(tv.tv_sec - clockBaseSeconds) * 1000u + (uint32_t)(tv.tv_usec / 1000));
}

int Sys_FileStats(const char *path, int64_t *size, int64_t *mtime, int64_t *ctime) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *size = *mtime = *ctime = 0;
    return 0;
  }
  *size = st.st_size;
  *mtime = st.st_mtime;
  *ctime = st.st_ctime;
  return 1;
}

int Sys_MakeDirectory(const char *path) { return mkdir(path, 0750); }

FILE *Sys_OpenFile(const char *path, const char *mode) {
  struct stat st;
  // On Linux fopen can open a directory for reading, so directories are refused beforehand.
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;
  return fopen(path, mode);
}

int Sys_TryMakeWritableOS(const char *) { return 0; }

const char *Sys_ProgramDirectory() {
  if (programDirectory[0]) return programDirectory;
  char link[1024];
  if (Sys_ExecutablePath(link, sizeof(link))) {
    // dirname may change its argument and return a pointer into it, so it works on the local
    // buffer and the result is copied out.
    Orv_strncpyz(programDirectory, dirname(link), sizeof(programDirectory));
  } else if (!getcwd(programDirectory, sizeof(programDirectory))) {
    programDirectory[0] = 0;
  }
  return programDirectory;
}

const char *Sys_InstallDirectory() { return Sys_ProgramDirectory(); }

const char *Sys_UserDataDirectory() {
  if (userDataDirectory[0]) return userDataDirectory;
  const char *home = getenv("HOME");
  // Nothing is cached without HOME, so a later call looks again.
  if (!home) return "";
  Com_sprintf(userDataDirectory, sizeof(userDataDirectory), "%s/.ov3a", home);
  if (mkdir(userDataDirectory, 0750) != 0 && errno != EEXIST) {
    // Saved at once, since later calls may change errno.
    int err = errno;
    Sys_Error("Unable to create directory \"%s\", error is %s(%d)\n", userDataDirectory,
              strerror(err), err);
  }
  return userDataDirectory;
}

void *Sys_LoadLibrary(const char *path) {
  if (!Sys_IsLibraryName(path)) {
    const char *dot = strrchr(path, '.');
    Com_Raise(ERROR_FATAL, "Sys_LoadLibrary: Unable to load library with '%s' extension",
              dot ? dot + 1 : "");
  }
  // RTLD_NOW makes unresolved functions fail the load here rather than at their first call.
  return dlopen(path, RTLD_NOW);
}

void Sys_CloseLibrary(void *handle) {
  if (handle) dlclose(handle);
}

void *Sys_LibrarySymbol(void *handle, const char *name) {
  if (!handle || !name || !*name) {
    symbolMisses++;
    return nullptr;
  }
  // Clears any older error, so that the check after dlsym reports on this lookup alone.
  dlerror();
  void *symbol = dlsym(handle, name);
  if (dlerror()) {
    // The underscore, 1022 characters and the terminator just fill the 1024-byte buffer.
    if (strlen(name) >= 1023) return nullptr;
    char prefixed[1024];
    Com_sprintf(prefixed, sizeof(prefixed), "_%s", name);
    symbol = dlsym(handle, prefixed);
  }
  if (!symbol) symbolMisses++;
  return symbol;
}

int Sys_TakeSymbolMisses() {
  int misses = symbolMisses;
  symbolMisses = 0;
  return misses;
}

void Sys_Error(const char *fmt, ...) {
  static bool entered;
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (entered) {
    // An error from inside the shutdown below: report it and end at once.
    fprintf(stderr, "Sys_Error: %s\n", text);
    Sys_ExitProcess(1);
  }
  // Set before the shutdown runs, so an error raised inside it takes the short path above instead
  // of recursing.
  entered = true;
  Sys_TTYRestore();
  errorShutdown(text, 1);
  fprintf(stderr, "Sys_Error: %s\n", text);
  Sys_ExitProcess(1);
}

void Sys_SetErrorShutdown(void (*shutdown)(const char *reason, int quit)) {
  errorShutdown = shutdown ? shutdown : CL_Shutdown;
}

void Sys_ExitProcess(int status) {
  Sys_TTYRestore();
  fflush(stdout);
  fflush(stderr);
  // _exit skips exit handlers and static destructors and flushes no stdio buffers, hence the two
  // flushes before it.
  _exit(status);
}

void Sys_QuitProcess() {
  CL_Shutdown("", 1);
  Sys_ExitProcess(0);
}

void Sys_SetArchVariable() { Cvar_SetString("arch", "macos x86_64"); }

void Sys_SleepOrWait(int msec) {
  if (msec == 0) return;
  // A negative time waits without limit. With standard input in use, the loop alternates between
  // the two sources, because neither wait watches both.
  if (msec < 0) {
    if (Sys_ReadsStandardInput()) {
      for (;;) {
        // Nonzero covers a failed select as well as readable input, so a failure ends the wait.
        if (Sys_WaitForStandardInput(300000) != 0) return;
        if (NET_WaitForPackets(10000) == 0) return;  // something arrived
      }
    }
    while (NET_WaitForPackets(3000000)) {  // until something arrives
    }
    return;
  }
  if (Cvar_IntegerValue("dedicated") && Sys_ReadsStandardInput()) {
    // Widened before multiplying, so a long wait cannot overflow int; 50 becomes 50000
    // microseconds. Typed input ends the wait early.
    Sys_WaitForStandardInput((int64_t)msec * 1000);
    return;
  }
  usleep((useconds_t)msec * 1000);
}

void Sys_PumpEvents() { IN_PollSDLEvents(); }
int Sys_IsLowOnMemory() { return 0; }
void Sys_SetConsoleWindowVisible(int, int) {}
void Sys_SetStatusText(const char *) {}
void Sys_FirstSnapshotHook() {}
