// The client-game calls for the script reader, which the bot library
// serves. Until the server exchanged tables with the library they answer 0.
#include "botlib/botlib.h"
#include "client/cl_cgame_calls_local.h"
#include "server/server.h"

namespace cg_script_calls {

namespace {

enum : int {
  SLOT_ADD_GLOBAL_MACRO = 125,
  SLOT_OPEN_HANDLE = 126,
  SLOT_CLOSE_HANDLE = 127,
  SLOT_READ_HANDLE_TOKEN = 128,
  SLOT_HANDLE_POSITION = 129,
};

intptr_t Forward(int slot, intptr_t a0, intptr_t a1 = 0, intptr_t a2 = 0) {
  botLibraryExports_t *library = SV_BotExports();
  if (!library) return 0;
  intptr_t args[BOTLIB_MAX_ARGS] = {a0, a1, a2};
  return int32_t(library->slots[slot](args));
}

}  // namespace

intptr_t AddGlobalDefine(const CGameArgs &a) {
  return Forward(SLOT_ADD_GLOBAL_MACRO, intptr_t(a.Text(1)));
}

intptr_t LoadSource(const CGameArgs &a) { return Forward(SLOT_OPEN_HANDLE, intptr_t(a.Text(1))); }

intptr_t FreeSource(const CGameArgs &a) { return Forward(SLOT_CLOSE_HANDLE, a.Int(1)); }

// The library writes a whole token record.
intptr_t ReadToken(const CGameArgs &a) {
  void *token = a.RequiredBufferOf(2, CG_TOKEN_RECORD_SIZE);
  return Forward(SLOT_READ_HANDLE_TOKEN, a.Int(1), intptr_t(token));
}

intptr_t SourceFileAndLine(const CGameArgs &a) {
  return Forward(SLOT_HANDLE_POSITION, a.Int(1), intptr_t(a.Required(2)), intptr_t(a.Required(3)));
}

}  // namespace cg_script_calls
