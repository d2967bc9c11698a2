// Bot hosting: the library's imports, the tables' exchange, bot slots, the
// commands and snapshot entities bots read, and the debug polygons.
#include "server/sv_bot_local.h"
#include "support/recording_botlib.h"
#include "world_fixture.h"

namespace sv_test {
namespace {

using xorm_test::RecordingBotLib;

// Tests both directions of the bridge: Imports() are the functions the library calls in the
// server, and Call() enters as the game module does. Calls() shows what the server passed on to
// the recorder.
class BotHostTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    RecordingBotLib::Instance().Reset();
    SV_BotRegisterCvars();
    Cvar_Get("sv_fps", "20", 0);
    SV_BotResetForTests(RecordingBotLib::Instance().Table());
    // Throws away what the set-up printed, because the tests compare the console text exactly.
    Printed();
  }
  void TearDown() override {
    SV_BotResetForTests(nullptr);
    WorldTest::TearDown();
  }
  static const serverBotImports_t &Imports() { return *SV_BotImports(); }
  static std::vector<xorm_test::BotLibCall> &Calls() { return RecordingBotLib::Instance().calls; }
  // The debug polygons of bot_maxdebugpolys records, with the recording table.
  static void UseDebugPolys(const char *count) {
    Cvar_SetString("bot_maxdebugpolys", count);
    SV_BotInitBotLib();
  }
};

struct DrawnPolygon {
  int color;
  std::vector<float> points;
};
// Lives outside the tests because the callback in Drawn() has no captures. The next Drawn() clears
// it, so keep the returned copy when an earlier picture is still needed.
std::vector<DrawnPolygon> drawn;

std::vector<DrawnPolygon> Drawn() {
  drawn.clear();
  SV_BotForEachDebugPolygon([](int color, int count, const float *points) {
    drawn.push_back({color, std::vector<float>(points, points + 3 * count)});
  });
  return drawn;
}

TEST_F(BotHostTest, LibraryPrintsByType) {
  const struct {
    int type;
    const char *expected;
  } cases[] = {{1, "go\n"},          {2, "^3Warning: go\n"},      {3, "^1Error: go\n"},
               {4, "^1Fatal: go\n"}, {0, "unknown print type\n"}, {6, "unknown print type\n"}};
  // Types 0 and 6 lie just outside the known range on either side. Type 5 is missing from the
  // table because it ends in a drop, which is checked separately below.
  for (const auto &c : cases) {
    Imports().Print(c.type, "%s\n", "go");
    EXPECT_EQ(Printed(), c.expected) << c.type;
  }
  EXPECT_EQ(DropMessage([] { Imports().Print(5, "%s %i\n", "gone", 3); }), "^1Exit: gone 3\n");
  Printed();
  // The formatted text is cut, not refused: of 3000 characters 2047 arrive, which with the
  // terminator makes 2048 bytes.
  Imports().Print(1, "%s", std::string(3000, 'x').c_str());
  EXPECT_EQ(Printed(), std::string(2047, 'x'));
}

