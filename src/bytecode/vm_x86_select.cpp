// Instruction selection of the compiler: each opcode on the operand stack
// in memory. With D the depth before an instruction, the top item is
// [rdi + D], the one below [rdi + D - 4], and a push goes to [rdi + D + 4].
//
// Every access through a module address is tested against the data mask
// (vm_rtChecks bit 8: a trap) or masked with it (bit clear, or a known
// build that needs it), so no access leaves the data segment; the stack
// checks and the target checks of computed calls and jumps are always
// emitted.
#include "bytecode/vm_x86_local.h"
#include "core/core.h"

namespace {

// A short forward jump inside one instruction's code, landed later.
int ShortForward(int opcode) {
  emit_byte(opcode);
  emit_byte(0);
  return comp.length - 1;
}
void Land(int at) {
  if (comp.code) comp.code[at] = (byte)(comp.length - (at + 1));
}

void LoadItem(int reg, int offset) { emit_op_mem(0, false, 0, 0x8B, reg, R_EDI, offset); }
void StoreItem(int reg, int offset) { emit_op_mem(0, false, 0, 0x89, reg, R_EDI, offset); }

// The module address in eax made safe to use at [rbx + rax].
void GuardAddress(vmTrap_t trap) {
  if (comp.vm->forceDataMask || !(comp.rtChecks & RTC_DATA_RANGE)) {
    emit_op_reg(0, false, 0, 0x21, R_R11, R_EAX);  // and eax, r11d
  } else {
    emit_op_reg(0, false, 0, 0x39, R_R11, R_EAX);  // cmp eax, r11d
    emit_jcc_rel32(0x7, comp.trap[trap]);          // ja
  }
}

void AddRdi(int32_t bytes, bool add) {
  if (!bytes) return;
  if (bytes <= 127) {
    emit_hex(add ? "48 83 C7" : "48 83 EF");
    emit_byte(bytes);
  } else {
    emit_hex(add ? "48 81 C7" : "48 81 EF");
    emit_u32((uint32_t)bytes);
  }
}

// The instructions of the procedure after OP_ENTER at index: up to the
// first OP_PUSH directly followed by OP_LEAVE.
int ProcLength(int start) {
  int k = start;
  while (k + 1 < comp.count &&
         !(comp.instructions[k].opcode == OP_PUSH && comp.instructions[k + 1].opcode == OP_LEAVE)) {
    k++;
  }
  return k - start;
}

void Enter(vmDecodedInstr_t *ins) {
  emit_align(4);
  comp.instructionOffsets[comp.ip - 1] = comp.length;
  comp.procStart = comp.ip;
  comp.procLength = ProcLength(comp.ip);
  if (comp.procLength == 0) {
    // OP_ENTER, OP_PUSH, OP_LEAVE: only a return.
    comp.instructionOffsets[comp.ip] = comp.length;
    comp.instructionOffsets[comp.ip + 1] = comp.length;
    comp.ip += 2;
    comp.procStart = -1;
    emit_byte(0xC3);
    return;
  }
  emit_hex("55 56");  // push rbp; push rsi
  if (ins->operand <= 127) {
    emit_hex("83 EE");
    emit_byte(ins->operand);
  } else {
    emit_hex("81 EE");
    emit_u32((uint32_t)ins->operand);
  }
  emit_hex("48 8D 2C 33");                                    // lea rbp, [rbx + rsi]
  emit_hex("44 39 F6");                                       // cmp esi, r14d
  emit_jcc_rel32(0xC, comp.trap[TRAP_PROGRAM_STACK]);         // jl
  emit_op_mem(0, true, 0, 0x8D, R_EAX, R_EDI, ins->opStack);  // lea rax, [rdi + depth]
  emit_hex("4C 39 F8");                                       // cmp rax, r15
  emit_jcc_rel32(0x7, comp.trap[TRAP_OP_STACK]);              // ja
}

void ComputedJump(int depth) {
  LoadItem(R_EAX, depth);
  if (comp.procStart < 0) {
    emit_byte(0x3D);
    emit_u32((uint32_t)comp.count);
    emit_jcc_rel32(0x3, comp.trap[TRAP_OUTSIDE_CODE]);  // jae
  } else {
    emit_op_mem(0, false, 0, 0x8D, R_ECX, R_EAX, -comp.procStart);  // lea ecx, [rax - start]
    emit_hex("81 F9");                                              // cmp ecx, length
    emit_u32((uint32_t)comp.procLength);
    emit_jcc_rel32(0x7, comp.trap[TRAP_BAD_LOCATION]);  // ja
  }
  emit_op_reg_base_index(0, 0xFF, 4, R_R12, R_EAX, 8, 0);  // jmp [r12 + rax*8]
}

void Load(int opcode, int depth) {
  LoadItem(R_EAX, depth);
  GuardAddress(TRAP_DATA_READ);
  if (opcode == OP_LOAD4) {
    emit_op_reg_base_index(0, 0x8B, R_EAX, R_EBX, R_EAX, 1, 0);
  } else {
    emit_op_reg_base_index(0x0F, opcode == OP_LOAD2 ? 0xB7 : 0xB6, R_EAX, R_EBX, R_EAX, 1, 0);
  }
  StoreItem(R_EAX, depth);
}

void Store(int opcode, int depth) {
  LoadItem(R_EAX, depth - 4);
  GuardAddress(TRAP_DATA_WRITE);
  LoadItem(R_ECX, depth);
  if (opcode == OP_STORE2) emit_byte(0x66);
  emit_op_reg_base_index(0, opcode == OP_STORE1 ? 0x88 : 0x89, R_ECX, R_EBX, R_EAX, 1, 0);
}

// Division with the interpreter's results: /0 gives 0 and the dividend as
// remainder; INT_MIN / -1 gives INT_MIN and 0; no fault either way.
void Divide(int opcode, int depth) {
  bool isSigned = opcode == OP_DIVI || opcode == OP_MODI;
  bool quotient = opcode == OP_DIVI || opcode == OP_DIVU;
  LoadItem(R_EAX, depth - 4);
  LoadItem(R_ECX, depth);
  emit_hex("85 C9");  // test ecx, ecx
  int zero = ShortForward(0x74);
  int minusOne = -1;
  if (isSigned) {
    emit_hex("83 F9 FF");  // cmp ecx, -1
    minusOne = ShortForward(0x74);
    emit_hex("99 F7 F9");  // cdq; idiv ecx
  } else {
    emit_hex("31 D2 F7 F1");  // xor edx, edx; div ecx
  }
  StoreItem(quotient ? R_EAX : R_EDX, depth - 4);
  int done = ShortForward(0xEB);
  if (isSigned) {
    Land(minusOne);
    emit_hex(quotient ? "F7 D8" : "31 C0");  // neg eax / xor eax, eax
    StoreItem(R_EAX, depth - 4);
    int done2 = ShortForward(0xEB);
    Land(zero);
    if (quotient) emit_hex("31 C0");
    StoreItem(R_EAX, depth - 4);
    Land(done2);
  } else {
    Land(zero);
    if (quotient) emit_hex("31 C0");
    StoreItem(R_EAX, depth - 4);
  }
  Land(done);
}

void FloatBinary(int opcode, int depth) {
  int op = opcode == OP_ADDF ? 0x58 : opcode == OP_SUBF ? 0x5C : opcode == OP_MULF ? 0x59 : 0x5E;
  emit_op_mem(0xF3, false, 0x0F, 0x10, 0, R_EDI, depth - 4);  // movss xmm0, a
  emit_op_mem(0xF3, false, 0x0F, op, 0, R_EDI, depth);        // op xmm0, b
  emit_op_mem(0xF3, false, 0x0F, 0x11, 0, R_EDI, depth - 4);  // movss a, xmm0
}

void IntegerBinary(int opcode, int depth) {
  switch (opcode) {
    case OP_MULI:
    case OP_MULU:
      LoadItem(R_EAX, depth - 4);
      emit_op_mem(0, false, 0x0F, 0xAF, R_EAX, R_EDI, depth);  // imul eax, b
      StoreItem(R_EAX, depth - 4);
      return;
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
      LoadItem(R_ECX, depth);
      emit_op_mem(0, false, 0, 0xD3,
                  opcode == OP_LSH    ? 4
                  : opcode == OP_RSHI ? 7
                                      : 5,
                  R_EDI,
                  depth - 4);  // shl / sar / shr a, cl (the count's low 5 bits)
      return;
    default: {
      int op = opcode == OP_ADD    ? 0x01
               : opcode == OP_SUB  ? 0x29
               : opcode == OP_BAND ? 0x21
               : opcode == OP_BOR  ? 0x09
                                   : 0x31;
      LoadItem(R_EAX, depth);
      emit_op_mem(0, false, 0, op, R_EAX, R_EDI, depth - 4);
    }
  }
}

void Compare(vmDecodedInstr_t *ins, int depth) {
  int op = ins->opcode;
  if (op >= OP_EQF) {
    emit_op_mem(0xF3, false, 0x0F, 0x10, 0, R_EDI, depth - 4);  // movss xmm0, a
    emit_op_mem(0, false, 0x0F, op == OP_EQF || op == OP_NEF ? 0x2E : 0x2F, 0, R_EDI, depth);
  } else {
    LoadItem(R_EAX, depth - 4);
    emit_op_mem(0, false, 0, 0x3B, R_EAX, R_EDI, depth);  // cmp eax, b
  }
  emit_jump(ins, op, ins->operand);
}

}  // namespace

