// An engine dedicated server running the arena map with the native test
// game module, for tests that talk to a real server over the network.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/arena_map.h"
#include "support/engine_runner.h"
#include "support/zip_writer.h"

namespace xorm_test {

class ArenaServer {
 public:
  // Starts the server on net_ip and port with the extra '+' arguments and
  // the files (path below the base directory, bytes) written beside its
  // own; running() tells whether the map came up in time.
  ArenaServer(const std::string &ip, int port, const std::vector<std::string> &extra = {},
              const std::vector<std::pair<std::string, std::string>> &files = {}) {
    std::string library = std::string("ozgamex86_64") + SYS_LIBRARY_SUFFIX;
    std::filesystem::create_directories(box_.base() + "/velmo");
    std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                               box_.base() + "/velmo/" + library);
    ZipLayout layout;
    layout.entries.push_back({"maps/arena.bsp", ArenaMap().Build().bytes, 0});
    WriteBinaryFile(box_.base() + "/velmo/zz-arena.pk3", BuildZip(layout));
    for (const auto &[path, bytes] : files) WriteBinaryFile(box_.base() + "/" + path, bytes);
    std::vector<std::string> args = {
        "+set", "vm_game", "0", "+set", "net_ip", ip, "+set", "net_port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"+map", "arena"});
    process_ = box_.Start(args);
    running_ = process_->WaitForText("tg: spawned", 30000) &&
               process_->WaitForText("-----------------------------------\n", 30000) &&
               Answers(port);
  }
  ~ArenaServer() { Stop(); }
  // Ends the server with SIGTERM (once) and gives its result.
  RunResult Stop() {
    if (!stopped_) {
      stopped_ = true;
      process_->Signal(SIGTERM);
      result_ = process_->Finish(10000);
    }
    return result_;
  }
  ArenaServer(const ArenaServer &) = delete;
  ArenaServer &operator=(const ArenaServer &) = delete;

  bool running() const { return running_; }
  std::string base() const { return box_.base(); }
  EngineProcess &process() { return *process_; }

 private:
  // Whether the server answers a "getinfo" on the loopback address within
  // five seconds: its socket may open after the map came up.
  static bool Answers(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(port));
    static const char request[] = "\xFF\xFF\xFF\xFFgetinfo probe";
    bool answered = false;
    for (int i = 0; i < 50 && !answered; i++) {
      sendto(fd, request, sizeof(request) - 1, 0, (const sockaddr *)&to, sizeof(to));
      pollfd ready = {fd, POLLIN, 0};
      answered = poll(&ready, 1, 100) > 0;
    }
    close(fd);
    return answered;
  }

  EngineSandbox box_;
  std::unique_ptr<EngineProcess> process_;
  bool running_ = false;
  bool stopped_ = false;
  RunResult result_;
};

}  // namespace xorm_test
