// The operator's console commands: the map commands.
#include "server/sv_local.h"
#include "server/sv_world_local.h"

namespace {

// What a map command sets besides starting the map.
struct mapCommand_t {
  const char *name;
  int promode;  // vo_promode: -1 unchanged, else the value
  int cheats;   // sv_cheats
  int killBots;
  int singlePlayer;
};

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

void SV_LoadMap_f() {
  const char *argument = Cmd_ArgAt(1);
  if (!*argument) return;
  char mapName[MAX_MAP_NAME];
  Orv_strncpyz(mapName, argument, sizeof(mapName));
  const mapCommand_t &command = *FindMapCommand(Cmd_ArgAt(0));

  // The name checked is the name started.
  char path[MAX_OSPATH];
  Com_sprintf(path, sizeof(path), "maps/%s.bsp", mapName);
  FS_SuspendPure();
  int length = FS_FOpenFileRead(path, nullptr, 0);
  FS_ResumePure();
  if (length == -1) {
    Com_Print("Can't find map %s\n", path);
    return;
  }

  Cvar_Get("g_gametype", "0", CVAR_SERVERINFO | CVAR_USERINFO | CVAR_LATCH);
  ApplyGameType(command);
  SV_StartMap(mapName, command.killBots);
  Cvar_SetString("sv_cheats", command.cheats ? "1" : "0");
}

}  // namespace

void SV_RegisterOperatorCommands() {
  static bool registered;
  if (registered) return;
  registered = true;
  for (const mapCommand_t &command : mapCommands) Cmd_AddCommand(command.name, SV_LoadMap_f);
  Cmd_AddCommand("sectorlist", SV_SectorCounts_f);
  SV_RegisterFilterCommands();
}
