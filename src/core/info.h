// Info strings: "\key\value" pairs, 1024 characters (8192 in the big form).
#pragma once

#include "core/types.h"

// The value of key, or "" (one of two alternating buffers).
const char *Info_ValueForKey(const char *info, const char *key);
// Sets or replaces a pair in info (a buffer of size bytes); 1 on success,
// 0 when refused.
int Info_SetValueForKey(char *info, int size, const char *key, const char *value);
// Removes a key; the number of characters removed.
int Info_DeleteKey(char *info, const char *key);
// Copies the next pair; the position after its value.
const char *Info_TakePair(const char *cursor, char *key, char *value);
int Info_ValidateKey(const char *text);
int Info_ValidateValue(const char *text);
