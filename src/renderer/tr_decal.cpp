// Decal fragments: the parts of the world's surfaces that a polygon
// projected along a direction covers, cut to the projection volume and
// returned as polygons in world space. A query runs many times a frame, so
// it takes no memory: its planes, surface list and clipping buffers are
// fixed arrays, and view stamps keep a surface from being listed twice.
#include <algorithm>
#include <cstring>

#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

namespace {

constexpr int MAX_DECAL_POINTS = 64;  // of the polygon and of each clipping buffer
constexpr int MAX_DECAL_SURFACES = 64;
constexpr int MAX_DECAL_PLANES = MAX_DECAL_POINTS + 2;
constexpr float ON_PLANE_EPSILON = 0.5f;
constexpr int SURFACEPARM_NOIMPACT = 0x10, SURFACEPARM_NOMARKS = 0x20, CONTENTS_FOG = 0x40;

struct decalVolume_t {
  int numPlanes;
  vec3_t normals[MAX_DECAL_PLANES];
  float dists[MAX_DECAL_PLANES];
};

// Where the fragments go: the caller's buffers, written byte by byte since
// they may lie at any address.
struct decalOutput_t {
  int maxPoints, maxFragments;
  byte *points, *fragments;
  int usedPoints, usedFragments;
};

enum side_t { SIDE_FRONT, SIDE_BACK, SIDE_ON };

// One plane's cut of a polygon into out; the count left. A polygon of 62
// points or more, or a cut that would pass the buffer, leaves nothing.
int ClipByPlane(const vec3_t *in, int count, const vec3_t normal, float dist, vec3_t *out) {
  if (count >= MAX_DECAL_POINTS - 2) return 0;
  float d[MAX_DECAL_POINTS];
  side_t sides[MAX_DECAL_POINTS];
  int front = 0, back = 0;
  for (int i = 0; i < count; i++) {
    d[i] = Vector_Dot(in[i], normal) - dist;
    sides[i] = d[i] > ON_PLANE_EPSILON    ? SIDE_FRONT
               : d[i] < -ON_PLANE_EPSILON ? SIDE_BACK
                                          : SIDE_ON;
    front += sides[i] == SIDE_FRONT;
    back += sides[i] == SIDE_BACK;
  }
  if (!front) return 0;
  if (!back) {
    memcpy(out, in, sizeof(vec3_t) * count);
    return count;
  }
  int kept = 0;
  for (int i = 0; i < count; i++) {
    int next = (i + 1) % count;
    if (sides[i] != SIDE_BACK) {
      if (kept == MAX_DECAL_POINTS) return 0;
      Vector_Copy(in[i], out[kept++]);
    }
    if (sides[i] == SIDE_ON || sides[next] == SIDE_ON || sides[next] == sides[i]) continue;
    if (kept == MAX_DECAL_POINTS) return 0;
    float t = d[i] == d[next] ? 0 : d[i] / (d[i] - d[next]);
    for (int k = 0; k < 3; k++) out[kept][k] = in[i][k] + t * (in[next][k] - in[i][k]);
    kept++;
  }
  return kept;
}

// Clips one polygon by every plane of the volume and appends what is left
// as a fragment, when its points fit.
void R_ClipDecalPolygon(int count, const vec3_t *polygon, const decalVolume_t &volume,
                        decalOutput_t *output) {
  vec3_t buffers[2][MAX_DECAL_POINTS];
  memcpy(buffers[0], polygon, sizeof(vec3_t) * count);
  int current = 0;
  for (int p = 0; p < volume.numPlanes && count; p++) {
    count = ClipByPlane(buffers[current], count, volume.normals[p], volume.dists[p],
                        buffers[current ^ 1]);
    current ^= 1;
  }
  if (!count || output->usedPoints + count > output->maxPoints) return;
  markFragment_t fragment = {output->usedPoints, count};
  memcpy(output->fragments + (size_t)output->usedFragments * sizeof(fragment), &fragment,
         sizeof(fragment));
  memcpy(output->points + (size_t)output->usedPoints * sizeof(vec3_t), buffers[current],
         sizeof(vec3_t) * count);
  output->usedPoints += count;
  output->usedFragments++;
}

bool RefusesDecals(const shaderRecord_t *shader) {
  return (shader->surfaceFlags & (SURFACEPARM_NOIMPACT | SURFACEPARM_NOMARKS)) ||
         (shader->contentFlags & CONTENTS_FOG);
}

// Whether a leaf's surface may take the decal.
bool IsCandidate(const worldSurface_t &surface, const vec3_t mins, const vec3_t maxs,
                 const vec3_t dir) {
  if (RefusesDecals(surface.shader)) return false;
  surfaceKind_t kind = *surface.surface;
  if (kind == SF_GRID || kind == SF_TRIANGLES) return true;
  if (kind != SF_FACE) return false;
  const plane_t &plane = ((const faceSurface_t *)surface.surface)->plane;
  int side = Plane_BoxSide(mins, maxs, &plane);
  if (side == 1 || side == 2) return false;
  return Vector_Dot(plane.normal, dir) <= -0.5f;
}

struct surfaceList_t {
  surfaceKind_t *records[MAX_DECAL_SURFACES];
  int count;
};

void CollectFromLeaf(const worldNode_t *leaf, const vec3_t mins, const vec3_t maxs,
                     const vec3_t dir, surfaceList_t *list) {
  for (int s = 0; s < leaf->numSurfaces && list->count < MAX_DECAL_SURFACES; s++) {
    worldSurface_t &surface = *leaf->firstSurface[s];
    if (!IsCandidate(surface, mins, maxs, dir)) surface.viewStamp = tr.viewCount;
    if (surface.viewStamp == tr.viewCount) continue;
    surface.viewStamp = tr.viewCount;
    list->records[list->count++] = surface.surface;
  }
}

// The leaves the box reaches, front sides first. The loader bounded the
// tree's depth, and so the nodes left for later.
void R_CollectDecalSurfaces(worldNode_t *root, const vec3_t mins, const vec3_t maxs,
                            const vec3_t dir, surfaceList_t *list) {
  worldNode_t *pending[MAX_WORLD_TREE_DEPTH + 1];
  int count = 0;
  pending[count++] = root;
  while (count) {
    worldNode_t *node = pending[--count];
    while (node->contents == -1) {
      int side = Plane_BoxSide(mins, maxs, node->plane);
      if (side == 3 && count <= MAX_WORLD_TREE_DEPTH) pending[count++] = node->children[1];
      node = node->children[side == 2 ? 1 : 0];
    }
    CollectFromLeaf(node, mins, maxs, dir, list);
  }
}

void SetPlane(decalVolume_t *volume, int index, const vec3_t normal, float dist) {
  Vector_Copy(normal, volume->normals[index]);
  volume->dists[index] = dist;
}

// The polygon's side planes and the two caps along the projection.
void BuildVolume(const vec3_t *points, int count, const vec3_t projection, const vec3_t dir,
                 decalVolume_t *volume) {
  for (int i = 0; i < count; i++) {
    vec3_t edge, back, normal, projected;
    Vector_Subtract(points[(i + 1) % count], points[i], edge);
    Vector_Add(points[i], projection, projected);
    Vector_Subtract(points[i], projected, back);
    R_Cross(edge, back, normal);
    Vector_Scale(normal, FastInvSqrt(Vector_Dot(normal, normal)), normal);
    SetPlane(volume, i, normal, Vector_Dot(normal, points[i]));
  }
  float along = Vector_Dot(dir, points[0]);
  vec3_t against;
  Vector_Scale(dir, -1, against);
  SetPlane(volume, count, dir, along - 32);
  SetPlane(volume, count + 1, against, -along - 20);
  volume->numPlanes = count + 2;
}

// One triangle of a grid cell, clipped when it faces the projection enough.
void ClipGridTriangle(const float *t0, const float *t1, const float *t2, const vec3_t dir,
                      float facing, const decalVolume_t &volume, decalOutput_t *output) {
  vec3_t a, b, normal;
  Vector_Subtract(t0, t1, a);
  Vector_Subtract(t2, t1, b);
  R_Cross(a, b, normal);
  Vector_Scale(normal, FastInvSqrt(Vector_Dot(normal, normal)), normal);
  if (!(Vector_Dot(normal, dir) < facing)) return;
  const vec3_t triangle[3] = {{t0[0], t0[1], t0[2]}, {t1[0], t1[1], t1[2]}, {t2[0], t2[1], t2[2]}};
  R_ClipDecalPolygon(3, triangle, volume, output);
}

bool Full(const decalOutput_t &output) { return output.usedFragments >= output.maxFragments; }

void ClipGrid(gridSurface_t *grid, const vec3_t dir, const decalVolume_t &volume,
              decalOutput_t *output) {
  const mapDrawVert_t *v = GridVerts(grid);
  int w = grid->width;
  for (int m = 0; m + 1 < grid->height; m++) {
    for (int q = 0; q + 1 < w; q++) {
      const float *p00 = v[m * w + q].xyz, *p10 = v[(m + 1) * w + q].xyz,
                  *p01 = v[m * w + q + 1].xyz, *p11 = v[(m + 1) * w + q + 1].xyz;
      ClipGridTriangle(p00, p10, p01, dir, -0.1f, volume, output);
      if (Full(*output)) return;
      ClipGridTriangle(p01, p10, p11, dir, -0.05f, volume, output);
      if (Full(*output)) return;
    }
  }
}

// Each triangle of an index list over positions of the given stride.
void ClipTriangles(const int32_t *indexes, int indexCount, const float *positions, int stride,
                   const decalVolume_t &volume, decalOutput_t *output) {
  for (int k = 0; k + 3 <= indexCount; k += 3) {
    vec3_t triangle[3];
    for (int v = 0; v < 3; v++)
      Vector_Copy(positions + (size_t)indexes[k + v] * stride, triangle[v]);
    R_ClipDecalPolygon(3, triangle, volume, output);
    if (Full(*output)) return;
  }
}

void ClipSurface(surfaceKind_t *record, const vec3_t dir, const decalVolume_t &volume,
                 decalOutput_t *output) {
  if (*record == SF_FACE) {
    auto *face = (faceSurface_t *)record;
    if (Vector_Dot(face->plane.normal, dir) > -0.5f) return;
    ClipTriangles(FaceIndexes(face), face->indexCount, FacePoints(face)[0], FACE_POINT_FLOATS,
                  volume, output);
  } else if (*record == SF_TRIANGLES) {
    if (!ri.Cvar_IntegerValue("r_marksOnTriangleMeshes")) return;
    auto *soup = (triangleSurface_t *)record;
    ClipTriangles(soup->indexes, soup->indexCount, soup->verts[0].xyz,
                  (int)(sizeof(mapDrawVert_t) / sizeof(float)), volume, output);
  } else if (*record == SF_GRID) {
    ClipGrid((gridSurface_t *)record, dir, volume, output);
  }
}

}  // namespace

