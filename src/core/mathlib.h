// Vector, plane, bounds, angle and colour helpers and the numeric helpers
// every subsystem shares. All work on caller-owned storage, keep no state
// and never fail; none has undefined behaviour for NaN or huge inputs.
#pragma once

#include <cstdint>

#include "core/types.h"

// A plane as the collision model stores it and hands it to game modules.
struct plane_t {
  vec3_t normal;
  float dist;
  byte type;      // 0, 1, 2: normal exactly +1 on x, y or z; 3 and above otherwise
  byte signbits;  // bit i set when normal[i] < 0
  byte pad[2];
};
static_assert(sizeof(plane_t) == 20);
static_assert(offsetof(plane_t, dist) == 12);
static_assert(offsetof(plane_t, type) == 16);
static_assert(offsetof(plane_t, signbits) == 17);

inline constexpr int NUM_DIRECTIONS = 162;
// Unit vectors of a frequency-4 geodesic sphere, for directions sent as one
// byte. Entries 0, 5 and 161 are fixed; the rest only needs to agree between
// encoder and decoder.
extern const vec3_t directionTable[NUM_DIRECTIONS];

// --- Small vector arithmetic (out may alias an input) ---
inline float Vector_Dot(const vec3_t a, const vec3_t b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
inline void Vector_Subtract(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[0] - b[0];
  out[1] = a[1] - b[1];
  out[2] = a[2] - b[2];
}
inline void Vector_Add(const vec3_t a, const vec3_t b, vec3_t out) {
  out[0] = a[0] + b[0];
  out[1] = a[1] + b[1];
  out[2] = a[2] + b[2];
}
inline void Vector_Copy(const vec3_t in, vec3_t out) {
  out[0] = in[0];
  out[1] = in[1];
  out[2] = in[2];
}
inline void Vector_Scale(const vec3_t in, float scale, vec3_t out) {
  out[0] = in[0] * scale;
  out[1] = in[1] * scale;
  out[2] = in[2] * scale;
}
inline void Vector4_Scale(const vec4_t in, float scale, vec4_t out) {
  out[0] = in[0] * scale;
  out[1] = in[1] * scale;
  out[2] = in[2] * scale;
  out[3] = in[3] * scale;
}
// out = a + scale * b.
inline void Vector_MA(const vec3_t a, float scale, const vec3_t b, vec3_t out) {
  out[0] = a[0] + scale * b[0];
  out[1] = a[1] + scale * b[1];
  out[2] = a[2] + scale * b[2];
}

// Scales v to unit length; returns its former length (0, leaving v zero,
// for a zero vector).
float Vector_Normalize(vec3_t v);
// As Vector_Normalize, writing the result to out.
float VectorNormalizeInto(const vec3_t in, vec3_t out);
// Each component to the nearest integral value, ties to even.
void VectorRoundToInt(vec3_t v);
// A unit vector perpendicular to the unit vector src.
void VectorAnyPerpendicular(vec3_t out, const vec3_t src);
// Right and up vectors completing the unit vector forward.
void VectorPerpendicularPair(const vec3_t forward, vec3_t right, vec3_t up);
// Turns point about the unit axis dir by degrees (right-handed).
void VectorRotateAboutAxis(vec3_t out, const vec3_t dir, const vec3_t point, float degrees);
// out[i] = in . axis[i].
void VectorByAxis(const vec3_t in, const vec3_t axis[3], vec3_t out);

// --- 3 x 3 matrices and axes (rows) ---
void Matrix3_Multiply(const float a[3][3], const float b[3][3], float out[3][3]);
void AxisSetIdentity(vec3_t axis[3]);
void Axis_Copy(const vec3_t in[3], vec3_t out[3]);
// Row 1 becomes a perpendicular of row 0 turned about it by degrees; row 2
// completes the frame.
void Axis_SpinAboutForward(vec3_t axis[3], float degrees);

// --- Planes ---
// plane = normal (p3 - p1) x (p2 - p1) normalised and its distance; 0 (the
// distance unset) when the points lie on a line.
int Plane_FromThreePoints(vec4_t plane, const vec3_t p1, const vec3_t p2, const vec3_t p3);
void Plane_ComputeSignBits(plane_t *plane);
// 1 box wholly in front, 2 wholly behind, 3 crossing.
int Plane_BoxSide(const vec3_t mins, const vec3_t maxs, const plane_t *plane);
// Projection of point onto the plane through the origin with a unit normal.
void Plane_ProjectPoint(vec3_t out, const vec3_t point, const vec3_t normal);

// --- Bounds ---
void Bounds_Clear(vec3_t mins, vec3_t maxs);
void Bounds_AddPoint(const vec3_t point, vec3_t mins, vec3_t maxs);
// Radius of the sphere about the origin that holds the box.
float Bounds_Radius(const vec3_t mins, const vec3_t maxs);
// 1 when the boxes overlap (touching counts), else 0.
int Bounds_Intersect(const vec3_t mins1, const vec3_t maxs1, const vec3_t mins2,
                     const vec3_t maxs2);
int Bounds_IntersectSphere(const vec3_t mins, const vec3_t maxs, const vec3_t centre, float radius);
int Bounds_ContainsPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point);

