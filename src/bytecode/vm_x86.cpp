// The x86-64 compiler's driver: preparing the records, the sizing passes
// until every jump has its size, the writing pass into a mapping of its
// own, the shared routines and trap stubs, and the instruction tables.
//
// Compiled code keeps the operand stack in memory: item i of the current
// procedure lives at [rdi + 4i], addressed by the static depth the verifier
// recorded. Register roles for the whole of a call into the module:
//   rbx dataBase, esi program stack (data offset), rbp dataBase + esi of
//   the current frame, rdi the procedure's operand stack, r11d dataMask,
//   r12 the instruction tables, r13 the system-call bridge, r14d
//   stackBottom, r15 the operand-stack limit.
#include <sys/mman.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bytecode/vm_x86_local.h"
#include "core/core.h"

compilerState_t comp;
compileReport_t vmLastCompile;

namespace {

constexpr int OPSTACK_LIMIT = 2044;

void FreeCompileBuffers() {
  if (comp.instructions) Z_Free(comp.instructions);
  if (comp.instructionOffsets) Z_Free(comp.instructionOffsets);
  comp.instructions = nullptr;
  comp.instructionOffsets = nullptr;
}

// The system-call routine hands the packed words to the bridge.
intptr_t CompiledSystemCall(intptr_t *args, vmInstance_t *vm) { return VM_SystemCall(vm, args); }

void CompiledBlockCopy(uint32_t dst, uint32_t src, int32_t count, vmInstance_t *vm) {
  VM_BlockCopy(vm, dst, src, count);
}

// mov r64, imm64 always in its 10-byte form, for values the sizing passes
// cannot know (addresses inside the mapping).
void EmitMovImm64Fixed(int reg, uint64_t value) {
  emit_byte(0x48 | (reg > 7 ? 1 : 0));
  emit_byte(0xB8 + (reg & 7));
  emit_u64(value);
}

// The sized length: the instruction tables follow the code.
int32_t tablesOffset;

// Instructions control can reach other than from the one before: jump
// targets, and every branch target whatever its depth (the verifier keeps
// jump-target marks only at depth 0 when it derives them).
std::vector<uint8_t> entered;

void MarkEntered() {
  entered.assign((size_t)comp.count + VM_SPARE_RECORDS, 0);
  for (int i = 0; i < comp.count; i++) {
    const vmDecodedInstr_t &ins = comp.instructions[i];
    if (ins.flags & VMF_JUMP_TARGET) entered[(size_t)i] = 1;
    int64_t t = -1;
    if (VM_IsConditionalJump(ins.opcode)) t = ins.operand;
    if (ins.opcode == OP_JUMP && i > 0 && comp.instructions[i - 1].opcode == OP_CONST) {
      t = comp.instructions[i - 1].operand;
    }
    if (t >= 0 && t < comp.count) entered[(size_t)t] = 1;
  }
}

void EmitEntryRoutine() {
  vmInstance_t *vm = comp.vm;
  emit_hex("55 53 56 57 41 54 41 55 41 56 41 57");  // push rbp rbx rsi rdi r12-r15
  emit_mov_rx_imm64(R_EBX, (int64_t)(intptr_t)vm->dataBase);
  EmitMovImm64Fixed(R_R12, comp.code ? (uint64_t)(comp.code + tablesOffset) : 0);
  emit_mov_rx_imm32(R_R11, vm->dataMask);
  emit_mov_rx_imm32(R_R14, vm->stackBottom);
  emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&vm->opStack);
  emit_hex("48 8B 38");  // mov rdi, [rax]
  emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&vm->programStack);
  emit_hex("8B 30");  // mov esi, [rax]
  emit_mov_rx_imm64(R_R13, (int64_t)(intptr_t)&CompiledSystemCall);
  emit_op_mem(0, true, 0, 0x8D, R_R15, R_EDI, OPSTACK_LIMIT);  // lea r15, [rdi + limit]
  emit_call_rel32(comp.entryOffset);
  emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&vm->programStack);
  emit_hex("89 30");                                   // mov [rax], esi
  emit_hex("41 5F 41 5E 41 5D 41 5C 5F 5E 5B 5D C3");  // pop r15-r12 rdi rsi rbx rbp; ret
  emit_align(4);
  comp.entryOffset = comp.length;
}

