// Outlines of the map's otherwise invisible brushes: trigger volumes,
// player clips and slick floors, built from the collision model's brush
// planes at the client game's map load and added to each scene it renders.
#pragma once

#include "client/cl_local.h"

inline constexpr int BRUSH_POLY_POINTS = 64;
inline constexpr float BRUSH_OUTLINE_OFFSET = 0.0625f;  // outside the face, against z-fighting
inline constexpr float BRUSH_TEXTURE_SCALE = -0.03125f;
inline constexpr int BRUSH_CLIP_CONTENTS = 0x10000;
inline constexpr int BRUSH_SLICK_FLAG = 2;
inline constexpr float BRUSH_FLOOR_Z = 0.7f;
// The renderer hands over the four side planes of its view.
inline constexpr int BRUSH_FRUSTUM_PLANES = 4;

enum brushVisualKind_t : int { BV_TRIGGER = 0, BV_CLIP = 1, BV_SLICK = 2, BV_KINDS = 3 };

// One side of a brush: its points in winding order and their bounds.
struct brushPoly_t {
  int numPoints;
  polyVert_t *points;  // room for BRUSH_POLY_POINTS
  vec3_t mins, maxs;
};
static_assert(sizeof(brushPoly_t) == 40);

struct brushVisual_t {
  int numSides;
  brushPoly_t *sides;
  brushVisual_t *next;
  vec3_t mins, maxs;  // of every side's points, so that whole brushes are culled at once
};

struct brushVisuals_t {
  brushVisual_t *lists[BV_KINDS];  // newest first
  cvar_t *shown[BV_KINDS];         // NULL before the first map load
  assetHandle_t shaders[BV_KINDS];
};
extern brushVisuals_t clBrushVisuals;

// What the points of one side are sorted by.
struct windingSort_t {
  vec3_t normal;
  vec3_t centre;
  vec3_t reference;  // the first point less the centre
  float length;      // of the reference
};

// Frees every record of *list with its polygons and points; clears it.
void CL_FreeBrushVisuals(brushVisual_t **list);
// Adds the polygons of list that the view's frustum does not wholly cull.
void CL_AddVisiblePolys(const brushVisual_t *list, assetHandle_t shader);
// Builds the outline of one collision brush, moved by origin, and puts it
// at the front of the kind's list. colour: red, green, blue, alpha 0..255.
void CL_BrushSideWinding(int brush, const vec3_t origin, int kind, const float colour[4]);
// The order of two points around the side's centre: -1, 0 or 1.
int CL_CompareWindingAngle(const windingSort_t &sort, const vec3_t a, const vec3_t b);
// Frees the lists and forgets the variables and shaders.
void CL_ResetBrushVisualsForTests();
