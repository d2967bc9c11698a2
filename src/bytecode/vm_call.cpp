// Calls into a module and the system-call bridge out of it.
//
// An engine error is a C++ exception, and no exception may unwind through a
// module's frames (compiled code and native libraries have no unwind
// tables). Each VM_Call arms a return point; the bridge catches whatever a
// handler throws, leaves its catch block and jumps back to the innermost
// point, which throws it again on the engine's side. Nested calls (module,
// system call, module) each arm their own point. The frames jumped over are
// the module's and the bridge's own, which hold nothing to destroy.
#include <csetjmp>
#include <exception>

#include "bytecode/vm_local.h"
#include "core/core.h"

namespace {

struct vmCallFrame_t {
  jmp_buf point;
  vmCallFrame_t *outer;
  vmInstance_t *vm;
  std::exception_ptr pending;
};

vmCallFrame_t *innermostCall;

intptr_t RunEntry(vmInstance_t *vm, int nargs, const int32_t *args) {
  if (vm->entryPoint) return vm->entryPoint(args[0], args[1], args[2], args[3]);
  if (vm->compiled) return VM_CallCompiled(vm, nargs + 1, args);
  return VM_RunInterpreted(vm, nargs + 1, args);
}

// Keeps the setjmp's frame live for the whole call; false when the call
// came back through the return point.
bool ArmedRun(vmCallFrame_t *frame, int nargs, const int32_t *args, intptr_t *result) {
  if (setjmp(frame->point)) return false;
  *result = RunEntry(frame->vm, nargs, args);
  return true;
}

[[noreturn]] void JumpOut(vmCallFrame_t *frame) { longjmp(frame->point, 1); }

}  // namespace

intptr_t VM_Call(vmInstance_t *vm, int nargs, int32_t command, int32_t arg0, int32_t arg1,
                 int32_t arg2) {
  if (!vm) Com_Raise(ERROR_FATAL, "VM_Call with NULL vm");
  if (nargs < 0 || nargs > 3) Com_Raise(ERROR_FATAL, "VM_Call: bad argument count %i", nargs);
  if (vm->callLevel >= VM_MAX_CALL_LEVEL) {
    Com_Raise(ERROR_DROP, "VM_Call(%s): too many nested calls", vm->name);
  }
  vm->callLevel++;
  const int32_t args[4] = {command, arg0, arg1, arg2};
  vmCallFrame_t frame;
  frame.outer = innermostCall;
  frame.vm = vm;
  innermostCall = &frame;
  intptr_t result = 0;
  bool returned;
  try {
    returned = ArmedRun(&frame, nargs, args, &result);
  } catch (...) {
    innermostCall = frame.outer;
    throw;
  }
  innermostCall = frame.outer;
  // After the jump the record may have been freed by the error's shutdown:
  // nothing touches it.
  if (!returned) std::rethrow_exception(frame.pending);
  vm->callLevel--;
  return result;
}

intptr_t VM_SystemCall(vmInstance_t *vm, intptr_t *args) {
  vmCallFrame_t *frame = innermostCall;
  if (!frame || frame->vm != vm) return vm->systemCall(args);
  try {
    return vm->systemCall(args);
  } catch (...) {
    frame->pending = std::current_exception();
  }
  JumpOut(frame);
}

// A library passes only the words its call uses; the rest are read from its
// argument area as the calling convention leaves it (never used by the call
// itself). The address checker would take those reads for overruns.
__attribute__((no_sanitize_address)) intptr_t VM_NativeSystemCall(vmInstance_t *vm, intptr_t number,
                                                                  int count, va_list list) {
  intptr_t args[1 + VM_MAX_NATIVE_ARGS] = {number};
  for (int i = 1; i <= count && i <= VM_MAX_NATIVE_ARGS; ++i) args[i] = va_arg(list, intptr_t);
  return VM_SystemCall(vm, args);
}

void VM_RaiseFromModule(const char *message) {
  vmCallFrame_t *frame = innermostCall;
  try {
    Com_Raise(ERROR_DROP, "%s", message);
  } catch (...) {
    if (!frame) throw;
    frame->pending = std::current_exception();
  }
  JumpOut(frame);
}

void *VM_HostPointer(const vmInstance_t *vm, intptr_t address) {
  if (vm->entryPoint) return (void *)address;
  if (!address) return nullptr;
  return vm->dataBase + ((uint32_t)address & (uint32_t)vm->dataMask);
}

void VM_CheckBufferBounds(const vmInstance_t *vm, uint32_t address, uint32_t length) {
  uint32_t mask = (uint32_t)vm->dataMask;
  if ((address | length) > mask || address + length > mask) {
    Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
  }
}

void VM_CheckCopyBounds(const vmInstance_t *vm, uint32_t dest, uint32_t src, uint32_t length) {
  uint32_t mask = (uint32_t)vm->dataMask;
  if (src + length > mask || (dest | src | length) > mask || dest + length > mask) {
    Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
  }
}
