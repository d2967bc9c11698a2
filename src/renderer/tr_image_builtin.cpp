// The start of the image registry and its built-in images, the fog
// density, and the rebuild of the gamma and intensity tables.
#include <cctype>
#include <cstring>

#include "renderer/tr_image.h"
#include "renderer/tr_local.h"

namespace {

// Creates the images the renderer needs before any file is asked for, and keeps the light tables
// in step with the settings. R_InitImages runs the steps in a fixed order: empty hash chains,
// filter modes, gamma tables, then the images, since creating an image reads all of the former.
// The pictures are drawn into temporary buffers and registered through R_CreateImage under names
// starting with '*'. R_RebuildGammaTables can also run by itself, but it does not touch textures
// already uploaded.
constexpr int DEFAULT_SIZE = 16;
constexpr int FOG_S = 256, FOG_T = 32;

// The identity ramp, loaded into the hardware while framebuffers do the
// gamma work.
struct identityRamp_t {
  byte ramp[256];
  // The array is zeroed first because a constexpr constructor may have to initialise every member
  // before its body runs.
  constexpr identityRamp_t() : ramp() {
    for (int i = 0; i < 256; i++) ramp[i] = (byte)i;
  }
};
constexpr identityRamp_t kIdentityRamp;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The cast keeps a negative char out of tolower, which is undefined for such values.
  c = (char)tolower((unsigned char)c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// "#rgb" or "#rrggbb" in either case; false for anything else.
bool ParseColour(const char *text, byte rgb[3]) {
  // For an empty text this wraps to the largest size_t, but the missing '#' rejects it on the next
  // line.
  size_t digits = strlen(text) - 1;
  if (text[0] != '#' || (digits != 3 && digits != 6)) return false;
  for (size_t i = 1; i <= digits; i++)
    if (HexDigit(text[i]) < 0) return false;
  for (int c = 0; c < 3; c++) {
    // A single digit is doubled by the factor 17, so "#f80" and "#ff8800" both give 255, 136, 0.
    rgb[c] = digits == 3 ? (byte)(HexDigit(text[1 + c]) * 17)
                         : (byte)(HexDigit(text[1 + 2 * c]) * 16 + HexDigit(text[2 + 2 * c]));
  }
  return true;
}

// Tries the setting as a colour, then as an image name, and falls back to a drawn pattern, so a
// mistyped setting still yields an image. An image found by name stays registered under that name
// and no "*default" entry is made.
image_t *DefaultImage() {
  byte pixels[DEFAULT_SIZE][DEFAULT_SIZE][4];
  byte rgb[3];
  const char *setting = r_defaultImage->string;
  if (ParseColour(setting, rgb)) {
    for (auto &row : pixels)
      for (auto &p : row) p[0] = rgb[0], p[1] = rgb[1], p[2] = rgb[2], p[3] = 255;
    return R_CreateImage("*default", nullptr, &pixels[0][0][0], DEFAULT_SIZE, DEFAULT_SIZE,
                         IMGFLAG_MIPMAP);
  }
  if (setting[0]) {
    if (image_t *image = R_FindImageFile(setting, IMGFLAG_MIPMAP | IMGFLAG_PICMIP)) return image;
  }
  // The pattern: dark grey inside a white border.
  memset(pixels, 32, sizeof(pixels));
  // The fill of 32 also covers the alpha of the inner texels, so InternalFormat picks an RGBA
  // format for this pattern.
  for (int i = 0; i < DEFAULT_SIZE; i++) {
    memset(pixels[0][i], 255, 4);
    memset(pixels[DEFAULT_SIZE - 1][i], 255, 4);
    memset(pixels[i][0], 255, 4);
    memset(pixels[i][DEFAULT_SIZE - 1], 255, 4);
  }
  return R_CreateImage("*default", nullptr, &pixels[0][0][0], DEFAULT_SIZE, DEFAULT_SIZE,
                       IMGFLAG_MIPMAP);
}

image_t *UniformImage(const char *name, byte grey) {
  byte pixels[8][8][4];
  for (auto &row : pixels)
    for (auto &p : row) p[0] = p[1] = p[2] = grey, p[3] = 255;
  // With no mip flag R_UploadImage skips LightScale, so the grey value reaches GL unchanged by the
  // intensity and gamma tables.
  return R_CreateImage(name, nullptr, &pixels[0][0][0], 8, 8, 0);
}

image_t *DlightImage() {
  byte pixels[DEFAULT_SIZE][DEFAULT_SIZE][4];
  for (int y = 0; y < DEFAULT_SIZE; y++) {
    for (int x = 0; x < DEFAULT_SIZE; x++) {
      // The centre lies between texels, so d is at least 0.5 and the division below never meets
      // zero.
      float d = (7.5f - x) * (7.5f - x) + (7.5f - y) * (7.5f - y);
      int b = (int)(4000 / d);
      // Values under 75 drop to 0, which blackens the whole outer ring: its brightest texel has d
      // = 56.5 and b = 70. Edge clamping then adds no light outside the picture.
      b = b > 255 ? 255 : b < 75 ? 0 : b;
      pixels[y][x][0] = pixels[y][x][1] = pixels[y][x][2] = (byte)b;
      pixels[y][x][3] = 255;
    }
  }
  return R_CreateImage("*dlight", nullptr, &pixels[0][0][0], DEFAULT_SIZE, DEFAULT_SIZE,
                       IMGFLAG_CLAMPTOEDGE);
}

image_t *FogImage() {
  auto *pixels = (byte *)ri.Hunk_AllocateTempMemory(FOG_S * FOG_T * 4);
  for (int y = 0; y < FOG_T; y++) {
    for (int x = 0; x < FOG_S; x++) {
      byte *p = pixels + (y * FOG_S + x) * 4;
      p[0] = p[1] = p[2] = 255;
      // Sampling at texel centres matches the half-texel shift in R_FogFactor: column 0 gives s =
      // 1/512, which becomes exactly 0.
      p[3] = (byte)(255 * R_FogFactor((x + 0.5f) / FOG_S, (y + 0.5f) / FOG_T));
    }
  }
  image_t *image = R_CreateImage("*fog", nullptr, pixels, FOG_S, FOG_T, IMGFLAG_CLAMPTOEDGE);
  ri.Hunk_FreeTempMemory(pixels);
  return image;
}

}  // namespace

float R_FogFactor(float s, float t) {
  s -= 1.0f / 512;
  if (s < 0 || t < 1.0f / 32) return 0;
  // Between the first and last of 32 rows the density grows linearly with t; at t = 16/32 s is
  // halved.
  if (t < 31.0f / 32) s *= (t - 1.0f / 32) / (30.0f / 32);
  // Full density is reached an eighth of the way across, at column 32 of the fog image; the clamp
  // keeps the table index at 255 or less.
  s *= 8;
  if (s > 1) s = 1;
  return rendererFogTable[(int)(s * 255)];
}

void R_RebuildGammaTables() {
  int hardwareGamma = glConfig.deviceSupportsGamma;
  tr.overbrightBits =
      R_OverbrightBitsFor(r_overBrightBits->integer, hardwareGamma, tr.framebuffersInUse,
                          glConfig.isFullscreen, glConfig.colorBits);
  // Undoes the left shift in the gamma table: one overbright bit gives 0.5 and a byte of 127, two
  // give 0.25 and 63.
  tr.identityLight = 1.0f / (float)(1 << tr.overbrightBits);
  tr.identityLightByte = (int)(255 * tr.identityLight);
  R_BuildGammaTable(r_gamma->value, tr.overbrightBits, tr.gammaTable);
  R_BuildIntensityTable(r_intensity->value, tr.intensityTable);
  if (hardwareGamma) {
    const byte *ramp = tr.framebuffersInUse ? kIdentityRamp.ramp : tr.gammaTable;
    ri.GLimp_SetGammaRamp(ramp, ramp, ramp);
  }
}

void R_InitImages() {
  memset(tr.imageHash, 0, sizeof(tr.imageHash));
  // Zero means no mode has been set yet; a mode chosen earlier by R_SetTextureMode is kept.
  if (!tr.textureMinFilter) {
    tr.textureMinFilter = GL_LINEAR_MIPMAP_NEAREST;
    tr.textureMagFilter = GL_LINEAR;
  }
  R_RebuildGammaTables();
  tr.defaultImage = DefaultImage();
  tr.whiteImage = UniformImage("*white", 255);
  // The result is not stored, as the registry makes this image available by name.
  UniformImage("*identityLight", (byte)tr.identityLightByte);
  tr.dlightImage = DlightImage();
  tr.fogImage = FogImage();
}
