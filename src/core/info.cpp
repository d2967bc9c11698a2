// Info strings: lookup, set, remove and the split form.
#include "core/info.h"

#include <cstring>

#include "core/print.h"
#include "core/strings.h"

namespace {

// Reads and edits backslash-separated key and value text by scanning it from the start, with no
// index. Info_ValueForKey copies its result into shared static storage, while Info_DeleteKey and
// Info_SetValueForKey change the caller's buffer in place. For repeated lookups Info_SplitPairs
// cuts a static copy into terminated strings, which Info_LookupSplitKey then searches, so the
// split has to come first.
constexpr int kSplitSize = MAX_STRING_CHARS;
constexpr int kMaxSplitPairs = kSplitSize / 2;

struct InfoState {
  char values[2][BIG_INFO_STRING];
  int nextValue;
  char split[kSplitSize];
  const char *keys[kMaxSplitPairs];
  const char *splitValues[kMaxSplitPairs];
  int pairCount;
};

InfoState info;

bool KeyMatches(const char *text, size_t length, const char *key) {
  // The key in text is not terminated, and comparing lengths first stops a prefix from matching:
  // "name" does not find "names".
  return strlen(key) == length && !Orv_stricmpn(text, key, (int)length);
}

size_t SpanToBackslash(const char *s) {
  const char *end = strchr(s, '\\');
  return end ? (size_t)(end - s) : strlen(s);
}

}  // namespace

const char *Info_ValueForKey(const char *text, const char *key) {
  if (!text || !key || !*key) return "";
  const char *s = text;
  if (*s == '\\') s++;
  while (*s) {
    size_t keyLength = SpanToBackslash(s);
    const char *k = s;
    s += keyLength;
    if (!*s) return "";  // a key without a value ends the search
    s++;
    size_t valueLength = SpanToBackslash(s);
    if (KeyMatches(k, keyLength, key)) {
      if (valueLength >= (size_t)BIG_INFO_STRING) {
        Com_Raise(ERROR_DROP, "Info_ValueForKey: oversize infostring");
      }
      // Bit 0 of the counter picks the buffer, so a third result overwrites the first.
      char *out = info.values[info.nextValue++ & 1];
      memcpy(out, s, valueLength);
      out[valueLength] = 0;
      return out;
    }
    s += valueLength;
    if (*s) s++;
  }
  return "";
}

int Info_DeleteKey(char *text, const char *key) {
  if (!text || !key) return 0;
  for (char *s = text; *s;) {
    // start includes the leading backslash, so the whole pair goes: deleting a from \a\1\b\2
    // removes 4 characters and leaves \b\2.
    char *start = s;
    if (*s == '\\') s++;
    size_t keyLength = SpanToBackslash(s);
    const char *k = s;
    s += keyLength;
    if (*s) s++;
    s += SpanToBackslash(s);
    if (KeyMatches(k, keyLength, key)) {
      memmove(start, s, strlen(s) + 1);
      return (int)(s - start);
    }
  }
  return 0;
}

const char *Info_TakePair(const char *cursor, char *key, char *value) {
  if (*cursor == '\\') cursor++;
  while (*cursor && *cursor != '\\') *key++ = *cursor++;
  *key = 0;
  if (*cursor == '\\') cursor++;
  while (*cursor && *cursor != '\\') *value++ = *cursor++;
  *value = 0;
  return cursor;
}

int Info_SetValueForKey(char *text, int size, const char *key, const char *value) {
  if (strlen(text) >= (size_t)size) {
    Com_Print("^3Info_SetValueForKey(%s): oversize infostring\n", key ? key : "");
    return 0;
  }
  if (!key || !*key || !Info_ValidateKey(key)) {
    Com_Print("^3Invalid key name: '%s'\n", key ? key : "");
    return 0;
  }
  if (!value) {
    Info_DeleteKey(text, key);
    return 1;
  }
  if (strpbrk(value, "\\\";")) {
    Com_Print("^3Invalid value name: '%s'\n", value);
    return 0;
  }
  // Deleting before the length check lets the old pair's space count towards the new one.
  Info_DeleteKey(text, key);
  if (!*value) return 1;
  char pair[BIG_INFO_STRING + 2];
  Com_sprintf(pair, sizeof(pair), "\\%s\\%s", key, value);
  size_t length = strlen(text);
  // The terminator needs a byte too: with size 16 and length 10, a pair of 5 characters fits and
  // one of 6 is refused.
  if (length + strlen(pair) >= (size_t)size) {
    Com_Print("^3Info string length exceeded for key '%s'\n", key);
    return 0;
  }
  memcpy(text + length, pair, strlen(pair) + 1);
  return 1;
}

int Info_SplitPairs(const char *text) {
  info.pairCount = 0;
  info.split[0] = 0;
  if (!text || strlen(text) >= (size_t)kSplitSize) return 0;
  memcpy(info.split, text, strlen(text) + 1);
  char *s = info.split;
  // A run of backslashes before a key is skipped whole here, while Info_ValueForKey skips one and
  // then reads an empty key.
  while (info.pairCount < kMaxSplitPairs) {
    while (*s == '\\') s++;
    if (!*s) break;
    info.keys[info.pairCount] = s;
    s += SpanToBackslash(s);
    // The separator becomes the key's terminator. A last key without a value gets an empty string,
    // since s then stays on the final terminator.
    if (*s) *s++ = 0;
    info.splitValues[info.pairCount++] = s;
    s += SpanToBackslash(s);
    if (*s) *s++ = 0;
  }
  return info.pairCount;
}

const char *Info_LookupSplitKey(const char *key) {
  if (!key) return "";
  for (int i = 0; i < info.pairCount; i++) {
    if (!Orv_stricmp(info.keys[i], key)) return info.splitValues[i];
  }
  return "";
}

int Info_ValidateKey(const char *text) { return text && !strpbrk(text, "\\\";"); }
int Info_ValidateValue(const char *text) { return text && !strpbrk(text, "\";"); }
