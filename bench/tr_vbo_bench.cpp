// The static world buffers: a frame of a floor of 10,000 faces in 50
// shaders, all in view, drawn with and without the buffers in a real
// 320 x 240 window (Mesa's software driver under Xvfb), timed as the CPU
// time of the main thread inside the back end (the driver's rasteriser
// threads are not counted, but its vertex processing on the calling thread
// is: a second pair of figures spares the driver the draw calls); and the
// buffered iterator's CPU side alone (sort, runs, merged list) for 2,000
// queued items.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/mathlib.h"
#include "platform/platform.h"
#include "renderer/tr_vbo.h"
#include "renderer/tr_world.h"
#include "support/headless_renderer.h"
#include "support/map_writer.h"
#include "support/test_display.h"
#include "tr_bench_renderer.h"

namespace {

const std::string *mapFile;

// Draw calls, counted, handed to the driver unless the driver's share of
// the back end is left out.
int drawCalls;
bool driverDraws = true;

void APIENTRY DrawElements(GLenum mode, GLsizei count, GLenum type, const void *indexes) {
  drawCalls++;
  if (!driverDraws) return;
  static auto real =
      (decltype(glEntryPoints_t::glDrawElements))xorm_test::glspy::RealEntryPoint("glDrawElements");
  real(mode, count, type, indexes);
}

int ReadMap(const char *name, void **buffer) {
  if (strcmp(name, "maps/bench.bsp") != 0) {
    *buffer = nullptr;
    return -1;
  }
  *buffer = (void *)mapFile->data();
  return (int)mapFile->size();
}

std::string FloorMap() {
  xorm_test::MapWriter w;
  for (int s = 0; s < 50; s++) w.AddShader("textures/bench/s" + std::to_string(s), 0, 1);
  for (int i = 0; i < 10000; i++) {
    float x = 16.0f * (i % 100), y = 16.0f * (i / 100);
    std::vector<xorm_test::DrawVert> points(4);
    const float corners[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    for (int c = 0; c < 4; c++) {
      points[c].xyz = {x + corners[c][0], y + corners[c][1], 0};
      points[c].st = {corners[c][0] / 16, corners[c][1] / 16};
      points[c].colour = {(uint8_t)(i % 256), 128, 200, 255};
    }
    xorm_test::SurfaceLook look;
    look.shader = i % 50;
    w.AddFace(points, {}, {0, 0, 1}, look);
  }
  xorm_test::TreeOptions tree;
  tree.maxDepth = 24;
  w.BuildTree(tree);
  return w.Build().bytes;
}

void StartWindowRenderer() {
  static bool started;
  if (started) return;
  started = true;
  StartWindowBenchEngine(256 << 20);
  SetBenchWindowSize(320, 240);
  rendererImport_t imports = WindowBenchImports();
  imports.FS_ReadFile = ReadMap;
  imports.FS_FreeFile = [](void *) {};
  xorm_test::glspy::overrides.replaced["glDrawElements"] = (void *)DrawElements;
  imports.GLimp_LookupProc = [](const char *name) {
    return xorm_test::glspy::Lookup(name, GLimp_LookupProc);
  };
  StartRendererWith(imports);
  // The floor's shaders: one vertex-coloured texture stage each.
  for (int s = 0; s < 50; s++)
    R_ShaderForImage(("textures/bench/s" + std::to_string(s)).c_str(), LIGHTMAP_NONE,
                     tr.whiteImage);
}

// Loads the floor again with r_vbo at the given value.
void LoadFloor(int vbo) {
  static const std::string file = FloorMap();
  mapFile = &file;
  Cvar_SetString("r_vbo", vbo ? "1" : "0");
  R_FreeWorldBuffers();
  tr.worldMapLoaded = 0;
  RE_LoadWorldMap("maps/bench.bsp");
  tr.viewCluster = -1;
}

sceneView_t ViewOfTheFloor() {
  sceneView_t view{};
  view.width = 320;
  view.height = 240;
  view.fovX = 90;
  view.fovY = 73.74f;
  const vec3_t origin = {800, 800, 1300}, angles = {90, 0, 0};
  Vector_Copy(origin, view.viewOrigin);
  Angles_ToAxisMatrix(angles, view.viewAxis);
  return view;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// range(0): r_vbo; range(1): 0 when the driver is spared the draw calls,
// leaving the engine's own share. The time is the main thread's CPU time in
// the back end.
void BM_FloorFrame(benchmark::State &state) {
  StartWindowRenderer();
  LoadFloor((int)state.range(0));
  driverDraws = state.range(1) != 0;
  const sceneView_t view = ViewOfTheFloor();
  int64_t draws = 0, surfaces = 0;
  for (auto _ : state) {
    RE_BeginFrame(0);
    RE_ResetScene();
    R_RenderScene(&view);
    surfaces += tr.refdef.numDrawSurfs;
    int before = drawCalls;
    double start = ThreadSeconds();
    RE_FinishFrame(nullptr, nullptr);
    state.SetIterationTime(ThreadSeconds() - start);
    draws += drawCalls - before;
  }
  state.counters["surfaces"] = (double)surfaces / (double)state.iterations();
  state.counters["buffered"] = worldData.surfaces[0].shader->isStaticShader;
  state.counters["draw calls"] = (double)draws / (double)state.iterations();
  driverDraws = true;
}
BENCHMARK(BM_FloorFrame)
    ->ArgNames({"vbo", "driver"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 2,000 items of one shader, 12 indexes each, queued in random order: half
// in long consecutive stretches, the rest scattered.
void BM_RunsOf2000Items(benchmark::State &state) {
  constexpr int kItems = 4000, kQueued = 2000;
  static std::vector<bufferItem_t> items(kItems + 1);
  static std::vector<byte> data(4 * 12 * kItems);
  static std::vector<uint32_t> merged(12 * kItems);
  static std::vector<bufferRun_t> runs(12 * kItems / VBO_MIN_RUN_INDEXES + 1);
  static std::vector<int32_t> queue(kItems + 1);
  for (int k = 1; k <= kItems; k++) items[k] = {12 * (k - 1), 4 * 12 * (k - 1), 12, 4};
  std::vector<int32_t> picked;
  for (int k = 1; k <= 1000; k++) picked.push_back(k);  // one stretch of 1,000
  std::mt19937 random(3);
  std::vector<int32_t> rest(kItems - 1000);
  std::iota(rest.begin(), rest.end(), 1001);
  std::shuffle(rest.begin(), rest.end(), random);
  picked.insert(picked.end(), rest.begin(), rest.begin() + (kQueued - 1000));
  std::shuffle(picked.begin(), picked.end(), random);
  static shaderRecord_t shader = {};
  shader.vboIndexOffset = 0;
  tess.shader = &shader;
  worldBuffer = {};
  worldBuffer.items = items.data();
  worldBuffer.numItems = kItems;
  worldBuffer.indexData = data.data();
  worldBuffer.indexSize = (int)data.size();
  worldBuffer.mergedIndexes = merged.data();
  worldBuffer.runs = runs.data();
  worldBuffer.runCapacity = (int)runs.size();
  worldBuffer.queue = queue.data();
  worldBuffer.queueCapacity = kItems;
  for (auto _ : state) {
    worldBuffer.queueCount = kQueued;
    std::copy(picked.begin(), picked.end(), queue.begin());
    RB_BuildVboRuns();
    benchmark::DoNotOptimize(worldBuffer.numMergedIndexes);
  }
  state.counters["runs"] = worldBuffer.numRuns;
  state.counters["merged indexes"] = worldBuffer.numMergedIndexes;
  worldBuffer = {};
  tess.shader = nullptr;
}
BENCHMARK(BM_RunsOf2000Items)->Unit(benchmark::kMicrosecond);

}  // namespace
