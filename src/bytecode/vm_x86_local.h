// The x86-64 compiler's own state and emitters, shared by its driver, its
// instruction selection and its tests.
#pragma once

#include <cstdint>
#include <vector>

#include "bytecode/vm_local.h"

// Register numbers as the encoding has them.
enum x86Reg_t : int {
  R_EAX = 0,
  R_ECX,
  R_EDX,
  R_EBX,
  R_ESP,
  R_EBP,
  R_ESI,
  R_EDI,
  R_R8,
  R_R9,
  R_R10,
  R_R11,
  R_R12,
  R_R13,
  R_R14,
  R_R15,
};

// The six trap stubs, in the order of their function table.
enum vmTrap_t : int {
  TRAP_BAD_LOCATION,
  TRAP_OUTSIDE_CODE,
  TRAP_PROGRAM_STACK,
  TRAP_OP_STACK,
  TRAP_DATA_READ,
  TRAP_DATA_WRITE,
  TRAP_COUNT
};

// vm_rtChecks bits.
enum : int {
  RTC_PROGRAM_STACK = 1,
  RTC_OP_STACK = 2,
  RTC_JUMP_RANGE = 4,
  RTC_DATA_RANGE = 8,
};

struct compilerState_t {
  vmInstance_t *vm;
  vmDecodedInstr_t *instructions;
  int32_t *instructionOffsets;
  byte *code;  // NULL while sizing
  int count;
  int pass;
  int ip;
  int32_t length;
  int jumpChanges;
  int rtChecks;
  int32_t entryOffset;
  int32_t callRoutine;
  int32_t syscallEntry;
  int32_t blockCopyRoutine;
  int32_t trap[TRAP_COUNT];
  int procStart;
  int procLength;
  int frameSize;  // of the procedure being compiled
};

extern compilerState_t comp;

// Emitters: append at comp.length, write only when comp.code is set.
void emit_byte(int b);
void emit_u16(uint32_t v);
void emit_u32(uint32_t v);
void emit_u64(uint64_t v);
// Pairs of hex digits separated by one character, e.g. "48 63 04 96".
void emit_hex(const char *text);
void emit_mov_rx_imm32(int reg, int32_t value);
void emit_mov_rx_imm64(int reg, int64_t value);
// ModRM (and SIB) of [base + disp] for the register field reg.
void emit_modrm_disp(int reg, int base, int32_t disp);
// An instruction on [base + index * scale + disp]; escape 0x0F or 0; w
// selects a 64-bit operand (REX.W).
void emit_op_reg_base_index(int escape, int opcode, int reg, int base, int index, int scale,
                            int32_t disp, bool w = false);
// prefix (0 none, 0x66, 0xF3), REX when needed, escape (0 none), opcode,
// ModRM of [base + disp].
void emit_op_mem(int prefix, bool w, int escape, int opcode, int reg, int base, int32_t disp);
// prefix, REX when needed, escape, opcode, ModRM of the register pair.
void emit_op_reg(int prefix, bool w, int escape, int opcode, int reg, int rm);
// A jump (OP_JUMP or a conditional) from here to an instruction.
void emit_jump(vmDecodedInstr_t *ins, int opcode, int target);
// jcc / call / jmp rel32 to a code offset (traps and routines).
void emit_jcc_rel32(int condition, int32_t offset);
void emit_call_rel32(int32_t offset);
void emit_align(int boundary);
// add / sub rdi, bytes (nothing for 0): the operand stack of a callee.
void emit_add_rdi(int32_t bytes, bool add);

// The drop error of an inconsistency of the compiler itself, after its
// arrays are freed.
[[noreturn]] void VM_CompilerError(const char *fmt, ...) XORM_PRINTF(1, 2);

// The trap functions in stub order; each raises its drop error.
extern void (*const vmTrapTable[TRAP_COUNT])();
// The destroy callback of compiled modules: unmaps the code.
void VM_FreeCompiledCode(vmInstance_t *vm);

// ---- The virtual operand stack and register knowledge ----

enum itemKind_t : int { ITEM_MEMORY = 0, ITEM_CONST, ITEM_LOCAL, ITEM_RX, ITEM_SX };

struct opstackItem_t {
  int32_t value;   // register, constant or frame offset
  int32_t offset;  // 4 * slot; -1 on a register item whose value memory holds too
  int32_t kind;
};

struct regVar_t {
  int32_t address;
  uint8_t base;  // R_EBX: data address, R_EBP: frame offset
  uint8_t size;
};

enum : uint8_t { RF_CONST = 0x01, RF_VARS = 0x02 };

struct regMeta_t {
  uint8_t flags;
  int32_t constant;
  regVar_t vars[4];
  int32_t nextVar;
  int32_t lastUse;
  int32_t useCount;
};

// Flags of the loads: low 4 bits a register used with LF_FORCED.
inline constexpr int LF_FORCED = 0x20;
inline constexpr int LF_RO = 0x80;
inline constexpr int LF_NOSHARE = 0x100;
inline constexpr int LF_BELOW = 0x200;

inline constexpr int SX_COUNT = 6;

struct vstack_t {
  opstackItem_t items[32];  // slots 1 .. 30
  int depth;
  regMeta_t rx[R_R10 + 1];
  regMeta_t sx[SX_COUNT];
  int rxMask[R_R10 + 1];
  int sxMask[SX_COUNT];
};
extern vstack_t vs;

void VS_Reset();
opstackItem_t *VS_Item(int below);
void inc_opstack();
void dec_opstack();
void dec_opstack_discard();
void store_item_opstack(const vmDecodedInstr_t *ins);
void store_rx_opstack(int reg);
void store_sx_opstack(int reg);
int load_rx_opstack(int flags);
int load_sx_opstack(int flags);
int alloc_rx(int pref);
int alloc_sx(int pref);
void unmask_rx(int reg);
void unmask_sx(int reg);
void wipe_rx_meta(int reg);
void wipe_sx_meta(int reg);
int rx_mask_bits();
int sx_mask_bits();
bool rx_held_by_item(int reg, const opstackItem_t *except);
void flush_item(opstackItem_t *item);
void flush_register_items();
// Every item of any kind from slot 1 up to depth - below.
void flush_all_items(int below);
void forget_all();
void forget_vars();
int load_rx_const(int flags, int32_t value);
int load_rx_local(int flags, int32_t offset);
void record_var(regMeta_t &meta, const regVar_t &var);
int find_rx_var(const regVar_t &var);
int find_sx_var(const regVar_t &var);
void wipe_var_range(const regVar_t &var);

// Constant folding: 1 when the constant was emitted with what follows it.
int fold_const(vmDecodedInstr_t *ins, vmDecodedInstr_t *next);
// The address check of a computed address in reg (mask or test and trap).
void emit_address_check(int reg, vmTrap_t trap);
// Marks the instructions folding consumed (their code starts here).
void consume_instructions(int count);

// True when control can reach the instruction other than from the one
// before it (the compiler's own view, wider than the jump-target mark).
bool VM_Entered(const vmDecodedInstr_t *ins);

// Instruction selection: one instruction (comp.ip already past it).
void VM_CompileInstruction(vmDecodedInstr_t *ins, vmDecodedInstr_t *next);

// Test hooks: the sizes of the last compilation's passes and the offsets
// of its instructions (valid until the next compilation).
struct compileReport_t {
  int passes;
  int32_t sizedLength;           // of the last sizing pass
  int32_t writtenLength;         // of the writing pass
  std::vector<int32_t> offsets;  // code offset of each instruction
};
extern compileReport_t vmLastCompile;
