// The per-pixel light mode's gathering: for each view light the view can
// see, a walk of the marked tree along the light's reach that links the
// visible surfaces the light touches into its lit-surface list.
#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_world.h"

namespace {

// Which sides of the plane the light's sphere (or both ends' spheres of a
// linear light) reaches.
void LightSides(const dlight_t *light, const plane_t *plane, bool *front, bool *back) {
  // The tests are strict, so a light of radius 100 whose centre lies 30 in front of the plane
  // reaches both sides, while one exactly 100 in front reaches the front alone.
  float r = light->radius;
  float d = Vector_Dot(light->transformed, plane->normal) - plane->dist;
  *front = d > -r;
  *back = d < r;
  // A linear light reaches a side as soon as either end's sphere does, so the second end can only
  // add sides.
  if (!light->linear) return;
  float e = Vector_Dot(light->transformed2, plane->normal) - plane->dist;
  *front = *front || e > -r;
  *back = *back || e < r;
}

// Raising tr.visCount unmarks the whole tree at once, with no stamps to clear.
bool Marked(const worldNode_t *node) { return node->visStamp == tr.visCount; }

// Recursion happens only where the light straddles a plane: the front child is walked by the call
// and the back child by the loop. An unmarked node ends its whole branch.
void R_WalkLightNode_r(worldNode_t *node, dlight_t *light) {
  if (!Marked(node)) return;
  while (node->contents == -1) {
    bool front, back;
    LightSides(light, node->plane, &front, &back);
    if (front && back) R_WalkLightNode_r(node->children[0], light);
    if (back)
      node = node->children[1];
    else if (front)
      node = node->children[0];
    else
      return;
    if (!Marked(node)) return;
  }
  tr.pc.c_lightLeafs++;
  for (int i = 0; i < node->numSurfaces; i++) R_LinkLitSurface(node->firstSurface[i], light);
}

// Whether the face's plane lies beyond the light's reach on one side.
bool LightMissesFace(const dlight_t *light, const faceSurface_t *face) {
  float r = light->radius;
  float d = Vector_Dot(light->transformed, face->plane.normal) - face->plane.dist;
  // A linear light misses only when both ends lie beyond reach on the same side; ends on opposite
  // sides mean that the light crosses the plane.
  if (!light->linear) return d > r || d < -r;
  float e = Vector_Dot(light->transformed2, face->plane.normal) - face->plane.dist;
  return (d > r && e > r) || (d < -r && e < -r);
}

// The kind tag opens each record, so its address casts back to the full type. Kinds without a test
// here are kept as touched.
bool LightMissesSurface(const dlight_t *light, const surfaceKind_t *record) {
  switch (*record) {
    case SF_FACE:
      return LightMissesFace(light, (const faceSurface_t *)record);
    case SF_TRIANGLES: {
      const auto *soup = (const triangleSurface_t *)record;
      return R_LightMissesBox(light, soup->bounds[0], soup->bounds[1]);
    }
    case SF_GRID: {
      const auto *grid = (const gridSurface_t *)record;
      return R_LightMissesBox(light, grid->bounds[0], grid->bounds[1]);
    }
    default:
      return false;
  }
}

}  // namespace

bool R_LightMissesBox(const dlight_t *light, const vec3_t mins, const vec3_t maxs) {
  float r = light->radius;
  const float *o = light->transformed, *e = light->transformed2;
  // One separating axis is enough to miss. A light at x = 200 with radius 50 misses a box ending
  // at x = 100, since 150 > 100. False does not prove contact: near a corner the sphere may still
  // fall short.
  for (int j = 0; j < 3; j++) {
    if (!light->linear) {
      if (o[j] - r > maxs[j] || o[j] + r < mins[j]) return true;
      continue;
    }
    if (o[j] - r > maxs[j] && e[j] - r > maxs[j]) return true;
    if (o[j] + r < mins[j] && e[j] + r < mins[j]) return true;
  }
  return false;
}

void R_LinkLitSurface(worldSurface_t *surface, dlight_t *light) {
  if (surface->visibleStamp != tr.viewCount) return;
  if (surface->shader->lightingStage < 0 || surface->lightStamp == tr.lightCount) return;
  // Stamped before the cull test, so a surface listed in several leafs is tested, counted and
  // linked at most once per light.
  surface->lightStamp = tr.lightCount;
  if (LightMissesSurface(light, surface->surface)) {
    tr.pc.c_dlightSurfacesCulled++;
    return;
  }
  R_AddLitSurface(surface->surface, surface->shader, surface->fogIndex);
}

void R_GatherWorldLights() {
  int count = (int)tr.viewParms.lightCount;
  if (count <= 0 || !tr.viewParms.lights) return;
  R_TransformDynamicLights(count, tr.viewParms.lights, &tr.viewParms.world);
  for (int i = 0; i < count; i++) {
    dlight_t *light = &tr.viewParms.lights[i];
    // Emptied before the cull, so a culled light keeps no list from an earlier use.
    light->head = light->tail = nullptr;
    if (R_CullDynamicLight(light) == CULL_OUTSIDE) {
      tr.pc.c_dlightsCulled++;
      continue;
    }
    // A new count makes the previous light's surface stamps stale.
    tr.lightCount++;
    r_scene.currentLight = light;
    R_WalkLightNode_r(worldData.nodes, light);
  }
  r_scene.currentLight = nullptr;
}
