// The dedicated server as a program: started on the arena with the native
// test module, asked for its info and status, joined by the test client on
// its own port, played for a while, inspected and driven through the remote
// console, and ended. The test client speaks through the engine's channel
// and message code; every answer is read with the test's own parsers.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/arena_map.h"
#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/gamestate_reader.h"
#include "support/scripted_peer.h"
#include "support/server_fixture.h"
#include "support/snapshot_reader.h"
#include "support/test_client.h"
#include "support/zip_writer.h"

namespace sv_test {
namespace {

using namespace xorm_test;
using Clock = std::chrono::steady_clock;

constexpr int kWait = 30000;  // generous: nothing here depends on speed
constexpr int kQport = 4242, kClientChallenge = 99;
constexpr int kSnapshotsWanted = 100;
constexpr int kScore = 7;  // what the test module gives a player

std::string DrawPassword() {
  std::random_device device;
  std::string text;
  for (int i = 0; i < 4; ++i) text += Com_FormatTemp("%08x", unsigned(device()));
  return text;
}

netaddress_t LoopbackAddress(int port) {
  netaddress_t address{};
  NET_ParseAddress(("127.0.0.1:" + std::to_string(port)).c_str(), &address, ADDR_IP4);
  return address;
}

// The pairs of an info string as the console prints them.
std::string InfoDumpText(const std::string &info) {
  std::string text;
  for (const auto &[key, value] : ParseInfo(info))
    text +=
        Com_FormatTemp("%-20s %s\n", key.c_str(), value.empty() ? "MISSING VALUE" : value.c_str());
  return text;
}

// The one pak of the installation: the map and the two client modules a
// pure server asks about. Its pure checksum for a feed, as a client that
// holds it computes it.
const std::vector<std::pair<std::string, std::string>> &PakFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"maps/arena.bsp", ArenaMap().Build().bytes},
      {"vm/cgame.ovm", "cgame image"},
      {"vm/ui.ovm", "ui image"}};
  return files;
}
int PakPureChecksum(int feed) {
  std::vector<int32_t> words = {feed};
  for (const auto &file : PakFiles()) words.push_back(int32_t(Crc32(file.second)));
  return Com_BufferChecksum(words.data(), int(4 * words.size()));
}

bool IsConnectionless(const Bytes &bytes) {
  return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF &&
         bytes[3] == 0xFF;
}

// The remote console from a port of its own. Every answer used here fits in
// one print. The server limits the requests of an address (a burst of ten,
// then one a second), so a command that brings no answer is sent again.
class RemoteConsole {
 public:
  RemoteConsole(int port, const netaddress_t &server, std::string password)
      : peer_("127.0.0.1", port), server_(server), password_(std::move(password)) {}
  bool ok() const { return peer_.ok(); }
  std::string Run(const std::string &command) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWait);
    while (Clock::now() < deadline) {
      Send(command);
      for (const PeerDatagram &d : peer_.Take(1000)) {
        std::string print;
        if (ParsePrint(d.bytes, &print)) return print;
      }
    }
    return "<no answer>";
  }
  // A command without an answer.
  void Send(const std::string &command) {
    peer_.SendText(server_, "rcon " + password_ + " " + command);
  }
  // A connectionless request and its first answer of that kind.
  Bytes Ask(const std::string &request, const std::string &answer) {
    peer_.SendText(server_, request);
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWait);
    while (Clock::now() < deadline) {
      for (const PeerDatagram &d : peer_.Take(1000)) {
        if (ConnectionlessText(d.bytes).rfind(answer, 0) == 0) return d.bytes;
      }
    }
    return {};
  }

 private:
  ScriptedPeer peer_;
  netaddress_t server_;
  std::string password_;
};

// The player: the test client's channel over a socket of its own.
class Player {
 public:
  Player(int port, const netaddress_t &server, int qport = kQport)
      : peer_("127.0.0.1", port), server_(server), qport_(qport) {}
  bool ok() const { return peer_.ok(); }
  ScriptedPeer &peer() { return peer_; }

