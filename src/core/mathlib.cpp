// Vector, plane, bounds, angle, colour and numeric helpers.
#include "core/mathlib.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Kept in double so that an angle times this factor is computed in double and rounded to float
// once, at the caller's cast.
constexpr double kDegToRad = M_PI / 180.0;

// Writes out[0] before it has read a[0] and b[0] for the other two components, so out must be
// separate storage from both inputs. The order of the operands sets the sign: x cross y gives +z.
void Cross(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// Product of a 3 x 3 matrix with a column vector.
void MatrixTimesVector(const float m[3][3], const vec3_t v, vec3_t out) {
  // Stores each component as it goes, so v and out must be different arrays; VectorRotateAboutAxis
  // passes a local result for this reason.
  for (int i = 0; i < 3; i++) out[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// What "while (d > 180) d -= 360" leaves in float arithmetic, for d above
// 180, without running the loop. Below 2^27 every step is exact, so the
// turns come off at once. Above it, within one binade every step after the
// first rounds by the same amount while the exact difference stays in the
// binade, so those steps are counted. From 2^33 on (and for infinity) a
// step no longer changes the value: the loop would never end, and the value
// is what it holds.
float TurnsOffDownTo180(float d) {
  constexpr float kExactBelow = 134217728.0f;  // 2^27: the spacing of floats divides 360
  while (d > 180) {
    if (d < kExactBelow) {
      // Works from 180 so that one remainder gives the loop's end value: 190 leaves 10 and returns
      // -170. A remainder of 0, as for 540, must give +180, because the loop stops at 180 and does
      // not take the further turn to -180.
      double rest = fmod((double)d - 180.0, 360.0);
      return rest == 0 ? 180.0f : (float)(rest - 180.0);
    }
    float first = d - 360.0f;
    // The subtraction rounded back to the same value, or d is infinite. Without this exit step
    // would later be 0 and the outer loop would not end.
    if (first == d) return d;
    int exponent;
    // frexpf gives a mantissa from 0.5 up to 1, so the power of two at or below d has the exponent
    // less one: 2^28 is 0.5 * 2^29 and low becomes 2^28.
    frexpf(d, &exponent);
    double low = ldexp(1.0, exponent - 1);  // the start of d's binade
    // Too close to the lower end of the binade to count steps: the next one could cross into
    // floats with a finer spacing and round differently. One plain step is taken and the range is
    // worked out again.
    if ((double)first - 360.0 < low) {
      d = first;
      continue;
    }
    float second = first - 360.0f;
    // The amount a step really removes after rounding. Between 2^27 and 2^28 floats lie 16 apart
    // and 360 is 22.5 spacings; ties go to even, so the first step removes 352 or 368 and the
    // following ones 352. This is why the size is measured from the second step.
    double step = (double)first - (double)second;
    // Counts the steps whose exact difference is still at or above low. The test above made the
    // numerator at least 0, so at least one step is taken and the loop makes progress.
    double steps = floor(((double)first - 360.0 - low) / step) + 1;
    d = (float)((double)first - steps * step);
  }
  return d;
}

}  // namespace

// Generated from the geodesic construction; rounded to six decimals.
const vec3_t directionTable[NUM_DIRECTIONS] = {
    {-0.525731f, 0.000000f, 0.850651f},   {0.295242f, 0.000000f, 0.955423f},
    {-0.295242f, 0.000000f, 0.955423f},   {-0.162460f, -0.262866f, 0.951057f},
    {0.162460f, -0.262866f, 0.951057f},   {0.000000f, 0.000000f, 1.000000f},
    {0.162460f, 0.262866f, 0.951057f},    {-0.162460f, 0.262866f, 0.951057f},
    {-0.442863f, -0.238856f, 0.864188f},  {0.442863f, -0.238856f, 0.864188f},
    {0.442863f, 0.238856f, 0.864188f},    {-0.442863f, 0.238856f, 0.864188f},
    {0.000000f, -0.525731f, 0.850651f},   {0.525731f, 0.000000f, 0.850651f},
    {0.000000f, 0.525731f, 0.850651f},    {-0.309017f, -0.500000f, 0.809017f},
    {0.309017f, -0.500000f, 0.809017f},   {0.309017f, 0.500000f, 0.809017f},
    {-0.309017f, 0.500000f, 0.809017f},   {-0.681718f, -0.147621f, 0.716567f},
    {0.681718f, -0.147621f, 0.716567f},   {0.681718f, 0.147621f, 0.716567f},
    {-0.681718f, 0.147621f, 0.716567f},   {-0.587785f, -0.425325f, 0.688191f},
    {0.587785f, -0.425325f, 0.688191f},   {0.587785f, 0.425325f, 0.688191f},
    {-0.587785f, 0.425325f, 0.688191f},   {-0.147621f, -0.716567f, 0.681718f},
    {0.147621f, -0.716567f, 0.681718f},   {0.147621f, 0.716567f, 0.681718f},
    {-0.147621f, 0.716567f, 0.681718f},   {-0.425325f, -0.688191f, 0.587785f},
    {0.425325f, -0.688191f, 0.587785f},   {0.425325f, 0.688191f, 0.587785f},
    {-0.425325f, 0.688191f, 0.587785f},   {0.000000f, -0.850651f, 0.525731f},
    {0.850651f, 0.000000f, 0.525731f},    {0.000000f, 0.850651f, 0.525731f},
    {-0.850651f, 0.000000f, 0.525731f},   {-0.809017f, -0.309017f, 0.500000f},
    {0.809017f, -0.309017f, 0.500000f},   {0.809017f, 0.309017f, 0.500000f},
    {-0.809017f, 0.309017f, 0.500000f},   {-0.238856f, -0.864188f, 0.442863f},
    {0.238856f, -0.864188f, 0.442863f},   {0.238856f, 0.864188f, 0.442863f},
    {-0.238856f, 0.864188f, 0.442863f},   {-0.688191f, -0.587785f, 0.425325f},
    {0.688191f, -0.587785f, 0.425325f},   {0.688191f, 0.587785f, 0.425325f},
    {-0.688191f, 0.587785f, 0.425325f},   {-0.500000f, -0.809017f, 0.309017f},
    {0.500000f, -0.809017f, 0.309017f},   {0.500000f, 0.809017f, 0.309017f},
    {-0.500000f, 0.809017f, 0.309017f},   {0.000000f, -0.955423f, 0.295242f},
    {0.000000f, 0.955423f, 0.295242f},    {-0.951057f, -0.162460f, 0.262866f},
    {0.951057f, -0.162460f, 0.262866f},   {0.951057f, 0.162460f, 0.262866f},
    {-0.951057f, 0.162460f, 0.262866f},   {-0.864188f, -0.442863f, 0.238856f},
    {0.864188f, -0.442863f, 0.238856f},   {0.864188f, 0.442863f, 0.238856f},
    {-0.864188f, 0.442863f, 0.238856f},   {-0.262866f, -0.951057f, 0.162460f},
    {0.262866f, -0.951057f, 0.162460f},   {0.262866f, 0.951057f, 0.162460f},
    {-0.262866f, 0.951057f, 0.162460f},   {-0.716567f, -0.681718f, 0.147621f},
    {0.716567f, -0.681718f, 0.147621f},   {0.716567f, 0.681718f, 0.147621f},
    {-0.716567f, 0.681718f, 0.147621f},   {-0.955423f, -0.295242f, 0.000000f},
    {-0.850651f, -0.525731f, 0.000000f},  {-0.525731f, -0.850651f, 0.000000f},
    {0.000000f, -1.000000f, 0.000000f},   {0.525731f, -0.850651f, 0.000000f},
    {0.850651f, -0.525731f, 0.000000f},   {0.955423f, -0.295242f, 0.000000f},
    {1.000000f, 0.000000f, 0.000000f},    {0.955423f, 0.295242f, 0.000000f},
    {0.850651f, 0.525731f, 0.000000f},    {0.525731f, 0.850651f, 0.000000f},
    {0.000000f, 1.000000f, 0.000000f},    {-0.525731f, 0.850651f, 0.000000f},
    {-0.850651f, 0.525731f, 0.000000f},   {-0.955423f, 0.295242f, 0.000000f},
    {-1.000000f, 0.000000f, 0.000000f},   {-0.716567f, -0.681718f, -0.147621f},
    {0.716567f, -0.681718f, -0.147621f},  {0.716567f, 0.681718f, -0.147621f},
    {-0.716567f, 0.681718f, -0.147621f},  {-0.262866f, -0.951057f, -0.162460f},
    {0.262866f, -0.951057f, -0.162460f},  {0.262866f, 0.951057f, -0.162460f},
    {-0.262866f, 0.951057f, -0.162460f},  {-0.864188f, -0.442863f, -0.238856f},
    {0.864188f, -0.442863f, -0.238856f},  {0.864188f, 0.442863f, -0.238856f},
    {-0.864188f, 0.442863f, -0.238856f},  {-0.951057f, -0.162460f, -0.262866f},
    {0.951057f, -0.162460f, -0.262866f},  {0.951057f, 0.162460f, -0.262866f},
    {-0.951057f, 0.162460f, -0.262866f},  {0.000000f, -0.955423f, -0.295242f},
    {0.000000f, 0.955423f, -0.295242f},   {-0.500000f, -0.809017f, -0.309017f},
    {0.500000f, -0.809017f, -0.309017f},  {0.500000f, 0.809017f, -0.309017f},
    {-0.500000f, 0.809017f, -0.309017f},  {0.688191f, -0.587785f, -0.425325f},
    {0.688191f, 0.587785f, -0.425325f},   {-0.688191f, 0.587785f, -0.425325f},
    {-0.238856f, -0.864188f, -0.442863f}, {0.238856f, -0.864188f, -0.442863f},
    {0.238856f, 0.864188f, -0.442863f},   {-0.238856f, 0.864188f, -0.442863f},
    {-0.809017f, -0.309017f, -0.500000f}, {0.809017f, -0.309017f, -0.500000f},
    {0.809017f, 0.309017f, -0.500000f},   {-0.809017f, 0.309017f, -0.500000f},
    {0.000000f, -0.850651f, -0.525731f},  {0.850651f, 0.000000f, -0.525731f},
    {0.000000f, 0.850651f, -0.525731f},   {-0.850651f, 0.000000f, -0.525731f},
    {-0.425325f, -0.688191f, -0.587785f}, {0.425325f, -0.688191f, -0.587785f},
    {0.425325f, 0.688191f, -0.587785f},   {-0.425325f, 0.688191f, -0.587785f},
    {-0.147621f, -0.716567f, -0.681718f}, {0.147621f, -0.716567f, -0.681718f},
    {0.147621f, 0.716567f, -0.681718f},   {-0.147621f, 0.716567f, -0.681718f},
    {-0.587785f, -0.425325f, -0.688191f}, {0.587785f, -0.425325f, -0.688191f},
    {0.587785f, 0.425325f, -0.688191f},   {-0.587785f, 0.425325f, -0.688191f},
    {-0.681718f, -0.147621f, -0.716567f}, {0.681718f, -0.147621f, -0.716567f},
    {0.681718f, 0.147621f, -0.716567f},   {-0.681718f, 0.147621f, -0.716567f},
    {-0.309017f, -0.500000f, -0.809017f}, {0.309017f, -0.500000f, -0.809017f},
    {0.309017f, 0.500000f, -0.809017f},   {-0.309017f, 0.500000f, -0.809017f},
    {0.000000f, -0.525731f, -0.850651f},  {0.525731f, 0.000000f, -0.850651f},
    {0.000000f, 0.525731f, -0.850651f},   {-0.525731f, 0.000000f, -0.850651f},
    {-0.442863f, -0.238856f, -0.864188f}, {0.442863f, -0.238856f, -0.864188f},
    {0.442863f, 0.238856f, -0.864188f},   {-0.442863f, 0.238856f, -0.864188f},
    {-0.162460f, -0.262866f, -0.951057f}, {0.162460f, -0.262866f, -0.951057f},
    {0.162460f, 0.262866f, -0.951057f},   {-0.162460f, 0.262866f, -0.951057f},
    {0.295242f, 0.000000f, -0.955423f},   {-0.295242f, 0.000000f, -0.955423f},
    {0.000000f, 0.000000f, -1.000000f},   {-0.688191f, -0.587785f, -0.425325f},
};

// Normalising in place works because VectorNormalizeInto has finished with the length before it
// writes, and then scales component by component.
float Vector_Normalize(vec3_t v) { return VectorNormalizeInto(v, v); }

float VectorNormalizeInto(const vec3_t in, vec3_t out) {
  float squared = Vector_Dot(in, in);
  // Avoids dividing by zero. It also catches vectors so small that their squares underflow to 0;
  // they come out as the zero vector with length 0. Otherwise (3, 0, 4) returns 5 and becomes
  // (0.6, 0, 0.8).
  if (squared == 0) {
    out[0] = out[1] = out[2] = 0;
    return 0;
  }
  float length = sqrtf(squared);
  float inverse = 1.0f / length;
  Vector_Scale(in, inverse, out);
  return length;
}

// Starts from the coordinate axis on which src has its smallest component, the one furthest from
// parallel to src, so that plenty is left once the part along src is removed. For src (0, 0, 1)
// this is x, and the result is (1, 0, 0). Equal components keep the lower axis because the
// comparison is strict.
void VectorAnyPerpendicular(vec3_t out, const vec3_t src) {
  int axis = 0;
  float minimum = 1.0f;
  for (int i = 0; i < 3; i++) {
    if (fabsf(src[i]) < minimum) {
      axis = i;
      minimum = fabsf(src[i]);
    }
  }
  vec3_t p = {0, 0, 0};
  p[axis] = 1.0f;
  // The projection shortens p unless it was already perpendicular, hence the normalisation that
  // follows.
  Plane_ProjectPoint(out, p, src);
  Vector_Normalize(out);
}

// Takes a reordered copy of forward with one sign changed as a starting vector, removes its part
// along forward and normalises the rest. For forward (1, 0, 0) this gives right (0, -1, 0) and up
// (0, 0, 1). The outputs must not share storage with forward, which is read until the end.
void VectorPerpendicularPair(const vec3_t forward, vec3_t right, vec3_t up) {
  right[0] = forward[2];
  right[1] = -forward[0];
  right[2] = forward[1];
  float d = Vector_Dot(right, forward);
  // Subtracts d times forward without dividing by its squared length, so right is perpendicular
  // only if forward has unit length.
  Vector_MA(right, -d, forward, right);
  Vector_Normalize(right);
  Cross(right, forward, up);
}

// Builds a frame with dir as its third axis, turns within the plane of the other two and changes
// back, as the product m * zrot * transpose of m. With dir (0, 0, 1), point (1, 0, 0) and 90
// degrees the result is (0, 1, 0) up to rounding.
void VectorRotateAboutAxis(vec3_t out, const vec3_t dir, const vec3_t point, float degrees) {
  vec3_t vr, vup;
  VectorAnyPerpendicular(vr, dir);
  // The operand order matters: vr, vup and dir form a left-handed frame, and the signs of the
  // sines in zrot are chosen to match. Swapping the operands would turn points the other way.
  Cross(vr, dir, vup);
  float m[3][3], im[3][3];
  for (int i = 0; i < 3; i++) {
    m[i][0] = vr[i];
    m[i][1] = vup[i];
    m[i][2] = dir[i];
  }
  // The columns of m are perpendicular unit vectors, so its transpose is its inverse. This holds
  // only while dir has unit length.
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) im[i][j] = m[j][i];
  }
  float rad = (float)(degrees * kDegToRad);
  float c = (float)cos(rad), s = (float)sin(rad);
  const float zrot[3][3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
  float tmp[3][3], rot[3][3];
  Matrix3_Multiply(m, zrot, tmp);
  Matrix3_Multiply(tmp, im, rot);
  // A separate result lets out be the same array as point.
  vec3_t result;
  MatrixTimesVector(rot, point, result);
  Vector_Copy(result, out);
}

// The local result keeps in intact until all three products are taken, so out may be the same
// vector.
void VectorByAxis(const vec3_t in, const vec3_t axis[3], vec3_t out) {
  vec3_t result;
  for (int i = 0; i < 3; i++) result[i] = Vector_Dot(in, axis[i]);
  Vector_Copy(result, out);
}

// Writes straight into out while a and b are still being read, so out must be neither of them.
void Matrix3_Multiply(const float a[3][3], const float b[3][3], float out[3][3]) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++)
      out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
}

