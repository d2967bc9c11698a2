// The geometry of a view: the viewer's and entities' frames, the projection
// and its frustum planes, the order in which a view gathers its surfaces,
// the clip and window transforms, and the culling tests.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"

namespace {

// World forward to eye -Z, world left to eye -X, world up to eye +Y.
constexpr float kAxisConversion[16] = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// The normal must be final before this call, since dist and the sign bits are both taken from it.
void FinishPlane(plane_t &plane, const vec3_t origin) {
  plane.dist = Vector_Dot(origin, plane.normal);
  plane.type = 3;
  Plane_ComputeSignBits(&plane);
}

// normal = a * axisA + b * axisB
void CombineAxes(float a, const vec3_t axisA, float b, const vec3_t axisB, vec3_t normal) {
  Vector_Scale(axisA, a, normal);
  Vector_MA(normal, b, axisB, normal);
}

// Normals point into the view: f[0] and f[1] bound the right and left, f[2] and f[3] the bottom
// and top, f[4] the near side. At a 90 degree fovX without stereo, f[0] is 0.707 forward plus
// 0.707 left.
void BuildFrustum(viewParams_t *view, float xmax, float ymax, float zProj, float stereo) {
  const vec3_t *axis = view->orientation.axis;
  vec3_t origin;
  Vector_Copy(view->orientation.origin, origin);
  plane_t *f = view->frustum;
  // The apex moves by stereo along the left axis, yet at distance zProj the side planes still lie
  // at -xmax and +xmax, matching the off-centre terms of the projection.
  if (stereo != 0) {
    Vector_MA(origin, stereo, axis[1], origin);
    float l0 = sqrtf((xmax + stereo) * (xmax + stereo) + zProj * zProj);
    float l1 = sqrtf((stereo - xmax) * (stereo - xmax) + zProj * zProj);
    CombineAxes((xmax + stereo) / l0, axis[0], zProj / l0, axis[1], f[0].normal);
    CombineAxes((xmax - stereo) / l1, axis[0], -zProj / l1, axis[1], f[1].normal);
  } else {
    float l = sqrtf(xmax * xmax + zProj * zProj);
    CombineAxes(xmax / l, axis[0], zProj / l, axis[1], f[0].normal);
    CombineAxes(xmax / l, axis[0], -zProj / l, axis[1], f[1].normal);
  }
  float m = sqrtf(ymax * ymax + zProj * zProj);
  CombineAxes(ymax / m, axis[0], zProj / m, axis[2], f[2].normal);
  CombineAxes(ymax / m, axis[0], -zProj / m, axis[2], f[3].normal);
  for (int i = 0; i < 4; i++) FinishPlane(f[i], origin);
  Vector_Copy(axis[0], f[4].normal);
  FinishPlane(f[4], origin);
  f[4].dist += r_znear->value;
}

// The far distance reaches the farthest corner of what the world walk saw.
float FarDistance(const viewParams_t &view) {
  if (tr.refdef.sceneFlags & RDF_NOWORLDMODEL) return 2048;
  float largest = 0;
  for (int k = 0; k < 8; k++) {
    // The bits of k choose minimum or maximum per coordinate; k = 5 takes maximum x, minimum y,
    // maximum z.
    vec3_t corner = {view.visibleBounds[k & 1][0], view.visibleBounds[(k >> 1) & 1][1],
                     view.visibleBounds[(k >> 2) & 1][2]};
    vec3_t d;
    Vector_Subtract(corner, view.orientation.origin, d);
    float squared = Vector_Dot(d, d);
    if (squared > largest) largest = squared;
  }
  return sqrtf(largest);
}

// Maps eye z -zNear to clip z = -w and -zFar to +w. With 4 and 1028, elements 10 and 14 are
// -1.0078125 and -8.03125, so eye z -4 gives clip z -4 and w 4. Elements 2 and 6 are cleared
// because SetObliqueNearPlane writes to them.
void SetDepthPart(viewParams_t &view) {
  float zNear = r_znear->value, zFar = view.farDistance;
  float depth = zFar - zNear;
  view.projection[2] = 0;
  view.projection[6] = 0;
  view.projection[10] = -(zFar + zNear) / depth;
  view.projection[14] = -2 * zFar * zNear / depth;
}

float Sign(float x) { return x > 0 ? 1.0f : x < 0 ? -1.0f : 0.0f; }

// Moves the near plane onto the portal plane, so that nothing between the
// eye and the portal is drawn.
void SetObliqueNearPlane(viewParams_t &view) {
  const vec3_t *axis = view.orientation.axis;
  const plane_t &portal = view.portalPlane;
  float *proj = view.projection;
  // The portal plane in eye space: eye x is minus left and eye z minus forward, hence the negated
  // dots.
  float p[4] = {-Vector_Dot(axis[1], portal.normal), Vector_Dot(axis[2], portal.normal),
                -Vector_Dot(axis[0], portal.normal),
                Vector_Dot(portal.normal, view.orientation.origin) - portal.dist};
  // The eye-space point that the ordinary projection sends to the far clip corner on the side p
  // faces. It reads proj[10] and proj[14], so SetDepthPart must have run.
  float k[4] = {(Sign(p[0]) + proj[8]) / proj[0], (Sign(p[1]) + proj[9]) / proj[5], -1,
                (1 + proj[10]) / proj[14]};
  // The scale keeps that corner at depth 1 while points on the portal plane get z = -w. The + 1
  // below subtracts the w row, whose only entry is -1.
  float scale = 2 / (p[0] * k[0] + p[1] * k[1] + p[2] * k[2] + p[3] * k[3]);
  proj[2] = p[0] * scale;
  proj[6] = p[1] * scale;
  proj[10] = p[2] * scale + 1;
  proj[14] = p[3] * scale;
}

}  // namespace

