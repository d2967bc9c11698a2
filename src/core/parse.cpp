// The text parser: the plain and the typed tokenizer and their helpers.
#include "core/parse.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mathlib.h"
#include "core/print.h"
#include "core/strings.h"

// Splits text into tokens in two ways over one shared state, ps. Com_ParseTokenEx cuts at white
// space and serves the brace, bracket and matrix helpers; Com_ParseTypedToken also cuts at
// operators and sets com_tokenType. Both clear the token buffer first, so a caller must use or
// copy a token before asking for the next. Com_StartParse comes before a new text, as line numbers
// otherwise run on from the last one. The hex, color and squeeze functions work on their arguments
// alone.
tokenType_t com_tokenType;

namespace {

struct ParseState {
  char name[1024];
  int line;
  int tokenLine;  // 0 before the first token of a call
  char token[MAX_TOKEN_CHARS];
  int length;
};

ParseState ps = {"", 1, 0, "", 0};

void ClearToken() {
  ps.token[0] = 0;
  ps.length = 0;
  // Makes Com_CurrentParseLine fall back to the running line until this call finds a token.
  ps.tokenLine = 0;
}

// Longer tokens are consumed in full but keep their first 1023 characters.
void AddChar(char c) {
  if (ps.length < MAX_TOKEN_CHARS - 1) {
    ps.token[ps.length++] = c;
    ps.token[ps.length] = 0;
  }
}

// White space of the plain tokenizer: every byte 1..32 and 128..255.
bool IsWhite(char c) { return c != 0 && (signed char)c <= ' '; }

// Skips white space, counting line ends; NULL at the end of the text.
const char *SkipWhite(const char *s, bool *crossedLine) {
  while (IsWhite(*s)) {
    if (*s == '\n') {
      ps.line++;
      *crossedLine = true;
    }
    s++;
  }
  return *s ? s : nullptr;
}

// Takes a quoted token starting after its opening quote; returns the
// position after the closing quote (or at the terminator).
const char *TakeQuoted(const char *s, bool countReturns) {
  // A quoted token may span lines; messages about it name the line of its opening quote.
  ps.tokenLine = ps.line;
  // There is no escape character, so a backslash is kept as text and the next quote ends the
  // token.
  for (; *s && *s != '"'; s++) {
    if (*s == '\n' || (countReturns && *s == '\r')) ps.line++;
    AddChar(*s);
  }
  return *s ? s + 1 : s;
}

void VPrintScript(const char *kind, const char *fmt, va_list args) {
  char text[4096];
  vsnprintf(text, sizeof(text), fmt, args);
  Com_Print("%s: %s, line %d: %s\n", kind, ps.name, Com_CurrentParseLine(), text);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHexDigit accepts; anything else falls through to the last line and
// gives a meaningless number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// --- the typed tokenizer ---

// '\r', "\r\n" and '\n' each count as one line end; the length passed.
int LineEndLength(const char *s) {
  if (s[0] == '\r') return s[1] == '\n' ? 2 : 1;
  return s[0] == '\n' ? 1 : 0;
}

const char *SkipBlockComment(const char *s) {
  while (*s && !(s[0] == '*' && s[1] == '/')) {
    int end = LineEndLength(s);
    if (end) {
      ps.line++;
      s += end;
    } else {
      s++;
    }
  }
  return *s ? s + 2 : s;
}

// Characters that end a word of the typed tokenizer.
bool EndsWord(unsigned char c) {
  if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == 127) return true;
  // '-', '.', '/' and '\' are not listed, so "a-b/c.d" is one word, although a '/' at the start of
  // a token stands alone.
  return strchr("`@!\"#$%&'()*+,:;<=>?[]^{|}~", c) != nullptr;
}

struct Operator {
  const char *text;
  tokenType_t type;
};

// Two-character operators first, then the typed single characters.
constexpr Operator kOperators[] = {
    {"==", TK_EQ},   {"!=", TK_NEQ},       {"<=", TK_LTE},        {">=", TK_GTE},
    {"&&", TK_AND},  {"||", TK_OR},        {"<", TK_LT},          {">", TK_GT},
    {"*", TK_MATCH}, {"(", TK_SCOPE_OPEN}, {")", TK_SCOPE_CLOSE},
};

// The one-character TK_GENERIC tokens.
constexpr const char *kGenericChars = "=!&|/%+,:;?[]^{}~`";

// Operators and one-character tokens; the position after it, or NULL.
const char *TakeOperator(const char *s) {
  // The table order matters: with "<" ahead of "<=", the text "<=" would come out as two tokens.
  for (const Operator &op : kOperators) {
    size_t n = strlen(op.text);
    if (!strncmp(s, op.text, n)) {
      for (size_t i = 0; i < n; i++) AddChar(op.text[i]);
      com_tokenType = op.type;
      return s + n;
    }
  }
  // strchr also finds the terminator, so the caller must have ruled out the end of the text.
  if (strchr(kGenericChars, *s)) {
    AddChar(*s);
    com_tokenType = TK_GENERIC;
    return s + 1;
  }
  return nullptr;
}

}  // namespace

