// SDL input turned into engine events: real SDL events pushed into SDL's
// queue on the offscreen driver, read back from the engine's event queue.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/core.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"
#include "support/print_capture.h"
#include "window_variables.h"

namespace {

// The part of an engine event that the tests compare; anything else the event carries is left out.
// For SE_KEY, value is the key and value2 is 1 for down and 0 for up. For SE_CHAR, value is the
// code point and value2 is 0.
struct Ev {
  int type, value, value2;
  bool operator==(const Ev &o) const {
    return type == o.type && value == o.value && value2 == o.value2;
  }
};

// GoogleTest finds this through the argument's namespace and uses it to print readable events when
// a comparison fails.
std::ostream &operator<<(std::ostream &out, const Ev &e) {
  return out << "{" << e.type << "," << e.value << "," << e.value2 << "}";
}

// Command handlers are plain functions without a context argument, so the recorded lines have to
// live in shared state. SetUp empties it for each test.
std::vector<std::string> &Ran() {
  static std::vector<std::string> ran;
  return ran;
}
void Record_f() { Ran().push_back(Cmd_CommandText()); }

// Variables, commands, key states, event queues and window flags are global to the process. They
// are therefore reset both before and after each test, so that no test depends on which one ran
// earlier.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SDL reads this variable when the video subsystem starts, so it has to be set before the next
    // call.
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    Cvar_ResetStore();
    // The window variables must be registered after the store is reset, which would drop them, and
    // before the input code starts.
    RegisterWindowVariables();
    Com_ResetEvents();
    Key_ResetForTests();
    IN_ResetForTests();
    Cbuf_Setup();
    IN_Init();
    // Starting SDL can queue events of its own. They are thrown away here so that Pump returns
    // only what a test has pushed.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // These recorders take the place of the real commands, so a test can see that a restart or a
    // quit was asked for without either happening.
    for (const char *name : {"vid_restart", "quit"}) Cmd_AddCommand(name, Record_f);
    Ran().clear();
    windowFocused = 1;
    windowMinimized = 0;
  }
  void TearDown() override {
    IN_Stop();
    for (const char *name : {"vid_restart", "quit"}) Cmd_Unregister(name);
    Com_ResetEvents();
    Key_ResetForTests();
    IN_ResetForTests();
    Cbuf_Setup();
    Cvar_ResetStore();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    unsetenv("SDL_VIDEODRIVER");
    windowFocused = 1;
    windowMinimized = 0;
  }

  // Pumps the pushed SDL events; the engine events they became.
  static std::vector<Ev> Pump() {
    // Data passes through two queues: this call turns everything in SDL's queue into engine
    // events, and the loop below empties the engine's queue up to SE_NONE. Each Pump thus starts
    // from nothing left over.
    IN_PollSDLEvents();
    std::vector<Ev> events;
    for (;;) {
      platformEvent_t e = Com_TakeSystemEvent();
      if (e.type == SE_NONE) break;
      events.push_back({e.type, e.value, e.value2});
    }
    return events;
  }
  // SDL_PushEvent returns 1 when the event was queued, 0 when a filter dropped it and a negative
  // number on error, so only 1 will do. A failed assertion leaves this helper but not the calling
  // test.
  static void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
  static SDL_Event Key(Uint32 type, SDL_Scancode scancode, SDL_Keycode sym, Uint16 mod = 0,
                       int repeat = 0) {
    SDL_Event e = {};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = (Uint8)repeat;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
  }
  static void Tap(SDL_Scancode scancode, SDL_Keycode sym) {
    Push(Key(SDL_KEYDOWN, scancode, sym));
    Push(Key(SDL_KEYUP, scancode, sym));
  }
  static SDL_Event Text(const char *text) {
    SDL_Event e = {};
    e.type = SDL_TEXTINPUT;
    // The text goes into the event's fixed array, so the copy is bounded by the size of that
    // array.
    Orv_strncpyz(e.text.text, text, sizeof(e.text.text));
    return e;
  }
};

