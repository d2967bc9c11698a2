// Building the collision facets of curved patches at map load.
#include "collision/cm_patch.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "collision/cm_local.h"
#include "collision/cm_winding.h"
#include "core/memory.h"
#include "core/print.h"

namespace {

constexpr double kPlaneTripleEpsilon = 0.1;
constexpr double kNormalEpsilon = 0.0001;
constexpr double kDistEpsilon = 0.02;
// Tolerance per axis for points that count as one, and the distance from a plane within which
// SetBorderInward and AddEdgeBevels ignore a point.
constexpr double kPointEpsilon = 0.1;

// The builder's working storage, shared by every patch and emptied at the
// start of each.
struct patchBuild_t {
  patchGrid_t grid;
  int numPlanes;
  patchFacetPlane_t planes[MAX_PATCH_PLANES];
  int numFacets;
  facet_t facets[MAX_FACETS];
  // By column, row and triangle: triangle 0 has the cell's top and right edges, triangle 1 its
  // bottom and left. An entry indexes planes, or is -1 for a triangle without area.
  int gridPlanes[MAX_GRID_SIZE][MAX_GRID_SIZE][2];
  // Outlives a single patch: BuildFacets leaves it alone, so the block keeps the first cell found
  // with mixed sides until CM_ResetPatchDebugBlock clears the mark.
  bool haveDebugBlock;
  vec3_t debugBlock[4];
};
patchBuild_t build;

double DotD(const float *a, const float *b) {
  return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}

void Midpoint(const vec3_t a, const vec3_t b, vec3_t out) {
  for (int k = 0; k < 3; k++) out[k] = (a[k] + b[k]) * 0.5f;
}

// Compares each axis on its own, not the distance: points 0.09 apart on all three axes match
// although they lie about 0.156 apart.
bool PointsClose(const vec3_t a, const vec3_t b) {
  for (int k = 0; k < 3; k++) {
    if (std::fabs((double)a[k] - b[k]) > kPointEpsilon) return false;
  }
  return true;
}

// Bit k stands for a negative component k: (-1, 0, -0.5) gives 1 + 4 = 5.
int SignBitsOf(const float normal[3]) {
  int bits = 0;
  for (int k = 0; k < 3; k++) bits |= normal[k] < 0 ? 1 << k : 0;
  return bits;
}

// Looking for an equal plane first is the callers' job. Facets and gridPlanes hold the returned
// index, so stored planes must keep their places during a build.
int AppendPlane(const float plane[4]) {
  if (build.numPlanes == MAX_PATCH_PLANES) Com_Raise(ERROR_DROP, "MAX_PATCH_PLANES");
  patchFacetPlane_t &out = build.planes[build.numPlanes];
  memcpy(out.plane, plane, sizeof(out.plane));
  out.signbits = SignBitsOf(plane);
  return build.numPlanes++;
}

// ---- The grid ----

void TestWidthWrap(patchGrid_t *grid) {
  grid->wrapWidth = 0;
  for (int j = 0; j < grid->height; j++) {
    if (!PointsClose(grid->points[0][j], grid->points[grid->width - 1][j])) return;
  }
  grid->wrapWidth = 1;
}

void RemoveColumn(patchGrid_t *grid, int column) {
  for (int j = 0; j < grid->height; j++) {
    for (int k = column; k < grid->width - 1; k++) {
      Vector_Copy(grid->points[k + 1][j], grid->points[k][j]);
    }
  }
  grid->width--;
}

// Rows share their columns, so one row that bends too far splits the segment for all. The
// quadratic's middle is (p0 + 2 p1 + p2) / 4, half as far from the chord's midpoint as the control
// point is: a control point 40 units off gives 20.
bool SegmentNeedsSplit(const patchGrid_t *grid, int i) {
  for (int j = 0; j < grid->height; j++) {
    const float *p0 = grid->points[i][j], *p1 = grid->points[i + 1][j],
                *p2 = grid->points[i + 2][j];
    vec3_t chord, a, b, curve, delta;
    Midpoint(p0, p2, chord);
    Midpoint(p0, p1, a);
    Midpoint(p1, p2, b);
    Midpoint(a, b, curve);
    Vector_Subtract(curve, chord, delta);
    if (std::sqrt(DotD(delta, delta)) >= SUBDIVIDE_DISTANCE) return true;
  }
  return false;
}

// Cuts the quadratic at its middle into two that trace the same curve: heights 0, 8, 0 become 0,
// 4, 4, 4, 0. The caller must have checked that two more columns fit.
void SplitSegment(patchGrid_t *grid, int i) {
  for (int j = 0; j < grid->height; j++) {
    // Runs from the right so that no column is overwritten before it has moved; the segment's far
    // end lands in column i + 4.
    for (int k = grid->width - 1; k > i + 1; k--) {
      Vector_Copy(grid->points[k][j], grid->points[k + 2][j]);
    }
    vec3_t p0, p1, p2;
    Vector_Copy(grid->points[i][j], p0);
    Vector_Copy(grid->points[i + 1][j], p1);
    Vector_Copy(grid->points[i + 4][j], p2);
    Midpoint(p0, p1, grid->points[i + 1][j]);
    Midpoint(p1, p2, grid->points[i + 3][j]);
    Midpoint(grid->points[i + 1][j], grid->points[i + 3][j], grid->points[i + 2][j]);
  }
  grid->width += 2;
}

// The segment keeps its curve midpoint in place of the control point.
void StopSplitting(patchGrid_t *grid, int i) {
  for (int j = 0; j < grid->height; j++) {
    vec3_t a, b;
    Midpoint(grid->points[i][j], grid->points[i + 1][j], a);
    Midpoint(grid->points[i + 1][j], grid->points[i + 2][j], b);
    Midpoint(a, b, grid->points[i + 1][j]);
  }
}

// Transposes the whole square of the larger size, unused entries included. The wrap flags must
// change places with the sizes, since the column routines work on the width alone.
void SwapGridAxes(patchGrid_t *grid) {
  int size = grid->width > grid->height ? grid->width : grid->height;
  for (int i = 0; i < size; i++) {
    for (int j = i + 1; j < size; j++) {
      vec3_t swap;
      Vector_Copy(grid->points[i][j], swap);
      Vector_Copy(grid->points[j][i], grid->points[i][j]);
      Vector_Copy(swap, grid->points[j][i]);
    }
  }
  int width = grid->width;
  grid->width = grid->height;
  grid->height = width;
  int wrap = grid->wrapWidth;
  grid->wrapWidth = grid->wrapHeight;
  grid->wrapHeight = wrap;
}

// ---- Planes ----

int PlaneThroughPoints(const vec3_t p1, const vec3_t p2, const vec3_t p3) {
  // The normal is (p3 - p1) x (p2 - p1), so the order of the points sets its side: (0,0,0),
  // (1,0,0), (0,1,0) give (0,0,-1), and exchanging the last two turns it round.
  double d1[3], d2[3], n[3];
  for (int k = 0; k < 3; k++) d1[k] = (double)p3[k] - p1[k], d2[k] = (double)p2[k] - p1[k];
  n[0] = d1[1] * d2[2] - d1[2] * d2[1];
  n[1] = d1[2] * d2[0] - d1[0] * d2[2];
  n[2] = d1[0] * d2[1] - d1[1] * d2[0];
  double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Coincident points or points on one line span no plane, so callers must be ready for -1.
  if (length == 0) return -1;
  for (double &c : n) c /= length;
  for (int i = 0; i < build.numPlanes; i++) {
    const float *plane = build.planes[i].plane;
    // A plane facing the other way is passed over even when the points fit it. FindOrAddPlane, in
    // contrast, accepts one and reports it through flipped.
    if (plane[0] * n[0] + plane[1] * n[1] + plane[2] * n[2] < 0) continue;
    bool fits = true;
    // The first stored plane within 0.1 of all three points wins, so the result may miss them
    // slightly and depends on what was stored before.
    for (const float *p : {p1, p2, p3}) {
      if (std::fabs(DotD(p, plane) - plane[3]) > kPlaneTripleEpsilon) fits = false;
    }
    if (fits) return i;
  }
  float plane[4] = {(float)n[0], (float)n[1], (float)n[2], 0};
  plane[3] = (float)(p1[0] * n[0] + p1[1] * n[1] + p1[2] * n[2]);
  return AppendPlane(plane);
}

int FindOrAddPlane(const float plane[4], int *flipped) {
  for (int i = 0; i < build.numPlanes; i++) {
    if (CM_PlanesEqual(&build.planes[i], plane, flipped)) return i;
  }
  *flipped = 0;
  return AppendPlane(plane);
}

// Falls back on the cell's other triangle when this one has no area; -1 means that neither has a
// plane.
int GridPlane(int i, int j, int tri) {
  int plane = build.gridPlanes[i][j][tri];
  if (plane != -1) return plane;
  plane = build.gridPlanes[i][j][!tri];
  if (plane != -1) return plane;
  Com_Print("WARNING: CM_GridPlane unresolvable\n");
  return -1;
}

// The values index kEdges, so the two orders must agree. The diagonal appears twice, once for each
// triangle's direction along it.
enum edge_t { EDGE_TOP, EDGE_RIGHT, EDGE_BOTTOM, EDGE_LEFT, EDGE_DIAGONAL0, EDGE_DIAGONAL1 };

// A plane standing on an edge of cell (i, j), perpendicular to a triangle.
int BorderPlaneForEdge(int i, int j, edge_t edge) {
  // With the reversed ends exchanged, each triangle's edges run round it in one turn, (0,0),
  // (1,0), (1,1) and (1,1), (0,1), (0,0), so that their planes face the same way relative to the
  // triangle.
  static const struct {
    int i1, j1, i2, j2, tri;
    bool reversed;
  } kEdges[] = {
      {0, 0, 1, 0, 0, false}, {1, 0, 1, 1, 0, false}, {0, 1, 1, 1, 1, true},
      {0, 0, 0, 1, 1, true},  {1, 1, 0, 0, 0, false}, {0, 0, 1, 1, 1, false},
  };
  const auto &e = kEdges[edge];
  const float *p1 = build.grid.points[i + e.i1][j + e.j1];
  const float *p2 = build.grid.points[i + e.i2][j + e.j2];
  int plane = GridPlane(i, j, e.tri);
  if (plane == -1) return -1;
  vec3_t up;
  // This third point, 4 units along the normal from p1, makes the new plane contain the normal and
  // so stand upright on the triangle.
  Vector_MA(p1, 4, build.planes[plane].plane, up);
  return e.reversed ? PlaneThroughPoints(p2, p1, up) : PlaneThroughPoints(p1, p2, up);
}

// ---- Facets ----

void SetBorderInward(facet_t *facet, int i, int j, int which) {
  const patchGrid_t &g = build.grid;
  const float *corners[4] = {g.points[i][j], g.points[i + 1][j], g.points[i + 1][j + 1],
                             g.points[i][j + 1]};
  const float *points[4];
  int numPoints;
  if (which == -1) {
    numPoints = 4;
    for (int k = 0; k < 4; k++) points[k] = corners[k];
  } else if (which == 0) {
    numPoints = 3;
    points[0] = corners[0], points[1] = corners[1], points[2] = corners[2];
  } else if (which == 1) {
    numPoints = 3;
    points[0] = corners[2], points[1] = corners[3], points[2] = corners[0];
  } else {
    // This call must not return, as points and numPoints are unset on this path.
    Com_Raise(ERROR_FATAL, "CM_SetBorderInward: bad parameter");
  }
  for (int k = 0; k < facet->numBorders; k++) {
    int front = 0, back = 0;
    // A missing border has no points counted, so it ends in the neither-side case below and stays
    // -1.
    for (int l = 0; l < numPoints && facet->borderPlanes[k] != -1; l++) {
      const float *plane = build.planes[facet->borderPlanes[k]].plane;
      double d = DotD(points[l], plane) - plane[3];
      if (d > kPointEpsilon) front++;
      if (d < -kPointEpsilon) back++;
    }
    if (front && !back) {
      facet->borderInward[k] = 1;
    } else if (back && !front) {
      facet->borderInward[k] = 0;
    } else if (!front && !back) {
      // A plane holding all the points cannot tell inside from outside. The -1 makes FacetWinding
      // return NULL and CheckFacet reject the facet.
      facet->borderPlanes[k] = -1;
    } else {
      facet->borderInward[k] = 0;
      Com_DevPrint("WARNING: CM_SetBorderInward: mixed plane sides\n");
      if (!build.haveDebugBlock) {
        build.haveDebugBlock = true;
        for (int c = 0; c < 4; c++) Vector_Copy(corners[c], build.debugBlock[c]);
      }
    }
  }
}

// A border as the plane that keeps the facet's side in front.
void FacingPlane(const facet_t *facet, int k, float plane[4]) {
  memcpy(plane, build.planes[facet->borderPlanes[k]].plane, sizeof(float) * 4);
  if (!facet->borderInward[k]) {
    for (int c = 0; c < 4; c++) plane[c] = -plane[c];
  }
}

// The facet's winding: a huge square on its surface cut by its borders;
// NULL when nothing is left or a border is missing.
winding_t *FacetWinding(const facet_t *facet, bool skipSurfacePlane) {
  const float *surface = build.planes[facet->surfacePlane].plane;
  winding_t *w = BaseWindingForPlane(surface, surface[3]);
  for (int k = 0; k < facet->numBorders && w; k++) {
    if (facet->borderPlanes[k] == -1) {
      FreeWinding(&w);
      break;
    }
    // The starting square lies in the surface plane, so that plane says nothing about the outline.
    // AddFacetBevels leaves it out; CheckFacet does not.
    if (skipSurfacePlane && facet->borderPlanes[k] == facet->surfacePlane) continue;
    float plane[4];
    FacingPlane(facet, k, plane);
    ClipWindingInPlace(&w, plane, plane[3], WINDING_PLANE_EPSILON);
  }
  return w;
}

// Accepts a facet only if its borders close round a piece of the surface. It must run before
// bevels are added, since PlaneAlreadyBounds uses the border indices without testing for -1.
bool CheckFacet(const facet_t *facet) {
  if (facet->surfacePlane == -1) return false;
  winding_t *w = FacetWinding(facet, false);
  if (!w) return false;
  vec3_t mins, maxs;
  WindingExtents(w, mins, maxs);
  FreeWinding(&w);
  for (int a = 0; a < 3; a++) {
    // Borders that leave a side open let a long stretch of the huge starting square through, which
    // shows as an oversized span.
    if (maxs[a] - mins[a] > WINDING_HALF_SIZE) return false;
    if (mins[a] >= WINDING_HALF_SIZE || maxs[a] <= -WINDING_HALF_SIZE) return false;
  }
  return true;
}

// Whether the candidate equals the surface plane or a present border.
bool PlaneAlreadyBounds(const facet_t *facet, const float plane[4]) {
  int flipped;
  if (CM_PlanesEqual(&build.planes[facet->surfacePlane], plane, &flipped)) return true;
  for (int k = 0; k < facet->numBorders; k++) {
    if (CM_PlanesEqual(&build.planes[facet->borderPlanes[k]], plane, &flipped)) return true;
  }
  return false;
}

bool RoomForBorder(const facet_t *facet) {
  if (facet->numBorders < MAX_FACET_BORDERS) return true;
  Com_Print("ERROR: too many bevels\n");
  return false;
}

// A bevel faces away from the facet, while borderInward means that the facet lies in front. A
// match found flipped therefore has the facet in front: a bevel (-1,0,0) at -8 that finds (1,0,0)
// at 8 stores 1.
void AddBorder(facet_t *facet, const float plane[4]) {
  int flipped;
  facet->borderPlanes[facet->numBorders] = FindOrAddPlane(plane, &flipped);
  facet->borderInward[facet->numBorders] = flipped;
  facet->numBorders++;
}

// Adds outward planes on the sides of the winding's box. Such bevels are the usual way to keep a
// box sweep, which pushes planes out by the box's size, from being stopped in empty space past a
// sharp edge.
void AddAxialBevels(facet_t *facet, const vec3_t mins, const vec3_t maxs) {
  for (int axis = 0; axis < 3; axis++) {
    for (int dir = -1; dir <= 1; dir += 2) {
      float plane[4] = {0, 0, 0, 0};
      plane[axis] = (float)dir;
      plane[3] = dir == 1 ? maxs[axis] : -mins[axis];
      // The room test comes last so that its error is printed only for a bevel that is not already
      // there.
      if (PlaneAlreadyBounds(facet, plane) || !RoomForBorder(facet)) continue;
      AddBorder(facet, plane);
    }
  }
}

// Turns a direction within the epsilon of an axis into exactly that axis.
void SnapAxialDirection(vec3_t dir) {
  for (int a = 0; a < 3; a++) {
    if (std::fabs(dir[a] - 1) < kNormalEpsilon || std::fabs(dir[a] + 1) < kNormalEpsilon) {
      float sign = dir[a] > 0 ? 1.0f : -1.0f;
      dir[0] = dir[1] = dir[2] = 0;
      dir[a] = sign;
      return;
    }
  }
}

// The bevel goes into the slot past the last border and is counted only if part of the winding
// survives it; a rejected one is overwritten by the next. The caller must have checked for room.
void AddEdgeBevel(facet_t *facet, const winding_t *w, const float plane[4]) {
  int flipped;
  int index = FindOrAddPlane(plane, &flipped);
  for (int k = 0; k < facet->numBorders; k++) {
    if (facet->borderPlanes[k] == index) Com_Print("WARNING: bevel plane already used\n");
  }
  facet->borderPlanes[facet->numBorders] = index;
  facet->borderInward[facet->numBorders] = flipped;
  winding_t *rest = DuplicateWinding(w);
  float facing[4];
  FacingPlane(facet, facet->numBorders, facing);
  ClipWindingInPlace(&rest, facing, facing[3], WINDING_PLANE_EPSILON);
  if (!rest) {
    Com_DevPrint("WARNING: CM_AddFacetBevels... invalid bevel\n");
    return;
  }
  FreeWinding(&rest);
  facet->numBorders++;
}

// For each edge, tries the planes that hold it and run parallel to an axis, and offers those with
// the whole winding behind them to AddEdgeBevel.
void AddEdgeBevels(facet_t *facet, const winding_t *w) {
  for (int j = 0; j < w->numpoints; j++) {
    vec3_t dir;
    Vector_Subtract(w->p[j], w->p[(j + 1) % w->numpoints], dir);
    if (Vector_Normalize(dir) < 0.5f) continue;
    SnapAxialDirection(dir);
    // An axial edge would only give axial planes, which AddAxialBevels has dealt with. The exact
    // comparison relies on the snapping above.
    if (std::fabs(dir[0]) == 1 || std::fabs(dir[1]) == 1 || std::fabs(dir[2]) == 1) continue;
    for (int axis = 0; axis < 3; axis++) {
      for (int sign = -1; sign <= 1; sign += 2) {
        vec3_t axial = {0, 0, 0};
        axial[axis] = (float)sign;
        double n[3] = {(double)dir[1] * axial[2] - (double)dir[2] * axial[1],
                       (double)dir[2] * axial[0] - (double)dir[0] * axial[2],
                       (double)dir[0] * axial[1] - (double)dir[1] * axial[0]};
        double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // This length is the sine of the angle between edge and axis, so axes within 30 degrees of
        // the edge are skipped. An edge along (0.96, 0.28, 0) gives 0.28 for x, skipped, and 0.96
        // for y, kept.
        if (length < 0.5) continue;
        float plane[4] = {(float)(n[0] / length), (float)(n[1] / length), (float)(n[2] / length)};
        plane[3] = (float)DotD(w->p[j], plane);
        bool cuts = false;
        for (int l = 0; l < w->numpoints && !cuts; l++) {
          // A winding point in front means that the plane would cut into the facet, so the
          // candidate is refused.
          cuts = DotD(w->p[l], plane) - plane[3] > kPointEpsilon;
        }
        if (cuts || PlaneAlreadyBounds(facet, plane) || !RoomForBorder(facet)) continue;
        AddEdgeBevel(facet, w, plane);
      }
    }
  }
}

void AddFacetBevels(facet_t *facet) {
  winding_t *w = FacetWinding(facet, true);
  if (!w) return;
  vec3_t mins, maxs;
  WindingExtents(w, mins, maxs);
  AddAxialBevels(facet, mins, maxs);
  AddEdgeBevels(facet, w);
  FreeWinding(&w);
  // Without a free slot hasBackPlane keeps the 0 from NextFacet, so it is set only when the last
  // border is the surface plane.
  if (!RoomForBorder(facet)) return;
  facet->borderPlanes[facet->numBorders] = facet->surfacePlane;
  facet->borderInward[facet->numBorders] = 1;
  facet->numBorders++;
  facet->hasBackPlane = 1;
}

// Hands out a cleared slot without claiming it. KeepFacet advances the count, so a rejected
// facet's slot is used again.
facet_t *NextFacet() {
  if (build.numFacets == MAX_FACETS) Com_Raise(ERROR_DROP, "MAX_FACETS");
  facet_t *facet = &build.facets[build.numFacets];
  memset(facet, 0, sizeof(*facet));
  return facet;
}

void KeepFacet(facet_t *facet) {
  if (!CheckFacet(facet)) return;
  AddFacetBevels(facet);
  build.numFacets++;
}

// The neighbouring cell's plane on an edge, or the edge's own plane where
// there is none or it is the cell's own.
int NeighbourBorder(int i, int j, edge_t edge, int own) {
  const patchGrid_t &g = build.grid;
  int border = -1;
  switch (edge) {
    case EDGE_TOP:
      // The cell above meets this edge with its triangle 1. Across a wrapped seam that is the last
      // row of cells, height - 2, since height counts points: 5 rows of points make cells 0 to 3.
      if (j > 0)
        border = build.gridPlanes[i][j - 1][1];
      else if (g.wrapHeight)
        border = build.gridPlanes[i][g.height - 2][1];
      break;
    case EDGE_BOTTOM:
      if (j < g.height - 2)
        border = build.gridPlanes[i][j + 1][0];
      else if (g.wrapHeight)
        border = build.gridPlanes[i][0][0];
      break;
    case EDGE_LEFT:
      if (i > 0)
        border = build.gridPlanes[i - 1][j][0];
      else if (g.wrapWidth)
        border = build.gridPlanes[g.width - 2][j][0];
      break;
    default:  // right
      if (i < g.width - 2)
        border = build.gridPlanes[i + 1][j][1];
      else if (g.wrapWidth)
        border = build.gridPlanes[0][j][1];
      break;
  }
  // A neighbour in the same plane cannot bound the facet, so the edge gets an upright plane. The
  // result can still be -1.
  if (border == -1 || border == own) border = BorderPlaneForEdge(i, j, edge);
  return border;
}

// One of a cell's two triangle facets: two edge borders and the other
// triangle's plane (or, missing that, the opposite edge's or the diagonal's).
void TriangleFacet(int i, int j, int which, int surface, int first, int second, int other,
                   int opposite) {
  facet_t *facet = NextFacet();
  facet->surfacePlane = surface;
  facet->numBorders = 3;
  facet->borderPlanes[0] = first;
  facet->borderPlanes[1] = second;
  if (other == -1) other = opposite;
  if (other == -1) other = BorderPlaneForEdge(i, j, which ? EDGE_DIAGONAL1 : EDGE_DIAGONAL0);
  facet->borderPlanes[2] = other;
  SetBorderInward(facet, i, j, which);
  KeepFacet(facet);
}

void FacetsOfCell(int i, int j) {
  int g0 = build.gridPlanes[i][j][0], g1 = build.gridPlanes[i][j][1];
  int top = NeighbourBorder(i, j, EDGE_TOP, g0);
  int bottom = NeighbourBorder(i, j, EDGE_BOTTOM, g1);
  int left = NeighbourBorder(i, j, EDGE_LEFT, g1);
  int right = NeighbourBorder(i, j, EDGE_RIGHT, g0);
  facet_t *facet = NextFacet();  // the limit holds for cells without facets too
  // Taken also when just one plane is -1: CheckFacet then drops the triangle without a surface,
  // and the other uses its fallback border.
  if (g0 != g1) {
    TriangleFacet(i, j, 0, g0, top, right, g1, bottom);
    TriangleFacet(i, j, 1, g1, bottom, left, g0, top);
    return;
  }
  if (g0 == -1) return;
  facet->surfacePlane = g0;
  facet->numBorders = 4;
  int borders[4] = {top, right, bottom, left};
  memcpy(facet->borderPlanes, borders, sizeof(borders));
  SetBorderInward(facet, i, j, -1);
  KeepFacet(facet);
}

void BuildFacets() {
  const patchGrid_t &g = build.grid;
  build.numPlanes = 0;
  build.numFacets = 0;
  for (int i = 0; i < g.width - 1; i++) {
    for (int j = 0; j < g.height - 1; j++) {
      // Both triangles are listed in the same turn, so in a flat cell their normals agree and the
      // second finds the first one's plane, which lets FacetsOfCell make a single facet.
      build.gridPlanes[i][j][0] =
          PlaneThroughPoints(g.points[i][j], g.points[i + 1][j], g.points[i + 1][j + 1]);
      build.gridPlanes[i][j][1] =
          PlaneThroughPoints(g.points[i + 1][j + 1], g.points[i][j + 1], g.points[i][j]);
    }
  }
  // A separate pass, because FacetsOfCell reads planes of cells further on in both directions.
  for (int i = 0; i < g.width - 1; i++) {
    for (int j = 0; j < g.height - 1; j++) FacetsOfCell(i, j);
  }
}

// An empty list still gets room for one item, so the allocator is never asked for zero bytes.
template <typename T>
T *LevelCopy(const T *items, int count) {
  T *copy = (T *)Hunk_Alloc((int)sizeof(T) * (count ? count : 1), HUNK_HIGH);
  memcpy(copy, items, sizeof(T) * (size_t)count);
  return copy;
}

}  // namespace

