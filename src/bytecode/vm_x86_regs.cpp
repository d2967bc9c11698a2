// The compiler's virtual operand stack and its registers: where each item
// of the bytecode's operand stack is (a constant or local address not yet
// computed, a general or SSE register, or the memory operand stack), what
// each register is known to hold (a constant, copies of module variables),
// and the taking and releasing of registers.
#include <cstring>

#include "bytecode/vm_x86_local.h"
#include "core/core.h"

// Tracks, while compiling, where the value of each operand stack slot lives, so that code to
// compute or store it is emitted only once it is needed. A push is inc_opstack followed by a
// store_* call; a pop is a load_*_opstack call followed by dec_opstack, which insists that the
// value was taken. A register can be reserved by the current instruction (its mask count), be the
// home of a stack item, or merely have known contents that a later load may reuse. Loads,
// allocations and successful finds return a reserved register, which the caller must give back
// through unmask_* or store_*_opstack.
vstack_t vs;

namespace {

// The registers left out have fixed roles in the emitted code: rdi addresses the operand stack,
// rsi and rbp the frame, and rbx the data segment.
const int kAllocOrder[] = {R_EAX, R_EDX, R_ECX, R_R8, R_R9, R_R10};

bool Allocatable(int r) {
  return r == R_EAX || r == R_ECX || r == R_EDX || (r >= R_R8 && r <= R_R10);
}

bool Empty(const regMeta_t &m) { return m.flags == 0; }

void CheckRx(int r, const char *who) {
  if (r < 0 || r > R_R10) VM_CompilerError("%s: incorrect register index %i", who, r);
}

}  // namespace

// All zero is a valid start: ITEM_MEMORY is 0, no register is reserved, and empty flags mean
// nothing is known.
void VS_Reset() { memset(&vs, 0, sizeof(vs)); }

// Folds the counts into one bit per register for error messages: eax and edx reserved give 0x5,
// however often each is reserved.
int rx_mask_bits() {
  int bits = 0;
  for (int r = 0; r <= R_R10; r++) bits |= vs.rxMask[r] ? 1 << r : 0;
  return bits;
}

int sx_mask_bits() {
  int bits = 0;
  for (int s = 0; s < SX_COUNT; s++) bits |= vs.sxMask[s] ? 1 << s : 0;
  return bits;
}

// Counts down from the top: at depth 3, below = 1 gives slot 2, which is byte offset 8 of the
// operand stack. Slot 0 is refused.
opstackItem_t *VS_Item(int below) {
  int slot = vs.depth - below;
  if (slot < 1) VM_CompilerError("%s: bad opstack %i", "VS_Item", 4 * slot);
  return &vs.items[slot];
}

void inc_opstack() {
  if (vs.depth >= 30) VM_CompilerError("%s: opstack overflow - %i", "inc_opstack", 4 * vs.depth);
  vs.depth++;
  opstackItem_t &it = vs.items[vs.depth];
  // Every pop must leave its slot as ITEM_MEMORY; any other kind here means that an earlier value
  // was never taken. The new item also stays ITEM_MEMORY until a store_* call gives it a home.
  if (it.kind != ITEM_MEMORY) {
    VM_CompilerError("%s: bad item type %i at opstack %i", "inc_opstack", it.kind, 4 * vs.depth);
  }
  it.offset = 4 * vs.depth;
}

void dec_opstack() {
  if (vs.depth < 1) VM_CompilerError("%s: opstack underflow - %i", "dec_opstack", 4 * vs.depth);
  opstackItem_t &it = vs.items[vs.depth];
  // Only the depth changes here, so a value still pending in a register or as a constant would be
  // lost. The load functions reset the item to ITEM_MEMORY before this is called.
  if (it.kind != ITEM_MEMORY) {
    VM_CompilerError("%s: opstack[%i]: item type %i is not consumed", "dec_opstack", 4 * vs.depth,
                     it.kind);
  }
  vs.depth--;
}

