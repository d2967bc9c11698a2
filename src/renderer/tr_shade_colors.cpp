// The colour generators that compute something beyond a copy: entity
// colours, wave colours and alphas, diffuse and specular lighting; the fog
// scaling of colours, the fog coordinates and the program passes' fog
// parameters; environment mapping and its first-person variant.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_image.h"
#include "renderer/tr_shade.h"
#include "renderer/tr_world.h"

// Computes per-vertex colours, alphas and texture coordinates on the CPU for the batch in tess,
// writing to arrays the caller passes in. The entity and diffuse generators leave the array as it
// was when no entity is current. Fog work starts from RB_BatchFog and FogPlanes: the coordinates
// go to the caller or, through ScaleByFog, darken colours already written, while
// RB_ComputeFogParams stores the same planes here for the program passes. Fog scaling therefore
// has to follow the colour and alpha generators.
fogProgramParams_t rb_fogParams;

namespace {

constexpr int REF_FIRST_PERSON = 0x4;

const sceneEntity_t *Entity() { return backEnd.currentEntity; }

// FastInvSqrt approximates, so the length comes out near one; callers also pass one vector as both
// in and out.
void Normalized(const vec3_t in, vec3_t out) {
  Vector_Scale(in, FastInvSqrt(Vector_Dot(in, in)), out);
}

// The unit vector from a vertex to the viewer.
void ToViewer(int i, vec3_t out) {
  vec3_t v;
  Vector_Subtract(backEnd.orientation.viewerOrigin, tess.xyz[i], v);
  Normalized(v, out);
}

// The viewing direction mirrored about the vertex normal.
void Reflected(int i, const vec3_t toViewer, vec3_t out) {
  const float *n = tess.normal[i];
  float d = Vector_Dot(n, toViewer);
  // With n = (0, 0, 1) and toViewer = (0.6, 0, 0.8), d is 0.8 and the result (-0.6, 0, 0.8). Both
  // inputs need unit length.
  for (int k = 0; k < 3; k++) out[k] = 2 * d * n[k] - toViewer[k];
}

// The distance and depth planes of the batch's fog in the current entity's
// space, with the eye's depth.
struct fogPlanes_t {
  float distance[4];
  float depth[4];
  float eyeDepth;
};

void FogPlanes(const worldFog_t &fog, fogPlanes_t &out) {
  const viewOrientation_t &o = backEnd.orientation;
  const viewOrientation_t &view = backEnd.viewParms.orientation;
  float scale = fog.depthScale;
  // Elements 2, 6 and 10 are the row of the column-major matrix that yields eye-space z; OpenGL
  // looks down negative z, so the negation makes the distance grow ahead of the viewer.
  out.distance[0] = -o.modelView[2] * scale;
  out.distance[1] = -o.modelView[6] * scale;
  out.distance[2] = -o.modelView[10] * scale;
  vec3_t local;
  Vector_Subtract(o.origin, view.origin, local);
  out.distance[3] = Vector_Dot(local, view.axis[0]) * scale + 1.0f / 512;
  // Without a side plane each vertex gets depth 1 with the eye at 1, so FogT returns 31/32
  // throughout.
  if (!fog.hasSidePlane) {
    out.depth[0] = out.depth[1] = out.depth[2] = 0;
    out.depth[3] = 1;
    out.eyeDepth = 1;
    return;
  }
  // Dotting the world plane with each entity axis turns it into entity space, so vertices and
  // viewerOrigin can be tested untransformed.
  for (int k = 0; k < 3; k++) out.depth[k] = Vector_Dot(fog.sidePlane, o.axis[k]);
  out.depth[3] = Vector_Dot(o.origin, fog.sidePlane) - fog.sidePlane[3];
  out.eyeDepth = Vector_Dot(o.viewerOrigin, out.depth) + out.depth[3];
}

float FogT(float depth, float eyeDepth) {
  if (eyeDepth < 0) {  // the eye outside the fog
    if (depth < 1) return 1.0f / 32;
    // The share of the sight line past the plane, mapped to 1/32..31/32: eyeDepth -10 and depth 30
    // give 30/40, so 1/32 + 30/32 * 0.75 = 0.734. The divisor stays positive because depth is at
    // least 1 and eyeDepth negative.
    return (float)(1.0 / 32 + 30.0 / 32 * depth / ((double)depth - eyeDepth));
  }
  return depth < 0 ? 1.0f / 32 : 31.0f / 32;
}

// The fog coordinates of the batch for the scaling below.
float fogScratch[SHADER_MAX_VERTEXES][2];

// 1 - density at each vertex, 1 where the coordinates are not numbers.
template <typename Apply>
void ScaleByFog(Apply apply) {
  if (!RB_BatchFog()) return;
  RB_ComputeFogTexCoords(fogScratch);
  for (int i = 0; i < tess.numVertexes; i++) {
    float s = fogScratch[i][0], t = fogScratch[i][1];
    // Only NaN differs from itself; such a vertex gets density 0 and keeps its colour. Building
    // with fast-math may remove this test.
    float density = s == s && t == t ? R_FogFactor(s, t) : 0;
    apply(i, 1 - density);
  }
}

byte Scaled(byte value, float f) { return R_ClampByte(value * f); }

}  // namespace

