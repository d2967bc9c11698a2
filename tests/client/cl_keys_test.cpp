// Key and character routing, the escape chain, the catcher change's
// releases, the console line, the chat field and field editing.
#include <cstring>
#include <string>

#include "support/client_fixture.h"

using namespace xorm_test;

namespace {

// Sends key and character events through the client's handlers and checks who receives them and
// how they edit a line. Press, Release and Type feed the handlers; the results are read back as
// command text with Queued, as module calls with Entries, or straight from consoleField and
// chatField. Those two readers empty what they read, so leftovers must be drained before the step
// under test, which Catch does after it sets the catcher mask. Held keys, cvars and field text
// persist between table cases, which reset them by hand.
class ClientKeys : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    // Installed before StartClient so that the client comes up with the test interface.
    InstallTestUI();
    StartClient();
    Cvar_Get("r_fullscreen", "1", 0);
    Cvar_Get("nextdemo", "demo2", 0);
    LoadTestCGameEntries();
    Cbuf_Setup();
    Con_ReadHistoryFile();
    Printed();
  }
  void TearDown() override {
    Key_ResetForTests();
    Con_ClearHistory();
    Cbuf_Setup();
    ClientFixture::TearDown();
  }

  static void Press(int key, int time = 0) { CL_HandleKey(key, 1, time); }
  static void Release(int key, int time = 0) { CL_HandleKey(key, 0, time); }
  static void Type(const char *text) {
    for (const char *c = text; *c; c++) CL_HandleChar(*c);
  }
  // The command text queued since the last call.
  static std::string Queued() {
    char text[4096];
    Cbuf_CopyPending(text, sizeof(text));
    // Emptying the buffer means queued commands are compared as text and don't run, so a test can
    // see vid_restart without a restart.
    Cbuf_Setup();
    return text;
  }
  // The module entries called since the last call: the interface's lines,
  // then the client game's.
  std::string Entries() {
    std::string text;
    // Printed() is drained whole, and lines without the uit prefix are lost. Interface lines come
    // first in the result, so it doesn't show the order of calls between the two modules.
    for (const std::string &line : Lines(Printed())) {
      if (line.rfind("uit ", 0) == 0) text += line + "\n";
    }
    return text + TakeCGameEntries();
  }
  // Sets the catchers without the releases a change sends.
  void Catch(int mask) {
    Key_SetCatcherMask(mask);
    Entries();
    Queued();
  }
  static void SetField(field_t *f, const char *text, int cursor) {
    Field_Reset(f);
    Orv_strncpyz(f->buffer, text, sizeof(f->buffer));
    f->cursor = cursor;
  }
};

// The order is console, interface, client game, chat; with no catcher, keys go to the console when
// disconnected and to the binding otherwise. END is the probe because it moves the cursor of "abc"
// from 0 to 3 in the field that gets it, and appears as key 144 in a module call or a binding.
TEST_F(ClientKeys, KeysGoToTheFirstOwnerThatCatchesThem) {
  Key_Bind(K_END, "+forward");
  enum Receiver { CONSOLE, UI, CGAME, CHAT, BINDING };
  struct {
    int catchers;
    clState_t state;
    Receiver receiver;
  } cases[] = {
      {CATCH_CONSOLE | CATCH_UI | CATCH_CGAME | CATCH_MESSAGE, CLS_ACTIVE, CONSOLE},
      {CATCH_UI | CATCH_CGAME | CATCH_MESSAGE, CLS_ACTIVE, UI},
      {CATCH_CGAME | CATCH_MESSAGE, CLS_ACTIVE, CGAME},
      {CATCH_MESSAGE, CLS_ACTIVE, CHAT},
      {0, CLS_DISCONNECTED, CONSOLE},
      {0, CLS_ACTIVE, BINDING},
      {0, CLS_CONNECTED, BINDING},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "catchers " << c.catchers << " state " << c.state);
    Connect(c.state);
    Catch(c.catchers);
    SetField(&consoleField, "abc", 0);
    SetField(&chatField.field, "abc", 0);
    Press(K_END, 5);
    EXPECT_EQ(consoleField.cursor, c.receiver == CONSOLE ? 3 : 0);
    EXPECT_EQ(chatField.field.cursor, c.receiver == CHAT ? 3 : 0);
    std::string entries = Entries();
    EXPECT_EQ(entries, c.receiver == UI      ? "uit key 144 1\n"
                       : c.receiver == CGAME ? "cgame key 144 1\n"
                                             : "");
    EXPECT_EQ(Queued(), c.receiver == BINDING ? "+forward 144 5\n" : "");

    // The release: the binding unless disconnected, then the interface or
    // the client game.
    Release(K_END, 9);
    bool connected = c.state != CLS_DISCONNECTED;
    EXPECT_EQ(Queued(), connected ? "-forward 144 9\n" : "");
    bool ui = c.catchers & CATCH_UI, cgame = c.catchers & CATCH_CGAME;
    EXPECT_EQ(Entries(), ui ? "uit key 144 0\n" : cgame ? "cgame key 144 0\n" : "");
  }
}

