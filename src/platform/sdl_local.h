// Private to the SDL window, input and audio code.
#pragma once

#include <SDL2/SDL.h>

#include "core/types.h"

// Tests only: forgets the input state.
void IN_ResetForTests();
// The engine key number of a key event, 0 to ignore.
int IN_KeyFromSDL(const SDL_KeyboardEvent *event, int down);
// Queues text input as characters (or console-key presses); the text ends
// at its terminator or after `size` bytes, whichever comes first, and a
// truncated or malformed sequence never reads past it.
void IN_QueueText(const char *text, int size, int time);

// The device buffer size asked for: s_sdlDevSamps when not 0, else by rate;
// within what SDL's request takes.
int S_DeviceRequestSamples(int rate, int devSamps);
// The ring size in samples: mixSamps when not 0, else ten device buffers;
// whole frames, a power of two, and never smaller than one device request.
int S_RingSamples(int mixSamps, int deviceSamples, int channels);
// The audio device callback (SDL's audio thread, device locked).
void S_DeviceFill(void *userData, Uint8 *out, int length);

// Window state shared by the window and input code.
extern SDL_Window *sdlWindow;
extern int windowFullscreen;
extern int desktopWidth, desktopHeight;
extern int drawableWidth, drawableHeight;
extern int displayCount;

// The colour, depth and stencil bits one pixel-format attempt asks for.
struct glimpDepths_t {
  int colour, depth, stencil;
};
// The first attempt's bits from r_colorbits, r_depthbits and r_stencilbits.
glimpDepths_t GLimp_StartingDepths();
// Attempt 0..15 from the starting bits: lowered for all later attempts
// before attempts 4, 8 and 12, and one value varied per attempt.
glimpDepths_t GLimp_AttemptDepths(glimpDepths_t start, int attempt);
// The display whose bounds hold (x + 320, y + 240), else the one whose
// centre is nearest; (x, y) moved onto its origin when left of or above it.
int GLimp_ChooseDisplay(const SDL_Rect *bounds, int count, int *x, int *y);
// A 256-entry ramp of 16-bit values from bytes (v x 257), never decreasing.
void GLimp_BuildGammaRamp(const byte *in, uint16_t *out);
// Draggable while the console takes keys and ALT is held.
SDL_HitTestResult GLimp_WindowHitTest(SDL_Window *window, const SDL_Point *point);
