// Chat text machinery: small routines on chat text, whole-word search and
// replacement, synonym normalisation and weighted choice, and matching
// console messages against the match templates.
#include <algorithm>
#include <cstring>

#include "botlib/ai/ai_chat_local.h"
#include "core/strings.h"

namespace {

char Fold(char c) { return BotChatFold(c); }

// The part must have length characters. The text has to be as long or end in a terminator, which
// stops the loop as a mismatch.
bool SameAt(const char *text, const char *part, size_t length, bool caseSensitive) {
  for (size_t i = 0; i < length; ++i) {
    if (caseSensitive ? text[i] != part[i] : Fold(text[i]) != Fold(part[i])) return false;
  }
  return true;
}

// The word stands at text with the end or a word separator after it.
bool WordAt(const char *text, const char *word, bool caseSensitive) {
  size_t length = strlen(word);
  // The bounded length check comes first so the comparison stays inside the text. "gun" stands at
  // "gun, now" but not at "gunner".
  if (strnlen(text, length) < length || !SameAt(text, word, length, caseSensitive)) return false;
  return !text[length] || BotIsWordSeparator(text[length]);
}

// Which folded letter pairs a text holds: a word with a pair the text lacks
// cannot occur in it, so most searches end before they start.
struct textFilter_t {
  // One bit for each of 4096 hash values, so Hash must stay below that. Value 130 is bit 2 of
  // element 2, from 130 >> 6 and 130 & 63.
  uint64_t pairs[64];

  static unsigned Hash(char a, char b) { return BotChatPairHash(a, b); }
  explicit textFilter_t(const char *text) { Build(text); }
  // Has to run again after each change of the text; an outdated filter could deny a pair that the
  // text now has.
  void Build(const char *text) {
    memset(pairs, 0, sizeof(pairs));
    for (const char *p = text; p[0] && p[1]; ++p) {
      unsigned h = Hash(p[0], p[1]);
      pairs[h >> 6] |= uint64_t(1) << (h & 63);
    }
  }
  // False is certain, true is only a possibility, since different pairs can share a hash and their
  // order is not known. A part shorter than two characters has no pairs and passes.
  bool MayContain(const char *part) const {
    for (const char *p = part; p[0] && p[1]; ++p) {
      unsigned h = Hash(p[0], p[1]);
      if (!(pairs[h >> 6] & (uint64_t(1) << (h & 63)))) return false;
    }
    return true;
  }
  // Works on hashes stored with the alternative, which must come from the same hash function as
  // those of the text.
  bool MayContain(const matchalt_t *alt) const {
    for (int i = 0; i < alt->pairCount; ++i) {
      unsigned h = alt->pairs[i];
      if (!(pairs[h >> 6] & (uint64_t(1) << (h & 63)))) return false;
    }
    return true;
  }
};

bool IsWordStart(const char *text, size_t at) {
  return at == 0 || (at >= 2 && BotIsWordSeparator(text[at - 1]));
}

// Replaces length characters at the position by the replacement, keeping
// the text within 255 characters.
void Splice(char *text, size_t at, size_t length, const char *replacement) {
  // The tail is saved first because the append would overwrite it. For "my gun now", position 3,
  // length 3 and "weapon", rest is " now" and the result "my weapon now". When the result is too
  // long, its end is lost.
  char rest[MAX_MESSAGE_SIZE];
  Orv_strncpyz(rest, text + at + length, sizeof(rest));
  text[at] = '\0';
  Orv_strcat(text, MAX_MESSAGE_SIZE, replacement);
  Orv_strcat(text, MAX_MESSAGE_SIZE, rest);
}

}  // namespace

// Going through int64_t extends the sign, so a context of -1 sets all 64 bits and shares a bit
// with any nonzero context.
uint64_t BotChatContext(int context) { return uint64_t(int64_t(context)); }

bool BotIsWordSeparator(char c) { return c == ' ' || c == '!' || c == ',' || c == '.'; }

int BotIsSeparatorChar(int c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 0;
  // Zero is tested first because strchr would find the terminator of the list and treat it as a
  // listed character. Note that '.' and ',' are no separators here, though BotIsWordSeparator
  // takes them as such.
  return c && strchr("'()+,-./:=?[]_", c) ? 0 : 1;
}

