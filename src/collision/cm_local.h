// The collision model's own records and routines.
#pragma once

#include "collision/collision.h"
#include "core/cvar.h"

inline constexpr int MAX_SUBMODELS = 254;  // handles 254 and 255 are the temporary model
inline constexpr int MAX_MAP_AREAS = 256;  // a snapshot's area mask holds 32 bytes
inline constexpr int MAX_AREA_MASK_BYTES = MAX_MAP_AREAS / 8;
inline constexpr int MAX_MAP_CLUSTERS = 65536;
inline constexpr int MAX_TREE_DEPTH = 1024;
inline constexpr int MAX_PATCH_VERTS = 1024;
inline constexpr int BOX_BRUSH_SIDES = 6;
inline constexpr int BOX_PLANES = 12;

inline constexpr double CM_CLIP_EPSILON = 0.125;
inline constexpr float CM_BOUNDS_EPSILON = 0.25f;
inline constexpr int POSITION_TEST_MAX_LEAVES = 1024;

struct patchCollision_t;

struct clipNode_t {
  plane_t *plane;
  int children[2];
};

struct clipLeaf_t {
  int cluster;
  int area;
  int firstLeafBrush;
  int numLeafBrushes;
  int firstLeafSurface;
  int numLeafSurfaces;
  int scan;  // 1 + the number of the leaf's brush-bounds scan; 0 for none
};

struct clipModel_t {
  vec3_t mins, maxs;
  clipLeaf_t leaf;  // lists the model's own brushes and surfaces
};

struct clipBrushSide_t {
  plane_t *plane;
  int surfaceFlags;
  int shaderNum;
};

struct clipBrush_t {
  int shaderNum;
  int contents;
  vec3_t bounds[2];
  int numSides;
  clipBrushSide_t *sides;
  int checkCount;
};

struct clipArea_t {
  int floodNum;
  int floodValid;
};

struct clipPatch_t {
  int checkCount;
  int surfaceFlags;
  int contents;
  patchCollision_t *pc;
};

struct clipWorld_t {
  char name[64];
  int numShaders;
  mapShader_t *shaders;
  int numBrushSides;
  clipBrushSide_t *brushSides;  // six spare entries for the box brush
  int numPlanes;
  plane_t *planes;  // twelve spare entries for the box
  int numNodes;
  clipNode_t *nodes;
  int numLeafs;
  clipLeaf_t *leafs;
  int numLeafBrushes;
  int *leafBrushes;  // one spare entry, then the inline models' lists
  int numLeafSurfaces;
  int *leafSurfaces;  // then the inline models' lists
  int numSubModels;
  clipModel_t *cmodels;
  int numBrushes;
  clipBrush_t *brushes;  // one spare entry, the box brush
  int numClusters;
  int clusterBytes;
  byte *visibility;
  int vised;
  int numEntityChars;
  char *entityString;
  int numAreas;
  clipArea_t *areas;
  int *areaPortals;  // numAreas x numAreas open-portal counts
  int numSurfaces;
  clipPatch_t **surfaces;  // NULL for every surface that is not a patch
  int floodValid;
  int checkCount;
  int checksum;
};
extern clipWorld_t cm;

// Handles of the variables that CM_LoadMap registers (NULL before).
struct cmVars_t {
  cvar_t *noAreas;
  cvar_t *noCurves;
  cvar_t *playerCurveClip;
};
extern cmVars_t cmVars;
inline int CM_VarOn(const cvar_t *var) { return var && var->integer; }

// Tests: CM_ResetMap, forgetting the variable handles and zeroing the
// counters too.
void CM_ResetForTests();

// ---- Loading ----

// The load proper on a file already in memory (the checksum stored first);
// CM_LoadMap reads the file and calls it.
void CM_LoadMapBuffer(const char *name, const byte *data, int length, int *checksum);
clipModel_t *CM_ClipHandleToModel(clipHandle_t handle);
void CM_BrushBoundsFromSides(clipBrush_t *brush);
void CM_ClearDebugPatch();
// Forgets the patch debugging's variable handles and debug block (tests).
void CM_ForgetDebugVariables();

// ---- Queries ----

struct leafQuery_t {
  int count;
  int maxCount;
  int overflowed;
  void *list;  // leaf numbers (int) or brush pointers
  vec3_t bounds[2];
  int lastLeaf;
  void (*store)(leafQuery_t *query, int nodeNum);
};

int CM_PointLeafFromNode(const vec3_t point, int nodeNum);
int CM_BrushesInBox(const vec3_t mins, const vec3_t maxs, clipBrush_t **list, int listSize);
void CM_BoxLeafs_r(leafQuery_t *query, int nodeNum);
void CM_StoreLeafInList(leafQuery_t *query, int nodeNum);
void CM_StoreBrushesInList(leafQuery_t *query, int nodeNum);
bool CM_BoundsContainPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point);
bool CM_BoxesOverlap(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2,
                     const vec3_t maxs2);
void FloodArea_r(int area, int floodNum);
void CM_RecomputeAreaFloods();

// ---- Traces ----

