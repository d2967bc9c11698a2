// Engine services that the client-game and the user-interface module reach
// with the same arguments under each module's own number; the file calls
// are instantiated per file owner. (The renderer, sound, cinematic and
// script-reader calls the two share are the client game's handlers.)
#pragma once

#include "bytecode/vm_args.h"
#include "filesystem/fs.h"

namespace cl_module_calls {

// ---- Engine services ----
intptr_t Print(const ModuleArgs &a);         // text
intptr_t Error(const ModuleArgs &a);         // text: a drop error
intptr_t Milliseconds(const ModuleArgs &a);  // the system clock
intptr_t CvarSet(const ModuleArgs &a);       // name, value
intptr_t CvarString(const ModuleArgs &a);    // name, buffer, size (hidden values masked)
intptr_t Argc(const ModuleArgs &a);
intptr_t Argv(const ModuleArgs &a);  // n, buffer, size
intptr_t UpdateScreen(const ModuleArgs &a);
intptr_t MemoryRemaining(const ModuleArgs &a);
intptr_t KeyCatcherMask(const ModuleArgs &a);
intptr_t KeySetCatcherMask(const ModuleArgs &a);  // mask; the console's bit is kept
intptr_t KeyIsHeld(const ModuleArgs &a);          // key

// ---- Files of one owner ----
template <fsOwner_t Owner>
intptr_t FileOpen(const ModuleArgs &a);  // path, handle out, mode
template <fsOwner_t Owner>
intptr_t FileRead(const ModuleArgs &a);  // buffer, length, handle
template <fsOwner_t Owner>
intptr_t FileWrite(const ModuleArgs &a);  // buffer, length, handle
template <fsOwner_t Owner>
intptr_t FileClose(const ModuleArgs &a);  // handle
template <fsOwner_t Owner>
intptr_t FileSeek(const ModuleArgs &a);  // handle, offset, origin

}  // namespace cl_module_calls
