// Converting 200 lightmaps of a map already in memory into atlas tiles and
// handing them to GL, on the GL stand-ins: the renderer's own work of the
// lightmap step (the driver's copy is not measured).
#include <benchmark/benchmark.h>

#include <string>

#include "renderer/tr_world.h"
#include "support/headless_renderer.h"

namespace {

void BM_LoadLightmapAtlases(benchmark::State &state) {
  static bool started = [] {
    Com_ResetMemory(32 << 20, 256 << 20);
    Cvar_Startup();
    xorm_test::RestartHeadlessRenderer();
    return true;
  }();
  (void)started;
  std::string lump;
  for (int i = 0; i < 200 * 128 * 128 * 3; i++) lump += (char)(i * 31 >> 3);
  for (auto _ : state) {
    R_LoadLightmapImages((const byte *)lump.data(), (int)lump.size());
    state.PauseTiming();
    R_DeleteTextures();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadLightmapAtlases)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
