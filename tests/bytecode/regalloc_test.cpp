// The compiler's operand stack in registers, its instruction selection and
// constant folding: the effects they promise in the emitted code, and the
// same results as the interpreter with constants folded in.
#include <bit>
#include <climits>
#include <cmath>

#include "bytecode/vm_fixture.h"
#include "bytecode/vm_x86_local.h"

namespace vm_test {
namespace {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Bytes of compiled code from instruction `from` up to instruction `to`.
int32_t CodeBetween(int from, int to) {
  return vmLastCompile.offsets[(size_t)to] - vmLastCompile.offsets[(size_t)from];
}

// vmMain(row, a) computes row's opcode on a and the row's constant.
struct ConstRow {
  int op;
  uint32_t a, k;
};

const ConstRow kConstRows[] = {
    {OP_ADD, INT_MAX, 1},
    {OP_SUB, 0, 0x80000000u},
    {OP_MULI, 0x10001, 0xFFFF},
    {OP_MULU, 7, (uint32_t)-3},
    {OP_BAND, 0xFFFF, 0xF0F0},
    {OP_BOR, 1, 0x80000000u},
    {OP_BXOR, 0xFF, 0x0F},
    {OP_LSH, 3, 0},
    {OP_LSH, 3, 31},
    {OP_LSH, 3, 32},
    {OP_LSH, 3, (uint32_t)-1},
    {OP_RSHI, 0x80000000u, 0},
    {OP_RSHI, 0x80000000u, 31},
    {OP_RSHI, 0x80000000u, 32},
    {OP_RSHU, 0x80000000u, 31},
    {OP_RSHU, 0x80000000u, (uint32_t)-1},
    {OP_DIVI, 0x80000000u, (uint32_t)-1},
    {OP_DIVI, 7, 0},
    {OP_MODI, 7, 0},
    {OP_MODU, (uint32_t)-1, 0},
    {OP_DIVU, (uint32_t)-1, 3},
    {OP_EQ, 0, 0},
    {OP_NE, 5, 0},
    {OP_LTI, (uint32_t)-1, 0},
    {OP_LTU, (uint32_t)-1, 0},
    {OP_GEI, INT_MAX, 0x80000000u},
    {OP_GTU, 0, 0xFFFFFFFFu},
    {OP_LEI, 5, 5},
    {OP_ADDF, Bits(1.0f), Bits(INFINITY)},
    {OP_SUBF, Bits(-0.0f), Bits(0.0f)},
    {OP_DIVF, Bits(0.0f), Bits(0.0f)},
    {OP_MULF, Bits(NAN), Bits(-0.0f)},
    {OP_EQF, Bits(NAN), Bits(NAN)},
    {OP_NEF, Bits(NAN), Bits(1.0f)},
    {OP_LTF, Bits(-0.0f), Bits(0.0f)},
    {OP_GEF, Bits(2147483648.0f), Bits(2147483648.0f)},
};

BytecodeProgram ConstantOperators() {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  for (size_t r = 0; r < std::size(kConstRows); r++) {
    const ConstRow &row = kConstRows[r];
    std::string next = "next" + std::to_string(r), taken = "taken" + std::to_string(r);
    p.LocalCommand(), p.Op(OP_LOAD4), p.Const((int32_t)r), p.Branch(OP_NE, next);
    p.Arg(0), p.Const((int32_t)row.k);
    if (VM_IsConditionalJump(row.op)) {
      p.Branch(row.op, taken), p.Const(0), p.Return();
      p.Bind(taken), p.Const(1), p.Return();
    } else {
      p.Op(row.op), p.Return();
    }
    p.Bind(next);
  }
  p.Const(-999), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return p;
}

TEST_F(VmTest, FoldedConstantsGiveTheInterpretersResults) {
  BytecodeProgram p = ConstantOperators();
  std::vector<intptr_t> results[2];
  for (int mode : {1, 2}) {
    vmInstance_t *vm = Load(p, mode);
    ASSERT_NE(vm, nullptr) << printed;
    for (size_t r = 0; r < std::size(kConstRows); r++) {
      results[mode - 1].push_back(VM_Call(vm, 1, (int32_t)r, (int32_t)kConstRows[r].a));
    }
    VM_Free(vm);
  }
  for (size_t r = 0; r < std::size(kConstRows); r++) {
    EXPECT_EQ(results[0][r], results[1][r]) << r << " " << vmOpcodes[kConstRows[r].op].name;
  }
}

TEST_F(VmTest, RegistersServeConstantsAndVariablesAndSpill) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  int zeroes = p.Here();
  p.ConstAddress("g", 0), p.Const(0), p.Op(OP_STORE4);
  p.ConstAddress("g", 4), p.Const(0), p.Op(OP_STORE4);
  int afterZeroes = p.Here();
  // A cached word, a byte stored inside it, and the word loaded again.
  p.ConstAddress("g", 8), p.Op(OP_LOAD4), p.Op(OP_POP);
  p.ConstAddress("g", 9), p.Const(0x77), p.Op(OP_STORE1);
  int reload = p.Here();
  p.ConstAddress("g", 8), p.Op(OP_LOAD4);
  int afterReload = p.Here();
  p.ConstAddress("g", 12), p.Op(OP_LOAD4), p.Op(OP_ADD);  // unchanged, so taken from memory
  // Twenty-nine live values: more than the registers.
  for (int k = 0; k < 28; k++) p.ConstAddress("w", 4 * k), p.Op(OP_LOAD4);
  for (int k = 0; k < 28; k++) p.Op(OP_ADD);
  // A system call whose result is dropped, and a shift by a constant 0.
  p.Syscall(9);
  int pop = p.Here();
  p.Op(OP_POP);
  int shift = p.Here();
  p.Const(0), p.Op(OP_LSH);
  int afterShift = p.Here();
  p.Return();
  p.EndProc();
  p.Words("g", {1, 2, 0x11223344, 5});
  std::vector<int32_t> words;
  int32_t sum = 0;
  for (int k = 0; k < 28; k++) words.push_back(k * 1000 + 3), sum += k * 1000 + 3;
  p.Words("w", words);

