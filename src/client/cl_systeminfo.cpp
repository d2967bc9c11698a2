// The server's system info applied to local variables and the filesystem,
// and the commands that show the game state's configstrings. A server may
// set only what the rules below allow; everything else keeps its value.
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "core/info.h"

namespace {

// Keys that steer the client itself rather than naming a variable.
bool IsSteeringKey(const char *key) {
  static const char *const keys[] = {
      "sv_pure",           "sv_serverid",           "sv_fps", "sv_paks", "sv_pakNames",
      "sv_referencedPaks", "sv_referencedPakNames", "fs_game"};
  for (const char *name : keys) {
    if (!Orv_stricmp(key, name)) return true;
  }
  return false;
}

// Variables a server may set although they are neither its own nor part of
// the system info.
bool IsServerSettable(const char *name) {
  static const char *const names[] = {"g_synchronousClients", "pmove_fixed", "pmove_msec"};
  for (const char *allowed : names) {
    if (!Orv_stricmp(name, allowed)) return true;
  }
  return false;
}

void SetServerVariable(const char *name, const char *value) {
  uint32_t flags = Cvar_FlagsOf(name);
  if (flags & CVAR_MISSING) {
    Cvar_Get(name, value, CVAR_FROM_SERVER | CVAR_ROM);
  } else if ((flags & (CVAR_SYSTEMINFO | CVAR_FROM_USER | CVAR_FROM_SERVER)) ||
             IsServerSettable(name)) {
    Cvar_SetRestricted(name, value);
  } else {
    Com_Print("^3WARNING: server is not allowed to set %s=%s\n", name, value);
  }
}

void ApplyGameDir(const char *systemInfo) {
  char game[BIG_INFO_STRING];
  Orv_strncpyz(game, Info_ValueForKey(systemInfo, "fs_game"), sizeof(game));
  if (game[0] && FS_IsBadDirName(game)) {
    Com_Print("^3WARNING: Server sent invalid fs_game value %s\n", game);
  } else if (game[0] || Cvar_StringValue("fs_game")[0]) {
    Cvar_SetString("fs_game", game);
  }
}

void ApplyPakLists(const char *systemInfo) {
  if (Cvar_IntegerValue("sv_running")) {
    FS_SetServerPureList("", "");
    FS_SetServerReferencedPaks("", "");
    return;
  }
  static char checksums[BIG_INFO_STRING], names[BIG_INFO_STRING];
  Orv_strncpyz(checksums, Info_ValueForKey(systemInfo, "sv_paks"), sizeof(checksums));
  Orv_strncpyz(names, Info_ValueForKey(systemInfo, "sv_pakNames"), sizeof(names));
  FS_SetServerPureList(checksums, names);
  Orv_strncpyz(checksums, Info_ValueForKey(systemInfo, "sv_referencedPaks"), sizeof(checksums));
  Orv_strncpyz(names, Info_ValueForKey(systemInfo, "sv_referencedPakNames"), sizeof(names));
  FS_SetServerReferencedPaks(checksums, names);
}

void ShowInfo(int index, const char *title) {
  const char *info = CL_ConfigString(index);
  if (!info[0]) return;
  Com_Print("%s", title);
  Info_Dump(info);
}

}  // namespace

void CL_ApplySystemInfo(int firstTime) {
  // A copy: what follows may change the game state.
  static char systemInfo[MAX_GAMESTATE_CHARS];
  Orv_strncpyz(systemInfo, CL_ConfigString(CS_SYSTEMINFO), sizeof(systemInfo));
  cl.serverId = atoi(Info_ValueForKey(systemInfo, "sv_serverid"));
  if (clc.demoplaying) return;
  clg.serverPure = atoi(Info_ValueForKey(systemInfo, "sv_pure"));
  ApplyGameDir(systemInfo);
  if (firstTime && (Cvar_FlagsOf("fs_game") & CVAR_IS_MODIFIED)) return;
  if (CL_GameDirRestarting()) Cvar_SetModified("fs_game", 0);
  clg.serverCheats = atoi(Info_ValueForKey(systemInfo, "sv_cheats"));
  if (!clg.serverCheats) Cvar_ResetCheatVariables();
  ApplyPakLists(systemInfo);
  static char key[MAX_GAMESTATE_CHARS], value[MAX_GAMESTATE_CHARS];
  const char *cursor = systemInfo;
  while (*cursor) {
    cursor = Info_TakePair(cursor, key, value);
    if (!key[0] || IsSteeringKey(key)) continue;
    SetServerVariable(key, value);
  }
}

void CL_ListConfigstrings_f() {
  if (cls.state != CLS_ACTIVE) {
    Com_Print("Not connected to a server.\n");
    return;
  }
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    if (cl.gameState.stringOffsets[i]) Com_Print("%4i: %s\n", i, CL_ConfigString(i));
  }
}

void CL_ShowServerInfo_f() { ShowInfo(CS_SERVERINFO, "Server info settings:\n"); }
void CL_ShowSystemInfo_f() { ShowInfo(CS_SYSTEMINFO, "System info settings:\n"); }
