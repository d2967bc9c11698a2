// The instruction set: decoding a code segment into records, proving the
// static properties both execution paths rely on, the pattern rewrites and
// the fix-ups of known module builds.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bytecode/vm_local.h"
#include "core/core.h"

// Turns raw bytecode into fixed-size records, refuses code that breaks the stack, frame or jump
// rules, and then simplifies a few instruction patterns in place. VM_DecodeInstructions must run
// first, since VM_CheckInstructions reads the opcodes, operands and stack depths it stores. The
// check makes a depth pass, a verifier_t walk in stream order, jump-target marking and finally the
// rewriter_t pass, each relying on the one before. Both entry points return null on success or a
// message in a static buffer. The table is indexed by opcode, so its rows must keep the order of
// opcode_t.
const opcodeInfo_t vmOpcodes[OP_MAX] = {
    {"OP_UNDEF", 0, 0, 0},
    {"OP_IGNORE", 0, 0, 0},
    {"OP_BREAK", 0, 0, 0},
    {"OP_ENTER", 4, 0, 0},
    {"OP_LEAVE", 4, -4, 0},
    {"OP_CALL", 0, 0, 0},
    {"OP_PUSH", 0, 4, 0},
    {"OP_POP", 0, -4, 0},
    {"OP_CONST", 4, 4, 0},
    {"OP_LOCAL", 4, 4, 0},
    {"OP_JUMP", 0, -4, 0},
    {"OP_EQ", 4, -8, OPF_JUMP},
    {"OP_NE", 4, -8, OPF_JUMP},
    {"OP_LTI", 4, -8, OPF_JUMP},
    {"OP_LEI", 4, -8, OPF_JUMP},
    {"OP_GTI", 4, -8, OPF_JUMP},
    {"OP_GEI", 4, -8, OPF_JUMP},
    {"OP_LTU", 4, -8, OPF_JUMP},
    {"OP_LEU", 4, -8, OPF_JUMP},
    {"OP_GTU", 4, -8, OPF_JUMP},
    {"OP_GEU", 4, -8, OPF_JUMP},
    {"OP_EQF", 4, -8, OPF_JUMP | OPF_FLOAT},
    {"OP_NEF", 4, -8, OPF_JUMP | OPF_FLOAT},
    {"OP_LTF", 4, -8, OPF_JUMP | OPF_FLOAT},
    {"OP_LEF", 4, -8, OPF_JUMP | OPF_FLOAT},
    {"OP_GTF", 4, -8, OPF_JUMP | OPF_FLOAT},
    {"OP_GEF", 4, -8, OPF_JUMP | OPF_FLOAT},
    {"OP_LOAD1", 0, 0, 0},
    {"OP_LOAD2", 0, 0, 0},
    {"OP_LOAD4", 0, 0, 0},
    {"OP_STORE1", 0, -8, 0},
    {"OP_STORE2", 0, -8, 0},
    {"OP_STORE4", 0, -8, 0},
    {"OP_ARG", 1, -4, 0},
    {"OP_BLOCK_COPY", 4, -8, 0},
    {"OP_SEX8", 0, 0, 0},
    {"OP_SEX16", 0, 0, 0},
    {"OP_NEGI", 0, 0, 0},
    {"OP_ADD", 0, -4, 0},
    {"OP_SUB", 0, -4, 0},
    {"OP_DIVI", 0, -4, 0},
    {"OP_DIVU", 0, -4, 0},
    {"OP_MODI", 0, -4, 0},
    {"OP_MODU", 0, -4, 0},
    {"OP_MULI", 0, -4, 0},
    {"OP_MULU", 0, -4, 0},
    {"OP_BAND", 0, -4, 0},
    {"OP_BOR", 0, -4, 0},
    {"OP_BXOR", 0, -4, 0},
    {"OP_BCOM", 0, 0, 0},
    {"OP_LSH", 0, -4, 0},
    {"OP_RSHI", 0, -4, 0},
    {"OP_RSHU", 0, -4, 0},
    {"OP_NEGF", 0, 0, OPF_FLOAT},
    {"OP_ADDF", 0, -4, OPF_FLOAT},
    {"OP_SUBF", 0, -4, OPF_FLOAT},
    {"OP_DIVF", 0, -4, OPF_FLOAT},
    {"OP_MULF", 0, -4, OPF_FLOAT},
    {"OP_CVIF", 0, 0, 0},
    {"OP_CVFI", 0, 0, OPF_FLOAT},
};

