// The server-game calls for memory and maths. The memory calls return the
// module's own destination address, never an engine pointer.
#include <cmath>
#include <cstdio>

#include "server/sv_game_args_local.h"

namespace sv_math_calls {

namespace {

// Room the unguarded text calls write into: "%i" of any 32-bit value and
// "%f" of any finite float, each with its terminator. A bytecode segment's
// slack after the mask holds both.
constexpr size_t INT_TEXT_BYTES = 12;
constexpr size_t FLOAT_TEXT_BYTES = 48;

}  // namespace

intptr_t Memset(const GameArgs &a) {
  a.Buffer(1, 3);
  if (a.Word(3)) memset(a.Required(1), a.Int(2), a.Word(3));
  return a.Raw(1);
}

intptr_t Memcpy(const GameArgs &a) {
  if (svGame.vm) VM_CheckCopyBounds(svGame.vm, a.Word(1), a.Word(2), a.Word(3));
  if (a.Word(3)) memmove(a.Required(1), a.Required(2), a.Word(3));
  return a.Raw(1);
}

intptr_t Strncpy(const GameArgs &a) {
  a.Buffer(1, 3);
  if (a.Word(3)) strncpy((char *)a.Required(1), a.Text(2), a.Word(3));
  return a.Raw(1);
}

intptr_t Sin(const GameArgs &a) { return FloatResult(float(sin(double(a.Float(1))))); }
intptr_t Cos(const GameArgs &a) { return FloatResult(float(cos(double(a.Float(1))))); }

intptr_t Atan2(const GameArgs &a) {
  return FloatResult(float(atan2(double(a.Float(1)), double(a.Float(2)))));
}

intptr_t Sqrt(const GameArgs &a) { return FloatResult(sqrtf(a.Float(1))); }

intptr_t MatrixMultiply(const GameArgs &a) {
  float left[3][3], right[3][3], out[3][3];
  memcpy(left, a.Required(1), sizeof(left));
  memcpy(right, a.Required(2), sizeof(right));
  Matrix3_Multiply(left, right, out);
  a.Store(3, out);
  return 0;
}

intptr_t AngleVectors(const GameArgs &a) {
  vec3_t angles, axes[3];
  AnglesToAxes(a.Vector(1, angles), axes[0], axes[1], axes[2]);
  for (int i = 0; i < 3; ++i) {
    if (a.Addr(2 + i)) a.Store(2 + i, axes[i]);
  }
  return 0;
}

intptr_t PerpendicularVector(const GameArgs &a) {
  vec3_t source, out;
  VectorAnyPerpendicular(out, a.Vector(2, source));
  a.Store(1, out);
  return 0;
}

intptr_t Floor(const GameArgs &a) { return FloatResult(floorf(a.Float(1))); }
intptr_t Ceil(const GameArgs &a) { return FloatResult(ceilf(a.Float(1))); }

intptr_t IntToText(const GameArgs &a) {
  return snprintf((char *)a.Required(1), INT_TEXT_BYTES, "%i", a.Int(2));
}

intptr_t FloatToText(const GameArgs &a) {
  return snprintf((char *)a.Required(1), FLOAT_TEXT_BYTES, "%f", double(a.Float(2)));
}

}  // namespace sv_math_calls
