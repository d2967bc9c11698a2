// The operator's console commands registered once: finding players,
// kicking them, the status table, the user info dump, the map commands and
// the server's shutdown.
#include <cstring>
#include <string>

#include "core/field.h"
#include "core/info.h"
#include "server/sv_local.h"
#include "server/sv_world_local.h"

namespace {

// Runs the operator's console commands on the slot array svs.clients and on the cvars. The
// commands aimed at one player first demand a running server, then resolve their argument through
// one of two finders; a finder reports its own failure and returns null, so the handler just
// stops. The status table takes two passes over the slots, one to measure the columns and one to
// print. The commands in the map table share one handler, which picks its row by the name it was
// called with. SV_RegisterOperatorCommands ties the names to the handlers.
bool AllDigits(const char *text) { return strspn(text, "0123456789") == strlen(text); }

// ---- kick, clientkick ----

void Kick(serverClient_t *client) {
  SV_DisconnectClient(client, "was kicked");
  // Stamped after the disconnect, so that silence is counted from the kick and not from the
  // client's last real packet.
  client->lastPacketTime = svs.time;
}

// Kicks every slot in use that `matches`, never the loopback client.
void KickEvery(bool (*matches)(const serverClient_t *)) {
  for (int i = 0; i < SV_ClientCount(); ++i) {
    serverClient_t *client = &svs.clients[i];
    // The state is tested first, so matches is asked only about slots in use; a zombie still
    // counts as one.
    if (client->state == CS_FREE || IsLoopback(client) || !matches(client)) continue;
    Kick(client);
  }
}

void SV_Kick_f() {
  if (!SV_RequireRunning()) return;
  if (Cmd_ArgCount() != 2) {
    Com_Print(
        "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
    return;
  }
  serverClient_t *client = SV_FindPlayerByNameOrSlot();
  if (client) {
    if (IsLoopback(client)) {
      Com_Print("Cannot kick host player\n");
    } else {
      Kick(client);
    }
    return;
  }
  // Reached only when no player answers to the argument, so a player who is named all is kicked
  // alone and the rest stay.
  if (!Orv_stricmp(Cmd_ArgAt(1), "all")) {
    KickEvery([](const serverClient_t *) { return true; });
  } else if (!Orv_stricmp(Cmd_ArgAt(1), "allbots")) {
    KickEvery(IsBot);
  }
}

void SV_KickNum_f() {
  if (!SV_RequireRunning()) return;
  if (Cmd_ArgCount() != 2) {
    Com_Print("Usage: kicknum <client number>\n");
    return;
  }
  serverClient_t *client = SV_FindPlayerBySlot();
  if (!client) return;
  if (IsLoopback(client)) {
    SV_SendCommandText(nullptr, "print \"%s\"", "Cannot kick host player\n");
    return;
  }
  Kick(client);
}

// ---- status ----

// The widths of the name and address columns over the slots in use.
struct statusWidths_t {
  // The starting values are the lengths of the titles name and address, so the header paddings in
  // SV_Status_f cannot go below zero.
  int name = 4;
  int address = 7;
};

statusWidths_t StatusWidths() {
  statusWidths_t widths;
  for (int i = 0; i < SV_ClientCount(); ++i) {
    const serverClient_t *client = &svs.clients[i];
    if (client->state == CS_FREE) continue;
    // Must be the same measure that StatusLine pads with, or the columns after the name would
    // drift.
    int name = SV_PrintableLength(client->name);
    int address = int(strlen(NET_AddressText(&client->netchan.remoteAddress)));
    if (name > widths.name) widths.name = name;
    if (address > widths.address) widths.address = address;
  }
  return widths;
}

// A negative count gives no padding; cast straight to size_t it would ask for a huge string.
std::string Padding(int count) { return std::string(size_t(count > 0 ? count : 0), ' '); }

// Without the game's client array there is no record to read, and the score shows as 0.
int Score(int slot) { return sv.gameClients ? SV_GameClientForNumber(slot)->persistant[0] : 0; }

std::string StatusState(const serverClient_t *client) {
  switch (client->state) {
    case CS_ZOMBIE:
      return "ZMB ";
    case CS_CONNECTED:
      return "CON ";
    case CS_PRIMED:
      return "PRM ";
    default:
      return Com_FormatTemp("%4i ", client->ping < MAX_PING ? client->ping : MAX_PING);
  }
}

std::string StatusLine(int slot, const statusWidths_t &widths) {
  const serverClient_t *client = &svs.clients[slot];
  const char *address = NET_AddressText(&client->netchan.remoteAddress);
  std::string line = Com_FormatTemp("%2i %5i ", slot, Score(slot));
  line += StatusState(client);
  line += client->name + Padding(widths.name - SV_PrintableLength(client->name));
  // The ^7 ends whatever colour the name left on. It takes no column on screen, so the padding
  // does not count it.
  line += Com_FormatTemp("^7 %s", address) + Padding(widths.address - int(strlen(address)));
  line += Com_FormatTemp(" %5i\n", client->rate);
  return line;
}

void SV_Status_f() {
  if (!SV_RequireRunning()) return;
  Com_Print("map: %s\n", Cvar_StringValue("mapname"));
  // Needed before the header: a longest name of 12 printable characters gives 8 spaces after its
  // title and 12 dashes below it.
  statusWidths_t widths = StatusWidths();
  std::string header = "cl score ping name" + Padding(widths.name - 4) + " address" +
                       Padding(widths.address - 7) + " rate\n";
  header += "-- ----- ---- " + std::string(size_t(widths.name), '-') + " " +
            std::string(size_t(widths.address), '-') + " -----\n";
  Com_Print("%s", header.c_str());
  for (int i = 0; i < SV_ClientCount(); ++i) {
    if (svs.clients[i].state != CS_FREE) Com_Print("%s", StatusLine(i, widths).c_str());
  }
  Com_Print("\n");
}

// ---- dumpuser, killserver, sectorlist, heartbeat ----

void SV_DumpUser_f() {
  if (!SV_RequireRunning()) return;
  if (Cmd_ArgCount() != 2) {
    Com_Print("Usage: dumpuser <userid>\n");
    return;
  }
  serverClient_t *client = SV_FindPlayerByNameOrSlot();
  if (!client) return;
  Com_Print("userinfo\n");
  Com_Print("--------\n");
  Info_Dump(client->userinfo);
}

void SV_KillServer_f() { SV_ShutdownServer("killserver"); }

void SV_SectorList_f() {
  if (SV_RequireRunning()) SV_SectorCounts_f();
}

// ---- Map commands ----

// What a map command sets besides starting the map.
struct mapCommand_t {
  const char *name;
  int promode;  // vo_promode: -1 unchanged, else the value
  int cheats;   // sv_cheats
  int killBots;
  int singlePlayer;
};

// The first row must stay map, since FindMapCommand falls back to it. As an example, devcpm sets
// vo_promode to 1, turns cheats on and passes killBots as 1, but does not ask for single player.
constexpr mapCommand_t mapCommands[] = {
    {"map", -1, 0, 0, 0},    {"cpm", 1, 0, 0, 0},       {"vov3", 0, 0, 0, 0},
    {"devmap", -1, 1, 1, 0}, {"devcpm", 1, 1, 1, 0},    {"devvov3", 0, 1, 1, 0},
    {"spmap", -1, 0, 1, 1},  {"spdevmap", -1, 1, 1, 1},
};

const mapCommand_t *FindMapCommand(const char *name) {
  for (const mapCommand_t &command : mapCommands) {
    if (!Orv_stricmp(command.name, name)) return &command;
  }
  return &mapCommands[0];
}

// Single player forces game type 2. The other commands only undo a 2 left behind, so a type of 4
// survives while 2 becomes 0. A promode of -1 leaves vo_promode as it is.
void ApplyGameType(const mapCommand_t &command) {
  if (command.singlePlayer) {
    Cvar_SetString("g_gametype", "2");
    Cvar_SetString("g_doWarmup", "0");
    Cvar_SetUser("sv_maxclients", "8");
  } else if (Cvar_IntegerValue("g_gametype") == 2) {
    Cvar_SetString("g_gametype", "0");
  }
  if (command.promode >= 0) Cvar_SetInteger("vo_promode", command.promode);
}

// The cvars change only once the map file is found, so a mistyped name leaves the running game as
// it was. Without an argument nothing happens.
void SV_LoadMap_f() {
  const char *argument = Cmd_ArgAt(1);
  if (!*argument) return;
  char mapName[MAX_MAP_NAME];
  Orv_strncpyz(mapName, argument, sizeof(mapName));
  const mapCommand_t &command = *FindMapCommand(Cmd_ArgAt(0));

  // The name checked is the name started.
  char path[MAX_OSPATH];
  Com_sprintf(path, sizeof(path), "maps/%s.bsp", mapName);
  // Pure mode could hide a map that is on disk, so it is lifted for this one lookup and restored
  // before either way out.
  FS_SuspendPure();
  int length = FS_FOpenFileRead(path, nullptr, 0);
  FS_ResumePure();
  if (length == -1) {
    Com_Print("Can't find map %s\n", path);
    return;
  }

  // Makes sure that g_gametype exists with its flags before ApplyGameType reads it.
  Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_USERINFO | CVAR_LATCH);
  ApplyGameType(command);
  SV_StartMap(mapName, command.killBots);
  // Written on each start, so map turns off the cheats that an earlier devmap allowed.
  Cvar_SetString("sv_cheats", command.cheats ? "1" : "0");
}

}  // namespace

