// The client's services to the rest of the engine.
#pragma once

#include "core/types.h"
#include "renderer/tr_public.h"

struct netaddress_t;
struct msg_t;

// Start-up (once, unless dedicated, and when dedicated goes back to 0):
// console, input, variables, commands and the renderer tables; sets
// cl_running. A renderer that refuses the tables is fatal.
void CL_Startup();
// Starts what is not running yet: renderer (opening the window), sound and
// the user-interface module. Nothing while cl_running is clear.
void CL_StartModules();
// Leaves the server, stops the modules, sound and renderer (ending the video
// subsystem when quitting) and removes the client's commands; cls is zeroed.
// Nothing while the client does not run; a nested call only warns.
void CL_Shutdown(const char *reason, int quitting);
// Frees level memory: back to the hunk mark with a local server, else the
// whole hunk and the collision map.
void CL_ReleaseLevel();
// One client frame; msec is the scaled frame time, realMsec the unscaled one.
void CL_RunFrame(int msec, int realMsec);
// 1 while video capture runs or a time demo plays: the frame loop then does
// not sleep.
int CL_VideoPacing();
// Leaves the current server; 1 when it restarted the filesystem to restore
// a saved game directory, else 0 (also while the client does not run or a
// leave is under way).
int CL_LeaveServer(int showMainMenu);
void CL_ShutdownModules();
void CL_RestartModules();
// Prepares for the map the local server starts loading.
void CL_BeginLocalMapLoad();
int CL_GameDirRestarting();
void CL_ApplySystemInfo(int flag);
// 1 when cl_paused is non-zero or marked modified.
int CL_IsPaused();

// The size and window aspect of a video mode (-2 desktop, -1 custom, 0..24
// the table); with fullscreen set and a non-empty modeFullscreen text that
// text's number is the mode. 0 for a mode outside -2..24. A pixel aspect of
// 0 or less counts as 1.
int CL_GetVideoModeSize(int *width, int *height, float *windowAspect, int mode,
                        const char *modeFullscreen, int desktopWidth, int desktopHeight,
                        int fullscreen);

void CL_HandleKey(int key, int down, int time);
void CL_HandleChar(int ch);
void CL_HandleMouse(int dx, int dy, int time);
void CL_JoystickEvent(int axis, int value, int time);
void CL_HandlePacket(const netaddress_t *from, msg_t *msg);
int CL_CGameConsoleCommand();
int CL_UIConsoleCommand();
void CL_ForwardUnknownCommand(const char *text);
// Shut the client-game and user-interface modules down; harmless when not
// loaded. CIN_CloseAll closes every open cinematic.
void CL_StopClientGame();
void CL_StopInterface();
void CIN_CloseAll();
void Con_AppendText(const char *text);
void Key_ReleaseAll();
int Key_CatcherMask();

// Video capture as the sound clock follows it: while a capture runs the
// clock advances by the capture frame rate, and the mixed samples up to the
// end mark are handed over.
struct clientConnectionCapture_t {
  float soundFrameRemainder;  // the carried fraction of an output frame
  int32_t endMark;            // the output frame up to which this capture frame's audio reaches
};
int CL_AviIsRecording();
// A block of mixed samples, count bytes (samples may be NULL).
void CL_AviWriteAudioFrame(const byte *samples, int count);
// The connection's capture record.
clientConnectionCapture_t *CL_AviCapture();

extern int frontEndMsec;
extern int backEndMsec;

// The seams tests use: the renderer exchange the client calls (NULL:
// R_ExchangeRefAPI) and the millisecond clock it reads (NULL: the system
// clock). Both survive CL_ResetForTests.
void CL_SetRendererExchange(rendererExchange_t exchange);
void CL_SetClock(int (*clock)());
// Closes sound and zeroes the client's records and its own state, as in a
// fresh process (the seams stay).
void CL_ResetForTests();
