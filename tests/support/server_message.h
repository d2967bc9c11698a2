// Builds server messages for the client's parser on the engine's own
// message writers: the reliable acknowledge, server commands, game states,
// full and delta snapshots from entity lists, download and VoIP ops. The raw
// writers let a test put any field wrong, and Cut stops the message early.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/game_abi.h"
#include "network/msg.h"
#include "network/net.h"

namespace xorm_test {

// What a snapshot carries; entities sorted by number.
struct SnapshotContent {
  int serverTime = 0;
  int deltaFrom = 0;  // the delta byte: 0 for a full snapshot
  int snapFlags = 0;
  std::vector<byte> areaMask;
  playerState_t ps = {};
  std::vector<entityState_t> entities;
};

class ServerMessage {
 public:
  explicit ServerMessage(int reliableAcknowledge = 0);
  ServerMessage(const ServerMessage &) = delete;
  ServerMessage &operator=(const ServerMessage &) = delete;

  // Raw fields, for messages the engine's server would never send.
  ServerMessage &Op(int op) { return Byte(op); }
  ServerMessage &Byte(int value);
  ServerMessage &Short(int value);
  ServerMessage &Long(int value);
  ServerMessage &Bits(int value, int bits);
  ServerMessage &String(const char *text);
  ServerMessage &BigString(const char *text);

  ServerMessage &Command(int sequence, const char *text);
  // A game state: each configstring, each baseline, the end, the client
  // number and the checksum feed.
  ServerMessage &Gamestate(int commandSequence, const std::map<int, std::string> &configstrings,
                           const std::vector<entityState_t> &baselines = {}, int clientNum = 0,
                           int checksumFeed = 0);
  // A snapshot of now against base (the client's copy of the delta base,
  // NULL for a full one) and the baselines a new entity is coded from.
  ServerMessage &Snapshot(const SnapshotContent &now, const SnapshotContent *base,
                          const std::map<int, entityState_t> &baselines = {});
  // The entity list alone, as a snapshot writes it.
  ServerMessage &EntityList(const std::vector<entityState_t> &from,
                            const std::vector<entityState_t> &to,
                            const std::map<int, entityState_t> &baselines);
  ServerMessage &Download(int block, int size, const std::string &chunk);
  ServerMessage &End() { return Op(svc_EOF); }

  // Stops the message after length bytes, or here (less bytes before the
  // end of what is written so far); later writes are not sent.
  ServerMessage &Cut(int length);
  ServerMessage &CutHere(int less = 0) { return Cut(msg_.size - less); }
  // The message rewound for reading, as the channel hands it on.
  msg_t *Read();
  std::string Bytes() const;

 private:
  byte data_[MAX_MSGLEN];
  msg_t msg_;
  msg_t reader_;
  int cut_ = MAX_MSGLEN;
};

// Parses bytes as one server message through a copy of its own.
void ParseServerBytes(const std::string &bytes);

}  // namespace xorm_test
