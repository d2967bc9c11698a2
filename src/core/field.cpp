// The input line and tab completion.
#include "core/field.h"

#include <cctype>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/keys.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

namespace {

// Completes the last word of an input line in two passes over the candidates. The first pass
// counts the matches and narrows them to their longest common prefix, which then replaces the word
// at the end of the line; if several remain, a second pass prints them. Field_TabComplete selects
// the line, and Field_CompleteLine decides between completing a name and running the command's own
// argument completion. The passes share one static record, because the enumeration callbacks
// receive nothing but the candidate, so one completion runs at a time and a line must be selected
// first.
constexpr int kLineLimit = MAX_EDIT_LINE - 1;
constexpr int kPrefixSize = 1024;

// word is the text being completed and prefix the part shared by the matches so far. The line is
// borrowed, so the field must outlive its use here.
struct Completion {
  field_t *line;
  char word[kPrefixSize];  // a copy: callbacks tokenize other text
  int matches;
  char prefix[kPrefixSize];
};

Completion completion;

void SetWord(const char *word) { Orv_strncpyz(completion.word, word, sizeof(completion.word)); }

// Must run before a counting pass, else matches of an earlier completion would mix in.
void StartCounting() {
  completion.matches = 0;
  completion.prefix[0] = 0;
}

int LineLength() { return (int)strlen(completion.line->buffer); }

// A space after a completed word, so the next one can be typed at once.
void AddSpace() {
  field_t *f = completion.line;
  int length = LineLength();
  // The space and the terminator need two places, hence the limit of one less than kLineLimit. An
  // empty line, or one already ending in a space, gets no space.
  if (length >= 1 && length <= kLineLimit - 1 && f->buffer[length - 1] != ' ') {
    f->buffer[length] = ' ';
    f->buffer[length + 1] = 0;
    length++;
  }
  f->cursor = length;
}

// The line as a console command: starting with '\\'. False when the line is
// too long to take the backslash.
bool MarkAsCommand() {
  field_t *f = completion.line;
  if (f->buffer[0] == '/') {
    f->buffer[0] = '\\';
    return true;
  }
  if (!f->buffer[0] || f->buffer[0] == '\\') return true;
  int length = LineLength();
  if (length >= kLineLimit) return false;
  // Moves length + 1 bytes so that the terminator shifts along with the text.
  memmove(f->buffer + 1, f->buffer, (size_t)length + 1);
  f->buffer[0] = '\\';
  f->cursor++;
  return true;
}

const char *SkipOneSlash(const char *text) {
  return (*text == '\\' || *text == '/') ? text + 1 : text;
}

// Callers check first that the text fits, so a value is left out rather than cut.
void AppendToLine(const char *text) {
  field_t *f = completion.line;
  Orv_strcat(f->buffer, sizeof(f->buffer), text);
  f->cursor = LineLength();
  AddSpace();
}

// The text quoted when it holds a ';', so it stays one argument.
void QuoteIfNeeded(const char *text, char *out, int size) {
  Com_sprintf(out, size, strchr(text, ';') ? "\"%s\"" : "%s", text);
}

// After a complete variable name and a space, the variable's value.
void AppendVariableValue(const char *text) {
  Cmd_SplitLine(SkipOneSlash(text));
  // A second word means that a value has already been typed, and nothing is added.
  if (Cmd_ArgCount() != 1) return;
  const cvar_t *var = Cvar_Find(Cmd_ArgAt(0));
  if (!var || !*var->string) return;
  field_t *f = completion.line;
  int length = LineLength();
  // An opening quote typed after the space is removed, as QuoteIfNeeded adds its own pair when the
  // value needs one.
  if (length >= 2 && f->buffer[length - 1] == '"' && f->buffer[length - 2] == ' ') {
    f->buffer[--length] = 0;
  }
  char value[MAX_CVAR_VALUE_STRING + 3];
  QuoteIfNeeded(var->string, value, sizeof(value));
  if (length + (int)strlen(value) > kLineLimit) return;
  AppendToLine(value);
}

// Commands and variables are counted together, so the completed prefix is common to both kinds.
void CompleteNames(int doCommands, int doCvars) {
  StartCounting();
  if (doCommands) Cmd_EnumerateCommands(Field_AccumulateMatch);
  if (doCvars) Cvar_EnumerateNames(Field_AccumulateMatch);
  if (Field_ApplyCompletion()) return;
  if (doCommands) Cmd_EnumerateCommands(Field_PrintMatch);
  if (doCvars) Cvar_EnumerateNames(Field_PrintCvarMatch);
}

// The matches share at least the typed word, so testing against the longer prefix lists the same
// candidates that were counted.
bool BeginsWithPrefix(const char *candidate) {
  return !Orv_stricmpn(candidate, completion.prefix, (int)strlen(completion.prefix));
}

void AccumulateModel(const char *listed) {
  char name[MAX_EDIT_LINE];
  Field_ModelNameOfFile(listed, name);
  Field_AccumulateMatch(name);
}

void PrintModel(const char *listed) {
  char name[MAX_EDIT_LINE];
  Field_ModelNameOfFile(listed, name);
  Field_PrintMatch(name);
}

// Both passes use the same directory, extension and flags, so that the printed list agrees with
// the count.
void CompleteListedFiles(const char *directory, const char *extension, int strip, int flags,
                         void (*count)(const char *), void (*print)(const char *)) {
  StartCounting();
  FS_CompleteFileNames(directory, extension, strip, count, flags);
  if (!Field_ApplyCompletion()) FS_CompleteFileNames(directory, extension, strip, print, flags);
}

}  // namespace