// The record carries what the engine's trace knows; exp-distance, side,
// surface value and contents are 0 and the surface name is not written.
TEST_F(BotHostTest, TracesFillTheLibraryRecord) {
  LoadWorld(xorm_test::ArenaMap());
  Box(3, {-256, 100, 16}, {16, 16, 16}, CONTENTS_SOLID | 0x40);
  const vec3_t start = {-256, 0, 64}, end = {-256, 0, -64};
  const vec3_t mins = {-4, -4, -4}, maxs = {4, 4, 4};
  trace_t engine;
  // The engine's own trace with the same arguments is the reference. The box of entity 3 stands at
  // y 100, away from this path at y 0, so both traces should end on the world's floor.
  SV_TraceWorldAndEntities(&engine, start, mins, maxs, end, -1, CONTENTS_SOLID, 0);
  botTrace_t record;
  // The fill pattern exposes fields the import leaves alone: the surface name and the padding must
  // still hold 0xAB, while the fields expected to be 0 must have been written.
  memset(&record, 0xAB, sizeof(record));
  Imports().Trace(&record, start, mins, maxs, end, -1, CONTENTS_SOLID);
  EXPECT_EQ(record.allsolid, engine.allSolid);
  EXPECT_EQ(record.startsolid, engine.startSolid);
  EXPECT_FLOAT_EQ(record.fraction, engine.fraction);
  // Two traces that both missed would agree as well, so a real hit is required here.
  EXPECT_LT(record.fraction, 1.0f);
  EXPECT_FLOAT_EQ(record.endpos[2], engine.endPos[2]);
  EXPECT_FLOAT_EQ(record.planeNormal[2], 1.0f);
  EXPECT_FLOAT_EQ(record.planeDist, engine.plane.dist);
  EXPECT_EQ(record.planeType, engine.plane.type);
  EXPECT_EQ(record.planeSignbits, engine.plane.signbits);
  EXPECT_EQ(record.surfaceFlags, engine.surfaceFlags);
  EXPECT_EQ(record.entityNum, ENTITYNUM_WORLD);
  EXPECT_EQ(record.exp_dist, 0.0f);
  EXPECT_EQ(record.sidenum, 0);
  EXPECT_EQ(record.surfaceValue, 0);
  EXPECT_EQ(record.contents, 0);  // the hit's contents are not passed on
  EXPECT_EQ(record.surfaceName[0], char(0xAB));
  EXPECT_EQ(record.surfaceName[15], char(0xAB));
  EXPECT_EQ(record.pad[0], 0xAB);

  const vec3_t from = {-256, 100, 100}, to = {-256, 100, 0};
  // Null bounds make this a point trace. The box is centred at z 16 and reaches 16 up, so the way
  // down from 100 ends near 32; the tolerance allows for stopping slightly short.
  Imports().EntityTrace(&record, from, nullptr, nullptr, to, 3, -1);
  EXPECT_EQ(record.entityNum, 3);
  EXPECT_NEAR(record.endpos[2], 32.0f, 0.2f);
}

TEST_F(BotHostTest, PointContentsSkipsNoEntityAndBoundsFitAnyRotation) {
  LoadWorld(xorm_test::ArenaMap());
  Box(0, {-256, 100, 16}, {16, 16, 16});  // entity 0 is not passed over
  const vec3_t inside = {-256, 100, 16};
  EXPECT_EQ(Imports().PointContents(inside), CONTENTS_BODY);

  // The origin starts at 5 so that the zeros expected below prove it was written.
  vec3_t mins, maxs, origin = {5, 5, 5};
  const vec3_t still = {0, 0, 0}, turned = {0, 90, 0};
  Imports().ModelBounds(xorm_test::kArenaDoorModel, still, mins, maxs, origin);
  vec3_t ownMins, ownMaxs;
  CM_ClipModelBounds(CM_InlineModel(xorm_test::kArenaDoorModel), ownMins, ownMaxs);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mins[i], ownMins[i]);
    EXPECT_EQ(maxs[i], ownMaxs[i]);
    EXPECT_EQ(origin[i], 0.0f);
  }
  Imports().ModelBounds(xorm_test::kArenaDoorModel, turned, mins, maxs, nullptr);
  // For a turned model the import gives a cube of plus and minus the radius on each axis, which
  // holds the model at any angle, instead of exact rotated bounds.
  float radius = Bounds_Radius(ownMins, ownMaxs);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mins[i], -radius);
    EXPECT_EQ(maxs[i], radius);
  }
  Imports().ModelBounds(0, turned, nullptr, nullptr, nullptr);  // outputs are optional
  EXPECT_NE(DropMessage([&] { Imports().ModelBounds(99, still, mins, maxs, origin); }), "<none>");
}

// The library's commands run as the client's own; a number outside the
// client array names nobody.
TEST_F(BotHostTest, LibraryCommandsRunAsTheClientsOwn) {
  svs.clients[2].state = CS_ACTIVE;
  Imports().ClientCommand(2, "userinfo \\name\\abc");
  EXPECT_STREQ(svs.clients[2].userinfo, "\\name\\abc");
  // The client array has four entries, so -1, 4 and 1 << 20 lie outside it. The loop after this
  // searches all four for the text, in case a number was wrapped or clamped into range.
  for (int nobody : {-1, 4, 1 << 20}) Imports().ClientCommand(nobody, "userinfo \\name\\x");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(strstr(svs.clients[i].userinfo, "\\x"), nullptr) << i;
}

