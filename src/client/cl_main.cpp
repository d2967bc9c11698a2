// The client's records, start-up, module starts and stops, leaving a
// server and the shutdown.
#include <cstring>

#include "bytecode/vm.h"
#include "client/cin_local.h"
#include "client/cl_avi_local.h"
#include "client/cl_brush_local.h"
#include "client/cl_local.h"
#include "collision/collision.h"
#include "platform/platform.h"
#include "sound/sound.h"

// CL_Startup builds the console, variables, commands, renderer and screen, then sets cl_running,
// which the later entry points test before they do any work. CL_StartModules brings up whatever
// the started flags in cls show as missing and CL_ShutdownModules lowers those flags, so a restart
// is stop, release the level, start. CL_LeaveServer ends a connection and normally wipes clc and
// cl; CL_Shutdown runs it first and then tears down the rest. Leaving and shutting down each hold
// a mark in clg that stops them from entering themselves again.
clStatic_t cls;
clConnection_t clc;
clActive_t cl;
clientGlobals_t clg;

namespace {

constexpr uint32_t kArch = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;

// The remote-console password is kept from game modules: a downloaded
// module must not read or change it.
const clientVariable_t kClientVariables[] = {
    {"cl_noprint", "0", 0},
    {"cl_motd", "0", 0},
    {"cl_timeout", "200", 0, CVAL_INTEGER, "5", nullptr},
    {"cl_autoNudge", "0", CVAR_TRANSIENT, CVAL_FLOAT, "0", "1"},
    {"cl_timeNudge", "0", CVAR_TRANSIENT, CVAL_INTEGER, "-250", "250"},
    {"cl_shownet", "0", CVAR_TRANSIENT},
    {"cl_showTimeDelta", "0", CVAR_TRANSIENT},
    {"rconPassword", "", CVAR_TRANSIENT | CVAR_HIDDEN_VALUE},
    {"activeAction", "", CVAR_TRANSIENT},
    {"cl_autoRecordDemo", "0", CVAR_ARCHIVE},
    {"nextdemo", "", 0},
    {"cl_aviFrameRate", "25", CVAR_ARCHIVE, CVAL_INTEGER, "1", "1000"},
    {"cl_aviMotionJpeg", "1", CVAR_ARCHIVE},
    {"cl_forceavidemo", "0", 0},
    {"cl_aviPipeFormat",
     "-preset medium -crf 23 -vcodec libx264 -flags +cgop -pix_fmt yuv420p -bf 2 -codec:a aac "
     "-strict -2 -b:a 160k -r:a 22050 -movflags faststart",
     CVAR_ARCHIVE},
    {"rconAddress", "", 0},
    {"cl_allowDownload", "0", kArch},
    {"cl_mapAutoDownload", "1", CVAR_ARCHIVE},
    {"cl_cURLLib", SYS_CURL_LIBRARY, 0},
    {"cl_conColor", "60 60 70 220", 0},
    {"con_scale", "1", kArch},
    {"r_inGameVideo", "1", kArch, CVAL_NONE, nullptr, nullptr,
     "Controls whether in game video should be draw"},
    {"cl_serverStatusResendTime", "750", 0},
    {"cg_autoswitch", "1", CVAR_ARCHIVE},
    {"cl_motdString", "", CVAR_ROM},
    {"cl_maxPing", "800", kArch},
    {"cl_lanForcePackets", "1", kArch},
    {"dl_source", "http://localhost/maps/download/%m", CVAR_ARCHIVE},
    {"dl_useveruv3", "0", kArch, CVAL_INTEGER, "0", "1"},
    {"cl_reconnectArgs", "", kArch | CVAR_NO_COMPLETION},
    {"name", "UnnamedPlayer", kArch | CVAR_USERINFO},
    {"rate", "25000", CVAR_ARCHIVE | CVAR_USERINFO},
    {"snaps", "125", CVAR_ARCHIVE | CVAR_USERINFO},
    {"model", "brannik", kArch | CVAR_USERINFO},
    {"headmodel", "brannik", kArch | CVAR_USERINFO},
    {"team_model", "brannik", kArch | CVAR_USERINFO},
    {"team_headmodel", "brannik", kArch | CVAR_USERINFO},
    {"color1", "4", CVAR_ARCHIVE | CVAR_USERINFO},
    {"color2", "5", CVAR_ARCHIVE | CVAR_USERINFO},
    {"handicap", "100", kArch | CVAR_USERINFO},
    {"sex", "male", kArch | CVAR_USERINFO},
    {"password", "", CVAR_USERINFO},
    {"cg_predictItems", "1", CVAR_ARCHIVE | CVAR_USERINFO},
    {"cg_viewsize", "100", kArch},
    {"cg_stereoSeparation", "0", CVAR_ROM},
};

struct clientCommand_t {
  const char *name;
  xcommand_t handler;
  completionFunc_t completion;
};

// A row that ends after its handler leaves completion null, and RegisterCommands then attaches
// none. RemoveCommands walks the same table, so a row added here is also unregistered at shutdown.
const clientCommand_t kClientCommands[] = {
    {"cmd", CL_Cmd_f},
    {"configstrings", CL_ListConfigstrings_f},
    {"clientinfo", CL_ShowClientState_f},
    {"snd_restart", CL_SoundRestart_f},
    {"vid_restart", CL_VidRestart_f},
    {"disconnect", CL_LeaveServer_f},
    {"record", CL_StartRecording_f, CL_CompleteRecordFile},
    {"demo", CL_Demo_f, CL_CompleteDemoFile},
    {"cinematic", CL_PlayCinematic_f},
    {"stoprecord", CL_EndRecording_f},
    {"connect", CL_JoinServer_f},
    {"reconnect", CL_Rejoin_f},
    {"localservers", CL_ScanLan_f},
    {"globalservers", CL_GlobalServers_f},
    {"rcon", CL_RemoteCommand_f, CL_CompleteRemoteCommand},
    {"ping", CL_PingServer_f},
    {"serverstatus", CL_QueryStatus_f},
    {"showip", CL_ListAddresses_f},
    {"fs_openedList", CL_FsOpenedList_f},
    {"fs_referencedList", CL_FsReferencedList_f},
    {"model", CL_Model_f, CL_CompleteModelFile},
    {"video", CL_StartCapture_f, CL_CompleteVideoFile},
    {"video-pipe", CL_StartCapture_f},
    {"stopvideo", CL_EndCapture_f},
    {"serverinfo", CL_ShowServerInfo_f},
    {"systeminfo", CL_ShowSystemInfo_f},
    {"modelist", CL_ListVideoModes_f},
};
const char *const kDownloadCommands[] = {"download", "dlmap"};

void RegisterVariables() {
  // The table goes first because the lookup of dl_useveruv3 below needs the variable to exist.
  CL_RegisterVariables(kClientVariables, sizeof(kClientVariables) / sizeof(kClientVariables[0]));
  char text[512];
  // The text takes the value fs_basegame has at this moment; a later change of that variable does
  // not reach the description.
  Com_sprintf(text, sizeof(text),
              "Save downloads initiated by \\dlmap and \\download commands in:\n"
              " 0 - current game directory\n 1 - fs_basegame (%s) directory\n",
              Cvar_StringValue("fs_basegame"));
  Cvar_AttachDescription(Cvar_Find("dl_useveruv3"), text);
}

void RegisterCommands() {
  for (const clientCommand_t &c : kClientCommands) {
    Cmd_AddCommand(c.name, c.handler);
    if (c.completion) Cmd_SetCommandCompletion(c.name, c.completion);
  }
  for (const char *name : kDownloadCommands) Cmd_AddCommand(name, CL_DownloadCommand_f);
}

void RemoveCommands() {
  for (const clientCommand_t &c : kClientCommands) Cmd_Unregister(c.name);
  Com_DL_Release();
  for (const char *name : kDownloadCommands) Cmd_Unregister(name);
}

// CL_Startup sets cl_running near its end and CL_Shutdown clears it after the teardown, so guards
// built on this are closed during start-up but still open for most of a shutdown.
bool ClientRunning() { return Cvar_IntegerValue("cl_running") != 0; }

// The 640 x 480 virtual screen inside the window: scaled to fit, centred
// on the longer side.
void ComputeScreenMapping(float width, float height) {
  cls.screenBiasX = cls.screenBiasY = 0;
  // Compares the window's shape with 4:3 by cross-multiplying. A 1920 x 1080 window gives 691200 <
  // 921600, so it is the wider one: the scale is 1080 / 480 = 2.25 and the side bias (1920 - 1440)
  // / 2 = 240.
  if (height * 640 < width * 480) {
    cls.screenScale = height / 480;
    cls.screenBiasX = (width - height * 4 / 3) * 0.5f;
  } else {
    // Taller windows and exact 4:3 ones come here. 1280 x 1024 gives scale 2 and a vertical bias
    // of (1024 - 960) / 2 = 32; at 640 x 480 the bias is 0.
    cls.screenScale = width / 640;
    cls.screenBiasY = (height - width * 3 / 4) * 0.5f;
  }
}

void StartRendererAssets() {
  // The flag goes up before the work, so a CL_StartModules reached from inside these calls would
  // not start the assets a second time.
  cls.rendererStarted = 1;
  clg.re.StartLevelAssets(&cls.glconfig);
  cls.charSetShader = clg.re.Register2DShader("gfx/2d/bigchars");
  cls.whiteShader = clg.re.Register2DShader("white");
  cls.consoleShader = clg.re.Register2DShader("console");
  // With a window 640 wide and characters 8 wide this gives 80 - 2 = 78 columns. A width of zero
  // would divide by zero, so the old column count is kept then.
  if (smallCharWidth > 0) consoleColumns = cls.glconfig.vidWidth / smallCharWidth - 2;
  Con_UpdateFieldWidth();
  ComputeScreenMapping((float)cls.glconfig.vidWidth, (float)cls.glconfig.vidHeight);
}

void CloseFiles() {
  // Handle 0 stands for no file, and each handle is zeroed once closed, so a second call closes
  // nothing.
  if (clc.demofile) FS_Close(clc.demofile);
  clc.demofile = 0;
  if (clc.download) FS_Close(clc.download);
  clc.download = 0;
  clc.downloadName[0] = 0;
  clc.downloadTempName[0] = 0;
  Cvar_SetString("cl_downloadName", "");
}

// Says goodbye to a server the client is connected to (not to a demo).
void SendDisconnect() {
  if (clc.demoplaying || cls.state < CLS_CONNECTED || cls.state == CLS_CINEMATIC) return;
  // The 1 selects the permissive limit of CL_QueueReliable: the goodbye is still accepted when
  // exactly MAX_RELIABLE_COMMANDS are pending, where an ordinary command would raise an error.
  CL_QueueReliable("disconnect", 1);
  // Nothing waits for an acknowledgement, as CL_LeaveServer wipes clc right afterwards; with three
  // packets sent, one or two may be lost on the way.
  for (int i = 0; i < 3; i++) CL_WriteUserCmdPacket();
}

// 1 when it restored a saved game directory.
int RestoreGameDir(int checksumFeed) {
  // Set by a CL_Shutdown that quits. It is used up here, so it holds back one restore only, and
  // savedGameDirSet stays as it was.
  if (clg.keepGameDir) {
    clg.keepGameDir = 0;
    return 0;
  }
  if (!clg.savedGameDirSet) return 0;
  // Cleared before the file system restarts, so that a leave reached from there does not restore
  // again.
  clg.savedGameDirSet = 0;
  Cvar_SetString("fs_game", clg.savedGameDir);
  FS_RestartIfNeeded(checksumFeed, 0);
  return 1;
}

}  // namespace

