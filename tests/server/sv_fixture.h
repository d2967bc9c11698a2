// A server with a client array and configstrings, no map and no module,
// for the tests of the records, the configstrings and the reliable ring.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sv_local.h"
#include "support/print_capture.h"

namespace sv_test {

using xorm_test::DropMessage;

class ServerRecordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started;
    if (!started) Cvar_Startup();
    started = true;
  }
  void SetUp() override {
    Cvar_ResetStore();
    SV_ResetForTests();
    Cvar_Get("sv_maxclients", "1", CVAR_ROM);
    Cvar_SetString("sv_maxclients", "4");
    SV_AllocateClients(4);
    SV_ClearConfigstrings();
    sv.state = SERVER_GAME;
    capture_.Take();
  }
  void TearDown() override {
    capture_.Stop();
    SV_ResetForTests();
  }

  serverClient_t &Client(int slot, clientState_t state) {
    svs.clients[slot].state = state;
    return svs.clients[slot];
  }
  // The commands queued and not yet acknowledged, oldest first.
  static std::vector<std::string> Queued(const serverClient_t &client) {
    std::vector<std::string> out;
    for (int s = client.reliableAcknowledge + 1; s <= client.reliableSequence; ++s) {
      out.emplace_back(client.reliableCommands[s % MAX_RELIABLE_COMMANDS]);
    }
    return out;
  }
  std::string Printed() { return capture_.Take(); }

 private:
  xorm_test::PrintCapture capture_;
};

}  // namespace sv_test
