// The arguments of one module system call as a handler sees them: numbers,
// floats carried as bit patterns, and addresses that become engine pointers
// only here, with buffers guarded against the module's data segment before
// they are handed out. Shared by every module host.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "bytecode/vm.h"
#include "core/core.h"

class ModuleArgs {
 public:
  // vm may be NULL (no module loaded): every address is then NULL. callName
  // names the call of a number in drop errors.
  using callName_t = const char *(*)(int number);
  ModuleArgs(const vmInstance_t *vm, const intptr_t *raw, callName_t callName)
      : vm_(vm), raw_(raw), callName_(callName) {}

  int32_t Int(int n) const { return int32_t(raw_[n]); }
  uint32_t Word(int n) const { return uint32_t(raw_[n]); }
  // A float carried as its bit pattern in the low 32 bits.
  float Float(int n) const {
    uint32_t bits = Word(n);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
  }
  // The argument exactly as the module passed it.
  intptr_t Raw(int n) const { return raw_[n]; }
  const vmInstance_t *Vm() const { return vm_; }
  bool Native() const { return vm_ && vm_->entryPoint; }
  const char *Name() const { return callName_(Int(0)); }

  void *Addr(int n) const { return raw_[n] && vm_ ? VM_HostPointer(vm_, raw_[n]) : nullptr; }
  // An address the call cannot do without: address 0 is a drop error
  // rather than a null pointer for the engine to follow.
  void *Required(int n) const {
    void *p = Addr(n);
    if (!p) Com_Raise(ERROR_DROP, "%s: NULL address", Name());
    return p;
  }
  // Module memory need not be aligned for the engine's types: vectors and
  // records pass through copies.
  const float *Vector(int n, vec3_t storage) const {
    memcpy(storage, Required(n), sizeof(vec3_t));
    return storage;
  }
  // A vector that may be absent: NULL for address 0.
  const float *OptionalVector(int n, vec3_t storage) const {
    const void *p = Addr(n);
    if (!p) return nullptr;
    memcpy(storage, p, sizeof(vec3_t));
    return storage;
  }
  template <typename T>
  void Store(int n, const T &value) const {
    memcpy(Required(n), &value, sizeof(T));
  }
  // A text argument, its terminator inside the data segment; NULL for 0.
  const char *TextOrNull(int n) const {
    const char *text = (const char *)Addr(n);
    if (!text || Native()) return text;
    uint32_t offset = Word(n) & uint32_t(vm_->dataMask);
    size_t room = size_t(uint32_t(vm_->dataMask)) + 1 - offset;
    if (!memchr(text, 0, room))
      Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
    return text;
  }
  // A text argument; "" for address 0.
  const char *Text(int n) const {
    const char *text = TextOrNull(n);
    return text ? text : "";
  }
  // The buffer at argument n with the byte count at argument size, guarded.
  void *Buffer(int n, int size) const { return BufferOf(n, Word(size)); }
  // A buffer that text is copied into, guarded; NULL for a size below 1, so
  // that nothing is copied (the copy routines cannot take such a size).
  char *TextBuffer(int n, int size) const {
    auto *buffer = (char *)Buffer(n, size);
    return Int(size) < 1 ? nullptr : buffer;
  }
  // A buffer of count x unit bytes (count taken unsigned), the product in
  // 64 bits: a count that would wrap is refused.
  void *Array(int n, int count, uint64_t unit) const {
    return BufferOfWide(n, uint64_t(Word(count)) * unit);
  }
  // The buffer at argument n of bytes bytes, guarded.
  void *BufferOf(int n, uint32_t bytes) const {
    if (vm_) VM_CheckBufferBounds(vm_, Word(n), bytes);
    return Addr(n);
  }
  // A guarded buffer the call cannot do without (address 0 is a drop error).
  void *RequiredBufferOf(int n, uint32_t bytes) const {
    BufferOf(n, bytes);
    return Required(n);
  }
  // The same for a size computed in 64 bits: one that no segment can hold
  // is refused before it could wrap.
  void *BufferOfWide(int n, uint64_t bytes) const {
    if (bytes > UINT32_MAX && vm_ && !Native()) {
      Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
    }
    return BufferOf(n, uint32_t(bytes > UINT32_MAX ? UINT32_MAX : bytes));
  }

 private:
  const vmInstance_t *vm_;
  const intptr_t *raw_;
  callName_t callName_;
};

// A float result: its bit pattern, sign-extended.
inline intptr_t FloatResult(float value) {
  int32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// The value (a handler, a name) of every call number 0..Size-1 from a list
// of {number, value} rows; empty where no row names the number.
template <size_t Size, typename Row, size_t N>
constexpr auto BuildCallTable(const Row (&rows)[N]) {
  auto [firstNumber, firstValue] = rows[0];
  std::array<decltype(firstValue), Size> table{};
  for (const Row &row : rows) {
    auto [number, value] = row;
    table[size_t(number)] = value;
  }
  return table;
}

// The names of a module's calls for messages, from rows of the module's
// one list of numbers and names; "?" for a number without a call.
struct callNameRow_t {
  int number;
  const char *name;
};
template <size_t Size>
const char *CallNameIn(const std::array<const char *, Size> &names, int number) {
  return number >= 0 && size_t(number) < Size && names[size_t(number)] ? names[size_t(number)]
                                                                       : "?";
}
#define VM_CALL_NAME_ROW(number, name) {number, #name},