// --- Angles (degrees: pitch, yaw, roll) ---
// Forward, right and up vectors; each output may be NULL.
void AnglesToAxes(const vec3_t angles, vec3_t forward, vec3_t right, vec3_t up);
// Rows forward, left, up.
void Angles_ToAxisMatrix(const vec3_t angles, vec3_t axis[3]);
// Pitch in -360..0, yaw in 0..360, roll 0.
void VectorToAngles(const vec3_t vector, vec3_t angles);
// The angle in 0..360 in steps of 360 / 65536; NaN and infinities give 0.
float Angle_Wrap360(float angle);
// Angle_Wrap360, moved to -180..180.
float Angle_Wrap180(float angle);
float Angle_ShortDelta(float a, float b);
// a - b brought into -180..180 by whole turns (NaN stays NaN).
float Angle_Diff(float a, float b);
void Angles_Diff(const vec3_t a, const vec3_t b, vec3_t out);
// from + fraction * (to - from) along the shorter way; not wrapped.
float Angle_Lerp(float from, float to, float fraction);

// --- Colours: floats 0..1; packed words hold red in bits 0-7 ---
// Colour number of the character after '^': 0-9, a-z/A-Z 10-35, else 7.
int ColorIndexForChar(int c);
// The 36 colours of the colour codes by number: red, green, blue, alpha.
// 0 black, 1 red, 2 green, 3 yellow, 4 blue, 5 cyan, 6 magenta, 7 white,
// 8 orange, 9 grey, then the letters' shades.
extern const vec4_t colorTable[36];
uint32_t Color_PackRGB(float r, float g, float b);
uint32_t Color_PackRGBA(float r, float g, float b, float a);
// Divides each channel by the largest; black stays black.
void Color_ScaleToMax(const vec3_t in, vec3_t out);

// --- Random numbers on a caller-held seed ---
uint32_t Orv_Rand(uint32_t *seed);
float Orv_Random(uint32_t *seed);   // 0 <= x < 1
float Orv_Crandom(uint32_t *seed);  // -1 <= x < 1

// --- Integers and floats ---
int Clamp8(int value);              // -128..127
int ClampCharSymmetric(int value);  // -127..127
int Clamp16(int value);             // -32768..32767
float ClampFloat(float minimum, float maximum, float value);
// Truncates toward zero; NaN gives 0 and values beyond the int range give
// INT_MIN or INT_MAX. Use it wherever a float of unknown range becomes an int.
int Float_TruncToInt(double value);
float FastInvSqrt(float x);
float Float_Abs(float x);
int Float_IsNan(float x);
float Float_Log2(float x);
float Float_Exp2(float x);
// Floor of log2 for 1 and above; 0 for 0 and for negative values.
int Int_Log2(int value);
float ClampedAcos(float x);
// atof narrowed to float; infinities, values beyond the float range and NaN
// give 0.
float Orv_atof(const char *text);
// Index of the table direction closest to dir (0 for none or NULL).
int Normal_ToIndex(const vec3_t dir);
// The table entry; the zero vector for an index outside 0..161.
void Normal_FromIndex(int index, vec3_t out);