  // challenge and connect; the server's answer to the connect (its
  // acceptance or a refusal's print).
  std::string Join() {
    peer_.SendText(server_, "getchallenge " + std::to_string(kClientChallenge));
    std::string answer = Connectionless({"challengeResponse"});
    int own = 0, protocol = 0;
    if (sscanf(answer.c_str(), "challengeResponse %d %d %d", &challenge_, &own, &protocol) != 3 ||
        own != kClientChallenge)
      return "bad challenge answer: " + answer;
    std::string info = "\\challenge\\" + std::to_string(challenge_) + "\\protocol\\" +
                       std::to_string(protocol) + "\\qport\\" + std::to_string(qport_) +
                       "\\name\\Tester\\snaps\\40\\rate\\90000";
    peer_.SendBytes(server_, CompressedConnect("connect \"" + info + "\""));
    client_ = std::make_unique<TestClient>(qport_, challenge_, false);
    return Connectionless({"connectResponse", "print\n"});
  }
  int challenge() const { return challenge_; }
  int serverId() const { return serverId_; }

  // Asks for the gamestate (a message for no server yet) until it arrives.
  Gamestate ReceiveGamestate() {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWait);
    while (Clock::now() < deadline) {
      Send({});
      for (const Bytes &payload : Payloads(1000)) {
        Bytes area(payload);
        area.resize(payload.size() + 8);
        msg_t msg;
        MSG_Attach(&msg, area.data(), int(area.size()));
        msg.size = int(payload.size());
        Gamestate g = ReadGamestate(&msg);
        if (!g.ok) continue;
        for (const auto &[sequence, text] : g.commands) Note(sequence, text);
        reliableAck_ = g.reliableSequence;
        feed_ = g.checksumFeed;
        for (const auto &[number, state] : g.baselines) reader_.baselines[number] = state;
        serverId_ = Com_ParseInt(Info_ValueText(g.configstrings[CS_SYSTEMINFO], "sv_serverid"));
        return g;
      }
    }
    return {};
  }

  // Every channel message that arrived, read; waits up to waitMs for one.
  std::vector<DecodedMessage> Receive(int waitMs) {
    std::vector<DecodedMessage> out;
    for (const Bytes &payload : Payloads(waitMs)) {
      DecodedMessage m = reader_.Read(payload, client_->chan.inSequence);
      for (const auto &[sequence, text] : m.serverCommands) Note(sequence, text);
      if (m.lastClientCommand > acknowledgedCommand_) acknowledgedCommand_ = m.lastClientCommand;
      out.push_back(m);
    }
    return out;
  }

  // A client message: the reliable commands the server has not yet
  // acknowledged, then the moves (keyed as the server will read them).
  void Send(const std::vector<usercmd_t> &moves) {
    byte area[MAX_MSGLEN];
    msg_t msg;
    MSG_Attach(&msg, area, sizeof(area));
    int messageAck = client_->chan.inSequence;
    MSG_PutInt32(&msg, serverId_);
    MSG_PutInt32(&msg, messageAck);
    MSG_PutInt32(&msg, reliableAck_);
    for (size_t i = size_t(acknowledgedCommand_); i < commands_.size(); ++i) {
      MSG_PutUint8(&msg, 4);
      MSG_PutInt32(&msg, int(i) + 1);
      MSG_WriteString(&msg, commands_[i].c_str());
    }
    if (!moves.empty()) {
      MSG_PutUint8(&msg, 2);
      MSG_PutUint8(&msg, int(moves.size()));
      int key =
          messageAck ^ feed_ ^ MSG_StringHashKey(client_->serverCommands[reliableAck_ & 63], 32);
      usercmd_t from{};
      for (const usercmd_t &move : moves) {
        MSG_WriteKeyedUsercmdDelta(&msg, key, &from, &move);
        from = move;
      }
    }
    MSG_PutUint8(&msg, 5);
    peer_.SendBytes(
        server_, client_->Send(Bytes(area, area + msg.size), serverId_, messageAck, reliableAck_));
  }

  void QueueCommand(const std::string &text) { commands_.push_back(text); }
  const std::vector<std::string> &serverCommands() const { return received_; }

 private:
  static const char *Info_ValueText(const std::string &info, const std::string &key) {
    static std::string value;
    value.clear();
    for (const auto &[k, v] : ParseInfo(info))
      if (k == key) value = v;
    return value.c_str();
  }
  // The first connectionless text that starts with one of the answers.
  std::string Connectionless(std::initializer_list<const char *> answers) {
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWait);
    while (Clock::now() < deadline) {
      for (const PeerDatagram &d : peer_.Take(1000)) {
        std::string text = ConnectionlessText(d.bytes);
        for (const char *answer : answers)
          if (text.rfind(answer, 0) == 0) return text;
      }
    }
    return "<none>";
  }
  std::vector<Bytes> Payloads(int waitMs) {
    std::vector<Bytes> out;
    for (const PeerDatagram &d : peer_.Take(waitMs)) {
      if (IsConnectionless(d.bytes)) continue;
      Bytes payload = client_->Receive(d.bytes);
      if (!payload.empty()) out.push_back(payload);
    }
    return out;
  }
  void Note(int sequence, const std::string &text) {
    Orv_strncpyz(client_->serverCommands[sequence & 63], text.c_str(), 1024);
    if (sequence > reliableAck_) reliableAck_ = sequence;
    received_.push_back(text);
  }

  ScriptedPeer peer_;
  netaddress_t server_;
  int qport_;
  std::unique_ptr<TestClient> client_;
  SnapshotReader reader_;
  int challenge_ = 0, serverId_ = 0, feed_ = 0, reliableAck_ = 0, acknowledgedCommand_ = 0;
  std::vector<std::string> commands_;  // reliable client commands, sequence 1 first
  std::vector<std::string> received_;  // every server command, repeats included
};