void Field_Reset(field_t *field) {
  memset(field->buffer, 0, sizeof(field->buffer));
  field->cursor = 0;
  field->scroll = 0;
}

// Works from a copy of the text because completion rewrites the field's buffer.
void Field_TabComplete(field_t *field) {
  completion.line = field;
  char text[MAX_EDIT_LINE];
  Orv_strncpyz(text, field->buffer, sizeof(text));
  Field_CompleteLine(text, 1, 1);
}

void Field_CompleteLine(const char *text, int doCommands, int doCvars) {
  if (!completion.line) return;
  while (*text == ' ' || *text == '"') text++;
  // The line below changes while it is completed; work on a copy.
  char copy[kPrefixSize];
  Orv_strncpyz(copy, text, sizeof(copy));
  Cmd_SplitLineNoQuotes(copy);
  int count = Cmd_ArgCount();
  size_t length = strlen(copy);
  bool endsInSpace = length && copy[length - 1] == ' ';
  // A trailing space starts a new, empty argument: "\map q" completes argument 2 with the word
  // "q", and "\map " also argument 2, but with an empty word.
  int argNum = endsInSpace ? count + 1 : count;
  SetWord(endsInSpace ? "" : Cmd_ArgAt(count - 1));
  if (!MarkAsCommand()) return;

  if (argNum < 2) {
    // The slash is dropped for matching but stays in the line, since the replacement covers just
    // the word's length at the end.
    SetWord(SkipOneSlash(completion.word));
    // An empty word would match every name, so nothing is listed for it.
    if (completion.word[0]) CompleteNames(doCommands, doCvars);
    return;
  }
  if (const char *semicolon = strchr(copy, ';')) {
    // Continues with the text after the first ';' as a command of its own: in "vstr a; ma" the
    // word "ma" is completed as a name. Further semicolons are handled by the same step again.
    Field_CompleteLine(semicolon + 1, 1, 1);
    return;
  }
  char command[kPrefixSize];
  // Copied, because completion callbacks may tokenize other text and replace the arguments.
  Orv_strncpyz(command, SkipOneSlash(Cmd_ArgAt(0)), sizeof(command));
  bool exists = Cmd_RunCompletion(command, copy, argNum) != 0;
  // The match count can still be that of the previous Tab. After a name was completed uniquely it
  // is 1, so the next Tab appends the variable's value.
  if (doCvars && (exists || completion.matches == 1)) AppendVariableValue(copy);
}

// The first match becomes the whole prefix, and later ones cut it at the first difference,
// ignoring case. For the word "sv_f", "sv_fps" followed by "sv_floodProtect" leaves "sv_f". The
// letter case is that of the first match.
void Field_AccumulateMatch(const char *candidate) {
  if (Orv_stricmpn(candidate, completion.word, (int)strlen(completion.word))) return;
  if (completion.matches++ == 0) {
    Orv_strncpyz(completion.prefix, candidate, sizeof(completion.prefix));
    return;
  }
  char *p = completion.prefix;
  for (const char *c = candidate; *p && *c; p++, c++) {
    if (tolower((unsigned char)*p) != tolower((unsigned char)*c)) break;
  }
  *p = 0;
}

