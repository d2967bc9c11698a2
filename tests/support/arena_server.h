// An engine dedicated server running the arena map with the native test
// game module, for tests that talk to a real server over the network.
#pragma once

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/arena_map.h"
#include "support/engine_runner.h"
#include "support/zip_writer.h"

namespace xorm_test {

class ArenaServer {
 public:
  // Starts the server on net_ip and port with the extra '+' arguments;
  // running() tells whether the map came up in time.
  ArenaServer(const std::string &ip, int port, const std::vector<std::string> &extra = {}) {
    std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::filesystem::create_directories(box_.base() + "/velmo");
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                               box_.base() + "/velmo/" + library);
    ZipLayout layout;
    layout.entries.push_back({"maps/arena.bsp", ArenaMap().Build().bytes, 0});
    WriteBinaryFile(box_.base() + "/velmo/zz-arena.pk3", BuildZip(layout));
    std::vector<std::string> args = {
        "+set", "vm_game", "0", "+set", "net_ip", ip, "+set", "net_port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "arena"});
    process_ = box_.Start(args);
    running_ = process_->WaitForText("tg: spawned", 30000) &&
               process_->WaitForText("-----------------------------------\n", 30000);
  }
  ~ArenaServer() {
    process_->Signal(SIGTERM);
    process_->Finish(10000);
  }
  ArenaServer(const ArenaServer &) = delete;
  ArenaServer &operator=(const ArenaServer &) = delete;

  bool running() const { return running_; }
  EngineProcess &process() { return *process_; }

 private:
  EngineSandbox box_;
  std::unique_ptr<EngineProcess> process_;
  bool running_ = false;
};

}  // namespace xorm_test
