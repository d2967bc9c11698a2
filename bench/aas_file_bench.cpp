// Loading and validating a generated navigation file of 50,000 areas,
// against reading its bytes through the same filesystem calls.
#include <benchmark/benchmark.h>

#include <fstream>

#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "filesystem/fs.h"
#include "support/bot_script_writer.h"
#include "support/nav_file_writer.h"
#include "support/scratch_fs.h"

namespace {

// Writes one generated navigation file to a scratch directory and times three jobs on it: a full
// load with its release, a plain read of the same bytes, and validation of lumps already in
// memory. The load and the plain read use the same filesystem functions, so the read serves as the
// baseline for the load. Each benchmark calls Prepare first, and only the first call does the
// work.
constexpr int kAreas = 50000;

// Areas in a heap-shaped tree of splits, each with one face and one move.
xorm_test::NavFileSpec LargeSpec() {
  xorm_test::NavFileSpec s;
  s.vertexes = {{{0, 0, 0}}, {{0, 64, 0}}};
  s.planes = {{{1, 0, 0}, 0, 0}, {{-1, 0, 0}, 0, 0}};
  s.edges = {{}, {{0, 1}}};
  s.edgeIndex = {0, 1};
  s.faces = {{}, {0, 4, 1, 1, 1, 0}};
  // Every index entry names face 1, so all areas share a single face.
  s.faceIndex.assign(kAreas + 1, 1);
  s.areas.resize(kAreas + 1);
  s.settings.resize(kAreas + 1);
  s.reaches.resize(kAreas + 1);
  for (int a = 1; a <= kAreas; ++a) {
    s.areas[size_t(a)] = {a, 1, a, {0, 0, 0}, {64, 64, 64}, {32, 32, 32}};
    s.settings[size_t(a)] = {0, 1, 2, 1, a - 1, 1, a};
    // The moves form a ring: area 1 leads to 2, and area 50,000 back to 1.
    s.reaches[size_t(a)].area = a % kAreas + 1;
  }
  s.nodes.resize(kAreas);
  int nextArea = 1;
  for (int n = 1; n < kAreas; ++n) {
    for (int side = 0; side < 2; ++side) {
      int child = 2 * n + side;
      // A child below kAreas is a node; the rest are leaves holding a negated area number. The
      // 49,999 nodes have 99,998 child slots and 49,998 of those hold nodes, leaving 50,000
      // leaves. The first leaf gets area 2 and the last area 1, so each area has exactly one leaf.
      s.nodes[size_t(n)].children[side] = child < kAreas ? child : -(nextArea++ % kAreas + 1);
    }
  }
  s.portals = {{}};
  s.portalIndex = {0};
  s.clusters = {{}, {kAreas, kAreas, 0, 0}};
  return s;
}

void Prepare() {
  static bool done;
  if (done) return;
  done = true;
  std::string game = xorm_test::StartScratchFilesystem("bench_aas_", "maps");
  std::ofstream(game + "/maps/large.aas", std::ios::binary) << xorm_test::BuildNavFile(LargeSpec());
  static serverBotImports_t imports = xorm_test::PlainBotImports();
  imports.FOpenFile = FSH_FOpenFile;
  imports.Read = FS_Read;
  imports.Close = FS_Close;
  imports.Seek = [](int32_t handle, int offset, int origin) {
    return FS_Seek(handle, offset, fsOrigin_t(origin));
  };
  BotLib_ExchangeTables(BOTLIB_API_VERSION, &imports);
}

void BM_LoadNavFile(benchmark::State &state) {
  Prepare();
  for (auto _ : state) {
    if (AAS_LoadNavFile("maps/large.aas")) state.SkipWithError("the file did not load");
    // The release is timed too, as each pass has to start with nothing loaded.
    AAS_FreeNavLumps();
    xorm_test::ClearBotPlainHunk();
  }
}
BENCHMARK(BM_LoadNavFile)->Unit(benchmark::kMillisecond);

void BM_ReadNavFileBytes(benchmark::State &state) {
  Prepare();
  for (auto _ : state) {
    int32_t handle = 0;
    int length = FSH_FOpenFile("maps/large.aas", &handle, 0);
    void *buffer = calloc(1, size_t(length) + 1);
    benchmark::DoNotOptimize(FS_Read(buffer, length, handle));
    FS_Close(handle);
    free(buffer);
  }
}
BENCHMARK(BM_ReadNavFileBytes)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

void BM_ValidateOnly(benchmark::State &state) {
  Prepare();
  AAS_LoadNavFile("maps/large.aas");
  // The load stays outside the loop, so the same lumps are checked again and again.
  for (auto _ : state) benchmark::DoNotOptimize(AAS_ValidateNavLumps("maps/large.aas"));
  AAS_FreeNavLumps();
  xorm_test::ClearBotPlainHunk();
}
BENCHMARK(BM_ValidateOnly)->Unit(benchmark::kMillisecond);

}  // namespace
