// A pure server and a client that asks for the native client-game library:
// two engines over UDP on loopback. The client runs the compiled bytecode
// module of the paks both sides hold, and its pure check lets the server
// enter it into the game.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "core/ui_abi.h"
#include "platform/platform.h"
#include "support/arena_map.h"
#include "support/bytecode_asm.h"
#include "support/engine_runner.h"
#include "support/free_ports.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr int kWait = 30000;  // generous: both engines run under the sanitizers

// The paks both engines hold: the arena, and the two client modules.
void WritePaks(const EngineSandbox &box) {
  std::filesystem::create_directories(box.base() + "/velmo");
  ZipLayout map, modules;
  map.entries.push_back({"maps/arena.bsp", ArenaMap().Build().bytes, 0});
  modules.entries.push_back({"vm/cgame.ovm", SilentBytecodeModule(0), 0});
  modules.entries.push_back({"vm/ui.ovm", SilentBytecodeModule(UI_API_VERSION), 0});
  WriteBinaryFile(box.base() + "/velmo/zz-arena.pk3", BuildZip(map));
  WriteBinaryFile(box.base() + "/velmo/zz-modules.pk3", BuildZip(modules));
}

void CopyLibrary(const EngineSandbox &box, const std::string &stem) {
  std::string library = stem + SYS_LIBRARY_SUFFIX;
  std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                             box.base() + "/velmo/" + library);
}

TEST(ClientGamePure, NativeSettingGivesWayToCompiledBytecodeAndThePureCheckPasses) {
  const std::vector<int> ports = FreeUdpPorts(2);
  ASSERT_EQ(ports.size(), 2u);
  const int kServerPort = ports[0], kClientPort = ports[1];
  EngineSandbox serverBox, clientBox;
  WritePaks(serverBox);
  CopyLibrary(serverBox, "ozgamex86_64");
  auto server = serverBox.Start({"+set", "vm_game", "0", "+set", "tg_mode", "trace", "+set",
                                 "sv_pure", "1", "+set", "net_ip", "127.0.0.1", "+set", "net_port",
                                 std::to_string(kServerPort), "+map", "arena"});
  ASSERT_TRUE(server->WaitForText("tg: init", kWait));
  WritePaks(clientBox);
  CopyLibrary(clientBox, "cgamex86_64");  // there, but a pure server never runs it
  auto client =
      clientBox.Start({"+set", "net_port", std::to_string(kClientPort), "+set", "vm_cgame", "0",
                       "+connect", "127.0.0.1:" + std::to_string(kServerPort)},
                      false);
  EXPECT_TRUE(client->WaitForText("VM file cgame compiled to", kWait));
  EXPECT_TRUE(client->WaitForText("CL_InitCGame: ", kWait));
  // The server enters a pure client into the game only after its "cp".
  EXPECT_TRUE(server->WaitForText("tg: begin 0 ", kWait));
  client->Signal(SIGTERM);
  RunResult c = client->Finish(kWait);
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(c.err.find("cgt init"), std::string::npos) << c.err;
  server->Signal(SIGTERM);
  RunResult s = server->Finish(kWait);
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_EQ(s.err.find("Unpure client detected"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("Cannot validate pure client"), std::string::npos) << s.err;
}

}  // namespace
}  // namespace xorm_test