// OP_POP drops whatever the top item is: nothing was reserved for it.
void dec_opstack_discard() {
  if (vs.depth < 1) {
    VM_CompilerError("%s: opstack underflow - %i", "dec_opstack_discard", 4 * vs.depth);
  }
  // No code is needed. Whether an item holds a register is worked out by scanning the slots, so
  // clearing this one also ends its hold.
  vs.items[vs.depth] = {0, 0, ITEM_MEMORY};
  vs.depth--;
}

void store_item_opstack(const vmDecodedInstr_t *ins) {
  opstackItem_t &it = *VS_Item(0);
  if (it.kind != ITEM_MEMORY) {
    VM_CompilerError("%s: bad type %i at opstack %i", "store_item_opstack", it.kind, 4 * vs.depth);
  }
  if (ins->opcode != OP_CONST && ins->opcode != OP_LOCAL) {
    VM_CompilerError("%s: incorrect opcode %i", "store_item_opstack", ins->opcode);
  }
  // Emits nothing: the operand waits in the item until a load, a fold or a flush uses it.
  it = {ins->operand, 4 * vs.depth, ins->opcode == OP_CONST ? ITEM_CONST : ITEM_LOCAL};
}

static void StoreRegItem(int kind, int reg, const char *who) {
  if (vs.depth < 1) VM_CompilerError("%s: bad opstack %i", who, 4 * vs.depth);
  opstackItem_t &it = vs.items[vs.depth];
  if (it.kind != ITEM_MEMORY)
    VM_CompilerError("%s: bad type %i at opstack %i", who, it.kind, 4 * vs.depth);
  it = {reg, 4 * vs.depth, kind};
}

// The item takes over from the reservation: once unmasked, the register is still kept from casual
// reuse because rx_held_by_item finds it. The caller must have reserved it, or unmask_rx raises an
// error.
void store_rx_opstack(int reg) {
  StoreRegItem(ITEM_RX, reg, "store_rx_opstack");
  unmask_rx(reg);
}

void store_sx_opstack(int reg) {
  StoreRegItem(ITEM_SX, reg, "store_sx_opstack");
  unmask_sx(reg);
}

// Masks are counts, since one register can be handed out twice, for instance when both operands
// are the same cached variable. Each reservation needs its own release.
void unmask_rx(int r) {
  if (vs.rxMask[r] == 0) VM_CompilerError("%s: register R%i is already unmasked", "unmask_rx", r);
  vs.rxMask[r]--;
}

void unmask_sx(int s) {
  if (vs.sxMask[s] == 0) VM_CompilerError("%s: register S%i is already unmasked", "unmask_sx", s);
  vs.sxMask[s]--;
}

// Drops only what is known of the contents; reservations and stack items that use the register are
// untouched.
void wipe_rx_meta(int r) {
  CheckRx(r, "wipe_rx_meta");
  vs.rx[r] = {};
}

void wipe_sx_meta(int s) {
  if (s < 0 || s >= SX_COUNT)
    VM_CompilerError("%s: incorrect register index %i", "wipe_sx_meta", s);
  vs.sx[s] = {};
}

bool rx_held_by_item(int r, const opstackItem_t *except) {
  for (int k = 1; k <= vs.depth; k++) {
    const opstackItem_t &it = vs.items[k];
    if (&it != except && it.kind == ITEM_RX && it.value == r) return true;
  }
  return false;
}

bool sx_held_by_item(int s, const opstackItem_t *except) {
  for (int k = 1; k <= vs.depth; k++) {
    const opstackItem_t &it = vs.items[k];
    if (&it != except && it.kind == ITEM_SX && it.value == s) return true;
  }
  return false;
}

// ---- Writing items to memory ----

