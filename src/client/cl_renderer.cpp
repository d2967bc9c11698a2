// The client's side of the renderer: the window variables, the services
// table, the video modes and the restarts of renderer, sound and modules.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/cl_local.h"
#include "collision/collision.h"
#include "platform/platform.h"
#include "renderer/renderer.h"
#include "sound/sound.h"

namespace {

// Starts, sizes and restarts the renderer for the client. CL_StartRenderer registers the window
// variables and trades a table of client functions for the renderer's own, which is kept in
// clg.re. CL_GetVideoModeSize turns a mode into window dimensions, and CL_SetConsoleCharSize
// derives the character sizes from them. CL_VidRestart takes game, interface, sound and renderer
// down and brings them up again in a fixed order; both restart commands end there.
constexpr uint32_t kArch = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;

// Rows that stop after the flags leave the remaining members zero. The upper limit "24" of r_mode
// is the last index of kVideoModes and has to follow if that table grows.
const clientVariable_t kWindowVariables[] = {
    {"r_allowSoftwareGL", "0", CVAR_LATCH},
    {"r_swapInterval", "0", kArch},
    {"r_glDriver", "libGL.so.1", kArch | CVAR_LATCH},
    {"r_displayRefresh", "0", CVAR_LATCH, CVAL_INTEGER, "0", "360",
     "Override monitor refresh rate in fullscreen mode:\n  0 - use current monitor refresh rate\n"
     " >0 - use custom refresh rate"},
    {"vid_xpos", "3", CVAR_ARCHIVE, CVAL_INTEGER, nullptr, nullptr},
    {"vid_ypos", "22", CVAR_ARCHIVE, CVAL_INTEGER, nullptr, nullptr},
    {"r_noborder", "0", kArch | CVAR_LATCH, CVAL_INTEGER, "0", "1"},
    {"r_mode", "-2", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "-2", "24",
     "Set video mode:\n -2 - use current desktop resolution\n -1 - use \\r_customWidth and "
     "\\r_customHeight\n  0..N - enter \\modelist for details"},
    {"r_modeFullscreen", "-2", CVAR_ARCHIVE | CVAR_LATCH, CVAL_NONE, nullptr, nullptr,
     "Dedicated fullscreen mode, set to \"\" to use \\r_mode in all cases"},
    {"r_fullscreen", "1", CVAR_ARCHIVE | CVAR_LATCH},
    {"r_customPixelAspect", "1", kArch | CVAR_LATCH},
    {"r_customWidth", "1600", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "4", nullptr,
     "Custom width to use with \\r_mode -1"},
    {"r_customHeight", "1024", CVAR_ARCHIVE | CVAR_LATCH, CVAL_INTEGER, "4", nullptr,
     "Custom height to use with \\r_mode -1"},
    {"r_colorbits", "0", kArch | CVAR_LATCH, CVAL_INTEGER, "0", "32"},
    {"r_stencilbits", "8", kArch | CVAR_LATCH, CVAL_INTEGER, "0", "8"},
    {"r_depthbits", "0", kArch | CVAR_LATCH, CVAL_INTEGER, "0", "32"},
    {"r_drawBuffer", "GL_BACK", CVAR_CHEAT},
};

struct videoMode_t {
  const char *label;
  int width, height;
  float pixelAspect;
};

// The position in the table is the mode number. The number inside each label is plain text, so a
// row that is inserted or moved needs its label changed by hand.
const videoMode_t kVideoModes[] = {
    {"Mode  0: 320x240", 320, 240, 1},
    {"Mode  1: 400x300", 400, 300, 1},
    {"Mode  2: 512x384", 512, 384, 1},
    {"Mode  3: 640x480", 640, 480, 1},
    {"Mode  4: 800x600", 800, 600, 1},
    {"Mode  5: 960x720", 960, 720, 1},
    {"Mode  6: 1024x768", 1024, 768, 1},
    {"Mode  7: 1152x864", 1152, 864, 1},
    {"Mode  8: 1280x1024 (5:4)", 1280, 1024, 1},
    {"Mode  9: 1600x1200", 1600, 1200, 1},
    {"Mode 10: 2048x1536", 2048, 1536, 1},
    {"Mode 11: 856x480 (wide)", 856, 480, 1},
    {"Mode 12: 1280x960", 1280, 960, 1},
    {"Mode 13: 1280x720", 1280, 720, 1},
    {"Mode 14: 1280x800 (16:10)", 1280, 800, 1},
    {"Mode 15: 1366x768", 1366, 768, 1},
    {"Mode 16: 1440x900 (16:10)", 1440, 900, 1},
    {"Mode 17: 1600x900", 1600, 900, 1},
    {"Mode 18: 1680x1050 (16:10)", 1680, 1050, 1},
    {"Mode 19: 1920x1080", 1920, 1080, 1},
    {"Mode 20: 1920x1200 (16:10)", 1920, 1200, 1},
    {"Mode 21: 2560x1080 (21:9)", 2560, 1080, 1},
    {"Mode 22: 3440x1440 (21:9)", 3440, 1440, 1},
    {"Mode 23: 3840x2160", 3840, 2160, 1},
    {"Mode 24: 4096x2160 (4K)", 4096, 2160, 1},
};
constexpr int kModeCount = sizeof(kVideoModes) / sizeof(kVideoModes[0]);
// The index of 640x480, used when the desktop size is unknown; it depends on the table's order.
constexpr int kFallbackMode = 3;

void RegisterWindowVariables() {
  CL_RegisterVariables(kWindowVariables, sizeof(kWindowVariables) / sizeof(kWindowVariables[0]));
}

void CL_RendererPrint(int level, const char *fmt, ...) XORM_PRINTF(2, 3);
// Formats once, cutting text that does not fit, and passes the result on through "%s" so that a
// percent sign in it is not read as a format again.
void CL_RendererPrint(int level, const char *fmt, ...) {
  char text[MAX_PRINT_MSG];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (level == PRINT_DEVELOPER) {
    Com_DevPrint("%s", text);
  } else if (level == PRINT_WARNING) {
    Com_Print("^3%s", text);
  } else if (level == PRINT_ERROR) {
    Com_Print("^1%s", text);
  } else {
    Com_Print("%s", text);
  }
}

}  // namespace

