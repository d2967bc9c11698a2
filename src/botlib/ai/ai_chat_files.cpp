// The global chat files: coded chat messages, synonym groups, random-string
// lists and match templates, with the two-pass block reading they share.
#include <cstdlib>
#include <cstring>

#include "botlib/ai/ai_chat_local.h"
#include "core/strings.h"

// Parses script files into linked lists of records. Synonym and random-string files go through
// ReadTwiceIntoHunk, which runs one pass function twice over the same arena, so a pass must
// request the same sizes in the same order each time and may write to a record only when it got
// memory. Match templates are read once: their records come from the hunk, while pieces and
// alternatives are separate blocks that BotReleaseMatchPieces frees. The file readers return their
// lists and do not store them in botchat, where BotPickRandomString looks names up.
botchatglobals_t botchat;

// ---- Shared helpers ----

float BotChatRandom() { return float(rand() & 0x7FFF) / 32767.0f; }

// With count 4, a draw of 0.6 gives int(2.4) = 2, and a draw of 1.0 gives 4, cut to 3. A count of
// 0 would give -1, so callers must rule it out first.
int BotChatPickIndex(int count, float r) {
  int n = int(float(count) * r);
  return n >= count ? count - 1 : n;
}

// The type is compared too, so a quoted string holding a brace is not taken for the punctuation.
bool BotTokenIs(const scriptToken_t &token, int type, const char *text) {
  return token.type == type && !strcmp(token.string, text);
}

void *BotArenaAlloc(chatArena_t *arena, size_t size) {
  // Rounds up to a multiple of 8, so 13 becomes 16 and blocks keep 8-byte spacing. Both passes
  // round alike, which keeps the measured total valid for the fill.
  size = (size + 7) & ~size_t(7);
  // Without a base the arena only measures; this null is not a failure, which is why callers ask
  // ArenaFailed.
  if (!arena->base) {
    arena->used += size;
    return nullptr;
  }
  // The subtraction cannot wrap, because used never passes size while filling. The overflow flag
  // sticks, so a later, smaller request fails as well.
  if (arena->overflow || size > arena->size - arena->used) {
    arena->overflow = true;
    return nullptr;
  }
  void *block = arena->base + arena->used;
  arena->used += size;
  return block;
}

char *BotArenaString(chatArena_t *arena, const char *text) {
  size_t length = strlen(text) + 1;
  char *copy = static_cast<char *>(BotArenaAlloc(arena, length));
  if (copy) memcpy(copy, text, length);
  return copy;
}

bool BotArenaFilled(const chatArena_t *arena) {
  return !arena->overflow && arena->used == arena->size;
}

namespace {

scriptSource_t *OpenChatSource(const char *filename) {
  Source_SetRootFolder("botfiles");
  scriptSource_t *source = Source_OpenFile(filename);
  if (!source) botImport.Print(PRT_ERROR, "counldn't load %s\n", filename);
  return source;
}

// Reads the file twice into one zeroed hunk block: the first pass sizes it.
// A pass that fails, or a fill that differs from the measure, gives none.
template <typename T>
T *ReadTwiceIntoHunk(const char *filename, bool (*pass)(scriptSource_t *, chatArena_t *, T **)) {
  // The null base of the zeroed arena is what makes the first pass a measuring one.
  chatArena_t arena{};
  T *result = nullptr;
  for (int fill = 0; fill < 2; ++fill) {
    scriptSource_t *source = OpenChatSource(filename);
    if (!source) return nullptr;
    // The pass functions test the link they append to for null, so each pass must start from an
    // empty list.
    result = nullptr;
    bool ok = pass(source, &arena, &result);
    // Only the fill is compared. A shorter second read is refused just like a longer one, which
    // the arena's overflow flag catches.
    if (ok && fill && !BotArenaFilled(&arena)) {
      Source_ReportError(source, "file changed while it was read");
      ok = false;
    }
    Source_Close(source);
    if (!ok) return nullptr;
    if (!fill) {
      // Nothing was requested, so the file holds no records: the result stays null, yet the file
      // still counts as loaded.
      if (!arena.used) break;
      // The passes rely on zeroed memory: next links, counts and weight totals are never set to
      // zero explicitly.
      arena.base = static_cast<char *>(BotMem_HunkAllocZeroed(int(arena.used)));
      if (!arena.base) return nullptr;
      arena.size = arena.used;
      arena.used = 0;
    }
  }
  botImport.Print(PRT_MESSAGE, "loaded %s\n", filename);
  return result;
}

// The arena gives no memory while it measures; a fill pass that finds none
// has run out of its block.
bool ArenaFailed(const chatArena_t *arena) { return arena->base && arena->overflow; }

bool AppendComponent(scriptSource_t *source, char *text, const char *component) {
  // Leaves one byte for the terminator: 200 characters plus 55 make 255 and fit, one more is
  // refused with the text unchanged.
  if (strlen(text) + strlen(component) > size_t(MAX_MESSAGE_SIZE - 1)) {
    Source_ReportError(source, "chat message too long");
    return false;
  }
  strcat(text, component);
  return true;
}

}  // namespace

