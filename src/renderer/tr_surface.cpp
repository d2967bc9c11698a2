// The tessellators: one routine per surface kind copies its record into the
// batch (faces, triangle soups, scene polygons, MD3 frames, the entity
// shapes), ending the batch first when the surface would not fit.
#include <cmath>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_model.h"
#include "renderer/tr_shade.h"
#include "renderer/tr_vbo.h"
#include "renderer/tr_world.h"

namespace {

// Turns surfaces into vertices and indexes appended to tess, reached through rb_tessFuncs by
// surface kind. A routine that copies geometry first ends any run of buffered world surfaces, then
// makes room, and only then reads tess.numVertexes as its base, because making room can draw the
// batch and start it afresh. Faces and triangle soups first offer themselves to
// RB_QueueBufferedSurface and copy nothing if it accepts them. Beam and AxisMarker bypass the
// batch and draw straight through GL.
void RestartBatch() { RB_RestartBatch(); }

void CopyColour(const byte *from, int v) { memcpy(tess.vertexColors[v], from, 4); }

// Shifts a surface's own indexes to where its vertices will go: with 100 vertices in the batch, 0,
// 1, 2 become 100, 101, 102. It therefore has to run before the caller advances tess.numVertexes.
void AppendIndexes(const int32_t *indexes, int count) {
  int base = tess.numVertexes;
  uint32_t *out = tess.indexes + tess.numIndexes;
  for (int i = 0; i < count; i++) out[i] = (uint32_t)(indexes[i] + base);
  tess.numIndexes += count;
}

const sceneEntity_t &Entity() { return *backEnd.currentEntity; }

// ---- World and scene records ----

void TessBad(surfaceKind_t *) { ri.RendererPrint(PRINT_ALL, "Bad surface tesselated.\n"); }

void TessSkip(surfaceKind_t *) {}

void TessFace(surfaceKind_t *surface) {
  auto *face = (faceSurface_t *)surface;
  if (RB_QueueBufferedSurface(face->vboItem, face->dlightBits, SF_FACE)) return;
  RB_EndVboRun();
  RB_CheckOverflow(face->pointCount, face->indexCount);
  tess.lastSurfaceKind = SF_FACE;
  // The bits are gathered for the whole batch here and kept for each vertex below.
  tess.dlightBits |= face->dlightBits;
  AppendIndexes(FaceIndexes(face), face->indexCount);
  int base = tess.numVertexes;
  const float(*points)[FACE_POINT_FLOATS] = FacePoints(face);
  for (int i = 0; i < face->pointCount; i++) {
    int v = base + i;
    const float *p = points[i];
    // Normals are copied only when the batch asks for them. A face without normals of its own uses
    // its plane's normal at each point.
    if (tess.needsNormal) {
      if (face->normals)
        memcpy(tess.normal[v], face->normals[i], sizeof(vec4_t));
      else
        Vector_Copy(face->plane.normal, tess.normal[v]);
    }
    Vector_Copy(p, tess.xyz[v]);
    tess.texCoords[v][0] = p[3];
    tess.texCoords[v][1] = p[4];
    tess.texCoords2[v][0] = p[5];
    tess.texCoords2[v][1] = p[6];
    // The eighth float of a point holds four colour bytes, so they are copied as bytes and not
    // converted from a number.
    CopyColour((const byte *)(p + 7), v);
    tess.vertexDlightBits[v] = face->dlightBits;
  }
  tess.numVertexes += face->pointCount;
}

void TessTriangles(surfaceKind_t *surface) {
  auto *soup = (triangleSurface_t *)surface;
  // Once queued, the soup is drawn from its buffer, and copying it as well would draw it twice.
  if (RB_QueueBufferedSurface(soup->vboItem, soup->dlightBits, SF_TRIANGLES)) return;
  RB_EndVboRun();
  RB_CheckOverflow(soup->vertexCount, soup->indexCount);
  tess.dlightBits |= soup->dlightBits;
  tess.lastSurfaceKind = SF_TRIANGLES;
  AppendIndexes(soup->indexes, soup->indexCount);
  int base = tess.numVertexes;
  for (int i = 0; i < soup->vertexCount; i++) {
    const mapDrawVert_t &in = soup->verts[i];
    int v = base + i;
    Vector_Copy(in.xyz, tess.xyz[v]);
    if (tess.needsNormal) Vector_Copy(in.normal, tess.normal[v]);
    memcpy(tess.texCoords[v], in.st, sizeof(in.st));
    memcpy(tess.texCoords2[v], in.lightmap, sizeof(in.lightmap));
    CopyColour(in.color, v);
    tess.vertexDlightBits[v] = soup->dlightBits;
  }
  tess.numVertexes += soup->vertexCount;
}

void TessPoly(surfaceKind_t *surface) {
  auto *poly = (scenePoly_t *)surface;
  RB_EndVboRun();
  int n = poly->numVerts;
  // A fan of n vertices has n - 2 triangles: 5 vertices need 9 indexes.
  RB_CheckOverflow(n, 3 * n - 6);
  tess.lastSurfaceKind = SF_POLY;
  int base = tess.numVertexes;
  for (int i = 0; i < n; i++) {
    const polyVert_t &in = poly->verts[i];
    Vector_Copy(in.xyz, tess.xyz[base + i]);
    memcpy(tess.texCoords[base + i], in.st, sizeof(in.st));
    CopyColour(in.modulate, base + i);
  }
  uint32_t *out = tess.indexes + tess.numIndexes;
  // The triangles share the first vertex: a quad becomes 0, 1, 2 and 0, 2, 3. This fits convex
  // polygons only.
  for (int i = 0; i < n - 2; i++) {
    out[3 * i] = (uint32_t)base;
    out[3 * i + 1] = (uint32_t)(base + i + 1);
    out[3 * i + 2] = (uint32_t)(base + i + 2);
  }
  tess.numIndexes += 3 * (n - 2);
  tess.numVertexes += n;
}

// ---- MD3 frames ----

void UnpackNormal(int16_t packed, vec3_t out) {
  int lat = ((packed >> 8) & 255) * 4, lng = (packed & 255) * 4;
  const float *s = rendererSinTable;
  out[0] = s[(lat + 256) & FUNCTABLE_MASK] * s[lng];
  out[1] = s[lat] * s[lng];
  out[2] = s[(lng + 256) & FUNCTABLE_MASK];
}

// The offset to the first frame is in bytes, while the step between frames is in vertices. The
// wider type keeps the product from overflowing an int.
const md3XyzNormal_t *FrameVerts(const md3Surface_t *md3, int frame) {
  return (const md3XyzNormal_t *)((const byte *)md3 + md3->ofsXyzNormals) +
         (int64_t)frame * md3->numVerts;
}

void LerpMd3Verts(const md3Surface_t *md3, int base) {
  const refEntity_t &e = Entity().e;
  // With equal frames there is nothing to blend, so the entity's backLerp is ignored and the
  // shorter path below is taken.
  float backlerp = e.frame == e.previousFrame ? 0 : e.backLerp;
  // Positions are stored in 64ths of a unit, and the scales fold in the blend. With a backlerp of
  // 0.25, an old 576 and a new 640 give 2.25 + 7.5 = 9.75.
  float newScale = (1 - backlerp) / 64, oldScale = backlerp / 64;
  const md3XyzNormal_t *now = FrameVerts(md3, e.frame);
  const md3XyzNormal_t *old = FrameVerts(md3, e.previousFrame);
  for (int i = 0; i < md3->numVerts; i++) {
    float *xyz = tess.xyz[base + i], *normal = tess.normal[base + i];
    vec3_t n;
    UnpackNormal(now[i].normal, n);
    if (backlerp == 0) {
      for (int j = 0; j < 3; j++) xyz[j] = now[i].xyz[j] * newScale;
      Vector_Copy(n, normal);
      continue;
    }
    vec3_t o;
    UnpackNormal(old[i].normal, o);
    for (int j = 0; j < 3; j++) {
      xyz[j] = old[i].xyz[j] * oldScale + now[i].xyz[j] * newScale;
      normal[j] = o[j] * backlerp + n[j] * (1 - backlerp);
    }
    // A blend of two unit normals is shorter than 1, so it is brought back to unit length.
    Vector_Scale(normal, FastInvSqrt(Vector_Dot(normal, normal)), normal);
  }
}

void TessMd3(surfaceKind_t *surface) {
  auto *md3 = (md3Surface_t *)surface;
  RB_EndVboRun();
  RB_CheckOverflow(md3->numVerts, 3 * md3->numTriangles);
  tess.lastSurfaceKind = SF_MD3;
  int base = tess.numVertexes;
  LerpMd3Verts(md3, base);
  AppendIndexes((const int32_t *)((const byte *)md3 + md3->ofsTriangles), 3 * md3->numTriangles);
  const md3St_t *st = (const md3St_t *)((const byte *)md3 + md3->ofsSt);
  for (int i = 0; i < md3->numVerts; i++) memcpy(tess.texCoords[base + i], st[i].st, 8);
  tess.numVertexes += md3->numVerts;
}

// Adds no geometry; the flare is only handed on with the batch's fog number. With r_flares off it
// returns before touching the batch.
void TessFlare(surfaceKind_t *surface) {
  if (!r_flares->integer) return;
  auto *flare = (flareSurface_t *)surface;
  RB_EndVboRun();
  tess.lastSurfaceKind = SF_FLARE;
  RB_RegisterFlare(surface, tess.fogNum, flare->origin, flare->colour, flare->normal);
}

// ---- Entity shapes ----

void Sprite() {
  const refEntity_t &e = Entity().e;
  const vec3_t *axis = backEnd.viewParms.orientation.axis;
  float r = e.radius;
  vec3_t left, up;
  if (e.rotation == 0) {
    Vector_Scale(axis[1], r, left);
    Vector_Scale(axis[2], r, up);
  } else {
    float a = e.rotation / 180 * (float)M_PI;
    float sn = sinf(a), cs = cosf(a);
    Vector_Scale(axis[1], cs * r, left);
    Vector_MA(left, -sn * r, axis[2], left);
    Vector_Scale(axis[2], cs * r, up);
    Vector_MA(up, sn * r, axis[1], up);
  }
  // A mirror view reverses handedness; negating one side turns the quad's winding back.
  if (backEnd.viewParms.portalKind == PORTAL_MIRROR) Vector_Scale(left, -1, left);
  RB_AddQuad(e.origin, left, up, e.shaderColor, 0, 0, 1, 1);
}

// A tube of six faces around the segment, drawn at once in red.
void Beam() {
  const refEntity_t &e = Entity().e;
  vec3_t direction, normalized, perpendicular;
  Vector_Subtract(e.previousOrigin, e.origin, direction);
  // A beam of no length has no direction to build the tube around.
  if (VectorNormalizeInto(direction, normalized) == 0) return;
  VectorAnyPerpendicular(perpendicular, normalized);
  Vector_Scale(perpendicular, 4, perpendicular);
  float points[14][3];
  // Seven steps of 60 degrees: the last pair repeats the first and closes the strip, which gives
  // the 14 points.
  for (int i = 0; i < 7; i++) {
    vec3_t rotated;
    VectorRotateAboutAxis(rotated, normalized, perpendicular, i * 60.0f);
    Vector_Add(e.origin, rotated, points[2 * i]);
    Vector_Add(points[2 * i], direction, points[2 * i + 1]);
  }
  GL_SelectTexture(0);
  qgl.glDisable(GL_TEXTURE_2D);
  GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
  GL_SetClientArrays(0, 0);
  qgl.glColor4f(1, 0, 0, 1);
  qgl.glVertexPointer(3, GL_FLOAT, 0, points);
  qgl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 14);
  // Undoes the disable above, since later drawing expects texturing on.
  qgl.glEnable(GL_TEXTURE_2D);
}

