// Packet pacing and the client packet's contents, taken from the loopback
// channel and decoded as the server decodes them.
#include <string>
#include <vector>

#include "support/client_fixture.h"

using namespace xorm_test;

namespace {

// One client packet as Take reads it. Each reliable entry is a sequence number with its text; op
// is 2 for commands sent with a delta request, 3 without, and stays 0 if the packet holds no
// command block. The commands are complete records in the order sent, with their deltas already
// applied.
struct decodedPacket_t {
  int serverId, messageAck, commandAck;
  std::vector<std::pair<int, std::string>> reliable;
  int op = 0;
  std::vector<usercmd_t> cmds;
};

class ClientPackets : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    StartClient();
    Connect(CLS_ACTIVE);
    netaddress_t loop = {};
    loop.type = ADDR_LOOPBACK;
    // Both ends are opened with the same address and values, so that server_ can read what
    // clc.netchan sends. The drain afterwards removes packets queued while connecting, which the
    // first Take would otherwise return.
    Netchan_Open(NS_CLIENT, &clc.netchan, &loop, 0, 0, 0);
    Netchan_Open(NS_SERVER, &server_, &loop, 0, 0, 0);
    Drain();
    Printed();
  }
  void TearDown() override {
    // The loopback queue outlives the test, so packets left in it could reach the next one.
    Drain();
    frameEventTime = 0;
    ClientFixture::TearDown();
  }

  // One client frame at a real time (and the same event time).
  static void Frame(int time) {
    cls.realtime = time;
    frameEventTime = time;
    CL_SendUserCmds();
  }
  static void Drain() {
    byte area[MAX_MSGLEN];
    msg_t msg;
    netaddress_t from;
    MSG_Attach(&msg, area, sizeof(area));
    while (NET_GetLoopbackPacket(NS_SERVER, &from, &msg)) MSG_Attach(&msg, area, sizeof(area));
  }
  // Rebuilds the key of the command deltas from the client's present state: the checksum feed, the
  // last server message number and a hash of the last server command. A test must therefore leave
  // these alone between writing a packet and taking it.
  int Key() const {
    return clc.checksumFeed ^ clc.serverMessageSequence ^
           MSG_StringHashKey(
               clc.serverCommands[clc.serverCommandSequence & (MAX_RELIABLE_COMMANDS - 1)], 32);
  }
  // The next packet the server side receives, decoded.
  bool Take(decodedPacket_t *p) {
    byte area[MAX_MSGLEN];
    msg_t msg;
    netaddress_t from;
    MSG_Attach(&msg, area, sizeof(area));
    // An empty queue and a packet refused by the channel both give false, so Packets stops
    // counting at either.
    if (!NET_GetLoopbackPacket(NS_SERVER, &from, &msg)) return false;
    if (!Netchan_ProcessPacket(&server_, &msg)) return false;
    // Bit reads go on from bitPos, which counts bits: a header of 4 bytes would put it at 32.
    msg.bitPos = msg.readPos * 8;  // the header was read byte-wise
    MSG_SetBitStreamMode(&msg);
    p->serverId = MSG_GetInt32(&msg);
    p->messageAck = MSG_GetInt32(&msg);
    p->commandAck = MSG_GetInt32(&msg);
    // Reliable commands may repeat, and a command block may follow them. Any other op ends the
    // loop: 5 as it should, another value with a failed expectation but still a result of true.
    for (;;) {
      int op = MSG_GetUint8(&msg);
      if (op == 4) {
        int sequence = MSG_GetInt32(&msg);
        p->reliable.emplace_back(sequence, MSG_GetString(&msg));
      } else if (op == 2 || op == 3) {
        p->op = op;
        int count = MSG_GetUint8(&msg);
        // The first command is a delta from all zeros and each later one from the command before
        // it, so one misread command spoils those after it.
        usercmd_t from = {};
        for (int i = 0; i < count; i++) {
          usercmd_t to;
          MSG_ReadKeyedUsercmdDelta(&msg, Key(), &from, &to);
          p->cmds.push_back(to);
          from = to;
        }
      } else {
        EXPECT_EQ(op, 5);  // the end of the message
        return true;
      }
    }
  }
  int Packets() {
    int n = 0;
    decodedPacket_t p;
    while (Take(&p)) n++;
    return n;
  }

  // The server's end of the channel; its sequence moves on with the packets it accepts, so they
  // have to be taken in the order sent.
  netchannel_t server_;
};

