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
#include "support/print_capture.h"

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

using xorm_test::SpacedErrorClock;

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

using xorm_test::PrintCapture;

}  // namespace net_test
