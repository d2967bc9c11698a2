// The script precompiler over the lexer: sources of stacked scripts with
// directives, conditionals, defines and their expansion, the constant
// expressions of the conditional and evaluating directives, and the record
// reader and writer of the bot data files. Every token it keeps is a
// guarded zone block of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "botlib/bl_script.h"

inline constexpr int DEFINE_HASH_SIZE = 1024;
inline constexpr int MAX_DEFINE_PARMS = 128;
inline constexpr int MAX_INCLUDE_DEPTH = 64;
inline constexpr int MAX_INCLUDE_PATH = 64;

enum : int32_t { DEFINE_FIXED = 0x1 };

enum : int32_t {
  INDENT_IF = 1,
  INDENT_ELSE = 2,
  INDENT_ELIF = 4,
  INDENT_IFDEF = 8,
  INDENT_IFNDEF = 16
};

struct scriptMacro_t {
  char *name;
  int32_t flags;
  int32_t builtin;  // always 0: no source has built-in defines
  int32_t numParms;
  scriptToken_t *parms;
  scriptToken_t *tokens;
  scriptMacro_t *next;      // the global list
  scriptMacro_t *hashNext;  // the chain of a source's hash
};

struct scriptConditional_t {
  int32_t type;
  int32_t skip;
  const scriptText_t *script;  // where it was opened
  scriptConditional_t *next;
};

// A link of a token's set of defines it may not expand: the define and the
// rest of the set. Nodes live until their source closes.
struct scriptHide_t {
  const scriptMacro_t *define;
  const scriptHide_t *rest;
};

struct scriptHideBlock_t {
  scriptHideBlock_t *next;
  int32_t used;
  scriptHide_t nodes[128];
};

struct scriptSource_t {
  char filename[MAX_TOKEN];
  char includePath[MAX_TOKEN];
  scriptText_t *scriptStack;
  scriptToken_t *tokens;  // pushed back, read before anything else
  scriptMacro_t **defineHash;
  scriptConditional_t *conditionals;
  int32_t skip;
  scriptToken_t token;  // the last token returned
  int32_t expansions;   // since the last token taken from a script
  scriptHideBlock_t *hideBlocks;
};

// ---- Sources ----

void Source_SetRootFolder(const char *folder);
// A source over the file or a copy of the text, with a copy of every
// global define; none when the file does not open.
scriptSource_t *Source_OpenFile(const char *filename);
scriptSource_t *Source_OpenMemory(const char *text, int length, const char *name);
void Source_Close(scriptSource_t *source);

// 1 with the next token after directives, skipped parts and define
// expansion, adjacent strings joined; 0 at the end or after an error.
int Source_NextToken(scriptSource_t *source, scriptToken_t *token);
int Source_RequireString(scriptSource_t *source, const char *string);
int Source_RequireKind(scriptSource_t *source, int type, int subtype, scriptToken_t *token);
int Source_RequireToken(scriptSource_t *source, scriptToken_t *token);
// 1 when the next token matches; otherwise it is pushed back and 0.
int Source_AcceptString(scriptSource_t *source, const char *string);
int Source_AcceptKind(scriptSource_t *source, int type, int subtype, scriptToken_t *token);
int Source_SkipUntilString(scriptSource_t *source, const char *string);
void Source_PushBack(scriptSource_t *source);
void Source_UnreadToken(scriptSource_t *source, const scriptToken_t *token);
void Source_SetIncludePath(scriptSource_t *source, const char *path);
void Source_ReportError(scriptSource_t *source, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
void Source_ReportWarning(scriptSource_t *source, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Makes a define from a define text for this source alone: 1, or 0.
int Source_AddDefine(scriptSource_t *source, const char *define);
// Removes the first global define of the name: 1, or 0 when there is none.
int Source_RemoveGlobalMacro(const char *name);
void Source_LogDefineHash(const scriptSource_t *source);

// ---- Shared by the precompiler's files ----

inline bool Source_IsPunctuation(const scriptToken_t &token, const char *text) {
  return token.type == TT_PUNCTUATION && !strcmp(token.string, text);
}

// A zone copy of the token; out of memory is fatal.
scriptToken_t *Source_CopyToken(const scriptToken_t *token);
void Source_FreeToken(scriptToken_t *token);
void Source_FreeTokenList(scriptToken_t *list);
// The raw reads: pushed-back tokens first, then the script stack.
int Source_ReadSourceToken(scriptSource_t *source, scriptToken_t *token);
void Source_UnreadSourceToken(scriptSource_t *source, const scriptToken_t *token);
// The next token of the current line; a "\" carries the line on.
int Source_ReadLine(scriptSource_t *source, scriptToken_t *token);
scriptMacro_t *Source_FindDefine(const scriptSource_t *source, const char *name);
// The define a name token would expand, or none (also when the token came
// from that define's own expansion).
scriptMacro_t *Source_DefineToExpand(const scriptSource_t *source, const scriptToken_t *token);
// Expands the define named by the token and pushes the result back in
// front: 1, or 0 after an error; *empty tells an expansion of no tokens.
int Source_ExpandDefineIntoSource(scriptSource_t *source, const scriptToken_t *token,
                                  scriptMacro_t *define, bool *empty);
// The #define and #undef directives, shared with the global defines.
int Source_DefineDirective(scriptSource_t *source);
int Source_UndefDirective(scriptSource_t *source);
void Source_AddDefineToHash(scriptSource_t *source, scriptMacro_t *define);
void Source_FreeDefine(scriptMacro_t *define);
// Copies of the global defines into a new source.
void Source_CopyGlobalDefines(scriptSource_t *source);

// ---- Expressions ----

struct scriptValue_t {
  int64_t intvalue;
  float floatvalue;
};

// The rest of the line, or a parenthesised expression, evaluated in integer
// or float mode: 1 with the value, 0 after an error (value 0).
int Source_EvaluateLine(scriptSource_t *source, bool floatMode, scriptValue_t *value);
int Source_EvaluateParenthesised(scriptSource_t *source, bool floatMode, scriptValue_t *value);
int Source_EvaluateTokens(scriptSource_t *source, const scriptToken_t *tokens, bool floatMode,
                          scriptValue_t *value);

// ---- Records ----

enum : int32_t {
  FT_CHAR = 1,
  FT_INT = 2,
  FT_FLOAT = 3,
  FT_STRING = 4,
  FT_STRUCT = 6,
  FT_TYPE = 0xFF,
  FT_ARRAY = 0x100,
  FT_BOUNDED = 0x200,
  FT_UNSIGNED = 0x400
};

inline constexpr int MAX_STRINGFIELD = 80;

struct structDef_t;

struct fieldDef_t {
  const char *name;  // none ends a table
  int32_t offset;
  int32_t type;
  int32_t maxarray;
  float floatmin, floatmax;
  const structDef_t *substruct;
};

struct structDef_t {
  int32_t size;
  const fieldDef_t *fields;
};

// Reads a "{ field value ... }" block into the record: 1, or 0 after an
// error (the fields read before stay written).
int Record_ReadBlock(scriptSource_t *source, const structDef_t *def, void *record);
// Writes the record as a block: 1, or 0 when a write fails.
int Record_WriteBlock(FILE *file, const structDef_t *def, const void *record);
int Record_WriteBlockIndented(FILE *file, const structDef_t *def, const void *record, int depth);