void AxisSetIdentity(vec3_t axis[3]) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) axis[i][j] = i == j ? 1.0f : 0.0f;
  }
}

// memmove allows the two axes to overlap or be the same.
void Axis_Copy(const vec3_t in[3], vec3_t out[3]) { memmove(out, in, sizeof(vec3_t) * 3); }

// Reads only row 0, which must have unit length; the old rows 1 and 2 are overwritten. With row 0
// at (1, 0, 0) and 0 degrees, row 1 is (0, 1, 0) and row 2 is (0, 0, 1); 90 degrees turns row 1 to
// (0, 0, 1) and row 2 to (0, -1, 0).
void Axis_SpinAboutForward(vec3_t axis[3], float degrees) {
  VectorAnyPerpendicular(axis[1], axis[0]);
  if (degrees != 0) {
    vec3_t turned;
    VectorRotateAboutAxis(turned, axis[0], axis[1], degrees);
    Vector_Copy(turned, axis[1]);
  }
  // Has to come after the turn, since row 2 is derived from the final row 1.
  Cross(axis[0], axis[1], axis[2]);
}

// The normal points to the side from which p1, p2, p3 run clockwise. For (0, 0, 5), (0, 1, 5) and
// (1, 0, 5) the plane is (0, 0, 1) at distance 5. Swapping two points flips the plane.
int Plane_FromThreePoints(vec4_t plane, const vec3_t p1, const vec3_t p2, const vec3_t p3) {
  vec3_t d1, d2;
  Vector_Subtract(p3, p1, d1);
  Vector_Subtract(p2, p1, d2);
  Cross(d1, d2, plane);
  // Points on a line, or coinciding points, give a zero cross product; the normal is then left as
  // zeros.
  if (Vector_Normalize(plane) == 0) return 0;
  plane[3] = Vector_Dot(p1, plane);
  return 1;
}

