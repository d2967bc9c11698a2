// Stand-ins for the client parts still to come: input and key catchers,
// connecting, the interface module host and cinematics. Each does what
// the real one does while nothing of its own runs (mostly nothing).
#include <cstring>

#include "client/cl_local.h"

int frontEndMsec;
int backEndMsec;

clientStandins_t clStandins;

void CL_ResetStandinsForTests() { clStandins = {}; }

void CL_CommandStandin_f() {}

// ---- User-interface module ----
namespace {
// Records an entry's call while its module counts as loaded.
void RecordEntry(int loaded, const char *name, int a, int b) {
  if (!loaded) return;
  char line[64];
  Com_sprintf(line, sizeof(line), "%s %i %i\n", name, a, b);
  Orv_strcat(clStandins.moduleEntries, sizeof(clStandins.moduleEntries), line);
}
}  // namespace
void CL_UIKeyEvent(int key, int down) { RecordEntry(clStandins.uiLoaded, "ui key", key, down); }
void CL_UIMouseEvent(int dx, int dy) { RecordEntry(clStandins.uiLoaded, "ui mouse", dx, dy); }
void CL_UIRefresh(int realtime) { RecordEntry(clStandins.uiLoaded, "ui refresh", realtime, 0); }
int CL_UIIsFullscreen() {
  RecordEntry(clStandins.uiLoaded, "ui fullscreen", 0, 0);
  return clStandins.uiLoaded && clStandins.uiFullscreen;
}
void CL_UIDrawConnectScreen(int overlay) {
  RecordEntry(clStandins.uiLoaded, "ui connect", overlay, 0);
}
void CL_StartInterface() {}
void CL_StopInterface() {}
int CL_InterfaceLoaded() { return clStandins.uiLoaded; }
void CL_InterfaceShowMenu(int menu) { RecordEntry(clStandins.uiLoaded, "ui menu", menu, 0); }
int CL_UIConsoleCommand() { return 0; }

// ---- Cinematics ----
// No file can be played yet: the real command's first words, nothing more.
void CL_PlayCinematic_f() { Com_DevPrint("CL_PlayCinematic_f\n"); }
void CIN_StopFullscreen() {}
void CIN_DrawFullscreen() {}
void CIN_RunFullscreen() {}
void CIN_CloseAll() {}
void CIN_UploadCinematic(int) {}
int CIN_PlayCinematic(const char *, int, int, int, int, int) { return -1; }
int CIN_RunCinematic(int) { return 0; }
int CIN_StopCinematic(int) { return 0; }
void CIN_DrawCinematic(int) {}
void CIN_SetExtents(int, int, int, int, int) {}
