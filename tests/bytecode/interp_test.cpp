// The interpreter: calls, recursion, computed calls and jumps, block
// copies, every arithmetic and comparison opcode at its edges, system calls
// and re-entry, and the drop errors that stop a module.
#include <bit>
#include <climits>
#include <cmath>

#include "bytecode/vm_fixture.h"

namespace vm_test {
namespace {

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Runs once per mode in the suite's instantiation. The program stack grows down from the segment's
// end, so an idle module has programStack equal to dataMask + 1, the segment's size; a lower value
// would mean that a frame was not given back.
TEST_P(VmModeTest, EveryCallReturnsAndRestoresTheProgramStack) {
  vmInstance_t *vm = Load(Seven());
  ASSERT_NE(vm, nullptr) << printed;
  for (int k = 0; k < 3; k++) EXPECT_EQ(VM_Call(vm, 0, k), 7);
  EXPECT_EQ(vm->programStack, vm->dataMask + 1);
  EXPECT_EQ(vm->callLevel, 0);
}

// fib(n) by plain recursion, and calls through a procedure address.
BytecodeProgram Calls() {
  BytecodeProgram p;
  p.Proc("vmMain", 12);
  // Command 1 goes to "pointer"; every other command calls fib with the first argument. OP_ARG 8
  // stores the top value in this frame's first outgoing word, where the callee reads its parameter
  // 0.
  p.LocalCommand(), p.Op(OP_LOAD4), p.Const(1), p.Branch(OP_EQ, "pointer");
  p.Arg(0), p.Op(OP_ARG, 8), p.Call("fib"), p.Return();
  p.Bind("pointer");
  p.Arg(1), p.Op(OP_ARG, 8), p.Arg(0), p.Op(OP_CALL), p.Return();
  p.EndProc();

  p.Fibonacci("fib");

  p.Proc("twice", 8);
  p.Param(0), p.Param(0), p.Op(OP_ADD), p.Return();
  p.EndProc();
  return p;
}

TEST_P(VmModeTest, RecursionAndCallsThroughAddresses) {
  BytecodeProgram p = Calls();
  vmInstance_t *vm = Load(p);
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_EQ(VM_Call(vm, 1, 0, 20), 6765);
  EXPECT_EQ(VM_Call(vm, 2, 1, p.LabelAt("twice"), 21), 42);
  EXPECT_EQ(VM_Call(vm, 2, 1, p.LabelAt("fib"), 10), 55);
  EXPECT_EQ(vm->programStack, vm->dataMask + 1);
}

// A switch through a table of case addresses in the data segment.
TEST_P(VmModeTest, SwitchTablesJumpToTheirCases) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  // Scales the argument by the word size, adds the table's address and loads the case's code
  // address: for 2 the offset is 8, the third word, so the jump lands on case2 and gives 102. The
  // program does not test the range, so the calls below stay within 0 to 2.
  p.Arg(0), p.Const(4), p.Op(OP_MULI), p.ConstAddress("cases"), p.Op(OP_ADD), p.Op(OP_LOAD4);
  p.Op(OP_JUMP);
  for (int k = 0; k < 3; k++) {
    p.Bind("case" + std::to_string(k));
    p.Const(100 + k), p.Return();
  }
  p.EndProc();
  p.Words("cases", {p.LabelAt("case0"), p.LabelAt("case1"), p.LabelAt("case2")});
  vmInstance_t *vm = Load(p);
  ASSERT_NE(vm, nullptr) << printed;
  for (int k = 0; k < 3; k++) EXPECT_EQ(VM_Call(vm, 1, 0, k), 100 + k);
}

TEST_P(VmModeTest, BlockCopiesMoveExactlyTheirCountOrNothingOutOfRange) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Arg(0), p.Arg(1), p.Op(OP_BLOCK_COPY, 10);  // destination, source
  p.Const(0), p.Return();
  p.EndProc();
  p.Lit("text", "0123456789abcdefgh");
  vmInstance_t *vm = Load(p);
  ASSERT_NE(vm, nullptr) << printed;
  char *text = (char *)vm->dataBase + p.Address("text");
  int32_t at = p.Address("text");
  // Bytes 2 to 11 take the old bytes 0 to 9, so the result must be as if the ten bytes were first
  // set aside; a plain ascending copy would read bytes it had already replaced and repeat 01.
  VM_Call(vm, 2, 0, at + 2, at);  // overlapping, forwards
  EXPECT_EQ(std::string(text, 18), "010123456789cdefgh");
  VM_Call(vm, 2, 0, at, at + 2);  // overlapping, backwards
  EXPECT_EQ(std::string(text, 12), "012345678989");
  // A range past the segment's end copies nothing, whatever the masking.
  int32_t end = vm->dataMask + 1;
  // Ten bytes from end - 5 run five bytes past the end. No part is copied, not even the five that
  // fit, and the text stays as it was.
  VM_Call(vm, 2, 0, at, end - 5);
  EXPECT_EQ(std::string(text, 12), "012345678989");
  VM_Call(vm, 2, 0, end - 5, at);
  EXPECT_EQ(std::string((char *)vm->dataBase + end, 16), std::string(16, '\0'));
  // Addresses wrap into the segment before the range test.
  VM_Call(vm, 2, 0, at + 3 * end, at + 8 + end);
  EXPECT_EQ(std::string(text, 10), "8989cdefgh");
}

