// Precompiler defines: the hash, #define and #undef, arguments, expansion
// with stringizing and merging, and the global defines every new source
// receives.
#include <cstring>
#include <iterator>

#include "botlib/bl_precomp.h"
#include "botlib/botlib_local.h"
#include "core/strings.h"

namespace {

// Expansions in a row, with no token taken from a script between them,
// after which a define is taken to expand without end.
constexpr int MAX_EXPANSIONS = 1 << 16;

// Newest first, linked through next; hash chains use hashNext instead. Sources receive copies, so
// this list alone owns its defines.
scriptMacro_t *globalDefines;

// The factor grows with the position, so the order of letters counts: "ab" sums to 23303 and "ba"
// to 23302.
unsigned HashName(const char *name) {
  uint32_t h = 0;
  // signed char fixes the sign of characters above 127 on each platform, and the unsigned sum may
  // wrap without harm.
  for (int i = 0; name[i]; ++i) h += uint32_t(int32_t((signed char)name[i]) * (119 + i));
  // The shifts fold higher bits into the low ones that the mask keeps. The mask needs
  // DEFINE_HASH_SIZE to be a power of two.
  return (h ^ (h >> 10) ^ (h >> 20)) & (DEFINE_HASH_SIZE - 1);
}

// A kept token that belongs to a define: white space and line breaks
// cleared, no expansion history.
scriptToken_t *DefineToken(const scriptToken_t &token) {
  scriptToken_t *copy = Source_CopyToken(&token);
  // A define can outlive the source it was read from, so its tokens keep no positions from there.
  copy->whiteSpaceStart = copy->whiteSpaceEnd = nullptr;
  copy->linesCrossed = 0;
  // Hide nodes live in blocks owned by one source; each expansion gives the body's tokens a fresh
  // history.
  copy->hide = nullptr;
  return copy;
}

// The token's own next is not cleared, so it must arrive null. A null last means the list is still
// empty.
void Append(scriptToken_t **first, scriptToken_t **last, scriptToken_t *token) {
  if (*last)
    (*last)->next = token;
  else
    *first = token;
  *last = token;
}

// The index returned is also the parameter's place in the args array of an expansion; -1 means no
// parameter.
int FindParm(const scriptMacro_t *define, const char *name) {
  int i = 0;
  for (const scriptToken_t *p = define->parms; p; p = p->next, ++i) {
    if (!strcmp(p->string, name)) return i;
  }
  return -1;
}

// Compares the define itself, not its name, so another define of the same name stays in the chain.
// Nothing is freed, and a define that is absent is ignored.
void UnlinkFromHash(scriptSource_t *source, scriptMacro_t *define) {
  scriptMacro_t **link = &source->defineHash[HashName(define->name)];
  while (*link && *link != define) link = &(*link)->hashNext;
  if (*link) *link = define->hashNext;
}

// The define's parameters after "(": false after the report.
bool ReadParameters(scriptSource_t *source, scriptMacro_t *define) {
  if (Source_AcceptString(source, ")")) return true;
  scriptToken_t *last = nullptr;
  scriptToken_t token;
  for (;;) {
    if (!Source_ReadLine(source, &token)) {
      Source_ReportError(source, "expected define parameter");
      return false;
    }
    if (token.type != TT_NAME) {
      Source_ReportError(source, "invalid define parameter");
      return false;
    }
    // A second parameter of the same name could never be reached, as FindParm stops at the first.
    if (FindParm(define, token.string) >= 0) {
      Source_ReportError(source, "two the same define parameters");
      return false;
    }
    Append(&define->parms, &last, DefineToken(token));
    ++define->numParms;
    if (!Source_ReadLine(source, &token)) {
      Source_ReportError(source, "define parameters not terminated");
      return false;
    }
    if (!strcmp(token.string, ",")) continue;
    if (!strcmp(token.string, ")")) return true;
    Source_ReportError(source, "define not terminated");
    return false;
  }
}

// What follows the name on a #define line: parameters and body.
bool ReadDefinition(scriptSource_t *source, scriptMacro_t *define) {
  scriptToken_t token;
  // A name with nothing behind it is a valid define with an empty body.
  if (!Source_ReadLine(source, &token)) return true;
  // Only a parenthesis directly after the name opens a parameter list. "F(a) a" takes one
  // parameter, while "F (a)" has none and the body "(a)".
  if (Source_IsPunctuation(token, "(") && token.whiteSpaceStart == token.whiteSpaceEnd) {
    if (!ReadParameters(source, define)) return false;
    if (!Source_ReadLine(source, &token)) return true;
  }
  scriptToken_t *last = nullptr;
  do {
    if (token.type == TT_NAME && !strcmp(token.string, define->name)) {
      Source_ReportError(source, "recursive define (removed recursion)");
      // In a do loop this jumps to the condition, which reads the next token. The define's own
      // name is thus left out of the body: "A A + 1" keeps "+ 1".
      continue;
    }
    Append(&define->tokens, &last, DefineToken(token));
  } while (Source_ReadLine(source, &token));
  // Merging needs a token on both sides, so "##" can be neither first nor last. An empty body has
  // no last token and passes.
  if (last && (!strcmp(define->tokens->string, "##") || !strcmp(last->string, "##"))) {
    Source_ReportError(source, "define with misplaced ##");
    return false;
  }
  return true;
}

// All other fields start at zero or null. The caller must link the define somewhere, or free it.
scriptMacro_t *NewDefine(const char *name) {
  auto *define = (scriptMacro_t *)BotMem_AllocZeroed(int(sizeof(scriptMacro_t)));
  define->name = BotMem_CopyString(name);
  return define;
}

// A define read from text after "#define", in a source of its own named
// "*extern": the define, unlinked from that source, or none.
scriptMacro_t *DefineFromText(const char *text) {
  scriptMacro_t *globals = globalDefines;  // the source gets no copies
  // With the globals hidden while the source opens, the define read below is the one the hash
  // search finds, and not a copied global.
  globalDefines = nullptr;
  scriptSource_t *source = Source_OpenMemory(text, int(strlen(text)), "*extern");
  globalDefines = globals;
  scriptMacro_t *define = nullptr;
  if (source && Source_DefineDirective(source)) {
    for (int i = 0; i < DEFINE_HASH_SIZE && !define; ++i) define = source->defineHash[i];
    // Taken out before the source is closed, so that the define belongs to the caller from here
    // on.
    if (define) UnlinkFromHash(source, define);
  }
  Source_Close(source);
  return define;
}

// Copies the name and all tokens, so either define can be freed without the other. The copy is in
// no list or chain yet.
scriptMacro_t *CopyDefine(const scriptMacro_t *from) {
  scriptMacro_t *define = NewDefine(from->name);
  define->flags = from->flags;
  define->builtin = from->builtin;
  define->numParms = from->numParms;
  scriptToken_t *last = nullptr;
  for (const scriptToken_t *t = from->parms; t; t = t->next)
    Append(&define->parms, &last, DefineToken(*t));
  // Without this reset the body would be appended to the parameter list.
  last = nullptr;
  for (const scriptToken_t *t = from->tokens; t; t = t->next)
    Append(&define->tokens, &last, DefineToken(*t));
  return define;
}

// ---- Expansion ----

const scriptHide_t *AddHide(scriptSource_t *source, const scriptHide_t *rest,
                            const scriptMacro_t *define) {
  // A history is a chain that starts with the newest define and shares its tail with the history
  // it extends. Nodes are not changed after this, so many tokens can point at one.
  scriptHideBlock_t *block = source->hideBlocks;
  // Only the newest block can have room. Full blocks stay where they are, which keeps pointers
  // into them valid.
  if (!block || block->used == int(std::size(block->nodes))) {
    block = (scriptHideBlock_t *)BotMem_AllocZeroed(int(sizeof(scriptHideBlock_t)));
    block->next = source->hideBlocks;
    source->hideBlocks = block;
  }
  scriptHide_t *node = &block->nodes[block->used++];
  node->define = define;
  node->rest = rest;
  return node;
}

// An empty history hides nothing. The cost grows with the depth of expansions that led to the
// token.
bool Hidden(const scriptHide_t *hide, const scriptMacro_t *define) {
  for (; hide; hide = hide->rest) {
    if (hide->define == define) return true;
  }
  return false;
}

// The arguments of a call: the tokens of each up to its "," and of the last
// up to the call's own ")"; nested parentheses stay in the argument.
bool ReadArguments(scriptSource_t *source, const scriptMacro_t *define, scriptToken_t **args) {
  scriptToken_t token;
  if (!Source_ReadSourceToken(source, &token)) {
    Source_ReportError(source, "define %s missing parms", define->name);
    return false;
  }
  // args has MAX_DEFINE_PARMS slots and is indexed by numParms further down, so a larger count
  // must stop here.
  if (define->numParms > MAX_DEFINE_PARMS) {
    Source_ReportError(source, "define with more than %d parameters", MAX_DEFINE_PARMS);
    return false;
  }
  if (!Source_IsPunctuation(token, "(")) {
    // The token is not part of a call, so it goes back for the next read.
    Source_UnreadSourceToken(source, &token);
    Source_ReportError(source, "define %s missing parms", define->name);
    return false;
  }
  for (int i = 0;; ++i) {
    if (i >= MAX_DEFINE_PARMS) {
      Source_ReportError(source, "define %s with too many parms", define->name);
      return false;
    }
    // Reported as a warning, yet the expansion fails: with two parameters, F(1,2,3) stops after
    // the second comma.
    if (i >= define->numParms) {
      Source_ReportWarning(source, "define %s has too many parms", define->name);
      return false;
    }
    scriptToken_t *last = nullptr;
    int depth = 0;
    bool first = true;
    for (;;) {
      if (!Source_ReadSourceToken(source, &token)) {
        Source_ReportError(source, "define %s incomplete", define->name);
        return false;
      }
      // Only a comma outside nested parentheses separates: F(g(1,2),3) has the arguments "g(1,2)"
      // and "3".
      if (Source_IsPunctuation(token, ",") && depth == 0) {
        // An argument without tokens stays null and later inserts nothing.
        if (first) Source_ReportWarning(source, "too many comma's");
        break;
      }
      first = false;
      if (Source_IsPunctuation(token, "(")) {
        ++depth;
      } else if (Source_IsPunctuation(token, ")")) {
        if (depth == 0) {
          // Missing arguments do not fail the call: F(1) for two parameters warns and leaves the
          // second empty.
          if (!args[define->numParms - 1]) Source_ReportWarning(source, "too few define parms");
          return true;
        }
        --depth;
      }
      scriptToken_t *copy = Source_CopyToken(&token);
      Append(&args[i], &last, copy);
    }
  }
}

// Token texts are joined without spaces, so the argument a + b becomes "a+b" in quotes. An empty
// argument gives just the two quotes.
bool Stringize(scriptSource_t *source, const scriptToken_t *arg, scriptToken_t *out) {
  *out = {};
  size_t length = 1;
  out->string[0] = '"';
  for (const scriptToken_t *t = arg; t; t = t->next) {
    size_t more = strlen(t->string);
    // Keeps two places free for the closing quote and the terminator.
    if (length + more > MAX_TOKEN - 2) {
      Source_ReportError(source, "can't stringize tokens");
      return false;
    }
    memcpy(out->string + length, t->string, more);
    length += more;
  }
  out->string[length++] = '"';
  out->string[length] = '\0';
  out->type = TT_STRING;
  // The length includes both quotes, 5 for "a+b".
  out->subtype = int32_t(length);
  return true;
}

// Appends t2 to t1, which keeps its type and hide history. Pairs other than two strings, or a name
// followed by a name or number, are refused.
bool Merge(scriptToken_t *t1, const scriptToken_t *t2) {
  size_t a = strlen(t1->string), b = strlen(t2->string);
  if (t1->type == TT_STRING && t2->type == TT_STRING) {
    if (a - 1 + b - 1 > MAX_TOKEN - 1) return false;
    // The copy starts after t2's opening quote and overwrites t1's closing one. "ab" and "cd", 4
    // characters each with quotes, become "abcd" with 4 + 4 - 2 = 6.
    memcpy(t1->string + a - 1, t2->string + 1, b);
    t1->subtype = int32_t(a + b - 2);
    return true;
  }
  if (t1->type == TT_NAME && (t2->type == TT_NAME || t2->type == TT_NUMBER)) {
    if (a + b > MAX_TOKEN - 1) return false;
    // One more character than the length is copied to bring the terminator along: item and 3 give
    // item3.
    memcpy(t1->string + a, t2->string, b + 1);
    t1->subtype = int32_t(a + b);
    return true;
  }
  return false;
}

// The body with the arguments in place of the parameters and "#" applied;
// tokens from the body may not expand the define again.
bool SubstituteBody(scriptSource_t *source, const scriptMacro_t *define, scriptToken_t **args,
                    const scriptHide_t *hide, scriptToken_t **first) {
  scriptToken_t *last = nullptr;
  for (const scriptToken_t *t = define->tokens; t; t = t->next) {
    int parm = t->type == TT_NAME ? FindParm(define, t->string) : -1;
    if (parm >= 0) {
      // Copies are needed because a parameter may occur several times in the body. They keep the
      // history they had in the call, so in F(F(1)) the inner F can still expand.
      for (const scriptToken_t *a = args[parm]; a; a = a->next)
        Append(first, &last, Source_CopyToken(a));
      continue;
    }
    if (Source_IsPunctuation(*t, "#")) {
      int named = t->next && t->next->type == TT_NAME ? FindParm(define, t->next->string) : -1;
      if (named < 0) {
        Source_ReportWarning(source, "stringizing operator without define parameter");
        // Drops just the "#"; the token behind it is handled normally on the next turn.
        continue;
      }
      scriptToken_t string;
      if (!Stringize(source, args[named], &string)) return false;
      string.hide = hide;
      Append(first, &last, Source_CopyToken(&string));
      // The parameter's name was consumed by the "#", so the loop must not substitute it again.
      t = t->next;
      continue;
    }
    scriptToken_t *copy = Source_CopyToken(t);
    copy->hide = hide;
    Append(first, &last, copy);
  }
  return true;
}

// Runs after substitution, so "##" joins the actual arguments and not the parameter names.
bool MergeTokens(scriptSource_t *source, scriptToken_t *first) {
  for (scriptToken_t *t = first; t; t = t->next) {
    // Looping on the same token folds a chain from the left: for a ## b ## c, t becomes ab and
    // then abc.
    while (t->next && Source_IsPunctuation(*t->next, "##") && t->next->next) {
      scriptToken_t *merge = t->next, *second = merge->next;
      if (!Merge(t, second)) {
        Source_ReportError(source, "can't merge %s with %s", t->string, second->string);
        return false;
      }
      t->next = second->next;
      Source_FreeToken(merge);
      Source_FreeToken(second);
    }
  }
  return true;
}

}  // namespace