// ---- Entity colours ----

void RB_FillEntityColor(colorArray_t dst) {
  if (!Entity()) return;
  for (int i = 0; i < tess.numVertexes; i++) memcpy(dst[i], Entity()->e.shaderColor, 4);
}

void RB_FillOneMinusEntityColor(colorArray_t dst) {
  if (!Entity()) return;
  for (int i = 0; i < tess.numVertexes; i++)
    for (int c = 0; c < 4; c++) dst[i][c] = 255 - Entity()->e.shaderColor[c];
}

void RB_FillEntityAlpha(colorArray_t dst) {
  if (!Entity()) return;
  for (int i = 0; i < tess.numVertexes; i++) dst[i][3] = Entity()->e.shaderColor[3];
}

void RB_FillOneMinusEntityAlpha(colorArray_t dst) {
  if (!Entity()) return;
  for (int i = 0; i < tess.numVertexes; i++) dst[i][3] = 255 - Entity()->e.shaderColor[3];
}

// ---- Waves ----

void RB_FillWaveColor(const waveform_t &wave, colorArray_t dst) {
  float v;
  // Noise moves through time on the fourth coordinate at a fixed point and is not scaled by
  // identityLight; the other waves are.
  if (wave.func == WF_NOISE)
    v = wave.base +
        wave.amplitude * R_Noise4D(0, 0, 0, (wave.phase + tess.shaderTime) * wave.frequency);
  else
    v = RB_EvalWave(wave) * tr.identityLight;
  byte b = R_ClampByte(v * 255);
  const byte color[4] = {b, b, b, 255};
  for (int i = 0; i < tess.numVertexes; i++) memcpy(dst[i], color, 4);
}

void RB_FillWaveAlpha(const waveform_t &wave, colorArray_t dst) {
  float v = ClampFloat(0, 1, RB_EvalWave(wave));
  byte alpha = R_ClampByte(v * 255);
  for (int i = 0; i < tess.numVertexes; i++) dst[i][3] = alpha;
}

// ---- Lighting ----

void RB_ComputeDiffuseLighting(colorArray_t dst) {
  const sceneEntity_t *ent = Entity();
  if (!ent) return;
  for (int i = 0; i < tess.numVertexes; i++) {
    float d = Vector_Dot(tess.normal[i], ent->lightDir);
    // Vertices facing away from the light get the packed ambient colour, its fourth byte included;
    // the negated test sends a NaN here as well.
    if (!(d > 0)) {
      memcpy(dst[i], ent->ambientLightInt, 4);
      continue;
    }
    for (int c = 0; c < 3; c++)
      dst[i][c] = R_ClampByte(ent->ambientLight[c] + d * ent->directedLight[c]);
    dst[i][3] = 255;
  }
}

void RB_ComputeSpecularAlpha(colorArray_t dst) {
  for (int i = 0; i < tess.numVertexes; i++) {
    vec3_t toLight, reflected, toViewer;
    Vector_Subtract(SPECULAR_LIGHT_ORIGIN, tess.xyz[i], toLight);
    Normalized(toLight, toLight);
    Reflected(i, toLight, reflected);
    ToViewer(i, toViewer);
    float l = Vector_Dot(reflected, toViewer);
    // The even power would turn a negative l positive and light the far side, hence the test
    // first. l = 0.5 gives 0.0625 * 255, just under 16.
    dst[i][3] = l < 0 ? 0 : R_ClampByte(l * l * l * l * 255);
  }
}

// ---- Fog ----

const worldFog_t *RB_BatchFog() {
  if (tess.fogNum <= 0 || !tr.world || tess.fogNum >= tr.world->numFogs) return nullptr;
  return &tr.world->fogs[tess.fogNum];
}

