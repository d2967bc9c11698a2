// Variables written out and shared: "seta" lines, info strings and the
// records game modules keep.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/cvar_local.h"
#include "cvar_fixture.h"
#include "filesystem/fs.h"
#include "support/engine_runner.h"

namespace {

using cvar_test::CvarTest;

// Checks three ways in which variables leave the store: as "seta" lines in a file, as info
// strings, and as records copied to game modules. The file tests go through a real filesystem in a
// temporary directory. The module tests register a record and then call Cvar_Update, which copies
// again only when the variable's modification count has moved on. A mask argument tells which
// flags make a value off limits to the receiver.
class CvarArchiveTest : public CvarTest {
 protected:
  // The lines Cvar_WriteArchived writes, read back from a file.
  std::string Archive() {
    // Writes go through the started filesystem, into its game directory.
    setenv("HOME", dir_.path().c_str(), 1);
    // The paths and the game name must be set before the filesystem starts below, so that the file
    // lands in the directory read at the end.
    Cvar_SetString("fs_basepath", dir_.path().c_str());
    Cvar_SetString("fs_homepath", dir_.path().c_str());
    Cvar_SetString("fs_game", "game");
    dir_.Write("game/default.cfg", "\n");
    FS_Reinitialize(0);
    // Discards the startup text, so a caller that reads the console afterwards sees only what the
    // writing printed.
    Printed();
    fsHandle_t file = FS_FOpenFileWrite("archive.cfg");
    EXPECT_NE(file, 0);
    Cvar_WriteArchived(file);
    FS_Close(file);
    // Shuts the filesystem down again so that it does not stay started for later tests.
    FS_TearDown(1);
    return dir_.Read("game/archive.cfg");
  }

 private:
  xorm_test::TempDir dir_;
};

TEST_F(CvarArchiveTest, WritesSetaLinesInNameOrder) {
  Cvar_Get("zeta", "1", CVAR_ARCHIVE);
  Cvar_Get("Alpha", "two words", CVAR_ARCHIVE);
  Cvar_Get("plain", "1", 0);
  // With CVAR_ARCHIVE_CHANGED a variable is written only when it is off its default: "same" is
  // skipped and "differs" is kept. Plain CVAR_ARCHIVE writes defaults too, as "zeta" shows.
  Cvar_Get("same", "d", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED);
  Cvar_Get("differs", "d", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED);
  Cvar_SetString("differs", "e");
  Cvar_Get("latched", "1", CVAR_ARCHIVE | CVAR_LATCH);
  // The pending value 2 is what gets written, not the current 1; otherwise the user's choice would
  // be lost.
  Cvar_SetUser("latched", "2");
  Cvar_Get("semi", "a;b", CVAR_ARCHIVE);
  EXPECT_EQ(Archive(),
            "seta Alpha \"two words\"\n"
            "seta differs \"e\"\n"
            "seta latched \"2\"\n"
            "seta semi \"a;b\"\n"
            "seta zeta \"1\"\n");
}

TEST_F(CvarArchiveTest, SkipsValuesThatCannotBeOneLine) {
  // A line needs 10 bytes besides name and value: "seta ", a space, two quotes, the newline and
  // the terminator. With the 4 letters of "long" and 1010 of value that makes exactly 1024. For
  // "toolong" it is 10 + 7 + 1014 = 1031, which is refused.
  const std::string fits(1024 - 10 - 4, 'x');
  Cvar_Get("long", fits.c_str(), CVAR_ARCHIVE);
  Cvar_Get("toolong", (fits + "xxxx").c_str(), CVAR_ARCHIVE);
  Cvar_Get("pending", "1", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetUser("pending", (fits + "xxxxxxxx").c_str());
  // Written as a line, these would end the quotes and run as commands.
  Cvar_Get("quote", "1\" ; quit ; \"", CVAR_ARCHIVE);
  Cvar_Get("newline", "1\nquit", CVAR_ARCHIVE);
  Cvar_Get("ret", "1\rquit", CVAR_ARCHIVE);
  Printed();
  EXPECT_EQ(Archive(), "seta long \"" + fits + "\"\n");
  // Warnings come in name order, and a refused variable does not stop the ones after it.
  EXPECT_EQ(Printed(),
            "^3WARNING: value of variable \"newline\" holds a quote or a line break, not written "
            "to file\n"
            "^3WARNING: latched value of variable \"pending\" too long to write to file\n"
            "^3WARNING: value of variable \"quote\" holds a quote or a line break, not written to "
            "file\n"
            "^3WARNING: value of variable \"ret\" holds a quote or a line break, not written to "
            "file\n"
            "^3WARNING: value of variable \"toolong\" too long to write to file\n");
}

TEST_F(CvarTest, InfoStringsGroupByOrigin) {
  Cvar_SetUser("a_user", "1");
  Cvar_Get("b_module", "2", CVAR_FROM_MODULE | CVAR_USERINFO);
  Cvar_Get("c_engine", "3", CVAR_USERINFO);
  Cvar_Get("d_engine", "4", CVAR_USERINFO);
  Cvar_Get("e_server", "5", CVAR_SERVERINFO);
  // An empty value is left out of the string altogether.
  Cvar_Get("f_empty", "", CVAR_USERINFO);
  Cvar_Get("a_user", "1", CVAR_USERINFO);  // registered: no longer user-created
  Cvar_SetUser("z_user", "6");
  // Setting it again through setu is what adds CVAR_USERINFO; without the flag z_user would not be
  // listed.
  Run("setu z_user 6");
  int truncated = -1;
  // Engine variables come first, then those of modules, then the user's. a_user stands with the
  // engine's because registration took its user mark away.
  EXPECT_STREQ(Cvar_BuildInfoString(CVAR_USERINFO, &truncated),
               "\\a_user\\1\\c_engine\\3\\d_engine\\4\\b_module\\2\\z_user\\6");
  EXPECT_EQ(truncated, 0);
  EXPECT_STREQ(Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr), "\\e_server\\5");
  char small[8];
  Cvar_BuildInfoStringInto(CVAR_SERVERINFO, small, sizeof(small));
  // Eight bytes hold seven characters and the terminator, so the text may end in the middle of a
  // name.
  EXPECT_STREQ(small, "\\e_serv");
  // The big form keeps the list order without grouping.
  EXPECT_STREQ(Cvar_InfoStringBig(CVAR_USERINFO, &truncated),
               "\\a_user\\1\\b_module\\2\\c_engine\\3\\d_engine\\4\\z_user\\6");
}

TEST_F(CvarTest, InfoStringReportsRefusedPairs) {
  Cvar_Get("quoted", "a\"b", CVAR_SERVERINFO);
  Cvar_Get("fine", "x", CVAR_SERVERINFO);
  int truncated = 0;
  EXPECT_STREQ(Cvar_BuildInfoString(CVAR_SERVERINFO, &truncated), "\\fine\\x");
  // A pair refused for its quote also sets this result, even though nothing was too long; the
  // other pairs are still written.
  EXPECT_EQ(truncated, 1);
  Cvar_ResetStore();
  // Ten pairs of 14 characters and ninety of 15 make 1490, too many for the 1024-byte form but not
  // for the big one.
  for (int i = 0; i < 100; i++) {
    Cvar_Get(("k" + std::to_string(i)).c_str(), "0123456789", CVAR_SERVERINFO);
  }
  Cvar_BuildInfoString(CVAR_SERVERINFO, &truncated);
  EXPECT_EQ(truncated, 1);
  EXPECT_LT(strlen(Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr)), 1024u);
  Cvar_InfoStringBig(CVAR_SERVERINFO, &truncated);
  EXPECT_EQ(truncated, 0);
}

