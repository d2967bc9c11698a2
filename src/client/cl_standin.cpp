// Stand-in client: what start-up, errors and the frame call, with no client
// to run yet. Unknown commands are reported as the real client does while
// not connected.
#include "client/client.h"
#include "core/core.h"

int frontEndMsec;
int backEndMsec;

void CL_Startup() { Cvar_Get("cl_running", "0", CVAR_ROM | CVAR_NO_COMPLETION); }
void CL_StartModules() {}
void CL_Shutdown(const char *, int) {}
void CL_ReleaseLevel() {}
void CL_RunFrame(int, int) {}
int CL_VideoPacing() { return 0; }
void CL_LeaveServer(int) {}
void CL_ShutdownModules() {}
void CL_BeginLocalMapLoad() {}
void CL_RestartModules() {}
int CL_GameDirRestarting() { return 0; }
void CL_ApplySystemInfo(int) {}
void CL_HandleKey(int, int, int) {}
void CL_HandleChar(int) {}
void CL_HandleMouse(int, int, int) {}
void CL_JoystickEvent(int axis, int, int) {
  if (axis < 0 || axis >= 6) Com_Raise(ERROR_DROP, "CL_JoystickEvent: bad axis %i", axis);
}
void CL_HandlePacket(const netaddress_t *, msg_t *) {}
int CL_CGameConsoleCommand() { return 0; }
int CL_UIConsoleCommand() { return 0; }
void CL_ForwardUnknownCommand(const char *text) { Com_Print("Unknown command \"%s^7\"\n", text); }
void CL_StopClientGame() {}
void CL_StopInterface() {}
void CIN_CloseAll() {}
void Con_AppendText(const char *) {}
void Key_ReleaseAll() {}
int Key_CatcherMask() { return 0; }
void IN_UpdateMouseGrab() {}
