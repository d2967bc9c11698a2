// Stand-in server: the services start-up, the frame and map start rely on
// that belong to parts of the server not built yet. Each keeps its final
// signature and prints what the real one would print here (nothing).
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

// Client lifecycle: dropping, re-reading the user info, releasing a slot.
void SV_DisconnectClient(serverClient_t *, const char *) {}
void SV_ApplyUserinfo(serverClient_t *, int, int) {}
// Until the download half exists, releasing a slot frees its send queue.
void SV_ReleaseClientResources(serverClient_t *client) { SV_FreeSendQueue(client); }

// Challenges and direct connect; client messages.
void SV_GetChallenge(const netaddress_t *) {}
void SV_DirectConnect(const netaddress_t *) {}
void SV_HandleClientMessage(serverClient_t *, msg_t *) {}

// Snapshots, heartbeats and the country table.
void SV_BuildAndSendSnapshot(serverClient_t *) {}
void SV_ShutdownHeartbeats() {}
void SV_FreeIP4DB() {}

// Bot hosting.
void SV_BotRegisterCvars() {}
void SV_BotInitBotLib() {}
void SV_BotRunAIFrame(int) {}
// The bot library keeps no debug polygons yet.
void SV_BotForEachDebugPolygon(void (*)(int, int, const float *)) {}
