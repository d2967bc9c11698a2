// Game states, reliable server commands, the level load they start, the
// parser's errors and its cl_shownet traces.
#include <string>

#include "cl_parse_fixture.h"
#include "network/huffman.h"

namespace xorm_test {
namespace {

using GameState = ParseFixture;

// The indices include both ends of the table, 0 and 1023, with gaps between. The map keeps them in
// rising order, which is the order the configstrings command is expected to print.
const std::map<int, std::string> kConfigstrings = {
    {0, "\\mapname\\arena\\sv_allowDownload\\0\\sv_dlURL\\http://dl.example/"},
    {1, "\\sv_serverid\\4321\\sv_cheats\\1"},
    {5, "warmup"},
    {1023, "last"}};

TEST_F(GameState, StoresConfigstringsAndBaselinesAndLoadsTheLevel) {
  // Commands left over from before the game state. The new configstrings make the first four
  // obsolete, while "print cs 5" and "csx" must survive: the match is on the whole first word, not
  // on text found somewhere in the line.
  const char *stored[] = {"cs 5 old", "bcs0 5 a", "bcs1 b", "bcs2 c", "print cs 5", "csx"};
  for (int i = 0; i < 6; i++) Orv_strncpyz(clc.serverCommands[i], stored[i], MAX_STRING_CHARS);
  entityState_t three = Entity(3, 64, 7), last = Entity(1022, -8, 2);
  ServerMessage message;
  // The arguments come back below as the command sequence 77, the client number 2 and the checksum
  // feed 0x5eed.
  message.Gamestate(77, kConfigstrings, {three, last}, 2, 0x5eed).End();
  Parse(message);

  for (const auto &[index, text] : kConfigstrings) EXPECT_EQ(CL_ConfigString(index), text);
  // Index 6 was not sent. Offset 0 stands for an unset string.
  EXPECT_EQ(cl.gameState.stringOffsets[6], 0);
  EXPECT_EQ(memcmp(&cl.entityBaselines[3], &three, sizeof(three)), 0);
  EXPECT_EQ(memcmp(&cl.entityBaselines[1022], &last, sizeof(last)), 0);
  // Entities 3 and 1022 count one each and entity 4, which had no baseline, counts zero.
  EXPECT_EQ(cl.baselineUsed[3] + cl.baselineUsed[1022] + cl.baselineUsed[4], 2);
  EXPECT_EQ(clc.serverCommandSequence, 77);
  EXPECT_EQ(clc.clientNum, 2);
  EXPECT_EQ(clc.checksumFeed, 0x5eed);
  EXPECT_EQ(cl.serverId, 4321);
  // The trailing slash of sv_dlURL is cut off here, but the configstring itself keeps it, as the
  // serverinfo listing further down shows.
  EXPECT_STREQ(clc.serverDownloadURL, "http://dl.example");
  EXPECT_EQ(clc.parseFlags, PARSE_GAMESTATE);
  const int superseded[] = {1, 1, 1, 1, 0, 0};
  for (int i = 0; i < 6; i++) EXPECT_EQ(clc.serverCommandSuperseded[i], superseded[i]) << i;

  // The level load: modules restarted, the client game started, three
  // packets sent, the vote commands go to the server.
  // The module's load leaves the connection primed.
  EXPECT_EQ(cls.state, CLS_PRIMED);
  EXPECT_NE(clg.cgame, nullptr);
  EXPECT_EQ(clg.packetsWritten, 3);
  EXPECT_TRUE(Commands().count("callvote") && Commands().count("cv"));
  EXPECT_TRUE(QueuedReliable().empty());  // not pure

  cls.state = CLS_ACTIVE;
  // Printed() hands over the text collected so far and empties it. Calling it for nothing drops
  // the output of the level load, so the exact comparisons below see one command's output each.
  Printed();
  Cmd_ExecuteLine("configstrings");
  EXPECT_EQ(Printed(), "   0: " + kConfigstrings.at(0) + "\n   1: " + kConfigstrings.at(1) +
                           "\n   5: warmup\n1023: last\n");
  Cmd_ExecuteLine("serverinfo");
  std::string info = Printed();
  EXPECT_EQ(info.rfind("Server info settings:\nmapname ", 0), 0u) << info;
  // Keys are padded to 20 columns and followed by a space, so the values line up.
  EXPECT_NE(info.find("sv_dlURL             http://dl.example/\n"), std::string::npos) << info;
  Cmd_ExecuteLine("systeminfo");
  EXPECT_EQ(Printed(),
            "System info settings:\nsv_serverid          4321\nsv_cheats            1\n");
  // CLS_CONNECTED is too early for the listing, even though the strings are still stored.
  cls.state = CLS_CONNECTED;
  Cmd_ExecuteLine("configstrings");
  EXPECT_EQ(Printed(), "Not connected to a server.\n");
}

TEST_F(GameState, PureServerGetsTheChecksumAnswer) {
  InstallSilentBytecodeCGame();  // a pure server runs no native library
  ServerMessage message;
  message.Gamestate(1, {{1, "\\sv_serverid\\99\\sv_pure\\1\\sv_cheats\\1"}}).End();
  Parse(message);
  ASSERT_EQ(QueuedReliable().size(), 1u);
  // The answer carries the server id from the system info, 99, ahead of the checksums.
  EXPECT_EQ(QueuedReliable()[0].rfind("cp 99 ", 0), 0u) << QueuedReliable()[0];
}

TEST_F(GameState, LimitsAndBadOps) {
  // 16000 characters fit one message only in a letter with a short code.
  char letter = 'a';
  // Looks for the character with the shortest code; on a tie the earlier choice stays.
  for (int c = 1; c < 128; c++) {
    if (c != '%' && Huff_CodeLength(c) < Huff_CodeLength(letter)) letter = (char)c;
  }
  const std::string a(8000, letter);
  struct Case {
    const char *what;
    void (*write)(ServerMessage &, const std::string &);
    const char *error;
  } cases[] = {
      {"data reaching exactly 16000",
       [](ServerMessage &m, const std::string &a) {
         // The data starts with one reserved byte and each string is stored with its terminator: 1
         // + 8001 + 7998 = 16000, which still fits.
         m.Op(svc_configstring).Short(2).BigString(a.c_str());
         m.Op(svc_configstring).Short(3).BigString(a.substr(0, 7997).c_str());
       },
       "<none>"},
      {"one byte more",
       [](ServerMessage &m, const std::string &a) {
         m.Op(svc_configstring).Short(2).BigString(a.c_str());
         // One character more than the case above: 1 + 8001 + 7999 = 16001, the number in the
         // error text.
         m.Op(svc_configstring).Short(3).BigString(a.substr(0, 7998).c_str());
       },
       "MAX_GAMESTATE_CHARS exceeded: 16001"},
      {"index 1024",
       [](ServerMessage &m, const std::string &) {
         // One past the last valid index, 1023.
         m.Op(svc_configstring).Short(1024).BigString("x");
       },
       "configstring > MAX_CONFIGSTRINGS"},
      {"negative index",
       [](ServerMessage &m, const std::string &) {
         m.Op(svc_configstring).Short(-1).BigString("x");
       },
       "configstring > MAX_CONFIGSTRINGS"},
      {"snapshot inside", [](ServerMessage &m, const std::string &) { m.Op(svc_snapshot); },
       "CL_ParseGamestate: bad command byte"},
      {"cut short",
       [](ServerMessage &m, const std::string &) { m.Op(svc_configstring).Short(7).CutHere(); },
       "CL_ParseServerMessage: read past end of server message"},
  };
  for (const Case &c : cases) {
    // Connects anew for each case, because a dropped one leaves the client disconnected.
    Connect(CLS_CONNECTED);
    ServerMessage message;
    // The game state is written by hand so that a case can put anything between its command
    // sequence and its end.
    message.Op(svc_gamestate).Long(1);
    c.write(message, a);
    // The first End closes the list of strings and baselines. The client number and the checksum
    // feed follow, and the second End closes the message.
    message.End().Long(0).Long(0).End();
    EXPECT_EQ(DropMessage([&] { Parse(message); }), c.error) << c.what;
    EXPECT_EQ(cls.state, *c.error == '<' ? CLS_PRIMED : CLS_DISCONNECTED) << c.what;
  }
  EXPECT_EQ(cl.gameState.dataCount, 0);  // left the server
}

using ServerCommands = ParseFixture;

TEST_F(ServerCommands, StoredOnceInTheirRingSlotAcrossWrapAround) {
  ServerMessage first;
  // Command 5 comes twice and then an older one arrives. The first text must stay in slot 5 and
  // the sequence must not go back to 4.
  first.Command(5, "print one").Command(5, "print again").Command(4, "print older").End();
  Parse(first);
  EXPECT_STREQ(clc.serverCommands[5], "print one");
  EXPECT_EQ(clc.serverCommandSequence, 5);
  EXPECT_EQ(clc.parseFlags, PARSE_SERVER_COMMAND);

  // The next number, 0x80000000, is negative as an int, so a plain comparison would take it for an
  // old command. The ring has 64 slots, which puts it in slot 0.
  clc.serverCommandSequence = 0x7fffffff;
  // A mark left by the slot's former command; storing a new one there must clear it.
  clc.serverCommandSuperseded[0] = 1;
  ServerMessage wrapped;
  wrapped.Command((int)0x80000000u, "print wrapped").Command(0x7ffffffe, "print old").End();
  Parse(wrapped);
  EXPECT_EQ(clc.serverCommandSequence, (int)0x80000000u);
  EXPECT_STREQ(clc.serverCommands[0], "print wrapped");
  EXPECT_EQ(clc.serverCommandSuperseded[0], 0);
  // 0x7ffffffe would belong in slot 62. It is older than the current sequence, so the slot stays
  // empty.
  EXPECT_STREQ(clc.serverCommands[62], "");
}

TEST_F(ServerCommands, DisconnectRule) {
  // The command acts at once while a download is open, or when the client game has started but the
  // client is not active yet. In the other states it is just stored. The last case shows that a
  // longer word beginning with "disconnect" does not count.
  struct Case {
    clState_t state;
    int cgame, downloading;
    const char *text;
    const char *message;  // NULL: the command is only stored
  } cases[] = {
      {CLS_CONNECTED, 0, 1, "disconnect", "Server disconnected."},
      {CLS_CONNECTED, 0, 1, "disconnect \"map change\"", "Server disconnected: map change"},
      {CLS_PRIMED, 1, 0, "disconnect", "Server disconnected."},
      {CLS_CONNECTED, 0, 0, "disconnect", nullptr},
      {CLS_ACTIVE, 1, 0, "disconnect", nullptr},
      {CLS_CONNECTED, 0, 1, "disconnected", nullptr},
  };
  for (const Case &c : cases) {
    Connect(c.state);
    cls.cgameStarted = c.cgame;
    // An open download handle is what marks the client as downloading. The disconnect has to close
    // it and set it back to 0.
    if (c.downloading) clc.download = FS_SV_FOpenFileWrite("partial.tmp");
    ServerMessage message;
    // The game state behind the command shows whether parsing went on: configstring 5 is set only
    // if the rest of the message was read.
    message.Command(1, c.text).Gamestate(9, {{5, "after"}}).End();
    Printed();
    Parse(message);
    if (c.message) {
      EXPECT_EQ(cls.state, CLS_DISCONNECTED) << c.text;
      EXPECT_STREQ(Cvar_StringValue("com_errorMessage"), c.message);
      EXPECT_EQ(Printed().rfind(std::string(c.message) + "\n", 0), 0u);
      EXPECT_STREQ(CL_ConfigString(5), "") << "the rest of the message is not read";
      EXPECT_EQ(clc.download, 0);
    } else {
      EXPECT_STREQ(clc.serverCommands[1], c.text) << c.text;
      EXPECT_STREQ(CL_ConfigString(5), "after") << c.text;
    }
    // Cases that merely store the command are still connected, and one of them has a download
    // open. Leaving here gives the next case a clean start.
    CL_LeaveServer(0);
  }
}

TEST_F(ServerCommands, VoipEndsTheMessage) {
  for (int op : {(int)svc_voipSpeex, (int)svc_voipOpus}) {
    // Set beforehand so that the voice data can be seen to clear it.
    clc.recordPlain68 = 1;
    clc.serverCommandSequence = 0;
    ServerMessage message;
    message.Op(op).Command(1, "print after").End();
    Parse(message);
    EXPECT_EQ(clc.recordPlain68, 0);
    // The command behind the voice data was not read, so the sequence stays where it was.
    EXPECT_EQ(clc.serverCommandSequence, 0);
  }
}

TEST_F(ServerCommands, ReliableAcknowledgeWithinTheCommandsInFlight) {
  // An acknowledgement counts if it lies 0 to 64 commands behind the sequence: 100 - 36 = 64 is
  // taken, 100 - 35 = 65 is not. One that is too old or ahead is replaced by the sequence itself.
  // The difference must survive wrap-around: 0x80000002 - 0x7ffffffe is 4.
  const struct {
    int sequence, ack, expected;
  } cases[] = {{100, 90, 90},
               {100, 36, 36},
               {100, 35, 100},
               {100, 101, 100},
               {(int)0x80000002u, 0x7ffffffe, 0x7ffffffe},
               {10, (int)0x80000000u, 10}};
  for (const auto &c : cases) {
    clc.reliableSequence = c.sequence;
    ServerMessage message(c.ack);
    message.End();
    Parse(message);
    EXPECT_EQ(clc.reliableAcknowledge, c.expected) << c.ack;
  }
}

TEST_F(ServerCommands, UnrequestedDownloadIsRefusedAndSkipped) {
  ServerMessage message;
  // The command after the block shows that refusing the download still consumes the block's bytes.
  // Otherwise the parser would read them as operations.
  message.Download(0, 30, "PK\x03\x04 some bytes").Command(1, "print after").End();
  Parse(message);
  EXPECT_EQ(Printed(), "Server sending download, but no download was requested\n");
  EXPECT_EQ(QueuedReliable(), std::vector<std::string>{"stopdl"});
  EXPECT_STREQ(clc.serverCommands[1], "print after");
}

using ParseErrors = ParseFixture;

TEST_F(ParseErrors, EachDisconnectsAndANewConnectionWorks) {
  // Configstrings and baselines are valid operations inside a game state and errors outside one. A
  // message that ends early reports a different text when the end falls in the entity list, which
  // checks for it itself.
  struct Case {
    const char *what;
    void (*write)(ServerMessage &);
    const char *error;
  } cases[] = {
      {"bad", [](ServerMessage &m) { m.Op(svc_bad); },
       "CL_ParseServerMessage: Illegible server message"},
      {"configstring outside", [](ServerMessage &m) { m.Op(svc_configstring); },
       "CL_ParseServerMessage: Illegible server message"},
      {"baseline outside", [](ServerMessage &m) { m.Op(svc_baseline); },
       "CL_ParseServerMessage: Illegible server message"},
      {"op 11", [](ServerMessage &m) { m.Op(11); },
       "CL_ParseServerMessage: Illegible server message"},
      {"op 255", [](ServerMessage &m) { m.Op(255); },
       "CL_ParseServerMessage: Illegible server message"},
      {"command cut", [](ServerMessage &m) { m.Command(1, "print a long text").CutHere(3); },
       "CL_ParseServerMessage: read past end of server message"},
      {"entity list cut",
       [](ServerMessage &m) {
         SnapshotContent full;
         // Forty entities make the list long enough for the cut to fall inside it.
         for (int i = 0; i < 40; i++) full.entities.push_back(Entity(i, (float)i));
         m.Snapshot(full, nullptr);
         m.CutHere(20);
       },
       "CL_ParsePacketEntities: end of message"},
  };
  for (const Case &c : cases) {
    Connect(CLS_ACTIVE);
    ServerMessage message;
    c.write(message);
    message.End();
    EXPECT_EQ(DropMessage([&] { Parse(message); }), c.error) << c.what;
    EXPECT_EQ(cls.state, CLS_DISCONNECTED) << c.what;
    // The drop cleared the connection's counters, so nothing of the broken message carries over.
    EXPECT_EQ(clc.serverCommandSequence, 0) << c.what;

    // A new connection right after the error must load a level as usual, which shows that the
    // parser kept no state from the failed message.
    Connect(CLS_CONNECTED);
    ServerMessage next;
    next.Gamestate(3, {{5, "again"}}).End();
    Parse(next);
    EXPECT_EQ(cls.state, CLS_PRIMED) << c.what;
    EXPECT_STREQ(CL_ConfigString(5), "again") << c.what;
  }
}

TEST_F(ParseErrors, ShowNetTraces) {
  Cvar_SetString("cl_shownet", "1");
  ServerMessage small;
  small.Op(svc_nop).End();
  // Takes the size before parsing; at level 1 the trace is this number and a space, with no line
  // end.
  std::string size = std::to_string(small.Read()->size) + " ";
  Parse(small);
  EXPECT_EQ(Printed(), size);

  Cvar_SetString("cl_shownet", "3");
  Cvar_SetString("sv_cheats", "1");
  // The client and the message writer must hold the same baseline for entity 4, or the delta would
  // decode to other values. Entity 3 has none on either side.
  cl.entityBaselines[4] = Entity(4, 1);
  SnapshotContent full;
  full.serverTime = 500;
  full.entities = {Entity(3, 2), Entity(4, 8)};
  // This number appears in the trace as "snapshot:10"; the delta of -1 beside it marks a full
  // snapshot.
  clc.serverMessageSequence = 10;
  ServerMessage message;
  message.Command(5, "print hi").Snapshot(full, nullptr, {{4, Entity(4, 1)}}).End();
  Parse(message);
  std::string text = Printed();
  for (const char *line :
       {"------------------\n", ":svc_serverCommand\n", "   5(  0) print hi\n", ":svc_snapshot\n",
        ":playerstate\n", ":packet entities\n", ":  baseline: 3\n", ":  baseline: 4\n",
        "   snapshot:10  delta:-1  ping:", ":END OF MESSAGE\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  SnapshotContent delta = full;
  // Refers one message back, to the snapshot parsed as number 10. Entity 3 is the same there and
  // is traced as unchanged; entity 4 has moved and is traced as a delta.
  delta.deltaFrom = 1;
  delta.entities[1].pos.trBase[0] = 9;
  clc.serverMessageSequence = 11;
  ServerMessage second;
  // The illegal operation drops the client, but its trace line has to be printed before that
  // happens.
  second.Snapshot(delta, &full).Op(11);
  EXPECT_NE(DropMessage([&] { Parse(second); }), "<none>");
  text = Printed();
  for (const char *line : {":  unchanged: 3\n", ":  delta: 4\n", ":BAD CMD 11\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
}

}  // namespace
}  // namespace xorm_test
