// Entity lighting: the light grid sampled between its eight surrounding
// cells, the scene's dynamic lights added on top, and the lights carried
// into an entity's space or marked on a brush model's surfaces.
#include <algorithm>
#include <cmath>

#include "core/mathlib.h"
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

// Works out how strongly and from where an entity is lit. R_LightSceneEntity takes a base from the
// light grid, or from fixed values and the sun without one, adds the scene's dynamic lights and
// turns the resulting direction into the entity's space. R_SampleLightGrid answers the same grid
// question for a bare point. Brush models take another path: R_MarkLightsOnBrushModel moves the
// lights into the current entity's space, tests them against the model's bounds and stores a bit
// mask on its surfaces.
cvar_t *r_ambientScale, *r_directedScale, *r_debuglight;

namespace {

// A dynamic light's strength falls with the square of the distance; a
// light nearer than 16 units counts as 16 units away.
constexpr float kLightAtRadius = 16;
// Also keeps LightPower from dividing by zero when a light sits exactly on the point.
constexpr float kLightMinimumDistance = 16;
// Bytes 0 to 2 are the ambient colour, 3 to 5 the directed colour, 6 and 7 the direction's angles.
constexpr int kGridSampleBytes = 8;

// What the grid gives at a point: colours and the summed direction.
struct gridSample_t {
  vec3_t ambient = {0, 0, 0};
  vec3_t directed = {0, 0, 0};
  // Left as a weighted sum; callers normalise it.
  vec3_t direction = {0, 0, 0};
};

const float *LightOrigin(const refEntity_t &e) {
  return (e.renderFlags & REF_LIGHT_ORIGIN) ? e.lightOrigin : e.origin;
}

bool HasLightGrid() { return tr.world && worldData.gridSamples; }

// The unit vector towards the light of a cell's two angle bytes.
void CellDirection(const byte *cell, vec3_t out) {
  // A full turn is 256 in the byte and 1024 in the table, so byte 64 becomes index 256, a quarter
  // turn. The cosine is the sine a quarter turn further on, and the mask wraps it: 1020 + 256
  // gives 252.
  int a = cell[6] * 4, b = cell[7] * 4;
  const float *s = rendererSinTable;
  float sinA = s[a], cosA = s[(a + 256) & FUNCTABLE_MASK];
  float sinB = s[b], cosB = s[(b + 256) & FUNCTABLE_MASK];
  out[0] = cosB * sinA;
  out[1] = sinB * sinA;
  out[2] = cosA;
}

// The cell below the point on one axis (clamped into the grid) and the
// point's fraction past the unclamped cell.
void GridCell(float v, int count, int *cell, float *frac) {
  // With 10 cells, v = 12.3 gives cell 9 and fraction 0.3. SampleGrid then skips the upper
  // neighbour and rescales what the lower one gave.
  double below = std::floor((double)v);
  *frac = (float)(v - below);
  below = std::clamp(below, 0.0, (double)(count - 1));
  *cell = Float_TruncToInt(below);  // NaN lands on cell 0
}

gridSample_t SampleGrid(const vec3_t point) {
  gridSample_t sample;
  int cell[3];
  float frac[3];
  for (int i = 0; i < 3; i++) {
    float v = (point[i] - worldData.gridOrigin[i]) * worldData.gridInverseCellSize[i];
    GridCell(v, worldData.gridCounts[i], &cell[i], &frac[i]);
  }
  // Cells run along x first, then y, then z. In a 10 by 8 by 4 grid the steps are 1, 10 and 80, so
  // cell (2, 3, 1) is number 112 and starts at byte 896.
  const int64_t steps[3] = {1, worldData.gridCounts[0],
                            (int64_t)worldData.gridCounts[0] * worldData.gridCounts[1]};
  float total = 0;
  // Each bit of k picks the lower or upper cell on one axis: k = 5 is upper on x and z, lower on
  // y. The eight weights add up to 1 before any corner is skipped.
  for (int k = 0; k < 8; k++) {
    float weight = 1;
    int64_t index = 0;
    bool beyond = false;
    for (int i = 0; i < 3; i++) {
      bool up = (k >> i) & 1;
      if (up && cell[i] >= worldData.gridCounts[i] - 1) beyond = true;
      weight *= up ? frac[i] : 1 - frac[i];
      index += (cell[i] + up) * steps[i];
    }
    if (beyond) continue;
    const byte *data = worldData.gridSamples + index * kGridSampleBytes;
    if (data[0] + data[1] + data[2] == 0) continue;  // a cell inside solid
    total += weight;
    vec3_t direction;
    CellDirection(data, direction);
    for (int c = 0; c < 3; c++) {
      sample.ambient[c] += weight * data[c];
      sample.directed[c] += weight * data[3 + c];
    }
    Vector_MA(sample.direction, weight, direction, sample.direction);
  }
  // Skipped corners would darken the result, so the rest is scaled back up: a total of 0.6 divides
  // by 0.6. If every corner was skipped, the sample stays black. The direction needs no scaling
  // because its length is dropped later.
  if (total > 0 && total < 0.99f) {
    Vector_Scale(sample.ambient, 1 / total, sample.ambient);
    Vector_Scale(sample.directed, 1 / total, sample.directed);
  }
  Vector_Scale(sample.ambient, r_ambientScale->value, sample.ambient);
  Vector_Scale(sample.directed, r_directedScale->value, sample.directed);
  return sample;
}

// The unit vector from the point towards the light and the light's
// strength there.
float LightPower(const dlight_t &light, const vec3_t point, vec3_t dir) {
  Vector_Subtract(light.origin, point, dir);
  float d = Vector_Normalize(dir);
  d = std::max(d, kLightMinimumDistance);
  // A light of radius 200 gives 16 * 40000 / 10000 = 64 at 100 units, and at most 2500 from 16
  // units inward.
  return kLightAtRadius * light.radius * light.radius / (d * d);
}

// The unit vector v expressed on the entity's axes.
void ToEntitySpace(vec3_t v, const refEntity_t &e, vec3_t out) {
  // Normalises the caller's vector in place, so it loses its length.
  Vector_Normalize(v);
  for (int i = 0; i < 3; i++) out[i] = Vector_Dot(v, e.axis[i]);
}

float Largest(const vec3_t v) { return std::max({v[0], v[1], v[2]}); }

// Whether the light, in the current entity's space, lies more than its
// radius beyond the bounds on some axis.
bool LightMissesBounds(const dlight_t &light, const vec3_t bounds[2]) {
  for (int j = 0; j < 3; j++) {
    float o = light.transformed[j];
    // Reads transformed, so R_TransformDynamicLights must have run for this entity first. With
    // radius 100 and an upper bound of 50, a light at 160 misses and one at 140 does not.
    if (o - bounds[1][j] > light.radius || bounds[0][j] - o > light.radius) return true;
  }
  return false;
}

// The kind is the first word of each surface record, which is what lets the pointer be cast to the
// full record. Other kinds are left untouched.
void StoreLightMask(surfaceKind_t *surface, uint32_t mask) {
  switch (*surface) {
    case SF_FACE:
      ((faceSurface_t *)surface)->dlightBits = mask;
      return;
    case SF_GRID:
      ((gridSurface_t *)surface)->dlightBits = mask;
      return;
    case SF_TRIANGLES:
      ((triangleSurface_t *)surface)->dlightBits = mask;
      return;
    default:
      return;
  }
}

}  // namespace