// Must run again whenever the normal changes, because Plane_BoxSide picks box corners by these
// bits. A normal of (-0.6, 0, -0.8) gives 1 | 4 = 5; a component of -0 sets no bit.
void Plane_ComputeSignBits(plane_t *plane) {
  int bits = 0;
  for (int i = 0; i < 3; i++) {
    if (plane->normal[i] < 0) bits |= 1 << i;
  }
  plane->signbits = (byte)bits;
}

int Plane_BoxSide(const vec3_t mins, const vec3_t maxs, const plane_t *plane) {
  float d = plane->dist;
  // With a normal of exactly +1 on one axis, the distance compares directly with the box on that
  // axis. Touching counts as being on one side here: d equal to maxs gives 2, whereas the general
  // path below gives 3 for a box whose furthest corner just reaches the plane.
  if (plane->type < 3) {
    int t = plane->type;
    if (d <= mins[t]) return 1;
    if (d >= maxs[t]) return 2;
    return 3;
  }
  // sum[0] collects the largest value of normal . corner over the box and sum[1] the smallest. A
  // positive component takes maxs for the largest, a negative one takes mins. For normal (0.6,
  // -0.8, 0) and a box from -1 to 1 they are 1.4 and -1.4, so a distance of 1 gives 3, 2 gives 2
  // and -2 gives 1.
  float sum[2] = {0, 0};
  // Values above 7 do not describe three signs; both sums then stay 0 and only the sign of the
  // distance decides.
  if (plane->signbits <= 7) {
    for (int i = 0; i < 3; i++) {
      int b = (plane->signbits >> i) & 1;
      sum[b] += plane->normal[i] * maxs[i];
      sum[1 - b] += plane->normal[i] * mins[i];
    }
  }
  int sides = 0;
  if (sum[0] >= d) sides = 1;
  if (sum[1] < d) sides |= 2;
  return sides;
}