// What the play showed.
struct Play {
  int longestDeltaRun = 0;  // consecutive delta-compressed snapshots
  int moverSeen = 0;
  bool moverAdvanced = true;  // every later sighting further along (or wrapped round)
  bool ownMoveShown = false;  // a player state with a move's time and its value
};

// Sends a move after every round of messages until enough snapshots came.
Play PlayUntilEnoughSnapshots(Player &player) {
  Play play;
  std::map<int, int> rights;  // move time -> its right value
  int run = 0, moveTime = 0, latestServerTime = 0, moverTime = 0;
  float moverX = 0;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2 * kWait);
  while ((play.longestDeltaRun < kSnapshotsWanted || !play.ownMoveShown) &&
         Clock::now() < deadline) {
    for (const DecodedMessage &m : player.Receive(1000)) {
      if (!m.hasSnapshot) continue;
      const DecodedSnapshot &s = m.snapshot;
      run = s.deltaNum > 0 && s.valid ? run + 1 : 0;
      if (run > play.longestDeltaRun) play.longestDeltaRun = run;
      if (s.serverTime > latestServerTime) latestServerTime = s.serverTime;
      for (const entityState_t &e : s.entities) {
        if (e.generic1 != 1 || s.serverTime <= moverTime) continue;
        float x = e.pos.trBase[0];
        if (play.moverSeen++ && !(x > moverX || x < moverX - 400)) play.moverAdvanced = false;
        moverX = x;
        moverTime = s.serverTime;
      }
      auto sent = rights.find(s.ps.commandTime);
      if (sent != rights.end() && s.ps.origin[1] == float(sent->second)) play.ownMoveShown = true;
    }
    moveTime = std::max(moveTime + 1, latestServerTime);
    usercmd_t move{};
    move.serverTime = moveTime;
    move.forwardMove = 10;
    move.rightMove = int8_t(moveTime % 100 - 50);
    rights[moveTime] = move.rightMove;
    player.Send({move});
  }
  return play;
}

// The test's own side needs the engine's memory and variables for the
// client's channel; the fixture provides them.
class DedicatedServerRun : public ServerFixture {};

