// Decoding and verification: every refusal, the flags left in the records,
// the rewrites, and the fix-ups of known builds behind a forged CRC.
#include "bytecode/vm_fixture.h"

namespace vm_test {
namespace {

// Result of one verifier run. The records are kept next to the message so that tests can look at
// the flags and rewritten opcodes the checks left behind.
struct Verified {
  std::string message;  // "" when accepted
  std::vector<vmDecodedInstr_t> records;
};

// Runs the two stages in order: the byte stream is decoded into records, and these are checked
// only if decoding gave no message. The count is passed apart from the code, so a test can claim
// more instructions than the bytes hold.
Verified Verify(const std::string &code, int count, int dataLength = 1024,
                const std::vector<int32_t> &table = {}) {
  Verified v;
  // Decoder and checker get a bare pointer with no capacity, so the room for the spare records
  // behind the last instruction must be made here.
  v.records.assign((size_t)count + VM_SPARE_RECORDS, vmDecodedInstr_t{});
  const char *m =
      VM_DecodeInstructions((const byte *)code.data(), (int)code.size(), count, v.records.data());
  if (!m) {
    // An empty table goes in as a null pointer, meaning that the image has no jump table and
    // targets have to be derived.
    m = VM_CheckInstructions(v.records.data(), count, table.empty() ? nullptr : table.data(),
                             (int)table.size(), dataLength);
  }
  // Null means accepted. It is turned into an empty string because a std::string must not be built
  // from a null pointer.
  v.message = m ? m : "";
  return v;
}
// Takes code and instruction count from the builder, so the two agree. Tests of broken byte
// streams use the other overload.
Verified Verify(const BytecodeProgram &p, int dataLength = 1024,
                const std::vector<int32_t> &table = {}) {
  return Verify(p.Code(), p.Count(), dataLength, table);
}

using Builder = void (*)(BytecodeProgram &);

// Rows may leave out dataLength. It is then zero, which the test reads as 1024, so a row cannot
// ask for an empty data segment.
struct RefusalRow {
  const char *message;
  Builder build;
  int dataLength;
};

// Numbers after "at" are instruction indexes, not byte offsets. Bad addresses are often reported
// at the instruction that pushed them: the OP_LOAD4 row names record 1, the constant, although the
// load is record 2.
const RefusalRow kRefusals[] = {
    {"opStack underflow at 1",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.Op(OP_POP), p.EndProc(); }},
    // An instruction must find its operands (the running depth stays >= 0).
    {"opStack underflow at 0", [](BytecodeProgram &p) { p.Op(OP_NEGI), p.Op(OP_UNDEF); }},
    {"opStack underflow at 2",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.Const(1), p.Op(OP_ADD), p.Return(), p.EndProc(); }},
    {"opStack overflow at 30",
     [](BytecodeProgram &p) {
       p.Proc("f", 8);
       // Each constant takes 4 bytes of operand stack. The thirtieth, at record 30, would bring
       // the depth to 120 bytes; 29 constants, 116 bytes, are still accepted.
       for (int k = 0; k < 30; k++) p.Const(k);
       p.EndProc();
     }},
    {"missing proc end before 1",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.Proc("g", 8), p.EndProc(); }},
    {"bad entry opstack 4 at 1",
     [](BytecodeProgram &p) { p.Const(1), p.Proc("f", 8), p.EndProc(); }},
    {"bad entry programStack 6 at 0", [](BytecodeProgram &p) { p.Proc("f", 6), p.EndProc(); }},
    {"missing end proc for 0", [](BytecodeProgram &p) { p.Proc("f", 8), p.Const(1), p.Return(); }},
    {"bad programStack 12 at 2",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.Const(1), p.Op(OP_LEAVE, 12), p.EndProc(); }},
    {"bad opStack 8 at 3",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.Const(1), p.Const(2), p.Return(), p.EndProc(); }},
    {"unexpected proc end at 1", [](BytecodeProgram &p) { p.Op(OP_PUSH), p.Op(OP_LEAVE, 0); }},
    {"bad call opStack at 1",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.Op(OP_CALL), p.EndProc(); }},
    {"jump target 9 at 2 is out of range (1,6)",
     [](BytecodeProgram &p) {
       // Record 9 exists, but it belongs to g, which starts at record 8. A branch has to stay
       // within its own procedure.
       p.Proc("f", 8), p.Const(1), p.Const(2), p.Op(OP_EQ, 9), p.Const(3), p.Return(), p.EndProc();
       p.Proc("g", 8), p.EndProc();
     }},
    {"jump target 5 has bad opStack 4",
     [](BytecodeProgram &p) {
       // Record 5 is the return, reached with the constant 3 on the stack. A branch would arrive
       // there with nothing on it, so the depths of the two paths disagree.
       p.Proc("f", 8), p.Const(1), p.Const(2), p.Op(OP_EQ, 5), p.Const(3), p.Return(), p.EndProc();
     }},
    {"call target 99 is out of range",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Const(99), p.Op(OP_CALL), p.Return(), p.EndProc();
     }},
    {"call target 2 has bad opcode OP_CALL",
     [](BytecodeProgram &p) {
       // Record 2 is the call itself. A call target has to be the OP_ENTER of a procedure.
       p.Proc("f", 8), p.Const(2), p.Op(OP_CALL), p.Return(), p.EndProc();
     }},
    {"explicit vmMain call inside VM at 2",
     [](BytecodeProgram &p) {
       // Record 0 is a proper procedure entry, so the target passes as an address and is refused
       // only for being the module's entry point.
       p.Proc("f", 8), p.Const(0), p.Op(OP_CALL), p.Return(), p.EndProc();
     }},
    // A caller must keep at least the 8 bytes of its call linkage.
    {"bad entry programStack 4 at 0",
     [](BytecodeProgram &p) { p.Proc("f", 4), p.Syscall(1), p.Return(), p.EndProc(); }},
    {"jump target 8 has bad opcode OP_ENTER",
     [](BytecodeProgram &p) {
       // f takes records 0 to 2, the loose code 3 to 7, and g begins at 8. The jump therefore
       // lands on an OP_ENTER, which only a call may do.
       p.Proc("f", 8), p.EndProc();
       p.Const(1), p.Op(OP_POP), p.Const(8), p.Op(OP_JUMP), p.Op(OP_UNDEF);
       p.Proc("g", 8), p.EndProc();
     }},
    {"self loop at 5",
     [](BytecodeProgram &p) {
       // The four fillers put the jump's constant at record 5, so the jump goes back to the push
       // of its own target.
       p.Proc("f", 8);
       for (int k = 0; k < 4; k++) p.Op(OP_UNDEF);
       p.Const(5), p.Op(OP_JUMP), p.EndProc();
     }},
    {"missing proc frame for OP_LOCAL 8 at 0",
     [](BytecodeProgram &p) { p.Local(8), p.Op(OP_LEAVE, 0); }},
    {"missing proc frame for OP_ARG 8 at 1",
     [](BytecodeProgram &p) { p.Const(1), p.Op(OP_ARG, 8), p.Op(OP_UNDEF); }},
    {"bad OP_LOCAL address 4 at 1",
     [](BytecodeProgram &p) {
       // Offsets below 8 hold the call linkage, so 4 is refused even for a load. Offset 8 is the
       // lowest one accepted.
       p.Proc("f", 16), p.Local(4), p.Op(OP_LOAD4), p.Return(), p.EndProc();
     }},
    {"bad OP_LOCAL address 272 at 1",
     [](BytecodeProgram &p) {
       // 272 is the frame size 16 plus 256, one past the highest offset accepted for a one-byte
       // load, 271.
       p.Proc("f", 16), p.Local(272), p.Op(OP_LOAD1), p.Return(), p.EndProc();
     }},
    {"bad argument address 4 at 2",
     [](BytecodeProgram &p) { p.Proc("f", 16), p.Const(1), p.Op(OP_ARG, 4), p.EndProc(); }},
    {"bad argument address 16 at 2",
     [](BytecodeProgram &p) { p.Proc("f", 16), p.Const(1), p.Op(OP_ARG, 16), p.EndProc(); }},
    {"bad OP_LOAD4 address 1021 at 1",
     [](BytecodeProgram &p) {
       // Four bytes from 1021 would reach byte 1024, while a segment of 1024 bytes ends at 1023.
       p.Proc("f", 8), p.Const(1021), p.Op(OP_LOAD4), p.Return(), p.EndProc();
     }},
    {"bad OP_LOAD2 address -1 at 1",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Const(-1), p.Op(OP_LOAD2), p.Return(), p.EndProc();
     }},
    {"bad OP_STORE4 address 100 at 1",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Const(100), p.Const(7), p.Op(OP_STORE4), p.EndProc();
     },
     100},
    {"bad OP_STORE1 address 4 at 1",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Local(4), p.Const(7), p.Op(OP_STORE1), p.EndProc();
     }},
    {"bad count 1024 for block copy at 2",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Const(0), p.Const(8), p.Op(OP_BLOCK_COPY, 1024), p.EndProc();
     }},
    {"bad count -4 for block copy at 2",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Const(0), p.Const(8), p.Op(OP_BLOCK_COPY, -4), p.EndProc();
     }},
    {"bad src for block copy at 1",
     [](BytecodeProgram &p) {
       // The destination is pushed first and the source second, so 5000 is the source here and the
       // destination in the next row.
       p.Proc("f", 8), p.Const(0), p.Const(5000), p.Op(OP_BLOCK_COPY, 4), p.EndProc();
     }},
    {"bad dst for block copy at 1",
     [](BytecodeProgram &p) {
       p.Proc("f", 8), p.Const(5000), p.Const(0), p.Op(OP_BLOCK_COPY, 4), p.EndProc();
     }},
    {"missing return instruction at the end of the image",
     [](BytecodeProgram &p) { p.Proc("f", 8), p.EndProc(), p.Op(OP_BREAK); }},
};

