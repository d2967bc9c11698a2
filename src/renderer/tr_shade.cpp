// The batch buffer's start and end, the generic stage iterator with its
// fixed-function dynamic-light and fog passes, the binding of a bundle's
// current image and the debug overlays.
#include "renderer/tr_shade.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/mathlib.h"
#include "renderer/tr_world.h"

// Draws one batch of triangles held in the shared tess. RB_StartSurface resets the batch and picks
// its shader, callers then fill in vertices and indexes, and RB_EndSurface checks the sizes, runs
// the shader's iterator, draws the debug overlays and empties the batch. The generic iterator
// deforms the vertices first, then hands GL the positions once and reuses them for the shader's
// stages, the dynamic lights and the fog, in that order. Each pass only swaps colours,
// coordinates, textures and blend state.
lightPassArrays_t rb_lightArrays;

cvar_t *r_lightmap, *r_showtris, *r_shownormals, *r_debugSort, *r_offsetfactor, *r_offsetunits,
    *r_dlightBacks;

namespace {

// Tested against the shader's surfaceFlags; either bit keeps the fixed-function lights off the
// batch.
constexpr int SURF_SKY = 0x4;
constexpr int SURF_NODLIGHT = 0x20000;

// Guards the calls that switch off unit 1's arrays, so that a one-unit driver is not asked for a
// unit it lacks.
bool HasSecondUnit() { return glConfig.numTextureUnits > 1; }

void DisableSecondUnitArrays() {
  if (HasSecondUnit()) GL_SetClientArrays(1, 0);
}

// GL stores only the address and reads the colours when drawing, so the array must stay unchanged
// until the draw call.
void HandColors(const byte (*colors)[4]) { qgl.glColorPointer(4, GL_UNSIGNED_BYTE, 0, colors); }

// A unit whose generator never set coordinates reads the zero set rather
// than a null pointer.
void HandTexCoords(int unit) {
  const float(*coords)[2] = tess.texCoordPointers[unit];
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, coords ? coords : tess.texCoords00);
}

// The stride of 16 bytes steps over four floats per position, of which GL reads three.
void HandPositions() { qgl.glVertexPointer(3, GL_FLOAT, 16, tess.xyz); }

// Between lock and unlock the driver may reuse transformed vertices, so positions must not change
// until UnlockArrays. Both calls do nothing where the extension is absent.
void LockArrays() {
  if (qglext.glLockArraysEXT) qglext.glLockArraysEXT(0, tess.numVertexes);
}

void UnlockArrays() {
  if (qglext.glUnlockArraysEXT) qglext.glUnlockArraysEXT();
}

void DrawBatch() { RB_DrawIndexedTriangles(tess.numIndexes, tess.indexes); }

// Colours and unit 0's coordinates of a stage, computed and handed to GL.
void ComputeUnitZero(const shaderStage_t *stage) {
  GL_SetClientArrays(0, CLS_COLOR_ARRAY | CLS_TEXCOORD_ARRAY);
  RB_ComputeStageTexCoords(0, &stage->bundle[0]);
  RB_ComputeStageColors(stage);
  HandColors(tess.stageColors);
  HandTexCoords(0);
}

void ComputeUnitOne(const shaderStage_t *stage) {
  GL_SetClientArrays(1, CLS_TEXCOORD_ARRAY);
  RB_ComputeStageTexCoords(1, &stage->bundle[1]);
  HandTexCoords(1);
}

// Colours and coordinates computed once for a shader of at most one pass.
void ComputeOnce() {
  const shaderStage_t *stage = tess.xstages[0];
  // With no stage there is nothing to compute, and DrawStages later stops at the same null entry.
  if (!stage) {
    GL_SetClientArrays(0, CLS_COLOR_ARRAY | CLS_TEXCOORD_ARRAY);
    DisableSecondUnitArrays();
    return;
  }
  ComputeUnitZero(stage);
  // DrawMergedStage does not compute coordinates itself in the single-pass case, so unit 1's must
  // be set here.
  if (tess.shader->multitextureEnv)
    ComputeUnitOne(stage);
  else
    DisableSecondUnitArrays();
}

