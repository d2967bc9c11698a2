// The per-pixel light pass's processor side: 8 lights over 500 lit surfaces
// (patches of 16 vertices and 18 triangles) per view on GL entry points
// that do nothing, with the CPU culling of GL versions below 4.0 and
// without it. Aim: under 1 ms per view.
#include <benchmark/benchmark.h>

#include <cstring>

#include "tr_bench_renderer.h"

namespace {

// These signatures, APIENTRY included, have to match the qglext pointers that BM_LightPassPerView
// overwrites with them.
void APIENTRY NoBind(GLenum, GLuint) {}
void APIENTRY NoLocal4f(GLenum, GLuint, GLfloat, GLfloat, GLfloat, GLfloat) {}
void APIENTRY NoLocal4fv(GLenum, GLuint, const GLfloat *) {}

// kSurfaces has to stay at the 25 x 20 cells of the floor that BuildPatches lays out.
constexpr int kLights = 8, kSurfaces = 500, kSide = 4;  // 4 x 4 vertices a patch

// Each array has the element layout of its counterpart in tess, four floats for a position or
// normal, so that LoadPatch can copy it whole. The index array has 3 * 3 * 6 = 54 entries.
struct Patch {
  float xyz[kSide * kSide][4];
  float normal[kSide * kSide][4];
  float st[kSide * kSide][2];
  uint32_t indexes[(kSide - 1) * (kSide - 1) * 6];
};

// Patches of 32 units laid on a floor of 25 x 20.
void BuildPatches(Patch *patches) {
  for (int p = 0; p < kSurfaces; p++) {
    Patch &patch = patches[p];
    // Patch 27 falls in column 2 of row 1, so its corner is at (64, 32).
    float x0 = (p % 25) * 32.0f, y0 = (p / 25) * 32.0f;
    for (int v = 0; v < kSide * kSide; v++) {
      // Dividing by kSide - 1 puts the last column exactly on x0 + 32, the first column of the
      // next patch, so the floor has no gaps.
      patch.xyz[v][0] = x0 + (v % kSide) * 32.0f / (kSide - 1);
      patch.xyz[v][1] = y0 + (v / kSide) * 32.0f / (kSide - 1);
      patch.xyz[v][2] = patch.xyz[v][3] = 0;
      patch.normal[v][0] = patch.normal[v][1] = patch.normal[v][3] = 0;
      patch.normal[v][2] = 1;
      patch.st[v][0] = patch.xyz[v][0] / 64;
      patch.st[v][1] = patch.xyz[v][1] / 64;
    }
    int n = 0;
    for (int r = 0; r + 1 < kSide; r++) {
      for (int c = 0; c + 1 < kSide; c++) {
        // Cell r = 1, c = 2 gives a = 6, b = 7, d = 10, e = 11, hence the triangles 6 7 11 and 6
        // 11 10.
        uint32_t a = r * kSide + c, b = a + 1, d = a + kSide, e = d + 1;
        for (uint32_t i : {a, b, e, a, e, d}) patch.indexes[n++] = i;
      }
    }
  }
}

// Replaces the whole batch, counts included, so each light starts from all 54 indexes whatever the
// pass before it left in tess.
void LoadPatch(const Patch &patch) {
  memcpy(tess.xyz, patch.xyz, sizeof(patch.xyz));
  memcpy(tess.normal, patch.normal, sizeof(patch.normal));
  memcpy(tess.texCoords, patch.st, sizeof(patch.st));
  memcpy(tess.indexes, patch.indexes, sizeof(patch.indexes));
  tess.numVertexes = kSide * kSide;
  tess.numIndexes = (int)(sizeof(patch.indexes) / sizeof(patch.indexes[0]));
}

void BM_LightPassPerView(benchmark::State &state) {
  StartBenchRenderer();
  qglext.glBindProgramARB = NoBind;
  qglext.glProgramLocalParameter4fARB = NoLocal4f;
  qglext.glProgramLocalParameter4fvARB = NoLocal4fv;
  for (int i = 0; i < ARB_PROGRAM_COUNT; i++) arb.programs[i] = i + 1;
  arb.available = 1;
  // The renderer is shared by the whole process, so the version is kept here and put back at the
  // end.
  int version = glFeatures.versionNumber;
  glFeatures.versionNumber = (int)state.range(0);
  // Static because the patches take 500 * 856 bytes, about 428 KB, which is a lot for a stack.
  static Patch patches[kSurfaces];
  BuildPatches(patches);
  shaderStage_t stage{};
  stage.active = 1;
  stage.bundle[0].images[0] = tr.whiteImage;
  stage.bundle[0].numImages = 1;
  stage.bundle[0].tcGen = TCGEN_TEXTURE;
  shaderRecord_t shader{};
  shader.lightingStage = 0;
  shader.stages[0] = &stage;
  shader.sort = SORT_OPAQUE;
  shader.cullType = CULL_BACK;
  dlight_t lights[kLights] = {};
  for (int i = 0; i < kLights; i++) {
    // The lights run diagonally from (100, 100) to (660, 450). At height 24 a radius of 150
    // reaches about 148 units along the floor, so each light touches only part of the 800 x 640
    // area.
    const vec3_t at = {100.0f + 80 * i, 100.0f + 50 * i, 24};
    Vector_Copy(at, lights[i].transformed);
    lights[i].radius = 150;
    lights[i].color[0] = lights[i].color[1] = lights[i].color[2] = 1;
  }
  tess.shader = &shader;
  tess.fogNum = 0;
  tess.lastSurfaceKind = SF_FACE;
  for (auto _ : state) {
    for (dlight_t &light : lights) {
      tess.light = &light;
      for (const Patch &patch : patches) {
        LoadPatch(patch);
        ARB_DlightPass();
      }
    }
  }
  // The counter adds up over all iterations and lights, three indexes a triangle. Each view
  // submits 8 * 500 * 18 = 72,000 triangles to compare it with.
  state.counters["kept tris/view"] =
      (double)backEnd.pc.c_dlightIndexes / 3 / (double)state.iterations();
  // Cleared so that the next run of this function does not count these triangles again.
  backEnd.pc = {};
  tess.numIndexes = tess.numVertexes = 0;
  // The shader and the light are locals of this function, so tess must not keep pointers to them
  // after it returns.
  tess.shader = nullptr;
  tess.light = nullptr;
  arb = {};
  glFeatures.versionNumber = version;
}
BENCHMARK(BM_LightPassPerView)->ArgName("gl")->Arg(33)->Arg(45)->Unit(benchmark::kMicrosecond);

}  // namespace
