// Start-up and the game-directory switch as a black box: the configuration
// scripts, the command line's set lines, the intro and drop errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/engine_runner.h"

using namespace xorm_test;

namespace {

constexpr int kWait = 20000;

size_t Count(const std::string &text, const std::string &needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    count++;
  return count;
}

// A script file far larger than the 128 MB hunk, without using the disk.
void WriteHugeScript(const EngineSandbox &box, const std::string &relative) {
  box.WriteBase(relative, "");
  ASSERT_EQ(truncate((box.base() + "/" + relative).c_str(), 200 << 20), 0);
}

// A dedicated engine that has come up.
std::unique_ptr<EngineProcess> StartUp(const EngineSandbox &box,
                                       const std::vector<std::string> &args) {
  auto p = box.Start(args);
  EXPECT_TRUE(p->WaitForText("--- Common Initialization Complete ---", kWait));
  return p;
}

RunResult Quit(EngineProcess &p) {
  p.WriteInput("quit\n");
  return p.Finish(kWait);
}

// Writes text to the engine's standard input and waits for the marker.
bool Send(EngineProcess &p, const std::string &text, const std::string &marker) {
  p.WriteInput(text);
  return p.WaitForText(marker, kWait);
}

TEST(GameDirSwitch, RunsTheScriptsAgainUnlessTheCommandLineStillAsksToSkipThem) {
  struct Case {
    std::vector<std::string> args;
    size_t atStartup, atSwitch;  // runs of ov3config.cfg and autoexec.cfg
  };
  // "safe" is taken once: at start-up, or by a second "safe" at the switch.
  const Case cases[] = {
      {{}, 1, 1},
      {{"+safe"}, 0, 1},
      {{"+safe", "+safe"}, 0, 0},
  };
  for (const Case &c : cases) {
    EngineSandbox box;
    box.WriteBase("rodave3/default.cfg", "echo DEFAULT-RAN\n");
    box.WriteBase("velmo/ov3config.cfg", "// settings\n");
    box.WriteBase("velmo/autoexec.cfg", "echo AUTOEXEC-RAN\n");
    auto p = StartUp(box, c.args);
    ASSERT_TRUE(Send(*p, "game_restart velmo\necho SWITCHED\n", "SWITCHED"));
    RunResult r = Quit(*p);
    EXPECT_EQ(r.status, 0);
    std::string label = c.args.empty() ? "no skip" : std::to_string(c.args.size()) + " x safe";
    EXPECT_EQ(Count(r.err, "DEFAULT-RAN"), 2u) << label;
    // The switch's filesystem shutdown may save the configuration file into
    // the user data directory, where it takes the place of this one.
    EXPECT_EQ(Count(r.err, "execing ov3config.cfg"), c.atStartup + c.atSwitch) << label;
    EXPECT_EQ(Count(r.err, "AUTOEXEC-RAN"), c.atStartup + c.atSwitch) << label;
  }
}

TEST(GameDirSwitch, DropErrorInsideTheSwitchLeavesLaterSwitchesWorking) {
  EngineSandbox box;
  box.WriteBase("broken/autoexec.cfg", "exec huge\necho BROKEN-AFTER\n");
  WriteHugeScript(box, "broken/huge.cfg");
  box.WriteBase("good/autoexec.cfg", "echo GOOD-SWITCHED\n");
  auto p = StartUp(box, {"+set", "com_hunkMegs", "128"});
  ASSERT_TRUE(Send(*p, "game_restart broken\n", "ERROR: Hunk_AllocateTempMemory: failed on"));
  EXPECT_TRUE(Send(*p, "game_restart good\n", "GOOD-SWITCHED"));
  RunResult r = Quit(*p);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(Has(r, "BROKEN-AFTER"));
}

// The switch resets every variable; what the command line set survives, so
// a dedicated server stays one and keeps reading its standard input.
TEST(GameDirSwitch, CommandLineSettingsSurviveTheSwitch) {
  EngineSandbox box;
  box.WriteBase("velmo/autoexec.cfg", "set mine fromscript\n");
  auto p = StartUp(box, {"+set", "mine", "fromline"});  // dedicated 1 comes with the sandbox
  ASSERT_TRUE(Send(*p, "game_restart velmo\necho SWITCHED\n", "SWITCHED"));
  EXPECT_TRUE(Send(*p, "echo still\n", "\nstill\n"));
  EXPECT_TRUE(Send(*p, "mine\n", "\"mine\" is:\"fromline^7\""));
  RunResult r = Quit(*p);
  EXPECT_EQ(r.status, 0);
}

TEST(Startup, CommandLineValuesWinOverTheConfigurationFiles) {
  EngineSandbox box;
  box.WriteBase("velmo/ov3config.cfg", "set fromconfig config\n");
  box.WriteBase("velmo/autoexec.cfg", "set fromauto auto\n");
  RunResult r = box.Run({"+set", "fromconfig", "line1", "+set", "fromauto", "line2"},
                        "fromconfig\nfromauto\nquit\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Has(r, "\"fromconfig\" is:\"line1^7\"")) << r.err;
  EXPECT_TRUE(Has(r, "\"fromauto\" is:\"line2^7\"")) << r.err;
}

