// The screen update: which layers make up each frame for the connection
// state, the pacing of repeated updates within one client frame, and the
// debug graph.
#include <cstring>

#include "client/cl_local.h"
#include "sound/sound.h"

// The renderer's front- and back-end times of the last finished frame.
int frontEndMsec;
int backEndMsec;

namespace {

constexpr int kGraphSamples = 1024;
constexpr int kRepeatGapMsec = 16;

struct screenState_t {
  int ready;         // SCR_Startup ran
  int depth;         // 1 while an update runs
  int lastFrame;     // cls.framecount of the last update
  int earliestTime;  // when a repeated update may run the back end; 0 none
  float graph[kGraphSamples];
  int graphIndex;  // the next slot
};
screenState_t scr;

const vec4_t kBlack = {0, 0, 0, 1};
const vec4_t kWhite = {1, 1, 1, 1};

void FillWindow(float x, float y, float w, float h, const float *colour) {
  SCR_SetColor(colour);
  SCR_StretchPic(x, y, w, h, 0, 0, 0, 0, cls.whiteShader);
  SCR_SetColor(nullptr);
}

bool WiderThanFourThree() {
  return (int64_t)cls.glconfig.vidWidth * 480 > (int64_t)cls.glconfig.vidHeight * 640;
}

// "RECORDING name: size" centred at the top while a demo records, unless
// the interface started it for its single-player demo. The name is shown
// without the demos directory.
void DrawDemoRecording() {
  if (!clc.demorecording || clc.spDemoRecording) return;
  char text[MAX_STRING_CHARS];
  Com_sprintf(text, sizeof(text), "RECORDING %s: %ik", Com_FileNameOfPath(clc.recordNameShort),
              FS_TellHandle(clc.recordfile) / 1024);
  SCR_DrawTextEx(320 - 4 * (int)strlen(text), 20, text, kWhite, 1, 0, 8);
}

void DrawStateLayers(int stereoFrame) {
  switch (cls.state) {
    case CLS_DISCONNECTED:
      S_Main_StopAllSounds();
      CL_InterfaceShowMenu(UIMENU_MAIN);
      break;
    case CLS_CONNECTING:
    case CLS_CHALLENGING:
    case CLS_CONNECTED:
      CL_UIRefresh(cls.realtime);
      CL_UIDrawConnectScreen(0);
      break;
    case CLS_LOADING:
    case CLS_PRIMED:
      CL_CGameDrawActiveFrame(stereoFrame);
      CL_UIRefresh(cls.realtime);
      CL_UIDrawConnectScreen(1);
      break;
    case CLS_ACTIVE:
      CL_CGameDrawActiveFrame(stereoFrame);
      DrawDemoRecording();
      break;
    case CLS_CINEMATIC:
      CIN_DrawFullscreen();
      break;
    default:
      Com_Raise(ERROR_FATAL, "SCR_DrawScreenField: bad cls.state");
  }
}

bool GraphShown() {
  return Cvar_IntegerValue("debuggraph") || Cvar_IntegerValue("timegraph") ||
         Cvar_IntegerValue("cl_debugMove");
}

// A repeated update in the same client frame within 16 ms of the last one
// that ran the back end only queues its render commands.
void PaceRepeatedUpdate() {
  if (cls.framecount != scr.lastFrame) {
    scr.earliestTime = 0;
    scr.lastFrame = cls.framecount;
    return;
  }
  int now = CL_Milliseconds();
  if (scr.earliestTime && now - scr.earliestTime < 0) {
    if (clg.re.LimitBackEndRate) clg.re.LimitBackEndRate();
  } else {
    scr.earliestTime = now + kRepeatGapMsec;
  }
}

}  // namespace

void SCR_Startup() {
  static const char *const graph[][2] = {{"timegraph", "0"},
                                         {"debuggraph", "0"},
                                         {"graphheight", "32"},
                                         {"graphscale", "1"},
                                         {"graphshift", "0"}};
  for (const auto &v : graph) Cvar_Get(v[0], v[1], CVAR_CHEAT);
  scr.ready = 1;
}

void SCR_PlotDebugValue(float value) {
  scr.graph[scr.graphIndex] = value;
  scr.graphIndex = (scr.graphIndex + 1) % kGraphSamples;
}

void SCR_DrawDebugPlot() {
  int width = cls.glconfig.vidWidth, height = cls.glconfig.vidHeight;
  int graphHeight = Cvar_IntegerValue("graphheight");
  FillWindow(0, (float)(height - graphHeight), (float)width, (float)graphHeight, kBlack);
  // A height below 1 leaves no room for bars (and nothing to divide by).
  if (graphHeight < 1) return;
  double shift = Cvar_IntegerValue("graphshift"), scale = Cvar_IntegerValue("graphscale");
  for (int x = width - 1, age = 0; x >= 0; x--, age++) {
    int slot = ((scr.graphIndex - 1 - age) % kGraphSamples + kGraphSamples) % kGraphSamples;
    double v = shift + scale * scr.graph[slot];
    if (v < 0) v += graphHeight * ((double)Float_TruncToInt(-v / graphHeight) + 1);
    int bar = Float_TruncToInt(v) % graphHeight;
    SCR_StretchPic((float)x, (float)(height - bar), 1, (float)bar, 0, 0, 0, 0, cls.whiteShader);
  }
}

void SCR_DrawScreenField(int stereoFrame) {
  if (clg.re.BeginFrame) clg.re.BeginFrame(stereoFrame);
  int uiLoaded = CL_InterfaceLoaded();
  int uiFullscreen = uiLoaded && CL_UIIsFullscreen();
  // Outside the game the menus cover 4:3; the rest of a wider window is black.
  if ((uiFullscreen || cls.state <= CLS_CONNECTED) && WiderThanFourThree()) {
    FillWindow(0, 0, (float)cls.glconfig.vidWidth, (float)cls.glconfig.vidHeight, kBlack);
  }
  if (uiLoaded && !uiFullscreen) DrawStateLayers(stereoFrame);
  if ((Key_CatcherMask() & CATCH_UI) && uiLoaded) CL_UIRefresh(cls.realtime);
  Con_Draw();
  if (GraphShown()) SCR_DrawDebugPlot();
}

void SCR_UpdateScreen() {
  if (!scr.ready) return;
  PaceRepeatedUpdate();
  // Reset on the way out too: an error inside a module's frame unwinds
  // through here.
  struct Depth {
    Depth() { scr.depth = 1; }
    ~Depth() { scr.depth = 0; }
  } depth;
  if (!CL_InterfaceLoaded()) return;
  if (Cvar_IntegerValue("r_anaglyphMode") || cls.glconfig.stereoEnabled) {
    SCR_DrawScreenField(1);
    SCR_DrawScreenField(2);
  } else {
    SCR_DrawScreenField(0);
  }
  if (!clg.re.FinishFrame) return;
  if (Cvar_IntegerValue("com_speeds")) {
    clg.re.FinishFrame(&frontEndMsec, &backEndMsec);
  } else {
    clg.re.FinishFrame(nullptr, nullptr);
  }
}

void SCR_ResetForTests() {
  memset(&scr, 0, sizeof(scr));
  smallCharWidth = 8;
  smallCharHeight = 16;
  bigCharWidth = bigCharHeight = 16;
}