// Chains are searched from the head, so of two defines with one name the last one added is found.
scriptMacro_t *Source_FindDefine(const scriptSource_t *source, const char *name) {
  for (scriptMacro_t *d = source->defineHash[HashName(name)]; d; d = d->hashNext) {
    if (!strcmp(d->name, name)) return d;
  }
  return nullptr;
}

// Null also when the token came out of this very define. With A defined as B and B as A, the token
// A gives B, then an A whose history holds both, and that one stays as it is.
scriptMacro_t *Source_DefineToExpand(const scriptSource_t *source, const scriptToken_t *token) {
  scriptMacro_t *define = Source_FindDefine(source, token->string);
  return define && !Hidden(token->hide, define) ? define : nullptr;
}

int Source_ExpandDefineIntoSource(scriptSource_t *source, const scriptToken_t *token,
                                  scriptMacro_t *define, bool *empty) {
  *empty = false;
  // Hide histories do not cover tokens from arguments, so this count is what finally ends a run of
  // expansions.
  if (++source->expansions > MAX_EXPANSIONS) {
    Source_ReportError(source, "define %s expands without end", define->name);
    return 0;
  }
  // Starts all null, so arguments the call leaves out count as empty.
  scriptToken_t *args[MAX_DEFINE_PARMS] = {};
  scriptToken_t *first = nullptr;
  bool ok = define->numParms <= 0 || ReadArguments(source, define, args);
  if (ok) {
    // Extends the history of the expanded token, so defines further up the line stay hidden too.
    const scriptHide_t *hide = AddHide(source, token->hide, define);
    ok = SubstituteBody(source, define, args, hide, &first) && MergeTokens(source, first);
  }
  // Done on success and failure alike; the result holds only copies of these tokens.
  for (scriptToken_t *arg : args) Source_FreeTokenList(arg);
  if (!ok) {
    Source_FreeTokenList(first);
    return 0;
  }
  *empty = first == nullptr;
  // The result goes in front of the waiting tokens, so it is read next and may itself be expanded.
  // With ";" waiting, the body a + b leaves a + b ; in the list.
  if (first) {
    scriptToken_t *last = first;
    while (last->next) last = last->next;
    last->next = source->tokens;
    source->tokens = first;
  }
  return 1;
}

