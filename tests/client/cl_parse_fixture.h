// A started client connected to a loopback server, fed with messages from
// the server-message builder.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/client_fixture.h"
#include "support/server_message.h"

namespace xorm_test {

class ParseFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    Cvar_Get("sv_cheats", "1", CVAR_ROM | CVAR_SYSTEMINFO);
    InstallTestCGame();
    StartClient();
    // A game state naming an absent map would start its download from
    // dl_source; the download tests ask for that themselves.
    Cvar_SetString("cl_mapAutoDownload", "0");
    Connect(CLS_CONNECTED);
    Printed();
  }

  static void Parse(ServerMessage &message) { CL_ParseServerMessage(message.Read()); }

  // A snapshot arriving as message number sequence.
  static void ParseSnapshot(int sequence, const SnapshotContent &now, const SnapshotContent *base,
                            const std::map<int, entityState_t> &baselines = {}) {
    clc.serverMessageSequence = sequence;
    ServerMessage message;
    message.Snapshot(now, base, baselines).End();
    Parse(message);
  }

  // The entity list of the newest valid snapshot.
  static std::vector<entityState_t> SnapEntities() {
    std::vector<entityState_t> list;
    for (int i = 0; i < cl.snap.numEntities; i++)
      list.push_back(cl.parseEntities[(cl.snap.parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)]);
    return list;
  }

  static entityState_t Entity(int number, float x = 0, int modelindex = 0) {
    entityState_t e = {};
    e.number = number;
    e.pos.trBase[0] = x;
    e.modelindex = modelindex;
    return e;
  }

  // Puts text into the game state as configstring index, as a game state
  // would.
  static void SetConfigstring(int index, const std::string &text) {
    gamestate_t &gs = cl.gameState;
    if (!gs.dataCount) gs.dataCount = 1;
    gs.stringOffsets[index] = gs.dataCount;
    memcpy(gs.stringData + gs.dataCount, text.c_str(), text.size() + 1);
    gs.dataCount += (int)text.size() + 1;
  }
};

inline bool SameEntities(const std::vector<entityState_t> &a, const std::vector<entityState_t> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (memcmp(&a[i], &b[i], sizeof(entityState_t))) return false;
  }
  return true;
}

}  // namespace xorm_test