// Compares whole messages, so a program refused at another place or for another reason fails too.
TEST(VerifyTest, EveryRefusalHasItsMessage) {
  for (const RefusalRow &row : kRefusals) {
    BytecodeProgram p;
    row.build(p);
    EXPECT_EQ(Verify(p, row.dataLength ? row.dataLength : 1024).message, row.message);
  }
  // Decoding refusals come from the byte stream itself.
  EXPECT_EQ(Verify(std::string("\x06\x3c", 2), 2).message, "bad opcode 3C at offset 1");
  // The length is given because the string holds a zero byte, at which a plain C string would end.
  // The stream stops inside its single instruction.
  EXPECT_EQ(Verify(std::string("\x08\x01\x00", 3), 1).message, "code_pos > code_end");
  // Two instructions are announced but the stream ends after the first.
  EXPECT_EQ(Verify(std::string("\x06", 1), 2).message, "code_pos > code_end");
}

// Counterpart of the refusals: programs right at the limits must pass, so that a check made too
// strict is noticed as well.
TEST(VerifyTest, AcceptedEdgesOfTheLimits) {
  BytecodeProgram deep;
  deep.Proc("f", 16);
  for (int k = 0; k < 29; k++) deep.Const(k);  // 116 bytes
  // Leaves one value, 4 bytes, which is the depth a return needs.
  for (int k = 0; k < 28; k++) deep.Op(OP_POP);
  deep.Return();
  deep.EndProc();
  Verified v = Verify(deep);
  EXPECT_EQ(v.message, "");
  EXPECT_EQ(v.records[0].opStack, 116);  // the procedure's largest depth

  BytecodeProgram args;
  args.Proc("f", 16);
  args.Local(8);
  args.Op(OP_LOAD4);
  args.Local(16 + 255);
  args.Op(OP_LOAD1);
  args.Op(OP_ADD);
  args.Return();
  args.EndProc();
  EXPECT_EQ(Verify(args).message, "");
}

