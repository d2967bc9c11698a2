// Info strings (first form).
#include "core/info.h"

#include <cstring>

#include "core/print.h"
#include "core/strings.h"

const char *Info_TakePair(const char *cursor, char *key, char *value) {
  if (*cursor == '\\') cursor++;
  while (*cursor && *cursor != '\\') *key++ = *cursor++;
  *key = 0;
  if (*cursor == '\\') cursor++;
  while (*cursor && *cursor != '\\') *value++ = *cursor++;
  *value = 0;
  return cursor;
}

const char *Info_ValueForKey(const char *info, const char *key) {
  static char values[2][BIG_INFO_STRING];
  static int index;
  char *out = values[index++ & 1];
  out[0] = 0;
  if (!info || !key || !*key) return out;
  char k[BIG_INFO_STRING], v[BIG_INFO_STRING];
  while (*info) {
    info = Info_TakePair(info, k, v);
    if (!Orv_stricmp(k, key)) {
      Orv_strncpyz(out, v, BIG_INFO_STRING);
      return out;
    }
  }
  return out;
}

int Info_DeleteKey(char *info, const char *key) {
  char k[BIG_INFO_STRING], v[BIG_INFO_STRING];
  for (char *start = info; *start;) {
    const char *next = Info_TakePair(start, k, v);
    if (!Orv_stricmp(k, key)) {
      int removed = (int)(next - start);
      memmove(start, next, strlen(next) + 1);
      return removed;
    }
    start = (char *)next;
  }
  return 0;
}

int Info_ValidateKey(const char *text) { return !strpbrk(text, "\\\";"); }
int Info_ValidateValue(const char *text) { return !strpbrk(text, "\";"); }

int Info_SetValueForKey(char *info, int size, const char *key, const char *value) {
  if (!Info_ValidateKey(key) || !Info_ValidateValue(value) || strchr(value, '\\')) return 0;
  Info_DeleteKey(info, key);
  if (!*value) return 1;
  size_t needed = strlen(info) + strlen(key) + strlen(value) + 2;
  if (needed >= (size_t)size) {
    Com_Print("Info string length exceeded\n");
    return 0;
  }
  Orv_strcat(info, size, Com_FormatTemp("\\%s\\%s", key, value));
  return 1;
}
