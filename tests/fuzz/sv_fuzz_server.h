// The in-process server the server's fuzz targets share: memory, variables,
// the channel, a swallowed console, a clock that advances with every read,
// four client slots in a running game and a native module record whose
// entries answer 0, with the target's own player states.
#pragma once

#include "bytecode/vm.h"
#include "core/core.h"
#include "server/sv_local.h"

namespace sv_fuzz {

inline intptr_t NoEntry(intptr_t, int32_t, int32_t, int32_t) { return 0; }

inline void StartServer(playerState_t *players) {
  static int clock;
  Com_ResetMemory(16 << 20, 0);
  Cvar_Startup();
  Netchan_Startup(0x1234);
  Com_StartCapture(new char[4096], 4096, [](const char *) {});
  NET_SetTestSources([] { return clock += 37; }, nullptr);
  Cvar_Get("developer", "1", 0);
  Cvar_Get("sv_running", "1", 0);
  Cvar_Get("sv_maxclients", "4", 0);
  Cvar_Get("timescale", "1", 0);
  SV_AllocateClients(4);
  sv.state = SERVER_GAME;
  vmInstance_t *vm = VM_Record(VM_GAME);
  vm->name = "ozgame";
  vm->entryPoint = NoEntry;
  vm->dataMask = -1;
  svGame.vm = vm;
  sv.gameClients = (byte *)players;
  sv.gameClientSize = sizeof(playerState_t);
}

}  // namespace sv_fuzz