// vmMain(op, a, b) computes the opcode on its two arguments; comparisons
// give 1 when they jump.
BytecodeProgram Operators() {
  // Builds a chain of tests, one per opcode: when the command equals the opcode, its operands are
  // pushed and it runs, otherwise control goes on to the next label. The opcode's number is part
  // of both labels, which keeps them distinct.
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  for (int op = OP_EQ; op < OP_MAX; op++) {
    bool unary = op == OP_SEX8 || op == OP_SEX16 || op == OP_NEGI || op == OP_BCOM ||
                 op == OP_NEGF || op == OP_CVIF || op == OP_CVFI;
    // Takes every opcode from OP_ADD to the end of the list as two-operand unless it is named
    // above, so the numbering of the opcodes matters here. Opcodes that fit none of the three
    // groups are skipped.
    bool binary = op >= OP_ADD && !unary;
    if (!unary && !binary && !VM_IsConditionalJump(op)) continue;
    std::string next = "after" + std::to_string(op), taken = "taken" + std::to_string(op);
    p.LocalCommand(), p.Op(OP_LOAD4), p.Const(op), p.Branch(OP_NE, next);
    p.Arg(0);
    if (!unary) p.Arg(1);
    if (VM_IsConditionalJump(op)) {
      p.Branch(op, taken);
      p.Const(0), p.Return();
      p.Bind(taken);
      p.Const(1), p.Return();
    } else {
      p.Op(op), p.Return();
    }
    p.Bind(next);
  }
  p.Const(-999), p.Return();
  p.EndProc();
  return p;
}

// Operands and result are raw 32-bit words, so signed, unsigned and float rows share one table.
// Unary rows leave b at 0, and the module never reads it.
struct OpRow {
  int op;
  uint32_t a, b, result;
};

const float kNaN = std::nanf("");
const float kInf = INFINITY;

