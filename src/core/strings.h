// Bounded text helpers. Misuse (a NULL pointer, a size below 1, a full
// destination) is a fatal error; formatting that does not fit is cut with a
// warning.
#pragma once

#include <cstdarg>

#include "core/types.h"

// Copies at most size - 1 characters of src into dest and always terminates.
void Orv_strncpyz(char *dest, const char *src, int size);
// Appends src to the text in dest, a buffer of size bytes, bounded.
void Orv_strcat(char *dest, int size, const char *src);
// Case-insensitive compares (ASCII letters only); 0 when equal.
int Orv_stricmp(const char *s1, const char *s2);
int Orv_stricmpn(const char *s1, const char *s2, int n);
// Formats into dest of size bytes; returns the length written. Output that
// does not fit is cut and a warning is printed.
int Com_sprintf(char *dest, int size, const char *fmt, ...) XORM_PRINTF(3, 4);
// Formats into one of two alternating static buffers, valid until the call
// after next.
const char *Com_FormatTemp(const char *fmt, ...) XORM_PRINTF(1, 2);
