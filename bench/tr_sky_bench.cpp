// The sky and flares on Mesa's software driver (under the tests' Xvfb) at
// 640 x 480: a frame of the generated room from its west room's centre
// with the sky box and the cloud layer over the ceiling; the sky's own CPU
// work for that view (clipping the ceiling's triangles to the box faces and
// emitting the box and cloud rectangles); and 100 flares registered,
// tested (one depth read each) and drawn. Aims: the sky's CPU work under
// 0.5 ms a view; 100 flares under 1 ms of CPU.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

#include "platform/platform.h"
#include "renderer/renderer.h"
#include "renderer/tr_world.h"
#include "support/generated_room.h"
#include "support/test_display.h"
#include "tr_bench_renderer.h"

namespace {

xorm_test::RoomSurfaces room;

// The files the renderer reads, held in memory.
std::map<std::string, std::string> &Files() {
  static std::map<std::string, std::string> files;
  return files;
}

std::string FlatTga(byte r, byte g, byte b) {
  std::string file(18, '\0');
  file[2] = 2;
  file[12] = 8;
  file[14] = 8;
  file[16] = 24;
  for (int i = 0; i < 64; i++) file += {(char)b, (char)g, (char)r};
  return file;
}

void WriteFiles() {
  std::string script =
      "textures/room/sky\n{\n surfaceparm sky\n skyParms env/room 512 -\n {\n"
      "  map textures/room/clouds.tga\n  blendFunc GL_ONE GL_ONE\n }\n}\n"
      "flareShader\n{\n {\n  map $whiteimage\n  blendFunc GL_ONE GL_ONE\n  rgbGen vertex\n }\n}\n";
  Files()["scripts/room.shader"] = script;
  const char *suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
  for (int i = 0; i < 6; i++)
    Files()[std::string("env/room_") + suffixes[i] + ".tga"] =
        FlatTga((byte)(40 * i), 100, (byte)(200 - 30 * i));
  Files()["textures/room/clouds.tga"] = FlatTga(40, 40, 40);
  Files()["maps/room.bsp"] = xorm_test::GeneratedRoom({}, &room).Build().bytes;
}

int ReadFile(const char *name, void **buffer) {
  auto found = Files().find(name);
  if (found == Files().end()) {
    if (buffer) *buffer = nullptr;
    return -1;
  }
  const std::string &bytes = found->second;
  if (buffer) {
    char *copy = (char *)malloc(bytes.size() + 1);
    memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = 0;
    *buffer = copy;
  }
  return (int)bytes.size();
}

char **ListFiles(const char *dir, const char *extension, int *count) {
  *count = 0;
  if (strcmp(dir, "scripts") || strcmp(extension, ".shader")) return nullptr;
  char **list = (char **)calloc(2, sizeof(char *));
  list[0] = strdup("room.shader");
  *count = 1;
  return list;
}

void ReleaseList(char **list) {
  for (char **p = list; *p; p++) free(*p);
  free(list);
}

rendererExport_t *StartInRoom() {
  static rendererExport_t *re;
  if (re) return re;
  StartWindowBenchEngine();
  SetBenchWindowSize(640, 480);
  Cvar_SetString("r_flares", "1");
  WriteFiles();
  rendererImport_t imports = WindowBenchImports();
  imports.FS_ReadFile = ReadFile;
  imports.FS_FreeFile = free;
  imports.FS_ListFilesByExtension = ListFiles;
  imports.FS_ReleaseFileList = ReleaseList;
  imports.GLimp_SetGammaRamp = GLimp_SetGammaRamp;
  re = StartRendererWith(imports);
  re->LoadWorldMap("maps/room.bsp");
  return re;
}

// From the west room's centre along +x, 20 degrees up: the ceiling fills
// the upper part of the view.
sceneView_t RoomView(int time) {
  sceneView_t view{};
  view.width = 640;
  view.height = 480;
  view.fovX = 90;
  view.fovY = 73.74f;
  view.time = time;
  const vec3_t origin = {-260, 0, 128}, angles = {-20, 0, 0};
  Vector_Copy(origin, view.viewOrigin);
  Angles_ToAxisMatrix(angles, view.viewAxis);
  return view;
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

void DrawRoom(rendererExport_t *re, int time) {
  re->BeginFrame(0);
  re->ResetScene();
  sceneView_t view = RoomView(time);
  re->RenderScene(&view);
  re->FinishFrame(nullptr, nullptr);
}

// The sky batch of the last view and the time its iterator took.
struct SkyCapture {
  int numVertexes = 0, numIndexes = 0;
  vec4_t xyz[SHADER_MAX_VERTEXES];
  uint32_t indexes[SHADER_MAX_INDEXES];
  shaderRecord_t *shader = nullptr;
  double iteratorSeconds = 0;
  int views = 0;
};
SkyCapture capture;

void CapturingSkyIterator() {
  capture.numVertexes = tess.numVertexes;
  capture.numIndexes = tess.numIndexes;
  memcpy(capture.xyz, tess.xyz, sizeof(vec4_t) * tess.numVertexes);
  memcpy(capture.indexes, tess.indexes, sizeof(uint32_t) * tess.numIndexes);
  capture.shader = tess.shader;
  double start = ThreadSeconds();
  RB_SkyIterator();
  capture.iteratorSeconds += ThreadSeconds() - start;
  capture.views++;
}

shaderRecord_t *RoomSkyShader() {
  shaderRecord_t *sky = worldData.surfaces[room.firstSky].shader;
  sky->optimalStageIteratorFunc = CapturingSkyIterator;
  return sky;
}

// A whole frame of the room, finished; the sky iterator's processor time
// per view (with the driver's work on this thread) as a counter.
void BM_RoomFrameWithSky(benchmark::State &state) {
  rendererExport_t *re = StartInRoom();
  RoomSkyShader();
  capture = {};
  int time = 0;
  for (auto _ : state) {
    DrawRoom(re, time += 16);
    qgl.glFinish();
  }
  if (!capture.views) state.SkipWithError("the sky was not drawn");
  state.counters["sky_iterator_us"] = 1e6 * capture.iteratorSeconds / capture.views;
}
BENCHMARK(BM_RoomFrameWithSky)->Unit(benchmark::kMillisecond)->UseRealTime();

// The sky's CPU work for the view: the ceiling's triangles clipped to the
// box faces, the box rectangles and the cloud layer emitted.
void BM_SkyClipAndEmit(benchmark::State &state) {
  rendererExport_t *re = StartInRoom();
  RoomSkyShader();
  capture = {};
  DrawRoom(re, 0);
  if (!capture.views) return state.SkipWithError("the sky was not drawn");
  for (auto _ : state) {
    tess.shader = capture.shader;
    tess.numVertexes = capture.numVertexes;
    tess.numIndexes = capture.numIndexes;
    memcpy(tess.xyz, capture.xyz, sizeof(vec4_t) * capture.numVertexes);
    memcpy(tess.indexes, capture.indexes, sizeof(uint32_t) * capture.numIndexes);
    RB_SkyBoundsFromBatch();
    RB_BuildCloudSides();  // the box faces' rectangles
    int box = tess.numIndexes;
    RB_BuildCloudSides();  // and the cloud layer's
    benchmark::DoNotOptimize(box + tess.numIndexes);
  }
  tess.numVertexes = tess.numIndexes = 0;
  state.counters["ceiling_triangles"] = capture.numIndexes / 3;
}
BENCHMARK(BM_SkyClipAndEmit)->Unit(benchmark::kMicrosecond);

// 100 flares over the room's depth: registered, tested with one depth read
// each and drawn, as the processor time of this thread.
void BM_HundredFlares(benchmark::State &state) {
  rendererExport_t *re = StartInRoom();
  RoomSkyShader();
  DrawRoom(re, 0);
  qgl.glFinish();
  // The back end keeps the last view; the flares go into a 10 x 10 grid on
  // a plane 100 units ahead.
  static int sources[100];
  const viewOrientation_t &o = backEnd.viewParms.orientation;
  vec3_t points[100];
  for (int i = 0; i < 100; i++) {
    Vector_MA(o.origin, 100, o.axis[0], points[i]);
    Vector_MA(points[i], (i % 10 - 4.5f) * 15, o.axis[1], points[i]);
    Vector_MA(points[i], (i / 10 - 4.5f) * 10, o.axis[2], points[i]);
  }
  const vec3_t white = {1, 1, 1};
  R_ResetFlares();
  int tests = 0, frames = 0;
  for (auto _ : state) {
    backEnd.viewParms.frameNumber++;
    backEnd.refdef.time += 16;
    tr.pc = {};
    double start = ThreadSeconds();
    backEnd.orientation = backEnd.viewParms.world;
    for (int i = 0; i < 100; i++) RB_RegisterFlare(&sources[i], 0, points[i], white, nullptr);
    RB_DrawFlares();
    state.SetIterationTime(ThreadSeconds() - start);
    tests += tr.pc.c_flareTests;
    frames++;
    qgl.glFinish();
  }
  state.counters["depth_reads_per_frame"] = frames ? (double)tests / frames : 0;
}
BENCHMARK(BM_HundredFlares)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