const char *VM_DecodeInstructions(const byte *code, int codeLength, int instructionCount,
                                  vmDecodedInstr_t *out) {
  static char message[128];
  int64_t pos = 0;
  int depth = 0;
  for (int i = 0; i < instructionCount; i++) {
    if (pos >= codeLength) return strcpy(message, "code_pos > code_end");
    int op = code[pos];
    if (op >= OP_MAX) {
      snprintf(message, sizeof(message), "bad opcode %02X at offset %d", op, (int)pos);
      return message;
    }
    const opcodeInfo_t &info = vmOpcodes[op];
    if (pos + 1 + info.operandSize > codeLength) return strcpy(message, "code_pos > code_end");
    int32_t operand = 0;
    if (info.operandSize == 4) {
      memcpy(&operand, code + pos + 1, 4);
    } else if (info.operandSize == 1) {
      operand = code[pos + 1];
    }
    pos += 1 + info.operandSize;
    vmDecodedInstr_t &ins = out[i];
    ins.opcode = (uint8_t)op;
    ins.operand = operand;
    // The cast can wrap for a bad image, because depth is not checked here. VM_CheckInstructions
    // recounts it in an int and rejects depths below 0 or above 116 before these bytes are used.
    ins.opStack = (uint8_t)depth;
    ins.flags = (info.flags & OPF_FLOAT) ? VMF_FLOAT : 0;
    ins.spare = 0;
    // A jump whose target was pushed by the preceding OP_CONST gets a copy of it, so
    // rewriter_t::Scan can read the target from the jump itself. Other jumps keep operand 0.
    if (op == OP_JUMP && i > 0 && out[i - 1].opcode == OP_CONST) ins.operand = out[i - 1].operand;
    depth += info.stack;
  }
  return nullptr;
}

namespace {

char verifyMessage[128];

const char *Fail(const char *fmt, ...) XORM_PRINTF(1, 2);
const char *Fail(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(verifyMessage, sizeof(verifyMessage), fmt, args);
  va_end(args);
  return verifyMessage;
}

// One pass over the records in stream order; see VM_CheckInstructions.
struct verifier_t {
  vmDecodedInstr_t *buf;
  int count;
  int64_t dataLength;
  int proc = -1;  // the open procedure's OP_ENTER
  int frameSize = 0;
  int low = 0, high = 0;  // allowed jump targets
  int prevOp = -1;
  int pusher[30];  // instruction that pushed each slot's value
  int safeStores = 0, uncheckedStores = 0;