TEST_F(BotHostTest, MemoryForTheLibrary) {
  void *block = Imports().Alloc(100);
  ASSERT_NE(block, nullptr);
  Imports().Free(block);
  EXPECT_EQ(Imports().AvailableMemory(), Com_AvailableMemory());
  // Hunk memory is given out only while no mark is set, so a mark left by the set-up would make
  // the next allocation fail for the wrong reason.
  ASSERT_FALSE(Hunk_HasMark());
  EXPECT_NE(Imports().HunkAlloc(64), nullptr);
  Hunk_Mark();
  EXPECT_EQ(DropMessage([] { Imports().HunkAlloc(64); }),
            "SV_Bot_HunkAlloc: Alloc with marks already set");
  Hunk_Clear();  // the only way back to a hunk without marks
}

TEST_F(BotHostTest, BotsTakeTheFirstFreeSlotBelowMaxClients) {
  svs.time = 5000;
  // A client that is merely connected already occupies its slot, so the first bot gets slot 1.
  svs.clients[0].state = CS_CONNECTED;
  // Set beforehand so that freeing the bot can be seen to clear the flag again.
  Ent(1).svFlags = SVF_IS_BOT;
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT}), 1);
  const serverClient_t &bot = svs.clients[1];
  EXPECT_EQ(bot.state, CS_ACTIVE);
  EXPECT_EQ(bot.gameEntity, &Ent(1));
  EXPECT_EQ(bot.netchan.remoteAddress.type, ADDR_BOT);
  EXPECT_EQ(bot.rate, 0);
  EXPECT_EQ(bot.lastPacketTime, 5000);
  EXPECT_EQ(bot.snapshotMsec, 50);
  EXPECT_STREQ(bot.countryCode, "");
  EXPECT_STREQ(bot.countryName, "BOT");
  Cvar_SetString("sv_maxclients", "3");
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT}), 2);
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT}), -1);  // slot 3 lies beyond sv_maxclients

  Orv_strncpyz(svs.clients[1].name, "Bot", MAX_NAME_LENGTH);
  EXPECT_EQ(Call({G_BOT_FREE_CLIENT, 1}), 0);
  EXPECT_EQ(bot.state, CS_FREE);
  EXPECT_STREQ(bot.name, "");
  EXPECT_EQ(Ent(1).svFlags & SVF_IS_BOT, 0);
  // Slot 3 exists in the array of four but lies beyond sv_maxclients, now 3, so freeing it is an
  // error just as -1 is.
  for (int bad : {-1, 3}) {
    EXPECT_EQ(DropMessage([&] {
                Call({G_BOT_FREE_CLIENT, bad});
              }),
              "SV_BotFreeClient: bad clientNum: " + std::to_string(bad));
  }
}

TEST_F(BotHostTest, BotsReadEachServerCommandOnceInOrder) {
  serverClient_t &bot = svs.clients[2];
  bot.state = CS_ACTIVE;
  bot.reliableSequence = bot.reliableAcknowledge = 62;  // the ring wraps below
  for (const char *text : {"cs 1 a", "print hi", "scores 0"}) {
    // The sequence is raised before the text is stored, so command n sits at n modulo the ring
    // size. Numbers 63, 64 and 65 in a ring of 64 would use places 63, 0 and 1.
    ++bot.reliableSequence;
    Orv_strncpyz(bot.reliableCommands[bot.reliableSequence % MAX_RELIABLE_COMMANDS], text,
                 MAX_STRING_CHARS);
  }
  svs.time = 777;
  char buffer[64];
  std::vector<std::string> read;
  // The call answers 1 for a command delivered and 0 when none is waiting, which ends the loop.
  // Reading moves on by itself, so no command comes twice.
  while (Call({BOT_SERVER_COMMAND, 2, intptr_t(buffer), sizeof(buffer)}) == 1)
    read.push_back(buffer);
  EXPECT_EQ(read, (std::vector<std::string>{"cs 1 a", "print hi", "scores 0"}));
  EXPECT_EQ(bot.lastPacketTime, 777);  // never timed out
  EXPECT_EQ(Call({BOT_SERVER_COMMAND, 2, intptr_t(buffer), 4}), 0);
  // A command longer than the buffer arrives cut.
  Orv_strncpyz(bot.reliableCommands[++bot.reliableSequence % MAX_RELIABLE_COMMANDS], "longer",
               MAX_STRING_CHARS);
  // Four bytes take three letters and the terminator, so "longer" arrives as "lon" and still
  // counts as read.
  EXPECT_EQ(Call({BOT_SERVER_COMMAND, 2, intptr_t(buffer), 4}), 1);
  EXPECT_STREQ(buffer, "lon");
  EXPECT_EQ(DropMessage([&] {
              Call({BOT_SERVER_COMMAND, 4, intptr_t(buffer), 4});
            }),
            "SV_BotNextServerCommand: bad clientNum: 4");
  EXPECT_EQ(DropMessage([&] {
              Call({BOT_SERVER_COMMAND, 2, intptr_t(buffer), 0});
            }),
            "BOT_SERVER_COMMAND: bufferSize == 0");
}

