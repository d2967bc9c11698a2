// The loaded world map: its record, the loader's steps and the lightmap
// images. Renderer-private.
#pragma once

#include <cstdint>
#include <cstring>

#include "collision/cm_abi.h"
#include "core/types.h"
#include "renderer/tr_local.h"

struct image_t;
struct shaderRecord_t;

// ---- The world's drawable records (the first word of each is its kind) ----

inline constexpr int MAX_FACE_POINTS = 64;
inline constexpr int MAX_WORLD_FOGS = 31;  // the sort key's fog field holds 5 bits
// Deeper node trees are refused, as the collision model refuses them, so
// that walks may keep their pending nodes in fixed arrays.
inline constexpr int MAX_WORLD_TREE_DEPTH = 1024;

// One file surface: its shader, fog and drawable record.
struct worldSurface_t {
  int32_t viewStamp;  // the view or decal query that last took it
  shaderRecord_t *shader;
  int32_t fogIndex;        // into the world's fogs; 0 no fog
  surfaceKind_t *surface;  // the kind word of the record below
  // Kept per frame by the world walk.
  int32_t visibleStamp;
  int32_t lightStamp;
};

// A planar face; its points and then its indexes follow the record.
struct faceSurface_t {
  surfaceKind_t kind;  // SF_FACE
  plane_t plane;
  int32_t dlightBits;
  int32_t vboItem;
  vec4_t *normals;  // pointCount normals, or NULL when none were computed
  int32_t pointCount;
  int32_t indexCount;
  int32_t indexOffset;  // bytes from the record's start to its indexes
};

inline constexpr int FACE_POINT_FLOATS = 8;  // position, st, lightmap st, colour bytes

inline float (*FacePoints(faceSurface_t *face))[FACE_POINT_FLOATS] {
  return (float(*)[FACE_POINT_FLOATS])(face + 1);
}
inline int32_t *FaceIndexes(faceSurface_t *face) {
  return (int32_t *)((byte *)face + face->indexOffset);
}

// A triangle soup; its vertices and then its indexes follow the record.
struct triangleSurface_t {
  surfaceKind_t kind;  // SF_TRIANGLES
  int32_t dlightBits;
  int32_t vboItem;
  vec3_t bounds[2];
  int32_t indexCount;
  int32_t *indexes;
  int32_t vertexCount;
  mapDrawVert_t *verts;
};

struct flareSurface_t {
  surfaceKind_t kind;  // SF_FLARE
  vec3_t origin;
  vec3_t normal;
  vec3_t colour;
};

inline constexpr int MAX_GRID_SIZE = 65;  // points a side of a tessellated patch

// A tessellated patch; width x height vertices follow the record, row
// after row. Built in zone memory, moved to the hunk at the end of the
// load.
struct gridSurface_t {
  surfaceKind_t kind;  // SF_GRID
  int32_t dlightBits;
  vec3_t bounds[2];
  vec3_t center;
  float radius;
  // Grids of exactly equal LOD spheres form one LOD group.
  vec3_t lodCenter;
  float lodRadius;
  int32_t lodShared;      // 2 once its group's errors were shared
  int32_t stitchVisited;  // 1 once a stitching sweep started from it
  int32_t vboItem, vboIndexCount, vboVertexCount;
  int32_t width, height;
  float *columnErrors;  // width entries: 1 / deviation, or 999 for a straight column
  float *rowErrors;     // height entries
};

inline mapDrawVert_t *GridVerts(gridSurface_t *grid) { return (mapDrawVert_t *)(grid + 1); }

// Nodes and leafs share one record; a leaf has contents 0, a node -1.
struct worldNode_t {
  int32_t contents;
  int32_t visStamp;  // of the world walk
  vec3_t bounds[2];
  worldNode_t *parent;  // NULL for the root
  // Nodes only.
  plane_t *plane;
  worldNode_t *children[2];
  // Leafs only.
  int32_t cluster;
  int32_t area;
  worldSurface_t **firstSurface;
  int32_t numSurfaces;
};

// A brush model of the map; submodel 0 is the world.
struct worldSubmodel_t {
  vec3_t bounds[2];
  worldSurface_t *firstSurface;
  int32_t numSurfaces;
};

