// Renderer start-up and shutdown: the wave and fog tables, the commands and
// variables, the back-end data, the window and its GL entry points, the
// sizes, gamma and the known GL state; and the gfxinfo report.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"

// Brings the renderer up and takes it down again. R_Init clears the shared state, builds these
// tables, registers commands and variables, then starts GL, sets its default state and starts the
// registries, each step using what the earlier ones set up. RE_Shutdown undoes this to a depth
// chosen by its code. What it leaves in glConfig and qgl tells the next StartGL how much of the
// window and context survived, so R_Init must not clear those two.
float rendererSinTable[FUNCTABLE_SIZE];
float rendererSquareTable[FUNCTABLE_SIZE];
float rendererTriangleTable[FUNCTABLE_SIZE];
float rendererSawToothTable[FUNCTABLE_SIZE];
float rendererInverseSawToothTable[FUNCTABLE_SIZE];
float rendererFogTable[FOG_TABLE_SIZE];

namespace {

struct rendererCommand_t {
  const char *name;
  xcommand_t handler;
};

void GfxInfo_f();

const rendererCommand_t kCommands[] = {
    {"imagelist", R_ImageList_f},      {"shaderlist", R_ListShaders_f},
    {"skinlist", R_SkinList_f},        {"modellist", R_ModelList_f},
    {"screenshot", R_ScreenShot_f},    {"screenshotJPEG", R_ScreenShot_f},
    {"screenshotBMP", R_ScreenShot_f}, {"gfxinfo", GfxInfo_f},
};

// The order in which shutdown removes them.
const char *const kCommandRemoval[] = {"modellist", "screenshotBMP", "screenshotJPEG", "screenshot",
                                       "imagelist", "shaderlist",    "skinlist",       "gfxinfo"};

// The names come out in the order of GL_CORE_FUNCTIONS. ResolveCoreEntryPoints fills qgl by
// position, so the fields of qgl have to follow the same order.
#define GL_CORE_NAME(ret, name, args) #name,
const char *const kCoreNames[] = {GL_CORE_FUNCTIONS(GL_CORE_NAME)};
#undef GL_CORE_NAME

// The GL start time, for the time since start-up.
int startTime;

// The sine divides by the size less one, so its last entry is the full 360 degrees and equals the
// first up to rounding. The sawtooth divides by the size itself and stops just short of 1.
void BuildTables() {
  for (int i = 0; i < FUNCTABLE_SIZE; i++) {
    // The angle in single precision, its sine in double.
    float degrees = i * 360.0f / (FUNCTABLE_SIZE - 1);
    float radians = degrees * (float)(M_PI / 180.0);
    rendererSinTable[i] = (float)sin((double)radians);
    rendererSquareTable[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
    rendererSawToothTable[i] = (float)i / FUNCTABLE_SIZE;
    rendererInverseSawToothTable[i] = 1.0f - rendererSawToothTable[i];
    // The first quarter rises from 0; the others are derived from entries already filled, so the
    // loop has to run upwards. In a table of 1024, entry 128 is 0.5, entry 384 is 1 - 0.5 and
    // entry 640 is -0.5.
    if (i < FUNCTABLE_SIZE / 4)
      rendererTriangleTable[i] = (float)i / (FUNCTABLE_SIZE / 4);
    else if (i < FUNCTABLE_SIZE / 2)
      rendererTriangleTable[i] = 1.0f - rendererTriangleTable[i - FUNCTABLE_SIZE / 4];
    else
      rendererTriangleTable[i] = -rendererTriangleTable[i - FUNCTABLE_SIZE / 2];
  }
  // The square root rises fast at first: a quarter of the way through the table the value is
  // already about one half.
  for (int i = 0; i < FOG_TABLE_SIZE; i++)
    rendererFogTable[i] = (float)sqrt((float)i / (FOG_TABLE_SIZE - 1));
}

void ResolveCoreEntryPoints() {
  qgl = {};
  // Treats qgl as a plain array of pointers, so it may hold nothing but entry points, one for each
  // name.
  auto **slots = reinterpret_cast<void **>(&qgl);
  for (size_t i = 0; i < sizeof(kCoreNames) / sizeof(kCoreNames[0]); i++) {
    slots[i] = ri.GLimp_LookupProc(kCoreNames[i]);
    if (!slots[i])
      ri.Raise(ERROR_FATAL, "Error resolving core OpenGL function '%s'", kCoreNames[i]);
  }
}

// The texture units the programmable path has, when the driver says. Only
// with multitexture in use: without its entry points no unit past 0 can be
// selected, whatever the driver has.
void ReadTextureUnits() {
  if (!qglext.glActiveTextureARB) return;
  // A query the driver does not know leaves its variable untouched. The -1 then wins the minimum
  // and numTextureUnits stays as it was.
  GLint image = -1, combined = -1;
  qgl.glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS_ARB, &image);
  qgl.glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &combined);
  int units = image < combined ? image : combined;
  // With 32 image units and 48 combined ones, units is 32 before this cap.
  if (units > MAX_TEXTURE_UNITS) units = MAX_TEXTURE_UNITS;
  if (units > 0) glConfig.numTextureUnits = units;
}

