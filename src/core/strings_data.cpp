// File-name pieces, field splitting, numbers, the name hash, CRC-32 and
// byte order.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/mathlib.h"
#include "core/strings.h"

namespace {

// The last '.' of name when it follows the last '/', else NULL.
const char *ExtensionDot(const char *name) {
  const char *dot = strrchr(name, '.');
  const char *slash = strrchr(name, '/');
  // "maps.v1/base" has no extension, since its dot lies before the slash.
  return (dot && (!slash || dot > slash)) ? dot : nullptr;
}

// Bytes 1..32 and 128..255 count as white space between fields.
char *SkipWhite(char *p) {
  while (*p && ((unsigned char)*p <= 32 || (unsigned char)*p >= 128)) p++;
  return p;
}

char *FieldEnd(char *p, char separator) {
  while (*p && *p != separator) p++;
  return p;
}

// A-Z folded to a-z, the backslash to '/'; other bytes unchanged.
constexpr unsigned char HashFold(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return (unsigned char)(c + ('a' - 'A'));
  return c == '\\' ? '/' : c;
}

struct CrcTable {
  uint32_t entry[256];
};

constexpr CrcTable BuildCrcTable() {
  CrcTable table{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    // Eight shift steps per byte value. For i = 128 seven plain shifts bring c to 1, and the
    // eighth leaves entry 128 as 0xEDB88320.
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table.entry[i] = c;
  }
  return table;
}

constexpr CrcTable kCrcTable = BuildCrcTable();

}  // namespace

const char *Com_FileNameOfPath(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *Com_ExtensionOf(const char *name) {
  static const char empty[1] = "";
  const char *dot = ExtensionDot(name);
  return dot ? dot + 1 : empty;
}

void Com_DropExtension(const char *in, char *out, int size) {
  if (!in || !out || size < 1) {
    Orv_strncpyz(out, in, size);  // raises the misuse error
    return;
  }
  const char *dot = ExtensionDot(in);
  size_t len = dot ? (size_t)(dot - in) : strlen(in);
  // Keeps room for the terminator: "model.md3" with size 5 has len 5, cut to 4, giving "mode".
  if (len > (size_t)size - 1) len = (size_t)size - 1;
  if (in == out) {
    out[len] = 0;
    return;
  }
  Orv_strncpyz(out, in, (int)len + 1);
}

int Com_HasExtension(const char *name) { return ExtensionDot(name) != nullptr; }

void Com_AddMissingExtension(char *path, int size, const char *extension) {
  if (Com_HasExtension(path)) return;
  Orv_strcat(path, size, extension);
}

// Cuts by writing terminators into text, so the fields point into it and last as long as it does.
// "a, b," split at ',' with max 4 gives "a" and "b", returns 2 and leaves two entries at the final
// empty string.
int Com_SplitFields(char *text, char **fields, int max, char separator) {
  if (max < 1) return 0;
  // A control separator such as a tab is itself white space to SkipWhite; skipping would swallow
  // neighbouring separators and lose empty fields.
  bool printable = (unsigned char)separator >= 32;
  char *p = printable ? SkipWhite(text) : text;
  fields[0] = p;
  int count = 1;
  while (count < max) {
    p = FieldEnd(p, separator);
    if (!*p) {
      if (!*fields[count - 1]) count--;  // an empty last field is not counted
      break;
    }
    *p++ = 0;
    if (printable) p = SkipWhite(p);
    fields[count++] = p;
  }
  // The last field ends at its next separator; the rest is ignored.
  char *end = FieldEnd(p, separator);
  *end = 0;
  for (int i = count; i < max; i++) fields[i] = end;
  return count;
}

const char *Com_SkipChars(const char *text, const char *set) {
  if (!text) return nullptr;
  while (*text && strchr(set, *text)) text++;
  return text;
}

const char *Com_SkipFields(const char *text, int n, const char *delimiters) {
  if (!text || n <= 0) return text;
  int runs = 0;
  for (const char *p = text; *p;) {
    if (!strchr(delimiters, *p)) {
      p++;
      continue;
    }
    while (*p && strchr(delimiters, *p)) p++;
    // A run counts once whatever its length: for "a  b c" with n = 2 and a space delimiter the
    // result is "c".
    if (++runs == n) return p;
  }
  return text;
}

int Orv_IsNumeric(const char *text) {
  if (!text || !*text) return 0;
  char *end;
  strtod(text, &end);
  return end != text && *end == 0;
}

int Com_ParseInt(const char *text) {
  // strtoll saturates at the long long range by itself, so the clamps below also hold for longer
  // digit strings.
  long long value = strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return int(value);
}

// A double holds every 32-bit integer exactly; in float, 2147483647 would round to 2147483648 and
// could match an f of that value.
int Orv_IsIntegral(float f) { return (double)Float_TruncToInt(f) == (double)f; }

int Com_HashName(const char *name, int size) {
  uint64_t h = 0;
  for (const char *p = name; *p && *p != '.'; p++) h = h * 101 + HashFold((unsigned char)*p);
  // The shifts fold higher bits into the low ones the mask keeps. "A.cfg" hashes as "a": h = 97,
  // and size 64 gives 97 & 63 = 33.
  uint32_t mixed = (uint32_t)(h ^ (h >> 10) ^ (h >> 20));
  return (int)(mixed & (uint32_t)(size - 1));
}

uint32_t CRC32_Block(const void *data, int length) {
  const unsigned char *bytes = static_cast<const unsigned char *>(data);
  uint32_t crc = 0xFFFFFFFFu;
  // A length of 0 or less skips the loop, and the final complement then yields 0.
  for (int i = 0; i < length; i++) crc = kCrcTable.entry[(crc ^ bytes[i]) & 0xff] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

int16_t Swap16(int16_t value) {
  uint16_t u = (uint16_t)value;
  return (int16_t)(uint16_t)((u >> 8) | (u << 8));
}

int32_t Swap32(int32_t value) { return (int32_t)__builtin_bswap32((uint32_t)value); }
int64_t Swap64(int64_t value) { return (int64_t)__builtin_bswap64((uint64_t)value); }

float SwapFloat(float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  bits = __builtin_bswap32(bits);
  memcpy(&value, &bits, sizeof(value));
  return value;
}

void CopySwap16(void *dest, const void *src) {
  const unsigned char *s = static_cast<const unsigned char *>(src);
  // Both bytes are read before the write, so dest may equal src, and neither pointer needs
  // alignment.
  unsigned char swapped[2] = {s[1], s[0]};
  memcpy(dest, swapped, 2);
}

void CopySwap32(void *dest, const void *src) {
  const unsigned char *s = static_cast<const unsigned char *>(src);
  unsigned char swapped[4] = {s[3], s[2], s[1], s[0]};
  memcpy(dest, swapped, 4);
}
