// The x86-64 compiler: its emitters' bytes, the passes and the layout of
// the code, the mapping, the traps and the checks after a call.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "bytecode/vm_fixture.h"
#include "bytecode/vm_x86_local.h"

namespace vm_test {
namespace {

// What the emitter call writes, as bytes.
std::vector<uint8_t> Emitted(const std::function<void()> &emit) {
  // The bytes are copied out on return, so reusing one static buffer is fine, but it is never
  // cleared: bytes the callback skips over are left from earlier calls. Emitters under test must
  // stay within 256 bytes, counted from wherever the callback sets comp.length.
  static byte buffer[256];
  // Zeroing comp gives the callback a compiler at pass 0 with length 0 and no arrays. Fields a
  // test needs must therefore be set inside the callback, since anything set before the call is
  // wiped here.
  memset(&comp, 0, sizeof(comp));
  comp.code = buffer;
  emit();
  return std::vector<uint8_t>(buffer, buffer + comp.length);
}

// The bytes disassembled by objdump, instructions joined by "; ".
std::string Disassemble(const std::vector<uint8_t> &bytes) {
  char path[] = "/tmp/xorm_emit_XXXXXX";
  int fd = mkstemp(path);
  // The returned "<io>" matches no expected instruction text, so a failure to write the temporary
  // file shows up as a failed comparison.
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) return "<io>";
  close(fd);
  std::string command =
      std::string("objdump -D -b binary -m i386:x86-64 -M intel --no-show-raw-insn ") + path;
  FILE *pipe = popen(command.c_str(), "r");
  std::string out;
  char line[512];
  // objdump prints a header before the code. A raw binary is shown as one .data section, so
  // instructions are taken only after the line carrying that label.
  bool body = false;
  while (pipe && fgets(line, sizeof(line), pipe)) {
    std::string text(line);
    if (text.find("<.data>:") != std::string::npos) {
      body = true;
      continue;
    }
    // With the raw bytes suppressed, an instruction line is an offset, a tab and the text.
    // Splitting that text into words and joining them with single spaces removes objdump's column
    // padding, so "mov    eax,0x7" compares as "mov eax,0x7".
    size_t tab = text.find('\t');
    if (!body || tab == std::string::npos) continue;
    std::istringstream words(text.substr(tab + 1));
    std::string word, instruction;
    while (words >> word) instruction += (instruction.empty() ? "" : " ") + word;
    out += (out.empty() ? "" : "; ") + instruction;
  }
  if (pipe) pclose(pipe);
  unlink(path);
  return out;
}

// The rows cover the operands that x86-64 encodes specially. Zero becomes an xor, a value that
// fits 32 unsigned bits uses the zero-extending 32-bit mov, -5 a sign-extended immediate, and
// 0x123456789 needs the full movabs. A base of rbp or r13 has no form without a displacement, and
// rsp or r12 needs an index byte. As rsp cannot be an index, the row with R_ESP as index expects
// base and index exchanged, which changes nothing at scale 1.
TEST(CompilerEmitTest, EmittersWriteTheFormsTheyName) {
  struct Row {
    std::function<void()> emit;
    const char *text;
  } rows[] = {
      {[] { emit_mov_rx_imm64(R_EAX, 0); }, "xor eax,eax"},
      {[] { emit_mov_rx_imm64(R_ECX, 0xFFFFFFFFll); }, "mov ecx,0xffffffff"},
      {[] { emit_mov_rx_imm64(R_EDX, -5); }, "mov rdx,0xfffffffffffffffb"},
      {[] { emit_mov_rx_imm64(R_R9, 0x123456789ll); }, "movabs r9,0x123456789"},
      {[] { emit_mov_rx_imm32(R_R11, 7); }, "mov r11d,0x7"},
      {[] { emit_mov_rx_imm32(R_R8, 0); }, "xor r8d,r8d"},
      {[] { emit_op_mem(0, false, 0, 0x8B, R_EAX, R_EBP, 0); }, "mov eax,DWORD PTR [rbp+0x0]"},
      {[] { emit_op_mem(0, false, 0, 0x8B, R_EAX, R_R13, 0); }, "mov eax,DWORD PTR [r13+0x0]"},
      {[] { emit_op_mem(0, false, 0, 0x8B, R_EAX, R_ESP, 0); }, "mov eax,DWORD PTR [rsp]"},
      {[] { emit_op_mem(0, false, 0, 0x8B, R_ECX, R_R12, 8); }, "mov ecx,DWORD PTR [r12+0x8]"},
      {[] { emit_op_mem(0, false, 0, 0x8B, R_EAX, R_EDI, 200); }, "mov eax,DWORD PTR [rdi+0xc8]"},
      {[] { emit_op_mem(0, false, 0, 0x8B, R_EAX, R_EDI, -128); }, "mov eax,DWORD PTR [rdi-0x80]"},
      {[] { emit_op_mem(0, true, 0, 0x8D, R_R15, R_EDI, 2044); }, "lea r15,[rdi+0x7fc]"},
      {[] { emit_op_reg_base_index(0, 0x8B, R_EAX, R_EBX, R_EAX, 1, 0); },
       "mov eax,DWORD PTR [rbx+rax*1]"},
      {[] { emit_op_reg_base_index(0, 0xFF, 4, R_R12, R_EAX, 8, 0); }, "jmp QWORD PTR [r12+rax*8]"},
      {[] { emit_op_reg_base_index(0, 0x8B, R_EAX, R_R13, R_ECX, 4, 0); },
       "mov eax,DWORD PTR [r13+rcx*4+0x0]"},
      {[] { emit_op_reg_base_index(0, 0x8B, R_EAX, R_EBX, R_ESP, 1, 16); },
       "mov eax,DWORD PTR [rsp+rbx*1+0x10]"},
      {[] { emit_op_reg_base_index(0x0F, 0xB6, R_R9, R_EBX, R_R10, 2, 300); },
       "movzx r9d,BYTE PTR [rbx+r10*2+0x12c]"},
      {[] { emit_hex("48 63 04 96"); }, "movsxd rax,DWORD PTR [rsi+rdx*4]"},
  };
  for (const Row &row : rows) EXPECT_EQ(Disassemble(Emitted(row.emit)), row.text);
}

// A displacement counts from the end of the jump, while the rows give the distance from its start.
// A two-byte jump therefore reaches 129 - 2 = 127 and -126 - 2 = -128; one further needs the long
// form, 130 - 5 = 125 (0x7D) for OP_JUMP and 130 - 6 = 124 (0x7C) for a conditional one. In a
// guarded pair both jumps are counted: OP_NEF at 20 gives 20 - 2 = 0x12 for the parity jump and 20
// - 4 = 0x10 for the second.
TEST(CompilerEmitTest, JumpsTakeTheShortFormUpToItsLimits) {
  struct Row {
    int opcode;
    int32_t distance;  // from the jump's start to the target
    std::vector<uint8_t> bytes;
  } rows[] = {
      {OP_JUMP, 129, {0xEB, 0x7F}},
      {OP_JUMP, 130, {0xE9, 0x7D, 0, 0, 0}},
      {OP_JUMP, -126, {0xEB, 0x80}},
      {OP_JUMP, -127, {0xE9, 0x7C, 0xFF, 0xFF, 0xFF}},
      {OP_LTI, 129, {0x7C, 0x7F}},
      {OP_GEU, 130, {0x0F, 0x83, 0x7C, 0, 0, 0}},
      // Unordered compares do not jump: a parity guard first.
      {OP_EQF, 20, {0x7A, 0x02, 0x74, 0x10}},
      {OP_LTF, 300, {0x7A, 0x06, 0x0F, 0x82, 0x24, 0x01, 0, 0}},
      // OP_NEF jumps when unordered too, as the interpreter does.
      {OP_NEF, 20, {0x7A, 0x12, 0x75, 0x10}},
      {OP_NEF, 300, {0x0F, 0x8A, 0x26, 0x01, 0, 0, 0x0F, 0x85, 0x20, 0x01, 0, 0}},
  };
  for (const Row &row : rows) {
    int32_t offsets[2] = {0, 0};
    vmDecodedInstr_t ins{};
    std::vector<uint8_t> bytes = Emitted([&] {
      comp.instructionOffsets = offsets;
      comp.pass = 1;
      comp.ip = 1;
      // Starting at offset 200 leaves room for targets behind the jump, such as 200 - 127 = 73,
      // and still leaves 56 bytes of the buffer for the jump itself.
      comp.length = 200;
      // The jump goes to instruction 0, whose code offset is planted by hand so that the distance
      // is exactly the row's.
      offsets[0] = 200 + row.distance;
      emit_jump(&ins, row.opcode, 0);
    });
    // Emitted returns everything below comp.length, including the 200 bytes this jump never wrote;
    // they must go before the comparison.
    bytes.erase(bytes.begin(), bytes.begin() + 200);
    EXPECT_EQ(bytes, row.bytes) << vmOpcodes[row.opcode].name << " " << row.distance;
  }
}

// The faults are a character that is no hex digit, rsp as an index at scale 4, where exchanging it
// with the base would change the address, and an opcode that is not a jump. Each must surface
// through Drop with its exact message.
TEST_F(VmTest, CompilerBookkeepingFaultsAreDropErrorsNamingTheirRoutine) {
  EXPECT_EQ(Drop([] { Emitted([] { emit_hex("48 6X"); }); }), "Hex: bad char 'X'");
  EXPECT_EQ(Drop([] { Emitted([] { emit_op_reg_base_index(0, 0x8B, 0, R_EBX, R_ESP, 4, 0); }); }),
            "emit_op_reg_base_index: incorrect index register");
  vmDecodedInstr_t ins{};
  // The error frees the compiler's arrays: give it zone ones.
  EXPECT_EQ(Drop([&] {
              Emitted([&] {
                // This has to happen inside the callback: Emitted zeroes comp first, so a pointer
                // stored earlier would be lost before the error path could free it.
                comp.instructionOffsets = (int32_t *)Z_Malloc(4);
                emit_jump(&ins, OP_ADD, 0);
              });
            }),
            "VM_CompileX86 error: bad jump size\n");
}

// A module with an empty procedure, a loop long enough for long jumps and
// a call of each.
BytecodeProgram Layout() {
  // The condition is tested after the body, so vmMain(0, n) counts up from 0 and returns n for n
  // of at least 1, but 1 for n = 0. The counter sits at frame offset 8, where an argument to a
  // callee would go; it survives the call of "empty" because that call passes none.
  BytecodeProgram p;
  p.Proc("vmMain", 16);
  p.Const(0), p.Op(OP_ARG, 8);  // the counter lives in the outgoing word
  p.Bind("loop");
  // The address is pushed twice, once for the store that ends the statement and once for the load
  // that feeds the addition.
  p.Local(8), p.Local(8), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  for (int k = 0; k < 40; k++) p.Const(k), p.Op(OP_POP);  // a long body
  p.Local(8), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "loop");
  p.Call("empty");
  p.Op(OP_POP);
  p.Local(8), p.Op(OP_LOAD4), p.Return();
  p.EndProc();
  p.Proc("empty", 8);
  p.EndProc();
  p.Word("pad", 0);
  return p;
}