void flush_item(opstackItem_t *it) {
  // Taken from the slot's position, because the item's own offset may be -1.
  int offset = (int)(it - vs.items) * 4;
  switch (it->kind) {
    case ITEM_CONST:
      // A zero goes through load_rx_const so that a register already known to hold zero can serve.
      // That call may spill register items through alloc_rx, but spilling those takes no further
      // register, so the recursion ends.
      if (it->value) {
        emit_op_mem(0, false, 0, 0xC7, 0, R_EDI, offset);
        emit_u32((uint32_t)it->value);
      } else {
        int r = load_rx_const(0, 0);
        emit_op_mem(0, false, 0, 0x89, r, R_EDI, offset);
        unmask_rx(r);
      }
      break;
    case ITEM_LOCAL: {
      int r = load_rx_local(0, it->value);
      emit_op_mem(0, false, 0, 0x89, r, R_EDI, offset);
      unmask_rx(r);
      break;
    }
    case ITEM_RX:
      // An offset of -1 says that memory already has the value, as after a system call, so only
      // the item's state changes.
      if (it->offset != -1) emit_op_mem(0, false, 0, 0x89, it->value, R_EDI, offset);
      break;
    case ITEM_SX:
      emit_op_mem(0xF3, false, 0x0F, 0x11, it->value, R_EDI, offset);  // movss
      break;
    default:
      break;
  }
  *it = {0, offset, ITEM_MEMORY};
}

// Several items can share one register, so the whole stack is searched rather than stopping at the
// first match.
void flush_rx_items(int r) {
  for (int k = 1; k <= vs.depth; k++) {
    if (vs.items[k].kind == ITEM_RX && vs.items[k].value == r) flush_item(&vs.items[k]);
  }
}

void flush_sx_items(int s) {
  for (int k = 1; k <= vs.depth; k++) {
    if (vs.items[k].kind == ITEM_SX && vs.items[k].value == s) flush_item(&vs.items[k]);
  }
}

// Constants and local addresses stay pending: they occupy no register, so a call that overwrites
// registers cannot harm them.
void flush_register_items() {
  for (int k = 1; k <= vs.depth; k++) {
    int kind = vs.items[k].kind;
    if (kind == ITEM_RX || kind == ITEM_SX) flush_item(&vs.items[k]);
  }
}

void flush_all_items(int below) {
  for (int k = 1; k <= vs.depth - below; k++) {
    if (vs.items[k].kind != ITEM_MEMORY) flush_item(&vs.items[k]);
  }
}

// Items and masks are kept, so before a call the register items must be flushed as well; this
// alone does not save them.
void forget_all() {
  for (int r = 0; r <= R_R10; r++) vs.rx[r] = {};
  for (int s = 0; s < SX_COUNT; s++) vs.sx[s] = {};
}

// For a store whose address is unknown while compiling: it may have changed any cached variable,
// but not a constant held in a register.
void forget_vars() {
  auto drop = [](regMeta_t &m) {
    memset(m.vars, 0, sizeof(m.vars));
    m.nextVar = 0;
    m.flags &= ~RF_VARS;
  };
  for (regMeta_t &m : vs.rx) drop(m);
  for (regMeta_t &m : vs.sx) drop(m);
}

// ---- Taking registers ----

int alloc_rx(int pref) {
  // The caller needs this very register, so its items are written to memory first; one already
  // reserved cannot be moved and is an error. Without LF_FORCED the low bits of pref are ignored.
  if (pref & LF_FORCED) {
    int r = pref & 15;
    if (vs.rxMask[r]) VM_CompilerError("%s: forced register R%i is already masked!", "alloc_rx", r);
    flush_rx_items(r);
    wipe_rx_meta(r);
    vs.rxMask[r]++;
    return r;
  }
  auto busy = [](int r) { return vs.rxMask[r] > 0 || rx_held_by_item(r, nullptr); };
  int chosen = -1;
  // First choice is a free register with nothing known about it, since taking it loses no cached
  // value.
  for (int r : kAllocOrder) {
    if (!busy(r) && Empty(vs.rx[r])) {
      chosen = r;
      break;
    }
  }
  if (chosen < 0) {
    // Next, give up the cached contents used least often, and among equals the oldest: with equal
    // counts, last use at ip 10 is evicted before ip 20.
    for (int r : kAllocOrder) {
      if (busy(r)) continue;
      if (chosen < 0 || vs.rx[r].useCount < vs.rx[chosen].useCount ||
          (vs.rx[r].useCount == vs.rx[chosen].useCount &&
           (uint32_t)vs.rx[r].lastUse < (uint32_t)vs.rx[chosen].lastUse)) {
        chosen = r;
      }
    }
  }
  if (chosen < 0) {
    // Last resort is a spill. The search starts at slot 1 because the deepest item is normally
    // needed last; reserved registers are skipped, as the current instruction is using them.
    for (int k = 1; k <= vs.depth && chosen < 0; k++) {
      const opstackItem_t &it = vs.items[k];
      if (it.kind == ITEM_RX && !vs.rxMask[it.value]) chosen = it.value;
    }
    if (chosen < 0) {
      VM_CompilerError("%s: no free registers at ip %i, pref %x, opStack %i, mask %04x", "alloc_rx",
                       comp.ip, pref, 4 * vs.depth, rx_mask_bits());
    }
    flush_rx_items(chosen);
  }
  // The caller will overwrite the register, so old knowledge would make a later lookup return a
  // wrong value.
  wipe_rx_meta(chosen);
  vs.rxMask[chosen]++;
  return chosen;
}

