// The input line and tab completion of commands, variables, values, key
// names and key bindings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/print_capture.h"

namespace {

// Completion needs names, not actions, so the test commands share one empty handler.
void Nothing_f() {}

// The enumeration callback can't capture, so it collects the names in this static list.
std::vector<std::string> &Names() {
  static std::vector<std::string> names;
  return names;
}

// Lists all commands and looks for the name ignoring case. The list is cleared first, or names
// from an earlier call would still match.
bool CommandExists(const char *name) {
  Names().clear();
  Cmd_EnumerateCommands([](const char *n) { Names().push_back(n); });
  for (const std::string &n : Names()) {
    if (!Orv_stricmp(n.c_str(), name)) return true;
  }
  return false;
}

// Commands made for these tests; their "zq" prefix matches nothing else.
constexpr const char *kCommands[] = {"zqfirst", "ZqAlpha", "zqalps", "zqecho"};

// Commands outlive a test, while variables and key bindings are reset around each one. The two
// flags remember which commands this fixture added, so the teardown leaves those registered
// elsewhere alone.
class FieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cvar_ResetStore();
    Key_ResetForTests();
    Field_ResetCompletion();
    for (const char *name : kCommands) Cmd_AddCommand(name, Nothing_f);
    // "set" and the key commands with their own completion, unless another
    // test registered them for the process already.
    addedSet_ = !CommandExists("set");
    if (addedSet_) {
      Cmd_AddCommand("set", Nothing_f);
      // Makes the argument of "set" complete to variable names, which the test of the second
      // completion relies on.
      Cmd_SetCommandCompletion("set", Cvar_CompleteName);
    }
    addedKeys_ = !CommandExists("bind");
    if (addedKeys_) Key_InitCommands();
    // Throws away output from the setup, so each test starts with an empty capture.
    capture_.Take();
  }
  void TearDown() override {
    for (const char *name : kCommands) Cmd_Unregister(name);
    if (addedSet_) Cmd_Unregister("set");
    if (addedKeys_) {
      for (const char *name : {"bind", "unbind", "unbindall", "bindlist"}) Cmd_Unregister(name);
    }
    Cvar_ResetStore();
    Key_ResetForTests();
    Field_ResetCompletion();
    capture_.Stop();
  }

  // Completes text as typed; the line afterwards.
  std::string Complete(const std::string &text) {
    Field_Reset(&field_);
    Orv_strncpyz(field_.buffer, text.c_str(), sizeof(field_.buffer));
    // The cursor goes to the end of the text, as it would be after typing.
    field_.cursor = (int)strlen(field_.buffer);
    return Again();
  }
  // Completes the current line once more.
  std::string Again() {
    // The field is not reset, so this acts like pressing Tab again on the line the last completion
    // left.
    Field_TabComplete(&field_);
    EXPECT_EQ(field_.cursor, (int)strlen(field_.buffer));
    return field_.buffer;
  }
  std::string Printed() { return capture_.Take(); }

  field_t field_ = {};

 private:
  xorm_test::PrintCapture capture_;
  bool addedSet_ = false;
  bool addedKeys_ = false;
};

TEST_F(FieldTest, SingleMatchIsCompletedAsACommand) {
  struct Case {
    const char *typed, *line;
  };
  // A leading slash, backslash or nothing all end up as a backslash, and the name takes its
  // registered spelling. After a semicolon just the last command is completed. Without a match the
  // backslash is still added but no space, and an empty line stays empty.
  const Case cases[] = {
      {"zqf", "\\zqfirst "},
      {"/zqf", "\\zqfirst "},
      {"\\ZQF", "\\zqfirst "},
      {"zqfirst", "\\zqfirst "},
      {"zqecho a; zqf", "\\zqecho a; zqfirst "},
      {"zqnothing", "\\zqnothing"},
      {"", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Complete(c.typed), c.line) << c.typed;
    EXPECT_EQ(Printed(), "") << c.typed;
  }
}

TEST_F(FieldTest, ManyMatchesAreListedWithValues) {
  Cvar_Get("zqalpine", "snow", 0);
  // Left out by CVAR_NO_COMPLETION. If it took part, the common start would shrink from "zqalp" to
  // "zqal".
  Cvar_Get("zqalong", std::string(80, 'v').c_str(), CVAR_NO_COMPLETION);
  EXPECT_EQ(Complete("zqa"), "\\zqalp");
  // Commands come first, then variables with their values, each newest first.
  EXPECT_EQ(Printed(), "]\\zqalp\n    zqalps\n    ZqAlpha\n    zqalpine = \"snow\"\n");
  Cvar_Get("zqalpinelong", std::string(80, 'w').c_str(), 0);
  // "zqalpine" is a full name but also the start of the longer one, so it is listed and gets no
  // closing space.
  EXPECT_EQ(Complete("zqalpi"), "\\zqalpine");
  // The 80-character value is shortened to its first 28 characters, " ... " and its last 29, 62 in
  // all.
  EXPECT_EQ(Printed(), "]\\zqalpine\n    zqalpinelong = \"" + std::string(28, 'w') + " ... " +
                           std::string(29, 'w') + "\"\n    zqalpine = \"snow\"\n");
}

