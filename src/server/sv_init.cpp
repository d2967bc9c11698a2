// Server start-up, map start and shutdown.
#include <cstdlib>
#include <cstring>

#include "bytecode/vm.h"
#include "client/client.h"
#include "collision/collision.h"
#include "platform/platform.h"
#include "server/sv_local.h"

namespace {

// Bytes a server identifier word and checksum list need beyond the list.
constexpr int PAK_LIST_SLACK = 9;
// The longest big info string a gamestate carries.
constexpr int BIG_INFO_LIMIT = BIG_INFO_STRING - 1;

// Brings the server up, starts maps on it and takes it down again. SV_InitializeServer registers
// commands and variables; SV_StartMap then stops the old module, wipes the level, loads map and
// module, lets the level settle, takes the clients back in and publishes the info strings. The
// level record sv is cleared for each map, while svs and its client array live until
// SV_ShutdownServer. The variable sv_running, set on the first start, decides whether a map start
// creates that persistent part or keeps it.
struct serverVariable_t {
  const char *name;
  const char *value;
  uint32_t flags;
  cvarValidate_t validate;
  const char *mins;
  const char *maxs;
  // Null in rows that leave it out, and then no description is attached.
  const char *description;
};

constexpr uint32_t ARCHIVE_CHANGED = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;

// Registered in this order; the masters follow the table's own place for them.
constexpr serverVariable_t serverVariables[] = {
    {"dmflags", "0", CVAR_SERVERINFO},
    {"fraglimit", "20", CVAR_SERVERINFO},
    {"timelimit", "0", CVAR_SERVERINFO},
    {"g_gametype", "0", CVAR_SERVERINFO | CVAR_LATCH},
    {"sv_keywords", "", CVAR_SERVERINFO},
    {"mapname", "nomap", CVAR_SERVERINFO | CVAR_ROM},
    {"sv_privateClients", "0", CVAR_SERVERINFO, CVAL_INTEGER, "0", "63"},
    {"sv_hostname", "noname", CVAR_SERVERINFO | CVAR_ARCHIVE},
    {"sv_maxclients", "1", MAXCLIENTS_FLAGS, CVAL_INTEGER, "1", "64"},
    {"sv_maxclientsPerIP", "3", CVAR_ARCHIVE, CVAL_INTEGER, "1", nullptr,
     "Limits number of simultaneous connections from the same IP address."},
    {"sv_clientTLD", "0", ARCHIVE_CHANGED, CVAL_INTEGER},
    {"sv_minRate", "0", ARCHIVE_CHANGED | CVAR_SERVERINFO},
    {"sv_maxRate", "0", ARCHIVE_CHANGED | CVAR_SERVERINFO},
    {"sv_dlRate", "100", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {"sv_floodProtect", "1", CVAR_ARCHIVE | CVAR_SERVERINFO},
    {"sv_cheats", "1", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_serverid", "0", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_pure", "1", CVAR_SYSTEMINFO | CVAR_LATCH},
    {"sv_paks", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_pakNames", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_referencedPaks", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_referencedPakNames", "", CVAR_SYSTEMINFO | CVAR_ROM},
    {"sv_noReferencedPaks", "1", ARCHIVE_CHANGED},
    // The client registers the remote-console password hidden as well; both
    // registrations agree, and bytecode modules read it as "".
    {"rconPassword", "", CVAR_TRANSIENT | CVAR_HIDDEN_VALUE},
    {"sv_privatePassword", "", CVAR_TRANSIENT},
    {"sv_fps", "125", CVAR_ROM, CVAL_INTEGER, "125", "125"},
    {"sv_timeout", "200", CVAR_TRANSIENT, CVAL_INTEGER, "4", nullptr,
     "Seconds without any message before automatic client disconnect"},
    {"sv_zombietime", "2", CVAR_TRANSIENT, CVAL_INTEGER, "1", nullptr,
     "Seconds to sink messages after disconnect"},
    {"nextmap", "", CVAR_TRANSIENT},
    {"sv_allowDownload", "1", CVAR_SERVERINFO},
    {"sv_dlURL", "", CVAR_SERVERINFO | CVAR_ARCHIVE},
    {"sv_master1", "", ARCHIVE_CHANGED},
    {"sv_master2", "", ARCHIVE_CHANGED},
    {"sv_master3", "", ARCHIVE_CHANGED},
    {"sv_master4", "", ARCHIVE_CHANGED},
    {"sv_master5", "", ARCHIVE_CHANGED},
    {"sv_reconnectlimit", "3", 0, CVAL_INTEGER, "0", "12"},
    {"sv_padPackets", "0", 0},
    {"sv_killserver", "0", 0},
    {"sv_mapChecksum", "", CVAR_ROM},
    {"sv_lanForceRate", "1", ARCHIVE_CHANGED},
    {"sv_levelTimeReset", "1", ARCHIVE_CHANGED},
    {"sv_filter", "filter.txt", CVAR_ARCHIVE},
};
// Beat looks for one variable per master by number, so raising the count needs another row in the
// table.
static_assert(MAX_MASTER_SERVERS == 5, "the table names five masters");

// The variables of the rate-limit group, which the frame watches.
constexpr const char *rateGroup[] = {"sv_lanForceRate", "sv_minRate", "sv_maxRate", "sv_fps"};
constexpr int RATE_GROUP = 2;

void RegisterVariables() {
  for (const serverVariable_t &v : serverVariables) {
    cvar_t *var = Cvar_Get(v.name, v.value, v.flags);
    if (v.validate != CVAL_NONE) Cvar_SetValidation(var, v.validate, v.mins, v.maxs);
    if (v.description) Cvar_AttachDescription(var, v.description);
  }
  // Runs after the loop because the names can be found only once they are registered.
  for (const char *name : rateGroup) Cvar_AssignGroup(Cvar_Find(name), RATE_GROUP);
}

// A rate bound below 1000 but not off is raised to 1000.
void ClampRate(const char *name) {
  int rate = Cvar_IntegerValue(name);
  // A value of 500 becomes 1000; 0, negative values and 25000 stay as they are.
  if (rate < 1 || rate > 999) return;
  Cvar_SetString(name, "1000");
  Com_DevPrint("%s adjusted to 1000\n", name);
}

bool Running() { return Cvar_IntegerValue("sv_running") != 0; }

// Map start passes 0.001, so a running level cannot have its clock stopped; shutdown lowers the
// bound to 0 again.
void BoundTimescale(const char *minimum) {
  if (cvar_t *timescale = Cvar_Find("timescale"))
    Cvar_SetValidation(timescale, CVAL_FLOAT, minimum, nullptr);
}

// Counts any state other than CS_FREE as in use, including clients that are still zombies.
bool NoSlotInUse() {
  for (int i = 0; i < SV_ClientSlots(); ++i) {
    if (svs.clients[i].state != CS_FREE) return false;
  }
  return true;
}

// The first start: the persistent record and the client array.
void StartPersistent() {
  // A second pass would allocate a new client array over the one in use, so it is fatal.
  if (svs.initialized) Com_Raise(ERROR_FATAL, "SV_Startup: svs.initialized");
  cvar_t *maxClients = Cvar_Get("sv_maxclients", "1", MAXCLIENTS_FLAGS);
  // Cleared so that the next map start resizes the array only for a change made after this point.
  maxClients->modified = 0;
  if (maxClients->integer <= 0) Cvar_SetString("sv_maxclients", "1");
  SV_AllocateClients(maxClients->integer);
  svs.ringSize = SNAPSHOT_RING_SIZE;
  svs.initialized = 1;
  // Drops a kill request left from an earlier run, so that it does not apply to the new server.
  if (Cvar_IntegerValue("sv_killserver")) Cvar_SetString("sv_killserver", "0");
  // From here Running() is true, and later map starts skip this function.
  Cvar_SetString("sv_running", "1");
  NET_JoinMulticast6();
}

// With sv_levelTimeReset 0 the level time runs on across maps while anybody
// holds a slot; with 1 each connected client keeps the old time as an offset
// until it takes the new gamestate.
void CarryLevelTime() {
  int reset = Cvar_IntegerValue("sv_levelTimeReset");
  // A pending restart keeps the time even when the server is empty. With the reset on, ResetLevel
  // zeroes the time anyway.
  if (!reset && !sv.restartTime && NoSlotInUse()) sv.time = 0;
  for (int i = 0; i < SV_ClientSlots(); ++i) {
    serverClient_t *client = &svs.clients[i];
    // Has to happen before ResetLevel, which overwrites the old time.
    client->oldServerTime = reset && client->state >= CS_CONNECTED ? sv.time : 0;
  }
}

void ResetLevel() {
  // The strings are freed first because the memset below erases the only pointers to them in sv.
  SV_FreeConfigstrings();
  // Read before the memset and put back after it.
  int time = Cvar_IntegerValue("sv_levelTimeReset") ? 0 : sv.time;
  memset(&sv, 0, sizeof(sv));
  sv.time = time;
  SV_ClearConfigstrings();
  Cvar_SetString("cl_paused", "0");
  Cvar_Get("sv_pure", "1", CVAR_SYSTEMINFO | CVAR_LATCH);
}

void LoadMap(const char *mapName) {
  Sys_SetStatusText(Com_FormatTemp("Loading map %s", mapName));
  int checksum = 0;
  // The name "arena" loads maps/arena.bsp. The checksum comes back through the pointer and is
  // published in sv_mapChecksum.
  CM_LoadMap(Com_FormatTemp("maps/%s.bsp", mapName), 0, &checksum);
  Cvar_SetString("mapname", mapName);
  Cvar_SetString("sv_mapChecksum", Com_FormatTemp("%i", checksum));
}

void SettlingFrame() {
  // Time moves on before the calls, so the module and the bots both think at the same new time.
  sv.time += 100;
  VM_Call(svGame.vm, 1, GE_RUN_FRAME, sv.time);
  SV_BotRunAIFrame(sv.time);
}

// The module's own count may exceed the server's arrays; those end the walk.
void CreateBaselines() {
  int count = sv.num_entities < MAX_GENTITIES ? sv.num_entities : MAX_GENTITIES;
  for (int i = 0; i < count; ++i) {
    gameEntity_t *ent = SV_GentityForNumber(i);
    // An unlinked entity gets no baseline, and its baselineUsed flag stays 0 from the wipe of sv,
    // so the gamestate measurement skips it.
    if (!ent->linked) continue;
    // Other lookups index the server's records by this field, so it is forced to match the array
    // position.
    ent->s.number = i;
    sv.svEntities[i].baseline = ent->s;
    sv.baselineUsed[i] = 1;
  }
}

void ReadmitBot(serverClient_t *client, int slot) {
  gameEntity_t *ent = SV_GentityForNumber(slot);
  ent->s.number = slot;
  client->state = CS_ACTIVE;
  client->gameEntity = ent;
  // No earlier message may serve as a delta base, since the snapshot storage was reset.
  client->deltaMessage = -1;
  // Dated well into the past so that the next snapshot is due at once.
  client->lastSnapshotTime = svs.time - 9999;
  VM_Call(svGame.vm, 1, GE_CLIENT_BEGIN, slot);
}

void ReadmitClients(int killBots) {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    // Free slots and zombies have nobody to take back in.
    if (client->state < CS_CONNECTED) continue;
    bool bot = IsBot(client);
    if (bot && killBots) {
      // Removed before the module is asked, so a bot that is to go never connects to the new
      // level.
      SV_DisconnectClient(client, "was kicked");
      continue;
    }
    intptr_t answer = VM_Call(svGame.vm, 3, GE_CLIENT_CONNECT, i, 0, bot ? 1 : 0);
    // The module answers with the address of a refusal text in its own memory; null means the
    // client is accepted.
    if (const char *refusal = SV_GameText(answer)) {
      SV_DisconnectClient(client, refusal);
    } else if (bot) {
      // A bot has no remote player who must load the map first, so it enters the game directly.
      ReadmitBot(client, i);
    } else {
      // Even a player who was in the game falls back to this state, because the new gamestate has
      // to reach the client first.
      client->state = CS_CONNECTED;
    }
  }
}

void PublishReferencedPaks() {
  // The server does not run these two modules itself, so loading the map would not by itself mark
  // the paks that hold them.
  FS_MarkFileReferenced("vm/cgame.ovm");
  FS_MarkFileReferenced("vm/ui.ovm");
  if (Cvar_IntegerValue("sv_noReferencedPaks")) {
    Cvar_SetString("sv_referencedPakNames", "");
    Cvar_SetString("sv_referencedPaks", "");
    return;
  }
  FS_ListReferencedPakNames();
  // When the exclusion reports a change, both files are marked again so that the lists read below
  // still count them.
  if (FS_ExcludeReferencedPaks()) {
    FS_MarkFileReferenced("vm/cgame.ovm");
    FS_MarkFileReferenced("vm/ui.ovm");
  }
  Cvar_SetString("sv_referencedPakNames", FS_ListReferencedPakNames());
  Cvar_SetString("sv_referencedPaks", FS_ListReferencedPakChecksums());
}

void PublishPurePaks() {
  // Emptied before measuring, or the list of the previous map would be counted in the gamestate
  // and the system info.
  Cvar_SetString("sv_paks", "");
  Cvar_SetString("sv_pakNames", "");
  if (!Cvar_IntegerValue("sv_pure")) return;
  int overflowed = 0;
  // The list lives in a static buffer that the measuring below leaves alone.
  const char *checksums = FS_ListLoadedPakChecksums(&overflowed);
  int listLength = int(strlen(checksums));
  int spaceLeft = SV_GamestateSpaceLeft();
  int truncated = 0;
  int infoLength = int(strlen(Cvar_InfoStringBig(CVAR_SYSTEMINFO, &truncated)));
  if (truncated) Com_Print("^3WARNING: truncated systeminfo!\n");
  // The list must fit the gamestate and the info string alike. A list of 3000 characters needs
  // spaceLeft of at least 3009 and a system info no longer than BIG_INFO_LIMIT minus 3009.
  if (spaceLeft < listLength + PAK_LIST_SLACK ||
      listLength + infoLength + PAK_LIST_SLACK > BIG_INFO_LIMIT || overflowed) {
    Com_DevPrint("^3WARNING: skipping sv_paks setup to avoid gamestate overflow\n");
    // sv_paks stays empty, and the map starts without the list.
    return;
  }
  Cvar_SetString("sv_paks", checksums);
  if (!*checksums) Com_Print("^3WARNING: sv_pure set but no PK3 files loaded\n");
}

void PublishInfos() {
  SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
  SV_SetConfigstring(CS_SERVERINFO, Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr));
  // Both strings were just published, so the change flags are dropped to keep the same contents
  // from counting as new changes.
  cvar_changedFlags &= ~uint32_t(CVAR_SYSTEMINFO | CVAR_SERVERINFO);
}

// Tells every connected client why the server goes and sends each its last
// message.
void NotifyClients(const char *reason) {
  for (int i = 0; i < SV_ClientSlots(); ++i) {
    serverClient_t *client = &svs.clients[i];
    if (client->state < CS_CONNECTED) continue;
    // A client on the loopback address shares this process and gets no text, though it still gets
    // the last snapshot.
    if (client->netchan.remoteAddress.type != ADDR_LOOPBACK) {
      SV_SendCommandText(client, "print \"%s\n\"\n", reason);
      SV_SendCommandText(client, "disconnect \"%s\"", reason);
    }
    client->lastSnapshotTime = svs.time - 9999;
    client->state = CS_ZOMBIE;
    SV_BuildAndSendSnapshot(client);
  }
}

void ReleaseClients() {
  // Each client's own resources go before the array that holds the pointers to them.
  for (int i = 0; i < SV_ClientSlots(); ++i) SV_ReleaseClientResources(&svs.clients[i]);
  SV_FreeClients();
  // Also clears svs.initialized, without which the next StartPersistent would end in a fatal
  // error.
  memset(&svs, 0, sizeof(svs));
}

}  // namespace