// False also when no mapping contains the address. A range in the maps file includes its start and
// excludes its end.
bool MappedReadExecuteOnly(const void *address) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  uintptr_t at = (uintptr_t)address;
  while (std::getline(maps, line)) {
    unsigned long from, to;
    char perms[5] = {};
    // The permissions field has four characters, such as "r-xp". The last tells private from
    // shared mappings, so the comparison below takes the first three.
    if (sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    if (at >= from && at < to) return std::string(perms, 3) == "r-x";
  }
  return false;
}

TEST_F(VmTest, CompiledCodeConvergesAlignedAndReadExecuteOnly) {
  BytecodeProgram p = Layout();
  vmInstance_t *vm = Load(p, 2);
  ASSERT_NE(vm, nullptr) << printed;
  ASSERT_EQ(vm->compiled, 1);
  EXPECT_NE(printed.find("VM file ozgame compiled to " + std::to_string(vm->codeLength) +
                         " bytes of code\n"),
            std::string::npos)
      << printed;
  EXPECT_GE(vmLastCompile.passes, 4);
  // Jump displacements and the size of the mapping come from the sizing passes, so the writing
  // pass must produce exactly the same length; a difference would send jumps to the wrong place.
  EXPECT_EQ(vmLastCompile.writtenLength, vmLastCompile.sizedLength);
  EXPECT_EQ(vm->codeLength % 8, 0);
  EXPECT_EQ(vm->codeSize, vm->codeLength + 16 * vm->instructionCount);
  const auto *code = (const byte *)vm->codeBase;
  // The offsets are indexed by instruction number. Instruction 0 begins vmMain, and the label
  // gives the first instruction of "empty", so this checks the alignment of both procedure
  // entries.
  for (int at : {0, p.LabelAt("empty")}) EXPECT_EQ(vmLastCompile.offsets[(size_t)at] % 4, 0);
  EXPECT_EQ(code[vmLastCompile.offsets[(size_t)p.LabelAt("empty")]], 0xC3);  // a lone ret
  EXPECT_TRUE(MappedReadExecuteOnly(vm->codeBase));
  EXPECT_EQ(VM_Call(vm, 1, 0, 5), 5);
  PrintCapture capture;
  Cmd_ExecuteLine("vminfo");
  EXPECT_NE(capture.Stop().find("ozgame : compiled on load\n    code length : "),
            std::string::npos);
}

