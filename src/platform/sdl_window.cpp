// The SDL window with its OpenGL context: display and mode choice, the pixel
// format attempts, swapping, gamma ramps and the clipboard text.
#include <cstring>

#include "client/client.h"
#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"

// Null whenever no window exists. The input code tests it before changing the grab, and
// GLimp_OpenWindow and GLimp_CloseWindow reset it as soon as they destroy the window.
SDL_Window *sdlWindow;
int windowFullscreen;
int desktopWidth = 640, desktopHeight = 480;
int drawableWidth, drawableHeight;
// Updated only when a window is placed with none open before. IN_UpdateMouseGrab depends on it to
// decide whether fullscreen has a second display to reach.
int displayCount;

namespace {

constexpr const char *kLoadFailed = "GLimp_Init() - could not load OpenGL subsystem";

SDL_GLContext glContext;
gfxConfig_t *glConfig;
gfxConfig_t unusedConfig;  // until GLimp_Init hands over the renderer's

gfxConfig_t &Config() { return glConfig ? *glConfig : unusedConfig; }

void RegisterVariables() {
  Cvar_Get("in_nograb", "0", CVAR_ARCHIVE);
  Cvar_Get("r_allowSoftwareGL", "0", CVAR_LATCH);
  Cvar_Get("r_swapInterval", "0", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_Get("r_stereoEnabled", "0", CVAR_ARCHIVE | CVAR_LATCH);
}

// One step down from 24 to 16 to 8. Other values, 8 and 0 included, stay as they are, so repeated
// lowering settles at 8.
int Lowered(int bits) { return bits == 24 ? 16 : bits == 16 ? 8 : bits; }

void ReadDesktopMode(int display) {
  SDL_DisplayMode mode;
  if (display >= 0 && SDL_GetDesktopDisplayMode(display, &mode) == 0) {
    desktopWidth = mode.w;
    desktopHeight = mode.h;
  } else {
    desktopWidth = 640;
    desktopHeight = 480;
  }
}

// The display for a new window at (x, y); -1 when there is none.
int PlaceNewWindow(int *x, int *y) {
  int count = SDL_GetNumVideoDisplays();
  // Keeps the full number of displays, although only the first 16 are considered for placing the
  // window.
  displayCount = count > 0 ? count : 0;
  if (count <= 0) return -1;
  SDL_Rect bounds[16];
  if (count > 16) count = 16;
  for (int i = 0; i < count; i++) {
    if (SDL_GetDisplayBounds(i, &bounds[i]) != 0) bounds[i] = {0, 0, 640, 480};
  }
  return GLimp_ChooseDisplay(bounds, count, x, y);
}

void SetAttributes(const glimpDepths_t &d) {
  // Colour depth is asked for per channel: 24 bits become 8 each and anything else 4 each. SDL
  // treats these as minimums, so the format obtained can have more.
  int rgb = d.colour == 24 ? 8 : 4;
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, rgb);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, rgb);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, rgb);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, d.depth);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, d.stencil);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
  SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
  Config().stereoEnabled = Cvar_IntegerValue("r_stereoEnabled") ? 1 : 0;
  SDL_GL_SetAttribute(SDL_GL_STEREO, Config().stereoEnabled);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  if (!Cvar_IntegerValue("r_allowSoftwareGL")) SDL_GL_SetAttribute(SDL_GL_ACCELERATED_VISUAL, 1);
}