TEST_F(ClientPackets, PacketsCarryReliableAndUserCommands) {
  cl.serverId = 77;
  clc.serverMessageSequence = 12;
  clc.serverCommandSequence = 3;
  clc.checksumFeed = 0x1234567;
  // Slot 3 matches serverCommandSequence, so this text enters the key on both sides.
  Orv_strncpyz(clc.serverCommands[3], "cp \"hello\"", MAX_STRING_CHARS);
  cl.snap.valid = 1;
  cl.snap.messageNum = 12;
  // Nothing older is left unacknowledged, so the packet carries just the two commands queued next.
  clc.reliableAcknowledge = clc.reliableSequence;
  CL_QueueReliable("say one", 0);
  CL_QueueReliable("say two", 0);
  std::vector<usercmd_t> built;
  for (int i = 0; i < 3; i++) {
    cl.serverTime = 5000 + i * 8;
    cl.viewangles[1] = 10.0f * i;
    cl.cgameUserCmdValue = 0x300 + i;
    // The arguments are a key and its event time. The press at 3008 and the release at 3016 match
    // the frame times of the second and third command.
    Cmd_ExecuteLine(i == 1 ? "+attack 178 3008" : "-attack 178 3016");
    frameEventTime = 3000 + i * 8;
    CL_CreateNewUserCmd();
    built.push_back(cl.cmds[cl.cmdNumber & (CMD_BACKUP - 1)]);
  }
  cls.realtime = 3016;
  CL_WriteUserCmdPacket();

  decodedPacket_t p;
  ASSERT_TRUE(Take(&p));
  EXPECT_EQ(p.serverId, 77);
  EXPECT_EQ(p.messageAck, 12);
  EXPECT_EQ(p.commandAck, 3);
  ASSERT_EQ(p.reliable.size(), 2u);
  EXPECT_EQ(p.reliable[0], std::make_pair(clc.reliableSequence - 1, std::string("say one")));
  EXPECT_EQ(p.reliable[1], std::make_pair(clc.reliableSequence, std::string("say two")));
  EXPECT_EQ(p.op, 2);
  // cl_packetdup 1 over an empty packet ring: every command since number 0
  // (the fixture's set-up built none before these three).
  ASSERT_EQ(p.cmds.size(), built.size());
  for (size_t i = 0; i < built.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(memcmp(&p.cmds[i], &built[i], sizeof(usercmd_t)), 0);
  }
  // outSequence already names the next packet, so the one just written is a slot back. Its record
  // holds the newest command and the last server time, 5000 + 2 * 8 = 5016.
  const outPacket_t &out = cl.outPackets[(clc.netchan.outSequence - 1) & (PACKET_BACKUP - 1)];
  EXPECT_EQ(out.cmdNumber, cl.cmdNumber);
  EXPECT_EQ(out.serverTime, 5016);
  EXPECT_EQ(out.realtime, 3016);
}

// A delta is requested only from a valid snapshot whose number equals the last server message, 12,
// with no recording waiting and cl_nodelta off. Each case after the first breaks one of these
// conditions.
TEST_F(ClientPackets, NoDeltaWhenTheSnapshotCannotServe) {
  struct {
    const char *name;
    int valid, messageNum, demowaiting;
    const char *nodelta;
    int op;
  } cases[] = {
      {"delta", 1, 12, 0, "0", 2},          {"invalid snapshot", 0, 12, 0, "0", 3},
      {"older snapshot", 1, 11, 0, "0", 3}, {"recording waits", 1, 12, 1, "0", 3},
      {"cl_nodelta", 1, 12, 0, "1", 3},
  };
  clc.serverMessageSequence = 12;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    cl.snap.valid = c.valid;
    cl.snap.messageNum = c.messageNum;
    clc.demowaiting = c.demowaiting;
    Cvar_SetString("cl_nodelta", c.nodelta);
    frameEventTime += 8;
    CL_CreateNewUserCmd();
    CL_WriteUserCmdPacket();
    decodedPacket_t p;
    ASSERT_TRUE(Take(&p));
    EXPECT_EQ(p.op, c.op);
    EXPECT_FALSE(p.cmds.empty());
  }
}

TEST_F(ClientPackets, AtMost32CommandsEvenWithDuplication) {
  // Without duplication a packet holds only the commands made since the last one, so the pending
  // count is exactly what meets the limit of 32.
  Cvar_SetString("cl_packetdup", "0");
  struct {
    int pending;
    const char *printed;
  } cases[] = {{32, ""}, {33, "MAX_PACKET_USERCMDS\n"}, {40, "MAX_PACKET_USERCMDS\n"}};
  for (const auto &c : cases) {
    for (int i = 0; i < c.pending; i++) {
      frameEventTime += 8;
      CL_CreateNewUserCmd();
    }
    CL_WriteUserCmdPacket();
    decodedPacket_t p;
    ASSERT_TRUE(Take(&p)) << c.pending;
    EXPECT_EQ(p.cmds.size(), 32u) << c.pending;
    EXPECT_EQ(Printed(), c.printed) << c.pending;
  }
  // Then each packet repeats the commands of the five before it: six
  // packets' worth of one command each.
  Cvar_SetString("cl_packetdup", "5");
  decodedPacket_t p;
  // These packets move the bursts above out of reach; the first of them still span a burst and
  // exceed the limit, so their output is discarded. The ninth packet then starts after the third:
  // 9 - 3 = 6 commands.
  for (int i = 0; i < 8; i++) {
    frameEventTime += 8;
    CL_CreateNewUserCmd();
    CL_WriteUserCmdPacket();
  }
  EXPECT_EQ(Packets(), 8);
  Printed();
  frameEventTime += 8;
  CL_CreateNewUserCmd();
  CL_WriteUserCmdPacket();
  p = {};
  ASSERT_TRUE(Take(&p));
  EXPECT_EQ(p.cmds.size(), 6u);
  EXPECT_EQ(Printed(), "");
}

