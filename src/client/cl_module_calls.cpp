// The engine services the client's two modules share.
#include "client/cl_module_calls.h"

#include "bytecode/vm_common_calls.h"
#include "client/cl_local.h"
#include "platform/platform.h"

namespace cl_module_calls {

// ---- Engine services ----

intptr_t Print(const ModuleArgs &a) {
  Com_Print("%s", a.Text(1));
  return 0;
}

// The raise does not come back to the module, so there is no value to return.
intptr_t Error(const ModuleArgs &a) { Com_Raise(ERROR_DROP, "%s", a.Text(1)); }

intptr_t Milliseconds(const ModuleArgs &) { return Sys_ClockMilliseconds(); }

intptr_t CvarSet(const ModuleArgs &a) {
  // A null value is passed on as null instead of being read as text.
  Cvar_SetRestricted(a.Text(1), a.TextOrNull(2));
  return 0;
}

intptr_t CvarString(const ModuleArgs &a) {
  // The numbers name arguments: the buffer is argument 2 and its size argument 3. Without a usable
  // buffer nothing is written, and the call still returns 0.
  if (char *buffer = a.TextBuffer(2, 3))
    Cvar_StringValueBufferMasked(a.Text(1), buffer, a.Int(3), CVAR_HIDDEN_VALUE);
  return 0;
}

intptr_t Argc(const ModuleArgs &) { return Cmd_ArgCount(); }

intptr_t Argv(const ModuleArgs &a) {
  if (char *buffer = a.TextBuffer(2, 3)) Cmd_CopyArg(a.Int(1), buffer, a.Int(3));
  return 0;
}

intptr_t UpdateScreen(const ModuleArgs &) {
  SCR_UpdateScreen();
  return 0;
}

intptr_t MemoryRemaining(const ModuleArgs &) { return Hunk_FreeSpace(); }

intptr_t KeyCatcherMask(const ModuleArgs &) { return Key_CatcherMask(); }

intptr_t KeySetCatcherMask(const ModuleArgs &a) {
  // A module can never close the console this way.
  Key_SetCatcherMask(a.Int(1) | (Key_CatcherMask() & CATCH_CONSOLE));
  return 0;
}

intptr_t KeyIsHeld(const ModuleArgs &a) { return Key_IsHeld(a.Int(1)); }

// ---- Files ----

template <fsOwner_t Owner>
intptr_t FileOpen(const ModuleArgs &a) {
  return module_calls::OpenFile(a, Owner);
}

template <fsOwner_t Owner>
intptr_t FileRead(const ModuleArgs &a) {
  // Handle 0 and a negative length end the call before the buffer is resolved, so the module's
  // memory is left as it was.
  if (a.Int(3) == 0 || a.Int(2) < 0) return 0;
  FS_VM_Read(a.Buffer(1, 2), a.Int(2), a.Int(3), Owner);
  return 0;
}

template <fsOwner_t Owner>
intptr_t FileWrite(const ModuleArgs &a) {
  // Unlike FileRead, this does not test for handle 0; the handle goes on to FS_VM_Write together
  // with its owner.
  if (a.Int(2) < 0) return 0;
  FS_VM_Write(a.Buffer(1, 2), a.Int(2), a.Int(3), Owner);
  return 0;
}

template <fsOwner_t Owner>
intptr_t FileClose(const ModuleArgs &a) {
  FS_VM_Close(a.Int(1), Owner);
  return 0;
}

template <fsOwner_t Owner>
intptr_t FileSeek(const ModuleArgs &a) {
  return FS_VM_Seek(a.Int(1), a.Int(2), a.Int(3), Owner);
}

// The templates are declared in the header but defined here, so each owner needs its own
// instantiation. Using a further owner without adding a line below fails at link time.
#define CL_FILE_CALLS(owner)                               \
  template intptr_t FileOpen<owner>(const ModuleArgs &a);  \
  template intptr_t FileRead<owner>(const ModuleArgs &a);  \
  template intptr_t FileWrite<owner>(const ModuleArgs &a); \
  template intptr_t FileClose<owner>(const ModuleArgs &a); \
  template intptr_t FileSeek<owner>(const ModuleArgs &a);
CL_FILE_CALLS(FS_OWNER_CGAME)
CL_FILE_CALLS(FS_OWNER_UI)
#undef CL_FILE_CALLS

}  // namespace cl_module_calls