// One press acts on the first layer that applies, and with no catcher the state decides between
// the in game menu, leaving and nothing. In the client game case, dropping the catcher releases
// the ESCAPE that is still held, so key 27 0 comes before event 0.
TEST_F(ClientKeys, EscapeChain) {
  struct {
    const char *name;
    int catchers;
    clState_t state;
    int demo;
    int catchersAfter;
    const char *entries;
    clState_t stateAfter;
  } cases[] = {
      {"console and chat close in one press", CATCH_CONSOLE | CATCH_MESSAGE, CLS_ACTIVE, 0, 0, "",
       CLS_ACTIVE},
      {"chat", CATCH_MESSAGE, CLS_ACTIVE, 0, 0, "", CLS_ACTIVE},
      {"client game", CATCH_CGAME, CLS_ACTIVE, 0, 0, "cgame key 27 0\ncgame event 0\n", CLS_ACTIVE},
      {"interface", CATCH_UI, CLS_ACTIVE, 0, CATCH_UI, "uit key 27 1\n", CLS_ACTIVE},
      {"in game menu", 0, CLS_ACTIVE, 0, 0, "uit menu 2\n", CLS_ACTIVE},
      {"disconnected", 0, CLS_DISCONNECTED, 0, 0, "", CLS_DISCONNECTED},
      // Leaving restarts the modules before the main menu.
      {"demo leaves", 0, CLS_ACTIVE, 1, 0, "uit shutdown\nuit init 0\nuit menu 1\n",
       CLS_DISCONNECTED},
      {"connecting leaves", 0, CLS_CONNECTED, 0, 0, "uit shutdown\nuit init 0\nuit menu 1\n",
       CLS_DISCONNECTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Connect(c.state);
    clc.demoplaying = c.demo;
    Catch(c.catchers);
    // The chat text and the error message are markers: the first must vanish only when chat was
    // caught, the second only when the press leaves the game.
    SetField(&chatField.field, "hello", 5);
    Cvar_SetString("com_errorMessage", "old");
    Press(K_ESCAPE);
    EXPECT_EQ(Key_CatcherMask(), c.catchersAfter);
    EXPECT_EQ(Entries(), c.entries);
    EXPECT_EQ(cls.state, c.stateAfter);
    bool chat = c.catchers & CATCH_MESSAGE;
    EXPECT_STREQ(chatField.field.buffer, chat ? "" : "hello");
    bool leaves = c.stateAfter != c.state;
    EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), leaves ? "" : "old");
    Release(K_ESCAPE);
    Entries();
    Queued();
  }
}

TEST_F(ClientKeys, ACatcherChangeReleasesHeldKeysToTheOldOwner) {
  Key_Bind('w', "+forward");
  Connect(CLS_ACTIVE);
  Catch(0);
  Press('w', 100);
  EXPECT_EQ(Queued(), "+forward 119 100\n");
  EXPECT_EQ(Key_AnyDown(), 1);
  // The change itself sends the release, so it carries time 0 instead of an event's time.
  Key_SetCatcherMask(CATCH_UI);
  EXPECT_EQ(Queued(), "-forward 119 0\n");
  EXPECT_EQ(Entries(), "");  // the binding owned the key, not the interface
  EXPECT_EQ(Key_AnyDown(), 0);
  EXPECT_FALSE(Key_IsHeld('w'));

  Press('w', 200);  // now the interface's
  EXPECT_EQ(Entries(), "uit key 119 1\n");
  Key_SetCatcherMask(CATCH_UI);  // no change, no release
  EXPECT_EQ(Entries(), "");
  Key_SetCatcherMask(CATCH_CGAME);
  EXPECT_EQ(Entries(), "uit key 119 0\n");
  // The binding gets a release too, though the interface took the press; a button ignores a
  // release from a key that didn't press it.
  EXPECT_EQ(Queued(), "-forward 119 0\n");
}

