// A started client on loopback sockets with what connecting reads (the
// channel's qport and the variables of the handshake), for the connect tests
// and the tests against a server in another process.
#pragma once

#include <string>

#include "support/client_fixture.h"

namespace xorm_test {

inline constexpr int kQport = 0x4321;

class ConnectingClientFixture : public UdpClientFixture {
 protected:
  void SetUp() override {
    UdpClientFixture::SetUp();
    Netchan_Startup(kQport);
    Cvar_Get("com_protocol", "68", 0);
    Cvar_Get("sv_killserver", "0", 0);
    Cvar_Get("ui_singlePlayerActive", "0", 0);
    StartClient();
    Printed();
  }

  // The client's network on 127.0.0.1 at port (and ::1 with six).
  static void OpenNetwork(int port, bool six = false) {
    Cvar_SetString("net_enabled", six ? "3" : "1");
    Cvar_Get("net_ip6", "::1", 0);
    Cvar_Get("net_port", std::to_string(port).c_str(), 0);
    Cvar_Get("net_port6", std::to_string(port).c_str(), 0);
    NET_Configure(1);
  }
  // Runs a console command line.
  static void Run(const std::string &line) { Cmd_ExecuteLine(line.c_str()); }
};

}  // namespace xorm_test
