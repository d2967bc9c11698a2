// The operator's console commands on a running arena: finding players,
// kicking, the status and locations tables, the info dumps, talking to
// players and restarting the map.
#include <algorithm>
#include <string>
#include <vector>

#include "core/field.h"
#include "map_start_fixture.h"
#include "support/test_client.h"

namespace sv_test {
namespace {

using xorm_test::Bytes;

// Every test here gets the running-server commands on top of the map-start fixture. A test fills
// slots with Player, drives a console line through Run and checks three places: the returned text,
// the slot's state, and the reliable commands that Queued reads back from the slot. Printed hands
// over the captured output and empties it, so the order of calls decides which text a check sees.
class OperatorCommandTest : public MapStartTest {
 protected:
  void SetUp() override {
    MapStartTest::SetUp();
    SV_RegisterRunningCommands();
  }
  // Undoes SetUp in reverse, so the running commands exist only while the base fixture is up.
  // frameEventTime is a global that the restart tests move forward, and zeroing it keeps their
  // value out of the next test.
  void TearDown() override {
    SV_RemoveRunningCommands();
    frameEventTime = 0;
    MapStartTest::TearDown();
  }

  // Starts the arena; then slot 0 holds the loopback client "^1Red^7Dog".
  void StartWithHost() {
    ASSERT_EQ(Start(), "");
    Player(0, CS_ACTIVE, ADDR_LOOPBACK, "^1Red^7Dog");
    // Drops the start's own output.
    Printed();
  }

  // Returns the live slot, not a copy, so that tests can go on to set ping, rate or userinfo on
  // it. Without an address text the slot keeps the address that Slot gave it.
  serverClient_t &Player(int slot, clientState_t state, netAddressType_t kind, const char *name,
                         const char *address = nullptr) {
    serverClient_t &client = Slot(slot, state, kind);
    Orv_strncpyz(client.name, name, sizeof(client.name));
    if (address) NET_ParseAddress(address, &client.netchan.remoteAddress, ADDR_IP4);
    // Set after the parse, which fills the same address, so that the kind asked for has the last
    // word.
    client.netchan.remoteAddress.type = kind;
    return client;
  }

  // The first Printed throws away what earlier steps left behind, so the result holds the output
  // of this line alone.
  std::string Run(const char *line) {
    Printed();
    Cmd_ExecuteLine(line);
    return Printed();
  }

