// The milestone frame taken through the program: xorm with a window under
// the test display, the room in an archive, a local map on the native test
// game module, and the native test client-game module drawing the scene;
// "screenshot milestone" is typed at its terminal. The file it writes
// matches the same golden as the in-process frame.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/platform.h"
#include "support/engine_runner.h"
#include "support/pty_runner.h"
#include "support/scene_driver.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr int kWait = 60000;  // generous: a software window under the sanitizers

void CopyModule(const EngineSandbox &box, const char *name) {
  const std::string library = std::string(name) + SYS_LIBRARY_SUFFIX;
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                             box.base() + "/velmo/" + library);
}

TEST(GoldenProgram, TheMilestoneTakenThroughTheProgramMatchesItsGolden) {
  EngineSandbox box;
  std::filesystem::create_directories(box.base() + "/velmo");
  CopyModule(box, "ozgamex86_64");
  CopyModule(box, "cgamex86_64");
  ZipLayout layout;
  for (const auto &[path, bytes] : SceneFiles()) layout.entries.push_back({path, bytes, 0});
  WriteBinaryFile(box.base() + "/velmo/zz-scene.pk3", BuildZip(layout));

  // A client reads typed lines only from a terminal, so the program runs on
  // one, its standard input a pseudo-terminal. The console's notify lines
  // stay off the frame, and the console leaves it at once.
  const std::vector<std::string> args =
      box.Args({"+set", "sv_pure",        "0", "+set", "vm_game",          "0",
                "+set", "vm_cgame",       "0", "+set", "cgt_mode",         "scene",
                "+set", "r_gamma",        "1", "+set", "r_overBrightBits", "0",
                "+set", "con_notifyTime", "0", "+set", "con_togglespeed",  "1000",
                "+map", SCENE_MAP_NAME},
               false);
  std::vector<std::string> env = box.Env();  // after Args, which starts the display
  env.push_back("TERM=xterm");
  PtyProcess engine(args, env);
  ASSERT_TRUE(engine.WaitFor("cgt scene drawn", kWait)) << engine.Screen();
  engine.Type("screenshot milestone\r");
  EXPECT_TRUE(engine.WaitFor("Wrote screenshots/milestone.tga", kWait)) << engine.Screen();
  engine.Type("quit\r");
  EXPECT_EQ(engine.Finish(kWait), 0) << engine.Screen();

  Picture shot = ReadImageFile(box.userData() + "/velmo/screenshots/milestone.tga");
  ASSERT_EQ(shot.width, SCENE_WIDTH) << engine.Screen();
  ASSERT_EQ(shot.height, SCENE_HEIGHT);
  EXPECT_TRUE(MatchesGolden(shot, "milestone"));
}

}  // namespace
}  // namespace xorm_test
