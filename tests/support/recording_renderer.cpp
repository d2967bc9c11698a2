/*
 * Each slot of the fake renderer turns its arguments into text and passes them with its slot
 * number to the live RecordingRenderer, which R() finds through one static pointer because the
 * slots are plain functions. The constructor publishes the object there and installs Exchange as
 * the client's renderer seam. When the client asks for a renderer, Exchange keeps the import table
 * and returns a copy of kRecordingExports, so later calls through that table land in the functions
 * here. Results come from the recorder's own state: config, handles and frustum. A recorder must
 * therefore be alive whenever a slot runs.
 */
#include "support/recording_renderer.h"

#include <cstring>

#include "client/client.h"
#include "renderer/renderer.h"
#include "support/call_text.h"

namespace xorm_test {
namespace {

// Dereferences without a check, so a slot may run only between a recorder's construction and its
// destruction. A second recorder would take over the calls of the first.
RecordingRenderer &R() { return *RecordingRenderer::current(); }

void Shutdown(int code) { R().Record(0, Fmt("%d", code)); }
// Record runs the test's onCall hook before the copy is made, so a hook on slot 1 can still change
// what the caller receives. A SetWindow after the call does not reach that copy.
void StartLevelAssets(gfxConfig_t *out) {
  R().Record(1, "");
  *out = R().config;
}
// Slots 2 to 5 share one handle space: the same name registered as a model and as a shader gives
// the same number, and only the logged slot tells them apart.
assetHandle_t Named(int slot, const char *name) {
  R().Record(slot, Str(name));
  return R().HandleFor(name);
}
assetHandle_t RegisterModel(const char *name) { return Named(2, name); }
assetHandle_t RegisterSkin(const char *name) { return Named(3, name); }
assetHandle_t RegisterShaderName(const char *name) { return Named(4, name); }
assetHandle_t Register2DShader(const char *name) { return Named(5, name); }
void LoadWorldMap(const char *name) { R().Record(6, Str(name)); }
void SetExternalVis(const byte *) { R().Record(7, ""); }
void FinishLevelAssets() { R().Record(8, ""); }
void ResetScene() { R().Record(9, ""); }
// The entity is stored before the call is logged, so an onCall hook already finds it at the back
// of entities. The log text itself holds only the model and the time.
void AddRefEntityToScene(const refEntity_t *e, int intShaderTime) {
  R().entities.push_back(*e);
  R().Record(10, Fmt("model %d %d", e->model, intShaderTime));
}
// The polygons lie back to back in verts, numVerts to each: 3 polygons of 4 vertices append 12
// entries. polyVerts keeps no boundaries, so a test takes them from the logged counts.
void AddPolyToScene(assetHandle_t shader, int numVerts, const polyVert_t *verts, int numPolys) {
  R().polyVerts.insert(R().polyVerts.end(), verts, verts + (size_t)numVerts * numPolys);
  R().Record(11, Fmt("%d %d %d", shader, numVerts, numPolys));
}
// Returns 0 and leaves the three output vectors as the caller had them.
int SampleLightGrid(const vec3_t p, vec3_t, vec3_t, vec3_t) {
  R().Record(12, Vec(p));
  return 0;
}
void AddPointLight(const vec3_t o, float i, float r, float g, float b) {
  R().Record(13, Vec(o) + Fmt(" %g %g %g %g", i, r, g, b));
}
void AddAdditivePointLight(const vec3_t o, float i, float r, float g, float b) {
  R().Record(14, Vec(o) + Fmt(" %g %g %g %g", i, r, g, b));
}
void AddLinearLight(const vec3_t s, const vec3_t e, float i, float r, float g, float b) {
  R().Record(15, Vec(s) + " " + Vec(e) + Fmt(" %g %g %g %g", i, r, g, b));
}
void RenderScene(const sceneView_t *view) {
  R().views.push_back(*view);
  R().Record(16, Fmt("%d %d %d %d", view->x, view->y, view->width, view->height));
}
void SetDrawColor(const float *rgba) {
  R().Record(17, rgba ? Fmt("%g %g %g %g", rgba[0], rgba[1], rgba[2], rgba[3]) : "null");
}
void DrawStretchedImage(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                        assetHandle_t shader) {
  R().Record(18, Fmt("%g %g %g %g %g %g %g %g %d", x, y, w, h, s1, t1, s2, t2, shader));
}
// The data must hold cols * rows * 4 bytes, all of which are hashed. Null data is accepted and
// logs as 811c9dc5, the hash's starting value.
void DrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                    int dirty) {
  R().Record(19, Fmt("%d %d %d %d %d %d %08x %d %d", x, y, w, h, cols, rows,
                     HashBytes(data, (size_t)cols * rows * 4), client, dirty));
}
void UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client,
                          int dirty) {
  R().Record(20, Fmt("%d %d %d %d %08x %d %d", w, h, cols, rows,
                     HashBytes(data, (size_t)cols * rows * 4), client, dirty));
}
void BeginFrame(int stereo) { R().Record(21, Fmt("%d", stereo)); }
void FinishFrame(int *front, int *back) {
  R().Record(22, "");
  if (front) *front = 0;
  if (back) *back = 0;
}
// Reports no fragments, so neither output buffer is written.
int ClipDecalFragments(int numPoints, const vec3_t *, const vec3_t, int maxPoints, vec3_t,
                       int maxFragments, markFragment_t *) {
  R().Record(23, Fmt("%d %d %d", numPoints, maxPoints, maxFragments));
  return 0;
}
int InterpolateTag(orientation_t *, assetHandle_t model, int start, int end, float frac,
                   const char *tag) {
  R().Record(24, Fmt("%d %d %d %g %s", model, start, end, frac, Str(tag)));
  return 0;
}
void ModelExtents(assetHandle_t model, vec3_t mins, vec3_t maxs) {
  R().Record(25, Fmt("%d", model));
  for (int i = 0; i < 3; i++) mins[i] = maxs[i] = 0;
}
void RegisterFont(const char *name, int size, fontMetrics_t *) {
  R().Record(26, Fmt("%s %d", Str(name), size));
}
void RemapShader(const char *from, const char *to, const char *offset) {
  R().Record(27, Fmt("%s %s %s", Str(from), Str(to), Str(offset)));
}
// Answers at once with an empty token and 0. The size check keeps the terminator out of a buffer
// with no room.
int NextEntityToken(char *buffer, int size) {
  R().Record(28, Fmt("%d", size));
  if (size > 0) buffer[0] = 0;
  return 0;
}
int PointsMutuallyVisible(const vec3_t a, const vec3_t b) {
  R().Record(29, Vec(a) + " " + Vec(b));
  return 1;
}
// Hands back a raw frame as the renderer does: rows padded to 4 bytes,
// every byte the number of the capture call.
void CaptureVideoFrame(int w, int h, byte *, byte *encodeBuffer, int motionJpeg) {
  // Logging comes first so that the count below includes this call: the first capture is filled
  // with 1, the second with 2. ClearLog starts the numbering again.
  R().Record(30, Fmt("%d %d %d", w, h, motionJpeg));
  // With w = 5 a row has 15 bytes and is padded to 16, so two rows make 32. encodeBuffer must have
  // room for the padded size.
  int size = ((w * 3 + 3) & ~3) * h;
  memset(encodeBuffer, (int)R().ArgsOf(30).size(), (size_t)size);
  if (R().imports().CL_AviWriteVideoFrame) R().imports().CL_AviWriteVideoFrame(encodeBuffer, size);
}
void LimitBackEndRate() { R().Record(31, ""); }
void ApplyBloomNow() { R().Record(32, ""); }
void RebuildGammaTables() { R().Record(33, ""); }
int FramebuffersOn() {
  R().Record(34, "");
  return 0;
}
// Unlike slot 1 this gives out the address of the live config, so a later SetWindow shows through
// the pointer.
const gfxConfig_t *CopyConfig() {
  R().Record(35, "");
  return &R().config;
}
void SetVertexLightAllowed(int allowed) { R().Record(36, Fmt("%d", allowed)); }
void WaitForGL() { R().Record(37, ""); }
const plane_t *ViewFrustumPlanes() {
  R().Record(38, "");
  return R().frustum;
}

