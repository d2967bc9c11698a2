// Key names, the binding commands and the execution of bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "support/print_capture.h"

namespace {

// Binds keys, plays key events and compares the commands that result. Key_ExecuteBinding only
// queues text; Cbuf_RunLines then runs it, and the recorder commands append their full command
// line to one shared list, which is where Press finds its answer. Console commands such as bind
// take a shorter way: they are executed directly and judged by what they print. Bindings, commands
// and the queue are global, so the fixture resets them before and after each test.
std::vector<std::string> &Ran() {
  static std::vector<std::string> ran;
  return ran;
}

void Record_f() { Ran().push_back(Cmd_CommandText()); }

constexpr const char *kKeyCommands[] = {"bind", "unbind", "unbindall", "bindlist"};
// One function serves all four names; the recorded text tells which of them ran.
constexpr const char *kRecorders[] = {"+rec", "-rec", "rec", "other"};

class KeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Key_ResetForTests();
    Cbuf_Setup();
    // The names are released first, so that Key_InitCommands registers them anew whatever ran
    // before.
    for (const char *name : kKeyCommands) Cmd_Unregister(name);
    Key_InitCommands();
    for (const char *name : kRecorders) Cmd_AddCommand(name, Record_f);
    Ran().clear();
    capture_.Take();
  }
  void TearDown() override {
    for (const char *name : kKeyCommands) Cmd_Unregister(name);
    for (const char *name : kRecorders) Cmd_Unregister(name);
    Key_ResetForTests();
    Cbuf_Setup();
    capture_.Stop();
  }

  std::string Run(const std::string &line) {
    // Discards earlier output, so that the result holds only what this line prints.
    capture_.Take();
    Cmd_ExecuteLine(line.c_str());
    return capture_.Take();
  }

  // Runs a key event's binding; the command lines it queued, as they ran.
  std::vector<std::string> Press(int key, int down, int time) {
    // Without this, commands of an earlier press would appear in the result, which is returned as
    // a copy.
    Ran().clear();
    Key_ExecuteBinding(key, down, time);
    Cbuf_RunLines();
    return Ran();
  }

 private:
  xorm_test::PrintCapture capture_;
};

TEST_F(KeysTest, NamesResolveToKeyNumbers) {
  struct Case {
    const char *name;
    int key;
  };
  // Named keys ignore case, but single characters do not: "A" is 65 and "a" is 97. A hexadecimal
  // name with one digit is refused. A lone character above 127 gives its signed value, so 0xb2
  // becomes 178 - 256 = -78.
  const Case cases[] = {
      {"ENTER", 13},       {"enter", 13},
      {"A", 65},           {"a", 97},
      {"0x61", 97},        {"0x1", -1},
      {"0xzz", -1},        {"", -1},
      {"F15", 159},        {"MOUSE5", 182},
      {"MWHEELDOWN", 183}, {"JOY32", 216},
      {"AUX16", 232},      {"KP_EQUALS", 177},
      {"semicolon", 59},   {"PAD0_RIGHTTRIGGER", 268},
      {"nosuchkey", -1},   {"\xb2", (signed char)0xb2},
  };
  for (const Case &c : cases) EXPECT_EQ(Key_KeyOfName(c.name), c.key) << c.name;
  EXPECT_EQ(Key_KeyOfName(nullptr), -1);
}

TEST_F(KeysTest, KeyNamesAsBindingsAreWritten) {
  struct Case {
    int key;
    const char *name;
  };
  // The quote and the semicolon have a meaning in command text, so they are written as 0x22 and
  // SEMICOLON. Key 269 is 16 * 16 + 13: a first digit of 16 comes out as "g", six letters past
  // "a", and 13 as "d".
  const Case cases[] = {
      {0, "0x00"},
      {9, "TAB"},
      {32, "SPACE"},
      {33, "!"},
      {34, "0x22"},
      {39, "'"},
      {59, "SEMICOLON"},
      {97, "a"},
      {125, "}"},
      {126, "0x7e"},
      {127, "BACKSPACE"},
      {176, "0xb0"},
      {183, "MWHEELDOWN"},
      {268, "PAD0_RIGHTTRIGGER"},
      {269, "0xgd"},
      {-1, "<KEY NOT FOUND>"},
      {-2, "<OUT OF RANGE>"},
      {270, "<OUT OF RANGE>"},
  };
  for (const Case &c : cases) EXPECT_STREQ(Key_NameOfKey(c.key), c.name) << c.key;
  // Every written name but the console key's reads back as its key.
  for (int key = 0; key < K_CONSOLE; key++) {
    EXPECT_EQ(Key_KeyOfName(Key_NameOfKey(key)), key) << key;
  }
}

TEST_F(KeysTest, NameTableOrder) {
  // Static, so that the lambda can reach it without a capture; it outlives the test and is
  // therefore cleared first.
  static std::vector<std::string> names;
  names.clear();
  Key_EnumerateNames([](const char *name) { names.push_back(name); });
  ASSERT_EQ(names.size(), 183u);
  EXPECT_EQ(names[0], "a");
  EXPECT_EQ(names[26], "TAB");
  EXPECT_EQ(names[52], "F1");
  EXPECT_EQ(names[66], "F15");
  EXPECT_EQ(names.back(), "PAD0_RIGHTTRIGGER");
}

