// MD3 and MDR entities: frame check, level of detail, culling, fog and
// shader choice into draw surfaces; the back end's MDR skinning.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/tr_local.h"
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"

namespace {

// Turns an animated model entity into sorted draw surfaces, and skins bone-animated ones when they
// are drawn. The two add functions follow one path: the frame numbers are made valid, a detail
// level is picked, the model is culled, then lit and given a fog, and its surfaces are walked with
// a shader chosen for each. The frame check has to come first because the later steps index frame
// records with those numbers. They all rely on tr.currentModel, and the light test on
// tr.orientation, being set for the entity beforehand. The skinning function runs later, from
// backEnd.currentEntity, and writes into the shared tess batch.
constexpr float kMaxLodScale = 20;

// The two pointers refer into the model's own frame record, so a value of this type must not
// outlive the model data. It gives MD3 and MDR frames one shape for culling, fog and level choice.
struct frameBounds_t {
  const vec3_t *bounds;  // mins and maxs
  const float *localOrigin;
  float radius;
};

frameBounds_t Md3FrameBounds(const md3Header_t *md3, int frame) {
  const auto *f = (const md3Frame_t *)((const byte *)md3 + md3->ofsFrames) + frame;
  return {f->bounds, f->localOrigin, f->radius};
}

frameBounds_t MdrFrameBounds(const mdrHeader_t *mdr, int frame) {
  // An MDR frame ends in as many bones as the model has, so its size is known at run time and the
  // offset is counted in bytes, not by indexing an array of frames.
  const auto *f = (const mdrFrame_t *)((const byte *)mdr + mdr->ofsFrames +
                                       MDR_FrameSize(mdr->numBones) * frame);
  return {f->bounds, f->localOrigin, f->radius};
}

// An MD3 entity is measured on its level 0, which must be present, since the level is not yet
// chosen when this is asked. The frame must already be in range.
frameBounds_t EntityFrameBounds(const sceneEntity_t *ent, int frame) {
  const modelRecord_t *model = tr.currentModel;
  if (model->kind == MOD_MDR) return MdrFrameBounds((const mdrHeader_t *)model->modelData, frame);
  return Md3FrameBounds((const md3Header_t *)model->levels[0], frame);
}

// The sphere result counted; crossing asks for the box test.
cullResult_t CountSphere(cullResult_t result) {
  if (result == CULL_INSIDE) tr.pc.c_sphere_cull_md3_in++;
  if (result == CULL_OUTSIDE) tr.pc.c_sphere_cull_md3_out++;
  if (result == CULL_CROSSING) tr.pc.c_sphere_cull_md3_clip++;
  return result;
}

// Whether the model of the two frames is seen; the union bounds into out.
bool CullModel(const sceneEntity_t *ent, const frameBounds_t &now, const frameBounds_t &old,
               vec3_t out[2]) {
  // Drawn positions are a linear blend of the two frames, so they stay within the union of both
  // boxes. The union is filled before the sphere test can return, because the caller also passes
  // it to GatherLights.
  for (int j = 0; j < 3; j++) {
    out[0][j] = std::min(now.bounds[0][j], old.bounds[0][j]);
    out[1][j] = std::max(now.bounds[1][j], old.bounds[1][j]);
  }
  // The stored radius is that of the unscaled model, so an entity with scaled axes goes straight
  // to the box test.
  if (!ent->e.scaledAxes) {
    cullResult_t a = R_CullEntitySphere(now.localOrigin, now.radius);
    cullResult_t b =
        ent->e.frame == ent->e.previousFrame ? a : R_CullEntitySphere(old.localOrigin, old.radius);
    // A sphere verdict counts when both frames agree. One inside and one outside says nothing
    // certain about the blend between them, so that case, like two crossing spheres, falls through
    // to the box.
    if (a == b) {
      CountSphere(a);
      if (a == CULL_INSIDE) return true;
      if (a == CULL_OUTSIDE) return false;
    }
  }
  return R_CullModelBoxCounted(out);
}

int FogIndexOf(const sceneEntity_t *ent, const frameBounds_t &frame) {
  vec3_t centre;
  Vector_Add(ent->e.origin, frame.localOrigin, centre);
  return R_SphereFogIndex(centre, frame.radius);
}

// The skin entry named exactly like the surface, or NULL.
const skinSurface_t *SkinEntry(const skin_t *skin, const char *surfaceName) {
  for (int i = 0; i < skin->numSurfaces; i++)
    if (!strcmp(skin->surfaces[i].name, surfaceName)) return &skin->surfaces[i];
  return nullptr;
}

bool CustomSkinInRange(const refEntity_t &e) {
  // Handle 0 is excluded as well as those past the end, so such an entity falls back to the
  // surface's own shaders.
  return e.customSkin > 0 && e.customSkin < tr.numSkins;
}

// The choice goes from the entity's custom shader to its custom skin to the surface's own list.
// Once a skin applies, a surface it does not name gets the default shader and the surface's own
// list is not tried.
const shaderRecord_t *Md3SurfaceShader(const refEntity_t &e, const md3Surface_t *surface) {
  if (e.customShader) return R_GetShaderByHandle(e.customShader);
  if (CustomSkinInRange(e)) {
    const skin_t *skin = R_GetSkinByHandle(e.customSkin);
    const skinSurface_t *entry = SkinEntry(skin, surface->name);
    if (!entry || entry->shader == tr.defaultShader) {
      ri.RendererPrint(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n",
                       surface->name, skin->name);
      return tr.defaultShader;
    }
    // This flag marks a shader that stands in for one that was not found. It is reported but still
    // returned.
    if (entry->shader->defaultShader)
      ri.RendererPrint(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n",
                       entry->shader->name, skin->name);
    return entry->shader;
  }
  if (surface->numShaders <= 0) return tr.defaultShader;
  // A negative skin number takes the first shader rather than reading
  // before the records.
  int which = e.skinNumber < 0 ? 0 : e.skinNumber % surface->numShaders;
  // The skin number wraps around the list: 5 with 3 shaders gives record 2.
  const auto *shaders = (const md3Shader_t *)((const byte *)surface + surface->ofsShaders);
  return R_GetShaderByHandle(shaders[which].shaderIndex);
}

// Whether the light's sphere (or the capsule of a linear light), in the
// entity's space, reaches the box.
bool LightReachesBounds(const dlight_t *light, const vec3_t bounds[2]) {
  // The light is tested as a box around its sphere, axis by axis, so one near a corner may pass
  // without truly touching. A light at 10 with radius 5 misses a box ending at 4, since 10 - 5 = 5
  // is beyond it. A linear light spans both its end points.
  for (int j = 0; j < 3; j++) {
    float lo = light->transformed[j], hi = light->transformed[j];
    if (light->linear) {
      lo = std::min(lo, light->transformed2[j]);
      hi = std::max(hi, light->transformed2[j]);
    }
    if (lo - light->radius > bounds[1][j] || hi + light->radius < bounds[0][j]) return false;
  }
  return true;
}

// The view's lights that reach the model, moved into its space.
int GatherLights(const vec3_t bounds[2], dlight_t **out) {
  // The cap keeps the result within the caller's array of MAX_DLIGHTS pointers.
  int count = std::min<int>((int)tr.viewParms.lightCount, MAX_DLIGHTS);
  if (count <= 0 || !tr.viewParms.lights) return 0;
  // Must run before the bounds test, which reads the transformed positions. They are relative to
  // the current entity, so they have to be computed again for the next one.
  R_TransformDynamicLights(count, tr.viewParms.lights, &tr.orientation);
  int n = 0;
  for (int i = 0; i < count; i++)
    if (LightReachesBounds(&tr.viewParms.lights[i], bounds)) out[n++] = &tr.viewParms.lights[i];
  return n;
}

}  // namespace

