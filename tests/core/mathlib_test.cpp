// Vector, plane, bounds, angle, colour and numeric helpers.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/core.h"

namespace {

// memcpy reads the representation without breaking the aliasing rules, which a pointer cast would
// do.
uint32_t Bits(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof(b));
  return b;
}

// Bit-exact float comparison (so 0 and -0 and NaN payloads differ).
#define EXPECT_BITS_EQ(actual, expected) EXPECT_EQ(Bits(actual), Bits(expected)) << (actual)

// A tolerance of 0 asks for equal values, though 0 and -0 still pass as equal; the bit comparison
// above is the stricter check.
void ExpectVectorNear(const vec3_t v, float x, float y, float z, float tolerance = 1e-6f) {
  EXPECT_NEAR(v[0], x, tolerance);
  EXPECT_NEAR(v[1], y, tolerance);
  EXPECT_NEAR(v[2], z, tolerance);
}

TEST(Angles, WrapDiffAndLerpExactValues) {
  struct Case {
    float (*fn)(float);
    float in, out;
  };
  // Wrapped angles are whole steps of 360/65536 degrees, cut towards zero. For -1 that is -182
  // steps, which wraps to 65354 and gives 359.000244140625; 725 is 131982 steps, less two turns
  // 910, which gives 4.998779296875. NaN, the infinities and 1e30 must give 0.
  const Case cases[] = {
      {Angle_Wrap360, -1, 359.000244140625f},
      {Angle_Wrap360, 360, 0},
      {Angle_Wrap360, 725, 4.998779296875f},
      {Angle_Wrap360, 0, 0},
      {Angle_Wrap360, 2e7f, 199.9951171875f},  // steps beyond the int range
      {Angle_Wrap360, -2e7f, 160.0048828125f},
      {Angle_Wrap360, 1e30f, 0},
      {Angle_Wrap360, INFINITY, 0},
      {Angle_Wrap360, -INFINITY, 0},
      {Angle_Wrap360, NAN, 0},
      {Angle_Wrap180, 270, -90},
      {Angle_Wrap180, 180, 180},
      {Angle_Wrap180, -1, -0.999755859375f},
      {Angle_Wrap180, NAN, 0},
  };
  for (const Case &c : cases) EXPECT_BITS_EQ(c.fn(c.in), c.out) << " for " << c.in;
  // The result is 3641 steps of 360/65536 degrees, so it misses 20 by less than one step, while
  // Angle_Diff below stays exact.
  EXPECT_BITS_EQ(Angle_ShortDelta(10, 350), 20.0006103515625f);  // quantised
  EXPECT_BITS_EQ(Angle_Diff(10, 350), 20.0f);
  EXPECT_BITS_EQ(Angle_Diff(350, 10), -20.0f);
  // The lower end of the range stays as it is: -180 does not become 180.
  EXPECT_BITS_EQ(Angle_Diff(-180, 0), -180.0f);
  // The interpolation takes the short way round and does not wrap its result. From 350 to 10 it
  // heads for 370, so halfway is 360; from 10 to 350 it heads for -10, so halfway is 0.
  EXPECT_BITS_EQ(Angle_Lerp(350, 10, 0.5f), 360.0f);
  EXPECT_BITS_EQ(Angle_Lerp(10, 350, 0.5f), 0.0f);
  EXPECT_BITS_EQ(Angle_Lerp(0, 90, 0.5f), 45.0f);
  // The raw differences are -340, -90 and 190. The first gains a turn, the second is in range
  // already and the last loses one.
  vec3_t a = {10, 0, 190}, b = {350, 90, 0}, out;
  Angles_Diff(a, b, out);
  EXPECT_BITS_EQ(out[0], 20.0f);
  EXPECT_BITS_EQ(out[1], -90.0f);
  EXPECT_BITS_EQ(out[2], -170.0f);
}