TEST_F(ClientKeys, SpecialKeys) {
  Connect(CLS_ACTIVE);
  Catch(0);
  // ALT with ENTER flips r_fullscreen from the 1 given in SetUp to 0 and back to 1, and queues a
  // vid_restart each time.
  Press(K_ALT);
  Press(K_ENTER);
  EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 0);
  Press(K_ENTER);  // a repeat toggles again
  EXPECT_EQ(Cvar_IntegerValue("r_fullscreen"), 1);
  EXPECT_EQ(Queued(), "vid_restart\nvid_restart\n");
  Release(K_ENTER);
  Release(K_ALT);
  Queued();

  Press(K_PRINT);
  Release(K_PRINT);
  EXPECT_EQ(Queued(), "screenshotBMP clipboard\n");
  Press(K_SHIFT);
  Press(K_PRINT);
  EXPECT_EQ(Queued(), "screenshotBMP\n");
  Release(K_PRINT);
  Release(K_SHIFT);
  Queued();

  Press(K_CONSOLE);
  EXPECT_EQ(Key_CatcherMask(), CATCH_CONSOLE);
  EXPECT_FALSE(Key_IsHeld(K_CONSOLE));  // the toggle released every key
  // With SHIFT held, ESCAPE just closes the console: no menu call is made and the client stays
  // active.
  Press(K_SHIFT);
  Press(K_ESCAPE);
  EXPECT_EQ(Key_CatcherMask(), 0);
  EXPECT_EQ(Entries(), "");
  EXPECT_EQ(cls.state, CLS_ACTIVE);
}

// Characters and mouse buttons end the cinematic, END doesn't. A key that ends it acts as ESCAPE,
// so its own +forward must not run as well. In camera mode the binding works as usual, and a
// catcher takes the key for itself.
TEST_F(ClientKeys, OrdinaryKeysEndACinematicLikeEscape) {
  Key_Bind('a', "+forward");
  Key_Bind(K_MOUSE1, "+forward");
  Key_Bind(K_END, "+forward");
  struct {
    int key, catchers, cameraMode;
    bool ends;
  } cases[] = {
      {'a', 0, 0, true},  {K_MOUSE1, 0, 0, true},    {K_END, 0, 0, false},
      {'a', 0, 1, false}, {'a', CATCH_UI, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " catchers " << c.catchers);
    Connect(CLS_CINEMATIC);
    Catch(c.catchers);
    Cvar_SetString("com_cameraMode", c.cameraMode ? "1" : "0");
    Cvar_SetString("nextdemo", "demo2");
    Press(c.key, 7);
    EXPECT_STREQ(Cvar_StringValue("nextdemo"), c.ends ? "" : "demo2");
    std::string entries = Entries();
    EXPECT_EQ(entries.find("uit menu 1") != std::string::npos, c.ends) << entries;
    EXPECT_EQ(Queued().find("+forward") != std::string::npos, !c.ends && !c.catchers);
    Key_ReleaseAll();
    Entries();
    Queued();
  }
  Cvar_SetString("com_cameraMode", "0");
}

// MAX_KEYS is the first number past the table. Presses and releases are both tried, because each
// has to look the key up.
TEST_F(ClientKeys, KeyNumbersOutsideTheTableAreIgnored) {
  Connect(CLS_ACTIVE);
  for (int key : {-1, -100000, MAX_KEYS, 100000}) {
    CL_HandleKey(key, 1, 0);
    CL_HandleKey(key, 0, 0);
  }
  EXPECT_EQ(Key_AnyDown(), 0);
  EXPECT_EQ(Queued(), "");
}