// Overwrites the single transformed position each light has, so it must run again whenever the
// frame of reference changes.
void R_TransformDynamicLights(int count, dlight_t *lights, const viewOrientation_t *orientation) {
  for (int n = 0; n < count; n++) {
    dlight_t &light = lights[n];
    vec3_t delta;
    Vector_Subtract(light.origin, orientation->origin, delta);
    for (int i = 0; i < 3; i++) light.transformed[i] = Vector_Dot(delta, orientation->axis[i]);
    if (!light.linear) continue;
    Vector_Subtract(light.origin2, orientation->origin, delta);
    for (int i = 0; i < 3; i++) light.transformed2[i] = Vector_Dot(delta, orientation->axis[i]);
  }
}

uint32_t R_MarkLightsOnBrushModel(const worldSubmodel_t *brushModel) {
  const sceneDef_t &scene = tr.refdef;
  R_TransformDynamicLights(scene.numDlights, scene.dlights, &tr.orientation);
  uint32_t mask = 0;
  for (int i = 0; i < scene.numDlights; i++)
    if (!LightMissesBounds(scene.dlights[i], brushModel->bounds)) mask |= 1u << (i & 31);
  tr.currentEntity->needDlights = mask != 0;
  // An empty mask is stored too, which clears bits left from an earlier marking.
  for (int i = 0; i < brushModel->numSurfaces; i++)
    StoreLightMask(brushModel->firstSurface[i].surface, mask);
  return mask;
}

