// What a server's system info may change on the client and what it may not.
#include "cl_parse_fixture.h"
#include "filesystem/fs_local.h"

namespace xorm_test {
namespace {

using SystemInfo = ParseFixture;

// One string carries a key for every row and is applied once, so the rows share a single run and
// the printed text is searched for each expected line.
TEST_F(SystemInfo, KeyRules) {
  Cvar_SetUser("xu_made", "1");
  // The flags set up here decide the outcome: a read-only variable still takes the server's value
  // when it also carries CVAR_FROM_SERVER, while an archived one keeps its own.
  Cvar_Get("xs_made", "1", CVAR_FROM_SERVER | CVAR_ROM);
  Cvar_Get("xsi_var", "1", CVAR_SYSTEMINFO);
  Cvar_Get("g_synchronousClients", "0", 0);
  Cvar_Get("pmove_fixed", "0", 0);
  Cvar_Get("pmove_msec", "8", 0);
  Cvar_Get("xl_local", "keep", CVAR_ARCHIVE);
  Cvar_Get("sv_fps", "20", 0);
  Cvar_Get("xg_guarded", "secret", CVAR_SYSTEMINFO | CVAR_GUARDED);
  struct Case {
    const char *name, *sent, *after;
    const char *printed;  // a line the apply prints, or ""
    uint32_t flags;       // flags the variable has afterwards
  } cases[] = {
      {"xn_new", "5", "5", "", CVAR_ROM | CVAR_FROM_SERVER},
      {"xu_made", "2", "2", "", CVAR_FROM_USER},
      {"xs_made", "2", "2", "", CVAR_FROM_SERVER},
      {"xsi_var", "2", "2", "", CVAR_SYSTEMINFO},
      {"g_synchronousClients", "1", "1", "", 0},
      {"pmove_fixed", "1", "1", "", 0},
      {"PMOVE_MSEC", "11", "11", "", 0},
      {"xl_local", "changed", "keep", "^3WARNING: server is not allowed to set xl_local=changed\n",
       CVAR_ARCHIVE},
      {"name", "evil", "UnnamedPlayer", "^3WARNING: server is not allowed to set name=evil\n", 0},
      {"xg_guarded", "open", "secret",
       "^3Restricted source tried to set \"xg_guarded\" to \"open\"\n", CVAR_GUARDED},
      {"sv_fps", "1000", "20", "", 0},
  };
  // Cheats stay on in this string, because sv_cheats 0 would also reset cheat variables.
  std::string info = "\\sv_cheats\\1";
  for (const Case &c : cases) info += std::string("\\") + c.name + "\\" + c.sent;
  SetConfigstring(CS_SYSTEMINFO, info);
  CL_ApplySystemInfo(0);
  std::string printed = Printed();
  for (const Case &c : cases) {
    EXPECT_STREQ(Cvar_StringValue(c.name), c.after) << c.name;
    // The flags are tested as a subset: a row with 0 makes no demand, and extra flags are no
    // failure.
    EXPECT_EQ(Cvar_FlagsOf(c.name) & c.flags, c.flags) << c.name;
    if (*c.printed) EXPECT_NE(printed.find(c.printed), std::string::npos) << c.name << printed;
  }
  // The refused sv_fps is silent, unlike name or xl_local: its value stays 20 and no printed line
  // mentions it.
  EXPECT_EQ(printed.find("sv_fps"), std::string::npos);
}

TEST_F(SystemInfo, GameDirectory) {
  const struct {
    const char *sent, *before, *after, *printed;
  } cases[] = {
      {"../evil", "", "", "^3WARNING: Server sent invalid fs_game value ../evil\n"},
      {"a/b", "tgame", "tgame", "^3WARNING: Server sent invalid fs_game value a/b\n"},
      {"mymod", "", "mymod", ""},
      {"", "tgame", "", ""},
  };
  for (const auto &c : cases) {
    Cvar_SetString("fs_game", c.before);
    Cvar_SetModified("fs_game", 0);
    // Without this the system info of the row before would still be in the game state.
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    SetConfigstring(CS_SYSTEMINFO, std::string("\\sv_cheats\\1\\fs_game\\") + c.sent);
    // Printed() hands over the text so far and empties it, so the comparison below sees the output
    // of this apply alone.
    Printed();
    CL_ApplySystemInfo(0);
    EXPECT_STREQ(Cvar_StringValue("fs_game"), c.after) << c.sent;
    EXPECT_EQ(Printed(), c.printed) << c.sent;
  }
  // The last row leaves fs_game empty, so the fixture's directory is put back.
  Cvar_SetString("fs_game", kGameDir);
}

TEST_F(SystemInfo, CheatsAndPakLists) {
  Cvar_Get("xc_cheat", "0", CVAR_CHEAT);
  Cvar_SetString("xc_cheat", "5");
  SetConfigstring(CS_SYSTEMINFO,
                  "\\sv_cheats\\1\\sv_paks\\11 22 \\sv_pakNames\\a b "
                  "\\sv_referencedPaks\\33 \\sv_referencedPakNames\\tgame/c ");
  CL_ApplySystemInfo(0);
  EXPECT_STREQ(Cvar_StringValue("xc_cheat"), "5");
  // The lists are parted by spaces and may end in one: "11 22 " gives two checksums, not three.
  ASSERT_EQ(fs.pureCount, 2);
  EXPECT_EQ(fs.pureChecksums[1], 22);
  ASSERT_EQ(fs.referencedCount, 1);
  EXPECT_EQ(fs.referencedChecksums[0], 33);

  memset(&cl.gameState, 0, sizeof(cl.gameState));
  SetConfigstring(CS_SYSTEMINFO, "\\sv_cheats\\0\\sv_paks\\11 22 \\sv_pakNames\\a b ");
  // With sv_running at 1 the two checksums sent in sv_paks leave the pure list empty, yet
  // sv_cheats 0 still puts xc_cheat back to its reset value. The variable is set just around the
  // apply.
  Cvar_SetString("sv_running", "1");
  CL_ApplySystemInfo(0);
  Cvar_SetString("sv_running", "0");
  EXPECT_STREQ(Cvar_StringValue("xc_cheat"), "0");
  EXPECT_EQ(fs.pureCount, 0);
  EXPECT_EQ(fs.referencedCount, 0);
}

TEST_F(SystemInfo, DemoPlaybackOnlyTakesTheServerId) {
  clc.demoplaying = 1;
  SetConfigstring(CS_SYSTEMINFO, "\\sv_serverid\\12\\xn_demo\\1\\sv_cheats\\0");
  CL_ApplySystemInfo(0);
  EXPECT_EQ(cl.serverId, 12);
  // CVAR_MISSING means the variable was never created, which is stronger than finding it empty.
  EXPECT_EQ(Cvar_FlagsOf("xn_demo"), CVAR_MISSING);
  clc.demoplaying = 0;
}

}  // namespace
}  // namespace xorm_test