// Works as alloc_rx does, in the same three stages, but tries the SSE registers in index order.
int alloc_sx(int pref) {
  if (pref & LF_FORCED) {
    int s = pref & 15;
    if (vs.sxMask[s]) VM_CompilerError("%s: forced register S%i is already masked!", "alloc_sx", s);
    flush_sx_items(s);
    wipe_sx_meta(s);
    vs.sxMask[s]++;
    return s;
  }
  auto busy = [](int s) { return vs.sxMask[s] > 0 || sx_held_by_item(s, nullptr); };
  int chosen = -1;
  for (int s = 0; s < SX_COUNT && chosen < 0; s++) {
    if (!busy(s) && Empty(vs.sx[s])) chosen = s;
  }
  if (chosen < 0) {
    for (int s = 0; s < SX_COUNT; s++) {
      if (busy(s)) continue;
      if (chosen < 0 || vs.sx[s].useCount < vs.sx[chosen].useCount ||
          (vs.sx[s].useCount == vs.sx[chosen].useCount &&
           (uint32_t)vs.sx[s].lastUse < (uint32_t)vs.sx[chosen].lastUse)) {
        chosen = s;
      }
    }
  }
  if (chosen < 0) {
    for (int k = 1; k <= vs.depth && chosen < 0; k++) {
      const opstackItem_t &it = vs.items[k];
      if (it.kind == ITEM_SX && !vs.sxMask[it.value]) chosen = it.value;
    }
    if (chosen < 0) {
      VM_CompilerError("%s: no free registers at ip %i, pref %x, opStack %i, mask %04x", "alloc_sx",
                       comp.ip, pref, 4 * vs.depth, sx_mask_bits());
    }
    flush_sx_items(chosen);
  }
  wipe_sx_meta(chosen);
  vs.sxMask[chosen]++;
  return chosen;
}

// Feeds the eviction order in alloc_rx and alloc_sx: a higher count or a later ip keeps the
// contents longer.
static void Use(regMeta_t &m) {
  m.useCount++;
  m.lastUse = comp.ip;
}