void SV_InitializeServer() {
  SV_RegisterOperatorCommands();
  if (Cvar_IntegerValue("dedicated")) SV_RegisterRunningCommands();
  // Comes before SV_ClampRateLimits, which reads the rate variables registered here.
  RegisterVariables();
  SV_BotRegisterCvars();
  SV_BotInitBotLib();
  SV_ClampRateLimits();
  SV_ResetChallengeSecret();
}

void SV_ClampRateLimits() {
  ClampRate("sv_maxRate");
  ClampRate("sv_minRate");
  // Cleared after the clamping, because raising a rate counts as a change of the group as well.
  Cvar_ClearGroupModified(RATE_GROUP, 0);
  // Before the first start there is no client array to walk.
  if (!Running()) return;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    // Applies the userinfo again so that connected clients come under the new limits at once.
    if (svs.clients[i].state >= CS_CONNECTED) SV_ApplyUserinfo(&svs.clients[i], 0, 0);
  }
}

void SV_ResetChallengeSecret() { Com_NewAddressHashKey(); }

void SV_ResetSnapshotStorage() {
  memset(svs.storage, 0, sizeof(svs.storage));
  // The whole ring is free again, so svs.ringSize must already be set, as StartPersistent does on
  // the first start.
  svs.freeRingSlots = svs.ringSize;
  svs.ringWritePos = 0;
  svs.nextStorageNum = 0;
  svs.frameStorageNum = 0;
  svs.oldestStorageNum = 0;
  svs.currentStorage = nullptr;
  // Storage numbers start again: no frame built before may serve as a base.
  for (int i = 0; i < SV_ClientSlots(); ++i) {
    for (clientFrame_t &frame : svs.clients[i].frames) frame.storageFrame = -1;
  }
}

