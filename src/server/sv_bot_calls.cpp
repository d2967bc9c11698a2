// The bot system calls: bot slots, debug polygons, the library's start and
// stop, bot commands, snapshot entities and user commands, and the calls
// that the route table forwards to the library's export slots.
#include <array>
#include <cstring>

#include "bytecode/vm.h"
#include "server/sv_bot_local.h"
#include "server/sv_game_args_local.h"

namespace {

constexpr std::array<int16_t, SG_LAST_CALL + 1> BuildRouteIndex() {
  std::array<int16_t, SG_LAST_CALL + 1> index{};
  index.fill(-1);
  for (size_t i = 0; i < std::size(BOT_ROUTES); ++i)
    index[size_t(BOT_ROUTES[i].number)] = int16_t(i);
  return index;
}

constexpr std::array<int16_t, SG_LAST_CALL + 1> ROUTE_INDEX = BuildRouteIndex();

bool BytecodeModule() { return svGame.vm && !svGame.vm->entryPoint; }

// A buffer the library writes: count x unit bytes (or unit bytes) inside the
// data segment. Counts are taken unsigned, so a negative one fails.
void GuardBuffer(const GameArgs &a, const botGuard_t &guard) {
  if (!guard.buffer || !BytecodeModule()) return;
  uint64_t bytes =
      guard.count ? uint64_t(a.Word(guard.count)) * uint64_t(guard.unit) : uint64_t(guard.unit);
  if (bytes > UINT32_MAX) Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
  VM_CheckBufferBounds(svGame.vm, a.Word(guard.buffer), uint32_t(bytes));
}

// The goal choices and the fight-weapon choice read the inventory as far as
// the state's weights reach, which only the library can tell.
void GuardInventory(const GameArgs &a) {
  if (!BytecodeModule()) return;
  for (const botInventoryGuard_t &guard : BOT_INVENTORY_GUARDS) {
    if (a.Word(0) != uint32_t(guard.number)) continue;
    int64_t bytes = BotLib_InventoryBytes(guard.kind, a.Int(1));
    if (bytes > int64_t(UINT32_MAX))
      Com_Raise(ERROR_DROP, "program tried to bypass data segment bounds");
    VM_CheckBufferBounds(svGame.vm, a.Word(guard.inventory), uint32_t(bytes));
    return;
  }
}

intptr_t Argument(const GameArgs &a, char kind, int n) {
  switch (kind) {
    case 'a':
      return intptr_t(a.Addr(n));
    case 't':
      return intptr_t(a.TextOrNull(n));
    default:  // integers and float patterns: the low 32 bits
      return a.Int(n);
  }
}

intptr_t Route(const GameArgs &a) {
  const botRoute_t &route = BOT_ROUTES[ROUTE_INDEX[size_t(a.Word(0))]];
  for (const botGuard_t &guard : route.guards) GuardBuffer(a, guard);
  GuardInventory(a);
  intptr_t args[BOTLIB_MAX_ARGS] = {};
  for (int i = 0; route.kinds[i]; ++i) args[i] = Argument(a, route.kinds[i], i + 1);
  if (!SV_BotExports()) return 0;  // no library to answer
  intptr_t result = SV_BotCallExport(route.slot, args);
  return route.result == '0' ? 0 : intptr_t(int32_t(result));
}

}  // namespace

namespace sv_bot_calls {

intptr_t Forward(const GameArgs &a) { return Route(a); }

intptr_t AllocateClient(const GameArgs &) { return SV_BotTakeClientSlot(); }

intptr_t FreeClient(const GameArgs &a) {
  SV_BotFreeClient(a.Int(1));
  return 0;
}

// The points are checked against the segment and copied before the
// polygon takes them; a count out of range creates nothing.
intptr_t DebugPolygonCreate(const GameArgs &a) {
  int count = a.Int(2);
  if (count < 0 || count > BOT_MAX_DEBUG_POINTS) return 0;
  vec3_t points[BOT_MAX_DEBUG_POINTS];
  if (count) {
    a.BufferOf(3, uint32_t(count * sizeof(vec3_t)));
    memcpy(points, a.Required(3), size_t(count) * sizeof(vec3_t));
  }
  return SV_BotAddDebugPolygon(a.Int(1), count, points);
}

intptr_t DebugPolygonDelete(const GameArgs &a) {
  SV_BotRemoveDebugPolygon(a.Int(1));
  return 0;
}

intptr_t LibSetup(const GameArgs &) { return SV_BotLibSetup(); }
intptr_t LibShutdown(const GameArgs &) { return SV_BotLibTeardown(); }

intptr_t SnapshotEntity(const GameArgs &a) { return SV_BotSnapshotEntity(a.Int(1), a.Int(2)); }

intptr_t ServerCommand(const GameArgs &a) {
  char *buffer = a.TextBuffer(BOT_SERVER_COMMAND, 2, 3);
  return SV_BotNextServerCommand(a.Int(1), buffer, a.Int(3));
}

intptr_t Usercmd(const GameArgs &a) {
  if (a.Word(1) >= uint32_t(SV_ClientCount())) return 0;
  usercmd_t cmd;
  memcpy(&cmd, a.Required(2), sizeof(cmd));
  SV_ApplyUsercmd(&svs.clients[a.Int(1)], &cmd);
  return 0;
}

}  // namespace sv_bot_calls