// Divides by n . n where a multiplication by its inverse would round
// differently: modules receive these results and rely on them bit for bit.
void Plane_ProjectPoint(vec3_t out, const vec3_t point, const vec3_t normal) {
  float lengthSquared = Vector_Dot(normal, normal);
  // d and n are complete before out is written, so out may be the same array as point or normal.
  // With the unit normal (0, 0, 1), point (1, 2, 3) becomes (1, 2, 0).
  float d = Vector_Dot(point, normal) / lengthSquared;
  const vec3_t n = {normal[0] / lengthSquared, normal[1] / lengthSquared,
                    normal[2] / lengthSquared};
  out[0] = point[0] - d * n[0];
  out[1] = point[1] - d * n[1];
  out[2] = point[2] - d * n[2];
}

// An inside-out box: the first point added replaces both limits. This relies on coordinates lying
// within -99999..99999.
void Bounds_Clear(vec3_t mins, vec3_t maxs) {
  mins[0] = mins[1] = mins[2] = 99999;
  maxs[0] = maxs[1] = maxs[2] = -99999;
}

void Bounds_AddPoint(const vec3_t point, vec3_t mins, vec3_t maxs) {
  for (int i = 0; i < 3; i++) {
    // Two independent tests, not an else: the first point after Bounds_Clear has to set both the
    // minimum and the maximum. A NaN component fails both and leaves the box as it was.
    if (point[i] < mins[i]) mins[i] = point[i];
    if (point[i] > maxs[i]) maxs[i] = point[i];
  }
}

