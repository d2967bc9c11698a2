// Records the renderer shares with the client and the game modules. Their
// layouts are copied byte for byte into module memory, so they are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mathlib.h"
#include "core/module_abi.h"

// A model, skin or shader handle; 0 means none or the default.
using assetHandle_t = int32_t;

inline constexpr int MAX_QPATH = 64;  // longest asset name, terminator included

// The graphics configuration: filled by the window set-up and the renderer.
struct gfxConfig_t {
  char rendererString[1024];
  char vendorString[1024];
  char versionString[1024];
  char extensionsString[8192];
  int32_t maxTextureSize;  // capped at 2048; 0 when the driver reports none
  int32_t numTextureUnits;
  int32_t colorBits;
  int32_t depthBits;
  int32_t stencilBits;
  int32_t driverType;
  int32_t hardwareType;  // 3: cards that take no texture above 256 x 256
  int32_t deviceSupportsGamma;
  int32_t textureCompression;
  int32_t textureEnvAddAvailable;
  int32_t vidWidth, vidHeight;
  float windowAspect;
  int32_t displayFrequency;
  int32_t isFullscreen;
  int32_t stereoEnabled;
  int32_t spare;
};
static_assert(sizeof(gfxConfig_t) == 11332);
static_assert(offsetof(gfxConfig_t, vendorString) == 1024);
static_assert(offsetof(gfxConfig_t, versionString) == 2048);
static_assert(offsetof(gfxConfig_t, extensionsString) == 3072);
static_assert(offsetof(gfxConfig_t, maxTextureSize) == 11264);
static_assert(offsetof(gfxConfig_t, numTextureUnits) == 11268);
static_assert(offsetof(gfxConfig_t, colorBits) == 11272);
static_assert(offsetof(gfxConfig_t, depthBits) == 11276);
static_assert(offsetof(gfxConfig_t, stencilBits) == 11280);
static_assert(offsetof(gfxConfig_t, driverType) == 11284);
static_assert(offsetof(gfxConfig_t, hardwareType) == 11288);
static_assert(offsetof(gfxConfig_t, deviceSupportsGamma) == 11292);
static_assert(offsetof(gfxConfig_t, textureCompression) == 11296);
static_assert(offsetof(gfxConfig_t, textureEnvAddAvailable) == 11300);
static_assert(offsetof(gfxConfig_t, vidWidth) == 11304);
static_assert(offsetof(gfxConfig_t, vidHeight) == 11308);
static_assert(offsetof(gfxConfig_t, windowAspect) == 11312);
static_assert(offsetof(gfxConfig_t, displayFrequency) == 11316);
static_assert(offsetof(gfxConfig_t, isFullscreen) == 11320);
static_assert(offsetof(gfxConfig_t, stereoEnabled) == 11324);
static_assert(offsetof(gfxConfig_t, spare) == 11328);

inline constexpr int GFX_HARDWARE_SMALL_TEXTURES = 3;