// ---- Chat messages ----

int BotParseChatMessage(scriptSource_t *source, char *text) {
  // Each component is coded on its own and appended: a string goes in as it stands, the integer 3
  // becomes escape, "v3", escape, and the name foo becomes escape, "rfoo", escape. After a failure
  // the text may hold the components read so far.
  text[0] = '\0';
  scriptToken_t token;
  char component[MAX_TOKEN + 32];
  for (;;) {
    // At least one component is needed. A lone ";" ends in the error branch below, while an empty
    // string followed by ";" gives an empty message.
    if (!Source_RequireToken(source, &token)) return 0;
    if (token.type == TT_STRING) {
      Token_StripQuotes(token.string);
      Orv_strncpyz(component, token.string, sizeof(component));
    } else if (token.type == TT_NUMBER && (token.subtype & TT_INTEGER)) {
      snprintf(component, sizeof(component), "%cv%llu%c", ESCAPE_CHAR,
               static_cast<unsigned long long>(token.intvalue), ESCAPE_CHAR);
    } else if (token.type == TT_NAME) {
      snprintf(component, sizeof(component), "%cr%s%c", ESCAPE_CHAR, token.string, ESCAPE_CHAR);
    } else {
      Source_ReportError(source, "unknown message component %s", token.string);
      return 0;
    }
    if (!AppendComponent(source, text, component)) return 0;
    if (Source_AcceptString(source, ";")) return 1;
    if (!Source_RequireString(source, ",")) return 0;
  }
}

// ---- Synonyms ----

