// Window-system input as SDL delivers it, turned into engine events: keys,
// typed characters, mouse motion, buttons and wheel, and window state; the
// console key and the mouse capture.
#include <cstring>

#include "client/client.h"
#include "core/core.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"

namespace {

constexpr int kConsoleKeyEntries = 16;
constexpr int kModifierCount = 12;

struct ConsoleKey {
  int isCharacter;  // 1: a character code, 0: a key number
  int value;
};

// Event handling and mouse capture share this state. mouseAvailable is fixed by IN_Init from
// in_mouse, while mouseActive says whether the capture is in force now; releasing does nothing
// unless mouseAvailable is set.
struct InputState {
  int mouseAvailable;
  int mouseActive;
  int mouseInWindow;
  // Remembers the key of the latest press so that the text event SDL sends after it can be dropped
  // when that key opened the console. Key release and focus changes set it back to 0.
  int lastKeyPressed;
  int eventTime;
  ConsoleKey consoleKeys[kConsoleKeyEntries];
  int consoleKeyCount;
};

InputState in;

// Engine keys of the keycodes 0x40000000 + n.
struct KeyRow {
  int n, key;
};
// Searched from the top by KeyOfKeycode. Left and right modifiers share one engine key, so the
// engine cannot tell them apart; the F keys are missing here because they are computed from their
// ranges.
constexpr KeyRow kSpecialKeys[] = {
    {0x39, K_CAPSLOCK}, {0x46, K_PRINT},      {0x47, K_SCROLLOCK}, {0x48, K_PAUSE},
    {0x49, K_INS},      {0x4A, K_HOME},       {0x4B, K_PGUP},      {0x4D, K_END},
    {0x4E, K_PGDN},     {0x4F, K_RIGHTARROW}, {0x50, K_LEFTARROW}, {0x51, K_DOWNARROW},
    {0x52, K_UPARROW},  {0x53, K_KP_NUMLOCK}, {0x54, 172},         {0x55, '*'},
    {0x56, 173},        {0x57, 174},          {0x58, K_KP_ENTER},  {0x59, 166},
    {0x5A, 167},        {0x5B, 168},          {0x5C, 163},         {0x5D, 164},
    {0x5E, 165},        {0x5F, K_KP_HOME},    {0x60, 161},         {0x61, 162},
    {0x62, 170},        {0x63, 171},          {0x65, K_MENU},      {0x66, K_POWER},
    {0x75, K_HELP},     {0x76, K_MENU},       {0x7A, K_UNDO},      {0x9A, K_SYSREQ},
    {0xE0, K_CTRL},     {0xE4, K_CTRL},       {0xE1, K_SHIFT},     {0xE5, K_SHIFT},
    {0xE2, K_ALT},      {0xE6, K_ALT},        {0xE3, K_COMMAND},   {0xE7, K_COMMAND},
    {0x101, K_MODE},
};

struct ModifierName {
  Uint16 bit;
  const char *name;
};
constexpr ModifierName kModifiers[kModifierCount] = {
    {0x1, " KMOD_LSHIFT"},  {0x2, " KMOD_RSHIFT"},  {0x40, " KMOD_LCTRL"},
    {0x80, " KMOD_RCTRL"},  {0x100, " KMOD_LALT"},  {0x200, " KMOD_RALT"},
    {0x400, " KMOD_LGUI"},  {0x800, " KMOD_RGUI"},  {0x1000, " KMOD_NUM"},
    {0x2000, " KMOD_CAPS"}, {0x4000, " KMOD_MODE"}, {0x8000, " KMOD_RESERVED"},
};

void Queue(sysEventType_t type, int value, int value2) {
  Sys_QueEvent(in.eventTime, type, value, value2, 0, nullptr);
}

// A wheel step has no release of its own, so press and release are queued together; without the
// second event the wheel key would stay held.
void QueueKeyPress(int key) {
  Queue(SE_KEY, key, 1);
  Queue(SE_KEY, key, 0);
}

int KeyOfKeycode(SDL_Keycode sym) {
  if (sym == SDLK_BACKSPACE) return K_BACKSPACE;
  if (sym == SDLK_DELETE) return K_DEL;
  // SDL gives letters as lower-case codes whatever the shift state, so these pass through
  // unchanged as engine keys.
  if (sym == SDLK_TAB || sym == SDLK_RETURN || sym == SDLK_ESCAPE || (sym >= 32 && sym <= 126)) {
    return (int)sym;
  }
  // Keys for characters outside ASCII, such as 0xE9, have no engine key and yield 0. Their text
  // still arrives through SDL_TEXTINPUT.
  if ((sym & SDLK_SCANCODE_MASK) == 0) return 0;
  int n = sym & ~SDLK_SCANCODE_MASK;
  // Function keys are consecutive in SDL's numbering: sym 0x4000003C gives n = 0x3C and so K_F1 +
  // 2. The next line does the same for F13 to F15.
  if (n >= 0x3A && n <= 0x45) return K_F1 + (n - 0x3A);
  if (n >= 0x68 && n <= 0x6A) return K_F13 + (n - 0x68);
  for (const KeyRow &row : kSpecialKeys) {
    if (row.n == n) return row.key;
  }
  return 0;
}

void PrintKeyDebug(const SDL_Keysym &k, int down, int key) {
  char line[512];
  Com_sprintf(line, sizeof(line), "%sScancode: 0x%02x(%s) Sym: 0x%02x(%s)", down ? "+ " : "  ",
              (unsigned)k.scancode, SDL_GetScancodeName(k.scancode), (unsigned)k.sym,
              SDL_GetKeyName(k.sym));
  for (const ModifierName &m : kModifiers) {
    if (k.mod & m.bit) Orv_strcat(line, sizeof(line), m.name);
  }
  Com_Print("%s Q:0x%02x(%s)\n", line, (unsigned)key, Key_NameOfKey(key));
}

void ParseConsoleKeys() {
  cvar_t *var = Cvar_Find("cl_consoleKeys");
  // Callers run this on every lookup, so the list is parsed again only after cl_consoleKeys
  // changes. Clearing the flag here marks the change as handled.
  if (!var || !var->modified) return;
  var->modified = 0;
  in.consoleKeyCount = 0;
  const char *cursor = var->string;
  while (in.consoleKeyCount < kConsoleKeyEntries) {
    const char *token = Com_NextToken(&cursor);
    if (!*token) break;
    uint32_t hex = Com_ParseHex(token);
    ConsoleKey entry;
    // A token such as 0x7e becomes a character code, matched against typed text; other tokens are
    // looked up as key names and matched against key events.
    if (!strncmp(token, "0x", 2) && hex != 0xFFFFFFFFu && hex > 0) {
      entry = {1, (int)hex};
    } else {
      entry = {0, Key_KeyOfName(token)};
      // 0 means no key, so an unknown name is skipped and takes up none of the 16 places.
      if (entry.value == 0) continue;
    }
    in.consoleKeys[in.consoleKeyCount++] = entry;
  }
}

// The length of a well-formed sequence at text (1 to 4), its code point in
// *code; 0 for a bad lead byte, -1 for a sequence cut short or with a bad
// continuation byte. Never reads past `left` bytes or a terminator.
int DecodeUtf8(const unsigned char *text, int left, int *code) {
  unsigned char lead = text[0];
  int length, value;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  // The lead byte gives the length and the top bits of the value. For C3 A9 the length is 2 and
  // the value starts at 3; the loop then makes (3 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < length; i++) {
    if (i >= left || (text[i] & 0xC0) != 0x80) return -1;
    value = (value << 6) | (text[i] & 0x3F);
  }
  *code = value;
  return length;
}

