// Client messages: acknowledgements, reliable client commands, keyed moves,
// entering the game, gamestate resends and the pure check. The test writes
// the messages the way a client does and watches the module's entries.
#include <random>
#include <string>
#include <vector>

#include "snapshot_fixture.h"
#include "support/byte_mutation.h"
#include "support/zip_writer.h"

namespace sv_test {
namespace {

// The client under test sits in slot 1. 5000 is the id of the running game and 4000 the id a
// map_restart left behind, so 3999, which one test builds from it, belongs to neither. The feed
// enters both the key of the moves and the answer of the "cp" command, so the builders below and
// the server have to hold the same value.
constexpr int kSlot = 1, kServerId = 5000, kRestartedId = 4000, kFeed = 0x1357;

struct Entry {
  int entry;
  std::string text;  // the command line, or the move's time for thinks
};
// This is shared by all tests here because the module's entry point is a plain function without a
// context. The fixture clears it before and after each test, and loops clear it between cases when
// they compare the whole list.
std::vector<Entry> entries;

// Takes the place of the game module's entry point and answers 0 to whatever the server asks.
// Calls other than the four recorded here leave no trace, so an empty list doesn't mean that the
// module wasn't called.
intptr_t RecordingModule(intptr_t command, int32_t a0, int32_t, int32_t) {
  // The text is joined from the server's split arguments, so it shows the command as the module
  // would read it: the quotes of say "a b" are gone.
  if (command == GE_CLIENT_COMMAND) entries.push_back({GE_CLIENT_COMMAND, Cmd_JoinArgsFrom(0)});
  if (command == GE_CLIENT_THINK)
    entries.push_back({GE_CLIENT_THINK, std::to_string(svs.clients[a0].lastUsercmd.serverTime)});
  if (command == GE_CLIENT_BEGIN || command == GE_CLIENT_USERINFO_CHANGED)
    entries.push_back({int(command), ""});
  return 0;
}

// A client message as clients write it, in bit-stream mode.
class ClientMessage {
 public:
  // The three header numbers open every message, in this order. They are also kept as members,
  // since the move key and the channel packet need them again after they were written.
  ClientMessage(int serverId, int messageAck, int reliableAck)
      : serverId_(serverId), messageAck_(messageAck), reliableAck_(reliableAck) {
    MSG_Attach(&msg_, area_, sizeof(area_));
    MSG_PutInt32(&msg_, serverId);
    MSG_PutInt32(&msg_, messageAck);
    MSG_PutInt32(&msg_, reliableAck);
  }
  // The sequence is written as given, with no check that it follows the last one. Tests rely on
  // that to send repeats and gaps.
  ClientMessage &Command(int sequence, const char *text) {
    MSG_PutUint8(&msg_, 4);
    MSG_PutInt32(&msg_, sequence);
    MSG_WriteString(&msg_, text);
    return *this;
  }
  // Moves at the given times, keyed as the client's server command ring
  // and the checksum feed give it.
  ClientMessage &Moves(const serverClient_t &client, const std::vector<int> &times,
                       bool delta = true) {
    // Op 2 asks for snapshots as deltas against the acknowledged message, and op 3 for full ones:
    // after them the server holds the acknowledged number or -1 in deltaMessage.
    MSG_PutUint8(&msg_, delta ? 2 : 3);
    // The count isn't limited here, so that 0 and 33 moves can be sent to test the server's own
    // limits.
    MSG_PutUint8(&msg_, int(times.size()));
    // The ring has 64 slots, so acknowledging command 70 takes the text in slot 70 & 63 = 6. The
    // text is read while the message is being built: changing that slot between this call and
    // SendTo would leave the server with another key and wrong moves.
    int key =
        messageAck_ ^ kFeed ^ MSG_StringHashKey(client.reliableCommands[reliableAck_ & 63], 32);
    usercmd_t from{}, to{};
    // Each move is coded against the one before it, the first against an all-zero move. The low
    // seven bits of the time go into forwardMove, which keeps it within 0 to 127: time 210 gives
    // 82. A test can thus tell whether the fields after the time were decoded with the right key.
    for (int t : times) {
      to.serverTime = t;
      to.forwardMove = int8_t(t & 0x7F);
      MSG_WriteKeyedUsercmdDelta(&msg_, key, &from, &to);
      from = to;
    }
    return *this;
  }
  // Writes a bare op with nothing behind it, either the closing 5 or a number the server doesn't
  // know.
  ClientMessage &Op(int op) {
    MSG_PutUint8(&msg_, op);
    return *this;
  }
  std::string Data() const { return std::string((const char *)area_, size_t(msg_.size)); }
  // The packet a client's channel makes of it.
  Bytes PacketOf(xorm_test::TestClient &peer) const {
    return peer.Send(Bytes(area_, area_ + msg_.size), serverId_, messageAck_, reliableAck_);
  }
  // Hands the message straight to the server's parser, past the channel and its packet coding. The
  // record is copied and rewound to the header, so the builder's own write position stays as it
  // was.
  void SendTo(serverClient_t &client) {
    msg_t copy = msg_;
    copy.readPos = copy.bitPos = 0;
    SV_HandleClientMessage(&client, &copy);
  }

