// Stand-in server: the services start-up and the frame rely on, with no
// server to run yet.
#include "core/core.h"
#include "server/sv_local.h"

int serverGameMsec;

void SV_InitializeServer() {}

int SV_TimeToNextFrame() {
  const cvar_t *fps = Cvar_Find("sv_fps");
  return fps && fps->integer > 0 ? 1000 / fps->integer : 1;
}

int SV_DownloadWaitTime() { return 1000; }
void SV_RunFrame(int) {}
void SV_ShutdownServer(const char *) {}
void SV_RegisterRunningCommands() {}
void SV_RemoveRunningCommands() {}
void SV_PacketEvent(const netaddress_t *, msg_t *) {}

// Dropping a client belongs to the connection handling, which is not built
// yet.
void SV_DisconnectClient(serverClient_t *, const char *) {}

// The ban filter is built with its own commands.
void SV_ReloadFilterRules(const char *) {}

// The bot library keeps no debug polygons yet.
void SV_BotForEachDebugPolygon(void (*)(int, int, const float *)) {}