// Sums and products keep their low 32 bits: 0x10000 times itself is 2^32 and gives 0. Signed
// division truncates towards zero, division by zero gives 0 and its remainder the dividend, and
// the lowest integer divided by -1 gives itself with remainder 0. Shifts use the count's low five
// bits, so 32 shifts by 0 and -1 by 31. A float that is NaN or outside the signed range converts
// to 0x80000000. With a NaN operand OP_NEF jumps, while OP_EQF, OP_LTF, OP_LEF and OP_GEF do not.
const OpRow kOpRows[] = {
    {OP_ADD, INT_MAX, 1, 0x80000000u},
    {OP_SUB, 0x80000000u, 1, INT_MAX},
    {OP_MULI, 0x10000, 0x10000, 0},
    {OP_MULU, 0xFFFFFFFFu, 0xFFFFFFFFu, 1},
    {OP_DIVI, 7, (uint32_t)-2, (uint32_t)-3},
    {OP_DIVI, 7, 0, 0},
    {OP_DIVI, 0x80000000u, (uint32_t)-1, 0x80000000u},
    {OP_MODI, (uint32_t)-7, 2, (uint32_t)-1},
    {OP_MODI, 7, 0, 7},
    {OP_MODI, 0x80000000u, (uint32_t)-1, 0},
    {OP_DIVU, 0xFFFFFFFFu, 2, 0x7FFFFFFFu},
    {OP_DIVU, 5, 0, 0},
    {OP_MODU, 0xFFFFFFFFu, 10, 5},
    {OP_MODU, 5, 0, 5},
    {OP_BAND, 0xF0F0, 0xFF00, 0xF000},
    {OP_BOR, 0xF0F0, 0x0F0F, 0xFFFF},
    {OP_BXOR, 0xFFFF, 0x0F0F, 0xF0F0},
    {OP_LSH, 1, 0, 1},
    {OP_LSH, 1, 31, 0x80000000u},
    {OP_LSH, 1, 32, 1},
    {OP_LSH, 1, (uint32_t)-1, 0x80000000u},
    {OP_RSHI, 0x80000000u, 31, 0xFFFFFFFFu},
    {OP_RSHI, 0x80000000u, 32, 0x80000000u},
    {OP_RSHU, 0x80000000u, 31, 1},
    {OP_SEX8, 0x180, 0, 0xFFFFFF80u},
    {OP_SEX16, 0x18000, 0, 0xFFFF8000u},
    {OP_NEGI, 0x80000000u, 0, 0x80000000u},
    {OP_BCOM, 0, 0, 0xFFFFFFFFu},
    {OP_ADDF, Bits(1.5f), Bits(2.25f), Bits(3.75f)},
    {OP_SUBF, Bits(1.0f), Bits(1.0f), Bits(0.0f)},
    {OP_MULF, Bits(-0.0f), Bits(5.0f), Bits(-0.0f)},
    {OP_DIVF, Bits(1.0f), Bits(0.0f), Bits(kInf)},
    {OP_NEGF, Bits(0.0f), 0, 0x80000000u},
    {OP_NEGF, Bits(kNaN), 0, Bits(kNaN) ^ 0x80000000u},
    {OP_CVIF, (uint32_t)-3, 0, Bits(-3.0f)},
    {OP_CVIF, 16777217, 0, Bits(16777216.0f)},
    {OP_CVFI, Bits(2.9f), 0, 2},
    {OP_CVFI, Bits(-2.9f), 0, (uint32_t)-2},
    {OP_CVFI, Bits(kNaN), 0, 0x80000000u},
    {OP_CVFI, Bits(2147483648.0f), 0, 0x80000000u},
    {OP_CVFI, Bits(-2147483648.0f), 0, 0x80000000u},
    {OP_CVFI, Bits(-kInf), 0, 0x80000000u},
    {OP_EQ, 5, 5, 1},
    {OP_NE, 5, 5, 0},
    {OP_LTI, (uint32_t)-1, 1, 1},
    {OP_LTU, (uint32_t)-1, 1, 0},
    {OP_LEI, 1, 1, 1},
    {OP_LEU, 2, 1, 0},
    {OP_GTI, 1, (uint32_t)-1, 1},
    {OP_GTU, 1, (uint32_t)-1, 0},
    {OP_GEI, 0x80000000u, INT_MAX, 0},
    {OP_GEU, 0x80000000u, INT_MAX, 1},
    {OP_EQF, Bits(0.0f), Bits(-0.0f), 1},
    {OP_EQF, Bits(kNaN), Bits(kNaN), 0},
    {OP_NEF, Bits(kNaN), Bits(1.0f), 1},
    {OP_NEF, Bits(1.0f), Bits(1.0f), 0},
    {OP_LTF, Bits(kNaN), Bits(1.0f), 0},
    {OP_LTF, Bits(-kInf), Bits(1.0f), 1},
    {OP_LEF, Bits(1.0f), Bits(kNaN), 0},
    {OP_GTF, Bits(2.0f), Bits(1.0f), 1},
    {OP_GEF, Bits(kNaN), Bits(kNaN), 0},
    {OP_GEF, Bits(1.0f), Bits(1.0f), 1},
};

