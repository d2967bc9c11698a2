// Stand-in bytecode machine: no module loads yet; the record table, the
// calls into a native record and the address rules are the final ones.
#include <cstring>

#include "bytecode/vm.h"
#include "core/core.h"

namespace {
// Holds one record per module slot and serves requests against it, though create and restart
// return null here. Startup and freeing zero the records; a zeroed record has no entry point, so
// VM_Call on it returns 0. Address translation and the bounds checks depend on the record's mask.
vmInstance_t vmTable[VM_COUNT];
}

void VM_Startup() { memset(vmTable, 0, sizeof(vmTable)); }
vmInstance_t *VM_Create(vmIndex_t, vmSysCall_t, vmDllSyscall_t, int) { return nullptr; }
vmInstance_t *VM_Restart(vmInstance_t *) { return nullptr; }
void VM_Free(vmInstance_t *vm) {
  if (vm) memset(vm, 0, sizeof(*vm));
}
void VM_BeginForcedUnload() {}
void VM_EndForcedUnload() {}
void VM_FreeAll() {
  for (vmInstance_t &vm : vmTable) VM_Free(&vm);
}
vmInstance_t *VM_Record(vmIndex_t index) { return &vmTable[index]; }

intptr_t VM_Call(vmInstance_t *vm, int, int32_t command, int32_t arg0, int32_t arg1, int32_t arg2) {
  if (!vm) Com_Raise(ERROR_FATAL, "VM_Call with NULL vm");
  return vm->entryPoint ? vm->entryPoint(command, arg0, arg1, arg2) : 0;
}

intptr_t VM_SystemCall(vmInstance_t *vm, intptr_t *args) { return vm->systemCall(args); }

void *VM_HostPointer(const vmInstance_t *vm, intptr_t address) {
  if (vm->entryPoint) return (void *)address;
  // A zero module address becomes a null host pointer; others wrap, so with mask 0xFFFF address
  // 0x12345 lands at offset 0x2345.
  if (!address) return nullptr;
  return vm->dataBase + (uint32_t(address) & uint32_t(vm->dataMask));
}

void VM_CheckBufferBounds(const vmInstance_t *vm, uint32_t address, uint32_t length) {
  uint32_t mask = uint32_t(vm->dataMask);
  // The OR test bounds both values before their sum counts. A range ending at mask + 1 is refused:
  // 0xFF00 plus 0x100 exceeds 0xFFFF.
  if ((address | length) > mask || address + length > mask) {
    Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
  }
}

void VM_CheckCopyBounds(const vmInstance_t *vm, uint32_t dest, uint32_t src, uint32_t length) {
  uint32_t mask = uint32_t(vm->dataMask);
  if (src + length > mask || (dest | src | length) > mask || dest + length > mask) {
    Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
  }
}