// Wraps or validates the entity's two frames against the frame count.
void R_CheckModelFrames(refEntity_t &e, int numFrames, const char *producer,
                        const char *modelName) {
  // With 10 frames, 23 wraps to 3. The remainder of a negative number stays zero or negative, so
  // -1 is still -1 here and is caught by the range test below.
  if ((e.renderFlags & REF_WRAP_FRAMES) && numFrames > 0) {
    e.frame %= numFrames;
    e.previousFrame %= numFrames;
  }
  if (e.frame < 0 || e.frame >= numFrames || e.previousFrame < 0 || e.previousFrame >= numFrames) {
    ri.RendererPrint(PRINT_DEVELOPER, "%s: no such frame %d to %d for '%s'\n", producer,
                     e.previousFrame, e.frame, modelName);
    // Both frames are reset even if one was valid, so the model holds still at frame 0 instead of
    // blending from an unrelated pose.
    e.frame = e.previousFrame = 0;
  }
}

bool R_CullModelBoxCounted(const vec3_t bounds[2]) {
  switch (R_CullEntityBox(bounds)) {
    case CULL_INSIDE:
      tr.pc.c_box_cull_md3_in++;
      return true;
    // A box that is partly in view still has to be drawn, so crossing differs from inside just in
    // its counter.
    case CULL_CROSSING:
      tr.pc.c_box_cull_md3_clip++;
      return true;
    default:
      tr.pc.c_box_cull_md3_out++;
      return false;
  }
}

