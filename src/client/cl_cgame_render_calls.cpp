// The client-game calls for the renderer: asset registration, the scene,
// 2D drawing, model queries, decals, fonts, light samples and the entity
// text. Each goes to its export slot; without a renderer (or one that lacks
// the slot) the call does nothing and answers 0. Records pass through
// copies, since module memory need not be aligned; the buffers the renderer
// fills or reads in place are guarded with their whole size.
#include "client/cl_cgame_calls_local.h"

namespace cg_render_calls {

namespace {

const rendererExport_t &Re() { return clg.re; }

// Bytes of the decal fragment record (first point, point count).
constexpr uint64_t FRAGMENT_SIZE = 8;

intptr_t AddEntity(const CGameArgs &a, int intShaderTime) {
  refEntity_t entity;
  memcpy(&entity, a.Required(1), sizeof(entity));
  if (Re().AddRefEntityToScene) Re().AddRefEntityToScene(&entity, intShaderTime);
  return 0;
}

// The vertex list of polygons x vertices, each 24 bytes. The two counts
// multiply without wrapping in 64 bits, but times the record size they
// could: a count no segment can hold is refused before that.
intptr_t AddPolys(const CGameArgs &a, int polygons) {
  int vertices = a.Int(2);
  uint64_t count = uint64_t(a.Word(2)) * uint32_t(polygons);
  if (count > UINT32_MAX) count = uint64_t(UINT32_MAX) + 1;
  auto *verts = (const polyVert_t *)a.BufferOfWide(3, count * CG_POLY_VERTEX_SIZE);
  if (vertices <= 0 || polygons <= 0 || !verts) return 0;
  if (Re().AddPolyToScene) Re().AddPolyToScene(a.Int(1), vertices, verts, polygons);
  return 0;
}

using addLight_t = void (*)(const vec3_t origin, float intensity, float r, float g, float b);

intptr_t AddLight(const CGameArgs &a, addLight_t add) {
  vec3_t origin;
  a.Vector(1, origin);
  if (add) add(origin, a.Float(2), a.Float(3), a.Float(4), a.Float(5));
  return 0;
}

using registerAsset_t = assetHandle_t (*)(const char *name);

intptr_t Register(const CGameArgs &a, registerAsset_t registerAsset) {
  const char *name = a.Text(1);
  return registerAsset ? registerAsset(name) : 0;
}

// The view, with the trigger, clip and slick outlines added first when
// asked (the client game's scenes).
intptr_t Render(const CGameArgs &a, bool brushVisuals) {
  sceneView_t view;
  memcpy(&view, a.Required(1), sizeof(view));
  if (brushVisuals) CL_AddBrushVisuals();
  if (Re().RenderScene) Re().RenderScene(&view);
  return 0;
}

}  // namespace

intptr_t LoadWorldMap(const CGameArgs &a) {
  const char *name = a.Text(1);
  if (Re().LoadWorldMap) Re().LoadWorldMap(name);
  return 0;
}

intptr_t RegisterModel(const CGameArgs &a) { return Register(a, Re().RegisterModel); }
intptr_t RegisterSkin(const CGameArgs &a) { return Register(a, Re().RegisterSkin); }
intptr_t RegisterShader(const CGameArgs &a) { return Register(a, Re().RegisterShaderName); }
intptr_t RegisterShaderNoMip(const CGameArgs &a) { return Register(a, Re().Register2DShader); }

intptr_t ClearScene(const CGameArgs &) {
  if (Re().ResetScene) Re().ResetScene();
  return 0;
}

intptr_t AddRefEntity(const CGameArgs &a) { return AddEntity(a, 0); }
intptr_t AddRefEntityIntTime(const CGameArgs &a) { return AddEntity(a, 1); }
intptr_t AddPoly(const CGameArgs &a) { return AddPolys(a, 1); }
intptr_t AddPolys(const CGameArgs &a) { return AddPolys(a, a.Int(4)); }
intptr_t AddLight(const CGameArgs &a) { return AddLight(a, Re().AddPointLight); }
intptr_t AddAdditiveLight(const CGameArgs &a) { return AddLight(a, Re().AddAdditivePointLight); }

intptr_t AddLinearLight(const CGameArgs &a) {
  vec3_t start, end;
  a.Vector(1, start);
  a.Vector(2, end);
  if (Re().AddLinearLightToScene)
    Re().AddLinearLightToScene(start, end, a.Float(3), a.Float(4), a.Float(5), a.Float(6));
  return 0;
}

intptr_t RenderScene(const CGameArgs &a) { return Render(a, false); }
intptr_t RenderSceneWithBrushVisuals(const CGameArgs &a) { return Render(a, true); }

// A colour of four floats, or 0 for none (white).
intptr_t SetColor(const CGameArgs &a) {
  float rgba[4];
  const void *colour = a.Addr(1);
  if (colour) memcpy(rgba, colour, sizeof(rgba));
  if (Re().SetDrawColor) Re().SetDrawColor(colour ? rgba : nullptr);
  return 0;
}

intptr_t DrawStretchPic(const CGameArgs &a) {
  if (Re().DrawStretchedImage) {
    Re().DrawStretchedImage(a.Float(1), a.Float(2), a.Float(3), a.Float(4), a.Float(5), a.Float(6),
                            a.Float(7), a.Float(8), a.Int(9));
  }
  return 0;
}

intptr_t ModelBounds(const CGameArgs &a) {
  vec3_t mins = {0, 0, 0}, maxs = {0, 0, 0};
  a.Required(2), a.Required(3);
  if (Re().ModelExtents) Re().ModelExtents(a.Int(1), mins, maxs);
  a.Store(2, mins);
  a.Store(3, maxs);
  return 0;
}

intptr_t LerpTag(const CGameArgs &a) {
  auto *tag = (orientation_t *)a.Required(1);
  const char *name = a.Text(6);
  if (!Re().InterpolateTag) return 0;
  return Re().InterpolateTag(tag, a.Int(2), a.Int(3), a.Int(4), a.Float(5), name);
}

// Points (count x 12 bytes) are read; the point buffer (maximum x 12) and
// the fragment buffer (maximum x 8) are written.
intptr_t MarkFragments(const CGameArgs &a) {
  auto *points = (const vec3_t *)a.Array(2, 1, sizeof(vec3_t));
  vec3_t projection;
  a.Vector(3, projection);
  auto *pointBuffer = (float *)a.Array(5, 4, sizeof(vec3_t));
  auto *fragments = (markFragment_t *)a.Array(7, 6, FRAGMENT_SIZE);
  if (!points || !pointBuffer || !fragments || !Re().ClipDecalFragments) return 0;
  return Re().ClipDecalFragments(a.Int(1), points, projection, a.Int(4), pointBuffer, a.Int(6),
                                 fragments);
}

intptr_t RegisterFont(const CGameArgs &a) {
  const char *name = a.Text(1);
  auto *font = (fontMetrics_t *)a.RequiredBufferOf(3, CG_FONT_RECORD_SIZE);
  if (Re().RegisterFont) Re().RegisterFont(name, a.Int(2), font);
  return 0;
}

intptr_t SampleLightGrid(const CGameArgs &a) {
  vec3_t point, ambient = {0, 0, 0}, directed = {0, 0, 0}, direction = {0, 0, 0};
  a.Vector(1, point);
  a.Required(2), a.Required(3), a.Required(4);
  int found = Re().SampleLightGrid ? Re().SampleLightGrid(point, ambient, directed, direction) : 0;
  a.Store(2, ambient);
  a.Store(3, directed);
  a.Store(4, direction);
  return found;
}

intptr_t RemapShader(const CGameArgs &a) {
  if (Re().RemapShader) Re().RemapShader(a.Text(1), a.Text(2), a.Text(3));
  return 0;
}

intptr_t GetEntityToken(const CGameArgs &a) {
  char *buffer = a.TextBuffer(1, 2);
  if (!buffer || !Re().NextEntityToken) return 0;
  return Re().NextEntityToken(buffer, a.Int(2));
}

intptr_t InPvs(const CGameArgs &a) {
  vec3_t p1, p2;
  a.Vector(1, p1);
  a.Vector(2, p2);
  return Re().PointsMutuallyVisible ? Re().PointsMutuallyVisible(p1, p2) : 0;
}

// r_dlightMode restricted to the two fixed light modes.
intptr_t ForceFixedDLights(const CGameArgs &) {
  Cvar_SetValidation(Cvar_Get("r_dlightMode", "1", 0), CVAL_INTEGER, "1", "2");
  return 0;
}

}  // namespace cg_render_calls