// Takes the define into the source without looking for one of the same name; an older one is
// merely shadowed.
void Source_AddDefineToHash(scriptSource_t *source, scriptMacro_t *define) {
  unsigned chain = HashName(define->name);
  define->hashNext = source->defineHash[chain];
  source->defineHash[chain] = define;
}

// Does not unlink, so the define must already be out of its hash chain or the global list.
void Source_FreeDefine(scriptMacro_t *define) {
  Source_FreeTokenList(define->parms);
  Source_FreeTokenList(define->tokens);
  BotMem_Free(define->name);
  BotMem_Free(define);
}

int Source_UndefDirective(scriptSource_t *source) {
  // While skip is above 0 the directive counts as handled and changes nothing.
  if (source->skip > 0) return 1;
  scriptToken_t token;
  if (!Source_ReadLine(source, &token)) {
    Source_ReportError(source, "undef without name");
    return 0;
  }
  if (token.type != TT_NAME) {
    Source_UnreadSourceToken(source, &token);
    Source_ReportError(source, "expected name, found %s", token.string);
    return 0;
  }
  scriptMacro_t *define = Source_FindDefine(source, token.string);
  // Undefining an unknown name is no error.
  if (!define) return 1;
  if (define->flags & DEFINE_FIXED) {
    Source_ReportWarning(source, "can't undef %s", token.string);
    return 1;
  }
  // Must come before the free, or the chain would keep a pointer to released memory.
  UnlinkFromHash(source, define);
  Source_FreeDefine(define);
  return 1;
}

