// Collects what the engine prints while the object lives.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/print.h"

namespace xorm_test {

class PrintCapture {
 public:
  PrintCapture() {
    Text().clear();
    Com_StartCapture(buffer_, sizeof(buffer_), Flush);
  }
  ~PrintCapture() { Com_StopCapture(); }
  PrintCapture(const PrintCapture &) = delete;
  PrintCapture &operator=(const PrintCapture &) = delete;

  // Everything printed so far; printing goes on being collected.
  std::string Take() {
    Com_StopCapture();
    std::string all = Text();
    Text().clear();
    Com_StartCapture(buffer_, sizeof(buffer_), Flush);
    return all;
  }

 private:
  static std::string &Text() {
    static std::string text;
    return text;
  }
  static void Flush(const char *text) { Text() += text; }
  char buffer_[16384];
};

// Runs f and ends the process: status 0 when it raised a drop error, 2 when
// it raised nothing. Used inside EXPECT_EXIT, so that the drop errors of a
// test never join the error series of the test process itself.
template <typename F>
[[noreturn]] void ExitOnDrop(F &&f) {
  int status = 2;
  try {
    f();
  } catch (const ComAbort &abort) {
    status = abort.code == ERROR_DROP ? 0 : 3;
  }
  fflush(stderr);
  exit(status);
}

}  // namespace xorm_test