TEST_F(BotHostTest, SnapshotEntitiesOfTheCurrentFrame) {
  serverClient_t &bot = svs.clients[1];
  bot.netchan.outSequence = 33;
  // The call looks up the frame by the client's outgoing sequence, so the test must fill this very
  // entry of the ring.
  clientFrame_t &frame = bot.frames[33 % PACKET_BACKUP];
  entityState_t states[2] = {};
  states[0].number = 70;
  states[1].number = 71;
  frame.entities[0] = &states[0];
  frame.entities[1] = &states[1];
  frame.numEntities = 2;
  EXPECT_EQ(Call({BOT_SNAPSHOT_ENTITY, 1, 0}), 70);
  EXPECT_EQ(Call({BOT_SNAPSHOT_ENTITY, 1, 1}), 71);
  // An index equal to the number of entities answers -1, so a caller can count up from 0 until it
  // sees -1. A bad client number, by contrast, is a drop.
  EXPECT_EQ(Call({BOT_SNAPSHOT_ENTITY, 1, 2}), -1);
  EXPECT_EQ(Call({BOT_SNAPSHOT_ENTITY, 1, -1}), -1);
  for (int bad : {-1, 4}) {
    EXPECT_EQ(DropMessage([&] {
                Call({BOT_SNAPSHOT_ENTITY, bad, 0});
              }),
              "SV_BotSnapshotEntity: bad clientNum: " + std::to_string(bad));
  }
}

TEST_F(BotHostTest, UserCommandsOfBotsReachTheirSlot) {
  usercmd_t cmd{};
  cmd.serverTime = 1234;
  cmd.buttons = 1;
  EXPECT_EQ(Call({BOT_USERCMD, 3, intptr_t(&cmd)}), 0);
  EXPECT_EQ(svs.clients[3].lastUsercmd.serverTime, 1234);
  // Unlike the calls that drop on a bad client number, this one quietly ignores it and answers 0.
  for (int ignored : {-1, 4}) EXPECT_EQ(Call({BOT_USERCMD, ignored, intptr_t(&cmd)}), 0);
}

