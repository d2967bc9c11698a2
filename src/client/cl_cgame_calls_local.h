// The arguments of one client-game system call as the handlers see them,
// and the handlers that live outside the call table's own file.
#pragma once

#include <cstdint>

#include "bytecode/vm.h"
#include "bytecode/vm_args.h"
#include "bytecode/vm_common_calls.h"
#include "client/cl_local.h"
#include "core/cgame_abi.h"

// The name of a call number for drop errors; "?" for one that names none.
const char *CL_CGameCallName(int number);

struct CGameArgs : ModuleArgs {
  explicit CGameArgs(const intptr_t *raw) : ModuleArgs(clg.cgame, raw, CL_CGameCallName) {}
  // A buffer that text is copied into, guarded; NULL for a size below 1, so
  // that nothing is copied.
  char *TextBuffer(int n, int size) const {
    auto *buffer = (char *)Buffer(n, size);
    return Int(size) < 1 ? nullptr : buffer;
  }
  // A buffer of count x unit bytes (count taken unsigned), the product in
  // 64 bits: a count that would wrap is refused.
  void *Array(int n, int count, uint64_t unit) const {
    return BufferOfWide(n, uint64_t(Word(count)) * unit);
  }
};

using callHandler_t = intptr_t (*)(const CGameArgs &args);

// A call every module host shares, as an entry of this table.
template <intptr_t (*Call)(const ModuleArgs &)>
inline constexpr callHandler_t Common = CommonCall<CGameArgs, Call>;

// Collision calls (cl_cgame_world_calls.cpp).
namespace cg_world_calls {
intptr_t LoadMap(const CGameArgs &a);
intptr_t InlineModelCount(const CGameArgs &a);
intptr_t InlineModel(const CGameArgs &a);
intptr_t TempBox(const CGameArgs &a);
intptr_t TempCapsule(const CGameArgs &a);
intptr_t PointContents(const CGameArgs &a);
intptr_t PlacedPointContents(const CGameArgs &a);
intptr_t BoxTrace(const CGameArgs &a);
intptr_t PlacedBoxTrace(const CGameArgs &a);
intptr_t CapsuleTrace(const CGameArgs &a);
intptr_t PlacedCapsuleTrace(const CGameArgs &a);
}  // namespace cg_world_calls