// The native test module and the one pak in the sandbox's game directory.
void InstallArena(const EngineSandbox &box) {
  box.WriteBase("velmo/default.cfg", "set tg_move 1\n");
  std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                             box.base() + "/velmo/" + library);
  ZipLayout layout;
  for (const auto &[name, data] : PakFiles()) layout.entries.push_back({name, data, 0});
  WriteBinaryFile(box.base() + "/velmo/arena.pk3", BuildZip(layout));
}

TEST_F(DedicatedServerRun, ServesAPlayerAndAnswersItsOperator) {
  EngineSandbox box;
  InstallArena(box);
  std::string password = DrawPassword();
  std::vector<int> ports = FreeUdpPorts(3);  // the server's, the player's, the console's
  ASSERT_EQ(ports.size(), 3u);
  netaddress_t serverAddress = LoopbackAddress(ports[0]);
  auto server =
      box.Start({"+set", "dedicated", "1", "+set", "net_port", std::to_string(ports[0]), "+set",
                 "vm_game", "0", "+set", "rconPassword", password, "+map", "arena"});
  ASSERT_TRUE(server->WaitForText("tg: spawned 4\n", kWait));
  ASSERT_TRUE(server->WaitForText("-----------------------------------\n", kWait));

  RemoteConsole console(ports[2], serverAddress, password);
  ASSERT_TRUE(console.ok());
  InfoPairs info;
  ASSERT_TRUE(ParseInfoResponse(console.Ask("getinfo xyz", "infoResponse"), &info));
  std::map<std::string, std::string> infoMap(info.begin(), info.end());
  EXPECT_EQ(infoMap["mapname"], "arena");
  EXPECT_EQ(infoMap["clients"], "0");
  StatusAnswer status;
  ASSERT_TRUE(ParseStatusResponse(console.Ask("getstatus", "statusResponse"), &status));
  EXPECT_TRUE(status.players.empty());

  Player player(ports[1], serverAddress);
  ASSERT_TRUE(player.ok());
  std::string joined = player.Join();
  ASSERT_EQ(joined, "connectResponse " + std::to_string(player.challenge()));
  Gamestate g = player.ReceiveGamestate();
  ASSERT_TRUE(g.ok) << g.error;
  EXPECT_EQ(g.clientNum, 0);
  EXPECT_EQ(console.Run("serverinfo"),
            "Server info settings:\n" + InfoDumpText(g.configstrings[CS_SERVERINFO]));
  EXPECT_EQ(console.Run("systeminfo"),
            "System info settings:\n" + InfoDumpText(g.configstrings[CS_SYSTEMINFO]));

  // The pure check's answer: both modules and the map lie in the one pak.
  std::string serverId = std::to_string(player.serverId());
  int pak = PakPureChecksum(g.checksumFeed);
  std::string p = std::to_string(pak);
  player.QueueCommand("cp " + serverId + " " + p + " " + p + " @ " + p + " " +
                      std::to_string(g.checksumFeed ^ pak ^ 1));
  Play play = PlayUntilEnoughSnapshots(player);
  EXPECT_GE(play.longestDeltaRun, kSnapshotsWanted);
  EXPECT_GE(play.moverSeen, kSnapshotsWanted / 2);
  EXPECT_TRUE(play.moverAdvanced);
  EXPECT_TRUE(play.ownMoveShown);

  ASSERT_TRUE(ParseStatusResponse(console.Ask("getstatus", "statusResponse"), &status));
  ASSERT_EQ(status.players.size(), 1u);
  EXPECT_EQ(status.players[0].name, "Tester");
  EXPECT_EQ(status.players[0].score, kScore);
  EXPECT_GE(status.players[0].ping, 0);
  EXPECT_LT(status.players[0].ping, 999);
  std::string table = console.Run("status");
  EXPECT_EQ(table.rfind("map: arena\n", 0), 0u) << table;
  size_t row = table.find("\n 0     7 ");  // slot 0 with its score, then its ping
  ASSERT_NE(row, std::string::npos) << table;
  std::string line = table.substr(row + 1, table.find('\n', row + 1) - row - 1);
  EXPECT_NE(line.find(" Tester"), std::string::npos) << line;
  EXPECT_EQ(line.find("CON "), std::string::npos) << line;
  EXPECT_EQ(line.find("PRM "), std::string::npos) << line;

  EXPECT_EQ(console.Run("kick 0"), "broadcast: print \"Tester^7 was kicked\\n\"\n");
  auto commandArrived = [&](const std::string &text) {
    const std::vector<std::string> &all = player.serverCommands();
    return std::find(all.begin(), all.end(), text) != all.end();
  };
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kWait);
  while (!commandArrived("disconnect \"was kicked\"") && Clock::now() < deadline)
    player.Receive(1000);
  EXPECT_TRUE(commandArrived("print \"Tester^7 was kicked\n\""));
  EXPECT_TRUE(commandArrived("disconnect \"was kicked\""));

  // The program outlives its server and still takes remote commands.
  EXPECT_NE(console.Run("killserver").find("----- Server Shutdown (killserver) -----\n"),
            std::string::npos);
  EXPECT_EQ(console.Run("status"), "Server is not running.\n");
  console.Send("quit");
  RunResult r = server->Finish(kWait);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find(password), std::string::npos);  // the password is never echoed
}