// The right vector of a core seen from the viewer, and its length.
int CoreFrame(const vec3_t start, const vec3_t end, vec3_t right) {
  vec3_t span, a, b;
  Vector_Subtract(end, start, span);
  Vector_Subtract(start, backEnd.viewParms.orientation.origin, a);
  Vector_Subtract(end, backEnd.viewParms.orientation.origin, b);
  Vector_Normalize(a);
  Vector_Normalize(b);
  // The cross product of the two lines of sight is perpendicular to the plane through the viewer
  // and the segment, so a ribbon widened along it is seen at its full width.
  R_Cross(a, b, right);
  Vector_Normalize(right);
  return Float_TruncToInt(sqrtf(Vector_Dot(span, span)));
}

void RailCore() {
  const refEntity_t &e = Entity().e;
  vec3_t right;
  int len = CoreFrame(e.previousOrigin, e.origin, right);
  RB_TessRailCore(e.previousOrigin, e.origin, right, len, r_railCoreWidth->value);
}

// Lays square rings along the rail at even steps. A length of 100 with a spacing of 32 gives 3
// segments and 2 rings, at 32 and 64, so neither end has one. With a single segment or none, one
// ring is placed at the start.
void RailRings() {
  const refEntity_t &e = Entity().e;
  vec3_t dir, right, up;
  Vector_Subtract(e.origin, e.previousOrigin, dir);
  int len = Float_TruncToInt(Vector_Normalize(dir));
  VectorPerpendicularPair(dir, right, up);
  float spacing = r_railSegmentLength->value;
  // The spacing divides: below 1 it counts as 1.
  int segments = Float_TruncToInt(len / (spacing < 1 ? 1 : spacing));
  Vector_Scale(dir, spacing, dir);
  int rings = segments > 1 ? segments - 1 : 1;
  vec3_t corners[4];
  float scale = 0.25f * r_railWidth->value;
  for (int k = 0; k < 4; k++) {
    // The corners sit at 45, 135, 225 and 315 degrees around the rail.
    float angle = (45 + 90 * k) / 180.0f * (float)M_PI;
    vec3_t offset;
    Vector_Scale(right, cosf(angle) * scale, offset);
    Vector_MA(offset, sinf(angle) * scale, up, offset);
    Vector_Add(e.previousOrigin, offset, corners[k]);
    if (segments > 1) Vector_Add(corners[k], dir, corners[k]);
  }
  const float st[4][2] = {{1, 0}, {1, 1}, {0, 1}, {0, 0}};
  const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
  for (int ring = 0; ring < rings; ring++) {
    // Asked for each ring, and the base is read after it, since a long rail can fill the batch and
    // restart it midway.
    RB_EnsureQuadRoom();
    int v = tess.numVertexes;
    for (int k = 0; k < 4; k++) {
      Vector_Copy(corners[k], tess.xyz[v + k]);
      memcpy(tess.texCoords[v + k], st[k], sizeof(st[k]));
      // Only red, green and blue are written; the alpha byte keeps what the batch held.
      memcpy(tess.vertexColors[v + k], e.shaderColor, 3);
      Vector_Add(corners[k], dir, corners[k]);
    }
    for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = v + order[i];
    tess.numVertexes += 4;
    tess.numIndexes += 6;
  }
}

