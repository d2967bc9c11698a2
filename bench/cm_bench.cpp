// Collision queries on generated maps of 100, 1,000 and 10,000 brushes laid
// out at a constant density (the world grows with the count): point
// contents, short box traces, long point traces, position tests and
// box-leaf lists. No query allocates.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "collision/cm_local.h"
#include "core/core.h"
#include "support/map_writer.h"

namespace {

using xorm_test::MapWriter;
using xorm_test::Vec3;

constexpr float kCell = 96;  // one brush per cell of a square grid on two levels

float Side(int brushes) { return std::ceil(std::sqrt(brushes / 2.0f)) * kCell; }

// Loads (once per count) a map of that many brushes.
void LoadGenerated(int brushes) {
  static int loaded;
  if (loaded == brushes) return;
  static bool memory;
  if (!memory) {
    Com_ResetMemory(16 << 20, 512 << 20);
    Cvar_ResetStore();
    memory = true;
  }
  std::mt19937 rng(7);
  MapWriter map;
  map.AddShader("textures/bench/solid", 0, CONTENTS_SOLID);
  int perRow = (int)(Side(brushes) / kCell);
  for (int i = 0; i < brushes; i++) {
    int cell = i / 2, level = i % 2;
    float x = (cell % perRow) * kCell, y = (cell / perRow) * kCell, z = level * 128.0f;
    float w = 16 + rng() % 48, d = 16 + rng() % 48, h = 16 + rng() % 96;
    map.AddBrush({x, y, z}, {x + w, y + d, z + h}, 0);
  }
  xorm_test::TreeOptions options;
  options.maxBrushesPerLeaf = 2;
  options.maxDepth = 40;
  map.BuildTree(options);
  xorm_test::MapFile file = map.Build();
  CM_ResetMap();
  Hunk_ResetToMark();
  int checksum;
  CM_LoadMapBuffer("maps/bench.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                   &checksum);
  loaded = brushes;
}

std::vector<Vec3> RandomPoints(int brushes, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> across(0, Side(brushes)), up(0, 256);
  std::vector<Vec3> points;
  for (int i = 0; i < count; i++) points.push_back({across(rng), across(rng), up(rng)});
  return points;
}

const Vec3 kMins = {-15, -15, -24}, kMaxs = {15, 15, 32};

void BM_PointContents(benchmark::State &state) {
  LoadGenerated((int)state.range(0));
  auto points = RandomPoints((int)state.range(0), 4096, 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CM_ContentsAt(points[i++ & 4095].data(), 0));
  }
}

void BM_ShortBoxTrace(benchmark::State &state) {
  LoadGenerated((int)state.range(0));
  auto starts = RandomPoints((int)state.range(0), 4096, 2);
  std::vector<Vec3> ends;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> step(-32, 32);
  for (const Vec3 &s : starts)
    ends.push_back({s[0] + step(rng), s[1] + step(rng), s[2] + step(rng)});
  size_t i = 0;
  trace_t tr;
  for (auto _ : state) {
    size_t k = i++ & 4095;
    CM_TraceBox(&tr, starts[k].data(), ends[k].data(), kMins.data(), kMaxs.data(), 0, -1, 0);
    benchmark::DoNotOptimize(tr.fraction);
  }
}

void BM_LongPointTrace(benchmark::State &state) {
  LoadGenerated((int)state.range(0));
  auto starts = RandomPoints((int)state.range(0), 4096, 4);
  auto ends = RandomPoints((int)state.range(0), 4096, 5);
  size_t i = 0;
  trace_t tr;
  for (auto _ : state) {
    size_t k = i++ & 4095;
    CM_TraceBox(&tr, starts[k].data(), ends[k].data(), nullptr, nullptr, 0, -1, 0);
    benchmark::DoNotOptimize(tr.fraction);
  }
}

void BM_PositionTest(benchmark::State &state) {
  LoadGenerated((int)state.range(0));
  auto points = RandomPoints((int)state.range(0), 4096, 6);
  size_t i = 0;
  trace_t tr;
  for (auto _ : state) {
    const float *p = points[i++ & 4095].data();
    CM_TraceBox(&tr, p, p, kMins.data(), kMaxs.data(), 0, -1, 0);
    benchmark::DoNotOptimize(tr.startSolid);
  }
}

void BM_BoxLeafs(benchmark::State &state) {
  LoadGenerated((int)state.range(0));
  auto points = RandomPoints((int)state.range(0), 4096, 7);
  size_t i = 0;
  int leafs[128];
  for (auto _ : state) {
    const Vec3 &p = points[i++ & 4095];
    const Vec3 mins = {p[0] - 32, p[1] - 32, p[2] - 32}, maxs = {p[0] + 32, p[1] + 32, p[2] + 32};
    benchmark::DoNotOptimize(CM_BoxLeafs(mins.data(), maxs.data(), leafs, 128, nullptr));
  }
}

}  // namespace

BENCHMARK(BM_PointContents)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_ShortBoxTrace)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_LongPointTrace)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_PositionTest)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_BoxLeafs)->Arg(100)->Arg(1000)->Arg(10000);