// Takes the larger magnitude on each axis, which gives the corner furthest from the origin. Mins
// (-3, -1, 0) and maxs (1, 4, 0) give corner (3, 4, 0) and radius 5.
float Bounds_Radius(const vec3_t mins, const vec3_t maxs) {
  vec3_t corner;
  for (int i = 0; i < 3; i++) {
    float a = fabsf(mins[i]), b = fabsf(maxs[i]);
    corner[i] = a > b ? a : b;
  }
  return sqrtf(Vector_Dot(corner, corner));
}

int Bounds_Intersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2,
                     const vec3_t maxs2) {
  // Boxes are apart as soon as one axis separates them, so the overlap has to hold on all three.
  for (int i = 0; i < 3; i++) {
    if (mins2[i] > maxs1[i] || mins1[i] > maxs2[i]) return 0;
  }
  return 1;
}

// Compares the box with the cube that encloses the sphere, axis by axis. Near an edge or corner of
// the box it can therefore answer 1 although the round surface does not reach it.
int Bounds_IntersectSphere(const vec3_t mins, const vec3_t maxs, const vec3_t centre,
                           float radius) {
  for (int i = 0; i < 3; i++) {
    if (centre[i] - radius > maxs[i] || mins[i] > centre[i] + radius) return 0;
  }
  return 1;
}

