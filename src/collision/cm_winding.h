// Windings: convex polygons in space as their corner points in order, kept
// in zone memory. A winding is owned by the pointer that holds it: the
// operations that release one take that pointer and clear it, so the same
// pointer can never release a winding twice.
#pragma once

#include "core/types.h"

inline constexpr int MAX_POINTS_ON_WINDING = 64;
inline constexpr float WINDING_PLANE_EPSILON = 0.1f;
inline constexpr int HULL_POINT_LIMIT = 128;
inline constexpr float WINDING_HALF_SIZE = 65535;
inline constexpr uint32_t FREED_WINDING = 0xDEADDEAD;

struct winding_t {
  int numpoints;
  vec3_t p[];  // as many as the block was sized for
};

enum windingSide_t : int { WS_FRONT = 0, WS_BACK = 1, WS_ON = 2, WS_CROSS = 3 };

// A zeroed winding with room for points points (its count 0).
winding_t *NewWinding(int points);
// Releases *w and clears the pointer; NULL does nothing. A winding already
// released (through another pointer) is the fatal error "FreeWinding: freed
// a freed winding".
void FreeWinding(winding_t **w);
winding_t *DuplicateWinding(const winding_t *w);
winding_t *FlipWinding(const winding_t *w);
// A square of half-size 65535 on the plane.
winding_t *BaseWindingForPlane(const vec3_t normal, float dist);

// Windings of more than MAX_POINTS_ON_WINDING points are refused on entry
// ("ClipWinding: MAX_POINTS_ON_WINDING"), and no result ever grows past it.
// New front and back parts (either may be NULL); w stays as it was.
void ClipWinding(const winding_t *w, const vec3_t normal, float dist, float epsilon,
                 winding_t **front, winding_t **back);
// Replaces *w by its part in front of the plane, or by NULL.
void ClipWindingInPlace(winding_t **w, const vec3_t normal, float dist, float epsilon);
// The front part (or NULL); releases *w and clears it.
winding_t *ClipWindingToFront(winding_t **w, const vec3_t normal, float dist);

void WindingExtents(const winding_t *w, vec3_t mins, vec3_t maxs);
void WindingSupportPlane(const winding_t *w, vec3_t normal, float *dist);
float WindingSurfaceArea(const winding_t *w);
void WindingCentroid(const winding_t *w, vec3_t centre);
windingSide_t WindingSideOfPlane(const winding_t *w, const vec3_t normal, float dist);
// Drops points that lie on the line of their neighbours (at most
// MAX_POINTS_ON_WINDING points).
void RemoveCollinearPoints(winding_t *w);
// Drop errors when the winding is not a sensible convex polygon.
void CheckWinding(const winding_t *w);
// Replaces *hull (which may be NULL) by the convex hull of it and w, both
// on the plane with the given normal (at most HULL_POINT_LIMIT points).
void MergeWindingIntoHull(const winding_t *w, winding_t **hull, const vec3_t normal);
void PrintWinding(const winding_t *w);