void DrawMergedStage(const shaderStage_t *stage, bool perStage) {
  GL_State(stage->stateBits);
  if (perStage) {
    ComputeUnitZero(stage);
    ComputeUnitOne(stage);
  }
  GL_SelectTexture(0);
  RB_BindBundleImage(&stage->bundle[0]);
  GL_SelectTexture(1);
  qgl.glEnable(GL_TEXTURE_2D);
  RB_BindBundleImage(&stage->bundle[1]);
  // With r_lightmap set, unit 1's texture replaces the result of unit 0 instead of being combined
  // with it.
  GL_TexEnv(r_lightmap->integer ? GL_REPLACE : stage->mtEnv);
  DrawBatch();
  // Unit 1 is switched off and unit 0 selected again, or a following single stage would still be
  // textured by both.
  qgl.glDisable(GL_TEXTURE_2D);
  GL_SelectTexture(0);
}

void DrawSingleStage(const shaderStage_t *stage, bool perStage) {
  if (perStage) {
    // An earlier merged stage may have left unit 1's coordinate array on.
    DisableSecondUnitArrays();
    ComputeUnitZero(stage);
  }
  GL_SelectTexture(0);
  RB_BindBundleImage(&stage->bundle[0]);
  GL_State(stage->stateBits);
  DrawBatch();
  // The same triangles go out a second time with depth writes on and the depth-fill programs
  // bound. The programs are released afterwards so that the next stage is fixed-function again.
  if (stage->depthFragment) {
    GL_State(stage->stateBits | GLS_DEPTHMASK_TRUE);
    ARB_BindDepthFillPrograms();
    DrawBatch();
    ARB_DisablePrograms();
  }
}

bool HasLightmapBundle(const shaderStage_t *stage) {
  return stage->bundle[0].isLightmap || stage->bundle[1].isLightmap;
}

void DrawStages(bool perStage) {
  for (int i = 0; i < MAX_SHADER_STAGES; i++) {
    const shaderStage_t *stage = tess.xstages[i];
    if (!stage) break;
    if (stage->mtEnv)
      DrawMergedStage(stage, perStage);
    else
      DrawSingleStage(stage, perStage);
    // Stops once a lightmap has been shown, so that later stages do not cover it.
    if (r_lightmap->integer && HasLightmapBundle(stage)) break;
  }
}

}  // namespace

// Light and vertices must be in the same space and the radius must not be zero. The image spans
// half a radius to each side of the light: with radius 100, a vertex 50 units away along x lands
// at 0.5 + 0.5 = 1, exactly on the edge.
void RB_ProjectDynamicLight(const dlight_t &light) {
  float radius = light.radius, scale = 1.0f / radius;
  for (int i = 0; i < tess.numVertexes; i++) {
    vec3_t d;
    Vector_Subtract(light.transformed, tess.xyz[i], d);
    float *st = rb_lightArrays.texCoords[i];
    st[0] = 0.5f + d[0] * scale;
    st[1] = 0.5f + d[1] * scale;
    int clip = 0;
    float modulate = 0;
    // d points from the vertex to the light, so a negative dot product means the surface faces
    // away. All six bits are then set, which lets such a vertex match whichever side the other
    // corners are beyond, and its colour stays black.
    if (!r_dlightBacks->integer && Vector_Dot(d, tess.normal[i]) < 0) {
      clip = 63;
    } else {
      clip |= st[0] < 0 ? 1 : st[0] > 1 ? 2 : 0;
      clip |= st[1] < 0 ? 4 : st[1] > 1 ? 8 : 0;
      if (d[2] > radius) {
        clip |= 16;
      } else if (d[2] < -radius) {
        clip |= 32;
      } else {
        float depth = fabsf(d[2]);
        // Full strength up to half the radius, then a straight fall to zero at the radius: with
        // radius 100, depth 75 gives 2 * 25 / 100 = 0.5.
        modulate = depth < radius * 0.5f ? 1.0f : 2.0f * (radius - depth) * scale;
      }
    }
    rb_lightArrays.clipBits[i] = (byte)clip;
    float *c = rb_lightArrays.colors[i];
    Vector_Scale(light.color, modulate, c);
    c[3] = 1;
  }
}