TEST_P(VmModeTest, OpcodesGiveTheirResultsAtTheEdges) {
  vmInstance_t *vm = Load(Operators());
  ASSERT_NE(vm, nullptr) << printed;
  for (const OpRow &row : kOpRows) {
    EXPECT_EQ((uint32_t)VM_Call(vm, 3, row.op, (int32_t)row.a, (int32_t)row.b), row.result)
        << vmOpcodes[row.op].name << " " << row.a << " " << row.b;
  }
}

TEST_P(VmModeTest, LoadsAndStoresWrapIntoTheDataSegment) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Arg(0), p.Arg(1), p.Op(OP_STORE4);
  p.Arg(0), p.Op(OP_LOAD1), p.Op(OP_SEX8), p.Return();
  p.EndProc();
  vmInstance_t *vm = Load(p);
  ASSERT_NE(vm, nullptr);
  // dataMask + 5 is four bytes past the segment's size, so masking turns it into address 4, where
  // the host then finds the word. The module reads back only the first byte, 0xCD, and
  // sign-extends it.
  EXPECT_EQ(VM_Call(vm, 2, 0, vm->dataMask + 5, 0x1234ABCD), (int32_t)0xFFFFFFCD);
  int32_t word;
  memcpy(&word, vm->dataBase + 4, 4);
  EXPECT_EQ(word, 0x1234ABCD);
  EXPECT_EQ(VM_Call(vm, 2, 0, -4, 7), 7);  // the segment's last word
  memcpy(&word, vm->dataBase + vm->dataMask - 3, 4);
  EXPECT_EQ(word, 7);
}

// vmMain: command 0 passes 15 words to call 20; 1 returns call 4's result;
// 2 returns the sum from call 1; 3 re-enters through call 3 and keeps a
// local across it; 4 returns an argument word; 5 adds three slots it never
// wrote; 6 sums twenty constants.
BytecodeProgram SystemCalls() {
  BytecodeProgram p;
  // The 72 bytes hold fifteen outgoing words at 8 to 67 and one local at 68. A local placed lower
  // could share its word with an outgoing argument.
  p.Proc("vmMain", 72);
  for (int cmd = 0; cmd <= 5; cmd++) {
    std::string next = "cmd" + std::to_string(cmd + 1);
    p.LocalCommand(), p.Op(OP_LOAD4), p.Const(cmd), p.Branch(OP_NE, next);
    switch (cmd) {
      case 0:
        // Word k goes to offset 8 + 4k, which the handler sees as args[k + 1]. Word 3 carries -5,
        // so a word that loses its sign shows.
        for (int k = 0; k < 15; k++) p.Const(k == 3 ? -5 : 100 + k), p.Op(OP_ARG, 8 + 4 * k);
        // System calls share OP_CALL with procedures and are told apart by a negative address:
        // call n is -1 - n, so -21 is call 20.
        p.Const(-21), p.Op(OP_CALL), p.Return();
        break;
      case 1:
        p.Syscall(4), p.Return();
        break;
      case 2:
        p.Arg(0), p.Op(OP_ARG, 8), p.Arg(1), p.Op(OP_ARG, 12), p.Syscall(1), p.Return();
        break;
      case 3:
        p.Local(68), p.Const(77), p.Op(OP_STORE4);
        p.Const(2), p.Op(OP_ARG, 8), p.Arg(0), p.Op(OP_ARG, 12), p.Arg(1), p.Op(OP_ARG, 16);
        // Call 3's result stays on the operand stack while call 0 runs on top of it and has its
        // own result dropped. The sum with the local therefore shows that both survived the nested
        // run: 42 + 77.
        p.Syscall(3), p.Syscall(0), p.Op(OP_POP);
        p.Local(68), p.Op(OP_LOAD4), p.Op(OP_ADD), p.Return();
        break;
      case 4:
        p.Arg(0), p.Return();
        break;
      case 5:
        p.Op(OP_PUSH), p.Op(OP_PUSH), p.Op(OP_PUSH), p.Op(OP_ADD), p.Op(OP_ADD), p.Return();
        break;
    }
    p.Bind(next);
  }
  for (int k = 0; k < 20; k++) p.Const(k + 1);
  for (int k = 0; k < 19; k++) p.Op(OP_ADD);
  p.Return();
  p.EndProc();
  return p;
}

