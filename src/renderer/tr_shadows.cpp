// Model shadows: stencil volumes extruded away from the entity's light and
// counted into the stencil buffer, the darkening of the counted pixels after
// the view's surfaces, and the flattened copy of a model on its ground.
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

shadowEdgeLists_t rb_shadowEdges;
int32_t rb_shadowsDrawn;

namespace {

constexpr float kMaxLightZ = 0.1f;  // steeper lights are flattened to this
constexpr float kExtrusion = 512;
constexpr int kSilhouetteIndexStop = SHADER_MAX_INDEXES - 6;
constexpr float kMinGroundDot = 0.5f;

bool StencilUsable() { return glConfig.stencilBits >= 4; }

// Positions alone; a driver of one unit has no second to switch off.
void ClientArraysOff() {
  if (glConfig.numTextureUnits > 1) GL_SetClientArrays(1, 0);
  GL_SetClientArrays(0, 0);
}

// The entity's second direction is the one its lighting keeps for
// stencil shadows when models are lit per pixel.
void ShadowLightDirection(vec3_t out) {
  const sceneEntity_t *ent = backEnd.currentEntity;
  bool second = r_dlightMode->integer == 2 && cg_shadows->integer == 2;
  Vector_Copy(second ? ent->shadowLightDir : ent->lightDir, out);
}

void AddEdge(int from, int to, int32_t facing) {
  int32_t &count = rb_shadowEdges.counts[from];
  if (count >= SHADOW_EDGES_PER_VERTEX) return;
  rb_shadowEdges.edges[from][count++] = {to, facing};
}

// Each triangle's three edges, each in the list of its first vertex.
void BuildEdgeLists(const vec3_t light) {
  memset(rb_shadowEdges.counts, 0, sizeof(rb_shadowEdges.counts[0]) * tess.numVertexes);
  for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
    int p = (int)tess.indexes[i], q = (int)tess.indexes[i + 1], r = (int)tess.indexes[i + 2];
    vec3_t a, b, normal;
    Vector_Subtract(tess.xyz[q], tess.xyz[p], a);
    Vector_Subtract(tess.xyz[r], tess.xyz[p], b);
    R_Cross(a, b, normal);
    int32_t facing = Vector_Dot(normal, light) > 0;
    AddEdge(p, q, facing);
    AddEdge(q, r, facing);
    AddEdge(r, p, facing);
  }
}

// Whether j's list holds the edge back to i from a lit triangle: the edge
// then lies between two lit triangles and is no silhouette.
bool LitBothWays(int i, int j) {
  for (int k = 0; k < rb_shadowEdges.counts[j]; k++) {
    const shadowEdge_t &e = rb_shadowEdges.edges[j][k];
    if (e.other == i && e.facing) return true;
  }
  return false;
}

// Two triangles per silhouette edge, joining it to its extruded copy.
void BuildSilhouettes(int n) {
  tess.numIndexes = 0;
  for (int i = 0; i < n; i++) {
    for (int k = 0; k < rb_shadowEdges.counts[i]; k++) {
      const shadowEdge_t &e = rb_shadowEdges.edges[i][k];
      if (!e.facing || LitBothWays(i, e.other)) continue;
      if (tess.numIndexes > kSilhouetteIndexStop) return;
      uint32_t a = i, b = i + n, c = e.other, d = e.other + n;
      const uint32_t quad[6] = {a, b, c, c, b, d};
      memcpy(tess.indexes + tess.numIndexes, quad, sizeof(quad));
      tess.numIndexes += 6;
    }
  }
}

void DrawVolume(int n) {
  ClientArraysOff();
  qgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz);
  if (qglext.glLockArraysEXT) qglext.glLockArraysEXT(0, 2 * n);
  qgl.glDisable(GL_TEXTURE_2D);
  GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ZERO);
  qgl.glColor4f(0.2f, 0.2f, 0.2f, 1);
  GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  qgl.glGetBooleanv(GL_COLOR_WRITEMASK, mask);
  qgl.glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
  qgl.glEnable(GL_STENCIL_TEST);
  qgl.glStencilFunc(GL_ALWAYS, 1, 255);
  GL_SetCullMode(CULL_BACK);
  qgl.glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
  RB_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
  GL_SetCullMode(CULL_FRONT);
  qgl.glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
  RB_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
  // Later surfaces must not count into the stencil: the darkening pass
  // switches the test on again for itself.
  qgl.glDisable(GL_STENCIL_TEST);
  if (qglext.glUnlockArraysEXT) qglext.glUnlockArraysEXT();
  qgl.glColorMask(mask[0], mask[1], mask[2], mask[3]);
  qgl.glEnable(GL_TEXTURE_2D);
}

}  // namespace

int RB_ShadowSilhouettes(const vec3_t light) {
  BuildEdgeLists(light);
  BuildSilhouettes(tess.numVertexes);
  return tess.numIndexes;
}

void RB_ShadowVolumeEnd() {
  int n = tess.numVertexes;
  if (!StencilUsable() || !backEnd.currentEntity) {
    tess.numIndexes = 0;
    return;
  }
  vec3_t light;
  ShadowLightDirection(light);
  if (light[2] > kMaxLightZ) Vector_Scale(light, kMaxLightZ / light[2], light);
  for (int i = 0; i < n; i++) Vector_MA(tess.xyz[i], -kExtrusion, light, tess.xyz[i + n]);
  RB_ShadowSilhouettes(light);
  DrawVolume(n);
  rb_shadowsDrawn = 1;
  tess.numIndexes = 0;
}

void RB_ShadowDarken() {
  if (!rb_shadowsDrawn) return;
  rb_shadowsDrawn = 0;
  if (cg_shadows->integer != 2 || !StencilUsable()) return;
  qgl.glEnable(GL_STENCIL_TEST);
  qgl.glStencilFunc(GL_NOTEQUAL, 0, 255);
  qgl.glDisable(GL_CLIP_PLANE0);
  GL_SetCullMode(CULL_TWO_SIDED);
  qgl.glDisable(GL_TEXTURE_2D);
  qgl.glLoadIdentity();
  qgl.glColor4f(0.6f, 0.6f, 0.6f, 1);
  GL_State(GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO);
  ClientArraysOff();
  static const float quad[4][3] = {
      {-100, 100, -10}, {100, 100, -10}, {-100, -100, -10}, {100, -100, -10}};
  qgl.glVertexPointer(3, GL_FLOAT, 0, quad);
  qgl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  qgl.glColor4f(1, 1, 1, 1);
  qgl.glDisable(GL_STENCIL_TEST);
  qgl.glEnable(GL_TEXTURE_2D);
}

void RB_FlattenToShadowPlane() {
  const sceneEntity_t *ent = backEnd.currentEntity;
  if (!ent) return;
  const viewOrientation_t &o = backEnd.orientation;
  const vec3_t ground = {o.axis[0][2], o.axis[1][2], o.axis[2][2]};
  float groundDist = o.origin[2] - ent->e.shadowHeight;
  vec3_t light;
  ShadowLightDirection(light);
  float d = Vector_Dot(light, ground);
  if (d < kMinGroundDot) {  // nearly parallel to the ground: bent down
    Vector_MA(light, kMinGroundDot - d, ground, light);
    d = Vector_Dot(light, ground);
  }
  Vector_Scale(light, 1 / d, light);
  for (int i = 0; i < tess.numVertexes; i++) {
    float h = Vector_Dot(tess.xyz[i], ground) + groundDist;
    Vector_MA(tess.xyz[i], -h, light, tess.xyz[i]);
  }
}
