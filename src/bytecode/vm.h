// The bytecode machine: game modules as bytecode images or native libraries.
#pragma once

void VM_Startup();
// Marks every loaded module for forced unload around an error's shutdown.
void VM_BeginForcedUnload();
void VM_EndForcedUnload();
// Frees the three module records.
void VM_FreeAll();
