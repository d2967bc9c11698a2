// Slot 0 as a native server-game library without loading one: addresses
// are pointers, no mask, no privacy; its entry answers 0 to everything.
// For tests and benchmarks that call the system-call dispatcher directly.
#pragma once

#include "bytecode/vm.h"
#include "server/sv_local.h"

namespace xorm_test {

inline intptr_t NativeGameMain(intptr_t, int32_t, int32_t, int32_t) { return 0; }

inline void UseNativeGameRecord() {
  VM_Free(VM_Record(VM_GAME));
  vmInstance_t *vm = VM_Record(VM_GAME);
  vm->name = "ozgame";
  vm->systemCall = SV_GameSyscallDispatch;
  vm->entryPoint = NativeGameMain;
  vm->dataMask = -1;
  vm->dataAlloc = -1;
  svGame.vm = vm;
}

}  // namespace xorm_test