TEST_F(BotHostTest, TwoRecordsHoldOnePolygon) {
  UseDebugPolys("2");
  const vec3_t points[3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Numbers start at 1 because 0 reports failure, so one of the two records is not handed out.
  // Lines draw on the same records, which is why the line below fails too.
  EXPECT_EQ(Imports().AddDebugPolygon(5, 3, points), 1);
  EXPECT_EQ(Imports().AddDebugPolygon(6, 3, points), 0);
  EXPECT_EQ(Imports().AddDebugLine(), 0);
  std::vector<DrawnPolygon> all = Drawn();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].color, 5);
  EXPECT_EQ(all[0].points, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Imports().RemoveDebugPolygon(1);
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(Imports().AddDebugPolygon(6, 1, points), 1);

  // Counts out of range create nothing even with a record free; 128 points
  // fit. Numbers out of range change nothing.
  Imports().RemoveDebugPolygon(1);
  // One point longer than the limit, so that even the refused count describes memory that exists.
  vec3_t many[BOT_MAX_DEBUG_POINTS + 1] = {};
  EXPECT_EQ(Imports().AddDebugPolygon(6, BOT_MAX_DEBUG_POINTS + 1, many), 0);
  EXPECT_EQ(Imports().AddDebugPolygon(6, -1, many), 0);
  EXPECT_TRUE(Drawn().empty());
  EXPECT_EQ(Imports().AddDebugPolygon(6, BOT_MAX_DEBUG_POINTS, many), 1);
  // With two records the sole valid number is 1. Zero is the failure answer and 2 is the first
  // number past the end; the polygon under number 1 must survive them all.
  for (int number : {-1, 0, 2, 1000}) {
    Imports().RemoveDebugPolygon(number);
    Imports().RemoveDebugLine(number);
    Imports().ShowDebugLine(number, points[0], points[1], 3);
  }
  EXPECT_EQ(Drawn().size(), 1u);

  // Fewer than two records, negative counts included: no polygons at all.
  for (const char *count : {"1", "0", "-5"}) {
    SCOPED_TRACE(count);
    UseDebugPolys(count);
    EXPECT_EQ(Imports().AddDebugPolygon(6, 1, points), 0);
    EXPECT_EQ(Imports().AddDebugLine(), 0);
    EXPECT_TRUE(Drawn().empty());
  }
}

TEST_F(BotHostTest, DebugLinesAreQuadsAcrossTheLine) {
  UseDebugPolys("3");
  int up = Imports().AddDebugLine();
  int flat = Imports().AddDebugLine();
  EXPECT_EQ(up, 1);
  EXPECT_EQ(flat, 2);
  // The && evaluates Drawn() first, so drawn is already filled when its first entry is read.
  EXPECT_TRUE(Drawn().size() == 2 && drawn[0].points.empty());  // reserved, nothing to show
  const vec3_t bottom = {10, 20, 30}, top = {10, 20, 90};
  Imports().ShowDebugLine(up, bottom, top, 4);
  const vec3_t west = {0, 0, 0}, east = {100, 0, 0};
  Imports().ShowDebugLine(flat, west, east, 2);
  std::vector<DrawnPolygon> all = Drawn();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].color, 4);
  // The corners run start plus side, start minus side, end minus side, end plus side, with 2 units
  // to either side. For this upright line the side lies along x, so 10 becomes 12 and 8.
  EXPECT_EQ(all[0].points, (std::vector<float>{12, 20, 30, 8, 20, 30, 8, 20, 90, 12, 20, 90}));
  // Along x the side is d x up = (0, -1, 0).
  EXPECT_EQ(all[1].points, (std::vector<float>{0, -2, 0, 0, 2, 0, 100, 2, 0, 100, -2, 0}));
  Imports().RemoveDebugLine(up);
  EXPECT_EQ(Drawn().size(), 1u);
}