TEST_F(KeysTest, BindCommandMessages) {
  EXPECT_EQ(Run("bind"), "bind <key> [command] : attach a command to a key\n");
  EXPECT_EQ(Run("bind nosuch"), "\"nosuch\" isn't a valid key\n");
  EXPECT_EQ(Run("bind \"\" x"), "\"\" isn't a valid key\n");
  EXPECT_EQ(Run("bind x"), "\"x\" is not bound\n");
  // Cleared so that the flag checked below can only come from this bind.
  cvar_changedFlags = 0;
  // The arguments are joined again with single spaces, so extra blanks and the inner quotes are
  // lost.
  EXPECT_EQ(Run("bind x echo   one \"two three\""), "");
  EXPECT_EQ(cvar_changedFlags & CVAR_ARCHIVE, CVAR_ARCHIVE);
  EXPECT_EQ(Run("bind x"), "\"x\" = \"echo one two three\"\n");
  EXPECT_EQ(Run("bind X"), "\"X\" is not bound\n");  // 'X' is key 88, not the letter key
  EXPECT_EQ(Run("bind enter"), "\"enter\" is not bound\n");
}

TEST_F(KeysTest, UnbindAndUnbindAll) {
  EXPECT_EQ(Run("unbind"), "unbind <key> : remove commands from a key\n");
  EXPECT_EQ(Run("unbind a b"), "unbind <key> : remove commands from a key\n");
  EXPECT_EQ(Run("unbind nosuch"), "\"nosuch\" isn't a valid key\n");
  Run("bind a rec one");
  Run("bind MOUSE1 rec two");
  cvar_changedFlags = 0;
  EXPECT_EQ(Run("unbind a"), "");
  // A key that was bound once holds an empty string afterwards, while one never bound gives a null
  // pointer, so callers must allow for both.
  EXPECT_STREQ(Key_BoundText('a'), "");
  EXPECT_EQ(cvar_changedFlags & CVAR_ARCHIVE, CVAR_ARCHIVE);
  cvar_changedFlags = 0;
  Run("unbindall");
  EXPECT_EQ(cvar_changedFlags & CVAR_ARCHIVE, CVAR_ARCHIVE);
  EXPECT_STREQ(Key_BoundText(K_MOUSE1), "");
  EXPECT_EQ(Key_BoundText('b'), nullptr);  // never bound stays so
  EXPECT_EQ(Run("bindlist"), "");
}

TEST_F(KeysTest, BindlistInKeyOrder) {
  Run("bind MOUSE1 +rec");
  Run("bind a rec a");
  Run("bind SEMICOLON rec semi");
  Run("bind 0x22 rec quote");
  Run("bind b \"\"");  // an empty binding is not listed
  // The order follows the key numbers, 34, 59, 97 and 178, not the order of binding.
  EXPECT_EQ(Run("bindlist"),
            "0x22 \"rec quote\"\nSEMICOLON \"rec semi\"\na \"rec a\"\nMOUSE1 \"+rec\"\n");
  EXPECT_EQ(Key_GetKeyForBinding("REC A"), 'a');
  EXPECT_EQ(Key_GetKeyForBinding(nullptr), -1);
}

TEST_F(KeysTest, OutOfRangeKeysAreNeverIndexed) {
  // 270 is the first number past the last key, 269. Such keys give an empty text but a null entry.
  for (int key : {-5, -1, 270, 100000}) {
    Key_Bind(key, "rec");
    EXPECT_STREQ(Key_BoundText(key), "");
    EXPECT_EQ(Key_IsHeld(key), 0);
    EXPECT_EQ(Key_Entry(key), nullptr);
    EXPECT_TRUE(Press(key, 1, 5).empty());
  }
  // Writes the entry directly, which shows that Key_IsHeld reads the same record.
  Key_Entry(K_SHIFT)->down = 1;
  EXPECT_EQ(Key_IsHeld(K_SHIFT), 1);
  Key_SetOverstrike(1);
  EXPECT_EQ(Key_OverstrikeOn(), 1);
}

TEST_F(KeysTest, BindingsRunOnPressAndRelease) {
  Key_Bind(K_MOUSE1, "+rec; other x");
  // A command with a plus sign gets the key number and the time appended, here 178 and 1234; the
  // plain one after the semicolon runs as written.
  EXPECT_EQ(Press(K_MOUSE1, 1, 1234), (std::vector<std::string>{"+rec 178 1234", "other x"}));
  // On release only the plus command runs, with its sign turned to minus.
  EXPECT_EQ(Press(K_MOUSE1, 0, 1300), (std::vector<std::string>{"-rec 178 1300"}));

  Key_Bind('x', "rec one;   rec two");
  EXPECT_EQ(Press('x', 1, 7), (std::vector<std::string>{"rec one", "rec two"}));
  EXPECT_TRUE(Press('x', 0, 8).empty());

  Key_Bind('y', "  +rec");
  // Blanks before the sign are skipped, and the release runs although no press came before it.
  EXPECT_EQ(Press('y', 0, 9), (std::vector<std::string>{"-rec 121 9"}));
  Key_Bind('y', "");
  EXPECT_TRUE(Press('y', 1, 10).empty());
  EXPECT_TRUE(Press('z', 1, 10).empty());  // never bound
}

TEST_F(KeysTest, LongBindingIsCutToTheCopy) {
  // The tail past 1023 characters would be a command of its own.
  std::string binding = "rec " + std::string(1019, 'a') + ";rec tail";
  Key_Bind('q', binding.c_str());
  std::vector<std::string> ran = Press('q', 1, 1);
  // The first command is 4 + 1019 = 1023 characters long, so the cut falls just before the
  // semicolon; a second entry would mean that the tail had survived.
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].size(), 1023u);
}

}  // namespace