// Returns false when several matches remain and the caller should list them; no match and a single
// match both return true.
bool Field_ApplyCompletion() {
  if (completion.matches == 0) return true;
  field_t *f = completion.line;
  int length = LineLength();
  int wordLength = (int)strlen(completion.word);
  // The word is taken to be the tail of the line: with "\ma" and the word "ma" the prefix is
  // written at index 1, which keeps the backslash.
  int at = length >= wordLength ? length - wordLength : 0;
  Orv_strncpyz(f->buffer + at, completion.prefix, (int)sizeof(f->buffer) - at);
  f->cursor = LineLength();
  if (completion.matches > 1) {
    Com_Print("]%s\n", f->buffer);
    return false;
  }
  AddSpace();
  return true;
}

void Field_PrintMatch(const char *candidate) {
  if (BeginsWithPrefix(candidate)) Com_Print("    %s\n", candidate);
}

void Field_PrintCvarMatch(const char *name) {
  if (!BeginsWithPrefix(name)) return;
  char value[MAX_CVAR_VALUE_STRING];
  Com_TruncateMiddle(value, Cvar_StringValue(name));
  Com_Print("    %s = \"%s\"\n", name, value);
}

void Field_CompleteKeyName() {
  StartCounting();
  Key_EnumerateNames(Field_AccumulateMatch);
  if (!Field_ApplyCompletion()) Key_EnumerateNames(Field_PrintMatch);
}

void Field_CompleteKeyBinding(int key) {
  const char *binding = Key_BoundText(key);
  if (!completion.line || !binding || !*binding) return;
  char text[MAX_EDIT_LINE + 3];
  QuoteIfNeeded(binding, text, sizeof(text));
  // A binding that would not fit is left out whole. The buffer has room for the added quotes.
  if (LineLength() + strlen(text) > (size_t)kLineLimit) return;
  AppendToLine(text);
}

void Field_CompleteFileName(const char *directory, const char *extension, int stripExtension,
                            int flags) {
  CompleteListedFiles(directory, extension, stripExtension, flags, Field_AccumulateMatch,
                      Field_PrintMatch);
}

// Listed paths pass through Field_ModelNameOfFile in both passes, so matching and printing use the
// model's name and not the file's.
void Field_CompletePlayerModel() {
  CompleteListedFiles("models/players", "", 1, 15, AccumulateModel, PrintModel);
}

// "sarge/icon_red" gives "sarge/red" and "sarge/icon_default" gives "sarge". The prefix is skipped
// by length without being compared. Lengths outside 5 to 68 give an empty name, and out needs room
// for MAX_EDIT_LINE bytes.
void Field_ModelNameOfFile(const char *listed, char *out) {
  size_t length = strlen(listed);
  out[0] = 0;
  if (length < 5 || length > 68) return;
  const char *slash = strrchr(listed, '/');
  size_t modelLength = slash ? (size_t)(slash - listed) : 0;
  // Past the slash and an "icon_" prefix; never past the end of the name.
  size_t skinAt = slash ? modelLength + 6 : 5;
  const char *skin = skinAt <= length ? listed + skinAt : listed + length;
  memcpy(out, listed, modelLength);
  out[modelLength] = 0;
  if (Orv_stricmpn(skin, "default", 7)) {
    Orv_strcat(out, MAX_EDIT_LINE, "/");
    Orv_strcat(out, MAX_EDIT_LINE, skin);
  }
}

int Field_CompletionMatches() { return completion.matches; }

// Also clears the line, so Field_CompleteLine does nothing until Field_TabComplete selects one
// again.
void Field_ResetCompletion() { completion = {}; }

// Finds the first occurrence, ignoring case, and returns a pointer into text: "pri" in "Com_Print"
// is found at index 4. NULL or empty input gives NULL. The test of p[i] stops the comparison at
// the end of text.
const char *Com_FindSubstring(const char *text, const char *sub) {
  if (!sub || !*sub || !text || !*text) return nullptr;
  size_t n = strlen(sub);
  for (const char *p = text; *p; p++) {
    size_t i = 0;
    while (i < n && p[i] && toupper((unsigned char)p[i]) == toupper((unsigned char)sub[i])) i++;
    if (i == n) return p;
  }
  return nullptr;
}