namespace {

bool ReadSynonymEntry(scriptSource_t *source, chatArena_t *arena, syngroup_t *group,
                      synentry_t **tail) {
  scriptToken_t token;
  if (!Source_RequireString(source, "(")) return false;
  if (!Source_RequireKind(source, TT_STRING, 0, &token)) return false;
  Token_StripQuotes(token.string);
  if (!token.string[0]) {
    Source_ReportError(source, "empty string");
    return false;
  }
  // The text must be copied before the weight is read, because that read reuses the same token.
  auto *entry = static_cast<synentry_t *>(BotArenaAlloc(arena, sizeof(synentry_t)));
  char *text = BotArenaString(arena, token.string);
  if (!Source_RequireString(source, ",")) return false;
  if (!Source_RequireKind(source, TT_NUMBER, 0, &token)) return false;
  if (!Source_RequireString(source, ")")) return false;
  // Entry or text may be null after a failed fill, so this test has to come before the writes
  // below.
  if (ArenaFailed(arena)) return false;
  // The group is null while measuring, when there is no entry to write to either.
  if (group) {
    entry->text = text;
    entry->weight = token.floatvalue;
    group->totalWeight += entry->weight;
    *tail = entry;
  }
  return true;
}

bool ReadSynonymGroup(scriptSource_t *source, chatArena_t *arena, uint64_t context,
                      syngroup_t **tail) {
  auto *group = static_cast<syngroup_t *>(BotArenaAlloc(arena, sizeof(syngroup_t)));
  if (ArenaFailed(arena)) return false;
  if (group) group->context = context;
  // Gives the entry reader a valid address while measuring; nothing is written through it then.
  synentry_t *scratch = nullptr;
  synentry_t **entryTail = group ? &group->entries : &scratch;
  int count = 0;
  for (;;) {
    if (!ReadSynonymEntry(source, arena, group, entryTail)) return false;
    if (group) entryTail = &(*entryTail)->next;
    ++count;
    if (Source_AcceptString(source, "]")) break;
    if (!Source_RequireString(source, ",")) return false;
  }
  // Counted in both passes, so a group with a single entry is already refused while measuring.
  if (count < 2) {
    Source_ReportError(source, "synonym must have at least two entries");
    return false;
  }
  // Linked only once complete. While measuring, the link stays null, and SynonymPass uses that to
  // decide whether to advance.
  if (group) *tail = group;
  return true;
}

bool SynonymPass(scriptSource_t *source, chatArena_t *arena, syngroup_t **groups) {
  uint64_t stack[MAX_CHAT_CONTEXTS];
  int depth = 0;
  uint64_t mask = 0;
  syngroup_t **tail = groups;
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (token.type == TT_NUMBER) {
      if (depth >= MAX_CHAT_CONTEXTS - 1) {
        Source_ReportError(source, "more than 32 context levels");
        return false;
      }
      if (!Source_RequireString(source, "{")) return false;
      stack[depth++] = token.intvalue;
      // Nested blocks combine their contexts: 1 { 2 { gives mask 3 for the groups inside, and the
      // inner "}" brings it back to 1. Groups outside any block get context 0.
      mask |= token.intvalue;
    } else if (BotTokenIs(token, TT_PUNCTUATION, "}")) {
      if (!depth) {
        Source_ReportError(source, "too many }");
        return false;
      }
      mask &= ~stack[--depth];
    } else if (BotTokenIs(token, TT_PUNCTUATION, "[")) {
      if (!ReadSynonymGroup(source, arena, mask, tail)) return false;
      if (*tail) tail = &(*tail)->next;
    } else if (token.type == TT_PUNCTUATION) {
      Source_ReportError(source, "unexpected %s", token.string);
      return false;
    }
  }
  if (depth) {
    Source_ReportError(source, "missing }");
    return false;
  }
  return true;
}

}  // namespace

syngroup_t *BotReadSynonymFile(const char *filename) {
  return ReadTwiceIntoHunk<syngroup_t>(filename, SynonymPass);
}

// ---- Random strings ----

namespace {

bool ReadRandomList(scriptSource_t *source, chatArena_t *arena, const char *name,
                    randlist_t **tail) {
  if (!Source_RequireString(source, "=") || !Source_RequireString(source, "{")) return false;
  auto *list = static_cast<randlist_t *>(BotArenaAlloc(arena, sizeof(randlist_t)));
  char *copy = BotArenaString(arena, name);
  // The name is copied from the token of RandomPass, which the reads in this function do not
  // touch.
  if (list) list->name = copy;
  char text[MAX_MESSAGE_SIZE];
  while (!Source_AcceptString(source, "}")) {
    if (!BotParseChatMessage(source, text)) return false;
    auto *string = static_cast<randstr_t *>(BotArenaAlloc(arena, sizeof(randstr_t)));
    char *stored = BotArenaString(arena, text);
    if (ArenaFailed(arena)) return false;
    // Each string is put at the front, so a, b, c in the file are chained as c, b, a.
    if (list) {
      string->text = stored;
      string->next = list->strings;
      list->strings = string;
      list->count++;
    }
  }
  // Needed besides the test in the loop: for an empty list the loop body never runs, and a failed
  // record or name would go unnoticed.
  if (ArenaFailed(arena)) return false;
  if (list) *tail = list;
  return true;
}

bool RandomPass(scriptSource_t *source, chatArena_t *arena, randlist_t **lists) {
  randlist_t **tail = lists;
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (token.type != TT_NAME) {
      Source_ReportError(source, "unknown random %s", token.string);
      return false;
    }
    if (!ReadRandomList(source, arena, token.string, tail)) return false;
    if (*tail) tail = &(*tail)->next;
  }
  return true;
}

}  // namespace

randlist_t *BotReadRandomStringFile(const char *filename) {
  return ReadTwiceIntoHunk<randlist_t>(filename, RandomPass);
}

