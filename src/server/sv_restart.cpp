// map_restart: the delayed restart announced through the warmup
// configstring, the full restart when a variable the map depends on changed,
// and the in-place restart that reloads the game module and keeps everybody
// connected.
#include <climits>
#include <initializer_list>

#include "bytecode/vm.h"
#include "server/sv_local.h"

namespace {

constexpr int DEFAULT_DELAY = 5;  // seconds
constexpr int SETTLING_FRAMES = 3;
constexpr int FRAME_MSEC = 100;

void RunGameFrame() {
  sv.time += FRAME_MSEC;
  if (svGame.vm) VM_Call(svGame.vm, 1, GE_RUN_FRAME, sv.time);
}

bool VariableChanged() {
  for (const char *name : {"sv_maxclients", "g_gametype", "sv_pure"}) {
    const cvar_t *var = Cvar_Find(name);
    if (var && var->modified) return true;
  }
  return false;
}

// Announces the restart for delay seconds from now; the frame performs it.
// A time past the range of the clock is held at its end, and one before the
// level's start is due at once (0 would mean no restart at all).
void ScheduleRestart(int delay) {
  int64_t when = int64_t(sv.time) + int64_t(delay) * 1000;
  if (when > INT_MAX) when = INT_MAX;
  if (when < 1) when = 1;
  sv.restartTime = int(when);
  SV_SetConfigstring(CS_WARMUP, Com_FormatTemp("%i", sv.restartTime));
}

void RestartModule() {
  svs.serverCountBit ^= 4;
  sv.serverId = frameEventTime;
  Cvar_SetString("sv_serverid", Com_FormatTemp("%i", sv.serverId));
  for (int i = 0; i < SV_ClientCount(); ++i) {
    if (svs.clients[i].state == CS_PRIMED) svs.clients[i].oldServerTime = sv.restartTime;
  }
  sv.state = SERVER_LOADING;
  sv.restarting = 1;
  if (!sv.time) sv.time = 8;
  SV_ReloadGameModule();
  for (int i = 0; i < SETTLING_FRAMES; ++i) RunGameFrame();
  sv.state = SERVER_GAME;
  sv.restarting = 0;
}

// Connects the client to the restarted module again; a refusal drops it.
void Reconnect(serverClient_t *client, int slot, int delay) {
  SV_QueueReliableCommand(client, "map_restart\n");
  intptr_t answer = VM_Call(svGame.vm, 3, GE_CLIENT_CONNECT, slot, 0, IsBot(client) ? 1 : 0);
  if (const char *refusal = SV_GameText(answer)) {
    // The text lives in the module, which the drop calls again.
    char reason[MAX_STRING_CHARS];
    Orv_strncpyz(reason, refusal, sizeof(reason));
    SV_DisconnectClient(client, reason);
    Com_Print("SV_MapRestart_f(%d): dropped client %i - denied!\n", delay, slot);
    return;
  }
  usercmd_t last = client->lastUsercmd;
  SV_ClientEnterGame(client, client->state == CS_ACTIVE ? &last : nullptr);
}

}  // namespace

void SV_MapRestart_f() {
  if (!SV_RequireRunning()) return;
  // A restart already happened in this frame, or one is on its way.
  if (sv.serverId == frameEventTime || sv.restartTime) return;
  int delay = Cmd_ArgCount() > 1 ? Com_ParseInt(Cmd_ArgAt(1)) : DEFAULT_DELAY;
  if (delay && !Cvar_IntegerValue("g_doWarmup")) {
    ScheduleRestart(delay);
    return;
  }
  if (VariableChanged()) {
    Com_Print("variable change -- restarting.\n");
    char mapName[MAX_MAP_NAME];
    Cvar_StringValueBuffer("mapname", mapName, sizeof(mapName));
    SV_StartMap(mapName, 0);
    return;
  }
  RestartModule();
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state >= CS_CONNECTED && svGame.vm) Reconnect(client, i, delay);
  }
  RunGameFrame();
  svs.time += FRAME_MSEC;
}
