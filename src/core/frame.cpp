// The frame loop, quit and the game-directory switch.
#include <cstring>
#include <new>

#include "bytecode/vm.h"
#include "client/client.h"
#include "collision/cm_counters.h"
#include "core/core.h"
#include "core/frame_local.h"
#include "filesystem/fs.h"
#include "network/net.h"
#include "platform/platform.h"
#include "server/server.h"

// Runs one frame as a fixed sequence: wait until the frame is due, take the event time, run queued
// commands, step the server, then, unless dedicated, take events again and step the client.
// Com_RunFrame wraps that body so that a raised error abandons only the current frame. The
// file-level times and the bias carry over from one frame to the next, so Com_StartFrameClock has
// to set them before the first frame. Quitting and switching the game directory take subsystems
// down in a set order, with the filesystem last.
int windowMinimized;
// Starts as focused, so the unfocused frame limit cannot apply until this is cleared.
int windowFocused = 1;
int frameEventTime;

namespace {

int prevFrameEventTime;
// Time owed or gained against the frame limit, in milliseconds, carried between frames by
// Com_MinimumFrameTime.
int frameBias;
int frameCount;
bool gameDirSwitching;

struct FrameClock {
  int start, server, events, client, end;
};

bool ServerRunning() { return Cvar_IntegerValue("sv_running") != 0; }
bool Dedicated() { return Cvar_IntegerValue("dedicated") != 0; }

// Sleeps inside the network wait until the frame's minimum time has passed.
void WaitForFrame(int minimum) {
  for (;;) {
    // Measured again on each pass, because a wait can end before the frame is due.
    int remaining = minimum - (Com_EventClock() - frameEventTime);
    if (remaining <= 0) return;
    int budget = remaining;
    if (ServerRunning()) {
      int download = SV_DownloadWaitTime();
      // A pending download may need service sooner than the frame does, so it can shorten this
      // pass but never lengthen it.
      if (download < budget) budget = download;
    }
    int sleep = budget;
    int yield = Cvar_IntegerValue("com_yieldCPU");
    // With a visible window the wait is cut into slices of at most com_yieldCPU milliseconds, and
    // events are handled between slices. With 8 ms left and a limit of 3, this pass sleeps about 3
    // ms and the loop comes back for the rest.
    if (!windowMinimized && sleep > yield) sleep = yield;
    if (budget > sleep) Com_EventLoop();
    NET_WaitForPackets(sleep * 1000 - 500);
  }
}

void ApplyDedicatedChange() {
  const cvar_t *dedicated = Cvar_Find("dedicated");
  if (!dedicated || !dedicated->modified) return;
  Cvar_Get("dedicated", "0", 0);
  // Cleared before the switch, so one change is acted on once.
  Cvar_SetModified("dedicated", 0);
  if (Dedicated()) {
    CL_Shutdown("", 0);
    CL_ReleaseLevel();
    Sys_SetConsoleWindowVisible(1, 1);
    SV_RegisterRunningCommands();
    windowMinimized = 1;
  } else {
    SV_ShutdownServer("dedicated set to 0");
    SV_RemoveRunningCommands();
    CL_Startup();
    Sys_SetConsoleWindowVisible(Cvar_IntegerValue("viewlog"), 0);
    windowMinimized = 0;
    CL_StartModules();
  }
}

// Splits the frame so that nested work is not counted twice: game time comes out of the server
// share, renderer front and back end time out of the client share. With start 0, server 10, events
// 14, client 15, end 25, game 1, front end 3 and back end 4, it prints all 15, sv 3, ev 11, cl 3.
// The ev share includes the wait at the head of the frame.
void PrintSpeeds(const FrameClock &t) {
  int all = t.end - t.server;
  int sv = t.events - t.server - serverGameMsec;
  int ev = (t.server - t.start) + (t.client - t.events);
  int cl = t.end - t.client - frontEndMsec - backEndMsec;
  Com_Print("frame:%i all:%3i sv:%3i ev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", frameCount, all, sv, ev,
            cl, serverGameMsec, frontEndMsec, backEndMsec);
}

void PrintTraces() {
  Com_Print("%4i traces  (%ib %ip) %4i points\n", cmCounters.traces, cmCounters.brushTraces,
            cmCounters.patchTraces, cmCounters.points);
  cmCounters = {};
}

void RunFrameBody(bool noDelay) {
  const cvar_t *viewlog = Cvar_Find("viewlog");
  if (viewlog && viewlog->modified) {
    if (!Dedicated()) Sys_SetConsoleWindowVisible(viewlog->integer, 0);
    Cvar_SetModified("viewlog", 0);
  }
  bool speeds = Cvar_IntegerValue("com_speeds") != 0;
  FrameClock clock = {};
  if (speeds) clock.start = Sys_ClockMilliseconds();

  int serverWait = Dedicated() ? SV_TimeToNextFrame() : 0;
  // Neither time has advanced yet, so their difference is the length of the last frame.
  int minimum = Com_MinimumFrameTime(Dedicated(), noDelay, windowFocused != 0,
                                     Cvar_IntegerValue("com_maxfps"),
                                     Cvar_IntegerValue("com_maxfpsUnfocused"), serverWait,
                                     frameEventTime - prevFrameEventTime, &frameBias);
  if (minimum > 0) WaitForFrame(minimum);

  prevFrameEventTime = frameEventTime;
  frameEventTime = Com_EventLoop();
  int msec = frameEventTime - prevFrameEventTime;
  int realMsec = msec;  // before fixedtime and timescale bend it
  // Commands queued by the events take effect before the server steps.
  Cbuf_RunLines();

  msec = Com_ScaleFrameTime(msec, Cvar_IntegerValue("fixedtime"), Cvar_FloatValue("timescale"),
                            Cvar_IntegerValue("com_cameraMode"));
  // Tested before the limit below, so the message gives the uncut time.
  if (Dedicated() && msec > 500 && ServerRunning()) {
    Com_Print("Hitch warning: %i msec frame time\n", msec);
  }
  msec = Com_LimitFrameTime(msec, Dedicated(), ServerRunning());

  if (speeds) clock.server = Sys_ClockMilliseconds();
  SV_RunFrame(msec);
  ApplyDedicatedChange();

  // Asked afresh, since the change just applied may have turned a dedicated server into a client,
  // which then runs in this same frame.
  if (!Dedicated()) {
    if (speeds) clock.events = Sys_ClockMilliseconds();
    // Picks up what arrived while the server ran, so the client frame works on the newest events.
    Com_EventLoop();
    Cbuf_RunLines();
    if (speeds) clock.client = Sys_ClockMilliseconds();
    CL_RunFrame(msec, realMsec);
    if (speeds) clock.end = Sys_ClockMilliseconds();
  }
  NET_FlushDelayedPackets();
  if (speeds) PrintSpeeds(clock);
  if (Cvar_IntegerValue("com_showtrace")) PrintTraces();
  frameCount++;
}

void Com_SwitchGameDir_f() {
  Cvar_SetString("fs_game", Cmd_ArgAt(1));
  Com_SwitchGameDir(0, true);
}

}  // namespace

