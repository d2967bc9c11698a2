// Module records in slot 0 for the tests of the system calls and lookups: a
// small bytecode module from the assembler (interpreted), whose data segment
// the tests address directly, or a native record whose addresses are
// pointers.
#pragma once

#include <cstring>
#include <vector>

#include "bytecode/vm.h"
#include "support/bytecode_asm.h"
#include "support/native_game_record.h"
#include "sv_fixture.h"

namespace sv_test {

class GameModuleTest : public ServerRecordsTest {
 protected:
  static constexpr int kExactLength = 0xC000;  // data + lit + bss of the module

  void TearDown() override {
    VM_Free(VM_Record(VM_GAME));
    svGame = {};
    ServerRecordsTest::TearDown();
  }

  // Slot 0 as a bytecode module: one lit byte, a bss arena, and a vmMain
  // that answers 0.
  void UseBytecode() {
    VM_Free(VM_Record(VM_GAME));
    xorm_test::BytecodeProgram program;
    program.Proc("vmMain", 8);
    program.Const(0);
    program.Return();
    program.EndProc();
    program.Lit("pad", std::string(1, '\0'));
    program.Bss("arena", kExactLength - 1);
    dir().Write(std::string("base/") + kGameDir + "/vm/ozgame.ovm", xorm_test::BuildImage(program));
    svGame.vm = VM_Create(VM_GAME, SV_GameSyscallDispatch, SV_GameNativeSyscallEntry, 1);
    ASSERT_NE(svGame.vm, nullptr) << Printed();
    ASSERT_EQ(svGame.vm->exactDataLength, kExactLength);
    mask_ = uint32_t(svGame.vm->dataMask);
    Printed();
  }
  // Slot 0 as a native library: addresses are pointers, no mask, no privacy.
  void UseNative() { xorm_test::UseNativeGameRecord(); }

  // The bytecode module's data mask (its segment's size - 1).
  uint32_t Mask() const { return mask_; }
  // A module address: a segment offset for bytecode, a pointer for native.
  intptr_t Address(const void *p) const {
    if (svGame.vm->entryPoint) return intptr_t(p);
    return intptr_t((const byte *)p - svGame.vm->dataBase);
  }
  byte *At(uint32_t offset) { return svGame.vm->dataBase + offset; }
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
  uint32_t mask_ = 0;
};

}  // namespace sv_test
