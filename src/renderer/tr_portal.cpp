// Portal and mirror surfaces: which of a view's portal surfaces are seen,
// the camera or mirror frame their portal entity gives, and the nested view
// rendered through them before the view that contains them.
#include <cmath>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

cvar_t *r_noportals, *r_portalOnly;

namespace {

constexpr float kPortalEntityReach = 64;  // a portal entity's distance from its plane
constexpr float kFarAway = 100000000;

struct frame_t {
  vec3_t origin;
  vec3_t axis[3];
};

// One entry of the sorted slice, its key unpacked.
struct portalSurface_t {
  surfaceKind_t *surface;
  shaderRecord_t *shader;
  int entityNum;
  int fogNum;
};

// The off-screen test's batch is never drawn.
void DropTestBatch() {
  tess.numIndexes = tess.numVertexes = 0;
  tess.shader = nullptr;
}

bool InNestedView() { return tr.viewParms.portalKind != PORTAL_NONE; }

bool IsMirror(const refEntity_t &e) {
  return e.origin[0] == e.previousOrigin[0] && e.origin[1] == e.previousOrigin[1] &&
         e.origin[2] == e.previousOrigin[2];
}

// The first portal entity within reach of the plane, on either side.
const sceneEntity_t *FindPortalEntity(const plane_t &plane) {
  for (int i = 0; i < tr.refdef.numEntities; i++) {
    const sceneEntity_t &ent = tr.refdef.entities[i];
    if (ent.e.entityType != REF_PORTALSURFACE) continue;
    float d = Vector_Dot(ent.e.origin, plane.normal) - plane.dist;
    if (d <= kPortalEntityReach && d >= -kPortalEntityReach) return &ent;
  }
  return nullptr;
}

// An entity's surface: that entity becomes current with its orientation.
void TakeSurfaceEntity(int entityNum) {
  tr.currentEntityNum = entityNum;
  tr.shiftedEntityNum = (uint32_t)entityNum << QSORT_ENTITYNUM_SHIFT;
  tr.currentEntity = &tr.refdef.entities[entityNum];
  R_SetupEntityOrientation(tr.currentEntity, &tr.viewParms, &tr.orientation);
}

// The surface's plane with its distance moved to where the entity puts it;
// the normal stays in the surface's own space.
plane_t PlaneAtEntity(const portalSurface_t &p) {
  plane_t plane;
  R_SurfacePlane(p.surface, &plane);
  if (p.entityNum != REFENTITYNUM_WORLD) {
    TakeSurfaceEntity(p.entityNum);
    plane.dist += Vector_Dot(plane.normal, tr.orientation.origin);
  }
  return plane;
}

// Client polygons carry no normals into the batch: their plane's stands in
// for the facing test.
void FillPolygonNormals(surfaceKind_t *surface) {
  if (*surface != SF_POLY) return;
  plane_t plane;
  R_SurfacePlane(surface, &plane);
  for (int i = 0; i < tess.numVertexes; i++) {
    Vector_Copy(plane.normal, tess.normal[i]);
    tess.normal[i][3] = 0;
  }
}

void TessellateForTest(const portalSurface_t &p) {
  backEnd.currentEntity =
      p.entityNum == REFENTITYNUM_WORLD ? &tr.worldEntity : &tr.refdef.entities[p.entityNum];
  RB_StartSurface(p.shader, p.fogNum);
  tess.worldBuffersAllowed = 0;
  tess.needsNormal = 1;
  rb_tessFuncs[*p.surface](p.surface);
  FillPolygonNormals(p.surface);
}

// Every vertex beyond the same clip plane.
bool AllBeyondOneClipPlane() {
  uint32_t common = ~0u;
  for (int i = 0; i < tess.numVertexes; i++) {
    vec4_t eye, clip;
    R_ProjectToClip(tess.xyz[i], tr.orientation.modelView, tr.viewParms.projection, eye, clip);
    uint32_t flags = 0;
    for (int j = 0; j < 3; j++) {
      if (clip[j] >= clip[3])
        flags |= 1u << (2 * j);
      else if (clip[j] <= -clip[3])
        flags |= 1u << (2 * j + 1);
    }
    common &= flags;
  }
  return common != 0;
}

// Whether any triangle faces the eye; the squared distance to the nearest
// first vertex of a triangle.
bool AnyTriangleFacing(float *shortest) {
  int facing = tess.numIndexes / 3;
  *shortest = kFarAway;
  const float *eye = tr.viewParms.orientation.origin;
  for (int t = 0; t + 2 < tess.numIndexes; t += 3) {
    uint32_t i = tess.indexes[t];
    vec3_t v;
    Vector_Subtract(tess.xyz[i], eye, v);
    *shortest = std::fmin(*shortest, Vector_Dot(v, v));
    if (Vector_Dot(v, tess.normal[i]) >= 0) facing--;
  }
  return facing > 0;
}

bool SurfaceIsOffscreen(const portalSurface_t &p) {
  R_SetupViewerOrientation();
  TessellateForTest(p);
  bool beyond = AllBeyondOneClipPlane();
  float shortest = kFarAway;
  bool facing = !beyond && AnyTriangleFacing(&shortest);
  tess.numIndexes = 0;  // the vertices stay for the scissor
  if (beyond || !facing) return true;
  plane_t plane = PlaneAtEntity(p);
  const sceneEntity_t *portal = FindPortalEntity(plane);
  if (portal && IsMirror(portal->e)) return false;  // mirrors ignore the range
  float range = p.shader->portalRange;
  return shortest > range * range || r_noportals->integer;
}

// Degrees a camera portal turns its view: steadily with frame, swinging
// about its skin number, or fixed at its skin number.
float CameraRotation(const refEntity_t &e) {
  if (e.previousFrame) {
    if (e.frame) return tr.refdef.time / 1000.0f * e.frame;
    return e.skinNumber + 4 * sinf(tr.refdef.time * 0.003f);
  }
  return (float)e.skinNumber;
}

void CameraFrame(const refEntity_t &e, frame_t *camera) {
  Vector_Copy(e.previousOrigin, camera->origin);
  Axis_Copy(e.axis, camera->axis);
  Vector_Scale(camera->axis[0], -1, camera->axis[0]);
  Vector_Scale(camera->axis[1], -1, camera->axis[1]);
  float angle = CameraRotation(e);
  if (angle == 0) return;
  vec3_t turned;
  VectorRotateAboutAxis(turned, camera->axis[0], camera->axis[1], angle);
  Vector_Copy(turned, camera->axis[1]);
  R_Cross(camera->axis[0], camera->axis[1], camera->axis[2]);
}

// Surface and camera frames of the portal seen through the surface; false
// without a portal entity.
bool PortalFrames(const portalSurface_t &p, viewParams_t *view, frame_t *surface, frame_t *camera) {
  plane_t original, plane;
  R_SurfacePlane(p.surface, &original);
  plane = original;
  if (p.entityNum != REFENTITYNUM_WORLD) {
    TakeSurfaceEntity(p.entityNum);
    vec3_t normal = {0, 0, 0};
    for (int i = 0; i < 3; i++)
      Vector_MA(normal, original.normal[i], tr.orientation.axis[i], normal);
    Vector_Copy(normal, plane.normal);
    plane.dist = original.dist + Vector_Dot(plane.normal, tr.orientation.origin);
    original.dist += Vector_Dot(original.normal, tr.orientation.origin);
  }
  Vector_Copy(plane.normal, surface->axis[0]);
  VectorAnyPerpendicular(surface->axis[1], surface->axis[0]);
  R_Cross(surface->axis[0], surface->axis[1], surface->axis[2]);

  const sceneEntity_t *portal = FindPortalEntity(original);
  if (!portal) return false;
  const refEntity_t &e = portal->e;
  Vector_Copy(e.previousOrigin, view->visibilityOrigin);
  if (IsMirror(e)) {
    Vector_Scale(plane.normal, plane.dist, surface->origin);
    Vector_Copy(surface->origin, camera->origin);
    Vector_Scale(surface->axis[0], -1, camera->axis[0]);
    Vector_Copy(surface->axis[1], camera->axis[1]);
    Vector_Copy(surface->axis[2], camera->axis[2]);
    view->portalKind = PORTAL_MIRROR;
    return true;
  }
  float d = Vector_Dot(e.origin, plane.normal) - plane.dist;
  Vector_MA(e.origin, -d, surface->axis[0], surface->origin);
  CameraFrame(e, camera);
  view->portalKind = PORTAL_CAMERA;
  return true;
}

// The nested view's own copy of the parent's lights when the frame's array
// has room, else the parent's records. Shared records keep the parent's
// lit-surface chains, which its light pass draws after the nested view has
// been walked: in the per-pixel modes the nested view then takes no lights,
// so that it neither clears nor extends those chains nor draws them from
// its own eye. The vertex-light mode keeps no chains and shares freely.
void GiveLightSlice(viewParams_t *view) {
  uint32_t count = tr.viewParms.lightCount;
  if (r_scene.numLights + (int64_t)count > MAX_DLIGHTS) {
    if (r_dlightMode->integer) view->lightCount = 0;
    return;
  }
  dlight_t *slice = &backEndData->dlights[r_scene.numLights];
  for (uint32_t i = 0; i < count; i++) slice[i] = tr.viewParms.lights[i];
  view->lights = slice;
  r_scene.numLights += (int)count;
}

// Widens the normalized-device rectangle by a point behind the eye, from
// the side planes it lies behind.
void WidenBehindEye(const vec3_t p, float *minX, float *maxX, float *minY, float *maxY) {
  float dist[4];
  for (int k = 0; k < 4; k++) {
    const plane_t &f = tr.viewParms.frustum[k];
    dist[k] = Vector_Dot(p, f.normal) - f.dist;
  }
  if (dist[0] <= 0 && dist[1] <= 0) {
    if (dist[0] < dist[1])
      *maxX = 1;
    else
      *minX = -1;
  } else {
    if (dist[0] <= 0) *maxX = 1;
    if (dist[1] <= 0) *minX = -1;
  }
  if (dist[2] <= 0 && dist[3] <= 0) {
    if (dist[2] < dist[3])
      *minY = -1;
    else
      *maxY = 1;
  } else {
    if (dist[2] <= 0) *minY = -1;
    if (dist[3] <= 0) *maxY = 1;
  }
}

// The window rectangle of the off-screen test's vertices.
void NarrowScissor(viewParams_t *view) {
  const viewParams_t &parent = tr.viewParms;
  float mvp[16];
  R_MultiplyMatrix(tr.orientation.modelView, parent.projection, mvp);
  float minX = 1, minY = 1, maxX = -1, maxY = -1;
  for (int i = 0; i < tess.numVertexes; i++) {
    const float *p = tess.xyz[i];
    float cx = p[0] * mvp[0] + p[1] * mvp[4] + p[2] * mvp[8] + mvp[12];
    float cy = p[0] * mvp[1] + p[1] * mvp[5] + p[2] * mvp[9] + mvp[13];
    float w = p[0] * mvp[3] + p[1] * mvp[7] + p[2] * mvp[11] + mvp[15];
    if (w <= 0) {
      WidenBehindEye(p, &minX, &maxX, &minY, &maxY);
      continue;
    }
    cx = std::fmax(-w, std::fmin(w, cx)) / w;
    cy = std::fmax(-w, std::fmin(w, cy)) / w;
    minX = std::fmin(minX, cx);
    maxX = std::fmax(maxX, cx);
    minY = std::fmin(minY, cy);
    maxY = std::fmax(maxY, cy);
  }
  int left = (int)((1.0 + minX) * 0.5 * parent.viewportWidth - 0.5);
  int bottom = (int)((1.0 + minY) * 0.5 * parent.viewportHeight - 0.5);
  int right = (int)((1.0 + maxX) * 0.5 * parent.viewportWidth + 0.5);
  int top = (int)((1.0 + maxY) * 0.5 * parent.viewportHeight + 0.5);
  view->scissorX = parent.viewportX + left;
  view->scissorY = parent.viewportY + bottom;
  view->scissorWidth = right - left;
  view->scissorHeight = top - bottom;
}

// The parent's eye and axes seen through the portal.
void Reflect(const viewParams_t &saved, const frame_t &surface, const frame_t &camera,
             viewParams_t *view) {
  vec3_t local;
  Vector_Subtract(saved.orientation.origin, surface.origin, local);
  Vector_Copy(camera.origin, view->orientation.origin);
  for (int i = 0; i < 3; i++)
    Vector_MA(view->orientation.origin, Vector_Dot(local, surface.axis[i]), camera.axis[i],
              view->orientation.origin);
  Vector_Scale(camera.axis[0], -1, view->portalPlane.normal);
  view->portalPlane.dist = Vector_Dot(camera.origin, view->portalPlane.normal);
  for (int a = 0; a < 3; a++) {
    vec3_t out = {0, 0, 0};
    for (int i = 0; i < 3; i++)
      Vector_MA(out, Vector_Dot(saved.orientation.axis[a], surface.axis[i]), camera.axis[i], out);
    Vector_Copy(out, view->orientation.axis[a]);
  }
}

// Renders the view through the surface; false when no portal entity marks it.
bool RenderPortalView(const portalSurface_t &p) {
  viewParams_t saved = tr.viewParms;
  viewParams_t view = saved;
  view.portalKind = PORTAL_NONE;
  frame_t surface, camera;
  if (!PortalFrames(p, &view, &surface, &camera)) {
    DropTestBatch();
    return false;
  }
  GiveLightSlice(&view);
  if (tess.numVertexes >= 3 && r_fastsky->integer) NarrowScissor(&view);
  DropTestBatch();
  Reflect(saved, surface, camera, &view);
  R_RenderOneView(&view);
  tr.viewParms = saved;
  return true;
}

}  // namespace

