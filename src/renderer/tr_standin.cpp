// Stand-in renderer: no window and no GL yet. Its configuration is the one
// the headless renderer reports: textures up to 2048 pixels, plain hardware.
#include "renderer/renderer.h"

gfxConfig_t *RE_CopyConfig() {
  static gfxConfig_t config = [] {
    gfxConfig_t c{};
    c.maxTextureSize = 2048;
    c.colorBits = 32;
    c.depthBits = 24;
    c.stencilBits = 8;
    c.vidWidth = 640;
    c.vidHeight = 480;
    c.windowAspect = 640.0f / 480.0f;
    return c;
  }();
  return &config;
}
