// The console history shared by the client console and the terminal console,
// and its file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/field.h"
#include "core/parse.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

namespace {

constexpr const char *kHistoryFile = "ov3history";
constexpr int kFileLimit = 16800;  // the whole file stays below this
constexpr int kLineLimit = MAX_EDIT_LINE - 1;

struct History {
  field_t ring[COMMAND_HISTORY];
  int count;     // lines added since loading (after loading: lines read)
  int position;  // the line being browsed; count for a fresh line
  bool loaded;
};

History history;
char fileText[kFileLimit];

field_t &Slot(int line) { return history.ring[line & (COMMAND_HISTORY - 1)]; }

void EnsureLoaded() {
  if (!history.loaded) Con_ReadHistoryFile();
}

bool SameLine(const field_t &a, const field_t &b) {
  return a.cursor == b.cursor && a.scroll == b.scroll && !strcmp(a.buffer, b.buffer);
}

// The file text, newest first; entries that would pass the limit are left
// out together with all older ones.
int BuildFileText() {
  int length = 0;
  fileText[0] = 0;
  for (int i = 0; i < COMMAND_HISTORY; i++) {
    const field_t &f = Slot(history.count - 1 - i);
    int textLength = (int)strlen(f.buffer);
    if (!textLength) continue;
    if (textLength + length + 13 > kFileLimit - 1) break;
    length += snprintf(fileText + length, sizeof(fileText) - (size_t)length, "%d %d %d %s ",
                       f.cursor, f.scroll, textLength, f.buffer);
  }
  return length;
}

void WriteHistoryFile() {
  int length = BuildFileText();
  fsHandle_t file = FS_IsStarted() ? FS_FOpenFileWrite(kHistoryFile) : 0;
  if (!file) {
    Com_Print("Couldn't write %s.\n", kHistoryFile);
    return;
  }
  if (FS_Write(fileText, length, file) != length) Com_Print("Couldn't write %s.\n", kHistoryFile);
  FS_Close(file);
}

// Reads the file into fileText; its length, or -1 with the message printed.
int ReadFileText() {
  fsHandle_t file = 0;
  int length = FS_IsStarted() ? FS_Home_FOpenFileRead(kHistoryFile, &file) : -1;
  bool ok = file && length >= 0 && length < kFileLimit;
  if (ok) ok = FS_Read(fileText, length, file) == length;
  if (file) FS_Close(file);
  if (!ok) {
    Com_Print("Couldn't read %s.\n", kHistoryFile);
    return -1;
  }
  fileText[length] = 0;
  return length;
}

bool TakeNumber(const char **cursor, int *out) {
  const char *token = Com_NextToken(cursor);
  if (!*token) return false;
  *out = atoi(token);
  return true;
}

// One "cursor scroll length text " entry; false at the end or on damage.
bool ParseEntry(const char **cursor, const char *end, field_t *out) {
  int cur, scroll, length;
  if (!TakeNumber(cursor, &cur) || !TakeNumber(cursor, &scroll) || !TakeNumber(cursor, &length))
    return false;
  if (*cursor && **cursor) (*cursor)++;  // the space before the text
  const char *text = *cursor ? *cursor : end;
  if (length > kLineLimit || length < 0 || length > end - text) {
    Com_DevPrint("^3WARNING: probable corrupt history\n");
    return false;
  }
  if (cur < 0 || cur > kLineLimit) cur = kLineLimit;
  if (scroll > cur) scroll = cur;
  if (scroll < 0) scroll = 0;
  out->cursor = cur;
  out->scroll = scroll;
  memcpy(out->buffer, text, (size_t)length);
  out->buffer[length] = 0;
  *cursor = text + length;
  return true;
}

bool IsSetCommand(const char *word) {
  for (const char *set : {"set", "seta", "sets", "setu", "toggle"}) {
    if (!Orv_stricmp(word, set)) return true;
  }
  return false;
}

// Copies the next word of a command (quotes group) into out; false at the
// command's end (';', a line break or the end of the text).
bool NextWord(const char **cursor, char *out, int size) {
  const char *p = *cursor;
  while (*p == ' ' || *p == '\t') p++;
  int n = 0;
  if (*p == '"') {
    for (p++; *p && *p != '"'; p++) {
      if (n < size - 1) out[n++] = *p;
    }
    if (*p) p++;
  } else {
    for (; *p && *p != ' ' && *p != '\t' && *p != ';' && *p != '\n' && *p != '\r'; p++) {
      if (n < size - 1) out[n++] = *p;
    }
  }
  out[n] = 0;
  *cursor = p;
  return n > 0;
}

void SkipToNextCommand(const char **cursor) {
  const char *p = *cursor;
  bool quoted = false;
  for (; *p; p++) {
    if (*p == '"') quoted = !quoted;
    if (!quoted && (*p == ';' || *p == '\n' || *p == '\r')) break;
  }
  *cursor = *p ? p + 1 : p;
}

bool CommandHoldsSecret(const char *command) {
  char first[MAX_EDIT_LINE], second[MAX_EDIT_LINE];
  const char *p = command;
  while (*p == '\\' || *p == '/') p++;
  if (!NextWord(&p, first, sizeof(first))) return false;
  if (!Orv_stricmp(first, "rcon") || Orv_stristr(first, "password")) return true;
  return IsSetCommand(first) && NextWord(&p, second, sizeof(second)) &&
         Orv_stristr(second, "password");
}

}  // namespace

bool Con_LineHoldsSecret(const char *line) {
  for (const char *p = line; *p;) {
    if (CommandHoldsSecret(p)) return true;
    SkipToNextCommand(&p);
  }
  return false;
}

void Con_StoreHistoryLine(const field_t *field) {
  if (!field || !field->buffer[0]) return;
  EnsureLoaded();
  if (Con_LineHoldsSecret(field->buffer)) {
    history.position = history.count;
    return;
  }
  if (history.count > 0 && SameLine(Slot(history.count - 1), *field)) {
    history.position = history.count;
    return;
  }
  Slot(history.count) = *field;
  history.count++;
  history.position = history.count;
  WriteHistoryFile();
}

int Con_HistoryOlder(field_t *field) {
  EnsureLoaded();
  int moved = 0;
  if (history.position > 0 && history.count - history.position < COMMAND_HISTORY) {
    history.position--;
    moved = 1;
  }
  *field = Slot(history.position);
  return moved;
}

int Con_HistoryNewer(field_t *field) {
  EnsureLoaded();
  int before = history.position++;
  if (history.position < history.count) {
    *field = Slot(history.position);
    return 1;
  }
  history.position = history.count;
  Field_Reset(field);
  return before < history.count ? 1 : 0;
}

void Con_ReadHistoryFile() {
  for (field_t &f : history.ring) Field_Reset(&f);
  history.loaded = true;
  history.count = history.position = 0;
  int length = ReadFileText();
  if (length < 0) return;
  field_t entries[COMMAND_HISTORY] = {};
  int n = 0;
  const char *cursor = fileText;
  while (n < COMMAND_HISTORY && cursor && ParseEntry(&cursor, fileText + length, &entries[n])) n++;
  // The first entry read is the newest line.
  for (int i = 0; i < n; i++) {
    field_t &slot = history.ring[n - 1 - i];
    slot.cursor = entries[i].cursor;
    slot.scroll = entries[i].scroll;
    memcpy(slot.buffer, entries[i].buffer, sizeof(slot.buffer));
  }
  history.count = history.position = n;
}

void Con_ClearHistory() {
  history.loaded = false;
  history.count = 0;
  history.position = 0;
}