// The interface receives a character as a key number with 1024 added: 'x' is 120, hence 1144. It
// comes before the chat field, and on an active client with no catcher the character goes nowhere.
TEST_F(ClientKeys, CharactersGoToTheLineOfTheirOwner) {
  struct {
    int catchers;
    clState_t state;
    const char *console, *chat, *entries;
  } cases[] = {
      {CATCH_CONSOLE | CATCH_UI, CLS_ACTIVE, "x", "", ""},
      {CATCH_UI | CATCH_MESSAGE, CLS_ACTIVE, "", "", "uit key 1144 1\n"},
      {CATCH_MESSAGE, CLS_ACTIVE, "", "x", ""},
      {0, CLS_DISCONNECTED, "x", "", ""},
      {0, CLS_ACTIVE, "", "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "catchers " << c.catchers);
    Connect(c.state);
    Catch(c.catchers);
    SetField(&consoleField, "", 0);
    SetField(&chatField.field, "", 0);
    CL_HandleChar('x');
    CL_HandleChar(127);  // always dropped
    EXPECT_STREQ(consoleField.buffer, c.console);
    EXPECT_STREQ(chatField.field.buffer, c.chat);
    EXPECT_EQ(Entries(), c.entries);
  }
}

// A line is a command when the client is disconnected or the line starts with a slash; otherwise
// an active client sends it as chat. CTRL makes that team chat, and CTRL with SHIFT a tell to the
// player in vo_mp_TrackPlayerNum, here 3. An empty line echoes the prompt and queues nothing.
TEST_F(ClientKeys, ConsoleLineRunsCommandsOrSendsChat) {
  Cvar_Get("vo_mp_TrackPlayerNum", "3", 0);
  struct {
    clState_t state;
    bool ctrl, shift;
    const char *text, *queued, *printed;
  } cases[] = {
      // The screen update after a command brings the main menu up.
      {CLS_DISCONNECTED, false, false, "map testmap", "map testmap\n",
       "]\\map testmap\nuit menu 1\n"},
      {CLS_ACTIVE, false, false, "map testmap", "cmd say map testmap\n", ""},
      {CLS_ACTIVE, true, false, "hi", "cmd say_team hi\n", ""},
      {CLS_ACTIVE, true, true, "hi", "cmd tell 3 hi\n", ""},
      {CLS_ACTIVE, false, false, "/kill", "kill\n", "]\\kill\n"},
      {CLS_DISCONNECTED, false, false, "", "", "]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Connect(c.state);
    Catch(CATCH_CONSOLE);
    Type(c.text);
    if (c.ctrl) Press(K_CTRL);
    if (c.shift) Press(K_SHIFT);
    Press(K_ENTER);
    EXPECT_EQ(Queued(), c.queued);
    // Read with Printed() because Entries() would throw away the echoed line.
    EXPECT_EQ(Printed(), c.printed);
    EXPECT_STREQ(consoleField.buffer, "");
    // A CTRL or SHIFT left down would change what ENTER does in the next case.
    Key_ReleaseAll();
    Queued();
  }

  Connect(CLS_ACTIVE);
  Catch(CATCH_CONSOLE);
  Press(K_CTRL);
  Press('l');
  EXPECT_EQ(Queued(), "clear\n");
}

// Lines come back with the backslash that ENTER put in front. The arrows, the keypad, SHIFT with
// the wheel and CTRL with n all move one shared position, here through b, a, b, a, b.
TEST_F(ClientKeys, HistoryKeysRecallLines) {
  Connect(CLS_DISCONNECTED);
  Catch(CATCH_CONSOLE);
  for (const char *line : {"map a", "map b"}) {
    Type(line);
    Press(K_ENTER);
    Release(K_ENTER);
  }
  Queued();
  Printed();
  Press(K_UPARROW);
  EXPECT_STREQ(consoleField.buffer, "\\map b");
  Press(K_KP_UPARROW);
  EXPECT_STREQ(consoleField.buffer, "\\map a");
  Press(K_DOWNARROW);
  EXPECT_STREQ(consoleField.buffer, "\\map b");
  Press(K_SHIFT);
  Press(K_MWHEELUP);
  EXPECT_STREQ(consoleField.buffer, "\\map a");
  Release(K_SHIFT);
  Press(K_CTRL);
  Press('n');
  EXPECT_STREQ(consoleField.buffer, "\\map b");
}

// A full line gets its backslash on ENTER, so the history gives back one
// character more than typing can enter; typing into it changes nothing and
// writes nothing past the field.
TEST_F(ClientKeys, ARecalledFullLineTakesNoMoreCharacters) {
  Connect(CLS_DISCONNECTED);
  Catch(CATCH_CONSOLE);
  std::string typed(MAX_FIELD_CHARS, 'e');
  Type(typed.c_str());
  ASSERT_EQ(consoleField.buffer, typed);
  Press(K_ENTER);
  Release(K_ENTER);
  Queued();
  Printed();
  Press(K_UPARROW);
  const std::string recalled = "\\" + typed;
  ASSERT_EQ(consoleField.buffer, recalled);
  // The canary lies right behind the field, so a write past the end of field_t changes it and
  // fails the test instead of going unnoticed.
  struct {
    field_t field;
    char canary[8];
  } guarded;
  memset(guarded.canary, 'C', sizeof(guarded.canary));
  guarded.field = consoleField;
  // The two modes have different limits: overstrike may still replace a character inside a full
  // line, where insert refuses. Here the cursor stands at MAX_FIELD_CHARS + 1, and both must
  // refuse.
  for (int overstrike : {0, 1}) {
    Key_SetOverstrike(overstrike);
    Type("z");
    Field_InsertChar(&guarded.field, 'z');
    EXPECT_EQ(consoleField.buffer, recalled) << overstrike;
    EXPECT_EQ(guarded.field.buffer, recalled) << overstrike;
    EXPECT_EQ(std::string(guarded.canary, sizeof(guarded.canary)), "CCCCCCCC") << overstrike;
  }
  Key_SetOverstrike(0);
}

// A target other than -1 wins over the team flag, so 5 with team 1 becomes a tell. When the client
// isn't active, ENTER still closes and clears the field but sends nothing.
TEST_F(ClientKeys, ChatFieldSendsItsLineAsAReliableCommand) {
  struct {
    clState_t state;
    int target, team;
    const char *reliable;
  } cases[] = {
      {CLS_ACTIVE, -1, 0, "say \"hi there\"\n"},
      {CLS_ACTIVE, -1, 1, "say_team \"hi there\"\n"},
      {CLS_ACTIVE, 5, 1, "tell 5 \"hi there\"\n"},
      {CLS_CONNECTED, -1, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.team);
    Connect(c.state);
    // Counts earlier reliable commands as acknowledged, so the list read below holds only what
    // this case sends.
    clc.reliableAcknowledge = clc.reliableSequence;
    Catch(CATCH_MESSAGE);
    chatField.chatTarget = c.target;
    chatField.chatTeam = c.team;
    Type("hi there");
    Press(K_KP_ENTER);
    auto queued = QueuedReliable();
    if (c.reliable) {
      ASSERT_EQ(queued.size(), 1u);
      EXPECT_EQ(queued[0], c.reliable);
    } else {
      EXPECT_TRUE(queued.empty());
    }
    EXPECT_EQ(Key_CatcherMask(), 0);
    EXPECT_STREQ(chatField.field.buffer, "");
  }
}

// Field_HandleKey takes named keys; Field_InsertChar takes characters, including control codes
// such as 1 for ctrl-a and 8 for backspace. Scroll is the first visible column. END at width 5
// gives scroll 6, which shows columns 6 to 10 with the cursor's own cell; ctrl-e at width 4 gives
// 10 - 4 = 6. Backspace moves scroll only when the cursor would fall before it: cursor 3 and
// scroll 3 become 2 and 2, but 3 and 1 become 2 and 1.
TEST_F(ClientKeys, FieldEditing) {
  std::string full(MAX_FIELD_CHARS, 'a');
  std::string recalled = "\\" + full;  // a submitted full line as the history gives it back
  enum Kind { KEY, CHAR };
  struct {
    const char *name;
    std::string text;
    int cursor, scroll, width;
    bool overstrike, ctrl;
    Kind kind;
    int code;
    std::string textAfter;
    int cursorAfter, scrollAfter;
  } cases[] = {
      {"ctrl-left stops after the slash", "\\map x", 4, 0, 40, false, true, KEY, K_LEFTARROW,
       "\\map x", 1, 0},
      {"ctrl-left over spaces to the word", "ab  cd", 4, 0, 40, false, true, KEY, K_LEFTARROW,
       "ab  cd", 0, 0},
      {"ctrl-right to the next word", "ab  cd", 0, 0, 40, false, true, KEY, K_RIGHTARROW, "ab  cd",
       4, 0},
      {"left at the start", "ab", 0, 0, 40, false, false, KEY, K_LEFTARROW, "ab", 0, 0},
      {"right at the end", "ab", 2, 0, 40, false, false, KEY, K_RIGHTARROW, "ab", 2, 0},
      {"end scrolls", "0123456789", 0, 0, 5, false, false, KEY, K_END, "0123456789", 10, 6},
      {"home scrolls back", "0123456789", 10, 6, 5, false, false, KEY, K_HOME, "0123456789", 0, 0},
      {"del", "abc", 1, 0, 40, false, false, KEY, K_DEL, "ac", 1, 0},
      {"ctrl-c clears", "abc", 2, 0, 40, false, false, CHAR, 3, "", 0, 0},
      {"ctrl-a", "0123456789", 10, 6, 5, false, false, CHAR, 1, "0123456789", 0, 0},
      {"ctrl-e", "0123456789", 0, 0, 4, false, false, CHAR, 5, "0123456789", 10, 6},
      {"backspace at the scroll moves it", "abcdef", 3, 3, 4, false, false, CHAR, 8, "abdef", 2, 2},
      {"backspace past the scroll keeps it", "abcdef", 3, 1, 4, false, false, CHAR, 8, "abdef", 2,
       1},
      {"backspace at the start", "abc", 0, 0, 40, false, false, CHAR, 8, "abc", 0, 0},
      {"control characters are ignored", "abc", 1, 0, 40, false, false, CHAR, 7, "abc", 1, 0},
      {"insert", "abc", 1, 0, 40, false, false, CHAR, 'x', "axbc", 2, 0},
      {"overstrike", "abc", 1, 0, 40, true, false, CHAR, 'x', "axc", 2, 0},
      {"overstrike at the end", "abc", 3, 0, 40, true, false, CHAR, 'x', "abcx", 4, 0},
      {"typing scrolls", "ab", 2, 0, 3, false, false, CHAR, 'c', "abc", 3, 1},
      {"insert into a full line", full, 3, 0, 40, false, false, CHAR, 'x', full, 3, 0},
      {"overstrike at the limit", full, MAX_FIELD_CHARS, 0, 40, true, false, CHAR, 'x', full,
       MAX_FIELD_CHARS, 0},
      {"overstrike inside a full line", full, 0, 0, 40, true, false, CHAR, 'x',
       "x" + full.substr(1), 1, 0},
      {"insert into a recalled line", recalled, 3, 0, 40, false, false, CHAR, 'x', recalled, 3, 0},
      {"overstrike past the limit", recalled, MAX_FIELD_CHARS + 1, 0, 40, true, false, CHAR, 'x',
       recalled, MAX_FIELD_CHARS + 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    field_t f = {};
    SetField(&f, c.text.c_str(), c.cursor);
    f.scroll = c.scroll;
    f.widthInChars = c.width;
    Key_SetOverstrike(c.overstrike);
    // Set directly in the key table, since a Press would also route CTRL to an owner.
    if (c.ctrl) Key_Entry(K_CTRL)->down = 1;
    if (c.kind == KEY) {
      Field_HandleKey(&f, c.code);
    } else {
      Field_InsertChar(&f, c.code);
    }
    Key_Entry(K_CTRL)->down = 0;
    EXPECT_EQ(f.buffer, c.textAfter);
    EXPECT_EQ(f.cursor, c.cursorAfter);
    EXPECT_EQ(f.scroll, c.scrollAfter);
  }
  // Overstrike is shared by all fields and is not part of field_t, so it is switched off here, and
  // again after INS has turned it on.
  Key_SetOverstrike(0);
  field_t f = {};
  f.widthInChars = 10;
  Field_HandleKey(&f, K_INS);
  EXPECT_EQ(Key_OverstrikeOn(), 1);
  Key_SetOverstrike(0);
}

}  // namespace