bool SetFullscreenMode(int colour, int width, int height) {
  // Only these two depths have a pixel format below. Another depth in r_colorbits makes this
  // attempt fail in fullscreen, while a window doesn't come through here.
  if (colour != 16 && colour != 24) {
    Com_DevPrint("testColorBits is %d, can't fullscreen\n", colour);
    return false;
  }
  SDL_DisplayMode mode = {colour == 16 ? SDL_PIXELFORMAT_RGB565 : SDL_PIXELFORMAT_RGB888, width,
                          height, Cvar_IntegerValue("r_displayRefresh"), nullptr};
  if (SDL_SetWindowDisplayMode(sdlWindow, &mode) != 0) {
    Com_DevPrint("SDL_SetWindowDisplayMode failed: %s\n", SDL_GetError());
    return false;
  }
  // The display may settle on a mode other than the one requested, so the size and refresh rate
  // the renderer sees are read back from SDL.
  if (SDL_GetWindowDisplayMode(sdlWindow, &mode) == 0) {
    Config().displayFrequency = mode.refresh_rate;
    Config().vidWidth = mode.w;
    Config().vidHeight = mode.h;
  }
  return true;
}

// One pixel-format attempt; true when the window and its context exist.
bool TryAttempt(const glimpDepths_t &d, int x, int y, int width, int height, Uint32 flags,
                bool fullscreen) {
  // SDL applies these attributes when the window and context are created, so they have to be set
  // before both, and again for each attempt.
  SetAttributes(d);
  sdlWindow = SDL_CreateWindow(windowTitle, x, y, width, height, flags);
  if (!sdlWindow) {
    Com_DevPrint("SDL_CreateWindow failed: %s\n", SDL_GetError());
    return false;
  }
  bool ok = !fullscreen || SetFullscreenMode(d.colour, width, height);
  if (ok && !glContext) {
    glContext = SDL_GL_CreateContext(sdlWindow);
    if (!glContext) {
      Com_DevPrint("SDL_GL_CreateContext failed: %s\n", SDL_GetError());
      ok = false;
    }
  }
  // A window without its context is of no use, and it is destroyed so that the next attempt can
  // create one with other attributes. On failure sdlWindow is null again.
  if (!ok) {
    SDL_DestroyWindow(sdlWindow);
    sdlWindow = nullptr;
  }
  return ok;
}

int Attribute(SDL_GLattr attr) {
  int value = 0;
  SDL_GL_GetAttribute(attr, &value);
  return value;
}

void ReadObtainedFormat() {
  // The swap interval and the attribute queries act on the current context, so this runs only
  // after an attempt has succeeded.
  if (SDL_GL_SetSwapInterval(Cvar_IntegerValue("r_swapInterval")) < 0) {
    Com_DevPrint("SDL_GL_SetSwapInterval failed: %s\n", SDL_GetError());
  }
  gfxConfig_t &c = Config();
  c.colorBits =
      Attribute(SDL_GL_RED_SIZE) + Attribute(SDL_GL_GREEN_SIZE) + Attribute(SDL_GL_BLUE_SIZE);
  c.depthBits = Attribute(SDL_GL_DEPTH_SIZE);
  c.stencilBits = Attribute(SDL_GL_STENCIL_SIZE);
  Com_Print("Using %d color bits, %d depth, %d stencil display.\n", c.colorBits, c.depthBits,
            c.stencilBits);
}

}  // namespace

glimpDepths_t GLimp_StartingDepths() {
  glimpDepths_t d;
  d.colour = (int)Cvar_FloatValue("r_colorbits");
  // 0 means choose for me, and 32 is brought down to 24. With r_depthbits 0 as well, the depth
  // becomes 24 for more than 16 colour bits and 16 otherwise.
  if (d.colour == 0 || d.colour > 24) d.colour = 24;
  d.depth = Cvar_IntegerValue("r_depthbits");
  if (d.depth == 0) d.depth = d.colour > 16 ? 24 : 16;
  // Stencil bits are requested only beside a depth of at least 24, so r_depthbits 16 gives no
  // stencil whatever r_stencilbits says.
  d.stencil = d.depth >= 24 ? Cvar_IntegerValue("r_stencilbits") : 0;
  return d;
}

namespace {

SDL_HitTestResult WindowHitTest(SDL_Window *window, const SDL_Point *point, void *) {
  return GLimp_WindowHitTest(window, point);
}

[[noreturn]] void LoadFailed() { Com_Raise(ERROR_FATAL, "%s", kLoadFailed); }

}  // namespace

