// The window variables the client registers when it starts its renderer,
// registered by the window and input tests that run without a client.
#pragma once

#include "core/core.h"

inline void RegisterWindowVariables() {
  const uint32_t latched = CVAR_ARCHIVE | CVAR_LATCH;
  const uint32_t changed = latched | CVAR_ARCHIVE_CHANGED;
  Cvar_Get("r_mode", "-2", latched);
  Cvar_Get("r_modeFullscreen", "-2", latched);
  Cvar_Get("r_fullscreen", "1", latched);
  Cvar_Get("r_noborder", "0", CVAR_ARCHIVE);
  Cvar_Get("r_colorbits", "0", changed);
  Cvar_Get("r_stencilbits", "8", changed);
  Cvar_Get("r_depthbits", "0", changed);
  Cvar_Get("r_customPixelAspect", "1", changed);
  Cvar_Get("r_customWidth", "1600", latched);
  Cvar_Get("r_customHeight", "1024", latched);
  Cvar_Get("r_displayRefresh", "0", CVAR_LATCH);
  Cvar_Get("r_drawBuffer", "GL_BACK", CVAR_CHEAT);
  Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE);
  Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE);
}
