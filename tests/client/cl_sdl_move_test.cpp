// The whole engine in one process: started from a command line as the
// program starts it, with a local server on the generated arena running the
// native test game module, its own client connected over loopback, and SDL
// input in its window on the test display. A key bound to "+forward" is pushed as an
// SDL event and held over frames; the server's game module reports the
// forward move of the commands it gets.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/cl_local.h"
#include "core/common.h"
#include "core/keys.h"
#include "platform/platform.h"
#include "support/arena_map.h"
#include "support/engine_runner.h"
#include "support/print_capture.h"
#include "support/test_display.h"
#include "support/zip_writer.h"

namespace xorm_test {
namespace {

constexpr const char *kDirVariable = "XORM_SDL_MOVE_DIR";
constexpr const char *kLineVariable = "XORM_SDL_MOVE_LINE";

// Engine frames until done() holds; false after a generous time-out.
bool RunFramesUntil(const std::function<bool()> &done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    Com_RunFrame(false);
    if (done()) return true;
  }
  return false;
}

void PushKey(Uint32 type) {
  SDL_Event e = {};
  e.type = type;
  e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = SDL_SCANCODE_W;
  e.key.keysym.sym = SDLK_w;
  if (SDL_PushEvent(&e) != 1) fprintf(stderr, "SDL_PushEvent: %s\n", SDL_GetError());
}

// In the child process: the engine's start-up, SDL input, the key down for
// some frames, then up. Ends the process: 0 when every step was seen.
[[noreturn]] void RunEngine(const std::string &root, std::string line) {
  setenv("HOME", (root + "/home").c_str(), 1);
  PrintCapture capture;
  Com_Startup(line.data());
  int status = 1;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "SDL_InitSubSystem: %s\n", SDL_GetError());
  } else {
    IN_Init();  // the client does not open SDL input itself yet
    auto printed = [&capture](const char *text) {
      return [&capture, text] { return capture.Text().find(text) != std::string::npos; };
    };
    bool active = RunFramesUntil([] { return cls.state == CLS_ACTIVE; });
    if (active) PushKey(SDL_KEYDOWN);
    bool moving = active && RunFramesUntil(printed("tg: move 0 127\n"));
    if (moving) PushKey(SDL_KEYUP);
    bool stopped = moving && RunFramesUntil(printed("tg: move 0 0\n"));
    status = stopped ? 0 : 1;
    if (!stopped) {
      Com_Print("stopped before %s: state %i, catchers %i, w held %i, +forward bound to %i\n",
                !active   ? "play"
                : !moving ? "the move"
                          : "the stop",
                cls.state, Key_CatcherMask(), Key_IsHeld('w'), Key_GetKeyForBinding("+forward"));
    }
    IN_Stop();
  }
  fputs(capture.Stop().c_str(), stderr);
  fflush(stderr);
  _exit(status);
}

TEST(SdlInputToServerGame, HeldForwardKeyReachesTheLocalServerGameModule) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts from a clean process
  EnsureTestDisplay();  // the client's window; the child inherits the display
  // The child runs this test again; it finds the parent's sandbox by name.
  std::unique_ptr<EngineSandbox> box;
  if (!getenv(kDirVariable)) {
    box = std::make_unique<EngineSandbox>();
    std::string game = box->base() + "/tgame";
    std::filesystem::create_directories(game + "/maps");
    for (const char *name : {"ozgamex86_64", "cgamex86_64"}) {
      std::string library = std::string(name) + SYS_LIBRARY_SUFFIX;
      std::filesystem::copy_file(std::string(XORM_TEST_LIB_DIR) + "/" + library,
                                 game + "/" + library);
    }
    // A binding with its "+" cannot be given on the command line, where "+"
    // starts a command.
    box->WriteBase("tgame/default.cfg", "bind w +forward\n");
    WriteBinaryFile(game + "/maps/arena.bsp", ArenaMap().Build().bytes);
    std::vector<std::string> args =
        box->Args({"+set",    "fs_game", "tgame",     "+set",     "sv_pure", "0",    "+set",
                   "vm_game", "0",       "+set",      "vm_cgame", "0",       "+set", "ttycon",
                   "0",       "+set",    "tg_report", "1",        "+map",    "arena"},
                  false);
    std::string line;
    for (size_t i = 1; i < args.size(); i++) line += (i > 1 ? " " : "") + args[i];
    setenv(kDirVariable, box->dir().path().c_str(), 1);
    setenv(kLineVariable, line.c_str(), 1);
  }
  std::string root = getenv(kDirVariable), line = getenv(kLineVariable);
  EXPECT_EXIT(RunEngine(root, line), ::testing::ExitedWithCode(0),
              "tg: move 0 127\n(.*\n)*tg: move 0 0\n");
  unsetenv(kDirVariable);
  unsetenv(kLineVariable);
}

}  // namespace
}  // namespace xorm_test
