// Key names, the binding table and the binding commands.
#include "core/keys.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/field.h"
#include "core/memory.h"
#include "core/parse.h"
#include "core/print.h"
#include "core/strings.h"
#include "filesystem/fs.h"

namespace {

// Maps key numbers to names and to command text, and turns key events into queued commands. bind
// and unbind translate a name with Key_KeyOfName and store a copy of the text through Key_Bind;
// Key_SaveBindings goes the other way and writes bind lines with Key_NameOfKey. Key_ExecuteBinding
// splits the stored text at semicolons and adds the parts to the command buffer. The name table is
// built on first use, while the bindings live in keyState, which owns their text and frees it on
// replacement.
constexpr int kNameRows = 183;
constexpr int kBindingCopy = 1024;

struct KeyName {
  // The longest names, such as PAD0_RIGHTSTICK_CLICK, have 21 characters and fit with their
  // terminator; snprintf would cut a name of more than 23.
  char name[24];
  int key;
};

// A run of names: `count` rows "prefix1".."prefixN" from key `first`, or
// one row named `prefix` when count is 0.
struct NameRun {
  const char *prefix;
  int first;
  int count;
};

// The name table in its row order, which is also the order of completion.
constexpr NameRun kNameRuns[] = {
    {"TAB", 9, 0},
    {"ENTER", 13, 0},
    {"ESCAPE", 27, 0},
    {"SPACE", 32, 0},
    {"'", 39, 0},
    {"+", 43, 0},
    {",", 44, 0},
    {"-", 45, 0},
    {".", 46, 0},
    {"/", 47, 0},
    {"SEMICOLON", 59, 0},
    {"=", 61, 0},
    {"\\", 92, 0},
    {"_", 95, 0},
    {"[", 91, 0},
    {"]", 93, 0},
    {"BACKSPACE", 127, 0},
    {"UPARROW", 132, 0},
    {"DOWNARROW", 133, 0},
    {"LEFTARROW", 134, 0},
    {"RIGHTARROW", 135, 0},
    {"ALT", 136, 0},
    {"CTRL", 137, 0},
    {"SHIFT", 138, 0},
    {"COMMAND", 128, 0},
    {"CAPSLOCK", 129, 0},
    {"F", 145, 15},
    {"INS", 139, 0},
    {"DEL", 140, 0},
    {"PGDN", 141, 0},
    {"PGUP", 142, 0},
    {"HOME", 143, 0},
    {"END", 144, 0},
    {"MOUSE", 178, 5},
    {"MWHEELUP", 184, 0},
    {"MWHEELDOWN", 183, 0},
    {"JOY", 185, 32},
    {"AUX", 217, 16},
    {"KP_HOME", 160, 0},
    {"KP_UPARROW", 161, 0},
    {"KP_PGUP", 162, 0},
    {"KP_LEFTARROW", 163, 0},
    {"KP_5", 164, 0},
    {"KP_RIGHTARROW", 165, 0},
    {"KP_END", 166, 0},
    {"KP_DOWNARROW", 167, 0},
    {"KP_PGDN", 168, 0},
    {"KP_ENTER", 169, 0},
    {"KP_INS", 170, 0},
    {"KP_DEL", 171, 0},
    {"KP_SLASH", 172, 0},
    {"KP_MINUS", 173, 0},
    {"KP_PLUS", 174, 0},
    {"KP_NUMLOCK", 175, 0},
    {"KP_EQUALS", 177, 0},
    {"PAUSE", 131, 0},
    {"WINDOWS", 233, 0},
    {"COMPOSE", 234, 0},
    {"MODE", 235, 0},
    {"HELP", 236, 0},
    {"PRINT", 237, 0},
    {"SYSREQ", 238, 0},
    {"SCROLLOCK", 239, 0},
    {"BREAK", 240, 0},
    {"MENU", 241, 0},
    {"POWER", 130, 0},
    {"EURO", 242, 0},
    {"UNDO", 243, 0},
    {"PAD0_A", 244, 0},
    {"PAD0_B", 245, 0},
    {"PAD0_X", 246, 0},
    {"PAD0_Y", 247, 0},
    {"PAD0_BACK", 248, 0},
    {"PAD0_GUIDE", 249, 0},
    {"PAD0_START", 250, 0},
    {"PAD0_LEFTSTICK_CLICK", 251, 0},
    {"PAD0_RIGHTSTICK_CLICK", 252, 0},
    {"PAD0_LEFTSHOULDER", 253, 0},
    {"PAD0_RIGHTSHOULDER", 254, 0},
    {"PAD0_DPAD_UP", 255, 0},
    {"PAD0_DPAD_DOWN", 256, 0},
    {"PAD0_DPAD_LEFT", 257, 0},
    {"PAD0_DPAD_RIGHT", 258, 0},
    {"PAD0_LEFTSTICK_LEFT", 259, 0},
    {"PAD0_LEFTSTICK_RIGHT", 260, 0},
    {"PAD0_LEFTSTICK_UP", 261, 0},
    {"PAD0_LEFTSTICK_DOWN", 262, 0},
    {"PAD0_RIGHTSTICK_LEFT", 263, 0},
    {"PAD0_RIGHTSTICK_RIGHT", 264, 0},
    {"PAD0_RIGHTSTICK_UP", 265, 0},
    {"PAD0_RIGHTSTICK_DOWN", 266, 0},
    {"PAD0_LEFTTRIGGER", 267, 0},
    {"PAD0_RIGHTTRIGGER", 268, 0},
};

struct KeyState {
  // A binding is NULL until the key is first bound and an empty string after an unbind. Both mean
  // unbound, which is why readers test it with HasText.
  keyEntry_t keys[MAX_KEYS];
  int overstrike;
};

KeyState keyState;

// The 183 rows: "a".."z" first, then the runs above.
const KeyName *NameTable() {
  static KeyName rows[kNameRows];
  static bool built;
  if (built) return rows;
  // Change kNameRows together with kNameRuns: 26 letters, 89 single names and 68 numbered ones (15
  // + 5 + 32 + 16) fill the 183 rows exactly.
  int n = 0;
  for (int c = 'a'; c <= 'z'; c++) rows[n++] = {{(char)c, 0}, c};
  for (const NameRun &run : kNameRuns) {
    if (!run.count) {
      snprintf(rows[n].name, sizeof(rows[n].name), "%s", run.prefix);
      rows[n++].key = run.first;
      continue;
    }
    for (int i = 0; i < run.count; i++) {
      // Names count from 1 while keys count from first, so the run F, 145, 15 gives F1 = 145 up to
      // F15 = 159.
      snprintf(rows[n].name, sizeof(rows[n].name), "%s%d", run.prefix, i + 1);
      rows[n++].key = run.first + i;
    }
  }
  built = true;
  return rows;
}

bool InRange(int key) { return key >= 0 && key < MAX_KEYS; }

// Binding changes raise the same flag as archived cvars, so one test of cvar_changedFlags covers
// both.
void MarkConfigChanged() { cvar_changedFlags |= CVAR_ARCHIVE; }

const char *TableName(int key) {
  const KeyName *rows = NameTable();
  for (int i = 0; i < kNameRows; i++) {
    if (rows[i].key == key) return rows[i].name;
  }
  return nullptr;
}

char HexDigit(int n) { return (char)(n < 10 ? '0' + n : 'a' + (n - 10)); }

// Accepts exactly four characters with a lowercase x, such as 0x1F, so the parsed key lies between
// 0 and 255.
bool IsHexForm(const char *name) {
  return strlen(name) == 4 && name[0] == '0' && name[1] == 'x' &&
         isxdigit((unsigned char)name[2]) && isxdigit((unsigned char)name[3]);
}

bool HasText(const char *binding) { return binding && *binding; }

// A quote would end the quoted binding early and a line break would start
// a new command when the file runs.
bool BreaksTheLine(const char *binding) { return strpbrk(binding, "\"\n\r") != nullptr; }

void Key_BindCommand_f() {
  if (Cmd_ArgCount() < 2) {
    Com_Print("bind <key> [command] : attach a command to a key\n");
    return;
  }
  const char *name = Cmd_ArgAt(1);
  int key = Key_KeyOfName(name);
  if (!*name || key == -1) {
    Com_Print("\"%s\" isn't a valid key\n", name);
    return;
  }
  // With a key and no command, bind only reports the current binding and changes nothing.
  if (Cmd_ArgCount() == 2) {
    const char *binding = Key_BoundText(key);
    if (HasText(binding)) {
      Com_Print("\"%s\" = \"%s\"\n", name, binding);
    } else {
      Com_Print("\"%s\" is not bound\n", name);
    }
    return;
  }
  Key_Bind(key, Cmd_JoinArgsFrom(2));
}

void Key_UnbindCommand_f() {
  if (Cmd_ArgCount() != 2) {
    Com_Print("unbind <key> : remove commands from a key\n");
    return;
  }
  const char *name = Cmd_ArgAt(1);
  int key = Key_KeyOfName(name);
  if (key == -1) {
    Com_Print("\"%s\" isn't a valid key\n", name);
    return;
  }
  Key_Bind(key, "");
}

void Key_UnbindAllCommand_f() {
  for (keyEntry_t &entry : keyState.keys) {
    // Keys that were never bound keep their NULL; the others get a fresh empty string, as unbind
    // would give them.
    if (!entry.binding) continue;
    Z_Free(entry.binding);
    entry.binding = Z_CopyString("");
  }
  MarkConfigChanged();
}

void Key_ListBindings_f() {
  for (int key = 0; key < MAX_KEYS; key++) {
    const char *binding = keyState.keys[key].binding;
    if (HasText(binding)) Com_Print("%s \"%s\"\n", Key_NameOfKey(key), binding);
  }
}

// Queues one ';' part of a binding.
void QueueBindingPart(const char *part, int key, int down, int time) {
  while (*part && (unsigned char)*part <= ' ') part++;
  if (*part == '+') {
    // The part has at most 1023 characters, because it comes from the copy in Key_ExecuteBinding.
    // The 32 extra bytes cover two numbers of up to 11 characters, the spaces, the newline and the
    // terminator.
    char line[kBindingCopy + 32];
    // The sign tells press from release, and the key and time follow as arguments. "+forward" on
    // key 119 at time 5000 queues "+forward 119 5000" when pressed and "-forward 119 5000" when
    // released.
    snprintf(line, sizeof(line), "%c%s %d %d\n", down ? '+' : '-', part + 1, key, time);
    Cbuf_AddText(line);
  } else if (down) {
    // A part without a plus sign runs on the press alone; its release queues nothing.
    Cbuf_AddText(part);
    Cbuf_AddText("\n");
  }
}

}  // namespace