void HandleWindowEvent(const SDL_WindowEvent &e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      windowMinimized = 0;
      break;
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
      windowFocused = 0;
      windowMinimized = 1;
      break;
    case SDL_WINDOWEVENT_MOVED:
      // Only a normal window's position is saved; moves reported while fullscreen, minimized or
      // unfocused would overwrite the place GLimp_OpenWindow reads for the next window.
      if (windowFocused && !windowFullscreen && !windowMinimized) {
        Cvar_SetInteger("vid_xpos", e.data1);
        Cvar_SetInteger("vid_ypos", e.data2);
      }
      break;
    case SDL_WINDOWEVENT_ENTER:
      in.mouseInWindow = 1;
      break;
    case SDL_WINDOWEVENT_LEAVE:
      if (windowFullscreen) in.mouseInWindow = 0;
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      // Releases that happen while another window has the focus never reach this one, so all held
      // keys are let go on both focus changes; otherwise a key could remain down.
      in.lastKeyPressed = 0;
      Key_ReleaseAll();
      windowFocused = 1;
      windowMinimized = 0;
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      in.lastKeyPressed = 0;
      Key_ReleaseAll();
      windowFocused = 0;
      break;
    default:
      break;
  }
}

void HandleKeyDown(const SDL_KeyboardEvent &e) {
  // Auto-repeat counts only while something such as the console catches keys. In play a held key
  // gives a single press.
  if (e.repeat && !Key_CatcherMask()) return;
  int key = IN_KeyFromSDL(&e, 1);
  // ALT+ENTER switches between window and fullscreen through a video restart, and returns before
  // the ENTER press is queued.
  if (key == K_ENTER && Key_IsHeld(K_ALT)) {
    Cvar_SetInteger("r_fullscreen", windowFullscreen ? 0 : 1);
    Cbuf_AddText("vid_restart\n");
    return;
  }
  if (key) {
    Queue(SE_KEY, key, 1);
    // SDL's text input does not deliver backspace or CTRL combinations, so their characters are
    // made here. CTRL+C gives 'c' - 'a' + 1 = 3.
    if (key == K_BACKSPACE) Queue(SE_CHAR, '\b', 0);
    if (key >= 'a' && key <= 'z' && Key_IsHeld(K_CTRL)) Queue(SE_CHAR, key - 'a' + 1, 0);
  }
  in.lastKeyPressed = key;
}