// Points on a face count as inside.
int Bounds_ContainsPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point) {
  for (int i = 0; i < 3; i++) {
    if (point[i] < mins[i] || point[i] > maxs[i]) return 0;
  }
  return 1;
}

// All sines and cosines are taken before anything is written, so an output may share storage with
// angles. Zero angles give forward (1, 0, 0), right (0, -1, 0) and up (0, 0, 1); a positive pitch
// tips forward downwards.
void AnglesToAxes(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up) {
  float yaw = (float)(angles[1] * kDegToRad);
  float pitch = (float)(angles[0] * kDegToRad);
  float roll = (float)(angles[2] * kDegToRad);
  float sy = (float)sin(yaw), cy = (float)cos(yaw);
  float sp = (float)sin(pitch), cp = (float)cos(pitch);
  float sr = (float)sin(roll), cr = (float)cos(roll);
  if (forward) {
    forward[0] = cp * cy;
    forward[1] = cp * sy;
    forward[2] = -sp;
  }
  if (right) {
    right[0] = -sr * sp * cy + cr * sy;
    right[1] = -sr * sp * sy - cr * cy;
    right[2] = -sr * cp;
  }
  if (up) {
    up[0] = cr * sp * cy + sr * sy;
    up[1] = cr * sp * sy - sr * cy;
    up[2] = cr * cp;
  }
}

// Stores left rather than right in row 1, which makes the rows a right-handed frame; zero angles
// give the identity axes.
void Angles_ToAxisMatrix(const vec3_t angles, vec3_t axis[3]) {
  vec3_t right;
  AnglesToAxes(angles, axis[0], right, axis[2]);
  axis[1][0] = -right[0];
  axis[1][1] = -right[1];
  axis[1][2] = -right[2];
}

void VectorToAngles(const vec3_t vector, vec3_t angles) {
  float yaw, pitch;
  float x = vector[0], y = vector[1], z = vector[2];
  // A vertical vector has no heading, so yaw is set to 0. Straight up gives pitch -90 after the
  // final negation, straight down -270. The zero vector also takes the second case.
  if (x == 0 && y == 0) {
    yaw = 0;
    pitch = z > 0 ? 90 : 270;
  } else {
    // With x at 0 the yaw is set to exactly 90 or 270 without going through atan2 and its
    // rounding.
    if (x != 0) {
      yaw = (float)(atan2(y, x) * 180 / M_PI);
    } else {
      yaw = y > 0 ? 90 : 270;
    }
    // atan2 answers in -180..180; (1, -1, 0) gives -45, which becomes 315.
    if (yaw < 0) yaw += 360;
    float horizontal = sqrtf(x * x + y * y);
    pitch = (float)(atan2(z, horizontal) * 180 / M_PI);
    // Pitch is first brought into 0..360 and then negated, which yields the range -360..0: (1, 0,
    // 1) gives -45 and (1, 0, -1) gives -315.
    if (pitch < 0) pitch += 360;
  }
  // 0 - pitch rather than -pitch: a level vector gives +0, not -0.
  angles[0] = 0.0f - pitch;
  angles[1] = yaw;
  angles[2] = 0;
}

float Angle_Wrap360(float angle) {
  // Reduce modulo 65536 steps in double precision: for values in the int
  // range this is exactly (int)steps & 65535, and it stays defined beyond.
  double steps = trunc((double)angle * (65536.0 / 360.0));
  if (!std::isfinite(steps)) return 0;
  // fmod keeps the sign of its first operand, so negative angles need one more turn: -90 is -16384
  // steps, which becomes 49152 and then 270. The largest step is 65535, so 360 itself is not
  // returned.
  double step = fmod(steps, 65536.0);
  if (step < 0) step += 65536.0;
  return (float)(360.0 / 65536) * (float)(int)step;
}

