// Winding operations. Signed distances are formed in double precision and
// points stored in single precision.
#include "collision/cm_winding.h"

#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "core/memory.h"
#include "core/print.h"

namespace {

// Cuts, measures, checks and merges convex polygons stored as ordered corner points. Clipping
// takes two passes: Classify records each point's distance and side, then a loop copies the wanted
// points and inserts a SplitPoint wherever EdgeSplits reports a crossing. Functions that build a
// winding return a block the caller must release through FreeWinding, while those given a
// winding_t ** may free or replace what it holds. Corners run clockwise seen from the front of the
// plane, and the plane, convexity and hull code all rely on that order.
enum { SIDE_FRONT = 0, SIDE_BACK = 1, SIDE_ON = 2 };

double DotD(const vec3_t a, const vec3_t b) {
  return (double)a[0] * b[0] + (double)a[1] * b[1] + (double)a[2] * b[2];
}

// a x b in double, stored in single precision.
void CrossD(const vec3_t a, const vec3_t b, vec3_t out) {
  // out must not be a or b, since each component is written while the later ones still read the
  // inputs.
  out[0] = (float)((double)a[1] * b[2] - (double)a[2] * b[1]);
  out[1] = (float)((double)a[2] * b[0] - (double)a[0] * b[2]);
  out[2] = (float)((double)a[0] * b[1] - (double)a[1] * b[0]);
}

// Normalises in double precision; a zero vector stays zero.
double NormalizeD(vec3_t v) {
  double length = std::sqrt(DotD(v, v));
  if (length == 0) return 0;
  for (int a = 0; a < 3; a++) v[a] = (float)(v[a] / length);
  return length;
}

// Must run before Classify, whose result arrays have a fixed size.
void CheckClipInput(const winding_t *w) {
  if (w->numpoints > MAX_POINTS_ON_WINDING) {
    Com_Raise(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  }
}

// Appends a point to a winding with room for `room` points; both limits are
// checked before the point is written.
void AddPoint(winding_t *w, int room, const vec3_t point) {
  if (w->numpoints >= room) Com_Raise(ERROR_DROP, "ClipWinding: points exceeded estimate");
  // A 64-point input gives a room of 68, so the first test alone would let a result pass the
  // limit.
  if (w->numpoints >= MAX_POINTS_ON_WINDING) {
    Com_Raise(ERROR_DROP, "ClipWinding: MAX_POINTS_ON_WINDING");
  }
  Vector_Copy(point, w->p[w->numpoints++]);
}

// Distances and sides of every point, the first repeated after the last.
struct classified_t {
  // A full winding of 64 points also uses index 64, for the repeated first point.
  float dists[MAX_POINTS_ON_WINDING + 4];
  int sides[MAX_POINTS_ON_WINDING + 4];
  int counts[3];
};

void Classify(const winding_t *w, const vec3_t normal, float dist, float epsilon, classified_t *c) {
  c->counts[0] = c->counts[1] = c->counts[2] = 0;
  for (int i = 0; i < w->numpoints; i++) {
    double d = DotD(normal, w->p[i]) - dist;
    c->dists[i] = (float)d;
    // Both comparisons are strict: with epsilon 0.1, a distance of 0.2 is front, -0.2 is back and
    // 0.05 is on the plane.
    c->sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
    c->counts[c->sides[i]]++;
  }
  // The repeat lets the edge from the last point read entry i + 1 without wrapping.
  c->sides[w->numpoints] = c->sides[0];
  c->dists[w->numpoints] = c->dists[0];
}

// The point where the edge from point i to the next crosses the plane;
// axial planes put it exactly at their distance.
void SplitPoint(const winding_t *w, const classified_t &c, int i, const vec3_t normal, float dist,
                vec3_t mid) {
  const float *p1 = w->p[i];
  const float *p2 = w->p[(i + 1) % w->numpoints];
  // Called only when EdgeSplits holds, so the distances have opposite signs and the divisor is not
  // zero. Distances 3 and -1 give t = 3 / 4, three quarters of the way to p2.
  double t = (double)c.dists[i] / ((double)c.dists[i] - c.dists[i + 1]);
  for (int a = 0; a < 3; a++) {
    if (normal[a] == 1) {
      mid[a] = dist;
    } else if (normal[a] == -1) {
      // With normal -1 the plane is -x = dist, so a dist of 64 puts the point at -64.
      mid[a] = -dist;
    } else {
      mid[a] = (float)(p1[a] + t * ((double)p2[a] - p1[a]));
    }
  }
}

// Whether the edge from point i crosses from one side to the other.
bool EdgeSplits(const classified_t &c, int i) {
  // An edge with an end on the plane needs no new point, because that end already goes to both
  // parts.
  return c.sides[i] != SIDE_ON && c.sides[i + 1] != SIDE_ON && c.sides[i + 1] != c.sides[i];
}

}  // namespace

// Callers that copy points in bulk must set numpoints afterwards; AddPoint counts up from the
// initial zero.
winding_t *NewWinding(int points) {
  return (winding_t *)Z_Malloc((int)(sizeof(int) + sizeof(vec3_t) * (size_t)points));
}

void FreeWinding(winding_t **w) {
  // Lets ClipWindingToFront release a back part that may not exist.
  if (!*w) return;
  if ((uint32_t)(*w)->numpoints == FREED_WINDING) {
    Com_Raise(ERROR_FATAL, "FreeWinding: freed a freed winding");
  }
  (*w)->numpoints = (int)FREED_WINDING;
  Z_Free(*w);
  *w = nullptr;
}

// The copy is sized for exactly its points, with no spare room to append.
winding_t *DuplicateWinding(const winding_t *w) {
  winding_t *copy = NewWinding(w->numpoints);
  memcpy(copy->p, w->p, sizeof(vec3_t) * (size_t)w->numpoints);
  copy->numpoints = w->numpoints;
  return copy;
}

// Reversing the order turns the polygon to face the other way: 0, 1, 2, 3 becomes 3, 2, 1, 0.
winding_t *FlipWinding(const winding_t *w) {
  winding_t *flipped = NewWinding(w->numpoints);
  for (int i = 0; i < w->numpoints; i++) Vector_Copy(w->p[w->numpoints - 1 - i], flipped->p[i]);
  flipped->numpoints = w->numpoints;
  return flipped;
}

winding_t *BaseWindingForPlane(const vec3_t normal, float dist) {
  // Starts below any absolute value, so even a zero component is accepted; axis stays -1 only when
  // no component compares, as with NaN.
  float best = -WINDING_HALF_SIZE;
  int axis = -1;
  for (int a = 0; a < 3; a++) {
    float v = std::fabs(normal[a]);
    if (v > best) {
      axis = a;
      best = v;
    }
  }
  if (axis == -1) Com_Raise(ERROR_DROP, "BaseWindingForPlane: no axis found");
  vec3_t up = {0, 0, 0};
  // Up is z, or x when the normal leans mostly along z, so it is never parallel to the normal.
  up[axis == 2 ? 0 : 2] = 1;
  double along = DotD(up, normal);
  // Removing the part along the normal lays up into the plane; this needs a unit normal.
  for (int a = 0; a < 3; a++) up[a] = (float)(up[a] - normal[a] * along);
  NormalizeD(up);
  vec3_t org, right;
  Vector_Scale(normal, dist, org);
  // Taken while up still has unit length, so both vectors scale to the same half-size.
  CrossD(up, normal, right);
  Vector_Scale(up, WINDING_HALF_SIZE, up);
  Vector_Scale(right, WINDING_HALF_SIZE, right);
  winding_t *w = NewWinding(4);
  for (int a = 0; a < 3; a++) {
    // For normal (0, 0, 1) and dist 10, up is (1, 0, 0) and right (0, -1, 0), so the first corner
    // is (65535, 65535, 10) and the next (65535, -65535, 10).
    w->p[0][a] = org[a] - right[a] + up[a];
    w->p[1][a] = org[a] + right[a] + up[a];
    w->p[2][a] = org[a] + right[a] - up[a];
    w->p[3][a] = org[a] - right[a] - up[a];
  }
  w->numpoints = 4;
  return w;
}

void ClipWinding(const winding_t *w, const vec3_t normal, float dist, float epsilon,
                 winding_t **front, winding_t **back) {
  CheckClipInput(w);
  classified_t c;
  Classify(w, normal, dist, epsilon, &c);
  *front = *back = nullptr;
  // A winding lying wholly on the plane also ends here and counts as back.
  if (!c.counts[SIDE_FRONT]) {
    *back = DuplicateWinding(w);
    return;
  }
  if (!c.counts[SIDE_BACK]) {
    *front = DuplicateWinding(w);
    return;
  }
  // A plane crosses a convex outline at most twice, so four spare places are enough.
  int room = w->numpoints + 4;
  winding_t *f = *front = NewWinding(room);
  winding_t *b = *back = NewWinding(room);
  for (int i = 0; i < w->numpoints; i++) {
    // A point on the plane passes both tests and becomes a corner of both parts.
    if (c.sides[i] != SIDE_BACK) AddPoint(f, room, w->p[i]);
    if (c.sides[i] != SIDE_FRONT) AddPoint(b, room, w->p[i]);
    if (!EdgeSplits(c, i)) continue;
    vec3_t mid;
    // Both parts receive this same computed point, so their shared edge matches exactly.
    SplitPoint(w, c, i, normal, dist, mid);
    AddPoint(f, room, mid);
    AddPoint(b, room, mid);
  }
}

void ClipWindingInPlace(winding_t **w, const vec3_t normal, float dist, float epsilon) {
  winding_t *in = *w;
  CheckClipInput(in);
  classified_t c;
  Classify(in, normal, dist, epsilon, &c);
  if (!c.counts[SIDE_FRONT]) {
    FreeWinding(w);
    return;
  }
  // Nothing lies behind, so the caller keeps the same block untouched.
  if (!c.counts[SIDE_BACK]) return;
  int room = in->numpoints + 4;
  winding_t *f = NewWinding(room);
  for (int i = 0; i < in->numpoints; i++) {
    if (c.sides[i] != SIDE_BACK) AddPoint(f, room, in->p[i]);
    if (!EdgeSplits(c, i)) continue;
    vec3_t mid;
    SplitPoint(in, c, i, normal, dist, mid);
    AddPoint(f, room, mid);
  }
  // The old block is read throughout the loop, so it can go only now.
  FreeWinding(w);
  *w = f;
}

// A winding lying on the plane yields NULL, since ClipWinding hands it to the back.
winding_t *ClipWindingToFront(winding_t **w, const vec3_t normal, float dist) {
  winding_t *front, *back;
  ClipWinding(*w, normal, dist, WINDING_PLANE_EPSILON, &front, &back);
  FreeWinding(w);
  FreeWinding(&back);
  return front;
}

void WindingExtents(const winding_t *w, vec3_t mins, vec3_t maxs) {
  for (int a = 0; a < 3; a++) {
    // The bounds start inside out so that points can pull them in; an empty winding leaves them
    // that way.
    mins[a] = WINDING_HALF_SIZE;
    maxs[a] = -WINDING_HALF_SIZE;
  }
  for (int i = 0; i < w->numpoints; i++) Bounds_AddPoint(w->p[i], mins, maxs);
}

// Uses only the first three points, which must exist and not lie on one line. Crossing v2 with v1
// makes the normal face the side from which the corners run clockwise.
void WindingSupportPlane(const winding_t *w, vec3_t normal, float *dist) {
  vec3_t v1, v2;
  Vector_Subtract(w->p[1], w->p[0], v1);
  Vector_Subtract(w->p[2], w->p[0], v2);
  CrossD(v2, v1, normal);
  Vector_Normalize(normal);
  *dist = Vector_Dot(w->p[0], normal);
}

// Sums a fan of triangles from point 0: a 10 by 10 square gives 50 + 50. Fewer than three points
// give 0.
float WindingSurfaceArea(const winding_t *w) {
  float total = 0;
  for (int i = 2; i < w->numpoints; i++) {
    vec3_t d1, d2, cross;
    Vector_Subtract(w->p[i - 1], w->p[0], d1);
    Vector_Subtract(w->p[i], w->p[0], d2);
    CrossD(d1, d2, cross);
    total += (float)(0.5 * std::sqrt(DotD(cross, cross)));
  }
  return total;
}

// This is the mean of the corners, not weighted by area, so extra points along one edge pull it
// that way. At least one point is needed for the division.
void WindingCentroid(const winding_t *w, vec3_t centre) {
  vec3_t sum = {0, 0, 0};
  for (int i = 0; i < w->numpoints; i++) Vector_Add(sum, w->p[i], sum);
  Vector_Scale(sum, (float)(1.0 / w->numpoints), centre);
}

// Points within the epsilon have no say, so a winding with no point beyond it, even an empty one,
// is WS_ON.
windingSide_t WindingSideOfPlane(const winding_t *w, const vec3_t normal, float dist) {
  bool front = false, back = false;
  for (int i = 0; i < w->numpoints; i++) {
    float d = Vector_Dot(normal, w->p[i]) - dist;
    if (d < -WINDING_PLANE_EPSILON) {
      if (front) return WS_CROSS;
      back = true;
    } else if (d > WINDING_PLANE_EPSILON) {
      if (back) return WS_CROSS;
      front = true;
    }
  }
  if (back) return WS_BACK;
  return front ? WS_FRONT : WS_ON;
}

void RemoveCollinearPoints(winding_t *w) {
  int n = w->numpoints;
  if (n > MAX_POINTS_ON_WINDING) Com_Raise(ERROR_DROP, "RemoveCollinearPoints: too many points");
  // Kept points gather apart from w, so every test sees the original neighbours, including ones
  // already dropped.
  vec3_t kept[MAX_POINTS_ON_WINDING];
  int count = 0;
  for (int i = 0; i < n; i++) {
    vec3_t v1, v2;
    Vector_Subtract(w->p[(i + 1) % n], w->p[i], v1);
    Vector_Subtract(w->p[i], w->p[(i + n - 1) % n], v2);
    Vector_Normalize(v1);
    Vector_Normalize(v2);
    // The dot product of the unit directions into and out of the point is the cosine of the turn;
    // 0.999 is about 2.6 degrees.
    if (DotD(v1, v2) < 0.999) Vector_Copy(w->p[i], kept[count++]);
  }
  if (count == n) return;
  memcpy(w->p, kept, sizeof(vec3_t) * (size_t)count);
  w->numpoints = count;
}

void CheckWinding(const winding_t *w) {
  // Comes first because WindingSupportPlane reads three points.
  if (w->numpoints < 3) Com_Raise(ERROR_DROP, "CheckWinding: %i points", w->numpoints);
  float area = WindingSurfaceArea(w);
  if (area < 1) Com_Raise(ERROR_DROP, "CheckWinding: %f area", area);
  vec3_t facenormal;
  float facedist;
  WindingSupportPlane(w, facenormal, &facedist);
  for (int i = 0; i < w->numpoints; i++) {
    const float *p1 = w->p[i];
    for (int a = 0; a < 3; a++) {
      if (p1[a] > WINDING_HALF_SIZE || p1[a] < -WINDING_HALF_SIZE) {
        Com_Raise(ERROR_DROP, "CheckFace: BUGUS_RANGE: %f", p1[a]);
      }
    }
    if (std::fabs(DotD(p1, facenormal) - facedist) > WINDING_PLANE_EPSILON) {
      Com_Raise(ERROR_DROP, "CheckWinding: point off plane");
    }
    const float *p2 = w->p[(i + 1) % w->numpoints];
    vec3_t dir, edgenormal;
    Vector_Subtract(p2, p1, dir);
    if (Vector_Normalize(dir) < WINDING_PLANE_EPSILON) {
      Com_Raise(ERROR_DROP, "CheckWinding: degenerate edge");
    }
    // Points outward for clockwise corners, so in a convex winding no other point lies beyond the
    // edge by more than the epsilon.
    CrossD(facenormal, dir, edgenormal);
    NormalizeD(edgenormal);
    double edgedist = DotD(p1, edgenormal) + WINDING_PLANE_EPSILON;
    for (int j = 0; j < w->numpoints; j++) {
      if (j != i && DotD(w->p[j], edgenormal) > edgedist) {
        Com_Raise(ERROR_DROP, "CheckWinding: non-convex");
      }
    }
  }
}

// Grows the hull one point at a time in local arrays. The first winding is taken as it is, so it
// must already be convex and ordered clockwise about normal.
void MergeWindingIntoHull(const winding_t *w, winding_t **hull, const vec3_t normal) {
  if (!*hull) {
    *hull = DuplicateWinding(w);
    return;
  }
  int count = (*hull)->numpoints;
  if (count > HULL_POINT_LIMIT) Com_Raise(ERROR_DROP, "MergeWindingIntoHull: HULL_POINT_LIMIT");
  vec3_t points[HULL_POINT_LIMIT], grown[HULL_POINT_LIMIT];
  memcpy(points, (*hull)->p, sizeof(vec3_t) * (size_t)count);
  for (int i = 0; i < w->numpoints; i++) {
    const float *p = w->p[i];
    bool facing[HULL_POINT_LIMIT];
    bool outside = false;
    for (int j = 0; j < count; j++) {
      vec3_t dir, out, rel;
      Vector_Subtract(points[(j + 1) % count], points[j], dir);
      Vector_Normalize(dir);
      CrossD(normal, dir, out);
      Vector_Subtract(p, points[j], rel);
      double d = DotD(rel, out);
      if (d >= WINDING_PLANE_EPSILON) outside = true;
      // Edges nearly in line with the point count as facing too, so corners between them are
      // dropped rather than kept as collinear points.
      facing[j] = d >= -WINDING_PLANE_EPSILON;
    }
    if (!outside) continue;
    // Finds the last edge before the run facing the point; when no such change exists, the point
    // is skipped.
    int j = 0;
    while (j < count && !(!facing[j] && facing[(j + 1) % count])) j++;
    if (j == count) continue;
    int grownCount = 0;
    Vector_Copy(p, grown[grownCount++]);
    for (int k = 0; k < count; k++) {
      // Corner j + k + 2 joins these two edges and is buried when both face the point. With four
      // corners and only edge 1 facing, j is 0 and the result is p, 2, 3, 0, 1; if edge 2 faces as
      // well, corner 2 goes, leaving p, 3, 0, 1.
      if (facing[(j + k + 1) % count] && facing[(j + k + 2) % count]) continue;
      if (grownCount >= HULL_POINT_LIMIT) {
        Com_Raise(ERROR_DROP, "MergeWindingIntoHull: HULL_POINT_LIMIT");
      }
      Vector_Copy(points[(j + k + 2) % count], grown[grownCount++]);
    }
    count = grownCount;
    memcpy(points, grown, sizeof(vec3_t) * (size_t)count);
  }
  // The old hull stays in place until the merge has succeeded.
  FreeWinding(hull);
  winding_t *merged = NewWinding(count);
  memcpy(merged->p, points, sizeof(vec3_t) * (size_t)count);
  merged->numpoints = count;
  *hull = merged;
}

void PrintWinding(const winding_t *w) {
  for (int i = 0; i < w->numpoints; i++) {
    Com_Print("%f, %f, %f\n", w->p[i][0], w->p[i][1], w->p[i][2]);
  }
}
