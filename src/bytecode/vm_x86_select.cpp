// Instruction selection: each opcode's machine code over the virtual
// operand stack. An OP_CONST is first offered to the instruction after it
// (constant folding).
//
// Safety rules that hold whatever vm_rtChecks says: an access goes to
// [base + address] without a test only where the compiler proves it inside
// the data segment (a constant address within it) or inside the current
// frame's linkage and arguments; every other module address is tested (bit
// 8: a trap) or masked; the stack checks and the target checks of computed
// calls and jumps are always emitted; a divide never faults.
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

int ProcLength(int start) {
  int k = start;
  while (k + 1 < comp.count &&
         !(comp.instructions[k].opcode == OP_PUSH && comp.instructions[k + 1].opcode == OP_LEAVE)) {
    k++;
  }
  return k - start;
}

int SizeOf(int opcode) {
  switch (opcode) {
    case OP_LOAD1:
    case OP_STORE1:
      return 1;
    case OP_LOAD2:
    case OP_STORE2:
      return 2;
    default:
      return 4;
  }
}

void Enter(vmDecodedInstr_t *ins) {
  emit_align(4);
  comp.instructionOffsets[comp.ip - 1] = comp.length;
  comp.procStart = comp.ip;
  comp.procLength = ProcLength(comp.ip);
  comp.frameSize = ins->operand;
  if (comp.procLength == 0) {  // OP_ENTER, OP_PUSH, OP_LEAVE: only a return
    consume_instructions(2);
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
  emit_hex("48 8D 2C 33");  // lea rbp, [rbx + rsi]
  emit_hex("44 39 F6");     // cmp esi, r14d
  emit_jcc_rel32(0xC, comp.trap[TRAP_PROGRAM_STACK]);
  int t = alloc_rx(0);
  emit_op_mem(0, true, 0, 0x8D, t, R_EDI, ins->opStack);  // lea t, [rdi + depth]
  emit_op_reg(0, true, 0, 0x39, R_R15, t);                // cmp t, r15
  emit_jcc_rel32(0x7, comp.trap[TRAP_OP_STACK]);
  unmask_rx(t);
}

void Leave() {
  flush_all_items(0);
  forget_all();
  dec_opstack();
  if (vs.depth != 0) VM_CompilerError("%s: opStack corrupted on OP_LEAVE", "VM_Compile");
  emit_hex("5E 5D C3");  // pop rsi; pop rbp; ret
}

// The target test of a computed transfer in reg.
void CheckTarget(int reg) {
  if (comp.procStart < 0) {
    emit_op_reg(0, false, 0, 0x81, 7, reg);  // cmp reg, count
    emit_u32((uint32_t)comp.count);
    emit_jcc_rel32(0x3, comp.trap[TRAP_OUTSIDE_CODE]);
    return;
  }
  int t = alloc_rx(0);
  emit_op_mem(0, false, 0, 0x8D, t, reg, -comp.procStart);  // lea t, [reg - start]
  emit_op_reg(0, false, 0, 0x81, 7, t);
  emit_u32((uint32_t)comp.procLength);
  emit_jcc_rel32(0x7, comp.trap[TRAP_BAD_LOCATION]);
  unmask_rx(t);
}

void ComputedJump() {
  int r = load_rx_opstack(0);
  dec_opstack();
  flush_all_items(0);
  forget_all();
  CheckTarget(r);
  emit_op_reg_base_index(0, 0xFF, 4, R_R12, r, 8, 0);  // jmp [r12 + r*8]
  unmask_rx(r);
}

void ComputedCall() {
  int r = load_rx_opstack(LF_FORCED | R_EAX);
  flush_register_items();
  forget_all();
  // The return number at the frame base, as the interpreter keeps it.
  emit_op_mem(0, false, 0, 0xC7, 0, R_EBP, 0);
  emit_u32((uint32_t)comp.ip);
  emit_add_rdi(4 * (vs.depth - 1), true);
  emit_call_rel32(comp.callRoutine);
  emit_add_rdi(4 * (vs.depth - 1), false);
  unmask_rx(r);
}

void Compare(vmDecodedInstr_t *ins) {
  int op = ins->opcode;
  if (op >= OP_EQF) {
    int b = load_sx_opstack(LF_RO);
    dec_opstack();
    int a = load_sx_opstack(LF_RO);
    dec_opstack();
    flush_all_items(0);  // the target sees every item in memory
    emit_op_reg(0, false, 0x0F, op == OP_EQF || op == OP_NEF ? 0x2E : 0x2F, a, b);
    unmask_sx(a);
    unmask_sx(b);
  } else {
    int b = load_rx_opstack(LF_RO);
    dec_opstack();
    int a = load_rx_opstack(LF_RO);
    dec_opstack();
    flush_all_items(0);
    emit_op_reg(0, false, 0, 0x39, b, a);  // cmp a, b
    unmask_rx(a);
    unmask_rx(b);
  }
  emit_jump(ins, op, ins->operand);
}

// A known address that needs no test: a constant inside the segment, or a
// frame offset inside the linkage and arguments of the current frame.
bool KnownAddress(const opstackItem_t &it, int size, regVar_t *var) {
  if (it.kind == ITEM_CONST && it.value >= 0 &&
      (int64_t)it.value + size <= (int64_t)comp.vm->dataMask + 1) {
    *var = {it.value, (uint8_t)R_EBX, (uint8_t)size};
    return true;
  }
  if (it.kind == ITEM_LOCAL && it.value >= 0 && it.value + size <= comp.frameSize + 24) {
    *var = {it.value, (uint8_t)R_EBP, (uint8_t)size};
    return true;
  }
  return false;
}

void EmitLoad(int opcode, bool signExtend, int reg, int base, int index, int32_t disp) {
  if (opcode == OP_LOAD4) {
    if (index < 0) {
      emit_op_mem(0, false, 0, 0x8B, reg, base, disp);
    } else {
      emit_op_reg_base_index(0, 0x8B, reg, base, index, 1, 0);
    }
    return;
  }
  int op = opcode == OP_LOAD1 ? (signExtend ? 0xBE : 0xB6) : (signExtend ? 0xBF : 0xB7);
  if (index < 0) {
    emit_op_mem(0, false, 0x0F, op, reg, base, disp);
  } else {
    emit_op_reg_base_index(0x0F, op, reg, base, index, 1, 0);
  }
}

void Load(vmDecodedInstr_t *ins, vmDecodedInstr_t *next) {
  int op = ins->opcode;
  int size = SizeOf(op);
  bool isFloat = op == OP_LOAD4 && (ins->flags & VMF_FLOAT);
  bool sign = !VM_Entered(next) && ((op == OP_LOAD1 && next->opcode == OP_SEX8) ||
                                    (op == OP_LOAD2 && next->opcode == OP_SEX16));
  regVar_t var;
  opstackItem_t &it = *VS_Item(0);
  if (KnownAddress(it, size, &var)) {
    it = {0, it.offset, ITEM_MEMORY};
    if (isFloat) {
      int s = find_sx_var(var);
      if (s < 0) {
        s = alloc_sx(0);
        emit_op_mem(0xF3, false, 0x0F, 0x10, s, var.base, var.address);
        record_var(vs.sx[s], var);
      }
      store_sx_opstack(s);
      return;
    }
    int r = sign ? -1 : find_rx_var(var);
    if (r < 0) {
      r = alloc_rx(0);
      EmitLoad(op, sign, r, var.base, -1, var.address);
      if (!sign) record_var(vs.rx[r], var);
    }
    if (sign) consume_instructions(1);
    store_rx_opstack(r);
    return;
  }
  int a = load_rx_opstack(0);
  emit_address_check(a, TRAP_DATA_READ);
  if (isFloat) {
    int s = alloc_sx(0);
    emit_byte(0xF3);  // movss s, [rbx + a]
    emit_op_reg_base_index(0x0F, 0x10, s, R_EBX, a, 1, 0);
    unmask_rx(a);
    store_sx_opstack(s);
    return;
  }
  EmitLoad(op, sign, a, R_EBX, a, 0);
  if (sign) consume_instructions(1);
  store_rx_opstack(a);
}

void EmitStore(int size, int value, int base, int index, int32_t disp) {
  if (size == 2) emit_byte(0x66);
  int op = size == 1 ? 0x88 : 0x89;
  if (index < 0) {
    emit_op_mem(0, false, 0, op, value, base, disp);
  } else {
    emit_op_reg_base_index(0, op, value, base, index, 1, 0);
  }
}

void Store(vmDecodedInstr_t *ins) {
  int size = SizeOf(ins->opcode);
  bool isFloat = size == 4 && VS_Item(0)->kind == ITEM_SX;
  int value = isFloat ? load_sx_opstack(LF_RO) : load_rx_opstack(LF_RO);
  dec_opstack();
  regVar_t var;
  opstackItem_t &it = *VS_Item(0);
  if (KnownAddress(it, size, &var)) {
    it = {0, it.offset, ITEM_MEMORY};
    dec_opstack();
    if (isFloat) {
      emit_op_mem(0xF3, false, 0x0F, 0x11, value, var.base, var.address);
      wipe_var_range(var);
      record_var(vs.sx[value], var);
      unmask_sx(value);
      return;
    }
    EmitStore(size, value, var.base, -1, var.address);
    wipe_var_range(var);
    // The register holds what a load of this size would give only for a
    // whole word, or a known constant that fits.
    const regMeta_t &m = vs.rx[value];
    uint32_t limit = size == 1 ? 0xFF : 0xFFFF;
    if (size == 4 || ((m.flags & RF_CONST) && (uint32_t)m.constant <= limit)) {
      record_var(vs.rx[value], var);
    }
    unmask_rx(value);
    return;
  }
  int a = load_rx_opstack(0);
  dec_opstack();
  emit_address_check(a, TRAP_DATA_WRITE);
  if (isFloat) {
    emit_byte(0xF3);
    emit_op_reg_base_index(0x0F, 0x11, value, R_EBX, a, 1, 0);
    unmask_sx(value);
  } else {
    EmitStore(size, value, R_EBX, a, 0);
    unmask_rx(value);
  }
  unmask_rx(a);
  forget_vars();
}

void Arg(vmDecodedInstr_t *ins) {
  wipe_var_range({ins->operand, (uint8_t)R_EBP, 4});
  opstackItem_t &it = *VS_Item(0);
  if (it.kind == ITEM_CONST && it.value != 0) {
    emit_op_mem(0, false, 0, 0xC7, 0, R_EBP, ins->operand);
    emit_u32((uint32_t)it.value);
    it = {0, it.offset, ITEM_MEMORY};
  } else if (it.kind == ITEM_SX) {
    int s = load_sx_opstack(LF_RO);
    emit_op_mem(0xF3, false, 0x0F, 0x11, s, R_EBP, ins->operand);
    unmask_sx(s);
  } else {
    int r = load_rx_opstack(LF_RO);
    emit_op_mem(0, false, 0, 0x89, r, R_EBP, ins->operand);
    unmask_rx(r);
  }
  dec_opstack();
}

// Copies of up to this many bytes are inline: one 16-byte register per
// chunk, and no engine code runs.
constexpr int INLINE_COPY_LIMIT = 16 * SX_COUNT;

// One piece of a copy in reg: a load from the source, or a store to the
// destination, at byte at of them; width 16 (an xmm register), 8, 4, 2 or 1
// bytes. The addresses are rbx + rdx and rbx + rax, or rbx + the constants
// src and dst when those are not negative.
struct copyPlace_t {
  int32_t src, dst;
};

void CopyPiece(int reg, int width, int at, bool store, copyPlace_t place) {
  int known = store ? place.dst : place.src;
  int prefix = width == 16 ? 0xF3 : width == 2 ? 0x66 : 0;
  int escape = width == 16 ? 0x0F : 0;
  int opcode = width == 16  ? (store ? 0x7F : 0x6F)  // movdqu
               : width == 1 ? (store ? 0x88 : 0x8A)
                            : (store ? 0x89 : 0x8B);
  if (known >= 0) {
    emit_op_mem(prefix, width == 8, escape, opcode, reg, R_EBX, known + at);
    return;
  }
  if (prefix) emit_byte(prefix);
  emit_op_reg_base_index(escape, opcode, reg, R_EBX, store ? R_EAX : R_EDX, 1, at, width == 8);
}

// Copies count bytes (1 .. INLINE_COPY_LIMIT) with every piece loaded
// before the first is stored, so overlapping ranges copy as memmove does.
// Pieces of a count that is no multiple of their width overlap at the end.
void EmitCopyPieces(int count, copyPlace_t place) {
  int width = count >= 16 ? 16 : count >= 8 ? 8 : count >= 4 ? 4 : count >= 2 ? 2 : 1;
  int pieces = width == 16 ? (count + 15) / 16 : count > width ? 2 : 1;
  auto reg = [&](int k) { return width == 16 ? k : R_R8 + k; };
  auto at = [&](int k) { return k == pieces - 1 ? count - width : width * k; };
  for (int k = 0; k < pieces; k++) CopyPiece(reg(k), width, at(k), false, place);
  for (int k = 0; k < pieces; k++) CopyPiece(reg(k), width, at(k), true, place);
}

// The copy from the source in edx to the destination in eax, as the
// engine's copy does it: both addresses masked, and nothing changes unless
// both ranges lie inside the segment (the copy then goes from 0 onto
// itself).
void EmitInlineCopy(int count) {
  emit_op_reg(0, false, 0, 0x21, R_R11, R_EAX);  // and eax, r11d
  emit_op_reg(0, false, 0, 0x21, R_R11, R_EDX);  // and edx, r11d
  uint32_t lastStart = (uint32_t)comp.vm->dataMask + 1 - (uint32_t)count;
  emit_hex("45 31 C0");  // xor r8d, r8d
  for (int reg : {R_EAX, R_EDX}) {
    emit_op_reg(0, false, 0, 0x81, 7, reg);  // cmp reg, lastStart
    emit_u32(lastStart);
    emit_op_reg(0, false, 0x0F, 0x47, R_EAX, R_R8);  // cmova eax, r8d
    emit_op_reg(0, false, 0x0F, 0x47, R_EDX, R_R8);  // cmova edx, r8d
  }
  EmitCopyPieces(count, {-1, -1});
}

// Both addresses constants: masked and tested here, the same way.
bool ConstantCopy(vmDecodedInstr_t *ins) {
  const opstackItem_t *src = VS_Item(0), *dst = VS_Item(1);
  int count = ins->operand;
  if (count <= 0 || count > INLINE_COPY_LIMIT || src->kind != ITEM_CONST ||
      dst->kind != ITEM_CONST) {
    return false;
  }
  uint32_t mask = (uint32_t)comp.vm->dataMask;
  uint32_t s = (uint32_t)src->value & mask, d = (uint32_t)dst->value & mask;
  uint64_t end = (uint64_t)mask + 1;
  dec_opstack_discard();
  dec_opstack_discard();
  flush_register_items();
  forget_all();
  if (s + (uint64_t)count <= end && d + (uint64_t)count <= end) {
    EmitCopyPieces(count, {(int32_t)s, (int32_t)d});
  }
  return true;
}

void BlockCopy(vmDecodedInstr_t *ins) {
  if (ConstantCopy(ins)) return;
  int src = load_rx_opstack(LF_FORCED | R_EDX);
  dec_opstack();
  int dst = load_rx_opstack(LF_FORCED | R_EAX);
  dec_opstack();
  int count = alloc_rx(LF_FORCED | R_ECX);
  // The copy may call engine code, which may change every scratch register;
  // the inline one uses the scratch registers freely.
  flush_register_items();
  forget_all();
  if (ins->operand > 0 && ins->operand <= INLINE_COPY_LIMIT) {
    EmitInlineCopy(ins->operand);
  } else if (ins->operand > 0) {
    emit_mov_rx_imm32(R_ECX, ins->operand);
    emit_call_rel32(comp.blockCopyRoutine);
  }
  unmask_rx(count);
  unmask_rx(dst);
  unmask_rx(src);
}

// Division with the interpreter's results: /0 gives 0 and the dividend as
// remainder; INT_MIN / -1 gives INT_MIN and 0; nothing faults.
void Divide(int opcode) {
  bool isSigned = opcode == OP_DIVI || opcode == OP_MODI;
  bool quotient = opcode == OP_DIVI || opcode == OP_DIVU;
  int a = load_rx_opstack(LF_BELOW | LF_FORCED | R_EAX);
  int high = alloc_rx(LF_FORCED | R_EDX);
  int b = load_rx_opstack(LF_RO);
  if (b == R_EAX || b == R_EDX) {
    VM_CompilerError("%s: incorrect register setup, rx_mask=%04x", "VM_Compile", rx_mask_bits());
  }
  dec_opstack();
  emit_op_reg(0, false, 0, 0x85, b, b);  // test b, b
  int zero = ShortForward(0x74);
  int minusOne = -1;
  if (isSigned) {
    emit_op_reg(0, false, 0, 0x83, 7, b);  // cmp b, -1
    emit_byte(0xFF);
    minusOne = ShortForward(0x74);
    emit_byte(0x99);                       // cdq
    emit_op_reg(0, false, 0, 0xF7, 7, b);  // idiv b
  } else {
    emit_hex("31 D2");
    emit_op_reg(0, false, 0, 0xF7, 6, b);  // div b
  }
  int done = ShortForward(0xEB);
  int done2 = -1;
  if (isSigned) {
    Land(minusOne);
    emit_hex(quotient ? "F7 D8" : "31 D2");  // neg eax / xor edx, edx
    done2 = ShortForward(0xEB);
  }
  Land(zero);
  emit_hex(quotient ? "31 C0" : "89 C2");  // xor eax, eax / mov edx, eax
  Land(done);
  if (done2 >= 0) Land(done2);
  unmask_rx(b);
  if (quotient) {
    unmask_rx(high);
    store_rx_opstack(a);
  } else {
    unmask_rx(a);
    store_rx_opstack(high);
  }
}

void Shift(int opcode) {
  int count = load_rx_opstack(LF_FORCED | R_ECX | LF_RO);
  dec_opstack();
  int a = load_rx_opstack(0);
  emit_op_reg(0, false, 0, 0xD3, opcode == OP_LSH ? 4 : opcode == OP_RSHI ? 7 : 5, a);
  unmask_rx(count);
  store_rx_opstack(a);
}

void IntegerBinary(int opcode) {
  int b = load_rx_opstack(LF_RO);
  dec_opstack();
  int a = load_rx_opstack(0);
  if (opcode == OP_MULI || opcode == OP_MULU) {
    emit_op_reg(0, false, 0x0F, 0xAF, a, b);  // imul a, b
  } else {
    int op = opcode == OP_ADD    ? 0x01
             : opcode == OP_SUB  ? 0x29
             : opcode == OP_BAND ? 0x21
             : opcode == OP_BOR  ? 0x09
                                 : 0x31;
    emit_op_reg(0, false, 0, op, b, a);
  }
  unmask_rx(b);
  store_rx_opstack(a);
}

void FloatBinary(int opcode) {
  int op = opcode == OP_ADDF ? 0x58 : opcode == OP_SUBF ? 0x5C : opcode == OP_MULF ? 0x59 : 0x5E;
  int b = load_sx_opstack(LF_RO);
  dec_opstack();
  int a = load_sx_opstack(0);
  emit_op_reg(0xF3, false, 0x0F, op, a, b);  // the scalar forms
  unmask_sx(b);
  store_sx_opstack(a);
}

void Unary(int opcode) {
  int r = load_rx_opstack(0);
  switch (opcode) {
    case OP_SEX8:
      emit_op_reg(0, false, 0x0F, 0xBE, r, r);
      break;
    case OP_SEX16:
      emit_op_reg(0, false, 0x0F, 0xBF, r, r);
      break;
    case OP_NEGI:
      emit_op_reg(0, false, 0, 0xF7, 3, r);
      break;
    case OP_BCOM:
      emit_op_reg(0, false, 0, 0xF7, 2, r);
      break;
    default:  // OP_NEGF: the sign bit alone, so -0 and NaN signs flip too
      emit_op_reg(0, false, 0, 0x81, 6, r);
      emit_u32(0x80000000u);
  }
  store_rx_opstack(r);
}

}  // namespace

