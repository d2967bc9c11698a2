// The sky: the batch's sky triangles only tell which parts of a cube around
// the viewer are covered; the covered rectangles of the box faces are drawn
// at the far end of the depth range, and a curved cloud layer over the same
// rectangles is drawn with the shader's stages. The sun quad follows.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "core/strings.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

// RB_SkyIterator drives a sky batch: it clips the triangles into per-face bounds in rb_sky, draws
// the outer box one face at a time, then gathers the cloud sides into a single batch for the
// generic iterator. The bounds have to be taken first, because both later steps empty tess and
// reuse it. rb_sky.points is scratch space refilled for each face, while the texture coordinate
// tables come from R_PrepareSkyCoords, which must run before any sky is drawn. RB_DrawSunQuad
// depends on the flag the iterator sets at its end.
cvar_t *r_showsky;
skyState_t rb_sky;

namespace {

// The clip plane of each stage and, for each face, how grid coordinates map
// to a direction and back (1-based axis numbers, negative: negated).
constexpr float kClipNormals[6][3] = {{1, 1, 0}, {1, -1, 0}, {0, -1, 1},
                                      {0, 1, 1}, {1, 0, 1},  {-1, 0, 1}};
// Each entry picks one of (s * d, t * d, d) for x, y and z. Face 0, {3, -1, 2}, gives x = d, y =
// -s * d, z = t * d.
constexpr int kStToVec[6][3] = {{3, -1, 2},  {-3, 1, 2},  {1, 3, 2},
                                {-1, -3, 2}, {-2, -1, 3}, {2, -1, -3}};
// The inverse, in the order s, t, depth. Face 0, {-2, 3, 1}, gives s = -y / x and t = z / x. A
// change to one table needs the matching change in the other.
constexpr int kVecToSt[6][3] = {{-2, 3, 1},  {2, 3, -1},  {1, 3, 2},
                                {-1, 3, -2}, {-2, -1, 3}, {-2, 1, -3}};
constexpr int kOuterBoxSlot[6] = {0, 2, 1, 3, 4, 5};

// Compared with an unnormalised dot product: the clip normals have length sqrt(2), so the real
// distance is about 0.07.
constexpr float kOnPlaneEpsilon = 0.1f;
constexpr float kWorldSphereRadius = 4096;
constexpr float kPrepareFarDistance = 1024;

float Signed(const float *v, int k) { return k < 0 ? -v[-k - 1] : v[k - 1]; }

// The direction of grid point (s, t), each -1..1, on face at distance d.
void FacePoint(int face, float s, float t, float d, float *out) {
  const float b[3] = {s * d, t * d, d};
  for (int j = 0; j < 3; j++) out[j] = Signed(b, kStToVec[face][j]);
}

// After the six clips a fragment lies within one face's wedge, so the largest axis of the summed
// points names the face.
void AddToFaceBounds(int n, const float (*points)[3]) {
  vec3_t sum = {0, 0, 0};
  for (int i = 0; i < n; i++) Vector_Add(sum, points[i], sum);
  float ax = fabsf(sum[0]), ay = fabsf(sum[1]), az = fabsf(sum[2]);
  int face;
  if (ax > ay && ax > az)
    face = sum[0] < 0 ? 1 : 0;
  else if (ay > az && ay > ax)
    face = sum[1] < 0 ? 3 : 2;
  else
    face = sum[2] < 0 ? 5 : 4;
  float *bounds = rb_sky.faceBounds[face];
  for (int i = 0; i < n; i++) {
    float depth = Signed(points[i], kVecToSt[face][2]);
    if (depth < 0.001f) continue;  // behind or beside the face's centre line
    // Projects the point onto the face. On face 0 the point (100, -50, 25) has depth 100 and gives
    // s = 0.5, t = 0.25.
    float s = Signed(points[i], kVecToSt[face][0]) / depth;
    float t = Signed(points[i], kVecToSt[face][1]) / depth;
    bounds[0] = fminf(bounds[0], s);
    bounds[1] = fminf(bounds[1], t);
    bounds[2] = fmaxf(bounds[2], s);
    bounds[3] = fmaxf(bounds[3], t);
  }
}

enum { SIDE_FRONT, SIDE_BACK, SIDE_ON };

// Rounds a face's bounds outward to the grid; false when the rectangle is
// empty. grid receives the bounds in grid units clamped to the face.
bool WidenToGrid(int face, int grid[4]) {
  // The rounding is written back to the shared bounds, so the cloud pass starts from what the box
  // pass widened. If SKY_HALF were 4, a bound of 0.3 would become 0.25 as a minimum and 0.5 as a
  // maximum.
  float *b = rb_sky.faceBounds[face];
  b[0] = floorf(b[0] * SKY_HALF) / SKY_HALF;
  b[1] = floorf(b[1] * SKY_HALF) / SKY_HALF;
  b[2] = ceilf(b[2] * SKY_HALF) / SKY_HALF;
  b[3] = ceilf(b[3] * SKY_HALF) / SKY_HALF;
  // A face no fragment touched still holds 9999 and -9999 and ends here.
  if (!(b[2] > b[0] && b[3] > b[1])) return false;
  for (int i = 0; i < 4; i++) {
    float g = b[i] * SKY_HALF;
    grid[i] = (int)(g < -SKY_HALF ? -SKY_HALF : g > SKY_HALF ? SKY_HALF : g);
  }
  return true;
}

// Only the rectangle is filled; the rest of rb_sky.points keeps values from other faces.
// RB_EmitSkySide must therefore be given the same grid.
void FillSkyPoints(int face, const int grid[4], float d) {
  for (int t = grid[1]; t <= grid[3]; t++)
    for (int s = grid[0]; s <= grid[2]; s++)
      FacePoint(face, (float)s / SKY_HALF, (float)t / SKY_HALF, d,
                rb_sky.points[t + SKY_HALF][s + SKY_HALF]);
}

float BoxDistance() { return backEnd.viewParms.farDistance / 1.75f; }

// Each face has its own image, so it is put in an emptied batch and drawn on its own.
void DrawBoxFace(int face, float d) {
  int grid[4];
  if (!WidenToGrid(face, grid)) return;
  FillSkyPoints(face, grid, d);
  tess.numVertexes = tess.numIndexes = 0;
  RB_EmitSkySide(grid[0], grid[1], grid[2], grid[3], rb_sky.boxCoords);
  if (tess.numIndexes) {
    GL_Bind(tess.shader->sky.outerbox[kOuterBoxSlot[face]]);
    qgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    qgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.texCoords);
    RB_DrawIndexedTriangles(tess.numIndexes, tess.indexes);
  }
  tess.numVertexes = tess.numIndexes = 0;
}