const char *BotPickFromRandomList(const randlist_t *list) {
  if (list->count <= 0) return nullptr;
  // The count must match the chain length. With 3 strings, a draw of 0.5 gives int(1.5) = 1, the
  // second in the chain.
  int n = BotChatPickIndex(list->count, BotChatRandom());
  const randstr_t *string = list->strings;
  for (; string && n > 0; --n) string = string->next;
  return string ? string->text : nullptr;
}

const char *BotPickRandomString(const char *name) {
  for (const randlist_t *list = botchat.randomStrings; list; list = list->next) {
    // The search ends at the first match even when that list is empty; a later list of the same
    // name is not tried.
    if (!strcmp(list->name, name)) return BotPickFromRandomList(list);
  }
  return nullptr;
}

// ---- Match templates ----

namespace {

matchalt_t *NewAlternative(const char *text) {
  size_t length = strlen(text) + 1;
  size_t pairs = length > 2 ? length - 2 : 0;
  // Record, hashes and text share one block, so a single free releases an alternative. For "abc"
  // the length is 4 with the terminator, giving 2 pairs; texts of one character or none have no
  // pairs. The hashes come before the text so that they stay aligned.
  size_t size = sizeof(matchalt_t) + pairs * sizeof(uint16_t) + length;
  auto *alt = static_cast<matchalt_t *>(BotMem_AllocZeroed(int(size)));
  if (!alt) return nullptr;
  auto *hashes = reinterpret_cast<uint16_t *>(alt + 1);
  // The hash folds case while the stored text keeps it. For "Hi" the only pair gives (104 * 131 +
  // 105) & 4095 = 1441; 12 bits always fit the 16-bit slot.
  for (size_t i = 0; i < pairs; ++i) hashes[i] = uint16_t(BotChatPairHash(text[i], text[i + 1]));
  alt->pairs = hashes;
  alt->pairCount = int32_t(pairs);
  alt->text = reinterpret_cast<char *>(hashes + pairs);
  memcpy(alt->text, text, length);
  return alt;
}

// A string piece: one or more strings joined by "|".
bool ReadAlternatives(scriptSource_t *source, scriptToken_t *token, matchpiece_t *piece,
                      bool *hasEmpty) {
  matchalt_t **tail = &piece->alternatives;
  for (;;) {
    Token_StripQuotes(token->string);
    // One empty alternative is enough to mark the whole piece, as in "a" | "".
    if (!token->string[0]) *hasEmpty = true;
    *tail = NewAlternative(token->string);
    // Alternatives built so far stay linked to the piece, so the caller's release frees them.
    if (!*tail) return false;
    tail = &(*tail)->next;
    if (!Source_AcceptString(source, "|")) return true;
    if (!Source_RequireKind(source, TT_STRING, 0, token)) return false;
  }
}

}  // namespace

void BotReleaseMatchPieces(matchpiece_t *pieces) {
  while (pieces) {
    matchpiece_t *next = pieces->next;
    for (matchalt_t *alt = pieces->alternatives; alt;) {
      matchalt_t *nextAlt = alt->next;
      BotMem_Free(alt);
      alt = nextAlt;
    }
    BotMem_Free(pieces);
    pieces = next;
  }
}