// The flag says that the verifier has already proven the address, so it may be set only where the
// address is known from the code.
TEST(VerifyTest, StoresThroughProvenAddressesAreMarkedSafe) {
  BytecodeProgram p;
  p.Proc("f", 16);
  p.Const(100), p.Const(7), p.Op(OP_STORE4);                // 1..3: a data address
  p.Local(12), p.Const(7), p.Op(OP_STORE4);                 // 4..6: a frame address
  // The address is read from the frame at run time, so its value is unknown here and the flag must
  // stay off.
  p.Local(8), p.Op(OP_LOAD4), p.Const(7), p.Op(OP_STORE4);  // 7..10: computed
  p.Const(50), p.Local(8), p.Op(OP_BLOCK_COPY, 8);          // 11..13
  p.EndProc();
  Verified v = Verify(p, 101);
  ASSERT_EQ(v.message, "");
  EXPECT_TRUE(v.records[3].flags & VMF_SAFE_ADDRESS);
  EXPECT_TRUE(v.records[6].flags & VMF_SAFE_ADDRESS);
  EXPECT_FALSE(v.records[10].flags & VMF_SAFE_ADDRESS);
  // The same program with one byte less of data: address 100 now equals the length and is refused.
  EXPECT_EQ(Verify(p, 100).message, "bad OP_STORE4 address 100 at 1");
  v = Verify(p, 101);
  // For a block copy both address pushes carry the flag, not just the copy.
  EXPECT_TRUE(v.records[11].flags & VMF_SAFE_ADDRESS);
  EXPECT_TRUE(v.records[12].flags & VMF_SAFE_ADDRESS);
  EXPECT_TRUE(v.records[13].flags & VMF_SAFE_ADDRESS);
}