namespace {

// The triangles of which some part may lie inside the light's reach.
int KeepLitTriangles() {
  int kept = 0;
  for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
    const uint32_t *t = tess.indexes + i;
    // A triangle is dropped only if all three corners are beyond the same side. Bits 1, 5 and 9
    // share bit 1 and are dropped; 1, 2 and 0 share none and stay, since the triangle may cross
    // the light.
    if (rb_lightArrays.clipBits[t[0]] & rb_lightArrays.clipBits[t[1]] &
        rb_lightArrays.clipBits[t[2]])
      continue;
    memcpy(rb_lightArrays.indexes + kept, t, 3 * sizeof(uint32_t));
    kept += 3;
  }
  return kept;
}

// The light arrays are overwritten for each light, so a light has to be drawn before the next is
// projected. The vertex counter grows even when no triangle is kept.
void DrawOneLight(const dlight_t &light) {
  RB_ProjectDynamicLight(light);
  backEnd.pc.c_dlightVertexes += tess.numVertexes;
  int kept = KeepLitTriangles();
  if (!kept) return;
  DisableSecondUnitArrays();
  GL_SetClientArrays(0, CLS_COLOR_ARRAY | CLS_TEXCOORD_ARRAY);
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, rb_lightArrays.texCoords);
  qgl.glColorPointer(4, GL_FLOAT, 0, rb_lightArrays.colors);
  GL_SelectTexture(0);
  GL_Bind(tr.dlightImage);
  // The additive blend adds the light as it is. The other multiplies it by the colour already
  // drawn and adds that: 0.4 on screen under light 0.5 becomes 0.4 + 0.2 = 0.6.
  uint32_t blend = light.additive ? GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE
                                  : GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE;
  // The equal depth test lights only pixels whose depth this geometry already laid down, so the
  // positions must be those the stages used.
  GL_State(GLS_DEPTHFUNC_EQUAL | blend);
  RB_DrawIndexedTriangles(kept, rb_lightArrays.indexes);
  backEnd.pc.c_totalIndexes += kept;
  backEnd.pc.c_dlightIndexes += kept;
}

void DrawFixedFunctionLights() {
  const shaderRecord_t *shader = tess.shader;
  if (r_dlightMode->integer != 0 || !tess.dlightBits || shader->sort > (float)SORT_OPAQUE ||
      (shader->surfaceFlags & (SURF_SKY | SURF_NODLIGHT)))
    return;
  // Light bits hold 32 lights; the world walk keeps a scene's lights to that.
  uint32_t count = backEnd.viewParms.lightCount < 32 ? backEnd.viewParms.lightCount : 32;
  // A count of at most 32 keeps the shift within the width of the mask.
  for (uint32_t i = 0; i < count; i++)
    if (tess.dlightBits & (1u << i)) DrawOneLight(backEnd.viewParms.lights[i]);
}

void DrawFogPass() {
  const worldFog_t *fog = RB_BatchFog();
  if (!fog || tess.shader->fogPass == FOGPASS_NONE) return;
  // The fog borrows the stages' colour and coordinate arrays as scratch space, so it has to come
  // after the last stage.
  for (int i = 0; i < tess.numVertexes; i++) memcpy(tess.stageColors[i], fog->colour, 4);
  RB_ComputeFogTexCoords(tess.stageTexCoords[0]);
  DisableSecondUnitArrays();
  GL_SetClientArrays(0, CLS_COLOR_ARRAY | CLS_TEXCOORD_ARRAY);
  HandColors(tess.stageColors);
  qgl.glTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
  GL_SelectTexture(0);
  GL_Bind(tr.fogImage);
  uint32_t depth = tess.shader->fogPass == FOGPASS_EQUAL ? (uint32_t)GLS_DEPTHFUNC_EQUAL : 0u;
  GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | depth);
  DrawBatch();
}

