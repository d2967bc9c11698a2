// Stand-in compiler: every module is interpreted.
#include "bytecode/vm_local.h"

int VM_Compile(vmInstance_t *vm, const byte *image) { return 0; }
int32_t VM_CallCompiled(vmInstance_t *vm, int nargs, const int32_t *args) { return 0; }