// vmMain(0, address, value) stores, (1, address) loads.
BytecodeProgram Access() {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.LocalCommand(), p.Op(OP_LOAD4), p.Const(1), p.Branch(OP_EQ, "load");
  p.Arg(0), p.Arg(1), p.Op(OP_STORE4), p.Const(0), p.Return();
  p.Bind("load");
  p.Arg(0), p.Op(OP_LOAD4), p.Return();
  p.EndProc();
  p.Word("pad", 0);
  return p;
}

// The two settings differ in the bit worth 8 (15 against 7), which decides whether an access
// outside the segment raises an error or is masked back into it.
TEST_F(VmTest, DataAccessesOutsideTheSegmentTrapOrWrap) {
  Cvar_SetString("vm_rtChecks", "15");
  vmInstance_t *vm = Load(Access(), 2);
  ASSERT_NE(vm, nullptr);
  // dataMask is the segment size less one, so this address is four bytes past the end and masks to
  // 4. With a mask of 0xFFFF it would be 0x10004, and 0x10004 & 0xFFFF = 4, which is why the
  // wrapped store is read back from address 4 below.
  int32_t outside = vm->dataMask + 5;
  EXPECT_EQ(Drop([&] { VM_Call(vm, 2, 0, outside, 1); }),
            "program tried to write out of data segment");
  // The trap left VM_Call by an error instead of a return, so the instance is thrown away and the
  // next access gets a freshly loaded one.
  ForceUnload(vm);
  vm = Load(Access(), 2);
  EXPECT_EQ(Drop([&] { VM_Call(vm, 1, 1, -1); }), "program tried to read out of data segment");
  ForceUnload(vm);
  // With the range bit clear the same access wraps, as interpreted.
  Cvar_SetString("vm_rtChecks", "7");
  vm = Load(Access(), 2);
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(VM_Call(vm, 2, 0, outside, 0x1234), 0);
  EXPECT_EQ(VM_Call(vm, 1, 1, 4), 0x1234);
  VM_Free(vm);
}

