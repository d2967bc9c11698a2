// The input line that the consoles edit, tab completion over it, and the
// console history both consoles share.
//
// Completion works on one line at a time through one process-wide state
// (the line, the word being completed, the match count and the common
// prefix): a counting pass over the candidates shortens the prefix, then a
// printing pass lists them when more than one matched. It never raises;
// lines too long for a change stay as they are. Main thread only.
#pragma once

#include <cstddef>

#include "core/types.h"

inline constexpr int MAX_EDIT_LINE = 512;

struct field_t {
  int cursor;                  // insertion position in buffer
  int scroll;                  // first visible character
  int widthInChars;            // visible width, set by the owner
  char buffer[MAX_EDIT_LINE];  // at most 511 characters and a terminator
};
static_assert(sizeof(field_t) == 524);
static_assert(offsetof(field_t, cursor) == 0);
static_assert(offsetof(field_t, scroll) == 4);
static_assert(offsetof(field_t, widthInChars) == 8);
static_assert(offsetof(field_t, buffer) == 12);

// Empties the whole buffer and zeroes cursor and scroll; widthInChars stays.
void Field_Reset(field_t *field);
// Completes the field's line over command and variable names.
void Field_TabComplete(field_t *field);
// Completes the last command of text into the completion line: names for
// the first word, else the command's own completion callback; a second
// completion after a complete variable name appends its value.
void Field_CompleteLine(const char *text, int doCommands, int doCvars);
// Completes the word being completed as a key name.
void Field_CompleteKeyName();
// Appends a key's binding to the completion line (quoted when it holds ';').
void Field_CompleteKeyBinding(int key);
// Completes the word as a file name of directory with extension (listing
// flags as the filesystem's listings take them), optionally without it.
void Field_CompleteFileName(const char *directory, const char *extension, int stripExtension,
                            int flags);
// Completes the word as a player model ("model" or "model/skin").
void Field_CompletePlayerModel();
// The model name a listed "models/players" file gives: "" for names shorter
// than 5 or longer than 68 characters, the model alone for a default skin,
// else "model/skin". Written into out (MAX_EDIT_LINE bytes).
void Field_ModelNameOfFile(const char *listed, char *out);

// The two passes' callbacks.
void Field_AccumulateMatch(const char *candidate);
void Field_PrintMatch(const char *candidate);
void Field_PrintCvarMatch(const char *name);
// Puts the common prefix in place of the word; true when no listing is
// needed (no match or exactly one).
bool Field_ApplyCompletion();
// Candidates that matched in the latest counting pass.
int Field_CompletionMatches();
// Tests only: forgets the completion state.
void Field_ResetCompletion();

// The first case-insensitive occurrence of sub in text, or NULL; NULL for a
// NULL sub or an empty text, and an empty sub never matches.
const char *Com_FindSubstring(const char *text, const char *sub);

// ---- Console history: 32 lines, kept in "ov3history" ----

inline constexpr int COMMAND_HISTORY = 32;

// Adds the field's line unless it is empty, repeats the newest line, or sets
// or sends a password; rewrites the history file.
void Con_StoreHistoryLine(const field_t *field);
// Copies the previous line into field; 1 when the position moved, else 0.
int Con_HistoryOlder(field_t *field);
// Copies the next line, or clears the field past the newest line; 1 when the
// field changed from a history line, 0 when already past the newest.
int Con_HistoryNewer(field_t *field);
// Loads the ring from the history file.
void Con_ReadHistoryFile();
// Forgets the loaded history, so the next use reads the file again.
void Con_ClearHistory();
// Whether storing the line would keep a secret in the clear: it sets a
// variable whose name holds "password" or runs the remote-console command.
bool Con_LineHoldsSecret(const char *line);
