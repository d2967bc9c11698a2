// Stand-in bytecode machine: no modules are loaded yet.
#include "bytecode/vm.h"

void VM_Startup() {}
void VM_BeginForcedUnload() {}
void VM_EndForcedUnload() {}
void VM_FreeAll() {}