TEST_F(InputTest, KeyNumbersOfKeyEvents) {
  struct Case {
    SDL_Scancode scancode;
    SDL_Keycode sym;
    int key;
  };
  // Digits go by position: the key that types '&' on a French layout is still '1'. Letters go by
  // what the layout types, so the A position with SDLK_q gives 'q'. Function keys count up from
  // K_F1, which puts F12 at K_F1 + 11. A key without an engine number gives 0.
  const Case cases[] = {
      {SDL_SCANCODE_1, '&', '1'},  // digits by position on any layout
      {SDL_SCANCODE_9, SDLK_CARET, '9'},
      {SDL_SCANCODE_0, SDLK_AT, '0'},
      {SDL_SCANCODE_A, SDLK_q, 'q'},
      {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, K_BACKSPACE},
      {SDL_SCANCODE_DELETE, SDLK_DELETE, K_DEL},
      {SDL_SCANCODE_RETURN, SDLK_RETURN, K_ENTER},
      {SDL_SCANCODE_F1, SDLK_F1, K_F1},
      {SDL_SCANCODE_F12, SDLK_F12, K_F1 + 11},
      {SDL_SCANCODE_F15, SDLK_F15, K_F1 + 14},
      {SDL_SCANCODE_KP_MULTIPLY, SDLK_KP_MULTIPLY, '*'},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, 170},
      {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, K_KP_ENTER},
      {SDL_SCANCODE_UP, SDLK_UP, K_UPARROW},
      {SDL_SCANCODE_RCTRL, SDLK_RCTRL, K_CTRL},
      {SDL_SCANCODE_LGUI, SDLK_LGUI, K_COMMAND},
      {SDL_SCANCODE_MODE, SDLK_MODE, K_MODE},
      {SDL_SCANCODE_PRINTSCREEN, SDLK_PRINTSCREEN, K_PRINT},
      {SDL_SCANCODE_APPLICATION, SDLK_APPLICATION, K_MENU},
      {SDL_SCANCODE_GRAVE, SDLK_BACKQUOTE, K_CONSOLE},  // left of the digits
      {SDL_SCANCODE_AUDIONEXT, SDLK_AUDIONEXT, 0},
  };
  for (const Case &c : cases) {
    SDL_Event e = Key(SDL_KEYDOWN, c.scancode, c.sym);
    EXPECT_EQ(IN_KeyFromSDL(&e.key, 1), c.key) << SDL_GetScancodeName(c.scancode);
  }
}

TEST_F(InputTest, KeysBecomeEvents) {
  Tap(SDL_SCANCODE_A, SDLK_a);
  Tap(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
  Tap(SDL_SCANCODE_AUDIONEXT, SDLK_AUDIONEXT);  // no engine key: nothing
  // The letter gives no SE_CHAR, because printable characters come from SDL's separate text
  // events. Backspace produces no such text, so its key press adds character 8 itself, between
  // down and up.
  EXPECT_EQ(Pump(), (std::vector<Ev>{{SE_KEY, 'a', 1},
                                     {SE_KEY, 'a', 0},
                                     {SE_KEY, K_BACKSPACE, 1},
                                     {SE_CHAR, 8, 0},
                                     {SE_KEY, K_BACKSPACE, 0}}));
  // Held keys repeat only while something catches keys.
  Push(Key(SDL_KEYDOWN, SDL_SCANCODE_B, SDLK_b, 0, 1));
  EXPECT_TRUE(Pump().empty());
  // Ctrl+C: the key and the control character.
  Key_Entry(K_CTRL)->down = 1;
  Push(Key(SDL_KEYDOWN, SDL_SCANCODE_C, SDLK_c, KMOD_LCTRL));
  // Control characters number the letters from 1, so 'c' becomes 'c' - 'a' + 1 = 3.
  EXPECT_EQ(Pump(), (std::vector<Ev>{{SE_KEY, 'c', 1}, {SE_CHAR, 3, 0}}));
}

TEST_F(InputTest, AltEnterTogglesFullscreen) {
  Key_Entry(K_ALT)->down = 1;
  windowFullscreen = 0;
  // Alt is set both in the engine's key table and in the event's modifiers. With the window not
  // fullscreen, the toggle has to set r_fullscreen to 1.
  Push(Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT));
  EXPECT_TRUE(Pump().empty());  // no ENTER
  EXPECT_STREQ(Cvar_StringValue("r_fullscreen"), "1");
  Cvar_SetString("r_fullscreen", "0");
  // The restart is only queued as command text by the key press; it reaches the recorder when the
  // buffer is run here.
  Cbuf_RunLines();
  EXPECT_EQ(Ran(), (std::vector<std::string>{"vid_restart"}));
}

