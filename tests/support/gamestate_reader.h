// A reader of the gamestate message written from its layout alone: the
// last client command, the pending server commands, the gamestate op with
// the reliable sequence, configstrings, baselines (through the engine's
// entity-delta reader), the end op with the client number and checksum
// feed, and the channel's closing end op.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "network/msg.h"

namespace xorm_test {

struct Gamestate {
  bool ok = false;  // every part was where the layout puts it
  std::string error;
  int lastClientCommand = 0;
  std::vector<std::pair<int, std::string>> commands;  // sequence, text
  int reliableSequence = 0;
  std::map<int, std::string> configstrings;
  std::map<int, entityState_t> baselines;
  int clientNum = -1;
  int checksumFeed = 0;
};

// Reads msg from its read position (bit-stream mode, after the channel
// header) to the closing end op.
inline Gamestate ReadGamestate(msg_t *msg) {
  enum { kServerCommand = 5, kGamestate = 2, kConfigstring = 3, kBaseline = 4, kEnd = 8 };
  Gamestate g;
  g.lastClientCommand = MSG_GetInt32(msg);
  int op = MSG_GetUint8(msg);
  for (; op == kServerCommand; op = MSG_GetUint8(msg)) {
    int sequence = MSG_GetInt32(msg);
    g.commands.emplace_back(sequence, MSG_GetString(msg));
  }
  if (op != kGamestate) {
    g.error = "no gamestate op: " + std::to_string(op);
    return g;
  }
  g.reliableSequence = MSG_GetInt32(msg);
  for (op = MSG_GetUint8(msg); op == kConfigstring || op == kBaseline; op = MSG_GetUint8(msg)) {
    if (op == kConfigstring) {
      int index = MSG_GetInt16(msg);
      g.configstrings[index] = MSG_GetBigString(msg);
      continue;
    }
    int number = MSG_GetBits(msg, 10);
    entityState_t nothing{};
    MSG_ReadEntityDelta(msg, &nothing, &g.baselines[number], number);
  }
  if (op != kEnd) {
    g.error = "no end op: " + std::to_string(op);
    return g;
  }
  g.clientNum = MSG_GetInt32(msg);
  g.checksumFeed = MSG_GetInt32(msg);
  op = MSG_GetUint8(msg);
  if (op != kEnd) {
    g.error = "no closing end op: " + std::to_string(op);
    return g;
  }
  g.ok = msg->readPos <= msg->size;
  if (!g.ok) g.error = "read past the end";
  return g;
}

}  // namespace xorm_test
