// The script lexer: loading, white space and comments, and the readers of
// strings, numbers, names, punctuation and primitive tokens.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "botlib/bl_script.h"
#include "botlib/botlib_local.h"
#include "core/strings.h"

namespace {

// clang-format off
scriptPunctuation_t defaultPunctuations[] = {
    {">>=", 1, nullptr}, {"<<=", 2, nullptr}, {"...", 3, nullptr}, {"##", 4, nullptr},
    {"&&", 5, nullptr},  {"||", 6, nullptr},  {">=", 7, nullptr},  {"<=", 8, nullptr},
    {"==", 9, nullptr},  {"!=", 10, nullptr}, {"*=", 11, nullptr}, {"/=", 12, nullptr},
    {"%=", 13, nullptr}, {"+=", 14, nullptr}, {"-=", 15, nullptr}, {"++", 16, nullptr},
    {"--", 17, nullptr}, {"&=", 18, nullptr}, {"|=", 19, nullptr}, {"^=", 20, nullptr},
    {">>", 21, nullptr}, {"<<", 22, nullptr}, {"->", 23, nullptr}, {"::", 24, nullptr},
    {".*", 25, nullptr}, {"*", 26, nullptr},  {"/", 27, nullptr},  {"%", 28, nullptr},
    {"+", 29, nullptr},  {"-", 30, nullptr},  {"=", 31, nullptr},  {"&", 32, nullptr},
    {"|", 33, nullptr},  {"^", 34, nullptr},  {"~", 35, nullptr},  {"!", 36, nullptr},
    {">", 37, nullptr},  {"<", 38, nullptr},  {".", 39, nullptr},  {",", 40, nullptr},
    {";", 41, nullptr},  {":", 42, nullptr},  {"?", 43, nullptr},  {"(", 44, nullptr},
    {")", 45, nullptr},  {"{", 46, nullptr},  {"}", 47, nullptr},  {"[", 48, nullptr},
    {"]", 49, nullptr},  {"\\", 50, nullptr}, {"#", 51, nullptr},  {"$", 52, nullptr},
    {nullptr, 0, nullptr}};
// clang-format on

char baseFolder[64];

// Plain ASCII ranges, so the locale has no influence and negative char values are simply no
// letters.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Formats into a fixed buffer, so a message is cut after 1023 characters. The line printed is
// where the script stands now, which for a token spanning lines need not be where it began. The
// caller keeps ownership of args and ends it.
void Report(scriptText_t *script, int type, int silence, const char *fmt, va_list args) {
  if (script->flags & silence) return;
  char text[1024];
  vsnprintf(text, sizeof(text), fmt, args);
  botImport.Print(type, "file %s, line %d: %s\n", script->filename, script->line, text);
}

// Skips white space and comments; false at the end of the text.
bool SkipWhiteSpace(scriptText_t *script) {
  // A reference, so moving p moves the script itself. The readers below use the same device.
  const char *&p = script->scriptPointer;
  for (;;) {
    // The cast makes bytes from 128 up negative on every platform, so they count as white space
    // like the control characters. The null byte is tested first because it marks the end of the
    // text.
    while (*p && (signed char)*p <= ' ') {
      if (*p == '\n') ++script->line;
      ++p;
    }
    if (!*p) return false;
    if (p[0] == '/' && p[1] == '/') {
      while (*p && *p != '\n') ++p;
      // The newline is left in place for the loop above, which counts it; skipping it here would
      // lose a line.
      continue;
    }
    if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) {
        if (*p == '\n') ++script->line;
        ++p;
      }
      // An unclosed comment runs to the end of the text and is treated as the end, without a
      // report.
      if (!*p) return false;
      p += 2;
      continue;
    }
    return true;
  }
}