void DrawTris() {
  ARB_DisablePrograms();
  // The programs were just switched off, so the light pass must not rely on the parameters it set
  // before.
  tess.lightParamsStale = 1;
  DisableSecondUnitArrays();
  GL_SetClientArrays(0, 0);
  GL_SelectTexture(0);
  qgl.glDisable(GL_TEXTURE_2D);
  if (tess.lightPass)
    qgl.glColor4f(1, 0.33f, 0.2f, 1);
  else
    qgl.glColor4f(1, 1, 1, 1);
  GL_State(GLS_DEPTHMASK_TRUE | GLS_POLYMODE_LINE);
  // A depth range of zero puts the lines at the nearest depth, in front of the scene; the full
  // range is restored below.
  qgl.glDepthRange(0, 0);
  HandPositions();
  LockArrays();
  DrawBatch();
  UnlockArrays();
  qgl.glEnable(GL_TEXTURE_2D);
  qgl.glDepthRange(0, 1);
}

// Lines from each vertex along twice its normal, written into the second
// half of the position array. The colour and coordinate arrays are off: they
// hold one entry per vertex, not per line end.
void DrawNormals() {
  DisableSecondUnitArrays();
  GL_SetClientArrays(0, 0);
  GL_SelectTexture(0);
  qgl.glDisable(GL_TEXTURE_2D);
  qgl.glColor4f(1, 1, 1, 1);
  GL_State(GLS_DEPTHMASK_TRUE);
  qgl.glDepthRange(0, 0);
  // Each vertex i spreads to entries 2i and 2i + 1 of the same array. Going downwards, only
  // entries already read are overwritten; going upwards, vertex 0 would destroy vertex 1. The
  // batch's positions are lost afterwards, so this must be the last thing drawn from them.
  for (int i = tess.numVertexes - 1; i >= 0; i--) {
    Vector_MA(tess.xyz[i], 2, tess.normal[i], tess.xyz[2 * i + 1]);
    Vector_Copy(tess.xyz[i], tess.xyz[2 * i]);
  }
  HandPositions();
  qgl.glDrawArrays(GL_LINES, 0, 2 * tess.numVertexes);
  qgl.glDepthRange(0, 1);
  qgl.glEnable(GL_TEXTURE_2D);
}

void DrawOverlays() {
  // The overlays use client memory, and GL would take those addresses as offsets into a bound
  // buffer.
  if (R_BoundVertexBuffer()) return;
  // The value 1 shows triangles only until the bloom is done; other nonzero values show them after
  // it too.
  if (r_showtris->integer && !(r_showtris->integer == 1 && backEnd.doneBloom)) DrawTris();
  if (r_shownormals->integer) DrawNormals();
}

void CountBatch() {
  backEndCounters_t &pc = backEnd.pc;
  if (tess.lightPass) {
    pc.c_litBatches++;
    pc.c_litVertexes += tess.numVertexes;
    pc.c_litIndexes += tess.numIndexes;
  } else {
    pc.c_shaders++;
    pc.c_vertexes += tess.numVertexes;
    pc.c_indexes += tess.numIndexes;
  }
  // Each pass sends all the indexes again, so 300 indexes in 2 passes count as 600. DrawOneLight
  // adds its own on top.
  pc.c_totalIndexes += tess.numIndexes * tess.numPasses;
}

void EmptyBatch() {
  tess.numIndexes = tess.numVertexes = 0;
  tess.shader = nullptr;
}

// An overfull batch is emptied before the drop error, so that the next
// frame does not meet the same batch again.
[[noreturn]] void Overfull(const char *message) {
  EmptyBatch();
  ri.Raise(ERROR_DROP, "%s", message);
  abort();  // the import never returns
}

}  // namespace

void RB_StartSurface(shaderRecord_t *shader, int fogNum) {
  shaderRecord_t *state = shader;
  tess.worldBuffersAllowed = !tess.lightPass && shader->isStaticShader && !shader->remappedShader;
  if (!tess.worldBuffersAllowed && shader->remappedShader) state = shader->remappedShader;
  // Has to run before tess.fogNum is overwritten below, or a change of fog would go unnoticed.
  if (fogNum != tess.fogNum || state->cullType != tess.lightPassCull) tess.lightParamsStale = 1;
  tess.needsNormal = tess.lightPass || state->needsNormal || r_shownormals->integer != 0;
  tess.numVertexes = 0;
  tess.shader = state;
  tess.fogNum = fogNum;
  tess.dlightBits = 0;
  tess.numIndexes = 0;
  tess.xstages = state->stages;
  tess.numPasses = state->numUnfoggedPasses;
  double time = backEnd.refdef.floatTime - state->timeOffset;
  // A clampTime of zero means no limit. Otherwise the animation freezes there: with a limit of 3,
  // time 5 becomes 3.
  if (state->clampTime != 0 && time >= state->clampTime) time = state->clampTime;
  tess.shaderTime = time;
}

