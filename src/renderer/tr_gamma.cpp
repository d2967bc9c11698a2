// The overbright shift and the gamma and intensity tables.
#include <cmath>
#include <cstdlib>

#include "renderer/tr_image.h"

int R_OverbrightBitsFor(int requested, int hardwareGamma, int framebuffers, int fullscreen,
                        int colorBits) {
  int bits = hardwareGamma || framebuffers ? abs(requested) : 0;
  // A negative setting forces the shift in a window too.
  if (!fullscreen && !framebuffers && requested >= 0) bits = 0;
  int cap = colorBits >= 17 ? 2 : 1;
  return bits > cap ? cap : bits;
}

void R_BuildGammaTable(float gamma, int bits, byte table[256]) {
  for (int i = 0; i < 256; i++) {
    int v = gamma == 1.0f ? i : (int)(255 * pow(i / 255.0f, 1.0f / gamma) + 0.5f);
    v <<= bits;
    table[i] = (byte)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

void R_BuildIntensityTable(float intensity, byte table[256]) {
  for (int i = 0; i < 256; i++) {
    int v = (int)(i * intensity);
    table[i] = (byte)(v > 255 ? 255 : v < 0 ? 0 : v);
  }
}