  // The reliable commands queued for the slot, oldest first.
  static std::vector<std::string> Queued(int slot) {
    const serverClient_t &client = svs.clients[slot];
    std::vector<std::string> out;
    // The acknowledged command itself is no longer pending, hence the + 1; equal counters give an
    // empty list. The numbers keep growing while the ring wraps: with 62 acknowledged and 65 sent,
    // the 64 places are read at 63, 0 and 1.
    for (int s = client.reliableAcknowledge + 1; s <= client.reliableSequence; ++s)
      out.push_back(client.reliableCommands[s % MAX_RELIABLE_COMMANDS]);
    return out;
  }
  static bool HasQueued(int slot, const std::string &text) {
    // Compares whole texts, so the quotes and the newline inside a print command have to be given
    // too.
    std::vector<std::string> queued = Queued(slot);
    return std::find(queued.begin(), queued.end(), text) != queued.end();
  }
};

TEST_F(OperatorCommandTest, SecondRegistrationAddsNothing) {
  SV_RegisterOperatorCommands();
  SV_RegisterRunningCommands();
  EXPECT_EQ(Printed(), "");  // no "already defined"
}

TEST_F(OperatorCommandTest, CommandsNeedARunningServer) {
  // The arena is not started here. Commands that take arguments get some, so that the answer comes
  // from the server check and not from a usage message.
  const char *needServer[] = {"kick x",      "clientkick 0", "status",     "dumpuser 0",
                              "map_restart", "sectorlist",   "serverinfo", "systeminfo",
                              "tell 0 hi",   "say hi",       "locations"};
  for (const char *line : needServer) EXPECT_EQ(Run(line), "Server is not running.\n") << line;
  // A heartbeat needs no running server: it silently replaces this 5 with the current time, which
  // makes the next one due at once.
  svs.nextHeartbeatTime = 5;
  EXPECT_EQ(Run("heartbeat"), "");
  EXPECT_EQ(svs.nextHeartbeatTime, svs.time);
  EXPECT_EQ(Run("killserver"), "");
}

TEST_F(OperatorCommandTest, PlayersAreFoundBySlotOrName) {
  StartWithHost();
  // Slots 0 and 2 are taken and slot 1 is free. The arena has slots 0 to 3, so 4 is the first
  // number out of range.
  Player(2, CS_CONNECTED, ADDR_IP4, "^3Zed");
  struct Case {
    const char *line;
    int bySlot;  // -1: none
    const char *slotText;
    int byName;
    const char *nameText;
  };
  // Names match without regard to case or colour codes: both "zed" and "^3ZED" find "^3Zed". Text
  // that is not wholly a number, such as "2a", is refused by the slot search but tried as a name
  // by the other. 99999999999 does not fit an int and is held at 2147483647 in the slot message,
  // while the name message repeats what was typed.
  const Case cases[] = {
      {"x", -1, "No player specified.\n", -1, "No player specified.\n"},
      {"x 2", 2, "", 2, ""},
      {"x 0", 0, "", 0, ""},
      {"x zed", -1, "Bad slot number: zed\n", 2, ""},
      {"x ^3ZED", -1, "Bad slot number: ^3ZED\n", 2, ""},
      {"x 1", -1, "Client 1 is not active\n", -1, "Player 1 is not on the server\n"},
      {"x 4", -1, "Bad client slot: 4\n", -1, "Player 4 is not on the server\n"},
      {"x 99999999999", -1, "Bad client slot: 2147483647\n", -1,
       "Player 99999999999 is not on the server\n"},
      {"x 2a", -1, "Bad slot number: 2a\n", -1, "Player 2a is not on the server\n"},
      {"x \"\"", -1, "Bad slot number: \n", -1, "Player  is not on the server\n"},
  };
  for (const Case &c : cases) {
    // Splitting sets the arguments without running anything; both searches read them from there,
    // and "x" just fills the command's place.
    Cmd_SplitLine(c.line);
    Printed();
    serverClient_t *bySlot = SV_FindPlayerBySlot();
    // Read before the second search runs, so that each search answers for its own message.
    EXPECT_EQ(Printed(), c.slotText) << c.line;
    EXPECT_EQ(bySlot, c.bySlot < 0 ? nullptr : &svs.clients[c.bySlot]) << c.line;
    serverClient_t *byName = SV_FindPlayerByNameOrSlot();
    EXPECT_EQ(Printed(), c.nameText) << c.line;
    EXPECT_EQ(byName, c.byName < 0 ? nullptr : &svs.clients[c.byName]) << c.line;
  }
}

TEST_F(OperatorCommandTest, KickAndClientKick) {
  StartWithHost();
  Player(1, CS_ACTIVE, ADDR_BOT, "Botty");
  Player(2, CS_ACTIVE, ADDR_IP4, "Ann", "10.0.0.2");
  Player(3, CS_CONNECTED, ADDR_IP4, "Cid", "10.0.0.3");
  // A recognisable time, looked for below in the dropped client's lastPacketTime.
  svs.time = 5000;

  EXPECT_EQ(Run("kick"),
            "Usage: kick <player name>\nkick all = kick everyone\nkick allbots = kick all bots\n");
  EXPECT_EQ(Run("kick a b"), Run("kick"));
  EXPECT_EQ(Run("clientkick"), "Usage: kicknum <client number>\n");
  // Slot 0 is the loopback host, which neither command may drop. kick reports this on the console,
  // whereas clientkick prints nothing there and sends the refusal to the clients.
  EXPECT_EQ(Run("kick 0"), "Cannot kick host player\n");
  EXPECT_EQ(Run("clientkick 0"), "");
  EXPECT_TRUE(HasQueued(2, "print \"Cannot kick host player\n\""));
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);

