// The text parser shared by the engine's small text formats (shader scripts,
// symbol maps, data files, filter expressions). One process-wide parse state
// (a name for messages, a line counter, the token buffer); main thread only.
//
// A cursor points at the text position and is advanced by every call; the
// tokenizers set it to NULL at the end of the text. Tokens live in one
// 1024-byte buffer (at most 1023 characters; longer tokens are cut) that the
// next call overwrites.
#pragma once

#include "core/types.h"

inline constexpr int MAX_TOKEN_CHARS = 1024;

enum tokenType_t : int {
  TK_GENERIC = 0,  // a one-character token such as '=', ';' or '{'
  TK_WORD,
  TK_QUOTED,
  TK_EQ,           // ==
  TK_NEQ,          // !=
  TK_GT,           // >
  TK_GTE,          // >=
  TK_LT,           // <
  TK_LTE,          // <=
  TK_MATCH,        // *
  TK_OR,           // ||
  TK_AND,          // &&
  TK_SCOPE_OPEN,   // (
  TK_SCOPE_CLOSE,  // )
  TK_NEWLINE,
  TK_EOF,
};

// The type of the last token from Com_ParseTypedToken.
extern tokenType_t com_tokenType;

// Names the text for messages (cut to 1023 characters) and restarts the line
// count at 1.
void Com_StartParse(const char *name);
// The next white-space separated or quoted token, skipping "//" and "/* */"
// comments; "" at the end of the text (cursor NULL) or, when line breaks are
// not allowed, at a line end (cursor left at the next line's first
// character). Returns the token buffer.
char *Com_ParseTokenEx(const char **cursor, int allowLineBreaks);
// Com_ParseTokenEx with line breaks allowed.
char *Com_NextToken(const char **cursor);
// The line of the last token, or the current line before the first token of
// a call.
int Com_CurrentParseLine();
// Print "ERROR: name, line N: text" / "WARNING: ..."; neither raises.
void Com_ScriptError(const char *fmt, ...) XORM_PRINTF(1, 2);
void Com_ScriptWarning(const char *fmt, ...) XORM_PRINTF(1, 2);
// Takes the next token; one that differs from expected is the drop error
// "MatchToken: <token> != <expected>".
void MatchToken(const char **cursor, const char *expected);
// Skips tokens until the brace depth falls to 0 (the first token is always
// read); 1 when the braces closed, 0 when the text ended first.
int Com_SkipBraces(const char **cursor, int depth);
// Moves past the next line end (counting it), or to the terminator.
void Com_SkipLine(const char **cursor);
// "( f f ... )" forms into consecutive floats; a wrong bracket is the drop
// error of MatchToken.
void Com_Parse1DMatrix(const char **cursor, int n, float *out);
void Com_Parse2DMatrix(const char **cursor, int rows, int columns, float *out);
void Com_Parse3DMatrix(const char **cursor, int planes, int rows, int columns, float *out);
// "0x" and one or more hex digits (32-bit wrap); 0xFFFFFFFF for anything else.
uint32_t Com_ParseHex(const char *text);
// "#rgb" or "#rrggbb": 1 and the three bytes; else 0 and zeros.
int Com_ParseHexColor(const char *text, byte rgb[3]);
// Removes comments and folds white space in place (a run holding a line end
// becomes one '\n', others one space); quoted strings are kept as they are.
// Returns the new length.
int Com_SqueezeScript(char *text);
// The expression tokenizer: the token buffer, its type in com_tokenType
// (TK_EOF at the end with the cursor left at the terminator; TK_NEWLINE at a
// line end when line breaks are not allowed).
char *Com_ParseTypedToken(const char **cursor, int allowLineBreaks);