  int32_t expected = 0x11227744 + 5 + sum;
  for (int mode : {1, 2}) {
    vmInstance_t *vm = Load(p, mode);
    ASSERT_NE(vm, nullptr) << printed;
    EXPECT_EQ(VM_Call(vm, 0, 0), expected) << mode;
    VM_Free(vm);
  }
  ASSERT_NE(Load(p, 2), nullptr);
  // The second zero reuses the first one's register: two stores, one xor.
  EXPECT_EQ(CodeBetween(zeroes, zeroes + 3), 2 + 2) << "xor r, r; mov [rbx], r";
  EXPECT_EQ(CodeBetween(zeroes + 3, afterZeroes), 3) << "mov [rbx + 4], r only";
  // The byte store dropped the cached word: the load reads memory again.
  EXPECT_GT(CodeBetween(reload, afterReload), 0);
  EXPECT_EQ(CodeBetween(pop, shift), 0);
  EXPECT_EQ(CodeBetween(shift, afterShift), 0);
}

TEST_F(VmTest, InlineSquareRootFloorAndCeilingMatchTheirSystemCalls) {
  bool sse41 = __builtin_cpu_supports("sse4.1");
  unsigned saved = cpuFeatureBits;
  if (sse41) cpuFeatureBits |= 32;
  const float values[] = {2.5f, -2.5f, -0.0f, 1e30f, -1e-30f, INFINITY, NAN, 3.0f, 16777215.5f};
  for (int call : {-107, -111, -112}) {
    BytecodeProgram p;
    p.Proc("vmMain", 12);
    p.Arg(0), p.Op(OP_ARG, 8), p.Const(call), p.Op(OP_CALL), p.Return();
    p.EndProc();
    p.Word("pad", 0);
    std::vector<intptr_t> results[2];
    for (int mode : {1, 2}) {
      Syscalls::log.clear();
      vmInstance_t *vm = Load(p, mode);
      ASSERT_NE(vm, nullptr);
      for (float v : values) results[mode - 1].push_back(VM_Call(vm, 1, 0, (int32_t)Bits(v)));
      // Inline in the server game only (floor and ceiling with SSE4.1).
      bool inlined = call == -107 || sse41;
      if (mode == 2) {
        EXPECT_EQ(Syscalls::log.empty(), inlined) << call;
      }
      VM_Free(vm);
    }
    EXPECT_EQ(results[0], results[1]) << call;
  }
  cpuFeatureBits = saved;
}

// A branch to an instruction with a value still on the operand stack: the
// value differs by path, so compiled code must meet it in memory.
TEST_F(VmTest, BranchesIntoAFilledOperandStackMeetTheirValues) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Arg(0);  // x stays below the branch
  p.Arg(1), p.Const(0), p.Branch(OP_EQ, "join");
  p.Op(OP_POP), p.Const(7);  // this path replaces x by 7
  p.Bind("join");
  p.Const(1), p.Op(OP_ADD), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  for (int mode : {1, 2}) {
    vmInstance_t *vm = Load(p, mode);
    ASSERT_NE(vm, nullptr) << printed;
    EXPECT_EQ(VM_Call(vm, 2, 0, 40, 0), 41) << mode;
    EXPECT_EQ(VM_Call(vm, 2, 0, 40, 1), 8) << mode;
    VM_Free(vm);
  }
}

TEST_F(VmTest, RunTimeCheckBitsAreReadWhenTheModuleCompiles) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Arg(0), p.Const(1), p.Op(OP_STORE4), p.Const(0), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  Cvar_SetString("vm_rtChecks", "15");
  vmInstance_t *vm = Load(p, 2);
  ASSERT_NE(vm, nullptr);
  Cvar_SetString("vm_rtChecks", "0");
  EXPECT_EQ(Drop([&] { VM_Call(vm, 1, 0, vm->dataMask + 1); }),
            "program tried to write out of data segment");
}

}  // namespace
}  // namespace vm_test