void EmitCallRoutine() {
  vmInstance_t *vm = comp.vm;
  emit_align(4);
  comp.callRoutine = comp.length;
  emit_hex("85 C0 7C 14");  // test eax, eax; jl +20 (the system-call routine)
  emit_byte(0x3D);          // cmp eax, instructionCount; jae outside code
  emit_u32((uint32_t)comp.count);
  emit_jcc_rel32(0x3, comp.trap[TRAP_OUTSIDE_CODE]);
  // call [r12 + rax*8 + 8*count]: the table of procedure entries
  emit_op_reg_base_index(0, 0xFF, 2, R_R12, R_EAX, 8, 0x7FFFFFFF);
  comp.length -= 4;
  emit_u32((uint32_t)(8 * comp.count));
  emit_byte(0xC3);

  emit_hex("F7 D0");  // not eax: the call number
  comp.syscallEntry = comp.length;
  emit_hex("48 89 E1");              // mov rcx, rsp
  emit_hex("48 83 E4 F0");           // and rsp, -16
  emit_hex("48 81 EC A0 00 00 00");  // sub rsp, 160
  emit_op_mem(0, true, 0, 0x89, R_ECX, R_ESP, 128);
  emit_op_mem(0, true, 0, 0x89, R_ESI, R_ESP, 136);
  emit_op_mem(0, true, 0, 0x89, R_EDI, R_ESP, 144);
  emit_op_mem(0, true, 0, 0x89, R_R11, R_ESP, 152);
  emit_hex("48 89 04 24");  // mov [rsp], rax
  emit_hex("89 45 04");     // mov [rbp + 4], eax: the frame's scratch word, as interpreted
  emit_hex("8D 56 F8");     // lea edx, [rsi - 8]: published for nested calls
  emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&vm->programStack);
  emit_hex("89 10");  // mov [rax], edx
  for (int k = 1; k <= 15; k++) {
    emit_op_mem(0, true, 0, 0x63, R_EAX, R_EBP, 4 + 4 * k);  // movsxd rax, [rbp + 4 + 4k]
    emit_op_mem(0, true, 0, 0x89, R_EAX, R_ESP, 8 * k);
  }
  emit_hex("48 89 E7");  // mov rdi, rsp
  emit_mov_rx_imm64(R_ESI, (int64_t)(intptr_t)vm);
  emit_hex("41 FF D5");  // call r13
  emit_op_mem(0, true, 0, 0x8B, R_ESI, R_ESP, 136);
  emit_op_mem(0, true, 0, 0x8B, R_EDI, R_ESP, 144);
  emit_op_mem(0, true, 0, 0x8B, R_R11, R_ESP, 152);
  emit_op_mem(0, true, 0, 0x8B, R_ESP, R_ESP, 128);
  emit_hex("89 47 04 C3");  // mov [rdi + 4], eax (the low 32 bits only); ret
}

void EmitBlockCopyRoutine() {
  emit_align(4);
  comp.blockCopyRoutine = comp.length;
  emit_hex("55 48 89 E5 48 83 E4 F0");  // push rbp; mov rbp, rsp; and rsp, -16
  emit_hex("57 56 41 53 41 53");        // push rdi, rsi, r11 (twice: alignment)
  emit_hex("89 C7 89 D6 89 CA");        // edi = dst, esi = src, edx = count
  emit_mov_rx_imm64(R_ECX, (int64_t)(intptr_t)comp.vm);
  emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&CompiledBlockCopy);
  emit_hex("FF D0");  // call rax
  emit_hex("41 5B 41 5B 5E 5F");
  emit_hex("48 89 EC 5D C3");  // mov rsp, rbp; pop rbp; ret
}

void EmitTrapStubs() {
  for (int t = 0; t < TRAP_COUNT; t++) {
    emit_align(4);
    comp.trap[t] = comp.length;
    emit_hex("48 83 E4 F0");  // and rsp, -16: engine code wants an aligned stack
    emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&vmTrapTable[t]);
    emit_hex("FF 10 C3");  // call [rax]; ret
  }
}

void RunPass(int pass) {
  comp.pass = pass;
  comp.ip = 0;
  comp.length = 0;
  comp.jumpChanges = 0;
  comp.procStart = -1;
  comp.procLength = 0;
  EmitEntryRoutine();
  VS_Reset();
  while (comp.ip < comp.count) {
    vmDecodedInstr_t *ins = &comp.instructions[comp.ip];
    if (VM_Entered(ins)) {
      // Control arrives from elsewhere: every item in memory, nothing known.
      flush_all_items(0);
      forget_all();
    }
    // After a return or a jump the next instruction may be dead code at any
    // depth: take the verifier's depth (records the rewrites blanked keep
    // their old depth and are skipped).
    int depth = ins->opcode == OP_ENTER ? 0 : ins->opStack / 4;
    if (ins->opcode != OP_IGNORE && vs.depth != depth) {
      flush_all_items(0);
      forget_all();
      for (int k = 1; k < 32; k++) vs.items[k] = {0, 4 * k, ITEM_MEMORY};
      vs.depth = depth;
    }
    comp.instructionOffsets[comp.ip] = comp.length;
    comp.ip++;
    if (ins->opcode >= OP_MAX) {
      Com_Raise(ERROR_FATAL, "VM_CompileX86: bad opcode %02X", ins->opcode);
    }
    VM_CompileInstruction(ins, ins + 1);
    if (rx_mask_bits() || sx_mask_bits()) {
      VM_CompilerError("%s: incorrect register setup, rx_mask=%04x", "VM_Compile", rx_mask_bits());
    }
  }
  VS_Reset();
  EmitCallRoutine();
  EmitBlockCopyRoutine();
  EmitTrapStubs();
  emit_align(8);
}

