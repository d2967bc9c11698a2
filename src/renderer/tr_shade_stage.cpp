// A stage's colours and a bundle's texture coordinates, in the order the
// generators, the fog adjustment and the modifiers apply.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_shade.h"
#include "renderer/tr_world.h"

namespace {

// Fills a stage's colours and a bundle's texture coordinates for the vertices in tess.
// RB_ComputeStageColors runs the colour generator, then the alpha generator, then the fog scaling,
// each working on tess.stageColors as the step before left it. RB_ComputeStageTexCoords picks
// source coordinates, runs the modifiers over them and leaves the resulting array in
// tess.texCoordPointers for its unit. Sources that need no change are passed by pointer, not
// copied, so src can be a shared tess array or the unit's own buffer.
void FillColors(colorArray_t dst, const byte color[4]) {
  for (int i = 0; i < tess.numVertexes; i++) memcpy(dst[i], color, 4);
}

void FillBytes(colorArray_t dst, int value) { memset(dst, value, (size_t)tess.numVertexes * 4); }

// 200 at identityLight 0.5 gives 100; at 1 the byte skips the float path.
byte LitByte(int value) {
  return tr.identityLight == 1 ? (byte)value : R_ClampByte(value * tr.identityLight);
}

void VertexColors(colorArray_t dst) {
  if (tr.identityLight == 1) {
    memcpy(dst, tess.vertexColors, (size_t)tess.numVertexes * 4);
    return;
  }
  for (int i = 0; i < tess.numVertexes; i++) {
    for (int c = 0; c < 3; c++) dst[i][c] = LitByte(tess.vertexColors[i][c]);
    dst[i][3] = tess.vertexColors[i][3];
  }
}

// Alpha is not written here; it stays whatever the buffer held until ComputeAlpha sets it.
void OneMinusVertexColors(colorArray_t dst) {
  for (int i = 0; i < tess.numVertexes; i++)
    for (int c = 0; c < 3; c++) dst[i][c] = LitByte(255 - tess.vertexColors[i][c]);
}

// Several generators write alpha as well, so ComputeAlpha has to run afterwards. The entity,
// diffuse and fog generators leave the buffer alone when the batch has no entity or fog, and it
// then holds whatever was there before.
void ComputeRGB(const shaderStage_t *stage, colorArray_t dst) {
  switch (stage->rgbGen) {
    case RGBGEN_IDENTITY:
      FillBytes(dst, 255);
      break;
    case RGBGEN_ENTITY:
      RB_FillEntityColor(dst);
      break;
    case RGBGEN_ONE_MINUS_ENTITY:
      RB_FillOneMinusEntityColor(dst);
      break;
    case RGBGEN_WAVE:
      RB_FillWaveColor(stage->rgbWave, dst);
      break;
    case RGBGEN_LIGHTING_DIFFUSE:
      RB_ComputeDiffuseLighting(dst);
      break;
    case RGBGEN_EXACT_VERTEX:
      memcpy(dst, tess.vertexColors, (size_t)tess.numVertexes * 4);
      break;
    case RGBGEN_VERTEX:
      VertexColors(dst);
      break;
    case RGBGEN_ONE_MINUS_VERTEX:
      OneMinusVertexColors(dst);
      break;
    case RGBGEN_FOG:
      if (const worldFog_t *fog = RB_BatchFog()) FillColors(dst, fog->colour);
      break;
    case RGBGEN_CONST:
      FillColors(dst, stage->constantColor);
      break;
    default:
      FillBytes(dst, tr.identityLightByte);
      break;
  }
}

void FillAlpha(colorArray_t dst, byte alpha) {
  for (int i = 0; i < tess.numVertexes; i++) dst[i][3] = alpha;
}

// The distance to the viewer over the shader's portal range, as a byte.
void PortalAlpha(colorArray_t dst) {
  for (int i = 0; i < tess.numVertexes; i++) {
    vec3_t d;
    Vector_Subtract(tess.xyz[i], backEnd.orientation.viewerOrigin, d);
    float fraction = sqrtf(Vector_Dot(d, d)) / tess.shader->portalRange;
    // Distance 100 over range 500 gives 0.2, so 51; at the range and beyond it stays 255.
    dst[i][3] = R_ClampByte(ClampFloat(0, 1, fraction) * 255);
  }
}

void ComputeAlpha(const shaderStage_t *stage, colorArray_t dst) {
  switch (stage->alphaGen) {
    case ALPHAGEN_IDENTITY:
      // RGBGEN_VERTEX at identityLight 1 has copied the vertex alpha along with the colour, and
      // that alpha is kept; otherwise alpha becomes opaque.
      if (stage->rgbGen != RGBGEN_VERTEX || tr.identityLight != 1) FillAlpha(dst, 255);
      break;
    // The alpha written by the colour step stands, which AlphaShortcuts in tr_shader_complete.cpp
    // relies on.
    case ALPHAGEN_SKIP:
      break;
    case ALPHAGEN_ENTITY:
      RB_FillEntityAlpha(dst);
      break;
    case ALPHAGEN_ONE_MINUS_ENTITY:
      RB_FillOneMinusEntityAlpha(dst);
      break;
    case ALPHAGEN_WAVE:
      RB_FillWaveAlpha(stage->alphaWave, dst);
      break;
    case ALPHAGEN_LIGHTING_SPECULAR:
      RB_ComputeSpecularAlpha(dst);
      break;
    case ALPHAGEN_VERTEX:
      for (int i = 0; i < tess.numVertexes; i++) dst[i][3] = tess.vertexColors[i][3];
      break;
    case ALPHAGEN_ONE_MINUS_VERTEX:
      for (int i = 0; i < tess.numVertexes; i++) dst[i][3] = 255 - tess.vertexColors[i][3];
      break;
    case ALPHAGEN_PORTAL:
      PortalAlpha(dst);
      break;
    case ALPHAGEN_CONST:
      FillAlpha(dst, stage->constantColor[3]);
      break;
  }
}

void AdjustForFog(const shaderStage_t *stage, colorArray_t dst) {
  switch (stage->adjustColorsForFog) {
    case FOGADJUST_RGB:
      RB_FogScaleRGB(dst);
      break;
    case FOGADJUST_RGBA:
      RB_FogScaleRGBA(dst);
      break;
    case FOGADJUST_ALPHA:
      RB_FogScaleAlpha(dst);
      break;
    default:
      break;
  }
}

// The source coordinates of a generator; NULL leaves the unit untouched.
constTexCoordArray_t GeneratedCoords(int unit, const texBundle_t *bundle) {
  texCoordArray_t dst = tess.stageTexCoords[unit];
  switch (bundle->tcGen) {
    case TCGEN_IDENTITY:
      // The first three generators return shared batch arrays, which must not be written through;
      // the computed ones use the unit's own buffer.
      return tess.texCoords00;
    case TCGEN_LIGHTMAP:
      return tess.texCoords2;
    case TCGEN_TEXTURE:
      return tess.texCoords;
    case TCGEN_ENVIRONMENT:
      RB_ComputeEnvironment(dst);
      return dst;
    case TCGEN_ENVIRONMENT_FIRST_PERSON:
      RB_ComputeEnvironmentFirstPerson(dst, bundle->isScreenMap);
      return dst;
    case TCGEN_FOG:
      RB_ComputeFogTexCoords(dst);
      return dst;
    case TCGEN_VECTOR:
      for (int i = 0; i < tess.numVertexes; i++) {
        dst[i][0] = Vector_Dot(tess.xyz[i], bundle->tcGenVectors[0]);
        dst[i][1] = Vector_Dot(tess.xyz[i], bundle->tcGenVectors[1]);
      }
      return dst;
    default:
      return nullptr;
  }
}

// src and dst are the same array from the second modifier on, so each handler has to work in
// place.
void ApplyModifier(const tcMod_t &mod, constTexCoordArray_t src, texCoordArray_t dst) {
  switch (mod.kind) {
    case TCMOD_TRANSFORM:
      RB_ApplyTcTransform(mod, src, dst);
      break;
    case TCMOD_TURB:
      RB_ApplyTcTurbulent(mod.wave, src, dst);
      break;
    case TCMOD_SCROLL:
      RB_ApplyTcScroll(mod.scroll, src, dst);
      break;
    case TCMOD_SCALE:
      RB_ApplyTcScale(mod.scale, src, dst);
      break;
    case TCMOD_STRETCH:
      RB_ApplyTcStretch(mod.wave, src, dst);
      break;
    case TCMOD_ROTATE:
      RB_ApplyTcRotate(mod.rotateSpeed, src, dst);
      break;
    case TCMOD_ENTITY_TRANSLATE:
      RB_ApplyTcEntityTranslate(src, dst);
      break;
    default:
      ri.Raise(ERROR_DROP, "ERROR: unknown texmod '%d' in shader '%s'", (int)mod.kind,
               tess.shader->name);
  }
}

}  // namespace