// Values where a remainder shortcut differs from turning 360 off step by
// step in float arithmetic: from 2^27 on each step rounds, and from 2^33 on
// a step no longer changes the value, which then stays as it is.
TEST(Angles, DiffTakesTurnsOffStepByStepForEveryInput) {
  struct Case {
    float a, expected;
  };
  // At 150000000 neighbouring floats are 16 apart, so a step takes off 352 or 368 instead of 360
  // and the walk ends at 0; the exact remainder would be 240, that is -120. At 1e10 they are 1024
  // apart and subtracting 360 rounds back to the same number, so a loop that waits for the range
  // to be reached would not end.
  const Case cases[] = {
      {0x1.c22p+11f, 0x1p+0f},             // 3601
      {0x1.000008p+27f, 0x1.2p+6f},        // just above 2^27: 72
      {0x1.1e1a3p+27f, 0x0p+0f},           // 150000000
      {0x1.65a0bcp+31f, -0x1p+6f},         // 3e9
      {0x1.faa3b4p+32f, -0x1p+6f},         // just below 2^33
      {0x1.2a05f2p+33f, 0x1.2a05f2p+33f},  // 1e10: no step changes it
      {-0x1.1e1a3p+27f, 0x0p+0f},          // a turn added up to exactly 0 is +0
      {-0x1.65a0bcp+31f, 0x1p+6f},
      {INFINITY, INFINITY},
      {-INFINITY, -INFINITY},
  };
  for (const Case &c : cases) EXPECT_BITS_EQ(Angle_Diff(c.a, 0), c.expected) << " for " << c.a;
  EXPECT_TRUE(std::isnan(Angle_Diff(NAN, 0)));
  // Infinity minus infinity is already NaN before any turn is taken off.
  EXPECT_TRUE(std::isnan(Angle_Diff(INFINITY, INFINITY)));
}

TEST(Angles, VectorToAngles) {
  struct Case {
    vec3_t in, out;
  };
  // Pitch is the negated elevation, with the elevation first brought to 0..360: {1, 0, -1} has
  // elevation -45, so 315, so pitch -315. Vertical vectors have no heading and get yaw 0. The zero
  // vector gives the same angles as straight down.
  const Case cases[] = {
      {{0, 0, 1}, {-90, 0, 0}},  {{0, 0, 0}, {-270, 0, 0}}, {{0, 0, -1}, {-270, 0, 0}},
      {{0, -1, 0}, {0, 270, 0}}, {{0, 1, 0}, {0, 90, 0}},   {{1, 0, -1}, {-315, 0, 0}},
      {{-1, 0, 0}, {0, 180, 0}},
  };
  for (const Case &c : cases) {
    vec3_t angles;
    VectorToAngles(c.in, angles);
    // The comparison is by bits, so a level direction must give a pitch of 0 and not -0.
    for (int i = 0; i < 3; i++) EXPECT_BITS_EQ(angles[i], c.out[i]) << " component " << i;
  }
}

TEST(Angles, AxesFollowPitchYawRoll) {
  // With no rotation forward is +x, right is -y and up is +z; the expected vectors below are these
  // three after the turn.
  vec3_t forward, right, up;
  const vec3_t yaw90 = {0, 90, 0};
  AnglesToAxes(yaw90, forward, right, up);
  ExpectVectorNear(forward, 0, 1, 0);
  ExpectVectorNear(right, 1, 0, 0);
  ExpectVectorNear(up, 0, 0, 1);
  const vec3_t pitchDown = {90, 0, 0};  // a positive pitch looks down
  // An output the caller does not need may be null; each of the two calls with nulls leaves out
  // different axes.
  AnglesToAxes(pitchDown, forward, nullptr, nullptr);
  ExpectVectorNear(forward, 0, 0, -1);
  const vec3_t roll90 = {0, 0, 90};
  AnglesToAxes(roll90, nullptr, right, up);
  ExpectVectorNear(right, 0, 0, -1);
  ExpectVectorNear(up, 0, -1, 0);
  const vec3_t level = {0, 0, 0};
  AnglesToAxes(level, forward, right, up);  // exact for zero angles
  EXPECT_EQ(forward[0], 1.0f);
  EXPECT_EQ(right[1], -1.0f);
  EXPECT_EQ(up[2], 1.0f);

  vec3_t axis[3];
  // The matrix holds forward, left and up, so its middle row has the opposite sign of the right
  // vector that AnglesToAxes returns.
  Angles_ToAxisMatrix(yaw90, axis);
  ExpectVectorNear(axis[0], 0, 1, 0);
  ExpectVectorNear(axis[1], -1, 0, 0);  // left, the negated right
  ExpectVectorNear(axis[2], 0, 0, 1);
}

