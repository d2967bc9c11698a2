// The client's frame: downloads, menus, video pacing, automatic demos, the
// user info, the connection time-out, then commands, screen and sound.
#include <cstdint>
#include <cstring>

#include "client/cl_local.h"
#include "sound/sound.h"

namespace {

// Capture at a fixed frame rate: each frame advances by one capture frame,
// the fraction carried to the next.
int PaceVideoFrame(int msec) {
  // Without a capture, or for a frame of no length, the measured time passes through. Otherwise
  // the capture's own step replaces it, however long the frame really took.
  if (!msec || !CL_AviIsRecording()) return msec;
  if (cls.state != CLS_ACTIVE && !Cvar_IntegerValue("cl_forceavidemo")) return msec;
  float timescale = Cvar_FloatValue("timescale");
  float rate = 1000;
  if (timescale > 0.0001f) {
    // A higher timescale means more game time per captured frame: 25 frames a second at timescale
    // 2 give a rate of 12.5 and a step of 80 ms. A timescale near zero skips the division and
    // keeps 1000.
    rate = Cvar_IntegerValue("cl_aviFrameRate") / timescale;
    if (rate > 1000) rate = 1000;
  }
  float step = 1000 / rate;
  if (step < 1) step = 1;
  step += clc.aviVideoFrameRemainder;
  CL_AviTakeVideoFrame();
  int whole = (int)step;
  // A step of 2.5 ms returns 2 now and 3 on the next frame, so fractions are not lost.
  clc.aviVideoFrameRemainder = step - whole;
  return whole;
}

// "record <date>-<server>-<map>" with the server's first ':' as '.'.
void StartAutoRecording() {
  localTime_t now;
  Com_LocalTime(&now);
  char server[MAX_STRING_CHARS];
  Orv_strncpyz(server, cls.servername, sizeof(server));
  if (char *colon = strchr(server, ':')) *colon = '.';
  char map[MAX_QPATH];
  const char *slash = strrchr(cl.mapname, '/');
  // Keeps only the base name: "maps/arena.bsp" becomes "arena".
  Orv_strncpyz(map, slash ? slash + 1 : cl.mapname, sizeof(map));
  if (char *dot = strrchr(map, '.')) *dot = 0;
  char command[MAX_STRING_CHARS];
  Com_sprintf(command, sizeof(command), "record %04d%02d%02d%02d%02d%02d-%s-%s",
              now.yearsSince1900 + 1900, now.month + 1, now.dayOfMonth, now.hours, now.minutes,
              now.seconds, server, map);
  Cbuf_ExecuteText(EXEC_NOW, command);
}

// Follows state changes, not commands: a recording started by hand also ends here once the client
// leaves CLS_ACTIVE.
void AutoRecordDemo() {
  if (!Cvar_IntegerValue("cl_autoRecordDemo") || clc.demoplaying) return;
  if (cls.state == CLS_ACTIVE && !clc.demorecording) {
    StartAutoRecording();
  } else if (cls.state != CLS_ACTIVE && clc.demorecording) {
    CL_EndRecording_f();
  }
}

void SendChangedUserInfo() {
  // The changed flag stays set on this return, so a change made while paused or unconnected is
  // sent later.
  if (cls.state < CLS_CONNECTED || CL_IsPaused() || !(cvar_changedFlags & CVAR_USERINFO)) return;
  cvar_changedFlags &= ~CVAR_USERINFO;
  int truncated = 0;
  const char *info = Cvar_BuildInfoString(CVAR_USERINFO, &truncated);
  if (strlen(info) > 1011 || truncated) {
    Com_Print("^3WARNING: oversize userinfo, you might be not able to play on remote server!\n");
  }
  char command[MAX_STRING_CHARS + 16];
  Com_sprintf(command, sizeof(command), "userinfo \"%s\"", info);
  CL_QueueReliable(command, 0);
}

bool ConnectionQuiet() {
  if (CL_IsPaused() && Cvar_IntegerValue("sv_paused")) return true;
  if (cls.state < CLS_CONNECTED || cls.state == CLS_CINEMATIC) return true;
  // Widened before multiplying, since a large cl_timeout in milliseconds would overflow 32 bits.
  int64_t limit = (int64_t)Cvar_IntegerValue("cl_timeout") * 1000;
  return (int64_t)cls.realtime - clc.lastPacketTime <= limit;
}

void CheckTimeout() {
  if (clc.demoplaying) return;
  if (ConnectionQuiet()) {
    cl.timeoutcount = 0;
    return;
  }
  // Five late frames in a row are tolerated and the sixth disconnects; one frame in time resets
  // the count. A single long stall thus leaves a chance to read waiting packets.
  if (cl.timeoutcount++ < 5) return;
  Com_Print("\nServer connection timed out.\n");
  Cvar_SetString("com_errorMessage", "Server connection timed out.");
  CL_LeaveToMainMenu();
}

void UpdateScreenAndSound(int realMsec) {
  cls.framecount++;
  SCR_UpdateScreen();
  S_Main_Update(realMsec);
}

}  // namespace

void CL_RunFrame(int msec, int realMsec) {
  // Comes before the cl_running test, so a map download proceeds without a running client.
  if (Com_DL_IsActive()) Com_DL_RunTransfer();
  if (!Cvar_IntegerValue("cl_running")) return;
  cls.realFrametime = realMsec;
  if (clc.downloadCURLM) {
    CL_cURL_RunTransfer();
    // While the redirect download has the server connection closed, only clocks, screen, sound and
    // console run. Returning here keeps CheckTimeout from ending the download.
    if (clc.cURLDisconnected) {
      cls.frametime = msec;
      cls.realtime += msec;
      UpdateScreenAndSound(realMsec);
      Con_Slide();
      return;
    }
  }
  if (cls.state == CLS_DISCONNECTED && !(Key_CatcherMask() & CATCH_UI) &&
      !Cvar_IntegerValue("sv_running") && CL_InterfaceLoaded()) {
    S_Main_StopAllSounds();
    CL_InterfaceShowMenu(UIMENU_MAIN);
  }
  // Must precede both clock updates, so that they advance by the paced time; sound still gets
  // realMsec.
  msec = PaceVideoFrame(msec);
  AutoRecordDemo();
  cls.frametime = msec;
  cls.realtime += msec;
  if (Cvar_IntegerValue("timegraph")) SCR_PlotDebugValue(msec * 0.25f);
  // Queued before CL_SendUserCmds, so this frame's packet can already carry it.
  SendChangedUserInfo();
  CheckTimeout();
  CL_SendUserCmds();
  CL_CheckForResend();
  CL_SetCGameTime();
  UpdateScreenAndSound(realMsec);
  CIN_RunFullscreen();
  Con_Slide();
}

int CL_VideoPacing() {
  return CL_AviIsRecording() || (clc.demoplaying && Cvar_IntegerValue("timedemo"));
}
