// A started filesystem with a hunk for module tests, a recording system-call
// handler, and helpers that write module images and run them.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bytecode/vm_local.h"
#include "core/core.h"
#include "filesystem/fs_fixture.h"
#include "support/bytecode_asm.h"

namespace vm_test {

using xorm_test::BytecodeProgram;
using xorm_test::ImageLayout;
using xorm_test::PrintCapture;
using enum xorm_test::imageField_t;

// What the handler saw of one system call.
struct SyscallRecord {
  intptr_t args[16];
  int callLevel;
};

// The system-call handler of the tests. Calls:
//   1 returns args 1 + 2; 2 raises a drop error "test drop"; 3 calls the
//   module again with command args[1] and args 2 and 3; 4 returns a value
//   wider than 32 bits; 5 calls `hook`; 106, 110 and 111 are the square
//   root, floor and ceiling of the float in args[1]; any other number
//   returns 0.
struct Syscalls {
  static inline std::vector<SyscallRecord> log;
  static inline vmInstance_t *vm;
  static inline std::function<intptr_t(intptr_t *)> hook;

  static float FloatArg(intptr_t word) {
    uint32_t bits = (uint32_t)word;
    float f;
    memcpy(&f, &bits, 4);
    return f;
  }
  static intptr_t FloatResult(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return (int32_t)bits;
  }
  static intptr_t Handler(intptr_t *args) {
    SyscallRecord record;
    for (int k = 0; k < 16; k++) record.args[k] = args[k];
    record.callLevel = vm ? vm->callLevel : -1;
    log.push_back(record);
    switch (args[0]) {
      case 1:
        return args[1] + args[2];
      case 2:
        Com_Raise(ERROR_DROP, "test drop");
      case 3:
        return VM_Call(vm, 2, (int32_t)args[1], (int32_t)args[2], (int32_t)args[3]);
      case 4:
        return (intptr_t)0x7777777700000005LL;
      case 5:
        return hook(args);
      case 106:
        return FloatResult(sqrtf(FloatArg(args[1])));
      case 110:
        return FloatResult(floorf(FloatArg(args[1])));
      case 111:
        return FloatResult(ceilf(FloatArg(args[1])));
      default:
        return 0;
    }
  }
  // The variadic entry of native modules: four words after the number.
  static intptr_t Native(intptr_t number, ...) {
    intptr_t args[16] = {number};
    va_list ap;
    va_start(ap, number);
    for (int k = 1; k <= 4; k++) args[k] = va_arg(ap, intptr_t);
    va_end(ap);
    return VM_SystemCall(vm, args);
  }
  static void Reset() {
    log.clear();
    vm = nullptr;
    hook = nullptr;
  }
};

// What one mode made of a list of calls (each a command and its arguments).
struct ModeRun {
  std::vector<intptr_t> results;
  std::string data;
  std::vector<std::vector<intptr_t>> trace;
};
using CallList = std::vector<std::vector<int32_t>>;

inline ModeRun RecordRun(vmInstance_t *vm, const CallList &calls) {
  ModeRun run;
  Syscalls::log.clear();
  for (const auto &call : calls) {
    int32_t a[3] = {};
    for (size_t k = 1; k < call.size(); k++) a[k - 1] = call[k];
    run.results.push_back(VM_Call(vm, (int)call.size() - 1, call[0], a[0], a[1], a[2]));
  }
  run.data.assign((const char *)vm->dataBase, (size_t)vm->dataMask + 1);
  for (const SyscallRecord &r : Syscalls::log) run.trace.emplace_back(r.args, r.args + 16);
  return run;
}

// ENTER 8, CONST 7, LEAVE 8, PUSH, LEAVE 8 (and one data word): returns 7.
inline BytecodeProgram Seven() {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Const(7);
  p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return p;
}

class VmTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    VM_ResetForTests();
    FS_ResetForTests();
    Com_ResetMemory(16 << 20, 48 << 20);
    FsTest::SetUp();
    Com_SetErrorClock(xorm_test::SpacedErrorClock);
    VM_Startup();
    Syscalls::Reset();
    Start();
  }
  void TearDown() override {
    VM_ResetForTests();
    vm_guardPagesForTests = false;
    Cmd_Unregister("vminfo");
    Cmd_Unregister("vmprofile");
    Syscalls::Reset();
    FsTest::TearDown();
  }

  // Writes vm/<name>.ovm (and, when given, the jump-target file).
  void WriteModule(const std::string &name, const std::string &image) {
    WriteBase("velmo/vm/" + name + ".ovm", image);
  }
  // Loads the program as the server-game module (in the fixture's mode by
  // default: interpreted); NULL with the load's text in `printed`.
  vmInstance_t *Load(const BytecodeProgram &program, int mode = -1,
                     const ImageLayout &layout = {}) {
    if (mode < 0) mode = defaultMode;
    // The loader wants the data segment to start before the end of the
    // file: give a program without data and lit one byte of lit.
    BytecodeProgram withData = program;
    if (!program.DataLength() && !program.LitLength()) withData.Lit("pad", std::string(1, '\0'));
    WriteModule("ozgame", xorm_test::BuildImage(withData, layout));
    vmInstance_t *vm = Create(VM_GAME, mode);
    // Every module the tests write must compile.
    if (vm && mode == 2) {
      EXPECT_EQ(vm->compiled, 1) << printed;
    }
    return vm;
  }
  vmInstance_t *Create(vmIndex_t index, int mode) {
    PrintCapture capture;
    vmInstance_t *vm = VM_Create(index, Syscalls::Handler, Syscalls::Native, mode);
    printed = capture.Stop();
    if (vm) Syscalls::vm = vm;
    return vm;
  }
  // The drop error's message, or "<none>".
  static std::string Drop(const std::function<void()> &call) { return DropMessage(call); }
  // After a drop error out of a module: what the error path's shutdown does
  // for the module's owner.
  static void ForceUnload(vmInstance_t *vm) {
    VM_BeginForcedUnload();
    VM_Free(vm);
    VM_EndForcedUnload();
  }

  std::string printed;
  int defaultMode = 1;
};

// The same tests interpreted (mode 1) and compiled (mode 2).
class VmModeTest : public VmTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    defaultMode = GetParam();
  }
  bool Compiled() const { return GetParam() == 2; }
};

}  // namespace vm_test
