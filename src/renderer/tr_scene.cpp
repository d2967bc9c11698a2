// The scenes of a frame: entities, polygons and lights added between two
// resets, counted cumulatively over the frame so that several scenes share
// the back-end arrays, and the rendering of one scene through its view.
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

// Collects what the client wants drawn and turns it into views. The RE_Add functions append to
// arrays in backEndData, while r_scene holds the running totals and the index at which the current
// scene begins. R_RenderScene copies the client's view into tr.refdef, points it at the current
// scene's part of the arrays, builds the view and hands it to R_RenderOneView. It then moves the
// starts forward so the next scene follows on. R_ResetFrameScenes returns the totals to zero and
// must run before a new frame's first additions, or the arrays fill up.
sceneCounts_t r_scene;

namespace {

constexpr uint32_t kFloatInfinityBits = 0x7F800000;

// A NaN has exponent bits all set and a non-zero mantissa; infinities pass.
bool HasNanComponent(const vec3_t v) {
  for (int i = 0; i < 3; i++) {
    uint32_t bits;
    memcpy(&bits, &v[i], sizeof(bits));
    // Dropping the sign lets one comparison serve both signs: 0x7FC00000 is above the limit and is
    // a NaN, while minus infinity, 0xFF800000, becomes 0x7F800000 and is not.
    if ((bits & 0x7FFFFFFF) > kFloatInfinityBits) return true;
  }
  return false;
}

// The first world fog, from 1 up, whose box overlaps the polygon's.
int PolygonFog(const polyVert_t *verts, int count) {
  // Index 0 stands for no fog, so a world with one entry has none to test.
  if (!tr.world || worldData.numFogs <= 1) return 0;
  vec3_t mins, maxs;
  Bounds_Clear(mins, maxs);
  for (int i = 0; i < count; i++) Bounds_AddPoint(verts[i].xyz, mins, maxs);
  for (int f = 1; f < worldData.numFogs; f++) {
    const worldFog_t &fog = worldData.fogs[f];
    bool overlaps = true;
    for (int j = 0; j < 3; j++)
      if (maxs[j] < fog.bounds[0][j] || fog.bounds[1][j] < mins[j]) overlaps = false;
    if (overlaps) return f;
  }
  return 0;
}

// The colour of a light after r_dlightMode's scales and the saturation.
void LightColour(float r, float g, float b, float *intensity, vec3_t out) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  if (r_dlightMode->integer) {
    Vector_Scale(out, r_dlightIntensity->value, out);
    *intensity *= r_dlightScale->value;
  }
  float s = r_dlightSaturation->value;
  if (s != 1) {
    // Blends toward the light's own brightness. With s = 0.5, pure red gives l = 0.1063 and
    // becomes 0.6063, 0.1063, 0.1063; s = 0 gives grey, and s above 1 can push a channel below
    // zero.
    float l = (1 - s) * (0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2]);
    for (int i = 0; i < 3; i++) out[i] = out[i] * s + l;
  }
}

// Does not check for a full array, so callers compare numLights with MAX_SCENE_LIGHTS first.
// Clearing the record matters because slots are reused each frame and would otherwise keep an old
// linear or additive flag.
dlight_t *NextLight() {
  dlight_t *light = &backEndData->dlights[r_scene.numLights++];
  *light = {};
  return light;
}

bool AreaMaskChanged(const byte *mask) {
  return memcmp(tr.refdef.areaMask, mask, sizeof(tr.refdef.areaMask)) != 0;
}

void CopySceneDefinition(const sceneView_t *view) {
  sceneDef_t &rd = tr.refdef;
  memcpy(rd.text, view->text, sizeof(rd.text));
  rd.x = view->x;
  rd.y = view->y;
  rd.width = view->width;
  rd.height = view->height;
  rd.fovX = view->fovX;
  rd.fovY = view->fovY;
  Vector_Copy(view->viewOrigin, rd.viewOrigin);
  Axis_Copy(view->viewAxis, rd.viewAxis);
  rd.time = view->time;
  rd.sceneFlags = view->sceneFlags;
  // Scenes without a world leave the stored mask alone, so the next world scene is compared with
  // the last world scene's mask.
  rd.areaMaskModified = 0;
  if (!(view->sceneFlags & RDF_NOWORLDMODEL)) {
    // The comparison has to come before the copy, which would make the masks equal.
    rd.areaMaskModified = AreaMaskChanged(view->areaMask);
    memcpy(rd.areaMask, view->areaMask, sizeof(rd.areaMask));
  }
  rd.floatTime = rd.time * 0.001;
}

