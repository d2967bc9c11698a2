// The batch's shading: stage colours and coordinates, waves and noise,
// vertex deforms, coordinate modifiers, colour generators, fog and
// environment mapping. Every routine works on the whole batch (tess) for its
// shader and shader time and allocates nothing. Renderer-private.
#pragma once

#include <cmath>
#include <cstdint>

#include "renderer/tr_local.h"

// ---- Safe conversions ----

// A computed value truncated toward zero as a 64-bit integer; NaN and
// values outside the 64-bit range give 0, so a wild script value or a long
// run time indexes a table at 0 instead of tripping undefined behaviour.
inline int64_t R_TruncIndex(double value) {
  if (!(value > -9.2e18 && value < 9.2e18)) return 0;
  return (int64_t)value;
}

// An index into a 1024-entry function table.
inline int R_TableIndex(double value) { return (int)(R_TruncIndex(value) & FUNCTABLE_MASK); }

// A byte from a value in byte units: truncated, clamped to 0..255, NaN 0.
inline byte R_ClampByte(double value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return (byte)(int)value;
}

// ---- The fixed-function dynamic-light pass (tr_shade.cpp) ----

// The arrays of the pass, one light at a time.
struct lightPassArrays_t {
  float texCoords[SHADER_MAX_VERTEXES][2];
  float colors[SHADER_MAX_VERTEXES][4];
  byte clipBits[SHADER_MAX_VERTEXES];
  uint32_t indexes[SHADER_MAX_INDEXES];
};
extern lightPassArrays_t rb_lightArrays;

// Coordinates into the light's image, colour and clip bits of each vertex:
// bits 1 to 8 outside the image, 16 and 32 beyond the light's reach above
// and below, all six for a back face while back faces take no light.
void RB_ProjectDynamicLight(const dlight_t &light);

// ---- Quads (tr_quad.cpp) ----

// A quad appended without the batch's overflow rule, for the sprite and
// text deforms: they rebuild a batch no larger than the one they started
// from, so the batch never needs ending from inside its own iterator.
void RB_AppendQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const byte *color,
                   float s1, float t1, float s2, float t2);

// ---- Waves and noise (tr_shade_calc.cpp) ----

// The table of a periodic function; any other function is the drop error
// naming the batch's shader.
const float *TableForFunc(waveFunc_t func);
// The wave's value at the batch's shader time, through its table.
float RB_EvalWave(const waveform_t &wave);
// Four-dimensional lattice noise from the tables R_BuildNoiseTables fills,
// roughly -1..1.
float R_Noise4D(float x, float y, float z, double t);

// ---- Deforms (tr_shade_calc.cpp) ----

void RB_ApplyDeforms();
void RB_ApplyDeformWave(const vertexDeform_t &deform);
void RB_ApplyDeformNormals(const vertexDeform_t &deform);
void RB_ApplyDeformBulge(const vertexDeform_t &deform);
void RB_ApplyDeformMove(const vertexDeform_t &deform);
void RB_ApplyAutosprite();
void RB_ApplyAutosprite2();
// Rebuilds the batch as one character quad per letter of text.
void RB_ApplyDeformText(const char *text);

// ---- Coordinate modifiers (tr_shade_calc.cpp) ----
// Each reads the batch's coordinates from src and writes dst; src and dst
// may be the same array.

using texCoordArray_t = float (*)[2];
using constTexCoordArray_t = const float (*)[2];

void RB_ApplyTcTransform(const tcMod_t &mod, constTexCoordArray_t src, texCoordArray_t dst);
void RB_ApplyTcTurbulent(const waveform_t &wave, constTexCoordArray_t src, texCoordArray_t dst);
void RB_ApplyTcScroll(const float rates[2], constTexCoordArray_t src, texCoordArray_t dst);
void RB_ApplyTcScale(const float scale[2], constTexCoordArray_t src, texCoordArray_t dst);
void RB_ApplyTcStretch(const waveform_t &wave, constTexCoordArray_t src, texCoordArray_t dst);
void RB_ApplyTcRotate(float degreesPerSecond, constTexCoordArray_t src, texCoordArray_t dst);
// A scroll at the current entity's coordinate shift.
void RB_ApplyTcEntityTranslate(constTexCoordArray_t src, texCoordArray_t dst);

// ---- Colour generators, fog and environment mapping (tr_shade_colors.cpp) ----

using colorArray_t = byte (*)[4];

// Without a current entity these write nothing.
void RB_FillEntityColor(colorArray_t dst);
void RB_FillOneMinusEntityColor(colorArray_t dst);
void RB_FillEntityAlpha(colorArray_t dst);
void RB_FillOneMinusEntityAlpha(colorArray_t dst);
void RB_FillWaveColor(const waveform_t &wave, colorArray_t dst);
void RB_FillWaveAlpha(const waveform_t &wave, colorArray_t dst);
void RB_ComputeDiffuseLighting(colorArray_t dst);
void RB_ComputeSpecularAlpha(colorArray_t dst);
void RB_FogScaleRGB(colorArray_t dst);
void RB_FogScaleAlpha(colorArray_t dst);
void RB_FogScaleRGBA(colorArray_t dst);
// The fog coordinates of the batch's fog record; nothing without one.
void RB_ComputeFogTexCoords(texCoordArray_t dst);
void RB_ComputeEnvironment(texCoordArray_t dst);
void RB_ComputeEnvironmentFirstPerson(texCoordArray_t dst, int screenMap);

// What the program-based fog passes read, set by RB_ComputeFogParams.
struct fogProgramParams_t {
  float distanceVector[4];  // x, y, z and the offset
  float depthVector[4];
  float eyeDepth;
  int32_t eyeOutside;
  const float *colour;  // the fog record's program colour, 4 floats
};
extern fogProgramParams_t rb_fogParams;
void RB_ComputeFogParams();

// The batch's fog record, or NULL without fog or a world that has it.
const worldFog_t *RB_BatchFog();

// The fixed point the specular alpha is lit from.
inline constexpr float SPECULAR_LIGHT_ORIGIN[3] = {-960, 1980, 96};
