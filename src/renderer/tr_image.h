// The image manager: image records, their registry, uploads as GL
// textures, the built-in images, and the gamma and intensity tables.
// Renderer-private; the rest of the renderer reaches images through it.
#pragma once

#include <cstdint>

#include "core/types.h"

struct image_t;

// ---- The registry and uploads (tr_image.cpp) ----

// The image of that name, loading it on first use: the name as given, then
// without its extension among the registered ones, then the files of the
// name with each reader's extension. NULL when no file gives pixels.
image_t *R_FindImageFile(const char *name, int flags);
// Prepares pixels (RGBA, width x height; NULL: storage only) and uploads
// them into the bound texture: a new level 0 and its mip levels, or with
// update set the region at (x, y) of the existing texture.
void R_UploadImage(const byte *pixels, int x, int y, int width, int height, image_t *image,
                   int update);
// Binds the image and replaces the region at (x, y) with the pixels.
void R_ReplaceImagePixels(const byte *pixels, int x, int y, int width, int height, image_t *image);
// The fog density at texture coordinates (s, t), from the fog table.
float R_FogFactor(float s, float t);
// The map colour shift of one RGBA colour (in and out may be the same):
// r_mapOverBrightBits less the overbright bits in use (none when below),
// the largest channel kept at 255 with the hue, then r_mapGreyScale; the
// fourth byte is copied.
void R_ShiftMapColour(const byte *in, byte *out);

// ---- Preparing pixels for an upload (tr_image_process.cpp) ----

// The settings that decide an upload's size.
struct uploadRules_t {
  int roundDown;       // r_roundImagesDown
  int maxTextureSize;  // the driver's limit; 0 or less: none
  int picmip;          // the quality shift when it applies, else 0
};

// The size (and the position of an updated region) a texture gets.
struct uploadSize_t {
  int width, height, x, y;
};

// Power-of-two rounding (unless keepSize), up or, with roundDown, down;
// then both sides halved while either exceeds the limit. No side goes
// below 1.
uploadSize_t R_UploadSize(int width, int height, int x, int y, bool keepSize,
                          const uploadRules_t &rules);
// The quality reduction of images that allow it; every side stays at
// least 1.
void R_PicmipSize(uploadSize_t *size, bool picmipAllowed, const uploadRules_t &rules);
// Resamples RGBA pixels to the target size with four samples a pixel; a
// target wider than 2048 is a drop error.
void R_ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth,
                       int outHeight);
// Halves the picture in place by 2 x 2 averages (pairs for a single row or
// column; 1 x 1 stays).
void R_MipMapSimple(byte *pixels, int width, int height);
// The wider filter: a weighted 4 x 4 neighbourhood around each 2 x 2
// block, wrapping at the edges, into out ((width / 2) x (height / 2)
// pixels, not overlapping in). Both sides must be powers of two, at least 2.
void R_MipMapWide(const byte *in, int width, int height, byte *out);
// Blends a mip level with the tint of its level number (red, yellow,
// green, cyan, blue, magenta).
void R_TintMipLevel(byte *pixels, int count, int level);
// Maps red, green and blue of count pixels through the intensity table and
// then the gamma table; either may be NULL.
void R_LightScalePixels(byte *pixels, int count, const byte *intensity, const byte *gamma);

// ---- Gamma and intensity (tr_gamma.cpp) ----

// The overbright shift (0 to 2) the setting r_overBrightBits gets: none
// without hardware gamma or framebuffers, none in a window without
// framebuffers unless the setting is negative, at most 2 with more than 16
// colour bits and 1 below.
int R_OverbrightBitsFor(int requested, int hardwareGamma, int framebuffers, int fullscreen,
                        int colorBits);
// Entry i: i raised to 1 / gamma (i itself for exactly 1), shifted left by
// bits and clamped to 255.
void R_BuildGammaTable(float gamma, int bits, byte table[256]);
// Entry i: i x intensity, at most 255.
void R_BuildIntensityTable(float intensity, byte table[256]);