void SV_StartMap(const char *name, int killBots) {
  // The name may live in a variable that this start rewrites.
  char mapName[MAX_MAP_NAME];
  Orv_strncpyz(mapName, name, sizeof(mapName));

  // The server module, and below it the client's modules, shut down before Hunk_Clear takes away
  // hunk memory they may still use.
  SV_StopGameModule();
  Com_Print("------ Server Initialization ------\n");
  Com_Print("Server: %s\n", mapName);
  Sys_SetStatusText("Initializing server...");

  CL_BeginLocalMapLoad();
  CL_ShutdownModules();
  Hunk_Clear();
  CM_ResetMap();
  BoundTimescale("0.001");

  if (Running()) {
    const cvar_t *maxClients = Cvar_Find("sv_maxclients");
    // The array is rebuilt only if the limit was changed since it was made, so clients otherwise
    // keep their slots.
    if (maxClients && maxClients->modified) SV_ResizeClientArray();
  } else {
    StartPersistent();
  }

  FS_SetServerPureList("", "");
  FS_SetServerReferencedPaks("", "");
  FS_ResetPakReferences(0);

  // The ring lives on the hunk and is lost with each Hunk_Clear, so every map start allocates it
  // anew.
  svs.ring = (entityState_t *)Hunk_Alloc(int(sizeof(entityState_t)) * svs.ringSize, HUNK_HIGH);
  SV_ResetSnapshotStorage();
  // Flips one bit at each map start, 0 to 4 and back, so two maps in a row never share its value.
  svs.serverCountBit ^= 4;
  Cvar_SetString("nextmap", "map_restart 0");

  CarryLevelTime();
  ResetLevel();

  srand(unsigned(Com_EventClock()));
  // Drawn after ResetLevel, which would have zeroed it, and before the file system is set up with
  // it.
  Com_RandomBytes((byte *)&sv.checksumFeed, int(sizeof(sv.checksumFeed)));
  FS_Reinitialize(sv.checksumFeed);

  LoadMap(mapName);

  sv.serverId = Com_EventClock();
  sv.restartedServerId = sv.serverId;
  sv.checksumFeedServerId = sv.serverId;
  Cvar_SetString("sv_serverid", Com_FormatTemp("%i", sv.serverId));

  SV_ResetWorldSectors();
  sv.state = SERVER_LOADING;
  // Level time starts at 8 and not at 0. The three settling frames bring it to 308 and the fourth
  // to 408.
  if (!sv.time) sv.time = 8;

  SV_StartGameModule();
  // The new module has started with the current values, so these changes count as handled.
  Cvar_SetModified("sv_pure", 0);
  Cvar_SetModified("g_gametype", 0);

  // The frames let entities spawn and come to rest, so the baselines taken next describe their
  // settled state.
  for (int i = 0; i < 3; ++i) SettlingFrame();
  CreateBaselines();
  ReadmitClients(killBots);
  SettlingFrame();
  svs.time += 100;

  // These lists are part of the system info, so they are set before PublishPurePaks measures the
  // room, and PublishInfos comes last to send the final values.
  PublishReferencedPaks();
  PublishPurePaks();
  PublishInfos();

  // From here on SV_GameConsoleCommand passes commands to the module and the published server info
  // is used.
  sv.state = SERVER_GAME;
  svs.nextHeartbeatTime = svs.time;
  Hunk_Mark();
  Com_Print("-----------------------------------\n");
  Sys_SetStatusText(Com_FormatTemp("Running map %s", mapName));
}

