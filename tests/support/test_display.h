// The X display the tests that open real windows draw on.
#pragma once

namespace xorm_test {

// Makes sure DISPLAY names a running X server: when it is unset, starts
// Xvfb on a display number of its own choosing (-displayfd), sets DISPLAY
// and stops the server when this process ends. Pins Mesa's software
// rasteriser to two threads (LP_NUM_THREADS), so frames never depend on the
// machine. Without Xvfb the process ends with a message saying so.
void EnsureTestDisplay();

}  // namespace xorm_test