struct traceCapsule_t {
  int use;
  float radius;
  float halfHeight;
  vec3_t offset;  // from the centre to the upper sphere's centre
};

// The move's line against the bounds of a brush or patch that lies inside
// them: one whose bounds, grown by the moving shape's reach and a unit more,
// the line never meets cannot be touched by the sweep, which reaches only
// CM_CLIP_EPSILON past them (the unit covers that and the rounding at a
// map's coordinates).
struct moveLine_t {
  bool usable;  // on, finite, and small enough for the unit to cover rounding
  double start[3], delta[3];
  float reachLow[3], reachHigh[3];
};
bool CM_LineMisses(const moveLine_t &line, const vec3_t bounds[2]);

struct traceSweep_t {
  vec3_t start, end;
  vec3_t size[2];     // the box's corners about its centre
  vec3_t offsets[8];  // corner furthest behind a plane, by sign bits
  vec3_t extents;     // half-size used at axial node planes; 0 for a point
  vec3_t bounds[2];   // the whole move with the shape
  vec3_t modelOrigin;
  int contentMask;
  int isPoint;
  trace_t trace;
  traceCapsule_t capsule;
  int lineReady;  // line holds the move, made when first asked for
  moveLine_t line;
};
// The sweep's line, made from its start, end and shape on the first call.
const moveLine_t &CM_MoveLine(traceSweep_t *sweep);

void CM_TraceThroughWorld(trace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                          const vec3_t maxs, clipHandle_t model, const vec3_t modelOrigin,
                          int contentMask, int capsule, const traceCapsule_t *capsuleDescription);
void CM_TraceThroughTree_r(traceSweep_t *sweep, int nodeNum, float startFraction, float endFraction,
                           const vec3_t segmentStart, const vec3_t segmentEnd);
// The box enclosing the whole move with the moving box or capsule.
void CM_SetSweepBounds(traceSweep_t *sweep);
void CM_TraceLeaf(traceSweep_t *sweep, const clipLeaf_t *leaf);

// A leaf listing many brushes keeps their bounds, widened by
// CM_BOUNDS_EPSILON as the sweep's prefilter widens them, in groups of four
// (the four brushes' low x, y, z, then their high x, y, z), so that a sweep
// finds the few brushes near its move without reading the others; a leaf
// listing patches keeps, for each listed surface, its number, contents (0
// for a surface that is no patch) and bounds widened the same way, and the
// patches' per-trace stamps lie together, so that a sweep passes over the
// patches away from its move without reading their records.
inline constexpr int LEAF_SCAN_MIN_BRUSHES = 16;
struct leafPatch_t {
  float low[3], high[3];
  int contents;
  int surface;
};
struct leafScan_t {
  int groups;                  // 0: the brushes take the plain walk
  const float *bounds;         // 24 floats a group; padding lanes hold nothing
  bool boxed;                  // every brush lies inside its bounds: its first six sides are axial
  const leafPatch_t *patches;  // one a listed surface; NULL for none
};
// Built after the brushes and models are loaded, for the world's leaves and
// the inline models' own leaves.
void CM_BuildLeafScans();
// Forgets every scan without touching the leaves, whose numbers then name
// none, and turns the line tests off: traces take the plain walk (map
// resets, tests).
void CM_DropLeafScans();

extern const leafScan_t *cmLeafScans;
extern int cmNumLeafScans;
extern int *cmPatchStamps;  // by surface number; they stand for the records' stamps in traces
inline const leafScan_t *CM_LeafScan(const clipLeaf_t *leaf) {
  unsigned k = (unsigned)leaf->scan - 1;
  return k < (unsigned)cmNumLeafScans ? &cmLeafScans[k] : nullptr;
}
void CM_PositionTestInLeaf(traceSweep_t *sweep, const clipLeaf_t *leaf);

// ---- Capsules ----

// True when the point lies inside the temporary capsule.
bool CM_PointInTempCapsule(const vec3_t point);
float CM_ApproxSqrt(float d);
float CM_DistanceFromSegmentSquared(const vec3_t point, const vec3_t segmentStart,
                                    const vec3_t segmentEnd, const vec3_t direction);
void CM_TraceAgainstSphere(traceSweep_t *sweep, const vec3_t centre, float radius,
                           const vec3_t start, const vec3_t end);
void CM_TraceAgainstVerticalCylinder(traceSweep_t *sweep, const vec3_t centre, float radius,
                                     float halfHeight, const vec3_t start, const vec3_t end);
void CM_TraceCapsuleAgainstCapsule(traceSweep_t *sweep);
void CM_TraceBoxAgainstCapsule(traceSweep_t *sweep);
void CM_PositionTestCapsuleInCapsule(traceSweep_t *sweep);
void CM_PositionTestBoxInCapsule(traceSweep_t *sweep);

// ---- Patches ----

void CM_TracePatch(traceSweep_t *sweep, const patchCollision_t *pc);
// Sets the patch's boxed mark, which lets a trace skip it by the line test.
void CM_MarkBoxedPatch(patchCollision_t *pc);
int CM_PositionTestInPatch(traceSweep_t *sweep, const patchCollision_t *pc);