void Com_StartParse(const char *name) {
  Orv_strncpyz(ps.name, name ? name : "", sizeof(ps.name));
  ps.line = 1;
  ps.tokenLine = 0;
}

char *Com_ParseTokenEx(const char **cursor, int allowLineBreaks) {
  ClearToken();
  if (!cursor || !*cursor) return ps.token;
  const char *s = *cursor;
  bool crossedLine = false;
  for (;;) {
    s = SkipWhite(s, &crossedLine);
    if (!s) {
      *cursor = nullptr;
      return ps.token;
    }
    // The cursor stays on the first character that is not white space, so the next call returns
    // the token found there.
    if (crossedLine && !allowLineBreaks) {
      *cursor = s;
      return ps.token;
    }
    if (s[0] == '/' && s[1] == '/') {
      s += 2;
      while (*s && *s != '\n') s++;
    } else if (s[0] == '/' && s[1] == '*') {
      s += 2;
      while (*s && !(s[0] == '*' && s[1] == '/')) {
        // Counted for messages only: crossedLine stays as it was, so a token behind a comment of
        // several lines still counts as being on the same line.
        if (*s == '\n') ps.line++;
        s++;
      }
      if (*s) s += 2;
    } else {
      break;
    }
  }
  if (*s == '"') {
    // An empty pair of quotes gives "" as well; the cursor is not NULL then, which tells it from
    // the end of the text.
    s = TakeQuoted(s + 1, false);
  } else {
    ps.tokenLine = ps.line;
    // Only white space or the terminator ends the word, so quotes and comment signs inside it are
    // kept: "a//b" is one token. The signed comparison makes bytes from 128 up end it too.
    for (; (signed char)*s > ' '; s++) AddChar(*s);
  }
  *cursor = s;
  return ps.token;
}

char *Com_NextToken(const char **cursor) { return Com_ParseTokenEx(cursor, 1); }

int Com_CurrentParseLine() { return ps.tokenLine ? ps.tokenLine : ps.line; }

void Com_ScriptError(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VPrintScript("ERROR", fmt, args);
  va_end(args);
}

void Com_ScriptWarning(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  VPrintScript("WARNING", fmt, args);
  va_end(args);
}

void MatchToken(const char **cursor, const char *expected) {
  const char *token = Com_ParseTokenEx(cursor, 1);
  if (strcmp(token, expected)) Com_Raise(ERROR_DROP, "MatchToken: %s != %s", token, expected);
}

int Com_SkipBraces(const char **cursor, int depth) {
  do {
    const char *token = Com_ParseTokenEx(cursor, 1);
    // Only a token that is a lone brace counts, so braces must stand apart from other text.
    // Starting at depth 0, "{ a { b } }" goes through 1, 1, 2, 2, 1 and 0; a caller that has
    // already read the opening brace passes 1.
    if (token[0] && !token[1]) {
      if (token[0] == '}') depth--;
      if (token[0] == '{') depth++;
    }
  } while (depth && *cursor);
  return depth == 0;
}

void Com_SkipLine(const char **cursor) {
  if (!cursor || !*cursor) return;
  const char *s = *cursor;
  while (*s && *s != '\n') s++;
  if (*s == '\n') {
    ps.line++;
    s++;
  }
  *cursor = s;
}

void Com_Parse1DMatrix(const char **cursor, int n, float *out) {
  // Brackets need white space around them, as the plain tokenizer would read "(1" as one token and
  // raise the error.
  MatchToken(cursor, "(");
  for (int i = 0; i < n; i++) out[i] = Orv_atof(Com_ParseTokenEx(cursor, 1));
  MatchToken(cursor, ")");
}

void Com_Parse2DMatrix(const char **cursor, int rows, int columns, float *out) {
  MatchToken(cursor, "(");
  // Rows lie one after another: with 3 columns, row 1 fills out[3] to out[5].
  for (int i = 0; i < rows; i++) Com_Parse1DMatrix(cursor, columns, out + i * columns);
  MatchToken(cursor, ")");
}