void TellClientTheSize(int width, int height, float scale) {
  ri.SetConsoleCharSize(width, height, scale);
}

// Works out three sizes: the window, the captured picture and the buffer rendered to. A 1920 x
// 1080 window with a render size of 1280 x 720 and supersampling ends with the window at 1920 x
// 1080, the capture at 1280 x 720 and vidWidth x vidHeight at 2560 x 1440. The window size is
// saved first because glConfig is overwritten.
void SetUpSizes() {
  glFeatures.windowWidth = glFeatures.captureWidth = glConfig.vidWidth;
  glFeatures.windowHeight = glFeatures.captureHeight = glConfig.vidHeight;
  TellClientTheSize(glConfig.vidWidth, glConfig.vidHeight, 1.0f);
  if (r_fbo->integer && qglext.glGenProgramsARB && qglext.glGenFramebuffers) {
    if (r_renderScale->integer) {
      glConfig.vidWidth = r_renderWidth->integer;
      glConfig.vidHeight = r_renderHeight->integer;
    }
    glFeatures.captureWidth = glConfig.vidWidth;
    glFeatures.captureHeight = glConfig.vidHeight;
    TellClientTheSize(glFeatures.captureWidth, glFeatures.captureHeight, 1.0f);
    if (r_ext_supersample->integer) {
      glConfig.vidWidth *= 2;
      glConfig.vidHeight *= 2;
      TellClientTheSize(glFeatures.captureWidth, glFeatures.captureHeight, 2.0f);
    }
  }
  // Called last, when vidWidth and vidHeight have their final values.
  R_InitPostProcessing();
}

// The later tests override the earlier ones: framebuffers in use turn gamma support on whatever
// the window code found, and r_ignorehwgamma turns it off in either case.
void SetUpGamma() {
  glConfig.deviceSupportsGamma = 0;
  ri.GLimp_SetupGamma(&glConfig);
  if (tr.framebuffersInUse) glConfig.deviceSupportsGamma = 1;
  if (r_ignorehwgamma->integer) glConfig.deviceSupportsGamma = 0;
}

const char *Enabled(int on) { return on ? "enabled" : "disabled"; }

void PrintGfxInfoStrings() {
  ri.RendererPrint(PRINT_ALL, "\nGL_VENDOR: %s\n", glConfig.vendorString);
  ri.RendererPrint(PRINT_ALL, "GL_RENDERER: %s\n", glConfig.rendererString);
  ri.RendererPrint(PRINT_ALL, "GL_VERSION: %s\n", glConfig.versionString);
  ri.RendererPrint(PRINT_DEVELOPER, "GL_EXTENSIONS: ");
  const char *text = glConfig.extensionsString;
  // Printed in pieces of at most 1023 characters: a string of 2500 goes out as 1023, 1023 and 454.
  // The precision in the format ends each piece, as there is no terminator there.
  for (size_t left = strlen(text); left > 0;) {
    int piece = left > 1023 ? 1023 : (int)left;
    ri.RendererPrint(PRINT_DEVELOPER, "%.*s", piece, text);
    text += piece;
    left -= piece;
  }
  ri.RendererPrint(PRINT_DEVELOPER, "\n");
  ri.RendererPrint(PRINT_ALL, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTextureSize);
  ri.RendererPrint(PRINT_ALL, "GL_MAX_TEXTURE_UNITS_ARB: %d\n", glConfig.numTextureUnits);
  ri.RendererPrint(PRINT_ALL, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n",
                   glConfig.colorBits, glConfig.depthBits, glConfig.stencilBits);
}

