// Stand-in renderer: every export slot is filled so that the client runs
// headless. There is no GL and no window; the configuration is what the
// window set-up reports, textures up to 2048 pixels. Shaders, models and
// skins get one stable handle per name; captured video frames are black.
// Nothing is printed but the over-long name warning.
#include <cstring>
#include <string>
#include <vector>

#include "core/strings.h"
#include "renderer/renderer.h"
#include "renderer/tr_local.h"

namespace {

struct standinState_t {
  gfxConfig_t config;
  std::vector<std::string> names[3];  // models, skins, shaders
  plane_t frustum[4];
};
// What the headless renderer reports before its first start.
gfxConfig_t DefaultConfig() {
  gfxConfig_t c{};
  c.maxTextureSize = 2048;
  c.colorBits = 32;
  c.depthBits = 24;
  c.stencilBits = 8;
  c.vidWidth = 640;
  c.vidHeight = 480;
  c.windowAspect = 640.0f / 480.0f;
  return c;
}

standinState_t tr = {DefaultConfig(), {}, {}};

enum { NAMES_MODEL, NAMES_SKIN, NAMES_SHADER };

assetHandle_t HandleOf(int kind, const char *name) {
  if (!name || !*name) return 0;
  if (strlen(name) >= (size_t)MAX_QPATH) {
    ri.RendererPrint(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
    return 0;
  }
  std::vector<std::string> &list = tr.names[kind];
  for (size_t i = 0; i < list.size(); i++)
    if (!Orv_stricmp(list[i].c_str(), name)) return (assetHandle_t)i + 1;
  list.push_back(name);
  return (assetHandle_t)list.size();
}

void Shutdown(int code) {
  for (auto &list : tr.names) list.clear();
  if (code >= REF_DESTROY_WINDOW) tr.config = {};
}

void StartLevelAssets(gfxConfig_t *out) {
  tr.config = {};
  ri.GLimp_Init(&tr.config);
  tr.config.maxTextureSize = 2048;
  tr.config.numTextureUnits = 2;
  ri.SetConsoleCharSize(tr.config.vidWidth, tr.config.vidHeight, 1.0f);
  *out = tr.config;
}

assetHandle_t RegisterModel(const char *name) { return HandleOf(NAMES_MODEL, name); }
assetHandle_t RegisterSkin(const char *name) { return HandleOf(NAMES_SKIN, name); }
assetHandle_t RegisterShader(const char *name) { return HandleOf(NAMES_SHADER, name); }

// A black frame, blue-green-red rows padded to 4 bytes, as a raw capture.
void CaptureVideoFrame(int width, int height, byte *, byte *encodeBuffer, int) {
  int row = (width * 3 + 3) & ~3;
  memset(encodeBuffer, 0, (size_t)row * height);
  ri.CL_AviWriteVideoFrame(encodeBuffer, row * height);
}

// Planes every box lies in front of.
const plane_t *ViewFrustumPlanes() {
  for (plane_t &p : tr.frustum) {
    p = {};
    p.dist = -1e30f;
    p.type = 3;
  }
  return tr.frustum;
}

const gfxConfig_t *CopyConfig() { return RE_CopyConfig(); }

void LoadWorldMap(const char *) {}
void SetExternalVis(const byte *) {}
void Nothing() {}
void AddRefEntityToScene(const refEntity_t *, int) {}
void AddPolyToScene(assetHandle_t, int, const polyVert_t *, int) {}
int SampleLightGrid(const vec3_t, vec3_t, vec3_t, vec3_t) { return 0; }
void AddPointLight(const vec3_t, float, float, float, float) {}
void AddLinearLight(const vec3_t, const vec3_t, float, float, float, float) {}
void RenderScene(const sceneView_t *) {}
void SetDrawColor(const float *) {}
void DrawStretchedImage(float, float, float, float, float, float, float, float, assetHandle_t) {}
void DrawStretchRaw(int, int, int, int, int, int, const byte *, int, int) {}
void UploadCinematicFrame(int, int, int, int, const byte *, int, int) {}
void BeginFrame(int) {}
void FinishFrame(int *, int *) {}
int ClipDecalFragments(int, const vec3_t *, const vec3_t, int, vec3_t, int, markFragment_t *) {
  return 0;
}
int InterpolateTag(orientation_t *, assetHandle_t, int, int, float, const char *) { return 0; }
void ModelExtents(assetHandle_t, vec3_t, vec3_t) {}
void RegisterFont(const char *, int, fontMetrics_t *) {}
void RemapShader(const char *, const char *, const char *) {}
int NextEntityToken(char *, int) { return 0; }
int PointsMutuallyVisible(const vec3_t, const vec3_t) { return 0; }
int FramebuffersOn() { return 0; }
void SetVertexLightAllowed(int) {}

}  // namespace

gfxConfig_t *RE_CopyConfig() { return &tr.config; }

void R_FillExports(rendererExport_t *re) {
  *re = {Shutdown,
         StartLevelAssets,
         RegisterModel,
         RegisterSkin,
         RegisterShader,
         RegisterShader,
         LoadWorldMap,
         SetExternalVis,
         Nothing,
         Nothing,
         AddRefEntityToScene,
         AddPolyToScene,
         SampleLightGrid,
         AddPointLight,
         AddPointLight,
         AddLinearLight,
         RenderScene,
         SetDrawColor,
         DrawStretchedImage,
         DrawStretchRaw,
         UploadCinematicFrame,
         BeginFrame,
         FinishFrame,
         ClipDecalFragments,
         InterpolateTag,
         ModelExtents,
         RegisterFont,
         RemapShader,
         NextEntityToken,
         PointsMutuallyVisible,
         CaptureVideoFrame,
         Nothing,
         Nothing,
         Nothing,
         FramebuffersOn,
         CopyConfig,
         SetVertexLightAllowed,
         Nothing,
         ViewFrustumPlanes};
}
