// Stand-in server: the services start-up, the frame and map start rely on
// that belong to parts of the server not built yet. Each keeps its final
// signature and prints what the real one would print here (nothing).
#include "bytecode/vm.h"
#include "core/core.h"
#include "server/sv_local.h"

int serverGameMsec;

int SV_TimeToNextFrame() {
  const cvar_t *fps = Cvar_Find("sv_fps");
  return fps && fps->integer > 0 ? 1000 / fps->integer : 1;
}

int SV_DownloadWaitTime() { return 1000; }
void SV_RunFrame(int) {}
void SV_RegisterRunningCommands() {}
void SV_RemoveRunningCommands() {}

// Downloads and the locations table.
void SV_ClientDownloadStart_f(serverClient_t *) {}
void SV_ClientDownloadAck_f(serverClient_t *) {}
void SV_ClientDownloadAbort_f(serverClient_t *) {}
void SV_ClientDownloadDone_f(serverClient_t *) {}
void SV_PrintLocations(serverClient_t *) {}

// Heartbeats.
void SV_ShutdownHeartbeats() {}
