// The compiler's byte-level emitters and its jumps.
#include <cstdarg>
#include <cstring>

#include "bytecode/vm_x86_local.h"
#include "core/core.h"

// Sizing passes run with comp.code null, so only the length advances; the writing pass takes the
// same path and also stores.
void emit_byte(int b) {
  if (comp.code) comp.code[comp.length] = (byte)b;
  comp.length++;
}

void emit_u16(uint32_t v) {
  emit_byte(v & 0xFF);
  emit_byte((v >> 8) & 0xFF);
}

void emit_u32(uint32_t v) {
  emit_u16(v & 0xFFFF);
  emit_u16(v >> 16);
}

void emit_u64(uint64_t v) {
  emit_u32((uint32_t)v);
  emit_u32((uint32_t)(v >> 32));
}

namespace {

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool NeedsRex(bool w, int reg, int index, int base) {
  return w || reg > 7 || index > 7 || base > 7;
}

// Bit 3 of each register number goes here, since ModRM and SIB hold only the low three: w with reg
// 9 and base 3 gives 4C.
void EmitRex(bool w, int reg, int index, int base) {
  if (NeedsRex(w, reg, index, base)) {
    emit_byte(0x40 | (w ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((index >> 3) & 1) << 1 |
              ((base >> 3) & 1));
  }
}

void EmitOpcode(int escape, int opcode) {
  if (escape) emit_byte(escape);
  emit_byte(opcode);
}

}  // namespace

// Expects two-digit pairs with exactly one character between them, whatever it is; an empty text
// or a trailing space is an error.
void emit_hex(const char *text) {
  const char *p = text;
  while (true) {
    int hi = HexDigit(p[0]), lo = hi < 0 ? -1 : HexDigit(p[1]);
    if (hi < 0 || lo < 0) VM_CompilerError("Hex: bad char '%c'", hi < 0 ? p[0] : p[1]);
    emit_byte(hi * 16 + lo);
    if (!p[2]) return;
    p += 3;
  }
}

void emit_mov_rx_imm32(int reg, int32_t value) {
  // Shorter than the immediate form, but xor changes the flags, so a zero load must not sit
  // between a compare and its jump.
  if (value == 0) {
    emit_op_reg(0, false, 0, 0x31, reg, reg);  // xor r32, r32
    return;
  }
  EmitRex(false, 0, 0, reg);
  emit_byte(0xB8 + (reg & 7));
  emit_u32((uint32_t)value);
}

// The length depends on the value: in a low register 1 takes 5 bytes, -1 takes 7 and 1 << 32 takes
// 10. A value that changes between sizing and writing needs EmitMovImm64Fixed.
void emit_mov_rx_imm64(int reg, int64_t value) {
  if (value == 0) {
    emit_op_reg(0, false, 0, 0x31, reg, reg);
  } else if ((uint64_t)value <= 0xFFFFFFFFu) {
    EmitRex(false, 0, 0, reg);
    emit_byte(0xB8 + (reg & 7));
    emit_u32((uint32_t)value);
  } else if (value >= INT32_MIN && value < 0) {
    EmitRex(true, 0, 0, reg);  // mov r64, sign-extended imm32
    emit_byte(0xC7);
    emit_byte(0xC0 | (reg & 7));
    emit_u32((uint32_t)value);
  } else {
    EmitRex(true, 0, 0, reg);
    emit_byte(0xB8 + (reg & 7));
    emit_u64((uint64_t)value);
  }
}

void emit_modrm_disp(int reg, int base, int32_t disp) {
  int r = (reg & 7) << 3, b = base & 7;
  // With mod 0, low bits 5 would mean RIP-relative, so rbp and r13 take a zero displacement byte:
  // reg 0 at [rbp] is 45 00. Low bits 4 (rsp, r12) require the SIB byte 24.
  if (disp == 0 && b != R_EBP) {
    emit_byte(r | b);
    if (b == R_ESP) emit_byte(0x24);
  } else if (disp >= -128 && disp <= 127) {
    emit_byte(0x40 | r | b);
    if (b == R_ESP) emit_byte(0x24);
    emit_byte(disp & 0xFF);
  } else {
    emit_byte(0x80 | r | b);
    if (b == R_ESP) emit_byte(0x24);
    emit_u32((uint32_t)disp);
  }
}

void emit_op_reg_base_index(int escape, int opcode, int reg, int base, int index, int scale,
                            int32_t disp, bool w) {
  // rsp cannot be encoded as an index, so it trades places with the base, which keeps the address
  // only at scale 1. r12 is a valid index thanks to REX.
  if ((index & 15) == R_ESP) {
    if (scale != 1) VM_CompilerError("%s: incorrect index register", "emit_op_reg_base_index");
    int t = index;
    index = base;
    base = t;
  }
  int ss = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
  EmitRex(w, reg, index, base);
  EmitOpcode(escape, opcode);
  int mod = 0;
  if (disp != 0 || (base & 7) == R_EBP) mod = disp >= -128 && disp <= 127 ? 1 : 2;
  emit_byte(mod << 6 | (reg & 7) << 3 | 4);
  emit_byte(ss << 6 | (index & 7) << 3 | (base & 7));
  if (mod == 1) emit_byte(disp & 0xFF);
  if (mod == 2) emit_u32((uint32_t)disp);
}

void emit_op_mem(int prefix, bool w, int escape, int opcode, int reg, int base, int32_t disp) {
  // The prefix must precede REX, because REX counts only when the escape or opcode follows it
  // directly.
  if (prefix) emit_byte(prefix);
  EmitRex(w, reg, 0, base);
  EmitOpcode(escape, opcode);
  emit_modrm_disp(reg, base, disp);
}

void emit_op_reg(int prefix, bool w, int escape, int opcode, int reg, int rm) {
  if (prefix) emit_byte(prefix);
  EmitRex(w, reg, 0, rm);
  EmitOpcode(escape, opcode);
  emit_byte(0xC0 | (reg & 7) << 3 | (rm & 7));
}

// The displacement counts from the end of the instruction, hence + 4 for the field itself. It is
// always four bytes, so an offset left from the previous pass cannot alter the size.
void emit_jcc_rel32(int condition, int32_t offset) {
  emit_byte(0x0F);
  emit_byte(0x80 | condition);
  emit_u32((uint32_t)(offset - (comp.length + 4)));
}

void emit_call_rel32(int32_t offset) {
  emit_byte(0xE8);
  emit_u32((uint32_t)(offset - (comp.length + 4)));
}

void emit_add_rdi(int32_t bytes, bool add) {
  if (!bytes) return;
  // The byte is sign-extended, so 128 already needs the long form.
  if (bytes <= 127) {
    emit_hex(add ? "48 83 C7" : "48 83 EF");
    emit_byte(bytes);
  } else {
    emit_hex(add ? "48 81 C7" : "48 81 EF");
    emit_u32((uint32_t)bytes);
  }
}

void emit_align(int boundary) {
  while (comp.length % boundary) emit_byte(0x90);
}

namespace {

// Condition codes (the low nibble of 7x / 0F 8x) and whether an unordered
// compare needs a parity guard in front.
struct jumpForm_t {
  int condition;  // -1: OP_JUMP
  bool parityGuard;
  bool jumpIfUnordered;
};

jumpForm_t FormOf(int opcode) {
  switch (opcode) {
    case OP_JUMP:
      return {-1, false, false};
    case OP_EQ:
      return {0x4, false, false};
    case OP_NE:
      return {0x5, false, false};
    case OP_LTI:
      return {0xC, false, false};
    case OP_LEI:
      return {0xE, false, false};
    case OP_GTI:
      return {0xF, false, false};
    case OP_GEI:
      return {0xD, false, false};
    case OP_LTU:
      return {0x2, false, false};
    case OP_LEU:
      return {0x6, false, false};
    case OP_GTU:
      return {0x7, false, false};
    case OP_GEU:
      return {0x3, false, false};
    case OP_EQF:
      return {0x4, true, false};
    // Jumps when unordered too, as the interpreter does: jp to the target.
    case OP_NEF:
      return {0x5, false, true};
    case OP_LTF:
      // An unordered compare sets CF, ZF and PF, so jb and jbe would jump without the guard; ja
      // and jae need CF clear and fall through.
      return {0x2, true, false};
    case OP_LEF:
      return {0x6, true, false};
    case OP_GTF:
      return {0x7, false, false};
    case OP_GEF:
      return {0x3, false, false};
    default:
      return {-2, false, false};
  }
}

// d runs from the first byte of the jump, so its own two bytes come off: -100 is encoded as -102.
void EmitShort(int condition, int32_t d) {
  emit_byte(condition < 0 ? 0xEB : 0x70 | condition);
  emit_byte((d - 2) & 0xFF);
}

void EmitLong(int condition, int32_t d) {
  if (condition < 0) {
    emit_byte(0xE9);
    emit_u32((uint32_t)(d - 5));
  } else {
    emit_byte(0x0F);
    emit_byte(0x80 | condition);
    emit_u32((uint32_t)(d - 6));
  }
}

}  // namespace

void emit_jump(vmDecodedInstr_t *ins, int opcode, int target) {
  jumpForm_t form = FormOf(opcode);
  if (form.condition == -2) VM_CompilerError("VM_CompileX86 error: %s\n", "bad jump size");
  // A forward target still has its offset from the previous pass; a backward one already has this
  // pass's.
  int32_t d = comp.instructionOffsets[target] - comp.length;
  bool shortForm;
  // The pair "jp target; jne target" must fit as a whole.
  int low = form.jumpIfUnordered ? -124 : -126;
  if (form.parityGuard) d -= 2;
  // The encoded byte is d - 2, so d may run from -126 to 129. The second jump of a pair starts two
  // bytes later: -124 gives it exactly -128.
  bool fits = d >= low && d <= 129;
  if (ins->flags & VMF_SHORT_JUMP) {
    shortForm = true;
    // Pass 0 takes the mark on trust, as forward offsets are not known yet; later passes withdraw
    // it when the distance is too large.
    if (comp.pass > 0 && !fits) {
      ins->flags &= ~VMF_SHORT_JUMP;
      comp.jumpChanges++;
      shortForm = false;
    }
  } else {
    bool backward = target < comp.ip;
    // Pass 2 never shortens a jump, so each repeat with changes clears at least one mark and the
    // loop in VM_Compile ends.
    shortForm = fits && (comp.pass == 1 || (comp.pass == 0 && backward));
    if (shortForm) {
      ins->flags |= VMF_SHORT_JUMP;
      comp.jumpChanges++;
    }
  }
  if (form.parityGuard) {
    emit_byte(0x7A);
    // Skips the conditional jump that follows, 2 bytes short or 6 long, so unordered falls
    // through.
    emit_byte(shortForm ? 2 : 6);
  }
  if (form.jumpIfUnordered) {
    if (shortForm) {
      EmitShort(0xA, d);
    } else {
      EmitLong(0xA, d);
    }
    d -= shortForm ? 2 : 6;
  }
  if (shortForm) {
    EmitShort(form.condition, d);
  } else {
    EmitLong(form.condition, d);
  }
}