// Draws four ribbons through the same segment, turned 45 degrees each time. A ribbon extends to
// both sides of the line, so 0, 45, 90 and 135 degrees cover the full circle.
void Lightning() {
  const refEntity_t &e = Entity().e;
  vec3_t right, dir;
  int len = CoreFrame(e.origin, e.previousOrigin, right);
  Vector_Subtract(e.previousOrigin, e.origin, dir);
  Vector_Normalize(dir);
  for (int i = 0; i < 4; i++) {
    RB_TessRailCore(e.origin, e.previousOrigin, right, len, 8);
    vec3_t turned;
    VectorRotateAboutAxis(turned, dir, right, 45);
    Vector_Copy(turned, right);
  }
}

// The entity's own axes as three short lines, red, green and blue.
void AxisMarker() {
  static const float points[6][3] = {{0, 0, 0},  {16, 0, 0}, {0, 0, 0},
                                     {0, 16, 0}, {0, 0, 0},  {0, 0, 16}};
  static const byte colours[6][4] = {{255, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255},
                                     {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 255, 255}};
  GL_SelectTexture(0);
  qgl.glDisable(GL_TEXTURE_2D);
  GL_State(GLS_DEPTHMASK_TRUE);
  GL_SetClientArrays(0, CLS_COLOR_ARRAY);
  qgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours);
  qgl.glVertexPointer(3, GL_FLOAT, 0, points);
  qgl.glLineWidth(3);
  qgl.glDrawArrays(GL_LINES, 0, 6);
  qgl.glLineWidth(1);
  qgl.glEnable(GL_TEXTURE_2D);
}