// Needs a loaded grid, which it does not check. The direction is in world space until
// R_LightSceneEntity replaces it.
void R_SampleGridForEntity(sceneEntity_t *entity) {
  gridSample_t sample = SampleGrid(LightOrigin(entity->e));
  Vector_Copy(sample.ambient, entity->ambientLight);
  Vector_Copy(sample.directed, entity->directedLight);
  Vector_Normalize(sample.direction);
  Vector_Copy(sample.direction, entity->lightDir);
}

void R_LightSceneEntity(const sceneDef_t *scene, sceneEntity_t *entity) {
  if (entity->lightingCalculated) return;
  entity->lightingCalculated = 1;
  const refEntity_t &e = entity->e;
  const float *origin = LightOrigin(e);
  if ((scene->sceneFlags & RDF_NOWORLDMODEL) || !HasLightGrid()) {
    for (int c = 0; c < 3; c++)
      entity->ambientLight[c] = entity->directedLight[c] = 150 * tr.identityLight;
    Vector_Copy(tr.sunDirection, entity->lightDir);
  } else {
    R_SampleGridForEntity(entity);
  }
  for (int c = 0; c < 3; c++) entity->ambientLight[c] += 32 * tr.identityLight;

  vec3_t lightVector, shadowVector;
  // The direction is given the strength of the directed colour as its length, so that grid and
  // dynamic lights pull on it in proportion. A colour of (30, 40, 0) gives length 50.
  Vector_Scale(entity->lightDir, sqrtf(Vector_Dot(entity->directedLight, entity->directedLight)),
               lightVector);
  Vector_Copy(lightVector, shadowVector);
  bool perPixelModels = r_dlightMode->integer == 2;
  bool stencilShadows = cg_shadows->integer == 2;
  for (int i = 0; i < scene->numDlights; i++) {
    const dlight_t &light = scene->dlights[i];
    vec3_t dir;
    float power = LightPower(light, origin, dir);
    // In this mode dynamic lights are drawn by a pass of their own, so adding them here would
    // count them twice. They only bend the shadow direction.
    if (perPixelModels) {
      if (stencilShadows && !light.linear) Vector_MA(shadowVector, power, dir, shadowVector);
      continue;
    }
    Vector_MA(entity->directedLight, power, light.color, entity->directedLight);
    Vector_MA(lightVector, power, dir, lightVector);
  }

  for (int c = 0; c < 3; c++)
    entity->ambientLight[c] = std::min(entity->ambientLight[c], (float)tr.identityLightByte);
  if (r_debuglight->integer && (e.renderFlags & REF_VIEW_ONLY))
    ri.RendererPrint(PRINT_ALL, "amb:%i  dir:%i\n", Float_TruncToInt(Largest(entity->ambientLight)),
                     Float_TruncToInt(Largest(entity->directedLight)));
  // Negative values are raised to 0 because a cast to byte would wrap them to bright ones; the
  // upper end was limited above.
  for (int c = 0; c < 3; c++)
    entity->ambientLightInt[c] = (byte)Float_TruncToInt(std::max(entity->ambientLight[c], 0.0f));
  entity->ambientLightInt[3] = 255;
  // Comes after the loop so that the dynamic lights count, and replaces the world-space direction
  // stored earlier.
  ToEntitySpace(lightVector, e, entity->lightDir);
  if (stencilShadows && perPixelModels) ToEntitySpace(shadowVector, e, entity->shadowLightDir);
}

// Returns 0 without a grid and leaves the three outputs as they were.
int R_SampleLightGrid(const vec3_t point, vec3_t ambient, vec3_t directed, vec3_t direction) {
  if (!HasLightGrid()) return 0;
  gridSample_t sample = SampleGrid(point);
  Vector_Copy(sample.ambient, ambient);
  Vector_Copy(sample.directed, directed);
  Vector_Normalize(sample.direction);
  Vector_Copy(sample.direction, direction);
  return 1;
}