TEST_F(InputTest, ConsoleKeyAndTypedText) {
  // A layout that types another character on the console key: its text is
  // dropped.
  Push(Key(SDL_KEYDOWN, SDL_SCANCODE_GRAVE, SDLK_2));
  // The text arrives between the key's down and up events, as it does when a user types. It must
  // vanish, since the key press has already been taken as the console key.
  Push(Text("2"));
  Push(Key(SDL_KEYUP, SDL_SCANCODE_GRAVE, SDLK_2));
  // One character of each UTF-8 length from one to four bytes, then a console character. For
  // example, c3 a9 decodes to (0x03 << 6) | 0x29 = 0xe9. The '~' comes out as a press and release
  // of K_CONSOLE instead of a character.
  Push(Text("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80~"));
  EXPECT_EQ(Pump(), (std::vector<Ev>{{SE_KEY, K_CONSOLE, 1},
                                     {SE_KEY, K_CONSOLE, 0},
                                     {SE_CHAR, 'a', 0},
                                     {SE_CHAR, 0xe9, 0},
                                     {SE_CHAR, 0x20ac, 0},
                                     {SE_CHAR, 0x1f600, 0},
                                     {SE_KEY, K_CONSOLE, 1},
                                     {SE_KEY, K_CONSOLE, 0}}));
  // The new list names one key by character code and one by key name, and it replaces the old
  // list. The bytes c2 b2 decode to 0xb2 and F1 matches by name, so both open the console, while
  // '`' is now an ordinary character.
  Cvar_SetString("cl_consoleKeys", "0xb2 F1");
  Push(Text("\xc2\xb2"));
  Tap(SDL_SCANCODE_F1, SDLK_F1);
  Push(Text("`"));
  EXPECT_EQ(Pump(), (std::vector<Ev>{{SE_KEY, K_CONSOLE, 1},
                                     {SE_KEY, K_CONSOLE, 0},
                                     {SE_KEY, K_CONSOLE, 1},
                                     {SE_KEY, K_CONSOLE, 0},
                                     {SE_CHAR, '`', 0}}));
}

// IN_QueueText is called directly because an SDL text event has a fixed array with room after the
// text, which would hide a read past the end.
TEST_F(InputTest, MalformedTextNeverReadsPastIt) {
  Cvar_SetString("developer", "1");
  struct Case {
    std::string bytes;  // exactly what the buffer holds, no terminator
    std::vector<int> chars;
    std::string printed;
  };
  // A bad sequence loses only its lead byte, and decoding goes on with the next one. In e2 82 the
  // lead asks for three bytes but two are there, so e2 is dropped silently and 82 is then reported
  // as a lead byte. In c3 28 the '(' survives. The last case passes its length, since a plain
  // literal would stop at the NUL.
  const Case cases[] = {
      {"abc", {'a', 'b', 'c'}, ""},
      {"\xe2\x82", {}, "^5Unrecognised UTF-8 lead byte: 0x82\n"},  // cut short
      {"\xc3(", {'('}, ""},                                        // not a continuation byte
      {"\xffz", {'z'}, "^5Unrecognised UTF-8 lead byte: 0xff\n"},
      {std::string("x\0y", 3), {'x'}, ""},  // the terminator ends it
  };
  for (const Case &c : cases) {
    // The heap block is exactly as long as the text, so reading even one byte too many leaves the
    // allocation, where a memory checker can catch it.
    std::unique_ptr<char[]> exact(new char[c.bytes.size()]);
    memcpy(exact.get(), c.bytes.data(), c.bytes.size());
    xorm_test::PrintCapture capture;
    IN_QueueText(exact.get(), (int)c.bytes.size(), 5);
    EXPECT_EQ(capture.Stop(), c.printed);
    std::vector<int> got;
    for (const Ev &e : Pump()) got.push_back(e.value);
    EXPECT_EQ(got, c.chars);
  }
}

TEST_F(InputTest, MouseButtonsAndWheel) {
  const int buttons[] = {1, 2, 3, 4, 5, 6, 20};
  for (int b : buttons) {
    SDL_Event e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = (Uint8)b;
    e.button.state = SDL_PRESSED;
    Push(e);
  }
  SDL_Event wheel = {};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.y = 1;
  Push(wheel);
  wheel.wheel.y = -2;
  Push(wheel);
  wheel.wheel.y = 0;
  wheel.wheel.x = 3;  // horizontal motion is ignored
  Push(wheel);
  // SDL counts the middle button as 2 and the right one as 3, while the engine has them the other
  // way round. Buttons above 5 become auxiliary keys, and the two tested results fit (button - 4)
  // modulo 16: 6 gives 2, and 20 gives 16, which wraps to 0. A wheel step is one press and release
  // even for y = -2.
  EXPECT_EQ(Pump(), (std::vector<Ev>{{SE_KEY, K_MOUSE1, 1},
                                     {SE_KEY, K_MOUSE3, 1},
                                     {SE_KEY, K_MOUSE2, 1},
                                     {SE_KEY, K_MOUSE4, 1},
                                     {SE_KEY, K_MOUSE5, 1},
                                     {SE_KEY, K_AUX1 + 2, 1},
                                     {SE_KEY, K_AUX1, 1},
                                     {SE_KEY, K_MWHEELUP, 1},
                                     {SE_KEY, K_MWHEELUP, 0},
                                     {SE_KEY, K_MWHEELDOWN, 1},
                                     {SE_KEY, K_MWHEELDOWN, 0}}));
}