void PrintGfxInfoModes() {
  const char *fullscreenMode = ri.Cvar_StringValue("r_modeFullscreen");
  // In full screen a non-empty r_modeFullscreen takes the place of r_mode.
  int mode = glConfig.isFullscreen && *fullscreenMode ? atoi(fullscreenMode)
                                                      : ri.Cvar_IntegerValue("r_mode");
  const char *kind = glConfig.isFullscreen ? "fullscreen" : "windowed";
  // The sizes differ when a render scale or supersampling is active; only then is the render size
  // printed as well.
  if (glConfig.vidWidth == glFeatures.windowWidth && glConfig.vidHeight == glFeatures.windowHeight)
    ri.RendererPrint(PRINT_ALL, "MODE: %d, %d x %d %s hz:", mode, glFeatures.windowWidth,
                     glFeatures.windowHeight, kind);
  else
    ri.RendererPrint(PRINT_ALL, "RENDER: %d x %d, MODE: %d, %d x %d %s hz:", glConfig.vidWidth,
                     glConfig.vidHeight, mode, glFeatures.windowWidth, glFeatures.windowHeight,
                     kind);
  if (glConfig.displayFrequency)
    ri.RendererPrint(PRINT_ALL, "%d\n", glConfig.displayFrequency);
  else
    ri.RendererPrint(PRINT_ALL, "N/A\n");
  ri.RendererPrint(PRINT_ALL, "multitexture: %s\n", Enabled(qglext.glActiveTextureARB != nullptr));
  ri.RendererPrint(PRINT_ALL, "compiled vertex arrays: %s\n",
                   Enabled(qglext.glLockArraysEXT != nullptr));
  ri.RendererPrint(PRINT_ALL, "texenv add: %s\n", Enabled(glConfig.textureEnvAddAvailable));
  ri.RendererPrint(PRINT_ALL, "compressed textures: %s\n", Enabled(glConfig.textureCompression));
  ri.RendererPrint(PRINT_ALL, "GAMMA: %s w/ %d overbright bits\n",
                   glConfig.deviceSupportsGamma ? "hardware" : "software", tr.overbrightBits);
  ri.RendererPrint(PRINT_ALL, "texturemode: %s\n", r_textureMode->string);
  ri.RendererPrint(PRINT_ALL, "texture bits: %d\n",
                   r_texturebits->integer ? r_texturebits->integer : 32);
  ri.RendererPrint(PRINT_ALL, "picmip: %d%s\n", r_picmip->integer,
                   r_nomip->integer ? ", worldspawn only" : "");
  if (r_vertexLight->integer)
    ri.RendererPrint(PRINT_ALL, "HACK: using vertex lightmap approximation\n");
  if (r_finish->integer) ri.RendererPrint(PRINT_ALL, "Forcing glFinish\n");
}

void GfxInfo_f() {
  PrintGfxInfoStrings();
  PrintGfxInfoModes();
}

// The GL state the cache starts from.
void SetDefaultState() {
  // The cache is zeroed while the context may have been kept with older state, so the GL calls
  // below have to make the two agree again.
  memset(&glState, 0, sizeof(glState));
  qgl.glClearDepth(1.0);
  qgl.glCullFace(GL_FRONT);
  glState.faceCulling = -1;
  qgl.glColor4f(1, 1, 1, 1);
  if (qglext.glActiveTextureARB) {
    // Unit 1 is set up and switched off first, and unit 0 selected again, because the texture
    // calls after this block act on the selected unit.
    GL_SelectTexture(1);
    R_SetTextureMode(r_textureMode->string);
    GL_TexEnv(GL_MODULATE);
    qgl.glDisable(GL_TEXTURE_2D);
    qgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL_SelectTexture(0);
  }
  qgl.glEnable(GL_TEXTURE_2D);
  R_SetTextureMode(r_textureMode->string);
  GL_TexEnv(GL_MODULATE);
  qgl.glShadeModel(GL_SMOOTH);
  qgl.glDepthFunc(GL_LEQUAL);
  qgl.glEnableClientState(GL_VERTEX_ARRAY);
  qgl.glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  qgl.glDisableClientState(GL_COLOR_ARRAY);
  qgl.glDisableClientState(GL_NORMAL_ARRAY);
  // Has to describe what the calls below do: depth writes on, depth test off.
  glState.glStateBits = GLS_DEPTHTEST_DISABLE | GLS_DEPTHMASK_TRUE;
  qgl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  qgl.glDepthMask(GL_TRUE);
  qgl.glDisable(GL_DEPTH_TEST);
  // With the scissor test on, glClear is limited to the scissor box too.
  qgl.glEnable(GL_SCISSOR_TEST);
  qgl.glDisable(GL_CULL_FACE);
  qgl.glDisable(GL_BLEND);
}

