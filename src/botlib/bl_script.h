// The script lexer: the library's data files and the game modules' scripts
// as strings, literals, numbers, names and punctuation, with line counts and
// the white space before each token. Scripts live in guarded zone blocks;
// tokens are fixed records copied whole.
#pragma once

#include <cstdint>

inline constexpr int MAX_TOKEN = 1024;
inline constexpr int MAX_SCRIPT_PATH = 64;

enum scriptTokenType_t {
  TT_PRIMITIVE = 0,
  TT_STRING = 1,
  TT_LITERAL = 2,
  TT_NUMBER = 3,
  TT_NAME = 4,
  TT_PUNCTUATION = 5
};

// Kind flags of a number token's subtype.
enum : int32_t {
  TT_DECIMAL = 0x8,
  TT_HEX = 0x100,
  TT_OCTAL = 0x200,
  TT_BINARY = 0x400,
  TT_FLOAT = 0x800,
  TT_INTEGER = 0x1000,
  TT_LONG = 0x2000,
  TT_UNSIGNED = 0x4000
};

// Script flags.
enum : int32_t {
  SCRIPT_NO_ERRORS = 0x1,
  SCRIPT_NO_WARNINGS = 0x2,
  SCRIPT_NO_STRING_CONCAT = 0x4,
  SCRIPT_NO_STRING_ESCAPES = 0x8,
  SCRIPT_PRIMITIVE = 0x10
};

// Punctuation numbers the precompiler looks for.
enum : int32_t {
  P_RSHIFT_ASSIGN = 1,
  P_PRECOMPMERGE = 4,
  P_LOGIC_AND = 5,
  P_LOGIC_OR = 6,
  P_LOGIC_GEQ = 7,
  P_LOGIC_LEQ = 8,
  P_LOGIC_EQ = 9,
  P_LOGIC_UNEQ = 10,
  P_INC = 16,
  P_DEC = 17,
  P_RSHIFT = 21,
  P_LSHIFT = 22,
  P_MUL = 26,
  P_DIV = 27,
  P_MOD = 28,
  P_ADD = 29,
  P_SUB = 30,
  P_BIN_AND = 32,
  P_BIN_OR = 33,
  P_BIN_XOR = 34,
  P_BIN_NOT = 35,
  P_LOGIC_NOT = 36,
  P_LOGIC_GREATER = 37,
  P_LOGIC_LESS = 38,
  P_COMMA = 40,
  P_COLON = 42,
  P_QUESTIONMARK = 43,
  P_PARENTHESESOPEN = 44,
  P_PARENTHESESCLOSE = 45,
  P_BACKSLASH = 50,
  P_PRECOMP = 51,
  P_DOLLAR = 52
};

struct scriptToken_t {
  char string[MAX_TOKEN];  // strings and literals keep their quotes
  int32_t type;
  int32_t subtype;  // number flags, a name's length, a string's length, a punctuation number
  uint64_t intvalue;
  float floatvalue;
  const char *whiteSpaceStart;  // where the white space before the token starts
  const char *whiteSpaceEnd;    // and ends: the token's first character
  int32_t line;
  int32_t linesCrossed;
  // The defines whose expansion produced the token, which it does not
  // expand again (the precompiler's; none for a token of the text).
  const struct scriptHide_t *hide;
  scriptToken_t *next;  // the precompiler's lists
};

struct scriptPunctuation_t {
  const char *text;  // none ends a table
  int32_t number;
  scriptPunctuation_t *next;  // the chain of its first character
};

struct scriptText_t {
  char filename[MAX_TOKEN];
  char *buffer;  // length + 1 bytes, zero-terminated, in the same block
  const char *scriptPointer;
  const char *endOfScript;
  const char *lastScriptPointer;  // before the last token's white space
  const char *whiteSpaceStart;
  const char *whiteSpaceEnd;
  int32_t length;
  int32_t line;
  int32_t lastLine;
  int32_t tokenAvailable;
  int32_t flags;
  scriptPunctuation_t *punctuations;
  scriptPunctuation_t **punctuationHash;  // 256 chain heads
  scriptToken_t token;                    // the last token read
  scriptText_t *next;                     // the precompiler's script stack
};

// ---- Loading ----

// A script over the file (behind the base folder), or none when it does
// not open, its path does not fit 64 bytes or it cannot be read whole.
scriptText_t *Script_LoadFile(const char *filename);
// A script over a copy of length bytes of text; none for a negative length.
scriptText_t *Script_LoadMemory(const char *text, int length, const char *name);
void Script_Free(scriptText_t *script);
// Keeps at most 63 characters.
void Script_SetBaseFolder(const char *folder);
// Builds the punctuation hash from the table (none: the default table).
void Script_SetPunctuations(scriptText_t *script, scriptPunctuation_t *table);
const char *Script_PunctuationText(const scriptText_t *script, int number);
void Script_SetFlags(scriptText_t *script, int flags);
int Script_GetFlags(const scriptText_t *script);
void Script_Reset(scriptText_t *script);

// ---- Reading ----

// 1 with the next token, 0 at the end of the text or after an error.
int Script_ReadToken(scriptText_t *script, scriptToken_t *token);
int Script_ExpectString(scriptText_t *script, const char *string);
int Script_ExpectType(scriptText_t *script, int type, int subtype, scriptToken_t *token);
int Script_ExpectAny(scriptText_t *script, scriptToken_t *token);
// 1 when the next token matches; otherwise it is put back and 0.
int Script_CheckString(scriptText_t *script, const char *string);
int Script_CheckType(scriptText_t *script, int type, int subtype, scriptToken_t *token);
int Script_SkipUntilString(scriptText_t *script, const char *string);
void Script_UnreadLastToken(scriptText_t *script);
void Script_UnreadToken(scriptText_t *script, const scriptToken_t *token);
// The next character of the white space before the last token, 0 after it.
char Script_NextWhiteSpaceChar(scriptText_t *script);
float Script_ReadSignedFloat(scriptText_t *script);
int64_t Script_ReadSignedInt(scriptText_t *script);
int Script_AtEnd(const scriptText_t *script);
int Script_LinesCrossed(const scriptText_t *script);
int Script_SkipTo(scriptText_t *script, const char *text);

// Removes a leading and a trailing quote, in place.
void Token_StripQuotes(char *text);
void Token_StripSingleQuotes(char *text);

// Reports at the script's current line, unless its flags silence them.
void Script_Error(scriptText_t *script, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void Script_Warning(scriptText_t *script, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// The names of token types ("" for an unknown one) and the text of a
// number's kind flags ("hex integer"), for the expect messages.
const char *Script_TypeName(int type);
void Script_NumberKindText(int subtype, char *text, int size);

// A float's whole part as a defined integer: 0 for not-a-number, the
// nearest end of the range for values outside it.
int64_t Script_FloatToInt(double value);
