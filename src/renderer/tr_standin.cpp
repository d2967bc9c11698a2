// Stand-ins for the parts of the renderer not built yet, with their final
// signatures, so that the client runs headless: no GL and no window of its
// own (the window is what the import table's window set-up reports),
// textures up to 2048 pixels. The start-up registers only the variables the
// command list reads; every shader name gets a record of its own in the
// registry; models and skins get one stable handle per name; the back end
// walks the list without drawing and hands a captured video frame over
// black. Nothing is printed but the registration messages.
#include <cstring>
#include <string>
#include <vector>

#include "core/strings.h"
#include "renderer/renderer.h"
#include "renderer/tr_local.h"

namespace {

std::vector<std::string> modelNames, skinNames;

assetHandle_t HandleOf(std::vector<std::string> &list, const char *name) {
  if (!name || !*name) return 0;
  if (strlen(name) >= (size_t)MAX_QPATH) {
    ri.RendererPrint(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
    return 0;
  }
  for (size_t i = 0; i < list.size(); i++)
    if (!Orv_stricmp(list[i].c_str(), name)) return (assetHandle_t)i + 1;
  list.push_back(name);
  return (assetHandle_t)list.size();
}

cvar_t *Variable(const char *name, const char *value, uint32_t flags) {
  return ri.Cvar_Get(name, value, flags);
}

void RegisterVariables() {
  constexpr uint32_t kChanged = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;
  r_speeds = Variable("r_speeds", "0", CVAR_CHEAT);
  r_skipBackEnd = Variable("r_skipBackEnd", "0", CVAR_CHEAT);
  r_anaglyphMode = Variable("r_anaglyphMode", "0", kChanged);
  r_drawBuffer = Variable("r_drawBuffer", "GL_BACK", CVAR_CHEAT);
  r_fastsky = Variable("r_fastsky", "0", kChanged);
  r_maxpolys = Variable("r_maxpolys", "8192", CVAR_LATCH);
  r_maxpolyverts = Variable("r_maxpolyverts", "32768", CVAR_LATCH);
  r_ignoreGLErrors = Variable("r_ignoreGLErrors", "1", kChanged);
  r_ext_multisample = Variable("r_ext_multisample", "0", kChanged);
  ri.Cvar_SetValidation(r_ext_multisample, "0", "8", CVAL_INTEGER);
  r_hdr = Variable("r_hdr", "0", kChanged);
  r_textureMode = Variable("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_ARCHIVE);
  r_gamma = Variable("r_gamma", "1", kChanged);
  ri.Cvar_SetValidation(r_gamma, "0.5", "3", CVAL_FLOAT);
  r_vertexLight = Variable("r_vertexLight", "0", CVAR_ARCHIVE | CVAR_LATCH);
  for (cvar_t *v : {r_ext_multisample, r_hdr, r_textureMode, r_gamma}) ri.Cvar_AssignGroup(v, 1);
}

// Every box lies in front of these.
void PassEverythingFrustum() {
  for (int i = 0; i < 4; i++) {
    plane_t &p = tr.viewParms.frustum[i];
    p = {};
    p.dist = -1e30f;
    p.type = 3;
  }
}

shaderRecord_t *BuiltIn(const char *name, float sort, uint32_t stateBits, rgbGen_t rgbGen) {
  shaderRecord_t scratch{};
  shaderStage_t stage{};
  Orv_strncpyz(scratch.name, name, sizeof(scratch.name));
  scratch.lightmapSearchIndex = scratch.lightmapIndex = LIGHTMAP_NONE;
  scratch.sort = sort;
  scratch.numUnfoggedPasses = 1;
  scratch.lightingStage = -1;
  stage.active = 1;
  stage.bundle[0].images[0] = tr.defaultImage;
  stage.bundle[0].numImages = 1;
  stage.stateBits = stateBits;
  stage.rgbGen = rgbGen;
  return GeneratePermanentShader(&scratch, &stage);
}

// A black frame, blue-green-red rows padded to 4 bytes, as a raw capture.
void HandOverBlackFrame(const videoCapture_t &capture) {
  int row = (capture.width * 3 + 3) & ~3;
  memset(capture.encodeBuffer, 0, (size_t)row * capture.height);
  ri.CL_AviWriteVideoFrame(capture.encodeBuffer, row * capture.height);
}

void SwapBuffers() {
  if (backEnd.screenshotMask && tr.frameCount >= 2) {
    if (backEnd.screenshotMask & SCREENSHOT_VIDEO) HandOverBlackFrame(backEnd.videoCapture);
    backEnd.screenshotMask = 0;
  }
  ri.GLimp_SwapFrame();
  backEnd.projection2D = backEnd.doneBloom = backEnd.doneSurfaces = backEnd.doneShowImages = 0;
  r_anaglyphMode->modified = 0;
}

}  // namespace

void R_Init() {
  RegisterVariables();
  memset(&tr, 0, sizeof(tr));
  memset(&backEnd, 0, sizeof(backEnd));
  R_AllocBackEndData(r_maxpolys->integer, r_maxpolyverts->integer);
  if (!glConfig.vidWidth) ri.GLimp_Init(&glConfig);
  glConfig.maxTextureSize = 2048;
  glConfig.numTextureUnits = 2;
  ri.SetConsoleCharSize(glConfig.vidWidth, glConfig.vidHeight, 1.0f);
  PassEverythingFrustum();
  R_StartShaders();
}

void RE_Shutdown(int code) {
  modelNames.clear();
  skinNames.clear();
  if (code >= REF_DESTROY_WINDOW) {
    ri.GLimp_CloseWindow(code == REF_UNLOAD_VIDEO);
    glConfig = {};
  }
  ri.RendererFreeAll();
  tr.registered = 0;
  R_CloseStartupWindow();
}

void RB_RunCommandList(const void *data) {
  for (auto *at = (const byte *)data;;) {
    at = (const byte *)(((uintptr_t)at + 7) & ~(uintptr_t)7);
    int id = *(const int32_t *)at;
    int size = R_CommandSize(id);
    if (!size) return;
    if (id == RC_SWAP_BUFFERS) SwapBuffers();
    if (id == RC_DRAW_SURFS) backEnd.doneSurfaces = 1;
    at += size;
  }
}

void GL_CheckErrors() {}

void R_StartShaders() {
  R_ClearShaderRegistry();
  tr.defaultShader = BuiltIn("<default>", SORT_OPAQUE, GLS_DEFAULT, RGBGEN_BAD);
  tr.shadowShader = BuiltIn("<stencil shadow>", SORT_STENCIL_SHADOW, GLS_DEFAULT, RGBGEN_BAD);
  tr.cinematicShader =
      BuiltIn("<cinematic>", SORT_OPAQUE, GLS_DEPTHTEST_DISABLE, RGBGEN_IDENTITY_LIGHTING);
  tr.projectionShadowShader = tr.flareShader = tr.sunShader = tr.defaultShader;
}

shaderRecord_t *R_LookupOrCreateShader(const char *name, int lightmapIndex, int) {
  if (!name || !*name) return tr.defaultShader;
  if (shaderRecord_t *found = R_FindLoadedShader(name, lightmapIndex)) return found;
  shaderRecord_t scratch{};
  R_StripExtension(name, scratch.name, sizeof(scratch.name));
  scratch.lightmapSearchIndex = scratch.lightmapIndex = lightmapIndex;
  scratch.sort = SORT_OPAQUE;
  scratch.lightingStage = -1;
  return GeneratePermanentShader(&scratch, nullptr);
}

namespace {

assetHandle_t RegisterShader(const char *name, int mipRawImage) {
  if (strlen(name) >= (size_t)MAX_QPATH) {
    ri.RendererPrint(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
    return 0;
  }
  shaderRecord_t *sh = R_LookupOrCreateShader(name, LIGHTMAP_2D, mipRawImage);
  return sh->defaultShader ? 0 : sh->index;
}

}  // namespace

assetHandle_t RE_RegisterShaderName(const char *name) {
  if (!name) {
    ri.RendererPrint(PRINT_ALL, "NULL shader\n");
    return 0;
  }
  return RegisterShader(name, 1);
}

assetHandle_t RE_Register2DShader(const char *name) { return name ? RegisterShader(name, 0) : 0; }

int ARB_UpdatePrograms() { return 0; }
void FBO_Init() {}
void R_SetTextureMode(const char *) {}
void R_RebuildGammaTables() {}
int R_SumOfUsedImages() { return 0; }
void R_ResetFlares() {}

assetHandle_t RE_RegisterModel(const char *name) { return HandleOf(modelNames, name); }
assetHandle_t RE_RegisterSkin(const char *name) { return HandleOf(skinNames, name); }
void RE_LoadWorldMap(const char *) {}
void RE_SetExternalVis(const byte *) {}
void RE_ResetScene() {}
void RE_AddRefEntityToScene(const refEntity_t *, int) {}
void RE_AddPolyToScene(assetHandle_t, int, const polyVert_t *, int) {}
int R_SampleLightGrid(const vec3_t, vec3_t, vec3_t, vec3_t) { return 0; }
void RE_AddPointLight(const vec3_t, float, float, float, float) {}
void RE_AddAdditivePointLight(const vec3_t, float, float, float, float) {}
void RE_AddLinearLightToScene(const vec3_t, const vec3_t, float, float, float, float) {}
void R_RenderScene(const sceneView_t *) {}
void Draw_StretchRaw(int, int, int, int, int, int, const byte *, int, int) {}
void RE_UploadCinematicFrame(int, int, int, int, const byte *, int, int) {}
int RE_ClipDecalFragments(int, const vec3_t *, const vec3_t, int, vec3_t, int, markFragment_t *) {
  return 0;
}
int RE_InterpolateTag(orientation_t *, assetHandle_t, int, int, float, const char *) { return 0; }
void RE_ModelExtents(assetHandle_t, vec3_t, vec3_t) {}
void RE_RegisterFont(const char *, int, fontMetrics_t *) {}
int RE_NextEntityToken(char *, int) { return 0; }
int RE_PointsMutuallyVisible(const vec3_t, const vec3_t) { return 0; }