// Points are row vectors, so the product applies a first, then b. out must not overlap an input,
// as both are read while it is written.
void R_MultiplyMatrix(const float *a, const float *b, float *out) {
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 4; col++)
      out[4 * row + col] = a[4 * row] * b[col] + a[4 * row + 1] * b[4 + col] +
                           a[4 * row + 2] * b[8 + col] + a[4 * row + 3] * b[12 + col];
}

// Must run before R_SetupEntityOrientation, which builds on the world frame stored here in
// view.world.
void R_SetupViewerOrientation() {
  viewParams_t &view = tr.viewParms;
  viewOrientation_t &o = tr.orientation;
  o = {};
  AxisSetIdentity(o.axis);
  Vector_Copy(view.orientation.origin, o.viewerOrigin);
  const vec3_t *axis = view.orientation.axis;
  const float *origin = view.orientation.origin;
  float viewer[16];
  // Axes stored as columns invert the rotation, and the negated dots undo the translation. For a
  // viewer at (100, 0, 0) facing +x, the world point (150, 0, 0) is 50 forward, so its eye z is
  // -50.
  for (int i = 0; i < 3; i++) {
    viewer[i * 4 + 0] = axis[0][i];
    viewer[i * 4 + 1] = axis[1][i];
    viewer[i * 4 + 2] = axis[2][i];
    viewer[i * 4 + 3] = 0;
  }
  viewer[12] = -Vector_Dot(origin, axis[0]);
  viewer[13] = -Vector_Dot(origin, axis[1]);
  viewer[14] = -Vector_Dot(origin, axis[2]);
  viewer[15] = 1;
  R_MultiplyMatrix(viewer, kAxisConversion, o.modelView);
  view.world = o;
}

