// Constant folding: an OP_CONST offered to the instruction after it
// becomes an immediate operand, a direct call or jump, a system call with
// its number in a register, or an inline SSE instruction for the square
// root, floor and ceiling calls of the game modules. It never folds into
// an instruction that control can reach other than from the constant.
#include "bytecode/vm_x86_local.h"
#include "core/core.h"

namespace {

bool Entered(const vmDecodedInstr_t *ins) { return VM_Entered(ins); }

bool FitsByte(int32_t v) { return v >= -128 && v <= 127; }

// op r32, imm with the 83 / 81 forms (sub-opcode ext).
void EmitImmediate(int ext, int reg, int32_t v) {
  if (FitsByte(v)) {
    emit_op_reg(0, false, 0, 0x83, ext, reg);
    emit_byte(v & 0xFF);
  } else {
    emit_op_reg(0, false, 0, 0x81, ext, reg);
    emit_u32((uint32_t)v);
  }
}

// The call's slot (the constant's) gets the value.
void PushCallSlot() {
  inc_opstack();
  VS_Item(0)->kind = ITEM_MEMORY;
}

// sqrtss or roundss on the first argument word of the call.
void InlineMath(int32_t v) {
  PushCallSlot();
  int s = alloc_sx(0);
  // Both keep the register's upper lanes: clearing it first frees the
  // result from whatever last wrote the register.
  emit_op_reg(0, false, 0x0F, 0x57, s, s);  // xorps s, s
  if (v == -107) {
    emit_op_mem(0xF3, false, 0x0F, 0x51, s, R_EBP, 8);  // sqrtss s, [rbp + 8]
  } else {
    bool floor = v == -111 || v == -108;
    emit_hex("66 0F 3A 0A");  // roundss s, [rbp + 8], mode
    emit_modrm_disp(s, R_EBP, 8);
    emit_byte(floor ? 1 : 2);
  }
  store_sx_opstack(s);
}

bool HasRound() { return cpuFeatureBits & 32; }

bool InlinedCall(int32_t v) {
  if (v == -107) return true;
  if (!HasRound()) return false;
  if (comp.vm->index == VM_GAME) return v == -111 || v == -112;
  return v == -108 || v == -109;
}

void DirectCall(int32_t v) {
  PushCallSlot();
  flush_register_items();
  forget_all();
  emit_op_mem(0, false, 0, 0xC7, 0, R_EBP, 0);  // the return number, as interpreted
  emit_u32((uint32_t)comp.ip + 1);
  emit_add_rdi(4 * (vs.depth - 1), true);
  emit_call_rel32(comp.instructionOffsets[v]);
  emit_add_rdi(4 * (vs.depth - 1), false);
}

// The result stays in eax as well as in the slot: popping it costs nothing.
void SystemCall(int32_t v) {
  PushCallSlot();
  flush_register_items();
  forget_all();
  int r = alloc_rx(LF_FORCED | R_EAX);
  emit_op_mem(0, false, 0, 0xC7, 0, R_EBP, 0);
  emit_u32((uint32_t)comp.ip + 1);
  emit_mov_rx_imm32(R_EAX, -1 - v);
  emit_add_rdi(4 * (vs.depth - 1), true);
  emit_call_rel32(comp.syscallEntry);
  emit_add_rdi(4 * (vs.depth - 1), false);
  opstackItem_t &slot = *VS_Item(0);
  if (slot.kind != ITEM_MEMORY) {
    VM_CompilerError("%s: bad type %i at opstack %i", "store_syscall_opstack", slot.kind,
                     4 * vs.depth);
  }
  slot = {R_EAX, -1, ITEM_RX};
  wipe_rx_meta(R_EAX);
  unmask_rx(r);
}

void CompareImmediate(int32_t v, const vmDecodedInstr_t *jump) {
  int a = load_rx_opstack(LF_RO);
  dec_opstack();
  flush_all_items(0);
  if (v == 0 && (jump->opcode == OP_EQ || jump->opcode == OP_NE)) {
    emit_op_reg(0, false, 0, 0x85, a, a);  // test a, a
  } else {
    EmitImmediate(7, a, v);  // cmp a, v
  }
  unmask_rx(a);
}

bool StoreImmediate(int32_t v, vmDecodedInstr_t *store, vmDecodedInstr_t *after) {
  int op = store->opcode;
  int size = op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4;
  if (op == OP_STORE4 && v == 0) return false;
  opstackItem_t &address = *VS_Item(0);
  bool known = (address.kind == ITEM_CONST && address.value >= 0 &&
                (int64_t)address.value + size <= (int64_t)comp.vm->dataMask + 1) ||
               (address.kind == ITEM_LOCAL && address.value >= 0 &&
                address.value + size <= comp.frameSize + 24);
  if (known) {
    // Left to the register path when the same address is loaded at once.
    int reload = address.kind == ITEM_CONST ? OP_CONST : OP_LOCAL;
    if (!Entered(after) && after->opcode == reload && after->operand == address.value &&
        after[1].opcode == (size == 1   ? OP_LOAD1
                            : size == 2 ? OP_LOAD2
                                        : OP_LOAD4)) {
      return false;
    }
    int base = address.kind == ITEM_CONST ? R_EBX : R_EBP;
    int32_t at = address.value;
    address = {0, address.offset, ITEM_MEMORY};
    dec_opstack();
    if (size == 2) emit_byte(0x66);
    emit_op_mem(0, false, 0, size == 1 ? 0xC6 : 0xC7, 0, base, at);
    if (size == 1) emit_byte(v & 0xFF);
    if (size == 2) emit_u16((uint32_t)v & 0xFFFF);
    if (size == 4) emit_u32((uint32_t)v);
    wipe_var_range({at, (uint8_t)base, (uint8_t)size});
    return true;
  }
  int a = load_rx_opstack(0);
  dec_opstack();
  emit_address_check(a, TRAP_DATA_WRITE);
  if (size == 2) emit_byte(0x66);
  emit_op_reg_base_index(0, size == 1 ? 0xC6 : 0xC7, 0, R_EBX, a, 1, 0);
  if (size == 1) emit_byte(v & 0xFF);
  if (size == 2) emit_u16((uint32_t)v & 0xFFFF);
  if (size == 4) emit_u32((uint32_t)v);
  unmask_rx(a);
  forget_vars();
  return true;
}

void Arithmetic(int op, int32_t v) {
  int a = load_rx_opstack(0);
  switch (op) {
    case OP_ADD:
      EmitImmediate(0, a, v);
      break;
    case OP_SUB:
      EmitImmediate(5, a, v);
      break;
    case OP_BAND:
      EmitImmediate(4, a, v);
      break;
    case OP_BOR:
      EmitImmediate(1, a, v);
      break;
    case OP_BXOR:
      EmitImmediate(6, a, v);
      break;
    default:  // OP_MULI, OP_MULU: imul a, a, v
      if (FitsByte(v)) {
        emit_op_reg(0, false, 0, 0x6B, a, a);
        emit_byte(v & 0xFF);
      } else {
        emit_op_reg(0, false, 0, 0x69, a, a);
        emit_u32((uint32_t)v);
      }
  }
  store_rx_opstack(a);
}

bool Shift(int op, int32_t v, vmDecodedInstr_t *next) {
  if ((uint32_t)v > 31) return false;
  if (v == 0) {  // the value stays where it is
    consume_instructions(1);
    return true;
  }
  vmDecodedInstr_t *k = next + 1, *add = next + 2;
  if (op == OP_LSH && v <= 3 && k->opcode == OP_CONST && !Entered(k) && add->opcode == OP_ADD &&
      !Entered(add)) {
    int a = load_rx_opstack(0);
    // lea a, [a * 2^v + k]: an index without a base takes a 32-bit displacement
    if (a > 7) emit_byte(0x46);
    emit_byte(0x8D);
    emit_byte(0x04 | (a & 7) << 3);
    emit_byte(v << 6 | (a & 7) << 3 | 5);
    emit_u32((uint32_t)k->operand);
    store_rx_opstack(a);
    consume_instructions(3);
    return true;
  }
  int a = load_rx_opstack(0);
  emit_op_reg(0, false, 0, 0xC1, op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5, a);
  emit_byte(v);
  store_rx_opstack(a);
  consume_instructions(1);
  return true;
}

}  // namespace

