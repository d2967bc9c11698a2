// Info strings: "\key\value\key\value" text (1024 characters, 8192 in the
// big form). Keys and values hold no backslash; those set here hold no double
// quote and no ';' either. A leading backslash is optional for readers. Keys
// compare ignoring case; the first matching pair wins. Main thread only.
#pragma once

#include "core/types.h"

// The value of key in one of two static buffers used alternately (so two
// results can be used together), or "" when info or key is NULL, key is
// empty or no pair matches. A value of 8192 characters or more is the drop
// error "Info_ValueForKey: oversize infostring".
const char *Info_ValueForKey(const char *info, const char *key);
// Sets key to value in info, a buffer of size bytes; the pair moves to the
// end. A NULL value removes the key, an empty one too. 1 on success; 0 when
// refused with a printed warning (info already longer than size allows, a
// bad key or value, or no room — in that last case the old pair is gone).
int Info_SetValueForKey(char *info, int size, const char *key, const char *value);
// Removes the first pair whose key matches; the number of characters removed
// (0 when absent).
int Info_DeleteKey(char *info, const char *key);
// Copies the next key and value out of cursor (one leading backslash is
// skipped); returns the position after the value. key and value must each
// hold the longest key and value of the string.
const char *Info_TakePair(const char *cursor, char *key, char *value);
// Prints each pair as "%-20s %s" (key, value), "MISSING VALUE" for an empty
// value.
void Info_Dump(const char *info);
// Splits info once into a static copy (at most 1023 characters; a longer
// string splits into no pairs) for repeated Info_LookupSplitKey calls; the
// number of pairs.
int Info_SplitPairs(const char *info);
// The value of the first split key equal to key ignoring case, or "" (also
// for a NULL key); valid until the next Info_SplitPairs.
const char *Info_LookupSplitKey(const char *key);
// 1 when text holds no double quote, ';' or backslash (keys) / no double
// quote or ';' (values); 0 otherwise or for NULL.
int Info_ValidateKey(const char *text);
int Info_ValidateValue(const char *text);