TEST(Vectors, NormalizeAndPerpendiculars) {
  vec3_t v = {3, 4, 0};
  // The return value is the length before scaling, here sqrt(9 + 16) = 5.
  EXPECT_EQ(Vector_Normalize(v), 5.0f);
  ExpectVectorNear(v, 0.6f, 0.8f, 0);
  // The nines show that the output is really written: a zero vector has no direction, and the
  // function must store zeros and not leave old contents behind.
  vec3_t zero = {0, 0, 0}, out = {9, 9, 9};
  EXPECT_EQ(Vector_Normalize(zero), 0.0f);
  EXPECT_EQ(VectorNormalizeInto(zero, out), 0.0f);
  EXPECT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == 0);
  const vec3_t in = {0, 0, -2};
  EXPECT_EQ(VectorNormalizeInto(in, out), 2.0f);
  EXPECT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == -1);

  // The axis of the smallest component wins, the earlier one on ties.
  struct Case {
    vec3_t src, perpendicular;
  };
  // In {0, 0, 1} x and y tie at 0, so the x axis is taken; in {0.6, 0.8, 0} z is the smallest and
  // gives the z axis.
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}},
      {{1, 0, 0}, {0, 1, 0}},
      {{0.6f, 0.8f, 0}, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    VectorAnyPerpendicular(out, c.src);
    for (int i = 0; i < 3; i++) EXPECT_BITS_EQ(out[i], c.perpendicular[i]);
  }
  // No component is zero here, so a bare axis would not be perpendicular. The result has to be
  // projected into the plane and scaled back to unit length, which the two dot products check.
  const vec3_t slanted = {0.48f, 0.6f, 0.64f};
  VectorAnyPerpendicular(out, slanted);
  EXPECT_NEAR(Vector_Dot(out, slanted), 0, 1e-6);
  EXPECT_NEAR(Vector_Dot(out, out), 1, 1e-6);

  vec3_t right, up;
  const vec3_t forward = {1, 0, 0};
  VectorPerpendicularPair(forward, right, up);
  ExpectVectorNear(right, 0, -1, 0, 0);
  ExpectVectorNear(up, 0, 0, 1, 0);
}

TEST(Vectors, RotationAndAxes) {
  vec3_t out;
  const vec3_t zAxis = {0, 0, 1}, xPoint = {1, 0, 0};
  VectorRotateAboutAxis(out, zAxis, xPoint, 90);
  ExpectVectorNear(out, 0, 1, 0);
  // A point on the axis has to stay where it is for any angle.
  const vec3_t onAxis = {0, 0, 5};
  VectorRotateAboutAxis(out, zAxis, onAxis, 33);
  ExpectVectorNear(out, 0, 0, 5, 1e-5f);
  // A rotation keeps a point's length and its part along the axis, so these two checks hold for
  // any angle and need no expected coordinates. The axis is a unit vector: 0.36 + 0.64 = 1.
  const vec3_t diagonal = {0.6f, 0, 0.8f}, point = {1, 2, 3};
  VectorRotateAboutAxis(out, diagonal, point, 77);
  EXPECT_NEAR(Vector_Dot(out, out), Vector_Dot(point, point), 1e-4);
  EXPECT_NEAR(Vector_Dot(out, diagonal), Vector_Dot(point, diagonal), 1e-5);

  // The factors do not commute, which pins the order. The first row of a times b is {2, 1, 6}; b
  // times a would start with {4, 5, 6}.
  const float a[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  const float b[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 2}};
  float product[3][3];
  Matrix3_Multiply(a, b, product);
  const float expected[3][3] = {{2, 1, 6}, {5, 4, 12}, {8, 7, 18}};
  EXPECT_EQ(memcmp(product, expected, sizeof(expected)), 0);

  vec3_t axis[3], copy[3];
  AxisSetIdentity(axis);
  Axis_Copy(axis, copy);
  const vec3_t v = {1, 2, 3};
  VectorByAxis(v, copy, out);
  EXPECT_TRUE(out[0] == 1 && out[1] == 2 && out[2] == 3);
  // A spin of 0 must reproduce the identity exactly, hence the tolerance of 0. The spin of 90 goes
  // through sine and cosine and is compared with the default tolerance.
  Axis_SpinAboutForward(axis, 0);
  ExpectVectorNear(axis[1], 0, 1, 0, 0);
  ExpectVectorNear(axis[2], 0, 0, 1, 0);
  Axis_SpinAboutForward(axis, 90);
  ExpectVectorNear(axis[1], 0, 0, 1);
  ExpectVectorNear(axis[2], 0, -1, 0);
}

