// Constant expressions of #if, #elif, #eval, #evalfloat, $evalint and
// $evalfloat: collecting their tokens and evaluating them by priority and
// parenthesis depth. Integer arithmetic wraps in 64 bits.
#include <cstring>

#include "botlib/bl_precomp.h"
#include "botlib/botlib_local.h"

namespace {

constexpr int MAX_VALUES = 64;
constexpr int MAX_OPERATORS = 64;

// Adds one collected token; names expand unless they follow "defined".
// False after the report.
bool CollectToken(scriptSource_t *source, const scriptToken_t &token, bool *afterDefined,
                  scriptToken_t **first, scriptToken_t **last) {
  if (token.type == TT_NAME) {
    // The flag flips twice: "defined" sets it and the name that follows clears it, so that name is
    // kept unexpanded for ParseDefined. Punctuation leaves the flag alone, which lets the "(" of
    // "defined ( NAME )" pass in between.
    if (*afterDefined || !strcmp(token.string, "defined")) {
      *afterDefined = !*afterDefined;
    } else {
      scriptMacro_t *define = Source_DefineToExpand(source, &token);
      if (!define) {
        Source_ReportError(source, "can't evaluate %s, not defined", token.string);
        return false;
      }
      // The macro's name itself is not added to the list, and an empty expansion is no error: the
      // caller simply goes on reading.
      bool empty;
      return Source_ExpandDefineIntoSource(source, &token, define, &empty) != 0;
    }
  } else if (token.type != TT_NUMBER && token.type != TT_PUNCTUATION) {
    Source_ReportError(source, "can't evaluate %s", token.string);
    return false;
  }
  // The list needs its own copy because the callers read each token into the same local variable.
  // EvaluateList frees the copies.
  scriptToken_t *copy = Source_CopyToken(&token);
  if (*last)
    (*last)->next = copy;
  else
    *first = copy;
  *last = copy;
  return true;
}

// Takes over the list and frees it whether or not collecting succeeded, so callers pass their ok
// flag instead of returning early. On failure *value stays zero.
int EvaluateList(scriptSource_t *source, scriptToken_t *list, bool ok, bool floatMode,
                 scriptValue_t *value) {
  *value = {};
  if (ok) ok = Source_EvaluateTokens(source, list, floatMode, value);
  Source_FreeTokenList(list);
  return ok ? 1 : 0;
}

// Both forms of a value are carried side by side; floatMode decides at the end which one is the
// result.
struct value_t {
  int64_t i;
  float f;
  int parens;
};

// parens is the depth at which the operator stood. Reduce compares it before the priority, so
// parentheses need no entries of their own.
struct operator_t {
  int op;
  int priority;
  int parens;
};

// A higher number binds tighter, in the order C uses. Zero marks punctuation that is no operator
// here, such as "=", which Parse then refuses through Binary.
int Priority(int op) {
  switch (op) {
    case P_LOGIC_NOT:
    case P_BIN_NOT:
      return 16;
    case P_MUL:
    case P_DIV:
    case P_MOD:
      return 15;
    case P_ADD:
    case P_SUB:
      return 14;
    case P_LSHIFT:
    case P_RSHIFT:
      return 13;
    case P_LOGIC_LESS:
    case P_LOGIC_GREATER:
    case P_LOGIC_LEQ:
    case P_LOGIC_GEQ:
      return 12;
    case P_LOGIC_EQ:
    case P_LOGIC_UNEQ:
      return 11;
    case P_BIN_AND:
      return 10;
    case P_BIN_XOR:
      return 9;
    case P_BIN_OR:
      return 8;
    case P_LOGIC_AND:
      return 7;
    case P_LOGIC_OR:
      return 6;
    case P_QUESTIONMARK:
    case P_COLON:
      return 5;
    default:
      return 0;
  }
}

bool IntegerOnly(int op) {
  return op == P_RSHIFT || op == P_LSHIFT || op == P_MOD || op == P_BIN_AND || op == P_BIN_OR ||
         op == P_BIN_XOR || op == P_BIN_NOT;
}

// ? and : count as binary because each stands between two values, which is what Parse checks and
// how Reduce counts operands.
bool Binary(int op) { return Priority(op) != 0 && op != P_LOGIC_NOT && op != P_BIN_NOT; }

// Callers compute in uint64_t, where overflow is defined, and convert back here: INT64_MAX + 1
// gives INT64_MIN instead of undefined behaviour.
int64_t Wrap(uint64_t value) { return int64_t(value); }

// The parsed expression: values and operators in text order.
struct expression_t {
  value_t values[MAX_VALUES];
  int numValues = 0;
  operator_t ops[MAX_OPERATORS];
  int numOps = 0;
};

bool AddValue(scriptSource_t *source, expression_t &e, int64_t i, float f, int parens) {
  if (e.numValues >= MAX_VALUES) {
    Source_ReportError(source, "out of value space");
    return false;
  }
  e.values[e.numValues++] = {i, f, parens};
  return true;
}

bool AddOperator(scriptSource_t *source, expression_t &e, int op, int parens) {
  if (e.numOps >= MAX_OPERATORS) {
    Source_ReportError(source, "out of operator space");
    return false;
  }
  e.ops[e.numOps++] = {op, Priority(op), parens};
  return true;
}

// "defined NAME" or "defined ( NAME )"; *t moves to its last token.
bool ParseDefined(scriptSource_t *source, expression_t &e, const scriptToken_t **t, int parens) {
  const scriptToken_t *name = (*t)->next;
  // The parentheses of "defined" are used up here and do not enter the depth count in Parse.
  bool brace = name && Source_IsPunctuation(*name, "(");
  if (brace) name = name->next;
  if (!name || name->type != TT_NAME) {
    Source_ReportError(source, "defined without name in #if/#elif");
    return false;
  }
  // Stored in both forms, so the test works in float mode too.
  int defined = Source_FindDefine(source, name->string) ? 1 : 0;
  if (!AddValue(source, e, defined, float(defined), parens)) return false;
  *t = name;
  if (brace) {
    const scriptToken_t *close = name->next;
    if (!close || !Source_IsPunctuation(*close, ")")) {
      Source_ReportError(source, "defined without ) in #if/#elif");
      return false;
    }
    *t = close;
  }
  return true;
}

// Checks the syntax and flattens the tokens into the two arrays, with parentheses turned into
// depths. In (1 + 2) * 3 the + is stored at depth 1 and the * at depth 0, so Reduce adds first
// although + has the lower priority. lastWasValue tells whether a value or an operator may come
// next.
bool Parse(scriptSource_t *source, const scriptToken_t *tokens, bool floatMode, expression_t &e) {
  bool lastWasValue = false, negative = false;
  int parens = 0;
  for (const scriptToken_t *t = tokens; t; t = t->next) {
    if (t->type == TT_NUMBER) {
      if (lastWasValue) {
        Source_ReportError(source, "syntax error in #if/#elif");
        return false;
      }
      int64_t i = int64_t(t->intvalue);
      float f = t->floatvalue;
      // A unary minus is folded into the number and not stored as an operator. In 2 - -3 the first
      // minus follows a value and is binary, the second sets negative, and the result is 5.
      if (negative) {
        i = Wrap(0 - uint64_t(i));
        f = -f;
      }
      if (!AddValue(source, e, i, f, parens)) return false;
      negative = false;
      lastWasValue = true;
    } else if (t->type == TT_NAME) {
      if (lastWasValue || negative) {
        Source_ReportError(source, "syntax error in #if/#elif");
        return false;
      }
      if (strcmp(t->string, "defined")) {
        Source_ReportError(source, "undefined name %s in #if/#elif", t->string);
        return false;
      }
      if (!ParseDefined(source, e, &t, parens)) return false;
      lastWasValue = true;
    } else if (t->type == TT_PUNCTUATION) {
      int op = t->subtype;
      // A unary minus must stand directly before a number, so -(1 + 2) and - -3 stop here.
      if (negative) {
        Source_ReportError(source, "misplaced minus sign in #if/#elif");
        return false;
      }
      if (op == P_PARENTHESESCLOSE) {
        if (parens == 0) {
          Source_ReportError(source, "too many ) in #if/#elsif");
          return false;
        }
        --parens;
      } else if (op == P_PARENTHESESOPEN) {
        ++parens;
      } else if (op == P_SUB && !lastWasValue) {
        negative = true;
      } else if (op == P_LOGIC_NOT || (op == P_BIN_NOT && !floatMode)) {
        // In float mode ~ does not come this way but falls through to the integer-only report
        // below. Prefix operators leave lastWasValue false, so a value must still follow.
        if (lastWasValue) {
          Source_ReportError(source, "! or ~ after value in #if/#elif");
          return false;
        }
        if (!AddOperator(source, e, op, parens)) return false;
      } else if (op == P_INC || op == P_DEC) {
        Source_ReportError(source, "++ or -- used in #if/#elif");
        return false;
      } else if (floatMode && IntegerOnly(op)) {
        Source_ReportError(source, "illigal operator %s on floating point operands", t->string);
        return false;
      } else if (Binary(op)) {
        if (!lastWasValue) {
          Source_ReportError(source, "operator %s after operator in #if/#elif", t->string);
          return false;
        }
        if (!AddOperator(source, e, op, parens)) return false;
        lastWasValue = false;
      } else {
        Source_ReportError(source, "invalid operator %s in #if/#elif", t->string);
        return false;
      }
    } else {
      Source_ReportError(source, "unknown %s in #if/#elif", t->string);
      return false;
    }
  }
  // This also catches an empty list and a lone minus, so Reduce starts with at least one value.
  if (!lastWasValue) {
    Source_ReportError(source, "trailing operator in #if/#elif");
    return false;
  }
  if (parens) {
    Source_ReportError(source, "too many ( in #if/#elif");
    return false;
  }
  return true;
}

// INT64_MIN / -1 does not fit in 64 bits and is undefined in C++, so division by -1 becomes a
// wrapping negation. b must not be 0; Apply checks that first.
int64_t Divide(int64_t a, int64_t b) { return b == -1 ? Wrap(0 - uint64_t(a)) : a / b; }
// A division by -1 leaves no remainder; the shortcut avoids the same overflow in a % b.
int64_t Remainder(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

// The condition of a ? that still awaits its :. There is room for one, so a second ? before the :
// is an error.
struct question_t {
  bool waiting = false;
  int64_t i = 0;
  float f = 0;
};

// Applies one operator to v (and w); false after the report.
bool Apply(scriptSource_t *source, int op, value_t &v, const value_t *w, bool floatMode,
           question_t &q) {
  // These cases come before w is read, since Reduce passes null for w with ! and ~.
  switch (op) {
    case P_LOGIC_NOT:
      v.i = !v.i;
      v.f = !v.f;
      return true;
    case P_BIN_NOT:
      v.i = ~v.i;
      return true;
    case P_QUESTIONMARK:
      if (q.waiting) {
        Source_ReportError(source, "? after ? in #if/#elif");
        return false;
      }
      q = {true, v.i, v.f};
      return true;
    case P_COLON:
      if (!q.waiting) {
        Source_ReportError(source, ": without ? in #if/#elif");
        return false;
      }
      // v is the value for true and w the one for false. For 0 ? 5 : 7 the ? has stored 0 and
      // Reduce has dropped it from the values, leaving 5 and 7; here 7 replaces 5. With a nonzero
      // condition 5 stays.
      if (floatMode ? q.f == 0 : q.i == 0) {
        if (floatMode)
          v.f = w->f;
        else
          v.i = w->i;
      }
      q.waiting = false;
      return true;
    default:
      break;
  }
  // Both operands are already reduced to values, so nothing is short-circuited: 0 && 1 / 0 still
  // reports the division.
  const int64_t a = v.i, b = w->i;
  const float x = v.f, y = w->f;
  switch (op) {
    case P_MUL:
      v.i = Wrap(uint64_t(a) * uint64_t(b));
      v.f = x * y;
      break;
    case P_DIV:
    case P_MOD:
      if (b == 0 || (op == P_DIV && y == 0)) {
        Source_ReportError(source, "divide by zero in #if/#elif");
        return false;
      }
      v.i = op == P_DIV ? Divide(a, b) : Remainder(a, b);
      if (op == P_DIV) v.f = x / y;
      break;
    case P_ADD:
      v.i = Wrap(uint64_t(a) + uint64_t(b));
      v.f = x + y;
      break;
    case P_SUB:
      v.i = Wrap(uint64_t(a) - uint64_t(b));
      v.f = x - y;
      break;
    case P_LSHIFT:
      // Only the low six bits of the count are used, because a shift by 64 or more, or by a
      // negative count, is undefined. 1 << 65 gives 2.
      v.i = Wrap(uint64_t(a) << (b & 63));
      break;
    case P_RSHIFT:
      v.i = a >> (b & 63);
      break;
    case P_BIN_AND:
      v.i = a & b;
      break;
    case P_BIN_OR:
      v.i = a | b;
      break;
    case P_BIN_XOR:
      v.i = a ^ b;
      break;
    case P_LOGIC_LESS:
      v.i = a < b;
      v.f = x < y;
      break;
    case P_LOGIC_GREATER:
      v.i = a > b;
      v.f = x > y;
      break;
    case P_LOGIC_LEQ:
      v.i = a <= b;
      v.f = x <= y;
      break;
    case P_LOGIC_GEQ:
      v.i = a >= b;
      v.f = x >= y;
      break;
    case P_LOGIC_EQ:
      v.i = a == b;
      v.f = x == y;
      break;
    case P_LOGIC_UNEQ:
      v.i = a != b;
      v.f = x != y;
      break;
    case P_LOGIC_AND:
      v.i = a && b;
      v.f = x && y;
      break;
    case P_LOGIC_OR:
      v.i = a || b;
      v.f = x || y;
      break;
    default:
      break;
  }
  return true;
}

// Closes the gap and keeps the text order, on which the pairing of operators and operands rests.
template <typename T>
void RemoveAt(T *items, int &count, int at) {
  for (int k = at; k + 1 < count; ++k) items[k] = items[k + 1];
  --count;
}

// Applies one operator per pass until none is left, with the result in values[0]. For 2 + 3 * 4
// the scan steps over + because 14 is below 15, applies * to values 1 and 2, and the next pass
// computes 2 + 12 = 14.
bool Reduce(scriptSource_t *source, expression_t &e, bool floatMode) {
  question_t q;
  while (e.numOps > 0) {
    int o = 0, v = 0;
    for (; o + 1 < e.numOps; ++o) {
      const operator_t &cur = e.ops[o], &next = e.ops[o + 1];
      // An operator goes first when it is deeper than its right neighbour or, at the same depth,
      // at least as strong. The equality groups from the left: 10 - 2 - 3 is 8 - 3 and not 10 -
      // -1.
      if (cur.parens > next.parens) break;
      if (cur.parens == next.parens && cur.priority >= next.priority) break;
      // v is the index of the left operand. Each binary operator stepped over accounts for one
      // value, a prefix operator for none.
      if (cur.op != P_LOGIC_NOT && cur.op != P_BIN_NOT) ++v;
      if (v >= e.numValues) {
        Source_ReportError(source, "mising values in #if/#elif");
        return false;
      }
    }
    const int op = e.ops[o].op;
    const bool binary = op != P_LOGIC_NOT && op != P_BIN_NOT;
    if (v >= e.numValues || (binary && v + 1 >= e.numValues)) {
      Source_ReportError(source, "mising values in #if/#elif");
      return false;
    }
    if (!Apply(source, op, e.values[v], binary ? &e.values[v + 1] : nullptr, floatMode, q))
      return false;
    // The condition of ? now lives in q, so its own value goes. For the other binary operators the
    // result is in the left operand and the right one goes.
    if (op == P_QUESTIONMARK)
      RemoveAt(e.values, e.numValues, v);
    else if (binary)
      RemoveAt(e.values, e.numValues, v + 1);
    RemoveAt(e.ops, e.numOps, o);
  }
  return true;
}

}  // namespace

// The list is only read and still belongs to the caller. A result of 0 comes with a zeroed *value.
int Source_EvaluateTokens(scriptSource_t *source, const scriptToken_t *tokens, bool floatMode,
                          scriptValue_t *value) {
  *value = {};
  expression_t e;
  if (!Parse(source, tokens, floatMode, e) || !Reduce(source, e, floatMode)) return 0;
  // The integer result is cut to its low 32 bits after the 64-bit arithmetic, so 4294967295
  // arrives as -1.
  if (floatMode)
    value->floatvalue = e.values[0].f;
  else
    value->intvalue = int32_t(uint32_t(uint64_t(e.values[0].i)));
  return 1;
}

int Source_EvaluateLine(scriptSource_t *source, bool floatMode, scriptValue_t *value) {
  scriptToken_t token;
  if (!Source_ReadLine(source, &token)) {
    Source_ReportError(source, "no value after #if/#elif");
    *value = {};
    return 0;
  }
  scriptToken_t *first = nullptr, *last = nullptr;
  bool afterDefined = false, ok = true;
  // The first token is already read, hence the test at the end. ok is tested first so that no more
  // of the line is read after an error.
  do {
    ok = CollectToken(source, token, &afterDefined, &first, &last);
  } while (ok && Source_ReadLine(source, &token));
  return EvaluateList(source, first, ok, floatMode, value);
}

int Source_EvaluateParenthesised(scriptSource_t *source, bool floatMode, scriptValue_t *value) {
  *value = {};
  scriptToken_t token;
  if (!Source_ReadSourceToken(source, &token)) {
    Source_ReportError(source, "no leading ( after $evalint/$evalfloat");
    return 0;
  }
  if (!Source_ReadSourceToken(source, &token)) {
    Source_ReportError(source, "nothing to evaluate");
    return 0;
  }
  scriptToken_t *first = nullptr, *last = nullptr;
  bool afterDefined = false, ok = true;
  // Starts at 1 because the opening parenthesis is consumed above. The ) that matches it ends the
  // loop uncollected, while inner pairs are collected for Parse. In ( 1 + ( 2 ) ) the depth goes
  // 1, 2, 1 and the last ) stops the loop.
  int depth = 1;
  do {
    if (token.type == TT_NUMBER || token.type == TT_PUNCTUATION) {
      if (token.string[0] == ')') {
        if (depth == 1) break;
        --depth;
      } else if (token.string[0] == '(') {
        ++depth;
      }
    }
    ok = CollectToken(source, token, &afterDefined, &first, &last);
  } while (ok && Source_ReadSourceToken(source, &token));
  return EvaluateList(source, first, ok, floatMode, value);
}
