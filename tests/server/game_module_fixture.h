// Module records in slot 0 for the tests of the system calls and lookups:
// a bytecode-like record over a data segment the test owns, or a native one.
#pragma once

#include <cstring>
#include <vector>

#include "bytecode/vm.h"
#include "sv_fixture.h"

namespace sv_test {

class GameModuleTest : public ServerRecordsTest {
 protected:
  static constexpr uint32_t kMask = 0xFFFF;    // a 64 KB segment
  static constexpr int kExactLength = 0xC000;  // data + lit + bss

  void TearDown() override {
    // The hand-made records have no module behind them to shut down.
    VM_Free(VM_Record(VM_GAME));
    svGame = {};
    ServerRecordsTest::TearDown();
  }

  // Slot 0 as a bytecode module: the segment, its slack, the hidden-value mask.
  void UseBytecode() {
    segment_.assign(kMask + 1 + 1024, 0);
    vmInstance_t *vm = VM_Record(VM_GAME);
    memset(vm, 0, sizeof(*vm));
    vm->name = "ozgame";
    vm->systemCall = SV_GameSyscallDispatch;
    vm->dataBase = segment_.data();
    vm->dataMask = int32_t(kMask);
    vm->exactDataLength = kExactLength;
    vm->privacyMask = CVAR_HIDDEN_VALUE;
    svGame.vm = vm;
  }
  // Slot 0 as a native library: addresses are pointers, no mask, no privacy.
  void UseNative() {
    vmInstance_t *vm = VM_Record(VM_GAME);
    memset(vm, 0, sizeof(*vm));
    vm->name = "ozgame";
    vm->systemCall = SV_GameSyscallDispatch;
    vm->entryPoint = NativeMain;
    vm->dataMask = -1;
    vm->dataAlloc = -1;
    svGame.vm = vm;
  }

  // A module address: a segment offset for bytecode, a pointer for native.
  intptr_t Address(const void *p) const {
    if (svGame.vm->entryPoint) return intptr_t(p);
    return intptr_t((const byte *)p - segment_.data());
  }
  byte *At(uint32_t offset) { return segment_.data() + offset; }
  char *Text(uint32_t offset, const char *text) {
    strcpy((char *)At(offset), text);
    return (char *)At(offset);
  }

  // Calls the dispatcher with the number and the arguments.
  static intptr_t Call(std::vector<intptr_t> args) {
    args.resize(16, 0);
    return SV_GameSyscallDispatch(args.data());
  }

 private:
  static intptr_t NativeMain(intptr_t, int32_t, int32_t, int32_t) { return 0; }
  std::vector<byte> segment_;
};

}  // namespace sv_test
