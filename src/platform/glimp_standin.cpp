// The headless window the client hands the stand-in renderer until the
// renderer draws: no window and no GL context. The configuration reports
// the size of the asked video mode (the desktop size is unknown here) and
// plain bit depths, so the client and the renderer run headless.
#include "client/client.h"
#include "core/core.h"
#include "platform/platform.h"
#include "renderer/tr_types.h"

void GLimp_HeadlessInit(gfxConfig_t *config) {
  int fullscreen = Cvar_IntegerValue("r_fullscreen");
  int width = 640, height = 480;
  float aspect = 640.0f / 480.0f;
  if (!CL_GetVideoModeSize(&width, &height, &aspect, Cvar_IntegerValue("r_mode"),
                           Cvar_StringValue("r_modeFullscreen"), 0, 0, fullscreen)) {
    CL_GetVideoModeSize(&width, &height, &aspect, 3, "", 0, 0, 0);
  }
  config->vidWidth = width;
  config->vidHeight = height;
  config->windowAspect = aspect;
  config->colorBits = 32;
  config->depthBits = 24;
  config->stencilBits = 8;
  config->driverType = 0;
  config->hardwareType = 0;
  config->displayFrequency = 0;
  config->isFullscreen = fullscreen != 0;
  config->stereoEnabled = 0;
  Key_ReleaseAll();
}

void GLimp_HeadlessCloseWindow(int) {}
void GLimp_HeadlessSwapFrame() {}
void GLimp_HeadlessSetupGamma(gfxConfig_t *) {}
void GLimp_HeadlessSetGammaRamp(const byte *, const byte *, const byte *) {}
void *GLimp_HeadlessLookupProc(const char *) { return nullptr; }