int GLimp_ChooseDisplay(const SDL_Rect *bounds, int count, int *x, int *y) {
  if (count <= 0) return -1;
  int px = *x + 320, py = *y + 240;
  int chosen = -1;
  // The first display that holds the point wins. With two 1920 x 1080 displays side by side and x
  // = 1700, the point is at 2020, so the second is chosen and x moves to its left edge at 1920.
  for (int i = 0; i < count && chosen < 0; i++) {
    const SDL_Rect &b = bounds[i];
    if (px >= b.x && px < b.x + b.w && py >= b.y && py < b.y + b.h) chosen = i;
  }
  if (chosen < 0) {
    // The point is on no display, for instance after a monitor was unplugged. Squared distances
    // are compared in 64 bits, since they could overflow an int; a tie keeps the lower index.
    int64_t best = 0;
    for (int i = 0; i < count; i++) {
      int64_t dx = (int64_t)bounds[i].x + bounds[i].w / 2 - px;
      int64_t dy = (int64_t)bounds[i].y + bounds[i].h / 2 - py;
      int64_t distance = dx * dx + dy * dy;
      if (chosen < 0 || distance < best) {
        chosen = i;
        best = distance;
      }
    }
  }
  if (*x < bounds[chosen].x) *x = bounds[chosen].x;
  if (*y < bounds[chosen].y) *y = bounds[chosen].y;
  return chosen;
}

glimpDepths_t GLimp_AttemptDepths(glimpDepths_t start, int attempt) {
  glimpDepths_t d = start;
  // Each group of four starts from lower bits. From colour 24, depth 24, stencil 8, attempt 4
  // begins at 24/16/8 and attempt 8 at 16/16/8; a stencil of 8 is not lowered further here.
  for (int a = 4; a <= attempt; a += 4) {
    if (a == 4) {
      d.depth = Lowered(d.depth);
      d.stencil = Lowered(d.stencil);
    } else if (a == 8) {
      if (d.colour == 24) d.colour = 16;
    } else if (a == 12) {
      d.stencil = Lowered(d.stencil);
    }
  }
  switch (attempt % 4) {
    case 1:
      // Unlike Lowered this drops 8 to 0, so from 24/24/8 the first four attempts are 24/24/8,
      // 24/24/0, 24/16/8 and 16/24/8.
      d.stencil = d.stencil == 24 ? 16 : d.stencil == 16 ? 8 : 0;
      break;
    case 2:
      d.depth = Lowered(d.depth);
      break;
    case 3:
      if (d.colour == 24) d.colour = 16;
      break;
  }
  return d;
}

void GLimp_BuildGammaRamp(const byte *in, uint16_t *out) {
  for (int i = 0; i < 256; i++) {
    // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255 becomes
    // 65535. A later entry that is lower, such as 8 after 10, is raised to its neighbour's 2570.
    out[i] = (uint16_t)(in[i] * 257);
    if (i > 0 && out[i] < out[i - 1]) out[i] = out[i - 1];
  }
}