TEST_F(BotHostTest, DebugDrawingRunsTheLibraryTestForClientZero) {
  UseDebugPolys("2");
  svGame.botEnabled = 1;
  Cvar_SetString("bot_debug", "1");
  Cvar_SetString("bot_reachability", "1");
  Cvar_SetString("bot_groundonly", "1");
  Cvar_Get("bot_highlightarea", "0", 0);
  Cvar_SetString("bot_highlightarea", "17");
  const vec3_t point[1] = {{1, 1, 1}};
  Imports().AddDebugPolygon(9, 1, point);

  svs.clients[0].gameEntity = nullptr;  // no entity: only the setting is handed over
  EXPECT_EQ(Drawn().size(), 1u);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].slot, BOTLIB_SLOT_STORE_SETTING);
  EXPECT_STREQ((const char *)Calls()[0].args[0], "bot_highlightarea");
  EXPECT_STREQ((const char *)Calls()[0].args[1], "17");

  gameEntity_t &player = Ent(0);
  player.currentOrigin[0] = 64;
  player.currentAngles[1] = 90;
  svs.clients[0].gameEntity = &player;
  // Bit 2 is pressed too, yet the last case below expects flags of 1 alone: the 2 in the flags
  // follows bot_reachability and not the buttons.
  svs.clients[0].lastUsercmd.buttons = 1 | 2;
  const struct {
    const char *reachability, *groundOnly;
    intptr_t flags;
  } cases[] = {{"1", "1", 1 | 2 | 4}, {"0", "1", 1 | 4}, {"1", "0", 1 | 2}, {"0", "0", 1}};
  for (const auto &c : cases) {
    Cvar_SetString("bot_reachability", c.reachability);
    Cvar_SetString("bot_groundonly", c.groundOnly);
    Calls().clear();
    EXPECT_EQ(Drawn().size(), 1u);
    ASSERT_EQ(Calls().size(), 2u);
    // The setting is handed over first, so the test call is the second one recorded.
    const xorm_test::BotLibCall &test = Calls()[1];
    EXPECT_EQ(test.slot, BOTLIB_SLOT_DEBUG_TEST);
    EXPECT_EQ(test.args[0], c.flags);
    EXPECT_EQ(test.args[1], 0);
    EXPECT_EQ(((const float *)test.args[2])[0], 64.0f);
    EXPECT_EQ(((const float *)test.args[3])[1], 90.0f);
  }
  // Off without bot_debug or without bots at game start.
  for (auto off : {+[] { Cvar_SetString("bot_debug", "0"); }, +[] { svGame.botEnabled = 0; }}) {
    // Both switches are turned on again before each round, so that off() disables exactly one and
    // the silence can be put down to it.
    Cvar_SetString("bot_debug", "1");
    svGame.botEnabled = 1;
    off();
    Calls().clear();
    EXPECT_EQ(Drawn().size(), 1u);
    EXPECT_TRUE(Calls().empty());
  }
}

TEST_F(BotHostTest, SetupFollowsTheFlagOfGameStart) {
  // The answer 7 differs from the server's own 0 and -1, so it shows which results really came
  // from the library.
  RecordingBotLib::Instance().Reset(7);
  svGame.botEnabled = 0;
  Cvar_SetString("bot_enable", "1");  // changed since the game started: not seen
  EXPECT_EQ(Call({BOTLIB_SETUP}), 0);
  EXPECT_TRUE(Calls().empty());
  svGame.botEnabled = 1;
  EXPECT_EQ(Call({BOTLIB_SETUP}), 7);
  EXPECT_EQ(Call({BOTLIB_SHUTDOWN}), 7);
  ASSERT_EQ(Calls().size(), 2u);
  EXPECT_EQ(Calls()[0].slot, BOTLIB_SLOT_START);
  EXPECT_EQ(Calls()[1].slot, BOTLIB_SLOT_STOP);

  SV_BotResetForTests(nullptr);
  Printed();
  EXPECT_EQ(Call({BOTLIB_SETUP}), -1);
  EXPECT_EQ(Printed(), "^1Error: SV_BotLibSetup without SV_BotInitBotLib\n");
  EXPECT_EQ(Call({BOTLIB_SHUTDOWN}), -1);
}

TEST_F(BotHostTest, TheLibraryChecksTheInterfaceVersion) {
  EXPECT_EQ(BotLib_ExchangeTables(1, SV_BotImports()), nullptr);
  EXPECT_EQ(Printed(), "^1Error: Mismatched BOTLIB_API_VERSION: expected 2, got 1\n");
  botLibraryExports_t *table = BotLib_ExchangeTables(BOTLIB_API_VERSION, SV_BotImports());
  ASSERT_NE(table, nullptr);
  for (botLibOperation_t operation : table->slots) EXPECT_NE(operation, nullptr);
  // The slot is called directly, without the server in between, and answers 1 because the library
  // was not started first.
  EXPECT_EQ(table->slots[BOTLIB_SLOT_STOP](nullptr), 1);  // not set up
  // Takes the recorder's table away first, so that the table found below can only come from the
  // start itself. Equal pointers also show that repeated exchanges return the same table.
  SV_BotResetForTests(nullptr);
  SV_BotInitBotLib();  // the server keeps what the exchange gave
  EXPECT_EQ(SV_BotExports(), table);
}

}  // namespace
}  // namespace sv_test
