// The map colour shift and the lightmap images: single 128 x 128 images,
// or tiles with two-texel borders packed into atlases.
#include <cstdio>
#include <cstring>

#include "renderer/tr_image.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

lightmapAtlasLayout_t lightmapLayout;

namespace {

constexpr int LIGHTMAP_BYTES = LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3;
constexpr int TILE = LIGHTMAP_TILE_SIZE;
constexpr int SINGLE_FLAGS = 0xf4, ATLAS_FLAGS = 0xf8;

int PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

byte *TexelOf(byte *tile, int column, int row) { return tile + (row * TILE + column) * 4; }

void Average(byte *out, const byte *a, const byte *b) {
  for (int c = 0; c < 4; c++) out[c] = (byte)((a[c] + b[c]) >> 1);
}

// One ring of the border: the rows and columns at distance `ring` from the
// edge copy their inner neighbours, the corners average theirs.
void BorderRing(byte *tile, int ring) {
  int near = ring, far = TILE - 1 - ring;
  for (int i = ring + 1; i < far; i++) {
    memcpy(TexelOf(tile, i, near), TexelOf(tile, i, near + 1), 4);
    memcpy(TexelOf(tile, i, far), TexelOf(tile, i, far - 1), 4);
    memcpy(TexelOf(tile, near, i), TexelOf(tile, near + 1, i), 4);
    memcpy(TexelOf(tile, far, i), TexelOf(tile, far - 1, i), 4);
  }
  Average(TexelOf(tile, near, near), TexelOf(tile, near + 1, near), TexelOf(tile, near, near + 1));
  Average(TexelOf(tile, far, near), TexelOf(tile, far - 1, near), TexelOf(tile, far, near + 1));
  Average(TexelOf(tile, near, far), TexelOf(tile, near + 1, far), TexelOf(tile, near, far - 1));
  Average(TexelOf(tile, far, far), TexelOf(tile, far - 1, far), TexelOf(tile, far, far - 1));
}

// The atlas sides grow, the width first, until the tiles hold every
// lightmap or a side reaches the driver's limit.
void AtlasLayout(int count, lightmapAtlasLayout_t *layout) {
  *layout = {256, 256, 1, 1, 1};
  if (glConfig.maxTextureSize > 256) {
    for (;;) {
      if (layout->tilesPerRow * layout->tilesPerColumn >= count) break;
      layout->atlasWidth = PowerOfTwoAtLeast(layout->atlasWidth + TILE);
      layout->tilesPerRow = layout->atlasWidth / TILE;
      if (layout->tilesPerRow * layout->tilesPerColumn >= count) break;
      layout->atlasHeight = PowerOfTwoAtLeast(layout->atlasHeight + TILE);
      layout->tilesPerColumn = layout->atlasHeight / TILE;
      if (layout->atlasWidth >= glConfig.maxTextureSize) break;
    }
  }
  layout->tilesPerAtlas = layout->tilesPerRow * layout->tilesPerColumn;
}

void LoadSingles(const byte *lump, int count, byte *buffer) {
  // A lump of one lightmap gives two images; the second repeats the first.
  tr.numLightmaps = count == 1 ? 2 : count;
  tr.lightmaps = (image_t **)ri.Hunk_Alloc(tr.numLightmaps * (int)sizeof(image_t *), HUNK_LOW);
  for (int i = 0; i < tr.numLightmaps; i++) {
    R_ConvertLightmap(buffer, lump + (size_t)(i < count ? i : 0) * LIGHTMAP_BYTES);
    char name[32];
    snprintf(name, sizeof(name), "*lightmap%d", i);
    tr.lightmaps[i] =
        R_CreateImage(name, nullptr, buffer, LIGHTMAP_SIZE, LIGHTMAP_SIZE, SINGLE_FLAGS);
  }
}

// Clears an atlas to black, a band of rows at a time, before its tiles go
// in, so that no texel is left undefined.
void ClearAtlas(image_t *atlas, const lightmapAtlasLayout_t &layout) {
  constexpr int BAND = 64;
  int bandBytes = layout.atlasWidth * 4 * BAND;
  auto *band = (byte *)ri.Hunk_AllocateTempMemory(bandBytes);
  memset(band, 0, bandBytes);
  for (int y = 0; y < layout.atlasHeight; y += BAND) {
    int rows = layout.atlasHeight - y < BAND ? layout.atlasHeight - y : BAND;
    R_ReplaceImagePixels(band, 0, y, layout.atlasWidth, rows, atlas);
  }
  ri.Hunk_FreeTempMemory(band);
}

void LoadAtlases(const byte *lump, int count, byte *buffer) {
  lightmapAtlasLayout_t &layout = lightmapLayout;
  AtlasLayout(count, &layout);
  tr.lightmapScale[0] = (float)(128.0 / layout.atlasWidth);
  tr.lightmapScale[1] = (float)(128.0 / layout.atlasHeight);
  tr.numLightmaps = (count + layout.tilesPerAtlas - 1) / layout.tilesPerAtlas;
  tr.lightmaps = (image_t **)ri.Hunk_Alloc(tr.numLightmaps * (int)sizeof(image_t *), HUNK_LOW);
  int next = 0;
  for (int a = 0; a < tr.numLightmaps; a++) {
    char name[32];
    snprintf(name, sizeof(name), "*mergedLightmap%d", a);
    image_t *atlas =
        R_CreateImage(name, nullptr, nullptr, layout.atlasWidth, layout.atlasHeight, ATLAS_FLAGS);
    tr.lightmaps[a] = atlas;
    ClearAtlas(atlas, layout);
    for (int y = 0; y < layout.tilesPerColumn && next < count; y++) {
      for (int x = 0; x < layout.tilesPerRow && next < count; x++, next++) {
        R_ConvertLightmap(buffer, lump + (size_t)next * LIGHTMAP_BYTES);
        R_ReplaceImagePixels(buffer, x * TILE, y * TILE, TILE, TILE, atlas);
      }
    }
    ri.RendererPrint(PRINT_DEVELOPER, "lightmaps[%i]=%i\n", a, (int)atlas->texnum);
  }
}

}  // namespace

