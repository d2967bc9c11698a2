// A started client whose network runs over real UDP on loopback, for the
// tests that talk to a peer or to a server in another process.
#pragma once

#include <string>

#include "network/net_local.h"
#include "support/client_fixture.h"

namespace xorm_test {

inline constexpr int kQport = 0x4321;

class UdpClientFixture : public ClientFixture {
 protected:
  void SetUp() override {
    ClientFixture::SetUp();
    NET_ResetQueues();
    NET_ResetSockets();
    Netchan_Startup(kQport);
    Cvar_Get("developer", "0", 0);
    Cvar_Get("net_enabled", "1", 0);
    Cvar_Get("com_protocol", "68", 0);
    Cvar_Get("cl_packetdelay", "0", 0);
    Cvar_Get("sv_killserver", "0", 0);
    Cvar_Get("ui_singlePlayerActive", "0", 0);
    StartClient();
    Printed();
  }
  void TearDown() override {
    ClientFixture::TearDown();
    NET_ResetSockets();
    NET_ResetQueues();
    netResolverFlags = 0;
  }

  // The client's network on 127.0.0.1 at port (and ::1 with six).
  static void OpenNetwork(int port, bool six = false) {
    Cvar_SetString("net_enabled", six ? "3" : "1");
    Cvar_Get("net_ip", "127.0.0.1", 0);
    Cvar_Get("net_ip6", "::1", 0);
    Cvar_Get("net_port", std::to_string(port).c_str(), 0);
    Cvar_Get("net_port6", std::to_string(port).c_str(), 0);
    NET_Configure(1);
  }
  // Runs a console command line.
  static void Run(const std::string &line) { Cmd_ExecuteLine(line.c_str()); }
};

}  // namespace xorm_test
