// Capsules (a vertical cylinder capped by two hemispheres) against the
// temporary capsule model, and traces against placed and turned models.
#include <cstring>

#include "collision/cm_local.h"

namespace {

// Intersects a moving box or capsule with the temporary capsule, and carries traces into the frame
// of a placed, turned model and back. Capsule against capsule becomes a moving point against a
// shape grown by both radii: a vertical cylinder and two spheres, each replacing the sweep's
// recorded hit only with an earlier one. A box against the capsule exchanges the roles and uses
// the ordinary leaf tests. The placed trace centres the box, moves the line into model space, runs
// the world trace and rebuilds normal and end point for the caller.
constexpr float CM_CAPSULE_EPSILON = 1.0f;

// The temporary capsule as its bounds describe it.
struct capsuleShape_t {
  vec3_t centre;
  float radius;
  // Measured from the centre to the tip, cap included, so it is not less than radius.
  float halfHeight;
  vec3_t top, bottom;  // sphere centres
};

// Bounds of -15 to 15 in width and -24 to 32 in height give centre z 4, half height 28, radius 15
// and sphere centres at z 17 and -9. When the bounds are wider than tall, both sphere centres fall
// on the centre.
capsuleShape_t TempCapsule() {
  vec3_t mins, maxs;
  CM_ClipModelBounds(CLIP_TEMP_CAPSULE, mins, maxs);
  capsuleShape_t shape;
  for (int a = 0; a < 3; a++) shape.centre[a] = (mins[a] + maxs[a]) * 0.5f;
  float halfWidth = maxs[0] - shape.centre[0];
  shape.halfHeight = maxs[2] - shape.centre[2];
  shape.radius = shape.halfHeight < halfWidth ? shape.halfHeight : halfWidth;
  Vector_Copy(shape.centre, shape.top);
  Vector_Copy(shape.centre, shape.bottom);
  shape.top[2] += shape.halfHeight - shape.radius;
  shape.bottom[2] -= shape.halfHeight - shape.radius;
  return shape;
}

float DistanceSquared(const vec3_t a, const vec3_t b) {
  vec3_t d;
  Vector_Subtract(a, b, d);
  return Vector_Dot(d, d);
}

float HorizontalDistanceSquared(const vec3_t a, const vec3_t b) {
  float dx = a[0] - b[0], dy = a[1] - b[1];
  return dx * dx + dy * dy;
}

// The smaller root of t^2 + bt + q along the move, as a fraction of the
// move; negative when no root exists.
float EntryFraction(float b, float q, float length) {
  // The equation needs a unit direction. With the start 20 before the centre, a reach of 11 and a
  // move of 40, b is -40 and q is 279, so d is 484, the root about 9 and the fraction 0.225.
  float d = b * b - 4 * q;
  if (d <= 0) return -1;
  float f = (-b - CM_ApproxSqrt(d)) * 0.5f;
  // A negative root means the start is already within reach, so the hit is placed at the start.
  return f < 0 ? 0 : f / length;
}

// The caller has already checked that this hit is the earliest. The hit is relative to the model,
// but the plane distance includes modelOrigin: hit x 10, normal +x and origin x 100 give 110.
void SetCapsuleHit(traceSweep_t *sweep, float fraction, const vec3_t hit, const vec3_t normal) {
  trace_t &trace = sweep->trace;
  trace.fraction = fraction;
  Vector_Copy(normal, trace.plane.normal);
  vec3_t placed;
  Vector_Add(hit, sweep->modelOrigin, placed);
  trace.plane.dist = Vector_Dot(placed, normal);
  trace.contents = CONTENTS_BODY;
}

void SetStartSolid(trace_t &trace) {
  trace.startSolid = trace.allSolid = 1;
  trace.fraction = 0;
}

// The box against the capsule is run as the capsule against the box, in the
// capsule's frame.
const clipModel_t *ExchangeRoles(traceSweep_t *sweep) {
  // Both shapes are symmetric about their centres, so exchanging them keeps the contact fraction.
  // With the capsule's centre at x 100, a move from 60 to 140 becomes -40 to 40 against a box
  // around the origin.
  capsuleShape_t shape = TempCapsule();
  Vector_Subtract(sweep->start, shape.centre, sweep->start);
  Vector_Subtract(sweep->end, shape.centre, sweep->end);
  traceCapsule_t &cap = sweep->capsule;
  cap.use = 1;
  cap.radius = shape.radius;
  cap.halfHeight = shape.halfHeight;
  cap.offset[0] = cap.offset[1] = 0;
  cap.offset[2] = shape.halfHeight - shape.radius;
  // The bounds follow the moved capsule, so the box brush's prefilter and
  // axial test compare like with like.
  CM_SetSweepBounds(sweep);
  sweep->lineReady = 0;
  return CM_ClipHandleToModel(CM_MakeTempBox(sweep->size[0], sweep->size[1], 0));
}

}  // namespace