// A pushed constant is only bits. Its use decides the type, so the flag goes back to the records
// that pushed the operands.
TEST(VerifyTest, FloatUseMarksThePushers) {
  BytecodeProgram p;
  p.Proc("f", 8);
  p.Const(0x3f800000), p.Const(0x40000000), p.Op(OP_ADDF);  // 1..3
  // The pop removes the converted value again, leaving just the sum for the return.
  p.Const(5), p.Op(OP_CVIF), p.Op(OP_POP);                  // 4..6
  p.Return();
  p.EndProc();
  Verified v = Verify(p);
  ASSERT_EQ(v.message, "");
  EXPECT_TRUE(v.records[1].flags & VMF_FLOAT);
  EXPECT_TRUE(v.records[2].flags & VMF_FLOAT);
  EXPECT_FALSE(v.records[4].flags & VMF_FLOAT);  // CVIF takes an integer
}

// vmMain with a computed jump: every depth-0 record becomes a target
// unless a good table names them.
BytecodeProgram ComputedJump() {
  BytecodeProgram p;
  p.Proc("vmMain", 8);     // 0
  p.LocalArg(0);           // 1
  p.Op(OP_LOAD4);          // 2
  // The target comes from an argument, so the verifier cannot tell where the jump goes.
  p.Op(OP_JUMP);           // 3
  p.Const(1), p.Return();  // 4, 5
  p.Const(2), p.Return();  // 6, 7
  // Adds records 8 and 9, which gives the range [0..9] in the table warning below.
  p.EndProc();
  return p;
}

TEST(VerifyTest, JumpTargetsAreDerivedOrTakenFromAGoodTable) {
  Verified v = Verify(ComputedJump());
  ASSERT_EQ(v.message, "");
  // The flag sits on the procedure's OP_ENTER record and not on the jump.
  EXPECT_TRUE(v.records[0].flags & VMF_COMPUTED_JUMP);
  EXPECT_TRUE(v.records[4].flags & VMF_JUMP_TARGET);
  EXPECT_TRUE(v.records[6].flags & VMF_JUMP_TARGET);
  EXPECT_FALSE(v.records[5].flags & VMF_JUMP_TARGET);  // depth 4

  // A good table replaces derivation entirely: record 4 has depth 0 but is not listed, so it is no
  // target.
  v = Verify(ComputedJump(), 1024, {6});
  EXPECT_FALSE(v.records[4].flags & VMF_JUMP_TARGET);
  EXPECT_TRUE(v.records[6].flags & VMF_JUMP_TARGET);

  // A bad table is no reason to refuse the module. The number after "jump target" in the warning
  // is the index in the table, so {6, 5} fails at entry 1.
  struct Row {
    std::vector<int32_t> table;
    const char *warning;
  } rows[] = {
      {{6, 5}, "^3jump target 1 set on instruction 5 (OP_LEAVE) with bad opStack 4\n"},
      {{40}, "^3jump target 0 set on instruction 40 that is out of range [0..9]\n"},
  };
  for (const Row &row : rows) {
    PrintCapture capture;
    v = Verify(ComputedJump(), 1024, row.table);
    EXPECT_EQ(capture.Stop(), row.warning);
    EXPECT_EQ(v.message, "");
    // Record 4 is in neither table, so its flag shows that one bad entry discards the whole table,
    // good entries included.
    EXPECT_TRUE(v.records[4].flags & VMF_JUMP_TARGET);  // derived after all
  }
}

