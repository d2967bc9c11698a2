// Start-up, the frame loop and the engine's process-wide state.
#pragma once

#include "core/types.h"

inline constexpr const char *XORM_PRODUCT = "Xorm votr2021";
inline constexpr const char *XORM_PLATFORM = "macos-x86_64";
inline constexpr const char *XORM_BUILD_DATE = "Oct 16 2021";
inline constexpr const char *XORM_BUILD_TIME = "12:53:12";

inline constexpr int MAX_STARTUP_LINES = 32;

void Com_Startup(char *commandLine);
void Com_SplitCommandLine(char *commandLine);
int Com_EarlyParseCommandLine(char *commandLine, char *conTitle, int size, int *x, int *y);
int Com_SkipConfigRequested();
void Com_ApplyStartupSets(const char *name);
void Com_RunFrame(bool noDelay);
[[noreturn]] void Com_QuitCommand_f();
void Com_SwitchGameDir(int checksumFeed, bool disconnect);

// Frame-time arithmetic of one frame, without side effects (used by the
// frame and by its tests).
int Com_MinimumFrameTime(bool dedicated, bool noDelay, bool focused, int maxfps,
                         int maxfpsUnfocused, int serverWait, int lastFrame, int *bias);
int Com_ScaleFrameTime(int msec, int fixedtime, float timescale, int cameraMode);
int Com_LimitFrameTime(int msec, bool dedicated, bool serverRunning);

// Resets the command-line state so tests can split again.
void Com_ResetCommandLine();
extern int startupLineCount;
extern char *startupLines[MAX_STARTUP_LINES];

extern char cmdLineRconPassword[256];
extern char windowTitle[256];
extern bool startupComplete;
extern unsigned cpuFeatureBits;
extern int windowMinimized;
extern int windowFocused;
// The event clock's time stamp of the current frame, in milliseconds.
extern int frameEventTime;

// Sorts names in place: ascending strcmp order with quick set, else the
// simple descending order of the listings.
void Com_SortStrings(char **list, int count, int quick);

// Fills buffer with random bytes: the system source, else a seeded rand().
void Com_RandomBytes(byte *buffer, int length);

// Writes a configuration file (the header, the bindings, the archived
// variables) in the home game directory. The text goes to "<name>.tmp"
// first and replaces the old file only when it was written whole and
// differs, so a failure keeps the old file and an unchanged one keeps its
// bytes. Failures print "Couldn't write <name>.".
void Com_SaveConfigFile(const char *name);
// Writes "ov3config.cfg" after start-up when an archived variable or a
// binding changed; a failed write leaves the change marked for a retry.
void Com_SaveConfigIfChanged();
// Registers error, crash and freeze (start-up does so only in developer mode).
void Com_RegisterDeveloperCommands();
// Registers writeconfig and its completion.
void Com_RegisterConfigCommand();
// Seconds since 1970; fills out from the local calendar when given.
struct localTime_s;
int64_t Com_LocalTime(struct localTime_s *out);
// Wall-clock microseconds.
int64_t Com_Microseconds();