// Estimates 1/sqrt(d) from the float's bits, refines it with two Newton steps and multiplies by d,
// so 4 gives about 2. EntryFraction rejects negative input beforehand.
float CM_ApproxSqrt(float d) {
  int32_t bits;
  memcpy(&bits, &d, sizeof(bits));
  int32_t guess = 0x5f3759df - (bits >> 1);
  float y;
  memcpy(&y, &guess, sizeof(y));
  y = y * (1.5f - (d * 0.5f) * y * y);
  y = y * (1.5f - (d * 0.5f) * y * y);
  return d * y;
}

// Needs dir as the unit vector from a to b. With a at the origin, b at x 10 and the point (13, 4,
// 0), the projection at x 13 lies beyond b, so the result is 9 + 16 = 25.
float CM_DistanceFromSegmentSquared(const vec3_t point, const vec3_t a, const vec3_t b,
                                    const vec3_t dir) {
  vec3_t rel, proj;
  Vector_Subtract(point, a, rel);
  Vector_MA(a, Vector_Dot(rel, dir), dir, proj);
  for (int j = 0; j < 3; j++) {
    bool beyond = (proj[j] > a[j] && proj[j] > b[j]) || (proj[j] < a[j] && proj[j] < b[j]);
    if (!beyond) continue;
    if (Float_Abs(proj[j] - a[j]) < Float_Abs(proj[j] - b[j])) return DistanceSquared(point, a);
    return DistanceSquared(point, b);
  }
  return DistanceSquared(point, proj);
}

void CM_TraceAgainstSphere(traceSweep_t *sweep, const vec3_t centre, float radius,
                           const vec3_t start, const vec3_t end) {
  trace_t &trace = sweep->trace;
  if (DistanceSquared(start, centre) < radius * radius) {
    trace.startSolid = 1;
    trace.fraction = 0;
    if (DistanceSquared(end, centre) < radius * radius) trace.allSolid = 1;
    return;
  }
  vec3_t dir;
  Vector_Subtract(end, start, dir);
  float length = Vector_Normalize(dir);
  // A move that ends within CM_CLIP_EPSILON outside the sphere still counts as a touch, although
  // it never enters the radius.
  double nearMiss = (double)radius + CM_CLIP_EPSILON;
  if (CM_DistanceFromSegmentSquared(centre, start, end, dir) >= radius * radius &&
      (double)DistanceSquared(end, centre) > nearMiss * nearMiss) {
    return;
  }
  vec3_t v;
  Vector_Subtract(start, centre, v);
  // The hit is sought on a larger sphere, so the move stops short of the surface: radius 10 gives
  // a reach of 11.
  float reach = radius + CM_CAPSULE_EPSILON;
  float f = EntryFraction(2 * Vector_Dot(dir, v), Vector_Dot(v, v) - reach * reach, length);
  if (f < 0 || f >= trace.fraction) return;
  vec3_t hit, normal;
  for (int a = 0; a < 3; a++) hit[a] = (end[a] - start[a]) * f + start[a];
  Vector_Subtract(hit, centre, normal);
  Vector_Scale(normal, 1 / reach, normal);
  SetCapsuleHit(sweep, f, hit, normal);
}

