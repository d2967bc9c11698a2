// Helpers of the network tests: messages over exact heap areas (so that the
// address sanitizer sees any access outside), bit-level readers, error and
// print capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/cvar.h"
#include "core/print.h"
#include "network/huffman.h"
#include "network/msg.h"

namespace net_test {

// A message over a heap area of exactly `size` bytes.
struct Message {
  explicit Message(int size, bool outOfBand = false) : area(new byte[size > 0 ? size : 1]()) {
    if (outOfBand)
      MSG_InitOutOfBand(&msg, area.get(), size);
    else
      MSG_Attach(&msg, area.get(), size);
  }
  // A message holding a copy of bytes, sized to them, ready for reading.
  static Message Holding(const std::vector<byte> &bytes) {
    Message m(int(bytes.size()));
    if (!bytes.empty()) memcpy(m.area.get(), bytes.data(), bytes.size());
    m.msg.size = int(bytes.size());
    return m;
  }
  std::vector<byte> Bytes() const { return std::vector<byte>(area.get(), area.get() + msg.size); }
  msg_t *operator->() { return &msg; }
  msg_t *get() { return &msg; }

  std::unique_ptr<byte[]> area;
  msg_t msg;
};

// Stream bit n of an area.
inline int StreamBit(const byte *area, int n) { return (area[n >> 3] >> (n & 7)) & 1; }

// An error clock on which errors are a second apart, so that tests raising
// many errors never make a quick series (which would be fatal).
inline int SpacedErrorClock() {
  static int now;
  return now += 1000;
}

// Runs f and returns the text of the error it raised, or "(no error)".
inline std::string RaisedText(const std::function<void()> &f) {
  Com_SetErrorClock(SpacedErrorClock);
  try {
    f();
  } catch (const ComAbort &) {
    return Cvar_StringValue("com_errorMessage");
  }
  return "(no error)";
}

// Collects everything printed while alive.
class PrintCapture {
 public:
  PrintCapture() {
    current_ = this;
    text_.clear();
    Com_StartCapture(buffer_, sizeof(buffer_), Flush);
  }
  ~PrintCapture() {
    Com_StopCapture();
    current_ = nullptr;
  }
  std::string Text() {
    Com_StopCapture();
    Com_StartCapture(buffer_, sizeof(buffer_), Flush);
    return text_;
  }

 private:
  static void Flush(const char *text) { current_->text_ += text; }
  static inline PrintCapture *current_;
  char buffer_[16384];
  std::string text_;
};

}  // namespace net_test
