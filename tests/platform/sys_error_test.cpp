// The fatal exit: its line on standard error, status 1, and an error raised
// from inside its own shutdown.
#include <gtest/gtest.h>

#include "core/core.h"
#include "platform/platform.h"
#include "platform/sys_local.h"

namespace {

using testing::ExitedWithCode;

TEST(SysErrorDeathTest, WritesItsLineAndExitsWithOne) {
  EXPECT_EXIT(Sys_Error("broken %s %d", "thing", 3), ExitedWithCode(1),
              "^Sys_Error: broken thing 3\n$");
}

TEST(SysErrorDeathTest, SecondEntryFromItsShutdownEndsAtOnce) {
  auto run = [] {
    Sys_SetErrorShutdown([](const char *, int) { Sys_Error("inner %d", 2); });
    Sys_Error("outer");
  };
  // Only the inner line: the outer call never resumes after its shutdown.
  EXPECT_EXIT(run(), ExitedWithCode(1), "^Sys_Error: inner 2\n$");
}

TEST(SysErrorDeathTest, ErrorRaisedDuringTheFatalExitEndsTheProcess) {
  auto run = [] {
    Com_ResetPrintState();
    Sys_SetErrorShutdown([](const char *, int) { Com_Raise(ERROR_DROP, "late %s", "drop"); });
    Com_Raise(ERROR_FATAL, "first");
  };
  EXPECT_EXIT(run(), ExitedWithCode(1), "^Sys_Error: late drop\n$");
}

}  // namespace