void SV_ShutdownServer(const char *reason) {
  if (!Running()) return;
  Com_Print("----- Server Shutdown (%s) -----\n", reason);
  NET_DropMulticast6();

  // While an error is being handled the clients are not told, as sending would call further into
  // the server.
  if (svs.clients && !errorEntered) NotifyClients(reason);

  // Needs the resolved addresses and times in svs, so it comes before ReleaseClients wipes them.
  SV_ShutdownHeartbeats();
  SV_StopGameModule();
  SV_ResetChallengeSecret();

  SV_FreeConfigstrings();
  memset(&sv, 0, sizeof(sv));
  SV_FreeIP4DB();

  ReleaseClients();

  Cvar_SetString("sv_running", "0");
  BoundTimescale("0");
  Cvar_SetString("ui_singlePlayerActive", "0");
  Com_Print("---------------------------\n");

  // With sv_killserver at 2 the local client is left as it is.
  if (Cvar_IntegerValue("sv_killserver") != 2) CL_LeaveServer(1);

  Cvar_SetString("sv_referencedPaks", "");
  Cvar_SetString("sv_referencedPakNames", "");
  Cvar_SetString("sv_mapChecksum", "");
  Cvar_SetString("sv_serverid", "0");
  Sys_SetStatusText("Server is not running");
}
