// Map start: the module's view of the start, the level record, baselines,
// re-admission, the level time across maps, the pak lists and errors.
#include <cstring>
#include <sstream>

#include "collision/collision.h"
#include "map_start_fixture.h"

namespace sv_test {
namespace {

using xorm_test::DropMessage;

// An absent needle gives npos, the largest size_t, so At(out, x) < last fails for missing text as
// well as for misplaced text.
size_t At(const std::string &text, const std::string &needle) { return text.find(needle); }

int Words(const std::string &text) {
  std::istringstream in(text);
  std::string word;
  int count = 0;
  while (in >> word) ++count;
  return count;
}

// The level clock begins at 8 and four frames of 100 follow: 108, 208 and 308 in one unbroken run,
// then 408. The last is looked up separately because on a later start clients are connected before
// it. sv.time therefore ends at 8 + 4 * 100 = 408, while svs.time, which carries on across maps,
// has moved by one frame.
TEST_F(MapStartTest, FirstStartRunsTheModuleAndPublishesTheLevel) {
  ASSERT_EQ(Start(), "");
  std::string out = Printed();
  size_t banner = At(out, "------ Server Initialization ------\nServer: arena\n");
  size_t init = At(out, "tg: init 8 ");
  size_t frames = At(out, "tg: frame 108 0 0\ntg: frame 208 0 0\ntg: frame 308 0 0\n");
  size_t last = At(out, "tg: frame 408 0 0\n");
  size_t end = At(out, "-----------------------------------\n");
  ASSERT_NE(banner, std::string::npos) << out;
  ASSERT_NE(init, std::string::npos) << out;
  ASSERT_NE(frames, std::string::npos) << out;
  ASSERT_NE(last, std::string::npos) << out;
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_TRUE(banner < init && init < frames && frames < last && last < end) << out;
  EXPECT_NE(At(out.substr(init), " 0\n"), std::string::npos);  // restart flag 0

  int checksum = Com_BufferChecksum(map().bytes.data(), int(map().bytes.size()));
  ASSERT_LT(checksum, 0);  // written signed, as the bot library reads it back
  EXPECT_STREQ(Cvar_StringValue("mapname"), "arena");
  // SetUp built a map with a negative checksum so that the sign shows: -5 has to appear as "-5",
  // where an unsigned print would give 4294967291.
  EXPECT_EQ(std::string(Cvar_StringValue("sv_mapChecksum")), std::to_string(checksum));
  EXPECT_EQ(std::string(Cvar_StringValue("sv_serverid")), std::to_string(sv.serverId));
  EXPECT_EQ(sv.restartedServerId, sv.serverId);
  EXPECT_EQ(sv.checksumFeedServerId, sv.serverId);
  EXPECT_STREQ(Cvar_StringValue("sv_running"), "1");
  EXPECT_STREQ(Cvar_StringValue("nextmap"), "map_restart 0");
  EXPECT_STREQ(sv.configstrings[CS_SYSTEMINFO], Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
  EXPECT_STREQ(sv.configstrings[CS_SERVERINFO], Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr));
  // Slots 0 and 1 hold the two info strings compared above. Unset strings are empty but not null
  // while a level runs; after a shutdown the pointers themselves are null.
  for (int i = 2; i < MAX_CONFIGSTRINGS; ++i) ASSERT_STREQ(sv.configstrings[i], "") << i;
  EXPECT_EQ(sv.state, SERVER_GAME);
  EXPECT_EQ(sv.time, 408);
  EXPECT_EQ(svs.time, 100);
  EXPECT_EQ(svs.serverCountBit, 4);
  EXPECT_EQ(svs.nextHeartbeatTime, svs.time);
  EXPECT_EQ(SV_ClientSlots(), 4);
  EXPECT_TRUE(Hunk_HasMark());
  EXPECT_EQ(svs.freeRingSlots, SNAPSHOT_RING_SIZE);
}

TEST_F(MapStartTest, BaselinesExistExactlyForLinkedEntitiesWithinTheArrays) {
  struct Case {
    const char *count, *stride;
    int limit, every;  // baselines below limit at multiples of every
  };
  // A native module may register more records than the server keeps.
  const Case cases[] = {{"100", "3", 100, 3}, {"1100", "1", MAX_GENTITIES, 1}};
  // The first row links entities 0, 3, 6 up to 99, which gives 34 baselines. The second registers
  // 1100 linked records, and the expected baselines end at MAX_GENTITIES, where the server's own
  // per-entity arrays end.
  for (const Case &c : cases) {
    Cvar_SetString("tg_entities", c.count);
    Cvar_SetString("tg_link", c.stride);
    ASSERT_EQ(Start(), "") << c.count;
    byte *gentities = sv.gentities;
    for (int i = 0; i < MAX_GENTITIES; ++i) {
      bool expected = i < c.limit && i % c.every == 0;
      ASSERT_EQ(sv.baselineUsed[i], expected ? 1 : 0) << c.count << " entity " << i;
      if (expected) ASSERT_EQ(sv.svEntities[i].baseline.number, i);
      if (expected) ASSERT_EQ(SV_GentityForNumber(i)->s.number, i);
    }
    EXPECT_EQ(sv.gentities, gentities);
    EXPECT_EQ(sv.state, SERVER_GAME);
  }
}

// The first start of each round provides a client array, the slots are then put by hand in the
// states to test, and the second start has to carry them over: two ordinary clients, a bot in slot
// 1 and a zombie in slot 2.
TEST_F(MapStartTest, ConnectedClientsAreAdmittedAgain) {
  for (int killBots : {0, 1}) {
    ASSERT_EQ(Start(), "");
    Slot(0, CS_ACTIVE);
    Slot(1, CS_ACTIVE, ADDR_BOT);
    Slot(2, CS_ZOMBIE);
    Slot(3, CS_PRIMED);
    // Reading the output also empties it, so the searches below see the second start alone.
    Printed();
    ASSERT_EQ(Start(killBots), "");
    std::string out = Printed();
    size_t last = At(out, "tg: frame 408 0 0\n");
    ASSERT_NE(last, std::string::npos) << out;
    EXPECT_LT(At(out, "tg: connect 0 0 0\n"), last) << out;
    EXPECT_LT(At(out, "tg: connect 3 0 0\n"), last) << out;
    EXPECT_EQ(At(out, "tg: connect 2"), std::string::npos) << out;
    EXPECT_EQ(svs.clients[0].state, CS_CONNECTED);
    EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[3].state, CS_CONNECTED);
    if (killBots) {
      EXPECT_EQ(At(out, "tg: connect 1"), std::string::npos) << out;
      continue;
    }
    // A bot is connected and begun within the start, while ordinary clients are left in
    // CS_CONNECTED. Its connect line ends in 1 where theirs end in 0. With the next check this
    // gives connect < begin < last, and because last was found, neither of the others can be npos.
    size_t connect = At(out, "tg: connect 1 0 1\n");
    EXPECT_LT(connect, At(out, "tg: begin 1 0 0\n")) << out;
    EXPECT_LT(At(out, "tg: begin 1 0 0\n"), last) << out;
    const serverClient_t &bot = svs.clients[1];
    EXPECT_EQ(bot.state, CS_ACTIVE);
    EXPECT_EQ(bot.gameEntity, SV_GentityForNumber(1));
    EXPECT_EQ(bot.gameEntity->s.number, 1);
    EXPECT_EQ(bot.deltaMessage, -1);
    EXPECT_EQ(bot.lastSnapshotTime, 100 - 9999);  // the server time before the last frame
  }
}

TEST_F(MapStartTest, LevelTimeAcrossMapStarts) {
  struct Case {
    const char *reset;
    bool connected;
    const char *init;  // the second start's GE_INIT
    int oldServerTime;
  };
  // With the reset off and a client present the level time continues, so the second init gets 408;
  // with nobody connected it begins again at 8. With the reset on it begins at 8 despite the
  // client, whose oldServerTime then keeps the 408 that was left behind.
  const Case cases[] = {{"0", true, "tg: init 408 ", 0},
                        {"0", false, "tg: init 8 ", 0},
                        {"1", true, "tg: init 8 ", 408}};
  for (const Case &c : cases) {
    SV_ShutdownServer("next case");
    Cvar_SetString("sv_levelTimeReset", c.reset);
    ASSERT_EQ(Start(), "");
    ASSERT_EQ(sv.time, 408);
    if (c.connected) Slot(0, CS_CONNECTED);
    // The stale 77 has to be cleared even where slot 0 receives 408. In the row without a client
    // this slot is freed afterwards, so that no slot is in use when the map starts again.
    Slot(1, CS_ZOMBIE).oldServerTime = 77;
    if (!c.connected) Slot(1, CS_FREE);
    Printed();
    ASSERT_EQ(Start(), "");
    std::string out = Printed();
    EXPECT_NE(At(out, c.init), std::string::npos) << c.reset << c.connected << "\n" << out;
    EXPECT_EQ(svs.clients[0].oldServerTime, c.oldServerTime) << c.reset << c.connected;
    EXPECT_EQ(svs.clients[1].oldServerTime, 0);
  }
}

TEST_F(MapStartTest, ErrorInsideTheModuleEndsTheMapOnly) {
  Cvar_SetString("tg_fail", "error init");
  EXPECT_EQ(Start(), "tg: failing as asked");
  std::string out = Printed();
  EXPECT_NE(At(out, "----- Server Shutdown (Server crashed: tg: failing as asked) -----"),
            std::string::npos)
      << out;
  EXPECT_STREQ(Cvar_StringValue("sv_running"), "0");
  EXPECT_EQ(svGame.vm, nullptr);
  EXPECT_EQ(svs.clients, nullptr);
  // A result of 0 means that the client memory had already been released by the shutdown, not
  // merely unlinked from svs.clients.
  EXPECT_EQ(Z_FreeTags(TAG_CLIENTS), 0);
  EXPECT_EQ(FS_OpenLoadCount(), 0);
  for (int i = 0; i < MAX_CONFIGSTRINGS; ++i) ASSERT_EQ(sv.configstrings[i], nullptr) << i;

  Cvar_SetString("tg_fail", "");
  ASSERT_EQ(Start(), "");
  EXPECT_EQ(sv.state, SERVER_GAME);
  EXPECT_STREQ(Cvar_StringValue("sv_running"), "1");
}

TEST_F(MapStartTest, ShutdownReleasesTheServer) {
  ASSERT_EQ(Start(), "");
  Cvar_SetString("sv_referencedPaks", "1 2");
  Cvar_SetString("sv_referencedPakNames", "a b");
  Printed();
  SV_ShutdownServer("for the test");
  std::string out = Printed();
  size_t head = At(out, "----- Server Shutdown (for the test) -----\n");
  size_t module = At(out, "tg: shutdown 0 0 0\n");
  size_t tail = At(out, "---------------------------\n");
  ASSERT_NE(head, std::string::npos) << out;
  // The module has to be shut down between the two banner lines. tail needs its own test against
  // npos, because a missing line would compare greater than module and pass.
  EXPECT_TRUE(head < module && module < tail && tail != std::string::npos) << out;
  for (int i = 0; i < MAX_CONFIGSTRINGS; ++i) ASSERT_EQ(sv.configstrings[i], nullptr) << i;
  EXPECT_EQ(sv.time, 0);
  EXPECT_EQ(sv.state, SERVER_IDLE);
  EXPECT_EQ(svs.clients, nullptr);
  EXPECT_EQ(svs.initialized, 0);
  EXPECT_EQ(svGame.vm, nullptr);
  for (const char *name : {"sv_referencedPaks", "sv_referencedPakNames", "sv_mapChecksum"})
    EXPECT_STREQ(Cvar_StringValue(name), "") << name;
  EXPECT_STREQ(Cvar_StringValue("sv_running"), "0");
  EXPECT_STREQ(Cvar_StringValue("sv_serverid"), "0");

  SV_ShutdownServer("again");
  EXPECT_EQ(Printed(), "");
}

TEST_F(MapStartTest, FirstStartWithInitialisedRecordIsFatal) {
  svs.initialized = 1;
  // EXPECT_EXIT runs the statement in a child process, so the exit does not end the test run and
  // nothing changed there reaches this process. The flag is still 1 here and is put back before
  // TearDown runs the shutdown.
  EXPECT_EXIT(SV_StartMap("arena", 0), testing::ExitedWithCode(1), "SV_Startup: svs.initialized");
  svs.initialized = 0;
}

// ---- Pak lists ----

TEST_F(MapStartTest, PureServerPublishesTheLoadedPaks) {
  WritePak(std::string(kGameDir) + "/zz-more.pk3", {{"readme.txt", "more"}});
  ASSERT_EQ(Start(), "");
  std::string paks = Cvar_StringValue("sv_paks");
  EXPECT_EQ(paks, FS_ListLoadedPakChecksums(nullptr));
  EXPECT_EQ(Words(paks), 2) << paks;
  EXPECT_STREQ(Cvar_StringValue("sv_pakNames"), "");
}

TEST_F(MapStartTest, PureServerWithTooManyPaksPublishesNone) {
  for (int i = 0; i < 800; ++i) {
    xorm_test::ZipLayout layout;
    // The number makes the contents differ from pak to pak, so the list of 800 checksums grows too
    // long for sv_paks. The files are written without the filesystem restart that WritePak does
    // each time; the map start is relied on to find them.
    layout.entries.push_back({"n.txt", std::to_string(i), 0});
    xorm_test::WriteBinaryFile(base() + "/" + kGameDir + "/p" + std::to_string(i) + ".pk3",
                               xorm_test::BuildZip(layout));
  }
  Cvar_SetString("developer", "1");
  ASSERT_EQ(Start(), "");
  EXPECT_STREQ(Cvar_StringValue("sv_paks"), "");
  EXPECT_NE(At(Printed(), "^3WARNING: skipping sv_paks setup to avoid gamestate overflow\n"),
            std::string::npos);
  Cvar_SetString("developer", "0");
}

TEST_F(MapStartTest, PureServerWithoutPaksWarns) {
  std::filesystem::remove(base() + "/" + kGameDir + "/zz-arena.pk3");
  // As a loose file the map still loads with no pak present. The restart drops the deleted pak
  // from the search path.
  xorm_test::WriteBinaryFile(base() + "/" + kGameDir + "/maps/arena.bsp", map().bytes);
  FS_Reinitialize(0);
  ASSERT_EQ(Start(), "");
  EXPECT_STREQ(Cvar_StringValue("sv_paks"), "");
  EXPECT_NE(At(Printed(), "^3WARNING: sv_pure set but no PK3 files loaded\n"), std::string::npos);
}

TEST_F(MapStartTest, ReferencedPaksNameTheMapAndTheModules) {
  // In the base game only referenced paks are listed.
  std::filesystem::remove(base() + "/" + kGameDir + "/zz-arena.pk3");
  WritePak("rodave3/zz-arena.pk3", {{"maps/arena.bsp", map().bytes}});
  WritePak("rodave3/zz-modules.pk3", {{"vm/cgame.ovm", "cgame"}, {"vm/ui.ovm", "ui"}});
  WritePak("rodave3/zz-other.pk3", {{"readme.txt", "other"}});
  for (const char *setting : {"1", "0"}) {
    Cvar_SetString("sv_noReferencedPaks", setting);
    ASSERT_EQ(Start(), "");
    std::string names = Cvar_StringValue("sv_referencedPakNames");
    std::string checksums = Cvar_StringValue("sv_referencedPaks");
    if (*setting == '1') {
      EXPECT_EQ(names, "");
      EXPECT_EQ(checksums, "");
      continue;
    }
    EXPECT_NE(At(names, "rodave3/zz-arena"), std::string::npos) << names;
    EXPECT_NE(At(names, "rodave3/zz-modules"), std::string::npos) << names;
    EXPECT_EQ(At(names, "zz-other"), std::string::npos) << names;
    EXPECT_EQ(checksums, FS_ListReferencedPakChecksums());
    EXPECT_EQ(Words(checksums), 2) << checksums;
  }
}

// A gamestate as large as it can get, written from its layout.
int WorstCaseGamestateBytes() {
  std::vector<byte> buffer(MAX_MSGLEN);
  msg_t msg;
  MSG_Attach(&msg, buffer.data(), MAX_MSGLEN);
  msg.overflowAllowed = 1;
  MSG_PutInt32(&msg, 0);
  std::vector<byte> command(256, 0);
  MSG_PutBytes(&msg, command.data(), 256);
  MSG_PutUint8(&msg, 2);
  MSG_PutInt32(&msg, 0);
  auto configstring = [&](int index, const char *text) {
    MSG_PutUint8(&msg, 3);
    MSG_PutInt16(&msg, index);
    MSG_WriteBigString(&msg, text);
  };
  // The two info strings are built afresh from the cvars, which may have changed since the start
  // stored them in sv.configstrings.
  configstring(0, Cvar_BuildInfoString(CVAR_SERVERINFO, nullptr));
  configstring(1, Cvar_InfoStringBig(CVAR_SYSTEMINFO, nullptr));
  for (int i = 2; i < MAX_CONFIGSTRINGS; ++i) {
    if (sv.configstrings[i][0]) configstring(i, sv.configstrings[i]);
  }
  entityState_t zero{};
  for (int i = 0; i < MAX_GENTITIES; ++i) {
    if (!sv.baselineUsed[i]) continue;
    MSG_PutUint8(&msg, 4);
    MSG_WriteDeltaEntity(&msg, &zero, &sv.svEntities[i].baseline, 1);
  }
  MSG_PutUint8(&msg, 8);
  MSG_PutInt32(&msg, 0);
  MSG_PutInt32(&msg, sv.checksumFeed);
  MSG_PutUint8(&msg, 8);
  // Rounds the bits up to whole bytes: 81 bits give 88 / 8 = 11.
  return (msg.bitPos + 7) / 8;
}

TEST_F(MapStartTest, GamestateSpaceLeftCountsTheWorstCase) {
  Cvar_SetString("tg_link", "5");
  ASSERT_EQ(Start(), "");
  SV_SetConfigstring(700, std::string(3000, 'x').c_str());
  // tg_link 5 puts baselines at multiples of 5, the same entities this loop touches. Non-zero
  // origins add to their deltas, so a count that ignored the entities' values would miss the exact
  // figure below.
  for (int i = 0; i < MAX_GENTITIES; i += 5) sv.svEntities[i].baseline.origin[0] = float(i);
  int worst = WorstCaseGamestateBytes();
  EXPECT_GT(worst, 3000);
  EXPECT_EQ(SV_GamestateSpaceLeft(), 15872 - worst);
}

}  // namespace
}  // namespace sv_test