TEST_P(VmModeTest, SystemCallsReceiveTheirNumberAndFifteenWords) {
  vmInstance_t *vm = Load(SystemCalls());
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_EQ(VM_Call(vm, 0, 0), 0);
  ASSERT_EQ(Syscalls::log.size(), 1u);
  const SyscallRecord &r = Syscalls::log[0];
  EXPECT_EQ(r.args[0], 20);
  for (int k = 1; k < 16; k++) EXPECT_EQ(r.args[k], k == 4 ? -5 : 99 + k) << k;
  EXPECT_EQ(VM_Call(vm, 0, 1), 5);  // the low 32 bits only
  EXPECT_EQ(VM_Call(vm, 2, 2, -3, 10), 7);
  EXPECT_EQ(vm->programStack, vm->dataMask + 1);
}

TEST_P(VmModeTest, HandlerMayCallTheModuleAgain) {
  vmInstance_t *vm = Load(SystemCalls());
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_EQ(VM_Call(vm, 2, 3, 30, 12), 42 + 77);
  ASSERT_EQ(Syscalls::log.size(), 3u);
  EXPECT_EQ(Syscalls::log[0].args[0], 3);
  EXPECT_EQ(Syscalls::log[1].args[0], 1);
  EXPECT_EQ(Syscalls::log[1].callLevel, 2);  // inside the nested call
  EXPECT_EQ(Syscalls::log[2].args[0], 0);
  EXPECT_EQ(Syscalls::log[2].callLevel, 1);  // after it
  EXPECT_EQ(vm->callLevel, 0);
  EXPECT_EQ(vm->programStack, vm->dataMask + 1);
}

TEST_P(VmModeTest, EntryWordsAndOperandSlotsHoldNothingOfTheHost) {
  vmInstance_t *vm = Load(SystemCalls());
  ASSERT_NE(vm, nullptr);
  // With no arguments, the entry's argument word is whatever the segment held.
  int32_t planted = 1234;
  // The entry takes 24 bytes below the program stack's top, with the command at 8 and the first
  // argument at 12. A call with no arguments leaves that word alone, so the planted value comes
  // through.
  memcpy(vm->dataBase + vm->programStack - 24 + 12, &planted, 4);
  EXPECT_EQ(VM_Call(vm, 0, 4), 1234);
  // Twenty operand slots are filled at once here. If the next call saw any of them, they would
  // alter the sum of its three unwritten slots, which interpreted is 5 + 5 + 0.
  EXPECT_EQ(VM_Call(vm, 0, 6), 210);  // leaves values on the host stack's array
  // Interpreted, slots 2 and 3 hold this call's command and its compare
  // and slot 4 was never written in this call; compiled code kept those in
  // registers. Either way no earlier value shows through.
  EXPECT_EQ(VM_Call(vm, 0, 5), Compiled() ? 0 : 10);
}

