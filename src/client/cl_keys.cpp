// Key and character events: who receives them (console line, interface,
// client game, chat field or the bindings), the key catchers that decide
// it, and the editing of single-line fields.
#include <cstring>

#include "client/cl_local.h"
#include "platform/platform.h"

// Routes each key or character to one receiver, chosen from the catcher bits and the connection
// state, and edits two shared lines of text. CL_HandleKey splits into KeyPress and KeyRelease,
// while typed characters come separately through CL_HandleChar. Cursor keys and text therefore
// reach the same field by two paths, Field_HandleKey and Field_InsertChar. A catcher change loops
// back into the key path, because Key_SetCatcherMask first sends a release for each held key.
field_t consoleField;
chatField_t chatField;

namespace {

// Bits of CATCH_*; several may be set at once, and the order of the tests in each dispatcher
// decides who wins. Change it through Key_SetCatcherMask so that held keys are released first.
int keyCatchers;
int anyKeyDown;

bool Held(int key) { return Key_IsHeld(key) != 0; }

// Clears catcher bits; a change releases the held keys first.
void ClearCatchers(int bits) { Key_SetCatcherMask(keyCatchers & ~bits); }

// ENTER closes the field in any case, but sends only a non-empty line in CLS_ACTIVE; otherwise the
// text is dropped. A chatTarget other than -1 wins over chatTeam.
void ChatFieldKey(int key) {
  if (key != K_ENTER && key != K_KP_ENTER) {
    Field_HandleKey(&chatField.field, key);
    return;
  }
  if (chatField.field.buffer[0] && cls.state == CLS_ACTIVE) {
    char line[MAX_STRING_CHARS + 32];
    const char *text = chatField.field.buffer;
    if (chatField.chatTarget != -1) {
      Com_sprintf(line, sizeof(line), "tell %i \"%s\"\n", chatField.chatTarget, text);
    } else if (chatField.chatTeam) {
      Com_sprintf(line, sizeof(line), "say_team \"%s\"\n", text);
    } else {
      Com_sprintf(line, sizeof(line), "say \"%s\"\n", text);
    }
    CL_QueueReliable(line, 0);
  }
  ClearCatchers(CATCH_MESSAGE);
  Field_Reset(&chatField.field);
}

// The last of ESCAPE's chain: leave what runs and show the main menu.
void EscapeToMainMenu() {
  Cmd_ClearTokens();
  Cvar_SetString("com_errorMessage", "");
  if (cls.state == CLS_CINEMATIC) {
    CIN_StopFullscreen();
  } else if (!CL_LeaveServer(0)) {
    CL_RestartModules();
  }
  CL_InterfaceShowMenu(UIMENU_MAIN);
}

void HandleEscape() {
  if (Com_DL_AutoDownloading()) Com_DL_Release();
  if (keyCatchers & CATCH_CONSOLE) {
    Con_Toggle_f();
    Key_ReleaseAll();
  }
  if (keyCatchers & CATCH_MESSAGE) {
    ClearCatchers(CATCH_MESSAGE);
    Field_Reset(&chatField.field);
  } else if (keyCatchers & CATCH_CGAME) {
    ClearCatchers(CATCH_CGAME);
    CL_CGameEventHandling(0);
  } else if (keyCatchers & CATCH_UI) {
    CL_UIKeyEvent(K_ESCAPE, 1);
  } else if (cls.state == CLS_ACTIVE && !clc.demoplaying) {
    CL_InterfaceShowMenu(UIMENU_INGAME);
  } else if (cls.state != CLS_DISCONNECTED) {
    EscapeToMainMenu();
  }
}

void KeyPress(int key, int time) {
  keyEntry_t *entry = Key_Entry(key);
  entry->down = 1;
  // Only the first press counts; autorepeat raises repeats but leaves anyKeyDown alone.
  if (entry->repeats++ == 0) anyKeyDown++;

  if (key == K_ENTER && Held(K_ALT)) {
    Cvar_SetFloat("r_fullscreen", Cvar_IntegerValue("r_fullscreen") ? 0.0f : 1.0f);
    Cbuf_AddText("vid_restart\n");
    return;
  }
  if (key == K_CONSOLE || (key == K_ESCAPE && Held(K_SHIFT))) {
    Con_Toggle_f();
    Key_ReleaseAll();
    return;
  }
  if (key == K_PRINT) {
    Cbuf_AddText(Held(K_SHIFT) ? "screenshotBMP\n" : "screenshotBMP clipboard\n");
    return;
  }
  // With no catcher set, such a key ends a cinematic by posing as ESCAPE, which leads through
  // HandleEscape to EscapeToMainMenu. The table entry of the real key is already marked down, so
  // its later release still matches.
  if ((key < 128 || key == K_MOUSE1) && cls.state == CLS_CINEMATIC && keyCatchers == 0 &&
      Cvar_IntegerValue("com_cameraMode") == 0) {
    Cvar_SetString("nextdemo", "");
    key = K_ESCAPE;
  }
  if (key == K_ESCAPE) {
    HandleEscape();
  } else if (keyCatchers & CATCH_CONSOLE) {
    CL_ConsoleKey(key);
  } else if (keyCatchers & CATCH_UI) {
    CL_UIKeyEvent(key, 1);
  } else if (keyCatchers & CATCH_CGAME) {
    CL_CGameKeyEvent(key, 1);
  } else if (keyCatchers & CATCH_MESSAGE) {
    ChatFieldKey(key);
  } else if (cls.state == CLS_DISCONNECTED) {
    CL_ConsoleKey(key);
  } else {
    Key_ExecuteBinding(key, 1, time);
  }
}

void KeyRelease(int key, int time) {
  keyEntry_t *entry = Key_Entry(key);
  entry->down = 0;
  entry->repeats = 0;
  // Key_ReleaseAll zeroes the count before it sends the releases, so each of them would take it to
  // -1 without this clamp.
  if (--anyKeyDown < 0) anyKeyDown = 0;

  if (key == K_CONSOLE || key == K_PRINT || (key == K_ESCAPE && Held(K_SHIFT))) return;
  // The binding gets the release whatever catcher is set, unlike a press, so an action begun by a
  // binding can end while a menu or the console has the keys.
  if (cls.state != CLS_DISCONNECTED) Key_ExecuteBinding(key, 0, time);
  if (keyCatchers & CATCH_UI) {
    CL_UIKeyEvent(key, 0);
  } else if (keyCatchers & CATCH_CGAME) {
    CL_CGameKeyEvent(key, 0);
  }
}

// The console line's ENTER: run a command, or send the line as chat.
void SubmitConsoleLine() {
  field_t *f = &consoleField;
  // Outside a running game, plain text is taken as a command: "map q3dm1" becomes "\map q3dm1".
  // The copy is needed because the buffer can't be both source and target of the print, and its
  // limit of one less leaves room for the backslash.
  if (cls.state != CLS_ACTIVE && f->buffer[0] && f->buffer[0] != '\\' && f->buffer[0] != '/') {
    char text[MAX_EDIT_LINE];
    Orv_strncpyz(text, f->buffer, MAX_EDIT_LINE - 1);
    Com_sprintf(f->buffer, sizeof(f->buffer), "\\%s", text);
    f->cursor++;
  }
  if (!f->buffer[0]) {
    Com_Print("]\n");
    return;
  }
  char line[MAX_EDIT_LINE + 64];
  if (f->buffer[0] == '\\' || f->buffer[0] == '/') {
    Com_Print("]\\%s\n", f->buffer + 1);
    Com_sprintf(line, sizeof(line), "%s\n", f->buffer + 1);
  } else if (Held(K_CTRL) && Held(K_SHIFT)) {
    Com_sprintf(line, sizeof(line), "cmd tell %s %s\n", Cvar_StringValue("vo_mp_TrackPlayerNum"),
                f->buffer);
  } else if (Held(K_CTRL)) {
    Com_sprintf(line, sizeof(line), "cmd say_team %s\n", f->buffer);
  } else {
    Com_sprintf(line, sizeof(line), "cmd say %s\n", f->buffer);
  }
  Cbuf_AddText(line);
  // The history must take the line before Field_Reset empties it; it keeps any backslash put in
  // front above.
  Con_StoreHistoryLine(f);
  Field_Reset(f);
  Con_UpdateFieldWidth();
  if (cls.state == CLS_DISCONNECTED) SCR_UpdateScreen();
}

int FieldLength(const field_t *f) { return (int)strlen(f->buffer); }

// Moves len - at bytes, which includes the terminator: for "abcd" and at 1, the three bytes "cd"
// and the zero move down. At the end of the line nothing happens.
void RemoveAt(field_t *f, int at) {
  int len = FieldLength(f);
  if (at < len) memmove(f->buffer + at, f->buffer + at + 1, len - at);
}

// Skips blanks, then the word before them, but stops behind a leading slash. In "\say hi" the
// cursor goes from 7 to 5, then to 1.
void WordLeft(field_t *f) {
  while (f->cursor > 0 && f->buffer[f->cursor - 1] == ' ') f->cursor--;
  while (f->cursor > 0 && f->buffer[f->cursor - 1] != ' ') f->cursor--;
  if (f->cursor == 0 && (f->buffer[0] == '\\' || f->buffer[0] == '/')) f->cursor = 1;
}

// Ends on the start of the next word, not the end of this one: in "\say hi" the cursor goes from 1
// to 5.
void WordRight(field_t *f, int len) {
  while (f->cursor < len && f->buffer[f->cursor] == ' ') f->cursor++;
  while (f->cursor < len && f->buffer[f->cursor] != ' ') f->cursor++;
  while (f->cursor < len && f->buffer[f->cursor] == ' ') f->cursor++;
}

// Takes the clipboard text up to its first line break. Each character passes through
// Field_InsertChar, so the length limit and overstrike mode apply; the text is freed here.
void Paste(field_t *f) {
  char *text = Sys_ReadClipboardText();
  if (!text) return;
  for (const char *c = text; *c && *c != '\n' && *c != '\r'; c++) Field_InsertChar(f, *c);
  Z_Free(text);
}

}  // namespace

