// A fresh variable store per test, with the console text captured.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/core.h"
#include "support/print_capture.h"

namespace cvar_test {

class CvarTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static bool started;
    if (!started) Cvar_Startup();  // the commands are registered once per process
    started = true;
  }
  void SetUp() override {
    Cvar_ResetStore();
    capture_.Take();
  }
  void TearDown() override { capture_.Stop(); }

  // Console text printed since the last call.
  std::string Printed() { return capture_.Take(); }
  // Runs one console line and returns what it printed.
  std::string Run(const std::string &line) {
    Printed();
    Cmd_ExecuteLine(line.c_str());
    return Printed();
  }
  std::string Value(const char *name) { return Cvar_StringValue(name); }

  // Whether `call` raised a drop error. Errors that follow each other within
  // 100 ms become fatal after a few, so each expected one comes a second
  // after the last on the error routine's clock.
  static bool RaisesDrop(const std::function<void()> &call) {
    Com_SetErrorClock(xorm_test::SpacedErrorClock);
    try {
      call();
    } catch (const ComAbort &abort) {
      return abort.code == ERROR_DROP;
    }
    return false;
  }

 private:
  xorm_test::PrintCapture capture_;
};

}  // namespace cvar_test
