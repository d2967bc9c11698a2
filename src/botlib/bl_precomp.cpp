// Precompiler sources: opening and closing, the raw and the full reads,
// the readers that require or accept tokens, and the directives.
#include "botlib/bl_precomp.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "botlib/botlib_local.h"
#include "core/print.h"
#include "core/strings.h"

// ---- Tokens ----

scriptToken_t *Source_CopyToken(const scriptToken_t *token) {
  auto *copy = (scriptToken_t *)BotMem_Alloc(int(sizeof(scriptToken_t)));
  // Running out of memory is raised as a fatal error here, so callers such as
  // Source_UnreadSourceToken use the copy without a null check.
  if (!copy) Com_Raise(ERROR_FATAL, "out of token space");
  *copy = *token;
  // The copy must not keep the original's link, or freeing a list that holds it would run into
  // another list's tokens.
  copy->next = nullptr;
  return copy;
}

void Source_FreeToken(scriptToken_t *token) { BotMem_Free(token); }

void Source_FreeTokenList(scriptToken_t *list) {
  while (scriptToken_t *token = list) {
    list = token->next;
    Source_FreeToken(token);
  }
}

// ---- Reports ----

namespace {

void SourceReport(scriptSource_t *source, int type, const char *fmt, va_list args) {
  char text[1024];
  vsnprintf(text, sizeof(text), fmt, args);
  const scriptText_t *script = source->scriptStack;
  botImport.Print(type, "file %s, line %d: %s\n", script ? script->filename : source->filename,
                  script ? script->line : 0, text);
}

}  // namespace

void Source_ReportError(scriptSource_t *source, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SourceReport(source, PRT_ERROR, fmt, args);
  va_end(args);
}

void Source_ReportWarning(scriptSource_t *source, const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  SourceReport(source, PRT_WARNING, fmt, args);
  va_end(args);
}

// ---- Opening and closing ----

void Source_SetRootFolder(const char *folder) { Script_SetBaseFolder(folder); }

namespace {

scriptSource_t *NewSource(scriptText_t *script, const char *name) {
  // A script that failed to load arrives as null and passes straight through, so both open
  // functions return null for it. Otherwise the source owns the script from here on and
  // Source_Close frees it.
  if (!script) return nullptr;
  auto *source = (scriptSource_t *)BotMem_AllocZeroed(int(sizeof(scriptSource_t)));
  Orv_strncpyz(source->filename, name, sizeof(source->filename));
  source->scriptStack = script;
  source->defineHash =
      (scriptMacro_t **)BotMem_AllocZeroed(DEFINE_HASH_SIZE * int(sizeof(scriptMacro_t *)));
  Source_CopyGlobalDefines(source);
  return source;
}

bool PopConditional(scriptSource_t *source, int *type, int *skip) {
  scriptConditional_t *top = source->conditionals;
  // A conditional belongs to the script that opened it. An #endif or #else in an included file
  // therefore cannot close or flip an #if of the including file.
  if (!top || top->script != source->scriptStack) return false;
  *type = top->type;
  *skip = top->skip;
  source->skip -= top->skip;
  source->conditionals = top->next;
  BotMem_Free(top);
  return true;
}

void PushConditional(scriptSource_t *source, int type, int skip) {
  auto *cond = (scriptConditional_t *)BotMem_AllocZeroed(int(sizeof(scriptConditional_t)));
  cond->type = type;
  cond->skip = skip;
  cond->script = source->scriptStack;
  cond->next = source->conditionals;
  source->conditionals = cond;
  // source->skip is the sum over the open conditionals, and text is read only while it is 0. With
  // #if 1 inside #if 0 the sum is 0 + 1 = 1, so the inner text stays skipped. PopConditional takes
  // the same amount off again.
  source->skip += skip;
}

}  // namespace

scriptSource_t *Source_OpenFile(const char *filename) {
  return NewSource(Script_LoadFile(filename), filename);
}

scriptSource_t *Source_OpenMemory(const char *text, int length, const char *name) {
  return NewSource(Script_LoadMemory(text, length, name), name);
}

