// Key numbers, key names and bindings.
//
// Every key, mouse button, wheel step, joystick and pad button has a number
// from 0 to 269: 0..127 are character codes (letters as lower case), the
// numbers from 128 on are named keys, 269 is the console key. The table holds
// per key its held state and its binding (a zone string owned by the table).
// Numbers outside 0..269 never index the table: setting operations ignore
// them and queries answer 0 or "". Main thread only.
#pragma once

#include "core/types.h"

inline constexpr int MAX_KEYS = 270;

// Key numbers the platform layer and the client name in code.
enum : int {
  K_TAB = 9,
  K_ENTER = 13,
  K_ESCAPE = 27,
  K_SPACE = 32,
  K_BACKSPACE = 127,
  K_COMMAND = 128,
  K_CAPSLOCK = 129,
  K_POWER = 130,
  K_PAUSE = 131,
  K_UPARROW = 132,
  K_DOWNARROW = 133,
  K_LEFTARROW = 134,
  K_RIGHTARROW = 135,
  K_ALT = 136,
  K_CTRL = 137,
  K_SHIFT = 138,
  K_INS = 139,
  K_DEL = 140,
  K_PGDN = 141,
  K_PGUP = 142,
  K_HOME = 143,
  K_END = 144,
  K_F1 = 145,
  K_F13 = 157,
  K_KP_HOME = 160,
  K_KP_UPARROW = 161,
  K_KP_DOWNARROW = 167,
  K_KP_ENTER = 169,
  K_KP_INS = 170,
  K_KP_NUMLOCK = 175,
  K_MOUSE1 = 178,
  K_MOUSE2 = 179,
  K_MOUSE3 = 180,
  K_MOUSE4 = 181,
  K_MOUSE5 = 182,
  K_MWHEELDOWN = 183,
  K_MWHEELUP = 184,
  K_JOY1 = 185,
  K_AUX1 = 217,
  K_MODE = 235,
  K_HELP = 236,
  K_PRINT = 237,
  K_SYSREQ = 238,
  K_SCROLLOCK = 239,
  K_MENU = 241,
  K_UNDO = 243,
  K_PAD0_A = 244,
  K_CONSOLE = 269,
};

struct keyEntry_t {
  int down;       // 1 while held (kept by the client's key handling)
  int repeats;    // presses since the last release
  char *binding;  // NULL when never bound, "" when unbound
};

// The key of a typed name: one character is its own (signed) code; "0x"
// and exactly two hexadecimal digits their value; otherwise the first row of
// the name table equal ignoring case. -1 for NULL, "" and unknown names.
int Key_KeyOfName(const char *name);
// The name as bindings are written: the character itself for 33..125 but
// '"' and ';', else the table's name, else "0x" and two digits. In a static
// buffer valid until the next call. "<KEY NOT FOUND>" for -1 and
// "<OUT OF RANGE>" for other numbers outside 0..269.
const char *Key_NameOfKey(int key);
// Replaces the binding with a copy of text and marks the configuration
// file for writing (CVAR_ARCHIVE in cvar_changedFlags).
void Key_Bind(int key, const char *text);
// The binding (NULL when never bound), "" outside 0..269.
const char *Key_BoundText(int key);
// The lowest key whose binding equals text ignoring case; -1 for none or NULL.
int Key_GetKeyForBinding(const char *text);
int Key_IsHeld(int key);
// The held-state record of a key for the client's key handling; NULL
// outside 0..269.
keyEntry_t *Key_Entry(int key);
// The line editors' overstrike state; the core only stores it.
int Key_OverstrikeOn();
void Key_SetOverstrike(int on);
// Calls back with the 183 key names in table order.
void Key_EnumerateNames(void (*callback)(const char *name));
// Writes "unbindall" and one "bind" line per bound key to an open file.
// Bindings that hold a double quote or a line break are left out with a
// warning: read back they would end the quoted text early or start a new
// command.
void Key_SaveBindings(int32_t file);
// Queues a key's binding in the command buffer: each ';' part starting with
// '+' as "+part key time" on a press and "-part key time" on the release;
// other parts on a press only.
void Key_ExecuteBinding(int key, int down, int time);
// Registers bind, unbind, unbindall and bindlist.
void Key_InitCommands();
// Completion callbacks of bind and unbind.
void Key_CompleteBindArgs(const char *args, int argNum);
void Key_CompleteUnbindArgs(const char *args, int argNum);
// Tests only: frees every binding and clears the table and overstrike.
void Key_ResetForTests();