void BotStripTildes(char *text) {
  for (char *p = text; *p; ++p) {
    // The character moving into the tilde's place is not examined.
    if (*p == '~') memmove(p, p + 1, strlen(p + 1) + 1);
  }
}

void BotCollapseSeparators(const char *constText) {
  if (!constText) return;
  // The text is edited in place despite the const parameter, so callers must pass writable memory.
  char *text = const_cast<char *>(constText);
  char *out = text;
  bool pending = false;
  for (const char *p = text; *p; ++p) {
    if (BotIsSeparatorChar((unsigned char)*p)) {
      // A run of separators is only remembered here and written once something follows it. Leading
      // and trailing runs vanish: "  hi   there " becomes "hi there".
      pending = out != text;
      continue;
    }
    // The space replaces at least one skipped character, so out cannot overtake p.
    if (pending) *out++ = ' ';
    pending = false;
    *out++ = *p;
  }
  *out = '\0';
}

// Gives -1 for a null argument or no occurrence, and 0 for an empty part.
int BotSubstringIndex(const char *text, const char *part, int caseSensitive) {
  if (!text || !part) return -1;
  size_t textLength = strlen(text), partLength = strlen(part);
  if (partLength > textLength) return -1;
  for (size_t i = 0; i + partLength <= textLength; ++i) {
    if (SameAt(text + i, part, partLength, caseSensitive)) return int(i);
  }
  return -1;
}

namespace {

// The first whole-word occurrence at or after from, judged in the whole text.
int FindWholeWordFrom(const char *text, size_t from, const char *word, int caseSensitive) {
  size_t textLength = strlen(text);
  if (strlen(word) > textLength) return -1;
  char first = caseSensitive ? word[0] : Fold(word[0]);
  for (size_t i = from; i < textLength; ++i) {
    char c = caseSensitive ? text[i] : Fold(text[i]);
    // The cheap comparison of the first character spares most positions the two word tests. The
    // whole text goes to IsWordStart because it looks at the character before the position, even
    // when that lies before from.
    if (c == first && IsWordStart(text, i) && WordAt(text + i, word, caseSensitive)) {
      return int(i);
    }
  }
  return -1;
}

// Replaces the whole word as BotReplaceWholeWord does: true when the text
// changed.
bool ReplaceWholeWord(char *text, const char *word, const char *replacement) {
  size_t wordLength = strlen(word), replacementLength = strlen(replacement);
  bool changed = false;
  size_t from = 0;
  // The length is measured anew each round, since a replacement can shorten or lengthen the text.
  while (from < strlen(text)) {
    int found = FindWholeWordFrom(text, from, word, 0);
    if (found < 0) break;
    size_t at = size_t(found);
    // A whole-word occurrence of the replacement that covers the word
    // keeps it.
    bool covered = false;
    // Take the word "gun", the replacement "big gun" and the text "a big gun". The word is found
    // at 6, the replacement already stands at 2 and reaches to 9, so it is kept; otherwise the
    // text would grow to "a big big gun".
    for (size_t start = 0; start <= at && !covered; ++start) {
      covered = IsWordStart(text, start) && WordAt(text + start, replacement, false) &&
                start + replacementLength > at;
    }
    if (!covered) {
      Splice(text, at, wordLength, replacement);
      changed = true;
    }
    // Moving past the inserted text keeps a replacement that contains the word from being replaced
    // again without end. The at + 1 guarantees progress when the replacement is empty.
    from = std::max(at + replacementLength, at + 1);
  }
  return changed;
}

}  // namespace

int BotFindWholeWord(const char *text, const char *word, int caseSensitive) {
  return FindWholeWordFrom(text, 0, word, caseSensitive);
}

void BotReplaceWholeWord(char *text, const char *word, const char *replacement) {
  ReplaceWholeWord(text, word, replacement);
}

// ---- Matching ----