TEST_F(InputTest, WindowStateAndQuit) {
  struct Case {
    SDL_WindowEventID event;
    int focused, minimized;
  };
  // The order of the rows matters, because each event acts on the state left by the one before.
  // Minimizing or hiding also takes the focus away, but restoring or showing does not give it
  // back; that takes a separate FOCUS_GAINED.
  const Case cases[] = {
      {SDL_WINDOWEVENT_FOCUS_LOST, 0, 0},   {SDL_WINDOWEVENT_FOCUS_GAINED, 1, 0},
      {SDL_WINDOWEVENT_MINIMIZED, 0, 1},    {SDL_WINDOWEVENT_RESTORED, 0, 0},
      {SDL_WINDOWEVENT_HIDDEN, 0, 1},       {SDL_WINDOWEVENT_SHOWN, 0, 0},
      {SDL_WINDOWEVENT_FOCUS_GAINED, 1, 0},
  };
  for (const Case &c : cases) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = (Uint8)c.event;
    Push(e);
    Pump();
    EXPECT_EQ(windowFocused, c.focused) << (int)c.event;
    EXPECT_EQ(windowMinimized, c.minimized) << (int)c.event;
  }
  SDL_Event moved = {};
  moved.type = SDL_WINDOWEVENT;
  moved.window.event = SDL_WINDOWEVENT_MOVED;
  moved.window.data1 = 40;
  moved.window.data2 = 50;
  // The move is tested with the window not fullscreen, where its new position is stored in the two
  // variables.
  windowFullscreen = 0;
  Push(moved);
  Pump();
  EXPECT_EQ(Cvar_IntegerValue("vid_xpos"), 40);
  EXPECT_EQ(Cvar_IntegerValue("vid_ypos"), 50);

  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  Push(quit);
  Pump();
  // The recorder has the line as soon as Pump returns, without a call to Cbuf_RunLines as the
  // fullscreen restart needs. The reason after "quit" is part of the recorded text.
  EXPECT_EQ(Ran(), (std::vector<std::string>{"quit Closed window\n"}));
}

TEST_F(InputTest, RestartKeepsTheCommandsAndStopRemovesThem) {
  auto exists = [](const char *name) {
    // The callback passed below captures nothing, so it can reach the list only if the list is
    // static. It is cleared on each call because it outlives the call.
    static std::vector<std::string> names;
    names.clear();
    Cmd_EnumerateCommands([](const char *n) { names.push_back(n); });
    for (const std::string &n : names) {
      if (n == name) return true;
    }
    return false;
  };
  // The command restarts the very input code that registered it, so afterwards both commands must
  // be registered again.
  Cmd_ExecuteLine("in_restart");
  EXPECT_TRUE(exists("in_restart"));
  EXPECT_TRUE(exists("minimize"));
  Cmd_ExecuteLine("minimize");  // no window: nothing happens
  IN_Stop();
  EXPECT_FALSE(exists("in_restart"));
  EXPECT_FALSE(exists("minimize"));
  // TearDown stops the input again, so it is started here to give that call something to stop.
  IN_Init();
}

TEST_F(InputTest, KeyboardDebugLine) {
  Cvar_SetString("in_keyboardDebug", "1");
  xorm_test::PrintCapture capture;
  Push(Key(SDL_KEYDOWN, SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT | KMOD_NUM));
  Pump();
  // The '+' stands for a press. SDL numbers the A position 4 and names the key with a capital,
  // while the key code is that of the small letter, 0x61. The modifiers follow by name, and Q
  // shows the resulting engine key.
  EXPECT_EQ(capture.Stop(), "+ Scancode: 0x04(A) Sym: 0x61(A) KMOD_LSHIFT KMOD_NUM Q:0x61(a)\n");
}

}  // namespace