// Ending the run first also unbinds the world buffers, which Beam and AxisMarker need because they
// pass GL pointers to client memory. Types outside 2 to 6 get the axis marker.
void TessEntity(surfaceKind_t *) {
  RB_EndVboRun();
  switch (Entity().e.entityType) {
    case 2:
      Sprite();
      break;
    case 3:
      Beam();
      break;
    case 4:
      RailCore();
      break;
    case 5:
      RailRings();
      break;
    case 6:
      Lightning();
      break;
    default:
      AxisMarker();
      break;
  }
  tess.lastSurfaceKind = SF_ENTITY;
}

}  // namespace

// Indexed by surface kind, so the order here must match the order of the SF_ values.
void (*rb_tessFuncs[SF_NUM_SURFACE_TYPES])(surfaceKind_t *) = {
    TessBad,       TessSkip,  TessFace,  RB_TessGrid,
    TessTriangles, TessPoly,  TessMd3,   RB_TessellateMDRSurface,
    RB_TessIqm,    TessFlare, TessEntity};

// Makes sure the batch stays strictly below both limits: with a limit of 1000 and 990 vertices
// used, 10 more already end it. A surface too large for even an empty batch raises an error.
// Callers must not keep a vertex base from before this call.
void RB_CheckOverflow(int verts, int indexes) {
  if (tess.numVertexes + verts < SHADER_MAX_VERTEXES &&
      tess.numIndexes + indexes < SHADER_MAX_INDEXES)
    return;
  // Saved before the batch ends, so the new one starts with the same shader and fog.
  shaderRecord_t *shader = tess.shader;
  int fogNum = tess.fogNum;
  RB_EndSurface();
  if (verts >= SHADER_MAX_VERTEXES)
    ri.Raise(ERROR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
  if (indexes >= SHADER_MAX_INDEXES)
    ri.Raise(ERROR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
  RB_StartSurface(shader, fogNum);
}

void RB_RestartBatch() {
  shaderRecord_t *shader = tess.shader;
  int fogNum = tess.fogNum;
  RB_EndSurface();
  RB_StartSurface(shader, fogNum);
}

// The restart draws what is queued, and the flag is cleared after it. The unbinding happens in
// either case: with a buffer bound, GL would read client pointers as offsets into it.
void RB_EndVboRun() {
  if (tess.pendingWorldItem) {
    RestartBatch();
    tess.pendingWorldItem = 0;
  }
  R_UnbindWorldBuffers();
}

// False tells the caller to copy the surface itself: the batch does not allow buffers, the surface
// has no buffered item, or dynamic lights touch it.
bool RB_QueueBufferedSurface(int item, int dlightBits, int kind) {
  if (!tess.worldBuffersAllowed || !item || dlightBits) return false;
  // The first item of a run flushes the geometry copied so far, so one batch does not mix copied
  // and buffered surfaces.
  if (!tess.pendingWorldItem) {
    RestartBatch();
    // One index keeps the batch from counting as empty, so that its end
    // runs the iterator, which draws the queue.
    tess.numIndexes = 1;
    tess.numVertexes = 0;
    RB_ClearVboQueue();
  }
  tess.lastSurfaceKind = kind;
  tess.pendingWorldItem = item;
  RB_QueueVboItem(item);
  return true;
}

void RB_EnsureQuadRoom() {
  // At most MAX - 5 vertices leaves MAX - 1 after a quad, and the index test likewise ends below
  // its limit, the same strict margin as in RB_CheckOverflow.
  if (tess.numVertexes > SHADER_MAX_VERTEXES - 5 || tess.numIndexes >= SHADER_MAX_INDEXES - 6)
    RestartBatch();
}

void RB_TessRailCore(const vec3_t start, const vec3_t end, const vec3_t up, int len, float width) {
  RB_EnsureQuadRoom();
  const byte *colour = Entity().e.shaderColor;
  int v = tess.numVertexes;
  // The texture repeats once every 256 units: a length of 512 gives 2.
  float t = len / 256.0f;
  // The width is applied to each side, so a width of 8 makes a ribbon 16 across when up has unit
  // length.
  const float sides[4] = {width, -width, width, -width};
  const float st[4][2] = {{0, 0}, {0, 1}, {t, 0}, {t, 1}};
  for (int k = 0; k < 4; k++) {
    Vector_MA(k < 2 ? start : end, sides[k], up, tess.xyz[v + k]);
    memcpy(tess.texCoords[v + k], st[k], sizeof(st[k]));
    // The first vertex gets a quarter of the colour, 200 becoming 50, and the others the full
    // value. Alpha is not written.
    for (int c = 0; c < 3; c++)
      tess.vertexColors[v + k][c] = k == 0 ? (byte)(colour[c] * 0.25f) : colour[c];
  }
  // Vertices 0 and 1 are the start's two sides, 2 and 3 the end's; the two triangles share the
  // edge from 1 to 2.
  const uint32_t order[6] = {0, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = v + order[i];
  tess.numVertexes += 4;
  tess.numIndexes += 6;
}
