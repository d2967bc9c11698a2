// Stand-ins for the client parts still to come: input and key catchers,
// connecting and cinematics. Each does what the real one does while
// nothing of its own runs (mostly nothing).
#include <cstring>

#include "client/cl_local.h"

int frontEndMsec;
int backEndMsec;

void CL_CommandStandin_f() {}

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
