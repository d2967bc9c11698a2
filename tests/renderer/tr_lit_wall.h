// A flat wall facing the viewer in an orthographic view of the window (one
// world unit per pixel, y up), drawn in a dark grey with depth and then lit
// by one dynamic light through the per-pixel light pass, as the back end's
// lit-surface walk hands the pass a batch.
#pragma once

#include <SDL.h>

#include <cmath>

#include "renderer/tr_local.h"

namespace xorm_test {

class LitWall {
 public:
  static constexpr int kBase = 40;  // the wall's own grey

  // A grid of columns x rows quads over width x height units at z 0.
  LitWall(int width, int height, int columns = 1, int rows = 1)
      : width_(width), height_(height), columns_(columns), rows_(rows) {
    stage_.active = 1;
    stage_.bundle[0].images[0] = tr.whiteImage;
    stage_.bundle[0].numImages = 1;
    stage_.bundle[0].tcGen = TCGEN_TEXTURE;
    shader_.lightingStage = 0;
    shader_.stages[0] = &stage_;
    shader_.sort = SORT_OPAQUE;
    shader_.cullType = CULL_BACK;
    light_.radius = 128;
    light_.color[0] = 0.8f;
    light_.color[1] = 0.6f;
    light_.color[2] = 0.4f;
  }

  shaderRecord_t &shader() { return shader_; }
  dlight_t &light() { return light_; }
  void PlaceLight(float x, float y, float z, float radius) {
    const vec3_t at = {x, y, z};
    Vector_Copy(at, light_.origin);
    Vector_Copy(at, light_.transformed);
    light_.radius = radius;
  }
  void MakeLinear(float x, float y, float z) {
    const vec3_t end = {x, y, z};
    Vector_Copy(end, light_.origin2);
    Vector_Copy(end, light_.transformed2);
    light_.linear = 1;
  }

  // The view, the grey wall with its depth, and the batch of the wall.
  void DrawBase() const {
    qgl.glViewport(0, 0, width_, height_);
    qgl.glScissor(0, 0, width_, height_);
    qgl.glMatrixMode(GL_PROJECTION);
    qgl.glLoadMatrixf(R_OrthoMatrix(0, (float)width_, 0, (float)height_, -100, 100));
    qgl.glMatrixMode(GL_MODELVIEW);
    qgl.glLoadIdentity();
    qgl.glClearColor(0, 0, 0, 1);
    qgl.glClearDepth(1);
    qgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    FillBatch();
    GL_State(GLS_DEFAULT);
    GL_SetCullMode(CULL_TWO_SIDED);
    GL_SelectTexture(0);
    GL_Bind(tr.whiteImage);
    if (glConfig.numTextureUnits > 1) GL_SetClientArrays(1, 0);
    GL_SetClientArrays(0, 0);
    qgl.glColor4f(kBase / 255.0f, kBase / 255.0f, kBase / 255.0f, 1);
    qgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    qgl.glDrawElements(GL_TRIANGLES, tess.numIndexes, GL_UNSIGNED_INT, tess.indexes);
    qgl.glColor4f(1, 1, 1, 1);
  }

  // The batch as the lit-surface walk leaves it for the pass.
  void FillBatch() const {
    tess.shader = const_cast<shaderRecord_t *>(&shader_);
    tess.fogNum = 0;
    tess.lastSurfaceKind = SF_FACE;
    tess.numVertexes = tess.numIndexes = 0;
    for (int r = 0; r <= rows_; r++) {
      for (int c = 0; c <= columns_; c++) {
        int v = tess.numVertexes++;
        tess.xyz[v][0] = (float)width_ * c / columns_;
        tess.xyz[v][1] = (float)height_ * r / rows_;
        tess.xyz[v][2] = tess.xyz[v][3] = 0;
        tess.normal[v][0] = tess.normal[v][1] = tess.normal[v][3] = 0;
        tess.normal[v][2] = 1;
        tess.texCoords[v][0] = (float)c / columns_;
        tess.texCoords[v][1] = (float)r / rows_;
      }
    }
    for (int r = 0; r < rows_; r++) {
      for (int c = 0; c < columns_; c++) {
        uint32_t a = r * (columns_ + 1) + c, b = a + 1, d = a + columns_ + 1, e = d + 1;
        const uint32_t quad[6] = {a, b, e, a, e, d};  // counter-clockwise seen from +z
        for (uint32_t i : quad) tess.indexes[tess.numIndexes++] = i;
      }
    }
    tess.light = &light_;
    tess.lightParamsStale = 1;
    const vec3_t eye = {width_ / 2.0f, height_ / 2.0f, 1000};
    Vector_Copy(eye, backEnd.orientation.viewerOrigin);
  }

  // The wall drawn and lit, the batch left empty for the back end.
  void Draw() {
    DrawBase();
    ARB_DlightPass();
    ARB_DisablePrograms();
    Clear();
  }
  static void Clear() {
    tess.numIndexes = tess.numVertexes = 0;
    tess.shader = nullptr;
    tess.light = nullptr;
  }

  // The grey plus what the light adds at the centre of pixel (x, y), y up,
  // without specular (r_dlightSpecColor 0) and with the colour scale.
  int Expected(int x, int y, int channel, float scale = 1) const {
    float dx = light_.transformed[0] - (x + 0.5f), dy = light_.transformed[1] - (y + 0.5f);
    float dz = light_.transformed[2];
    float d2 = dx * dx + dy * dy + dz * dz;
    float a = 1 - d2 / (light_.radius * light_.radius);
    if (a < 0) return kBase;
    float lit = light_.color[channel] * scale * a * (dz / sqrtf(d2));
    int value = kBase + (int)lroundf(255 * (lit > 1 ? 1 : lit));
    return value > 255 ? 255 : value;
  }

 private:
  int width_, height_, columns_, rows_;
  shaderStage_t stage_{};
  shaderRecord_t shader_{};
  dlight_t light_{};
};

// The driver's entry point of a name, for calls the renderer never makes.
template <typename F>
F DriverFunction(const char *name) {
  return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

// Fragments of draw that passed every test, the light pass's discards not.
template <typename Draw>
GLuint SamplesPassed(Draw draw) {
  auto gen = DriverFunction<PFNGLGENQUERIESPROC>("glGenQueries");
  auto begin = DriverFunction<PFNGLBEGINQUERYPROC>("glBeginQuery");
  auto end = DriverFunction<PFNGLENDQUERYPROC>("glEndQuery");
  auto result = DriverFunction<PFNGLGETQUERYOBJECTUIVPROC>("glGetQueryObjectuiv");
  auto remove = DriverFunction<PFNGLDELETEQUERIESPROC>("glDeleteQueries");
  GLuint query = 0, samples = 0;
  gen(1, &query);
  begin(GL_SAMPLES_PASSED, query);
  draw();
  end(GL_SAMPLES_PASSED);
  result(query, GL_QUERY_RESULT, &samples);
  remove(1, &query);
  return samples;
}

}  // namespace xorm_test