void DrawSkyBox() {
  GL_SetClientArrays(1, 0);
  GL_SelectTexture(0);
  GL_SetClientArrays(0, CLS_TEXCOORD_ARRAY);
  float light = tr.identityLight;
  qgl.glColor4f(light, light, light, 1);
  GL_State(0);
  GL_SetCullMode(CULL_FRONT);
  float d = BoxDistance();
  for (int face = 0; face < 6; face++) DrawBoxFace(face, d);
}

bool HasOuterBox(const shaderRecord_t *shader) {
  image_t *first = shader->sky.outerbox[0];
  return first && first != tr.defaultImage;
}

}  // namespace

// Stages 0 to 5 each split the polygon by one plane and pass the parts on; stage 6 records what is
// left. A polygon that does not cross the plane goes on whole.
void ClipSkyPolygon(int n, const float (*points)[3], int stage) {
  if (n > SKY_MAX_CLIP_VERTS - 2) ri.Raise(ERROR_DROP, "ClipSkyPolygon: MAX_CLIP_VERTS");
  if (stage == 6) {
    AddToFaceBounds(n, points);
    return;
  }
  float dists[SKY_MAX_CLIP_VERTS];
  int sides[SKY_MAX_CLIP_VERTS];
  bool front = false, back = false;
  for (int i = 0; i < n; i++) {
    float d = Vector_Dot(points[i], kClipNormals[stage]);
    sides[i] = d > kOnPlaneEpsilon ? SIDE_FRONT : d < -kOnPlaneEpsilon ? SIDE_BACK : SIDE_ON;
    front |= sides[i] == SIDE_FRONT;
    back |= sides[i] == SIDE_BACK;
    dists[i] = d;
  }
  if (!front || !back) {
    ClipSkyPolygon(n, points, stage + 1);
    return;
  }
  // Each half gets at most every point and one per crossing edge, 2n in all,
  // so the halves fit however many points the polygon has; the recursion
  // then refuses the oversized ones.
  float halves[2][2 * SKY_MAX_CLIP_VERTS][3];
  int counts[2] = {0, 0};
  auto add = [&](int half, const float *p) { Vector_Copy(p, halves[half][counts[half]++]); };
  for (int i = 0; i < n; i++) {
    int next = (i + 1) % n;
    if (sides[i] != SIDE_BACK) add(0, points[i]);
    if (sides[i] != SIDE_FRONT) add(1, points[i]);
    // A point on the plane has already gone to both halves, so a cut is made only where an edge
    // runs strictly from one side to the other.
    if (sides[i] == SIDE_ON || sides[next] == SIDE_ON || sides[next] == sides[i]) continue;
    // Distances of 3 and -1 give 3 / 4, a cut three quarters along the edge. The signs differ here
    // and both distances exceed the tolerance, so the divisor cannot be zero.
    float frac = dists[i] / (dists[i] - dists[next]);
    vec3_t cut;
    for (int j = 0; j < 3; j++) cut[j] = points[i][j] + frac * (points[next][j] - points[i][j]);
    add(0, cut);
    add(1, cut);
  }
  ClipSkyPolygon(counts[0], halves[0], stage + 1);
  ClipSkyPolygon(counts[1], halves[1], stage + 1);
}

