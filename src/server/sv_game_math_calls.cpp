// The server-game calls for matrices and vectors; the memory and maths
// calls every module shares are in module_calls.
#include "server/sv_game_args_local.h"

namespace sv_math_calls {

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

}  // namespace sv_math_calls