TEST_F(FieldTest, SecondCompletionAppendsTheValue) {
  Cvar_Get("zqvar", "hello", 0);
  EXPECT_EQ(Complete("zqv"), "\\zqvar ");
  EXPECT_EQ(Again(), "\\zqvar hello ");
  Cvar_Get("zqsemi", "a;b", 0);
  EXPECT_EQ(Complete("zqsemi"), "\\zqsemi ");
  // Quoted because a bare semicolon would end the command and cut the value.
  EXPECT_EQ(Again(), "\\zqsemi \"a;b\" ");
  Cvar_Get("zqempty", "", 0);
  EXPECT_EQ(Complete("zqempty"), "\\zqempty ");
  // An empty value adds nothing, so the line keeps its single space.
  EXPECT_EQ(Again(), "\\zqempty ");
  // Through the variable-name completion of a command.
  EXPECT_EQ(Complete("set zqv"), "\\set zqvar ");
  EXPECT_EQ(Complete("set zqfir"), "\\set zqfir");  // commands are not offered there
  EXPECT_EQ(Printed(), "");
}

TEST_F(FieldTest, LinesTooLongStayAsTheyAre) {
  std::string full(511, 'z');
  EXPECT_EQ(Complete(full), full);  // no room for the backslash
  Cvar_Get("zqv", "value", 0);
  EXPECT_EQ(Complete("zqv"), "\\zqv ");
  // Four characters and 507 spaces make 511, a full line.
  std::string spaced = "\\zqv" + std::string(507, ' ');
  EXPECT_EQ(Complete(spaced), spaced);  // the value would not fit
  Key_Bind('x', std::string(500, 'b').c_str());
  // The backslash still fits, but 17 characters and the 500 of the binding exceed the 511
  // available, so the binding is left out whole instead of cut.
  EXPECT_EQ(Complete("bind x" + std::string(10, ' ')), "\\bind x" + std::string(10, ' '));
  EXPECT_EQ(Printed(), "");
}

TEST_F(FieldTest, KeyNamesAndBindings) {
  // Key names match in any case and are written in their listed spelling.
  EXPECT_EQ(Complete("bind kp_ent"), "\\bind KP_ENTER ");
  EXPECT_EQ(Complete("unbind mwheelu"), "\\unbind MWHEELUP ");
  EXPECT_EQ(Printed(), "");
  // Two keys share this start, so they are listed and the line stops at the common part without a
  // space.
  EXPECT_EQ(Complete("bind mwh"), "\\bind MWHEEL");
  EXPECT_EQ(Printed(), "]\\bind MWHEEL\n    MWHEELUP\n    MWHEELDOWN\n");
  EXPECT_EQ(Complete("bind "), "\\bind ");

  Key_Bind('x', "zqfirst; zqecho b");
  Key_Bind(K_ENTER, "zqecho");
  // The binding is offered once the key is followed by a space. This one holds a semicolon and is
  // quoted, while the single word bound to enter is not.
  EXPECT_EQ(Complete("bind x "), "\\bind x \"zqfirst; zqecho b\" ");
  EXPECT_EQ(Complete("bind enter "), "\\bind enter zqecho ");
  EXPECT_EQ(Complete("bind y "), "\\bind y ");  // nothing bound
  // With text after the key, that text is completed as a command, even when the key name is
  // unknown as in the next check.
  EXPECT_EQ(Complete("bind x zqf"), "\\bind x zqfirst ");
  EXPECT_EQ(Complete("bind nosuchkey zqf"), "\\bind nosuchkey zqfirst ");
  EXPECT_EQ(Printed(), "");
}

TEST_F(FieldTest, ResetKeepsTheWidth) {
  field_t f;
  // Filled with nonzero bytes, so anything the reset fails to clear shows up.
  memset(&f, 'x', sizeof(f));
  f.widthInChars = 77;
  Field_Reset(&f);
  EXPECT_EQ(f.cursor, 0);
  EXPECT_EQ(f.scroll, 0);
  EXPECT_EQ(f.widthInChars, 77);
  // Built with an explicit size, so the whole buffer is compared and not just the part before the
  // first zero.
  EXPECT_EQ(std::string(f.buffer, sizeof(f.buffer)), std::string(sizeof(f.buffer), '\0'));
}

TEST_F(FieldTest, ModelNamesOfListedFiles) {
  struct Case {
    const char *listed, *model;
  };
  // The "m/" and the 62-character skin would make a 64-character result. The name is then given as
  // empty, not cut short.
  const std::string longName = "m/icon_" + std::string(62, 's');
  // The default skin is dropped from the name, ignoring case and whatever follows the word, so
  // "DEFAULTx" counts too. Other skins are put after a slash, which leaves "/red" when there is no
  // directory.
  const Case cases[] = {
      {"sarge/icon_default", "sarge"},
      {"sarge/icon_DEFAULTx", "sarge"},
      {"sarge/icon_blue", "sarge/blue"},
      {"abcd", ""},
      {"icon_red", "/red"},
      {"abcde/", "abcde/"},  // no skin past the end
      {longName.c_str(), ""},
  };
  for (const Case &c : cases) {
    char out[MAX_EDIT_LINE];
    Field_ModelNameOfFile(c.listed, out);
    EXPECT_STREQ(out, c.model) << c.listed;
  }
}

TEST_F(FieldTest, FindSubstring) {
  const char *text = "Hello World";
  // The result points into the searched text, so the offset is checked as well as the match. Case
  // is ignored on both sides.
  EXPECT_EQ(Com_FindSubstring(text, "world"), text + 6);
  EXPECT_EQ(Com_FindSubstring(text, "LO W"), text + 3);
  EXPECT_EQ(Com_FindSubstring(text, "worlds"), nullptr);
  // An empty search text finds nothing, unlike strstr, which would return the start of the text.
  EXPECT_EQ(Com_FindSubstring(text, ""), nullptr);
  EXPECT_EQ(Com_FindSubstring(text, nullptr), nullptr);
  EXPECT_EQ(Com_FindSubstring("", "a"), nullptr);
}

}  // namespace