  // A client that is still connecting can be kicked as well. It stays as a zombie stamped with the
  // current time, and the others are told, with ^7 ending whatever colour the name had.
  Run("kick 3");
  EXPECT_EQ(svs.clients[3].state, CS_ZOMBIE);
  EXPECT_EQ(svs.clients[3].lastPacketTime, 5000);
  EXPECT_TRUE(HasQueued(2, "print \"Cid^7 was kicked\n\""));

  // A bot's slot is free at once, without the zombie stage that network players pass through.
  Run("kick allbots");
  EXPECT_EQ(svs.clients[1].state, CS_FREE);
  EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);

  // The keyword is accepted in capitals, and the host is passed over instead of stopping the
  // command.
  Run("kick ALL");
  EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
  EXPECT_TRUE(HasQueued(2, "disconnect \"was kicked\""));
  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);

  // Fills slot 2 again, since the last kick left a zombie there.
  Player(2, CS_ACTIVE, ADDR_IP4, "Ann", "10.0.0.2");
  Run("clientkick 2");
  EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
  EXPECT_EQ(Run("clientkick 3"), "");  // a zombie is dropped already
}

TEST_F(OperatorCommandTest, StatusColumnsLineUpForColouredNames) {
  StartWithHost();
  svs.clients[0].ping = 50;
  SV_GameClientForNumber(0)->persistant[0] = 12;
  // The ping column holds three digits, so 1500 is shown as 999.
  Player(1, CS_ACTIVE, ADDR_BOT, "Botty").ping = 1500;
  SV_GameClientForNumber(1)->persistant[0] = -3;
  // In "^^2x" the first caret is visible text and "^2" is a colour code, so the name is two
  // characters wide on screen.
  Player(2, CS_CONNECTED, ADDR_IP4, "^^2x", "10.0.0.25").rate = 25000;
  Player(3, CS_ZOMBIE, ADDR_IP4, "z", "192.168.100.200");
  // Names are padded by visible width. "^1Red^7Dog" shows six characters and sets the column;
  // "Botty" gets one space and "^^2x" four, with ^7 after the padding. A connecting client shows
  // CON and a zombie ZMB in place of the ping, both with score 0.
  EXPECT_EQ(Run("status"),
            "map: arena\n"
            "cl score ping name   address         rate\n"
            "-- ----- ---- ------ --------------- -----\n"
            " 0    12   50 ^1Red^7Dog^7 loopback            0\n"
            " 1    -3  999 Botty ^7 bot                 0\n"
            " 2     0 CON ^^2x    ^7 10.0.0.25       25000\n"
            " 3     0 ZMB z     ^7 192.168.100.200     0\n"
            "\n");
}

TEST_F(OperatorCommandTest, DumpUserAndTheInfoDumps) {
  StartWithHost();
  Orv_strncpyz(Player(2, CS_ACTIVE, ADDR_IP4, "Ann", "10.0.0.2").userinfo,
               "\\name\\Ann\\rate\\25000", MAX_STRING_CHARS);
  EXPECT_EQ(Run("dumpuser"), "Usage: dumpuser <userid>\n");
  EXPECT_EQ(Run("dumpuser ann"),
            "userinfo\n--------\nname                 Ann\nrate                 25000\n");
  EXPECT_EQ(Run("dumpuser bob"), "Player bob is not on the server\n");

  // Known strings replace those of the map start, so both dumps can be compared in full. Keys are
  // padded, which puts the values in one column.
  SV_SetConfigstring(CS_SERVERINFO, "\\mapname\\arena\\sv_hostname\\box");
  SV_SetConfigstring(CS_SYSTEMINFO, "\\sv_serverid\\77");
  EXPECT_EQ(Run("serverinfo"),
            "Server info settings:\nmapname              arena\nsv_hostname          box\n");
  EXPECT_EQ(Run("systeminfo"), "System info settings:\nsv_serverid          77\n");
}

