// Collects what the engine prints while the object lives.
#pragma once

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

}  // namespace xorm_test
