// One user command built and one client packet written per frame: 32
// keyed command deltas and 8 reliable commands, sent to an address that
// takes nothing.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "client/cl_local.h"

namespace {

void SetUpClient() {
  static bool once;
  if (once) return;
  once = true;
  Com_ResetMemory(16 << 20, 16 << 20);
  Cvar_Startup();
  CL_RegisterInputCommands();
  Cvar_Get("cl_lanForcePackets", "1", 0);
  cls.state = CLS_ACTIVE;
  cl.cgameSensitivity = 1;
  cl.snap.valid = 1;
  netaddress_t nowhere = {};
  nowhere.type = ADDR_BOT;
  Netchan_Open(NS_CLIENT, &clc.netchan, &nowhere, 0, 0, 0);
  for (int i = 1; i <= 8; i++) {
    snprintf(clc.reliableCommands[i], sizeof(clc.reliableCommands[i]), "say reliable text %d", i);
  }
  clc.reliableSequence = 8;
  Cmd_ExecuteLine("+forward 119 0");
  Cmd_ExecuteLine("+attack 178 0");
}

void BM_UserCmdAndPacket(benchmark::State &state) {
  SetUpClient();
  for (auto _ : state) {
    frameEventTime += 8;
    cls.realtime = frameEventTime;
    cl.serverTime = frameEventTime;
    cl.viewangles[1] += 0.5f;
    CL_HandleMouse(3, -2, frameEventTime);
    CL_CreateNewUserCmd();
    // The packet five back held 32 fewer: this one carries 32 commands.
    int dup = Cvar_IntegerValue("cl_packetdup");
    cl.outPackets[(clc.netchan.outSequence - 1 - dup) & (PACKET_BACKUP - 1)].cmdNumber =
        cl.cmdNumber - 32;
    CL_WriteUserCmdPacket();
  }
}
BENCHMARK(BM_UserCmdAndPacket);

}  // namespace
