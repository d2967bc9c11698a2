// Collision data of curved patches: a patch's control grid is subdivided
// into flat facets, each closed by border planes on its edges, bevel planes
// and its own back plane, so that traces treat a facet like a small brush.
#pragma once

#include "core/mathlib.h"

inline constexpr int MAX_GRID_SIZE = 129;
inline constexpr int MAX_PATCH_PLANES = 2176;
inline constexpr int MAX_FACETS = 1024;
inline constexpr int MAX_FACET_BORDERS = 26;  // four edges, six axial and sixteen edge bevels
inline constexpr float SUBDIVIDE_DISTANCE = 16;

struct patchFacetPlane_t {
  float plane[4];  // normal and distance
  int signbits;
};

struct facet_t {
  int surfacePlane;
  int numBorders;
  int borderPlanes[MAX_FACET_BORDERS];  // -1: no plane
  int borderInward[MAX_FACET_BORDERS];  // the facet lies in front of the border plane
  int hasBackPlane;  // the last border is the back plane (not when the bevels found no winding)
};

struct patchCollision_t {
  vec3_t bounds[2];
  int numPlanes;
  patchFacetPlane_t *planes;
  int numFacets;
  facet_t *facets;
  int boxed;  // every facet lies inside axial borders within the bounds
};

struct patchGrid_t {
  int width, height;
  int wrapWidth, wrapHeight;
  vec3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];  // [column][row]
};

// Builds the collision data of a width x height grid of control points (row
// by row) in level memory. Bad sizes, and patches needing more planes or
// facets than a patch may have, are drop errors. A curve that would need a
// grid wider than MAX_GRID_SIZE is subdivided no further (a developer
// warning says so).
patchCollision_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points);

// The working steps, for tests: every one uses the builder's shared tables.
bool CM_PlanesEqual(const patchFacetPlane_t *p, const float plane[4], int *flipped);
void CM_RefineGridColumns(patchGrid_t *grid);
void CM_DropDuplicateColumns(patchGrid_t *grid);

// The four corners of the first grid cell whose border planes had points
// on both sides, kept for the debug drawing; NULL while there is none.
const vec3_t *CM_PatchDebugBlock();
void CM_ResetPatchDebugBlock();
