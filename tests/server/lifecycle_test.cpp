// A connected client's life: user-info rules, the gamestate (read back with
// the test's own reader and compared with a message built from its layout),
// entering the game, drops and the module's drop call.
#include <climits>

#include "connect_fixture.h"
#include "support/gamestate_reader.h"

namespace sv_test {
namespace {

class LifecycleTest : public ConnectTest {
 protected:
  // The loopback client (slot 0 on an empty server), named "Me".
  serverClient_t &ConnectLoopback() {
    Connect(Loopback(), "\\challenge\\77\\protocol\\71\\qport\\9\\name\\Me");
    LoopbackPackets();  // the connectResponse
    Printed();
    int slot = SlotOf(Loopback());
    EXPECT_GE(slot, 0);
    return svs.clients[slot < 0 ? 0 : slot];
  }
  // A human in the game at slot under an address no socket reaches.
  serverClient_t &Player(int slot, const char *name, clientState_t state = CS_ACTIVE) {
    serverClient_t &client = svs.clients[slot];
    client.state = state;
    client.netchan.remoteAddress.type = ADDR_IP4;
    client.netchan.remoteAddress.ip[0] = 192;
    client.netchan.remoteAddress.ip[3] = byte(slot);
    SV_SetUserinfo(slot, (std::string("\\name\\") + name).c_str());
    return client;
  }
  static std::vector<std::string> Queued(const serverClient_t &client) {
    std::vector<std::string> out;
    for (int s = client.reliableAcknowledge + 1; s <= client.reliableSequence; ++s)
      out.emplace_back(client.reliableCommands[s % MAX_RELIABLE_COMMANDS]);
    return out;
  }
  // The loopback client's next message: the fragments still unsent go out,
  // and a client channel reads the packets until one completes.
  struct Received {
    std::string packet;  // the last packet
    std::vector<byte> area;
    msg_t msg;
  };
  static bool ReceiveMessage(serverClient_t &client, Received *out) {
    while (client.netchan.unsentPending) Netchan_TransmitNextFragment(&client.netchan);
    netchannel_t chan;
    netaddress_t server = Loopback();
    Netchan_Open(NS_CLIENT, &chan, &server, client.netchan.qport, client.challenge, 0);
    for (const std::string &packet : LoopbackPackets()) {
      out->packet = packet;
      out->area.assign(packet.begin(), packet.end());
      out->area.resize(MAX_MSGLEN + MSG_RECEIVE_SPARE);
      MSG_Attach(&out->msg, out->area.data(), MAX_MSGLEN);
      out->msg.size = int(packet.size());
      if (!Netchan_ProcessPacket(&chan, &out->msg)) continue;
      MSG_SetBitStreamMode(&out->msg);
      return true;
    }
    return false;
  }
};

TEST_F(LifecycleTest, GamestateCarriesCommandsConfigstringsBaselinesAndTheSlot) {
  serverClient_t &client = ConnectLoopback();
  client.lastClientCommand = 17;
  client.state = CS_PRIMED;  // commands are queued only from here on
  SV_QueueReliableCommand(&client, "first");
  SV_QueueReliableCommand(&client, "second");
  client.state = CS_CONNECTED;
  SV_SetConfigstring(100, "hello");
  SV_SetConfigstring(1023, std::string(5000, 'q').c_str());
  entityState_t &baseline = sv.svEntities[70].baseline;
  baseline.number = 70;
  baseline.modelindex = 5;
  baseline.origin[0] = 12.5f;
  sv.baselineUsed[70] = 1;
  sv.svEntities[900].baseline.number = 900;  // a forced baseline with no field set
  sv.baselineUsed[900] = 1;
  sv.checksumFeed = 0x12345678;
  int sequence = client.netchan.outSequence;
  svs.snapshotSendTime = 4321;

  SV_SendClientGameState(&client);
  EXPECT_EQ(client.state, CS_PRIMED);
  EXPECT_EQ(client.gamestateMessageNum, sequence);
  EXPECT_EQ(client.gameEntity, SV_GentityForNumber(0));
  EXPECT_EQ(client.reliableSent, 2);
  Received in;
  ASSERT_TRUE(ReceiveMessage(client, &in));
  int payload = in.msg.size - in.msg.bitPos / 8;
  xorm_test::Gamestate g = xorm_test::ReadGamestate(&in.msg);
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.lastClientCommand, 17);
  EXPECT_EQ(g.commands, (std::vector<std::pair<int, std::string>>{{1, "first"}, {2, "second"}}));
  EXPECT_EQ(g.reliableSequence, 2);
  std::map<int, std::string> expected;
  for (int i = 0; i < MAX_CONFIGSTRINGS; ++i)
    if (sv.configstrings[i][0]) expected[i] = sv.configstrings[i];
  EXPECT_EQ(g.configstrings, expected);
  for (int index : {0, 1, 100, 1023}) EXPECT_EQ(expected.count(index), 1u) << index;
  ASSERT_EQ(g.baselines.size(), 2u);
  EXPECT_EQ(memcmp(&g.baselines[70], &baseline, sizeof(baseline)), 0);
  EXPECT_EQ(g.baselines[900].number, 900);
  EXPECT_EQ(g.clientNum, 0);
  EXPECT_EQ(g.checksumFeed, 0x12345678);
  const clientFrame_t &frame = client.frames[sequence % PACKET_BACKUP];
  EXPECT_EQ(frame.messageSent, 4321);
  EXPECT_EQ(frame.messageAcked, 0);
  // The frame records the gamestate's own size; the end op adds at most a byte.
  EXPECT_GE(payload, frame.messageSize);
  EXPECT_LE(payload, frame.messageSize + 1);
}

// The layout written out op by op: two configstrings, one baseline, the
// slot and the checksum feed, and the channel's end op.
TEST_F(LifecycleTest, GamestateBytesFollowTheLayout) {
  serverClient_t &client = ConnectLoopback();
  client.lastClientCommand = 3;
  SV_ClearConfigstrings();
  SV_SetConfigstring(0, "\\sv_hostname\\x");
  SV_SetConfigstring(2, "two");
  memset(sv.baselineUsed, 0, sizeof(sv.baselineUsed));
  sv.svEntities[65].baseline.number = 65;
  sv.svEntities[65].baseline.modelindex = 3;
  sv.baselineUsed[65] = 1;
  sv.checksumFeed = -2;
  SV_SendClientGameState(&client);
  Received in;
  ASSERT_TRUE(ReceiveMessage(client, &in));

  std::vector<byte> area(MAX_MSGLEN);
  msg_t want;
  MSG_Attach(&want, area.data(), MAX_MSGLEN);
  MSG_PutInt32(&want, 3);  // lastClientCommand; no pending command
  MSG_PutUint8(&want, 2);  // gamestate op
  MSG_PutInt32(&want, 0);  // reliableSequence
  MSG_PutUint8(&want, 3);
  MSG_PutInt16(&want, 0);
  MSG_WriteBigString(&want, "\\sv_hostname\\x");
  MSG_PutUint8(&want, 3);
  MSG_PutInt16(&want, 2);
  MSG_WriteBigString(&want, "two");
  MSG_PutUint8(&want, 4);
  // The baseline against nothing: number, not removed, changed, the count of
  // fields up to modelindex, each field's changed bit, and for the changed one
  // its non-zero mark and value.
  int modelindex = -1;
  for (int i = 0; i < ENTITY_FIELD_COUNT; ++i)
    if (!strcmp(entityStateFields[i].name, "modelindex")) modelindex = i;
  ASSERT_GE(modelindex, 0);
  MSG_WriteBits(&want, 65, 10);
  MSG_WriteBits(&want, 0, 1);
  MSG_WriteBits(&want, 1, 1);
  MSG_WriteBits(&want, modelindex + 1, 8);
  for (int i = 0; i < modelindex; ++i) MSG_WriteBits(&want, 0, 1);
  MSG_WriteBits(&want, 1, 1);  // changed
  MSG_WriteBits(&want, 1, 1);  // not zero
  MSG_WriteBits(&want, 3, entityStateFields[modelindex].bits);
  MSG_PutUint8(&want, 8);
  MSG_PutInt32(&want, 0);   // the slot
  MSG_PutInt32(&want, -2);  // checksumFeed
  MSG_PutUint8(&want, 8);   // the channel's end op
  std::string bytes((const char *)want.data, size_t(want.size));
  ASSERT_GE(in.packet.size(), bytes.size());
  EXPECT_EQ(in.packet.substr(in.packet.size() - bytes.size()), bytes);
  EXPECT_EQ(in.packet.size() - bytes.size(), size_t(in.msg.bitPos / 8)) << "only the header before";
}

TEST_F(LifecycleTest, AnOversizedGamestateDropsTheClient) {
  for (int i = 2; i < 22; ++i) SV_SetConfigstring(i, std::string(1000, 'c').c_str());
  OpenServerSocket();
  UdpPeer &peer = OpenPeer(2);
  Join(peer, 5);
  serverClient_t &remote = svs.clients[SlotOf(peer.address)];
  serverClient_t &watcher = Player(3, "Watcher");
  SV_SendClientGameState(&remote);
  EXPECT_EQ(Answer(peer), "print\n^1SERVER ERROR: gamestate overflow\n");
  EXPECT_EQ(remote.state, CS_ZOMBIE);
  EXPECT_EQ(Queued(watcher), std::vector<std::string>{"print \"Ann^7 gamestate overflow\n\""});

  // For the loopback client it is an error of the whole server.
  serverClient_t &local = ConnectLoopback();
  EXPECT_EQ(xorm_test::DropMessage([&] { SV_SendClientGameState(&local); }), "gamestate overflow");
}

TEST_F(LifecycleTest, RatesSnapshotsAndHandicapFromTheUserinfo) {
  serverClient_t &client = Player(1, "R", CS_CONNECTED);
  auto apply = [&](const std::string &info) {
    Orv_strncpyz(client.userinfo, info.c_str(), sizeof(client.userinfo));
    SV_ApplyUserinfo(&client, 1, 0);
  };
  struct RateCase {
    const char *info, *minRate, *maxRate;
    int onLan;
    const char *dedicated;
    int rate;
  };
  const RateCase rates[] = {
      {"", "0", "0", 0, "0", 10000},
      {"\\rate\\500", "1000", "0", 0, "0", 1000},
      {"\\rate\\30000", "0", "25000", 0, "0", 25000},
      {"\\rate\\30000", "0", "0", 0, "0", 30000},
      {"\\rate\\99999999999", "0", "0", 0, "0", INT_MAX},
      {"\\rate\\30000", "0", "0", 1, "0", 0},
      {"\\rate\\30000", "0", "0", 1, "2", 30000},  // a public server keeps LAN rates
  };
  for (const RateCase &c : rates) {
    Cvar_SetString("sv_minRate", c.minRate);
    Cvar_SetString("sv_maxRate", c.maxRate);
    Cvar_SetString("dedicated", c.dedicated);
    client.netchan.onLan = c.onLan;
    apply(c.info);
    EXPECT_EQ(client.rate, c.rate) << c.info << " " << c.minRate << " " << c.maxRate;
  }
  Cvar_SetString("dedicated", "0");

  struct SnapsCase {
    const char *info;
    int msec;
  };
  const SnapsCase snaps[] = {{"", 8},
                             {"\\snaps\\0", 1000},
                             {"\\snaps\\-3", 1000},
                             {"\\snaps\\20", 50},
                             {"\\snaps\\500", 8},
                             {"\\snaps\\99999999999", 8}};
  for (const SnapsCase &c : snaps) {
    client.lastSnapshotTime = 0;
    int before = client.snapshotMsec;
    apply(c.info);
    EXPECT_EQ(client.snapshotMsec, c.msec) << c.info;
    // A changed interval sends a snapshot at once.
    EXPECT_EQ(client.lastSnapshotTime, before == c.msec ? 0 : svs.time - 9999) << c.info;
  }

  struct HandicapCase {
    const char *value, *result;
  };
  const HandicapCase handicaps[] = {
      {"0", "100"},   {"101", "100"}, {"00050", "100"},        {"50", "50"},
      {"100", "100"}, {"1", "1"},     {"-99999999999", "100"}, {"99999999999", "100"}};
  for (const HandicapCase &c : handicaps) {
    apply(std::string("\\handicap\\") + c.value);
    EXPECT_STREQ(Info_ValueForKey(client.userinfo, "handicap"), c.result) << c.value;
  }
  apply("\\name\\NoHandicap");
  EXPECT_EQ(std::string(client.userinfo).find("handicap"), std::string::npos);
  EXPECT_STREQ(client.name, "NoHandicap");
  EXPECT_STREQ(Info_ValueForKey(client.userinfo, "ip"), "192.0.0.1");

  // A user info without room for the "ip" key drops the client.
  apply("\\name\\Full\\pad\\" + std::string(1000, 'p'));
  EXPECT_EQ(client.state, CS_ZOMBIE);
  client.state = CS_CONNECTED;

  // A bot takes the server's pace and nothing else changes.
  serverClient_t &bot = Player(2, "B");
  bot.netchan.remoteAddress.type = ADDR_BOT;
  Orv_strncpyz(bot.userinfo, "\\rate\\5\\handicap\\0", sizeof(bot.userinfo));
  SV_ApplyUserinfo(&bot, 1, 1);
  EXPECT_EQ(bot.rate, 0);
  EXPECT_EQ(bot.snapshotMsec, 8);
  EXPECT_STREQ(bot.userinfo, "\\rate\\5\\handicap\\0");
}

TEST_F(LifecycleTest, EnteringTheGame) {
  serverClient_t &client = Player(1, "E", CS_PRIMED);
  client.csUpdated[100] = 1;
  SV_SetConfigstring(100, "now");
  usercmd_t cmd{};
  cmd.serverTime = 555;
  cmd.buttons = 3;
  Printed();
  SV_ClientEnterGame(&client, &cmd);
  EXPECT_EQ(client.state, CS_ACTIVE);
  EXPECT_EQ(Queued(client), std::vector<std::string>{"cs 100 \"now\""});
  EXPECT_EQ(client.gameEntity, SV_GentityForNumber(1));
  EXPECT_EQ(client.gameEntity->s.number, 1);
  EXPECT_EQ(client.deltaMessage, -1);
  EXPECT_EQ(client.lastSnapshotTime, svs.time - 9999);
  EXPECT_EQ(client.lastUsercmd.serverTime, 555);
  EXPECT_EQ(Printed(), "tg: begin 1 0 0\n");
  client.state = CS_PRIMED;
  SV_ClientEnterGame(&client, nullptr);
  EXPECT_EQ(client.lastUsercmd.serverTime, 0);
}

TEST_F(LifecycleTest, DropsTellEverybodyAndLeaveAZombieOrAFreeBotSlot) {
  serverClient_t &leaving = Player(1, "Bob");
  serverClient_t &watcher = Player(2, "Watcher");
  serverClient_t &newcomer = Player(3, "New", CS_CONNECTED);
  leaving.downloadBlocks[0] = (byte *)Z_TagMalloc(MAX_DOWNLOAD_BLOCK, TAG_BOTLIB);
  Orv_strncpyz(leaving.downloadName, "maps/a.pk3", sizeof(leaving.downloadName));
  svs.nextHeartbeatTime = 0;
  Printed();
  SV_DisconnectClient(&leaving, "was kicked");
  EXPECT_EQ(Printed(), "tg: disconnect 1 0 0\n");
  EXPECT_EQ(Queued(watcher), std::vector<std::string>{"print \"Bob^7 was kicked\n\""});
  EXPECT_EQ(Queued(leaving), (std::vector<std::string>{"print \"Bob^7 was kicked\n\"",
                                                       "disconnect \"was kicked\""}));
  EXPECT_TRUE(Queued(newcomer).empty());  // only primed and active clients hear
  EXPECT_EQ(leaving.state, CS_ZOMBIE);
  EXPECT_STREQ(leaving.userinfo, "");
  EXPECT_STREQ(leaving.name, "");
  EXPECT_STREQ(leaving.downloadName, "");
  EXPECT_EQ(Z_FreeTags(TAG_BOTLIB), 0);
  EXPECT_EQ(leaving.freedTime, svs.time);
  EXPECT_EQ(svs.nextHeartbeatTime, 0);  // others remain

  // Dropping a zombie (or a free slot) changes nothing and calls nothing.
  serverClient_t before = leaving;
  SV_DisconnectClient(&leaving, "again");
  SV_DisconnectClient(&svs.clients[0], "nobody");
  EXPECT_EQ(Printed(), "");
  EXPECT_EQ(memcmp(&before, &leaving, sizeof(before)), 0);
  EXPECT_EQ(svs.clients[0].state, CS_FREE);
  EXPECT_EQ(Queued(watcher).size(), 1u);

  // A bot's slot is free at once; the last one leaving makes a heartbeat due.
  watcher.netchan.remoteAddress.type = ADDR_BOT;
  newcomer.state = CS_FREE;
  SV_DisconnectClient(&watcher, "left");
  EXPECT_EQ(watcher.state, CS_FREE);
  EXPECT_EQ(svs.nextHeartbeatTime, svs.time);
}

TEST_F(LifecycleTest, The65thUnacknowledgedCommandDropsTheClient) {
  serverClient_t &client = Player(1, "Slow");
  serverClient_t &watcher = Player(2, "Watcher");
  for (int i = 1; i <= 64; ++i) SV_QueueReliableCommand(&client, "x");
  EXPECT_EQ(client.state, CS_ACTIVE);
  Printed();
  SV_QueueReliableCommand(&client, "one too many");
  EXPECT_EQ(client.state, CS_ZOMBIE);
  EXPECT_EQ(Queued(watcher),
            std::vector<std::string>{"print \"Slow^7 Server command overflow\n\""});
  std::string printed = Printed();
  EXPECT_EQ(printed.find("===== pending"), printed.rfind("===== pending")) << "listed once";
  EXPECT_EQ(client.reliableSequence - client.reliableAcknowledge, 64);
}

TEST_F(LifecycleTest, TheModulesDropCallTakesClientNumbersInRange) {
  serverClient_t &client = Player(1, "Gone");
  serverClient_t &watcher = Player(2, "Watcher");
  const char *reason = "bye";
  for (intptr_t number : {-1, 4, 1000}) {
    intptr_t args[16] = {G_DROP_CLIENT, number, intptr_t(reason)};
    SV_GameSyscallDispatch(args);
  }
  EXPECT_EQ(client.state, CS_ACTIVE);
  intptr_t args[16] = {G_DROP_CLIENT, 1, intptr_t(reason)};
  EXPECT_EQ(SV_GameSyscallDispatch(args), 0);
  EXPECT_EQ(client.state, CS_ZOMBIE);
  EXPECT_EQ(Queued(watcher), std::vector<std::string>{"print \"Gone^7 bye\n\""});
  // Without a reason the drop is silent.
  intptr_t silent[16] = {G_DROP_CLIENT, 2, 0};
  SV_GameSyscallDispatch(silent);
  EXPECT_EQ(watcher.state, CS_ZOMBIE);
  EXPECT_EQ(Queued(watcher).size(), 1u);
}

}  // namespace
}  // namespace sv_test
