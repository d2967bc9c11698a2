// A client connected to a server played by the test over the loopback
// channel, for recording live messages, and the helpers that play demo
// files back and log what the parser made of them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cl_parse_fixture.h"
#include "support/demo_writer.h"

namespace xorm_test {

class DemoFixture : public ParseFixture {
 protected:
  void SetUp() override {
    ParseFixture::SetUp();
    OpenChannels(0);
  }
  void TearDown() override {
    NET_ResetQueues();
    ParseFixture::TearDown();
  }

 public:
  void OpenChannels(int legacy) {
    netaddress_t loop = {};
    loop.type = ADDR_LOOPBACK;
    Netchan_Open(NS_CLIENT, &clc.netchan, &loop, 0, 0, legacy);
    Netchan_Open(NS_SERVER, &server_, &loop, 0, 0, legacy);
    clc.compat = legacy;
  }

  // Sends the message through the server's channel (coded for the legacy
  // protocol as such a server codes it) and hands what arrives to the
  // client's packet handler.
  void Serve(ServerMessage &message, int reliableAcknowledge = 0) {
    std::string bytes = message.Bytes();
    if (server_.legacyMode) {
      const char *key = clc.reliableCommands[reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)];
      Netchan_LegacyWalk((byte *)bytes.data(), (int)bytes.size(), 4, server_.outSequence, key);
    }
    Netchan_Transmit(&server_, (int)bytes.size(), bytes.data());
    while (server_.unsentPending) Netchan_TransmitNextFragment(&server_);
    static byte area[MAX_MSGLEN + MSG_RECEIVE_SPARE];
    msg_t msg;
    netaddress_t from;
    MSG_Attach(&msg, area, MAX_MSGLEN);
    while (NET_GetLoopbackPacket(NS_CLIENT, &from, &msg)) {
      CL_HandlePacket(&from, &msg);
      MSG_Attach(&msg, area, MAX_MSGLEN);
    }
  }

  // The game's content at frame i: entity 3 moves, 7 comes and goes,
  // 9 stays as its baseline.
  static SnapshotContent Frame(int i) {
    SnapshotContent s;
    s.serverTime = 2000 + 50 * i;
    s.ps.commandTime = s.serverTime;
    s.ps.origin[0] = 1.5f * i;
    s.ps.stats[0] = 100 - i;
    s.areaMask = {byte(i), 0xff};
    s.entities.push_back(Entity(3, 4.0f * i, 1));
    if (i % 3) s.entities.push_back(Entity(7, 0.25f * i, 2));
    s.entities.push_back(Entity(9, 5, 3));
    return s;
  }
  static std::map<int, entityState_t> Baselines() {
    return {{3, Entity(3, 0, 1)}, {9, Entity(9, 5, 3)}};
  }
  static std::vector<entityState_t> BaselineList() {
    std::vector<entityState_t> list;
    for (const auto &[number, state] : Baselines()) list.push_back(state);
    return list;
  }
  static const std::map<int, std::string> &Configstrings() {
    static const std::map<int, std::string> strings = {
        {0, "\\mapname\\arena\\sv_allowDownload\\0"}, {1, "\\sv_serverid\\55"}, {20, "tune"}};
    return strings;
  }

  // Serves frame i, in full or against frame i - 1 (the previous message),
  // with any server commands in front.
  void ServeFrame(int i, bool full, const std::vector<std::pair<int, std::string>> &commands = {}) {
    ServerMessage message;
    for (const auto &[n, text] : commands) message.Command(n, text.c_str());
    SnapshotContent now = Frame(i);
    SnapshotContent base = Frame(i - 1);
    now.deltaFrom = full ? 0 : 1;
    message.Snapshot(now, full ? nullptr : &base, Baselines()).End();
    Serve(message);
  }