// The value of a digit or letter in an escape: letters count 10 to 35.
int EscapeDigit(char c) {
  // Digits are tested first and other characters are taken as letters, so callers must pass only
  // letters or digits.
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Reads the escape after a backslash into *out. Values above 255 clamp
// however many digits follow.
void ReadEscape(scriptText_t *script, char *out) {
  const char *&p = script->scriptPointer;
  ++p;  // the backslash
  // Pairs of the character after the backslash and the character it stands for, hence the step of
  // 2: "n" is followed by a newline.
  const char simple[] = "\\\\\"\"''??a\ab\bf\fn\nr\rt\tv\v";
  for (int i = 0; simple[i]; i += 2) {
    if (*p == simple[i]) {
      *out = simple[i + 1];
      ++p;
      return;
    }
  }
  int value = 0;
  if (*p == 'x') {
    ++p;
    while (IsDigit(*p) || IsLetter(*p)) {
      // Once the value passes 255 it is held at 256, so a long run of digits cannot overflow the
      // int and still triggers the warning. \x41 gives 4 * 16 + 1 = 65. The loop takes letters
      // beyond f as well, so a letter directly after the digits becomes part of the escape.
      value = value > 255 ? 256 : value * 16 + EscapeDigit(*p);
      ++p;
    }
  } else if (IsDigit(*p)) {
    while (IsDigit(*p)) {
      // Digits without x are decimal, not octal as in C: \65 is the character 65, and \101 is 101.
      value = value > 255 ? 256 : value * 10 + (*p - '0');
      ++p;
    }
  } else {
    Script_Error(script, "unknown escape char");
    *out = '\0';
    return;  // the character is read again as text
  }
  if (value > 255) {
    Script_Warning(script, "too large value in escape character");
    value = 255;
  }
  *out = char(value);
}

// A string or literal, joined with the strings that follow it across white
// space and comments unless the flags say otherwise.
int ReadString(scriptText_t *script, scriptToken_t *token, char quote) {
  const char *&p = script->scriptPointer;
  int length = 0;
  // The opening quote is kept in the token and the closing one is added at the end;
  // Token_StripQuotes removes them for those who want the bare text.
  token->string[length++] = *p++;
  // Tested before each character is added. It stops early enough that the closing quote and the
  // null byte still fit into token->string.
  auto full = [&] {
    if (length - 1 < MAX_TOKEN - 4) return false;
    Script_Error(script, "string longer than MAX_TOKEN = %d", MAX_TOKEN);
    return true;
  };
  for (;;) {
    if (*p == '\\' && !(script->flags & SCRIPT_NO_STRING_ESCAPES)) {
      if (full()) return 0;
      ReadEscape(script, &token->string[length++]);
    } else if (*p == quote) {
      ++p;
      if (script->flags & SCRIPT_NO_STRING_CONCAT) break;
      // Looking for a following string may cross white space and lines. If none is there, both
      // position and line go back to just after the quote, or the next token would get the wrong
      // white space and linesCrossed.
      const char *after = p;
      int line = script->line;
      if (!SkipWhiteSpace(script) || *p != quote) {
        p = after;
        script->line = line;
        break;
      }
      // Passing the opening quote of the next piece continues the same token: "ab" "cd" becomes
      // "abcd". Only a piece with the same kind of quote is joined.
      ++p;
    } else if (*p == '\0') {
      token->string[length] = '\0';
      Script_Error(script, "missing trailing quote");
      return 0;
    } else if (*p == '\n') {
      // Ends the partial text so that the report can print it.
      token->string[length] = '\0';
      Script_Error(script, "newline inside string %s", token->string);
      return 0;
    } else {
      if (full()) return 0;
      token->string[length++] = *p++;
    }
  }
  token->string[length++] = quote;
  token->string[length] = '\0';
  // The length includes both quotes: "ab" has subtype 4.
  token->subtype = length;
  return 1;
}

// Appends suffix letters: long once, unsigned once and not on a float.
void ReadNumberSuffix(scriptText_t *script, scriptToken_t *token, int &length) {
  const char *&p = script->scriptPointer;
  // Two rounds allow both suffixes in either order, as in 10ul or 10lu. A third letter is left in
  // the text and starts the next token.
  for (int i = 0; i < 2 && length < MAX_TOKEN - 1; ++i) {
    if ((*p == 'l' || *p == 'L') && !(token->subtype & TT_LONG)) {
      token->subtype |= TT_LONG;
    } else if ((*p == 'u' || *p == 'U') && !(token->subtype & (TT_UNSIGNED | TT_FLOAT))) {
      token->subtype |= TT_UNSIGNED;
    } else {
      break;
    }
    token->string[length++] = *p++;
  }
  token->string[length] = '\0';
}

int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Works from the text and the subtype bits, so both must be complete. Each number gets both an
// integer and a float value, whichever way it was written.
void NumberValue(scriptToken_t *token) {
  const char *s = token->string;
  // Tested before the bases because a number like 0.5 carries TT_OCTAL together with TT_FLOAT.
  if (token->subtype & TT_FLOAT) {
    // A scale of 0 means that no point has been seen yet. For 12.5 the value grows 1, 12, the
    // point sets scale to 0.1, and 5 * 0.1 makes 12.5; intvalue becomes 12.
    double value = 0, scale = 0;
    bool second = false;
    for (; IsDigit(*s) || *s == '.'; ++s) {
      if (*s == '.') {
        if (scale != 0) {
          // A second point ends the value: 1.2.3 gives floatvalue 1.2 and intvalue 0, though the
          // token keeps its whole text.
          second = true;
          break;
        }
        scale = 0.1;
      } else if (scale == 0) {
        value = value * 10 + (*s - '0');
      } else {
        value += (*s - '0') * scale;
        scale /= 10;
      }
    }
    token->floatvalue = float(value);
    token->intvalue = second ? 0 : uint64_t(Script_FloatToInt(token->floatvalue));
    return;
  }
  // The s += steps pass the prefix, which is not part of the value. 017 is read as 1 * 8 + 7 = 15,
  // and for a plain 0 nothing is left, which gives 0.
  uint64_t base = 10;
  if (token->subtype & TT_HEX) {
    base = 16;
    s += 2;
  } else if (token->subtype & TT_BINARY) {
    base = 2;
    s += 2;
  } else if (token->subtype & TT_OCTAL) {
    base = 8;
    s += 1;
  }
  uint64_t value = 0;
  // Stops at a suffix letter. A value too large for 64 bits wraps without a report.
  for (; *s && *s != 'l' && *s != 'L' && *s != 'u' && *s != 'U'; ++s)
    value = value * base + uint64_t(DigitValue(*s));
  token->intvalue = value;
  token->floatvalue = float(value);
}

// Takes characters while accept says so, at most limit of them.
template <typename Accept>
bool TakeRun(scriptText_t *script, scriptToken_t *token, int &length, int limit, Accept accept) {
  const char *&p = script->scriptPointer;
  // accept must refuse the null byte, since nothing else stops the run at the end of the text. The
  // limit has to leave room for the terminator written below.
  while (accept(*p)) {
    if (length >= limit) return false;
    token->string[length++] = *p++;
  }
  token->string[length] = '\0';
  return true;
}

// Expects a digit, or a point followed by a digit, at the current position; Script_ReadToken
// checks that.
int ReadNumber(scriptText_t *script, scriptToken_t *token) {
  const char *p = script->scriptPointer;
  int length = 0;
  token->type = TT_NUMBER;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    token->subtype = TT_HEX;
    length = 2;
    memcpy(token->string, p, 2);
    script->scriptPointer += 2;
    auto hex = [](char c) {
      return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    if (!TakeRun(script, token, length, MAX_TOKEN - 1, hex)) {
      Script_Error(script, "hexadecimal number longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
  } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    token->subtype = TT_BINARY;
    length = 2;
    memcpy(token->string, p, 2);
    script->scriptPointer += 2;
    if (!TakeRun(script, token, length, MAX_TOKEN - 1,
                 [](char c) { return c == '0' || c == '1'; })) {
      Script_Error(script, "binary number longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
  } else {
    // Set by the predicate while the run is taken, so one pass finds both the end of the number
    // and its kind.
    bool point = false, eightOrNine = false;
    auto decimal = [&](char c) {
      point |= c == '.';
      eightOrNine |= c == '8' || c == '9';
      return IsDigit(c) || c == '.';
    };
    if (!TakeRun(script, token, length, MAX_TOKEN - 2, decimal)) {
      Script_Error(script, "number longer than MAX_TOKEN = %d", MAX_TOKEN);
      return 0;
    }
    // A leading 0 means octal only without an 8 or 9: 017 is octal, 089 is decimal. A single 0 is
    // also marked octal.
    token->subtype = token->string[0] == '0' && !eightOrNine ? TT_OCTAL : TT_DECIMAL;
    if (point) token->subtype |= TT_FLOAT;
  }
  // The order matters: the suffix reader refuses u when TT_FLOAT is set, and NumberValue needs the
  // finished subtype.
  ReadNumberSuffix(script, token, length);
  if (!(token->subtype & TT_FLOAT)) token->subtype |= TT_INTEGER;
  NumberValue(token);
  return 1;
}

int ReadName(scriptText_t *script, scriptToken_t *token) {
  int length = 0;
  token->type = TT_NAME;
  auto nameChar = [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; };
  if (!TakeRun(script, token, length, MAX_TOKEN - 1, nameChar)) {
    Script_Error(script, "name longer than MAX_TOKEN = %d", MAX_TOKEN);
    return 0;
  }
  // For names the subtype is the length of the text.
  token->subtype = length;
  return 1;
}

// The run up to white space or ";"; a ";" where the token starts is a token
// of its own, so reading always moves on.
int ReadPrimitive(scriptText_t *script, scriptToken_t *token) {
  // type and subtype are not set here and stay 0 from the clearing in Script_ReadToken.
  int length = 0;
  if (*script->scriptPointer == ';') {
    token->string[length++] = *script->scriptPointer++;
    token->string[length] = '\0';
    return 1;
  }
  // The signed comparison ends the run at the null byte and at bytes from 128 up, matching what
  // SkipWhiteSpace skips.
  auto primitive = [](char c) { return (signed char)c > ' ' && c != ';'; };
  if (!TakeRun(script, token, length, MAX_TOKEN - 1, primitive)) {
    Script_Error(script, "primitive token longer than MAX_TOKEN = %d", MAX_TOKEN);
    return 0;
  }
  return 1;
}

// The longest punctuation that starts here.
int ReadPunctuation(scriptText_t *script, scriptToken_t *token) {
  const char *p = script->scriptPointer;
  size_t left = size_t(script->endOfScript - p);
  // Only entries sharing the first character are in this chain, and longer ones come first. At
  // ">>=" the chain offers ">>=" before ">>" and ">", so the first match is the longest.
  for (const scriptPunctuation_t *punc = script->punctuationHash[(uint8_t)*p]; punc;
       punc = punc->next) {
    size_t length = strlen(punc->text);
    if (length > left || strncmp(p, punc->text, length)) continue;
    memcpy(token->string, punc->text, length + 1);
    script->scriptPointer += length;
    token->type = TT_PUNCTUATION;
    token->subtype = punc->number;
    return 1;
  }
  return 0;
}

scriptText_t *NewScript(int length, const char *name) {
  // The sum is made in 64 bits because the allocator takes an int; a length near INT32_MAX would
  // otherwise overflow it. Negative lengths are refused as well.
  if (length < 0 || int64_t(length) + int64_t(sizeof(scriptText_t)) + 1 > INT32_MAX - 64)
    return nullptr;
  // The struct and its text share one block, with one byte more for the terminator. Zeroing
  // matters: the null punctuationHash tells Script_SetPunctuations to allocate one.
  auto *script = (scriptText_t *)BotMem_AllocZeroed(int(sizeof(scriptText_t)) + length + 1);
  if (!script) return nullptr;
  Orv_strncpyz(script->filename, name, sizeof(script->filename));
  script->buffer = (char *)(script + 1);
  script->length = length;
  script->endOfScript = script->buffer + length;
  Script_Reset(script);
  Script_SetPunctuations(script, nullptr);
  return script;
}

}  // namespace

// ---- Loading ----

void Script_SetBaseFolder(const char *folder) {
  Orv_strncpyz(baseFolder, folder, sizeof(baseFolder));
}

scriptText_t *Script_LoadFile(const char *filename) {
  char path[MAX_SCRIPT_PATH];
  // The full length is worked out separately because the formatted path may have been cut to fit.
  // The test below includes room for the null byte by refusing equality.
  size_t needed = baseFolder[0] ? strlen(baseFolder) + 1 + strlen(filename) : strlen(filename);
  if (baseFolder[0])
    Com_sprintf(path, sizeof(path), "%s/%s", baseFolder, filename);
  else
    Com_sprintf(path, sizeof(path), "%s", filename);
  if (needed >= sizeof(path)) return nullptr;  // never open a cut name
  int32_t handle = 0;
  int length = botImport.FOpenFile(path, &handle, 0);
  if (!handle) return nullptr;
  scriptText_t *script = NewScript(length, filename);
  // A short read counts as a failure, so a script is not parsed from half its text. The handle is
  // closed below on this path too.
  if (script && botImport.Read(script->buffer, length, handle) != length) {
    BotMem_Free(script);
    script = nullptr;
  }
  botImport.Close(handle);
  if (script) script->buffer[length] = '\0';
  return script;
}

// Copies the text, so the caller may free its own afterwards. It need not end in a null byte, and
// with length 0 the pointer is not read.
scriptText_t *Script_LoadMemory(const char *text, int length, const char *name) {
  scriptText_t *script = NewScript(length, name);
  if (!script) return nullptr;
  if (length) memcpy(script->buffer, text, size_t(length));
  script->buffer[length] = '\0';
  return script;
}

void Script_Free(scriptText_t *script) {
  if (!script) return;
  // The hash is a block of its own, while the text goes with the struct. The punctuation table is
  // not freed, as the script only points to it.
  BotMem_Free(script->punctuationHash);
  BotMem_Free(script);
}

// Each chain runs from the longest text to the shortest, equal lengths in
// table order.
void Script_SetPunctuations(scriptText_t *script, scriptPunctuation_t *table) {
  // Null chooses the default table. A table passed in must end with a null text and outlive its
  // use by the script, because the chains run through the next fields of its entries.
  if (!table) table = defaultPunctuations;
  if (!script->punctuationHash)
    script->punctuationHash =
        (scriptPunctuation_t **)BotMem_Alloc(256 * int(sizeof(scriptPunctuation_t *)));
  memset(script->punctuationHash, 0, 256 * sizeof(scriptPunctuation_t *));
  for (scriptPunctuation_t *punc = table; punc->text; ++punc) {
    size_t length = strlen(punc->text);
    // link points at the pointer to change, so inserting at the head needs no special case.
    // Passing entries of equal length keeps the table order.
    scriptPunctuation_t **link = &script->punctuationHash[(uint8_t)punc->text[0]];
    while (*link && strlen((*link)->text) >= length) link = &(*link)->next;
    punc->next = *link;
    *link = punc;
  }
  script->punctuations = table;
}

const char *Script_PunctuationText(const scriptText_t *script, int number) {
  for (const scriptPunctuation_t *punc = script->punctuations; punc && punc->text; ++punc) {
    if (punc->number == number) return punc->text;
  }
  return "unknown punctuation";
}

void Script_SetFlags(scriptText_t *script, int flags) { script->flags = flags; }
int Script_GetFlags(const scriptText_t *script) { return script->flags; }

// Goes back to the start of the text and drops a saved token. Flags and punctuations stay as they
// were set.
void Script_Reset(scriptText_t *script) {
  script->scriptPointer = script->lastScriptPointer = script->buffer;
  script->whiteSpaceStart = script->whiteSpaceEnd = nullptr;
  script->tokenAvailable = 0;
  script->line = script->lastLine = 1;
  memset(&script->token, 0, sizeof(script->token));
}

// ---- Reading ----

int Script_ReadToken(scriptText_t *script, scriptToken_t *token) {
  // A token put back is handed out again without touching the text, the line or the last position.
  if (script->tokenAvailable) {
    script->tokenAvailable = 0;
    *token = script->token;
    return 1;
  }
  // Remembered before white space is skipped, so PutBack can rewind to here and the token can tell
  // how many lines it crossed.
  script->lastScriptPointer = script->scriptPointer;
  script->lastLine = script->line;
  memset(token, 0, sizeof(*token));
  script->whiteSpaceStart = script->scriptPointer;
  token->whiteSpaceStart = script->scriptPointer;
  // The end of the text returns 0 without a report; callers that need a token report it
  // themselves.
  if (!SkipWhiteSpace(script)) return 0;
  script->whiteSpaceEnd = script->scriptPointer;
  token->whiteSpaceEnd = script->scriptPointer;
  token->line = script->line;
  token->linesCrossed = script->line - script->lastLine;
  const char c = *script->scriptPointer;
  int ok;
  // The order decides the kind. Strings and numbers come before the primitive test, so they keep
  // their types in primitive mode too. A point starts a number only when a digit follows;
  // otherwise it is punctuation.
  if (c == '"' || c == '\'') {
    token->type = c == '"' ? TT_STRING : TT_LITERAL;
    ok = ReadString(script, token, c);
  } else if (IsDigit(c) || (c == '.' && IsDigit(script->scriptPointer[1]))) {
    ok = ReadNumber(script, token);
  } else if (script->flags & SCRIPT_PRIMITIVE) {
    ok = ReadPrimitive(script, token);
  } else if (IsLetter(c) || c == '_') {
    ok = ReadName(script, token);
  } else {
    ok = ReadPunctuation(script, token);
    if (!ok) Script_Error(script, "can't read token");
  }
  if (!ok) return 0;
  // Kept for Script_UnreadLastToken. A failed read leaves the previous token here.
  script->token = *token;
  return 1;
}

int Script_ExpectString(scriptText_t *script, const char *string) {
  scriptToken_t token;
  if (!Script_ReadToken(script, &token)) {
    Script_Error(script, "couldn't find expected %s", string);
    return 0;
  }
  // Compares the text alone, whatever the token's type. Quoted strings keep their quotes, so "x"
  // in quotes does not match a bare x. A token that differs is used up.
  if (strcmp(token.string, string)) {
    Script_Error(script, "expected %s, found %s", string, token.string);
    return 0;
  }
  return 1;
}

const char *Script_TypeName(int type) {
  switch (type) {
    case TT_STRING:
      return "string";
    case TT_LITERAL:
      return "literal";
    case TT_NUMBER:
      return "number";
    case TT_NAME:
      return "name";
    case TT_PUNCTUATION:
      return "punctuation";
    default:
      return "";
  }
}

void Script_NumberKindText(int subtype, char *text, int size) {
  text[0] = '\0';
  const struct {
    int flag;
    const char *word;
  } bases[] = {
      {TT_DECIMAL, "decimal"}, {TT_HEX, "hex"}, {TT_OCTAL, "octal"}, {TT_BINARY, "binary"}};
  // A base word overwrites what is there, while the words below are appended. Without a base flag
  // the text therefore starts with a space, as in " integer".
  for (const auto &base : bases) {
    if (subtype & base.flag) Orv_strncpyz(text, base.word, size);
  }
  if (subtype & TT_LONG) Orv_strcat(text, size, " long");
  if (subtype & TT_UNSIGNED) Orv_strcat(text, size, " unsigned");
  if (subtype & TT_FLOAT) Orv_strcat(text, size, " float");
  if (subtype & TT_INTEGER) Orv_strcat(text, size, " integer");
}

int Script_ExpectType(scriptText_t *script, int type, int subtype, scriptToken_t *token) {
  if (!Script_ReadToken(script, token)) {
    Script_Error(script, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    Script_Error(script, "expected a %s, found %s", Script_TypeName(type), token->string);
    return 0;
  }
  // All requested bits must be present and others may be: asking for TT_INTEGER accepts a hex or a
  // long integer, and a subtype of 0 accepts any number.
  if (type == TT_NUMBER && (token->subtype & subtype) != subtype) {
    char kind[128];
    Script_NumberKindText(subtype, kind, sizeof(kind));
    Script_Error(script, "expected %s, found %s", kind, token->string);
    return 0;
  }
  if (type == TT_PUNCTUATION) {
    if (subtype < 0) {
      Script_Error(script, "BUG: wrong punctuation subtype");
      return 0;
    }
    if (token->subtype != subtype) {
      Script_Error(script, "expected %s, found %s", Script_PunctuationText(script, subtype),
                   token->string);
      return 0;
    }
  }
  return 1;
}

int Script_ExpectAny(scriptText_t *script, scriptToken_t *token) {
  if (Script_ReadToken(script, token)) return 1;
  Script_Error(script, "couldn't read expected token");
  return 0;
}

namespace {

// Puts the token just read back: the saved one again, or the text position.
void PutBack(scriptText_t *script, bool wasSaved) {
  // wasSaved must be taken before the read, which clears tokenAvailable. A saved token did not
  // move the text, so rewinding would go back too far; setting the flag is enough because
  // script->token still holds it.
  if (wasSaved) {
    script->tokenAvailable = 1;
    return;
  }
  script->scriptPointer = script->lastScriptPointer;
  script->line = script->lastLine;
}

}  // namespace

int Script_CheckString(scriptText_t *script, const char *string) {
  bool saved = script->tokenAvailable;
  scriptToken_t token;
  if (!Script_ReadToken(script, &token)) return 0;
  if (!strcmp(token.string, string)) return 1;
  PutBack(script, saved);
  return 0;
}

// *token is written only on a match; otherwise the caller's token is unchanged and the next read
// gives the same token again.
int Script_CheckType(scriptText_t *script, int type, int subtype, scriptToken_t *token) {
  bool saved = script->tokenAvailable;
  scriptToken_t read;
  if (!Script_ReadToken(script, &read)) return 0;
  bool matches = read.type == type;
  if (type == TT_NUMBER) matches = matches && (read.subtype & subtype) == subtype;
  if (type == TT_PUNCTUATION) matches = matches && read.subtype == subtype;
  if (matches) {
    *token = read;
    return 1;
  }
  PutBack(script, saved);
  return 0;
}

// Uses up the matching token too. A token that cannot be read ends the search like the end of the
// text.
int Script_SkipUntilString(scriptText_t *script, const char *string) {
  scriptToken_t token;
  while (Script_ReadToken(script, &token)) {
    if (!strcmp(token.string, string)) return 1;
  }
  return 0;
}

// There is one place for a token put back, so two calls in a row still return only one.
void Script_UnreadLastToken(scriptText_t *script) { script->tokenAvailable = 1; }

void Script_UnreadToken(scriptText_t *script, const scriptToken_t *token) {
  script->token = *token;
  script->tokenAvailable = 1;
}

// Hands out the space before the last token read from the text, comments included, one character
// per call and then 0. It moves whiteSpaceStart, so the space can be walked only once.
char Script_NextWhiteSpaceChar(scriptText_t *script) {
  if (!script->whiteSpaceStart || script->whiteSpaceStart >= script->whiteSpaceEnd) return 0;
  return *script->whiteSpaceStart++;
}

namespace {

// An optional "-" and a number token; false after the reports.
bool ReadSigned(scriptText_t *script, scriptToken_t *token, bool *negative, const char *missing) {
  *negative = false;
  if (!Script_ReadToken(script, token)) {
    Script_Error(script, "couldn't read expected token");
    return false;
  }
  // The lexer returns a minus as punctuation of its own, so -5 arrives as two tokens and "- 5" is
  // read the same way.
  if (token->type == TT_PUNCTUATION && !strcmp(token->string, "-")) {
    *negative = true;
    if (!Script_ExpectAny(script, token)) {
      Script_Error(script, "%s", missing);
      return false;
    }
  }
  return true;
}

}  // namespace

// Integers are accepted too, since each number token has a float value. A result of 0 may be a
// zero in the text or a reported failure.
float Script_ReadSignedFloat(scriptText_t *script) {
  scriptToken_t token;
  bool negative;
  if (!ReadSigned(script, &token, &negative, "Missing float value")) return 0;
  if (token.type != TT_NUMBER) {
    Script_Error(script, "expected float value, found %s", token.string);
    return 0;
  }
  return negative ? -token.floatvalue : token.floatvalue;
}

int64_t Script_ReadSignedInt(scriptText_t *script) {
  scriptToken_t token;
  bool negative;
  if (!ReadSigned(script, &token, &negative, "Missing integer value")) return 0;
  if (token.type != TT_NUMBER || (token.subtype & TT_FLOAT)) {
    Script_Error(script, "expected integer value, found %s", token.string);
    return 0;
  }
  // The subtraction is done unsigned, so 9223372036854775808 after a minus gives INT64_MIN without
  // signed overflow.
  return negative ? int64_t(0 - token.intvalue) : int64_t(token.intvalue);
}

// Looks only at the position in the text: white space still to be skipped counts as more, and a
// token put back does not.
int Script_AtEnd(const scriptText_t *script) {
  return script->scriptPointer >= script->endOfScript;
}

int Script_LinesCrossed(const scriptText_t *script) { return script->line - script->lastLine; }

// Tries each position outside white space and comments, without regard to tokens, so a match may
// lie inside a word or a string. On success the script stands at the match, which is not used up.
int Script_SkipTo(scriptText_t *script, const char *text) {
  size_t length = strlen(text);
  while (SkipWhiteSpace(script)) {
    if (!strncmp(script->scriptPointer, text, length)) return 1;
    ++script->scriptPointer;
  }
  return 0;
}

void Token_StripQuotes(char *text) {
  size_t length = strlen(text);
  if (length && text[0] == '"') {
    // The regions overlap, so memcpy would not do. Moving length bytes takes the null byte along.
    memmove(text, text + 1, length);
    --length;
  }
  // The length test protects a text that was a single quote: it is empty by now, and length - 1
  // would lie before its start.
  if (length && text[length - 1] == '"') text[length - 1] = '\0';
}

void Token_StripSingleQuotes(char *text) {
  size_t length = strlen(text);
  if (length && text[0] == '\'') {
    memmove(text, text + 1, length);
    --length;
  }
  if (length && text[length - 1] == '\'') text[length - 1] = '\0';
}

// Only reports; it neither stops the script nor records the error, so the caller must return its
// own failure.
void Script_Error(scriptText_t *script, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Report(script, PRT_ERROR, SCRIPT_NO_ERRORS, fmt, args);
  va_end(args);
}

void Script_Warning(scriptText_t *script, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  Report(script, PRT_WARNING, SCRIPT_NO_WARNINGS, fmt, args);
  va_end(args);
}

// Converting a double outside the int64_t range is undefined, so the limits are tested first and
// such values clamp. NaN needs its own test because it fails both comparisons. In range the
// fraction is dropped: 2.9 gives 2 and -2.9 gives -2.
int64_t Script_FloatToInt(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return int64_t(value);
}
