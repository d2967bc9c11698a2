// World sectors and clip queries on the arena scaled to about 4,096 units
// with 0, 100 and 1,000 player-sized boxes linked over it: short box traces
// through world and entities, the world-only trace for comparison, player
// box area queries, link plus unlink, and the system-call dispatcher's
// cost for TRACE and for a 64-byte MEMSET from a native, an interpreted
// and a compiled module.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "bytecode/vm.h"
#include "bytecode/vm_local.h"
#include "collision/cm_local.h"
#include "core/core.h"
#include "filesystem/fs_local.h"
#include "server/sv_world_local.h"
#include "support/arena_map.h"
#include "support/bytecode_asm.h"
#include "support/native_game_record.h"

namespace {

using xorm_test::Vec3;

constexpr float kScale = 4;  // the arena's 1,056 units become 4,224
const vec3_t kPlayerMins = {-15, -15, -24}, kPlayerMaxs = {15, 15, 32};

std::vector<gameEntity_t> entities(MAX_GENTITIES);

// A native record in slot 0, the entity array registered through it.
void UseNativeRecord() {
  xorm_test::UseNativeGameRecord();
  intptr_t args[16] = {G_LOCATE_GAME_DATA, intptr_t(entities.data()), MAX_GENTITIES,
                       intptr_t(sizeof(gameEntity_t))};
  SV_GameSyscallDispatch(args);
}

std::filesystem::path BaseDir() {
  static std::filesystem::path dir = [] {
    char pattern[] = "/tmp/xorm-svbench-XXXXXX";
    return std::filesystem::path(mkdtemp(pattern));
  }();
  return dir;
}

void WriteFile(const std::filesystem::path &path, const std::string &bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Memory, variables, the filesystem over a scratch directory, the scaled
// arena and its sectors: once.
void Setup() {
  static bool done;
  if (done) return;
  done = true;
  Com_ResetMemory(32 << 20, 256 << 20);
  Cvar_Startup();
  VM_Startup();
  FS_ResetForTests();
  Cvar_ResetStore();
  std::filesystem::path base = BaseDir() / "base";
  WriteFile(base / "tgame" / "default.cfg", "// defaults\n");
  Cvar_SetString("fs_basepath", base.c_str());
  Cvar_SetString("fs_homepath", (BaseDir() / "home").c_str());
  Cvar_SetString("fs_game", "tgame");
  FS_Reinitialize(0);
  xorm_test::MapFile file = xorm_test::ArenaMap(kScale).Build();
  int checksum;
  CM_LoadMapBuffer("maps/arena.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                   &checksum);
  SV_ResetWorldSectors();
  for (int i = 0; i < MAX_GENTITIES; i++) {
    entities[(size_t)i].s.number = i;
    entities[(size_t)i].ownerNum = ENTITYNUM_NONE;
  }
  UseNativeRecord();
}

Vec3 RandomInside(std::mt19937 &rng) {
  std::uniform_real_distribution<float> x(-500 * kScale, 500 * kScale),
      y(-240 * kScale, 240 * kScale), z(24, 200 * kScale);
  return {x(rng), y(rng), z(rng)};
}

// Links count player boxes spread over the arena (entities count.. unlinked).
void LinkSpread(int count) {
  Setup();
  std::mt19937 rng(11);
  for (int i = 0; i < MAX_GENTITIES; i++) {
    gameEntity_t &e = entities[(size_t)i];
    if (e.linked) SV_UnlinkEntity(&e);
    if (i >= count) continue;
    Vec3 at = RandomInside(rng);
    for (int a = 0; a < 3; a++) {
      e.currentOrigin[a] = at[(size_t)a];
      e.mins[a] = kPlayerMins[a];
      e.maxs[a] = kPlayerMaxs[a];
    }
    e.contents = CONTENTS_BODY;
    SV_LinkEntityIntoWorld(&e);
  }
}

// Short moves: 32 units in a random horizontal direction.
std::vector<std::pair<Vec3, Vec3>> ShortMoves(int count) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> angle(0, 6.2831853f);
  std::vector<std::pair<Vec3, Vec3>> moves;
  for (int i = 0; i < count; i++) {
    Vec3 start = RandomInside(rng);
    float a = angle(rng);
    Vec3 end = {start[0] + 32 * std::cos(a), start[1] + 32 * std::sin(a), start[2]};
    moves.push_back({start, end});
  }
  return moves;
}

void BM_TraceWorldAndEntities(benchmark::State &state) {
  LinkSpread((int)state.range(0));
  auto moves = ShortMoves(1024);
  size_t i = 0;
  trace_t tr;
  for (auto _ : state) {
    const auto &m = moves[i++ & 1023];
    SV_TraceWorldAndEntities(&tr, m.first.data(), kPlayerMins, kPlayerMaxs, m.second.data(),
                             ENTITYNUM_NONE, -1, 0);
    benchmark::DoNotOptimize(tr);
  }
}
BENCHMARK(BM_TraceWorldAndEntities)->Arg(0)->Arg(100)->Arg(1000);

void BM_TraceWorldOnly(benchmark::State &state) {
  Setup();
  auto moves = ShortMoves(1024);
  size_t i = 0;
  trace_t tr;
  for (auto _ : state) {
    const auto &m = moves[i++ & 1023];
    CM_TraceBox(&tr, m.first.data(), m.second.data(), kPlayerMins, kPlayerMaxs, 0, -1, 0);
    benchmark::DoNotOptimize(tr);
  }
}
BENCHMARK(BM_TraceWorldOnly);

void BM_AreaEntitiesPlayerBox(benchmark::State &state) {
  LinkSpread((int)state.range(0));
  auto moves = ShortMoves(1024);
  size_t i = 0;
  int list[MAX_GENTITIES];
  for (auto _ : state) {
    const Vec3 &at = moves[i++ & 1023].first;
    vec3_t mins, maxs;
    for (int a = 0; a < 3; a++) {
      mins[a] = at[(size_t)a] + kPlayerMins[a];
      maxs[a] = at[(size_t)a] + kPlayerMaxs[a];
    }
    benchmark::DoNotOptimize(SV_AreaEntities(mins, maxs, list, MAX_GENTITIES));
  }
}
BENCHMARK(BM_AreaEntitiesPlayerBox)->Arg(100)->Arg(1000);

void BM_LinkUnlink(benchmark::State &state) {
  LinkSpread(1000);
  gameEntity_t &e = entities[(size_t)MAX_GENTITIES - 2];
  auto moves = ShortMoves(1024);
  size_t i = 0;
  for (int a = 0; a < 3; a++) e.mins[a] = kPlayerMins[a], e.maxs[a] = kPlayerMaxs[a];
  e.contents = CONTENTS_BODY;
  for (auto _ : state) {
    const Vec3 &at = moves[i++ & 1023].first;
    for (int a = 0; a < 3; a++) e.currentOrigin[a] = at[(size_t)a];
    SV_LinkEntityIntoWorld(&e);
    SV_UnlinkEntity(&e);
  }
}
BENCHMARK(BM_LinkUnlink);

// ---- The dispatcher ----

const Vec3 kTraceStart = {-256 * kScale, 0, 64}, kTraceEnd = {-256 * kScale + 32, 0, 64};

// The dispatcher benchmarks run on the world alone, so that the three kinds
// of module trace the same thing.
void BM_TraceDirect(benchmark::State &state) {
  LinkSpread(0);
  trace_t tr;
  for (auto _ : state) {
    SV_TraceWorldAndEntities(&tr, kTraceStart.data(), kPlayerMins, kPlayerMaxs, kTraceEnd.data(),
                             ENTITYNUM_NONE, -1, 0);
    benchmark::DoNotOptimize(tr);
  }
}
BENCHMARK(BM_TraceDirect);

void BM_NativeTraceCall(benchmark::State &state) {
  LinkSpread(0);
  UseNativeRecord();
  trace_t tr;
  for (auto _ : state) {
    SV_GameNativeSyscallEntry(G_TRACE, &tr, kTraceStart.data(), kPlayerMins, kPlayerMaxs,
                              kTraceEnd.data(), ENTITYNUM_NONE, -1);
    benchmark::DoNotOptimize(tr);
  }
}
BENCHMARK(BM_NativeTraceCall);

// The dispatcher alone (translation, guards and copies), without the
// bridge a module's call passes first.
void BM_DispatcherTrace(benchmark::State &state) {
  LinkSpread(0);
  UseNativeRecord();
  trace_t tr;
  intptr_t args[16] = {G_TRACE,
                       intptr_t(&tr),
                       intptr_t(kTraceStart.data()),
                       intptr_t(kPlayerMins),
                       intptr_t(kPlayerMaxs),
                       intptr_t(kTraceEnd.data()),
                       ENTITYNUM_NONE,
                       -1};
  for (auto _ : state) {
    SV_GameSyscallDispatch(args);
    benchmark::DoNotOptimize(tr);
  }
}
BENCHMARK(BM_DispatcherTrace);

void BM_NativeMemset64(benchmark::State &state) {
  Setup();
  UseNativeRecord();
  char buffer[64];
  for (auto _ : state) {
    SV_GameNativeSyscallEntry(G_MEMSET, buffer, 0, 64);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_NativeMemset64);

int32_t FloatBits(float f) {
  int32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// A module whose vmMain(0, n) makes the call n times in a loop.
std::string LoopImage(int call) {
  xorm_test::BytecodeProgram p;
  p.Proc("vmMain", 64);
  p.Local(48), p.Const(0), p.Op(OP_STORE4);
  p.Bind("loop");
  if (call == G_TRACE) {
    p.ConstAddress("tr"), p.Op(OP_ARG, 8);
    p.ConstAddress("start"), p.Op(OP_ARG, 12);
    p.ConstAddress("mins"), p.Op(OP_ARG, 16);
    p.ConstAddress("maxs"), p.Op(OP_ARG, 20);
    p.ConstAddress("end"), p.Op(OP_ARG, 24);
    p.Const(ENTITYNUM_NONE), p.Op(OP_ARG, 28);
    p.Const(-1), p.Op(OP_ARG, 32);
  } else {
    p.ConstAddress("buf"), p.Op(OP_ARG, 8);
    p.Const(0), p.Op(OP_ARG, 12);
    p.Const(64), p.Op(OP_ARG, 16);
  }
  p.Syscall(call), p.Op(OP_POP);
  p.Local(48), p.Local(48), p.Op(OP_LOAD4), p.Const(1), p.Op(OP_ADD), p.Op(OP_STORE4);
  p.Local(48), p.Op(OP_LOAD4), p.Arg(0), p.Branch(OP_LTI, "loop");
  p.Const(0), p.Return();
  p.EndProc();
  auto vec = [](const float *v) {
    return std::vector<int32_t>{FloatBits(v[0]), FloatBits(v[1]), FloatBits(v[2])};
  };
  p.Word("pad", 0);  // address 0 stays the null address
  p.Words("start", vec(kTraceStart.data()));
  p.Words("end", vec(kTraceEnd.data()));
  p.Words("mins", vec(kPlayerMins));
  p.Words("maxs", vec(kPlayerMaxs));
  p.Bss("tr", 56);
  p.Bss("buf", 64);
  return xorm_test::BuildImage(p);
}

// Runs the loop module in the given load mode (1 interpreted, 2 compiled);
// the time per iteration is one call from the module.
void RunModuleLoop(benchmark::State &state, int call, int mode) {
  LinkSpread(0);  // the module's entity array would have to live in its segment
  VM_Free(VM_Record(VM_GAME));
  WriteFile(BaseDir() / "base" / "tgame" / "vm" / "ozgame.ovm", LoopImage(call));
  FS_Reinitialize(0);
  svGame.vm = VM_Create(VM_GAME, SV_GameSyscallDispatch, SV_GameNativeSyscallEntry, mode);
  if (!svGame.vm) {
    state.SkipWithError("the loop module did not load");
    return;
  }
  constexpr int kBatch = 256;
  for (auto _ : state) VM_Call(svGame.vm, 1, 0, kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
  UseNativeRecord();
}

void BM_InterpretedTraceCall(benchmark::State &state) { RunModuleLoop(state, G_TRACE, 1); }
void BM_CompiledTraceCall(benchmark::State &state) { RunModuleLoop(state, G_TRACE, 2); }
void BM_InterpretedMemset64(benchmark::State &state) { RunModuleLoop(state, G_MEMSET, 1); }
void BM_CompiledMemset64(benchmark::State &state) { RunModuleLoop(state, G_MEMSET, 2); }
BENCHMARK(BM_InterpretedTraceCall);
BENCHMARK(BM_CompiledTraceCall);
BENCHMARK(BM_InterpretedMemset64);
BENCHMARK(BM_CompiledMemset64);

}  // namespace