void CL_RegisterVariables(const clientVariable_t *rows, int count) {
  for (int i = 0; i < count; i++) {
    const clientVariable_t &v = rows[i];
    cvar_t *var = Cvar_Get(v.name, v.value, v.flags);
    // Bounds are passed on as they stand, null included: cl_timeout has 5 as its lower bound and
    // null as its upper one.
    if (v.type != CVAL_NONE) Cvar_SetValidation(var, v.type, v.mins, v.maxs);
    if (v.description) Cvar_AttachDescription(var, v.description);
  }
}

// A clock given to CL_SetClock replaces the system clock for callers of this function, and null
// brings the system clock back. The modules' Milliseconds service reads the system clock directly
// and does not follow it.
int CL_Milliseconds() { return clg.clock ? clg.clock() : Sys_ClockMilliseconds(); }

void CL_SetClock(int (*clock)()) { clg.clock = clock; }
void CL_SetRendererExchange(rendererExchange_t exchange) { clg.exchange = exchange; }

void CL_ClearActiveState() { memset(&cl, 0, sizeof(cl)); }

void CL_ClearSavedGameDir() {
  clg.savedGameDirSet = 0;
  clg.savedGameDir[0] = 0;
}

int CL_IsPaused() {
  const cvar_t *paused = Cvar_Find("cl_paused");
  // A changed cl_paused counts as paused until its modified flag is cleared, even if the new value
  // is 0. A variable that does not exist yet means not paused.
  return paused && (paused->integer || paused->modified);
}

