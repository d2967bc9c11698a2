// Entering compiled code, the checks after it, the trap functions and the
// release of the code.
#include <sys/mman.h>

#include <cstring>

#include "bytecode/vm_x86_local.h"
#include "core/core.h"

namespace {

// Runs a module's compiled code on a fresh operand stack and checks what it left behind.
// VM_CallCompiled builds an entry frame in the module's data, publishes the operand stack through
// the instance and calls the code without C arguments, so arguments and result pass through
// memory. The trap functions raise an error and do not return; vmTrapTable lists them by trap
// number.
constexpr uint32_t OPSTACK_GUARD = 0xdeadc0de;

[[noreturn]] void VM_TrapBadLocation() {
  VM_RaiseFromModule("program tried to execute code at bad location inside VM");
}
[[noreturn]] void VM_TrapOutsideCode() {
  VM_RaiseFromModule("program tried to execute code outside VM");
}
[[noreturn]] void VM_TrapProgramStack() {
  VM_RaiseFromModule("program tried to overflow program stack");
}
[[noreturn]] void VM_TrapOpStack() { VM_RaiseFromModule("program tried to overflow opcode stack"); }
[[noreturn]] void VM_TrapDataRead() {
  VM_RaiseFromModule("program tried to read out of data segment");
}
[[noreturn]] void VM_TrapDataWrite() {
  VM_RaiseFromModule("program tried to write out of data segment");
}

}  // namespace

// The order must follow vmTrap_t, whose values index this table.
void (*const vmTrapTable[TRAP_COUNT])() = {VM_TrapBadLocation,  VM_TrapOutsideCode,
                                           VM_TrapProgramStack, VM_TrapOpStack,
                                           VM_TrapDataRead,     VM_TrapDataWrite};

int32_t VM_CallCompiled(vmInstance_t *vm, int nargs, const int32_t *args) {
  // Cleared so that no engine memory can be read through OP_PUSH slots.
  uint64_t opStack[257] = {};
  int32_t saved = vm->programStack;
  // The 24 bytes hold two header words and four arguments, at offsets 8 to 20.
  vm->programStack = saved - 24;
  uint32_t mask = (uint32_t)vm->dataMask;
  auto put = [&](uint32_t offset, int32_t value) {
    memcpy(vm->dataBase + (((uint32_t)saved - 24 + offset) & mask), &value, 4);
  };
  for (int k = 0; k < nargs; k++) put(8 + 4 * (uint32_t)k, args[k]);
  put(0, -1);  // the entry frame's words as the interpreter has them
  put(4, 0);
  // The low half of this element is slot 0, which compiled code must leave alone; the high half is
  // slot 1, where the result arrives.
  opStack[0] = OPSTACK_GUARD;
  vm->opStack = opStack;
  ((void (*)())vm->codeBase)();
  if ((uint32_t)opStack[0] != OPSTACK_GUARD) {
    Com_Raise(ERROR_DROP, "%s(%s): opStack corrupted in compiled code", "VM_CallCompiled",
              vm->name);
  }
  if (vm->programStack != saved - 24) {
    Com_Raise(ERROR_DROP, "%s(%s): programStack corrupted in compiled code", "VM_CallCompiled",
              vm->name);
  }
  vm->programStack = saved;
  return (int32_t)(opStack[0] >> 32);
}

void VM_FreeCompiledCode(vmInstance_t *vm) {
  if (vm->codeBase) munmap(vm->codeBase, (size_t)vm->codeSize);
  // With the pointer cleared, a second call unmaps nothing.
  vm->codeBase = nullptr;
}