void R_SetupEntityOrientation(const sceneEntity_t *entity, const viewParams_t *view,
                              viewOrientation_t *out) {
  if (entity->e.entityType != 0) {
    *out = view->world;
    return;
  }
  Vector_Copy(entity->e.origin, out->origin);
  Axis_Copy(entity->e.axis, out->axis);
  float g[16];
  for (int c = 0; c < 3; c++) {
    g[c * 4 + 0] = out->axis[c][0];
    g[c * 4 + 1] = out->axis[c][1];
    g[c * 4 + 2] = out->axis[c][2];
    g[c * 4 + 3] = 0;
  }
  g[12] = out->origin[0];
  g[13] = out->origin[1];
  g[14] = out->origin[2];
  g[15] = 1;
  R_MultiplyMatrix(g, view->world.modelView, out->modelView);
  vec3_t delta;
  Vector_Subtract(view->orientation.origin, out->origin, delta);
  float scale = 1;
  // The first axis's length stands for all three, and a zero length gives scale 0 instead of a
  // division by zero.
  if (entity->e.scaledAxes) {
    float length = sqrtf(Vector_Dot(out->axis[0], out->axis[0]));
    scale = length != 0 ? 1 / length : 0;
  }
  for (int i = 0; i < 3; i++) out->viewerOrigin[i] = Vector_Dot(delta, out->axis[i]) * scale;
}

void R_BuildProjectionAndFrustum(viewParams_t *view, float zProj, int withFrustum) {
  float k = r_stereoSeparation->value, stereo = 0;
  if (k != 0) {
    if (view->stereoEye == 1)
      stereo = zProj / k;
    else if (view->stereoEye == 2)
      stereo = zProj / -k;
  }
  // Dividing by 360 halves the full angle and turns degrees into radians: 90 degrees with zProj 4
  // gives 4. Without stereo, zProj cancels out of the matrix and the plane normals.
  float ymax = (float)(zProj * tan(view->fovY * M_PI / 360.0));
  float xmax = (float)(zProj * tan(view->fovX * M_PI / 360.0));
  float width = 2 * xmax, height = 2 * ymax;
  float *p = view->projection;
  p[0] = 2 * zProj / width;
  p[4] = 0;
  p[8] = 2 * stereo / width;
  p[12] = 2 * zProj * stereo / width;
  p[1] = 0;
  p[5] = 2 * zProj / height;
  p[9] = 0;  // the view is symmetric vertically
  p[13] = 0;
  p[3] = 0;
  p[7] = 0;
  p[11] = -1;
  p[15] = 0;
  if (withFrustum) BuildFrustum(view, xmax, ymax, zProj, stereo);
}

// The order matters: the walk supplies visibleBounds, the far distance comes from those bounds,
// the depth terms from that distance, and the oblique plane from the depth terms. Entities are
// added once the projection is complete.
void R_GatherViewSurfaces() {
  viewParams_t &view = tr.viewParms;
  R_WalkWorld();
  R_AddScenePolySurfaces();
  view.farDistance = FarDistance(view);
  SetDepthPart(view);
  if (view.portalKind != PORTAL_NONE) SetObliqueNearPlane(view);
  R_AddEntitySurfaces();
}

void R_ProjectToClip(const vec3_t point, const float *m, const float *p, vec4_t eye, vec4_t clip) {
  for (int i = 0; i < 4; i++)
    eye[i] = point[0] * m[i] + point[1] * m[4 + i] + point[2] * m[8 + i] + m[12 + i];
  for (int i = 0; i < 4; i++)
    clip[i] = eye[0] * p[i] + eye[1] * p[4 + i] + eye[2] * p[8 + i] + eye[3] * p[12 + i];
}

void R_ClipToWindow(const vec4_t clip, const viewParams_t *view, vec3_t normalized, vec3_t window) {
  normalized[0] = clip[0] / clip[3];
  normalized[1] = clip[1] / clip[3];
  normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
  window[0] = (float)Float_TruncToInt(view->viewportWidth * (normalized[0] + 1) * 0.5f + 0.5f);
  window[1] = (float)Float_TruncToInt(view->viewportHeight * (normalized[1] + 1) * 0.5f + 0.5f);
  window[2] = normalized[2];
}