  void MarkFloat(int slot) {
    if (slot >= 0 && slot < 30 && pusher[slot] >= 0) buf[pusher[slot]].flags |= VMF_FLOAT;
  }
  void TrackSlots(int i, int after) {
    const vmDecodedInstr_t &ins = buf[i];
    int change = vmOpcodes[ins.opcode].stack;
    bool isFloat = ins.flags & VMF_FLOAT;
    // Slots count from 1 at the bottom of the stack, and after is the depth once the instruction
    // has run. An OP_STORE4 at depth 8 therefore gives slot 0, with its address in slot 1 and its
    // value in slot 2.
    int slot = after / 4;
    if (change >= 0) {
      if (isFloat && ins.opcode != OP_CVIF) MarkFloat(slot);
      if (slot < 30) pusher[slot] = i;
    } else if (isFloat) {
      MarkFloat(change == -8 ? slot + 1 : slot);
      MarkFloat(change == -8 ? slot + 2 : slot + 1);
    } else if (change == -4) {
      pusher[slot] = i;
    }
  }
  // A store or copy address from its pusher: 1 proven, 0 unknown, -1 out of
  // range (operandOut gets the pusher's operand).
  int AddressKind(int p, int *operandOut) {
    if (p < 0) return 0;
    const vmDecodedInstr_t &ins = buf[p];
    *operandOut = ins.operand;
    if (ins.opcode == OP_CONST) return ins.operand >= 0 && ins.operand < dataLength ? 1 : -1;
    if (ins.opcode == OP_LOCAL) {
      // The first 8 bytes of a frame are refused, and the limit runs 256 bytes past its end: a
      // frame of 64 accepts offsets 8 to 319.
      bool ok = ins.operand >= 8 && (proc < 0 || ins.operand < frameSize + 256);
      return ok ? 1 : -1;
    }
    return 0;
  }
  const char *CheckJumpTarget(int target, int at, int expectDepth) {
    // Forward targets can be checked too, because the decoder has already stored a depth for every
    // record. The match means that a checked jump arrives with the same stack height as falling
    // through.
    if (target < low || target > high) {
      return Fail("jump target %i at %i is out of range (%i,%i)", target, at, low, high);
    }
    if (buf[target].opStack != expectDepth) {
      return Fail("jump target %i has bad opStack %i", target, buf[target].opStack);
    }
    return nullptr;
  }
  const char *Enter(int i);
  const char *Step(int i);
};

// Opens a procedure and finds its end by searching for the first OP_PUSH directly followed by
// OP_LEAVE. With OP_ENTER at 10 and that pair at 20 and 21, direct jumps may target 11 to 20,
// which leaves out the entry and the final OP_LEAVE. The search does not notice a second OP_ENTER
// before the end, but Step then fails on it here because proc is still set.
const char *verifier_t::Enter(int i) {
  vmDecodedInstr_t &ins = buf[i];
  if (proc >= 0 || (prevOp != OP_LEAVE && frameSize != 0)) {
    return Fail("missing proc end before %i", i);
  }
  if (ins.opStack != 0) return Fail("bad entry opstack %i at %i", ins.opStack, i);
  if (ins.operand < 0 || ins.operand > 0xFFFC || ins.operand % 4) {
    return Fail("bad entry programStack %i at %i", ins.operand, i);
  }
  ins.flags |= VMF_JUMP_TARGET;
  int end = i + 1;
  while (end + 1 < count && !(buf[end].opcode == OP_PUSH && buf[end + 1].opcode == OP_LEAVE)) {
    end++;
  }
  if (end + 1 >= count) return Fail("missing end proc for %i", i);
  buf[end + 1].flags |= VMF_PROC_END;
  proc = i;
  frameSize = ins.operand;
  low = i + 1;
  high = end;
  return nullptr;
}

// Checks one record against the open procedure and the record before it. TrackSlots runs first;
// the store and copy cases can still look up their operands afterwards, because it leaves the
// pushers of the slots they pop in place.
const char *verifier_t::Step(int i) {
  vmDecodedInstr_t &ins = buf[i];
  int op = ins.opcode;
  int depth = ins.opStack;
  int after = depth + vmOpcodes[op].stack;
  TrackSlots(i, after);
  if (op == OP_ENTER) return Enter(i);
  if (proc >= 0 && buf[proc].opStack < depth) buf[proc].opStack = (uint8_t)depth;
  bool afterConst = prevOp == OP_CONST;
  int constant = i > 0 ? buf[i - 1].operand : 0;

  if (VM_IsConditionalJump(op)) {
    if (depth < 8) return Fail("bad jump opStack %i at %i", depth, i);
    if (const char *m = CheckJumpTarget(ins.operand, i - 1, depth - 8)) return m;
    buf[ins.operand].flags |= VMF_JUMP_TARGET;
    return nullptr;
  }
  switch (op) {
    case OP_LEAVE:
      if (ins.operand != frameSize) return Fail("bad programStack %i at %i", ins.operand, i);
      if (depth != 4) return Fail("bad opStack %i at %i", depth, i);
      if (frameSize < 0 || frameSize > 0xFFFC || frameSize % 4) {
        return Fail("bad return programStack %i at %i", frameSize, i);
      }
      // Only an OP_PUSH, OP_LEAVE pair closes the procedure, matching the search in Enter; an
      // OP_LEAVE after anything else is an early return and keeps it open. Closing resets the jump
      // range to the rest of the code until the next OP_ENTER narrows it.
      if (prevOp == OP_PUSH) {
        if (proc < 0) return Fail("unexpected proc end at %i", i);
        proc = -1;
        low = i + 1;
        high = count - 1;
      }
      return nullptr;
    case OP_CALL:
      if (depth < 4) return Fail("bad call opStack at %i", i);
      // Every call costs the host at least a return address in compiled
      // code, so a caller must pay for its frame's linkage words: this
      // keeps recursion bounded by the program stack.
      if (proc >= 0 && frameSize < 8) {
        return Fail("bad entry programStack %i at %i", frameSize, proc);
      }
      // Only a non-negative constant is taken as an instruction number, and it must name an
      // OP_ENTER other than instruction 0, the module's entry.
      if (afterConst && constant >= 0) {
        if (constant >= count) return Fail("call target %i is out of range", constant);
        if (buf[constant].opcode != OP_ENTER) {
          return Fail("call target %i has bad opcode %s", constant,
                      vmOpcodes[buf[constant].opcode].name);
        }
        if (constant == 0) return Fail("explicit vmMain call inside VM at %i", i);
        buf[constant].flags |= VMF_JUMP_TARGET;
      }
      return nullptr;
    case OP_JUMP:
      if (depth < 4) return Fail("bad jump opStack %i at %i", depth, i);
      // The target is unknown here, so the procedure's OP_ENTER carries the mark, and
      // SetJumpTargets later treats the procedure's depth-0 records as possible targets when it
      // has no usable table. Outside a procedure the jump itself is marked.
      if (!afterConst) {
        buf[proc >= 0 ? proc : i].flags |= VMF_COMPUTED_JUMP;
        return nullptr;
      }
      if (const char *m = CheckJumpTarget(constant, i - 1, depth - 4)) return m;
      if (buf[constant].opcode == OP_ENTER) {
        return Fail("jump target %i has bad opcode %s", constant, "OP_ENTER");
      }
      // Record i - 1 is the OP_CONST of this same pair, so the jump would repeat forever.
      if (constant == i - 1) return Fail("self loop at %i", i - 1);
      buf[constant].flags |= VMF_JUMP_TARGET;
      return nullptr;
    case OP_LOCAL:
      if (proc < 0) return Fail("missing proc frame for %s %i at %i", "OP_LOCAL", ins.operand, i);
      // Reading the next record is valid even at the last instruction, because cleared spare
      // records follow it. A frame of 64 allows loads at offsets 8 to 319.
      if (VM_IsLoad(buf[i + 1].opcode) &&
          (ins.operand < 8 || (int64_t)ins.operand > (int64_t)frameSize + 255)) {
        return Fail("bad %s address %i at %i", "OP_LOCAL", ins.operand, i);
      }
      return nullptr;
    case OP_ARG:
      if (proc < 0) return Fail("missing proc frame for %s %i at %i", "OP_ARG", ins.operand, i);
      if (ins.operand % 4 || ins.operand < 8 || ins.operand > frameSize - 4) {
        return Fail("bad argument address %i at %i", ins.operand, i);
      }
      return nullptr;
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
      if (afterConst) {
        int size = op == OP_LOAD4 ? 4 : op == OP_LOAD2 ? 2 : 1;
        // The whole access must fit: with dataLength 100, an OP_LOAD4 may start at 96 at the
        // latest.
        if (constant < 0 || (int64_t)constant > dataLength - size) {
          return Fail("bad %s address %i at %i", vmOpcodes[op].name, constant, i - 1);
        }
      }
      return nullptr;
    case OP_STORE1:
    case OP_STORE2:
    case OP_STORE4: {
      int p = pusher[after / 4 + 1], operand = 0;
      int kind = AddressKind(p, &operand);
      if (kind < 0) return Fail("bad %s address %i at %i", vmOpcodes[op].name, operand, p);
      if (kind > 0) {
        ins.flags |= VMF_SAFE_ADDRESS;
        safeStores++;
      } else {
        uncheckedStores++;
      }
      return nullptr;
    }
    case OP_BLOCK_COPY: {
      if (ins.operand < 0 || ins.operand >= dataLength) {
        return Fail("bad count %i for block copy at %i", ins.operand, i - 1);
      }
      int dst = pusher[after / 4 + 1], src = pusher[after / 4 + 2], operand = 0;
      int srcKind = AddressKind(src, &operand);
      int dstKind = AddressKind(dst, &operand);
      if (srcKind < 0) return Fail("bad src for block copy at %i", dst);
      if (dstKind < 0) return Fail("bad dst for block copy at %i", dst);
      // Marking the pushers as well as the copy tells the later fix-ups that a constant is an
      // address: SetConstant in vm_patch.cpp refuses to change one marked this way.
      if (srcKind > 0) buf[src].flags |= VMF_SAFE_ADDRESS;
      if (dstKind > 0) buf[dst].flags |= VMF_SAFE_ADDRESS;
      if (srcKind > 0 && dstKind > 0) ins.flags |= VMF_SAFE_ADDRESS;
      return nullptr;
    }
    default:
      return nullptr;
  }
}

// A jump-target table is used only when every entry names an instruction
// at depth 0; the first bad entry is reported and the table ignored.
bool TableUsable(const vmDecodedInstr_t *buf, int count, const int32_t *table, int entries) {
  for (int k = 0; k < entries; k++) {
    int32_t v = table[k];
    if (v < 0 || v >= count) {
      Com_Print("^3jump target %i set on instruction %i that is out of range [0..%i]\n", k, v,
                count - 1);
      return false;
    }
    // By now an OP_ENTER holds its procedure's largest depth, at least 4 because of the closing
    // OP_PUSH, so a table that names one is refused.
    if (buf[v].opStack != 0) {
      Com_Print("^3jump target %i set on instruction %i (%s) with bad opStack %i\n", k, v,
                vmOpcodes[buf[v].opcode].name, buf[v].opStack);
      return false;
    }
  }
  return entries > 0;
}

void SetJumpTargets(vmDecodedInstr_t *buf, int count, const int32_t *table, int entries) {
  if (table && TableUsable(buf, count, table, entries)) {
    for (int k = 0; k < entries; k++) buf[table[k]].flags |= VMF_JUMP_TARGET;
    return;
  }
  bool computed = false;
  for (int i = 0; i < count; i++) {
    vmDecodedInstr_t &ins = buf[i];
    if (ins.opcode == OP_ENTER) {
      // Each OP_ENTER starts a new decision. It skips the depth test below, which would clear its
      // mark, since its opStack is now a maximum and not a depth before it.
      computed = ins.flags & VMF_COMPUTED_JUMP;
      continue;
    }
    computed = computed || (ins.flags & VMF_COMPUTED_JUMP);
    if (ins.opStack != 0) {
      // This also clears marks that Step set on branch targets reached with values still on the
      // stack, so the rewriter needs BranchTargets besides the flag.
      ins.flags &= ~VMF_JUMP_TARGET;
    } else if (computed) {
      ins.flags |= VMF_JUMP_TARGET;
    }
  }
}

// Marks every instruction that a branch, a constant jump or a constant call
// names; the rewrites never consume one of them past their first record.
std::vector<bool> BranchTargets(const vmDecodedInstr_t *buf, int count) {
  std::vector<bool> marks((size_t)count + VM_SPARE_RECORDS);
  for (int i = 0; i < count; i++) {
    int op = buf[i].opcode, t = -1;
    if (VM_IsConditionalJump(op)) t = buf[i].operand;
    if ((op == OP_JUMP || op == OP_CALL) && i > 0 && buf[i - 1].opcode == OP_CONST) {
      t = buf[i - 1].operand;
    }
    if (t >= 0 && t < count) marks[(size_t)t] = true;
  }
  return marks;
}

// Blanking keeps the jump-target mark: a switch case that starts with a
// removed pattern must still be reachable.
void Blank(vmDecodedInstr_t &ins, int skip) {
  ins.opcode = OP_IGNORE;
  // The count says how many following records control passes over: 3 on the first of four blanked
  // records leads straight past the pattern.
  ins.operand = skip;
  ins.flags &= VMF_JUMP_TARGET;
}

struct rewriter_t {
  vmDecodedInstr_t *buf;
  int count;
  std::vector<bool> targets;

