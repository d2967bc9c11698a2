// Damaged server messages: seeded edits of good ones are parsed or refused
// with a drop error, never read or written outside the client's records.
#include <random>

#include "cl_parse_fixture.h"
#include "support/byte_mutation.h"

namespace xorm_test {
namespace {

using ServerMessageMutation = ParseFixture;

// Builds three undamaged messages: a game state, a full snapshot after a server command, and a
// delta snapshot followed by a download block. The caller picks them by index, so their order
// matters.
std::vector<std::string> GoodMessages() {
  std::vector<std::string> good;
  std::vector<entityState_t> entities;
  for (int i = 0; i < 24; i++) {
    entityState_t e = {};
    e.number = i * 40;
    e.pos.trBase[0] = (float)i;
    e.eType = i & 3;
    entities.push_back(e);
  }
  {
    ServerMessage m(3);
    m.Gamestate(2, {{0, "\\mapname\\arena"}, {1, "\\sv_serverid\\3\\sv_cheats\\1"}, {9, "x"}},
                {entities[1], entities[5]}, 1, 2)
        .End();
    good.push_back(m.Bytes());
  }
  SnapshotContent full;
  full.serverTime = 100;
  full.areaMask = {1, 2, 3};
  full.entities = entities;
  {
    ServerMessage m;
    m.Command(1, "cs 5 \"x\"").Snapshot(full, nullptr).End();
    good.push_back(m.Bytes());
  }
  SnapshotContent delta = full;
  delta.deltaFrom = 1;
  // Removes entity 120. Index 7 then holds entity 320, which is changed, so the delta has a
  // removal, a change and many unchanged entities.
  delta.entities.erase(delta.entities.begin() + 3);
  delta.entities[7].origin2[1] = 5;
  {
    ServerMessage m;
    m.Snapshot(delta, &full).Download(0, 100, "PK\x05\x06").Op(svc_nop).End();
    good.push_back(m.Bytes());
  }
  return good;
}

TEST_F(ServerMessageMutation, DamagedMessagesAreParsedOrRefused) {
  std::vector<std::string> good = GoodMessages();
  // A fixed seed repeats the same damage on each run, so the round number printed on failure is
  // enough to find it again.
  std::mt19937 rng(0x5eed);
  const std::vector<uint32_t> values = {0,      1,          8,           0x7f,       0x80,
                                        0xff,   0x3ff,      0x400,       0x7fff,     0x8000,
                                        0xffff, 0x7fffffff, 0x80000000u, 0xffffffffu};
  for (int round = 0; round < 3000; round++) {
    // With three messages, every third round gives the game state to a connected client, and the
    // other rounds give snapshots to an active one.
    Connect(round % 3 ? CLS_ACTIVE : CLS_CONNECTED);
    clc.serverMessageSequence = 1 + round % 2;
    std::string bytes = MutateBytes(good[round % good.size()], rng, values, 1 + round % 4);
    DropMessage([&] { ParseServerBytes(bytes); });
    ASSERT_LE(cl.gameState.dataCount, MAX_GAMESTATE_CHARS) << round;
    // Between these leaves, the rounds build on whatever state earlier damaged messages left
    // behind.
    if (round % 50 == 0) CL_LeaveServer(0);
  }
  CL_LeaveServer(0);
}

}  // namespace
}  // namespace xorm_test
