// Snapshot rounds on the arena map with 1,024 entities, all moving every
// frame: each client stands in the west room behind the closed door and sees
// about 256 of them; every client acknowledged the previous frame, so each
// message is a delta against it. Measured: SV_SendSnapshots for 1, 16 and
// 64 active clients (storage copy, visibility, message writing and the
// channel's first packet; the remaining fragments go out between rounds,
// outside the measured time), and one
// client's frame alone, against the server frame's storage already built.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "bytecode/vm.h"
#include "collision/cm_local.h"
#include "core/core.h"
#include "server/sv_local.h"
#include "server/sv_world_local.h"
#include "support/arena_map.h"
#include "support/native_game_record.h"

namespace {

constexpr int kPlayers = 64, kWestThings = 192;

std::vector<gameEntity_t> entities(MAX_GENTITIES);
std::vector<playerState_t> players(kPlayers);
std::vector<entityState_t> ring(SNAPSHOT_RING_SIZE);
std::mt19937 rng(3);

void Place(gameEntity_t &e, float x, float y) {
  e.currentOrigin[0] = x, e.currentOrigin[1] = y, e.currentOrigin[2] = 24;
  for (int a = 0; a < 3; a++) e.mins[a] = -8, e.maxs[a] = 8;
  for (int a = 0; a < 3; a++) e.s.origin[a] = e.currentOrigin[a];
  e.contents = CONTENTS_BODY;
  SV_LinkEntityIntoWorld(&e);
}

void Setup() {
  static bool done;
  if (done) return;
  done = true;
  Com_ResetMemory(32 << 20, 128 << 20);
  Cvar_Startup();
  VM_Startup();
  Netchan_Startup(0x2222);
  Com_StartCapture(new char[1 << 16], 1 << 16, [](const char *) {});
  Cvar_Get("timescale", "1", 0);
  Cvar_Get("sv_padPackets", "0", 0);
  Cvar_Get("sv_maxclients", "64", 0);
  xorm_test::MapFile file = xorm_test::ArenaMap().Build();
  int checksum;
  CM_LoadMapBuffer("maps/arena.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                   &checksum);
  SV_ResetWorldSectors();
  xorm_test::UseNativeGameRecord();
  intptr_t args[16] = {G_LOCATE_GAME_DATA,
                       intptr_t(entities.data()),
                       MAX_GENTITIES,
                       intptr_t(sizeof(gameEntity_t)),
                       intptr_t(players.data()),
                       intptr_t(sizeof(playerState_t))};
  SV_GameSyscallDispatch(args);
  SV_AllocateClients(kPlayers);
  sv.state = SERVER_GAME;
  svs.ring = ring.data();
  svs.ringSize = SNAPSHOT_RING_SIZE;
  SV_ResetSnapshotStorage();
  std::uniform_real_distribution<float> west(-500, -20), east(20, 500), y(-240, 240);
  for (int i = 0; i < MAX_GENTITIES; i++) {
    gameEntity_t &e = entities[size_t(i)];
    e.s.number = i;
    e.ownerNum = ENTITYNUM_NONE;
    bool inWest = i < kPlayers + kWestThings;
    Place(e, inWest ? west(rng) : east(rng), y(rng));
  }
}

// count active loopback clients, the rest free.
void UseClients(int count) {
  Setup();
  netaddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  for (int i = 0; i < kPlayers; i++) {
    serverClient_t &c = svs.clients[i];
    SV_FreeSendQueue(&c);
    c.state = i < count ? CS_ACTIVE : CS_FREE;
    Netchan_Open(NS_SERVER, &c.netchan, &loopback, 100 + i, 0x99, 0);
    c.gameEntity = &entities[size_t(i)];
    c.snapshotMsec = 8;
    c.deltaMessage = -1;
    players[size_t(i)].clientNum = i;
    for (int a = 0; a < 3; a++) players[size_t(i)].origin[a] = entities[size_t(i)].s.origin[a];
  }
}

// One game frame: every entity moves and turns a little (its trajectory's
// base, as a game moves things) and the level time advances.
void MoveEverything() {
  std::uniform_real_distribution<float> step(-2, 2);
  for (gameEntity_t &e : entities) {
    e.s.pos.trBase[0] += step(rng);
    e.s.pos.trBase[1] += step(rng);
    e.s.apos.trBase[1] += 1;
  }
  for (playerState_t &ps : players) ps.origin[0] += step(rng);
  svs.time += 8;
  sv.time += 8;
}

void AcknowledgeAll(int count) {
  for (int i = 0; i < count; i++) {
    serverClient_t &c = svs.clients[i];
    while (c.netchan.unsentPending) Netchan_TransmitNextFragment(&c.netchan);
    SV_FreeSendQueue(&c);
    c.deltaMessage = c.netchan.outSequence - 1;
  }
  NET_ResetQueues();
}

void BM_SendSnapshots(benchmark::State &state) {
  int count = int(state.range(0));
  UseClients(count);
  int copies = 0, rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    MoveEverything();
    AcknowledgeAll(count);
    int before = svs.nextStorageNum;
    state.ResumeTiming();
    SV_BeginSnapshotFrame();
    SV_SendSnapshots();
    copies += svs.nextStorageNum - before;
    ++rounds;
  }
  state.counters["ring copies per round"] = double(copies) / rounds;
  const serverClient_t &first = svs.clients[0];
  state.counters["entities per client"] =
      first.frames[(first.netchan.outSequence - 1) & (PACKET_BACKUP - 1)].numEntities;
}
BENCHMARK(BM_SendSnapshots)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

void BM_OneClientFrame(benchmark::State &state) {
  UseClients(1);
  serverClient_t &c = svs.clients[0];
  c.netchan.remoteAddress.type = ADDR_BOT;  // the frame alone, no message
  SV_BeginSnapshotFrame();
  SV_BuildAndSendSnapshot(&c);
  for (auto _ : state) SV_BuildAndSendSnapshot(&c);
  state.counters["entities"] = c.frames[c.netchan.outSequence & 31].numEntities;
  c.netchan.remoteAddress.type = ADDR_LOOPBACK;
}
BENCHMARK(BM_OneClientFrame);

}  // namespace