// Matches either facing: (0,0,1) at 5 equals (0,0,-1) at -5 with flipped set to 1. Without a match
// flipped is left as it was.
bool CM_PlanesEqual(const patchFacetPlane_t *p, const float plane[4], int *flipped) {
  const float *q = p->plane;
  auto close = [](double a, double b, double epsilon) { return std::fabs(a - b) < epsilon; };
  if (close(q[0], plane[0], kNormalEpsilon) && close(q[1], plane[1], kNormalEpsilon) &&
      close(q[2], plane[2], kNormalEpsilon) && close(q[3], plane[3], kDistEpsilon)) {
    *flipped = 0;
    return true;
  }
  if (close(q[0], -plane[0], kNormalEpsilon) && close(q[1], -plane[1], kNormalEpsilon) &&
      close(q[2], -plane[2], kNormalEpsilon) && close(q[3], -plane[3], kDistEpsilon)) {
    *flipped = 1;
    return true;
  }
  return false;
}

// Expects an odd width with columns alternating between curve ends and control points, and leaves
// only points on the curve. A flat segment loses its control column; a split keeps i in place, so
// that the first half, with a quarter of the bend, is tested next.
void CM_RefineGridColumns(patchGrid_t *grid) {
  for (int i = 0; i < grid->width - 2;) {
    if (!SegmentNeedsSplit(grid, i)) {
      RemoveColumn(grid, i + 1);
      i++;
    } else if (grid->width + 2 > MAX_GRID_SIZE) {
      Com_DevPrint("WARNING: CM_RefineGridColumns: subdivision stopped at MAX_GRID_SIZE\n");
      // Two more columns would not fit, so the control column becomes a curve point and the
      // segment ends as two spans.
      StopSplitting(grid, i);
      i += 2;
    } else {
      SplitSegment(grid, i);
    }
  }
}

