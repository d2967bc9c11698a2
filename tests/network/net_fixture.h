// A fresh network per test: the variable store, the command registry and the
// main zone reset, networking closed, console text captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "network/net.h"
#include "support/print_capture.h"

namespace net_test {

class NetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started;
    if (!started) Cvar_Startup();
    started = true;
  }
  void SetUp() override {
    Com_ResetMemory(4 << 20, 0);
    Cvar_ResetStore();
    Cmd_Reset();
    Cvar_Get("net_enabled", "3", 0);
    capture_.Take();
  }
  void TearDown() override {
    capture_.Stop();
    Cvar_ResetStore();
    Cmd_Reset();
  }
  // Console text printed since the last call.
  std::string Printed() { return capture_.Take(); }

 private:
  xorm_test::PrintCapture capture_;
};

}  // namespace net_test
