// The user-interface module host: loading with its version check and
// unloading, the entries the client calls, address translation and the
// native system-call entry.
#include <cstdarg>

#include "bytecode/vm.h"
#include "client/cl_local.h"
#include "core/ui_abi.h"

namespace {

// The setting's mode; a pure server never runs a native interface library.
int LoadMode() {
  int mode = Cvar_IntegerValue("vm_ui");
  if (clg.serverPure && mode != 1 && mode != 2) return 2;
  return mode;
}

vmInstance_t *CreateModule(int mode) {
  return VM_Create(VM_UI, CL_InterfaceCallDispatch, CL_UIDllSyscall, mode);
}

// Connecting up to primed: the menus start in their in-game form.
int InGame() { return cls.state >= CLS_RESERVED && cls.state <= CLS_PRIMED; }

// Calls an entry while the module is loaded; 0 without one.
intptr_t CallEntry(int nargs, int entry, int arg0 = 0, int arg1 = 0) {
  if (!clg.ui) return 0;
  return VM_Call(clg.ui, nargs, entry, arg0, arg1);
}

}  // namespace

void CL_StartInterface() {
  if (clg.re.SetVertexLightAllowed) clg.re.SetVertexLightAllowed(0);
  int mode = LoadMode();
  clg.ui = CreateModule(mode);
  // A game state that changes the game directory may have left the pure
  // list of the old one in force: try once more without it.
  if (!clg.ui && clg.serverPure && CL_GameDirRestarting()) {
    FS_ClearPureReorder();
    FS_SetServerPureList("", "");
    clg.ui = CreateModule(mode);
  }
  if (!clg.ui) Com_Raise(ERROR_DROP, "VM_Create on UI failed");
  int version = int(VM_Call(clg.ui, 0, UI_EXPORT_GETAPIVERSION));
  if (version != UI_API_VERSION && version != UI_API_VERSION_OLD) {
    vmInstance_t *vm = clg.ui;
    clg.ui = nullptr;
    VM_Free(vm);
    Com_Raise(ERROR_DROP, "User Interface is version %d, expected %d", version, UI_API_VERSION);
  }
  VM_Call(clg.ui, 1, UI_EXPORT_INIT, InGame());
}

void CL_StopInterface() {
  Key_SetCatcherMask(Key_CatcherMask() & ~CATCH_UI);
  cls.uiStarted = 0;
  CL_ShutdownModule(&clg.ui, UI_EXPORT_SHUTDOWN, FS_OWNER_UI);
}

int CL_InterfaceLoaded() { return clg.ui != nullptr; }

int CL_UIConsoleCommand() { return int(CallEntry(1, UI_EXPORT_CONSOLE_COMMAND, cls.realtime)); }

void CL_UIKeyEvent(int key, int down) { CallEntry(2, UI_EXPORT_KEY_EVENT, key, down); }

void CL_UIMouseEvent(int dx, int dy) { CallEntry(2, UI_EXPORT_MOUSE_EVENT, dx, dy); }

void CL_UIRefresh(int realtime) { CallEntry(1, UI_EXPORT_REFRESH, realtime); }

int CL_UIIsFullscreen() { return CallEntry(0, UI_EXPORT_IS_FULLSCREEN) != 0; }

void CL_UIDrawConnectScreen(int overlay) { CallEntry(1, UI_EXPORT_DRAW_CONNECT_SCREEN, overlay); }

void CL_InterfaceShowMenu(int menu) { CallEntry(1, UI_EXPORT_SET_ACTIVE_MENU, menu); }

void *CL_UIPointer(intptr_t value) {
  if (!value || !clg.ui) return nullptr;
  return VM_HostPointer(clg.ui, value);
}

intptr_t CL_UIDllSyscall(intptr_t number, ...) {
  va_list list;
  va_start(list, number);
  intptr_t result = VM_NativeSystemCall(clg.ui, number, UI_NATIVE_CALL_ARGS, list);
  va_end(list);
  return result;
}