// One fog volume; entry 0 of the world's fogs stands for no fog.
struct worldFog_t {
  int32_t brushNumber;
  vec3_t bounds[2];
  byte colour[4];
  float colourFloat[4];
  float depthScale;
  fogParms_t parms;  // as the fog's shader gives them
  int32_t hasSidePlane;
  float sidePlane[4];  // the visible side's normal and distance, facing into the fog
};

inline constexpr int LIGHTMAP_SIZE = 128;       // texels a side in the file
inline constexpr int LIGHTMAP_TILE_SIZE = 132;  // with the two-texel border

// How lightmaps are packed into atlas images.
struct lightmapAtlasLayout_t {
  int32_t atlasWidth, atlasHeight;  // texels
  int32_t tilesPerRow, tilesPerColumn, tilesPerAtlas;
};

// The drawing data of the current map; every array lives in the low hunk.
struct worldData_t {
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
  worldSurface_t *surfaces;
  int32_t leafSurfaceCount;
  worldSurface_t **leafSurfaces;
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

extern worldData_t worldData;

// ---- Loading (tr_world.cpp and the steps) ----

// A refusal of the load: frees the map file, then raises the drop error.
[[noreturn]] void R_WorldLoadError(const char *fmt, ...) XORM_PRINTF(1, 2);
// The lump's data and its count of records of recordSize bytes; a length
// that is not a multiple is "%s(): funny lump size in %s" with the step.
const byte *R_WorldLump(const mapLump_t &lump, int recordSize, const char *step, int32_t *count);

// Record `index` of a lump, copied out (lumps need not be aligned).
template <typename T>
T R_LumpRecord(const byte *lump, int64_t index) {
  T record;
  memcpy(&record, lump + index * (int64_t)sizeof(T), sizeof(T));
  return record;
}
// first .. first + count - 1 lies inside 0 .. total - 1 (in 64 bits).
inline bool R_RangeFits(int64_t first, int64_t count, int64_t total) {
  return first >= 0 && count >= 0 && first + count <= total;
}
inline void R_Cross(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}
// The map shader record's name, terminated even when the file fills all 64.
void R_MapShaderName(const char (&in)[64], char (&out)[65]);

inline constexpr int HARDWARE_VERTEX_APPROXIMATION = 4;  // gfxConfig_t hardwareType

void R_LoadPlanes(const mapLump_t &lump);
void R_LoadFogs(const mapLump_t &fogs, const mapLump_t &brushes, const mapLump_t &sides);
void R_LoadSurfaces(const mapLump_t &surfaces, const mapLump_t &verts, const mapLump_t &indexes);
void R_LoadMarksurfaces(const mapLump_t &lump);
void R_LoadNodesAndLeafs(const mapLump_t &nodes, const mapLump_t &leafs);
void R_LoadSubmodels(const mapLump_t &lump);
void R_LoadClusterVisibility(const mapLump_t &lump);
void R_BuildLightGrid(const mapLump_t &lump);
// Builds the static vertex and index buffers of the world's surfaces.
void R_BuildWorldVBO(worldSurface_t *surfaces, int count);

// ---- Curved surfaces (tr_curve.cpp) ----

// width x height control points, row after row (each side odd, 3 to 65)
// -> a grid in zone memory whose spans deviate from the curve by at most
// r_subdivisions, never taller than wide.
gridSurface_t *R_TessellatePatch(int width, int height, const mapDrawVert_t *points);
void R_FreeGridSurface(gridSurface_t *grid);
// A grid with a column (row) inserted before `column` (`row`): the average
// of its neighbours, the point at the given row (column); NULL and no
// change when the grid already has 65. The old grid is freed.
gridSurface_t *R_GridAddColumn(gridSurface_t *grid, int column, int row, const vec3_t point,
                               float lodError);
gridSurface_t *R_GridAddRow(gridSurface_t *grid, int row, int column, const vec3_t point,
                            float lodError);
// Over the world's surfaces, after the last one was parsed: rows and
// columns inserted where grids of one LOD group share an edge; LOD errors
// shared along such edges; the grids moved to the hunk.
void R_StitchPatchCracks();
void R_ShareGridLodErrors();
void R_MoveGridsToHunk();
// Frees the zone grids of a load that is refused before they moved.
void R_FreeZoneGrids();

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