// Returns 0 on success, 2 when the mode or each pixel format attempt fails, and 3 when SDL's video
// cannot start. GLimp_Init retries with another mode only after 2.
int GLimp_OpenWindow(int mode, const char *fullscreenMode, int fullscreen) {
  if (fullscreen && Cvar_IntegerValue("in_nograb")) {
    Com_Print("Fullscreen not allowed with \\in_nograb 1\n");
    Cvar_SetString("r_fullscreen", "0");
    // Clearing the flag keeps this forced change from counting as a pending change of
    // r_fullscreen.
    Cvar_SetModified("r_fullscreen", 0);
    fullscreen = 0;
  }
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      Com_Print("SDL_Init( SDL_INIT_VIDEO ) FAILED (%s)\n", SDL_GetError());
      return 3;
    }
    Com_Print("SDL using driver \"%s\"\n", SDL_GetCurrentVideoDriver());
  }
  Com_Print("Initializing OpenGL display\n");

  int x = Cvar_IntegerValue("vid_xpos"), y = Cvar_IntegerValue("vid_ypos");
  int display;
  // An open window keeps its display and, further down, its position, so a restart puts the new
  // one in the same place. The saved vid_xpos and vid_ypos matter only when there is none.
  if (sdlWindow) {
    display = SDL_GetWindowDisplayIndex(sdlWindow);
    if (display < 0) Com_DevPrint("SDL_GetWindowDisplayIndex() failed: %s\n", SDL_GetError());
  } else {
    display = PlaceNewWindow(&x, &y);
  }
  ReadDesktopMode(display);

  gfxConfig_t &c = Config();
  c.isFullscreen = windowFullscreen = fullscreen;
  Com_Print("...setting mode %d:", mode);
  int width = 0, height = 0;
  float aspect = 1;
  if (!CL_GetVideoModeSize(&width, &height, &aspect, mode, fullscreenMode, desktopWidth,
                           desktopHeight, fullscreen)) {
    Com_Print(" invalid mode\n");
    Com_Print("...WARNING: could not set the given mode (%d)\n", mode);
    return 2;
  }
  Com_Print(" %d %d\n", width, height);
  c.vidWidth = width;
  c.vidHeight = height;
  c.windowAspect = aspect;

  if (glContext) {
    SDL_GL_DeleteContext(glContext);
    glContext = nullptr;
  }
  if (sdlWindow) {
    SDL_GetWindowPosition(sdlWindow, &x, &y);
    Com_DevPrint("Existing window at %dx%d before being destroyed\n", x, y);
    SDL_DestroyWindow(sdlWindow);
    sdlWindow = nullptr;
  }
  // The new window starts out as unfocused and minimized; its own shown and focus events, handled
  // by HandleWindowEvent, correct both.
  windowFocused = 0;
  windowMinimized = 1;

  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
  if (!fullscreen && Cvar_IntegerValue("r_noborder")) flags |= SDL_WINDOW_BORDERLESS;
  glimpDepths_t start = GLimp_StartingDepths();
  bool opened = false;
  for (int attempt = 0; attempt < 16 && !opened; attempt++) {
    opened = TryAttempt(GLimp_AttemptDepths(start, attempt), x, y, width, height, flags,
                        fullscreen != 0);
  }
  if (!opened) {
    Com_Print("Couldn't get a visual\n");
    Com_Print("...WARNING: could not set the given mode (%d)\n", mode);
    return 2;
  }
  ReadObtainedFormat();
  // A borderless window has no title bar to move it by, so the hit test lets the player drag it
  // from inside.
  if (!fullscreen && Cvar_IntegerValue("r_noborder")) {
    SDL_SetWindowHitTest(sdlWindow, WindowHitTest, nullptr);
  }
  SDL_GL_GetDrawableSize(sdlWindow, &drawableWidth, &drawableHeight);
  SDL_WarpMouseInWindow(sdlWindow, drawableWidth / 2, drawableHeight / 2);
  return 0;
}

void GLimp_Init(gfxConfig_t *config) {
  Sys_InstallSignalHandlers();
  Com_DevPrint("GLimp_Init()\n");
  // Must be set before the window is opened, because everything written through Config() would
  // otherwise end up in unusedConfig and not reach the renderer.
  glConfig = config;
  RegisterVariables();
  int mode = Cvar_IntegerValue("r_mode");
  int result = GLimp_OpenWindow(mode, Cvar_StringValue("r_modeFullscreen"),
                                Cvar_IntegerValue("r_fullscreen"));
  if (result == 3) LoadFailed();
  if (result == 2) {
    bool fullscreen = Cvar_IntegerValue("r_fullscreen") != 0;
    // The fallback is mode 3, so a retry is pointless when mode 3 itself has just failed, either
    // in a window or as the fullscreen mode. Any other failed mode gets one more try.
    if (mode == 3 && (!fullscreen || Cvar_IntegerValue("r_modeFullscreen") == 3)) LoadFailed();
    Com_Print("Setting \\r_mode %d failed, falling back on \\r_mode %d\n", mode, 3);
    if (GLimp_OpenWindow(3, "", fullscreen) != 0) LoadFailed();
  }
  config->driverType = 0;
  config->hardwareType = 0;
  Key_ReleaseAll();
  // Drains the events from creating the window, so that focus and minimized state are up to date
  // before input starts.
  IN_PollSDLEvents();
  IN_Init();
}

