// A recorded five-minute game, 125 snapshots a second with 64 moving
// entities, played as a time demo through the client with the recording
// renderer and client-game and interface modules whose entries do nothing.
// The counter "x_realtime" is the demo time played per unit of wall time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "bytecode/vm.h"
#include "client/cl_local.h"
#include "core/ui_abi.h"
#include "support/bytecode_asm.h"
#include "support/demo_writer.h"
#include "support/recording_renderer.h"
#include "support/scratch_fs.h"

namespace {

using xorm_test::ServerMessage;
using xorm_test::SnapshotContent;

constexpr int kSeconds = 300;
constexpr int kSnapshotsPerSecond = 125;
constexpr int kEntities = 64;

SnapshotContent Frame(int i) {
  SnapshotContent s;
  s.serverTime = 1000 + i * 1000 / kSnapshotsPerSecond;
  s.ps.commandTime = s.serverTime;
  s.ps.origin[0] = 0.5f * (float)i;
  s.areaMask = {0xff, 0xff};
  for (int e = 0; e < kEntities; e++) {
    entityState_t state = {};
    state.number = e * 4 + 1;
    state.eType = 1 + e % 4;
    state.modelindex = 1 + e % 7;
    state.pos.trBase[0] = (float)(e * 16 + (i + e) % 50);
    state.pos.trBase[1] = (float)((i * (e + 1)) % 300) * 0.25f;
    state.angles[1] = (float)((i + e * 3) % 360);
    s.entities.push_back(state);
  }
  return s;
}

std::string RecordedGame() {
  xorm_test::DemoWriter demo;
  ServerMessage gamestate;
  gamestate.Gamestate(1, {{0, "\\mapname\\arena"}, {1, "\\sv_serverid\\7\\fs_game\\velmo"}}).End();
  demo.Message(1, gamestate);
  SnapshotContent previous = Frame(0);
  for (int i = 0; i < kSeconds * kSnapshotsPerSecond; i++) {
    SnapshotContent now = Frame(i);
    now.deltaFrom = i ? 1 : 0;
    ServerMessage message;
    message.Snapshot(now, i ? &previous : nullptr).End();
    demo.Message(2 + i, message);
    previous = now;
  }
  return demo.End().Bytes();
}

bool WriteFile(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// A client-game module whose entries all return 0.
std::string SilentModule() {
  xorm_test::BytecodeProgram p;
  p.Proc("vmMain", 8);
  p.Const(0), p.Return();
  p.EndProc();
  p.Lit("pad", std::string(1, '\0'));
  return xorm_test::BuildImage(p);
}

void BM_TimeDemoFiveMinutes(benchmark::State &state) {
  static const std::string game = [] {
    Com_ResetMemory(64 << 20, 64 << 20);
    return xorm_test::StartScratchFilesystem("bench_demo_", "demos");
  }();
  mkdir((game + "/vm").c_str(), 0700);
  if (!WriteFile(game + "/demos/bench.dm_68", RecordedGame()) ||
      !WriteFile(game + "/vm/cgame.ovm", SilentModule()) ||
      !WriteFile(game + "/vm/ui.ovm", xorm_test::SilentBytecodeModule(UI_API_VERSION))) {
    state.SkipWithError("cannot write the demo");
    return;
  }
  static char printed[4096];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  VM_Startup();
  for (const char *name : {"timedemo", "cl_paused", "sv_paused", "sv_running", "dedicated"})
    Cvar_Get(name, "0", 0);
  Cvar_Get("timescale", "1", 0);
  Cvar_Get("com_errorMessage", "", 0);
  static xorm_test::RecordingRenderer renderer;
  CL_Startup();
  CL_StartModules();
  // The demo's map is not on disk; the benchmark fetches nothing.
  Cvar_SetString("cl_mapAutoDownload", "0");
  Cvar_SetString("timedemo", "1");
  double wallSeconds = 0;
  int frames = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Cmd_ExecuteLine("demo bench");
    frames = 0;
    while (clc.demoplaying) {
      CL_RunFrame(1, 1);
      if (++frames % 256 == 0) renderer.ClearLog();
    }
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(frames);
  }
  // Every rendered frame of a time demo moves the game on by 50 ms.
  if (frames < kSeconds * 20) state.SkipWithError("the demo ended early");
  state.counters["frames"] = frames;
  state.counters["x_realtime"] = kSeconds * double(state.iterations()) / wallSeconds;
  Com_StopCapture();
}
BENCHMARK(BM_TimeDemoFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