void R_LightModelEntity(sceneEntity_t *ent, bool personal) {
  // A personal model is not drawn itself in this view but may still cast a shadow, so it is lit
  // when cg_shadows is above 1, the range holding the two modes tested in
  // R_AddModelShadowSurfaces.
  if (!personal || cg_shadows->integer > 1) R_LightSceneEntity(&tr.refdef, ent);
}

bool R_IsPersonalModel(const sceneEntity_t *ent) {
  // Inside a portal or mirror view the portal kind is set, so the same entity is then drawn
  // normally.
  return (ent->e.renderFlags & REF_MIRROR_ONLY) && tr.viewParms.portalKind == PORTAL_NONE;
}

int R_SphereFogIndex(const vec3_t centre, float radius) {
  // Index 0 means no fog, so real fogs start at 1 and a count below 2 leaves none to test.
  if ((tr.refdef.sceneFlags & RDF_NOWORLDMODEL) || !tr.world || worldData.numFogs < 2) return 0;
  for (int k = 1; k < worldData.numFogs; k++) {
    const worldFog_t &fog = worldData.fogs[k];
    bool overlaps = true;
    // The comparisons are strict, so touching is not overlap: for a fog starting at 0, a sphere at
    // -8 with radius 10 overlaps, but with radius 8 it does not. The first overlapping fog wins.
    for (int j = 0; j < 3 && overlaps; j++)
      overlaps = centre[j] - radius < fog.bounds[1][j] && centre[j] + radius > fog.bounds[0][j];
    if (overlaps) return k;
  }
  return 0;
}

// Stencil and projected shadows, only for a model outside every fog.
void R_AddModelShadowSurfaces(const sceneEntity_t *ent, surfaceKind_t *surface,
                              const shaderRecord_t *shader, int fog, bool personal) {
  if (fog || shader->sort != (float)SORT_OPAQUE) return;
  int flags = ent->e.renderFlags;
  if (cg_shadows->integer == 2 && !personal && !(flags & (REF_NO_SHADOW | REF_DEPTH_HACK)))
    R_AddDrawSurface(surface, tr.shadowShader, 0, 0);
  // Unlike the stencil case above, a personal model is allowed here, so the player's own projected
  // shadow shows.
  if (cg_shadows->integer == 3 && (flags & REF_SHADOW_PLANE))
    R_AddDrawSurface(surface, tr.projectionShadowShader, 0, 0);
}

int R_ChooseModelLevel(const sceneEntity_t *ent) {
  int n = tr.currentModel->levelCount;
  int level = 0;
  if (n >= 2) {
    frameBounds_t frame = EntityFrameBounds(ent, ent->e.frame);
    vec3_t extent;
    // Taking the larger absolute value on each axis gives a sphere around the model's origin that
    // contains the whole box, even when the box is off centre.
    for (int j = 0; j < 3; j++)
      extent[j] = std::max(std::fabs(frame.bounds[0][j]), std::fabs(frame.bounds[1][j]));
    float radius = std::sqrt(Vector_Dot(extent, extent));
    vec3_t delta;
    Vector_Subtract(ent->e.origin, tr.viewParms.orientation.origin, delta);
    float dist = Vector_Dot(delta, tr.viewParms.orientation.axis[0]);
    float projected = 0;
    // An origin level with or behind the eye leaves projected at 0, which gives f = 0 and so the
    // most detailed level.
    if (dist > 0) {
      const float *p = tr.viewParms.projection;
      float r = std::fabs(radius);
      // Projects a point one radius above the view axis at this distance; the quotient is its
      // normalized screen height, capped at 1 below.
      projected = (r * p[5] - dist * p[9] + p[13]) / (r * p[7] - dist * p[11] + p[15]);
      projected = std::min(projected, 1.0f);
    }
    float f = 0;
    // The larger the model appears, the lower the level. With 3 levels and r_lodscale 5, a height
    // of 0.1 gives f = 0.5 and level 1, 0.02 gives 0.9 and level 2, and 0.5 gives -1.5, clamped to
    // 0.
    if (projected != 0) f = 1 - std::min(r_lodscale->value, kMaxLodScale) * projected;
    level = (int)(f * n);
    level = std::clamp(level, 0, n - 1);
  }
  level += r_lodbias->integer;
  // The bias can push the level out of range again, hence the second clamp. With no levels the
  // result is 0.
  return std::clamp(level, 0, std::max(n - 1, 0));
}