void HandleKeyUp(const SDL_KeyboardEvent &e) {
  int key = IN_KeyFromSDL(&e, 0);
  if (key) Queue(SE_KEY, key, 0);
  in.lastKeyPressed = 0;
}

int KeyOfButton(int button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return K_MOUSE1;
    case SDL_BUTTON_MIDDLE:
      return K_MOUSE3;
    case SDL_BUTTON_RIGHT:
      return K_MOUSE2;
    case SDL_BUTTON_X1:
      return K_MOUSE4;
    case SDL_BUTTON_X2:
      return K_MOUSE5;
    default:
      // Buttons from 6 upward land here and share 16 keys: 6 gives K_AUX1 + 2, and 20 wraps round
      // to K_AUX1.
      return K_AUX1 + (button - 4) % 16;
  }
}

void HandleEvent(const SDL_Event &e) {
  switch (e.type) {
    case SDL_QUIT:
      Cbuf_ExecuteText(EXEC_NOW, "quit Closed window\n");
      break;
    case SDL_WINDOWEVENT:
      HandleWindowEvent(e.window);
      break;
    case SDL_KEYDOWN:
      HandleKeyDown(e.key);
      break;
    case SDL_KEYUP:
      HandleKeyUp(e.key);
      break;
    case SDL_TEXTINPUT:
      // The press that opened the console also produces text. Dropping it keeps that character out
      // of the console's input line.
      if (in.lastKeyPressed != K_CONSOLE) {
        IN_QueueText(e.text.text, (int)sizeof(e.text.text), in.eventTime);
      }
      break;
    case SDL_MOUSEMOTION:
      if (in.mouseActive && (e.motion.xrel || e.motion.yrel)) {
        Queue(SE_MOUSE, e.motion.xrel, e.motion.yrel);
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button >= 1) {
        Queue(SE_KEY, KeyOfButton(e.button.button), e.type == SDL_MOUSEBUTTONDOWN);
      }
      break;
    case SDL_MOUSEWHEEL:
      if (e.wheel.y > 0) QueueKeyPress(K_MWHEELUP);
      if (e.wheel.y < 0) QueueKeyPress(K_MWHEELDOWN);
      break;
    default:
      break;
  }
}