int Key_KeyOfName(const char *name) {
  if (!name || !*name) return -1;
  // One character stands for its own code without the table, so case matters here: a is 97 and A
  // is 65. Longer names are compared ignoring case.
  if (!name[1]) return (signed char)name[0];
  if (IsHexForm(name)) return (int)Com_ParseHex(name);
  const KeyName *rows = NameTable();
  for (int i = 0; i < kNameRows; i++) {
    if (!Orv_stricmp(name, rows[i].name)) return rows[i].key;
  }
  return -1;
}

// Plain characters and hex forms are returned in one static buffer, so use or copy the result
// before the next call. Names from the table stay valid.
const char *Key_NameOfKey(int key) {
  static char text[32];
  if (key == -1) return "<KEY NOT FOUND>";
  if (!InRange(key)) return "<OUT OF RANGE>";
  // A quote or a semicolon would break the bind line that Key_SaveBindings writes. The semicolon
  // therefore comes out as SEMICOLON from the table, and the quote, key 34, which has no row, as
  // 0x22.
  if (key > 32 && key < 126 && key != '"' && key != ';') {
    text[0] = (char)key;
    text[1] = 0;
    return text;
  }
  if (const char *name = TableName(key)) return name;
  // Keys above 255 have a high digit past 'f'; such names never read back.
  text[0] = '0';
  text[1] = 'x';
  text[2] = HexDigit(key >> 4);
  text[3] = HexDigit(key & 15);
  text[4] = 0;
  return text;
}

