// Animated models on the CPU: IQM skinning of 100 meshes of 999 vertices
// (60 distinct blends over 64 joints), the stencil volume of a closed mesh
// of about 1,000 vertices, 200 MD3 entities of 500 vertices lerped between
// frames and 50 MDR entities of 40 bones and 800 weighted vertices, each
// both as the tessellator alone and as whole frames (front end and back
// end, GL doing nothing). Each checks that the hunk is left as it was.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "renderer/tr_model.h"
#include "support/model_writer.h"
#include "tr_bench_renderer.h"

namespace {

using namespace xorm_test;

// The files the renderer may read, served from memory.
std::map<std::string, std::string> &Files() {
  static std::map<std::string, std::string> files;
  return files;
}

// Follows the import's convention: the length comes back even without a buffer, and a missing file
// gives -1 and a null buffer. The copy is from malloc, to match the free that StartWithFiles
// installs.
int ReadFromMemory(const char *name, void **buffer) {
  auto found = Files().find(name);
  if (found == Files().end()) {
    if (buffer) *buffer = nullptr;
    return -1;
  }
  if (buffer) {
    *buffer = malloc(found->second.size() + 1);
    memcpy(*buffer, found->second.data(), found->second.size());
  }
  return (int)found->second.size();
}

// The renderer itself starts on the headless imports; only reads after this point go to the map.
// The hooks are set on every call, as the renderer may already be running.
rendererExport_t *StartWithFiles() {
  rendererExport_t *re = StartBenchRenderer();
  ri.FS_ReadFile = ReadFromMemory;
  ri.FS_FreeFile = free;
  return re;
}

// The bytes go into the map first because RegisterModel reads them back by name.
assetHandle_t Register(rendererExport_t *re, const std::string &name, const std::string &bytes) {
  Files()[name] = bytes;
  return re->RegisterModel(name.c_str());
}

// ---- The models ----

// 999 vertices, each blend k = v % 60 over joints k to k + 3 of a chain of
// 64, whose rotations two frames animate.
std::string SkinnedIqm() {
  IqmSpec spec;
  std::vector<Vec3> points;
  std::vector<uint8_t> indexes, weights;
  for (int v = 0; v < 999; v++) {
    points.push_back({(float)(v % 64), (float)(v / 64), (float)(v % 7)});
    // k is at most 59, so the last joint used is 62, inside the chain of 64.
    const uint8_t k = (uint8_t)(v % 60);
    indexes.insert(indexes.end(), {k, (uint8_t)(k + 1), (uint8_t)(k + 2), (uint8_t)(k + 3)});
    // The weights add up to 255, the full weight in bytes.
    weights.insert(weights.end(), {128, 64, 40, 23});
  }
  IqmAddGeometry(spec, points);
  spec.arrays.push_back(IqmBytes(4, 1, 4, indexes));
  spec.arrays.push_back(IqmBytes(5, 1, 4, weights));
  // The modulus keeps the largest index at 996 + 2 = 998, the last vertex; triangle 997 starts
  // again at 0, 1, 2.
  for (uint32_t t = 0; t < 1990; t++) spec.triangles.push_back({t % 997, t % 997 + 1, t % 997 + 2});
  spec.meshes = {{"body", "bench/iqm", 0, 999, 0, 1990}};
  IqmPoseSpec pose;
  pose.offset[0] = 1;
  // Only channels 5 and 6, the z and w of the rotation, are read from the frame data. The others
  // keep their offset, such as the step of 1 along x.
  pose.mask = (1 << 5) | (1 << 6);
  pose.offset[5] = pose.offset[6] = -1;
  // With the offset of -1 this maps 0 to 65535 onto -1 to 1, the reverse of the rounding in the
  // frame loop below.
  pose.scale[5] = pose.scale[6] = 2.0f / 65535;
  for (int j = 0; j < 64; j++) {
    // Each joint hangs from the one before it, and joint 0 has parent -1, the root.
    spec.joints.push_back({"j" + std::to_string(j), j - 1, {j ? 1.0f : 0.0f, 0, 0}});
    spec.poses.push_back(pose);
  }
  spec.numFrames = 2;
  for (int f = 0; f < 2; f++)
    for (int j = 0; j < 64; j++) {
      // Half the turn about z. Joint 4 in frame 1 gets 0.16, whose sine 0.1593 is stored as 37988.
      // Sine and cosine are pushed in the order of the two masked channels, joint by joint within
      // a frame.
      const double half = 0.02 * (f + 1) * (j % 5);
      spec.frameData.push_back((uint16_t)std::lround((std::sin(half) + 1) / 2 * 65535));
      spec.frameData.push_back((uint16_t)std::lround((std::cos(half) + 1) / 2 * 65535));
    }
  return WriteIqm(spec).bytes;
}

// 500 vertices on a wavy sheet, 998 triangles, two frames apart.
std::string LerpedMd3() {
  Md3Spec spec;
  Md3FrameSpec frame;
  // The sheet spans -12 to 12, -10 to 9 and -1 to 1, well inside this box, and the radius of 35
  // covers the box's corners at 34.6.
  frame.mins = {-20, -20, -20};
  frame.maxs = {20, 20, 20};
  frame.radius = 35;
  spec.frames = {frame, frame};
  Md3SurfaceSpec sheet;
  sheet.positions.resize(2);
  for (int v = 0; v < 500; v++) {
    sheet.st.push_back({(float)(v % 25) / 25, (float)(v / 25) / 20});
    for (int f = 0; f < 2; f++)
      sheet.positions[f].push_back(
          {(float)(v % 25) - 12, (float)(v / 25) - 10, std::sin((float)v * 0.1f + (float)f)});
  }
  // Indexes stop at 497 + 2 = 499, and triangle 498 begins the strip again.
  for (int t = 0; t < 998; t++) sheet.triangles.push_back({t % 498, t % 498 + 1, t % 498 + 2});
  sheet.normal = 0x1234;
  spec.surfaces = {sheet};
  return WriteMd3(spec).bytes;
}

// 40 bones over two frames; 800 vertices of two weights each.
std::string WeightedMdr() {
  MdrSpec spec;
  spec.numBones = 40;
  for (int f = 0; f < 2; f++) {
    MdrFrameSpec frame;
    frame.mins = {-20, -20, -20};
    frame.maxs = {20, 20, 20};
    frame.radius = 35;
    for (int b = 0; b < 40; b++) {
      const float a = 0.01f * (float)(b + f);
      // Three rows of four: a small turn about z, with the translation in the last column. Bone b
      // sits b * 0.1 along x, and frame 1 is raised by 1, so the two frames really differ.
      frame.bones.push_back({std::cos(a), -std::sin(a), 0, (float)b * 0.1f, std::sin(a),
                             std::cos(a), 0, 0, 0, 0, 1, (float)f});
    }
    spec.frames.push_back(frame);
  }
  MdrSurfaceSpec surface;
  for (int v = 0; v < 800; v++) {
    MdrVertexSpec vertex;
    const Vec3 offset = {(float)(v % 20) - 10, (float)(v / 20) - 20, 0};
    // The weights sum to 1. The second bone wraps round, so vertex 39 uses bones 39 and 0.
    vertex.weights = {{v % 40, 0.6f, offset}, {(v + 1) % 40, 0.4f, offset}};
    surface.vertices.push_back(vertex);
  }
  for (int t = 0; t < 1598; t++) surface.triangles.push_back({t % 798, t % 798 + 1, t % 798 + 2});
  // One level of detail with one surface, which is why an entity counts as one draw surface in
  // DrawFrames.
  spec.levels = {{surface}};
  return WriteMdr(spec).bytes;
}

// ---- The tessellators alone ----

sceneEntity_t LerpingEntity() {
  sceneEntity_t ent{};
  ent.e.frame = 1;
  ent.e.previousFrame = 0;
  // Halfway between two different frames, so both contribute to every vertex.
  ent.e.backLerp = 0.5f;
  AxisSetIdentity(ent.e.axis);
  return ent;
}

// Runs the tessellator over the surface count times a pass, each into an
// empty batch; the vertices per second.
void Tessellate(benchmark::State &state, surfaceKind_t *surface, int count, int vertexes) {
  static sceneEntity_t ent;
  ent = LerpingEntity();
  backEnd.currentEntity = &ent;
  tess.needsNormal = 1;
  // Taken after the model is loaded, so the comparison after the loop sees only what the
  // tessellator itself takes.
  const int hunk = Hunk_FreeSpace();
  for (auto _ : state) {
    for (int i = 0; i < count; i++) {
      // Without this the surfaces would pile up in one batch, 99,900 vertices for the 100 IQM
      // meshes.
      tess.numVertexes = tess.numIndexes = 0;
      // Every surface begins with its kind, which picks the function; the callers can therefore
      // pass any model's surface as a surfaceKind_t pointer.
      rb_tessFuncs[*surface](surface);
    }
    benchmark::DoNotOptimize(tess.xyz[vertexes - 1][0]);
  }
  if (tess.numVertexes != vertexes) state.SkipWithError("the surface lost vertices");
  if (Hunk_FreeSpace() != hunk) state.SkipWithError("the hunk changed");
  tess.numVertexes = tess.numIndexes = 0;
  backEnd.currentEntity = nullptr;
  state.SetItemsProcessed(state.iterations() * count * vertexes);
}

void BM_IqmSkinning100Meshes(benchmark::State &state) {
  rendererExport_t *re = StartWithFiles();
  assetHandle_t h = Register(re, "bench/skinned.iqm", SkinnedIqm());
  const auto *model = (const iqmModel_t *)R_ModelForHandle(h)->modelData;
  // The 999 vertices repeat 60 blends. Any other count would mean the timing no longer covers the
  // planned amount of skinning.
  if (!model || model->surfaces[0].numBlends != 60) {
    state.SkipWithError("the model did not load as planned");
    return;
  }
  Tessellate(state, (surfaceKind_t *)&model->surfaces[0], 100, 999);
}
BENCHMARK(BM_IqmSkinning100Meshes)->Unit(benchmark::kMillisecond);

void BM_Md3Lerp200Surfaces(benchmark::State &state) {
  rendererExport_t *re = StartWithFiles();
  assetHandle_t h = Register(re, "bench/sheet.md3", LerpedMd3());
  const auto *md3 = (const md3Header_t *)R_ModelForHandle(h)->levels[0];
  if (!md3) {
    state.SkipWithError("the model did not load");
    return;
  }
  Tessellate(state, (surfaceKind_t *)((const byte *)md3 + md3->ofsSurfaces), 200, 500);
}
BENCHMARK(BM_Md3Lerp200Surfaces)->Unit(benchmark::kMillisecond);

void BM_MdrSkinning50Surfaces(benchmark::State &state) {
  rendererExport_t *re = StartWithFiles();
  assetHandle_t h = Register(re, "bench/weighted.mdr", WeightedMdr());
  auto *mdr = (const mdrHeader_t *)R_ModelForHandle(h)->modelData;
  if (!mdr) {
    state.SkipWithError("the model did not load");
    return;
  }
  // ofsLODs counts from the file header but ofsSurfaces from the level itself, so the two steps
  // need different bases.
  const auto *lod = (const mdrLOD_t *)((const byte *)mdr + mdr->ofsLODs);
  Tessellate(state, (surfaceKind_t *)((const byte *)lod + lod->ofsSurfaces), 50, 800);
}
BENCHMARK(BM_MdrSkinning50Surfaces)->Unit(benchmark::kMillisecond);

// ---- Stencil shadow volumes ----

void Set3(float *v, float x, float y, float z) {
  v[0] = x;
  v[1] = y;
  v[2] = z;
}

// A closed sphere of 33 segments and 31 rings: 992 vertices, 1980
// triangles.
void LoadSphere() {
  // Two poles and 30 rings of 33 make 992 vertices; two caps of 33 triangles and 29 bands of 66
  // make 1980.
  constexpr int kSegments = 33, kRings = 31;
  int n = 0;
  Set3(tess.xyz[n++], 0, 0, 20);
  for (int r = 1; r < kRings; r++)
    for (int s = 0; s < kSegments; s++) {
      const float a = (float)M_PI * (float)r / kRings, b = 2 * (float)M_PI * (float)s / kSegments;
      Set3(tess.xyz[n++], 20 * std::sin(a) * std::cos(b), 20 * std::sin(a) * std::sin(b),
           20 * std::cos(a));
    }
  const int bottom = n;
  Set3(tess.xyz[n++], 0, 0, -20);
  // The modulus closes the seam: ring(1, 33) is vertex 1 again, not a duplicate, so the triangles
  // on both sides share an edge by index.
  auto ring = [](int r, int s) { return 1 + (r - 1) * kSegments + s % kSegments; };
  uint32_t *out = tess.indexes;
  // The bottom cap takes its ring vertices in the reverse order of the top one, so that both caps,
  // like the bands below, wind outwards.
  for (int s = 0; s < kSegments; s++) {
    *out++ = 0, *out++ = ring(1, s), *out++ = ring(1, s + 1);
    *out++ = bottom, *out++ = ring(kRings - 1, s + 1), *out++ = ring(kRings - 1, s);
  }
  for (int r = 1; r < kRings - 1; r++)
    for (int s = 0; s < kSegments; s++) {
      const uint32_t a = ring(r, s), b = ring(r, s + 1), c = ring(r + 1, s), d = ring(r + 1, s + 1);
      *out++ = a, *out++ = c, *out++ = b;
      *out++ = b, *out++ = c, *out++ = d;
    }
  tess.numVertexes = n;
  tess.numIndexes = (int)(out - tess.indexes);
}

void BM_ShadowVolumeOfAClosedMesh(benchmark::State &state) {
  StartBenchRenderer();
  glConfig.stencilBits = 8;
  static sceneEntity_t ent;
  ent = {};
  Set3(ent.lightDir, 0.3f, 0.2f, 1);
  backEnd.currentEntity = &ent;
  LoadSphere();
  // The volume is built in tess, so each iteration puts back the indexes and both counts. The
  // positions are not reloaded: the first 992 have to survive RB_ShadowVolumeEnd.
  const int vertexes = tess.numVertexes;
  static uint32_t indexes[SHADER_MAX_INDEXES];
  const int numIndexes = tess.numIndexes;
  memcpy(indexes, tess.indexes, sizeof(indexes));
  for (auto _ : state) {
    memcpy(tess.indexes, indexes, numIndexes * sizeof(uint32_t));
    tess.numIndexes = numIndexes;
    tess.numVertexes = vertexes;
    RB_ShadowVolumeEnd();
  }
  if (!rb_shadowsDrawn) state.SkipWithError("no volume was drawn");
  // Cleared so that a later run cannot pass the check on this run's volume.
  rb_shadowsDrawn = 0;
  backEnd.currentEntity = nullptr;
  tess.numVertexes = tess.numIndexes = 0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShadowVolumeOfAClosedMesh)->Unit(benchmark::kMicrosecond);

// ---- Whole frames ----

// The entities in rows ahead of the view, every one lerping.
void DrawFrames(benchmark::State &state, assetHandle_t model, int count, int vertexes) {
  rendererExport_t *re = StartWithFiles();
  Cvar_SetString("r_skipBackEnd", "0");
  std::vector<refEntity_t> entities(count);
  for (int i = 0; i < count; i++) {
    refEntity_t &e = entities[i];
    e = LerpingEntity().e;
    e.model = model;
    e.origin[0] = 300;
    // Rows of 20, 24 units apart: entity 0 is at y = -240, z = -120 and entity 199 at y = 216, z =
    // 96. At distance 300 the view reaches 300 to each side and 225 up and down, so none should be
    // culled.
    e.origin[1] = (float)(i % 20) * 24 - 240;
    e.origin[2] = (float)(i / 20) * 24 - 120;
  }
  sceneView_t view{};
  view.width = 640;
  view.height = 480;
  view.fovX = 90;
  // The vertical angle that goes with 90 degrees across at 640 x 480: 2 * atan(0.75).
  view.fovY = 73.74f;
  AxisSetIdentity(view.viewAxis);
  view.sceneFlags = RDF_NOWORLDMODEL;
  int drawn = 0;
  const int hunk = Hunk_FreeSpace();
  for (auto _ : state) {
    re->BeginFrame(0);
    re->ResetScene();
    // ResetScene starts an empty scene, so the entities are added again in every frame.
    for (const refEntity_t &e : entities) re->AddRefEntityToScene(&e, 0);
    re->RenderScene(&view);
    // Read between RenderScene and FinishFrame, while the count is that of this view. Each model
    // has a single surface, so it should equal the number of entities.
    drawn = tr.refdef.numDrawSurfs;
    re->FinishFrame(nullptr, nullptr);
  }
  if (drawn != count) state.SkipWithError("entities were culled or lost");
  if (Hunk_FreeSpace() != hunk) state.SkipWithError("the hunk changed");
  state.SetItemsProcessed(state.iterations() * count * vertexes);
}

void BM_Md3Frame200Entities(benchmark::State &state) {
  rendererExport_t *re = StartWithFiles();
  // The name and bytes are those of BM_Md3Lerp200Surfaces, so it does not matter which of the two
  // runs first; the MDR and IQM pairs share theirs likewise.
  DrawFrames(state, Register(re, "bench/sheet.md3", LerpedMd3()), 200, 500);
}
BENCHMARK(BM_Md3Frame200Entities)->Unit(benchmark::kMillisecond);

void BM_MdrFrame50Entities(benchmark::State &state) {
  rendererExport_t *re = StartWithFiles();
  DrawFrames(state, Register(re, "bench/weighted.mdr", WeightedMdr()), 50, 800);
}
BENCHMARK(BM_MdrFrame50Entities)->Unit(benchmark::kMillisecond);

void BM_IqmFrame100Entities(benchmark::State &state) {
  rendererExport_t *re = StartWithFiles();
  DrawFrames(state, Register(re, "bench/skinned.iqm", SkinnedIqm()), 100, 999);
}
BENCHMARK(BM_IqmFrame100Entities)->Unit(benchmark::kMillisecond);

}  // namespace