int load_rx_const(int flags, int32_t value) {
  if (flags & LF_FORCED) {
    // The move is emitted even if the register held this value already, because a forced
    // allocation wipes what was known.
    int r = alloc_rx(flags);
    emit_mov_rx_imm32(r, value);
    vs.rx[r] = {};
    vs.rx[r].flags = RF_CONST;
    vs.rx[r].constant = value;
    vs.rx[r].useCount = 1;
    vs.rx[r].lastUse = comp.ip;
    return r;
  }
  // A shared register may also be the home of a stack item or be reserved elsewhere, so the caller
  // must not change it. LF_NOSHARE skips this search.
  if (!(flags & LF_NOSHARE)) {
    for (int r = 0; r <= R_R10; r++) {
      regMeta_t &m = vs.rx[r];
      if (Allocatable(r) && (m.flags & RF_CONST) && m.constant == value) {
        Use(m);
        vs.rxMask[r]++;
        return r;
      }
    }
  }
  int chosen = -1;
  const int candidates[] = {R_EDX, R_ECX, R_EAX};
  for (int r : candidates) {
    // Unlike the shared search, this accepts a match only if nobody else uses the register, which
    // lets the caller overwrite it after wiping its metadata.
    if (vs.rxMask[r] || rx_held_by_item(r, nullptr)) continue;
    regMeta_t &m = vs.rx[r];
    if ((m.flags & RF_CONST) && m.constant == value) {
      Use(m);
      vs.rxMask[r]++;
      return r;
    }
  }
  for (int r : candidates) {
    if (!vs.rxMask[r] && !rx_held_by_item(r, nullptr) && Empty(vs.rx[r])) {
      chosen = r;
      break;
    }
  }
  if (chosen < 0) {
    for (int r : candidates) {
      if (vs.rxMask[r] || rx_held_by_item(r, nullptr)) continue;
      if (chosen < 0 || vs.rx[r].useCount < vs.rx[chosen].useCount ||
          (vs.rx[r].useCount == vs.rx[chosen].useCount &&
           (uint32_t)vs.rx[r].lastUse < (uint32_t)vs.rx[chosen].lastUse)) {
        chosen = r;
      }
    }
  }
  if (chosen >= 0) {
    wipe_rx_meta(chosen);
    vs.rxMask[chosen]++;
  } else {
    // All three candidates are in use, so alloc_rx may take r8 to r10 or spill an item.
    chosen = alloc_rx(0);
  }
  emit_mov_rx_imm32(chosen, value);
  regMeta_t &m = vs.rx[chosen];
  m.flags = RF_CONST;
  m.constant = value;
  m.useCount = 1;
  m.lastUse = comp.ip;
  return chosen;
}

int load_rx_local(int flags, int32_t offset) {
  int r = alloc_rx(flags & (LF_FORCED | 15));
  // The 32-bit result is an address within the module's data, not a host pointer. It is not
  // recorded as known contents, so each load emits its own lea.
  emit_op_mem(0, false, 0, 0x8D, r, R_ESI, offset);  // lea r32, [rsi + offset]
  return r;
}

// ---- Popping into registers ----

int load_rx_opstack(int flags) {
  opstackItem_t *it = VS_Item(flags & LF_BELOW ? 1 : 0);
  // Without LF_RO the caller may overwrite the result, so it must not be a register that others
  // rely on. The depth is left alone; the caller still has to call dec_opstack.
  if (!(flags & LF_RO)) flags |= LF_NOSHARE;
  bool forced = flags & LF_FORCED;
  int want = flags & 15;
  int result;
  switch (it->kind) {
    case ITEM_SX: {
      int s = it->value;
      *it = {0, it->offset, ITEM_MEMORY};
      result = alloc_rx(flags & (LF_FORCED | 15));
      emit_op_reg(0x66, false, 0x0F, 0x7E, s, result);  // movd r32, xmm
      break;
    }
    case ITEM_RX: {
      int r = it->value;
      *it = {0, (int)(it - vs.items) * 4, ITEM_MEMORY};
      // The item has been released already, yet r keeps its value: the forced allocation touches
      // only the wanted register, which differs from r.
      if (forced && want != r) {
        result = alloc_rx(flags & (LF_FORCED | 15));
        emit_op_reg(0, false, 0, 0x89, r, result);  // mov result, r
        break;
      }
      // Reserved before any further allocation, so that alloc_rx below cannot choose r as the
      // destination of its own copy.
      vs.rxMask[r]++;
      result = r;
      if (flags & LF_RO) break;
      // Another item still needs the old value. Normally the caller gets a copy; if it insisted on
      // r, the other items go to memory instead.
      if (rx_held_by_item(r, nullptr)) {
        if (!forced) {
          result = alloc_rx(0);
          emit_op_reg(0, false, 0, 0x89, r, result);
          unmask_rx(r);
          break;
        }
        flush_rx_items(r);
      }
      wipe_rx_meta(r);
      break;
    }
    case ITEM_CONST:
    case ITEM_LOCAL: {
      bool constant = it->kind == ITEM_CONST;
      int32_t value = it->value;
      *it = {0, (int)(it - vs.items) * 4, ITEM_MEMORY};
      result = constant ? load_rx_const(flags, value) : load_rx_local(flags, value);
      if (flags & LF_RO) break;
      if (rx_held_by_item(result, nullptr)) {
        if (!forced) {
          int fresh = alloc_rx(0);
          emit_op_reg(0, false, 0, 0x89, result, fresh);
          unmask_rx(result);
          result = fresh;
          break;
        }
        flush_rx_items(result);
      }
      // load_rx_const recorded the constant, which stops being true once the caller changes the
      // register.
      wipe_rx_meta(result);
      break;
    }
    default: {
      int offset = (int)(it - vs.items) * 4;
      result = alloc_rx(flags & (LF_FORCED | 15));
      emit_op_mem(0, false, 0, 0x8B, result, R_EDI, offset);
      *it = {0, offset, ITEM_MEMORY};
    }
  }
  return result;
}