// Carries the error of each frame into the next so that the average rate meets the limit. At 125
// fps the minimum is 8 ms; after a 10 ms frame the bias is 2 and the next wait is 6. Capping the
// bias at one minimum keeps the result from going negative, so a long stall earns at most one
// frame without a wait.
int Com_MinimumFrameTime(bool dedicated, bool noDelay, bool focused, int maxfps,
                         int maxfpsUnfocused, int serverWait, int lastFrame, int *bias) {
  if (dedicated || noDelay) {
    *bias = 0;
    return noDelay ? 0 : serverWait;
  }
  int minimum = 1;
  if (!focused && maxfpsUnfocused > 0) {
    minimum = 1000 / maxfpsUnfocused;
  } else if (maxfps > 0) {
    minimum = 1000 / maxfps;
  }
  *bias += lastFrame - minimum;
  if (*bias > minimum) *bias = minimum;
  return minimum - *bias;
}

// A nonzero fixedtime replaces the measured time outright. A timescale of 0 stops time only in
// camera mode; otherwise the time passes unscaled.
int Com_ScaleFrameTime(int msec, int fixedtime, float timescale, int cameraMode) {
  if (fixedtime) return fixedtime;
  if (timescale != 0 || cameraMode) {
    double scaled = (double)msec * timescale;
    // Huge or NaN products saturate instead of converting undefined.
    if (!(scaled < 2147483647.0)) scaled = scaled != scaled ? 0 : 2147483647.0;
    if (scaled < -2147483648.0) scaled = -2147483648.0;
    msec = (int)scaled;
  }
  // Slow motion must still advance: 5 ms at 0.1 truncates to 0 and becomes 1.
  if (msec < 1 && timescale != 0) msec = 1;
  return msec;
}

