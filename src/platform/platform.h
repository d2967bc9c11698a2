// The Unix system layer: what the other subsystems may call of the process,
// the clock, files and directories, libraries and the terminal.
#pragma once

#include <cstdio>
#include <ctime>

#include "core/types.h"

// The native library suffix of this platform.
// The native library suffix and the curl library's file name.
#ifdef __APPLE__
inline constexpr const char *SYS_LIBRARY_SUFFIX = ".dylib";
inline constexpr const char *SYS_CURL_LIBRARY = "libcurl.dylib";
#else
inline constexpr const char *SYS_LIBRARY_SUFFIX = ".so";
inline constexpr const char *SYS_CURL_LIBRARY = "libcurl.so.4";
#endif

int Sys_HandleVersionArg(int argc, char **argv);
// Milliseconds since the first call (wraps after about 49 days).
int Sys_ClockMilliseconds();
// Fills buffer with random bytes from the system source; 1 on success.
int Sys_ReadUrandom(void *buffer, int length);

// A NULL-terminated zone array of names, or NULL when nothing matched.
char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter,
                         int *count, int wantDirs);
void Sys_ReleaseFileList(char **list);
int Sys_FileStats(const char *path, int64_t *size, int64_t *mtime, int64_t *ctime);
int Sys_MakeDirectory(const char *path);
// fopen, but NULL for a directory.
FILE *Sys_OpenFile(const char *path, const char *mode);
int Sys_TryMakeWritableOS(const char *path);
const char *Sys_ProgramDirectory();
const char *Sys_InstallDirectory();
// "$HOME/.ov3a", created on first use; "" without HOME.
const char *Sys_UserDataDirectory();

void *Sys_LoadLibrary(const char *path);
void Sys_CloseLibrary(void *handle);
void *Sys_LibrarySymbol(void *handle, const char *name);
int Sys_TakeSymbolMisses();

[[noreturn]] void Sys_Error(const char *fmt, ...) XORM_PRINTF(1, 2);
[[noreturn]] void Sys_ExitProcess(int status);
[[noreturn]] void Sys_QuitProcess();
void Sys_SetArchVariable();
void Sys_InstallSignalHandlers();
// Turns a pending terminate, hang-up or quit signal into the orderly
// shutdown; called by the frame loop.
void Sys_CheckSignals();
void Sys_SleepOrWait(int msec);
void Sys_PumpEvents();
int Sys_IsLowOnMemory();
void Sys_SetConsoleWindowVisible(int level, int quitOnClose);
void Sys_SetStatusText(const char *text);
void Sys_FirstSnapshotHook();

// Terminal console.
int Sys_TTYInit();  // 0 started, 1 not wanted, 2 not possible
void Sys_TTYRestore();
void Sys_TTYHidePrompt();
void Sys_TTYShowPrompt();
// Complete console lines read from standard input (several at once are
// separated by line feeds), or NULL; valid until the next call.
char *Sys_TTYReadLine();
// Writes printed text to standard error (in raw mode around the input line,
// in colour when ttycon_ansicolor was set at the start). Control characters
// but line feed and tab are written as '?'.
void Sys_PrintToTerminal(const char *text);
// Turns colour codes into ANSI sequences ("^0".."^7"; other codes are
// dropped) and resets the colour at every line feed; the result, cut to
// size - 1 characters without splitting a sequence, goes to out.
void Sys_ANSIColorize(const char *text, char *out, int size);
// The continue and stop signal handlers of the terminal console.
void Sys_TTYOnContinue(int sig);
void Sys_TTYOnStop(int sig);
// Whether standard input is being read (switched to non-blocking).
int Sys_ReadsStandardInput();

// ---- The SDL window with its OpenGL context ----
struct gfxConfig_t;
// Opens the window in the mode of r_mode, r_modeFullscreen and r_fullscreen
// (falling back on mode 3) and fills the obtained values into config, which
// stays the caller's and is written again at each mode set; starts input.
// No window at all is the fatal "GLimp_Init() - could not load OpenGL
// subsystem".
void GLimp_Init(gfxConfig_t *config);
// 0 when the window is open, 2 when the mode failed, 3 when the video
// subsystem did not start.
int GLimp_OpenWindow(int mode, const char *fullscreenMode, int fullscreen);
// Stops input and closes the window; quitVideo also shuts the video
// subsystem (and the GL context) down.
void GLimp_CloseWindow(int quitVideo);
void GLimp_SwapFrame();
// The GL function's address, or NULL.
void *GLimp_LookupProc(const char *name);
void GLimp_SetupGamma(gfxConfig_t *config);
// Three tables of 256 bytes; the ramps set never decrease.
void GLimp_SetGammaRamp(const byte red[256], const byte green[256], const byte blue[256]);
// Does nothing on this platform.
void GLimp_SetClipboardImage(const byte *bitmap, int length);
// A zone copy (Z_Free) of the clipboard's first line, or NULL.
char *Sys_ReadClipboardText();

// ---- SDL input ----
// Turns the window system's pending events into engine events.
void IN_PollSDLEvents();
// 1 when the key number or the typed character opens the console
// (cl_consoleKeys).
int IN_MatchesConsoleKey(int key, int character);
// Captures or releases the mouse as focus, the console and in_nograb say;
// called by the main loop every iteration.
void IN_UpdateMouseGrab();
void IN_ReleaseMouseGrab();
void IN_Init();
void IN_Stop();

// ---- SDL audio device ----
struct soundDevice_t;
// The record S_DeviceInit fills (the ring and its format).
extern soundDevice_t soundDevice;
// Opens the audio device from s_khz, s_sdlBits, s_sdlChannels,
// s_sdlDevSamps and s_sdlMixSamps; 1 when it runs (also when it already
// ran), 0 when it cannot be opened (printed; nothing else changes).
int S_DeviceInit();
void S_DeviceShutdown();
// The play position in samples.
int S_DevicePosition();
// Around the mixer's writes to the ring.
void S_DeviceLock();
void S_DeviceUnlock();