// Pending mouse events belong to the capture state being left.
void GobbleMouseEvents() {
  SDL_PumpEvents();
  if (SDL_PeepEvents(nullptr, 0, SDL_GETEVENT, SDL_MOUSEMOTION, SDL_MOUSEWHEEL) < 0) {
    Com_Print("%s failed: %s\n", "IN_GobbleMouseEvents", SDL_GetError());
  }
}

void CenterPointer() { SDL_WarpMouseInWindow(sdlWindow, drawableWidth / 2, drawableHeight / 2); }

void SetCapture() {
  // Only in_mouse 1 uses relative motion; with -1 the window still grabs the mouse but SDL reports
  // ordinary pointer movement.
  SDL_SetRelativeMouseMode(Cvar_IntegerValue("in_mouse") == 1 ? SDL_TRUE : SDL_FALSE);
  SDL_SetWindowGrab(sdlWindow, SDL_TRUE);
}

bool ShouldRelease() {
  // With one display in fullscreen there is nowhere else for the pointer to go, so an open console
  // does not free the mouse there.
  bool singleFullscreen = windowFullscreen && displayCount <= 1;
  return ((Key_CatcherMask() & 1) && !singleFullscreen) || !windowFocused || !in.mouseInWindow ||
         Cvar_IntegerValue("in_nograb");
}

void IN_Minimize_f() {
  if (sdlWindow) SDL_MinimizeWindow(sdlWindow);
}

void IN_Restart_f() {
  IN_Stop();
  IN_Init();
}

}  // namespace

int IN_KeyFromSDL(const SDL_KeyboardEvent *event, int down) {
  const SDL_Keysym &k = event->keysym;
  int key;
  // Digits are taken by physical position, so the number row gives '1' to '9' even on layouts
  // where it types symbols without shift. SDL numbers 0 after 9, hence the separate case.
  if (k.scancode >= SDL_SCANCODE_1 && k.scancode <= SDL_SCANCODE_9) {
    key = '1' + (k.scancode - SDL_SCANCODE_1);
  } else if (k.scancode == SDL_SCANCODE_0) {
    key = '0';
  } else {
    key = KeyOfKeycode(k.sym);
  }
  if (Cvar_IntegerValue("in_keyboardDebug")) PrintKeyDebug(k, down, key);
  // The grave key opens the console whatever cl_consoleKeys says. This comes after the debug
  // print, which therefore shows the key before it is replaced.
  if (k.scancode == SDL_SCANCODE_GRAVE || IN_MatchesConsoleKey(key, 0)) return K_CONSOLE;
  return key;
}

int IN_MatchesConsoleKey(int key, int character) {
  ParseConsoleKeys();
  // When both arguments are the same number only the character entries may match. Callers here
  // pass 0 for the side they don't have, and 0 never matches.
  if (key == character) key = 0;
  for (int i = 0; i < in.consoleKeyCount; i++) {
    const ConsoleKey &entry = in.consoleKeys[i];
    if (entry.isCharacter && character && entry.value == character) return 1;
    if (!entry.isCharacter && key && entry.value == key) return 1;
  }
  return 0;
}

void IN_QueueText(const char *text, int size, int time) {
  const unsigned char *p = (const unsigned char *)text;
  int left = (int)strnlen(text, (size_t)size);
  while (left > 0) {
    int code = 0;
    int length = DecodeUtf8(p, left, &code);
    if (length == 0) {
      Com_DevPrint("Unrecognised UTF-8 lead byte: 0x%x\n", (unsigned)*p);
    }
    // After a bad sequence only one byte is skipped, so decoding resumes at the next possible lead
    // byte and the valid text that follows is kept.
    if (length <= 0) {
      p++;
      left--;
      continue;
    }
    p += length;
    left -= length;
    // strnlen has already cut the text at a zero byte, but a sequence such as C0 80 also decodes
    // to 0; it is not queued.
    if (!code) continue;
    if (IN_MatchesConsoleKey(0, code)) {
      Sys_QueEvent(time, SE_KEY, K_CONSOLE, 1, 0, nullptr);
      Sys_QueEvent(time, SE_KEY, K_CONSOLE, 0, 0, nullptr);
    } else {
      Sys_QueEvent(time, SE_CHAR, code, 0, 0, nullptr);
    }
  }
}

