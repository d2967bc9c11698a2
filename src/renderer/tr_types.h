// Records the renderer shares with the client and the game modules.
#pragma once

#include <cstddef>
#include <cstdint>

// The graphics configuration: filled by the window set-up and the renderer,
// copied byte for byte into module memory, so its layout is fixed.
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
static_assert(offsetof(gfxConfig_t, maxTextureSize) == 11264);
static_assert(offsetof(gfxConfig_t, hardwareType) == 11288);
static_assert(offsetof(gfxConfig_t, windowAspect) == 11312);

inline constexpr int GFX_HARDWARE_SMALL_TEXTURES = 3;