// Copies of every size the compiled code copies in its own registers, and
// beyond, against the interpreter: the same data segment after copies that
// stay apart, overlap either way by less than a piece, start at the last
// address that fits or one past it, come with addresses that wrap, or are
// constants. The segment lies between guard pages, so no byte outside it
// may be touched.
TEST_F(VmTest, CompiledBlockCopiesChangeWhatInterpretedOnesChange) {
  // The sizes sit on and around powers of two and the multiple of 32 at 96, where a copy made in
  // pieces changes its number of pieces or the size of its tail.
  for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 95, 96, 97, 200}) {
    SCOPED_TRACE(count);
    BytecodeProgram p;
    p.Proc("vmMain", 8);
    p.Arg(0), p.Arg(1), p.Op(OP_BLOCK_COPY, count);  // destination, source
    // Constant addresses, overlapping either way.
    p.ConstAddress("text", 3), p.ConstAddress("text"), p.Op(OP_BLOCK_COPY, count);
    p.ConstAddress("text", 200), p.ConstAddress("text", 205), p.Op(OP_BLOCK_COPY, count);
    p.Const(0), p.Return();
    p.EndProc();
    std::string text(600, 0);
    // The values run from 1 to 251 and repeat only after 251 bytes, more than the longest copy of
    // 200. No byte is zero, so a copy that is shifted, cut short or done in the wrong direction
    // leaves a visible difference.
    for (size_t i = 0; i < text.size(); i++) text[i] = char(1 + i * 7 % 251);
    p.Lit("text", text);
    int32_t at = p.Address("text");
    ModeRun runs[2];
    vm_guardPagesForTests = true;
    // Mode 1 interprets and mode 2 compiles; the same program and calls go through both, and
    // runs[mode - 1] keeps the results apart.
    for (int mode : {1, 2}) {
      vmInstance_t *vm = Load(p, mode);
      ASSERT_NE(vm, nullptr) << printed;
      // One past the last address, so end - count is the highest start at which a copy fits.
      // Adding a multiple of end leaves the masked address unchanged: at + 3 * end means at again.
      int32_t end = vm->dataMask + 1;
      // The segment's end holds the program stack: only read there.
      CallList calls = {{0, at + 300, at},
                        {0, at + 1, at},
                        {0, at + 5, at + 3},
                        {0, at, at + 9},
                        {0, at + 2, at + 17},
                        {0, at + 50, end - count},
                        {0, end - count + 1, at},
                        {0, at + 90, end - count + 1},
                        {0, at + 3 * end, at + 40 + end},
                        {0, at + 7, at + 7}};
      runs[mode - 1] = RecordRun(vm, calls);
      Hunk_Clear();
    }
    vm_guardPagesForTests = false;
    EXPECT_TRUE(runs[0].data == runs[1].data);
  }
}