TEST_F(ClientPackets, Pacing) {
  netaddress_t remote = {};
  remote.type = ADDR_BOT;  // sends nowhere; pacing alone is watched
  struct {
    const char *name;
    clState_t state;
    bool loopback, lan, download;
    const char *maxpackets;
    // Frames come step milliseconds apart, and a packet leaves on the first frame at or past the
    // interval. At 15 per second that is 1000 / 15 = 66 ms: steps of 11 send at 66 and 132, but
    // steps of 10 only at 70, since 140 lies beyond the twelfth frame.
    int step, frames, packets;
  } cases[] = {
      {"15 per second: every 66 ms", CLS_ACTIVE, false, false, false, "15", 11, 13, 2},
      {"125 per second: every 8 ms", CLS_ACTIVE, false, false, false, "125", 4, 10, 5},
      {"loopback: every frame", CLS_ACTIVE, true, false, false, "15", 11, 13, 13},
      {"forced on the LAN: every frame", CLS_ACTIVE, false, true, false, "15", 11, 13, 13},
      {"downloading: every 50 ms", CLS_CONNECTED, true, false, true, "125", 10, 12, 2},
      {"downloading at 15 per second", CLS_ACTIVE, false, false, true, "15", 10, 12, 1},
      {"connected: every second", CLS_CONNECTED, true, false, false, "125", 100, 21, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Connect(c.state);
    Netchan_Open(NS_CLIENT, &clc.netchan, &remote, 0, 0, 0);
    if (c.loopback) clc.netchan.remoteAddress.type = ADDR_LOOPBACK;
    clc.netchan.onLan = c.lan;
    Orv_strncpyz(clc.downloadTempName, c.download ? "x.tmp" : "", sizeof(clc.downloadTempName));
    Cvar_SetString("cl_maxpackets", c.maxpackets);
    // Wipes the send times of the previous case, so it must come before the slot of the last
    // packet is filled in below.
    memset(cl.outPackets, 0, sizeof(cl.outPackets));
    // A packet just went out at time 10000.
    clc.lastPacketSentTime = 10000;
    cl.outPackets[(clc.netchan.outSequence - 1) & (PACKET_BACKUP - 1)].realtime = 10000;
    int before = clg.packetsWritten;
    for (int i = 1; i <= c.frames; i++) Frame(10000 + i * c.step);
    EXPECT_EQ(clg.packetsWritten - before, c.packets);
    Drain();
  }
}

// Building a command and sending a packet are decided separately: a demo or cinematic builds
// without sending, a connected client sends without building.
TEST_F(ClientPackets, NothingWhilePausedOrBeforeConnected) {
  struct {
    const char *name;
    clState_t state;
    int paused, demo;
    bool command, packet;
  } cases[] = {
      {"challenging", CLS_CHALLENGING, 0, 0, false, false},
      {"paused local server", CLS_ACTIVE, 1, 0, false, false},
      {"demo playback", CLS_ACTIVE, 0, 1, true, false},
      {"cinematic", CLS_CINEMATIC, 0, 0, true, false},
      {"connected", CLS_CONNECTED, 0, 0, false, true},
      {"active", CLS_ACTIVE, 0, 0, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Connect(c.state);
    clc.netchan.remoteAddress.type = ADDR_LOOPBACK;
    clc.demoplaying = c.demo;
    const char *paused = c.paused ? "1" : "0";
    for (const char *name : {"sv_running", "sv_paused", "cl_paused"}) Cvar_SetString(name, paused);
    // Makes a packet long overdue at time 20000, so pacing cannot be what holds it back.
    clc.lastPacketSentTime = -9999;
    int commands = cl.cmdNumber, packets = clg.packetsWritten;
    Frame(20000);
    EXPECT_EQ(cl.cmdNumber - commands, c.command ? 1 : 0);
    EXPECT_EQ(clg.packetsWritten - packets, c.packet ? 1 : 0);
    Drain();
  }
  for (const char *name : {"sv_running", "sv_paused", "cl_paused"}) Cvar_SetString(name, "0");
}

}  // namespace
