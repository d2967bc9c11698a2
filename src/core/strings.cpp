// Bounded copies and formatting, compares and search, in-place editing and
// colour codes.
#include "core/strings.h"

#include <cstdio>
#include <cstring>

#include "core/print.h"

namespace {

constexpr int kBigBuffer = 32000;

int FoldLower(int c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
int FoldUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// The order of NULL strings: before any string, equal to each other. Sets
// *result and returns true when either side is NULL.
bool CompareNulls(const char *s1, const char *s2, int *result) {
  if (s1 && s2) return false;
  *result = s1 ? 1 : (s2 ? -1 : 0);
  return true;
}

}  // namespace

void Orv_strncpyz(char *dest, const char *src, int size) {
  if (!dest) Com_Raise(ERROR_FATAL, "Orv_strncpyz: NULL dest");
  if (!src) Com_Raise(ERROR_FATAL, "Orv_strncpyz: NULL src");
  if (size < 1) Com_Raise(ERROR_FATAL, "Orv_strncpyz: destsize < 1");
  // strnlen stops after size - 1 bytes, so src needs no terminator within that range. With size 4,
  // "hello" gives n = 3 and dest becomes "hel".
  size_t n = strnlen(src, (size_t)size - 1);
  memmove(dest, src, n);
  dest[n] = 0;
}

void Orv_strcat(char *dest, int size, const char *src) {
  if (!dest) Com_Raise(ERROR_FATAL, "Orv_strncpyz: NULL dest");
  // strnlen: a destination without a terminator inside its size is never
  // read past its end.
  int len = size > 0 ? (int)strnlen(dest, (size_t)size) : 0;
  // A len equal to size means no terminator was found; a size below 1 gives len 0 and ends here
  // too. Otherwise size - len is at least 1, which Orv_strncpyz requires.
  if (len >= size) Com_Raise(ERROR_FATAL, "Orv_strcat: already overflowed");
  Orv_strncpyz(dest + len, src, size - len);
}

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
  if (!dest) Com_Raise(ERROR_FATAL, "Com_sprintf: NULL dest");
  if (size < 1) Com_Raise(ERROR_FATAL, "Com_sprintf: destsize < 1");
  static char scratch[kBigBuffer];
  va_list args;
  va_start(args, fmt);
  // Formatting goes to the scratch first, so dest may itself be one of the arguments.
  int len = vsnprintf(scratch, sizeof(scratch), fmt, args);
  va_end(args);
  if (len < 0) len = 0;
  if (len >= kBigBuffer) Com_Raise(ERROR_FATAL, "Com_sprintf: overflowed bigbuffer");
  int kept = len < size ? len : size - 1;
  memcpy(dest, scratch, (size_t)kept);
  dest[kept] = 0;
  // Printing may format again into the scratch, so the result is copied
  // out first.
  if (len >= size) Com_Print("^3Com_sprintf: overflow of %i in %i\n", len, size);
  return kept;
}

const char *Com_FormatTemp(const char *fmt, ...) {
  static char buffers[2][kBigBuffer];
  static int index;
  // The index flips between 0 and 1 on each call, so a result lasts until the second call after it
  // reuses its buffer.
  char *buf = buffers[index];
  index ^= 1;
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof(buffers[0]), fmt, args);
  va_end(args);
  return buf;
}

void Com_TruncateMiddle(char *dest, const char *src) {
  constexpr int kSize = 64;
  size_t len = src ? strlen(src) : 0;
  if (len <= (size_t)kSize) {
    Orv_strncpyz(dest, src, kSize);
    return;
  }
  // The pieces take 28 + 5 + 29 = 62 bytes, which puts the terminator at index 62 of the 64-byte
  // buffer.
  memcpy(dest, src, 28);
  memcpy(dest + 28, " ... ", 5);
  memcpy(dest + 33, src + len - 29, 29);
  dest[62] = 0;
}

int Orv_stricmp(const char *s1, const char *s2) {
  int result;
  if (CompareNulls(s1, s2, &result)) return result;
  for (;; s1++, s2++) {
    int c1 = FoldLower((unsigned char)*s1), c2 = FoldLower((unsigned char)*s2);
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) return 0;
  }
}

int Orv_stricmpn(const char *s1, const char *s2, int n) {
  int result;
  if (CompareNulls(s1, s2, &result)) return result;
  for (; n > 0; n--, s1++, s2++) {
    // Folding to upper case orders letters differently from Orv_stricmp against the characters
    // between 'Z' and 'a': "a" against "_" is -1 here (65 < 95) but 1 there (97 > 95).
    int c1 = FoldUpper((signed char)*s1), c2 = FoldUpper((signed char)*s2);
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) break;
  }
  return 0;
}

