// Records the renderer shares with the client and the game modules. Their
// layouts are copied byte for byte into module memory, so they are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mathlib.h"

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
static_assert(offsetof(refEntity_t, axis) == 28);
static_assert(offsetof(refEntity_t, customSkin) == 108);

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
static_assert(offsetof(sceneView_t, time) == 72);
static_assert(offsetof(sceneView_t, areaMask) == 80);

// One polygon vertex.
struct polyVert_t {
  vec3_t xyz;
  float st[2];
  byte modulate[4];
};
static_assert(sizeof(polyVert_t) == 24);

// Records the renderer issues define in full; the tables pass them by address.
struct fontMetrics_t;
struct markFragment_t;
struct orientation_t;