TEST_F(CvarTest, ModuleRegistrationFiltersFlags) {
  Cvar_SetString("developer", "1");
  moduleCvar_t record;
  Printed();
  Cvar_RegisterForModule(&record, "m_var", "7", CVAR_ROM | CVAR_ARCHIVE | CVAR_GUARDED, 0);
  EXPECT_EQ(Printed(),
            "^5^3WARNING: Unsetting CVAR_ROM from cvar 'm_var', since it is also CVAR_ARCHIVE\n"
            "^5^3WARNING: VM tried to set invalid flags 0x2000 on cvar 'm_var'\n");
  const cvar_t *var = Cvar_Find("m_var");
  // CVAR_ROM gives way to CVAR_ARCHIVE, the guarded flag is rejected, and registration adds
  // CVAR_FROM_MODULE.
  EXPECT_EQ(var->flags, CVAR_ARCHIVE | CVAR_FROM_MODULE);
  // The handle is the variable's index in the pool, not a pointer.
  EXPECT_EQ(record.handle, (int)(var - cvar_pool));
  EXPECT_EQ(record.modificationCount, 1);
  EXPECT_STREQ(record.string, "7");
  EXPECT_EQ(record.integer, 7);
  EXPECT_EQ(record.value, 7.0f);
  // A module may register without a record; the variable is still created.
  Cvar_RegisterForModule(nullptr, "m_other", "1", 0, 0);
  EXPECT_EQ(Cvar_FlagsOf("m_other") & ~CVAR_IS_MODIFIED, CVAR_FROM_MODULE);
}