// i stays put after a removal, so later columns are compared with the one kept and small steps
// cannot add up unnoticed. If all columns coincide the width falls to 1, which gives BuildFacets
// no cells.
void CM_DropDuplicateColumns(patchGrid_t *grid) {
  for (int i = 0; i < grid->width - 1;) {
    bool same = true;
    for (int j = 0; j < grid->height && same; j++) {
      same = PointsClose(grid->points[i][j], grid->points[i + 1][j]);
    }
    if (same) {
      RemoveColumn(grid, i + 1);
    } else {
      i++;
    }
  }
}

// Refines both directions in the shared grid, lets BuildFacets fill the shared lists and returns
// level copies of them. Two patches cannot be built at once.
patchCollision_t *CM_GeneratePatchFacets(int width, int height, const vec3_t *points) {
  if (width < 3 || height < 3 || !points) {
    Com_Raise(ERROR_DROP, "CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
              (const void *)points);
  }
  // Neighbouring segments share an end, so n of them need 2n + 1 points: 3, 5, 7.
  if (!(width & 1) || !(height & 1)) {
    Com_Raise(ERROR_DROP, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
  }
  if (width > MAX_GRID_SIZE || height > MAX_GRID_SIZE) {
    Com_Raise(ERROR_DROP, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
  }
  patchGrid_t &grid = build.grid;
  grid.width = width;
  grid.height = height;
  grid.wrapWidth = grid.wrapHeight = 0;
  for (int i = 0; i < width; i++) {
    for (int j = 0; j < height; j++) Vector_Copy(points[j * width + i], grid.points[i][j]);
  }
  for (int pass = 0; pass < 2; pass++) {
    // The swap is not undone, so i then runs along the source's height. Swapping back would
    // reverse the turn of the cells' corners and with it the facets' normals.
    if (pass) SwapGridAxes(&grid);
    TestWidthWrap(&grid);
    CM_RefineGridColumns(&grid);
    // Must follow the refining, since dropping a column earlier would upset the alternation of
    // ends and control points.
    CM_DropDuplicateColumns(&grid);
  }
  patchCollision_t *pc = (patchCollision_t *)Hunk_Alloc(sizeof(patchCollision_t), HUNK_HIGH);
  Bounds_Clear(pc->bounds[0], pc->bounds[1]);
  for (int i = 0; i < grid.width; i++) {
    for (int j = 0; j < grid.height; j++)
      Bounds_AddPoint(grid.points[i][j], pc->bounds[0], pc->bounds[1]);
  }
  BuildFacets();
  pc->numPlanes = build.numPlanes;
  // Facets name planes by index, not by address, so the copies stay valid when the next patch
  // overwrites the build.
  pc->planes = LevelCopy(build.planes, build.numPlanes);
  pc->numFacets = build.numFacets;
  pc->facets = LevelCopy(build.facets, build.numFacets);
  for (int a = 0; a < 3; a++) {
    // One unit of slack on each side: points from 0 to 64 give -1 to 65.
    pc->bounds[0][a] -= 1;
    pc->bounds[1][a] += 1;
  }
  return pc;
}

const vec3_t *CM_PatchDebugBlock() { return build.haveDebugBlock ? build.debugBlock : nullptr; }
void CM_ResetPatchDebugBlock() { build.haveDebugBlock = false; }