void RB_ComputeFogTexCoords(texCoordArray_t dst) {
  const worldFog_t *fog = RB_BatchFog();
  if (!fog) return;
  fogPlanes_t planes;
  FogPlanes(*fog, planes);
  for (int i = 0; i < tess.numVertexes; i++) {
    const float *p = tess.xyz[i];
    dst[i][0] = Vector_Dot(p, planes.distance) + planes.distance[3];
    float depth = Vector_Dot(p, planes.depth) + planes.depth[3];
    dst[i][1] = FogT(depth, planes.eyeDepth);
  }
}

void RB_FogScaleRGB(colorArray_t dst) {
  ScaleByFog([dst](int i, float f) {
    for (int c = 0; c < 3; c++) dst[i][c] = Scaled(dst[i][c], f);
  });
}

void RB_FogScaleAlpha(colorArray_t dst) {
  ScaleByFog([dst](int i, float f) { dst[i][3] = Scaled(dst[i][3], f); });
}

void RB_FogScaleRGBA(colorArray_t dst) {
  ScaleByFog([dst](int i, float f) {
    for (int c = 0; c < 4; c++) dst[i][c] = Scaled(dst[i][c], f);
  });
}

void RB_ComputeFogParams() {
  const worldFog_t *fog = RB_BatchFog();
  if (!fog) return;
  fogPlanes_t planes;
  FogPlanes(*fog, planes);
  memcpy(rb_fogParams.distanceVector, planes.distance, sizeof(planes.distance));
  memcpy(rb_fogParams.depthVector, planes.depth, sizeof(planes.depth));
  rb_fogParams.eyeDepth = planes.eyeDepth;
  // The same test FogT makes, so both paths agree on which side the eye is.
  rb_fogParams.eyeOutside = planes.eyeDepth < 0;
  rb_fogParams.colour = fog->colourFloat;
}

// ---- Environment mapping ----

void RB_ComputeEnvironment(texCoordArray_t dst) {
  for (int i = 0; i < tess.numVertexes; i++) {
    vec3_t toViewer, reflected;
    ToViewer(i, toViewer);
    Reflected(i, toViewer, reflected);
    // Maps -1..1 to 0..1 with the vertical flipped: reflected y 0.6 gives s 0.8, z 0.6 gives t
    // 0.2.
    dst[i][0] = 0.5f + reflected[1] * 0.5f;
    dst[i][1] = 0.5f - reflected[2] * 0.5f;
  }
}

void RB_ComputeEnvironmentFirstPerson(texCoordArray_t dst, int screenMap) {
  const sceneEntity_t *ent = Entity();
  if (!ent || !(ent->e.renderFlags & REF_FIRST_PERSON)) {
    RB_ComputeEnvironment(dst);
    return;
  }
  if (screenMap && backEnd.viewParms.frameSceneNumber == 1) {
    for (int i = 0; i < tess.numVertexes; i++) {
      vec3_t toViewer, reflected;
      ToViewer(i, toViewer);
      Reflected(i, toViewer, reflected);
      // The signs are opposite to RB_ComputeEnvironment, which mirrors both coordinates about 0.5.
      dst[i][0] = 0.5f - reflected[1] * 0.5f;
      dst[i][1] = 0.5f + reflected[2] * 0.5f;
    }
    return;
  }
  const viewOrientation_t &o = backEnd.orientation;
  for (int i = 0; i < tess.numVertexes; i++) {
    const float *p = tess.xyz[i], *n = tess.normal[i];
    vec3_t v, toOrigin, toAxis1, toAxis2;
    ToViewer(i, v);
    Vector_Subtract(o.origin, p, toOrigin);
    Vector_Subtract(o.axis[1], p, toAxis1);
    Vector_Subtract(o.axis[2], p, toAxis2);
    Normalized(toOrigin, toOrigin);
    Normalized(toAxis1, toAxis1);
    Normalized(toAxis2, toAxis2);
    float d = Vector_Dot(n, v);
    // 2 * d * n - v is the mirrored direction as in Reflected; the weighted terms shift it with
    // the vertex's place relative to the origin and the axis vectors.
    float s = 2 * d * n[1] - v[1] - 5 * toOrigin[1] + 4 * toAxis1[1];
    float t = 2 * d * n[2] - v[2] - 5 * toOrigin[2] + 4 * toAxis2[2];
    dst[i][0] = (float)(0.33 + 0.33 * s);
    dst[i][1] = (float)(0.33 - 0.33 * t);
  }
}