void RB_EndSurface() {
  if (tess.numIndexes == 0) {
    R_UnbindWorldBuffers();
    EmptyBatch();
    return;
  }
  if (tess.numIndexes > SHADER_MAX_INDEXES) Overfull("RB_EndSurface() - SHADER_MAX_INDEXES hit");
  if (tess.numVertexes > SHADER_MAX_VERTEXES) Overfull("RB_EndSurface() - SHADER_MAX_VERTEXES hit");
  if (tess.shader == tr.shadowShader) {
    RB_ShadowVolumeEnd();
    EmptyBatch();
    return;
  }
  // Shaders sorted above the chosen value are skipped until the surfaces are done: with
  // r_debugSort 3, a shader of sort 4 is not drawn.
  if (r_debugSort->integer && (float)r_debugSort->integer < tess.shader->sort &&
      !backEnd.doneSurfaces) {
    R_UnbindWorldBuffers();
    return;
  }
  CountBatch();
  void (*iterator)() = tess.shader->optimalStageIteratorFunc;
  (iterator ? iterator : RB_GenericStageIterator)();
  DrawOverlays();
  EmptyBatch();
}

void RB_GenericStageIterator() {
  if (tess.lightPass) {
    ARB_DlightPass();
    return;
  }
  ARB_DisablePrograms();
  if (tess.pendingWorldItem) {
    RB_WorldBufferIterator();
    return;
  }
  // Must precede the pointer calls below, since with a buffer bound GL reads a pointer as an
  // offset.
  R_UnbindWorldBuffers();
  // Deforms may move vertices or change their number, so they come before the positions are handed
  // over and locked.
  RB_ApplyDeforms();
  const shaderRecord_t *shader = tess.shader;
  GL_SetCullMode(shader->cullType);
  if (shader->polygonOffset) {
    qgl.glEnable(GL_POLYGON_OFFSET_FILL);
    qgl.glPolygonOffset(r_offsetfactor->value, r_offsetunits->value);
  }
  // Several passes need new colours and coordinates each time, so those arrays stay off while the
  // positions are locked. A single pass can compute them beforehand.
  bool perStage = tess.numPasses > 1;
  if (perStage) {
    DisableSecondUnitArrays();
    GL_SetClientArrays(0, 0);
  } else {
    ComputeOnce();
  }
  HandPositions();
  LockArrays();
  DrawStages(perStage);
  DrawFixedFunctionLights();
  DrawFogPass();
  UnlockArrays();
  DisableSecondUnitArrays();
  if (shader->polygonOffset) qgl.glDisable(GL_POLYGON_OFFSET_FILL);
}

void RB_BindBundleImage(const texBundle_t *bundle) {
  if (bundle->isVideoMap) {
    ri.CIN_RunCinematic(bundle->videoMapHandle);
    ri.CIN_UploadCinematic(bundle->videoMapHandle);
    return;
  }
  if (bundle->isScreenMap && backEnd.viewParms.frameSceneNumber == 1) {
    GL_BindTextureId(FBO_ScreenMapTexture());
    return;
  }
  int count = bundle->numImages < MAX_IMAGE_ANIMATIONS ? bundle->numImages : MAX_IMAGE_ANIMATIONS;
  int frame = 0;
  if (count > 1) {
    // At time 2.6 and speed 4 the product 10.4 truncates to 10, and with 4 images frame 10 % 4 = 2
    // is shown. A negative time shows the first image.
    int64_t n = R_TruncIndex(tess.shaderTime * bundle->imageAnimationSpeed);
    frame = n < 0 ? 0 : (int)(n % count);
  }
  GL_Bind(bundle->images[frame]);
}

void RB_DrawIndexedTriangles(int numIndexes, const uint32_t *indexes) {
  qgl.glDrawElements(GL_TRIANGLES, numIndexes, GL_UNSIGNED_INT, indexes);
}
