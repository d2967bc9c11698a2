// The frame's time arithmetic: pacing, scaling and limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/core.h"

namespace {

struct PaceCase {
  bool focused;
  int maxfps, maxfpsUnfocused, lastFrame, bias;
  int expected, expectedBias;
};

TEST(FrameTime, MinimumFollowsTheFrameRateLimitAndCarriesTheBias) {
  const PaceCase cases[] = {
      // maxfps 0 and 1000 give 1 ms, 7 gives 142 ms (integer division)
      {true, 0, 60, 1, 0, 1, 0},
      {true, 1000, 60, 1, 0, 1, 0},
      {true, 7, 60, 142, 0, 142, 0},
      // unfocused: the unfocused limit, unless it is 0
      {false, 125, 60, 16, 0, 16, 0},
      {false, 125, 0, 8, 0, 8, 0},
      // a frame 3 ms too long shortens the next one by 3
      {true, 125, 60, 11, 0, 5, 3},
      // the bias never exceeds the minimum; it has no lower limit
      {true, 125, 60, 100, 0, 0, 8},
      {true, 125, 60, 0, -4, 20, -12},
  };
  for (const auto &c : cases) {
    int bias = c.bias;
    int minimum = Com_MinimumFrameTime(false, false, c.focused, c.maxfps, c.maxfpsUnfocused, 99,
                                       c.lastFrame, &bias);
    EXPECT_EQ(minimum, c.expected) << c.maxfps << " " << c.lastFrame;
    EXPECT_EQ(bias, c.expectedBias) << c.maxfps << " " << c.lastFrame;
  }
}

TEST(FrameTime, DedicatedWaitsForTheServerAndNoDelayWaitsNot) {
  int bias = 5;
  EXPECT_EQ(Com_MinimumFrameTime(true, false, true, 125, 60, 25, 3, &bias), 25);
  EXPECT_EQ(bias, 0);
  bias = 5;
  EXPECT_EQ(Com_MinimumFrameTime(true, true, true, 125, 60, 25, 3, &bias), 0);
  EXPECT_EQ(bias, 0);
  bias = 5;
  EXPECT_EQ(Com_MinimumFrameTime(false, true, true, 125, 60, 25, 3, &bias), 0);
  EXPECT_EQ(bias, 0);
}

TEST(FrameTime, ScalingByFixedtimeAndTimescale) {
  struct Case {
    int msec, fixedtime;
    float timescale;
    int camera, expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {10, 0, 1.0f, 0, 10},  {10, 0, 0.5f, 0, 5},           {3, 0, 0.25f, 0, 1},  // at least 1
      {10, 16, 2.0f, 0, 16},                                 // fixedtime unscaled
      {10, 0, 0.0f, 0, 10},                                  // timescale 0 alone
      {10, 0, 0.0f, 1, 0},                                   // camera mode freezes
      {0, 0, 1.0f, 0, 1},    {10, 0, 1e30f, 0, 2147483647},  // saturates
      {10, 0, nan, 0, 1},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Com_ScaleFrameTime(c.msec, c.fixedtime, c.timescale, c.camera), c.expected)
        << c.msec << " " << c.fixedtime << " " << c.timescale << " " << c.camera;
  }
}

TEST(FrameTime, LimitDependsOnALocalServer) {
  EXPECT_EQ(Com_LimitFrameTime(9000, false, true), 200);
  EXPECT_EQ(Com_LimitFrameTime(9000, false, false), 5000);
  EXPECT_EQ(Com_LimitFrameTime(9000, true, true), 5000);
  EXPECT_EQ(Com_LimitFrameTime(150, false, true), 150);
}

}  // namespace