// Without a command on the command line a client start queues the logo and
// sets the intro as the next map; a dedicated start queues neither. The
// script waits a few frames, then runs the next map and shows the variable.
// The client plays both (its command announces itself in developer mode).
TEST(Startup, IntroIsQueuedOnlyForAClientWithoutCommands) {
  const std::vector<std::string> args = {
      "+set", "com_skipKolmLogo", "0", "+set", "com_introplayed", "0", "+set", "developer", "1"};
  for (bool dedicated : {false, true}) {
    EngineSandbox box;
    box.WriteBase("velmo/autoexec.cfg", "wait 3\nvstr nextmap\ncom_introplayed\necho SHOWN\n");
    auto p = box.Start(args, dedicated);
    ASSERT_TRUE(p->WaitForText("SHOWN", kWait)) << dedicated;
    if (!dedicated) {
      ASSERT_TRUE(p->WaitForText("CL_PlayCinematic_f", kWait, 2));
    }
    p->Signal(SIGTERM);
    RunResult r = p->Finish(kWait);
    EXPECT_FALSE(Has(r, "Unknown command \"cinematic")) << r.err;
    EXPECT_EQ(Has(r, "CL_PlayCinematic_f"), !dedicated) << r.err;
    EXPECT_TRUE(
        Has(r, dedicated ? "\"com_introplayed\" is:\"0^7\"" : "\"com_introplayed\" is:\"1^7\""))
        << r.err;
  }
  // A command on the command line: nothing is queued.
  EngineSandbox box;
  box.WriteBase("velmo/autoexec.cfg", "wait 3\nvstr nextmap\n");
  std::vector<std::string> withCommand = args;
  withCommand.push_back("+echo GIVEN");
  auto p = box.Start(withCommand, false);
  ASSERT_TRUE(p->WaitForText("GIVEN", kWait));
  p->Signal(SIGTERM);
  RunResult r = p->Finish(kWait);
  EXPECT_FALSE(Has(r, "cinematic")) << r.err;
}

// A drop error from a script run by exec inside another exec ends that
// frame: the rest of both scripts is gone with the command buffer, and the
// next frame runs what arrives.
TEST(ErrorRecovery, DropInsideNestedExecReturnsToTheFrame) {
  EngineSandbox box;
  box.WriteBase("rodave3/outer.cfg", "exec inner\necho OUTER-AFTER\n");
  box.WriteBase("rodave3/inner.cfg", "exec huge\necho INNER-AFTER\n");
  WriteHugeScript(box, "rodave3/huge.cfg");
  auto p = StartUp(box, {"+set", "com_hunkMegs", "128"});
  ASSERT_TRUE(Send(*p, "exec outer\n", "ERROR: Hunk_AllocateTempMemory: failed on"));
  EXPECT_TRUE(Send(*p, "echo NEXT-FRAME\n", "\nNEXT-FRAME\n"));
  RunResult r = Quit(*p);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Has(r, "OUTER-AFTER"));
  EXPECT_FALSE(Has(r, "INNER-AFTER"));
}

}  // namespace