void VM_CompileInstruction(vmDecodedInstr_t *ins, vmDecodedInstr_t *next) {
  int d = ins->opStack;
  int op = ins->opcode;
  if (VM_IsConditionalJump(op)) return Compare(ins, d);
  switch (op) {
    case OP_UNDEF:
    case OP_IGNORE:
    case OP_POP:
      return;
    case OP_BREAK:
      emit_mov_rx_imm64(R_EAX, (int64_t)(intptr_t)&comp.vm->breakCount);
      emit_hex("FF 00");  // inc dword [rax]
      return;
    case OP_ENTER:
      return Enter(ins);
    case OP_LEAVE:
      emit_hex("5E 5D C3");  // pop rsi; pop rbp; ret
      return;
    case OP_CALL:
      // The return number goes to the frame base as in the interpreter, so
      // both modes leave the same data segment (the return itself uses the
      // host stack and never reads it).
      emit_op_mem(0, false, 0, 0xC7, 0, R_EBP, 0);
      emit_u32((uint32_t)comp.ip);
      LoadItem(R_EAX, d);
      AddRdi(d - 4, true);
      emit_call_rel32(comp.callRoutine);
      AddRdi(d - 4, false);
      return;
    case OP_PUSH:
      if (next->opcode == OP_LEAVE) comp.procStart = -1;
      return;
    case OP_CONST:
      emit_op_mem(0, false, 0, 0xC7, 0, R_EDI, d + 4);
      emit_u32((uint32_t)ins->operand);
      return;
    case OP_LOCAL:
      emit_op_mem(0, false, 0, 0x8D, R_EAX, R_ESI, ins->operand);  // lea eax, [rsi + n]
      StoreItem(R_EAX, d + 4);
      return;
    case OP_JUMP:
      return ComputedJump(d);
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
      return Load(op, d);
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
      return Store(op, d);
    case OP_ARG:
      LoadItem(R_EAX, d);
      emit_op_mem(0, false, 0, 0x89, R_EAX, R_EBP, ins->operand);
      return;
    case OP_BLOCK_COPY:
      LoadItem(R_EAX, d - 4);
      LoadItem(R_EDX, d);
      emit_mov_rx_imm32(R_ECX, ins->operand);
      emit_call_rel32(comp.blockCopyRoutine);
      return;
    case OP_SEX8:
    case OP_SEX16:
      emit_op_mem(0, false, 0x0F, op == OP_SEX8 ? 0xBE : 0xBF, R_EAX, R_EDI, d);
      StoreItem(R_EAX, d);
      return;
    case OP_NEGI:
    case OP_BCOM:
      emit_op_mem(0, false, 0, 0xF7, op == OP_NEGI ? 3 : 2, R_EDI, d);
      return;
    case OP_NEGF:  // the sign bit alone, so -0 stays distinct
      emit_op_mem(0, false, 0, 0x81, 6, R_EDI, d);
      emit_u32(0x80000000u);
      return;
    case OP_DIVI:
    case OP_DIVU:
    case OP_MODI:
    case OP_MODU:
      return Divide(op, d);
    case OP_ADDF:
    case OP_SUBF:
    case OP_MULF:
    case OP_DIVF:
      return FloatBinary(op, d);
    case OP_CVIF:
      emit_op_mem(0xF3, false, 0x0F, 0x2A, 0, R_EDI, d);  // cvtsi2ss xmm0, [item]
      emit_op_mem(0xF3, false, 0x0F, 0x11, 0, R_EDI, d);
      return;
    case OP_CVFI:  // NaN and out of range give 0x80000000
      emit_op_mem(0xF3, false, 0x0F, 0x2C, R_EAX, R_EDI, d);  // cvttss2si eax, [item]
      StoreItem(R_EAX, d);
      return;
    default:
      return IntegerBinary(op, d);
  }
}
