// Stand-in window: no window and no GL context. The configuration reports
// the size of the asked video mode (the desktop size is unknown here) and
// plain bit depths, so the client and the renderer run headless.
#include "client/client.h"
#include "core/core.h"
#include "platform/platform.h"
#include "renderer/tr_types.h"

void GLimp_Init(gfxConfig_t *config) {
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

void GLimp_CloseWindow(int) {}
void GLimp_SwapFrame() {}
void GLimp_SetupGamma(gfxConfig_t *) {}
void GLimp_SetGammaRamp(const byte *, const byte *, const byte *) {}
void *GLimp_LookupProc(const char *) { return nullptr; }
void GLimp_SetClipboardImage(const byte *, int) {}
