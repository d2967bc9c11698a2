// The variable store: names, registration, the setting rules, validation,
// the restricted path, removal and the pool's limit.
#include <string>

#include "core/cvar_local.h"
#include "cvar_fixture.h"

namespace {

using cvar_test::CvarTest;

// The first registration creates the record and fixes its spelling. Later calls under other
// spellings reach the same record through case-folded lookup and change its value, not its name.
TEST_F(CvarTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
  cvar_t *first = Cvar_Get("MyVar", "1", 0);
  // Comparing pointers shows that no second record was made, which comparing values could not
  // show.
  EXPECT_EQ(Cvar_Get("myvar", "2", CVAR_ARCHIVE), first);
  EXPECT_EQ(Cvar_SetUser("MYVAR", "3"), first);
  EXPECT_STREQ(first->name, "MyVar");
  EXPECT_STREQ(first->string, "3");
  EXPECT_EQ(Cvar_Find("mYvAr"), first);
}

TEST_F(CvarTest, InvalidNamesBecomeBadName) {
  // 1022 characters is the longest name accepted as it stands. The extra "x" in the list below
  // makes 1023, which is refused.
  const std::string kLongest(1022, 'x');
  for (const std::string &name :
       {std::string("a b"), std::string("a\"b"), std::string("a%b"), std::string("a;b"),
        std::string("a\\b"), std::string("a~b"), std::string("a\x7f"), kLongest + "x"}) {
    // Empties the captured output, so the exact comparison below sees just this name's message.
    Printed();
    // Each bad name lands on the same BADNAME record. The default is "1" every time, so no warning
    // about differing defaults mixes with the message.
    cvar_t *var = Cvar_Get(name.c_str(), "1", 0);
    EXPECT_STREQ(var->name, "BADNAME") << name;
    EXPECT_EQ(Printed(), "invalid cvar name string: " + name + "\n");
  }
  // The accepted edge cases: the empty name, the longest name and some punctuation. They go
  // through Cvar_SetString, so creation by setting is covered as well as creation by registering.
  for (const std::string &name : {std::string(""), kLongest, std::string("a!}{")}) {
    cvar_t *var = Cvar_SetString(name.c_str(), "1");
    EXPECT_EQ(var->name, name) << name;
    EXPECT_EQ(Printed(), "") << name;
  }
  // A null name is also sent to BADNAME. The record exists since the first loop, so the comparison
  // holds whichever argument is evaluated first.
  EXPECT_EQ(Cvar_Assign(nullptr, "1", 1), Cvar_Find("BADNAME"));
}

// A variable can be registered by several callers with different defaults. The first non-empty
// default becomes the reset value and later ones don't replace it.
TEST_F(CvarTest, RegistrationMergesDefaults) {
  Cvar_SetString("developer", "1");
  cvar_t *var = Cvar_Get("d", "1", 0);
  Printed();
  // A second, different default is reported but not taken: the reset value stays "1".
  Cvar_Get("d", "2", 0);
  EXPECT_STREQ(var->resetString, "1");
  EXPECT_EQ(Printed(), "^5Warning: cvar \"d\" given initial values: \"1\" and \"2\"\n");
  // An empty default counts as having no opinion, so it leaves the "1" in place.
  Cvar_Get("d", "", 0);
  EXPECT_STREQ(var->resetString, "1");
  cvar_t *empty = Cvar_Get("e", "", 0);
  // The reverse case: a reset value that is still empty takes the later "7". The current value
  // stays empty, because registering again fills in the default without assigning it.
  Cvar_Get("e", "7", 0);
  EXPECT_STREQ(empty->resetString, "7");
  EXPECT_STREQ(empty->string, "");
}

// A value typed before the owning code registers the variable is kept or dropped by the flags of
// that registration. In each case the registered default becomes the reset value.
TEST_F(CvarTest, UserValueBeforeRegistration) {
  struct Case {
    uint32_t flags;
    int developer;
    const char *expected;
  };
  // The user's "5" survives archive and write-protect flags, but a read-only variable starts at
  // its default "1". A developer-only variable keeps the "5" only while developer is 1.
  const Case cases[] = {
      {CVAR_ARCHIVE, 0, "5"},  {CVAR_WRITEPROTECT, 0, "5"}, {CVAR_ROM, 0, "1"},
      {CVAR_DEV_ONLY, 0, "1"}, {CVAR_DEV_ONLY, 1, "5"},
  };
  for (const Case &c : cases) {
    // Each row needs a fresh store, since "early" from the row before would already be registered
    // and no longer count as user-created.
    Cvar_ResetStore();
    Cvar_SetString("developer", c.developer ? "1" : "0");
    Cvar_SetUser("early", "5");
    // Checks the starting point: setting an unknown name as the user creates it with the user bit,
    // which marks it as waiting for an owner.
    EXPECT_EQ(Cvar_FlagsOf("early") & CVAR_FROM_USER, CVAR_FROM_USER);
    cvar_t *var = Cvar_Get("early", "1", c.flags);
    EXPECT_STREQ(var->string, c.expected) << c.flags;
    EXPECT_STREQ(var->resetString, "1") << c.flags;
    // Full equality rather than a mask: registration must clear the user bit and leave exactly the
    // flags asked for.
    EXPECT_EQ(var->flags, c.flags) << c.flags;
    // Whichever value wins is applied at once, so nothing may stay pending.
    EXPECT_EQ(var->latchedString, nullptr);
  }
}

TEST_F(CvarTest, ModuleAndServerBitsOnRegistration) {
  // Engine code takes over a module's variable.
  Cvar_Get("m", "1", CVAR_FROM_MODULE);
  // Registering without the module bit clears it from the existing record.
  Cvar_Get("m", "1", 0);
  EXPECT_EQ(Cvar_FlagsOf("m") & CVAR_FROM_MODULE, 0u);
  // A module adopts a user-created variable, but not an engine one.
  Cvar_SetUser("u", "1");
  Cvar_Get("u", "1", CVAR_FROM_MODULE);
  // Masking both bits and expecting just one shows that the module bit replaced the user bit
  // instead of joining it.
  EXPECT_EQ(Cvar_FlagsOf("u") & (CVAR_FROM_MODULE | CVAR_FROM_USER), CVAR_FROM_MODULE);
  Cvar_Get("e", "1", 0);
  Cvar_Get("e", "1", CVAR_FROM_MODULE);
  EXPECT_EQ(Cvar_FlagsOf("e") & CVAR_FROM_MODULE, 0u);
  // A server-pushed variable registered by a module loses its protection.
  cvar_t *pushed = Cvar_Get("s", "9", CVAR_FROM_SERVER | CVAR_ROM);
  // Both the server bit and the read-only bit go, and the module's "3" replaces the pushed "9" as
  // value and as default. Keeping the old default would make a later reset bring back the server's
  // value.
  Cvar_Get("s", "3", CVAR_FROM_MODULE);
  EXPECT_EQ(pushed->flags & (CVAR_FROM_SERVER | CVAR_ROM), 0u);
  EXPECT_STREQ(pushed->string, "3");
  EXPECT_STREQ(pushed->resetString, "3");
  // Existing variables never gain the server bit.
  Cvar_Get("e", "1", CVAR_FROM_SERVER);
  EXPECT_EQ(Cvar_FlagsOf("e") & CVAR_FROM_SERVER, 0u);
}

// Sets made for the user obey the protecting flags, while Cvar_SetString forces the value past
// them. Each row runs both paths on the same variable.
TEST_F(CvarTest, UnforcedRefusalsAndForcedSets) {
  struct Case {
    uint32_t flags;
    const char *cheats, *developer, *message;
  };
  // With both read-only and write-protected set, just the read-only message appears, so that check
  // comes first. sv_cheats at 1 lifts the cheat protection and developer at 1 the developer-only
  // one, but neither helps with the first three rows.
  const Case cases[] = {
      {CVAR_ROM, "1", "1", "p is read only.\n"},
      {CVAR_WRITEPROTECT, "1", "1", "p is write protected.\n"},
      {CVAR_ROM | CVAR_WRITEPROTECT, "1", "1", "p is read only.\n"},
      {CVAR_CHEAT, "0", "1", "p is cheat protected.\n"},
      {CVAR_CHEAT, "1", "0", ""},
      {CVAR_DEV_ONLY, "1", "0", "p can be set only in developer mode.\n"},
      {CVAR_DEV_ONLY, "1", "1", ""},
  };
  for (const Case &c : cases) {
    Cvar_ResetStore();
    Cvar_SetString("sv_cheats", c.cheats);
    Cvar_SetString("developer", c.developer);
    cvar_t *var = Cvar_Get("p", "1", c.flags);
    // Drops whatever the setup printed, because the refusals are compared exactly.
    Printed();
    // A refusal comes first, also when the value would not change.
    Cvar_SetUser("p", "1");
    Cvar_SetUser("p", "2");
    // Two user sets are made, so a refused row prints its message twice. An empty message means
    // both sets are allowed: the first changes nothing and the second leaves "2".
    std::string refusal = *c.message ? std::string(c.message) + c.message : "";
    EXPECT_EQ(Printed(), refusal) << c.flags;
    EXPECT_STREQ(var->string, *c.message ? "1" : "2") << c.flags;
    // The forced set reaches "3" in every row, whatever the user was refused.
    Cvar_SetString("p", "3");
    EXPECT_STREQ(var->string, "3") << c.flags;
  }
}

// Follows the separate records of a change: the variable's own counter and modified mark, its
// group's mark, and the global cvar_changedFlags, which gathers the flags of changed variables.
TEST_F(CvarTest, ChangesAreCounted) {
  cvar_t *var = Cvar_Get("c", "1", CVAR_ARCHIVE);
  // Creation itself counts as the first modification and marks group 0.
  EXPECT_EQ(var->modificationCount, 1);
  EXPECT_TRUE(Cvar_GroupModified(0));
  // The second argument 1 also clears the modified mark of the variables in the group, as the next
  // check shows.
  Cvar_ClearGroupModified(0, 1);
  EXPECT_EQ(var->modified, 0);
  // Zeroed by hand, because registering the variable may already have left bits here and the next
  // check needs a clean start.
  cvar_changedFlags = 0;
  Cvar_SetUser("c", "1");  // unchanged
  EXPECT_EQ(var->modificationCount, 1);
  EXPECT_EQ(cvar_changedFlags, 0u);
  Cvar_SetUser("c", "2");
  EXPECT_EQ(var->modificationCount, 2);
  EXPECT_EQ(cvar_changedFlags, CVAR_ARCHIVE);
  // Cvar_FlagsOf adds CVAR_IS_MODIFIED to the stored flags while the variable's modified mark is
  // set. Clearing the mark below takes the bit away again.
  EXPECT_EQ(Cvar_FlagsOf("c"), CVAR_ARCHIVE | CVAR_IS_MODIFIED);
  // Unknown and null names give CVAR_MISSING instead of 0, so a caller can tell them from a
  // variable without flags.
  EXPECT_EQ(Cvar_FlagsOf("missing"), CVAR_MISSING);
  EXPECT_EQ(Cvar_FlagsOf(nullptr), CVAR_MISSING);
  // The result says whether the variable was found: 1 for "c", 0 for the unknown name.
  EXPECT_EQ(Cvar_SetModified("c", 0), 1);
  EXPECT_EQ(Cvar_SetModified("missing", 0), 0);
  EXPECT_EQ(Cvar_FlagsOf("c"), CVAR_ARCHIVE);
}

// A change marks the group its variable belongs to and no other. Variables start in group 0, and
// the valid groups are 0 to 2.
TEST_F(CvarTest, GroupsTrackTheirVariables) {
  cvar_t *a = Cvar_Get("a", "1", 0);
  cvar_t *b = Cvar_Get("b", "1", 0);
  Cvar_AssignGroup(a, 2);
  // Registration has marked group 0, so the group marks are cleared first. Passing 0 leaves the
  // variables' own marks set, which is why b still reads modified at the end.
  for (int g = 0; g < 3; g++) Cvar_ClearGroupModified(g, 0);
  Cvar_SetString("a", "2");
  EXPECT_TRUE(Cvar_GroupModified(2));
  EXPECT_FALSE(Cvar_GroupModified(0));
  // Reading group 3, one past the last, answers false without an error, while assigning it below
  // raises a drop.
  EXPECT_FALSE(Cvar_GroupModified(3));
  Cvar_ClearGroupModified(2, 1);
  EXPECT_FALSE(Cvar_GroupModified(2));
  EXPECT_EQ(a->modified, 0);
  EXPECT_EQ(b->modified, 1);
  // The range is checked before the group is stored, so b is still in group 0 after the drop.
  EXPECT_TRUE(RaisesDrop([&] { Cvar_AssignGroup(b, 3); }));
  EXPECT_EQ(b->group, 0);
}

// A user change to a latched variable is held in latchedString until the variable is registered
// again. The steps go through replacing, cancelling, repeating, applying and overriding that
// pending value.
TEST_F(CvarTest, LatchedChangesWaitForTheNextRegistration) {
  cvar_t *var = Cvar_Get("l", "2", CVAR_LATCH);
  Printed();
  Cvar_SetUser("l", "3");
  EXPECT_EQ(Printed(), "l will be changed upon restarting.\n");
  EXPECT_STREQ(var->string, "2");
  EXPECT_STREQ(var->latchedString, "3");
  // Storing a pending value counts as a modification although the current value is still "2": one
  // for creation and one for this.
  EXPECT_EQ(var->modificationCount, 2);
  Cvar_SetUser("l", "2");  // back to the current value drops the pending one
  EXPECT_EQ(var->latchedString, nullptr);
  EXPECT_EQ(Printed(), "");
  Cvar_SetUser("l", "3");
  Cvar_SetUser("l", "3");  // equal to the pending value: nothing
  // One message for two sets, since the second matched the pending value.
  EXPECT_EQ(Printed(), "l will be changed upon restarting.\n");
  // Registering again applies the pending "3". The default passed here does not overwrite it.
  Cvar_Get("l", "2", CVAR_LATCH);
  EXPECT_STREQ(var->string, "3");
  EXPECT_EQ(var->latchedString, nullptr);
  // Leaves a "4" pending, so the forced set after it has something to drop.
  Cvar_SetUser("l", "4");
  Cvar_SetString("l", "5");  // forced: applied, pending dropped
  EXPECT_STREQ(var->string, "5");
  EXPECT_EQ(var->latchedString, nullptr);
}

// One validation row: the limits, the value held before the attempt, the value tried, the value
// expected afterwards and the exact warning. Null limits mean that no range is set.
struct CheckCase {
  cvarValidate_t type;
  const char *mins, *maxs, *current, *value, *expected, *message;
};

TEST_F(CvarTest, ValidationCorrectsValues) {
  // The limits are inclusive, so "2" passes with a maximum of 2. For integers "2.5" is cut to 2,
  // and "15.5" breaks both rules but gives one combined warning and the maximum 10. Text that is
  // not a number falls back to the default "1", not to the current "5". A refused directory name
  // keeps the current "good".
  const CheckCase cases[] = {
      {CVAL_INTEGER, "0", "10", "5", "7", "7", ""},
      {CVAL_INTEGER, "0", "10", "5", "12", "10",
       "WARNING: cvar 'v' is out of range (max '10'), setting to '10'\n"},
      {CVAL_INTEGER, "0", "10", "5", "-3", "0",
       "WARNING: cvar 'v' is out of range (min '0'), setting to '0'\n"},
      {CVAL_INTEGER, "0", "10", "5", "2.5", "2",
       "WARNING: cvar 'v' must be integral, setting to '2'\n"},
      {CVAL_INTEGER, "0", "10", "5", "15.5", "10",
       "WARNING: cvar 'v' must be integral and is out of range (max '10'), setting to '10'\n"},
      {CVAL_INTEGER, "0", "10", "5", "abc", "1",
       "WARNING: cvar 'v' must be numeric, setting to '1'\n"},
      {CVAL_INTEGER, "0", "10", "5", "-", "1",
       "WARNING: cvar 'v' must be numeric, setting to '1'\n"},
      {CVAL_INTEGER, nullptr, nullptr, "5", "-40", "-40", ""},
      {CVAL_FLOAT, "0.5", "2", "1", "0.25", "0.5",
       "WARNING: cvar 'v' is out of range (min '0.5'), setting to '0.5'\n"},
      {CVAL_FLOAT, "0.5", "2", "1", "2", "2", ""},
      {CVAL_FLOAT, "0.5", "2", "1", "1.75", "1.75", ""},
      {CVAL_DIRNAME, nullptr, nullptr, "good", "..", "good",
       "WARNING: cvar 'v' contains invalid patterns\n"},
      {CVAL_DIRNAME, nullptr, nullptr, "good", "a/b", "good",
       "WARNING: cvar 'v' contains invalid patterns\n"},
      {CVAL_DIRNAME, nullptr, nullptr, "good", "velmo", "velmo", ""},
  };
  for (const CheckCase &c : cases) {
    Cvar_ResetStore();
    cvar_t *var = Cvar_Get("v", "1", 0);
    // Sets the current value apart from the default "1", so a row shows which of the two a
    // rejected value fell back to.
    Cvar_SetString("v", c.current);
    Cvar_SetValidation(var, c.type, c.mins, c.maxs);
    // Cvar_SetValidation checks the current value too and could print, so the capture is emptied
    // before the attempt being measured.
    Printed();
    Cvar_SetUser("v", c.value);
    EXPECT_STREQ(var->string, c.expected) << c.value;
    EXPECT_EQ(Printed(), c.message) << c.value;
    // Without warnings the same value is chosen, silently.
    Cvar_SetString("v", c.current);
    Printed();
    // The last argument 0 turns off the warnings but not the correction.
    EXPECT_STREQ(Cvar_CheckValue(var, c.value, 0), c.expected) << c.value;
    EXPECT_EQ(Printed(), "");
  }
}

TEST_F(CvarTest, DirNameFallsBackToTheDefaultWhenTheCurrentValueIsBad) {
  cvar_t *var = Cvar_Get("g", "base", 0);
  Cvar_SetString("g", "..");
  // Written straight into the field, because Cvar_SetValidation checks the current value at once
  // and would replace the ".." this test needs.
  var->validate = CVAL_DIRNAME;
  Printed();
  // Both the new value and the current ".." are bad, so the default "base" is used. The warning
  // names the replacement here, unlike when the current value is simply kept.
  Cvar_SetUser("g", "a\\b");
  EXPECT_STREQ(var->string, "base");
  EXPECT_EQ(Printed(), "WARNING: cvar 'g' contains invalid patterns, setting to 'base'\n");
}

TEST_F(CvarTest, SetValidationChecksTheCurrentValueAtOnce) {
  cvar_t *var = Cvar_Get("fps", "125", 0);
  // No validation is set yet, so 5000 is accepted. Adding the 0 to 1000 range then brings it down
  // to 1000 without another set.
  Cvar_SetString("fps", "5000");
  Cvar_SetValidation(var, CVAL_INTEGER, "0", "1000");
  EXPECT_STREQ(var->string, "1000");
  Printed();
  // An unknown type is refused before anything is stored, so the earlier type and limits both
  // stay.
  Cvar_SetValidation(var, (cvarValidate_t)4, "0", "1");
  EXPECT_EQ(Printed(), "^3Invalid validation type 4 for fps\n");
  EXPECT_EQ(var->validate, CVAL_INTEGER);
  EXPECT_STREQ(var->maxs, "1000");
  // CVAL_NONE drops the limits even though two are passed, and 5000 is accepted again.
  Cvar_SetValidation(var, CVAL_NONE, "0", "1");
  EXPECT_EQ(var->maxs, nullptr);
  Cvar_SetString("fps", "5000");
  EXPECT_STREQ(var->string, "5000");
}

TEST_F(CvarTest, NumbersAreCachedAndFormatted) {
  struct Case {
    float value;
    const char *text;
  };
  // Whole numbers are written without decimals and others with six. 3e9 is whole but too large for
  // a 32-bit int, so it takes the decimal form. 1e32 prints as the float's exact value, 33 digits
  // and seven more characters, so the text buffer must hold 40 and the terminator.
  const Case cases[] = {{2.0f, "2"},
                        {-7.0f, "-7"},
                        {2.5f, "2.500000"},
                        {3e9f, "3000000000.000000"},
                        {1e32f, "100000003318135351409612647563264.000000"}};
  for (const Case &c : cases) {
    Cvar_SetFloat("f", c.value);
    EXPECT_EQ(Value("f"), c.text);
  }
  Cvar_SetInteger("i", -12);
  EXPECT_EQ(Cvar_IntegerValue("i"), -12);
  // 1e39 is past the largest float and the other two are not finite numbers, so each reads as 0
  // instead of spreading through later arithmetic.
  for (const char *text : {"1e39", "inf", "nan"}) {
    Cvar_SetString("f", text);
    EXPECT_EQ(Cvar_FloatValue("f"), 0.0f) << text;
  }
  Cvar_SetString("f", "1.5");
  EXPECT_EQ(Cvar_FloatValue("f"), 1.5f);
  // The integer value is cut toward zero, so 1.5 gives 1.
  EXPECT_EQ(Cvar_IntegerValue("f"), 1);
  // Reading a null or unknown name gives zero or empty text, so callers need no check of their
  // own.
  EXPECT_EQ(Cvar_IntegerValue(nullptr), 0);
  EXPECT_EQ(Cvar_FloatValue("missing"), 0.0f);
  EXPECT_STREQ(Cvar_StringValue(nullptr), "");
  // Room for three characters and the terminator, so "abcdef" must be cut to "abc".
  char buffer[4];
  Cvar_SetString("s", "abcdef");
  Cvar_StringValueBuffer("s", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "abc");
  // An unknown name still writes to the buffer. Otherwise the "abc" from before would look like
  // its value.
  Cvar_StringValueBuffer("missing", buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "");
}

// A restricted source may set variables that refuse the user, such as a read-only one, but is
// stopped by CVAR_GUARDED and CVAR_HIDDEN_VALUE.
TEST_F(CvarTest, RestrictedSourcesPassTheUserRulesButNotTheGuards) {
  Cvar_Get("rom", "1", CVAR_ROM);
  Cvar_SetRestricted("rom", "2");
  EXPECT_EQ(Value("rom"), "2");
  Cvar_Get("guarded", "1", CVAR_GUARDED);
  Cvar_Get("hidden", "1", CVAR_HIDDEN_VALUE);
  Printed();
  Cvar_SetRestricted("guarded", "2");
  // A null value has no text to quote, so the message says "modify" without one.
  Cvar_SetRestricted("hidden", nullptr);
  // The number is formatted before the check, so the message shows "2.500000" as it would have
  // been stored.
  Cvar_SetValueRestricted("guarded", 2.5f);
  EXPECT_EQ(Printed(),
            "^3Restricted source tried to set \"guarded\" to \"2\"\n"
            "^3Restricted source tried to modify \"hidden\"\n"
            "^3Restricted source tried to set \"guarded\" to \"2.500000\"\n");
  EXPECT_EQ(Value("guarded"), "1");
  // An unknown name is created, but without the user bit, so it does not count as typed by the
  // user.
  Cvar_SetRestricted("created", "4");
  EXPECT_EQ(Cvar_FlagsOf("created") & CVAR_FROM_USER, 0u);
  Cvar_SetValueRestricted("created", 3.0f);
  EXPECT_EQ(Value("created"), "3");
}

// Each variable here is moved off its default, so a reset shows in its value. The test then runs
// the reset calls from the narrowest to the forced one.
TEST_F(CvarTest, ResetsFollowTheFlags) {
  Cvar_Get("cheat", "0", CVAR_CHEAT);
  Cvar_SetString("cheat", "1");
  Cvar_Get("plain", "a", 0);
  Cvar_SetString("plain", "b");
  Cvar_Get("rom", "a", CVAR_ROM);
  Cvar_SetString("rom", "b");
  Cvar_Get("keep", "a", CVAR_NO_RESET);
  Cvar_SetString("keep", "b");
  Cvar_Get("module", "a", CVAR_FROM_MODULE);
  Cvar_SetUser("user", "x");

  Cvar_ResetCheatVariables();
  EXPECT_EQ(Value("cheat"), "0");
  // Changed again, so the purge below has a cheat value to reset and the earlier call can't take
  // the credit.
  Cvar_SetString("cheat", "1");

  // With 0, user-created variables are removed but module ones stay. The rest go back to their
  // defaults, except read-only and CVAR_NO_RESET ones.
  Cvar_PurgeAndReset(0);
  EXPECT_EQ(Cvar_Find("user"), nullptr);
  EXPECT_NE(Cvar_Find("module"), nullptr);
  EXPECT_EQ(Value("plain"), "a");
  EXPECT_EQ(Value("cheat"), "0");  // sv_cheats reads 1
  EXPECT_EQ(Value("rom"), "b");
  EXPECT_EQ(Value("keep"), "b");
  // With 1, module variables are removed as well, while engine variables such as sv_cheats stay.
  Cvar_PurgeAndReset(1);
  EXPECT_EQ(Cvar_Find("module"), nullptr);
  EXPECT_NE(Cvar_Find("sv_cheats"), nullptr);

  // Restoring an unknown name must not create it as a side effect.
  Cvar_RestoreDefault("missing");
  EXPECT_EQ(Cvar_Find("missing"), nullptr);
  // A new value "c" shows that the plain restore leaves a read-only variable alone. The forced one
  // goes past the flag to the default "a".
  Cvar_SetString("rom", "c");
  Cvar_RestoreDefault("rom");
  EXPECT_EQ(Value("rom"), "c");
  Cvar_RestoreDefaultForced("rom");
  EXPECT_EQ(Value("rom"), "a");
}

// New variables leave the list unsorted and just raise cvar_needsSort, and Cvar_Sort does the work
// and lowers it.
TEST_F(CvarTest, ListIsSortedByBytesOnlyWhenNeeded) {
  for (const char *name : {"b", "C", "a", "_x"}) Cvar_Get(name, "1", 0);
  EXPECT_TRUE(cvar_needsSort);
  Cvar_Sort();
  EXPECT_FALSE(cvar_needsSort);
  std::string order;
  for (const cvar_t *var = cvar_list; var; var = var->next) {
    order += std::string(var->name) + ",";
    // Sorting relinks the list, so the backward links are checked against the forward ones. A
    // stale prev would corrupt the list at the next removal.
    if (var->next) {
      EXPECT_EQ(var->next->prev, var);
    }
  }
  // Byte order is case-sensitive, unlike name lookup: 'C' is 67, '_' is 95 and 'a' is 97. The last
  // two names were in the store before this test added its own.
  EXPECT_EQ(order, "C,_x,a,b,developer,sv_cheats,");
}

TEST_F(CvarTest, RemovalFreesTheSlotAndKeepsTheIndexCount) {
  cvar_t *a = Cvar_Get("a", "1", 0);
  Cvar_Get("b", "1", 0);
  int count = cvar_indexCount;
  cvar_changedFlags = 0;
  // The flag is set directly so that the unlink has an archive bit to report: removing a variable
  // counts as a change to its flags.
  a->flags |= CVAR_ARCHIVE;
  Cvar_Unlink(a);
  EXPECT_EQ(cvar_changedFlags, CVAR_ARCHIVE);
  // A null name marks the slot as free. The pointer can still be read because records live in the
  // pool.
  EXPECT_EQ(a->name, nullptr);
  EXPECT_EQ(Cvar_Find("a"), nullptr);
  EXPECT_EQ(Cvar_Get("c", "1", 0), a);  // the lowest free slot again
  // The count covers the slots used so far, so removing a variable and reusing its slot leaves it
  // as it was.
  EXPECT_EQ(cvar_indexCount, count);
  std::string names;
  Cvar_Get("hid", "1", CVAR_NO_COMPLETION);
  // The enumeration takes a plain function, so the lambda can't capture anything and reaches the
  // string through this static. It is assigned separately below, because an initializer would run
  // just once in the process.
  static std::string *out;
  out = &names;
  Cvar_EnumerateNames([](const char *name) { *out += std::string(name) + " "; });
  // The unsorted list runs from newest to oldest. "hid" is left out by CVAR_NO_COMPLETION.
  EXPECT_EQ(names, "c b developer sv_cheats ");
}

// Fills the pool to its last slot.
void FillPool() {
  // Each new name takes one slot from the count upward. This relies on having no freed slot below
  // the count, since a registration would fill that first and leave the end of the pool open.
  for (int i = cvar_indexCount; i < MAX_CVARS; i++) {
    Cvar_Get(("fill" + std::to_string(i)).c_str(), "0", 0);
  }
}

TEST_F(CvarTest, FullPoolIsADropErrorForRestrictedSources) {
  FillPool();
  EXPECT_EQ(cvar_indexCount, MAX_CVARS);
  EXPECT_TRUE(RaisesDrop([] { Cvar_SetRestricted("one_more", "1"); }));
  moduleCvar_t record;
  EXPECT_TRUE(RaisesDrop([&] { Cvar_RegisterForModule(&record, "two_more", "1", 0, 0); }));
  // A drop must not leave the error state on, or later code would behave as if an error were being
  // handled.
  EXPECT_EQ(errorEntered, 0);
  EXPECT_EQ(Cvar_Find("one_more"), nullptr);
  // The drops left the restricted scope: engine code meeting the full pool
  // is fatal again.
  EXPECT_EXIT(Cvar_Get("engine_more", "1", 0), testing::ExitedWithCode(1), "Too many cvars");
  // While an error is handled, setting an unknown name creates nothing and
  // says so with NULL.
  errorEntered = 1;
  EXPECT_EQ(Cvar_SetString("com_errorCode", "1"), nullptr);
  // The flag is global, so it is put back before other tests run.
  errorEntered = 0;
}

// Callers of Cvar_Get use the record at once, so a full pool met while an
// error is being handled ends the process instead of giving them NULL.
TEST_F(CvarTest, FullPoolDuringErrorHandlingNeverGivesCvarGetNull) {
  FillPool();
  // Runs in the child process of EXPECT_EXIT, so setting errorEntered does not reach this one.
  auto engine = [] {
    errorEntered = 1;
    cvar_t *var = Cvar_Get("late_engine", "1", 0);
    // Reached only if Cvar_Get returns. Codes 2 and 3 tell a record from NULL, and both differ
    // from the expected 1.
    exit(var ? 2 : 3);
  };
  EXPECT_EXIT(engine(), testing::ExitedWithCode(1), "Sys_Error");
  auto module = [] {
    errorEntered = 1;
    moduleCvar_t record = {};
    Cvar_RegisterForModule(&record, "late_module", "1", 0, CVAR_HIDDEN_VALUE);
    exit(2);
  };
  EXPECT_EXIT(module(), testing::ExitedWithCode(1), "Sys_Error");
}

TEST_F(CvarTest, BucketIsTheWeightedSumOfFoldedCharacters) {
  // (119 * 'a' + 120 * 'b') mod 256 = 23303 mod 256 = 7
  EXPECT_EQ(Cvar_Get("ab", "1", 0)->hashIndex, 7);
  // The capitals fold to "ab" and give the same 23303, and the third character is weighted 121.
  // That makes 23303 + 121 * 95 = 34798, or 238 modulo 256.
  EXPECT_EQ(Cvar_Get("AB_", "1", 0)->hashIndex, (23303 + 121 * '_') % 256);
  FillPool();
  // With the pool full, each record must still be found by its own name, which fails if adding to
  // a bucket loses an entry already there.
  for (int i = 0; i < MAX_CVARS; i++) {
    ASSERT_EQ(Cvar_Find(cvar_pool[i].name), &cvar_pool[i]) << cvar_pool[i].name;
  }
}

}  // namespace
