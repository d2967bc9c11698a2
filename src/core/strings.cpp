// Bounded text helpers.
#include "core/strings.h"

#include <cstdio>
#include <cstring>

#include "core/print.h"

void Orv_strncpyz(char *dest, const char *src, int size) {
  if (!dest) Com_Raise(ERROR_FATAL, "Orv_strncpyz: NULL dest");
  if (!src) Com_Raise(ERROR_FATAL, "Orv_strncpyz: NULL src");
  if (size < 1) Com_Raise(ERROR_FATAL, "Orv_strncpyz: size < 1");
  size_t n = strnlen(src, (size_t)size - 1);
  memcpy(dest, src, n);
  dest[n] = 0;
}

void Orv_strcat(char *dest, int size, const char *src) {
  int len = (int)strlen(dest);
  if (len >= size) Com_Raise(ERROR_FATAL, "Orv_strcat: already overflowed");
  Orv_strncpyz(dest + len, src, size - len);
}

int Orv_stricmpn(const char *s1, const char *s2, int n) {
  if (!s1) return s2 ? -1 : 0;
  if (!s2) return 1;
  for (; n > 0; n--, s1++, s2++) {
    int c1 = (signed char)*s1, c2 = (signed char)*s2;
    if (c1 >= 'a' && c1 <= 'z') c1 -= 'a' - 'A';
    if (c2 >= 'a' && c2 <= 'z') c2 -= 'a' - 'A';
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) break;
  }
  return 0;
}

int Orv_stricmp(const char *s1, const char *s2) {
  for (;; s1++, s2++) {
    int c1 = (unsigned char)*s1, c2 = (unsigned char)*s2;
    if (c1 >= 'A' && c1 <= 'Z') c1 += 'a' - 'A';
    if (c2 >= 'A' && c2 <= 'Z') c2 += 'a' - 'A';
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) return 0;
  }
}

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
  if (!dest) Com_Raise(ERROR_FATAL, "Com_sprintf: NULL dest");
  static char scratch[32000];
  va_list args;
  va_start(args, fmt);
  int len = vsnprintf(scratch, sizeof(scratch), fmt, args);
  va_end(args);
  if (len < 0) len = 0;
  if (len >= size) {
    Com_Print("^3Com_sprintf: overflow of %i in %i\n", len, size);
    len = size - 1;
  }
  if (len >= (int)sizeof(scratch)) len = (int)sizeof(scratch) - 1;
  memcpy(dest, scratch, (size_t)len);
  dest[len] = 0;
  return len;
}

const char *Com_FormatTemp(const char *fmt, ...) {
  static char buffers[2][32000];
  static int index;
  char *buf = buffers[index++ & 1];
  va_list args;
  va_start(args, fmt);
  vsnprintf(buf, sizeof(buffers[0]), fmt, args);
  va_end(args);
  return buf;
}
