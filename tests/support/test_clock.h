// A millisecond clock that tests set by hand, for the client's seam
// (CL_SetClock) and the network's (NET_SetTestSources).
#pragma once

namespace xorm_test {

class TestClock {
 public:
  static int Now() { return now_; }
  static void Set(int msec) { now_ = msec; }
  static void Advance(int msec) { now_ += msec; }

 private:
  static inline int now_ = 1000;
};

}  // namespace xorm_test