int RE_ClipDecalFragments(int numPoints, const vec3_t *points, const vec3_t projection,
                          int maxPoints, vec3_t pointBuffer, int maxFragments,
                          markFragment_t *fragmentBuffer) {
  if (numPoints <= 0 || maxPoints < 1 || maxFragments < 1 || !tr.world || !tr.world->numNodes)
    return 0;
  tr.viewCount++;
  // The caller's polygon and direction may lie at any address too.
  vec3_t polygon[MAX_DECAL_POINTS], move, dir, mins, maxs;
  memcpy(move, projection, sizeof(move));
  VectorNormalizeInto(move, dir);
  Bounds_Clear(mins, maxs);
  for (int i = 0; i < numPoints; i++) {
    vec3_t p, q;
    memcpy(p, (const byte *)points + (size_t)i * sizeof(vec3_t), sizeof(p));
    if (i < MAX_DECAL_POINTS) Vector_Copy(p, polygon[i]);
    Bounds_AddPoint(p, mins, maxs);
    Vector_Add(p, move, q);
    Bounds_AddPoint(q, mins, maxs);
    Vector_MA(p, -20, dir, q);
    Bounds_AddPoint(q, mins, maxs);
  }
  decalVolume_t volume;
  BuildVolume(polygon, std::min(numPoints, MAX_DECAL_POINTS), move, dir, &volume);
  surfaceList_t list;
  list.count = 0;
  R_CollectDecalSurfaces(tr.world->nodes, mins, maxs, dir, &list);
  decalOutput_t output = {maxPoints, maxFragments, (byte *)pointBuffer, (byte *)fragmentBuffer, 0,
                          0};
  for (int i = 0; i < list.count && !Full(output); i++)
    ClipSurface(list.records[i], dir, volume, &output);
  return output.usedFragments;
}