  // The flag covers table entries and possible targets of computed jumps; the marks cover direct
  // branches whose flag SetJumpTargets cleared.
  bool Entered(int at) const { return (buf[at].flags & VMF_JUMP_TARGET) || targets[(size_t)at]; }
  // True when no record of [first, last] can be entered other than in order.
  bool Closed(int first, int last) const {
    for (int k = first; k <= last; k++) {
      if (Entered(k)) return false;
    }
    return true;
  }
  int ProcEnd(int from) const {
    int k = from;
    while (k + 1 < count && !(buf[k].opcode == OP_PUSH && buf[k + 1].opcode == OP_LEAVE)) k++;
    return k;
  }
  // Scans [from, to) for OP_LOCAL local; false when one is met. Lowers
  // *lowest to any branch target met on the way.
  bool Scan(int from, int to, int local, int *lowest) const {
    for (int k = from; k < to && k < count; k++) {
      const vmDecodedInstr_t &ins = buf[k];
      if (ins.opcode == OP_LOCAL && ins.operand == local) return false;
      int t = -1;
      if (VM_IsConditionalJump(ins.opcode)) t = ins.operand;
      if (ins.opcode == OP_JUMP && ins.operand != 0) t = ins.operand;
      if (t >= 0 && t < *lowest) *lowest = t;
    }
    return true;
  }
  // Looks for other uses of the temporary outside the eight-record pattern at i. It scans forward
  // to the procedure's end, then follows the backward branches it met: if i is 100 and a later
  // jump goes to 60, it scans 60 to 99, and if that part jumps to 40, it scans 40 to 59. Each
  // round starts lower, so the loop ends. An OP_LOCAL with the same offset counts as a use whether
  // it serves a read or a write.
  bool LocalUnread(int i, int local) const {
    int lowest = i;
    if (!Scan(i + 8, ProcEnd(i + 8), local, &lowest)) return false;
    int done = i;
    while (lowest < done) {
      int from = lowest;
      if (!Scan(from, done, local, &lowest)) return false;
      done = from;
    }
    return true;
  }
  int Try(int i);
};

// Only integer comparisons have an opposite here. With a NaN operand both a < b and a >= b are
// false, so swapping a float comparison would change the result.
int Negated(int op) {
  switch (op) {
    case OP_EQ:
      return OP_NE;
    case OP_NE:
      return OP_EQ;
    case OP_LTI:
      return OP_GEI;
    case OP_GEI:
      return OP_LTI;
    case OP_LEI:
      return OP_GTI;
    case OP_GTI:
      return OP_LEI;
    case OP_LTU:
      return OP_GEU;
    case OP_GEU:
      return OP_LTU;
    case OP_LEU:
      return OP_GTU;
    case OP_GTU:
      return OP_LEU;
    default:
      return op;
  }
}

// Applies the rewrite that starts at i; the records consumed (0: none).
int rewriter_t::Try(int i) {
  vmDecodedInstr_t *p = buf + i;
  // After an early return, a constant jump to the procedure's end cannot run unless something else
  // enters it, so both of its records are blanked.
  if (p[0].opcode == OP_LEAVE && !(p[0].flags & VMF_PROC_END) && p[1].opcode == OP_CONST &&
      p[2].opcode == OP_JUMP && i + 2 < count && Closed(i + 1, i + 2)) {
    int t = p[1].operand;
    if (t >= 0 && t + 1 < count && buf[t].opcode == OP_PUSH && buf[t + 1].opcode == OP_LEAVE &&
        (buf[t + 1].flags & VMF_PROC_END)) {
      Blank(p[1], 1);
      Blank(p[2], 0);
      return 3;
    }
  }
  // Folds a conditional jump over an unconditional one: OP_LTI 43 at 40, followed by OP_CONST 90
  // and OP_JUMP, becomes OP_GEI 90 with 41 and 42 blanked. Only targets at i + 3 or later qualify,
  // so backward jumps keep their form. The depths still agree, because the old jump's target was
  // checked against the same depth that the comparison leaves.
  if (VM_IsConditionalJump(p[0].opcode) && !(p[0].flags & VMF_FLOAT) && p[0].operand == i + 3 &&
      p[1].opcode == OP_CONST && p[2].opcode == OP_JUMP && i + 2 < count && Closed(i + 1, i + 2) &&
      p[1].operand >= i + 3) {
    p[0].opcode = (uint8_t)Negated(p[0].opcode);
    p[0].operand = p[1].operand;
    Blank(p[1], 1);
    Blank(p[2], 0);
    return 3;
  }
  // A call result that goes through a temporary is stored at its final address directly: the first
  // record takes over the address pushed by the fifth, and the last four are blanked. The
  // temporary then no longer receives the value, so LocalUnread must first find no other use of
  // it.
  if (i + 7 < count && p[0].opcode == OP_LOCAL && p[1].opcode == OP_CONST &&
      p[2].opcode == OP_CALL && p[3].opcode == OP_STORE4 &&
      (p[4].opcode == OP_CONST || p[4].opcode == OP_LOCAL) && p[5].opcode == OP_LOCAL &&
      p[5].operand == p[0].operand && p[6].opcode == OP_LOAD4 && p[7].opcode == OP_STORE4 &&
      Closed(i + 4, i + 7) && LocalUnread(i, p[0].operand)) {
    p[0].opcode = p[4].opcode;
    p[0].operand = p[4].operand;
    Blank(p[4], 3);
    Blank(p[5], 0);
    Blank(p[6], 0);
    Blank(p[7], 0);
    return 8;
  }
  // Storing a local into itself has no effect. The first record may still be a jump target, since
  // Blank keeps its mark and the depth is the same before and after the pattern.
  if (i + 3 < count && p[0].opcode == OP_LOCAL && p[1].opcode == OP_LOCAL &&
      p[1].operand == p[0].operand && p[2].opcode == OP_LOAD4 && p[3].opcode == OP_STORE4 &&
      Closed(i + 1, i + 3)) {
    Blank(p[0], 3);
    Blank(p[1], 0);
    Blank(p[2], 0);
    Blank(p[3], 0);
    return 4;
  }
  return 0;
}

// Bytes of operands an instruction takes from the operand stack.
int OperandBytes(int op) {
  switch (op) {
    case OP_LOAD1:
    case OP_LOAD2:
    case OP_LOAD4:
    case OP_SEX8:
    case OP_SEX16:
    case OP_NEGI:
    case OP_BCOM:
    case OP_NEGF:
    case OP_CVIF:
    case OP_CVFI:
    case OP_POP:
    case OP_JUMP:
    case OP_ARG:
      return 4;
    // OP_CALL and OP_LEAVE have checks and messages of their own.
    case OP_PUSH:
    case OP_CONST:
    case OP_LOCAL:
    case OP_UNDEF:
    case OP_IGNORE:
    case OP_BREAK:
    case OP_ENTER:
    case OP_CALL:
    case OP_LEAVE:
      return 0;
    default:  // two-operand arithmetic, stores, comparisons, block copies
      // These need 8 bytes even where the net change is only -4: OP_ADD at depth 4 would leave
      // depth 0 and pass the running count with one operand missing.
      return 8;
  }
}

}  // namespace