int Com_LimitFrameTime(int msec, bool dedicated, bool serverRunning) {
  // A client hosting its own server gets the tight limit, so a 900 ms stall moves its game by only
  // 200 ms.
  int limit = (!dedicated && serverRunning) ? 200 : 5000;
  return msec < limit ? msec : limit;
}

void Com_StartFrameClock() {
  frameEventTime = Com_EventClock();
  prevFrameEventTime = frameEventTime;
}

void Com_RunFrame(bool noDelay) {
  Sys_CheckSignals();
  try {
    RunFrameBody(noDelay);
  } catch (const ComAbort &) {
    // The error routine already shut down what the code asked for.
  } catch (const std::bad_alloc &) {
    Com_Raise(ERROR_FATAL, "Out of memory");
  }
}

void Com_QuitCommand_f() {
  // A quit during error handling skips the orderly shutdown and ends the process directly.
  if (!errorEntered) {
    const char *reason = Cmd_JoinArgsFrom(1);
    char text[MAX_STRING_CHARS];
    Orv_strncpyz(text, reason, sizeof(text));
    VM_BeginForcedUnload();
    SV_ShutdownServer(*text ? text : "Server quit");
    CL_Shutdown(*text ? text : "Client quit", 1);
    VM_EndForcedUnload();
    Com_CloseLogFiles();
    FS_TearDown(1);
  }
  Sys_QuitProcess();
}

void Com_SwitchGameDir(int checksumFeed, bool disconnect) {
  // Also stops a nested switch, for instance from a configuration script run below.
  if (!startupComplete || gameDirSwitching) return;
  // A drop error inside the switch (a configuration script, the filesystem)
  // must not leave the mark set, or no later switch would ever run.
  struct RunningMark {
    RunningMark() { gameDirSwitching = true; }
    ~RunningMark() { gameDirSwitching = false; }
  } mark;
  if (disconnect) {
    CL_LeaveServer(0);
    CL_ShutdownModules();
    CL_ReleaseLevel();
  }
  if (ServerRunning()) SV_ShutdownServer("Game directory changed");
  // Dropped before the filesystem changes, so the next use reads the history of the new directory.
  Con_ClearHistory();
  FS_TearDown(0);
  Cvar_PurgeAndReset(1);
  // The purge reset what the command line set (a dedicated server would
  // turn into a client). As at start-up, its set lines apply before the
  // filesystem and the scripts, so that they hold even when a script fails,
  // and again after the scripts, so that they win over them.
  Com_ApplyStartupSets(nullptr);
  if (CL_GameDirRestarting()) CL_ApplySystemInfo(0);
  FS_Reinitialize(checksumFeed);
  Com_RunConfigScripts();
  Com_ApplyStartupSets(nullptr);
  if (disconnect) CL_StartModules();
}

void Com_RegisterFrameCommands() {
  // Decided once, from the value at registration; setting developer later does not add these
  // commands here.
  if (Cvar_IntegerValue("developer")) Com_RegisterDeveloperCommands();
  Cmd_AddCommand("quit", Com_QuitCommand_f);
  Cmd_AddCommand("changeVectors", MSG_ChangeVectors_f);
  Com_RegisterConfigCommand();
  Cmd_AddCommand("game_restart", Com_SwitchGameDir_f);
}