void R_SurfacePlane(const surfaceKind_t *surface, plane_t *plane) {
  *plane = {};
  plane->normal[0] = 1;
  if (!surface) return;
  vec4_t p = {0, 0, 0, 0};
  switch (*surface) {
    case SF_FACE:
      *plane = ((const faceSurface_t *)surface)->plane;
      return;
    case SF_TRIANGLES: {
      const auto *soup = (const triangleSurface_t *)surface;
      if (soup->indexCount < 3) return;
      const int32_t *ix = soup->indexes;
      Plane_FromThreePoints(p, soup->verts[ix[0]].xyz, soup->verts[ix[1]].xyz,
                            soup->verts[ix[2]].xyz);
      break;
    }
    case SF_POLY: {
      const auto *poly = (const scenePoly_t *)surface;
      if (poly->numVerts < 3) return;
      Plane_FromThreePoints(p, poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz);
      break;
    }
    default:
      return;
  }
  Vector_Copy(p, plane->normal);
  plane->dist = p[3];
}

bool R_RenderPortalViews(const drawSurface_t *list, int count) {
  for (int i = 0; i < count; i++) {
    portalSurface_t p;
    int dlightFlag;
    R_UnpackSortKey(list[i].sort, &p.entityNum, &p.shader, &p.fogNum, &dlightFlag);
    p.surface = list[i].surface;
    if (p.shader->sort > (float)SORT_PORTAL) return false;
    if (p.shader->sort == (float)SORT_BAD)
      ri.Raise(ERROR_DROP, "Shader '%s'with sort == SS_BAD", p.shader->name);
    if (InNestedView()) {
      ri.RendererPrint(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
      continue;
    }
    if (r_noportals->integer > 1) continue;
    if (SurfaceIsOffscreen(p)) {
      DropTestBatch();
      continue;
    }
    if (!RenderPortalView(p)) continue;
    if (r_portalOnly->integer) return true;
    if (!r_fastsky->integer) return false;
  }
  return false;
}
