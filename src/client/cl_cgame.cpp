// The client-game module host: loading and unloading the module, its
// entries, address translation and the native system-call entry.
#include <cstdarg>
#include <cstdio>

#include "bytecode/vm.h"
#include "client/cl_local.h"
#include "core/cgame_abi.h"
#include "core/info.h"
#include "platform/platform.h"

namespace {

// Offset 0 marks a configstring that is not set, and an offset outside the string data is treated
// alike, so callers get an empty string and never null. The caller must keep index within
// stringOffsets.
const char *Configstring(int index) {
  const gamestate_t &gs = cl.gameState;
  int offset = gs.stringOffsets[index];
  if (offset <= 0 || offset >= MAX_GAMESTATE_CHARS) return "";
  return gs.stringData + offset;
}

// Compiled bytecode unless the setting asks for interpreted; a pure server
// never runs a native client-game library.
int LoadMode() {
  int mode = Cvar_IntegerValue("vm_cgame");
  // On a pure server 1 and 2 pass through unchanged and any other setting, such as 0, becomes 2.
  // Elsewhere the setting is used as it stands.
  if (clg.serverPure && mode != 1 && mode != 2) return 2;
  return mode;
}

}  // namespace

void CL_InitCGame() {
  int start = CL_Milliseconds();
  Con_Dismiss();
  const char *mapname = Info_ValueForKey(Configstring(0), "mapname");
  Com_sprintf(cl.mapname, sizeof(cl.mapname), "maps/%s.bsp", mapname);
  if (clg.re.SetVertexLightAllowed) clg.re.SetVertexLightAllowed(1);
  // The handle must be in clg.cgame before the init entry runs, because the system calls made
  // during init are dispatched with it.
  clg.cgame = VM_Create(VM_CGAME, CL_ClientGameCallDispatch, CL_CGameDllSyscall, LoadMode());
  if (!clg.cgame) Com_Raise(ERROR_DROP, "VM_Create on cgame failed");
  cls.state = CLS_LOADING;
  VM_Call(clg.cgame, 3, CG_EXPORT_INIT, clc.serverMessageSequence, clc.lastExecutedServerCommand,
          clc.clientNum);
  // This comes after init so that variables the module registers there are covered too.
  if (!clg.serverCheats && !clc.demoplaying) Cvar_ResetCheatVariables();
  cls.state = CLS_PRIMED;
  Com_Print("CL_InitCGame: %5.2f seconds\n", (CL_Milliseconds() - start) / 1000.0);
  if (clg.re.FinishLevelAssets) clg.re.FinishLevelAssets();
  if (!Sys_IsLowOnMemory()) Com_TouchMemory();
  Con_ClearNotify_f();
  cls.lastCGameStart = CL_Milliseconds();
}

void CL_StopClientGame() {
  // The catcher bit and the started flag are cleared even when no module is loaded.
  Key_SetCatcherMask(Key_CatcherMask() & ~CATCH_CGAME);
  cls.cgameStarted = 0;
  if (!clg.cgame) return;
  if (clg.re.SetVertexLightAllowed) clg.re.SetVertexLightAllowed(0);
  CL_ShutdownModule(&clg.cgame, CG_EXPORT_SHUTDOWN, FS_OWNER_CGAME);
}

void CL_ShutdownModule(vmInstance_t **slot, int shutdownEntry, fsOwner_t owner) {
  vmInstance_t *vm = *slot;
  if (!vm) return;
  // Forget the handle first: a module that fails in its shutdown is not
  // shut down twice.
  auto release = [&] {
    *slot = nullptr;
    VM_Free(vm);
    // Files are closed by owner once the module is gone, so whatever it left open does not outlive
    // it.
    FS_VM_CloseLeaked(owner);
  };
  try {
    VM_Call(vm, 0, shutdownEntry);
  } catch (...) {
    // A shutdown entry that throws still has its module freed and its files closed before the
    // exception goes on to the caller.
    release();
    throw;
  }
  release();
}

int CL_CGameConsoleCommand() {
  if (!clg.cgame) return 0;
  return int(VM_Call(clg.cgame, 0, CG_EXPORT_CONSOLE_COMMAND));
}

void CL_CGameDrawActiveFrame(int stereoFrame) {
  if (!clg.cgame) return;
  VM_Call(clg.cgame, 3, CG_EXPORT_DRAW_ACTIVE_FRAME, cl.serverTime, stereoFrame, clc.demoplaying);
}

void CL_CGameKeyEvent(int key, int down) {
  if (clg.cgame) VM_Call(clg.cgame, 2, CG_EXPORT_KEY_EVENT, key, down);
}

void CL_CGameMouseEvent(int dx, int dy) {
  if (clg.cgame) VM_Call(clg.cgame, 2, CG_EXPORT_MOUSE_EVENT, dx, dy);
}

void CL_CGameEventHandling(int type) {
  if (clg.cgame) VM_Call(clg.cgame, 1, CG_EXPORT_EVENT_HANDLING, type);
}

void *CL_CGamePointer(intptr_t value) {
  if (!value || !clg.cgame) return nullptr;
  return VM_HostPointer(clg.cgame, value);
}

intptr_t CL_CGameDllSyscall(intptr_t number, ...) {
  va_list list;
  va_start(list, number);
  // The variable arguments are handed on as a list with the fixed count CG_NATIVE_CALL_ARGS, since
  // the call itself does not say how many were passed.
  intptr_t result = VM_NativeSystemCall(clg.cgame, number, CG_NATIVE_CALL_ARGS, list);
  va_end(list);
  return result;
}