// vmMain(fault) makes one fault happen; any other command returns 7.
BytecodeProgram Faults() {
  BytecodeProgram p;
  // Fills half of the 0x18000-byte program stack. After the entry's 24 bytes, what is left is 24
  // bytes short of the 0xC000 that big asks for, so fault 1 overflows by that much.
  p.Proc("vmMain", 0xC000);
  for (int fault = 1; fault <= 11; fault++) {
    std::string next = "f" + std::to_string(fault + 1);
    p.LocalCommand(), p.Op(OP_LOAD4), p.Const(fault), p.Branch(OP_NE, next);
    switch (fault) {
      case 1:
        p.Call("big"), p.Return();
        break;
      case 2:
        p.Const(1), p.Op(OP_ARG, 8), p.Call("wide"), p.Return();
        break;
      case 3:
        p.LocalCommand(), p.Op(OP_LOAD4), p.Const(33334), p.Op(OP_MULI), p.Op(OP_CALL);
        p.Return();
        break;
      case 4:
        p.LocalCommand(), p.Op(OP_LOAD4), p.Const(25000), p.Op(OP_MULI), p.Op(OP_JUMP);
        break;
      case 5:
        p.Call("badReturn"), p.Return();
        break;
      case 6:
        // Keeps a 5 on the operand stack across the call. Compiled code returns to the addition
        // and gives 5 + 0; interpreted, the run ends inside earlyOut with the 5 still under its
        // result.
        p.Const(5), p.Call("earlyOut"), p.Op(OP_ADD), p.Return();
        break;
      case 7:  // a computed call into the middle of a procedure
        p.LocalCommand(), p.Op(OP_LOAD4), p.Const(7), p.Op(OP_SUB), p.OpToLabel(OP_CONST, "f2");
        p.Op(OP_ADD), p.Op(OP_CALL), p.Return();
        break;
      case 8:
        p.Syscall(2), p.Return();
        break;
      case 9:  // 1000 turns of a computed jump back that leaves a value each turn
        p.Local(16), p.Const(0), p.Op(OP_STORE4);
        p.Bind("spin");
        p.Local(16), p.Op(OP_LOAD4), p.Const(1000), p.Branch(OP_GEI, "spun");
        p.Local(16), p.Local(16), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
        p.Const(1);
        // Adding 0 makes the target a computed value, not a constant right in front of the jump.
        // The 1 pushed before it stays behind on each turn.
        p.OpToLabel(OP_CONST, "spin"), p.Const(0), p.Op(OP_ADD), p.Op(OP_JUMP);
        p.Op(OP_POP);  // never runs; keeps the depth in stream order
        p.Bind("spun");
        p.Const(0), p.Return();
        break;
      case 10:
        p.Call("forge"), p.Return();
        break;
      case 11:  // a local of the top frame past the end of the data segment
        // For the outermost frame, p.Frame() + 24 is exactly the end of the segment, as the
        // entry's 24 bytes lie above the frame. 228 more is still inside the extra bytes allocated
        // after the segment.
        p.Local(p.Frame() + 24 + 228), p.Op(OP_LOAD4), p.Return();
        break;
    }
    p.Bind(next);
  }
  p.Const(7), p.Return();
  p.EndProc();

  p.Proc("big", 0xC000);
  p.Const(0), p.Return();
  p.EndProc();

  // Each level keeps 28 values while it calls itself.
  p.Proc("wide", 12);
  // This recursion has no end condition, and each level takes 12 bytes of program stack against 28
  // operand slots, so the operand stack runs out first.
  for (int k = 0; k < 28; k++) p.Const(k);
  p.Const(1), p.Op(OP_ARG, 8), p.Call("wide");
  for (int k = 0; k < 28; k++) p.Op(OP_ADD);
  p.Return();
  p.EndProc();

  p.Proc("badReturn", 8);
  // Offset 8 is just past this procedure's own 8-byte frame, at the caller's lowest word, where
  // the interpreter keeps the return address.
  p.Local(8), p.Const(99999), p.Op(OP_STORE4);
  p.Const(0), p.Return();
  p.EndProc();

  // Returns to the instruction after a call inside "deep", whose frame is
  // larger than vmMain's: deep's return would lift the program stack above
  // where the entry found it.
  p.Proc("forge", 8);
  p.Local(8), p.OpToLabel(OP_CONST, "deepReturn"), p.Op(OP_STORE4);
  p.Const(0), p.Return();
  p.EndProc();

  p.Proc("deep", 0xFFFC);
  p.Call("big");
  p.Bind("deepReturn");
  p.Return();
  p.EndProc();

  // Returns straight to the host from a nested procedure.
  p.Proc("earlyOut", 8);
  // -1 is the return address that ends the run and hands control to the host.
  p.Local(8), p.Const(-1), p.Op(OP_STORE4);
  p.Const(0), p.Return();
  p.EndProc();
  return p;
}