int fold_const(vmDecodedInstr_t *ins, vmDecodedInstr_t *next) {
  int32_t v = ins->operand;
  int op = next->opcode;
  if (comp.ip >= comp.count || Entered(next)) return 0;
  switch (op) {
    case OP_CALL:
      if (InlinedCall(v)) {
        InlineMath(v);
      } else if (v >= 0) {
        DirectCall(v);
      } else {
        SystemCall(v);
      }
      consume_instructions(1);
      return 1;
    case OP_JUMP:
      flush_all_items(0);
      forget_all();
      consume_instructions(1);
      emit_jump(next, OP_JUMP, v);
      return 1;
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4:
      if (!StoreImmediate(v, next, next + 1)) return 0;
      consume_instructions(1);
      return 1;
    case OP_ADD:
    case OP_SUB:
    case OP_MULI:
    case OP_MULU:
    case OP_BOR:
    case OP_BXOR:
      Arithmetic(op, v);
      consume_instructions(1);
      return 1;
    case OP_BAND: {
      vmDecodedInstr_t *zero = next + 1, *jump = next + 2;
      if (zero->opcode == OP_CONST && zero->operand == 0 && !Entered(zero) && !Entered(jump) &&
          (jump->opcode == OP_EQ || jump->opcode == OP_NE)) {
        int a = load_rx_opstack(LF_RO);
        dec_opstack();
        flush_all_items(0);
        emit_op_reg(0, false, 0, 0xF7, 0, a);  // test a, v
        emit_u32((uint32_t)v);
        unmask_rx(a);
        consume_instructions(3);
        emit_jump(jump, jump->opcode, jump->operand);
        return 1;
      }
      Arithmetic(op, v);
      consume_instructions(1);
      return 1;
    }
    case OP_LSH:
    case OP_RSHI:
    case OP_RSHU:
      return Shift(op, v, next) ? 1 : 0;
    default:
      if (op >= OP_EQ && op <= OP_GEU) {
        CompareImmediate(v, next);
        consume_instructions(1);
        emit_jump(next, op, next->operand);
        return 1;
      }
      return 0;
  }
}