// Once an error is being handled the directory change no longer counts: CL_LeaveServer then does
// its full disconnect and CL_ShutdownModules keeps the renderer's context.
int CL_GameDirRestarting() { return cls.gameDirChanging && !errorEntered; }

void CL_Startup() {
  Com_Print("----- Client Initialization -----\n");
  Con_Startup();
  CL_ClearActiveState();
  cls.state = CLS_DISCONNECTED;
  CL_ClearSavedGameDir();
  cls.realtime = 0;
  CL_RegisterInputCommands();
  RegisterVariables();
  RegisterCommands();
  CL_StartRenderer();
  SCR_Startup();
  // Until this is set, CL_StartModules and CL_LeaveServer return without doing anything. Level
  // assets, sound and the interface are left to CL_StartModules.
  Cvar_SetString("cl_running", "1");
  Com_Print("----- Client Initialization Complete -----\n");
}

void CL_StartModules() {
  if (!ClientRunning()) return;
  // A null Shutdown entry marks an emptied renderer table, as CL_ShutdownModules leaves it on a
  // game directory change. The table must be filled before StartRendererAssets calls through it.
  if (!clg.re.Shutdown) CL_StartRenderer();
  if (!cls.rendererStarted) StartRendererAssets();
  // Sound has two flags because they end at different times: soundStarted survives an ordinary
  // module restart, while soundRegistered does not, so usually only the registration is repeated.
  if (!cls.soundStarted) {
    cls.soundStarted = 1;
    S_Startup();
  }
  if (!cls.soundRegistered) {
    cls.soundRegistered = 1;
    S_Main_BeginRegistration();
  }
  if (!cls.uiStarted) {
    cls.uiStarted = 1;
    CL_StartInterface();
  }
}