// The checker changes records in place. Indexes must not move, since jumps refer to them, so
// removed instructions become OP_IGNORE, whose operand counts the removed records that follow.
TEST(VerifyTest, RewritesShowInTheRecords) {
  // A branch over a jump becomes the negated branch.
  BytecodeProgram branch;
  branch.Proc("f", 8);
  for (int k = 0; k < 4; k++) branch.Op(OP_UNDEF);
  branch.Const(1), branch.Const(2);  // 5, 6
  // Equal values skip the jump and go on at 10, others reach it and go to 40. OP_NE to 40 with a
  // fall through to 10 does the same in one step.
  branch.Op(OP_EQ, 10);              // 7
  branch.Const(40), branch.Op(OP_JUMP);
  while (branch.Here() < 41) branch.Op(OP_UNDEF);
  branch.Const(0), branch.Return(), branch.EndProc();
  Verified v = Verify(branch);
  ASSERT_EQ(v.message, "");
  EXPECT_EQ(v.records[7].opcode, OP_NE);
  EXPECT_EQ(v.records[7].operand, 40);
  EXPECT_EQ(v.records[8].opcode, OP_IGNORE);
  EXPECT_EQ(v.records[8].operand, 1);
  EXPECT_EQ(v.records[9].opcode, OP_IGNORE);
  EXPECT_EQ(v.records[9].operand, 0);

  // A call's result stored through a temporary goes straight to its place.
  BytecodeProgram temp;
  temp.Proc("f", 16);
  temp.Local(12), temp.Const(-2), temp.Op(OP_CALL), temp.Op(OP_STORE4);   // 1..4
  temp.Const(64), temp.Local(12), temp.Op(OP_LOAD4), temp.Op(OP_STORE4);  // 5..8
  temp.Const(0), temp.Return(), temp.EndProc();
  v = Verify(temp);
  ASSERT_EQ(v.message, "");
  // The address of the temporary is replaced by the final address 64, so the store at record 4
  // writes there and records 5 to 8 have nothing left to do.
  EXPECT_EQ(v.records[1].opcode, OP_CONST);
  EXPECT_EQ(v.records[1].operand, 64);
  EXPECT_EQ(v.records[5].opcode, OP_IGNORE);
  EXPECT_EQ(v.records[5].operand, 3);
  EXPECT_EQ(v.records[8].opcode, OP_IGNORE);
  // ... but not while the temporary is read again later.
  BytecodeProgram again;
  again.Proc("f", 16);
  again.Local(12), again.Const(-2), again.Op(OP_CALL), again.Op(OP_STORE4);
  again.Const(64), again.Local(12), again.Op(OP_LOAD4), again.Op(OP_STORE4);
  // This second read needs the value in the temporary, so the store to it has to stay.
  again.Local(12), again.Op(OP_LOAD4), again.Return(), again.EndProc();
  v = Verify(again);
  ASSERT_EQ(v.message, "");
  EXPECT_EQ(v.records[1].opcode, OP_LOCAL);

  // A self-assignment at a switch case vanishes but stays a target.
  BytecodeProgram sw;
  sw.Proc("vmMain", 16);
  sw.LocalArg(0), sw.Op(OP_LOAD4), sw.Op(OP_JUMP);              // 1..3
  sw.Local(8), sw.Local(8), sw.Op(OP_LOAD4), sw.Op(OP_STORE4);  // 4..7
  sw.Const(1), sw.Return(), sw.EndProc();
  v = Verify(sw);
  ASSERT_EQ(v.message, "");
  EXPECT_EQ(v.records[4].opcode, OP_IGNORE);
  EXPECT_EQ(v.records[4].operand, 3);
  // The computed jump may still arrive at record 4, where the ignore operand 3 carries it on to
  // record 8.
  EXPECT_TRUE(v.records[4].flags & VMF_JUMP_TARGET);
  EXPECT_EQ(v.records[7].opcode, OP_IGNORE);
}