const char *VM_CheckInstructions(vmDecodedInstr_t *buf, int instructionCount,
                                 const int32_t *jumpTableTargets, int numJumpTableTargets,
                                 int dataLength) {
  int depth = 0;
  for (int i = 0; i < instructionCount; i++) {
    // An instruction must find the operands it takes, not only keep the
    // running depth from going negative.
    if (depth < OperandBytes(buf[i].opcode)) return Fail("opStack underflow at %i", i);
    depth += vmOpcodes[buf[i].opcode].stack;
    if (depth < 0) return Fail("opStack underflow at %i", i);
    // The deepest accepted depth, 116, is slot 29, the last index of verifier_t::pusher, and it
    // fits the 8-bit opStack. This pass must therefore come before the verifier's walk.
    if (depth >= MAX_OPSTACK_DEPTH + 4) return Fail("opStack overflow at %i", i);
  }

  verifier_t v;
  v.buf = buf;
  v.count = instructionCount;
  v.dataLength = dataLength;
  v.high = instructionCount - 1;
  for (int &p : v.pusher) p = -1;
  for (int i = 0; i < instructionCount; i++) {
    if (const char *message = v.Step(i)) return message;
    v.prevOp = buf[i].opcode;
  }
  int stores = v.safeStores + v.uncheckedStores;
  if (stores) {
    Com_DevPrint("%s: safe stores - %i (%i%%)\n", "VM_CheckInstructions", v.safeStores,
                 v.safeStores * 100 / stores);
  }
  // Reads the last record, so the image must have at least one instruction.
  int last = buf[instructionCount - 1].opcode;
  if (last != OP_LEAVE && last != OP_UNDEF) {
    return Fail("missing return instruction at the end of the image");
  }

  SetJumpTargets(buf, instructionCount, jumpTableTargets, numJumpTableTargets);

  // Branch marks are collected once, before anything is rewritten. They stay sufficient because a
  // rewrite redirects a branch only to a target that a constant jump already named.
  rewriter_t r{buf, instructionCount, BranchTargets(buf, instructionCount)};
  for (int i = 0; i < instructionCount;) {
    int consumed = r.Try(i);
    i += consumed ? consumed : 1;
  }
  return nullptr;
}