// Tests the curved side only. The move is flattened, and because x, y and z advance in step, a
// fraction of the flat move is the same fraction of the whole move.
void CM_TraceAgainstVerticalCylinder(traceSweep_t *sweep, const vec3_t centre, float radius,
                                     float halfHeight, const vec3_t start, const vec3_t end) {
  trace_t &trace = sweep->trace;
  float low = centre[2] - halfHeight, high = centre[2] + halfHeight;
  if (start[2] >= low && start[2] <= high &&
      HorizontalDistanceSquared(start, centre) < radius * radius) {
    trace.startSolid = 1;
    trace.fraction = 0;
    if (HorizontalDistanceSquared(end, centre) < radius * radius) trace.allSolid = 1;
    return;
  }
  vec3_t dir = {end[0] - start[0], end[1] - start[1], 0};
  float length = Vector_Normalize(dir);
  vec3_t flatCentre = {centre[0], centre[1], 0};
  vec3_t flatStart = {start[0], start[1], 0};
  vec3_t flatEnd = {end[0], end[1], 0};
  double nearMiss = (double)radius + CM_CLIP_EPSILON;
  if (CM_DistanceFromSegmentSquared(flatCentre, flatStart, flatEnd, dir) >= radius * radius &&
      (double)HorizontalDistanceSquared(end, centre) > nearMiss * nearMiss) {
    return;
  }
  vec3_t v;
  Vector_Subtract(start, centre, v);
  float reach = radius + CM_CAPSULE_EPSILON;
  float b = 2 * (dir[0] * v[0] + dir[1] * v[1]);
  float f = EntryFraction(b, v[0] * v[0] + v[1] * v[1] - reach * reach, length);
  if (f < 0 || f >= trace.fraction) return;
  float z = start[2] + (end[2] - start[2]) * f;
  // The side ends at low and high; a hit beyond them is left to the sphere tests.
  if (z < low || z > high) return;
  vec3_t hit = {(end[0] - start[0]) * f + start[0], (end[1] - start[1]) * f + start[1], z};
  vec3_t normal = {hit[0] - centre[0], hit[1] - centre[1], 0};
  Vector_Scale(normal, 1 / reach, normal);
  SetCapsuleHit(sweep, f, hit, normal);
}

void CM_TraceCapsuleAgainstCapsule(traceSweep_t *sweep) {
  vec3_t mins, maxs;
  CM_ClipModelBounds(CLIP_TEMP_CAPSULE, mins, maxs);
  for (int a = 0; a < 3; a++) {
    // The slack of one unit matches the enlarged reach of the tests below, which would otherwise
    // lose contacts in that margin.
    if (sweep->bounds[0][a] > maxs[a] + 1 || sweep->bounds[1][a] < mins[a] - 1) return;
  }
  const traceCapsule_t &cap = sweep->capsule;
  vec3_t startTop, startBottom, endTop, endBottom;
  Vector_Add(sweep->start, cap.offset, startTop);
  Vector_Subtract(sweep->start, cap.offset, startBottom);
  Vector_Add(sweep->end, cap.offset, endTop);
  Vector_Subtract(sweep->end, cap.offset, endBottom);
  capsuleShape_t shape = TempCapsule();
  float radius = shape.radius + cap.radius;
  if (sweep->start[0] != sweep->end[0] || sweep->start[1] != sweep->end[1]) {
    // This is the sum of both straight halves: half heights of 28 and radii of 15 give 56 - 30 =
    // 26. It is 0 when both shapes are spheres and no side exists.
    float h = shape.halfHeight + cap.halfHeight - radius;
    if (h > 0) {
      CM_TraceAgainstVerticalCylinder(sweep, shape.centre, radius, h, sweep->start, sweep->end);
    }
  }
  // The outermost contacts pair opposite ends: the model's top with the mover's bottom, then the
  // reverse.
  CM_TraceAgainstSphere(sweep, shape.top, radius, startBottom, endBottom);
  CM_TraceAgainstSphere(sweep, shape.bottom, radius, startTop, endTop);
}