void RB_ClearSkyBounds() {
  for (float *b : rb_sky.faceBounds) {
    // Inverted bounds, so the first point recorded sets all four.
    b[0] = b[1] = 9999;
    b[2] = b[3] = -9999;
  }
}

void RB_SkyBoundsFromBatch() {
  RB_ClearSkyBounds();
  const float *origin = backEnd.viewParms.orientation.origin;
  for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
    float triangle[3][3];
    for (int j = 0; j < 3; j++) Vector_Subtract(tess.xyz[tess.indexes[i + j]], origin, triangle[j]);
    ClipSkyPolygon(3, triangle, 0);
  }
}

// Appends one rectangle of the current face to the batch, taking positions from rb_sky.points and
// texture coordinates from the table passed in. The rectangle is flat, so when its four corners
// are behind the same frustum plane all of it is, and nothing is added.
void RB_EmitSkySide(int minS, int minT, int maxS, int maxT, const float (*table)[SKY_SIZE][2]) {
  const float *origin = backEnd.viewParms.orientation.origin;
  if (!r_nocull->integer) {
    const int corners[4][2] = {{minS, minT}, {maxS, minT}, {minS, maxT}, {maxS, maxT}};
    for (const plane_t &plane : backEnd.viewParms.frustum) {
      int behind = 0;
      for (const int *c : corners) {
        vec3_t p;
        Vector_Add(rb_sky.points[c[1] + SKY_HALF][c[0] + SKY_HALF], origin, p);
        if (Vector_Dot(p, plane.normal) - plane.dist < 0) behind++;
      }
      if (behind == 4) return;
    }
  }
  int first = tess.numVertexes, v = first;
  for (int t = minT; t <= maxT; t++) {
    for (int s = minS; s <= maxS; s++, v++) {
      Vector_Add(rb_sky.points[t + SKY_HALF][s + SKY_HALF], origin, tess.xyz[v]);
      memcpy(tess.texCoords[v], table[t + SKY_HALF][s + SKY_HALF], sizeof(tess.texCoords[v]));
    }
  }
  tess.numVertexes = v;
  int w = maxS - minS + 1, n = tess.numIndexes;
  for (int row = 0; row < maxT - minT; row++) {
    for (int col = 0; col < maxS - minS; col++) {
      // Vertices run row by row, w to a row. With w = 3, row 1 and column 0 give g = first + 3 and
      // h = first + 6, the vertex one row on.
      uint32_t g = first + row * w + col, h = g + w;
      const uint32_t cell[6] = {g, h, g + 1, h, h + 1, g + 1};
      memcpy(tess.indexes + n, cell, sizeof(cell));
      n += 6;
    }
  }
  tess.numIndexes = n;
}

void RB_BuildCloudSides() {
  // This also drops the original sky triangles, so a shader without clouds leaves an empty batch
  // and the generic iterator is not run.
  tess.numVertexes = tess.numIndexes = 0;
  const shaderRecord_t *shader = tess.shader;
  if (shader->sky.cloudHeight == 0 || shader->numUnfoggedPasses == 0 || !shader->stages[0]) return;
  float d = BoxDistance();
  for (int face = 0; face < 6; face++) {
    int grid[4];
    if (!WidenToGrid(face, grid)) continue;
    FillSkyPoints(face, grid, d);
    RB_EmitSkySide(grid[0], grid[1], grid[2], grid[3], rb_sky.cloudCoords[face]);
  }
}