int R_MD3FogIndex(const md3Header_t *md3, const sceneEntity_t *ent) {
  return FogIndexOf(ent, Md3FrameBounds(md3, ent->e.frame));
}

int R_MDRFogIndex(const mdrHeader_t *mdr, const sceneEntity_t *ent) {
  return FogIndexOf(ent, MdrFrameBounds(mdr, ent->e.frame));
}

void R_AddMD3Surfaces(sceneEntity_t *ent) {
  modelRecord_t *model = tr.currentModel;
  if (model->levelCount < 1 || !model->levels[0]) return;
  // The frames are checked against level 0 but read from the chosen level, so the levels must
  // agree in their frame count.
  R_CheckModelFrames(ent->e, ((const md3Header_t *)model->levels[0])->numFrames, "R_AddMD3Surfaces",
                     model->name);
  int level = R_ChooseModelLevel(ent);
  const auto *md3 = (const md3Header_t *)model->levels[level];
  vec3_t bounds[2];
  if (!CullModel(ent, Md3FrameBounds(md3, ent->e.frame), Md3FrameBounds(md3, ent->e.previousFrame),
                 bounds))
    return;

  bool personal = R_IsPersonalModel(ent);
  R_LightModelEntity(ent, personal);
  dlight_t *lights[MAX_DLIGHTS];
  int numLights = r_dlightMode->integer >= 2 && !personal ? GatherLights(bounds, lights) : 0;
  int fog = R_MD3FogIndex(md3, ent);

  auto *surface = (md3Surface_t *)((byte *)md3 + md3->ofsSurfaces);
  for (int i = 0; i < md3->numSurfaces; i++) {
    const shaderRecord_t *shader = Md3SurfaceShader(ent->e, surface);
    // The back end gets just this pointer and dispatches on the kind stored at its start, so the
    // kind must stay the first field of the surface record.
    auto *kind = (surfaceKind_t *)surface;
    R_AddModelShadowSurfaces(ent, kind, shader, fog, personal);
    if (!personal) R_AddDrawSurface(kind, shader, fog, 0);
    if (numLights && shader->lightingStage >= 0) {
      dlight_t *saved = r_scene.currentLight;
      for (int k = 0; k < numLights; k++) {
        // R_AddLitSurface takes no light argument, so the light is handed over through
        // r_scene.currentLight and the former value is put back after the loop.
        r_scene.currentLight = lights[k];
        R_AddLitSurface(kind, shader, fog);
      }
      r_scene.currentLight = saved;
    }
    surface = (md3Surface_t *)((byte *)surface + surface->ofsEnd);
  }
}

namespace {

// Same order of choice as for MD3, but the surface holds a single shader index, so the skin number
// plays no part. An index of 0 counts as none.
const shaderRecord_t *MdrSurfaceShader(const refEntity_t &e, const mdrSurface_t *surface) {
  if (e.customShader) return R_GetShaderByHandle(e.customShader);
  if (CustomSkinInRange(e)) {
    const skinSurface_t *entry = SkinEntry(R_GetSkinByHandle(e.customSkin), surface->name);
    return entry ? entry->shader : tr.defaultShader;
  }
  if (surface->shaderIndex > 0) return R_GetShaderByHandle(surface->shaderIndex);
  return tr.defaultShader;
}

// The level record of that index, walking from the first.
mdrLOD_t *MdrLevel(mdrHeader_t *mdr, int level) {
  auto *lod = (mdrLOD_t *)((byte *)mdr + mdr->ofsLODs);
  // Level records vary in length, so they are reached by following the chain. The level must be
  // below numLODs.
  for (int i = 0; i < level; i++) lod = (mdrLOD_t *)((byte *)lod + lod->ofsEnd);
  return lod;
}

// The skinning buffer: the bone matrices lerped between two frames.
mdrBone_t skinningBones[MDR_MAX_BONES];

}  // namespace

