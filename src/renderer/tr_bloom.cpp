// Post-processing of the framebuffer path: bloom (extract the bright parts,
// blur them at several scales, optionally add a mirrored rainbow halo, add
// the sum back onto the scene) and the gamma pass that puts the picture
// into the window. Every pass draws a quad over the render size with the
// orthographic projection of the 2-D pictures (y down).
#include <cmath>
#include <cstring>

#include "renderer/tr_local.h"

bloomState_t bloom;
cvar_t *r_bloom_threshold, *r_bloom_intensity, *r_bloom_reflection;

const float bloomReflectionHues[BLOOM_REFLECTION_HUES][3] = {
    {0.78f, 0.23f, 0.34f}, {0.78f, 0.39f, 0.21f}, {0.78f, 0.59f, 0.21f}, {0.71f, 0.75f, 0.21f},
    {0.52f, 0.78f, 0.21f}, {0.32f, 0.78f, 0.21f}, {0.21f, 0.78f, 0.28f}, {0.21f, 0.78f, 0.47f},
    {0.21f, 0.77f, 0.66f}, {0.21f, 0.67f, 0.78f}, {0.21f, 0.47f, 0.78f}, {0.21f, 0.28f, 0.78f},
    {0.35f, 0.21f, 0.78f}, {0.53f, 0.21f, 0.78f}, {0.72f, 0.21f, 0.75f}, {0.78f, 0.21f, 0.59f},
};

namespace {

constexpr uint32_t kReplace = GLS_SRCBLEND_ONE | GLS_DSTBLEND_ZERO | GLS_DEPTHTEST_DISABLE;
constexpr int kQuadsInHalo = BLOOM_REFLECTION_HUES;

void SetWhite() {
  memset(backEnd.color2D, 255, sizeof(backEnd.color2D));
  qgl.glColor4f(1, 1, 1, 1);
}

// Viewport and scissor over the whole of a target of that size.
void TargetSize(int width, int height) {
  qgl.glViewport(0, 0, width, height);
  qgl.glScissor(0, 0, width, height);
}

void DrawTo(const fboRecord_t &target) {
  FBO_Bind(GL_DRAW_FRAMEBUFFER, target.fbo);
  TargetSize(target.width, target.height);
}

void FragmentParameter(int index, float x, float y, float z, float w) {
  qglext.glProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, index, x, y, z, w);
}

bool CapturePending() { return backEnd.screenshotMask != 0; }

// ---- Creating the pairs ----

bool CreatePairs() {
  int passes = r_bloom_passes->integer, units = glConfig.numTextureUnits;
  if (units < passes) {
    ri.RendererPrint(PRINT_WARNING, "...not enough texture units (%i) for %i-pass bloom\n", units,
                     passes);
    return false;
  }
  int width = glConfig.vidWidth, height = glConfig.vidHeight;
  bloom.passes = 0;
  while (bloom.passes < passes) {
    int p = bloom.passes;
    if (!FBO_Create(FBO_BloomRecord(p, 0), width, height, p == 0, nullptr, nullptr) ||
        !FBO_Create(FBO_BloomRecord(p, 1), width, height, 0, nullptr, nullptr))
      return false;
    bloom.passes++;
    if (width < 4 || height < 4) break;
    width /= 2;
    height /= 2;
  }
  return true;
}

// Creates the pairs on first use; the frame's framebuffer bindings survive
// the creation, which leaves the window bound.
bool EnsurePairs() {
  if (fbo.bloomOn) return true;
  GLuint draw = fbo.boundDraw, read = fbo.boundRead;
  bool ok = CreatePairs();
  FBO_Bind(GL_DRAW_FRAMEBUFFER, draw);
  FBO_Bind(GL_READ_FRAMEBUFFER, read);
  if (!ok) {
    ri.RendererPrint(PRINT_WARNING, "...error creating framebuffers for bloom\n");
    ri.Cvar_SetString("r_bloom", "0");
    FBO_DestroyBloom();
    return false;
  }
  ri.RendererPrint(PRINT_ALL, "...%i bloom passes\n", bloom.passes);
  ri.RendererPrint(PRINT_ALL, "...bloom framebuffers created\n");
  fbo.bloomOn = 1;
  return true;
}