void CL_ShutdownModules() {
  CL_cURL_UnloadLibrary();
  S_Main_DisableSounds();
  CL_StopClientGame();
  CL_StopInterface();
  if (clg.re.Shutdown) {
    // A game directory change closes sound and empties the renderer table, so the next
    // CL_StartModules starts both from nothing. Otherwise the context and the sound system stay
    // up.
    if (CL_GameDirRestarting()) {
      S_Close();
      cls.soundStarted = 0;
      clg.re.Shutdown(REF_DESTROY_WINDOW);
      clg.re = {};
    } else {
      clg.re.Shutdown(REF_KEEP_CONTEXT);
    }
  }
  cls.cgameStarted = cls.rendererStarted = cls.soundRegistered = cls.uiStarted = 0;
}

void CL_ReleaseLevel() {
  // A server in this process still needs its level, so only the hunk above the mark is given back
  // and the collision map stays. Without one, both go.
  if (Cvar_IntegerValue("sv_running")) {
    Hunk_ResetToMark();
  } else {
    Hunk_Clear();
    CM_ResetMap();
  }
}

// Only a running client restarts its modules: without one (a dedicated
// server) the error path must not release level data it does not own.
void CL_RestartModules() {
  if (!ClientRunning()) return;
  // The modules must stop while their level data still exists, and start after the release, which
  // would otherwise throw away what they had just loaded.
  CL_ShutdownModules();
  CL_ReleaseLevel();
  CL_StartModules();
}

void CL_BeginLocalMapLoad() {
  if (Cvar_IntegerValue("dedicated")) {
    cls.state = CLS_DISCONNECTED;
    Key_SetCatcherMask(CATCH_CONSOLE);
    return;
  }
  if (!ClientRunning()) return;
  Con_Dismiss();
  Key_SetCatcherMask(0);
  // An open connection to the local server, as on a map change, is kept and set back to
  // CLS_CONNECTED. Any other state goes through a full leave and a new connect below.
  if (cls.state >= CLS_CONNECTED && !Orv_stricmp(cls.servername, "localhost")) {
    // The server sends a new game state on the open connection.
    cls.state = CLS_CONNECTED;
    clc.serverMessage[0] = 0;
    cls.updateInfoString[0] = 0;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    clc.lastPacketSentTime = -9999;
    cls.framecount++;
    SCR_UpdateScreen();
    return;
  }
  Cvar_SetString("nextmap", "");
  // This normally zeroes clc, so the connect time and the server address have to be set after it.
  CL_LeaveServer(1);
  Orv_strncpyz(cls.servername, "localhost", sizeof(cls.servername));
  // Starting here skips CLS_CONNECTING, so the local server is joined without a challenge round.
  cls.state = CLS_CHALLENGING;
  // Cleared again because the leave above may have opened the main menu.
  Key_SetCatcherMask(0);
  cls.framecount++;
  SCR_UpdateScreen();
  clc.connectTime = -3000;  // the first "connect" goes at once
  NET_ParseAddress("localhost", &clc.serverAddress, ADDR_UNSPEC);
  CL_CheckForResend();
}