TEST_P(VmModeTest, RunTimeFaultsAreDropErrorsAndTheModuleLoadsAgain) {
  Cvar_SetString("vm_rtChecks", "15");
  struct Row {
    int fault;
    const char *interpreted, *compiled;
    int32_t result = 0;  // where a mode has no message
  } rows[] = {
      {1, "VM programStack overflow", "program tried to overflow program stack"},
      {2, "VM opStack overflow", "program tried to overflow opcode stack"},
      {3, "VM program counter out of range in OP_CALL", "program tried to execute code outside VM"},
      {4, "VM program counter out of range in OP_JUMP",
       "program tried to execute code at bad location inside VM"},
      // Compiled code keeps return addresses on the host: a forged one is
      // never used.
      {5, "VM program counter out of range in OP_LEAVE", nullptr},
      {6, "Interpreter error: opStack = 3", nullptr, 5},
      {7, "program tried to execute code at bad location inside VM",
       "program tried to execute code at bad location inside VM"},
      {8, "test drop", "test drop"},
      // Compiled code keeps the operand stack's depth per instruction.
      {9, "program tried to execute code at bad location inside VM", nullptr},
      {10, "VM programStack overflow", nullptr},
      // Interpreted, the address wraps to 228, which holds 0.
      {11, nullptr, "program tried to read out of data segment"},
  };
  BytecodeProgram p = Faults();
  for (const Row &row : rows) {
    const char *message = Compiled() ? row.compiled : row.interpreted;
    SCOPED_TRACE(row.interpreted);
    vmInstance_t *vm = Load(p);
    ASSERT_NE(vm, nullptr) << printed;
    if (!message) {
      EXPECT_EQ(VM_Call(vm, 0, row.fault), row.result);
      VM_Free(vm);
      continue;
    }
    EXPECT_EQ(Drop([&] { VM_Call(vm, 0, row.fault); }), message);
    // The error left VM_Call before it could lower the call level. VM_Free is fatal on a running
    // module, so the record has to go through ForceUnload.
    EXPECT_EQ(vm->callLevel, 1);
    ForceUnload(vm);
    vm = Load(p);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 0), 7);
    VM_Free(vm);
  }
}