int load_sx_opstack(int flags) {
  opstackItem_t *it = VS_Item(flags & LF_BELOW ? 1 : 0);
  if (!(flags & LF_RO)) flags |= LF_NOSHARE;
  bool forced = flags & LF_FORCED;
  int offset = (int)(it - vs.items) * 4;
  int result;
  switch (it->kind) {
    case ITEM_RX: {
      int r = it->value;
      *it = {0, offset, ITEM_MEMORY};
      result = alloc_sx(flags & (LF_FORCED | 15));
      // Moves the 32 bits unchanged; no conversion between integer and float takes place.
      emit_op_reg(0x66, false, 0x0F, 0x6E, result, r);  // movd xmm, r32
      break;
    }
    case ITEM_SX: {
      int s = it->value;
      *it = {0, offset, ITEM_MEMORY};
      if (forced && (flags & 15) != s) {
        result = alloc_sx(flags & (LF_FORCED | 15));
        emit_op_reg(0, false, 0x0F, 0x28, result, s);  // movaps
        break;
      }
      // Same rules as for general registers: reserve first, share only when read-only, otherwise
      // copy or flush the other holders.
      vs.sxMask[s]++;
      result = s;
      if (flags & LF_RO) break;
      if (sx_held_by_item(s, nullptr)) {
        if (!forced) {
          result = alloc_sx(0);
          emit_op_reg(0, false, 0x0F, 0x28, result, s);
          unmask_sx(s);
          break;
        }
        flush_sx_items(s);
      }
      wipe_sx_meta(s);
      break;
    }
    case ITEM_CONST: {
      int32_t bits = it->value;
      *it = {0, offset, ITEM_MEMORY};
      if (!(flags & LF_NOSHARE) && !forced) {
        for (int s = 0; s < SX_COUNT; s++) {
          if ((vs.sx[s].flags & RF_CONST) && vs.sx[s].constant == bits) {
            Use(vs.sx[s]);
            vs.sxMask[s]++;
            return s;
          }
        }
      }
      result = alloc_sx(flags & (LF_FORCED | 15));
      // All-zero bits are made without a general register. Other patterns pass through one, since
      // SSE has no load of an immediate: 1.0f travels as 0x3F800000.
      if (bits == 0) {
        emit_op_reg(0, false, 0x0F, 0x57, result, result);  // xorps
      } else {
        int r = load_rx_const(0, bits);
        emit_op_reg(0x66, false, 0x0F, 0x6E, result, r);
        unmask_rx(r);
      }
      regMeta_t &m = vs.sx[result];
      m.flags = RF_CONST;
      m.constant = bits;
      m.useCount = 1;
      m.lastUse = comp.ip;
      // The caller changes what it did not take read-only.
      if (!(flags & LF_RO)) wipe_sx_meta(result);
      break;
    }
    case ITEM_LOCAL: {
      int32_t value = it->value;
      *it = {0, offset, ITEM_MEMORY};
      result = alloc_sx(flags & (LF_FORCED | 15));
      int r = load_rx_local(0, value);
      emit_op_reg(0x66, false, 0x0F, 0x6E, result, r);
      unmask_rx(r);
      break;
    }
    default:
      result = alloc_sx(flags & (LF_FORCED | 15));
      emit_op_mem(0xF3, false, 0x0F, 0x10, result, R_EDI, offset);  // movss
      *it = {0, offset, ITEM_MEMORY};
  }
  return result;
}

// ---- Cached variables ----