// Returns 1 only when a saved game directory was restored. An ordinary leave and an early return
// both give 0, so the result does not tell whether a connection was closed.
int CL_LeaveServer(int showMainMenu) {
  if (!ClientRunning() || clg.leaving) return 0;
  clg.leaving = 1;
  // An error raised on the way (a goodbye that overflows) must not leave
  // the mark set, or the error's own leave would do nothing.
  struct LeaveMark {
    ~LeaveMark() { clg.leaving = 0; }
  } mark;
  // Must come before CloseFiles, which closes the demo file and zeroes its handle, leaving the
  // recorder nothing to finish.
  if (clc.demorecording) CL_EndRecording_f();
  CloseFiles();
  if (CL_AviIsRecording()) {
    cls.framecount++;
    SCR_UpdateScreen();
    CL_AviClose();
  }
  CL_StopClientGame();
  CIN_StopFullscreen();
  S_Main_StopAllSounds();
  Key_ReleaseAll();
  if (showMainMenu && CL_InterfaceLoaded()) CL_InterfaceShowMenu(UIMENU_MAIN);
  FS_SetServerPureList("", "");
  FS_SetServerReferencedPaks("", "");
  FS_ResetPakReferences(0);
  int restored = 0;
  // During a game directory change the connection itself survives: no goodbye is sent, and clc, cl
  // and the state are kept.
  if (!CL_GameDirRestarting()) {
    // The goodbye needs the channel and the state, and RestoreGameDir needs the checksum feed, so
    // both are dealt with before clc is wiped.
    SendDisconnect();
    int checksumFeed = clc.checksumFeed;
    CL_ClearActiveState();
    memset(&clc, 0, sizeof(clc));
    cls.state = CLS_DISCONNECTED;
    Cvar_SetString("sv_cheats", "1");
    clg.serverPure = 0;
    Cmd_RemoveModuleCommands();
    restored = RestoreGameDir(checksumFeed);
  }
  return restored;
}

void CL_LeaveToMainMenu() {
  // A result of 0 means no directory was restored, so the modules are restarted here.
  if (!CL_LeaveServer(0)) {
    CL_ShutdownModules();
    CL_ReleaseLevel();
    CL_StartModules();
  }
  if (CL_InterfaceLoaded()) CL_InterfaceShowMenu(UIMENU_MAIN);
}

void CL_Shutdown(const char *reason, int quitting) {
  if (!ClientRunning()) return;
  Com_Print("----- Client Shutdown (%s) -----\n", reason);
  if (clg.shuttingDown) {
    Com_Print("WARNING: Recursive CL_Shutdown()\n");
    return;
  }
  clg.shuttingDown = 1;
  // Must be set before CL_LeaveServer, whose RestoreGameDir reads it.
  clg.keepGameDir = quitting;
  CL_LeaveServer(0);
  CL_StopClientGame();
  CL_StopInterface();
  S_Close();
  if (clg.re.Shutdown) clg.re.Shutdown(quitting ? REF_UNLOAD_VIDEO : REF_DESTROY_WINDOW);
  clg.re = {};
  Con_RemoveCommands();
  RemoveCommands();
  CL_RemoveInputCommands();
  Cvar_SetString("cl_running", "0");
  clg.shuttingDown = 0;
  // Lowers every started flag, so a later CL_Startup and CL_StartModules begin afresh. clg is not
  // wiped, so the clock and the exchange function carry over.
  memset(&cls, 0, sizeof(cls));
  Key_SetCatcherMask(0);
  Com_Print("-----------------------\n");
}

void CL_ResetForTests() {
  CL_ResetDownloadsForTests();
  S_Close();
  // Freed before clg is overwritten below, which would lose the pointer.
  if (clg.cgame) VM_Free(clg.cgame);
  memset(&cls, 0, sizeof(cls));
  memset(&clc, 0, sizeof(clc));
  CL_ClearActiveState();
  clientGlobals_t fresh = {};
  // The exchange function and the clock are set from outside and survive the reset; the rest of
  // clg goes back to zero.
  fresh.exchange = clg.exchange;
  fresh.clock = clg.clock;
  clg = fresh;
  memset(&clb, 0, sizeof(clb));
  CIN_ResetForTests();
  Con_ResetForTests();
  SCR_ResetForTests();
  CL_AviResetForTests();
  CL_ResetBrushVisualsForTests();
  CL_ResetKeysForTests();
  CL_ResetInputForTests();
}