void R_MDRAddAnimSurfaces(sceneEntity_t *ent) {
  modelRecord_t *model = tr.currentModel;
  auto *mdr = (mdrHeader_t *)model->modelData;
  if (!mdr) return;
  R_CheckModelFrames(ent->e, mdr->numFrames, "R_MDRAddAnimSurfaces", model->name);
  vec3_t bounds[2];
  if (!CullModel(ent, MdrFrameBounds(mdr, ent->e.frame), MdrFrameBounds(mdr, ent->e.previousFrame),
                 bounds))
    return;
  if (mdr->numLODs <= 0) return;
  // The level was chosen from the model record's levelCount, so it is limited again to the levels
  // this file data holds.
  int level = std::min(R_ChooseModelLevel(ent), mdr->numLODs - 1);
  mdrLOD_t *lod = MdrLevel(mdr, level);

  bool personal = R_IsPersonalModel(ent);
  R_LightModelEntity(ent, personal);
  int fog = R_MDRFogIndex(mdr, ent);
  auto *surface = (mdrSurface_t *)((byte *)lod + lod->ofsSurfaces);
  for (int i = 0; i < lod->numSurfaces; i++) {
    const shaderRecord_t *shader = MdrSurfaceShader(ent->e, surface);
    auto *kind = (surfaceKind_t *)surface;
    R_AddModelShadowSurfaces(ent, kind, shader, fog, personal);
    if (!personal) R_AddDrawSurface(kind, shader, fog, 0);
    surface = (mdrSurface_t *)((byte *)surface + surface->ofsEnd);
  }
}

void RB_TessellateMDRSurface(surfaceKind_t *kind) {
  auto *surface = (mdrSurface_t *)kind;
  RB_EndVboRun();
  tess.lastSurfaceKind = SF_MDR;
  const refEntity_t &e = backEnd.currentEntity->e;
  // Equal frames need no blend whatever backLerp says, and the frame's own matrices are then used
  // directly.
  float back = e.frame == e.previousFrame ? 0 : e.backLerp, front = 1 - back;
  const auto *mdr = (const mdrHeader_t *)((const byte *)surface + surface->ofsHeader);
  int64_t frameSize = MDR_FrameSize(mdr->numBones);
  const auto *now = (const mdrFrame_t *)((const byte *)mdr + mdr->ofsFrames + frameSize * e.frame);
  const auto *old =
      (const mdrFrame_t *)((const byte *)mdr + mdr->ofsFrames + frameSize * e.previousFrame);

  RB_CheckOverflow(surface->numVerts, 3 * surface->numTriangles);
  // Read after the overflow check, so that it matches the batch once room has been made. Triangle
  // indexes count from the surface's first vertex: with base 100, index 2 becomes 102.
  int base = tess.numVertexes;
  const int32_t *triangles = (const int32_t *)((const byte *)surface + surface->ofsTriangles);
  for (int i = 0; i < 3 * surface->numTriangles; i++)
    tess.indexes[tess.numIndexes++] = (uint32_t)(base + triangles[i]);

  const mdrBone_t *bones = now->bones;
  // A backLerp of 0.25 takes a quarter of the old matrix and three quarters of the new one.
  if (back != 0) {
    for (int b = 0; b < mdr->numBones; b++)
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
          skinningBones[b].matrix[r][c] =
              old->bones[b].matrix[r][c] * back + now->bones[b].matrix[r][c] * front;
    bones = skinningBones;
  }

  const byte *v = (const byte *)surface + surface->ofsVerts;
  for (int i = 0; i < surface->numVerts; i++) {
    const auto *vertex = (const mdrVertex_t *)v;
    float *xyz = tess.xyz[base + i], *normal = tess.normal[base + i];
    for (int r = 0; r < 3; r++) xyz[r] = normal[r] = 0;
    for (int w = 0; w < vertex->numWeights; w++) {
      const mdrWeight_t &weight = vertex->weights[w];
      const float(*m)[4] = bones[weight.boneIndex].matrix;
      for (int r = 0; r < 3; r++) {
        // The offset is the vertex as seen from that bone, so each weight carries its own. The
        // position is the weighted sum of the transformed offsets, while the normal below leaves
        // out the translation column.
        xyz[r] += weight.boneWeight * (m[r][0] * weight.offset[0] + m[r][1] * weight.offset[1] +
                                       m[r][2] * weight.offset[2] + m[r][3]);
        if (tess.needsNormal)
          normal[r] +=
              weight.boneWeight * (m[r][0] * vertex->normal[0] + m[r][1] * vertex->normal[1] +
                                   m[r][2] * vertex->normal[2]);
      }
    }
    tess.texCoords[base + i][0] = vertex->texCoords[0];
    tess.texCoords[base + i][1] = vertex->texCoords[1];
    // Vertices vary in length with their weight count, so the step is computed from the vertex
    // just read.
    v += MDR_VERTEX_HEAD + (int64_t)vertex->numWeights * sizeof(mdrWeight_t);
  }
  tess.numVertexes += surface->numVerts;
}