void R_ShiftMapColour(const byte *in, byte *out) {
  // A setting below the overbright bits in use shifts nothing.
  int shift = r_mapOverBrightBits->integer - tr.overbrightBits;
  if (shift < 0) shift = 0;
  int rgb[3] = {in[0] << shift, in[1] << shift, in[2] << shift};
  int largest = rgb[0] > rgb[1] ? rgb[0] : rgb[1];
  if (rgb[2] > largest) largest = rgb[2];
  if (largest > 255) {
    for (int &c : rgb) c = c * 255 / largest;
  }
  if (r_mapGreyScale->integer) {
    int lum = (int)(0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]);
    rgb[0] = rgb[1] = rgb[2] = lum;
  } else if (r_mapGreyScale->value != 0) {
    float s = r_mapGreyScale->value < 0 ? -r_mapGreyScale->value : r_mapGreyScale->value;
    float lum = (0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2]) * s;
    for (int &c : rgb) c = (int)(c * (1 - s) + lum);
  }
  byte alpha = in[3];
  for (int c = 0; c < 3; c++) out[c] = (byte)rgb[c];
  out[3] = alpha;
}

void R_ConvertLightmap(byte *out, const byte *lightmap) {
  bool tiled = r_mergeLightmaps->integer != 0;
  for (int row = 0; row < LIGHTMAP_SIZE; row++) {
    for (int column = 0; column < LIGHTMAP_SIZE; column++) {
      const byte *in = lightmap + (row * LIGHTMAP_SIZE + column) * 3;
      byte *texel =
          tiled ? TexelOf(out, column + 2, row + 2) : out + (row * LIGHTMAP_SIZE + column) * 4;
      // The file has no alpha: the texel is opaque.
      byte colour[4] = {in[0], in[1], in[2], 255};
      R_ShiftMapColour(colour, texel);
    }
  }
  if (!tiled) return;
  BorderRing(out, 1);
  BorderRing(out, 0);
}

void R_LoadLightmapImages(const byte *lump, int length) {
  tr.numLightmaps = 0;
  tr.lightmaps = nullptr;
  tr.lightmapScale[0] = tr.lightmapScale[1] = 1;
  lightmapLayout = {LIGHTMAP_SIZE, LIGHTMAP_SIZE, 1, 1, 1};
  int count = length / LIGHTMAP_BYTES;
  if (r_vertexLight->integer || glConfig.hardwareType == HARDWARE_VERTEX_APPROXIMATION || !count)
    return;
  // One conversion buffer for every lightmap.
  auto *buffer = (byte *)ri.Hunk_AllocateTempMemory(TILE * TILE * 4);
  if (r_mergeLightmaps->integer) {
    LoadAtlases(lump, count, buffer);
  } else {
    LoadSingles(lump, count, buffer);
  }
  ri.Hunk_FreeTempMemory(buffer);
}