void Source_Close(scriptSource_t *source) {
  if (!source) return;
  while (scriptText_t *script = source->scriptStack) {
    source->scriptStack = script->next;
    Script_Free(script);
  }
  Source_FreeTokenList(source->tokens);
  for (int i = 0; i < DEFINE_HASH_SIZE; ++i) {
    while (scriptMacro_t *define = source->defineHash[i]) {
      // The link is saved into the bucket before the define is freed; the table itself can go only
      // after all its chains are emptied.
      source->defineHash[i] = define->hashNext;
      Source_FreeDefine(define);
    }
  }
  BotMem_Free(source->defineHash);
  while (scriptConditional_t *cond = source->conditionals) {
    source->conditionals = cond->next;
    BotMem_Free(cond);
  }
  while (scriptHideBlock_t *block = source->hideBlocks) {
    source->hideBlocks = block->next;
    BotMem_Free(block);
  }
  BotMem_Free(source);
}

void Source_SetIncludePath(scriptSource_t *source, const char *path) {
  // Room is kept for the "/" and the terminator.
  Orv_strncpyz(source->includePath, path, sizeof(source->includePath) - 1);
  size_t length = strlen(source->includePath);
  // An empty path gets no slash, so a name joined to it stays relative instead of starting at the
  // root.
  if (length && source->includePath[length - 1] != '/' && source->includePath[length - 1] != '\\')
    Orv_strcat(source->includePath, sizeof(source->includePath), "/");
}

// ---- Raw reads ----

int Source_ReadSourceToken(scriptSource_t *source, scriptToken_t *token) {
  for (;;) {
    // Pushed-back tokens come before script text. Macro expansions, evaluated values and
    // look-ahead all rely on this to be read next.
    if (scriptToken_t *pushed = source->tokens) {
      source->tokens = pushed->next;
      *token = *pushed;
      Source_FreeToken(pushed);
      return 1;
    }
    scriptText_t *script = source->scriptStack;
    if (Script_ReadToken(script, token)) {
      // A token fresh from script text restarts the expansion count; tokens taken from the
      // pushed-back list above leave it running.
      source->expansions = 0;
      return 1;
    }
    // A failed read before the end of the text is an error in the script, so it ends the read and
    // does not fall back to the including script.
    if (!Script_AtEnd(script)) return 0;
    int type, skip;
    // Conditionals still open when their script ends are popped with a warning each. Their skip
    // leaves the sum with them, so an unclosed #if 0 in an included file does not silence the rest
    // of the including one.
    while (source->conditionals && source->conditionals->script == script) {
      Source_ReportWarning(source, "missing #endif");
      PopConditional(source, &type, &skip);
    }
    // The outermost script stays on the stack at its end, so later reports can still name it and
    // PushValue still finds a script.
    if (!script->next) return 0;
    source->scriptStack = script->next;
    Script_Free(script);
  }
}

void Source_UnreadSourceToken(scriptSource_t *source, const scriptToken_t *token) {
  // The list holds its own copy, so the caller's token may be a local variable. The list is last
  // in, first out: to have A read before B, push B first.
  scriptToken_t *copy = Source_CopyToken(token);
  copy->next = source->tokens;
  source->tokens = copy;
}

int Source_ReadLine(scriptSource_t *source, scriptToken_t *token) {
  // The number of line breaks allowed before the next token: none at first, one after a backslash.
  // In "a \" followed by "b" on the next line, b has crossed one line and is still returned; after
  // a blank line it would have crossed two and end the line.
  int crossed = 0;
  do {
    if (!Source_ReadSourceToken(source, token)) return 0;
    if (token->linesCrossed > crossed) {
      // The token belongs to a later line, so it goes back for the next reader and the caller sees
      // only the end of its line.
      Source_UnreadSourceToken(source, token);
      return 0;
    }
    crossed = 1;
  } while (!strcmp(token->string, "\\"));
  return 1;
}

// ---- Directives ----

