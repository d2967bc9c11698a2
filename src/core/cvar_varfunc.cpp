// "varfunc": integer and float arithmetic on a variable. Integer results
// wrap around in 32 bits and are computed in 64 bits, so that no operand
// (INT_MIN divided by -1 among them) traps.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/mathlib.h"
#include "core/cmd.h"
#include "core/cvar_local.h"
#include "core/print.h"
#include "core/strings.h"

namespace {

// Carries out one arithmetic command on a variable and assigns the result back as text. The
// command resolves its target, rejects protected ones, and then runs an integer and a float
// calculation side by side; the variable's validation type decides which of the two is written.
// Operands, caps, base and modulus may be numbers or names of other variables, and they pass
// through one static result that the next lookup overwrites. The order of the enumerators matters:
// it matches the word table, and those up to kMod need an existing variable.
enum class Func { kAdd, kSub, kMul, kDiv, kMod, kSin, kCos, kRand, kUnknown };

Func FuncOfWord(const char *word) {
  static const char *const kWords[] = {"add", "sub", "mul", "div", "mod", "sin", "cos", "rand"};
  for (int i = 0; i < 8; i++) {
    if (!Orv_stricmp(word, kWords[i])) return (Func)i;
  }
  return Func::kUnknown;
}

// Keeps the low 32 bits: 2147483647 + 1 is 2147483648 in 64 bits and comes back as -2147483648.
int Wrap(int64_t value) { return (int)(uint32_t)(uint64_t)value; }

struct Operands {
  int i;
  float f;
};

// The base is added before the modulus is taken: a random 10 with base 5 and modulus 4 gives 15 %
// 4 = 3. A missing or zero modulus is skipped, which avoids a division by zero.
void RandomValue(Operands *v) {
  v->i = rand();
  const cvarNumber_t *base = Cvar_ResolveNumber(3);
  if (base->present) v->i = Wrap((int64_t)v->i + base->integer);
  const cvarNumber_t *modulus = Cvar_ResolveNumber(4);
  if (modulus->present && modulus->integer) v->i = Wrap((int64_t)v->i % modulus->integer);
  v->f = (float)v->i;
}

void Arithmetic(Func func, Operands *v) {
  const cvarNumber_t *operand = Cvar_ResolveNumber(3);
  // Both halves are copied out of the shared static result; an absent operand counts as 0.
  int a = operand->present ? operand->integer : 0;
  float b = operand->present ? operand->value : 0.0f;
  switch (func) {
    case Func::kAdd:
      v->i = Wrap((int64_t)v->i + a), v->f += b;
      break;
    case Func::kSub:
      v->i = Wrap((int64_t)v->i - a), v->f -= b;
      break;
    case Func::kMul:
      v->i = Wrap((int64_t)v->i * a), v->f *= b;
      break;
    case Func::kDiv:
      // The halves are tested separately, since an operand of 0.5 is 0 as an integer. Dividing 10
      // by it leaves the integer at 10 while the float becomes 20.
      if (a) v->i = Wrap((int64_t)v->i / a);
      if (b != 0) v->f /= b;
      break;
    case Func::kMod:
      if (a) {
        v->i = Wrap((int64_t)v->i % a);
        // The float is truncated first to follow the integer rule: 7.9 mod 4 is 7 mod 4, which is
        // 3.
        v->f = (float)std::fmod(std::trunc((double)v->f), (double)a);
      }
      break;
    case Func::kSin:
      // The old value plays no part here; the operand is an angle in radians.
      v->i = (int)std::sin((double)a), v->f = (float)std::sin((double)b);
      break;
    default:
      v->i = (int)std::cos((double)a), v->f = (float)std::cos((double)b);
      break;
  }
}

// The upper cap is applied last, so it wins when the caps cross: with 10 and 5 the result is 5.
// The low cap must be used up before the second lookup overwrites the static result.
void ApplyCaps(Operands *v) {
  const cvarNumber_t *low = Cvar_ResolveNumber(4);
  if (low->present) {
    if (v->i < low->integer) v->i = low->integer;
    if (v->f < low->value) v->f = low->value;
  }
  const cvarNumber_t *high = Cvar_ResolveNumber(5);
  if (high->present) {
    if (v->i > high->integer) v->i = high->integer;
    if (v->f > high->value) v->f = high->value;
  }
}

void Usage() {
  Com_Print(
      "usage: \n  \\varfunc <add|sub|mul|div|mod|sin|cos> <cvar> <value> [lo.cap] [hi.cap]\n"
      "  \\varfunc rand <cvar> [base] [modulus]\n");
}

}  // namespace

// An empty token or "-" counts as absent, so "varfunc add x 5 - 10" sets just an upper cap. A
// variable's name is tried before the text is read as a number.
const cvarNumber_t *Cvar_ResolveNumber(int token) {
  static cvarNumber_t number;
  number = cvarNumber_t{};
  Orv_strncpyz(number.text, Cmd_ArgAt(token), sizeof(number.text));
  if (!number.text[0] || !strcmp(number.text, "-")) return &number;
  number.present = 1;
  if (const cvar_t *var = Cvar_Find(number.text)) {
    number.integer = var->integer;
    number.value = var->value;
  } else {
    number.integer = atoi(number.text);
    number.value = Orv_atof(number.text);
  }
  return &number;
}

void Cvar_VarFunc_f() {
  if (Cmd_ArgCount() < 3) return Usage();
  Func func = FuncOfWord(Cmd_ArgAt(1));
  if (func == Func::kUnknown) {
    Com_Print("%s: unknown function %s\n", Cmd_ArgAt(0), Cmd_ArgAt(1));
    return;
  }
  const char *name = Cmd_ArgAt(2);
  const cvar_t *var = Cvar_Find(name);
  if (var && (var->flags & (CVAR_GUARDED | CVAR_ROM | CVAR_WRITEPROTECT))) {
    Com_Print("Cvar '%s' is write-protected.\n", var->name);
    return;
  }
  Operands v = {0, 0.0f};
  if (var) {
    v = {var->integer, var->value};
  } else if (func <= Func::kMod) {
    Com_Print("Cvar '%s' does not exist.\n", name);
    return;
  }
  // For rand, tokens 3 and 4 are the base and modulus, so the caps must not be applied.
  if (func == Func::kRand) {
    RandomValue(&v);
  } else {
    Arithmetic(func, &v);
    ApplyCaps(&v);
  }
  char text[CVAR_FLOAT_TEXT_SIZE];
  // An integer variable holding 7 divided by 2 gets "3"; without integer validation it gets
  // "3.500000".
  if (var && var->validate == CVAL_INTEGER) {
    Com_sprintf(text, sizeof(text), "%i", v.i);
  } else {
    Cvar_FormatFloat(v.f, text, sizeof(text));
  }
  Cvar_Assign(name, text, 0);
}
