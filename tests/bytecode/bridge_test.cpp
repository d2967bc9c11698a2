// Engine errors raised inside system calls leave through the module's
// frames to the caller of VM_Call, from a direct call, from nested calls
// and from a native library, and the slot loads and runs again afterwards.
#include <filesystem>
#include <stdexcept>

#include "bytecode/vm_fixture.h"

namespace vm_test {
namespace {

// vmMain(0) returns 7; (1, n, a, b) makes system call n with a and b.
BytecodeProgram Caller() {
  BytecodeProgram p;
  p.Proc("vmMain", 24);
  p.LocalCommand(), p.Op(OP_LOAD4), p.Const(1), p.Branch(OP_NE, "seven");
  p.Arg(1), p.Op(OP_ARG, 8), p.Arg(2), p.Op(OP_ARG, 12);
  p.Const(-1), p.Arg(0), p.Op(OP_SUB), p.Op(OP_CALL), p.Return();
  p.Bind("seven");
  p.Const(7), p.Return();
  p.EndProc();
  return p;
}

TEST_P(VmModeTest, DropInASystemCallReachesTheCallerAndTheSlotRunsAgain) {
  vmInstance_t *vm = Load(Caller());
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_EQ(Drop([&] { VM_Call(vm, 3, 1, 2, 0, 0); }), "test drop");
  EXPECT_EQ(vm->callLevel, 1);
  ForceUnload(vm);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  vm = Load(Caller());
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 0, 0), 7);
  EXPECT_EQ(VM_Call(vm, 3, 1, 1, 20, 22), 42);
}

TEST_P(VmModeTest, DropFromNestedCallsUnwindsEveryLevel) {
  vmInstance_t *vm = Load(Caller());
  ASSERT_NE(vm, nullptr);
  // Module -> call 3 -> module (command 1) -> call 2, which raises.
  EXPECT_EQ(Drop([&] { VM_Call(vm, 3, 1, 3, 1, 2); }), "test drop");
  ASSERT_EQ(Syscalls::log.size(), 2u);
  EXPECT_EQ(Syscalls::log[1].callLevel, 2);
  ForceUnload(vm);
  vm = Load(Caller());
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 3, 1, 1, 1, 2), 3);
  EXPECT_EQ(vm->callLevel, 0);
}

TEST_P(VmModeTest, OtherExceptionsCrossTheModuleAsThemselves) {
  vmInstance_t *vm = Load(Caller());
  ASSERT_NE(vm, nullptr);
  Syscalls::hook = [](intptr_t *) -> intptr_t { throw std::runtime_error("boom"); };
  EXPECT_THROW(VM_Call(vm, 3, 1, 5, 0, 0), std::runtime_error);
  ForceUnload(vm);
}

TEST_P(VmModeTest, DeeplyNestedCallsAreRefused) {
  vmInstance_t *vm = Load(Caller());
  ASSERT_NE(vm, nullptr);
  // Each level's call 5 calls the module again to make call 5.
  Syscalls::hook = [](intptr_t *) { return VM_Call(Syscalls::vm, 3, 1, 5, 0, 0); };
  EXPECT_EQ(Drop([&] { VM_Call(vm, 3, 1, 5, 0, 0); }), "VM_Call(ozgame): too many nested calls");
  EXPECT_EQ(Syscalls::log.size(), (size_t)VM_MAX_CALL_LEVEL);
  ForceUnload(vm);
}

TEST_F(VmTest, DropFromANativeModuleReachesTheCaller) {
  std::filesystem::create_directories(base() + "/velmo");
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/xorm_vm_module.so",
                             base() + "/velmo/ozgamex86_64.so");
  vmInstance_t *vm = Create(VM_GAME, 0);
  ASSERT_NE(vm, nullptr) << printed;
  ASSERT_NE(vm->entryPoint, nullptr);
  EXPECT_EQ(Drop([&] { VM_Call(vm, 3, 1, 2, 0, 0); }), "test drop");
  ForceUnload(vm);
  vm = Create(VM_GAME, 0);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 3, 1, 1, 40, 2), 42);
  EXPECT_EQ(vm->callLevel, 0);
}

}  // namespace
}  // namespace vm_test