TEST_F(CvarTest, ModulesCannotReregisterProtectedVariables) {
  Cvar_SetString("developer", "1");
  Cvar_Get("secret", "hidden", CVAR_HIDDEN_VALUE);
  Cvar_Get("guard", "g", CVAR_GUARDED);
  moduleCvar_t record = {};
  // A marker value: if the refused call wrote to the record, 99 would be gone.
  record.handle = 99;
  Printed();
  Cvar_RegisterForModule(&record, "secret", "x", CVAR_ARCHIVE, CVAR_HIDDEN_VALUE);
  EXPECT_EQ(Printed(),
            "^5^3WARNING: VM tried to register protected cvar 'secret' with value 'x' and new "
            "flags\n");
  EXPECT_EQ(record.handle, 99);  // a bytecode module's record is left alone
  EXPECT_STREQ(Cvar_Find("secret")->resetString, "hidden");
  EXPECT_EQ(Cvar_FlagsOf("secret") & CVAR_ARCHIVE, 0u);
  // A native library's record receives it; a guarded value reaches both.
  Cvar_RegisterForModule(&record, "secret", "x", 0, 0);
  // The record gets the existing value, not the "x" the module offered as a default.
  EXPECT_STREQ(record.string, "hidden");
  Cvar_RegisterForModule(&record, "guard", "x", 0, CVAR_HIDDEN_VALUE);
  EXPECT_STREQ(record.string, "g");
}

TEST_F(CvarTest, UpdateRefreshesChangedVariables) {
  moduleCvar_t record;
  Cvar_RegisterForModule(&record, "u", "1", 0, 0);
  // Spoils the copy on purpose, so that any refresh would show.
  record.string[0] = 'X';
  Cvar_Update(&record, 0);  // unchanged count: nothing copied
  EXPECT_EQ(record.string[0], 'X');
  Cvar_SetString("u", "2.5");
  // The mask matters only for variables that carry the flag, and "u" does not yet.
  Cvar_Update(&record, CVAR_HIDDEN_VALUE);
  EXPECT_STREQ(record.string, "2.5");
  EXPECT_EQ(record.integer, 2);
  EXPECT_EQ(record.value, 2.5f);
  EXPECT_EQ(record.modificationCount, Cvar_Find("u")->modificationCount);

  const std::string text(300, 'v');
  Cvar_SetString("u", text.c_str());
  Printed();
  Cvar_Update(&record, 0);
  // The record's text keeps 255 of the 300 characters, leaving one byte for the terminator.
  EXPECT_EQ(std::string(record.string), text.substr(0, 255));
  EXPECT_EQ(Printed(), "^3Cvar_Update: src " + text +
                           " length 300 exceeds MAX_CVAR_VALUE_STRING - truncate\n");

  // A hidden variable changed later is not refreshed for a masked module.
  Cvar_Get("u", "1", CVAR_HIDDEN_VALUE);
  Cvar_SetString("u", "secret");
  Cvar_Update(&record, CVAR_HIDDEN_VALUE);
  EXPECT_EQ(std::string(record.string), text.substr(0, 255));
  // The masked call must not have stored the new count, or this one would see no change and copy
  // nothing.
  Cvar_Update(&record, 0);
  EXPECT_STREQ(record.string, "secret");
}

TEST_F(CvarTest, UpdateFollowsTheSlotAndChecksTheHandle) {
  Cvar_SetUser("gone", "0");
  moduleCvar_t record;
  Cvar_RegisterForModule(&record, "gone", "1", 0, 0);
  Cvar_SetString("gone", "1");
  Cvar_Update(&record, 0);
  Cvar_Unlink(Cvar_Find("gone"));
  Cvar_Update(&record, 0);  // a free slot: left alone
  EXPECT_STREQ(record.string, "1");
  // The record refers to a slot and not to a name, so it now follows whichever variable took the
  // slot over.
  Cvar_Get("next", "new", 0);  // reuses the slot
  Cvar_Update(&record, 0);
  EXPECT_STREQ(record.string, "new");
  // The first index past those in use, a negative one and a huge one must each raise a drop error
  // instead of reading outside the used slots.
  for (int handle : {cvar_indexCount, -1, 1 << 30}) {
    record.handle = handle;
    EXPECT_TRUE(RaisesDrop([&] { Cvar_Update(&record, 0); })) << handle;
  }
}

TEST_F(CvarTest, MaskedValueCopies) {
  Cvar_Get("pass", "secret", CVAR_HIDDEN_VALUE);
  char buffer[16];
  // A masked value still writes the buffer, as an empty string, so the caller never reads
  // uninitialised bytes.
  Cvar_StringValueBufferMasked("pass", buffer, sizeof(buffer), CVAR_HIDDEN_VALUE);
  EXPECT_STREQ(buffer, "");
  Cvar_StringValueBufferMasked("pass", buffer, sizeof(buffer), 0);
  EXPECT_STREQ(buffer, "secret");
  // The buffer still holds "secret" here, so the empty result proves that a missing variable
  // clears it.
  Cvar_StringValueBufferMasked("missing", buffer, sizeof(buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