int Key_CatcherMask() { return keyCatchers; }

void Key_SetCatcherMask(int mask) {
  if (mask == keyCatchers) return;
  // Must come before the new mask is stored: KeyRelease reads keyCatchers, so the old receiver
  // gets the key-up events for keys it saw go down.
  Key_ReleaseAll();
  keyCatchers = mask;
}

int Key_AnyDown() { return anyKeyDown; }

void Key_ReleaseAll() {
  anyKeyDown = 0;
  for (int key = 0; key < MAX_KEYS; key++) {
    // Goes through the normal release path, with time 0, so that bindings and modules hear of it.
    if (Key_Entry(key)->down) CL_HandleKey(key, 0, 0);
    Key_Entry(key)->down = 0;
    Key_Entry(key)->repeats = 0;
  }
}

void CL_HandleKey(int key, int down, int time) {
  // Journals replay whatever number they hold; the table has MAX_KEYS rows.
  if (key < 0 || key >= MAX_KEYS) return;
  if (down) {
    KeyPress(key, time);
  } else {
    KeyRelease(key, time);
  }
}

void CL_HandleChar(int ch) {
  if (ch == 127) return;
  if (keyCatchers & CATCH_CONSOLE) {
    Field_InsertChar(&consoleField, ch);
  } else if (keyCatchers & CATCH_UI) {
    // The flag tells a character from a key of the same number: 'a' (97) arrives as 1121.
    CL_UIKeyEvent(ch | K_CHAR_FLAG, 1);
  } else if (keyCatchers & CATCH_MESSAGE) {
    Field_InsertChar(&chatField.field, ch);
  } else if (cls.state == CLS_DISCONNECTED) {
    Field_InsertChar(&consoleField, ch);
  }
}

