// The renderer's global state, its export table, the start of level
// assets with the start-up window, and the small flag and pointer exports.
#include <cstdarg>
#include <cstdio>

#include "renderer/renderer.h"
#include "renderer/tr_local.h"

rendererGlobals_t tr;
gfxConfig_t glConfig;
glEntryPoints_t qgl;

namespace {

// Open from the start of export slot 1 to the first frame after it: content
// errors then warn instead of dropping, as a drop during the engine's start
// would end the program.
int startupWindow;

void RE_FinishLevelAssets() {}

void RE_SetVertexLightAllowed(int allowed) { tr.vertexLightAllowed = allowed; }

int RE_FramebuffersOn() { return tr.framebuffersInUse; }

void RE_WaitForGL() {
  if (qgl.glFinish && backEnd.doneSurfaces) qgl.glFinish();
}

const plane_t *RE_ViewFrustumPlanes() { return tr.viewParms.frustum; }

const gfxConfig_t *CopyConfig() { return RE_CopyConfig(); }

}  // namespace

gfxConfig_t *RE_CopyConfig() { return &glConfig; }

void R_ResetViewFrustum() {
  for (int i = 0; i < 4; i++) {
    plane_t &p = tr.viewParms.frustum[i];
    p = {};
    p.dist = -1e30f;
    p.type = 3;
  }
}

void R_OpenStartupWindow() { startupWindow = 1; }
void R_CloseStartupWindow() { startupWindow = 0; }
int R_InStartupWindow() { return startupWindow; }

void R_ContentError(const char *fmt, ...) {
  char text[4096];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof(text), fmt, args);
  va_end(args);
  if (!startupWindow) ri.Raise(ERROR_DROP, "%s", text);
  ri.RendererPrint(PRINT_WARNING, "%s", text);
}

void RE_StartLevelAssets(gfxConfig_t *config) {
  R_OpenStartupWindow();
  R_Init();
  *config = glConfig;
  tr.viewCluster = -1;
  R_ResetFlares();
  RE_ResetScene();
  tr.registered = 1;
}

void R_FillExports(rendererExport_t *re) {
  *re = {RE_Shutdown,
         RE_StartLevelAssets,
         RE_RegisterModel,
         RE_RegisterSkin,
         RE_RegisterShaderName,
         RE_Register2DShader,
         RE_LoadWorldMap,
         RE_SetExternalVis,
         RE_FinishLevelAssets,
         RE_ResetScene,
         RE_AddRefEntityToScene,
         RE_AddPolyToScene,
         R_SampleLightGrid,
         RE_AddPointLight,
         RE_AddAdditivePointLight,
         RE_AddLinearLightToScene,
         R_RenderScene,
         RE_SetDrawColor,
         RE_DrawStretchedImage,
         Draw_StretchRaw,
         RE_UploadCinematicFrame,
         RE_BeginFrame,
         RE_FinishFrame,
         RE_ClipDecalFragments,
         RE_InterpolateTag,
         RE_ModelExtents,
         RE_RegisterFont,
         RE_RemapShader,
         RE_NextEntityToken,
         RE_PointsMutuallyVisible,
         RE_CaptureVideoFrame,
         RE_LimitBackEndRate,
         RE_ApplyBloomNow,
         R_RebuildGammaTables,
         RE_FramebuffersOn,
         CopyConfig,
         RE_SetVertexLightAllowed,
         RE_WaitForGL,
         RE_ViewFrustumPlanes};
}