namespace {

// Here at marks how much text is used up. A string must stand exactly there, unless a variable is
// open, which then takes the gap. For variable 0, " is " and variable 1 on "sky is blue", variable
// 0 gets offset 0 and length 3, at becomes 7, and variable 1 gets the last 4 characters. Earlier
// choices are not retried after a later failure.
int MatchPieces(const matchpiece_t *pieces, matchresult_t *match, const textFilter_t &filter) {
  const char *text = match->text;
  size_t textLength = strnlen(text, sizeof(match->text) - 1);
  size_t at = 0, pendingStart = 0;
  int pending = -1;
  for (const matchpiece_t *piece = pieces; piece; piece = piece->next) {
    if (piece->kind == MT_VARIABLE) {
      match->variables[piece->variable].offset = int8_t(at);
      pendingStart = at;
      pending = piece->variable;
      continue;
    }
    bool found = false;
    for (const matchalt_t *alt = piece->alternatives; alt && !found; alt = alt->next) {
      // An empty alternative makes the piece optional: it uses no text, leaves an open variable
      // open, and hides alternatives listed after it.
      if (!alt->text[0]) {
        found = true;
        break;
      }
      // The filter describes the whole text, so a pair it denies is absent from the remainder as
      // well.
      if (!filter.MayContain(alt)) continue;
      int occurrence = BotSubstringIndex(text + at, alt->text, 0);
      if (occurrence < 0 || (pending < 0 && occurrence != 0)) continue;
      if (pending >= 0) {
        match->variables[pending].length = int32_t(at + size_t(occurrence) - pendingStart);
        pending = -1;
      }
      at += size_t(occurrence) + strlen(alt->text);
      found = true;
    }
    // Variables written so far stay in the record, so callers have to go by the return value.
    if (!found) return 0;
  }
  // A variable at the end takes the remaining text, even if that is empty. Without one, the pieces
  // must have used the text up completely.
  if (pending >= 0) {
    match->variables[pending].length = int32_t(textLength - pendingStart);
    return 1;
  }
  return at == textLength;
}

}  // namespace

int BotMatchPiecesToText(const matchpiece_t *pieces, matchresult_t *match) {
  return MatchPieces(pieces, match, textFilter_t(match->text));
}

int BotMatchMessage(const char *text, void *record, int context) {
  if (!text || !record) return 0;
  auto *match = static_cast<matchresult_t *>(record);
  Orv_strncpyz(match->text, text, sizeof(match->text));
  // Trailing newlines are removed before matching, or a template ending in a string would not
  // reach the end of the text.
  for (size_t n = strlen(match->text); n > 0 && match->text[n - 1] == '\n'; --n) {
    match->text[n - 1] = '\0';
  }
  const textFilter_t filter(match->text);
  for (const matchtmpl_t *tmpl = botchat.templates; tmpl; tmpl = tmpl->next) {
    // One shared context bit is enough, and the first template in the list that matches wins.
    if (!(tmpl->context & BotChatContext(context))) continue;
    // Clears what a failed attempt on the previous template left behind.
    for (matchvariable_t &v : match->variables) v = {-1, {}, 0};
    if (MatchPieces(tmpl->pieces, match, filter)) {
      match->type = tmpl->type;
      match->subtype = tmpl->subtype;
      return 1;
    }
  }
  return 0;
}

// Records come from the module: nothing is trusted and nothing is read
// beyond the 256 bytes of text.
void BotCopyMatchVariable(const matchresult_t *match, int index, char *out, size_t size) {
  // The caller must ensure a size of at least 1 and an index in range, as BotMatchVariable does.
  out[0] = '\0';
  const matchvariable_t &v = match->variables[index];
  if (v.offset < 0 || v.length < 0) return;
  // Limits the length to what lies behind the offset: at offset 100 no more than 156 of the 256
  // bytes remain. The next line also stops at a terminator and at the size of the output buffer.
  size_t length = std::min(size_t(v.length), sizeof(match->text) - size_t(v.offset));
  length = strnlen(match->text + v.offset, std::min(length, size - 1));
  memcpy(out, match->text + v.offset, length);
  out[length] = '\0';
}