void CL_ConsoleKey(int key) {
  bool ctrl = Held(K_CTRL), shift = Held(K_SHIFT);
  if (ctrl && key == 'l') {
    Cbuf_AddText("clear\n");
  } else if (key == K_TAB) {
    Field_TabComplete(&consoleField);
  } else if (key == K_ENTER || key == K_KP_ENTER) {
    SubmitConsoleLine();
  } else if ((key == K_MWHEELUP && shift) || key == K_UPARROW || key == K_KP_UPARROW ||
             (ctrl && key == 'p')) {
    Con_HistoryOlder(&consoleField);
    Con_UpdateFieldWidth();
  } else if ((key == K_MWHEELDOWN && shift) || key == K_DOWNARROW || key == K_KP_DOWNARROW ||
             (ctrl && key == 'n')) {
    Con_HistoryNewer(&consoleField);
    Con_UpdateFieldWidth();
  } else if (key == K_PGUP || key == K_MWHEELUP) {
    // 0 scrolls a whole page, 1 a single line.
    Con_ScrollBack(ctrl ? 0 : 1);
  } else if (key == K_PGDN || key == K_MWHEELDOWN) {
    Con_ScrollForward(ctrl ? 0 : 1);
  } else if (ctrl && key == K_HOME) {
    Con_ScrollToOldest();
  } else if (ctrl && key == K_END) {
    Con_ScrollToNewest();
  } else {
    Field_HandleKey(&consoleField, key);
  }
}