void IN_PollSDLEvents() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  // Every event drained by this call gets the same time stamp, taken once before the loop.
  in.eventTime = Sys_ClockMilliseconds();
  SDL_Event e;
  while (SDL_PollEvent(&e)) HandleEvent(e);
}

void IN_ReleaseMouseGrab() {
  if (!in.mouseAvailable) return;
  if (in.mouseActive) {
    GobbleMouseEvents();
    SDL_SetWindowGrab(sdlWindow, SDL_FALSE);
    SDL_SetRelativeMouseMode(SDL_FALSE);
    // With focus the pointer returns to the middle of the window. Without it the pointer is placed
    // in the middle of the desktop, and a cursor hidden for fullscreen is shown again.
    if (windowFocused) {
      CenterPointer();
    } else {
      if (windowFullscreen) SDL_ShowCursor(SDL_ENABLE);
      SDL_WarpMouseGlobal(desktopWidth / 2, desktopHeight / 2);
    }
    in.mouseActive = 0;
  }
  if (!windowFullscreen) SDL_ShowCursor(SDL_ENABLE);
}

void IN_UpdateMouseGrab() {
  if (!sdlWindow) return;
  // Works as a per-call check of the current state: release conditions win, then the capture is
  // taken if it isn't in force, and otherwise left alone unless in_nograb was touched in windowed
  // mode.
  if (ShouldRelease()) {
    IN_ReleaseMouseGrab();
    return;
  }
  if (!in.mouseAvailable) return;
  cvar_t *nograb = Cvar_Find("in_nograb");
  if (!in.mouseActive) {
    GobbleMouseEvents();
    SetCapture();
    if (windowFullscreen) SDL_ShowCursor(SDL_DISABLE);
    CenterPointer();
  } else if (!windowFullscreen && nograb && nograb->modified) {
    SetCapture();
  }
  if (nograb && !windowFullscreen) nograb->modified = 0;
  in.mouseActive = 1;
}

void IN_Init() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    Com_Raise(ERROR_FATAL, "IN_Init called before SDL_Init( SDL_INIT_VIDEO )");
  }
  Com_DevPrint("\n------- Input Initialization -------\n");
  Cvar_Get("in_keyboardDebug", "0", CVAR_ARCHIVE);
  Cvar_SetValidation(Cvar_Get("in_mouse", "1", CVAR_ARCHIVE), CVAL_INTEGER, "-1", "1");
  Cvar_Get("cl_consoleKeys", "~ ` 0x7e 0x60", CVAR_ARCHIVE);
  // Read once here, so switching in_mouse to or from 0 takes effect only when input is restarted.
  in.mouseAvailable = Cvar_IntegerValue("in_mouse") != 0;
  SDL_StartTextInput();
  Cmd_AddCommand("minimize", IN_Minimize_f);
  Cmd_AddCommand("in_restart", IN_Restart_f);
  Com_DevPrint("------------------------------------\n");
}

void IN_Stop() {
  SDL_StopTextInput();
  // The grab must be released before mouseAvailable is cleared, because IN_ReleaseMouseGrab
  // returns at once when it is 0 and would leave the pointer captured.
  IN_ReleaseMouseGrab();
  in.mouseAvailable = 0;
  Cmd_Unregister("minimize");
  Cmd_Unregister("in_restart");
}

// This also empties the parsed console keys. They are read again only when cl_consoleKeys is next
// marked modified.
void IN_ResetForTests() { in = {}; }