// Keeps its own copy of text. The old binding is freed before the copy is made, so text must not
// point to this key's current binding, for example as returned by Key_BoundText. Keys out of range
// are ignored.
void Key_Bind(int key, const char *text) {
  if (!InRange(key)) return;
  keyEntry_t &entry = keyState.keys[key];
  if (entry.binding) Z_Free(entry.binding);
  entry.binding = Z_CopyString(text);
  MarkConfigChanged();
}

// Returns NULL for a valid key that was never bound, but an empty string for a key out of range,
// so callers have to allow for both.
const char *Key_BoundText(int key) { return InRange(key) ? keyState.keys[key].binding : ""; }

// Compares the whole binding ignoring case and returns the lowest matching key, or -1. A command
// that is only one part of a longer binding is not found.
int Key_GetKeyForBinding(const char *text) {
  if (!text) return -1;
  for (int key = 0; key < MAX_KEYS; key++) {
    const char *binding = keyState.keys[key].binding;
    if (binding && !Orv_stricmp(binding, text)) return key;
  }
  return -1;
}

int Key_IsHeld(int key) { return InRange(key) ? keyState.keys[key].down : 0; }
// The pointer leads into the live table: writes through it take effect at once and do not mark the
// configuration as changed.
keyEntry_t *Key_Entry(int key) { return InRange(key) ? &keyState.keys[key] : nullptr; }
int Key_OverstrikeOn() { return keyState.overstrike; }
void Key_SetOverstrike(int on) { keyState.overstrike = on; }