// R_InitSkins copies tr.defaultShader, which R_Init has zeroed along with the rest of tr, so the
// shaders start before the skins.
void StartRegistries() {
  R_InitImages();
  R_StartShaders();
  R_InitSkins();
  R_InitModels();
  R_EmptyFontCache();
}

// The GL side of a start: a kept window skips the window set-up, kept
// entry points skip the probe too.
void StartGL() {
  // A width other than zero means the window was kept: RE_Shutdown clears glConfig only when it
  // closes the window.
  if (glConfig.vidWidth) {
    R_SetupRenderScale(0);
    // The entry points survive only REF_KEEP_CONTEXT. With just the window kept they are resolved
    // and the extensions probed again, but the sizes and limits in glConfig stand.
    if (qgl.glGetString) {
      tr.framebuffersInUse = fbo.enabled;  // the kept context kept them
      return;
    }
    ResolveCoreEntryPoints();
    R_ProbeExtensions();
    R_InitPostProcessing();
    PrintGfxInfoStrings();
    startTime = ri.TimescaledMilliseconds();
    return;
  }
  ri.GLimp_Init(&glConfig);
  ResolveCoreEntryPoints();
  R_ProbeExtensions();
  GLint size = 0;
  qgl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // Limited to 2048: a driver that reports 16384 gives 2048, and one that reports nothing gives 0.
  glConfig.maxTextureSize = size <= 0 ? 0 : size > 2048 ? 2048 : size;
  // Needs R_ProbeExtensions first, as it tests an extension entry point.
  ReadTextureUnits();
  SetUpSizes();
  SetUpGamma();
  PrintGfxInfoStrings();
  startTime = ri.TimescaledMilliseconds();
}

}  // namespace

void R_Init() {
  ri.RendererPrint(PRINT_ALL, "----- R_Init -----\n");
  memset(&tr, 0, sizeof(tr));
  memset(&backEnd, 0, sizeof(backEnd));
  memset(&tess, 0, sizeof(tess));
  memset(tess.constantColor255, 255, sizeof(tess.constantColor255));
  BuildTables();
  R_BuildNoiseTables();
  for (const rendererCommand_t &c : kCommands) ri.Cmd_AddCommand(c.name, c.handler);
  // The variables have to exist before the next line reads the polygon limits from them.
  R_RegisterVariables();
  R_AllocBackEndData(r_maxpolys->integer, r_maxpolyverts->integer);
  StartGL();
  PrintGfxInfoModes();
  SetDefaultState();
  R_ResetViewFrustum();
  StartRegistries();
  // Only a warning; start-up carries on.
  GLenum error = qgl.glGetError();
  if (error != GL_NO_ERROR) ri.RendererPrint(PRINT_WARNING, "glGetError() = 0x%x\n", error);
  ri.RendererPrint(PRINT_ALL, "----- finished R_Init -----\n");
}

// The code sets how deep the shutdown goes. REF_KEEP_CONTEXT leaves GL running, REF_KEEP_WINDOW
// drops the GL state but keeps the window and glConfig, and other codes close the window too.
void RE_Shutdown(int code) {
  ri.RendererPrint(PRINT_ALL, "RE_Shutdown( %i )\n", code);
  for (const char *name : kCommandRemoval) ri.Cmd_Unregister(name);
  // Textures go while the GL entry points are still there; further down qgl is cleared.
  if (tr.registered) R_DeleteTextures();
  R_EmptyFontCache();
  if (code != REF_KEEP_CONTEXT) {
    R_ShutdownPostProcessing();
    R_FreeWorldBuffers();
    // Drawing still queued when the context and its display go can leave
    // the software driver's worker threads waiting on each other for ever:
    // the driver finishes everything first.
    if (qgl.glFinish) qgl.glFinish();
    // The cleared glGetString pointer is what later tells StartGL to resolve everything again.
    qgl = {};
    qglext = {};
    memset(&glState, 0, sizeof(glState));
    if (code != REF_KEEP_WINDOW) {
      ri.GLimp_CloseWindow(code == REF_UNLOAD_VIDEO);
      // The zero width makes the next StartGL create a window.
      memset(&glConfig, 0, sizeof(glConfig));
    }
  }
  ri.RendererFreeAll();
  tr.registered = 0;
  R_CloseStartupWindow();
}

int R_StartTime() { return startTime; }
