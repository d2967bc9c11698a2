// What the engine prints, collected for tests, and the helpers for tests
// that raise errors.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/cvar.h"
#include "core/print.h"

namespace xorm_test {

// Collects everything the engine prints while the object lives (the engine
// has one capture, so one collector at a time).
class PrintCapture {
 public:
  PrintCapture() {
    current_ = this;
    Com_StartCapture(buffer_, sizeof(buffer_), Flush);
  }
  ~PrintCapture() { Stop(); }
  PrintCapture(const PrintCapture &) = delete;
  PrintCapture &operator=(const PrintCapture &) = delete;

  // Everything printed so far; collecting goes on.
  const std::string &Text() {
    if (active_) {
      Com_StopCapture();
      Com_StartCapture(buffer_, sizeof(buffer_), Flush);
    }
    return text_;
  }
  // What was printed since the start or the last Take; collecting goes on.
  std::string Take() {
    std::string all = Text();
    text_.clear();
    return all;
  }
  // Ends collecting; everything printed.
  const std::string &Stop() {
    if (active_) {
      Com_StopCapture();
      current_ = nullptr;
    }
    active_ = false;
    return text_;
  }

 private:
  static void Flush(const char *text) {
    if (current_) current_->text_ += text;
  }
  static inline PrintCapture *current_;
  char buffer_[16384];
  std::string text_;
  bool active_ = true;
};

// An error clock on which errors come a second apart, so that tests raising
// many errors never make a quick series (which would be fatal). Install it
// with Com_SetErrorClock.
inline int SpacedErrorClock() {
  static int now;
  return now += 1000;
}

// The message of the drop error that call raised, "<other>" for another
// error, or "<none>". The errors come a second apart on the error clock, so
// a test may raise many.
template <typename F>
std::string DropMessage(F &&call) {
  Com_SetErrorClock(SpacedErrorClock);
  try {
    call();
  } catch (const ComAbort &abort) {
    return abort.code == ERROR_DROP ? Cvar_StringValue("com_errorMessage") : "<other>";
  }
  return "<none>";
}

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