// Exactly 180 stays, and -180 comes out as 180.
float Angle_Wrap180(float angle) {
  angle = Angle_Wrap360(angle);
  if (angle > 180) angle -= 360;
  return angle;
}

// Goes through the 65536-step rounding, so 350 and 10 give only about -20; Angle_Diff gives
// exactly -20 for them.
float Angle_ShortDelta(float a, float b) { return Angle_Wrap180(a - b); }

// Differences already in -180..180, including both ends, are returned unrounded. Further turns
// stop at the end they reach first: 540 gives 180 and -540 gives -180.
float Angle_Diff(float a, float b) {
  float d = a - b;
  if (d > 180) return TurnsOffDownTo180(d);
  if (d < -180) {
    // The mirror image, except that adding a turn up to exactly 0 gives +0.
    float up = -TurnsOffDownTo180(-d);
    return up == 0 ? 0.0f : up;
  }
  return d;
}

void Angles_Diff(const vec3_t a, const vec3_t b, vec3_t out) {
  for (int i = 0; i < 3; i++) out[i] = Angle_Diff(a[i], b[i]);
}

// Moves the target by at most one turn, so the two angles should be less than 540 apart. From 350
// to 10 the target becomes 370 and the halfway point is 360. A difference of exactly 180 keeps its
// direction.
float Angle_Lerp(float from, float to, float fraction) {
  if (to - from > 180) to -= 360;
  if (to - from < -180) to += 360;
  return from + fraction * (to - from);
}

// The row order is tied to ColorIndexForChar: '0' selects row 0 and 'a' or 'A' row 10. Its results
// stay in 0..35, so they can index this table directly.
const vec4_t colorTable[36] = {
    {0, 0, 0, 1},
    {1, 0, 0, 1},
    {0, 1, 0, 1},
    {1, 1, 0, 1},
    {0, 0, 1, 1},
    {0, 1, 1, 1},
    {1, 0, 1, 1},
    {1, 1, 1, 1},
    {1, 0.5f, 0, 1},
    {0.5f, 0.5f, 0.5f, 1},
    {0.75f, 0.75f, 0.75f, 1},
    {0.25f, 0.25f, 0.25f, 1},
    {0.5f, 0, 0, 1},
    {0, 0.5f, 0, 1},
    {0.5f, 0.5f, 0, 1},
    {0, 0, 0.5f, 1},
    {0, 0.5f, 0.5f, 1},
    {0.5f, 0, 0.5f, 1},
    {1, 0.5f, 0.5f, 1},
    {0.5f, 1, 0.5f, 1},
    {1, 1, 0.5f, 1},
    {0.5f, 0.5f, 1, 1},
    {0.5f, 1, 1, 1},
    {1, 0.5f, 1, 1},
    {1, 0.75f, 0, 1},
    {0.75f, 0.5f, 0.25f, 1},
    {0.5f, 0.25f, 0, 1},
    {1, 0.25f, 0, 1},
    {0.75f, 1, 0, 1},
    {0, 1, 0.5f, 1},
    {0, 0.5f, 1, 1},
    {0.5f, 0, 1, 1},
    {1, 0, 0.5f, 1},
    {0.5f, 0.75f, 1, 1},
    {1, 0.85f, 0.7f, 1},
    {0.7f, 0.5f, 0.3f, 1},
};

int ColorIndexForChar(int c) {
  // A char with its high bit set may arrive as a negative int; the mask brings it back to 0..255,
  // where it falls through to 7.
  c &= 0xff;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 7;
}

uint32_t Color_PackRGBA(float r, float g, float b, float a) {
  // Truncates rather than rounds, so 0.5 gives 127. The mask keeps the low eight bits without
  // clamping: 2.0 gives 510 and is stored as 254, so channels must already lie in 0..1. NaN gives
  // 0.
  auto channel = [](float x) { return (uint32_t)Float_TruncToInt(x * 255) & 0xffu; };
  return channel(r) | channel(g) << 8 | channel(b) << 16 | channel(a) << 24;
}

// Leaves the top byte, alpha, at 0.
uint32_t Color_PackRGB(float r, float g, float b) { return Color_PackRGBA(r, g, b, 0); }

void Color_ScaleToMax(const vec3_t in, vec3_t out) {
  float largest = in[0] > in[1] ? in[0] : in[1];
  largest = in[2] > largest ? in[2] : largest;
  // Black would otherwise divide 0 by 0. For other colours (2, 1, 0) becomes (1, 0.5, 0).
  if (largest == 0) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  for (int i = 0; i < 3; i++) out[i] = in[i] / largest;
}

