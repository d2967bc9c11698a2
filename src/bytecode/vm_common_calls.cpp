/*
 * Answers the system calls that behave the same for every module host. Each handler reads its
 * arguments by index through ModuleArgs, where word 0 is the call number, and returns the word the
 * module receives. Module addresses become engine pointers only through that class, and float
 * results leave as bit patterns through FloatResult. The handlers keep no state between calls.
 */
#include "bytecode/vm_common_calls.h"

#include <cmath>
#include <cstdio>

#include "core/module_abi.h"

namespace module_calls {

namespace {

// Room the unguarded text calls write into: "%i" of any 32-bit value and
// "%f" of any finite float, each with its terminator. A bytecode segment's
// slack after the mask holds both.
constexpr size_t INT_TEXT_BYTES = 12;
// The longest text is that of -FLT_MAX: a sign, 39 digits, a point and 6 decimals make 47
// characters, 48 with the terminator.
constexpr size_t FLOAT_TEXT_BYTES = 48;

}  // namespace

namespace {

uint32_t PrivacyMask(const ModuleArgs &a) { return a.Vm() ? uint32_t(a.Vm()->privacyMask) : 0; }

// Runs use on the module's variable record: in place when it is aligned,
// else on an aligned copy written back afterwards.
template <typename Use>
void WithRecord(void *record, Use use) {
  // Engine code follows the record as a moduleCvar_t, which needs its alignment; a module address
  // promises none.
  if (uintptr_t(record) % alignof(moduleCvar_t) == 0) {
    use((moduleCvar_t *)record);
    return;
  }
  moduleCvar_t copy;
  memcpy(&copy, record, sizeof(copy));
  use(&copy);
  memcpy(record, &copy, sizeof(copy));
}

}  // namespace

intptr_t OpenFile(const ModuleArgs &a, fsOwner_t owner) {
  int mode = a.Int(3);
  if (mode < FS_READ || mode > FS_APPEND_SYNC)
    Com_Raise(ERROR_DROP, "FSH_FOpenFile: bad mode %i", mode);
  void *out = a.Addr(2);
  fsHandle_t handle = 0;
  // Without an output address the file system gets a null handle pointer.
  int result = FS_VM_Open(a.Text(1), out ? &handle : nullptr, mode, owner);
  if (out) memcpy(out, &handle, sizeof(handle));
  return result;
}

intptr_t CvarRegister(const ModuleArgs &a) {
  const char *name = a.Text(2), *value = a.Text(3);
  auto registerVariable = [&](moduleCvar_t *record) {
    Cvar_RegisterForModule(record, name, value, a.Word(4), PrivacyMask(a));
  };
  if (void *record = a.Addr(1)) {
    WithRecord(record, registerVariable);
  } else {
    // Address 0 still registers the variable; only the module's record is left out.
    registerVariable(nullptr);
  }
  return 0;
}

intptr_t CvarUpdate(const ModuleArgs &a) {
  if (void *record = a.Addr(1))
    WithRecord(record, [&](moduleCvar_t *r) { Cvar_Update(r, PrivacyMask(a)); });
  return 0;
}

intptr_t Memset(const ModuleArgs &a) {
  a.Buffer(1, 3);
  // A length of zero skips Required, so address 0 with nothing to write is not an error.
  if (a.Word(3)) memset(a.Required(1), a.Int(2), a.Word(3));
  return a.Raw(1);
}

intptr_t Memcpy(const ModuleArgs &a) {
  if (a.Vm()) VM_CheckCopyBounds(a.Vm(), a.Word(1), a.Word(2), a.Word(3));
  // The two ranges may overlap inside the segment, hence memmove.
  if (a.Word(3)) memmove(a.Required(1), a.Required(2), a.Word(3));
  return a.Raw(1);
}

intptr_t Strncpy(const ModuleArgs &a) {
  a.Buffer(1, 3);
  // strncpy fills the rest of the count with zeros, and writes no terminator when the text is as
  // long as the count or longer.
  if (a.Word(3)) strncpy((char *)a.Required(1), a.Text(2), a.Word(3));
  return a.Raw(1);
}

intptr_t Sin(const ModuleArgs &a) { return FloatResult(float(sin(double(a.Float(1))))); }
intptr_t Cos(const ModuleArgs &a) { return FloatResult(float(cos(double(a.Float(1))))); }

intptr_t Atan2(const ModuleArgs &a) {
  return FloatResult(float(atan2(double(a.Float(1)), double(a.Float(2)))));
}

intptr_t Sqrt(const ModuleArgs &a) { return FloatResult(sqrtf(a.Float(1))); }

intptr_t Acos(const ModuleArgs &a) {
  double angle = acos(double(a.Float(1)));
  return FloatResult(float(angle > 3.1415927 ? 3.1415927 : angle));
}

intptr_t Floor(const ModuleArgs &a) { return FloatResult(floorf(a.Float(1))); }
intptr_t Ceil(const ModuleArgs &a) { return FloatResult(ceilf(a.Float(1))); }

intptr_t IntToText(const ModuleArgs &a) {
  return snprintf((char *)a.Required(1), INT_TEXT_BYTES, "%i", a.Int(2));
}

intptr_t FloatToText(const ModuleArgs &a) {
  return snprintf((char *)a.Required(1), FLOAT_TEXT_BYTES, "%f", double(a.Float(2)));
}

intptr_t RealTime(const ModuleArgs &a) {
  localTime_t now;
  int64_t seconds = Com_LocalTime(&now);
  a.Store(1, now);
  // The module gets the low 32 bits of the seconds.
  return int32_t(seconds);
}

intptr_t SnapVector(const ModuleArgs &a) {
  vec3_t v;
  a.Vector(1, v);
  VectorRoundToInt(v);
  memcpy(a.Required(1), v, sizeof(v));
  return 0;
}

}  // namespace module_calls