int CL_TimescaledMilliseconds() {
  // At timescale 0.5, 10000 ms become 5000. The product is taken in double because a float cannot
  // hold every whole millisecond above 16777216, which is under five hours.
  return (int)((double)CL_Milliseconds() * Cvar_FloatValue("timescale"));
}

namespace {

void *CL_RendererMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }
// Releases everything under the tag at once, so memory from CL_RendererMalloc must not be used
// after this call.
void CL_RendererFreeAll() { Z_FreeTags(TAG_RENDERER); }
int CL_IsWindowMinimized() { return windowMinimized; }

void CL_RendererSetValidation(cvar_t *var, const char *mins, const char *maxs,
                              cvarValidate_t type) {
  // The renderer's table passes the type last, while Cvar_SetValidation takes it second.
  Cvar_SetValidation(var, type, mins, maxs);
}

// The list is positional and must follow the member order of rendererImport_t. Swapping two
// entries of the same signature would still compile and call the wrong function.
void FillImports(rendererImport_t *ri) {
  *ri = {CL_RendererPrint,
         Com_Raise,
         CL_TimescaledMilliseconds,
         Com_Microseconds,
         Hunk_Alloc,
         Hunk_AllocateTempMemory,
         Hunk_FreeTempMemory,
         CL_RendererMalloc,
         Z_Free,
         CL_RendererFreeAll,
         Cvar_Get,
         Cvar_SetString,
         Cvar_SetFloat,
         CL_RendererSetValidation,
         Cvar_AttachDescription,
         Cvar_AssignGroup,
         Cvar_GroupModified,
         Cvar_ClearGroupModified,
         Cvar_StringValueBuffer,
         Cvar_StringValue,
         Cvar_IntegerValue,
         Cmd_AddCommand,
         Cmd_Unregister,
         Cmd_ArgCount,
         Cmd_ArgAt,
         Cbuf_ExecuteText,
         CM_ClusterVisRow,
         CM_DrawLastPatch,
         FS_ReadFile,
         FS_FreeFile,
         FS_ListFilesByExtension,
         FS_ReleaseFileList,
         FS_WriteFile,
         FS_HomeFileExists,
         CIN_UploadCinematic,
         CIN_PlayCinematic,
         CIN_RunCinematic,
         CL_AviWriteVideoFrame,
         EncodeJPGToBuffer,
         WriteJPGFile,
         LoadJPG,
         CL_IsWindowMinimized,
         CL_SetConsoleCharSize,
         GLimp_SetClipboardImage,
         Sys_IsLowOnMemory,
         Com_LocalTime,
         GLimp_Init,
         GLimp_CloseWindow,
         GLimp_SwapFrame,
         GLimp_SetupGamma,
         GLimp_SetGammaRamp,
         GLimp_LookupProc,
         {}};
}

}  // namespace

void CL_StartRenderer() {
  RegisterWindowVariables();
  Com_Print("----- Initializing Renderer ----\n");
  rendererImport_t imports;
  // The table lives on the stack, so the pointer handed to the exchange is good only until this
  // function returns.
  FillImports(&imports);
  // An exchange function set in clg takes precedence over the built-in one.
  rendererExchange_t exchange = clg.exchange ? clg.exchange : R_ExchangeRefAPI;
  const rendererExport_t *exports = exchange(REF_API_VERSION, &imports);
  Com_Print("-------------------------------\n");
  if (!exports) Com_Raise(ERROR_FATAL, "Couldn't initialize refresh");
  clg.re = *exports;
  Cvar_SetString("cl_paused", "0");
}

