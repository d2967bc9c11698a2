// Trigger, clip and slick outlines. Each brush side becomes one polygon
// whose corners are the points where three of the brush's planes meet
// inside the brush, sorted around the side's centre.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/cl_brush_local.h"
#include "collision/collision.h"
#include "core/parse.h"

brushVisuals_t clBrushVisuals;

namespace {

constexpr uint32_t kArchived = CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED;
constexpr double kParallelLimit = 0.001;  // determinant of three normals
constexpr double kInsideEpsilon = 0.001;

const char *const kShownVariables[BV_KINDS] = {"r_renderTriggerBrushes", "r_renderClipBrushes",
                                               "r_renderSlickSurfaces"};
const char *const kShaderVariables[BV_KINDS] = {
    "r_renderTriggerBrushesShader", "r_renderClipBrushesShader", "r_renderSlickSurfacesShader"};
const float kColours[BV_KINDS][4] = {{0, 128, 0, 255}, {128, 0, 0, 255}, {0, 64, 128, 255}};
const vec3_t kNoOrigin = {0, 0, 0};

struct dvec3 {
  double x, y, z;
};

dvec3 Of(const vec3_t v) { return {v[0], v[1], v[2]}; }
dvec3 Cross(const dvec3 &a, const dvec3 &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const dvec3 &a, const dvec3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
dvec3 Add(const dvec3 &a, const dvec3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
dvec3 Times(const dvec3 &v, double s) { return {v.x * s, v.y * s, v.z * s}; }

void RegisterVariablesAndShaders() {
  for (int kind = 0; kind < BV_KINDS; kind++) {
    clBrushVisuals.shown[kind] = Cvar_Get(kShownVariables[kind], "0", kArchived);
    cvar_t *shader = Cvar_Get(kShaderVariables[kind], "tcRenderShader", kArchived);
    clBrushVisuals.shaders[kind] =
        clg.re.RegisterShaderName ? clg.re.RegisterShaderName(shader->string) : 0;
  }
}

brushVisual_t *NewRecord(int numSides) {
  brushVisual_t *record = new brushVisual_t{};
  record->numSides = numSides;
  record->sides = new brushPoly_t[numSides]{};
  if (numSides == 0) return record;
  // One block holds the points of every side.
  polyVert_t *points = new polyVert_t[(size_t)numSides * BRUSH_POLY_POINTS]{};
  for (int s = 0; s < numSides; s++)
    record->sides[s].points = points + (size_t)s * BRUSH_POLY_POINTS;
  return record;
}

// Texture coordinates from the two world axes across the normal's largest
// component, so that the pattern lies flat on the face.
void TextureCoordinates(const dvec3 &p, const vec3_t normal, float st[2]) {
  float ax = fabsf(normal[0]), ay = fabsf(normal[1]), az = fabsf(normal[2]);
  double s, t;
  if (ax >= ay && ax >= az) {
    s = p.y, t = p.z;
  } else if (ay >= az) {
    s = p.x, t = p.z;
  } else {
    s = p.x, t = p.y;
  }
  st[0] = (float)(s * BRUSH_TEXTURE_SCALE);
  st[1] = (float)(t * BRUSH_TEXTURE_SCALE);
}

void AddVertex(brushPoly_t &poly, const dvec3 &p, const plane_t &plane, const float colour[4]) {
  if (poly.numPoints >= BRUSH_POLY_POINTS) return;
  polyVert_t &v = poly.points[poly.numPoints++];
  v.xyz[0] = (float)(p.x + BRUSH_OUTLINE_OFFSET * plane.normal[0]);
  v.xyz[1] = (float)(p.y + BRUSH_OUTLINE_OFFSET * plane.normal[1]);
  v.xyz[2] = (float)(p.z + BRUSH_OUTLINE_OFFSET * plane.normal[2]);
  TextureCoordinates(p, plane.normal, v.st);
  for (int c = 0; c < 4; c++) v.modulate[c] = (byte)colour[c];
}

// Where the planes i, j and k meet; false when two of them are (nearly)
// parallel or the point lies outside one of the brush's planes.
bool Corner(const std::vector<plane_t> &planes, size_t i, size_t j, size_t k, dvec3 *out) {
  dvec3 ni = Of(planes[i].normal), nj = Of(planes[j].normal), nk = Of(planes[k].normal);
  dvec3 jk = Cross(nj, nk), ki = Cross(nk, ni), ij = Cross(ni, nj);
  double det = Dot(ni, jk);
  if (fabs(det) < kParallelLimit) return false;
  dvec3 p = Times(
      Add(Add(Times(jk, planes[i].dist), Times(ki, planes[j].dist)), Times(ij, planes[k].dist)),
      1 / det);
  // Damaged planes must not leave points that no comparison can order.
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  for (const plane_t &plane : planes) {
    if (Dot(Of(plane.normal), p) - plane.dist > kInsideEpsilon) return false;
  }
  *out = p;
  return true;
}

void FinishSide(brushPoly_t &poly, const vec3_t normal) {
  Bounds_Clear(poly.mins, poly.maxs);
  if (poly.numPoints == 0) return;
  windingSort_t sort = {};
  Vector_Copy(normal, sort.normal);
  for (int p = 0; p < poly.numPoints; p++) {
    Bounds_AddPoint(poly.points[p].xyz, poly.mins, poly.maxs);
    Vector_Add(sort.centre, poly.points[p].xyz, sort.centre);
  }
  Vector_Scale(sort.centre, 1.0f / (float)poly.numPoints, sort.centre);
  Vector_Subtract(poly.points[0].xyz, sort.centre, sort.reference);
  sort.length = sqrtf(Vector_Dot(sort.reference, sort.reference));
  std::sort(poly.points, poly.points + poly.numPoints,
            [&sort](const polyVert_t &a, const polyVert_t &b) {
              return CL_CompareWindingAngle(sort, a.xyz, b.xyz) < 0;
            });
}

// 0 at the reference direction, 2L halfway round, 4L all the way, turning
// one way as seen along the normal. Always finite, so that the sort has a
// consistent order even for a point at the centre.
float WindingAngleKey(const windingSort_t &sort, const vec3_t q) {
  vec3_t d;
  Vector_Subtract(q, sort.centre, d);
  float length = sqrtf(Vector_Dot(d, d));
  if (!(length > 0)) return 0;
  float key = sort.length - Vector_Dot(sort.reference, d) / length;
  const vec3_t turn = {d[1] * sort.reference[2] - d[2] * sort.reference[1],
                       d[2] * sort.reference[0] - d[0] * sort.reference[2],
                       d[0] * sort.reference[1] - d[1] * sort.reference[0]};
  if (Vector_Dot(sort.normal, turn) < 0) key = 4 * sort.length - key;
  return std::isfinite(key) ? key : 0;
}

// False when the box lies wholly behind one of the planes in mask;
// otherwise *crossed holds those of them it crosses.
bool PlanesCrossed(const vec3_t mins, const vec3_t maxs, const plane_t *planes, int mask,
                   int *crossed) {
  *crossed = 0;
  for (int p = 0; p < BRUSH_FRUSTUM_PLANES; p++) {
    if (!(mask & (1 << p))) continue;
    int side = Plane_BoxSide(mins, maxs, &planes[p]);
    if (side == 2) return false;
    if (side == 3) *crossed |= 1 << p;
  }
  return true;
}

struct entityFields_t {
  int model;
  bool trigger;
  vec3_t origin;
};

void TakeField(entityFields_t &e, const char *key, const char *value) {
  if (!strcmp(key, "model") && value[0] == '*') {
    e.model = atoi(value + 1);
  } else if (!strcmp(key, "classname")) {
    if (Orv_stristr(value, "trigger")) e.trigger = true;
  } else if (!strcmp(key, "origin")) {
    sscanf(value, "%f %f %f", &e.origin[0], &e.origin[1], &e.origin[2]);
  }
}

// Only models the map has: a number from the entity text is not trusted.
void BuildTrigger(const entityFields_t &e) {
  if (!e.trigger || e.model <= 0 || e.model >= CM_InlineModelCount()) return;
  int count = 0;
  const int *brushes = CM_InlineModelBrushes(e.model, &count);
  for (int b = 0; b < count; b++)
    CL_BrushSideWinding(brushes[b], e.origin, BV_TRIGGER, kColours[BV_TRIGGER]);
}

// Reads one entity after its "{"; false when the text ended inside it.
bool ReadEntity(const char **cursor) {
  entityFields_t e = {};
  char key[MAX_TOKEN_CHARS];
  for (;;) {
    Orv_strncpyz(key, Com_NextToken(cursor), sizeof(key));
    if (!*cursor) return false;
    if (!strcmp(key, "}")) break;
    const char *value = Com_NextToken(cursor);
    if (!*cursor) return false;
    TakeField(e, key, value);
  }
  BuildTrigger(e);
  return true;
}

void BuildTriggers() {
  const char *cursor = CM_MapEntityText();
  for (;;) {
    const char *token = Com_NextToken(&cursor);
    if (!cursor) return;
    if (strcmp(token, "{")) Com_Raise(ERROR_DROP, "mape is borked\n");
    if (!ReadEntity(&cursor)) return;
  }
}

bool HasSlickFloor(int brush) {
  for (int s = 0, n = CM_BrushSideCount(brush); s < n; s++) {
    int flags = 0;
    const plane_t *plane = CM_BrushSidePlane(brush, s, &flags);
    if ((flags & BRUSH_SLICK_FLAG) && plane->normal[2] >= BRUSH_FLOOR_Z) return true;
  }
  return false;
}

void BuildClipsAndSlicks() {
  for (int b = 0, n = CM_BrushCount(); b < n; b++) {
    if (CM_BrushContents(b) & BRUSH_CLIP_CONTENTS)
      CL_BrushSideWinding(b, kNoOrigin, BV_CLIP, kColours[BV_CLIP]);
    if (HasSlickFloor(b)) CL_BrushSideWinding(b, kNoOrigin, BV_SLICK, kColours[BV_SLICK]);
  }
}

}  // namespace

void CL_FreeBrushVisuals(brushVisual_t **list) {
  while (*list) {
    brushVisual_t *record = *list;
    *list = record->next;
    if (record->numSides > 0) delete[] record->sides[0].points;
    delete[] record->sides;
    delete record;
  }
}

int CL_CompareWindingAngle(const windingSort_t &sort, const vec3_t a, const vec3_t b) {
  float ka = WindingAngleKey(sort, a), kb = WindingAngleKey(sort, b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

void CL_BrushSideWinding(int brush, const vec3_t origin, int kind, const float colour[4]) {
  int numSides = CM_BrushSideCount(brush);
  std::vector<plane_t> planes((size_t)numSides);
  for (int s = 0; s < numSides; s++) {
    int flags = 0;
    planes[(size_t)s] = *CM_BrushSidePlane(brush, s, &flags);
  }
  brushVisual_t *record = NewRecord(numSides);
  const dvec3 shift = Of(origin);
  for (size_t i = 0; i < planes.size(); i++) {
    for (size_t j = i + 1; j < planes.size(); j++) {
      for (size_t k = j + 1; k < planes.size(); k++) {
        dvec3 p;
        if (!Corner(planes, i, j, k, &p)) continue;
        p = Add(p, shift);
        for (size_t side : {i, j, k}) {
          if (kind == BV_SLICK && planes[side].normal[2] < BRUSH_FLOOR_Z) continue;
          AddVertex(record->sides[side], p, planes[side], colour);
        }
      }
    }
  }
  Bounds_Clear(record->mins, record->maxs);
  for (int s = 0; s < numSides; s++) {
    brushPoly_t &poly = record->sides[s];
    FinishSide(poly, planes[(size_t)s].normal);
    if (poly.numPoints == 0) continue;
    Bounds_AddPoint(poly.mins, record->mins, record->maxs);
    Bounds_AddPoint(poly.maxs, record->mins, record->maxs);
  }
  record->next = clBrushVisuals.lists[kind];
  clBrushVisuals.lists[kind] = record;
}

void CL_InitBrushVisuals() {
  for (brushVisual_t *&list : clBrushVisuals.lists) CL_FreeBrushVisuals(&list);
  RegisterVariablesAndShaders();
  BuildTriggers();
  BuildClipsAndSlicks();
}

// A brush wholly behind a plane has every side behind it, and one wholly
// in front has every side in front, so sides are tested only against the
// planes their brush crosses.
void CL_AddVisiblePolys(const brushVisual_t *list, assetHandle_t shader) {
  if (!list || !clg.re.ViewFrustumPlanes || !clg.re.AddPolyToScene) return;
  const plane_t *frustum = clg.re.ViewFrustumPlanes();
  if (!frustum) return;
  for (; list; list = list->next) {
    int crossed = 0;
    if (!PlanesCrossed(list->mins, list->maxs, frustum, (1 << BRUSH_FRUSTUM_PLANES) - 1, &crossed))
      continue;
    for (int s = 0; s < list->numSides; s++) {
      const brushPoly_t &poly = list->sides[s];
      int unused;
      if (poly.numPoints < 1 || !PlanesCrossed(poly.mins, poly.maxs, frustum, crossed, &unused))
        continue;
      clg.re.AddPolyToScene(shader, poly.numPoints, poly.points, 1);
    }
  }
}

void CL_AddBrushVisuals() {
  for (int kind = 0; kind < BV_KINDS; kind++) {
    const cvar_t *shown = clBrushVisuals.shown[kind];
    if (shown && shown->integer)
      CL_AddVisiblePolys(clBrushVisuals.lists[kind], clBrushVisuals.shaders[kind]);
  }
}

void CL_ResetBrushVisualsForTests() {
  for (brushVisual_t *&list : clBrushVisuals.lists) CL_FreeBrushVisuals(&list);
  clBrushVisuals = {};
}