// The operator's slot count from the command line holds from the first map
// start; a later set waits for the next map.
TEST_F(DedicatedServerRun, OperatorsSlotCountHoldsFromTheFirstMapAndChangesAtTheNext) {
  EngineSandbox box;
  InstallArena(box);
  constexpr int kSlots = 4;
  std::vector<int> ports = FreeUdpPorts(kSlots + 3);  // server, players, console
  ASSERT_EQ(ports.size(), size_t(kSlots + 3));
  netaddress_t serverAddress = LoopbackAddress(ports[0]);
  auto server = box.Start({"+set", "dedicated", "1", "+set", "net_port", std::to_string(ports[0]),
                           "+set", "vm_game", "0", "+set", "sv_maxclients", std::to_string(kSlots),
                           "+set", "sv_maxclientsPerIP", "8", "+map", "arena"});
  ASSERT_TRUE(server->WaitForText("tg: spawned", kWait));
  ASSERT_TRUE(server->WaitForText("-----------------------------------\n", kWait));
  RemoteConsole console(ports.back(), serverAddress, "");
  auto info = [&](const char *key) {
    InfoPairs pairs;
    if (!ParseInfoResponse(console.Ask("getinfo x", "infoResponse"), &pairs)) return std::string();
    for (const auto &[k, v] : pairs)
      if (k == key) return v;
    return std::string("<missing>");
  };
  EXPECT_EQ(info("sv_maxclients"), std::to_string(kSlots));

  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i <= kSlots; ++i) {
    players.push_back(std::make_unique<Player>(ports[size_t(1 + i)], serverAddress, 100 + i));
    ASSERT_TRUE(players.back()->ok());
  }
  for (int i = 0; i < kSlots; ++i) {
    Player &player = *players[size_t(i)];
    std::string joined = player.Join();
    ASSERT_EQ(joined, "connectResponse " + std::to_string(player.challenge())) << i;
    Gamestate g = player.ReceiveGamestate();
    ASSERT_TRUE(g.ok) << i << ": " << g.error;
    EXPECT_EQ(g.clientNum, i);
  }
  EXPECT_EQ(players.back()->Join(), "print\nServer is full.\n");
  EXPECT_EQ(info("clients"), std::to_string(kSlots));

  server->WriteInput("set sv_maxclients 6\n");
  ASSERT_TRUE(server->WaitForText("sv_maxclients will be changed upon restarting.\n", kWait));
  EXPECT_EQ(info("sv_maxclients"), std::to_string(kSlots));  // until the next map
  server->WriteInput("map arena\n");
  ASSERT_TRUE(server->WaitForText("tg: spawned", kWait, 2));
  EXPECT_EQ(info("sv_maxclients"), "6");
  server->WriteInput("quit\n");
  RunResult r = server->Finish(kWait);
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace sv_test
