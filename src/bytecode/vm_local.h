// The bytecode machine's own records: the image header, the instruction set
// and its decoded records, and the entry points shared by the loader, the
// verifier, the interpreter and the compiler.
#pragma once

#include <cstdint>

#include "bytecode/vm.h"

inline constexpr int32_t VM_MAGIC = 0x12721444;       // version 1
inline constexpr int32_t VM_MAGIC_VER2 = 0x12721445;  // version 2: own jump targets
inline constexpr int VM_HEADER_V1_SIZE = 32;
inline constexpr int VM_HEADER_V2_SIZE = 36;
inline constexpr int32_t PROGRAM_STACK_SIZE = 0x18000;
inline constexpr int32_t PROGRAM_STACK_EXTRA = 0x8000;
inline constexpr int DATA_SLACK = 1024;        // allocated past the mask
inline constexpr int MAX_OPSTACK_DEPTH = 116;  // bytes, 29 values

struct ovmFileHeader_t {
  int32_t magic;
  int32_t instructionCount;
  int32_t codeOffset;
  int32_t codeLength;
  int32_t dataOffset;
  int32_t dataLength;
  int32_t litLength;
  int32_t bssLength;
  int32_t jtrgLength;  // version 2 only
};
static_assert(sizeof(ovmFileHeader_t) == 36);

enum opcode_t : uint8_t {
  OP_UNDEF,
  OP_IGNORE,
  OP_BREAK,
  OP_ENTER,
  OP_LEAVE,
  OP_CALL,
  OP_PUSH,
  OP_POP,
  OP_CONST,
  OP_LOCAL,
  OP_JUMP,
  OP_EQ,
  OP_NE,
  OP_LTI,
  OP_LEI,
  OP_GTI,
  OP_GEI,
  OP_LTU,
  OP_LEU,
  OP_GTU,
  OP_GEU,
  OP_EQF,
  OP_NEF,
  OP_LTF,
  OP_LEF,
  OP_GTF,
  OP_GEF,
  OP_LOAD1,
  OP_LOAD2,
  OP_LOAD4,
  OP_STORE1,
  OP_STORE2,
  OP_STORE4,
  OP_ARG,
  OP_BLOCK_COPY,
  OP_SEX8,
  OP_SEX16,
  OP_NEGI,
  OP_ADD,
  OP_SUB,
  OP_DIVI,
  OP_DIVU,
  OP_MODI,
  OP_MODU,
  OP_MULI,
  OP_MULU,
  OP_BAND,
  OP_BOR,
  OP_BXOR,
  OP_BCOM,
  OP_LSH,
  OP_RSHI,
  OP_RSHU,
  OP_NEGF,
  OP_ADDF,
  OP_SUBF,
  OP_DIVF,
  OP_MULF,
  OP_CVIF,
  OP_CVFI,
  OP_MAX,
  // Interpreter-only fused forms (never in an image).
  OP_LOCAL_LOAD4 = 60,
  OP_LOCAL_LOAD4_CONST,
  OP_LOCAL_LOCAL,
  OP_LOCAL_LOCAL_LOAD4,
  // Interpreter-only: the record after the last instruction.
  OP_END_OF_CODE,
};

// Flags of a decoded record.
enum : uint8_t {
  VMF_JUMP_TARGET = 0x01,
  VMF_COMPUTED_JUMP = 0x02,
  VMF_SAFE_ADDRESS = 0x04,
  VMF_PROC_END = 0x08,
  VMF_FLOAT = 0x10,
  VMF_SHORT_JUMP = 0x20,  // the compiler's own
};

struct vmDecodedInstr_t {
  int32_t operand;
  uint8_t opcode;
  uint8_t opStack;  // depth in bytes before it; on OP_ENTER the procedure's largest
  uint8_t flags;
  uint8_t spare;
};
static_assert(sizeof(vmDecodedInstr_t) == 8);

// Spare zeroed records after the last instruction (patterns look ahead).
inline constexpr int VM_SPARE_RECORDS = 8;

struct opcodeInfo_t {
  const char *name;
  int8_t operandSize;  // 0, 1 or 4
  int8_t stack;        // change of depth in bytes
  uint8_t flags;       // OPF_ bits
};
enum : uint8_t { OPF_JUMP = 0x01, OPF_FLOAT = 0x02 };
extern const opcodeInfo_t vmOpcodes[OP_MAX];

inline bool VM_IsConditionalJump(int op) { return op >= OP_EQ && op <= OP_GEF; }
inline bool VM_IsLoad(int op) { return op >= OP_LOAD1 && op <= OP_LOAD4; }
inline bool VM_IsStore(int op) { return op >= OP_STORE1 && op <= OP_STORE4; }

// Decoding and verification; NULL or a message in a static buffer.
const char *VM_DecodeInstructions(const byte *code, int codeLength, int instructionCount,
                                  vmDecodedInstr_t *out);
const char *VM_CheckInstructions(vmDecodedInstr_t *buf, int instructionCount,
                                 const int32_t *jumpTableTargets, int numJumpTableTargets,
                                 int dataLength);
void VM_PatchKnownModules(vmInstance_t *vm, vmDecodedInstr_t *buf);
// Decode, verify and patch into buf (instructionCount + VM_SPARE_RECORDS
// records, cleared); NULL or the message.
const char *VM_PrepareInstructions(vmInstance_t *vm, const byte *image, vmDecodedInstr_t *buf);

// The interpreter.
int VM_PrepareInterpreter2(vmInstance_t *vm, const byte *image);
int32_t VM_RunInterpreted(vmInstance_t *vm, int nargs, const int32_t *args);

// OP_BLOCK_COPY in both modes: count bytes from src to dst, both masked,
// with memmove semantics; nothing when either range passes the segment.
void VM_BlockCopy(vmInstance_t *vm, uint32_t dst, uint32_t src, int32_t count);

// The compiler (1 compiled, 0 not) and its entry.
int VM_Compile(vmInstance_t *vm, const byte *image);
int32_t VM_CallCompiled(vmInstance_t *vm, int nargs, const int32_t *args);

// Raises a drop error from code that runs below a module's frames (traps of
// compiled code): the error is carried to the innermost VM_Call as a
// system call's would be.
[[noreturn]] void VM_RaiseFromModule(const char *message);

// The header checks of an image file in their order; NULL when the header
// and the file agree, else the message (a static buffer).
const char *VM_CheckImageHeader(const byte *buffer, int length, ovmFileHeader_t *header);
// Cleared permanent hunk memory, or NULL (printed) when it does not fit.
void *VM_HunkAlloc(int64_t size);
// Image loading, shared by create and restart.
byte *VM_LoadOVM(vmInstance_t *vm, int alloc);
int VM_LoadJumpTableFile(vmInstance_t *vm, uint32_t crc, int32_t *dest, int pakIndex);
void VM_ReadSymbolMap(vmInstance_t *vm);
// Zeroes the record after its destroy callback and library close.
void VM_ReleaseRecord(vmInstance_t *vm);
// Test hook: data segments mapped between inaccessible pages, so that any
// access outside them faults at once.
extern bool vm_guardPagesForTests;
// Test reset: the table zeroed (libraries closed, compiled code released)
// and the call chain forgotten.
void VM_ResetForTests();
