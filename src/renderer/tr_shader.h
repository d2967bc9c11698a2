// Shader building, private to the shader files: the parse scratch that one
// shader at a time is parsed into and completed from, the script parser and
// the completion step.
#pragma once

#include "renderer/tr_local.h"

// Image flags of a shader record.
enum : int32_t {
  SHADER_IMG_NOMIP = 0x1,
  SHADER_IMG_NOPICMIP = 0x2,
  SHADER_IMG_NOVLCOLLAPSE = 0x8,
};

// Blend bytes (source and destination factor of the state bits).
inline constexpr uint32_t GLS_BLEND_BITS = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS;
inline constexpr uint32_t BLEND_FILTER = 0x13;            // DST_COLOR, ZERO
inline constexpr uint32_t BLEND_MODULATE = 0x31;          // ZERO, SRC_COLOR
inline constexpr uint32_t BLEND_ADD = 0x22;               // ONE, ONE
inline constexpr uint32_t BLEND_ALPHA = 0x65;             // SRC_ALPHA, ONE_MINUS_SRC_ALPHA
inline constexpr uint32_t BLEND_PREMULTIPLIED = 0x62;     // ONE, ONE_MINUS_SRC_ALPHA
inline constexpr uint32_t BLEND_INVERSE_MODULATE = 0x41;  // ZERO, ONE_MINUS_SRC_COLOR

inline constexpr int CONTENTS_FOG = 0x40;
inline constexpr int SURF_SKY = 0x4;
inline constexpr int SURF_NODLIGHT = 0x20000;

// The one shader being built and its stages; bundle 0 of stage i points at
// texMods[i].
struct shaderScratch_t {
  shaderRecord_t shader;
  shaderStage_t stages[MAX_SHADER_STAGES];
  tcMod_t texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
};
extern shaderScratch_t scratch;

// Clears the scratch and gives it a name (cut to MAX_QPATH - 1) and both
// lightmap indexes.
void R_ClearShaderScratch(const char *name, int lightmapIndex);

// ---- Parsing (tr_shader_parse.cpp, tr_shader_stage.cpp) ----

// Parses a definition's brace block into the scratch; text stands after the
// shader's name. extended: the definition lies in a ".shaderx" file. 1 when
// the definition is usable, 0 when it failed (warnings printed).
int R_ParseShaderBody(const char **text, int extended);
// Parses one stage after its "{" up to its "}", applying the end-of-stage
// rules; 0 when the parse fails.
int R_ParseStage(shaderStage_t *stage, const char **text, int extended);
// "( a b c )" on the current line; 0 with a warning otherwise.
int R_ParseVector3(const char **text, vec3_t out);
// A function name and four numbers on the current line; a missing one
// warns and leaves the rest as they were.
void R_ParseWaveParams(const char **text, waveform_t *wave);
waveFunc_t R_WaveFuncByName(const char *name);
// The next token on the line as a sort name or number.
void R_ParseSortValue(const char **text);
// value truncated to an int; 0 for NaN and values outside the int range.
int R_TruncateToInt(double value);
// The world lightmap of the index, or the white image when the index is
// negative or beyond the loaded lightmaps.
image_t *R_LightmapImage(int index);

// An argument on the keyword's line: empty, and every later call empty too,
// once the line has ended (the cursor then stands on the next line).
struct lineArgs_t {
  const char **text;
  bool ended;
};
const char *R_NextArg(lineArgs_t *args);
// Passes over what is left of the keyword's line.
void R_SkipRestOfLine(lineArgs_t *args);

// ---- Completion (tr_shader_complete.cpp) ----

// Completes the scratch shader and stores it (the default shader when the
// registry is full).
shaderRecord_t *R_CompleteShader();