// tr.orientation must already hold the entity's frame. Only the four side planes are tested, and a
// box is rejected only when all corners lie behind one of them, so some boxes outside still count
// as crossing.
cullResult_t R_CullEntityBox(const vec3_t bounds[2]) {
  if (r_nocull->integer) return CULL_CROSSING;
  const viewOrientation_t &o = tr.orientation;
  vec3_t corners[8];
  for (int k = 0; k < 8; k++) {
    vec3_t local = {bounds[k & 1][0], bounds[(k >> 1) & 1][1], bounds[(k >> 2) & 1][2]};
    Vector_Copy(o.origin, corners[k]);
    for (int j = 0; j < 3; j++) Vector_MA(corners[k], local[j], o.axis[j], corners[k]);
  }
  bool anyBehind = false;
  for (int i = 0; i < 4; i++) {
    const plane_t &plane = tr.viewParms.frustum[i];
    bool front = false, back = false;
    for (const vec3_t &corner : corners) {
      if (Vector_Dot(corner, plane.normal) > plane.dist)
        front = true;
      else
        back = true;
    }
    if (!front) return CULL_OUTSIDE;
    anyBehind |= back;
  }
  return anyBehind ? CULL_CROSSING : CULL_INSIDE;
}

// Only the centre is transformed; radius must already be in world units, even for scaled axes.
cullResult_t R_CullEntitySphere(const vec3_t centre, float radius) {
  vec3_t world;
  R_EntityPointToWorld(centre, world);
  return R_CullWorldSphere(world, radius);
}

// With radius 10, a signed distance of -12 is outside, 4 or 10 is crossing, and 11 is inside that
// plane.
cullResult_t R_CullWorldSphere(const vec3_t centre, float radius) {
  if (r_nocull->integer) return CULL_CROSSING;
  bool crossing = false;
  for (int i = 0; i < 4; i++) {
    const plane_t &plane = tr.viewParms.frustum[i];
    float dist = Vector_Dot(centre, plane.normal) - plane.dist;
    if (dist < -radius) return CULL_OUTSIDE;
    if (dist <= radius) crossing = true;
  }
  return crossing ? CULL_CROSSING : CULL_INSIDE;
}

cullResult_t R_CullDynamicLight(const dlight_t *light) {
  if (!light->linear) return R_CullWorldSphere(light->transformed, light->radius);
  if (r_nocull->integer) return CULL_CROSSING;
  bool crossing = false;
  float r = light->radius;
  for (int i = 0; i < 4; i++) {
    const plane_t &plane = tr.viewParms.frustum[i];
    float d1 = Vector_Dot(light->transformed, plane.normal) - plane.dist;
    float d2 = Vector_Dot(light->transformed2, plane.normal) - plane.dist;
    // Both ends must be beyond the same plane; a light whose ends lie behind different planes may
    // still pass through the view.
    if (d1 < -r && d2 < -r) return CULL_OUTSIDE;
    if (d1 <= r || d2 <= r) crossing = true;
  }
  return crossing ? CULL_CROSSING : CULL_INSIDE;
}

// world must not be the same array as local, because the origin is copied into it before local is
// read.
void R_EntityPointToWorld(const vec3_t local, vec3_t world) {
  const viewOrientation_t &o = tr.orientation;
  Vector_Copy(o.origin, world);
  for (int j = 0; j < 3; j++) Vector_MA(world, local[j], o.axis[j], world);
}

void R_EntityVectorToWorld(const vec3_t local, vec3_t world) {
  const viewOrientation_t &o = tr.orientation;
  world[0] = world[1] = world[2] = 0;
  for (int j = 0; j < 3; j++) Vector_MA(world, local[j], o.axis[j], world);
}

// Projecting on the axes reverses R_EntityVectorToWorld only when they are perpendicular and of
// unit length.
void R_WorldVectorToEntity(const vec3_t world, vec3_t local) {
  for (int j = 0; j < 3; j++) local[j] = Vector_Dot(world, tr.orientation.axis[j]);
}