void Com_Parse3DMatrix(const char **cursor, int planes, int rows, int columns, float *out) {
  MatchToken(cursor, "(");
  for (int i = 0; i < planes; i++) {
    // With 2 rows of 3 columns, plane 1 starts at out[6].
    Com_Parse2DMatrix(cursor, rows, columns, out + i * rows * columns);
  }
  MatchToken(cursor, ")");
}

uint32_t Com_ParseHex(const char *text) {
  // The tests run in this order so that a short text is never read past its terminator. A valid
  // "0xffffffff" gives the same result as an error.
  if (!text || text[0] != '0' || text[1] != 'x' || !text[2]) return 0xFFFFFFFFu;
  uint32_t value = 0;
  for (const char *s = text + 2; *s; s++) {
    if (!IsHexDigit(*s)) return 0xFFFFFFFFu;
    // "0x1F" gives 1 * 16 + 15 = 31; with more than eight digits the top ones drop out, so
    // "0x100000002" gives 2.
    value = value * 16 + (uint32_t)HexValue(*s);
  }
  return value;
}

int Com_ParseHexColor(const char *text, byte rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = 0;
  if (!text || text[0] != '#') return 0;
  const char *digits = text + 1;
  size_t n = strlen(digits);
  if (n != 3 && n != 6) return 0;
  // All digits are checked before the first byte is written, so a bad one leaves rgb at zero.
  for (size_t i = 0; i < n; i++) {
    if (!IsHexDigit(digits[i])) return 0;
  }
  for (int i = 0; i < 3; i++) {
    if (n == 3) {
      // Multiplying by 17 doubles the digit: 'a' is 10 and gives 170, the same as "aa".
      rgb[i] = (byte)(HexValue(digits[i]) * 17);
    } else {
      rgb[i] = (byte)(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
    }
  }
  return 1;
}

int Com_SqueezeScript(char *text) {
  const char *in = text;
  char *out = text;
  bool newline = false, space = false;
  while (*in) {
    if (in[0] == '/' && in[1] == '/') {
      while (*in && *in != '\n') in++;
    } else if (in[0] == '/' && in[1] == '*') {
      // The '*' that opened the comment may close it too ("/*/").
      in += 2;
      while (*in && !(in[0] == '/' && in[-1] == '*')) in++;
      if (*in) in++;
    } else if (*in == '\n' || *in == '\r') {
      newline = true;
      in++;
    } else if (*in == ' ' || *in == '\t') {
      space = true;
      in++;
    } else {
      // White space is written only when a kept character follows, so a trailing run vanishes. "a
      // // x", a line end and "  b" shrink to 'a', '\n' and 'b'. Each character written stands for
      // at least one read, so out never overtakes in.
      if (newline) {
        *out++ = '\n';
      } else if (space) {
        *out++ = ' ';
      }
      newline = space = false;
      if (*in == '"') {
        *out++ = *in++;
        while (*in && *in != '"') *out++ = *in++;
        if (*in) *out++ = *in++;
      } else {
        *out++ = *in++;
      }
    }
  }
  *out = 0;
  return (int)(out - text);
}

char *Com_ParseTypedToken(const char **cursor, int allowLineBreaks) {
  ClearToken();
  // Set ahead so that the early returns for a missing cursor and for the end of the text report
  // it.
  com_tokenType = TK_EOF;
  if (!cursor || !*cursor) return ps.token;
  const char *s = *cursor;
  for (;;) {
    while (*s == ' ' || *s == '\t') s++;
    if (int end = LineEndLength(s)) {
      // The line end is consumed before TK_NEWLINE is returned, so the next call starts on the
      // following line.
      s += end;
      ps.line++;
      if (!allowLineBreaks) {
        com_tokenType = TK_NEWLINE;
        *cursor = s;
        return ps.token;
      }
    } else if (s[0] == '/' && s[1] == '/') {
      while (*s && *s != '\n' && *s != '\r') s++;
    } else if (s[0] == '/' && s[1] == '*') {
      s = SkipBlockComment(s + 2);
    } else {
      break;
    }
  }
  if (!*s) {
    *cursor = s;
    return ps.token;
  }
  ps.tokenLine = ps.line;
  if (*s == '"') {
    com_tokenType = TK_QUOTED;
    *cursor = TakeQuoted(s + 1, true);
    return ps.token;
  }
  if (const char *after = TakeOperator(s)) {
    *cursor = after;
    return ps.token;
  }
  com_tokenType = TK_WORD;
  // Taken without a test, so a character such as '$' that EndsWord stops at can still start a
  // word, and each call moves forward.
  AddChar(*s++);
  for (; !EndsWord((unsigned char)*s); s++) AddChar(*s);
  *cursor = s;
  return ps.token;
}