matchpiece_t *BotParseMatchPieces(scriptSource_t *source, const char *endToken) {
  matchpiece_t *pieces = nullptr, **tail = &pieces;
  bool lastVariable = false, lastEmpty = false;
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    auto *piece = static_cast<matchpiece_t *>(BotMem_AllocZeroed(sizeof(matchpiece_t)));
    if (!piece) break;
    *tail = piece;
    // The piece is linked before it is filled, so that every break below reaches the release at
    // the end with nothing left out.
    tail = &piece->next;
    if (token.type == TT_NUMBER && (token.subtype & TT_INTEGER)) {
      // Compared at full 64-bit width, before the value is narrowed to 32 bits. Valid numbers are
      // 0 to 7.
      if (token.intvalue >= uint64_t(MAX_MATCH_VARIABLES)) {
        Source_ReportError(source, "can't have more than %d match variables", MAX_MATCH_VARIABLES);
        break;
      }
      // Two variables need fixed text between them to mark where the first one ends. A string
      // piece that may be empty cannot do that, so it also bars a variable right after it.
      if (lastVariable || lastEmpty) {
        Source_ReportError(source, "not allowed to have adjacent variables");
        break;
      }
      piece->kind = MT_VARIABLE;
      piece->variable = int32_t(token.intvalue);
      lastVariable = true;
      lastEmpty = false;
    } else if (token.type == TT_STRING) {
      piece->kind = MT_STRING;
      // Cleared first, because ReadAlternatives only ever sets the flag.
      lastVariable = lastEmpty = false;
      if (!ReadAlternatives(source, &token, piece, &lastEmpty)) break;
    } else {
      Source_ReportError(source, "invalid token %s", token.string);
      break;
    }
    if (Source_AcceptString(source, endToken)) return pieces;
    if (!Source_RequireString(source, ",")) break;
    // The file may end after the comma: the pieces so far stand.
    if (!Source_NextToken(source, &token)) return pieces;
    // Only a look ahead: the token is handed back for the loop condition to read again.
    Source_UnreadSourceToken(source, &token);
  }
  // Reached by each break, and also with no pieces when the source ends before the first one.
  BotReleaseMatchPieces(pieces);
  return nullptr;
}

void BotReleaseMatchTemplates(matchtmpl_t *templates) {
  // Frees the pieces only. The template records belong to the hunk, so next can still be read
  // after the release.
  for (; templates; templates = templates->next) BotReleaseMatchPieces(templates->pieces);
}

namespace {

bool ReadTemplateResult(scriptSource_t *source, matchtmpl_t *tmpl) {
  scriptToken_t token;
  if (!Source_RequireString(source, "(")) return false;
  if (!Source_RequireKind(source, TT_NUMBER, TT_INTEGER, &token)) return false;
  tmpl->type = int32_t(token.intvalue);
  if (!Source_RequireString(source, ",")) return false;
  if (!Source_RequireKind(source, TT_NUMBER, TT_INTEGER, &token)) return false;
  tmpl->subtype = int32_t(token.intvalue);
  return Source_RequireString(source, ")") && Source_RequireString(source, ";");
}

bool ReadTemplateBlock(scriptSource_t *source, uint64_t context, matchtmpl_t ***tail) {
  if (!Source_RequireString(source, "{")) return false;
  scriptToken_t token;
  while (Source_NextToken(source, &token)) {
    if (BotTokenIs(token, TT_PUNCTUATION, "}")) return true;
    // The token already belongs to the first piece, so it goes back for BotParseMatchPieces.
    Source_UnreadSourceToken(source, &token);
    auto *tmpl = static_cast<matchtmpl_t *>(BotMem_HunkAllocZeroed(sizeof(matchtmpl_t)));
    if (!tmpl) return false;
    // The record joins the list before its pieces are parsed, so that after a later error
    // BotReleaseMatchTemplates still finds them. The tail is passed by address, which lets the
    // next block continue the same list.
    tmpl->context = context;
    **tail = tmpl;
    *tail = &tmpl->next;
    tmpl->pieces = BotParseMatchPieces(source, "=");
    // The "=" was consumed as the end token of the pieces, so the result starts at "(".
    if (!tmpl->pieces || !ReadTemplateResult(source, tmpl)) return false;
  }
  Source_ReportError(source, "missing }");
  return false;
}

}  // namespace

matchtmpl_t *BotReadMatchTemplateFile(const char *filename) {
  scriptSource_t *source = OpenChatSource(filename);
  if (!source) return nullptr;
  matchtmpl_t *templates = nullptr, **tail = &templates;
  scriptToken_t token;
  bool ok = true;
  while (ok && Source_NextToken(source, &token)) {
    if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER)) {
      Source_ReportError(source, "expected integer, found %s", token.string);
      ok = false;
    } else {
      // Contexts do not nest here: a template gets exactly the number in front of its block.
      ok = ReadTemplateBlock(source, token.intvalue, &tail);
    }
  }
  Source_Close(source);
  if (!ok) {
    // One bad template discards the whole file. Null is also the result for a file without
    // templates, so callers cannot tell the two apart by the pointer.
    BotReleaseMatchTemplates(templates);
    return nullptr;
  }
  botImport.Print(PRT_MESSAGE, "loaded %s\n", filename);
  return templates;
}