void RB_SkyIterator() {
  if (r_dlightMode->integer) ARB_DisablePrograms();
  // Leaves before skyRenderedThisView is set below.
  if (r_fastsky->integer) return;
  R_UnbindWorldBuffers();
  RB_SkyBoundsFromBatch();
  // With r_showsky the range collapses to 0, which puts the sky in front of the scene instead of
  // behind it.
  qgl.glDepthRange(r_showsky->integer ? 0 : rb_sky.depthMin, r_showsky->integer ? 0 : 1);
  if (HasOuterBox(tess.shader)) DrawSkyBox();
  RB_BuildCloudSides();
  if (tess.numVertexes) RB_GenericStageIterator();
  qgl.glDepthRange(0, 1);
  backEnd.skyRenderedThisView = 1;
}

float R_SkyDepthMinimum() {
  bool oldSoftware = !Orv_stricmp(glConfig.rendererString, "GDI Generic") &&
                     !Orv_stricmp(glConfig.versionString, "1.1.0");
  return oldSoftware ? 0.999f : 1.0f;
}

void R_PrepareSkyCoords(float h) {
  rb_sky.depthMin = R_SkyDepthMinimum();
  // The distance does not affect the cloud coordinates: p shrinks as v grows, so v * p stays the
  // same.
  backEnd.viewParms.farDistance = kPrepareFarDistance;
  const double R = kWorldSphereRadius;
  for (int face = 0; face < 6; face++) {
    for (int t = 0; t < SKY_SIZE; t++) {
      for (int s = 0; s < SKY_SIZE; s++) {
        vec3_t v;
        FacePoint(face, (float)(s - SKY_HALF) / SKY_HALF, (float)(t - SKY_HALF) / SKY_HALF,
                  kPrepareFarDistance / 1.75f, v);
        double x2 = (double)v[0] * v[0], y2 = (double)v[1] * v[1], z2 = (double)v[2] * v[2];
        double root = sqrt(z2 * R * R + 2 * x2 * R * h + x2 * h * h + 2 * y2 * R * h + y2 * h * h +
                           2 * z2 * R * h + z2 * h * h);
        // The positive root of |v * p + (0, 0, R)| = R + h: where the view ray meets a cloud
        // sphere h above a world sphere on whose top the viewer stands. Straight up, v * p is (0,
        // 0, h).
        double p = (-2 * v[2] * R + 2 * root) / (2 * (x2 + y2 + z2));
        vec3_t w = {(float)(v[0] * p), (float)(v[1] * p), (float)(v[2] * p + R)};
        Vector_Normalize(w);
        // The coordinates are angles seen from the sphere's centre; straight overhead both are pi
        // / 2.
        rb_sky.cloudCoords[face][t][s][0] = ClampedAcos(w[0]);
        rb_sky.cloudCoords[face][t][s][1] = ClampedAcos(w[1]);
      }
    }
  }
  for (int t = 0; t < SKY_SIZE; t++) {
    for (int s = 0; s < SKY_SIZE; s++) {
      rb_sky.boxCoords[t][s][0] = (float)s / (SKY_SIZE - 1);
      // Flipped: the lowest row gets 1 and the highest 0.
      rb_sky.boxCoords[t][s][1] = 1 - (float)t / (SKY_SIZE - 1);
    }
  }
}

void RB_DrawSunQuad(shaderRecord_t *sun, float scale) {
  if (!backEnd.skyRenderedThisView || !sun) return;
  qgl.glLoadMatrixf(backEnd.viewParms.world.modelView);
  // The size grows with the distance, so the sun covers the same angle whatever the far distance
  // is.
  float dist = BoxDistance(), size = dist * scale;
  vec3_t origin, a, b;
  Vector_MA(backEnd.viewParms.orientation.origin, dist, tr.sunDirection, origin);
  VectorAnyPerpendicular(a, tr.sunDirection);
  R_Cross(tr.sunDirection, a, b);
  Vector_Scale(a, size, a);
  Vector_Scale(b, size, b);
  qgl.glDepthRange(rb_sky.depthMin, 1);
  RB_StartSurface(sun, 0);
  const byte white[4] = {255, 255, 255, 255};
  RB_AddQuadFull(origin, a, b, white);
  // Has to come before the depth range is restored, since ending the surface is what draws the
  // quad.
  RB_EndSurface();
  qgl.glDepthRange(0, 1);
}
