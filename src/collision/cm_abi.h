// Records with a fixed layout: the trace result that game modules receive,
// and the world map file as the collision model and the renderer read it.
// All file numbers are little-endian 32-bit integers and IEEE floats.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/mathlib.h"

// A clip model: 0 .. count-1 the map's inline models (0 is the world),
// CLIP_TEMP_CAPSULE and CLIP_TEMP_BOX the temporary model.
using clipHandle_t = int32_t;
inline constexpr clipHandle_t CLIP_TEMP_CAPSULE = 254;
inline constexpr clipHandle_t CLIP_TEMP_BOX = 255;
inline constexpr int MAX_CLIP_HANDLES = 256;

inline constexpr int CONTENTS_SOLID = 0x1;
inline constexpr int CONTENTS_BODY = 0x2000000;  // the temporary box, spheres and cylinders

// The result of a trace, handed to game modules in this layout.
struct trace_t {
  int32_t allSolid;    // the whole move lies in solid
  int32_t startSolid;  // the start lies in solid
  float fraction;      // 0..1 of the move made; 1 when nothing was hit
  vec3_t endPos;
  plane_t plane;  // the plane hit
  int32_t surfaceFlags;
  int32_t contents;
  int32_t entityNum;  // left 0 here; the callers fill it
};
static_assert(sizeof(trace_t) == 56);
static_assert(offsetof(trace_t, fraction) == 8);
static_assert(offsetof(trace_t, endPos) == 12);
static_assert(offsetof(trace_t, plane) == 24);
static_assert(offsetof(trace_t, surfaceFlags) == 44);
static_assert(offsetof(trace_t, contents) == 48);
static_assert(offsetof(trace_t, entityNum) == 52);

// ---- The world map file ----

inline constexpr int MAP_VERSION = 48;

// The directory's order is the format.
enum mapLumpIndex_t : int {
  LUMP_DRAWVERTS = 0,
  LUMP_ENTITIES = 1,
  LUMP_SURFACES = 2,
  LUMP_LEAFS = 3,
  LUMP_LIGHTGRID = 4,
  LUMP_MODELS = 5,
  LUMP_BRUSHSIDES = 6,
  LUMP_SHADERS = 7,
  LUMP_BRUSHES = 8,
  LUMP_VISIBILITY = 9,
  LUMP_LIGHTMAPS = 10,
  LUMP_FOGS = 11,
  LUMP_DRAWINDEXES = 12,
  LUMP_PLANES = 13,
  LUMP_NODES = 14,
  LUMP_LEAFSURFACES = 15,
  LUMP_LEAFBRUSHES = 16,
  MAP_LUMP_COUNT = 17
};

struct mapLump_t {
  int32_t offset;  // from the start of the file
  int32_t length;  // bytes
};

struct mapHeader_t {
  int32_t ident;  // not examined by the collision model
  int32_t version;
  mapLump_t lumps[MAP_LUMP_COUNT];
};
static_assert(sizeof(mapHeader_t) == 144);

struct mapShader_t {
  char name[64];
  int32_t surfaceFlags;
  int32_t contentFlags;
};
static_assert(sizeof(mapShader_t) == 72);

struct mapLeaf_t {
  int32_t cluster;           // -1: no cluster
  int32_t area;              // -1: no area
  int32_t mins[3], maxs[3];  // drawing bounds, not read by the collision model
  int32_t firstLeafSurface, numLeafSurfaces;
  int32_t firstLeafBrush, numLeafBrushes;
};
static_assert(sizeof(mapLeaf_t) == 48);
static_assert(offsetof(mapLeaf_t, firstLeafSurface) == 32);
static_assert(offsetof(mapLeaf_t, firstLeafBrush) == 40);

struct mapPlane_t {
  float normal[3];
  float dist;
};
static_assert(sizeof(mapPlane_t) == 16);

struct mapBrushSide_t {
  int32_t planeNum;
  int32_t shaderNum;
};
static_assert(sizeof(mapBrushSide_t) == 8);

// The first six sides are the axial ones in the order -x, +x, -y, +y, -z, +z.
struct mapBrush_t {
  int32_t firstSide;
  int32_t numSides;
  int32_t shaderNum;
};
static_assert(sizeof(mapBrush_t) == 12);

// Model 0 is the world.
struct mapModel_t {
  float mins[3], maxs[3];
  int32_t firstSurface, numSurfaces;
  int32_t firstBrush, numBrushes;
};
static_assert(sizeof(mapModel_t) == 40);
static_assert(offsetof(mapModel_t, firstSurface) == 24);
static_assert(offsetof(mapModel_t, firstBrush) == 32);

// A child of 0 or more is a node; a negative child k is leaf -1 - k.
struct mapNode_t {
  int32_t planeNum;
  int32_t children[2];       // front, back
  int32_t mins[3], maxs[3];  // drawing bounds
};
static_assert(sizeof(mapNode_t) == 36);

// A fog volume: its shader, the brush that bounds it and the side (or -1)
// through which it is seen.
struct mapFog_t {
  char shader[64];
  int32_t brushNum;
  int32_t visibleSide;
};
static_assert(sizeof(mapFog_t) == 72);
static_assert(offsetof(mapFog_t, brushNum) == 64);
static_assert(offsetof(mapFog_t, visibleSide) == 68);

// Surface kinds of the file.
inline constexpr int MST_PLANAR = 1;
inline constexpr int MST_PATCH = 2;
inline constexpr int MST_TRIANGLE_SOUP = 3;
inline constexpr int MST_FLARE = 4;

struct mapSurface_t {
  int32_t shaderNum;
  int32_t fogNum;
  int32_t surfaceType;
  int32_t firstVert, numVerts;
  int32_t firstIndex, numIndexes;
  int32_t lightmapNum;
  int32_t lightmapX, lightmapY, lightmapWidth, lightmapHeight;
  float lightmapOrigin[3];
  float lightmapVecs[3][3];
  int32_t patchWidth, patchHeight;  // control points per row and per column
};
static_assert(sizeof(mapSurface_t) == 104);
static_assert(offsetof(mapSurface_t, surfaceType) == 8);
static_assert(offsetof(mapSurface_t, firstVert) == 12);
static_assert(offsetof(mapSurface_t, patchWidth) == 96);

struct mapDrawVert_t {
  float xyz[3];
  float st[2];
  float lightmap[2];
  float normal[3];
  uint8_t color[4];
};
static_assert(sizeof(mapDrawVert_t) == 44);
