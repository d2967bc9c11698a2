// The client's parse of server messages: a full snapshot of 256 entities
// and a delta snapshot with 32 of them changed, built by the tests'
// server-message builder.
#include <benchmark/benchmark.h>

#include "client/cl_local.h"
#include "support/server_message.h"

namespace {

using xorm_test::ServerMessage;
using xorm_test::SnapshotContent;

void Start() {
  static bool started = [] {
    Com_ResetMemory(16 << 20, 16 << 20);
    Cvar_Startup();
    Cvar_Get("cl_shownet", "0", 0);
    Cvar_Get("cl_paused", "0", CVAR_ROM);
    return true;
  }();
  (void)started;
}

SnapshotContent Full() {
  SnapshotContent full;
  full.serverTime = 10000;
  full.areaMask.assign(4, 0xff);
  full.ps.commandTime = 9990;
  for (int i = 0; i < 256; i++) {
    entityState_t e = {};
    e.number = i * 3;
    e.eType = 1 + i % 4;
    e.pos.trType = 2;
    e.pos.trBase[0] = 100.0f + (float)i;
    e.pos.trBase[1] = -40.0f;
    e.modelindex = 1 + i % 9;
    full.entities.push_back(e);
  }
  return full;
}

// Parses the message again and again as the same message number against a
// base stored in the ring, its entities written to the same ring place.
void Run(benchmark::State &state, ServerMessage &message, int sequence) {
  int parseStart = cl.parseEntitiesNum;
  for (auto _ : state) {
    cl.parseEntitiesNum = parseStart;
    clc.serverMessageSequence = sequence;
    cl.snap.messageNum = sequence - 1;
    CL_ParseServerMessage(message.Read());
    benchmark::DoNotOptimize(cl.snap.numEntities);
  }
}

void BM_FullSnapshot256(benchmark::State &state) {
  Start();
  ServerMessage message;
  message.Snapshot(Full(), nullptr).End();
  Run(state, message, 2);
}
BENCHMARK(BM_FullSnapshot256);

void BM_DeltaSnapshot32Changed(benchmark::State &state) {
  Start();
  SnapshotContent full = Full();
  ServerMessage first;
  first.Snapshot(full, nullptr).End();
  clc.serverMessageSequence = 1;
  CL_ParseServerMessage(first.Read());
  SnapshotContent delta = full;
  delta.deltaFrom = 1;
  delta.ps.commandTime = 10040;
  for (int i = 0; i < 256; i += 8) delta.entities[i].pos.trBase[0] += 4;
  ServerMessage message;
  message.Snapshot(delta, &full).End();
  Run(state, message, 2);
}
BENCHMARK(BM_DeltaSnapshot32Changed);

}  // namespace