void Field_HandleKey(field_t *f, int key) {
  int len = FieldLength(f);
  if ((key == K_INS || key == K_KP_INS) && Held(K_SHIFT)) {
    Paste(f);
    return;
  }
  if (key == K_LEFTARROW && f->cursor > 0) {
    if (Held(K_CTRL)) {
      WordLeft(f);
    } else {
      f->cursor--;
    }
  } else if (key == K_RIGHTARROW && f->cursor < len) {
    if (Held(K_CTRL)) {
      WordRight(f, len);
    } else {
      f->cursor++;
    }
  } else if (key == K_INS) {
    Key_SetOverstrike(!Key_OverstrikeOn());
  } else if (key == K_DEL) {
    RemoveAt(f, f->cursor);
  } else if (key == K_HOME) {
    f->cursor = 0;
  } else if (key == K_END) {
    f->cursor = len;
  }
  // Keeps the cursor inside the visible part. With a width of 10 and END on a line of 25
  // characters, scroll becomes 16 and the cursor sits in the last column.
  if (f->cursor < f->scroll) {
    f->scroll = f->cursor;
  } else if (f->cursor <= len && f->cursor >= f->scroll + f->widthInChars) {
    f->scroll = f->cursor - f->widthInChars + 1;
  }
}

void Field_InsertChar(field_t *f, int ch) {
  int len = FieldLength(f);
  switch (ch) {
    case 3:  // CTRL-C
      Field_Reset(f);
      return;
    case 22:  // CTRL-V
      Paste(f);
      return;
    case 1:  // CTRL-A
      f->cursor = 0;
      f->scroll = 0;
      return;
    case 5:  // CTRL-E
      f->cursor = len;
      f->scroll = len - f->widthInChars;
      return;
    case 8:  // backspace
      if (f->cursor > 0) {
        RemoveAt(f, f->cursor - 1);
        // Compares the cursor before it moves: with cursor and scroll both 5, both end at 4 and
        // the cursor stays visible.
        if (f->cursor <= f->scroll) f->scroll--;
        f->cursor--;
      }
      return;
  }
  if (ch < 32) return;
  if (f->cursor < 0 || f->cursor > len) return;  // a cursor no key can set
  // A recalled line can hold one character more than typing gives (the
  // backslash put in front), so the limits are "at or above".
  if (Key_OverstrikeOn()) {
    // Overstrike lengthens the line only at its end, so the cursor is what must stay below the
    // limit; inserting always lengthens it, so there the length counts.
    if (f->cursor >= MAX_FIELD_CHARS) return;
  } else {
    if (len >= MAX_FIELD_CHARS) return;
    // The count includes the terminator: for "abd" and cursor 2, two bytes move up.
    memmove(f->buffer + f->cursor + 1, f->buffer + f->cursor, len + 1 - f->cursor);
  }
  f->buffer[f->cursor] = (char)ch;
  f->cursor++;
  if (f->cursor >= f->widthInChars) f->scroll++;
  // Overstriking at the end has just replaced the terminator, so a new one is written behind the
  // character.
  if (f->cursor == len + 1) f->buffer[f->cursor] = 0;
}

void CL_ResetKeysForTests() {
  keyCatchers = 0;
  anyKeyDown = 0;
  consoleField = {};
  chatField = {};
  // Clears the held state without sending releases, and keeps each key's binding.
  for (int key = 0; key < MAX_KEYS; key++) *Key_Entry(key) = {0, 0, Key_Entry(key)->binding};
}
