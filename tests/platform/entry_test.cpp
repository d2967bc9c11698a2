// The process entry as a black box: banner, argument handling, exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/ui_abi.h"
#include "support/bytecode_asm.h"
#include "support/engine_runner.h"

using namespace xorm_test;

// The exact match on stdout and the empty stderr leave no room for any startup text, and the
// absent user data directory shows that the process ends before it touches the disk. RunRaw passes
// the argument alone, as the banner requires.
TEST(Entry, VersionBannerForExactlyOneArgument) {
  EngineSandbox box;
  for (const char *arg : {"--version", "-v"}) {
    RunResult r = box.RunRaw({arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    std::string rule(62, '=');
    std::string expected = "\n\n" + rule + "\nLinux Orvek3 Full Executable  [Oct 16 2021 12:53:12]\n" +
                           " local install: " + XORM_EXECUTABLE + "\n" + rule + "\n\n";
    EXPECT_EQ(r.out, expected) << arg;
    EXPECT_FALSE(box.dir().Exists("home/.ov3a")) << arg;
  }
}

// With "+quit" behind it, "-v" is one of two arguments, so no banner may reach stdout and the
// engine must start in full. "+quit" then ends the run.
TEST(Entry, StartsNormallyWhenVersionIsNotAlone) {
  EngineSandbox box;
  for (const char *arg : {"-V", "-v"}) {
    RunResult r = box.Run({arg, "+quit"});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_NE(Find(r.err, "--- Common Initialization Complete ---"), std::string::npos) << arg;
    EXPECT_EQ(Find(r.out, "Linux Orvek3"), std::string::npos) << arg;
  }
}

TEST(Entry, PsnArgumentDropsTheWholeList) {
  EngineSandbox box;
  // Without the sandbox's base path the engine's configuration comes from
  // the user data directory.
  box.WriteHome("rodave3/default.cfg", "// defaults\n");
  box.WriteHome("rodave3/vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION));
  // The list is ignored, so "+echo" never runs and "+quit" never ends the
  // run: the time-out does.
  RunResult r = box.RunRaw({"-psn_0_12345", "+echo", "NOTSEEN", "+quit"}, "", 3000);
  // The time-out is the expected end here. The completion text matters as well: it proves that
  // startup got through, so the absence of NOTSEEN cannot come from a process that died early.
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(Find(r.err, "NOTSEEN"), std::string::npos);
  EXPECT_NE(Find(r.err, "--- Common Initialization Complete ---"), std::string::npos);
}

TEST(Entry, StartupPrintsInOrderAndQuitEndsWithZero) {
  EngineSandbox box;
  RunResult r = box.Run({"+quit"});
  EXPECT_EQ(r.status, 0);
  size_t version = Find(r.err, "Xorm votr2021 macos-x86_64 Oct 16 2021\n");
  size_t complete = Find(r.err, "--- Common Initialization Complete ---\n");
  size_t workdir = Find(r.err, "Working directory: ");
  // A text that is not found gives npos, the largest size_t, which would satisfy the "less than"
  // checks below when it stands on the right. All three positions are therefore asserted first.
  ASSERT_NE(version, std::string::npos) << r.err;
  ASSERT_NE(complete, std::string::npos) << r.err;
  ASSERT_NE(workdir, std::string::npos) << r.err;
  EXPECT_LT(version, complete);
  EXPECT_LT(complete, workdir);
}

TEST(Entry, UserDataDirectoryIsCreatedWithMode0750) {
  EngineSandbox box;
  RunResult r = box.Run({"+quit"});
  ASSERT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(stat(box.userData().c_str(), &st), 0);
  // The mask drops the file type bits that stat puts in st_mode. 0750 gives the owner full access,
  // the group read and search, and others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Entry, UserDataDirectoryThatCannotBeCreatedIsFatal) {
  EngineSandbox box;
  // A directory cannot be made below a regular file whatever the user's rights are, so creation
  // fails even when the tests run as root.
  box.dir().Write("plainfile", "x");
  std::string home = box.dir().path() + "/plainfile";
  std::vector<std::string> env = box.EnvWithHome(home);
  RunResult r = box.RunRaw({"+set", "dedicated", "1", "+set", "fs_basepath", box.base(), "+quit"},
                           "", 30000, &env);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(Find(r.err, "Sys_Error: Unable to create directory \"" + home + "/.ov3a\""),
            std::string::npos)
      << r.err;
}

TEST(Entry, NoHomeCreatesNothing) {
  EngineSandbox box;
  // With an empty home there is no place for user data. Unlike the failed creation above this is
  // not fatal, and the sandbox's usual home must stay untouched.
  std::vector<std::string> env = box.EnvWithHome("");
  RunResult r = box.RunRaw({"+set", "dedicated", "1", "+set", "fs_basepath", box.base(), "+quit"},
                           "", 30000, &env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(box.dir().Exists("home/.ov3a"));
}
