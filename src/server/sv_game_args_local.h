// The arguments of one server-game system call as the handlers see them,
// and the handlers that live outside the call table's own file.
#pragma once

#include <array>
#include <cstring>

#include "bytecode/vm.h"
#include "server/sv_local.h"

// The name of every call, from the one list of numbers and names.
constexpr std::array<const char *, SG_LAST_CALL + 1> BuildCallNames() {
  std::array<const char *, SG_LAST_CALL + 1> names{};
#define SG_CALL_NAME(number, name) names[number] = #name;
  SG_ALL_CALLS(SG_CALL_NAME)
#undef SG_CALL_NAME
  return names;
}

inline constexpr std::array<const char *, SG_LAST_CALL + 1> CALL_NAMES = BuildCallNames();

inline const char *CallName(gameSyscall_t call) { return CALL_NAMES[size_t(call)]; }

// Addresses become engine pointers only here; buffers are guarded before
// they are handed out.
class GameArgs {
 public:
  explicit GameArgs(const intptr_t *raw) : raw_(raw) {}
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
  void *Addr(int n) const { return SV_GameArgToEngine(raw_[n]); }
  // An address the call cannot do without: address 0 is a drop error
  // rather than a null pointer for the engine to follow.
  void *Required(int n) const {
    void *p = Addr(n);
    if (!p) Com_Raise(ERROR_DROP, "%s: NULL address", CallName(gameSyscall_t(Int(0))));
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
  // A text argument; "" for address 0.
  const char *Text(int n) const {
    const char *text = SV_GameText(raw_[n]);
    return text ? text : "";
  }
  // A text argument that may be absent (NULL).
  const char *TextOrNull(int n) const { return SV_GameText(raw_[n]); }
  // The buffer at argument n with the byte count at argument size, guarded.
  void *Buffer(int n, int size) const { return BufferOf(n, Word(size)); }
  // The buffer at argument n of bytes bytes, guarded.
  void *BufferOf(int n, uint32_t bytes) const {
    if (svGame.vm) VM_CheckBufferBounds(svGame.vm, Word(n), bytes);
    return Addr(n);
  }
  // A buffer that text is copied into: guarded, with a size of at least 1.
  char *TextBuffer(gameSyscall_t call, int n, int size) const {
    auto *buffer = (char *)Buffer(n, size);
    if (Int(size) < 1) Com_Raise(ERROR_DROP, "%s: bufferSize == %i", CallName(call), Int(size));
    return buffer;
  }

 private:
  const intptr_t *raw_;
};

using gameCallHandler_t = intptr_t (*)(const GameArgs &args);

// A float result: its bit pattern, sign-extended.
inline intptr_t FloatResult(float value) {
  int32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// Collision, entity and time calls (sv_game_world_calls.cpp).
namespace sv_world_calls {
intptr_t SetBrushModel(const GameArgs &a);
intptr_t Trace(const GameArgs &a);
intptr_t TraceCapsule(const GameArgs &a);
intptr_t PointContents(const GameArgs &a);
intptr_t InPvs(const GameArgs &a);
intptr_t InPvsIgnorePortals(const GameArgs &a);
intptr_t AdjustAreaPortal(const GameArgs &a);
intptr_t AreasConnected(const GameArgs &a);
intptr_t LinkEntity(const GameArgs &a);
intptr_t UnlinkEntity(const GameArgs &a);
intptr_t EntitiesInBox(const GameArgs &a);
intptr_t EntityContact(const GameArgs &a);
intptr_t EntityContactCapsule(const GameArgs &a);
intptr_t GetUsercmd(const GameArgs &a);
intptr_t RealTime(const GameArgs &a);
intptr_t SnapVector(const GameArgs &a);
}  // namespace sv_world_calls

// Maths and memory calls (sv_game_math_calls.cpp).
namespace sv_math_calls {
intptr_t Memset(const GameArgs &a);
intptr_t Memcpy(const GameArgs &a);
intptr_t Strncpy(const GameArgs &a);
intptr_t Sin(const GameArgs &a);
intptr_t Cos(const GameArgs &a);
intptr_t Atan2(const GameArgs &a);
intptr_t Sqrt(const GameArgs &a);
intptr_t MatrixMultiply(const GameArgs &a);
intptr_t AngleVectors(const GameArgs &a);
intptr_t PerpendicularVector(const GameArgs &a);
intptr_t Floor(const GameArgs &a);
intptr_t Ceil(const GameArgs &a);
intptr_t IntToText(const GameArgs &a);
intptr_t FloatToText(const GameArgs &a);
}  // namespace sv_math_calls

// Bot calls (sv_bot_calls.cpp). Forward serves every call the bot route
// table names.
namespace sv_bot_calls {
intptr_t Forward(const GameArgs &a);
intptr_t AllocateClient(const GameArgs &a);
intptr_t FreeClient(const GameArgs &a);
intptr_t DebugPolygonCreate(const GameArgs &a);
intptr_t DebugPolygonDelete(const GameArgs &a);
intptr_t LibSetup(const GameArgs &a);
intptr_t LibShutdown(const GameArgs &a);
intptr_t SnapshotEntity(const GameArgs &a);
intptr_t ServerCommand(const GameArgs &a);
intptr_t Usercmd(const GameArgs &a);
}  // namespace sv_bot_calls
