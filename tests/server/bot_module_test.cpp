// Bots hosted by the test module over a started map: slots taken through
// the module's calls, commands and snapshot entities read, user commands
// applied, the bot frame after the game frames only with bots enabled.
#include "botlib/aas_local.h"
#include "botlib/botlib_local.h"
#include "map_start_fixture.h"
#include "server/sv_bot_local.h"
#include "support/nav_milestone.h"

namespace sv_test {
namespace {

size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(MapStartTest, BotFramesFollowTheGameFramesOnlyWithBotsEnabled) {
  for (const char *enabled : {"0", "1"}) {
    SCOPED_TRACE(enabled);
    Cvar_SetString("bot_enable", enabled);
    ASSERT_EQ(Start(), "");
    std::string out = Printed();
    size_t frames = Count(out, "tg: frame ");
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(Count(out, "tg: botframe "), enabled[0] == '1' ? frames : 0u) << out;
  }
}

TEST_F(MapStartTest, TheModuleHostsBotsThroughTheBotCalls) {
  Cvar_SetString("tg_mode", "bots");
  Cvar_SetString("bot_enable", "1");
  ASSERT_EQ(Start(), "");
  Cmd_SplitLine("tg_addbot");
  Printed();
  EXPECT_EQ(SV_GameConsoleCommand(), 1);
  EXPECT_EQ(Printed(), "tg: bot slot 0\n");
  serverClient_t &bot = svs.clients[0];
  EXPECT_EQ(bot.state, CS_ACTIVE);
  EXPECT_EQ(bot.netchan.remoteAddress.type, ADDR_BOT);
  EXPECT_STREQ(bot.name, "tgbot");
  EXPECT_NE(SV_GentityForNumber(0)->svFlags & SVF_IS_BOT, 0);

  SV_SendCommandText(&bot, "print \"%s\"", "hello");
  SV_SendCommandText(&bot, "cs 5 x");
  entityState_t seen[2] = {};
  clientFrame_t &frame = bot.frames[bot.netchan.outSequence & (PACKET_BACKUP - 1)];
  frame.entities[0] = &seen[0];
  frame.entities[1] = &seen[1];
  frame.numEntities = 2;
  SV_BotRunAIFrame(sv.time + 50);
  EXPECT_EQ(Printed(),
            "tg: bot 0 reads print \"hello\"\ntg: bot 0 reads cs 5 x\ntg: bot 0 sees 2\n");
  EXPECT_EQ(bot.lastUsercmd.serverTime, sv.time + 50);
  EXPECT_EQ(bot.lastUsercmd.forwardMove, 100);
  SV_BotRunAIFrame(sv.time + 100);  // every command is read once
  EXPECT_EQ(Printed(), "tg: bot 0 sees 2\n");

  // The next map keeps the bot, active at once; the module marks it again.
  ASSERT_EQ(Start(), "");
  EXPECT_EQ(bot.state, CS_ACTIVE);
  EXPECT_NE(SV_GentityForNumber(0)->svFlags & SVF_IS_BOT, 0);
  Cmd_SplitLine("tg_addbot");
  Printed();
  SV_GameConsoleCommand();
  EXPECT_EQ(Printed(), "tg: bot slot 1\n");

  // The flag is the one taken at game start.
  Cvar_SetString("bot_enable", "0");
  SV_BotRunAIFrame(sv.time);
  EXPECT_NE(Printed().find("tg: bot 1 sees"), std::string::npos);
}

// The library allocates from the hunk: one its module left set up stops
// with the module on a new map or at shutdown, before the hunk is cleared;
// the module restart of map_restart keeps it with its world loaded. The
// arena's navigation file is the milestone's, stamped with its checksum.
TEST_F(MapStartTest, ALibraryLeftSetUpStopsWithItsModule) {
  xorm_test::NavMilestone nav = xorm_test::BuildNavMilestone();
  nav.checksum = Com_BufferChecksum(map().bytes.data(), int(map().bytes.size()));
  xorm_test::WriteBotLibConfigs(base() + "/" + kGameDir);
  dir().Write(std::string("base/") + kGameDir + "/maps/arena.aas",
              xorm_test::NavMilestoneFile(nav));
  FS_Reinitialize(0);
  Cvar_SetString("tg_mode", "navigation");
  Cvar_SetString("bot_enable", "1");
  ASSERT_EQ(Start(), "");
  const std::string started = Printed();
  EXPECT_EQ(Count(started, "tg: botlib setup 0\n"), 1u);
  EXPECT_EQ(Count(started, "tg: botlib load 0\n"), 1u) << started;
  ASSERT_EQ(botlib.setup, 1);
  ASSERT_EQ(aasworld.loaded, 1);

  SV_ReloadGameModule();
  EXPECT_EQ(Count(Printed(), "AAS shutdown.\n"), 0u);
  EXPECT_EQ(botlib.setup, 1);
  EXPECT_EQ(aasworld.loaded, 1);
  EXPECT_STREQ(aasworld.mapname, "arena");

  ASSERT_EQ(Start(), "");
  const std::string out = Printed();
  const size_t stopped = out.find("AAS shutdown.\n");
  ASSERT_NE(stopped, std::string::npos) << out;
  EXPECT_LT(stopped, out.find("------ Server Initialization ------\n"));
  EXPECT_LT(stopped, out.find("tg: botlib setup 0\n"));  // and set up again
  EXPECT_EQ(botlib.setup, 1);

  // Stopped by its module, it is not stopped again.
  EXPECT_EQ(SV_BotLibTeardown(), 0);
  Printed();
  Cvar_SetString("tg_mode", "play");
  ASSERT_EQ(Start(), "");
  EXPECT_EQ(Count(Printed(), "AAS shutdown.\n"), 0u);

  Cvar_SetString("tg_mode", "navigation");
  ASSERT_EQ(Start(), "");
  ASSERT_EQ(botlib.setup, 1);
  SV_ShutdownServer("test over");
  EXPECT_EQ(botlib.setup, 0);
}

}  // namespace
}  // namespace sv_test