TEST_F(VmTest, DamagedOperandStackGuardIsFoundAfterTheCall) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Syscall(5), p.Return();
  p.EndProc();
  vmInstance_t *vm = Load(p, 2);
  ASSERT_NE(vm, nullptr);
  // The hook runs while compiled code is waiting for its system call and overwrites the word at
  // the bottom of the operand stack. The module still returns normally, and the damage is reported
  // once control is back in VM_CallCompiled.
  Syscalls::hook = [](intptr_t *) -> intptr_t {
    *(uint32_t *)Syscalls::vm->opStack = 0;
    return 0;
  };
  EXPECT_EQ(Drop([&] { VM_Call(vm, 0, 0); }),
            "VM_CallCompiled(ozgame): opStack corrupted in compiled code");
}

// The hook is reached at two depths, from vmMain and from the procedure it calls, as a
// misalignment may appear at only one of them. The module returns the sum of the two remainders;
// neither can be negative, so 0 means both were 0.
TEST_F(VmTest, SystemCallsFromCompiledCodeSeeAnAlignedStack) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Syscall(5), p.Call("inner"), p.Op(OP_ADD), p.Return();
  p.EndProc();
  p.Proc("inner", 8);
  p.Syscall(5), p.Return();
  p.EndProc();
  vmInstance_t *vm = Load(p, 2);
  ASSERT_NE(vm, nullptr);
  Syscalls::hook = [](intptr_t *) -> intptr_t {
    // In the x86-64 System V convention the stack is 16-byte aligned at the call; the return
    // address and the saved rbp then take 16 bytes, so an aligned caller gives a frame address
    // divisible by 16.
    return (intptr_t)((uintptr_t)__builtin_frame_address(0) % 16);
  };
  EXPECT_EQ(VM_Call(vm, 0, 0), 0);
  EXPECT_EQ(Syscalls::log.size(), 2u);
}

TEST_F(VmTest, BreaksCountAndUndefinedInstructionsDoNothing) {
  BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Op(OP_BREAK), p.Op(OP_UNDEF), p.Op(OP_BREAK), p.Const(3), p.Return();
  p.EndProc();
  for (int mode : {1, 2}) {
    vmInstance_t *vm = Load(p, mode);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0, 0), 3);
    EXPECT_EQ(VM_Call(vm, 0, 0), 3);
    // Two OP_BREAKs in each of two calls make 4; OP_UNDEF adds nothing. The instance is loaded
    // anew for each mode, so the count starts over.
    EXPECT_EQ(vm->breakCount, 4);
    VM_Free(vm);
  }
}

// The read below the segment happens in the death test's child process, so the instance stays
// usable here afterwards. If no guard page stopped the read, the child would reach exit(0), which
// does not count as a death, and the test would fail.
TEST_F(VmTest, GuardPagesSurroundTheDataSegmentInTests) {
  vm_guardPagesForTests = true;
  vmInstance_t *vm = Load(Access(), 2);
  ASSERT_NE(vm, nullptr);
  // (The sanitizers turn the fault into their own exit status.)
  EXPECT_DEATH(
      {
        volatile byte *below = vm->dataBase - 1;
        (void)*below;
        exit(0);
      },
      "");
  // Masked accesses at both ends stay inside.
  EXPECT_EQ(VM_Call(vm, 2, 0, -1, 7), 0);
  // Getting 7 back shows that the store and the load bring the address -1 to the same place inside
  // the segment.
  EXPECT_EQ(VM_Call(vm, 1, 1, -1), 7);
  VM_Free(vm);
  vm_guardPagesForTests = false;
}

}  // namespace
}  // namespace vm_test
