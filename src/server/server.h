// The server's services to the rest of the engine.
#pragma once

#include "core/types.h"

struct netaddress_t;
struct msg_t;
struct botLibraryExports_t;

void SV_InitializeServer();
int SV_TimeToNextFrame();
int SV_DownloadWaitTime();
void SV_RunFrame(int msec);
void SV_ShutdownServer(const char *reason);
void SV_RegisterRunningCommands();
void SV_RemoveRunningCommands();
void SV_PacketEvent(const netaddress_t *from, msg_t *msg);
// Offers the current console command to the server-game module while a game
// runs: the module's answer (non-zero: handled), else 0 without calling it.
int SV_GameConsoleCommand();
// Hands every bot debug polygon (colour, point count, points of three
// floats) to drawPoly; nothing while the bot library keeps none.
void SV_BotForEachDebugPolygon(void (*drawPoly)(int color, int numPoints, const float *points));
// The bot library's export table once the server exchanged it, else NULL.
// The client game's script reader goes through it too.
botLibraryExports_t *SV_BotExports();
// Frees the debug polygons and uses exports as the library's table, now and
// at every exchange until the next reset (tests; NULL: the library's own).
void SV_BotResetForTests(botLibraryExports_t *exports);
// Shuts the server-game module down and frees it; harmless when none runs.
void SV_StopGameModule();

// Milliseconds spent in the server-game module in the last server frame.
extern int serverGameMsec;
