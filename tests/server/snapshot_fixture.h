// Snapshot tests on the arena map: the test's entity array and player
// states stand for the game module, the snapshot ring is the test's, and a
// slot is either a bot (frames only) or a loopback client whose messages the
// test client reads back.
#pragma once

#include <memory>
#include <vector>

#include "support/snapshot_reader.h"
#include "support/test_client.h"
#include "world_fixture.h"

namespace sv_test {

using xorm_test::Bytes;

// Places in the arena: clusters A (west), B and C (east).
inline const Vec3 kInA{-128, -128, 16}, kInB{128, 128, 16}, kInC{400, 0, 16};
inline const Vec3 kViewA{-256, 0, 24}, kViewB{128, -128, 24}, kViewC{400, 128, 24};

class SnapshotTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    LoadWorld(xorm_test::ArenaMap());
    NET_ResetQueues();
    Cvar_Get("timescale", "1", 0);
    Cvar_Get("sv_padPackets", "0", 0);
    Cvar_Get("sv_pure", "0", 0);
    Cvar_Get("developer", "0", 0);
    ring_.assign(SNAPSHOT_RING_SIZE, entityState_t{});
    UseRing(SNAPSHOT_RING_SIZE);
    sv.gameClients = (byte *)players_;
    sv.gameClientSize = sizeof(playerState_t);
  }
  void TearDown() override {
    for (int i = 0; i < SV_ClientSlots(); ++i) SV_FreeSendQueue(&svs.clients[i]);
    NET_ResetQueues();
    WorldTest::TearDown();
  }

  // The ring with its first size states, emptied.
  void UseRing(int size) {
    svs.ring = ring_.data();
    svs.ringSize = size;
    SV_ResetSnapshotStorage();
  }

  playerState_t &Player(int slot) { return players_[slot]; }

  // An active client in slot viewing from origin, its own entity linked
  // there. A bot unless loopback; legacy speaks protocol 68.
  serverClient_t &Viewer(int slot, const Vec3 &origin, bool loopback = false, bool legacy = false) {
    serverClient_t &client = svs.clients[slot];
    client.state = CS_ACTIVE;
    client.netchan.remoteAddress.type = loopback ? ADDR_LOOPBACK : ADDR_BOT;
    if (loopback) {
      netaddress_t address{};
      address.type = ADDR_LOOPBACK;
      Netchan_Open(NS_SERVER, &client.netchan, &address, 7000 + slot, 0x3131, legacy);
      client.compat = legacy;
      client.challenge = 0x3131;
      reader_ = std::make_unique<xorm_test::SnapshotReader>();
      peer_ = std::make_unique<xorm_test::TestClient>(7000 + slot, 0x3131, legacy);
    }
    client.deltaMessage = -1;
    client.gameEntity = &Ent(slot);
    playerState_t &ps = players_[slot];
    ps.clientNum = slot;
    for (int i = 0; i < 3; ++i) ps.origin[i] = origin[size_t(i)];
    ps.viewheight = 0;
    Box(slot, origin, {8, 8, 8});
    return client;
  }

  // A linked box entity with flags, its state origin where it stands.
  gameEntity_t &Thing(int n, const Vec3 &place, int flags = 0, int singleClient = 0) {
    gameEntity_t &e = Box(n, place, {8, 8, 8});
    e.svFlags = flags;
    e.singleClient = singleClient;
    for (int i = 0; i < 3; ++i) e.s.origin[i] = place[size_t(i)];
    return e;
  }

  // A new server frame and the slot's snapshot: the numbers in its frame.
  std::vector<int> Snapshot(int slot) {
    SV_BeginSnapshotFrame();
    serverClient_t &client = svs.clients[slot];
    int sequence = client.netchan.outSequence;
    SV_BuildAndSendSnapshot(&client);
    const clientFrame_t &frame = client.frames[sequence & (PACKET_BACKUP - 1)];
    std::vector<int> numbers;
    for (int k = 0; k < frame.numEntities; ++k) numbers.push_back(frame.entities[k]->number);
    return numbers;
  }

  // The loopback client's reading of the newest message the server sent
  // (nothing read when none arrived), or of one packet.
  xorm_test::DecodedMessage Received() {
    std::vector<Bytes> packets = xorm_test::TakeLoopback(NS_CLIENT);
    if (packets.empty()) return {};
    return Read(packets.back());
  }
  xorm_test::DecodedMessage Read(const Bytes &packet) {
    Bytes payload = peer_->Receive(packet);
    lastPayload_ = payload;
    return reader_->Read(payload, peer_->chan.inSequence);
  }

  xorm_test::SnapshotReader &reader() { return *reader_; }
  xorm_test::TestClient &peer() { return *peer_; }
  const Bytes &lastPayload() const { return lastPayload_; }

 private:
  std::vector<entityState_t> ring_;
  playerState_t players_[MAX_GAME_CLIENTS] = {};
  std::unique_ptr<xorm_test::SnapshotReader> reader_;
  std::unique_ptr<xorm_test::TestClient> peer_;
  Bytes lastPayload_;
};

}  // namespace sv_test
