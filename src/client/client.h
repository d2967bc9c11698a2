// The client's services to the rest of the engine.
#pragma once

#include "core/types.h"

struct netaddress_t;
struct msg_t;

void CL_Startup();
void CL_StartModules();
void CL_Shutdown(const char *reason, int quit);
void CL_ReleaseLevel();
void CL_RunFrame(int msec, int noDelay);
int CL_VideoPacing();
void CL_LeaveServer(int flag);
void CL_ShutdownModules();
void CL_RestartModules();
int CL_GameDirRestarting();
void CL_ApplySystemInfo(int flag);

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
void IN_UpdateMouseGrab();

extern int frontEndMsec;
extern int backEndMsec;
// The local server starts loading a map: a client connected to it waits for
// the new gamestate, any other leaves its server and connects locally.
void CL_BeginLocalMapLoad();
