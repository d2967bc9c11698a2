// The renderer in a real SDL window with a real GL context (Mesa's software
// rasteriser under Xvfb), started by the client as production starts it.
// The exchange the harness installs wraps two import slots: the swap reads
// the back buffer before swapping (the frame capture), and the GL lookup
// hands out counted and overridable entry points (support/gl_spy.h).
// Tests drive the export table as a client-game module would.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/client_fixture.h"
#include "support/gl_spy.h"
#include "support/test_display.h"

namespace xorm_test {

// An RGBA picture, rows from the top.
struct Picture {
  int width = 0, height = 0;
  std::vector<byte> rgba;
  const byte *At(int x, int y) const { return rgba.data() + 4 * ((size_t)y * width + x); }
};

// Whether each channel of the pixel at (x, y) lies within tolerance of rgb.
::testing::AssertionResult PixelNear(const Picture &picture, int x, int y, int r, int g, int b,
                                     int tolerance = 2);
// Compares two pictures: a pixel differs when a channel is off by more than
// tolerance; more than maxFraction of differing pixels fails and writes
// both pictures and their difference as PNG files named after label.
::testing::AssertionResult PicturesMatch(const Picture &a, const Picture &b, const char *label,
                                         int tolerance = 2, double maxFraction = 0.001);
// Writes a picture as an 8-bit RGBA PNG file.
void WritePng(const std::string &path, const Picture &picture);

class RenderHarness : public ClientFixture {
 protected:
  static constexpr int kWidth = 320, kHeight = 240;

  static void SetUpTestSuite() {
    EnsureTestDisplay();
    ClientFixture::SetUpTestSuite();
  }
  void SetUp() override;
  void TearDown() override;

  // Starts the client and, through it, the renderer in a window.
  void Start() { StartClient(); }
  // The renderer's operations as the client holds them.
  static const rendererExport_t &re() { return clg.re; }
  // One frame: begin, what draw queues, finish (the back end runs).
  void Frame(const std::function<void()> &draw = [] {});
  // The frame read back at the last swap.
  const Picture &LastFrame() const { return lastFrame_; }
  // The back buffer as it is now.
  static Picture ReadBackBuffer();
  // Renders one frame after each setting and compares the two pictures.
  ::testing::AssertionResult Differential(const std::function<void()> &settingA,
                                          const std::function<void()> &settingB,
                                          const std::function<void()> &draw, const char *label);

 private:
  static rendererExport_t *Exchange(int version, const rendererImport_t *imports);
  static void SwapWithCapture();
  static inline RenderHarness *current_;
  static inline void (*realSwap_)();
  static inline void *(*realLookup_)(const char *);
  Picture lastFrame_;
};

}  // namespace xorm_test