// The initialisers are positional: each function must stand at the index it passes to Record, from
// 0 for Shutdown to 38 for ViewFrustumPlanes. Swapping two of the same signature, such as
// RegisterModel and RegisterSkin, would still compile but log the wrong slots.
const rendererExport_t kRecordingExports = {Shutdown,
                                            StartLevelAssets,
                                            RegisterModel,
                                            RegisterSkin,
                                            RegisterShaderName,
                                            Register2DShader,
                                            LoadWorldMap,
                                            SetExternalVis,
                                            FinishLevelAssets,
                                            ResetScene,
                                            AddRefEntityToScene,
                                            AddPolyToScene,
                                            SampleLightGrid,
                                            AddPointLight,
                                            AddAdditivePointLight,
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
                                            LimitBackEndRate,
                                            ApplyBloomNow,
                                            RebuildGammaTables,
                                            FramebuffersOn,
                                            CopyConfig,
                                            SetVertexLightAllowed,
                                            WaitForGL,
                                            ViewFrustumPlanes};

}  // namespace

unsigned HashBytes(const void *data, size_t length) {
  unsigned hash = 2166136261u;
  const byte *p = static_cast<const byte *>(data);
  // The product wraps at 32 bits, as the hash needs. Null data or a length of 0 skips the loop and
  // returns the starting value.
  for (size_t i = 0; p && i < length; i++) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

RecordingRenderer::RecordingRenderer() {
  // Set before the exchange is installed, because Exchange reaches the object through this
  // pointer.
  current_ = this;
  SetWindow(1024, 768);
  CL_SetRendererExchange(Exchange);
}

RecordingRenderer::~RecordingRenderer() {
  CL_SetRendererExchange(nullptr);
  current_ = nullptr;
}

void RecordingRenderer::SetWindow(int width, int height) {
  config.vidWidth = width;
  config.vidHeight = height;
  // The casts keep the fraction: 1024 x 768 gives 1.333, where integer division would give 1.
  config.windowAspect = (float)width / (float)height;
  config.maxTextureSize = 2048;
}

std::vector<int> RecordingRenderer::Slots() const {
  std::vector<int> slots;
  for (const RendererCall &c : calls_) slots.push_back(c.slot);
  return slots;
}

std::vector<std::string> RecordingRenderer::ArgsOf(int slot) const {
  std::vector<std::string> args;
  for (const RendererCall &c : calls_)
    if (c.slot == slot) args.push_back(c.args);
  return args;
}

assetHandle_t RecordingRenderer::HandleFor(const char *name) {
  // A null or empty name gets 0 and uses up no number. Scripted handles are found in the same map
  // and do not advance nextHandle_: after a scripted 7, the first new name still gets 1.
  if (!name || !*name) return 0;
  auto found = handles_.find(name);
  if (found != handles_.end()) return found->second;
  return handles_[name] = nextHandle_++;
}

// Runs the renderer's own exchange for its checks and copies, then hands
// out the recording table in place of the renderer's.
rendererExport_t *RecordingRenderer::Exchange(int version, const rendererImport_t *imports) {
  // The count and the kept imports are updated before the version check, so a refused exchange
  // shows in both.
  RecordingRenderer &self = R();
  self.exchanges_++;
  self.imports_ = *imports;
  if (!R_ExchangeRefAPI(self.version_ == REF_API_VERSION ? version : self.version_, imports)) {
    return nullptr;
  }
  // Copied anew at each exchange, so changes made through the returned pointer do not carry over
  // to the next. The table is a member and lives only as long as the recorder.
  self.exports_ = kRecordingExports;
  return &self.exports_;
}

}  // namespace xorm_test