// ---- The passes ----

void Extract() {
  const fboRecord_t &a0 = *FBO_BloomRecord(0, 0);
  DrawTo(a0);
  GL_State(kReplace);
  GL_BindToUnit(0, fbo.records[0].color);
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_BLOOM_EXTRACT]);
  float t = r_bloom_threshold->value;
  FragmentParameter(0, t, t, t, 1);
  FBO_DrawFullscreenQuad();
}

// Each pair from the one above it, then blurred in place; A0 is not blurred.
void DownsampleAndBlur() {
  for (int p = 1; p < bloom.passes; p++) {
    const fboRecord_t &target = *FBO_BloomRecord(p, 0);
    ARB_DisablePrograms();
    DrawTo(target);
    GL_State(kReplace);
    GL_BindToUnit(0, FBO_BloomRecord(p - 1, 0)->color);
    FBO_DrawFullscreenQuad();
    RB_BloomBlur(&target, FBO_BloomRecord(p, 1), &target);
  }
}

// B0 = the sum of the blurred scales from the blend base on. The program
// sums as many units as the passes asked for at its build; units of pairs
// the size limit left out hold texture 0, which samples black.
void Combine() {
  int base = arb.blendBase, summed = r_bloom_passes->integer - base;
  DrawTo(*FBO_BloomRecord(0, 1));
  GL_State(kReplace);
  for (int t = 0; t < summed && t < glConfig.numTextureUnits; t++) {
    int pair = base + t;
    GL_BindToUnit(t, pair < bloom.passes ? FBO_BloomRecord(pair, 0)->color : 0);
  }
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_BLOOM_COMBINE]);
  FBO_DrawFullscreenQuad();
  for (int t = 1; t < summed && t < glConfig.numTextureUnits; t++) GL_BindToUnit(t, 0);
  GL_SelectTexture(0);
}

// Sixteen mirrored copies of the target, each larger than the last and
// tinted with its hue, as two triangles each.
void DrawHaloQuads(float alpha) {
  static float xyz[kQuadsInHalo * 6][3], st[kQuadsInHalo * 6][2], rgba[kQuadsInHalo * 6][4];
  float w = (float)glConfig.vidWidth, h = (float)glConfig.vidHeight;
  // Corners (left top, right top, right bottom, left bottom), mirrored in s.
  static const int kCorners[6] = {0, 1, 2, 0, 2, 3};
  static const float kS[4] = {1, 0, 0, 1}, kT[4] = {1, 1, 0, 0};
  for (int k = 0; k < kQuadsInHalo; k++) {
    float o = 144.0f * (float)(k + 1);
    const float x[4] = {-o, w + o, w + o, -o}, y[4] = {-o, -o, h + o, h + o};
    for (int v = 0; v < 6; v++) {
      int c = kCorners[v], at = k * 6 + v;
      xyz[at][0] = x[c];
      xyz[at][1] = y[c];
      xyz[at][2] = 0;
      st[at][0] = kS[c];
      st[at][1] = kT[c];
      memcpy(rgba[at], bloomReflectionHues[k], sizeof(bloomReflectionHues[k]));
      rgba[at][3] = alpha;
    }
  }
  if (glConfig.numTextureUnits > 1) GL_SetClientArrays(1, 0);
  GL_SetClientArrays(0, CLS_TEXCOORD_ARRAY | CLS_COLOR_ARRAY);
  qgl.glColorPointer(4, GL_FLOAT, 0, rgba);
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, st);
  qgl.glVertexPointer(3, GL_FLOAT, 0, xyz);
  qgl.glDrawArrays(GL_TRIANGLES, 0, kQuadsInHalo * 6);
  GL_SetClientArrays(0, CLS_TEXCOORD_ARRAY);
}

