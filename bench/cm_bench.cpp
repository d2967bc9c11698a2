// Collision queries on generated maps: grids of 100, 1,000 and 10,000
// brushes laid out at a constant density (the world grows with the count),
// a map of 4,600 axial and slanted brushes under a shallow tree whose leaves
// list a hundred brushes or more, and a map of 2,000 curved patches. Point
// contents, short box traces, long point traces, position tests and box-leaf
// lists. No query allocates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "collision/cm_local.h"
#include "core/core.h"
#include "support/map_writer.h"

namespace {

using xorm_test::MapWriter;
using xorm_test::Vec3;

constexpr float kCell = 96;  // one brush per cell of a square grid on two levels

// The maps: a brush count for the grids, or one of these.
constexpr int kLargeLeaves = 1, kPatches = 2;

int BrushesOf(int map) { return map == kLargeLeaves ? 4600 : map == kPatches ? 2000 : map; }
float Side(int map) { return std::ceil(std::sqrt(BrushesOf(map) / 2.0f)) * kCell; }

std::string MapName(int map) {
  if (map == kLargeLeaves) return "large leaves";
  if (map == kPatches) return "patches";
  return std::to_string(map) + " brushes";
}

// A curved 3 x 3 patch over the cell at (x, y): its middle row raised and
// its corners at random heights.
std::vector<Vec3> Bump(std::mt19937 &rng, float x, float y, float z, float size) {
  std::vector<Vec3> points;
  for (int j = 0; j < 3; j++) {
    for (int i = 0; i < 3; i++) {
      float lift = j == 1 ? size * 0.5f : (float)(rng() % 16);
      points.push_back({x + i * size * 0.5f, y + j * size * 0.5f, z + lift});
    }
  }
  return points;
}

MapWriter BuildMap(int map) {
  std::mt19937 rng(7);
  MapWriter writer;
  writer.AddShader("textures/bench/solid", 0, CONTENTS_SOLID);
  int count = BrushesOf(map);
  int perRow = (int)(Side(map) / kCell);
  for (int i = 0; i < count; i++) {
    int cell = i / 2, level = i % 2;
    float x = (cell % perRow) * kCell, y = (cell / perRow) * kCell, z = level * 128.0f;
    float w = 16 + rng() % 48, d = 16 + rng() % 48, h = 16 + rng() % 96;
    if (map == kPatches) {
      writer.AddPatch(3, 3, Bump(rng, x, y, z, std::max(w, d)), 0);
      continue;
    }
    std::vector<xorm_test::BrushSide> cut;
    if (map == kLargeLeaves && i % 3 == 0) {  // a slanted side across the top corner
      Vec3 n = {0.6f, 0, 0.8f};
      cut.push_back({n, n[0] * (x + w) + n[2] * (z + h) - 8});
    }
    writer.AddBrush({x, y, z}, {x + w, y + d, z + h}, 0, cut);
  }
  xorm_test::TreeOptions options;
  options.maxBrushesPerLeaf = 2;
  options.maxDepth = map == kLargeLeaves ? 5 : 40;
  writer.BuildTree(options);
  return writer;
}

// Loads (once per map) the map.
void LoadMap(benchmark::State &state) {
  static int loaded;
  int map = (int)state.range(0);
  state.SetLabel(MapName(map));
  if (loaded == map) return;
  static bool memory;
  if (!memory) {
    Com_ResetMemory(16 << 20, 512 << 20);
    Cvar_ResetStore();
    memory = true;
  }
  xorm_test::MapFile file = BuildMap(map).Build();
  CM_ResetMap();
  Hunk_ResetToMark();
  int checksum;
  CM_LoadMapBuffer("maps/bench.bsp", (const byte *)file.bytes.data(), (int)file.bytes.size(),
                   &checksum);
  int most = 0, least = cm.numLeafBrushes;
  for (int i = 0; i < cm.numLeafs; i++) {
    int n = cm.leafs[i].numLeafBrushes + cm.leafs[i].numLeafSurfaces;
    most = std::max(most, n);
    least = std::min(least, n);
  }
  fprintf(stderr, "%s: %d nodes, %d leaves listing %d to %d brushes and patches\n",
          MapName(map).c_str(), cm.numNodes, cm.numLeafs, least, most);
  loaded = map;
}

std::vector<Vec3> RandomPoints(int map, int count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> across(0, Side(map)), up(0, 256);
  std::vector<Vec3> points;
  for (int i = 0; i < count; i++) points.push_back({across(rng), across(rng), up(rng)});
  return points;
}

const Vec3 kMins = {-15, -15, -24}, kMaxs = {15, 15, 32};

void BM_PointContents(benchmark::State &state) {
  LoadMap(state);
  auto points = RandomPoints((int)state.range(0), 4096, 1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CM_ContentsAt(points[i++ & 4095].data(), 0));
  }
}

void BM_ShortBoxTrace(benchmark::State &state) {
  LoadMap(state);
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
  LoadMap(state);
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
  LoadMap(state);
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
  LoadMap(state);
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

void Maps(benchmark::internal::Benchmark *b) {
  for (int map : {100, 1000, 10000, kLargeLeaves, kPatches}) b->Arg(map);
}

BENCHMARK(BM_PointContents)->Apply(Maps);
BENCHMARK(BM_ShortBoxTrace)->Apply(Maps);
BENCHMARK(BM_LongPointTrace)->Apply(Maps);
BENCHMARK(BM_PositionTest)->Apply(Maps);
BENCHMARK(BM_BoxLeafs)->Apply(Maps);