TEST(Planes, FromPointsSignBitsAndProjection) {
  // The 42 in the distance shows whether the function wrote it.
  vec4_t plane = {0, 0, 0, 42};
  const vec3_t o = {0, 0, 5}, y = {0, 1, 5}, x = {1, 0, 5};
  // The normal is (third - first) x (second - first), here x cross y = +z; swapping the last two
  // points would flip it. The distance is the normal dotted with the first point, which is 5.
  EXPECT_EQ(Plane_FromThreePoints(plane, o, y, x), 1);
  EXPECT_TRUE(plane[0] == 0 && plane[1] == 0 && plane[2] == 1 && plane[3] == 5);
  vec4_t line = {0, 0, 0, 42};
  // The three points lie on one line, so the cross product is zero, there is no normal and the
  // function returns 0.
  const vec3_t p2 = {1, 1, 1}, p3 = {2, 2, 2};
  const vec3_t a = {0, 0, 0};
  EXPECT_EQ(Plane_FromThreePoints(line, a, p2, p3), 0);
  EXPECT_EQ(line[3], 42.0f);  // distance left unset

  plane_t p = {};
  // Bit i is set when component i is below zero: {-1, 2, -3} gives 1 + 4 = 5. A negative zero is
  // not below zero and sets no bit.
  const float normals[][3] = {{-1, 2, -3}, {-0.0f, -0.0f, -0.0f}, {1, -1, 0}};
  const int bits[] = {5, 0, 2};
  for (int i = 0; i < 3; i++) {
    memcpy(p.normal, normals[i], sizeof(p.normal));
    Plane_ComputeSignBits(&p);
    EXPECT_EQ(p.signbits, bits[i]) << i;
  }

  const vec3_t point = {1, 2, 3}, normal = {0, 0, 1};
  vec3_t projected;
  // The projection is onto the plane through the origin with this normal, so it removes the part
  // of the point along the normal and z becomes 0.
  Plane_ProjectPoint(projected, point, normal);
  EXPECT_TRUE(projected[0] == 1 && projected[1] == 2 && projected[2] == 0);
}

// Game modules get these results through system calls, so they are pinned
// bit for bit; the normals are unit vectors for which dividing by n . n and
// multiplying by its inverse round differently.
TEST(Planes, ProjectionAndPerpendicularAreExact) {
  struct Projection {
    vec3_t normal, point, expected;
  };
  const Projection projections[] = {
      {{-0x1.a1376cp-1f, -0x1.0382fp-3f, 0x1.21985p-1f},
       {0x1.2ab5bp+6f, -0x1.7ab22ap+5f, -0x1.4ada42p+6f},
       {-0x1.04a5ep+3f, -0x1.e1ba7ep+5f, -0x1.93995p+4f}},
      {{0x1.e3e98p-2f, -0x1.564b34p-1f, 0x1.26001ap-1f},
       {0x1.22f798p+3f, -0x1.2ac046p+4f, -0x1.f4f6aep+3f},
       {0x1.5a50c4p+2f, -0x1.aed67ep+3f, -0x1.420e8cp+4f}},
      {{0x1.54165p-1f, 0x1.9022a4p-2f, -0x1.46474ap-1f},
       {-0x1.933a8ap+4f, 0x1.307cep+4f, 0x1.15369ap+3f},
       {-0x1.eb5d3ep+3f, 0x1.8d2b7ap+4f, -0x1.91602p-1f}},
  };
  for (const Projection &c : projections) {
    vec3_t out;
    Plane_ProjectPoint(out, c.point, c.normal);
    for (int i = 0; i < 3; i++) EXPECT_BITS_EQ(out[i], c.expected[i]) << " component " << i;
  }
  struct Perpendicular {
    vec3_t src, expected;
  };
  // No component is zero in these vectors, so each result passes through both the projection and
  // the scaling, where a different order of operations would show in the last bits.
  const Perpendicular perpendiculars[] = {
      {{0x1.3923e6p-1f, 0x1.947f2ap-1f, -0x1.5ab5p-5f},
       {0x1.a87954p-6f, 0x1.1227d6p-5f, 0x1.ff8a9p-1f}},
      {{0x1.4686b4p-1f, 0x1.402dbep-1f, 0x1.cc7aa2p-2f},
       {-0x1.48c9b8p-2f, -0x1.42658p-2f, 0x1.c94fbcp-1f}},
      {{-0x1.9c6d1cp-2f, 0x1.3ccc38p-3f, -0x1.cde54ap-1f},
       {0x1.024bcp-4f, 0x1.f9d66p-1f, 0x1.21471ep-3f}},
  };
  for (const Perpendicular &c : perpendiculars) {
    vec3_t out;
    VectorAnyPerpendicular(out, c.src);
    for (int i = 0; i < 3; i++) EXPECT_BITS_EQ(out[i], c.expected[i]) << " component " << i;
  }
}

