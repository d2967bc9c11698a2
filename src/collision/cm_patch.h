// Collision data of curved patches: a patch's control grid becomes flat
// facets closed by border and bevel planes.
#pragma once

#include "core/types.h"

struct patchCollision_t;

// Builds the collision data of a width x height grid of control points (row
// by row) in level memory; bad sizes are drop errors.
patchCollision_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points);
