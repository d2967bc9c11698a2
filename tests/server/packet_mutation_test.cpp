// Seeded mutations of good packets handed to the server: every request,
// a compressed connect and sequenced packets for a legacy and a current
// slot. Nothing may be read or written outside the receive area (an exact
// heap block with a little spare room, checked by the address sanitizer).
#include <random>
#include <string>

#include "support/byte_mutation.h"
#include "sv_net_fixture.h"

namespace sv_test {
namespace {

using xorm_test::TestClient;

class PacketMutationTest : public ServerNetTest {};

TEST_F(PacketMutationTest, DamagedPacketsStayInsideTheirArea) {
  netaddress_t loopback{};
  loopback.type = ADDR_LOOPBACK;
  for (int i = 0; i < 2; ++i) {
    serverClient_t &client = Client(i, CS_ACTIVE);
    Netchan_Open(NS_SERVER, &client.netchan, &loopback, 100 + i, 0x77, !i);
    client.compat = !i;
    client.challenge = 0x77;
    Orv_strncpyz(client.reliableCommands[3], "cs 5 \"%x\xff\"", MAX_STRING_CHARS);
  }
  TestClient legacy(100, 0x77, true), current(101, 0x77, false);
  Orv_strncpyz(legacy.serverCommands[3], "cs 5 \"%x\xff\"", 1024);
  std::vector<std::string> good;
  auto add = [&good](const Bytes &b) { good.emplace_back(b.begin(), b.end()); };
  for (const char *request :
       {"getinfo abc", "getstatus 12", "rcon pw status", "getchallenge 5", "disconnect", "x y"})
    add(xorm_test::OutOfBand(request));
  add(xorm_test::CompressedConnect("connect \"\\challenge\\1\\qport\\100\\protocol\\68\""));
  add(legacy.Packet(1, 0, 3, Bytes(40, 0x41)));
  add(current.Packet(1, 0, 3, Bytes(40, 0x42)));
  Bytes big(1500, 0x43);  // two fragments
  Netchan_Transmit(&legacy.chan, int(big.size()), big.data());
  while (legacy.chan.unsentPending) Netchan_TransmitNextFragment(&legacy.chan);
  for (const Bytes &fragment : xorm_test::TakeLoopback(NS_SERVER)) add(fragment);
  ASSERT_EQ(good.size(), 11u);

  std::mt19937 rng(20250);
  Cvar_SetString("developer", "1");
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = xorm_test::MutateBytes(
        good[rng() % good.size()], rng, {0, 1, 0xffffffffu, 0x7fffffffu, 0x80000000u, 1300}, 4);
    std::vector<byte> area(bytes.begin(), bytes.end());
    area.resize(bytes.size() + rng() % 64);
    msg_t msg;
    MSG_Attach(&msg, area.data(), int(area.size()));
    msg.size = int(bytes.size());
    AdvanceClock(7);
    SV_PacketEvent(&loopback, &msg);
    ASSERT_LE(msg.size, msg.maxsize + 1);
    xorm_test::TakeLoopback(NS_CLIENT);
    if (round % 100 == 0) Printed();
  }
}

}  // namespace
}  // namespace sv_test