TEST(Planes, BoxSide) {
  const vec3_t mins = {-1, -1, -1}, maxs = {1, 1, 1};
  // The side is 1 in front, 2 behind and 3 across. The box spans -1 to 1 on y, so at distance -1
  // it just touches the plane and counts as in front, and at distance 1 as behind.
  plane_t axial = {{0, 1, 0}, 0, 1, 0, {0, 0}};
  struct Case {
    float dist;
    int side;
  };
  for (const Case &c : {Case{-1, 1}, Case{1, 2}, Case{0, 3}, Case{-5, 1}, Case{5, 2}}) {
    axial.dist = c.dist;
    EXPECT_EQ(Plane_BoxSide(mins, maxs, &axial), c.side) << "axial " << c.dist;
  }
  // The box reaches 0.6 + 0.8 = 1.4 along this normal, so distances of -2 and 2 clear it and 0
  // cuts it. The sign bits are derived from the normal and must be set again whenever it changes.
  plane_t slanted = {{0.6f, -0.8f, 0}, 0, 3, 0, {0, 0}};
  Plane_ComputeSignBits(&slanted);
  for (const Case &c : {Case{-2, 1}, Case{2, 2}, Case{0, 3}}) {
    slanted.dist = c.dist;
    EXPECT_EQ(Plane_BoxSide(mins, maxs, &slanted), c.side) << "slanted " << c.dist;
  }
}

TEST(Bounds, ClearAddRadiusAndTests) {
  vec3_t mins, maxs;
  // Cleared bounds are inside out, with mins above maxs, so the first point added replaces both
  // ends on each axis.
  Bounds_Clear(mins, maxs);
  EXPECT_TRUE(mins[0] == 99999 && mins[2] == 99999 && maxs[1] == -99999);
  const vec3_t p1 = {-3, 4, 0}, p2 = {1, -1, 0};
  Bounds_AddPoint(p1, mins, maxs);
  Bounds_AddPoint(p2, mins, maxs);
  EXPECT_TRUE(mins[0] == -3 && mins[1] == -1 && maxs[0] == 1 && maxs[1] == 4 && maxs[2] == 0);
  // The radius is measured from the origin to the farthest corner: the larger magnitudes per axis
  // are 3, 4 and 0, which gives 5.
  EXPECT_EQ(Bounds_Radius(mins, maxs), 5.0f);

  const vec3_t aMin = {0, 0, 0}, aMax = {1, 1, 1};
  // The boxes share only the face at x = 1, and that counts as an intersection.
  const vec3_t touching = {1, 0, 0}, touchingMax = {2, 1, 1};
  const vec3_t apart = {1.5f, 0, 0}, apartMax = {2, 1, 1};
  EXPECT_EQ(Bounds_Intersect(aMin, aMax, touching, touchingMax), 1);
  EXPECT_EQ(Bounds_Intersect(aMin, aMax, apart, apartMax), 0);
  // The same pair in the other order reaches the opposite comparison on x.
  EXPECT_EQ(Bounds_Intersect(apart, apartMax, aMin, aMax), 0);
  // The centre lies 1 away from the face at x = 1, so a sphere of radius 1 just touches the box
  // and one of 0.9 misses it.
  const vec3_t centre = {2, 0.5f, 0.5f};
  EXPECT_EQ(Bounds_IntersectSphere(aMin, aMax, centre, 1), 1);
  EXPECT_EQ(Bounds_IntersectSphere(aMin, aMax, centre, 0.9f), 0);
  // The bounds are inclusive: the corner aMax itself is inside.
  EXPECT_EQ(Bounds_ContainsPoint(aMin, aMax, aMax), 1);
  EXPECT_EQ(Bounds_ContainsPoint(aMin, aMax, centre), 0);
}