void BotMatchVariable(void *record, int index, void *out, int size) {
  if (size < 1 || !record || !out) return;
  char *buffer = static_cast<char *>(out);
  buffer[0] = '\0';
  // The unsigned conversion turns a negative index into a huge one, so one comparison rejects both
  // ends.
  if (uint32_t(index) >= uint32_t(MAX_MATCH_VARIABLES)) {
    botImport.Print(PRT_FATAL, "BotMatchVariable: variable out of range\n");
    return;
  }
  BotCopyMatchVariable(static_cast<const matchresult_t *>(record), index, buffer, size_t(size));
}

// ---- Synonyms ----

namespace {

// Replaces the word everywhere unless the filter shows it is absent; the
// filter follows the text's changes.
void ReplaceFiltered(char *text, textFilter_t *filter, const char *word, const char *with) {
  if (filter->MayContain(word) && ReplaceWholeWord(text, word, with)) filter->Build(text);
}

}  // namespace

void BotNormalizeSynonymsIn(char *text, uint64_t context) {
  textFilter_t filter(text);
  for (const syngroup_t *group = botchat.synonyms; group; group = group->next) {
    if (!(group->context & context)) continue;
    // The first entry is the form the others are turned into, so a group needs at least one entry.
    // Groups run in list order, and a later one sees the changes of an earlier one. The buffer
    // must hold MAX_MESSAGE_SIZE characters, as Splice may lengthen the text.
    for (const synentry_t *e = group->entries->next; e; e = e->next) {
      ReplaceFiltered(text, &filter, e->text, group->entries->text);
    }
  }
}

void BotNormalizeSynonyms(const char *text, int context) {
  if (text) BotNormalizeSynonymsIn(const_cast<char *>(text), BotChatContext(context));
}

namespace {

// The entry to put at this word, or none.
const synentry_t *WordReplacement(const char *word, uint64_t context, const char **with) {
  for (const syngroup_t *group = botchat.synonyms; group; group = group->next) {
    if (!(group->context & context)) continue;
    const synentry_t *first = group->entries;
    for (const synentry_t *e = first->next; e; e = e->next) {
      // The second test leaves the place alone when the wanted form already stands there. With the
      // entry "big" and the first form "big gun", the text "big gun" would otherwise become "big
      // gun gun".
      if (WordAt(word, e->text, false) && !WordAt(word, first->text, false)) {
        *with = first->text;
        return e;
      }
    }
  }
  return nullptr;
}

}  // namespace

// Makes one pass and at most one replacement at each blank-separated word. Inserted text is
// stepped over, so no other group can change it again.
void BotNormalizeSynonymsByWord(char *text, uint64_t context) {
  size_t at = 0;
  while (text[at]) {
    while (text[at] && (unsigned char)text[at] <= ' ') ++at;
    if (!text[at]) return;
    const char *with = nullptr;
    if (const synentry_t *e = WordReplacement(text + at, context, &with)) {
      Splice(text, at, strlen(e->text), with);
      // Splice may have cut the text, and the minimum keeps the position from passing its end.
      at = std::min(at + strlen(with), strlen(text));
    }
    while (text[at] && (unsigned char)text[at] > ' ') ++at;
  }
}

void BotPickWeightedSynonyms(char *text, uint64_t context) {
  textFilter_t filter(text);
  for (const syngroup_t *group = botchat.synonyms; group; group = group->next) {
    if (!(group->context & context)) continue;
    // One draw serves the whole group, so its words all become the same entry. With weights 1, 2
    // and 1 and a draw of 0.5, x is 2; the running sums 1 and 3 select the second entry.
    float x = BotChatRandom() * group->totalWeight;
    // Leaves the group's words as they are, which also covers a group whose total weight is zero.
    if (x == 0.0f) continue;
    const synentry_t *chosen = group->entries;
    float sum = 0;
    for (const synentry_t *e = group->entries; e; e = e->next) {
      chosen = e;  // a draw past every running sum takes the last entry
      sum += e->weight;
      if (sum > x) break;
    }
    for (const synentry_t *e = group->entries; e; e = e->next) {
      if (e != chosen) ReplaceFiltered(text, &filter, e->text, chosen->text);
    }
  }
}