// A user-interface image of the known build's size whose CRC is forged to
// the build's: the fix-up blanks two ranges when they are closed runs.
std::string ForgedInterface(bool enterTheRange, BytecodeProgram *out) {
  // Instruction positions, counts and data size all have to match the build, hence the long runs
  // of filler.
  BytecodeProgram p;
  p.Proc("vmMain", 32);
  // 0 and 1 differ, so the branch is never taken at run time. Its target inside the first range,
  // 60150 to 60155, is enough to keep that range from being closed.
  if (enterTheRange) p.Const(0), p.Const(1), p.Op(OP_EQ, 60153);
  while (p.Here() < 60150) p.Op(OP_UNDEF);
  // These six records start and end with an empty operand stack, so blanking them leaves the depth
  // of the code around them unchanged.
  p.Local(28), p.Op(OP_LOAD4), p.Op(OP_ARG, 8);   // 60150..60152
  p.Const(124325), p.Op(OP_POP), p.Op(OP_UNDEF);  // 60153..60155
  while (p.Here() < 60438) p.Op(OP_UNDEF);
  p.Const(3), p.Op(OP_ARG, 12);
  while (p.Here() < 60444) p.Op(OP_UNDEF);
  p.Local(44), p.Op(OP_LOAD4), p.Return(), p.EndProc();
  while (p.Here() < 125942) p.Op(OP_UNDEF);
  // Four bytes for the CRC forger to overwrite. They have to be the last of the image, because the
  // forging call addresses them from its end.
  p.Lit("forge", "abcd");
  // The four bytes above count towards the data size, so they are subtracted here.
  p.Bss("rest", 1334788 - 4);
  std::string image = xorm_test::BuildImage(p);
  xorm_test::ForgeCrc(image, image.size() - 4, 0x6E51985F);
  *out = p;
  return image;
}

TEST_F(VmTest, KnownBuildFixUpAppliesOnlyToClosedRanges) {
  BytecodeProgram p;
  WriteModule("ui", ForgedInterface(false, &p));
  vmInstance_t *vm = Create(VM_UI, 1);
  ASSERT_NE(vm, nullptr) << printed;
  // The fix-up depends on this checksum, so without a match the checks below would prove nothing.
  ASSERT_EQ(vm->crc32sum, 0x6E51985Fu);
  // The module is loaded interpreted, where codeBase holds the decoded records; the cast relies on
  // that mode.
  auto *records = (vmDecodedInstr_t *)vm->codeBase;
  EXPECT_EQ(records[60150].opcode, OP_IGNORE);
  EXPECT_EQ(records[60150].operand, 5);
  EXPECT_EQ(records[60438].opcode, OP_IGNORE);
  // The procedure returns its argument after both blanked ranges, so 21 shows that execution
  // passes over them properly.
  EXPECT_EQ(VM_Call(vm, 1, 0, 21), 21);
  VM_Free(vm);

  // With a branch into the first range, neither range is touched.
  WriteModule("ui", ForgedInterface(true, &p));
  vm = Create(VM_UI, 1);
  ASSERT_NE(vm, nullptr) << printed;
  EXPECT_NE(printed.find("known-build fix-up skipped"), std::string::npos) << printed;
  // The module was created anew, so the earlier pointer must not be used any more.
  records = (vmDecodedInstr_t *)vm->codeBase;
  EXPECT_EQ(records[60153].opcode, OP_CONST);
  // Nothing branches into the second range, yet it is kept as well: the fix-up is applied as a
  // whole or not at all.
  EXPECT_EQ(records[60438].opcode, OP_CONST);
}

}  // namespace
}  // namespace vm_test