// One entity of a scene.
struct refEntity_t {
  int32_t entityType;
  int32_t renderFlags;
  assetHandle_t model;
  vec3_t lightOrigin;
  float shadowHeight;
  vec3_t axis[3];
  int32_t scaledAxes;
  vec3_t origin;
  int32_t frame;
  vec3_t previousOrigin;
  int32_t previousFrame;
  float backLerp;
  int32_t skinNumber;
  assetHandle_t customSkin;
  assetHandle_t customShader;
  byte shaderColor[4];
  float shaderTexCoord[2];
  float shaderTime;
  float radius;
  float rotation;
};
static_assert(sizeof(refEntity_t) == 140);
static_assert(offsetof(refEntity_t, renderFlags) == 4);
static_assert(offsetof(refEntity_t, model) == 8);
static_assert(offsetof(refEntity_t, lightOrigin) == 12);
static_assert(offsetof(refEntity_t, shadowHeight) == 24);
static_assert(offsetof(refEntity_t, axis) == 28);
static_assert(offsetof(refEntity_t, scaledAxes) == 64);
static_assert(offsetof(refEntity_t, origin) == 68);
static_assert(offsetof(refEntity_t, frame) == 80);
static_assert(offsetof(refEntity_t, previousOrigin) == 84);
static_assert(offsetof(refEntity_t, previousFrame) == 96);
static_assert(offsetof(refEntity_t, backLerp) == 100);
static_assert(offsetof(refEntity_t, skinNumber) == 104);
static_assert(offsetof(refEntity_t, customSkin) == 108);
static_assert(offsetof(refEntity_t, customShader) == 112);
static_assert(offsetof(refEntity_t, shaderColor) == 116);
static_assert(offsetof(refEntity_t, shaderTexCoord) == 120);
static_assert(offsetof(refEntity_t, shaderTime) == 128);
static_assert(offsetof(refEntity_t, radius) == 132);
static_assert(offsetof(refEntity_t, rotation) == 136);

// One view of a scene.
struct sceneView_t {
  int32_t x, y, width, height;  // window pixels, y from the top
  float fovX, fovY;
  vec3_t viewOrigin;
  vec3_t viewAxis[3];
  int32_t time;
  int32_t sceneFlags;
  byte areaMask[32];
  char text[8][32];
};
static_assert(sizeof(sceneView_t) == 368);
static_assert(offsetof(sceneView_t, fovX) == 16);
static_assert(offsetof(sceneView_t, viewOrigin) == 24);
static_assert(offsetof(sceneView_t, viewAxis) == 36);
static_assert(offsetof(sceneView_t, time) == 72);
static_assert(offsetof(sceneView_t, sceneFlags) == 76);
static_assert(offsetof(sceneView_t, areaMask) == 80);
static_assert(offsetof(sceneView_t, text) == 112);

// One polygon vertex.
struct polyVert_t {
  vec3_t xyz;
  float st[2];
  byte modulate[4];
};
static_assert(sizeof(polyVert_t) == 24);

static_assert(offsetof(polyVert_t, st) == 12);
static_assert(offsetof(polyVert_t, modulate) == 20);

// One glyph of a font: its metrics, its rectangle in the glyph image and the
// shader that holds the image.
struct glyphMetrics_t {
  int32_t height;
  int32_t top;
  int32_t bottom;
  int32_t pitch;
  int32_t xSkip;  // horizontal advance
  int32_t imageWidth;
  int32_t imageHeight;
  float s, t, s2, t2;
  assetHandle_t glyph;  // the shader handle, written when the font loads
  char shaderName[32];
};
static_assert(sizeof(glyphMetrics_t) == 80);
static_assert(offsetof(glyphMetrics_t, s) == 28);
static_assert(offsetof(glyphMetrics_t, glyph) == 44);
static_assert(offsetof(glyphMetrics_t, shaderName) == 48);

inline constexpr int GLYPHS_PER_FONT = 256;

// A font: the layout of its data file and of the module's copy.
struct fontMetrics_t {
  glyphMetrics_t glyphs[GLYPHS_PER_FONT];
  float glyphScale;
  char name[MAX_QPATH];
};
static_assert(sizeof(fontMetrics_t) == MODULE_FONT_RECORD_SIZE);
static_assert(offsetof(fontMetrics_t, glyphScale) == 20480);
static_assert(offsetof(fontMetrics_t, name) == 20484);

// One decal fragment: a run of points in the caller's point buffer.
struct markFragment_t {
  int32_t firstPoint;
  int32_t numPoints;
};
static_assert(sizeof(markFragment_t) == 8);

// A model tag: a position and three axes.
struct orientation_t {
  vec3_t origin;
  vec3_t axis[3];
};
static_assert(sizeof(orientation_t) == 48);
static_assert(offsetof(orientation_t, axis) == 12);
