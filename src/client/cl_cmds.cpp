// The client's small console commands: leaving the server, sending a
// command to it, showing the connection, the host's addresses and the
// paks, and the player model.
#include <cstring>
#include <initializer_list>

#include "bytecode/vm.h"
#include "client/cl_local.h"
#include "core/field.h"
#include "core/info.h"
#include "filesystem/fs.h"
#include "network/net.h"
#include "server/server.h"

namespace {

bool InsideModuleCall() {
  for (vmIndex_t index : {VM_UI, VM_CGAME}) {
    const vmInstance_t *vm = VM_Record(index);
    if (vm && vm->name && vm->callLevel > 0) return true;
  }
  return false;
}

// The user info as key and value lines; the join password is not shown,
// so that it never reaches the console log.
void PrintUserInfo(const char *info) {
  char shown[MAX_STRING_CHARS * 2];
  Orv_strncpyz(shown, info, sizeof(shown));
  if (Info_DeleteKey(shown, "password"))
    Info_SetValueForKey(shown, sizeof(shown), "password", "********");
  Info_Dump(shown);
}

}  // namespace

void CL_LeaveServer_f() {
  CIN_StopFullscreen();
  Cvar_SetString("ui_singlePlayerActive", "0");
  if (cls.state == CLS_DISCONNECTED || cls.state == CLS_CINEMATIC) return;
  // Leaving here would unload the module whose call is still running.
  if (InsideModuleCall()) Com_Raise(ERROR_DISCONNECT, "Disconnected from server");
  clc.serverMessage[0] = 0;
  if (Cvar_IntegerValue("sv_running"))
    SV_ShutdownServer("Disconnected from server");
  else
    Com_Print("Disconnected from %s\n", cls.servername);
  Cvar_SetString("com_errorMessage", "");
  CL_LeaveToMainMenu();
}

void CL_Cmd_f() {
  if (cls.state != CLS_ACTIVE || clc.demoplaying) {
    Com_Print("Not connected to a server.\n");
    return;
  }
  if (Cmd_ArgCount() < 2 || !Orv_stricmp(Cmd_ArgAt(1), "userinfo")) return;
  CL_QueueReliable(Cmd_JoinArgsFrom(1), 0);
}

void CL_ShowClientState_f() {
  Com_Print("--------- Client Information ---------\n");
  Com_Print("state: %i\n", cls.state);
  Com_Print("Server: %s\n", cls.servername);
  Com_Print("User info settings:\n");
  PrintUserInfo(Cvar_BuildInfoString(CVAR_USERINFO, nullptr));
  Com_Print("--------------------------------------\n");
}

void CL_ListAddresses_f() { NET_PrintLocalAddresses(); }

void CL_FsOpenedList_f() { Com_Print("Opened PK3 Names: %s\n", FS_ListLoadedPakNames()); }

void CL_FsReferencedList_f() {
  Com_Print("Referenced PK3 Names: %s\n", FS_ListReferencedPakNames());
}

void CL_Model_f() {
  const char *name = Cmd_ArgCount() > 1 ? Cmd_ArgAt(1) : "";
  if (!*name) {
    Com_Print("model is set to %s\n", Cvar_StringValue("model"));
    return;
  }
  Cvar_SetString("model", name);
  Cvar_SetString("headmodel", name);
}

int CL_ModelNameFilter(const char *name, int length) {
  if (length < 8) return 0;
  const char *slash = strrchr(name, '/');
  return slash && !Orv_stricmpn(slash + 1, "icon_", 5);
}

void CL_CompleteModelFile(const char *, int argNum) {
  if (argNum != 2) return;
  FS_SetListFilter(CL_ModelNameFilter);
  // Removed on every way out: a listing may raise.
  struct FilterRemoval {
    ~FilterRemoval() { FS_SetListFilter(nullptr); }
  } removal;
  Field_CompletePlayerModel();
}