TEST_F(OperatorCommandTest, TellAndSayQueueChatWithoutSurroundingQuotes) {
  StartWithHost();
  Player(1, CS_PRIMED, ADDR_IP4, "Ann", "10.0.0.2");
  Player(2, CS_ACTIVE, ADDR_IP4, "Bob", "10.0.0.3");

  EXPECT_EQ(Run("tell 2"), "Usage: tell <client number> <text>\n");
  EXPECT_EQ(Run("tell 3 hi"), "Client 3 is not active\n");
  // The text is joined again from the split arguments, so two spaces become one. tell echoes its
  // line on the console, coloured with ^6; say below does neither.
  EXPECT_EQ(Run("tell 2 hi  there"), "^6console: hi there\n");
  EXPECT_EQ(Queued(2).back(), "chat \"^6console: hi there\"");
  EXPECT_FALSE(HasQueued(1, "chat \"^6console: hi there\""));

  EXPECT_EQ(Run("say"), "");
  EXPECT_EQ(Run("say \"hello world\""), "");
  // A primed client gets the chat just as an active one does.
  for (int slot : {1, 2}) EXPECT_EQ(Queued(slot).back(), "chat \"console: hello world\"") << slot;

  // 1001 characters is the first length refused; the table below shows 1000 passing. The last
  // queued command is therefore still the earlier chat.
  EXPECT_EQ(Run(("say " + std::string(1001, 'a')).c_str()), "");
  EXPECT_EQ(Queued(2).back(), "chat \"console: hello world\"");  // too long: ignored

  // Lines split without quote grouping keep the quotes in the text.
  struct Case {
    const char *line;
    const char *text;  // nullptr: ignored
  };
  // Has to outlive the table, which keeps pointers into it; the + 4 there skips "say ".
  const std::string longest = "say " + std::string(1000, 'b');
  // A surrounding pair of quotes is removed, but a lone quote is text and stays. An empty pair
  // gives an empty string, which is different from the null of an ignored line.
  const Case cases[] = {
      {"say \"quoted words\"", "quoted words"},
      {"say \"", "\""},
      {"say \"\"", ""},
      {"say plain", "plain"},
      {longest.c_str(), longest.c_str() + 4},
  };
  for (const Case &c : cases) {
    Cmd_SplitLineNoQuotes(c.line);
    const char *text = SV_ConsoleChatText(1);
    ASSERT_NE(text, nullptr) << c.line;
    EXPECT_STREQ(text, c.text) << c.line;
  }
}

TEST_F(OperatorCommandTest, LocationsTableOnTheConsoleAndInBatchesToAClient) {
  StartWithHost();
  EXPECT_EQ(Run("locations"), "Disabled on this server.\n");
  Cvar_SetString("sv_clientTLD", "1");
  // The host has a country name but no code, so its CC column stays blank and the names still line
  // up.
  svs.clients[0].countryName = "Unknown Location";
  serverClient_t &ann = Player(2, CS_ACTIVE, ADDR_IP4, "Ann", "10.0.0.2");
  Orv_strncpyz(ann.countryCode, "DE", sizeof(ann.countryCode));
  ann.countryName = "Germany";
  EXPECT_EQ(Run("locations"),
            "\n"
            "ID Name   CC Country\n"
            "-- ------ -- ----------------\n"
            " 0 ^1Red^7Dog^7    Unknown Location\n"
            " 2 Ann   ^7 DE Germany\n");

  // Sent to a client, the table goes in prints of at most 1386 characters.
  Cvar_SetString("sv_maxclients", "64");
  ASSERT_EQ(Start(), "");
  for (int i = 0; i < 64; ++i) {
    // With names of 25 or 26 characters, 64 rows are too long for two prints, so the table has to
    // be split at least twice.
    serverClient_t &client =
        Player(i, CS_ACTIVE, ADDR_IP4, ("player-with-a-long-name-" + std::to_string(i)).c_str());
    client.countryName = "Unknown Location";
  }
  std::string console = Run("locations");
  // Empties the loopback queue of earlier packets. Slot 5 then becomes a loopback client, so what
  // is sent to it can be read back here.
  xorm_test::TakeLoopback(NS_CLIENT);
  svs.clients[5].netchan.remoteAddress.type = ADDR_LOOPBACK;
  SV_PrintLocations(&svs.clients[5]);
  std::vector<Bytes> packets = xorm_test::TakeLoopback(NS_CLIENT);
  ASSERT_GE(packets.size(), 3u);
  std::string joined;
  for (const Bytes &packet : packets) {
    std::string text;
    ASSERT_TRUE(xorm_test::ParsePrint(packet, &text));
    EXPECT_LE(text.size(), 1386u);
    // Prints end at the end of a row, so no row is torn between two packets.
    EXPECT_EQ(text.back(), '\n');
    joined += text;
  }
  // Joined again, the batches are the console table exactly: no row is lost or repeated at a
  // break.
  EXPECT_EQ(joined, console);
}