  // A demo with a map change in the middle, and a server command that comes
  // before the new level's first snapshot.
  static std::string TwoLevels() {
    ServerMessage first, second, alone;
    first.Gamestate(10, Configstrings(), BaselineList(), 1, 0x77).End();
    second.Gamestate(12, Configstrings(), BaselineList(), 1, 0x77).End();
    alone.Command(13, "print before").End();
    DemoWriter demo;
    int sequence = 1;
    // Frames from..to of one level, the first in full.
    auto level = [&](int from, int to, int commandAt,
                     std::vector<std::pair<int, const char *>> cmds) {
      for (int i = from; i <= to; i++) {
        ServerMessage m;
        if (i == commandAt) {
          for (const auto &[n, text] : cmds) m.Command(n, text);
        }
        SnapshotContent now = Frame(i), base = Frame(i - 1);
        now.deltaFrom = i > from ? 1 : 0;
        m.Snapshot(now, i > from ? &base : nullptr, Baselines()).End();
        demo.Message(sequence++, m);
      }
    };
    demo.Message(sequence++, first);
    level(0, 5, 3, {{11, "print one"}, {12, "print two"}});
    demo.Message(sequence++, second);
    demo.Message(sequence++, alone);
    level(10, 13, 11, {{14, "print after"}});
    return demo.End().Bytes();
  }

  // The game state, then frame 0 in full and the first frame of play.
  void EnterLevel() {
    ServerMessage gamestate;
    gamestate.Gamestate(10, Configstrings(), BaselineList(), 1, 0x77).End();
    Serve(gamestate);
    ASSERT_EQ(cls.state, CLS_PRIMED);
    ServeFrame(0, true);
    CL_SetCGameTime();
    ASSERT_EQ(cls.state, CLS_ACTIVE);
  }

  // What one demo message gave: the new snapshot and server commands.
  static void LogMessage(std::vector<std::string> *log, int *lastCommand) {
    if (clc.parseFlags & PARSE_GAMESTATE) {
      log->push_back("gamestate " + std::to_string(clc.serverCommandSequence));
      *lastCommand = clc.serverCommandSequence;
    }
    // The ring holds the newest 64; a damaged file may jump far ahead.
    int64_t newest = clc.serverCommandSequence;
    int64_t first = std::max<int64_t>(int64_t(*lastCommand) + 1, newest - 63);
    for (int64_t n = first; n <= newest; n++)
      log->push_back("cmd " + std::to_string(n) + " " +
                     clc.serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)]);
    if (clc.serverCommandSequence > *lastCommand) *lastCommand = clc.serverCommandSequence;
    if (!(clc.parseFlags & PARSE_SNAPSHOT)) return;
    std::string line = "snap " + std::to_string(cl.snap.serverTime) + " flags " +
                       std::to_string(cl.snap.snapFlags) + " ps " +
                       std::to_string(CRC32_Block(&cl.snap.ps, sizeof(cl.snap.ps))) + " area " +
                       std::to_string(CRC32_Block(cl.snap.areamask, cl.snap.areabytes));
    for (const entityState_t &e : SnapEntities())
      line += " " + std::to_string(e.number) + ":" + std::to_string(CRC32_Block(&e, sizeof(e)));
    log->push_back(line);
  }

  // Reads the playing demo to its end, logging every message; `during`
  // runs after each message.
  template <typename F>
  static std::vector<std::string> PlayToEnd(F &&during) {
    std::vector<std::string> log;
    int lastCommand = clc.serverCommandSequence;
    for (int guard = 0; clc.demoplaying && guard < 100000; guard++) {
      CL_ReadDemoMessage();
      if (!clc.demoplaying) break;
      LogMessage(&log, &lastCommand);
      during();
    }
    return log;
  }
  static std::vector<std::string> PlayToEnd() {
    return PlayToEnd([] {});
  }

  std::string HomeFile(const std::string &relative) const {
    return dir().Read(std::string("home/") + kGameDir + "/" + relative);
  }
  bool HomeHas(const std::string &relative) const {
    return dir().Exists(std::string("home/") + kGameDir + "/" + relative);
  }
  void WriteDemo(const std::string &relative, const std::string &bytes) const {
    dir().Write(std::string("base/") + kGameDir + "/" + relative, bytes);
  }

  netchannel_t server_;
};

}  // namespace xorm_test
