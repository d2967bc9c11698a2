// A view built by hand for the back-end tests: an eye at a point looking
// along a direction with a square or window-shaped perspective, its
// world-to-eye matrix, projection and five frustum planes, installed as the
// back end's view and current orientation (the world entity) and loaded
// into GL when there is a context.
#pragma once

#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

namespace xorm_test {

struct HandView {
  vec3_t origin = {0, 0, 0};
  vec3_t forward = {1, 0, 0};
  vec3_t up = {0, 0, 1};  // need not be exact: it is made perpendicular
  float fovX = 90, fovY = 90;
  float zNear = 4, zFar = 2048;
  int x = 0, y = 0, width = 320, height = 240;
  int frameNumber = 1, sceneNumber = 1;
  portalKind_t portalKind = PORTAL_NONE;
};

inline void BuildHandView(const HandView &h, viewParams_t &v) {
  v = {};
  viewOrientation_t &o = v.orientation;
  Vector_Copy(h.origin, o.origin);
  Vector_Copy(h.origin, o.viewerOrigin);
  VectorNormalizeInto(h.forward, o.axis[0]);
  vec3_t up;
  Vector_MA(h.up, -Vector_Dot(h.up, o.axis[0]), o.axis[0], up);
  Vector_Normalize(up);
  Vector_Copy(up, o.axis[2]);
  R_Cross(o.axis[2], o.axis[0], o.axis[1]);  // left = up x forward
  const float *f = o.axis[0], *l = o.axis[1], *u = o.axis[2];
  float *m = o.modelView;
  for (int i = 0; i < 3; i++) {
    m[4 * i + 0] = -l[i];
    m[4 * i + 1] = u[i];
    m[4 * i + 2] = -f[i];
    m[4 * i + 3] = 0;
  }
  m[12] = Vector_Dot(l, h.origin);
  m[13] = -Vector_Dot(u, h.origin);
  m[14] = Vector_Dot(f, h.origin);
  m[15] = 1;
  // The world is the frame the view's own orientation is.
  v.world = o;
  v.world.origin[0] = v.world.origin[1] = v.world.origin[2] = 0;
  AxisSetIdentity(v.world.axis);
  v.portalKind = h.portalKind;
  v.frameSceneNumber = h.sceneNumber;
  v.frameNumber = h.frameNumber;
  v.viewportX = v.scissorX = h.x;
  v.viewportY = v.scissorY = h.y;
  v.viewportWidth = v.scissorWidth = h.width;
  v.viewportHeight = v.scissorHeight = h.height;
  v.fovX = h.fovX;
  v.fovY = h.fovY;
  v.farDistance = h.zFar;
  float tx = tanf(h.fovX * (float)M_PI / 360), ty = tanf(h.fovY * (float)M_PI / 360);
  float *p = v.projection;
  memset(p, 0, sizeof(v.projection));
  p[0] = 1 / tx;
  p[5] = 1 / ty;
  p[10] = -(h.zFar + h.zNear) / (h.zFar - h.zNear);
  p[11] = -1;
  p[14] = -2 * h.zFar * h.zNear / (h.zFar - h.zNear);
  // Inward normals of the sides, then the near plane.
  float hx = atanf(tx), hy = atanf(ty);
  const float sides[4][3] = {{sinf(hx), -cosf(hx), 0},
                             {sinf(hx), cosf(hx), 0},
                             {sinf(hy), 0, cosf(hy)},
                             {sinf(hy), 0, -cosf(hy)}};
  for (int i = 0; i < 4; i++) {
    plane_t &plane = v.frustum[i];
    for (int k = 0; k < 3; k++)
      plane.normal[k] = sides[i][0] * f[k] + sides[i][1] * l[k] + sides[i][2] * u[k];
    plane.dist = Vector_Dot(plane.normal, h.origin);
  }
  Vector_Copy(f, v.frustum[4].normal);
  v.frustum[4].dist = Vector_Dot(f, h.origin) + h.zNear;
}

// Makes the view the back end's, with the world entity current.
inline void InstallHandView(const HandView &h) {
  BuildHandView(h, backEnd.viewParms);
  backEnd.orientation = backEnd.viewParms.world;
  backEnd.currentEntity = &tr.worldEntity;
}

// Loads the back end's view into GL: viewport, projection, world matrix.
inline void LoadHandViewIntoGL() {
  const viewParams_t &v = backEnd.viewParms;
  qgl.glViewport(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
  qgl.glScissor(v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight);
  qgl.glMatrixMode(GL_PROJECTION);
  qgl.glLoadMatrixf(v.projection);
  qgl.glMatrixMode(GL_MODELVIEW);
  qgl.glLoadMatrixf(v.world.modelView);
  backEnd.projection2D = 0;
}

}  // namespace xorm_test