// ---- map_restart ----

class MapRestartTest : public OperatorCommandTest {
 protected:
  // A restart takes frameEventTime as the new server id, and a second one in the same frame is
  // ignored. The time must therefore move past the id of the start before a test can restart.
  void StartForRestart() {
    StartWithHost();
    frameEventTime = sv.serverId + 1000;  // a later frame than the start's
  }
};

TEST_F(MapRestartTest, DelayedRestartAnnouncesItsTimeAndTheFrameRunsIt) {
  StartForRestart();
  int levelTime = sv.time;
  // Without an argument the delay is five seconds, 5000 on the level clock. Clients learn the same
  // moment from the warmup config string.
  EXPECT_EQ(Run("map_restart"), "");
  EXPECT_EQ(sv.restartTime, levelTime + 5000);
  EXPECT_EQ(std::string(sv.configstrings[CS_WARMUP]), std::to_string(levelTime + 5000));
  EXPECT_EQ(Run("map_restart 0"), "");  // one is on its way already
  EXPECT_EQ(sv.restartTime, levelTime + 5000);

  // Jumps straight to the due time. The frame then leaves the restart in the command buffer, and
  // it runs with Cbuf_RunLines; output from the frame itself is dropped in between.
  sv.time = sv.restartTime;
  Cbuf_Setup();
  SV_RunFrame(0);
  Printed();
  Cbuf_RunLines();
  std::string out = Printed();
  EXPECT_NE(out.find("tg: shutdown 1 0 0\n"), std::string::npos) << out;
  EXPECT_EQ(sv.restartTime, 0);

  // Delays past the clock's range are held at its end.
  frameEventTime += 1000;
  // The delay is in seconds: 99999999 of them are 99999999000 ms, far beyond an int.
  Run("map_restart 99999999");
  EXPECT_EQ(sv.restartTime, INT_MAX);
}