TEST(Colors, IndexPackAndScale) {
  struct Case {
    int c, index;
  };
  // Digits map to 0..9 and letters of either case to 10..35; other characters fall back to 7. Only
  // the low byte counts, so '1' + 256 is read as '1', and -1 becomes 255 and falls back.
  const Case cases[] = {{'0', 0}, {'9', 9}, {'a', 10},      {'z', 35}, {'Z', 35},
                        {'^', 7}, {' ', 7}, {'1' + 256, 1}, {-1, 7}};
  for (const Case &c : cases) EXPECT_EQ(ColorIndexForChar(c.c), c.index) << c.c;

  // Red sits in the lowest byte and alpha in the highest. A half is cut, not rounded: 127.5
  // becomes 127, or 0x7F. The RGB form leaves alpha at 0.
  EXPECT_EQ(Color_PackRGB(1, 0.5f, 0), 0x00007FFFu);
  EXPECT_EQ(Color_PackRGBA(0, 0, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Color_PackRGB(2, 0, 0), 254u);  // 510 cut to its low 8 bits
  EXPECT_EQ(Color_PackRGB(NAN, 0, 0), 0u);
  Color_PackRGBA(1e30f, -1e30f, INFINITY, -INFINITY);  // defined, whatever the bits

  vec3_t out;
  // The largest component is scaled to 1 and the rest by the same factor: 0.2 / 0.4 = 0.5. Black
  // has no largest component to divide by and must stay black.
  const vec3_t dim = {0.2f, 0.4f, 0}, black = {0, 0, 0};
  Color_ScaleToMax(dim, out);
  EXPECT_TRUE(out[0] == 0.5f && out[1] == 1.0f && out[2] == 0);
  Color_ScaleToMax(black, out);
  EXPECT_TRUE(out[0] == 0 && out[1] == 0 && out[2] == 0);
}

TEST(Random, SeededSequence) {
  uint32_t seed = 0;
  // The step is seed * 69069 + 1 modulo 2^32, and the new seed is also the result: 0, then 1, then
  // 69070.
  EXPECT_EQ(Orv_Rand(&seed), 1u);
  EXPECT_EQ(Orv_Rand(&seed), 69070u);
  seed = 0;
  // The float is the low 16 bits of the new seed over 65536, which keeps it below 1.
  EXPECT_EQ(Orv_Random(&seed), 1.0f / 65536);
  EXPECT_EQ(seed, 1u);
  // Starting from the highest seed makes the multiplication overflow at once; unsigned arithmetic
  // wraps there. The loop then checks the half-open ranges, with the upper ends excluded.
  seed = 0xFFFFFFFFu;
  for (int i = 0; i < 1000; i++) {
    float r = Orv_Random(&seed), c = Orv_Crandom(&seed);
    ASSERT_TRUE(r >= 0 && r < 1);
    ASSERT_TRUE(c >= -1 && c < 1);
  }
  seed = 0;
  // The signed variant maps the 0..1 value r to 2 * (r - 0.5).
  EXPECT_EQ(Orv_Crandom(&seed), 2 * (1.0f / 65536 - 0.5f));
}

TEST(Numbers, ClampsAndConversions) {
  EXPECT_EQ(Clamp8(200), 127);
  EXPECT_EQ(Clamp8(-200), -128);
  EXPECT_EQ(Clamp8(5), 5);
  // The symmetric clamp stops at -127, so the negated result also fits a signed char.
  EXPECT_EQ(ClampCharSymmetric(-200), -127);
  EXPECT_EQ(ClampCharSymmetric(200), 127);
  EXPECT_EQ(Clamp16(40000), 32767);
  EXPECT_EQ(Clamp16(-40000), -32768);
  EXPECT_EQ(ClampFloat(0, 1, -0.5f), 0.0f);
  EXPECT_EQ(ClampFloat(0, 1, 1.5f), 1.0f);
  EXPECT_EQ(ClampFloat(0, 1, 0.25f), 0.25f);

  struct Case {
    double in;
    int out;
  };
  // Fractions are cut towards zero, out-of-range values stop at the nearer end and NaN gives 0. A
  // plain cast would be undefined for the last three. 2147483647.5 is above INT_MAX before the
  // cut, yet must come out as INT_MAX.
  const Case cases[] = {{1.9, 1},
                        {-1.9, -1},
                        {NAN, 0},
                        {3e9, INT_MAX},
                        {-3e9, INT_MIN},
                        {INFINITY, INT_MAX},
                        {-INFINITY, INT_MIN},
                        {2147483647.5, INT_MAX},
                        {-2147483648.9, INT_MIN}};
  for (const Case &c : cases) EXPECT_EQ(Float_TruncToInt(c.in), c.out) << c.in;

  // The logarithm is rounded down, so 1023 gives 9 and 1024 gives 10. Zero and negative values
  // have no logarithm and give 0.
  const struct {
    int in, out;
  } logs[] = {{0, 0}, {1, 0}, {2, 1}, {1023, 9}, {1024, 10}, {INT_MAX, 30}, {-1, 0}, {INT_MIN, 0}};
  for (const auto &c : logs) EXPECT_EQ(Int_Log2(c.in), c.out) << c.in;
}

TEST(Numbers, FloatHelpers) {
  // The expected values are those of the approximation, about 0.17 percent below the true 1 and
  // 0.5. An exact square root would fail here.
  EXPECT_NEAR(FastInvSqrt(1), 0.998307f, 1e-6);
  EXPECT_NEAR(FastInvSqrt(4), 0.499154f, 1e-6);
  // -0 compares equal to 0, so only the bit comparison shows that the sign is gone.
  EXPECT_BITS_EQ(Float_Abs(-0.0f), 0.0f);
  EXPECT_EQ(Float_Abs(-2.5f), 2.5f);
  EXPECT_EQ(Float_IsNan(NAN), 1);
  EXPECT_EQ(Float_IsNan(INFINITY), 0);
  EXPECT_EQ(Float_Log2(8), 3.0f);
  EXPECT_EQ(Float_Exp2(3), 8.0f);
  EXPECT_EQ(ClampedAcos(1), 0.0f);
  EXPECT_EQ(ClampedAcos(-1), (float)M_PI);

  struct Case {
    const char *text;
    float value;
  };
  // Text whose value does not fit a finite float gives +0, whatever its sign: 1e39 is beyond the
  // float maximum of about 3.4e38, while 3.4e38 still fits and is kept.
  const Case cases[] = {{"1.5", 1.5f}, {"1e39", 0},   {"-1e39", 0}, {"inf", 0},
                        {"nan", 0},    {"-3", -3.0f}, {"abc", 0},   {"3.4e38", 3.4e38f}};
  for (const Case &c : cases) EXPECT_BITS_EQ(Orv_atof(c.text), c.value) << c.text;
}

// The geodesic construction, in double precision, to check the table by.
std::vector<std::array<double, 3>> GeodesicPoints() {
  // With the golden ratio, the points (±1, 0, ±phi) and their cyclic rotations are the 12 corners
  // of an icosahedron with edge length 2.
  const double phi = (1 + std::sqrt(5.0)) / 2;
  std::vector<std::array<double, 3>> vertices;
  for (double s1 : {1.0, -1.0}) {
    for (double s2 : {1.0, -1.0}) {
      const double v[3] = {s1, 0, s2 * phi};
      // k rotates the coordinates: 0 keeps (x, y, z), 1 gives (z, x, y) and 2 gives (y, z, x).
      // Four sign pairs times three rotations make the 12 corners.
      for (int k = 0; k < 3; k++)
        vertices.push_back({v[(3 - k) % 3], v[(4 - k) % 3], v[(5 - k) % 3]});
    }
  }
  auto normalize = [](std::array<double, 3> v) {
    double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return std::array<double, 3>{v[0] / l, v[1] / l, v[2] / l};
  };
  auto dist2 = [](const std::array<double, 3> &a, const std::array<double, 3> &b) {
    return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
           (a[2] - b[2]) * (a[2] - b[2]);
  };
  std::vector<std::array<double, 3>> points;
  // With a < b < c each triple of corners is visited once.
  for (size_t a = 0; a < 12; a++) {
    for (size_t b = a + 1; b < 12; b++) {
      for (size_t c = b + 1; c < 12; c++) {
        const auto &P = vertices[a], &Q = vertices[b], &R = vertices[c];
        // Three corners form a face when all their distances equal the edge length, whose square
        // is 4. This finds the 20 faces without a face table.
        if (std::fabs(dist2(P, Q) - 4) > 1e-9 || std::fabs(dist2(P, R) - 4) > 1e-9 ||
            std::fabs(dist2(Q, R) - 4) > 1e-9) {
          continue;  // not a face
        }
        // The weights i, j and k add up to 4, which gives 15 grid points per face, corners and
        // edges included.
        for (int i = 0; i <= 4; i++) {
          for (int j = 0; i + j <= 4; j++) {
            int k = 4 - i - j;
            std::array<double, 3> p;
            for (int t = 0; t < 3; t++) p[t] = (i * P[t] + j * Q[t] + k * R[t]) / 4;
            // The grid point lies on the flat face; scaling it to unit length moves it out to the
            // sphere.
            p = normalize(p);
            // Neighbouring faces produce the same edge and corner points again, with small
            // rounding differences, so points closer than 1e-6 count as one. What remains is 12
            // corners, 30 * 3 edge points and 20 * 3 inner points, 162 in all.
            bool seen = false;
            for (const auto &q : points) seen = seen || dist2(p, q) < 1e-12;
            if (!seen) points.push_back(p);
          }
        }
      }
    }
  }
  return points;
}

TEST(Directions, TableIsTheGeodesicSphere) {
  std::vector<std::array<double, 3>> points = GeodesicPoints();
  ASSERT_EQ(points.size(), (size_t)NUM_DIRECTIONS);
  // The table may list the points in any order. Equal sizes together with exactly one match per
  // point rule out both gaps and duplicates.
  std::vector<int> matched(points.size(), 0);
  for (int i = 0; i < NUM_DIRECTIONS; i++) {
    const float *d = directionTable[i];
    int found = -1;
    for (size_t p = 0; p < points.size(); p++) {
      if (std::fabs(d[0] - points[p][0]) < 1e-6 && std::fabs(d[1] - points[p][1]) < 1e-6 &&
          std::fabs(d[2] - points[p][2]) < 1e-6) {
        found = (int)p;
      }
    }
    // This must end the test on a miss, because found is then -1 and would index matched out of
    // range.
    ASSERT_GE(found, 0) << "entry " << i;
    matched[found]++;
  }
  for (int m : matched) EXPECT_EQ(m, 1);
}

TEST(Directions, FixedEntriesAndRoundTrip) {
  vec3_t v;
  Normal_FromIndex(0, v);
  EXPECT_TRUE(v[0] == -0.525731f && v[1] == 0 && v[2] == 0.850651f);
  Normal_FromIndex(5, v);
  EXPECT_TRUE(v[0] == 0 && v[1] == 0 && v[2] == 1);
  Normal_FromIndex(161, v);
  EXPECT_TRUE(v[0] == -0.688191f && v[1] == -0.587785f && v[2] == -0.425325f);
  // 162 is the first index past the table. It and the other invalid indices must store a zero
  // vector, not leave v unchanged.
  for (int index : {162, -1, INT_MAX, INT_MIN}) {
    Normal_FromIndex(index, v);
    EXPECT_TRUE(v[0] == 0 && v[1] == 0 && v[2] == 0) << index;
  }
  // Each table entry must be its own nearest direction, so a conversion to an index and back loses
  // nothing for these vectors.
  for (int i = 0; i < NUM_DIRECTIONS; i++) {
    Normal_FromIndex(i, v);
    EXPECT_EQ(Normal_ToIndex(v), i);
  }
  const vec3_t up = {0, 0, 1}, zero = {0, 0, 0};
  EXPECT_EQ(Normal_ToIndex(up), 5);
  // Zero and null both give 0, which is also the index of a real direction, so a caller cannot
  // tell these cases from the result.
  EXPECT_EQ(Normal_ToIndex(zero), 0);
  EXPECT_EQ(Normal_ToIndex(nullptr), 0);
}

}  // namespace
