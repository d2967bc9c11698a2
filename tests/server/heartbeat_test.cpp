// Heartbeats of a public dedicated server to fake masters on loopback: when
// they are due, what they say and how master names resolve.
#include <netdb.h>

#include <string>

#include "map_start_fixture.h"
#include "network/net_local.h"
#include "sv_net_fixture.h"

namespace sv_test {
namespace {

class HeartbeatTest : public MapStartTest {
 protected:
  void SetUp() override {
    MapStartTest::SetUp();
    NET_ResetSockets();
    netResolverFlags = AI_NUMERICHOST;  // nothing goes to a name server
    Cvar_Get("dedicated", "0", 0);
    Cvar_SetString("dedicated", "2");
    Cvar_Get("developer", "0", 0);
  }
  void TearDown() override {
    MapStartTest::TearDown();
    NET_ResetSockets();
    netResolverFlags = 0;
  }

  void OpenServer(bool ip6) {
    OpenServerSocket(FreeServerPort(), ip6);
    Printed();
  }

  // Heartbeats the master received since the last look; fails on others.
  static int Beats(Peer &master) {
    int beats = 0;
    for (const Bytes &packet : master.Received()) {
      EXPECT_EQ(packet, xorm_test::OutOfBand("heartbeat OrvekZandor-1\n"));
      ++beats;
    }
    return beats;
  }
};

TEST_F(HeartbeatTest, SentAtMapStartEveryFiveMinutesOnDemandAndTwiceAtShutdown) {
  OpenServer(false);
  Peer master(1);
  ASSERT_TRUE(master.ok());
  Cvar_SetString("sv_master1", master.Text().c_str());
  ASSERT_EQ(Start(), "");
  sv.timeResidual = 0;

  SV_RunFrame(1);  // map start made one due
  EXPECT_EQ(Beats(master), 1);
  int sentAt = svs.time;
  EXPECT_EQ(svs.nextHeartbeatTime, sentAt + 300000);
  SV_RunFrame(8);
  EXPECT_EQ(Beats(master), 0);

  svs.time = svs.nextHeartbeatTime - 8;
  sv.timeResidual = 0;
  SV_RunFrame(7);
  EXPECT_EQ(Beats(master), 0);
  SV_RunFrame(1);  // the frame that reaches it
  EXPECT_EQ(svs.time, sentAt + 300000);
  EXPECT_EQ(Beats(master), 1);

  SV_ForceHeartbeat_f();
  SV_RunFrame(0);
  EXPECT_EQ(Beats(master), 1);

  // The last client leaving makes one due.
  serverClient_t &last = Slot(0, CS_ACTIVE);
  SV_RunFrame(0);
  EXPECT_EQ(Beats(master), 0);
  SV_DisconnectClient(&last, "left");
  SV_RunFrame(0);
  EXPECT_EQ(Beats(master), 1);

  Printed();
  SV_ShutdownServer("going");
  EXPECT_EQ(Beats(master), 2);
  EXPECT_EQ(Printed().find("Resolving"), std::string::npos);  // names are kept

  // Not a public server: no heartbeat at start, on demand or at shutdown.
  Cvar_SetString("dedicated", "1");
  ASSERT_EQ(Start(), "");
  SV_RunFrame(1);
  SV_ForceHeartbeat_f();
  SV_RunFrame(8);
  SV_ShutdownServer("going");
  EXPECT_EQ(Beats(master), 0);
}

TEST_F(HeartbeatTest, MasterNamesResolvePerFamilyOnChangeAndDaily) {
  bool ip6 = xorm_test::CanBindLoopback6();
  OpenServer(ip6);
  Peer master(1);
  ASSERT_TRUE(master.ok());
  const std::string where = master.Text();
  Cvar_SetString("sv_master1", "no.such.master");
  Cvar_SetString("sv_master2", "127.0.0.1");
  Cvar_SetString("sv_master3", where.c_str());
  ASSERT_EQ(Start(), "");
  Printed();
  SV_RunFrame(1);
  std::string out = Printed();
  EXPECT_NE(out.find("Resolving no.such.master (IPv4)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("no.such.master has no IPv4 address.\n"), std::string::npos);
  EXPECT_EQ(out.find("Sending heartbeat to no.such.master"), std::string::npos);
  // Without a port a master listens on its own default.
  EXPECT_NE(out.find("Resolving 127.0.0.1 (IPv4)\n127.0.0.1 resolved to 127.0.0.1:27950\n"),
            std::string::npos);
  EXPECT_NE(out.find(where + " resolved to " + where + "\n"), std::string::npos);
  EXPECT_NE(out.find("Sending heartbeat to " + where + "\n"), std::string::npos);
  EXPECT_EQ(Beats(master), 1);

  // Unchanged names are not looked up again until a day has passed.
  SV_ForceHeartbeat_f();
  SV_RunFrame(0);
  EXPECT_EQ(Printed().find("Resolving"), std::string::npos);
  EXPECT_EQ(Beats(master), 1);
  Cvar_SetString("sv_master1", "");
  Cvar_SetString("sv_master2", "");
  svs.time = svs.masterResolveTime[2] + 1;
  SV_ForceHeartbeat_f();
  SV_RunFrame(0);
  EXPECT_NE(Printed().find("Resolving " + where + " (IPv4)\n"), std::string::npos);
  EXPECT_EQ(Beats(master), 1);

  if (!ip6) GTEST_SKIP() << "::1 cannot be bound here";
  Peer master6(0, 0, true);
  ASSERT_TRUE(master6.ok());
  const std::string where6 = master6.Text();
  Cvar_SetString("sv_master3", where6.c_str());  // a change is resolved at once
  SV_ForceHeartbeat_f();
  SV_RunFrame(0);
  out = Printed();
  EXPECT_NE(out.find(where6 + " has no IPv4 address.\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("Resolving " + where6 + " (IPv6)\n" + where6 + " resolved to " + where6 + "\n"),
      std::string::npos);
  EXPECT_EQ(Beats(master6), 1);
  EXPECT_EQ(Beats(master), 0);
}

}  // namespace
}  // namespace sv_test