TEST_F(MapRestartTest, WarmupRestartsInPlaceKeepingTheClients) {
  StartForRestart();
  // With warmup on, a plain map_restart acts at once instead of waiting five seconds.
  Cvar_SetString("g_doWarmup", "1");
  svs.clients[0].lastUsercmd.serverTime = 777;
  Player(1, CS_PRIMED, ADDR_IP4, "Ann", "10.0.0.2").oldServerTime = 55;
  Orv_strncpyz(Player(2, CS_CONNECTED, ADDR_IP4, "Cid", "10.0.0.3").userinfo,
               "\\tg_refuse\\go away", MAX_STRING_CHARS);
  int bit = svs.serverCountBit, levelTime = sv.time, serverTime = svs.time;

  std::string out = Run("map_restart");
  // The bit is flipped, not set, so two restarts in a row each change its value.
  EXPECT_EQ(svs.serverCountBit, bit ^ 4);
  EXPECT_EQ(sv.serverId, frameEventTime);
  EXPECT_EQ(std::string(Cvar_StringValue("sv_serverid")), std::to_string(frameEventTime));
  EXPECT_EQ(sv.state, SERVER_GAME);
  EXPECT_EQ(sv.restarting, 0);
  // Four game frames of 100 ms pass, three to settle the level and one after the clients are back.
  // svs.time moves on by just one of them.
  EXPECT_EQ(sv.time, levelTime + 400);
  EXPECT_EQ(svs.time, serverTime + 100);

  auto at = [&](const std::string &text) { return out.find(text); };
  std::string t = std::to_string(levelTime);
  size_t shutdown = at("tg: shutdown 1 0 0\n");
  size_t init = at("tg: init " + t + " ");
  size_t settled = at("tg: frame " + std::to_string(levelTime + 100) + " 0 0\ntg: frame " +
                      std::to_string(levelTime + 200) + " 0 0\ntg: frame " +
                      std::to_string(levelTime + 300) + " 0 0\n");
  size_t host = at("tg: connect 0 0 0\ntg: begin 0 0 0\n");
  size_t primed = at("tg: connect 1 0 0\ntg: begin 1 0 0\n");
  size_t refused = at("tg: connect 2 0 0\n");
  size_t denied = at("SV_MapRestart_f(5): dropped client 2 - denied!\n");
  size_t last = at("tg: frame " + std::to_string(levelTime + 400) + " 0 0\n");
  ASSERT_NE(last, std::string::npos) << out;
  // find gives npos, the largest value, for missing text. With last known to be found, this chain
  // fails for any earlier message that is missing or out of order.
  EXPECT_TRUE(shutdown < init && init < settled && settled < host && host < primed &&
              primed < refused && refused < denied && denied < last)
      << out;
  EXPECT_NE(out.find(" 1\n", init), std::string::npos);  // the init's restart flag
  // A second init would mean that the map was started anew.
  EXPECT_EQ(out.find("tg: init", init + 1), std::string::npos) << out;

  EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
  // The active client keeps its last command, while the primed one enters the game afresh with
  // oldServerTime cleared.
  EXPECT_EQ(svs.clients[0].lastUsercmd.serverTime, 777);
  EXPECT_EQ(svs.clients[1].state, CS_ACTIVE);
  EXPECT_EQ(svs.clients[1].oldServerTime, 0);
  EXPECT_EQ(svs.clients[2].state, CS_ZOMBIE);
  for (int slot : {0, 1}) EXPECT_TRUE(HasQueued(slot, "map_restart\n")) << slot;
  EXPECT_TRUE(HasQueued(1, "print \"Cid^7 go away\n\""));

  // Once per frame.
  EXPECT_EQ(Run("map_restart 0"), "");
  // A second restart would have flipped the bit back.
  EXPECT_EQ(svs.serverCountBit, bit ^ 4);
}

TEST_F(MapRestartTest, ChangedVariablesStartTheMapAgainFully) {
  struct Case {
    const char *name, *value;
  };
  // These values differ from the running ones, and a restart in place could not apply them.
  const Case cases[] = {{"sv_maxclients", "6"}, {"g_gametype", "3"}, {"sv_pure", "0"}};
  for (const Case &c : cases) {
    StartForRestart();
    Cvar_SetUser(c.name, c.value);
    std::string out = Run("map_restart 0");
    // rfind from position 0 tests for a prefix: the notice must come before all other output.
    EXPECT_EQ(out.rfind("variable change -- restarting.\n", 0), 0u) << c.name << "\n" << out;
    EXPECT_NE(out.find("------ Server Initialization ------\nServer: arena\n"), std::string::npos)
        << c.name;
    EXPECT_EQ(out.find("tg: shutdown 1"), std::string::npos) << c.name;
  }
  // The first case's value was applied by its full start and outlasts the later ones.
  EXPECT_EQ(SV_ClientSlots(), 6);
}

// ---- Map commands ----

TEST_F(OperatorCommandTest, MapNamesCompleteFromTheMapsFolder) {
  field_t line = {};
  Orv_strncpyz(line.buffer, "devmap ar", sizeof(line.buffer));
  line.cursor = int(strlen(line.buffer));
  // "ar" grows to "arena", and the line gains a leading backslash and a trailing space.
  Field_TabComplete(&line);
  EXPECT_STREQ(line.buffer, "\\devmap arena ");
}

}  // namespace
}  // namespace sv_test