 private:
  byte area_[MAX_MSGLEN];
  msg_t msg_;
  int serverId_, messageAck_, reliableAck_;
};

class ClientMessageTest : public SnapshotTest {
 protected:
  void SetUp() override {
    SnapshotTest::SetUp();
    entries.clear();
    // The recorder can be put in only after the base class has set up the game's vm. From here on,
    // the calls the server makes through this entry point end in the list.
    svGame.vm->entryPoint = RecordingModule;
    Cvar_Get("cl_running", "0", 0);
    Cvar_Get("sv_floodProtect", "1", 0);
    Cvar_Get("sv_clientTLD", "0", 0);
    sv.serverId = kServerId;
    sv.restartedServerId = kRestartedId;
    sv.checksumFeedServerId = kServerId;
    sv.checksumFeed = kFeed;
    serverClient_t &c = Viewer(kSlot, kViewA, true);
    Orv_strncpyz(c.name, "tester", sizeof(c.name));
    // With 0 here, an acknowledged message number above 0 counts as later than the gamestate,
    // which the resend tests depend on.
    c.gamestateMessageNum = 0;
  }
  void TearDown() override {
    entries.clear();
    SnapshotTest::TearDown();
  }

  serverClient_t &client() { return svs.clients[kSlot]; }

  // Picks the texts of one kind of call in the order they were made. The order between different
  // kinds is lost, so a test of that order has to look at the list itself.
  static std::vector<std::string> Texts(int entry) {
    std::vector<std::string> out;
    for (const Entry &e : entries)
      if (e.entry == entry) out.push_back(e.text);
    return out;
  }
  static int Count(const std::string &text, const std::string &line) {
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

using Strings = std::vector<std::string>;
using xorm_test::DecodedMessage;

TEST_F(ClientMessageTest, ReliableCommandsRunOnceInOrder) {
  // Clients repeat a command until they see it acknowledged. Number 1 comes twice in one message
  // and number 2 again in the next; a number not above lastClientCommand is skipped, so three
  // commands run out of five sent.
  ClientMessage(kServerId, 1, 0)
      .Command(1, "say one")
      .Command(1, "say one")
      .Command(2, "say two")
      .Op(5)
      .SendTo(client());
  ClientMessage(kServerId, 2, 0).Command(2, "say two").Command(3, "say three").SendTo(client());
  EXPECT_EQ(Texts(GE_CLIENT_COMMAND), (Strings{"say one", "say two", "say three"}));
  EXPECT_EQ(client().lastClientCommand, 3);
  EXPECT_STREQ(client().lastClientCommandString, "say three");
}

TEST_F(ClientMessageTest, TableNamesKeepTheirCaseAndLocationsNeedsTheSetting) {
  // Names outside the table, and "locations" without sv_clientTLD, go to
  // the game module.
  ClientMessage(kServerId, 1, 0)
      .Command(1, "locations")
      .Command(2, "VDR")
      .Command(3, "vdr")
      .SendTo(client());
  Cvar_SetString("sv_clientTLD", "1");
  ClientMessage(kServerId, 2, 0).Command(4, "locations").SendTo(client());
  Cvar_SetString("sv_clientTLD", "0");
  // Only the first "locations" and the upper-case "VDR" reach the module. The server handles "vdr"
  // and the second "locations" itself, yet both still count in the sequence, which ends at 4.
  EXPECT_EQ(Texts(GE_CLIENT_COMMAND), (Strings{"locations", "VDR"}));
  EXPECT_EQ(client().lastClientCommand, 4);
}

TEST_F(ClientMessageTest, AGapInCommandSequencesNamesTheMissingCount) {
  for (int lost : {1, 2}) {
    // The previous round ended with the client dropped, so the slot is filled anew and the last
    // command number starts from 0 again.
    Viewer(kSlot, kViewA, true);
    Orv_strncpyz(client().name, "tester", sizeof(client().name));
    client().lastClientCommand = 0;
    entries.clear();
    ClientMessage(kServerId, 1, 0).Command(1, "say one").SendTo(client());
    Printed();
    // After command 1, number 3 means one lost command and number 4 means two. The late command is
    // neither run nor acknowledged, and the client is dropped, since reliable commands must not be
    // skipped.
    ClientMessage(kServerId, 2, 0).Command(2 + lost, "say next").SendTo(client());
    EXPECT_NE(Printed().find("Client tester lost " + std::to_string(lost) + " clientCommands\n"),
              std::string::npos)
        << lost;
    EXPECT_EQ(Texts(GE_CLIENT_COMMAND), Strings{"say one"}) << lost;
    EXPECT_EQ(client().lastClientCommand, 1) << lost;
    EXPECT_EQ(client().state, CS_ZOMBIE) << lost;
  }
}

TEST_F(ClientMessageTest, FloodLimitedUserinfoIsRunWhenTheClientSendsItAgain) {
  int sequence = 0;
  for (int i = 0; i < 5; ++i)
    ClientMessage(kServerId, 1, 0).Command(++sequence, "userinfo \\name\\x").SendTo(client());
  EXPECT_EQ(Texts(GE_CLIENT_USERINFO_CHANGED).size(), 5u);
  // The sixth within the second is not acknowledged; the client repeats it.
  ClientMessage(kServerId, 1, 0).Command(++sequence, "userinfo \\name\\y").SendTo(client());
  EXPECT_EQ(client().lastClientCommand, 5);
  EXPECT_EQ(Texts(GE_CLIENT_USERINFO_CHANGED).size(), 5u);
  AdvanceClock(1000);
  // The sequence is not raised: the client sends number 6 again. As the server stopped at 5, this
  // is the next command and neither a repeat nor a gap.
  ClientMessage(kServerId, 1, 0).Command(sequence, "userinfo \\name\\y").SendTo(client());
  EXPECT_EQ(client().lastClientCommand, 6);
  EXPECT_EQ(Texts(GE_CLIENT_USERINFO_CHANGED).size(), 6u);
  EXPECT_STREQ(client().userinfo, "\\name\\y\\ip\\localhost");  // with the server's key
}

// The server writes its own "tld" at every user-info change: the client's
// claim never reaches the ban filter, and the server's code does.
TEST_F(ClientMessageTest, UserinfoChangesCarryTheServersCountryToTheBanFilter) {
  dir().Write(std::string("home/") + kGameDir + "/filter.txt", "tld \"ZZ\" drop \"banned tld\"\n");
  SV_ReloadFilterRules("filter.txt");
  Cvar_SetString("sv_floodProtect", "0");
  netaddress_t &address = client().netchan.remoteAddress;  // the filter skips loopback
  address.type = ADDR_IP4;
  address.ip[0] = 127, address.ip[3] = 9;
  ClientMessage(kServerId, 1, 0).Command(1, "userinfo \\name\\y\\tld\\ZZ").SendTo(client());
  EXPECT_EQ(client().state, CS_ACTIVE);
  EXPECT_STREQ(client().userinfo, "\\name\\y\\ip\\127.0.0.9");
  // The code the server holds for the client is what the filter sees as "tld". The same value in
  // the client's own text was removed a moment ago and did no harm; now the rule matches and the
  // client is dropped.
  Orv_strncpyz(client().countryCode, "ZZ", sizeof(client().countryCode));
  ClientMessage(kServerId, 2, 0).Command(2, "userinfo \\name\\y").SendTo(client());
  EXPECT_EQ(client().state, CS_ZOMBIE);
}

TEST_F(ClientMessageTest, ClientTextIsFloodLimitedAndCleanedForTheModule) {
  // All ten have fresh numbers, so it is the flood limit and not the repeat check that holds back
  // numbers 9 and 10. Unlike user info, held-back text is acknowledged and therefore lost for
  // good.
  for (int s = 1; s <= 10; ++s)
    ClientMessage(kServerId, 1, 0).Command(s, "say \"a\nb\"").SendTo(client());
  Strings texts = Texts(GE_CLIENT_COMMAND);
  ASSERT_EQ(texts.size(), 8u);  // eight within half a second
  EXPECT_EQ(texts[0], "say a b");
  EXPECT_EQ(client().lastClientCommand, 10);  // ignored text is still acknowledged
}

TEST_F(ClientMessageTest, OnlyMovesNewerThanTheLastAndNotPastThePacketsLastRun) {
  client().lastUsercmd.serverTime = 100;
  // The last move in the packet, 120, is the upper bound. 90 and 100 are not newer than the stored
  // 100, 110 runs, 130 lies past 120 and is skipped, and 120 runs as it is newer than 110.
  ClientMessage(kServerId, 1, 0).Moves(client(), {90, 100, 110, 130, 120}).SendTo(client());
  EXPECT_EQ(Texts(GE_CLIENT_THINK), (Strings{"110", "120"}));
  EXPECT_EQ(client().lastUsercmd.serverTime, 120);
  EXPECT_EQ(client().lastUsercmd.forwardMove, 120);
  EXPECT_EQ(client().deltaMessage, 1);
  ClientMessage(kServerId, 2, 0).Moves(client(), {130}, false).SendTo(client());
  EXPECT_EQ(client().deltaMessage, -1);
}

TEST_F(ClientMessageTest, MovesAreKeyedWithTheAcknowledgedCommandsRingSlot) {
  // With 100 commands sent, number 70 is 30 behind and still in the ring. Its slot gets a text of
  // its own, so a key taken from another slot would decode different moves.
  client().reliableSequence = 100;
  Orv_strncpyz(client().reliableCommands[70 & 63], "cs 3 \"key text\"", MAX_STRING_CHARS);
  ClientMessage(kServerId, 9, 70).Moves(client(), {200, 210}).SendTo(client());
  EXPECT_EQ(Texts(GE_CLIENT_THINK), (Strings{"200", "210"}));
  EXPECT_EQ(client().lastUsercmd.forwardMove, 210 & 0x7F);
  EXPECT_EQ(client().frames[9].messageAcked, NET_Milliseconds());
}

TEST_F(ClientMessageTest, BadCountsAndBadOpsEndTheMessageAfterWhatCameBefore) {
  struct Case {
    int count;
    const char *line;
  };
  const Case cases[] = {{33, "cmdCount > MAX_PACKET_USERCMDS\n"}, {0, "cmdCount < 1\n"}};
  // The number goes on across the cases, because a reused one would be skipped as a repeat. The
  // two cases use 1 and 2, and the bad op at the end comes before command 3, which therefore never
  // runs.
  int sequence = 0;
  for (const Case &c : cases) {
    entries.clear();
    ++sequence;
    std::vector<int> times;
    for (int i = 0; i < c.count; ++i) times.push_back(1000 + i);
    ClientMessage(kServerId, 1, 0)
        .Command(sequence, "say x")
        .Moves(client(), times)
        .SendTo(client());
    EXPECT_NE(Printed().find(c.line), std::string::npos) << c.count;
    EXPECT_EQ(Texts(GE_CLIENT_COMMAND), Strings{"say x"}) << c.count;
    EXPECT_TRUE(Texts(GE_CLIENT_THINK).empty()) << c.count;
  }
  ClientMessage(kServerId, 1, 0).Op(9).Command(++sequence, "say y").SendTo(client());
  EXPECT_NE(Printed().find("WARNING: bad command byte 9 for client 1\n"), std::string::npos);
  EXPECT_EQ(client().lastClientCommand, 2);
}

TEST_F(ClientMessageTest, AcknowledgementsOutsideTheRingEndTheMessage) {
  client().reliableSequence = 100;
  client().reliableAcknowledge = 90;
  struct Case {
    const char *what;
    int messageAck, reliableAck, reliableAfter;
  };
  // With 100 commands sent, 35 is 65 behind, one more than the 64 slots hold, and 101 was never
  // sent; in both cases the server sets the acknowledgement to 100. A negative message number ends
  // the parse earlier: the valid 95 is not taken over and 90 stays.
  const Case cases[] = {
      {"negative message acknowledge", -1, 95, 90},
      {"older than the ring", 1, 35, 100},
      {"from the future", 1, 101, 100},
  };
  for (const Case &c : cases) {
    client().reliableAcknowledge = 90;
    ClientMessage(kServerId, c.messageAck, c.reliableAck).Command(1, "say z").SendTo(client());
    EXPECT_EQ(client().reliableAcknowledge, c.reliableAfter) << c.what;
    EXPECT_TRUE(Texts(GE_CLIENT_COMMAND).empty()) << c.what;
  }
}

TEST_F(ClientMessageTest, FirstMovesOfAPrimedClientEnterTheGame) {
  client().state = CS_PRIMED;
  client().gameEntity = nullptr;
  client().csUpdated[5] = 1;
  SV_SetConfigstring(5, "warmup");
  // Marked once more after the change, so that the update is surely pending when the first move
  // arrives. Entering the game must then send it and clear the mark.
  client().csUpdated[5] = 1;
  ClientMessage(kServerId, 1, 0).Moves(client(), {300, 310}).SendTo(client());
  EXPECT_EQ(client().state, CS_ACTIVE);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].entry, GE_CLIENT_BEGIN);
  // The first move, 300, is stored as the client's last one on entering, so it is no longer newer
  // than that and doesn't run as a think.
  EXPECT_EQ(Texts(GE_CLIENT_THINK), Strings{"310"});  // the first became lastUsercmd
  EXPECT_EQ(client().csUpdated[5], 0);
  EXPECT_NE(Queued(client()).size(), 0u);
}

TEST_F(ClientMessageTest, OutdatedMessagesAndGamestateResends) {
  Cvar_SetString("developer", "1");
  Printed();
  ClientMessage(kRestartedId, 1, 0).Command(1, "say old").SendTo(client());
  EXPECT_NE(Printed().find("tester : ignoring pre map_restart / outdated client message\n"),
            std::string::npos);
  EXPECT_TRUE(entries.empty());

  // A primed client on an older gamestate that acknowledged later messages
  // lost the gamestate: resent at most four times a second.
  client().state = CS_PRIMED;
  // 3999 is neither the running game nor the restarted one, and message 5 is later than the
  // gamestate's number, so the gamestate must have been lost. Ten such messages at the same time
  // bring only four resends.
  for (int i = 0; i < 10; ++i) ClientMessage(kRestartedId - 1, 5, 0).SendTo(client());
  EXPECT_EQ(Count(Printed(), "tester : dropped gamestate, resending\n"), 4);
  AdvanceClock(1000);
  ClientMessage(kRestartedId - 1, 5, 0).SendTo(client());
  EXPECT_EQ(Count(Printed(), "dropped gamestate"), 1);
  client().gamestateMessageNum = 5;  // the gamestate may still arrive
  // The clock moves past the resend limit again, so that the missing resend can only come from the
  // gamestate number, which is now equal to the acknowledged 5 and not below it.
  AdvanceClock(1000);
  ClientMessage(kRestartedId - 1, 5, 0).SendTo(client());
  EXPECT_EQ(Count(Printed(), "dropped gamestate"), 0);

  // Any value but 0 means that the client hasn't yet answered from the new game. The first message
  // with the current server id clears it.
  client().oldServerTime = 300;
  ClientMessage(kServerId, 6, 0).SendTo(client());
  EXPECT_EQ(client().oldServerTime, 0);
  EXPECT_NE(Printed().find("tester acknowledged gamestate\n"), std::string::npos);
}

// A protocol-68 client: no checksum in the header and both directions'
// payloads walked with their keys. It reads its snapshots, its command and
// moves run, and the next snapshot is a delta it can rebuild.
TEST_F(ClientMessageTest, Protocol68ClientReadsSnapshotsAndItsMovesRun) {
  serverClient_t &c = Viewer(kSlot, kViewA, true, true);
  Orv_strncpyz(c.name, "tester", sizeof(c.name));
  Thing(100, kInA);
  SV_SendCommandText(&c, "print \"hello\"");
  Snapshot(kSlot);
  DecodedMessage first = Received();
  ASSERT_TRUE(first.hasSnapshot);
  ASSERT_EQ(first.serverCommands.size(), 1u);
  EXPECT_EQ(first.serverCommands[0].second, "print \"hello\"");
  ASSERT_EQ(first.snapshot.entities.size(), 1u);
  EXPECT_EQ(first.snapshot.entities[0].number, 100);

  // A real client stores each command it receives and sends. The test fills slot 1 of both rings
  // by hand, as the keys of the payloads are made from these texts on both sides.
  Orv_strncpyz(peer().serverCommands[1], first.serverCommands[0].second.c_str(), 1024);
  Orv_strncpyz(peer().clientCommands[1], "say hi", 1024);
  Bytes packet = ClientMessage(kServerId, peer().chan.inSequence, 1)
                     .Command(1, "say hi")
                     .Moves(c, {800, 810})
                     .PacketOf(peer());
  // The buffer has room for a whole message beyond the packet, but size is set back to the
  // packet's length, so the padding doesn't count as data. This message takes the full way in,
  // from the sender's address through the channel to the parser.
  Bytes area(packet);
  area.resize(packet.size() + MAX_MSGLEN);
  msg_t msg;
  MSG_Attach(&msg, area.data(), int(area.size()));
  msg.size = int(packet.size());
  SV_PacketEvent(&c.netchan.remoteAddress, &msg);
  EXPECT_EQ(Texts(GE_CLIENT_COMMAND), Strings{"say hi"});
  EXPECT_EQ(Texts(GE_CLIENT_THINK), (Strings{"800", "810"}));
  EXPECT_EQ(c.reliableAcknowledge, 1);

  // One changed field gives the delta something to carry. The packet above acknowledged snapshot 1
  // and server command 1, so the next message is built on the former and no longer repeats the
  // latter.
  Ent(100).s.frame = 9;
  Snapshot(kSlot);
  DecodedMessage second = Received();
  EXPECT_EQ(second.lastClientCommand, 1);
  EXPECT_TRUE(second.serverCommands.empty());
  EXPECT_EQ(second.snapshot.deltaNum, 1);
  ASSERT_EQ(second.snapshot.entities.size(), 1u);
  EXPECT_EQ(second.snapshot.entities[0].frame, 9);
}

// The pure check against the test's own paks holding the two modules.
class PureCheckTest : public ClientMessageTest {
 protected:
  void SetUp() override {
    ClientMessageTest::SetUp();
    xorm_test::ZipLayout modules, content;
    modules.entries.push_back({"vm/cgame.ovm", "cgame image", 0});
    modules.entries.push_back({"vm/ui.ovm", "ui image", 0});
    content.entries.push_back({"maps/x.bsp", "map", 0});
    xorm_test::WriteBinaryFile(base() + "/" + kGameDir + "/modules.pk3", BuildZip(modules));
    xorm_test::WriteBinaryFile(base() + "/" + kGameDir + "/content.pk3", BuildZip(content));
    // The paks are written after the base class has started the file system, which has to search
    // again before they can be found.
    FS_Reinitialize(0);
    ASSERT_TRUE(FS_LocateInPaks("vm/cgame.ovm", &cgame_, nullptr));
    ASSERT_TRUE(FS_LocateInPaks("vm/ui.ovm", &ui_, nullptr));
    ASSERT_TRUE(FS_LocateInPaks("maps/x.bsp", &pak_, nullptr));
    // The pure setting comes last, once the paks are found. The client is put back to primed
    // because only the first move after a good answer may bring it into the game.
    Cvar_SetString("sv_pure", "1");
    client().state = CS_PRIMED;
    SV_SendCommandText(&client(), "print \"pending\"");
  }
  void TearDown() override {
    Cvar_SetString("sv_pure", "0");
    ClientMessageTest::TearDown();
  }