bool SV_RequireRunning() {
  if (Cvar_IntegerValue("sv_running")) return true;
  Com_Print("Server is not running.\n");
  return false;
}

int SV_PrintableLength(const char *text) { return Orv_VisibleLength(text); }

// Says nothing when no server runs, since the commands here have already reported that through
// SV_RequireRunning.
serverClient_t *SV_FindPlayerByNameOrSlot() {
  if (!Cvar_IntegerValue("sv_running")) return nullptr;
  if (Cmd_ArgCount() < 2) {
    Com_Print("No player specified.\n");
    return nullptr;
  }
  serverClient_t *client = SV_ClientByNameOrSlot(Cmd_ArgAt(1));
  if (!client) Com_Print("Player %s is not on the server\n", Cmd_ArgAt(1));
  return client;
}

serverClient_t *SV_FindPlayerBySlot() {
  if (!Cvar_IntegerValue("sv_running") || !svs.clients) return nullptr;
  if (Cmd_ArgCount() < 2) {
    Com_Print("No player specified.\n");
    return nullptr;
  }
  const char *text = Cmd_ArgAt(1);
  // An empty argument names no slot, rather than slot 0.
  if (!*text || !AllDigits(text)) {
    Com_Print("Bad slot number: %s\n", text);
    return nullptr;
  }
  int slot = Com_ParseInt(text);
  // AllDigits has turned away signs and letters, so -1 and 3a end above, but a number past the
  // last slot gets this far.
  if (slot < 0 || slot >= SV_ClientCount()) {
    Com_Print("Bad client slot: %i\n", slot);
    return nullptr;
  }
  // Callers act on the record without looking at its state, so a free slot is refused here.
  if (svs.clients[slot].state == CS_FREE) {
    Com_Print("Client %i is not active\n", slot);
    return nullptr;
  }
  return &svs.clients[slot];
}

