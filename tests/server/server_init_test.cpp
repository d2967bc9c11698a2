// The server's initialisation (its variable table and the rate bounds) and
// the map commands, in process and through the executable.
#include <filesystem>

#include "map_start_fixture.h"

namespace sv_test {
namespace {

using xorm_test::EngineSandbox;
using xorm_test::Has;

// The defaults describe a variable without validation, range or description, so the plain rows
// need just name, value and flags.
struct ExpectedVariable {
  const char *name;
  const char *value;
  uint32_t flags;
  cvarValidate_t validate = CVAL_NONE;
  const char *mins = nullptr;
  const char *maxs = nullptr;
  const char *description = nullptr;
};

// Some archived variables carry both archive flags and others just CVAR_ARCHIVE. Flags are
// compared exactly, so the two kinds must not be mixed up in the table.
constexpr uint32_t AC = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;
constexpr uint32_t SI = CVAR_SERVERINFO, SY = CVAR_SYSTEMINFO, ROM = CVAR_ROM;

// Rows stand in the order of registration, which the test checks too: a new variable belongs at
// the place where it is registered. The equal bounds of sv_fps leave it a single possible value.
const ExpectedVariable kVariables[] = {
    {"dmflags", "0", SI},
    {"fraglimit", "20", SI},
    {"timelimit", "0", SI},
    {"g_gametype", "0", SI | CVAR_LATCH},
    {"sv_keywords", "", SI},
    {"mapname", "nomap", SI | ROM},
    {"sv_privateClients", "0", SI, CVAL_INTEGER, "0", "63"},
    {"sv_hostname", "noname", SI | CVAR_ARCHIVE},
    {"sv_maxclients", "1", CVAR_LATCH | CVAR_GUARDED, CVAL_INTEGER, "1", "64"},
    {"sv_maxclientsPerIP", "3", CVAR_ARCHIVE, CVAL_INTEGER, "1", nullptr,
     "Limits number of simultaneous connections from the same IP address."},
    {"sv_clientTLD", "0", AC, CVAL_INTEGER},
    {"sv_minRate", "0", AC | SI},
    {"sv_maxRate", "0", AC | SI},
    {"sv_dlRate", "100", CVAR_ARCHIVE | SI},
    {"sv_floodProtect", "1", CVAR_ARCHIVE | SI},
    {"sv_cheats", "1", SY | ROM},
    {"sv_serverid", "0", SY | ROM},
    {"sv_pure", "1", SY | CVAR_LATCH},
    {"sv_paks", "", SY | ROM},
    {"sv_pakNames", "", SY | ROM},
    {"sv_referencedPaks", "", SY | ROM},
    {"sv_referencedPakNames", "", SY | ROM},
    {"sv_noReferencedPaks", "1", AC},
    {"rconPassword", "", CVAR_TRANSIENT | CVAR_HIDDEN_VALUE},
    {"sv_privatePassword", "", CVAR_TRANSIENT},
    {"sv_fps", "125", ROM, CVAL_INTEGER, "125", "125"},
    {"sv_timeout", "200", CVAR_TRANSIENT, CVAL_INTEGER, "4", nullptr,
     "Seconds without any message before automatic client disconnect"},
    {"sv_zombietime", "2", CVAR_TRANSIENT, CVAL_INTEGER, "1", nullptr,
     "Seconds to sink messages after disconnect"},
    {"nextmap", "", CVAR_TRANSIENT},
    {"sv_allowDownload", "1", SI},
    {"sv_dlURL", "", SI | CVAR_ARCHIVE},
    {"sv_master1", "", AC},
    {"sv_master2", "", AC},
    {"sv_master3", "", AC},
    {"sv_master4", "", AC},
    {"sv_master5", "", AC},
    {"sv_reconnectlimit", "3", 0, CVAL_INTEGER, "0", "12"},
    {"sv_padPackets", "0", 0},
    {"sv_killserver", "0", 0},
    {"sv_mapChecksum", "", ROM},
    {"sv_lanForceRate", "1", AC},
    {"sv_levelTimeReset", "1", AC},
    {"sv_filter", "filter.txt", CVAR_ARCHIVE},
};

// Makes a null pointer comparable and keeps it apart from an empty string.
std::string Text(const char *text) { return text ? text : "<none>"; }

// The initialisation runs on a fresh variable store here, so that the order
// of creation is the order of registration.
TEST(ServerVariables, TableWithFlagsRangesAndDescriptionsInOrder) {
  Cvar_ResetStore();
  Cvar_Get("sv_running", "0", CVAR_ROM);
  // Present before the initialisation runs, so its place in the store says nothing about the order
  // of registration and the loop leaves it out of that check.
  const cvar_t *cheats = Cvar_Find("sv_cheats");  // the store's own
  SV_InitializeServer();
  const cvar_t *previous = nullptr;
  for (const ExpectedVariable &e : kVariables) {
    const cvar_t *var = Cvar_Find(e.name);
    ASSERT_NE(var, nullptr) << e.name;
    EXPECT_STREQ(var->name, e.name);
    EXPECT_STREQ(var->resetString, e.value) << e.name;
    EXPECT_EQ(var->flags, e.flags) << e.name;
    EXPECT_EQ(var->validate, e.validate) << e.name;
    EXPECT_EQ(Text(var->mins), Text(e.mins)) << e.name;
    EXPECT_EQ(Text(var->maxs), Text(e.maxs)) << e.name;
    EXPECT_EQ(Text(var->description), Text(e.description)) << e.name;
    if (var == cheats) continue;
    // Compares addresses: in a fresh store a variable created later lies higher.
    if (previous) EXPECT_GT(var, previous) << e.name << " registered out of order";
    previous = var;
  }
  for (const char *name : {"sv_lanForceRate", "sv_minRate", "sv_maxRate", "sv_fps"})
    EXPECT_EQ(Cvar_Find(name)->group, 2) << name;
  // Values below, above and at the bounds all end as 125.
  for (const char *value : {"100", "126", "125"}) {
    Cvar_SetString("sv_fps", value);
    EXPECT_STREQ(Cvar_StringValue("sv_fps"), "125") << value;
  }
  Cvar_ResetStore();
}

// The slot count keeps the operator's value from before the registration;
// later sets wait for the next map start, and a module or a server's system
// info (both restricted sources) cannot set it.
TEST(ServerVariables, SlotCountIsTheOperatorsAndWaitsForTheNextMap) {
  Cvar_ResetStore();
  Cvar_Get("sv_running", "0", CVAR_ROM);
  // Has to come before the initialisation, whose default of 1 then gives way to the 16 already
  // there.
  Cvar_Get("sv_maxclients", "16", CVAR_FROM_USER);  // as the command line makes it
  SV_InitializeServer();
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "16");
  xorm_test::PrintCapture capture;
  Cvar_SetRestricted("sv_maxclients", "2");
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "16");
  // The operator's own change is accepted but held back, so 16 still shows. When the variable is
  // registered again, 99 takes effect cut to the maximum of 64.
  Cvar_SetUser("sv_maxclients", "99");
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "16");
  Cvar_Get("sv_maxclients", "1", 0);  // the next map start registers it again
  EXPECT_STREQ(Cvar_StringValue("sv_maxclients"), "64");
  std::string out = capture.Stop();
  EXPECT_NE(out.find("Restricted source tried to set \"sv_maxclients\" to \"2\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("sv_maxclients will be changed upon restarting.\n"), std::string::npos) << out;
  Cvar_ResetStore();
}

TEST(ServerVariables, RateBoundsBelowOneThousandAreRaised) {
  struct Case {
    const char *value, *result;
  };
  // Values from 1 to 999 are raised to 1000. Zero and the negative value are left alone, and 1000
  // itself needs no change.
  const Case cases[] = {{"0", "0"}, {"1", "1000"}, {"999", "1000"}, {"1000", "1000"}, {"-5", "-5"}};
  Cvar_ResetStore();
  Cvar_Get("sv_running", "0", CVAR_ROM);
  SV_InitializeServer();
  Cvar_SetString("developer", "1");
  for (const Case &c : cases) {
    Cvar_SetString("sv_maxRate", c.value);
    Cvar_SetString("sv_minRate", c.value);
    xorm_test::PrintCapture capture;
    SV_ClampRateLimits();
    std::string out = capture.Stop();
    EXPECT_STREQ(Cvar_StringValue("sv_maxRate"), c.result) << c.value;
    EXPECT_STREQ(Cvar_StringValue("sv_minRate"), c.result) << c.value;
    // The message is expected exactly when the value changes, so a bound that is fine must stay
    // silent.
    bool raised = strcmp(c.value, c.result) != 0;
    EXPECT_EQ(out.find("sv_maxRate adjusted to 1000\n") != std::string::npos, raised) << out;
    EXPECT_EQ(out.find("sv_minRate adjusted to 1000\n") != std::string::npos, raised) << out;
    // Raising a bound sets a variable of group 2, yet the group must not be left marked as
    // modified afterwards.
    EXPECT_FALSE(Cvar_GroupModified(2));
  }
  Cvar_ResetStore();
}

// ---- Map commands ----

using MapCommandTest = MapStartTest;

TEST_F(MapCommandTest, EachCommandSetsItsVariablesAndKeepsOrDropsBots) {
  struct Case {
    const char *line;
    const char *gametype, *promode, *cheats;
    bool dropsBots;
  };
  // The promode 7 is a marker set before each command: map, devmap and the two single-player
  // commands leave it, while the cpm and vov3 ones write 1 or 0. The capitals in VOV3 show that
  // case does not matter in a command's name.
  const Case cases[] = {
      {"map arena", "0", "7", "0", false},   {"cpm arena", "0", "1", "0", false},
      {"VOV3 arena", "0", "0", "0", false},  {"devmap arena", "0", "7", "1", true},
      {"devcpm arena", "0", "1", "1", true}, {"devvov3 arena", "0", "0", "1", true},
      {"spmap arena", "2", "7", "0", true},  {"spdevmap arena", "2", "7", "1", true},
  };
  ASSERT_EQ(Start(), "");
  for (const Case &c : cases) {
    // Put back on every pass, because the previous command may have dropped the bot.
    Slot(1, CS_ACTIVE, ADDR_BOT);
    // Starting from single player shows that the multiplayer commands really set the game type
    // back to 0. Likewise warmup starts on, so that its switching off in single player can be
    // seen.
    Cvar_SetString("g_gametype", "2");
    Cvar_SetString("vo_promode", "7");
    Cvar_SetString("g_doWarmup", "1");
    Printed();
    Cmd_ExecuteLine(c.line);
    std::string out = Printed();
    EXPECT_NE(out.find("Server: arena\n"), std::string::npos) << c.line << "\n" << out;
    EXPECT_STREQ(Cvar_StringValue("g_gametype"), c.gametype) << c.line;
    EXPECT_STREQ(Cvar_StringValue("vo_promode"), c.promode) << c.line;
    EXPECT_STREQ(Cvar_StringValue("sv_cheats"), c.cheats) << c.line;
    bool singlePlayer = !strcmp(c.gametype, "2");
    EXPECT_STREQ(Cvar_StringValue("g_doWarmup"), singlePlayer ? "0" : "1") << c.line;
    if (singlePlayer) EXPECT_EQ(SV_ClientSlots(), 8) << c.line;
    // This line is slot 1 connecting again as a bot. Its absence after a command means the bot was
    // dropped.
    EXPECT_EQ(out.find("tg: connect 1 0 1\n") == std::string::npos, c.dropsBots) << c.line;
  }
}

TEST_F(MapCommandTest, MissingMapStartsNothing) {
  // The file is looked for before anything starts, so sv_running stays 0. Without a name the
  // command does nothing and prints nothing.
  Cmd_ExecuteLine("map nowhere");
  EXPECT_EQ(Printed(), "Can't find map maps/nowhere.bsp\n");
  EXPECT_STREQ(Cvar_StringValue("sv_running"), "0");
  Cmd_ExecuteLine("map");
  EXPECT_EQ(Printed(), "");
}

// The executable starts a map from its command line and shuts it down when
// it quits.
TEST(MapCommandLine, DedicatedProgramStartsTheMapAndQuits) {
  EngineSandbox box;
  std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
  // The game folder gets the game library as a loose file, while the map goes into a pk3 archive
  // built here, so the program has to find it through its archives.
  std::filesystem::create_directories(box.base() + "/velmo");
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                             box.base() + "/velmo/" + library);
  xorm_test::ZipLayout layout;
  layout.entries.push_back({"maps/arena.bsp", ArenaWithNegativeChecksum().bytes, 0});
  xorm_test::WriteBinaryFile(box.base() + "/velmo/zz-arena.pk3", xorm_test::BuildZip(layout));

  // The second argument is typed on the console once the map is up. The missing map must not
  // disturb the running one, which still shuts down in order on quit.
  xorm_test::RunResult r =
      box.Run({"+set", "vm_game", "0", "+map", "arena"}, "map nowhere\nquit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string init = "------ Server Initialization ------\nServer: arena\n";
  // The later searches begin here, so a similar line printed earlier, such as a row of dashes, is
  // not taken for a match.
  size_t start = r.err.find(init);
  ASSERT_NE(start, std::string::npos) << r.err;
  size_t loaded = r.err.find("tg: spawned 4\n", start);
  size_t running = r.err.find("-----------------------------------\n", start);
  size_t missing = r.err.find("Can't find map maps/nowhere.bsp\n", start);
  size_t shutdown = r.err.find("----- Server Shutdown (Server quit) -----\n", start);
  // The order proves that the earlier messages exist, since a missing one would be npos and larger
  // than the rest; the last needs its own test.
  EXPECT_TRUE(loaded < running && running < missing && missing < shutdown &&
              shutdown != std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace sv_test
