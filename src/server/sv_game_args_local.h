// The arguments of one server-game system call as the handlers see them,
// and the handlers that live outside the call table's own file.
#pragma once

#include <array>
#include <cstring>

#include "bytecode/vm.h"
#include "bytecode/vm_args.h"
#include "bytecode/vm_common_calls.h"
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

inline const char *CallNameOfNumber(int number) {
  return number >= 0 && number <= SG_LAST_CALL && CALL_NAMES[size_t(number)]
             ? CALL_NAMES[size_t(number)]
             : "?";
}

// The arguments of a server-game call, translated with the game module's
// handle.
class GameArgs : public ModuleArgs {
 public:
  explicit GameArgs(const intptr_t *raw) : ModuleArgs(svGame.vm, raw, CallNameOfNumber) {}
  // A buffer that text is copied into: guarded, with a size of at least 1.
  char *TextBuffer(gameSyscall_t call, int n, int size) const {
    auto *buffer = (char *)Buffer(n, size);
    if (Int(size) < 1) Com_Raise(ERROR_DROP, "%s: bufferSize == %i", CallName(call), Int(size));
    return buffer;
  }
};

using gameCallHandler_t = intptr_t (*)(const GameArgs &args);

// A call every module host shares, as an entry of this table.
template <intptr_t (*Call)(const ModuleArgs &)>
inline constexpr gameCallHandler_t Common = CommonCall<GameArgs, Call>;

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
}  // namespace sv_world_calls

// Matrix and vector calls of this module alone (sv_game_math_calls.cpp);
// the maths it shares with the other modules is in module_calls.
namespace sv_math_calls {
intptr_t MatrixMultiply(const GameArgs &a);
intptr_t AngleVectors(const GameArgs &a);
intptr_t PerpendicularVector(const GameArgs &a);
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
