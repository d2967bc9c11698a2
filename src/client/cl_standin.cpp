// Stand-ins for the client parts still to come: the console, the screen,
// input and key catchers, connecting, the two module hosts, demos,
// downloads and cinematics. Each does what the real one
// does while nothing of its own runs (mostly nothing).
#include <cstring>

#include "client/cl_local.h"

int frontEndMsec;
int backEndMsec;

clientStandins_t clStandins = {78, 8, 16, 16, 16};
int &consoleColumns = clStandins.consoleColumns;
int &smallCharWidth = clStandins.smallCharWidth;
int &smallCharHeight = clStandins.smallCharHeight;
int &bigCharWidth = clStandins.bigCharWidth;
int &bigCharHeight = clStandins.bigCharHeight;

void CL_ResetStandinsForTests() { clStandins = {78, 8, 16, 16, 16}; }

void CL_CommandStandin_f() {}
void CL_CompletionStandin(const char *, int) {}

// ---- Console ----
void Con_Startup() {}
void Con_RemoveCommands() {
  static const char *const names[] = {"clear",         "clearnotify",  "condump",
                                      "toggleconsole", "messagemode",  "messagemode2",
                                      "messagemode3",  "messagemode4", "pcre_version"};
  for (const char *name : names) Cmd_Unregister(name);
}
void Con_Dismiss() {}
void Con_Slide() {}
void Con_UpdateFieldWidth() {}
void Con_AppendText(const char *) {}

// ---- Screen ----
void SCR_Startup() {
  static const char *const graph[][2] = {{"timegraph", "0"},
                                         {"debuggraph", "0"},
                                         {"graphheight", "32"},
                                         {"graphscale", "1"},
                                         {"graphshift", "0"}};
  for (const auto &v : graph) Cvar_Get(v[0], v[1], CVAR_CHEAT);
}
void SCR_UpdateScreen() {}
void SCR_PlotDebugValue(float) {}

// ---- Input and key catchers ----
void CL_RegisterInputCommands() {}
void CL_RemoveInputCommands() {}
void CL_SendUserCmds() {}
// No user command is ever built yet, so a packet holds what the real one
// writes then: the three acknowledges and the unacknowledged reliable
// commands.
void CL_WriteUserCmdPacket() {
  clStandins.userCmdPackets++;
  if (clc.demoplaying || cls.state == CLS_CINEMATIC) return;
  byte area[MAX_MSGLEN];
  msg_t msg;
  MSG_Attach(&msg, area, sizeof(area));
  MSG_PutInt32(&msg, cl.serverId);
  MSG_PutInt32(&msg, clc.serverMessageSequence);
  MSG_PutInt32(&msg, clc.serverCommandSequence);
  for (int i = clc.reliableAcknowledge + 1; i <= clc.reliableSequence; i++) {
    MSG_PutUint8(&msg, 4);  // clc_clientCommand
    MSG_PutInt32(&msg, i);
    MSG_WriteString(&msg, clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  clc.lastPacketSentTime = cls.realtime;
  CL_Netchan_Transmit(&clc.netchan, &msg);
}
void CL_HandleKey(int, int, int) {}
void CL_HandleChar(int) {}
void CL_HandleMouse(int, int, int) {}
void CL_JoystickEvent(int axis, int, int) {
  if (axis < 0 || axis >= MAX_JOYSTICK_AXES) {
    Com_Raise(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
  }
}
void Key_ReleaseAll() {}
int Key_CatcherMask() { return clStandins.keyCatchers; }
void Key_SetCatcherMask(int mask) { clStandins.keyCatchers = mask; }

// ---- Demos, the browser ----
void CL_WriteDemoMessage(msg_t *, int) {}
void CL_ServerInfoPacket(const netaddress_t *, msg_t *) {}
void CL_ServerStatusResponse(const netaddress_t *, msg_t *) {}
void CL_ParseServersResponse(const netaddress_t *, msg_t *, int) {}

// ---- Client-game and user-interface modules ----
void CL_InitCGame() { clStandins.cgameStarts++; }
void CL_SetCGameTime() {}
void CL_StopClientGame() { cls.cgameStarted = 0; }
int CL_CGameConsoleCommand() { return 0; }
void CL_StartInterface() {}
void CL_StopInterface() {}
int CL_InterfaceLoaded() { return 0; }
void CL_InterfaceShowMenu(int) {}
int CL_UIConsoleCommand() { return 0; }

// ---- Demos ----
void CL_EndRecording_f() {}

// ---- Downloads ----
// Nothing downloads yet: a requested block is read and dropped, a list
// waits in the connected state, a map download never starts.
void CL_BeginDownload() {}
void CL_ParseDownloadBlock(msg_t *msg) { CL_SkipDownloadBlock(msg); }
int CL_DownloadMap(const char *, const char *, int) { return 0; }
void CL_CompleteVoteArgs(const char *, int) {}
void CL_cURL_UnloadLibrary() {}
void CL_cURL_RunTransfer() {}
void Com_DL_RunTransfer() {}
int Com_DL_IsActive() { return 0; }
void Com_DL_Release() {}

// ---- Cinematics ----
// No file can be played yet: the real command's first words, nothing more.
void CL_PlayCinematic_f() { Com_DevPrint("CL_PlayCinematic_f\n"); }
void CIN_StopFullscreen() {}
void CIN_RunFullscreen() {}
void CIN_CloseAll() {}
void CIN_UploadCinematic(int) {}
int CIN_PlayCinematic(const char *, int, int, int, int, int) { return -1; }
int CIN_RunCinematic(int) { return 0; }