// The rainbow halo, built at the scale of pair 2 and added onto B0 (or put
// in its place for a negative strength). It names pair 2, so it needs
// three pairs.
void Reflection() {
  float strength = r_bloom_reflection->value;
  if (strength == 0 || bloom.passes < 3) return;
  const fboRecord_t &b0 = *FBO_BloomRecord(0, 1), &a2 = *FBO_BloomRecord(2, 0),
                    &b2 = *FBO_BloomRecord(2, 1);
  ARB_DisablePrograms();
  FBO_Bind(GL_READ_FRAMEBUFFER, b0.fbo);
  FBO_Bind(GL_DRAW_FRAMEBUFFER, a2.fbo);
  TargetSize(a2.width, a2.height);
  qglext.glBlitFramebuffer(0, 0, b0.width, b0.height, 0, 0, a2.width, a2.height,
                           GL_COLOR_BUFFER_BIT, GL_LINEAR);
  // B2 still holds the blur's intermediate: the halo starts from black.
  DrawTo(b2);
  qgl.glClearColor(0, 0, 0, 1);
  qgl.glClear(GL_COLOR_BUFFER_BIT);
  GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE | GLS_DEPTHTEST_DISABLE);
  GL_BindToUnit(0, a2.color);
  GL_TexEnv(GL_MODULATE);
  DrawHaloQuads(fabsf(strength) * 0.0625f);
  SetWhite();
  GL_State(kReplace);
  RB_BloomBlur(&b2, &a2, &b2);
  ARB_DisablePrograms();
  DrawTo(b0);
  GL_State(strength > 0 ? GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHTEST_DISABLE : kReplace);
  GL_BindToUnit(0, b2.color);
  FBO_DrawFullscreenQuad();
  GL_State(kReplace);
}

// The scene plus the bloom: into the window through the gamma, or into A0.
bool Output(bool toWindow, float gamma, float overbright) {
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  if (toWindow) {
    FBO_Bind(GL_DRAW_FRAMEBUFFER, 0);
    qgl.glDrawBuffer(GL_BACK);
    TargetSize(w, h);
  } else {
    DrawTo(*FBO_BloomRecord(0, 0));
  }
  GL_State(kReplace);
  GL_BindToUnit(1, FBO_BloomRecord(0, 1)->color);
  GL_BindToUnit(0, fbo.records[0].color);
  int program = toWindow ? ARB_FP_BLOOM_BLEND_GAMMA : ARB_FP_BLOOM_BLEND;
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[program]);
  if (toWindow) FragmentParameter(0, gamma, gamma, gamma, overbright);
  FragmentParameter(1, r_bloom_intensity->value, 0, 0, 0);
  FBO_DrawFullscreenQuad();
  ARB_DisablePrograms();
  GL_BindToUnit(1, 0);
  GL_SelectTexture(0);
  fbo.current = toWindow ? 0 : BLOOM_FIRST_RECORD;
  return toWindow;
}

// The gamma pass from the current image into the bound draw target.
void GammaPass(float gamma, float overbright) {
  TargetSize(glConfig.vidWidth, glConfig.vidHeight);
  GL_BindToUnit(0, fbo.records[fbo.current].color);
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_GAMMA]);
  FragmentParameter(0, gamma, gamma, gamma, overbright);
  FBO_DrawFullscreenQuad();
  ARB_DisablePrograms();
}

void SetUpProjection() {
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  TargetSize(w, h);
  qgl.glMatrixMode(GL_PROJECTION);
  qgl.glLoadMatrixf(R_OrthoMatrix(0, (float)w, (float)h, 0, 0, 1));
  qgl.glMatrixMode(GL_MODELVIEW);
  qgl.glLoadIdentity();
  backEnd.projection2D = 1;
}

bool MultitextureAndPrograms() { return qglext.glActiveTextureARB && arb.available; }

}  // namespace

void R_BloomKernel(int taps, float *offsets, float *weights) {
  if (taps == 3) {
    const float o[3] = {-1.2f, 0, 1.2f}, w[3] = {5 / 16.0f, 6 / 16.0f, 5 / 16.0f};
    memcpy(offsets, o, sizeof(o));
    memcpy(weights, w, sizeof(w));
    return;
  }
  double binomial = 1, total = ldexp(1.0, taps - 1);
  for (int k = 0; k < taps; k++) {
    offsets[k] = (float)(k - (taps - 1) / 2.0);
    weights[k] = (float)(binomial / total);
    binomial = binomial * (taps - 1 - k) / (k + 1);
  }
}