int Source_DefineDirective(scriptSource_t *source) {
  if (source->skip > 0) return 1;
  scriptToken_t token;
  if (!Source_ReadLine(source, &token)) {
    Source_ReportError(source, "#define without name");
    return 0;
  }
  if (token.type != TT_NAME) {
    Source_UnreadSourceToken(source, &token);
    Source_ReportError(source, "expected name after #define, found %s", token.string);
    return 0;
  }
  if (scriptMacro_t *old = Source_FindDefine(source, token.string)) {
    // Checked here as well, because the undef below only warns about a fixed define and reports
    // success, leaving it in place.
    if (old->flags & DEFINE_FIXED) {
      Source_ReportError(source, "can't redefine %s", token.string);
      return 0;
    }
    Source_ReportWarning(source, "redefinition of %s", token.string);
    // The undef reads the name from the source itself, so it has to be put back first.
    Source_UnreadSourceToken(source, &token);
    if (!Source_UndefDirective(source)) return 0;
  }
  scriptMacro_t *define = NewDefine(token.string);
  // Entered before its body is read, so the source already holds the define if reading the body
  // fails.
  Source_AddDefineToHash(source, define);
  return ReadDefinition(source, define) ? 1 : 0;
}

// ---- Global defines ----

int Source_AddGlobalMacro(const char *text) {
  // The text starts at the name, as in "NAME 1". The define joins only sources that copy the
  // globals after this call.
  scriptMacro_t *define = DefineFromText(text);
  if (!define) return 0;
  define->next = globalDefines;
  globalDefines = define;
  return 1;
}