static bool Overlaps(const regVar_t &a, const regVar_t &b) {
  // Size 0 marks an empty slot. Addresses with different bases cannot be compared here;
  // wipe_var_range deals with those.
  if (a.size == 0 || a.base != b.base) return false;
  // The ranges exclude their end: 4 bytes at 8 overlap 2 bytes at 10, but not 4 bytes at 12. The
  // 64-bit sums cannot overflow near the top of the address range.
  return (int64_t)a.address < (int64_t)b.address + b.size &&
         (int64_t)b.address < (int64_t)a.address + a.size;
}

void record_var(regMeta_t &m, const regVar_t &var) {
  m.flags |= RF_VARS;
  int slot = -1;
  for (int k = 0; k < 4 && slot < 0; k++) {
    if (m.vars[k].size == 0) slot = k;
  }
  // With all four slots full, replacement goes round in turn: nextVar 1 overwrites vars[1] and
  // moves on to 2.
  if (slot < 0) slot = m.nextVar;
  m.vars[slot] = var;
  m.nextVar = (slot + 1) % 4;
  Use(m);
}

int find_rx_var(const regVar_t &var) {
  for (int r = 0; r <= R_R10; r++) {
    regMeta_t &m = vs.rx[r];
    if (!(m.flags & RF_VARS)) continue;
    for (const regVar_t &v : m.vars) {
      // Only an exact match counts; a cached 4-byte variable does not serve a 1-byte read at the
      // same address. A hit comes back reserved, while -1 reserves nothing.
      if (v.size == var.size && v.base == var.base && v.address == var.address) {
        Use(m);
        vs.rxMask[r]++;
        return r;
      }
    }
  }
  return -1;
}

int find_sx_var(const regVar_t &var) {
  for (int s = 0; s < SX_COUNT; s++) {
    regMeta_t &m = vs.sx[s];
    if (!(m.flags & RF_VARS)) continue;
    for (const regVar_t &v : m.vars) {
      if (v.size == var.size && v.base == var.base && v.address == var.address) {
        Use(m);
        vs.sxMask[s]++;
        return s;
      }
    }
  }
  return -1;
}

void wipe_reg_var_range(regMeta_t &m, const regVar_t &var) {
  bool any = false;
  for (regVar_t &v : m.vars) {
    // A partial overlap drops the whole copy, as part of the register would be out of date.
    if (Overlaps(v, var)) v = {};
    any = any || v.size;
  }
  // Clearing the flag lets a register without a known constant count as empty again, making it a
  // first choice for allocation.
  if (!any) m.flags &= ~RF_VARS;
}

// Frame memory lies inside the data segment: a store through one base may
// change what a copy cached through the other holds, so a store to the
// stack's part of the segment (or through the frame) drops the other
// base's copies in that part too.
void wipe_var_range(const regVar_t &var) {
  if (var.size == 0 || var.base == 0)
    VM_CompilerError("%s: incorrect variable setup", "wipe_var_range");
  // A data store that only reaches into the stack counts too: with stackBottom at 0x1000, 4 bytes
  // at 0xFFE end at 0x1002.
  bool stackPart = var.base == R_EBP || var.address + var.size > comp.vm->stackBottom;
  for (regMeta_t *bank : {vs.rx, vs.sx}) {
    int count = bank == vs.rx ? R_R10 + 1 : SX_COUNT;
    for (int k = 0; k < count; k++) {
      regMeta_t &m = bank[k];
      if (!(m.flags & RF_VARS)) continue;
      wipe_reg_var_range(m, var);
      if (!stackPart) continue;
      // A frame offset cannot be matched to a data address while compiling, so every copy of the
      // other base that may lie in the stack goes, whatever its address.
      for (regVar_t &v : m.vars) {
        bool other = v.size && v.base != var.base;
        if (other && (v.base == R_EBP || v.address + v.size > comp.vm->stackBottom)) v = {};
      }
      // Checked again because the loop above may have emptied slots that wipe_reg_var_range left
      // in place.
      bool any = false;
      for (const regVar_t &v : m.vars) any = any || v.size;
      if (!any) m.flags &= ~RF_VARS;
    }
  }
}
