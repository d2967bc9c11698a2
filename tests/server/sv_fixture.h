// The shared in-process server with a running game state, and helpers for
// the client slots and their reliable commands.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/server_fixture.h"

namespace sv_test {

using xorm_test::DropMessage;

class ServerRecordsTest : public xorm_test::ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    sv.state = SERVER_GAME;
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
};

}  // namespace sv_test