void CM_PositionTestCapsuleInCapsule(traceSweep_t *sweep) {
  const traceCapsule_t &cap = sweep->capsule;
  vec3_t top, bottom;
  Vector_Add(sweep->start, cap.offset, top);
  Vector_Subtract(sweep->start, cap.offset, bottom);
  capsuleShape_t shape = TempCapsule();
  float reach = cap.radius + shape.radius;
  float rr = reach * reach;
  const float *model[2] = {shape.top, shape.bottom};
  const float *moving[2] = {top, bottom};
  for (const float *u : model) {
    for (const float *m : moving) {
      if (DistanceSquared(u, m) < rr) {
        SetStartSolid(sweep->trace);
        return;
      }
    }
  }
  // The end spheres can all be apart while the straight sides overlap, as when one capsule's end
  // lies beside the middle of a long one.
  auto within = [&](float z) { return z >= shape.bottom[2] && z <= shape.top[2]; };
  if ((within(top[2]) || within(bottom[2])) && HorizontalDistanceSquared(top, shape.centre) < rr) {
    SetStartSolid(sweep->trace);
  }
}

// The exchange rewrites the sweep's start, end, bounds and capsule before the leaf test runs, and
// they stay rewritten afterwards.
void CM_TraceBoxAgainstCapsule(traceSweep_t *sweep) {
  CM_TraceLeaf(sweep, &ExchangeRoles(sweep)->leaf);
}

void CM_PositionTestBoxInCapsule(traceSweep_t *sweep) {
  CM_PositionTestInLeaf(sweep, &ExchangeRoles(sweep)->leaf);
}

bool CM_PointInTempCapsule(const vec3_t point) {
  capsuleShape_t shape = TempCapsule();
  // Clamping z finds the nearest point on the axis. With sphere centres at z 17 and -9 and radius
  // 15, (0, 0, 30) is 13 away and inside; (10, 0, 30) gives 269 against 225 and is outside.
  float z = ClampFloat(shape.bottom[2], shape.top[2], point[2]);
  vec3_t nearest = {shape.centre[0], shape.centre[1], z};
  return DistanceSquared(point, nearest) <= shape.radius * shape.radius;
}

void CM_TraceBoxPlaced(trace_t *result, const vec3_t start, const vec3_t end, const vec3_t mins,
                       const vec3_t maxs, clipHandle_t model, int contentMask, const vec3_t origin,
                       const vec3_t angles, int capsule) {
  static const vec3_t zero = {0, 0, 0};
  if (!mins) mins = zero;
  if (!maxs) maxs = zero;
  vec3_t size[2], localStart, localEnd;
  for (int a = 0; a < 3; a++) {
    // The box is made symmetric and its offset moves into the line: z from -24 to 32 gives centre
    // 4 and extents of -28 to 28, so a start at z 100 becomes 104 before the origin is subtracted.
    float centre = (mins[a] + maxs[a]) * 0.5f;
    size[0][a] = mins[a] - centre;
    size[1][a] = maxs[a] - centre;
    localStart[a] = (start[a] + centre) - origin[a];
    localEnd[a] = (end[a] + centre) - origin[a];
  }
  bool turned = model != CLIP_TEMP_BOX && (angles[0] || angles[1] || angles[2]);
  traceCapsule_t cap = {};
  cap.use = capsule;
  cap.radius = size[1][2] < size[1][0] ? size[1][2] : size[1][0];
  cap.halfHeight = size[1][2];
  float t = size[1][2] - cap.radius;
  cap.offset[2] = t;
  vec3_t axis[3];  // rows forward, left, up
  if (turned) {
    Angles_ToAxisMatrix(angles, axis);
    vec3_t p;
    VectorByAxis(localStart, axis, p);
    Vector_Copy(p, localStart);
    VectorByAxis(localEnd, axis, p);
    Vector_Copy(p, localEnd);
    // The upright offset turned by the same rows as the move's points.
    for (int r = 0; r < 3; r++) cap.offset[r] = axis[r][2] * t;
  }
  CM_TraceThroughWorld(result, localStart, localEnd, size[0], size[1], model, origin, contentMask,
                       capsule, &cap);
  if (turned && result->fraction != 1) {
    vec3_t n;
    Vector_Copy(result->plane.normal, n);
    for (int a = 0; a < 3; a++) {
      // Uses the columns of axis, the inverse of the rotation that brought the line in.
      result->plane.normal[a] = axis[0][a] * n[0] + axis[1][a] * n[1] + axis[2][a] * n[2];
    }
  }
  // The end point is computed from the caller's points, since the traced line was shifted and
  // perhaps turned.
  for (int a = 0; a < 3; a++) result->endPos[a] = (end[a] - start[a]) * result->fraction + start[a];
}
