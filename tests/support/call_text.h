// Text forms of call arguments for the recording fixtures' logs.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/types.h"

namespace xorm_test {

inline std::string Fmt(const char *fmt, ...) XORM_PRINTF(1, 2);
inline std::string Fmt(const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  return text;
}
// "(x y z)", or "null".
inline std::string Vec(const float *v) { return v ? Fmt("(%g %g %g)", v[0], v[1], v[2]) : "null"; }
inline const char *Str(const char *s) { return s ? s : "(null)"; }

}  // namespace xorm_test
