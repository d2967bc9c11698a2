// IQM entities in a view: frame check, box culling, fog, shader choice and
// shadow copies into draw surfaces; the back end's skinning of one mesh
// into the batch, one blended matrix per distinct blend.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

namespace {

constexpr float kNoBoundsHalfSize = 8;  // the fog box of a model without bounds

// The box of both frames, culled and counted; false when it is outside.
bool CullIqm(const iqmModel_t *model, const refEntity_t &e) {
  if (!model->bounds) {
    tr.pc.c_box_cull_md3_clip++;
    return true;
  }
  const float *now = model->bounds + 6 * e.frame, *old = model->bounds + 6 * e.previousFrame;
  vec3_t box[2];
  for (int j = 0; j < 3; j++) {
    box[0][j] = std::min(now[j], old[j]);
    box[1][j] = std::max(now[3 + j], old[3 + j]);
  }
  return R_CullModelBoxCounted(box);
}

const shaderRecord_t *MeshShader(const refEntity_t &e, const iqmMesh_t &mesh) {
  if (e.customShader) return R_GetShaderByHandle(e.customShader);
  if (e.customSkin > 0 && e.customSkin < tr.numSkins) {
    const skin_t *skin = R_GetSkinByHandle(e.customSkin);
    for (int i = 0; i < skin->numSurfaces; i++)
      if (!strcmp(skin->surfaces[i].name, mesh.name)) return skin->surfaces[i].shader;
    return tr.defaultShader;
  }
  return mesh.shader;
}

// ---- Skinning ----

using matrix_t = float[12];

const matrix_t kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// Room for every blend of a mesh and every joint's pose, kept out of the
// stack and never allocated per frame.
matrix_t poseMatrices[IQM_MAX_JOINTS];
matrix_t blendMatrices[SHADER_MAX_VERTEXES];
float normalMatrices[SHADER_MAX_VERTEXES][9];

void BlendWeights(const iqmModel_t *model, int blend, float w[4]) {
  if (model->blendWeightsFloat) {
    memcpy(w, model->blendWeightsFloat + 4 * blend, 4 * sizeof(float));
    return;
  }
  for (int k = 0; k < 4; k++) w[k] = model->blendWeightsByte[4 * blend + k] / 255.0f;
}

// The weighted sum of the blend's pose matrices, stopping at the first
// weight that is not positive; the identity when the first is not.
void BlendMatrix(const iqmModel_t *model, int blend, float *m) {
  float w[4];
  BlendWeights(model, blend, w);
  const byte *joints = model->blendIndexes + 4 * blend;
  if (w[0] <= 0) {
    memcpy(m, kIdentity, sizeof(kIdentity));
    return;
  }
  const float *p = poseMatrices[joints[0]];
  for (int i = 0; i < 12; i++) m[i] = w[0] * p[i];
  for (int k = 1; k < 4 && w[k] > 0; k++) {
    p = poseMatrices[joints[k]];
    for (int i = 0; i < 12; i++) m[i] += w[k] * p[i];
  }
}

// The cofactors of the 3 x 3 part: they carry normals even through a
// matrix that scales unevenly.
void CofactorMatrix(const float *m, float *n) {
  const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
              i = m[10];
  n[0] = e * i - f * h;
  n[1] = f * g - d * i;
  n[2] = d * h - e * g;
  n[3] = c * h - b * i;
  n[4] = a * i - c * g;
  n[5] = b * g - a * h;
  n[6] = b * f - c * e;
  n[7] = c * d - a * f;
  n[8] = a * e - b * d;
}

void BindPoseVertexes(const iqmModel_t *model, const iqmMesh_t &mesh, int base) {
  for (int i = 0; i < mesh.numVertexes; i++) {
    const int v = mesh.firstVertex + i;
    memcpy(tess.xyz[base + i], model->positions + 3 * v, 3 * sizeof(float));
    memcpy(tess.normal[base + i], model->normals + 3 * v, 3 * sizeof(float));
  }
}

void SkinnedVertexes(const iqmModel_t *model, const iqmMesh_t &mesh, int base) {
  const refEntity_t &e = backEnd.currentEntity->e;
  const int frames = model->numFrames;
  const int frame = frames ? e.frame % frames : 0, oldFrame = frames ? e.previousFrame % frames : 0;
  R_IqmPoseMatrices(model, frame, oldFrame, poseMatrices[0], e.backLerp);
  for (int b = 0; b < mesh.numBlends; b++) {
    BlendMatrix(model, mesh.firstBlend + b, blendMatrices[b]);
    CofactorMatrix(blendMatrices[b], normalMatrices[b]);
  }
  for (int i = 0; i < mesh.numVertexes; i++) {
    const int v = mesh.firstVertex + i;
    const int b = model->blendNumbers[v] - mesh.firstBlend;
    const float *m = blendMatrices[b], *n = normalMatrices[b];
    const float *p = model->positions + 3 * v, *q = model->normals + 3 * v;
    float *xyz = tess.xyz[base + i], *normal = tess.normal[base + i];
    for (int r = 0; r < 3; r++) {
      xyz[r] = m[4 * r] * p[0] + m[4 * r + 1] * p[1] + m[4 * r + 2] * p[2] + m[4 * r + 3];
      normal[r] = n[3 * r] * q[0] + n[3 * r + 1] * q[1] + n[3 * r + 2] * q[2];
    }
  }
}

}  // namespace