TEST_F(VmTest, CompiledRunsLeaveTheInterpretersResultsDataAndTrace) {
  BytecodeProgram switching;
  {
    BytecodeProgram &p = switching;
    p.Proc("vmMain", 8);
    p.Arg(0), p.Const(4), p.Op(OP_MULI), p.ConstAddress("cases"), p.Op(OP_ADD), p.Op(OP_LOAD4);
    p.Op(OP_JUMP);
    for (int k = 0; k < 3; k++) {
      p.Bind("case" + std::to_string(k));
      // The address is pushed twice, once for the store and once for the load, to add one to this
      // case's counter. After the calls with 2, 0 and 2 the counters hold 1, 0 and 2, so a wrong
      // jump shows in the data as well as in the result.
      p.ConstAddress("hits", 4 * k), p.ConstAddress("hits", 4 * k), p.Op(OP_LOAD4), p.Const(1);
      p.Op(OP_ADD), p.Op(OP_STORE4), p.Const(100 + k), p.Return();
    }
    p.EndProc();
    p.Words("cases", {p.LabelAt("case0"), p.LabelAt("case1"), p.LabelAt("case2")});
    p.Bss("hits", 12);
  }
  struct Case {
    const char *name;
    BytecodeProgram program;
    CallList calls;
  } cases[] = {
      {"calls", Calls(), {{0, 15}, {0, 1}}},
      {"switch", switching, {{0, 2}, {0, 0}, {0, 2}}},
      {"system calls", SystemCalls(), {{0}, {1}, {2, 5, 6}, {3, 1, 2}, {6}}},
      {"operators", Operators(), {{OP_DIVI, 7, 0}, {OP_CVFI, 0x7fc00000}, {OP_NEF, 0x7fc00000, 0}}},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    ModeRun runs[2];
    for (int mode : {1, 2}) {
      vmInstance_t *vm = Load(c.program, mode);
      ASSERT_NE(vm, nullptr) << printed;
      runs[mode - 1] = RecordRun(vm, c.calls);
      VM_Free(vm);
    }
    EXPECT_EQ(runs[0].results, runs[1].results);
    EXPECT_TRUE(runs[0].data == runs[1].data);
    EXPECT_EQ(runs[0].trace, runs[1].trace);
  }
}

TEST_F(VmTest, BoundsChecksAndAddressTranslation) {
  byte segment[0x10000 + 1024];
  vmInstance_t vm{};
  vm.dataBase = segment;
  vm.dataMask = 0xFFFF;
  // A range passes when its start is at most dataMask and its start plus length is too: 0xFFEF +
  // 16 is 0xFFFF and passes, 0xFFF0 + 16 is 0x10000 and fails. A sum that wraps must fail as well:
  // 8 + 0xFFFFFFF8 is 0 in 32 bits.
  struct Row {
    uint32_t address, length;
    bool passes;
  } rows[] = {
      {0xFFEF, 16, true},  {0xFFF0, 16, false},     {0, 0xFFFF, true},
      {0x10000, 0, false}, {8, 0xFFFFFFF8u, false}, {0, 0, true},
  };
  for (const Row &row : rows) {
    std::string message = Drop([&] { VM_CheckBufferBounds(&vm, row.address, row.length); });
    EXPECT_EQ(message, row.passes ? "<none>" : "program tried to bypass data segment bounds")
        << row.address << " " << row.length;
  }
  auto copy = [&](uint32_t d, uint32_t s, uint32_t n) {
    return Drop([&] { VM_CheckCopyBounds(&vm, d, s, n); }) == "<none>";
  };
  EXPECT_TRUE(copy(0x100, 0x200, 0x100));
  EXPECT_FALSE(copy(0x100, 0xFFF0, 0x10));
  EXPECT_FALSE(copy(0xFFF0, 0x100, 0x10));
  EXPECT_FALSE(copy(0x10000, 0x100, 0));
  // Address 0 is the module's null and becomes a host null instead of the segment's start. Other
  // addresses are masked: -1 gives 0xFFFF and 0x10010 gives 0x10.
  EXPECT_EQ(VM_HostPointer(&vm, 0), nullptr);
  EXPECT_EQ(VM_HostPointer(&vm, -1), segment + 0xFFFF);
  EXPECT_EQ(VM_HostPointer(&vm, 0x10010), segment + 0x10);
}

INSTANTIATE_TEST_SUITE_P(Modes, VmModeTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int> &info) {
                           return info.param == 1 ? "Interpreted" : "Compiled";
                         });

}  // namespace
}  // namespace vm_test