void Key_EnumerateNames(void (*callback)(const char *name)) {
  const KeyName *rows = NameTable();
  for (int i = 0; i < kNameRows; i++) callback(rows[i].name);
}

void Key_SaveBindings(int32_t file) {
  // Clearing everything first makes the file replace the bindings in force when it runs, so keys
  // left unbound here do not keep an older command.
  FS_WriteFormatted(file, "unbindall\n");
  for (int key = 0; key < MAX_KEYS; key++) {
    const char *binding = keyState.keys[key].binding;
    if (!HasText(binding)) continue;
    if (BreaksTheLine(binding)) {
      Com_Print("^3WARNING: binding of key %s holds a quote or a line break, not written to file\n",
                Key_NameOfKey(key));
      continue;
    }
    FS_WriteFormatted(file, "bind %s \"%s\"\n", Key_NameOfKey(key), binding);
  }
}

void Key_ExecuteBinding(int key, int down, int time) {
  const char *binding = Key_BoundText(key);
  if (!HasText(binding)) return;
  // The split writes terminators into the text, so it works on a copy and leaves the stored
  // binding whole. Every semicolon separates, even one inside quotes. "+attack; say hi" queues
  // both parts on the press and only "-attack" with its arguments on the release.
  char copy[kBindingCopy];
  Orv_strncpyz(copy, binding, sizeof(copy));
  for (char *part = copy; part;) {
    char *semicolon = strchr(part, ';');
    if (semicolon) *semicolon = 0;
    QueueBindingPart(part, key, down, time);
    part = semicolon ? semicolon + 1 : nullptr;
  }
}

void Key_CompleteBindArgs(const char *args, int argNum) {
  if (argNum == 2) {
    if (*Com_SkipFields(args, 1, " ")) Field_CompleteKeyName();
    return;
  }
  if (argNum < 3) return;
  const char *command = Com_SkipFields(args, 2, " ");
  // With nothing typed after the key, its present binding is offered for editing. The line is
  // split again so that Cmd_ArgAt(1) is the key name; an unknown key falls through to ordinary
  // command completion.
  if (!*command) {
    Cmd_SplitLine(args);
    int key = Key_KeyOfName(Cmd_ArgAt(1));
    if (InRange(key)) {
      Field_CompleteKeyBinding(key);
      return;
    }
  }
  Field_CompleteLine(command, 1, 1);
}

void Key_CompleteUnbindArgs(const char *args, int argNum) {
  if (argNum == 2 && *Com_SkipFields(args, 1, " ")) Field_CompleteKeyName();
}

void Key_InitCommands() {
  Cmd_AddCommand("bind", Key_BindCommand_f);
  Cmd_SetCommandCompletion("bind", Key_CompleteBindArgs);
  Cmd_AddCommand("unbind", Key_UnbindCommand_f);
  Cmd_SetCommandCompletion("unbind", Key_CompleteUnbindArgs);
  Cmd_AddCommand("unbindall", Key_UnbindAllCommand_f);
  Cmd_AddCommand("bindlist", Key_ListBindings_f);
}

void Key_ResetForTests() {
  for (keyEntry_t &entry : keyState.keys) {
    if (entry.binding) Z_Free(entry.binding);
  }
  // The texts must be freed first, since this drops the only pointers to them. It returns each
  // binding to NULL and turns overstrike off; the name table is kept.
  keyState = {};
}