int R_IqmFogNumber(const iqmModel_t *model, const sceneEntity_t *ent) {
  vec3_t box[2];
  if (model->bounds) {
    memcpy(box, model->bounds + 6 * ent->e.frame, sizeof(box));
  } else {
    for (int j = 0; j < 3; j++) box[0][j] = -kNoBoundsHalfSize, box[1][j] = kNoBoundsHalfSize;
  }
  vec3_t centre, diagonal;
  for (int j = 0; j < 3; j++) {
    centre[j] = (box[0][j] + box[1][j]) / 2 + ent->e.origin[j];
    diagonal[j] = box[1][j] - box[0][j];
  }
  return R_SphereFogIndex(centre, std::sqrt(Vector_Dot(diagonal, diagonal)) / 2);
}

void R_AddIQMSurfaces(sceneEntity_t *ent) {
  modelRecord_t *record = tr.currentModel;
  auto *model = (iqmModel_t *)record->modelData;
  if (!model) return;
  R_CheckModelFrames(ent->e, model->numFrames, "R_AddIQMSurfaces", record->name);
  if (!CullIqm(model, ent->e)) return;
  const bool personal = R_IsPersonalModel(ent);
  R_LightModelEntity(ent, personal);
  const int fog = R_IqmFogNumber(model, ent);
  for (int i = 0; i < model->numSurfaces; i++) {
    iqmMesh_t &mesh = model->surfaces[i];
    const shaderRecord_t *shader = MeshShader(ent->e, mesh);
    auto *surface = (surfaceKind_t *)&mesh;
    R_AddModelShadowSurfaces(ent, surface, shader, fog, personal);
    if (!personal) R_AddDrawSurface(surface, shader, fog, 0);
  }
}

void RB_TessIqm(surfaceKind_t *surface) {
  const auto &mesh = *(const iqmMesh_t *)surface;
  const iqmModel_t *model = mesh.model;
  RB_EndVboRun();
  RB_CheckOverflow(mesh.numVertexes, 3 * mesh.numTriangles);
  const int base = tess.numVertexes;
  // Poses without frames have no records: such a model keeps its bind pose.
  if (model->poses && model->blendNumbers)
    SkinnedVertexes(model, mesh, base);
  else
    BindPoseVertexes(model, mesh, base);
  memcpy(tess.texCoords[base], model->texcoords + 2 * mesh.firstVertex,
         (size_t)mesh.numVertexes * 2 * sizeof(float));
  if (model->colors)
    memcpy(tess.vertexColors[base], model->colors + 4 * mesh.firstVertex,
           (size_t)mesh.numVertexes * 4);
  else
    memset(tess.vertexColors[base], 0, (size_t)mesh.numVertexes * 4);
  const int32_t *triangles = model->triangles + 3 * mesh.firstTriangle;
  const int shift = base - mesh.firstVertex;
  uint32_t *out = tess.indexes + tess.numIndexes;
  for (int i = 0; i < 3 * mesh.numTriangles; i++) out[i] = (uint32_t)(triangles[i] + shift);
  tess.numIndexes += 3 * mesh.numTriangles;
  tess.numVertexes += mesh.numVertexes;
}