void SV_MapNameCompletion(const char *, int argNum) {
  // Argument 1 is the command itself and 2 the map name; later arguments get no completion.
  if (argNum == 2) Field_CompleteFileName("maps", "bsp", 1, FS_LIST_ALL);
}

void SV_RegisterOperatorCommands() {
  // Stays set once raised, so a second call adds nothing twice.
  static bool registered;
  if (registered) return;
  registered = true;
  Cmd_AddCommand("heartbeat", SV_ForceHeartbeat_f);
  Cmd_AddCommand("kick", SV_Kick_f);
  Cmd_AddCommand("clientkick", SV_KickNum_f);
  Cmd_AddCommand("status", SV_Status_f);
  Cmd_AddCommand("dumpuser", SV_DumpUser_f);
  Cmd_AddCommand("map_restart", SV_MapRestart_f);
  Cmd_AddCommand("sectorlist", SV_SectorList_f);
  // A new row in mapCommands is enough to get a command with completion; the handler finds the row
  // again by name.
  for (const mapCommand_t &command : mapCommands) {
    Cmd_AddCommand(command.name, SV_LoadMap_f);
    Cmd_SetCommandCompletion(command.name, SV_MapNameCompletion);
  }
  Cmd_AddCommand("killserver", SV_KillServer_f);
  SV_RegisterFilterCommands();
}