void SetSceneLists() {
  sceneDef_t &rd = tr.refdef;
  const sceneCounts_t &s = r_scene;
  // Surfaces go on counting from the previous scene's end, with the pointer at the array's start.
  // Entities, lights and polygons instead get a pointer to the scene's first item: with 10
  // entities drawn and 4 added since, the list starts at entity 10 and has 4.
  rd.numDrawSurfs = s.firstDrawSurf;
  rd.drawSurfs = backEndData->drawSurfs;
  rd.numLitSurfs = s.firstLitSurf;
  rd.litSurfs = backEndData->litSurfs;
  rd.numEntities = s.numEntities - s.firstEntity;
  rd.entities = &backEndData->entities[s.firstEntity];
  rd.numDlights = s.numLights - s.firstLight;
  rd.dlights = &backEndData->dlights[s.firstLight];
  rd.numPolys = s.numPolys - s.firstPoly;
  rd.polys = &backEndData->polys[s.firstPoly];
  if (!r_dynamiclight->integer || glConfig.hardwareType == HARDWARE_VERTEX_APPROXIMATION)
    rd.numDlights = 0;
}

void BuildMainView(viewParams_t &view) {
  const sceneDef_t &rd = tr.refdef;
  view = {};
  view.viewportX = rd.x;
  // GL measures from the bottom edge and the client from the top: a window height of 480, y of 100
  // and view height of 200 give 480 - 300 = 180.
  view.viewportY = glConfig.vidHeight - (rd.y + rd.height);
  view.viewportWidth = rd.width;
  view.viewportHeight = rd.height;
  view.scissorX = view.viewportX;
  view.scissorY = view.viewportY;
  view.scissorWidth = view.viewportWidth;
  view.scissorHeight = view.viewportHeight;
  view.fovX = rd.fovX;
  view.fovY = rd.fovY;
  view.stereoEye = tr.stereoFrame;
  Vector_Copy(rd.viewOrigin, view.orientation.origin);
  Axis_Copy(rd.viewAxis, view.orientation.axis);
  Vector_Copy(rd.viewOrigin, view.visibilityOrigin);
  view.lightCount = (uint32_t)rd.numDlights;
  view.lights = rd.dlights;
}

}  // namespace

void R_ResetFrameScenes() {
  backEndData->commands.used = 0;
  int warned = r_scene.nanWarned;
  r_scene = {};
  // Kept across frames so that a bad origin is reported once rather than every frame.
  r_scene.nanWarned = warned;
  sceneDef_t &rd = tr.refdef;
  rd.numEntities = rd.numDlights = rd.numPolys = rd.numDrawSurfs = rd.numLitSurfs = 0;
}

void RE_ResetScene() {
  r_scene.firstLight = r_scene.numLights;
  r_scene.firstEntity = r_scene.numEntities;
  r_scene.firstPoly = r_scene.numPolys;
}

void RE_AddRefEntityToScene(const refEntity_t *entity, int intShaderTime) {
  if (!tr.registered) return;
  if (r_scene.numEntities >= MAX_REFENTITIES) {
    ri.RendererPrint(PRINT_DEVELOPER,
                     "RE_AddRefEntityToScene: Dropping refEntity, reached MAX_REFENTITIES\n");
    return;
  }
  if (HasNanComponent(entity->origin)) {
    if (!r_scene.nanWarned)
      ri.RendererPrint(PRINT_WARNING,
                       "RE_AddRefEntityToScene passed a refEntity which has an "
                       "origin with a NaN component\n");
    r_scene.nanWarned = 1;
    return;
  }
  // The unsigned cast turns a negative type into a large number, so one test covers both ends.
  if ((unsigned)entity->entityType >= 8)
    ri.Raise(ERROR_DROP, "RE_AddRefEntityToScene: bad reType %i", entity->entityType);
  sceneEntity_t &record = backEndData->entities[r_scene.numEntities++];
  record.e = *entity;
  record.lightingCalculated = 0;
  record.intShaderTime = intShaderTime;
}

