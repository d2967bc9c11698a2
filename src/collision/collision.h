// The collision model: clip data of the loaded world map, traces, point
// contents, visibility rows and area connectivity. One map is loaded at a
// time; its data lives in level memory (the hunk) until CM_ResetMap. Every
// failure is a drop error. Main thread only: the map record, the query
// stamps, the temporary box and the counters are process-wide.
#pragma once

#include "collision/cm_abi.h"
#include "collision/cm_counters.h"

// ---- The map ----

// Loads name (a path such as "maps/q.bsp") and writes the file's block
// checksum to checksum. With clientLoad set and the name equal to the one a
// server-side load (clientLoad 0) stored, only the checksum is returned and
// nothing is read. Malformed files are refused with a drop error before
// anything is read or written outside the file's data.
void CM_LoadMap(const char *name, int clientLoad, int *checksum);
// Forgets the loaded map (all counts 0, no name) and the debug patch. The
// level memory itself belongs to the hunk.
void CM_ResetMap();

// The index itself for 0 <= index < CM_InlineModelCount(); else a drop error.
clipHandle_t CM_InlineModel(int index);
int CM_InlineModelCount();
int CM_ClusterCount();
// The entity text, always terminated; "" with no map.
const char *CM_MapEntityText();
// A leaf's cluster or area (-1 for none); a bad leaf number is a drop error.
int CM_LeafCluster(int leaf);
int CM_LeafArea(int leaf);

// Sets the temporary model's bounds and returns CLIP_TEMP_CAPSULE for a
// capsule, else sets up the box brush and returns CLIP_TEMP_BOX. Both handles
// name that one model until the next call.
clipHandle_t CM_MakeTempBox(const vec3_t mins, const vec3_t maxs, int capsule);
// Bounds of the model a handle names; bad handles are drop errors.
void CM_ClipModelBounds(clipHandle_t model, vec3_t mins, vec3_t maxs);

// ---- Brush geometry ----
// For drawing brushes that are otherwise invisible. Brush numbers run over
// every brush of the map, the inline models' included (the temporary box is
// not one); a bad brush, side or model number is a drop error.
int CM_BrushCount();
int CM_BrushContents(int brush);
int CM_BrushSideCount(int brush);
// The side's plane, its surface flags in *surfaceFlags.
const plane_t *CM_BrushSidePlane(int brush, int side, int *surfaceFlags);
// The brush numbers of an inline model (none for the world, model 0, which
// is reached through the tree); their count in *count.
const int *CM_InlineModelBrushes(int model, int *count);

// ---- Point and box queries ----

// The leaf holding the point; 0 with no map.
int CM_PointLeaf(const vec3_t point);
// Stores at most listSize leaf numbers that the box touches and returns
// their count; lastLeaf (when given) receives the last leaf reached whose
// cluster is not -1, stored or not.
int CM_BoxLeafs(const vec3_t mins, const vec3_t maxs, int *list, int listSize, int *lastLeaf);
// OR of the content flags of the model's brushes that hold the point.
int CM_ContentsAt(const vec3_t point, clipHandle_t model);
// As CM_ContentsAt for the model standing at origin, turned by angles
// (degrees; the temporary box never turns).
int CM_ContentsAtPlaced(const vec3_t point, clipHandle_t model, const vec3_t origin,
                        const vec3_t angles);

// ---- Visibility and areas ----

// The cluster's visibility row (bit n & 7 of byte n >> 3 for cluster n); the
// first row for a cluster outside the map's or a map without visibility.
// With a map loaded the row holds at least one byte.
const byte *CM_ClusterVisRow(int cluster);
// Whether the loaded map carried visibility data.
int CM_HasVisibility();
// Opens (adds 1 to) or closes (subtracts 1 from) the portal count between
// two areas, then refloods. A negative area does nothing; an area beyond the
// map's, or a close of a portal that is not open, is a drop error with no
// change.
void CM_AdjustAreaPortalState(int area1, int area2, int open);
// Whether the two areas are connected through open portals (always with
// cm_noAreas set; never for a negative area).
int CM_AreasLinked(int area1, int area2);
// ORs the areas connected to area into buffer (all ones for area -1 or with
// cm_noAreas) and returns the mask's byte count, at most 32. An area outside
// the map's sets no bits.
int CM_AreaMaskFor(byte *buffer, int area);

// ---- Traces ----

// Moves the box mins..maxs (NULL: a point) from start to end through the
// model and reports where it stopped. capsule traces the capsule that the
// box holds.
void CM_TraceBox(trace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                 const vec3_t maxs, clipHandle_t model, int contentMask, int capsule);
// As CM_TraceBox against the model standing at origin, turned by angles.
void CM_TraceBoxPlaced(trace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                       const vec3_t maxs, clipHandle_t model, int contentMask, const vec3_t origin,
                       const vec3_t angles, int capsule);

// ---- Debugging ----

// Draws the facets of the last patch a trace hit (while r_debugSurface is
// 1; otherwise the server's bot debug polygons) through drawPoly, which gets
// a colour number, a point count and that many points of three floats.
using cmDrawPoly_t = void (*)(int color, int numPoints, const float *points);
void CM_DrawLastPatch(cmDrawPoly_t drawPoly);
