// Bounded text helpers, compares, colour codes, file-name pieces, field
// splitting, the name hash, byte order and CRC-32. Misuse of a bounded copy
// (a NULL pointer, a size below 1, a full destination) is a fatal error;
// formatting that does not fit is cut with a warning. Main thread only: the
// static buffers are process-wide.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "core/types.h"

// --- Bounded copies and formatting ---
// Copies at most size - 1 characters of src into dest and always
// terminates (no padding). Fatal for a NULL dest or src or a size below 1.
void Orv_strncpyz(char *dest, const char *src, int size);
// Appends src to the text in dest, a buffer of size bytes, cutting what does
// not fit. Fatal when dest holds no terminator within size bytes.
void Orv_strcat(char *dest, int size, const char *src);
// Formats into dest of size bytes; returns the number of characters kept.
// Text of size characters or more is cut to size - 1 with the warning
// "^3Com_sprintf: overflow of %i in %i\n". Fatal for a NULL dest, a size
// below 1 or text of 32000 characters or more.
int Com_sprintf(char *dest, int size, const char *fmt, ...) XORM_PRINTF(3, 4);
// Formats into the next of two alternating static 32000-byte buffers, so
// two consecutive results can be used together; longer text is cut.
const char *Com_FormatTemp(const char *fmt, ...) XORM_PRINTF(1, 2);
// Copies src into dest (64 bytes); a text above 64 characters becomes its
// first 28 characters, " ... " and its last 29.
void Com_TruncateMiddle(char *dest, const char *src);

// --- Comparison and search (NULL sorts first and equals NULL) ---
// -1, 0 or 1 by the first differing byte, unsigned, after A-Z -> a-z.
int Orv_stricmp(const char *s1, const char *s2);
// As Orv_stricmp over at most n characters, signed bytes, a-z -> A-Z.
int Orv_stricmpn(const char *s1, const char *s2, int n);
// Case-sensitive over at most n characters, signed bytes; -1, 0 or 1.
int Orv_strncmp(const char *s1, const char *s2, int n);
// 1 when equal, else 0.
int Orv_streq(const char *s1, const char *s2);
// First occurrence of sub in text ignoring letter case, or NULL; an empty
// sub matches at the start.
const char *Orv_stristr(const char *text, const char *sub);
char *Orv_stristr(char *text, const char *sub);
// 1 when text ends with suffix ignoring case.
int Com_HasSuffix(const char *text, const char *suffix);
int Orv_CharCount(const char *text, char c);

// --- In-place editing ---
char *Orv_strlwr(char *text);
char *Orv_strupr(char *text);
// Copies src with its terminator to dest; returns the terminator's position.
char *Orv_stradd(char *dest, const char *src);
// Replaces every occurrence of pattern in text (a buffer of size bytes);
// stops at the first longer replacement that would not fit. Returns the
// number of replacements (0 for an empty pattern).
int Orv_ReplaceAll(const char *pattern, const char *replacement, char *text, int size);

// --- Colour codes: '^' and any character but NUL, '\n', '\r' and '^' ---
// 1 when text starts with a colour code.
int Com_IsColorCode(const char *text);
char *Orv_StripColor(char *text);
// Removes colour codes and every byte outside 32..126.
char *Orv_StripNonPrintable(char *text);
// Visible characters (colour codes count nothing); 0 for NULL.
int Orv_VisibleLength(const char *text);

// --- File names and fields ---
// The part after the last '/' (a pointer into path).
const char *Com_FileNameOfPath(const char *path);
// The text after the last '.' that follows the last '/', else "".
const char *Com_ExtensionOf(const char *name);
// Copies name without its extension into out (size bytes, cut); in and out
// may be the same buffer.
void Com_DropExtension(const char *in, char *out, int size);
// 1 when name has a '.' after its last '/', else 0.
int Com_HasExtension(const char *name);
// Appends extension (with its dot) unless the name already has one.
void Com_AddMissingExtension(char *path, int size, const char *extension);
// Splits text in place at separator into at most max fields; a printable
// separator (32 or above) also skips white space before each field. Unused
// entries point at an empty string. Returns the number of fields.
int Com_SplitFields(char *text, char **fields, int max, char separator);
// First position whose character is not in set (NULL for NULL text).
const char *Com_SkipChars(const char *text, const char *set);
// Position after the n-th run of delimiters; text itself when there are
// fewer runs or n <= 0.
const char *Com_SkipFields(const char *text, int n, const char *delimiters);

// --- Character classes and numbers ---
int Orv_isprint(int c);  // 32..126
int Orv_islower(int c);
int Orv_isupper(int c);
int Orv_isalpha(int c);
// 1 when text is non-empty and strtod reads all of it.
int Orv_IsNumeric(const char *text);
// A decimal number read as atoi reads it (leading blanks, a sign, digits),
// saturated at the int range instead of overflowing; 0 without digits.
int Com_ParseInt(const char *text);
// 1 when f equals its truncation to a 32-bit int.
int Orv_IsIntegral(float f);

// --- Hashing and checksums ---
// Table index of a name for a power-of-two size: case, '\\' versus '/' and
// what follows the first '.' do not change it.
int Com_HashName(const char *name, int size);
// CRC-32 (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement).
uint32_t CRC32_Block(const void *data, int length);

// --- Byte order (the host is little-endian) ---
int16_t Swap16(int16_t value);
int32_t Swap32(int32_t value);
int64_t Swap64(int64_t value);
float SwapFloat(float value);
// Copy 2 or 4 bytes from src to dest in reverse order.
void CopySwap16(void *dest, const void *src);
void CopySwap32(void *dest, const void *src);
// Data already in host order.
inline int16_t NoSwap16(int16_t value) { return value; }
inline int32_t NoSwap32(int32_t value) { return value; }
inline int64_t NoSwap64(int64_t value) { return value; }
inline float NoSwapFloat(float value) { return value; }