void RB_ComputeStageColors(const shaderStage_t *stage) {
  if (!tess.numVertexes) return;
  ComputeRGB(stage, tess.stageColors);
  ComputeAlpha(stage, tess.stageColors);
  // Last, because it scales the finished colours and alpha.
  if (tess.fogNum) AdjustForFog(stage, tess.stageColors);
}

void RB_ComputeStageTexCoords(int unit, const texBundle_t *bundle) {
  if (!tess.numVertexes) return;
  constTexCoordArray_t src = GeneratedCoords(unit, bundle);
  if (!src) return;
  texCoordArray_t dst = tess.stageTexCoords[unit];
  for (int m = 0; m < bundle->numTexMods; m++) {
    const tcMod_t &mod = bundle->texMods[m];
    // The first empty modifier ends the list even when numTexMods is larger.
    if (mod.kind == TCMOD_NONE) break;
    ApplyModifier(mod, src, dst);
    src = dst;
  }
  // Moves lightmap coordinates into the shader's part of a merged lightmap: 0.8 with scale 0.25
  // and offset 0.5 gives 0.7. It follows the modifiers, so they do not scale or turn the offset;
  // TCGEN_LIGHTMAP coordinates pass without this step.
  if (r_mergeLightmaps->integer && bundle->isLightmap && bundle->tcGen != TCGEN_LIGHTMAP) {
    const float *offset = tess.shader->lightmapOffset;
    for (int i = 0; i < tess.numVertexes; i++)
      for (int k = 0; k < 2; k++) dst[i][k] = src[i][k] * tr.lightmapScale[k] + offset[k];
    src = dst;
  }
  // The cast only fits the pointer's type; with no modifier this may still name a shared array,
  // and a write through it would alter the coordinates of other units.
  tess.texCoordPointers[unit] = const_cast<texCoordArray_t>(src);
}
