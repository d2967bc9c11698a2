// The loaded world map: its record, the loader's steps and the lightmap
// images. Renderer-private.
#pragma once

#include <cstdint>

#include "collision/cm_abi.h"
#include "core/types.h"

struct image_t;
struct worldNode_t;
struct worldSurfaceRef_t;
struct worldSubmodel_t;

// One fog volume; entry 0 of the world's fogs stands for no fog.
struct worldFog_t {
  vec3_t mins, maxs;
  byte colour[4];
  float programColour[4];  // for program-based fog
  float coordinateScale;
  int32_t hasSurface;
  float surface[4];  // plane normal and distance
};

inline constexpr int LIGHTMAP_SIZE = 128;       // texels a side in the file
inline constexpr int LIGHTMAP_TILE_SIZE = 132;  // with the two-texel border

// How lightmaps are packed into atlas images.
struct lightmapAtlasLayout_t {
  int32_t atlasWidth, atlasHeight;  // texels
  int32_t tilesPerRow, tilesPerColumn, tilesPerAtlas;
};

// The drawing data of the current map; every array lives in the low hunk.
struct rendererWorld_t {
  char name[64];      // the path as given
  char baseName[64];  // the file name without directories and extension
  int32_t hunkBytes;  // low hunk taken by the load
  int32_t numShaders;
  mapShader_t *shaders;
  worldSubmodel_t *submodels;
  int32_t numPlanes;
  plane_t *planes;
  int32_t numNodes, numInnerNodes;  // nodes and leafs; nodes alone
  worldNode_t *nodes;               // nodes first, leafs after them
  int32_t numSurfaces;
  worldSurfaceRef_t *surfaces;
  int32_t leafSurfaceCount;
  worldSurfaceRef_t **leafSurfaces;
  int32_t numFogs;  // the file's fogs and entry 0, no fog
  worldFog_t *fogs;
  vec3_t gridOrigin, gridCellSize, gridInverseCellSize;
  int32_t gridCounts[3];
  byte *gridSamples;  // 8 bytes a grid point, or NULL
  int32_t clusterCount, rowBytes;
  const byte *vis;  // the visibility rows, or NULL
  byte *allVisibleRow;
  char *entityText;
  const char *entityCursor;  // where RE_NextEntityToken goes on
};

extern rendererWorld_t worldData;

// ---- Loading (tr_world.cpp and the steps) ----

// A refusal of the load: frees the map file, then raises the drop error.
[[noreturn]] void R_WorldLoadError(const char *fmt, ...) XORM_PRINTF(1, 2);
// The lump's data and its count of records of recordSize bytes; a length
// that is not a multiple is "%s(): funny lump size in %s" with the step.
const byte *R_WorldLump(const mapLump_t &lump, int recordSize, const char *step, int32_t *count);

void R_LoadPlanes(const mapLump_t &lump);
void R_LoadFogs(const mapLump_t &fogs, const mapLump_t &brushes, const mapLump_t &sides);
void R_LoadSurfaces(const mapLump_t &surfaces, const mapLump_t &verts, const mapLump_t &indexes);
void R_LoadMarksurfaces(const mapLump_t &lump);
void R_LoadNodesAndLeafs(const mapLump_t &nodes, const mapLump_t &leafs);
void R_LoadSubmodels(const mapLump_t &lump);
void R_LoadVisibility(const mapLump_t &lump);
void R_LoadLightGrid(const mapLump_t &lump);
// Builds the static vertex and index buffers of the world's surfaces.
void R_BuildWorldVBO(worldSurfaceRef_t *surfaces, int count);

// ---- Lightmaps (tr_world_lightmaps.cpp) ----

// The atlas layout of the current map (one tile of 128 without merging).
extern lightmapAtlasLayout_t lightmapLayout;

// Turns the lightmap lump into images: one per lightmap, or atlases of
// bordered tiles with r_mergeLightmaps; sets the count, the images, the
// coordinate scale and the layout in the renderer's state.
void R_LoadLightmapImages(const byte *lump, int length);
// One file lightmap (128 x 128 RGB) into RGBA: a 128 x 128 picture, or
// with r_mergeLightmaps a 132 x 132 tile with its two border rings.
void R_ConvertLightmap(byte *out, const byte *lightmap);