void GLimp_CloseWindow(int quitVideo) {
  // Input stops first because releasing the grab still needs the window.
  IN_Stop();
  if (sdlWindow) {
    SDL_DestroyWindow(sdlWindow);
    sdlWindow = nullptr;
  }
  if (windowFullscreen) SDL_WarpMouseGlobal(desktopWidth / 2, desktopHeight / 2);
  // Without quitVideo the context and the video subsystem stay up; the next GLimp_OpenWindow
  // deletes that context before it makes a new one.
  if (quitVideo) {
    // The context cannot outlive the video subsystem.
    if (glContext) SDL_GL_DeleteContext(glContext);
    glContext = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
}

void GLimp_SwapFrame() {
  // When drawing goes straight to the front buffer there is nothing to swap.
  if (sdlWindow && Orv_stricmp(Cvar_StringValue("r_drawBuffer"), "GL_FRONT")) {
    SDL_GL_SwapWindow(sdlWindow);
  }
}

void *GLimp_LookupProc(const char *name) { return SDL_GL_GetProcAddress(name); }

void GLimp_SetupGamma(gfxConfig_t *config) {
  config->deviceSupportsGamma = 0;
  Uint16 ramps[3][256];
  // Gamma counts as supported only if the current ramp can be read and the brightness then set;
  // the second test also resets the brightness to normal.
  if (sdlWindow && SDL_GetWindowGammaRamp(sdlWindow, ramps[0], ramps[1], ramps[2]) == 0) {
    if (SDL_SetWindowBrightness(sdlWindow, 1.0f) == 0) config->deviceSupportsGamma = 1;
  }
}

void GLimp_SetGammaRamp(const byte *red, const byte *green, const byte *blue) {
  Uint16 ramps[3][256];
  GLimp_BuildGammaRamp(red, ramps[0]);
  GLimp_BuildGammaRamp(green, ramps[1]);
  GLimp_BuildGammaRamp(blue, ramps[2]);
  if (!sdlWindow || SDL_SetWindowGammaRamp(sdlWindow, ramps[0], ramps[1], ramps[2]) < 0) {
    Com_DevPrint("SDL_SetWindowGammaRamp() failed: %s\n", SDL_GetError());
  }
}

void GLimp_SetClipboardImage(const byte *, int) {}

SDL_HitTestResult GLimp_WindowHitTest(SDL_Window *, const SDL_Point *) {
  if ((Key_CatcherMask() & 1) && Key_IsHeld(K_ALT)) return SDL_HITTEST_DRAGGABLE;
  return SDL_HITTEST_NORMAL;
}

// Returns a Z_Malloc copy that the caller owns, or null when the clipboard has no text or empty
// text.
char *Sys_ReadClipboardText() {
  char *text = SDL_GetClipboardText();
  if (!text) return nullptr;
  char *copy = nullptr;
  if (*text) {
    // Cut at the first line break or backspace after the leading ones.
    size_t start = strspn(text, "\n\r\b");
    // Leading breaks are counted in, not removed: for "\nabc\ndef" start is 1 and length 4, so the
    // copy is "\nabc".
    size_t length = start + strcspn(text + start, "\n\r\b");
    copy = (char *)Z_Malloc((int)length + 1);
    memcpy(copy, text, length);
    copy[length] = 0;
  }
  // SDL allocated the text, so it goes back through SDL_free; this also runs for empty text.
  SDL_free(text);
  return copy;
}