int Orv_strncmp(const char *s1, const char *s2, int n) {
  int result;
  if (CompareNulls(s1, s2, &result)) return result;
  for (; n > 0; n--, s1++, s2++) {
    // As signed values, bytes of 128 or more are negative and sort before ASCII, even before the
    // terminator.
    int c1 = (signed char)*s1, c2 = (signed char)*s2;
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) break;
  }
  return 0;
}

int Orv_streq(const char *s1, const char *s2) {
  // Two NULL pointers are equal; one NULL is unequal to a string, even an empty one.
  if (!s1 || !s2) return s1 == s2;
  return strcmp(s1, s2) == 0;
}

const char *Orv_stristr(const char *text, const char *sub) {
  if (!text || !sub) return nullptr;
  for (;; text++) {
    size_t i = 0;
    while (sub[i] && FoldLower((unsigned char)text[i]) == FoldLower((unsigned char)sub[i])) i++;
    if (!sub[i]) return text;
    if (!*text) return nullptr;
  }
}

char *Orv_stristr(char *text, const char *sub) {
  return const_cast<char *>(Orv_stristr(static_cast<const char *>(text), sub));
}

int Com_HasSuffix(const char *text, const char *suffix) {
  if (!text || !suffix) return 0;
  size_t len = strlen(text), slen = strlen(suffix);
  // Without this check the comparison could start before text. For "map.BSP" and ".bsp" it starts
  // at offset 7 - 4 = 3.
  if (slen > len) return 0;
  return Orv_stricmp(text + len - slen, suffix) == 0;
}

int Orv_CharCount(const char *text, char c) {
  int count = 0;
  for (; text && *text; text++) count += *text == c;
  return count;
}

char *Orv_strlwr(char *text) {
  for (char *p = text; *p; p++) *p = (char)FoldLower((unsigned char)*p);
  return text;
}

char *Orv_strupr(char *text) {
  for (char *p = text; *p; p++) *p = (char)FoldUpper((unsigned char)*p);
  return text;
}

char *Orv_stradd(char *dest, const char *src) {
  size_t len = strlen(src);
  memmove(dest, src, len + 1);
  return dest + len;
}

int Orv_ReplaceAll(const char *pattern, const char *replacement, char *text, int size) {
  size_t plen = strlen(pattern), rlen = strlen(replacement);
  if (!plen || size < 1) return 0;
  int count = 0;
  for (char *p = strstr(text, pattern); p; p = strstr(p, pattern)) {
    size_t tail = strlen(p + plen);
    // A longer replacement needs the present length, the growth and the terminator: turning "a-b"
    // into "a--b" takes 3 + 1 + 1 = 5 bytes. Shorter or equal ones do not lengthen the text.
    if (rlen > plen && strlen(text) + (rlen - plen) + 1 > (size_t)size) break;
    // The tail, with its terminator, moves first; writing a longer replacement first would
    // overwrite it.
    memmove(p + rlen, p + plen, tail + 1);
    memcpy(p, replacement, rlen);
    // Searching resumes after the inserted text, so a replacement that contains the pattern is not
    // replaced again.
    p += rlen;
    count++;
  }
  return count;
}

int Com_IsColorCode(const char *text) {
  if (!text || text[0] != '^') return 0;
  char c = text[1];
  // A doubled '^' is not a code, so in "^^1" the first '^' is plain text and the code starts at
  // the second.
  return c && c != '\n' && c != '\r' && c != '^';
}

char *Orv_StripColor(char *text) {
  char *out = text;
  for (const char *in = text; *in;) {
    if (Com_IsColorCode(in)) {
      in += 2;
      continue;
    }
    *out++ = *in++;
  }
  *out = 0;
  return text;
}

char *Orv_StripNonPrintable(char *text) {
  char *out = text;
  for (const char *in = text; *in;) {
    // Codes are tested first because both their bytes can be printable and would otherwise be
    // kept.
    if (Com_IsColorCode(in)) {
      in += 2;
      continue;
    }
    if (Orv_isprint((unsigned char)*in)) *out++ = *in;
    in++;
  }
  *out = 0;
  return text;
}

int Orv_VisibleLength(const char *text) {
  if (!text) return 0;
  int count = 0;
  while (*text) {
    if (Com_IsColorCode(text)) {
      text += 2;
    } else {
      // "^1ab^" counts 3: the code adds nothing, and a '^' at the end is an ordinary character.
      text++;
      count++;
    }
  }
  return count;
}

int Orv_isprint(int c) { return c >= 32 && c <= 126; }
int Orv_islower(int c) { return c >= 'a' && c <= 'z'; }
int Orv_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int Orv_isalpha(int c) { return Orv_islower(c) || Orv_isupper(c); }