void MarkShortJumpCandidates() {
  for (int i = 0; i < comp.count; i++) {
    vmDecodedInstr_t &ins = comp.instructions[i];
    int64_t gap = (int64_t)ins.operand - i - 1;
    if (VM_IsConditionalJump(ins.opcode) && gap >= 0 && gap <= 47) ins.flags |= VMF_SHORT_JUMP;
  }
}

// Entry i of the jump table: the code of a jump target; of the call table:
// the code of a procedure entry. Anything else reaches the bad-location
// stub, which realigns the stack before it raises.
void FillTables(byte *code, int32_t length) {
  auto *jumps = (uint64_t *)(code + length);
  uint64_t *calls = jumps + comp.count;
  uint64_t bad = (uint64_t)(code + comp.trap[TRAP_BAD_LOCATION]);
  for (int i = 0; i < comp.count; i++) {
    uint64_t here = (uint64_t)(code + comp.instructionOffsets[i]);
    jumps[i] = (comp.instructions[i].flags & VMF_JUMP_TARGET) ? here : bad;
    calls[i] = comp.instructions[i].opcode == OP_ENTER ? here : bad;
  }
}

}  // namespace

bool VM_Entered(const vmDecodedInstr_t *ins) {
  ptrdiff_t at = ins - comp.instructions;
  return at >= 0 && at < comp.count && entered[(size_t)at];
}

void VM_CompilerError(const char *fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  FreeCompileBuffers();
  Com_Raise(ERROR_DROP, "%s", text);
}

int VM_Compile(vmInstance_t *vm, const byte *image) {
  memset(&comp, 0, sizeof(comp));
  comp.vm = vm;
  comp.count = vm->instructionCount;
  int64_t tables = (int64_t)comp.count * 16;
  if (tables > 0x40000000) return 0;  // leave such a module to the interpreter
  comp.instructions = (vmDecodedInstr_t *)Z_Malloc(comp.count * 8 + 64);
  comp.instructionOffsets = (int32_t *)Z_Malloc(comp.count * 4);
  if (const char *message = VM_PrepareInstructions(vm, image, comp.instructions)) {
    FreeCompileBuffers();
    Com_Print("VM_CompileX86 error: %s\n", message);
    return 0;
  }
  MarkShortJumpCandidates();
  MarkEntered();
  comp.rtChecks = Cvar_IntegerValue("vm_rtChecks");

  int passes = 0;
  RunPass(0), passes++;
  RunPass(1), passes++;
  if (comp.jumpChanges) RunPass(1), passes++;
  do {
    RunPass(2), passes++;
  } while (comp.jumpChanges);
  int32_t length = comp.length;
  tablesOffset = length;

  size_t size = (size_t)length + (size_t)tables;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) Com_Raise(ERROR_FATAL, "VM_CompileX86: mmap failed");
  comp.code = (byte *)map;
  RunPass(2), passes++;
  if (comp.length != length || comp.jumpChanges) {
    munmap(map, size);
    comp.code = nullptr;
    VM_CompilerError("%s: code size changed in the writing pass", "VM_CompileX86");
  }
  FillTables(comp.code, length);

  vmLastCompile.passes = passes;
  vmLastCompile.sizedLength = length;
  vmLastCompile.writtenLength = comp.length;
  vmLastCompile.offsets.assign(comp.instructionOffsets, comp.instructionOffsets + comp.count);
  FreeCompileBuffers();

  if (mprotect(map, size, PROT_READ | PROT_EXEC)) {
    munmap(map, size);
    Com_Print("^3VM_CompileX86: mprotect failed\n");
    return 0;
  }
  vm->codeBase = map;
  vm->codeSize = (int32_t)size;
  vm->codeLength = length;
  vm->destroy = VM_FreeCompiledCode;
  Com_Print("VM file %s compiled to %i bytes of code\n", vm->name, length);
  return 1;
}