// The seed is the whole state and also the result, so equal seeds repeat the same sequence: 0
// gives 1, then 69070. Unsigned arithmetic makes the wrap at 2^32 well defined.
uint32_t Orv_Rand(uint32_t *seed) {
  *seed = *seed * 69069u + 1u;
  return *seed;
}

// Uses the low 16 bits, which a float holds exactly; the largest result is 65535 / 65536.
float Orv_Random(uint32_t *seed) { return (float)(Orv_Rand(seed) & 0xffff) / 65536.0f; }

// Advances the seed once, like Orv_Random. Low bits of 0 give -1 and 32768 gives 0.
float Orv_Crandom(uint32_t *seed) {
  return 2.0f * ((float)(Orv_Rand(seed) & 0xffff) / 65536.0f - 0.5f);
}

int Clamp8(int value) { return value < -128 ? -128 : value > 127 ? 127 : value; }
// Leaving out -128 means that a result can be negated and still fit a signed byte.
int ClampCharSymmetric(int value) { return value < -127 ? -127 : value > 127 ? 127 : value; }
int Clamp16(int value) { return value < -32768 ? -32768 : value > 32767 ? 32767 : value; }

// NaN fails both comparisons and is returned as it is. If the limits are reversed, the minimum is
// tested first.
float ClampFloat(float minimum, float maximum, float value) {
  if (value < minimum) return minimum;
  return maximum < value ? maximum : value;
}

int Float_TruncToInt(double value) {
  if (std::isnan(value)) return 0;
  // The limits are tested before the cast because converting a double outside the int range is
  // undefined.
  if (value >= 2147483648.0) return INT_MAX;
  // The bound is one below INT_MIN since truncation goes toward zero: -2147483648.5 still converts
  // to INT_MIN.
  if (value <= -2147483649.0) return INT_MIN;
  return (int)value;
}

// Halving the bit pattern roughly halves the exponent, and subtracting it from the constant gives
// a first guess at 1 / sqrt(x); one Newton step then refines it to within about 0.2 percent. Meant
// for positive x; 0 gives a large finite number, not infinity. memcpy moves the bits without
// breaking the aliasing rules.
float FastInvSqrt(float x) {
  int32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  uint32_t guess = 0x5f3759dfu - (uint32_t)(bits >> 1);
  float y;
  memcpy(&y, &guess, sizeof(y));
  return y * (1.5f - 0.5f * x * y * y);
}

// Clears the sign bit, so -0 becomes +0 and NaN stays NaN.
float Float_Abs(float x) {
  uint32_t bits;
  memcpy(&bits, &x, sizeof(bits));
  bits &= 0x7fffffffu;
  memcpy(&x, &bits, sizeof(x));
  return x;
}

int Float_IsNan(float x) { return std::isnan(x) ? 1 : 0; }

// Zero gives minus infinity and negative values give NaN.
float Float_Log2(float x) { return (float)(logf(x) / M_LN2); }
float Float_Exp2(float x) { return exp2f(x); }

// Counts the shifts until nothing is left: 8 and 9 both give 3, while 0 and 1 give 0.
int Int_Log2(int value) {
  if (value < 0) return 0;  // arithmetic shifts never reach 0
  int shifts = 0;
  while (value >>= 1) shifts++;
  return shifts;
}

float ClampedAcos(float x) { return (float)acos((double)x); }

// atof reads the leading number and ignores what follows, so "12abc" gives 12 and text without a
// number gives 0. The text must not be NULL.
float Orv_atof(const char *text) {
  double value = atof(text);
  // Tested while still a double, before narrowing: "1e39" is finite there but beyond a float, and
  // gives 0.
  if (!std::isfinite(value) || fabs(value) > FLT_MAX) return 0;
  return (float)value;
}

// Compares dir with the whole table and keeps the largest dot product. The entries have unit
// length, so this is the smallest angle whatever the length of dir. A tie keeps the lower index,
// and a zero or NaN vector beats no entry and gives 0.
int Normal_ToIndex(const vec3_t dir) {
  if (!dir) return 0;
  int best = 0;
  float bestDot = 0;
  for (int i = 0; i < NUM_DIRECTIONS; i++) {
    float d = Vector_Dot(dir, directionTable[i]);
    if (d > bestDot) {
      bestDot = d;
      best = i;
    }
  }
  return best;
}

void Normal_FromIndex(int index, vec3_t out) {
  // A byte can hold up to 255 while the table ends at 161, so the index is checked before the
  // lookup.
  if (index < 0 || index >= NUM_DIRECTIONS) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  Vector_Copy(directionTable[index], out);
}
