// Builds bytecode modules for tests: an assembler for the instruction set
// (labels, procedures, system calls, data, lit and bss segments), an image
// writer for both header versions whose every field can be overridden,
// truncated or padded, a jump-target file writer, and a CRC-32 forger.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bytecode/vm_local.h"
#include "support/zip_writer.h"

namespace xorm_test {

class BytecodeProgram {
 public:
  // ---- Code ----
  // Appends one instruction; its number.
  int Op(int opcode, int32_t operand = 0);
  // An instruction whose operand is the number of the instruction that
  // label names (bound before or after).
  int OpToLabel(int opcode, const std::string &label);
  // An OP_CONST of a data symbol's address (see the segments below).
  int ConstAddress(const std::string &symbol, int32_t plus = 0);
  // Names the next instruction.
  void Bind(const std::string &label);
  int Here() const { return (int)code_.size(); }
  int Count() const { return Here(); }
  int LabelAt(const std::string &label) const;

  // OP_ENTER frame under a label, and the OP_PUSH, OP_LEAVE that close it.
  void Proc(const std::string &name, int frame);
  void EndProc();
  // OP_LEAVE of the open procedure: returns the top value.
  void Return() { Op(OP_LEAVE, frame_); }
  int Frame() const { return frame_; }
  // Addresses of the open procedure's incoming words: the first (vmMain's
  // command) at programStack + frame + 8, argument k after it.
  void LocalCommand() { Op(OP_LOCAL, frame_ + 8); }
  void LocalArg(int k) { Op(OP_LOCAL, frame_ + 12 + 4 * k); }
  // Pushes the value of vmMain's argument k.
  void Arg(int k) {
    LocalArg(k);
    Op(OP_LOAD4);
  }
  // Pushes the value of an ordinary procedure's incoming word k (what the
  // caller's OP_ARG 8 + 4k stored).
  void Param(int k) {
    Op(OP_LOCAL, frame_ + 8 + 4 * k);
    Op(OP_LOAD4);
  }
  void Const(int32_t v) { Op(OP_CONST, v); }
  void Local(int32_t offset) { Op(OP_LOCAL, offset); }
  void Call(const std::string &proc) {
    OpToLabel(OP_CONST, proc);
    Op(OP_CALL);
  }
  void Syscall(int number) {
    Const(-1 - number);
    Op(OP_CALL);
  }
  void Jump(const std::string &label) {
    OpToLabel(OP_CONST, label);
    Op(OP_JUMP);
  }
  void Branch(int opcode, const std::string &label) { OpToLabel(opcode, label); }
  // A procedure fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2) under the name;
  // a call runs 8 instructions at a leaf and 21 otherwise.
  void Fibonacci(const std::string &name);

  // ---- Segments: data words at 0, lit bytes after them, bss after lit ----
  void Word(const std::string &symbol, int32_t value) { Words(symbol, {value}); }
  void Words(const std::string &symbol, const std::vector<int32_t> &values);
  void Lit(const std::string &symbol, const std::string &bytes);
  void Bss(const std::string &symbol, int32_t size);
  int32_t Address(const std::string &symbol) const;
  int32_t DataLength() const { return (int32_t)data_.size(); }
  int32_t LitLength() const { return (int32_t)lit_.size(); }
  int32_t BssLength() const { return bss_; }
  int32_t ExactDataLength() const { return DataLength() + LitLength() + BssLength(); }

  // The encoded code segment, the data and lit bytes.
  std::string Code() const;
  const std::string &Data() const { return data_; }
  const std::string &LitBytes() const { return lit_; }

 private:
  struct instr_t {
    int opcode;
    int32_t operand;
    std::string label;   // instruction label, or
    std::string symbol;  // data symbol (operand is added)
  };
  struct symbol_t {
    int segment;  // 0 data, 1 lit, 2 bss
    int32_t offset;
  };
  std::vector<instr_t> code_;
  std::map<std::string, int> labels_;
  std::map<std::string, symbol_t> symbols_;
  std::string data_, lit_;
  int32_t bss_ = 0;
  int frame_ = 0;
};

// Header fields by their position in the header (0 magic .. 8 jtrgLength).
enum imageField_t : int {
  IMG_MAGIC,
  IMG_INSTRUCTIONS,
  IMG_CODE_OFFSET,
  IMG_CODE_LENGTH,
  IMG_DATA_OFFSET,
  IMG_DATA_LENGTH,
  IMG_LIT_LENGTH,
  IMG_BSS_LENGTH,
  IMG_JTRG_LENGTH,
};

struct ImageLayout {
  int version = 1;                   // 1 or 2
  std::vector<int32_t> jumpTargets;  // version 2's own table
  std::map<int, int32_t> fields;     // header overrides by imageField_t
  std::optional<size_t> truncateTo;  // cut the file to this many bytes
  std::string padding;               // bytes appended at the end
};

// The image file of a program.
std::string BuildImage(const BytecodeProgram &program, const ImageLayout &layout = {});

// The image of a module whose vmMain answers version to entry 0 and 0 to
// every other entry, with arenaBytes of bss after one lit byte (so that the
// data segment starts inside the file).
std::string SilentBytecodeModule(int32_t version, int32_t arenaBytes = 0);
// A jump-target file: CRC, byte length (overridable) and the targets.
std::string BuildJumpTargetFile(uint32_t crc, const std::vector<int32_t> &targets,
                                std::optional<int32_t> length = std::nullopt);
// Sets up a module record outside the engine's table for the program:
// data holds a segment of segmentBytes (a power of two) plus the 1024 bytes
// of slack, with the program's data and lit segments in place; the stack is
// at its top. Name, index, system call and the code are the caller's.
void PlaceDetachedModule(vmInstance_t *vm, std::vector<byte> *data, const BytecodeProgram &program,
                         int32_t segmentBytes);
// Rewrites the four bytes at offset so that the CRC-32 of the whole is
// wanted.
void ForgeCrc(std::string &bytes, size_t offset, uint32_t wanted);

}  // namespace xorm_test
