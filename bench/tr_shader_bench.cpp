// Shader scripts on the GL stand-ins: reading, squeezing and indexing 2 MB
// of generated script text (5,000 definitions in 40 files), and looking
// up, parsing and completing 1,000 of those shaders whose images are
// already loaded. Each round starts from the same hunk and registry.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "renderer/tr_image.h"
#include "renderer/tr_shader.h"
#include "support/headless_renderer.h"
#include "support/scratch_fs.h"

namespace {

// Writes shader scripts to a scratch directory, then times the renderer reading them and building
// shaders from them. StartOnce does the setup a single time per process and marks the hunk, and
// both benchmarks call it first. What a round allocates on the hunk is dropped by going back to
// the latest mark, and the building benchmark also restores the shader tables from its snapshot.
// The checks in each round run with the timer paused and abort the process if they fail.
constexpr int kFiles = 40;
constexpr int kDefinitions = 5000;
constexpr int kImages = 50;
constexpr int kBuilt = 1000;

std::string Definition(int n) {
  char text[1024];
  snprintf(text, sizeof(text),
           "textures/bench/s%04d\n"
           "{\n"
           "\toerEditorImage textures/bench/img%d.tga\n"
           "\tsurfaceparm nomarks\n"
           "\t// the lightmap under a scrolling texture, as most walls are\n"
           "\t{\n"
           "\t\tmap $lightmap\n"
           "\t\trgbGen identity\n"
           "\t}\n"
           "\t{\n"
           "\t\tmap textures/bench/img%d.tga\n"
           "\t\tblendFunc GL_DST_COLOR GL_ZERO\n"
           "\t\trgbGen identity\n"
           "\t\ttcMod scroll 0.1 0.2\n"
           "\t\ttcMod scale 2 2\n"
           "\t}\n"
           "\t/* a note the squeeze drops, of some length to make the file\n"
           "\t   as long as the stock ones are for their definitions */\n"
           "}\n\n",
           n, n % kImages, n % kImages);
  return text;
}

// The renderer over a filesystem holding the generated scripts, with the
// images and lightmaps the definitions use; the hunk marked after it.
void StartOnce() {
  static bool started = [] {
    Com_ResetMemory(32 << 20, 256 << 20);
    std::string dir = xorm_test::StartScratchFilesystem("bench_shaders_", "scripts") + "/scripts";
    size_t total = 0;
    for (int f = 0; f < kFiles; f++) {
      std::string text;
      // Definitions are dealt out in turn, 125 to a file: file 39 gets 39, 79 and so on up to
      // 4999.
      for (int d = f; d < kDefinitions; d += kFiles) text += Definition(d);
      total += text.size();
      FILE *out = fopen((dir + "/bench" + std::to_string(f) + ".shader").c_str(), "wb");
      if (!out) abort();
      fwrite(text.data(), 1, text.size(), out);
      fclose(out);
    }
    if (total < 2000000) abort();
    static char printed[256];
    Com_StartCapture(printed, sizeof(printed), [](const char *) {});
    // The filesystem was started before the scripts were written, so it is started again to find
    // them.
    FS_Reinitialize(0);
    xorm_test::RestartHeadlessRenderer();
    static const byte pixels[4 * 4 * 4] = {};
    for (int i = 0; i < kImages; i++)
      R_CreateImage(("textures/bench/img" + std::to_string(i)).c_str(), nullptr, pixels, 4, 4,
                    IMGFLAG_MIPMAP | IMGFLAG_PICMIP);
    // Static because tr.lightmaps keeps pointing at this array after the setup returns.
    static image_t *lightmaps[4];
    for (int i = 0; i < 4; i++)
      lightmaps[i] = R_CreateImage(("*lightmap" + std::to_string(i)).c_str(), nullptr, pixels, 4, 4,
                                   IMGFLAG_CLAMPTOEDGE);
    tr.lightmaps = lightmaps;
    tr.numLightmaps = 4;
    Com_StopCapture();
    Hunk_Mark();
    return true;
  }();
  (void)started;
}

void BM_LoadShaderScripts(benchmark::State &state) {
  StartOnce();
  for (auto _ : state) {
    R_LoadShaderScripts();
    state.PauseTiming();
    // The last definition is looked up before the hunk goes back, since the reset drops what the
    // load allocated there.
    if (!R_FindShaderText("textures/bench/s4999", nullptr)) abort();
    Hunk_ResetToMark();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadShaderScripts)->Unit(benchmark::kMillisecond)->Iterations(20);

// The registry as it stands, to return to after each round.
struct registrySnapshot_t {
  int count;
  std::vector<shaderRecord_t *> shaders, sorted, hash;
  // The tables are copied whole because Restore writes back their full size. Only the pointers are
  // saved, so the records behind them must outlive the hunk reset.
  void Take() {
    count = tr.numShaders;
    shaders.assign(tr.shaders, tr.shaders + MAX_SHADERS);
    sorted.assign(tr.sortedShaders, tr.sortedShaders + MAX_SHADERS);
    hash.assign(tr.shaderHash, tr.shaderHash + SHADER_HASH_SIZE);
  }
  void Restore() const {
    tr.numShaders = count;
    memcpy(tr.shaders, shaders.data(), sizeof(tr.shaders));
    memcpy(tr.sortedShaders, sorted.data(), sizeof(tr.sortedShaders));
    memcpy(tr.shaderHash, hash.data(), sizeof(tr.shaderHash));
  }
};

void BM_BuildShaders(benchmark::State &state) {
  StartOnce();
  R_LoadShaderScripts();
  // A second mark, after the scripts are loaded, keeps them in place when a round is reset.
  Hunk_Mark();
  std::vector<std::string> names;
  for (int i = 0; i < kBuilt; i++) names.push_back("textures/bench/s" + std::to_string(1000 + i));
  registrySnapshot_t snapshot;
  snapshot.Take();
  for (auto _ : state) {
    for (int i = 0; i < kBuilt; i++) {
      // i & 3 cycles through the four lightmaps that StartOnce made: shader 6 takes lightmap 2.
      shaderRecord_t *sh = R_LookupOrCreateShader(names[i].c_str(), i & 3, 1);
      benchmark::DoNotOptimize(sh);
    }
    state.PauseTiming();
    // Each of the 1,000 names must have added a record; one found already registered would leave
    // the count short.
    if (tr.numShaders != snapshot.count + kBuilt) abort();
    const shaderRecord_t *last = tr.shaders[tr.numShaders - 1];
    if (!last->explicitlyDefined || last->defaultShader) abort();
    // The tables go back first, so they no longer point at records made in this round when the
    // hunk is reset.
    snapshot.Restore();
    Hunk_ResetToMark();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBuilt);
}
BENCHMARK(BM_BuildShaders)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