// Affects this source alone, and shadows a define of the same name that it already has.
int Source_AddDefine(scriptSource_t *source, const char *text) {
  scriptMacro_t *define = DefineFromText(text);
  if (!define) return 0;
  Source_AddDefineToHash(source, define);
  return 1;
}

// Removes the newest global of that name only; copies already given to sources stay. Returns 0
// when none matches.
int Source_RemoveGlobalMacro(const char *name) {
  for (scriptMacro_t **link = &globalDefines; *link; link = &(*link)->next) {
    if (!strcmp((*link)->name, name)) {
      scriptMacro_t *define = *link;
      *link = define->next;
      Source_FreeDefine(define);
      return 1;
    }
  }
  return 0;
}

void Source_FreeGlobalMacros() {
  while (scriptMacro_t *define = globalDefines) {
    // The head moves on before the free, as the next link lies inside the define.
    globalDefines = define->next;
    Source_FreeDefine(define);
  }
}

// Copies are needed because a define has just one hashNext and can sit in one chain only. A source
// can then undefine its copy without touching the global.
void Source_CopyGlobalDefines(scriptSource_t *source) {
  for (const scriptMacro_t *d = globalDefines; d; d = d->next)
    Source_AddDefineToHash(source, CopyDefine(d));
}

// Prints one line per chain, empty ones included, with names in the order a lookup meets them.
void Source_LogDefineHash(const scriptSource_t *source) {
  for (int i = 0; i < DEFINE_HASH_SIZE; ++i) {
    BotLog_Printf("%4d:", i);
    for (const scriptMacro_t *d = source->defineHash[i]; d; d = d->hashNext)
      BotLog_Printf(" %s", d->name);
    BotLog_Printf("\n");
  }
}
