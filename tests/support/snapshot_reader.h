// The test client's reading of server messages: the acknowledged client
// command, reliable server commands and snapshots, rebuilt against the
// frames it received before (kept by channel sequence) and the baselines it
// was given. Written from the message layout, not from the server's writer;
// only the engine's delta readers are shared.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "network/msg.h"

namespace xorm_test {

struct DecodedSnapshot {
  int sequence = 0;
  int serverTime = 0;
  int deltaNum = 0;
  int flags = 0;
  std::vector<byte> areaBits;
  playerState_t ps{};
  std::vector<entityState_t> entities;  // ascending numbers
  bool valid = false;                   // its delta base was known
};

struct DecodedMessage {
  int lastClientCommand = 0;
  std::vector<std::pair<int, std::string>> serverCommands;
  bool hasSnapshot = false;
  DecodedSnapshot snapshot;
  int nops = 0;
  bool ended = false;  // the end-of-message op was read
};

class SnapshotReader {
 public:
  entityState_t baselines[MAX_GENTITIES] = {};

  // Reads one payload (as TestClient::Receive gives it) of channel
  // sequence `sequence`; keeps its snapshot as a base for later deltas.
  DecodedMessage Read(const std::vector<byte> &payload, int sequence) {
    std::vector<byte> area(payload);
    area.resize(payload.size() + 8);
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(payload.size());
    DecodedMessage out;
    out.lastClientCommand = MSG_GetInt32(&msg);
    for (;;) {
      int op = MSG_GetUint8(&msg);
      if (op == 5) {
        int s = MSG_GetInt32(&msg);
        out.serverCommands.emplace_back(s, MSG_GetString(&msg));
      } else if (op == 7) {
        out.hasSnapshot = true;
        ReadSnapshot(&msg, sequence, &out.snapshot);
      } else if (op == 1) {
        ++out.nops;
      } else {
        out.ended = op == 8;
        break;
      }
    }
    if (out.hasSnapshot && out.snapshot.valid) frames_[sequence] = out.snapshot;
    return out;
  }

 private:
  void ReadSnapshot(msg_t *msg, int sequence, DecodedSnapshot *snap) {
    snap->sequence = sequence;
    snap->serverTime = MSG_GetInt32(msg);
    snap->deltaNum = MSG_GetUint8(msg);
    snap->flags = MSG_GetUint8(msg);
    int areaBytes = MSG_GetUint8(msg);
    snap->areaBits.resize(size_t(areaBytes));
    MSG_GetBytes(msg, snap->areaBits.data(), areaBytes);
    const DecodedSnapshot *from = nullptr;
    snap->valid = true;
    if (snap->deltaNum) {
      auto it = frames_.find(sequence - snap->deltaNum);
      if (it == frames_.end()) {
        snap->valid = false;  // the base never arrived: nothing can be rebuilt
        return;
      }
      from = &it->second;
    }
    MSG_GetPlayerStateDelta(msg, from ? &from->ps : nullptr, &snap->ps);
    ReadEntities(msg, from, snap);
  }

  void ReadEntities(msg_t *msg, const DecodedSnapshot *from, DecodedSnapshot *snap) {
    size_t oldIndex = 0;
    auto oldNumber = [&] {
      return from && oldIndex < from->entities.size() ? from->entities[oldIndex].number : 99999;
    };
    for (;;) {
      int number = MSG_GetBits(msg, GENTITYNUM_BITS);
      if (number == MAX_GENTITIES - 1) break;
      while (oldNumber() < number) snap->entities.push_back(from->entities[oldIndex++]);
      entityState_t state;
      if (oldNumber() == number) {
        MSG_ReadEntityDelta(msg, &from->entities[oldIndex++], &state, number);
      } else {
        MSG_ReadEntityDelta(msg, &baselines[number], &state, number);
      }
      if (state.number != ENTITYNUM_NONE) snap->entities.push_back(state);
    }
    while (oldNumber() != 99999) snap->entities.push_back(from->entities[oldIndex++]);
  }

  std::map<int, DecodedSnapshot> frames_;
};

}  // namespace xorm_test
