// Name filters of the command, variable and file listings.
#include <cstring>
#include <initializer_list>

#include "core/cmd.h"
#include "core/strings.h"

namespace {

// Matches names against patterns in one pass from left to right, ignoring ASCII case. A '*' jumps
// to the first place where the literal text after it occurs, and matching goes on from there
// without coming back. Com_MatchPattern also knows sets in brackets and is content when the
// pattern is used up, so "sv_" accepts "sv_fps"; Com_MatchWildcard treats '[' as plain text and
// needs the name used up too.
constexpr int kWildcardLiteral = 1023;  // longest literal a wildcard '*' looks for
constexpr int kPathCopy = 64;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; }

// The first case-insensitive occurrence of text[0..length) in name, or NULL.
const char *FindFolded(const char *name, const char *text, size_t length) {
  for (; *name; name++) {
    size_t i = 0;
    while (i < length && name[i] && Fold(name[i]) == Fold(text[i])) i++;
    if (i == length) return name;
  }
  return nullptr;
}

size_t LiteralLength(const char *pattern) { return strcspn(pattern, "*?"); }

// Reads the set that starts after '[' at *pattern and tests c against it;
// *pattern ends after the closing ']'. -1 when the pattern ends inside it.
int MatchSet(const char **pattern, char c) {
  const char *p = *pattern;
  bool found = false;
  c = Fold(c);
  for (;;) {
    // Reading goes on after a hit, because the caller needs the position behind the closing ']'.
    if (!*p) return -1;
    if (*p == ']') {
      if (p[1] != ']') break;
      found |= c == ']';  // "]]" stands for one ']'
      p += 2;
      continue;
    }
    // A '-' just before the closing ']' is a plain member: "a-c]" is a range, while "a-]" holds
    // 'a' and '-'.
    if (p[1] == '-' && p[2] && p[2] != ']') {
      found |= c >= Fold(p[0]) && c <= Fold(p[2]);
      p += 3;
      continue;
    }
    found |= c == Fold(*p);
    p++;
  }
  *pattern = p + 1;
  return found ? 1 : 0;
}

}  // namespace

int Com_HasPatterns(const char *text) { return strchr(text, '*') || strchr(text, '?'); }

int Com_MatchPattern(const char *pattern, const char *name) {
  while (*pattern) {
    char c = *pattern;
    if (c == '*') {
      pattern++;
      size_t length = LiteralLength(pattern);
      if (!length) continue;
      const char *found = FindFolded(name, pattern, length);
      if (!found) return 0;
      name = found + length;
      pattern += length;
    } else if (c == '?') {
      if (!*name) return 0;
      name++;
      pattern++;
    } else if (c == '[') {
      // A doubled '[' opens one set, just as a single one does.
      pattern += pattern[1] == '[' ? 2 : 1;
      int inSet = MatchSet(&pattern, *name);
      if (inSet <= 0 || !*name) return 0;
      name++;
    } else {
      // Also fails at the end of the name, since c is never the terminator here.
      if (Fold(c) != Fold(*name)) return 0;
      name++;
      pattern++;
    }
  }
  return 1;
}

int Com_MatchWildcard(const char *pattern, const char *name) {
  while (*pattern) {
    char c = *pattern;
    if (c == '*') {
      pattern++;
      // A last '*' takes the rest of the name, which the final test would otherwise reject.
      if (!*pattern) return 1;
      size_t length = LiteralLength(pattern);
      // The characters beyond the limit stay in the pattern and are compared one by one by the
      // loop.
      if (length > kWildcardLiteral) length = kWildcardLiteral;
      if (!length) continue;
      const char *found = FindFolded(name, pattern, length);
      if (!found) return 0;
      name = found + length;
      pattern += length;
    } else if (c == '?') {
      if (!*name) return 0;
      name++;
      pattern++;
    } else {
      if (!*name || Fold(c) != Fold(*name)) return 0;
      name++;
      pattern++;
    }
  }
  return !*name;
}

int Com_MatchPathPattern(const char *pattern, const char *name) {
  char p[kPathCopy], n[kPathCopy];
  // Works on copies because the separators are rewritten; both texts are cut to 63 characters, so
  // differences beyond that go unseen.
  Orv_strncpyz(p, pattern, sizeof(p));
  Orv_strncpyz(n, name, sizeof(n));
  for (char *s : {p, n}) {
    for (; *s; s++) {
      if (*s == ':' || *s == '\\') *s = '/';
    }
  }
  return Com_MatchPattern(p, n);
}
