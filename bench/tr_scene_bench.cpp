// The front end alone (the back end skipped) for a scene of 4,000 sprites
// and 2,000 polygons without a world, and the radix sort of a full view's
// 131,072 draw surfaces against a comparison sort of the same keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tr_bench_renderer.h"

namespace {

// Times scene building and draw surface sorting apart from drawing. The scene benchmark queues the
// same sprites and squares anew in each frame, and the last frame must end with one draw surface
// for each of them, 4000 + 2000. The two sort benchmarks start every round from a fresh copy of
// the same seeded keys, so their times can be compared directly.
void BM_FrontEndSpritesAndPolygons(benchmark::State &state) {
  rendererExport_t *re = StartBenchRenderer();
  Cvar_SetString("r_skipBackEnd", "1");
  std::vector<refEntity_t> sprites(4000);
  for (size_t i = 0; i < sprites.size(); i++) {
    refEntity_t &e = sprites[i];
    e = {};
    e.entityType = 2;
    e.origin[0] = 100 + (float)(i % 50) * 4;
    e.origin[1] = (float)(i % 80) * 3 - 120;
    e.origin[2] = (float)(i / 80) * 2 - 50;
    e.radius = 3;
    AxisSetIdentity(e.axis);
  }
  std::vector<polyVert_t> verts(2000 * 4);
  for (size_t i = 0; i < verts.size(); i++) {
    verts[i] = {};
    verts[i].xyz[0] = 200;
    // Four vertices make a 4 x 4 square, 40 squares to a row, 5 units apart. Vertex 166 is corner
    // 2 of polygon 41, so column 1 of row 1: y = 4 + 5 - 100 = -91, and z = 4 + 5 - 60 = -51.
    verts[i].xyz[1] = (float)(i % 4 == 1 || i % 4 == 2) * 4 + (float)(i / 4 % 40) * 5 - 100;
    verts[i].xyz[2] = (float)(i % 4 >= 2) * 4 + (float)(i / 160) * 5 - 60;
  }
  sceneView_t view{};
  view.width = 640;
  view.height = 480;
  view.fovX = 90;
  view.fovY = 73.74f;
  AxisSetIdentity(view.viewAxis);
  view.sceneFlags = RDF_NOWORLDMODEL;
  int drawn = 0;
  for (auto _ : state) {
    re->BeginFrame(0);
    re->ResetScene();
    for (const refEntity_t &e : sprites) re->AddRefEntityToScene(&e, 0);
    re->AddPolyToScene(0, 4, verts.data(), 2000);
    re->RenderScene(&view);
    drawn = tr.refdef.numDrawSurfs;
    re->FinishFrame(nullptr, nullptr);
  }
  if (drawn != 6000) state.SkipWithError("the scene lost surfaces");
  state.SetItemsProcessed(state.iterations() * 6000);
}
BENCHMARK(BM_FrontEndSpritesAndPolygons)->Unit(benchmark::kMillisecond);

// The fixed seed gives both sorts identical keys. Every entry points at one static surface, which
// must outlive this call because the returned entries still hold its address.
std::vector<drawSurface_t> RandomKeys() {
  static surfaceKind_t skip = SF_SKIP;
  std::mt19937 random(11);
  std::vector<drawSurface_t> keys(MAX_DRAWSURFS);
  for (drawSurface_t &k : keys) k = {(uint32_t)random(), &skip};
  return keys;
}

void BM_RadixSortFullView(benchmark::State &state) {
  StartBenchRenderer();
  std::vector<drawSurface_t> keys = RandomKeys(), work(keys.size());
  for (auto _ : state) {
    // The copy is timed too, in both sorts; without it every round after the first would sort keys
    // already in order.
    std::copy(keys.begin(), keys.end(), work.begin());
    R_RadixSortSurfaces(work.data(), (int)work.size());
    benchmark::DoNotOptimize(work.data());
  }
  if (!std::is_sorted(work.begin(), work.end(),
                      [](const auto &a, const auto &b) { return a.sort < b.sort; }))
    state.SkipWithError("not sorted");
  state.SetItemsProcessed(state.iterations() * MAX_DRAWSURFS);
}
BENCHMARK(BM_RadixSortFullView)->Unit(benchmark::kMillisecond);

void BM_ComparisonSortFullView(benchmark::State &state) {
  std::vector<drawSurface_t> keys = RandomKeys(), work(keys.size());
  for (auto _ : state) {
    std::copy(keys.begin(), keys.end(), work.begin());
    std::stable_sort(work.begin(), work.end(),
                     [](const auto &a, const auto &b) { return a.sort < b.sort; });
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * MAX_DRAWSURFS);
}
BENCHMARK(BM_ComparisonSortFullView)->Unit(benchmark::kMillisecond);

}  // namespace