namespace {

// Collapses runs of "/" and "\" to one "/".
void CleanPath(char *path) {
  // The output never gets ahead of the input, so the path can be rewritten in place.
  char *out = path;
  for (const char *in = path; *in;) {
    if (*in == '/' || *in == '\\') {
      *out++ = '/';
      while (*in == '/' || *in == '\\') ++in;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

// The name joined into a 64-byte path, or false when it does not fit.
bool JoinPath(char *path, const char *prefix, const char *name) {
  // The sum must stay below the buffer size to leave room for the terminator: 63 characters fit,
  // 64 do not. On failure the path is left untouched.
  if (strlen(prefix) + strlen(name) >= MAX_INCLUDE_PATH) return false;
  strcpy(path, prefix);
  strcat(path, name);
  return true;
}

scriptText_t *LoadInclude(char *path, bool fits) {
  if (!fits) return nullptr;
  // The caller's buffer is cleaned in place, so a "not found" message shows the path that was
  // really tried.
  CleanPath(path);
  return Script_LoadFile(path);
}

int IncludeAngled(scriptSource_t *source, char *path) {
  char name[MAX_TOKEN];
  // The name starts with the include path and the tokens up to ">" are appended without the white
  // space between them: with "inc/" set, <a/b.h> becomes "inc/a/b.h". The result is 1 for a usable
  // path, 0 for no name and -1 for one that is too long.
  Orv_strncpyz(name, source->includePath, MAX_INCLUDE_PATH);
  bool fits = true;
  scriptToken_t token;
  for (;;) {
    if (!Source_ReadSourceToken(source, &token)) {
      Source_ReportWarning(source, "#include missing trailing >");
      break;
    }
    if (token.linesCrossed > 0) {
      // A missing ">" is only warned about: the next line's token goes back, and the name gathered
      // so far is still used.
      Source_UnreadSourceToken(source, &token);
      Source_ReportWarning(source, "#include missing trailing >");
      break;
    }
    if (Source_IsPunctuation(token, ">")) break;
    // Once one piece does not fit, no later piece is added, even a short one, so the path is a
    // plain cut and not a name with a hole in it. The cut path serves the error message alone.
    if (strlen(name) + strlen(token.string) >= MAX_INCLUDE_PATH) fits = false;
    if (fits) strcat(name, token.string);
  }
  if (!name[0]) {
    Source_ReportError(source, "#include without file name between < >");
    return 0;
  }
  Orv_strncpyz(path, name, MAX_INCLUDE_PATH);
  return fits ? 1 : -1;
}

bool AlreadyIncluded(const scriptSource_t *source, const char *name) {
  // Only scripts still being read are compared, ignoring case. A file that has been read to its
  // end is off the stack and may be included again.
  for (const scriptText_t *s = source->scriptStack; s; s = s->next) {
    if (!Orv_stricmp(s->filename, name)) return true;
  }
  return false;
}

int StackDepth(const scriptSource_t *source) {
  int depth = 0;
  for (const scriptText_t *s = source->scriptStack; s; s = s->next) ++depth;
  return depth;
}

int Directive_include(scriptSource_t *source) {
  // In skipped text the file must not be opened. The name tokens left behind are dropped by the
  // skip test in ReadExpanded.
  if (source->skip > 0) return 1;
  scriptToken_t token;
  if (!Source_ReadSourceToken(source, &token) || token.linesCrossed > 0) {
    Source_ReportError(source, "#include without file name");
    return 0;
  }
  char path[MAX_INCLUDE_PATH] = "";
  scriptText_t *script = nullptr;
  if (token.type == TT_STRING) {
    Token_StripQuotes(token.string);
    // A quoted name is tried as written first and then behind the include path: with "inc/" set,
    // "a.h" is looked for as a.h and then as inc/a.h.
    script = LoadInclude(path, JoinPath(path, "", token.string));
    if (!script) {
      char prefix[MAX_INCLUDE_PATH];
      Orv_strncpyz(prefix, source->includePath, sizeof(prefix));
      bool fits = JoinPath(path, prefix, token.string);
      if (!fits) {  // the message names the cut path; it is never opened
        Orv_strncpyz(path, prefix, sizeof(path));
        Orv_strncpyz(path + strlen(path), token.string, int(sizeof(path) - strlen(path)));
      }
      script = LoadInclude(path, fits);
    }
  } else if (Source_IsPunctuation(token, "<")) {
    int named = IncludeAngled(source, path);
    if (!named) return 0;
    script = LoadInclude(path, named > 0);
  } else {
    Source_ReportError(source, "#include without file name");
    return 0;
  }
  if (!script) {
    Source_ReportError(source, "file %s not found", path);
    return 0;
  }
  if (AlreadyIncluded(source, script->filename)) {
    Source_ReportError(source, "%s recursively included", script->filename);
    Script_Free(script);
    // A recursive include is reported but returns 1, so reading goes on after it, while a missing
    // file or too deep a nesting returns 0 and fails the read.
    return 1;
  }
  // The depth counts the scripts already open, the outermost included, so the stack never grows
  // beyond MAX_INCLUDE_DEPTH here.
  if (StackDepth(source) >= MAX_INCLUDE_DEPTH) {
    Source_ReportError(source, "#include nested deeper than %d scripts", MAX_INCLUDE_DEPTH);
    Script_Free(script);
    return 0;
  }
  // Once on top of the stack the new script supplies the next tokens, and the including script
  // resumes behind the directive when Source_ReadSourceToken pops it. Ownership passes to the
  // source.
  script->next = source->scriptStack;
  source->scriptStack = script;
  return 1;
}

int ConditionalName(scriptSource_t *source, int type) {
  scriptToken_t token;
  if (!Source_ReadLine(source, &token)) {
    Source_ReportError(source, "#ifdef without name");
    return 0;
  }
  if (token.type != TT_NAME) {
    Source_UnreadSourceToken(source, &token);
    Source_ReportError(source, "expected name after #ifdef, found %s", token.string);
    return 0;
  }
  bool defined = Source_FindDefine(source, token.string) != nullptr;
  // The flag says whether to skip: #ifdef skips when the name is unknown, #ifndef when it is
  // known. The entry is pushed inside skipped text too, so that each #endif finds its own partner.
  PushConditional(source, type, type == INDENT_IFDEF ? !defined : defined);
  return 1;
}

int Directive_ifdef(scriptSource_t *source) { return ConditionalName(source, INDENT_IFDEF); }
int Directive_ifndef(scriptSource_t *source) { return ConditionalName(source, INDENT_IFNDEF); }

int Directive_if(scriptSource_t *source) {
  scriptValue_t value;
  if (!Source_EvaluateLine(source, false, &value)) return 0;
  // Any nonzero value keeps the text: #if 2 pushes a skip of 0, #if 0 one of 1.
  PushConditional(source, INDENT_IF, value.intvalue == 0);
  return 1;
}

int Directive_elif(scriptSource_t *source) {
  int type, skip;
  // The branch before is popped and the new one pushed in its place, so a chain holds one entry at
  // a time and a single #endif closes it.
  if (!PopConditional(source, &type, &skip) || type == INDENT_ELSE) {
    Source_ReportError(source, "misplaced #elif");
    return 0;
  }
  scriptValue_t value;
  if (!Source_EvaluateLine(source, false, &value)) return 0;
  PushConditional(source, INDENT_ELIF, value.intvalue == 0);
  return 1;
}

int Directive_else(scriptSource_t *source) {
  int type, skip;
  if (!PopConditional(source, &type, &skip)) {
    Source_ReportError(source, "misplaced #else");
    return 0;
  }
  if (type == INDENT_ELSE) {
    Source_ReportError(source, "#else after #else");
    return 0;
  }
  // After #if 0 the popped skip is 1, so the #else branch is pushed with 0 and read. An enclosing
  // skipped conditional still keeps the sum above 0.
  PushConditional(source, INDENT_ELSE, !skip);
  return 1;
}

int Directive_endif(scriptSource_t *source) {
  int type, skip;
  if (PopConditional(source, &type, &skip)) return 1;
  Source_ReportError(source, "misplaced #endif");
  return 0;
}

int Directive_line(scriptSource_t *source) {
  Source_ReportError(source, "#line directive not supported");
  return 0;
}

int Directive_error(scriptSource_t *source) {
  scriptToken_t token;
  if (!Source_ReadSourceToken(source, &token)) token.string[0] = '\0';
  Source_ReportError(source, "#error directive: %s", token.string);
  return 0;
}

int Directive_pragma(scriptSource_t *source) {
  Source_ReportWarning(source, "#pragma directive not supported");
  scriptToken_t token;
  // Uses up the rest of the line, or its words would be read as script text. The first token of
  // the next line is put back by Source_ReadLine.
  while (Source_ReadLine(source, &token)) {
  }
  return 1;
}

// Pushes the value's magnitude back as a number, behind a "-" when it is
// negative, so the reader meets the sign first.
void PushValue(scriptSource_t *source, const scriptValue_t &value, bool floatMode) {
  const scriptText_t *script = source->scriptStack;
  scriptToken_t token{};
  token.line = script->line;
  token.whiteSpaceStart = token.whiteSpaceEnd = script->scriptPointer;
  token.type = TT_NUMBER;
  bool negative;
  if (floatMode) {
    float magnitude = std::fabs(value.floatvalue);
    negative = value.floatvalue < 0;
    // The text is rounded to two decimals but floatvalue is not: a third is spelled "0.33" and
    // keeps its full value for readers that use the number.
    snprintf(token.string, sizeof(token.string), "%1.2f", double(magnitude));
    token.subtype = TT_DECIMAL | TT_LONG | TT_FLOAT;
    token.intvalue = uint64_t(Script_FloatToInt(magnitude));
    token.floatvalue = magnitude;
  } else {
    negative = value.intvalue < 0;
    // Subtracting in unsigned arithmetic gives the magnitude without a signed overflow, even for
    // the most negative value; -3 becomes 3.
    uint64_t magnitude = negative ? 0 - uint64_t(value.intvalue) : uint64_t(value.intvalue);
    snprintf(token.string, sizeof(token.string), "%llu", (unsigned long long)magnitude);
    token.subtype = TT_DECIMAL | TT_LONG | TT_INTEGER;
    token.intvalue = magnitude;
    token.floatvalue = float(magnitude);
  }
  Source_UnreadSourceToken(source, &token);
  if (!negative) return;
  scriptToken_t minus{};
  minus.line = token.line;
  minus.whiteSpaceStart = minus.whiteSpaceEnd = token.whiteSpaceStart;
  strcpy(minus.string, "-");
  minus.type = TT_PUNCTUATION;
  minus.subtype = P_SUB;
  Source_UnreadSourceToken(source, &minus);
}

// The "#" forms evaluate the rest of their line, the "$" forms a parenthesised expression, so
// other text can follow those on the same line. The result goes back as tokens and the loop in
// ReadExpanded reads it like script text.
int Evaluating(scriptSource_t *source, bool floatMode, bool parenthesised) {
  scriptValue_t value;
  int ok = parenthesised ? Source_EvaluateParenthesised(source, floatMode, &value)
                         : Source_EvaluateLine(source, floatMode, &value);
  if (!ok) return 0;
  PushValue(source, value, floatMode);
  return 1;
}

int Directive_eval(scriptSource_t *source) { return Evaluating(source, false, false); }
int Directive_evalfloat(scriptSource_t *source) { return Evaluating(source, true, false); }
int Dollar_evalint(scriptSource_t *source) { return Evaluating(source, false, true); }
int Dollar_evalfloat(scriptSource_t *source) { return Evaluating(source, true, true); }

// A handler returns 1 to let reading continue behind the directive and 0 to make the caller's
// token read fail.
struct directive_t {
  const char *name;
  int (*handler)(scriptSource_t *source);
};

constexpr directive_t DIRECTIVES[] = {{"if", Directive_if},
                                      {"ifdef", Directive_ifdef},
                                      {"ifndef", Directive_ifndef},
                                      {"elif", Directive_elif},
                                      {"else", Directive_else},
                                      {"endif", Directive_endif},
                                      {"include", Directive_include},
                                      {"define", Source_DefineDirective},
                                      {"undef", Source_UndefDirective},
                                      {"line", Directive_line},
                                      {"error", Directive_error},
                                      {"pragma", Directive_pragma},
                                      {"eval", Directive_eval},
                                      {"evalfloat", Directive_evalfloat}};

constexpr directive_t DOLLAR_DIRECTIVES[] = {{"evalint", Dollar_evalint},
                                             {"evalfloat", Dollar_evalfloat}};

// The table size comes from the array type, so adding a directive needs no separate count.
template <size_t N>
int RunDirective(scriptSource_t *source, const directive_t (&table)[N], char sign) {
  scriptToken_t token;
  if (!Source_ReadSourceToken(source, &token)) {
    Source_ReportError(source, "found %c without name", sign);
    return 0;
  }
  if (token.linesCrossed > 0) {
    // The token after a lone sign belongs to the next line and is put back before the failure is
    // reported.
    Source_UnreadSourceToken(source, &token);
    Source_ReportError(source, "found %c at end of line", sign);
    return 0;
  }
  if (token.type == TT_NAME) {
    for (const directive_t &d : table) {
      if (!strcmp(d.name, token.string)) return d.handler(source);
    }
  }
  // An unknown name after "$" remains readable by the next call, while one after "#" is used up.
  if (sign == '$') Source_UnreadSourceToken(source, &token);
  Source_ReportError(source, "unknown precompiler directive %s", token.string);
  return 0;
}

// Directives, skipping and define expansion; strings are not joined.
int ReadExpanded(scriptSource_t *source, scriptToken_t *token) {
  for (;;) {
    if (!Source_ReadSourceToken(source, token)) return 0;
    if (token->type == TT_PUNCTUATION && token->string[0] == '#') {
      // Directives run before the skip test below, because #else and #endif must be seen inside
      // skipped text to end it.
      if (!RunDirective(source, DIRECTIVES, '#')) return 0;
      continue;
    }
    if (token->type == TT_PUNCTUATION && token->string[0] == '$') {
      if (!RunDirective(source, DOLLAR_DIRECTIVES, '$')) return 0;
      continue;
    }
    if (source->skip > 0) continue;
    if (token->type == TT_NAME) {
      if (scriptMacro_t *define = Source_DefineToExpand(source, token)) {
        bool empty;
        if (!Source_ExpandDefineIntoSource(source, token, define, &empty) || empty) return 0;
        // The expansion now lies in the pushed-back tokens, so the next pass reads its first token
        // and treats names in it to the same expansion.
        continue;
      }
    }
    return 1;
  }
}

}  // namespace

// A skipped string stays skipped: the skip is tested before the joining
// reads on, so text between #if 0 and #endif never joins what follows.
int Source_NextToken(scriptSource_t *source, scriptToken_t *token) {
  if (!ReadExpanded(source, token)) return 0;
  if (token->type == TT_STRING) {
    scriptToken_t next;
    // The look-ahead uses the expanding read, so a string that comes from a define joins as well.
    // If it fails, the string gathered so far is still returned.
    while (ReadExpanded(source, &next)) {
      if (next.type != TT_STRING) {
        Source_UnreadSourceToken(source, &next);
        break;
      }
      size_t length = strlen(token->string), more = strlen(next.string);
      // Both lengths include the two quotes; the join drops the closing quote of the first and the
      // opening quote of the second.
      if (length - 1 + more - 1 >= MAX_TOKEN - 1) {
        Source_ReportError(source, "string longer than MAX_TOKEN %d", MAX_TOKEN);
        return 0;
      }
      // Writes over the first closing quote and brings the second one and the terminator along.
      // Joining "ab" and "cd", 4 characters each with quotes, copies 4 bytes to offset 3 and gives
      // "abcd" with a subtype of 4 + 4 - 2 = 6, its quoted length.
      memcpy(token->string + length - 1, next.string + 1, more);
      token->subtype = int32_t(length + more - 2);
    }
  }
  // Kept for Source_PushBack, which has no token argument.
  source->token = *token;
  return 1;
}

// ---- Requiring and accepting ----

int Source_RequireString(scriptSource_t *source, const char *string) {
  scriptToken_t token;
  if (!Source_NextToken(source, &token)) {
    Source_ReportError(source, "couldn't find expected %s", string);
    return 0;
  }
  // Only the text is compared, not the token type. A token that does not match is used up, unlike
  // in Source_AcceptString.
  if (strcmp(token.string, string)) {
    Source_ReportError(source, "expected %s, found %s", string, token.string);
    return 0;
  }
  return 1;
}

int Source_RequireKind(scriptSource_t *source, int type, int subtype, scriptToken_t *token) {
  if (!Source_NextToken(source, token)) {
    Source_ReportError(source, "couldn't read expected token");
    return 0;
  }
  if (token->type != type) {
    Source_ReportError(source, "expected a %s, found %s", Script_TypeName(type), token->string);
    return 0;
  }
  // For numbers the subtype is a set of required bits and the token may have more: asking for
  // TT_INTEGER accepts a decimal long integer, and 0 accepts any number. Punctuation must match
  // exactly, and other types ignore the subtype.
  if (type == TT_NUMBER && (token->subtype & subtype) != subtype) {
    char kind[128];
    Script_NumberKindText(subtype, kind, sizeof(kind));
    Source_ReportError(source, "expected %s, found %s", kind, token->string);
    return 0;
  }
  if (type == TT_PUNCTUATION) {
    if (subtype < 0) {
      Source_ReportError(source, "BUG: wrong punctuation subtype");
      return 0;
    }
    if (token->subtype != subtype) {
      Source_ReportError(source, "expected %s, found %s",
                         Script_PunctuationText(source->scriptStack, subtype), token->string);
      return 0;
    }
  }
  return 1;
}

int Source_RequireToken(scriptSource_t *source, scriptToken_t *token) {
  if (Source_NextToken(source, token)) return 1;
  Source_ReportError(source, "couldn't read expected token");
  return 0;
}

int Source_AcceptString(scriptSource_t *source, const char *string) {
  scriptToken_t token;
  if (!Source_NextToken(source, &token)) return 0;
  if (!strcmp(token.string, string)) return 1;
  // A mismatch is not an error here: nothing is reported and the token goes back, so a caller can
  // try one alternative after another.
  Source_UnreadSourceToken(source, &token);
  return 0;
}

int Source_AcceptKind(scriptSource_t *source, int type, int subtype, scriptToken_t *token) {
  // Read into a local first, so the caller's token changes only on a match.
  scriptToken_t read;
  if (!Source_NextToken(source, &read)) return 0;
  bool matches = read.type == type;
  if (type == TT_NUMBER) matches = matches && (read.subtype & subtype) == subtype;
  if (type == TT_PUNCTUATION) matches = matches && read.subtype == subtype;
  if (matches) {
    *token = read;
    return 1;
  }
  Source_UnreadSourceToken(source, &read);
  return 0;
}

int Source_SkipUntilString(scriptSource_t *source, const char *string) {
  scriptToken_t token;
  // Everything up to and including the match is used up. Directives still run and defines still
  // expand on the way, so the match is against expanded text.
  while (Source_NextToken(source, &token)) {
    if (!strcmp(token.string, string)) return 1;
  }
  return 0;
}

// Returns the last token delivered by Source_NextToken, once per read: a second call would queue
// it twice. A failed accept has already put that token back, so calling this after it would repeat
// the token too.
void Source_PushBack(scriptSource_t *source) { Source_UnreadSourceToken(source, &source->token); }

void Source_UnreadToken(scriptSource_t *source, const scriptToken_t *token) {
  Source_UnreadSourceToken(source, token);
}