void RE_AddPolyToScene(assetHandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys) {
  // Fewer than three points make no polygon, and a negative count would
  // reach the copy below.
  if (!tr.registered || numPolys <= 0 || numVerts < 3 || !verts) return;
  for (int j = 0; j < numPolys; j++) {
    // Checked for each polygon, so those stored earlier in the same call stay when the limit is
    // reached. The 64-bit sum cannot wrap on a large numVerts.
    if ((int64_t)r_scene.numPolyVerts + numVerts > tr.maxPolyVerts ||
        r_scene.numPolys >= tr.maxPolys) {
      ri.RendererPrint(PRINT_DEVELOPER,
                       "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
      return;
    }
    scenePoly_t &poly = backEndData->polys[r_scene.numPolys];
    poly.surfaceType = SF_POLY;
    poly.hShader = hShader;
    poly.numVerts = numVerts;
    poly.verts = &backEndData->polyVerts[r_scene.numPolyVerts];
    memcpy(poly.verts, verts + (int64_t)j * numVerts, sizeof(polyVert_t) * (size_t)numVerts);
    poly.fogIndex = PolygonFog(poly.verts, numVerts);
    r_scene.numPolys++;
    r_scene.numPolyVerts += numVerts;
  }
}

void R_AddDynamicLight(const vec3_t origin, int additive, float intensity, float r, float g,
                       float b) {
  // Written as a negation so that a NaN intensity is refused as well.
  if (!(intensity > 0) || !tr.registered || r_scene.numLights >= MAX_SCENE_LIGHTS) return;
  if (glConfig.hardwareType == 2 || glConfig.hardwareType == HARDWARE_VERTEX_APPROXIMATION) return;
  dlight_t *light = NextLight();
  LightColour(r, g, b, &intensity, light->color);
  Vector_Copy(origin, light->origin);
  light->radius = intensity;
  light->additive = additive;
}

void RE_AddPointLight(const vec3_t origin, float intensity, float r, float g, float b) {
  R_AddDynamicLight(origin, 0, intensity, r, g, b);
}

void RE_AddAdditivePointLight(const vec3_t origin, float intensity, float r, float g, float b) {
  R_AddDynamicLight(origin, 1, intensity, r, g, b);
}

void RE_AddLinearLightToScene(const vec3_t start, const vec3_t end, float intensity, float r,
                              float g, float b) {
  if (start[0] == end[0] && start[1] == end[1] && start[2] == end[2]) {
    R_AddDynamicLight(start, 0, intensity, r, g, b);
    return;
  }
  if (!(intensity > 0) || !tr.registered || r_scene.numLights >= MAX_SCENE_LIGHTS) return;
  dlight_t *light = NextLight();
  LightColour(r, g, b, &intensity, light->color);
  Vector_Copy(start, light->origin);
  Vector_Copy(end, light->origin2);
  Vector_Subtract(end, start, light->dir);
  light->radius = intensity;
  light->linear = 1;
}

void R_RenderScene(const sceneView_t *view) {
  if (!tr.registered || r_norefresh->integer) return;
  int start = ri.TimescaledMilliseconds();
  if (!tr.world && !(view->sceneFlags & RDF_NOWORLDMODEL))
    ri.Raise(ERROR_DROP, "R_RenderScene: NULL worldmodel");
  CopySceneDefinition(view);
  SetSceneLists();
  tr.frameSceneNum++;
  tr.sceneCount++;
  viewParams_t parms;
  BuildMainView(parms);
  R_RenderOneView(&parms);
  // Hands the surface totals back to r_scene, so the next scene appends behind these surfaces
  // instead of overwriting them.
  r_scene.firstDrawSurf = tr.refdef.numDrawSurfs;
  r_scene.firstLitSurf = tr.refdef.numLitSurfs;
  r_scene.firstEntity = r_scene.numEntities;
  r_scene.firstLight = r_scene.numLights;
  r_scene.firstPoly = r_scene.numPolys;
  tr.frontEndMsec += ri.TimescaledMilliseconds() - start;
}

void R_AddScenePolySurfaces() {
  tr.currentEntityNum = REFENTITYNUM_WORLD;
  // The entity number is shifted to its place in the sort key once, ahead of the loop, since all
  // these polygons belong to the world entity.
  tr.shiftedEntityNum = (uint32_t)REFENTITYNUM_WORLD << QSORT_ENTITYNUM_SHIFT;
  tr.currentEntity = &tr.worldEntity;
  for (int i = 0; i < tr.refdef.numPolys; i++) {
    scenePoly_t &poly = tr.refdef.polys[i];
    R_AddDrawSurface(&poly.surfaceType, R_GetShaderByHandle(poly.hShader), poly.fogIndex, 0);
  }
}