  // "cp" with the server id, the two module checksums, "@", paks, answer.
  std::string Cp(const std::vector<int> &paks, int answerDelta = 0, const char *at = "@") {
    // The answer is the feed, the number of paks and every pak checksum combined by exclusive or.
    // For one pak p it is 0x1357 ^ 1 ^ p, that is 0x1356 ^ p. An answerDelta of 1 flips the lowest
    // bit and leaves the rest of the command correct.
    int answer = kFeed ^ int(paks.size()) ^ answerDelta;
    std::string text = "cp " + std::to_string(kServerId) + " " + std::to_string(cgame_) + " " +
                       std::to_string(ui_) + " " + at;
    for (int p : paks) {
      text += " " + std::to_string(p);
      answer ^= p;
    }
    return text + " " + std::to_string(answer);
  }
  int pak() const { return pak_; }
  int cgame() const { return cgame_; }

 private:
  int cgame_ = 0, ui_ = 0, pak_ = 0;
};

TEST_F(PureCheckTest, CorrectAnswerAuthenticatesAndMovesActivate) {
  ClientMessage(kServerId, 1, 0).Command(1, Cp({pak()}).c_str()).SendTo(client());
  EXPECT_EQ(client().gotCP, 1);
  EXPECT_EQ(client().pureAuthentic, 1);
  ClientMessage(kServerId, 2, 0).Moves(client(), {400}).SendTo(client());
  EXPECT_EQ(client().state, CS_ACTIVE);
  // A "vdr" takes the result back: both flags return to 0, and the client has to send a new "cp"
  // to be accepted.
  ClientMessage(kServerId, 3, 0).Command(2, "vdr").SendTo(client());
  EXPECT_EQ(client().gotCP, 0);
  EXPECT_EQ(client().pureAuthentic, 0);
}

TEST_F(PureCheckTest, EveryWrongAnswerSendsThePendingCommandsAndDrops) {
  struct Case {
    const char *what;
    std::string text;
  };
  const std::string id = std::to_string(kServerId), cg = std::to_string(cgame());
  // Each case breaks one rule only. The repeated and the unknown checksum come with a matching
  // answer, so the sum alone wouldn't catch them. The command word counts as an argument: the
  // short line has five, and "@" belongs at index 4, counted from 0.
  const Case cases[] = {
      {"a repeated checksum", Cp({pak(), pak()})},
      {"a checksum not loaded", Cp({pak() ^ 0x10})},
      {"a wrong answer", Cp({pak()}, 1)},
      {"fewer than 6 arguments", "cp " + id + " " + cg + " 1 @"},
      {"no '@' in argument 4", Cp({pak()}, 0, "x")},
      {"an empty server id", "cp \"\" 1 2 @ 3 4"},
  };
  int sequence = 0;
  for (const Case &c : cases) {
    client().state = CS_PRIMED;
    // Set to 1 beforehand, so that the 0 expected below shows that the failed check cleared it and
    // not that it was never set.
    client().pureAuthentic = 1;
    client().reliableAcknowledge = 0;
    client().reliableSequence = 1;  // only "pending": the last drop's commands are gone
    xorm_test::TakeLoopback(NS_CLIENT);
    // The sequence rises over all cases, as the slot keeps its last command number from one round
    // to the next.
    ClientMessage(kServerId, 1, 0).Command(++sequence, c.text.c_str()).SendTo(client());
    EXPECT_EQ(client().gotCP, 1) << c.what;
    EXPECT_EQ(client().pureAuthentic, 0) << c.what;
    xorm_test::DecodedMessage got = Received();
    ASSERT_FALSE(got.serverCommands.empty()) << c.what;
    EXPECT_EQ(got.serverCommands.back().second, "print \"pending\"") << c.what;
    EXPECT_EQ(got.snapshot.flags & 2, 2) << c.what << ": the zombie form";
    // Moves of a client that failed never run.
    ClientMessage(kServerId, 2, 0).Moves(client(), {500 + sequence}).SendTo(client());
    EXPECT_TRUE(Texts(GE_CLIENT_THINK).empty()) << c.what;
  }
}

TEST_F(PureCheckTest, WithoutCpTheGamestateKeepsComingAndTheClientStaysPrimed) {
  Cvar_SetString("developer", "1");
  Printed();
  // Moves alone don't bring a primed client into a pure game before its "cp" has come. They are
  // answered with the gamestate, under the same limit of four a second as a lost one.
  for (int i = 0; i < 10; ++i)
    ClientMessage(kServerId, 1, 0).Moves(client(), {600 + i}).SendTo(client());
  EXPECT_EQ(Count(Printed(), "tester: didn't get cp command, resending gamestate\n"), 4);
  EXPECT_EQ(client().state, CS_PRIMED);
  EXPECT_TRUE(entries.empty());

  std::string outdated = Cp({pak()});
  // The id starts at index 3, right behind "cp ", and 4999 takes the place of 5000. The message
  // header keeps the current id, so it is the command's own id that makes it outdated.
  outdated.replace(3, std::to_string(kServerId).size(), std::to_string(kServerId - 1));
  ClientMessage(kServerId, 1, 0).Command(1, outdated.c_str()).SendTo(client());
  EXPECT_EQ(client().gotCP, 0);
  EXPECT_NE(Printed().find("ignoring outdated cp command from client tester\n"), std::string::npos);
}

// Seeded damage to good client messages: whatever a message holds, nothing
// is read outside its area (an exact heap block), the acknowledgements stay
// inside the ring and the moves' delta base is the acknowledged message.
TEST_F(PureCheckTest, DamagedMessagesStayInsideTheirAreaAndTheRing) {
  std::vector<int> times;
  // 32 is the highest number of moves a packet may hold, so damage to the count byte can easily
  // push it over the limit.
  for (int i = 0; i < 32; ++i) times.push_back(700 + i);
  // Set before the messages are built: they acknowledge 65, 66, 70 and 69, all inside the ring of
  // a server that has sent 70 commands.
  client().reliableSequence = 70;
  std::vector<std::string> good = {
      ClientMessage(kServerId, 3, 65).Command(1, Cp({pak()}).c_str()).Moves(client(), {700}).Data(),
      ClientMessage(kServerId, 4, 66)
          .Command(1, "userinfo \\name\\m")
          .Command(2, "say \"%s\"")
          .Moves(client(), times)
          .Data(),
      ClientMessage(kServerId, 5, 70).Command(1, "vdr").Moves(client(), times, false).Op(5).Data(),
      ClientMessage(kRestartedId, 6, 69).Command(1, "disconnect").Data(),
  };
  // The fixed seed makes every run the same, so the round number in a failure is enough to find
  // the message again.
  std::mt19937 rng(27);
  for (int round = 0; round < 3000; ++round) {
    serverClient_t &c = client();
    // A damaged message may drop the client, send it commands or bring it into the game, so each
    // round puts the state back. Every third round starts primed, to reach the entering and resend
    // paths too.
    c.state = round % 3 ? CS_ACTIVE : CS_PRIMED;
    c.lastClientCommand = 0;
    c.reliableSequence = 70;
    c.reliableAcknowledge = 60;
    c.lastUsercmd = {};
    c.deltaMessage = -1;
    c.pureAuthentic = c.gotCP = 1;
    std::string bytes = xorm_test::MutateBytes(
        good[rng() % good.size()], rng, {0, 1, 0xffffffffu, 0x7fffffffu, 0x80000000u, 33}, 4);
    // The vector holds exactly the damaged bytes, without spare room, so a read past the end
    // leaves the heap block and a memory checker can report it.
    std::vector<byte> area(bytes.begin(), bytes.end());
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(area.size());
    // Three milliseconds a round make nine seconds in all, so the flood and resend limits run out
    // again and again and the code behind them is still reached in later rounds.
    AdvanceClock(3);
    SV_HandleClientMessage(&c, &msg);
    // The limits are taken from the sequence after the call, since handling the message may itself
    // have queued commands. With 70 unchanged, the acknowledgement must lie between 6 and 70.
    ASSERT_GE(c.reliableAcknowledge, c.reliableSequence - MAX_RELIABLE_COMMANDS) << round;
    ASSERT_LE(c.reliableAcknowledge, c.reliableSequence) << round;
    ASSERT_TRUE(c.deltaMessage == -1 || c.deltaMessage == c.messageAcknowledge) << round;
    // The server's replies and its printed text are thrown away as the rounds go on, so that they
    // don't pile up over 3000 messages.
    xorm_test::TakeLoopback(NS_CLIENT);
    if (round % 100 == 0) Printed();
  }
}

}  // namespace
}  // namespace sv_test