fboRecord_t *FBO_BloomRecord(int pair, int second) {
  return &fbo.records[BLOOM_FIRST_RECORD + pair * 2 + second];
}

void FBO_DestroyBloom() {
  for (int i = BLOOM_FIRST_RECORD; i < FBO_RECORD_COUNT; i++) FBO_Destroy(&fbo.records[i]);
  fbo.bloomOn = 0;
  bloom.passes = 0;
}

void RB_BloomBlur(const fboRecord_t *source, const fboRecord_t *temp, const fboRecord_t *dest) {
  int taps = arb.blurTaps;
  if (taps < 0) taps = 0;
  if (taps > BLOOM_MAX_TAPS) taps = BLOOM_MAX_TAPS;
  if (taps != bloom.kernelTaps && taps > 0) R_BloomKernel(taps, bloom.offsets, bloom.weights);
  bloom.kernelTaps = taps;
  TargetSize(source->width, source->height);
  ARB_BindProgramPair(arb.programs[ARB_VP_PASSTHROUGH], arb.programs[ARB_FP_BLUR]);
  FBO_Bind(GL_DRAW_FRAMEBUFFER, temp->fbo);
  GL_BindToUnit(0, source->color);
  for (int i = 0; i < taps; i++)
    FragmentParameter(i, bloom.offsets[i] / (float)source->width, 0, 0, bloom.weights[i]);
  FBO_DrawFullscreenQuad();
  FBO_Bind(GL_DRAW_FRAMEBUFFER, dest->fbo);
  GL_BindToUnit(0, temp->color);
  for (int i = 0; i < taps; i++)
    FragmentParameter(i, 0, bloom.offsets[i] / (float)source->height, 0, bloom.weights[i]);
  FBO_DrawFullscreenQuad();
}

bool RB_Bloom(bool final, float gamma, float overbright) {
  if (backEnd.doneBloom || !backEnd.doneSurfaces) return false;
  backEnd.doneBloom = 1;
  if (!EnsurePairs()) return false;
  if (fbo.msaaActive) {
    FBO_ResolveMSAA(0);
    fbo.msaaActive = 0;
  }
  SetWhite();
  Extract();
  DownsampleAndBlur();
  Combine();
  Reflection();
  bool toWindow = final && !fbo.windowAdjusted && !CapturePending();
  return Output(toWindow, gamma, overbright);
}

void RB_BloomBeforeOverlays() {
  if (r_bloom->integer != 1 || !tr.framebuffersInUse || !qglext.glActiveTextureARB ||
      backEnd.doneBloom || !backEnd.doneSurfaces)
    return;
  if (!backEnd.projection2D) RB_Setup2D();
  SetWhite();
  RB_Bloom(false, 0, 0);
}

void RB_PostProcessFrame() {
  float gamma = glConfig.deviceSupportsGamma ? 1.0f / r_gamma->value : 1.0f;
  float overbright = (float)(1 << tr.overbrightBits);
  ARB_DisablePrograms();
  if (!backEnd.projection2D) SetUpProjection();
  if (fbo.msaaActive) {
    FBO_ResolveMSAA(0);
    fbo.msaaActive = 0;
  }
  SetWhite();
  GL_State(kReplace);
  GL_SetCullMode(CULL_TWO_SIDED);
  if (r_anaglyphMode->integer) qgl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  bool minimized = ri.IsWindowMinimized() != 0;
  if (r_bloom->integer && MultitextureAndPrograms() && RB_Bloom(!minimized, gamma, overbright))
    return;
  GL_State(kReplace);
  if (!CapturePending() && !minimized && !fbo.windowAdjusted) {
    FBO_Bind(GL_DRAW_FRAMEBUFFER, 0);
    qgl.glDrawBuffer(GL_BACK);
    GammaPass(gamma, overbright);
    return;
  }
  const fboRecord_t &second = fbo.records[1];
  FBO_Bind(GL_DRAW_FRAMEBUFFER, second.fbo);
  GammaPass(gamma, overbright);
  if (!minimized) {
    FBO_BlitToWindow(1);
    return;
  }
  // Nothing reaches the window; captures read the picture from record 1.
  FBO_Bind(GL_READ_FRAMEBUFFER, second.fbo);
  fbo.current = 1;
}
