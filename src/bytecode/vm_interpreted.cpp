// The interpreter: preparing a module's records once, then running one call
// into the module from instruction 0 until its entry procedure returns.
//
// Every data access is masked into the data segment, frame accesses
// included, whatever the program stack holds. Control that arrives other
// than along a verified edge (a computed jump, a return to a forged
// address, a computed call) is checked so that the operand-stack index
// stays inside its array.
#include <bit>
#include <climits>
#include <cstring>

#include "bytecode/vm_local.h"
#include "core/core.h"

namespace {

constexpr int OPSTACK_SLOTS = 512;
// Depths in the records are counted in bytes, four to a value.
constexpr int MAX_PROC_VALUES = MAX_OPSTACK_DEPTH / 4;

// Marks common runs of instructions to be executed in one dispatch. Only the opcode of the first
// record changes: the later ones keep theirs, so that a jump into the middle of a run still works
// and the fused cases can read their operands. Looking ahead from the last instruction lands in
// the spare records that VM_PrepareInterpreter2 allocates.
void Fuse(vmDecodedInstr_t *buf, int count) {
  for (int i = 0; i < count;) {
    if (buf[i].opcode != OP_LOCAL) {
      i++;
    } else if (buf[i + 1].opcode == OP_LOCAL) {
      // LOCAL, LOCAL, LOAD4 becomes one step of three records; LOCAL, LOCAL followed by anything
      // else becomes a step of two.
      bool load = buf[i + 2].opcode == OP_LOAD4;
      buf[i].opcode = load ? OP_LOCAL_LOCAL_LOAD4 : OP_LOCAL_LOCAL;
      i += load ? 3 : 2;
    } else if (buf[i + 1].opcode == OP_LOAD4) {
      bool constant = buf[i + 2].opcode == OP_CONST;
      buf[i].opcode = constant ? OP_LOCAL_LOAD4_CONST : OP_LOCAL_LOAD4;
      i += constant ? 3 : 2;
    } else {
      i++;
    }
  }
}

// Copied bytewise because a masked module address can have any alignment.
inline uint32_t Read32(const byte *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void Write32(byte *p, uint32_t v) { memcpy(p, &v, 4); }
// Frame addresses wrap like every other module address.
inline uint32_t Off(int32_t ps, int32_t offset) { return (uint32_t)ps + (uint32_t)offset; }
inline float F(uint32_t v) { return std::bit_cast<float>(v); }
inline uint32_t U(float f) { return std::bit_cast<uint32_t>(f); }

// Defines the two quotients C++ leaves undefined: division by zero gives 0, and INT32_MIN / -1
// wraps back to INT32_MIN.
int32_t DivI(int32_t a, int32_t b) {
  if (b == 0) return 0;
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}
// Matches DivI: with a quotient of 0 for a zero divisor, the remainder is a itself.
int32_t ModI(int32_t a, int32_t b) {
  if (b == 0) return a;
  if (a == INT32_MIN && b == -1) return 0;
  return a % b;
}
// The range test comes first because casting a float that does not fit is undefined. 3.9 gives 3
// and -3.9 gives -3, while 3e9 gives 0x80000000.
uint32_t CvFI(float f) {
  if (f >= -2147483648.0f && f < 2147483648.0f) return (uint32_t)(int32_t)f;
  return 0x80000000u;  // NaN and out of range
}

// The operands are plain 32-bit words and op decides how they are read. For 0xFFFFFFFF and 1,
// OP_LTI is true (-1 < 1) but OP_LTU is false.
bool Compare(int op, uint32_t a, uint32_t b) {
  int32_t sa = (int32_t)a, sb = (int32_t)b;
  switch (op) {
    case OP_EQ:
      return a == b;
    case OP_NE:
      return a != b;
    case OP_LTI:
      return sa < sb;
    case OP_LEI:
      return sa <= sb;
    case OP_GTI:
      return sa > sb;
    case OP_GEI:
      return sa >= sb;
    case OP_LTU:
      return a < b;
    case OP_LEU:
      return a <= b;
    case OP_GTU:
      return a > b;
    case OP_GEU:
      return a >= b;
    case OP_EQF:
      // Compared as floats, not as bits: 0.0 equals -0.0, and a NaN equals nothing, itself
      // included.
      return F(a) == F(b);
    case OP_NEF:
      return F(a) != F(b);  // true when unordered
    case OP_LTF:
      return F(a) < F(b);
    case OP_LEF:
      return F(a) <= F(b);
    case OP_GTF:
      return F(a) > F(b);
    // OP_GEF, the one comparison left among those the interpreter passes here.
    default:
      return F(a) >= F(b);
  }
}

// A NaN operand gives that NaN, quieted (the first when both are NaN), as
// the processor's scalar instructions do whatever order a compiler picks for
// the operands: compiled modules get the same bits.
uint32_t FloatArith(int op, uint32_t a, uint32_t b) {
  if (F(a) != F(a)) return a | 0x00400000u;
  if (F(b) != F(b)) return b | 0x00400000u;
  switch (op) {
    case OP_ADDF:
      return U(F(a) + F(b));
    case OP_SUBF:
      return U(F(a) - F(b));
    case OP_DIVF:
      return U(F(a) / F(b));
    // OP_MULF, the last of the four float operations.
    default:
      return U(F(a) * F(b));
  }
}

// Works on unsigned words so that overflow wraps instead of being undefined; the signed operations
// cast where the sign matters.
uint32_t Arith(int op, uint32_t a, uint32_t b) {
  switch (op) {
    case OP_ADD:
      return a + b;
    case OP_SUB:
      return a - b;
    case OP_DIVI:
      return (uint32_t)DivI((int32_t)a, (int32_t)b);
    case OP_DIVU:
      return b ? a / b : 0;
    case OP_MODI:
      return (uint32_t)ModI((int32_t)a, (int32_t)b);
    case OP_MODU:
      return b ? a % b : a;
    case OP_MULI:
    case OP_MULU:
      // The low 32 bits of a product are the same for signed and unsigned operands.
      return a * b;
    case OP_BAND:
      return a & b;
    case OP_BOR:
      return a | b;
    case OP_BXOR:
      return a ^ b;
    case OP_LSH:
      // The count is cut to 0..31, since a wider shift is undefined: shifting by 33 shifts by 1.
      return a << (b & 31);
    case OP_RSHI:
      // Copies the sign bit down: 0xFFFFFFF8 by 1 gives 0xFFFFFFFC here and 0x7FFFFFFC with
      // OP_RSHU.
      return (uint32_t)((int32_t)a >> (b & 31));
    case OP_RSHU:
      return a >> (b & 31);
    default:
      return FloatArith(op, a, b);
  }
}

[[noreturn]] void BadLocation() {
  Com_Raise(ERROR_DROP, "program tried to execute code at bad location inside VM");
}

// The operand-stack base that arriving at target with top implies must
// leave the procedure's whole depth inside the array.
void CheckArrival(const vmDecodedInstr_t *code, int target, int top) {
  // With top 3 and a recorded depth of 8 bytes, the base is 3 - 2 = 1, the lowest allowed; top 2
  // would give 0 and be refused.
  int base = top - code[target].opStack / 4;
  if (base < 1 || base + MAX_PROC_VALUES > OPSTACK_SLOTS - 2) BadLocation();
}

// The data segment as the interpreter reaches it. Both accessors mask the address, not its end: a
// word at the last address runs three bytes on, into the slack allocated behind the segment.
struct frame_t {
  vmInstance_t *vm;
  byte *data;
  uint32_t mask;
  uint32_t Get(uint32_t address) const { return Read32(data + (address & mask)); }
  void Put(uint32_t address, uint32_t v) const { Write32(data + (address & mask), v); }
};

// A system call for target t: the frame's 15 argument words go to the
// handler, whose result comes back.
uint32_t SystemCall(const frame_t &f, int32_t ps, int32_t target) {
  // Negative call targets name system calls: -1 is number 0, -5 is number 4.
  int32_t number = -1 - target;
  f.vm->programStack = (int32_t)Off(ps, -8);  // a nested call builds its frame below this one
  f.Put(Off(ps, 4), (uint32_t)number);
  intptr_t args[16];
  args[0] = number;
  // Argument k lies at ps + 4 + 4k, so the first is at ps + 8. The cast sign-extends each word to
  // the width of intptr_t.
  for (int k = 1; k < 16; k++) args[k] = (int32_t)f.Get(Off(ps, 4 + 4 * k));
  return (uint32_t)VM_SystemCall(f.vm, args);
}

}  // namespace

// Copies inside the data segment. The start addresses are masked but a range is not wrapped: if
// either one would cross the end, nothing is copied. With a mask of 0xFFFF, 16 bytes at 0xFFF0
// just fit and 17 are skipped.
void VM_BlockCopy(vmInstance_t *vm, uint32_t dst, uint32_t src, int32_t count) {
  uint32_t mask = (uint32_t)vm->dataMask;
  uint64_t s = src & mask, d = dst & mask, end = (uint64_t)mask + 1;
  if (count <= 0 || s + (uint64_t)count > end || d + (uint64_t)count > end) return;
  memmove(vm->dataBase + d, vm->dataBase + s, (size_t)count);
}

// Decodes, verifies and then patches the instructions, returning NULL or the message of the first
// stage that failed. It needs instructionCount, exactDataLength and the jump targets already set
// in vm, and patches only code that passed the checks.
const char *VM_PrepareInstructions(vmInstance_t *vm, const byte *image, vmDecodedInstr_t *buf) {
  ovmFileHeader_t h;
  memcpy(&h, image, VM_HEADER_V1_SIZE);
  const char *message =
      VM_DecodeInstructions(image + h.codeOffset, h.codeLength, vm->instructionCount, buf);
  if (!message) {
    message = VM_CheckInstructions(buf, vm->instructionCount, vm->jumpTableTargets,
                                   vm->numJumpTableTargets, vm->exactDataLength);
  }
  if (!message) VM_PatchKnownModules(vm, buf);
  return message;
}

int VM_PrepareInterpreter2(vmInstance_t *vm, const byte *image) {
  int count = vm->instructionCount;
  // Computed in 64 bits, as the product of a large instruction count could overflow an int.
  int64_t bytes = ((int64_t)count + VM_SPARE_RECORDS) * (int64_t)sizeof(vmDecodedInstr_t);
  if (bytes > INT32_MAX) {
    Com_Print("VM_PrepareInterpreter2 error: %s\n", "code_pos > code_end");
    return 0;
  }
  auto *buf = (vmDecodedInstr_t *)VM_HunkAlloc(bytes);
  if (!buf) return 0;
  if (const char *message = VM_PrepareInstructions(vm, image, buf)) {
    Com_Print("VM_PrepareInterpreter2 error: %s\n", message);
    return 0;
  }
  // Fusing comes after the verifier and the patches, which therefore see only the plain opcodes.
  Fuse(buf, count);
  // Stops execution that runs off the end: the main loop never compares pc with count on
  // straight-line code, and this opcode reaches its default case.
  buf[count].opcode = OP_END_OF_CODE;
  vm->codeBase = buf;
  return 1;
}

// Runs one call with its own operand stack, pc and frame pointer, so nested calls share only the
// record and the data segment. Operands live in stack[top] and below; procedure frames live in
// module memory and grow downwards from programStack.
int32_t VM_RunInterpreted(vmInstance_t *vm, int nargs, const int32_t *args) {
  // Cleared so that no engine memory can be read through OP_PUSH slots.
  uint32_t stack[OPSTACK_SLOTS] = {};
  const frame_t f{vm, vm->dataBase, (uint32_t)vm->dataMask};
  const auto *code = (const vmDecodedInstr_t *)vm->codeBase;
  const int count = vm->instructionCount;
  const int32_t entryStack = vm->programStack;
  // 24 bytes hold the return address at ps, a word at ps + 4 and up to four arguments at ps + 8 to
  // ps + 20.
  const int32_t highest = entryStack - 24;  // the entry frame's base
  int32_t ps = highest;
  for (int k = 0; k < nargs; k++) f.Put(Off(ps, 8 + 4 * k), (uint32_t)args[k]);
  // A return address of -1 marks the entry frame; OP_LEAVE ends the run when it reads it.
  f.Put((uint32_t)ps, 0xFFFFFFFFu);
  f.Put(Off(ps, 4), 0);

  // The first value pushed goes to slot 2, which is why the entry procedure must leave with top at
  // 2: exactly one result.
  int top = 1;
  int pc = 0;
  while (true) {
    // pc already points past the instruction while its case runs. OP_CALL can store it as the
    // return address, and OP_JUMP finds the instruction before itself at pc - 2.
    const vmDecodedInstr_t &ins = code[pc++];
    const int op = ins.opcode;
    switch (op) {
      case OP_UNDEF:
        break;
      case OP_IGNORE:
        pc += ins.operand;
        break;
      case OP_BREAK:
        vm->breakCount++;
        break;
      case OP_ENTER:
        ps -= ins.operand;
        if (ps < vm->stackBottom) Com_Raise(ERROR_DROP, "VM programStack overflow");
        // Checks room for the procedure's whole depth once, so the single pushes need no test of
        // their own.
        if (top + ins.opStack / 4 >= OPSTACK_SLOTS - 1)
          Com_Raise(ERROR_DROP, "VM opStack overflow");
        break;
      case OP_LEAVE: {
        ps += ins.operand;
        // A frame can never be released above the one this call started with.
        if (ps > highest) Com_Raise(ERROR_DROP, "VM programStack overflow");
        int32_t r = (int32_t)f.Get((uint32_t)ps);
        if (r == -1) {
          if (top != 2) Com_Raise(ERROR_DROP, "Interpreter error: opStack = %ld", (long)top);
          vm->programStack = entryStack;
          return (int32_t)stack[top];
        }
        // Only the instruction after a call is a return address.
        if ((uint32_t)r >= (uint32_t)count || r < 1 || code[r - 1].opcode != OP_CALL) {
          Com_Raise(ERROR_DROP, "VM program counter out of range in OP_LEAVE");
        }
        CheckArrival(code, r, top);
        pc = r;
        break;
      }
      case OP_CALL: {
        int32_t t = (int32_t)stack[top--];
        // The return address goes into the caller's frame at ps, where the callee's OP_LEAVE finds
        // it after adding its own frame size back.
        f.Put((uint32_t)ps, (uint32_t)pc);
        if (t < 0) {
          // The result takes the slot of the popped target, so the depth is the same as before the
          // call.
          stack[++top] = SystemCall(f, ps, t);
          break;
        }
        if ((uint32_t)t >= (uint32_t)count) {
          Com_Raise(ERROR_DROP, "VM program counter out of range in OP_CALL");
        }
        // Landing anywhere but on OP_ENTER would skip the frame allocation and both overflow
        // checks.
        if (code[t].opcode != OP_ENTER) BadLocation();
        pc = t;
        break;
      }
      case OP_PUSH:
        top++;
        break;
      case OP_POP:
        top--;
        break;
      case OP_CONST:
        stack[++top] = (uint32_t)ins.operand;
        break;
      case OP_LOCAL:
        stack[++top] = Off(ps, ins.operand);
        break;
      case OP_JUMP: {
        int32_t t = (int32_t)stack[top--];
        if ((uint32_t)t >= (uint32_t)count) {
          Com_Raise(ERROR_DROP, "VM program counter out of range in OP_JUMP");
        }
        // A jump target, or the target the verifier checked for this
        // constant jump (its mark may be gone when it is not at depth 0).
        bool verified = pc >= 2 && code[pc - 2].opcode == OP_CONST && ins.operand == t &&
                        code[pc - 2].operand == t;
        if (!verified && !(code[t].flags & VMF_JUMP_TARGET)) BadLocation();
        CheckArrival(code, t, top);
        pc = t;
        break;
      }
      case OP_EQ:
      case OP_NE:
      case OP_LTI:
      case OP_LEI:
      case OP_GTI:
      case OP_GEI:
      case OP_LTU:
      case OP_LEU:
      case OP_GTU:
      case OP_GEU:
      case OP_EQF:
      case OP_NEF:
      case OP_LTF:
      case OP_LEF:
      case OP_GTF:
      case OP_GEF: {
        // The left operand was pushed first, so it lies below the right one.
        uint32_t b = stack[top], a = stack[top - 1];
        top -= 2;
        // The operand is the index of the target instruction.
        if (Compare(op, a, b)) pc = ins.operand;
        break;
      }
      case OP_LOAD1:
        // Narrow loads zero-extend; OP_SEX8 and OP_SEX16 restore a sign where one is wanted.
        stack[top] = f.data[stack[top] & f.mask];
        break;
      case OP_LOAD2: {
        uint16_t v;
        memcpy(&v, f.data + (stack[top] & f.mask), 2);
        stack[top] = v;
        break;
      }
      case OP_LOAD4:
        stack[top] = f.Get(stack[top]);
        break;
      case OP_STORE1:
        // Stores take the value from the top and the address from the slot below.
        f.data[stack[top - 1] & f.mask] = (byte)stack[top];
        top -= 2;
        break;
      case OP_STORE2: {
        uint16_t v = (uint16_t)stack[top];
        memcpy(f.data + (stack[top - 1] & f.mask), &v, 2);
        top -= 2;
        break;
      }
      case OP_STORE4:
        f.Put(stack[top - 1], stack[top]);
        top -= 2;
        break;
      case OP_ARG:
        // Arguments go into the caller's own frame, from which SystemCall reads them.
        f.Put(Off(ps, ins.operand), stack[top--]);
        break;
      case OP_BLOCK_COPY:
        VM_BlockCopy(vm, stack[top - 1], stack[top], ins.operand);
        top -= 2;
        break;
      case OP_SEX8:
        stack[top] = (uint32_t)(int32_t)(int8_t)stack[top];
        break;
      case OP_SEX16:
        stack[top] = (uint32_t)(int32_t)(int16_t)stack[top];
        break;
      case OP_NEGI:
        // Unsigned subtraction lets INT32_MIN negate to itself without overflow.
        stack[top] = 0u - stack[top];
        break;
      case OP_BCOM:
        stack[top] = ~stack[top];
        break;
      case OP_NEGF:
        // Flipping the sign bit also works for zeros and NaNs, whose other bits stay as they are.
        stack[top] ^= 0x80000000u;
        break;
      case OP_CVIF:
        stack[top] = U((float)(int32_t)stack[top]);
        break;
      case OP_CVFI:
        stack[top] = CvFI(F(stack[top]));
        break;
      case OP_ADD:
      case OP_SUB:
      case OP_DIVI:
      case OP_DIVU:
      case OP_MODI:
      case OP_MODU:
      case OP_MULI:
      case OP_MULU:
      case OP_BAND:
      case OP_BOR:
      case OP_BXOR:
      case OP_LSH:
      case OP_RSHI:
      case OP_RSHU:
      case OP_ADDF:
      case OP_SUBF:
      case OP_DIVF:
      case OP_MULF:
        stack[top - 1] = Arith(op, stack[top - 1], stack[top]);
        top--;
        break;
      case OP_LOCAL_LOAD4:
        stack[++top] = f.Get(Off(ps, ins.operand));
        pc += 1;
        break;
      case OP_LOCAL_LOAD4_CONST:
        stack[++top] = f.Get(Off(ps, ins.operand));
        // pc stands on the skipped OP_LOAD4 here, so the constant is one record further.
        stack[++top] = (uint32_t)code[pc + 1].operand;
        pc += 2;
        break;
      case OP_LOCAL_LOCAL:
        stack[++top] = Off(ps, ins.operand);
        // The second OP_LOCAL kept its record; its operand is read from there and the record is
        // then stepped over.
        stack[++top] = Off(ps, code[pc].operand);
        pc += 1;
        break;
      case OP_LOCAL_LOCAL_LOAD4:
        stack[++top] = Off(ps, ins.operand);
        stack[++top] = f.Get(Off(ps, code[pc].operand));
        pc += 2;
        break;
      default:  // OP_END_OF_CODE: control ran past the last instruction
        Com_Raise(ERROR_DROP, "VM program counter out of range");
    }
  }
}
