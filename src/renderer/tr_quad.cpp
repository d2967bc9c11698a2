// The quad routine that sprites, the sun and the sprite and text deforms
// build their quads with.
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_shade.h"

// Appends a quad of four vertices and two triangles to the shared tess batch. RB_AddQuadFull
// supplies the whole texture range and calls RB_AddQuad, which makes room before RB_AppendQuad
// writes; calling the latter directly leaves the room check to the caller.
void RB_AppendQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const byte *color,
                   float s1, float t1, float s2, float t2) {
  tess.lastSurfaceKind = SF_TRIANGLES;
  int v = tess.numVertexes, n = tess.numIndexes;
  const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};  // left, up
  const float st[4][2] = {{s1, t1}, {s2, t1}, {s2, t2}, {s1, t2}};
  vec3_t normal;
  // The normal is the reverse of the view's first axis, the same for all four corners.
  Vector_Scale(backEnd.viewParms.orientation.axis[0], -1, normal);
  for (int i = 0; i < 4; i++) {
    float *p = tess.xyz[v + i];
    Vector_MA(origin, signs[i][0], left, p);
    Vector_MA(p, signs[i][1], up, p);
    Vector_Copy(normal, tess.normal[v + i]);
    memcpy(tess.texCoords[v + i], st[i], sizeof(st[i]));
    memcpy(tess.texCoords2[v + i], st[i], sizeof(st[i]));
    memcpy(tess.vertexColors[v + i], color, 4);
  }
  // Both triangles share the edge between corners 1 and 3; with v = 8 the indexes are 8, 9, 11,
  // 11, 9, 10.
  const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
  for (int i = 0; i < 6; i++) tess.indexes[n + i] = v + order[i];
  tess.numVertexes += 4;
  tess.numIndexes += 6;
}

void RB_AddQuad(const vec3_t origin, const vec3_t left, const vec3_t up, const byte *color,
                float s1, float t1, float s2, float t2) {
  RB_EndVboRun();
  RB_EnsureQuadRoom();
  RB_AppendQuad(origin, left, up, color, s1, t1, s2, t2);
}

void RB_AddQuadFull(const vec3_t origin, const vec3_t left, const vec3_t up, const byte *color) {
  RB_AddQuad(origin, left, up, color, 0, 0, 1, 1);
}