void CL_SetConsoleCharSize(int width, int height, float scale) {
  // Integer division makes the scale move in steps of a sixteenth: height 1440 gives 21, hence
  // 1.3125. With both other scales at 1, small characters are then 10 x 21 pixels and big ones 21.
  float s = (float)(height * 16 / 1080) / 16;
  if (s < 1) s = 1;
  s *= scale;
  // At least 12 small characters across, but never below half size (which
  // keeps a tiny window's characters wider than nothing).
  float upper = width / (8 * s) / 12;
  float f = Cvar_FloatValue("con_scale");
  // Written as a negated comparison so that a con_scale that is not a number is replaced as well.
  if (!(f <= upper)) f = upper;
  // Applied last, so it wins over the upper limit: a window 40 pixels wide allows about 0.42 but
  // still gets 0.5.
  if (!(f >= 0.5f)) f = 0.5f;
  smallCharWidth = (int)(8 * s * f);
  smallCharHeight = (int)(16 * s * f);
  bigCharWidth = bigCharHeight = (int)(16 * s);
  cls.windowWidth = width;
  cls.windowHeight = height;
}

// Returns 0 for an unknown mode and leaves the outputs untouched. Mode 8, for example, yields
// 1280, 1024 and an aspect of 1.25.
int CL_GetVideoModeSize(int *width, int *height, float *windowAspect, int mode,
                        const char *modeFullscreen, int desktopWidth, int desktopHeight,
                        int fullscreen) {
  // A non-empty fullscreen mode replaces the given one. Text that does not start with a number
  // becomes mode 0 through atoi.
  if (fullscreen && modeFullscreen && *modeFullscreen) mode = atoi(modeFullscreen);
  if (mode < -2 || mode >= kModeCount) return 0;
  float pixelAspect = 1;
  if (mode == -2 && (!desktopWidth || !desktopHeight)) mode = kFallbackMode;
  if (mode == -2) {
    *width = desktopWidth;
    *height = desktopHeight;
    pixelAspect = Cvar_FloatValue("r_customPixelAspect");
  } else if (mode == -1) {
    *width = Cvar_IntegerValue("r_customWidth");
    *height = Cvar_IntegerValue("r_customHeight");
    pixelAspect = Cvar_FloatValue("r_customPixelAspect");
  } else {
    *width = kVideoModes[mode].width;
    *height = kVideoModes[mode].height;
    pixelAspect = kVideoModes[mode].pixelAspect;
  }
  // A zero, negative or unreadable aspect would make the window's infinite
  // or negative.
  if (!(pixelAspect > 0)) pixelAspect = 1;
  *windowAspect = *height > 0 ? *width / (*height * pixelAspect) : 1;
  return 1;
}

// Recordings are closed first, and the modules go down before the sound and the renderer. Memory
// of the level is released only after that, and the renderer is up again before the modules start.
void CL_VidRestart(int keepWindow) {
  if (CL_AviIsRecording()) CL_AviClose();
  if (clc.demorecording) CL_EndRecording_f();
  S_Main_StopAllSounds();
  CL_StopClientGame();
  CL_StopInterface();
  S_Close();
  // The table is empty when no renderer was started, hence the test. Emptying it below leaves no
  // pointers into the renderer that was shut down.
  if (clg.re.Shutdown) clg.re.Shutdown(keepWindow ? REF_KEEP_WINDOW : REF_DESTROY_WINDOW);
  clg.re = {};
  CL_QueueReliable("vdr", 0);
  FS_ResetPakReferences(6);
  if (!clc.demoplaying) FS_RestartIfNeeded(clc.checksumFeed, 0);
  // These flags still describe the parts just taken down, so they are cleared before anything is
  // started again.
  cls.cgameStarted = cls.soundRegistered = cls.uiStarted = 0;
  cls.rendererStarted = cls.soundStarted = 0;
  Cvar_SetString("cl_paused", "0");
  CL_ReleaseLevel();
  CL_StartRenderer();
  CL_StartModules();
  bool inGame = cls.state == CLS_LOADING || cls.state == CLS_PRIMED || cls.state == CLS_ACTIVE;
  // The client game comes back only if a level was loading or running, or if its restart was
  // pending; in the menus the interface is enough.
  if (inGame || cls.cgameRestartPending) {
    cls.cgameStarted = 1;
    CL_InitCGame();
    CL_SendPureChecksums();
  }
  cls.cgameRestartPending = 0;
}

void CL_VidRestart_f() {
  // Ignores a restart within half a second of the last client game start; zero means there was
  // none. The 64-bit difference cannot overflow, and llabs covers either sign.
  if (cls.lastCGameStart && llabs((int64_t)CL_Milliseconds() - cls.lastCGameStart) < 500) return;
  CL_VidRestart(!Orv_stricmp(Cmd_ArgAt(1), "keep_window"));
}

void CL_SoundRestart_f() {
  S_Main_StopAllSounds();
  S_Close();
  cls.soundStarted = 0;
  // Restarting the sound goes through the full restart, as the modules have to register their
  // sounds again, but the window is kept.
  CL_VidRestart(1);
}

void CL_ListVideoModes_f() {
  Com_Print("\n");
  for (const videoMode_t &m : kVideoModes) Com_Print("%s\n", m.label);
  Com_Print("\n");
}