void consume_instructions(int count) {
  for (int k = 0; k < count && comp.ip < comp.count; k++) {
    comp.instructionOffsets[comp.ip++] = comp.length;
  }
}

void emit_address_check(int reg, vmTrap_t trap) {
  if (comp.vm->forceDataMask || !(comp.rtChecks & RTC_DATA_RANGE)) {
    emit_op_reg(0, false, 0, 0x21, R_R11, reg);  // and reg, r11d
  } else {
    emit_op_reg(0, false, 0, 0x39, R_R11, reg);  // cmp reg, r11d
    emit_jcc_rel32(0x7, comp.trap[trap]);
  }
}

void VM_CompileInstruction(vmDecodedInstr_t *ins, vmDecodedInstr_t *next) {
  int op = ins->opcode;
  if (VM_IsConditionalJump(op)) return Compare(ins);
  switch (op) {
    case OP_UNDEF:
    case OP_IGNORE:
      return;
    case OP_BREAK:
      emit_mov_rx_imm64(R_R11, (int64_t)(intptr_t)&comp.vm->breakCount);
      emit_hex("41 FF 03");  // inc dword [r11]
      emit_mov_rx_imm32(R_R11, comp.vm->dataMask);
      return;
    case OP_ENTER:
      return Enter(ins);
    case OP_LEAVE:
      return Leave();
    case OP_CALL:
      return ComputedCall();
    case OP_PUSH:
      inc_opstack();
      if (next->opcode == OP_LEAVE) comp.procStart = -1;
      return;
    case OP_POP:
      return dec_opstack_discard();
    case OP_CONST:
      if (fold_const(ins, next)) return;
      inc_opstack();
      return store_item_opstack(ins);
    case OP_LOCAL:
      inc_opstack();
      return store_item_opstack(ins);
    case OP_JUMP:
      return ComputedJump();
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
      return Load(ins, next);
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
      return Store(ins);
    case OP_ARG:
      return Arg(ins);
    case OP_BLOCK_COPY:
      return BlockCopy(ins);
    case OP_SEX8:
    case OP_SEX16:
    case OP_NEGI:
    case OP_BCOM:
    case OP_NEGF:
      return Unary(op);
    case OP_DIVI:
    case OP_DIVU:
    case OP_MODI:
    case OP_MODU:
      return Divide(op);
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
      return Shift(op);
    case OP_ADDF:
    case OP_SUBF:
    case OP_MULF:
    case OP_DIVF:
      return FloatBinary(op);
    case OP_CVIF: {
      int t = alloc_sx(0);
      int r = load_rx_opstack(LF_RO);
      // cvtsi2ss keeps the register's upper lanes: clearing it first frees
      // the result from whatever last wrote the register.
      emit_op_reg(0, false, 0x0F, 0x57, t, t);     // xorps t, t
      emit_op_reg(0xF3, false, 0x0F, 0x2A, t, r);  // cvtsi2ss t, r
      unmask_rx(r);
      return store_sx_opstack(t);
    }
    case OP_CVFI: {  // NaN and out of range give 0x80000000
      int r = alloc_rx(0);
      int s = load_sx_opstack(LF_RO);
      emit_op_reg(0xF3, false, 0x0F, 0x2C, r, s);  // cvttss2si r, s
      unmask_sx(s);
      return store_rx_opstack(r);
    }
    default:
      return IntegerBinary(op);
  }
}
