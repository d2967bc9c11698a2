// The back end's command executor: one handler per render command, the 2-D
// set-up, and the walk over a view's sorted draw surfaces.
#include <cstring>

#include "renderer/tr_local.h"

// Executes the front end's command list and owns the state that drawing shares: backEnd for the
// view and entity, tess for the open batch. RB_RunCommandList hands each record to its handler.
// Surfaces and 2-D pictures collect in tess until a change of shader or state makes EndOpenBatch
// flush them, so a handler that alters what a batch depends on has to flush first. A 3-D view
// walks its sorted surfaces and, with per-pixel lights, walks each light's own list through the
// same WalkOne. backEnd.projection2D tells whether the 2-D set-up is current.
backEndRecord_t backEnd;
batchBuffer_t tess;

namespace {

void EndOpenBatch() {
  if (tess.shader) RB_EndSurface();
}

// Returns to the modelview matrix mode, which the glLoadMatrixf and glLoadIdentity calls elsewhere
// count on.
void LoadProjection(const float *matrix) {
  qgl.glMatrixMode(GL_PROJECTION);
  qgl.glLoadMatrixf(matrix);
  qgl.glMatrixMode(GL_MODELVIEW);
}

void SetViewportAndScissor(const viewParams_t &view) {
  LoadProjection(view.projection);
  qgl.glViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
  qgl.glScissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}

// What the walk keeps from one surface to the next.
struct walkState_t {
  // The starting values match no real key or entity, so the first surface opens a batch and sets
  // up its entity.
  uint32_t oldSort = ~0u;
  shaderRecord_t *oldShader = nullptr;
  int oldEntityNum = -1;
  bool depthHack = false;  // the current entity's
  bool oldDepthHack = false;
  bool noFog = false, oldNoFog = false;
  const dlight_t *light = nullptr;  // the one light of a lit walk
};

// Each entity's lights in its own space: all of them, or the one of a lit
// walk.
void LightsInto(const viewOrientation_t &orientation, walkState_t &w) {
  // The results are stored in the lights themselves, so they hold for the latest entity. With a
  // non-zero r_dlightMode the ordinary walk transforms nothing and leaves it to the lit walk.
  if (w.light) {
    R_TransformDynamicLights(1, const_cast<dlight_t *>(w.light), &orientation);
  } else if (r_dlightMode->integer == 0) {
    R_TransformDynamicLights(backEnd.refdef.numDlights, backEnd.refdef.dlights, &orientation);
  }
}

// Makes an entity current: its clock, orientation, lights and depth range. The shader clock runs
// from the entity's own start time, which is in milliseconds when intShaderTime is set (1500
// becomes 1.5) and in seconds otherwise.
void ChangeEntity(int entityNum, double sceneTime, walkState_t &w) {
  if (entityNum == REFENTITYNUM_WORLD) {
    backEnd.currentEntity = &tr.worldEntity;
    backEnd.refdef.floatTime = sceneTime;
    backEnd.orientation = backEnd.viewParms.world;
    LightsInto(backEnd.orientation, w);
    w.depthHack = w.noFog = false;
  } else {
    const sceneEntity_t *ent = &backEnd.refdef.entities[entityNum];
    backEnd.currentEntity = ent;
    double entityTime = ent->intShaderTime ? ent->e.shaderTime * 0.001 : (double)ent->e.shaderTime;
    backEnd.refdef.floatTime = sceneTime - entityTime;
    R_SetupEntityOrientation(ent, &backEnd.viewParms, &backEnd.orientation);
    if (ent->needDlights || w.light) LightsInto(backEnd.orientation, w);
    w.depthHack = (ent->e.renderFlags & REF_DEPTH_HACK) != 0;
    w.noFog = w.depthHack && (ent->e.renderFlags & REF_NO_FOG);
  }
  qgl.glLoadMatrixf(backEnd.orientation.modelView);
  // GL is touched just when one of the two flags changes. noFog is set only together with
  // depthHack, so the branches below need not handle it alone.
  if (w.depthHack == w.oldDepthHack && w.noFog == w.oldNoFog) return;
  bool stereo = backEnd.viewParms.stereoEye != 0;
  if (w.depthHack) {
    // In stereo a depth-hacked entity gets its own projection, built in a copy so that the view's
    // stays intact. One with noFog keeps the view's projection, which is reloaded if the previous
    // entity had replaced it.
    if (stereo && !w.noFog) {
      viewParams_t nearView = backEnd.viewParms;
      R_BuildProjectionAndFrustum(&nearView, r_znear->value, 0);
      LoadProjection(nearView.projection);
    } else if (stereo && w.oldDepthHack) {
      LoadProjection(backEnd.viewParms.projection);
    }
    // Squeezes the entity into the nearest 30% of the depth range, so a depth of 0.5 is stored as
    // 0.15 and a view model does not sink into walls.
    if (!w.oldDepthHack) qgl.glDepthRange(0, 0.3);
  } else {
    if (stereo && !w.oldNoFog) LoadProjection(backEnd.viewParms.projection);
    qgl.glDepthRange(0, 1);
  }
  w.oldDepthHack = w.depthHack;
  w.oldNoFog = w.noFog;
}

// One surface of a walk: a new batch when the key changes in more than the
// entity, or the shader does not merge across entities.
void WalkOne(uint32_t sort, surfaceKind_t *surface, double sceneTime, bool litPass,
             bool &litPending, walkState_t &w) {
  if (sort != w.oldSort) {
    shaderRecord_t *shader;
    int entityNum, fogNum, dlighted;
    R_DecomposeSortKey(sort, &shader, &entityNum, &fogNum, &dlighted);
    // The XOR leaves the bits that differ, and the mask removes those of the entity. A mergable
    // shader therefore keeps its batch open across entities.
    if (((w.oldSort ^ sort) & ~QSORT_REFENTITYNUM_MASK) || !shader->entityMergable) {
      EndOpenBatch();
      // The lights go in between the last shader below SORT_FOG and the first at or above it, so
      // that later layers cover them. The lit walk starts from the full depth range, hence the
      // switch around it. If no such boundary turns up, RenderDrawSurfList draws them at the end.
      if (!litPass && litPending && w.oldShader && w.oldShader->sort < (float)SORT_FOG &&
          shader->sort >= (float)SORT_FOG) {
        if (w.depthHack) qgl.glDepthRange(0, 1);
        RB_DrawLitSurfaceList();
        litPending = false;
        if (w.depthHack) qgl.glDepthRange(0, 0.3);
        w.oldEntityNum = -1;  // the light pass set its own entities
      }
      RB_StartSurface(shader, fogNum);
      w.oldShader = shader;
    }
    w.oldSort = sort;
    if (entityNum != w.oldEntityNum) {
      ChangeEntity(entityNum, sceneTime, w);
      w.oldEntityNum = entityNum;
    }
  }
  // A surface begins with its kind, which selects the function that adds it to tess.
  rb_tessFuncs[*surface](surface);
}

// Flushes first, while the last entity's matrix and depth range are still loaded, and then puts
// the world's back.
void AfterWalk(double sceneTime, walkState_t &w) {
  EndOpenBatch();
  backEnd.refdef.floatTime = sceneTime;
  qgl.glLoadMatrixf(backEnd.viewParms.world.modelView);
  if (w.depthHack) qgl.glDepthRange(0, 1);
}

void DebugSurfaces() {
  GL_Bind(tr.whiteImage);
  if (glState.faceCulling != CULL_FRONT) {
    // Sets the cull mode by hand and records it in glState to keep the cache true. A mirror view
    // reverses the winding, so the other face is culled there.
    glState.faceCulling = CULL_FRONT;
    qgl.glEnable(GL_CULL_FACE);
    qgl.glCullFace(backEnd.viewParms.portalKind == PORTAL_MIRROR ? GL_BACK : GL_FRONT);
  }
  ri.CM_DrawLastPatch(RB_DrawDebugPolygon);
}

void RenderDrawSurfList(drawSurface_t *drawSurfs, int numDrawSurfs) {
  double sceneTime = backEnd.refdef.floatTime;
  bool litPending = r_dlightMode->integer && backEnd.refdef.numLitSurfs > 0;
  walkState_t w;
  backEnd.currentEntity = &tr.worldEntity;
  for (int i = 0; i < numDrawSurfs; i++)
    WalkOne(drawSurfs[i].sort, drawSurfs[i].surface, sceneTime, false, litPending, w);
  AfterWalk(sceneTime, w);
  R_UnbindWorldBuffers();
  if (r_drawSun->integer) RB_DrawSunQuad(tr.sunShader, 0.1f);
  RB_ShadowDarken();
  RB_DrawFlares();
  if (litPending) {
    // The sun, shadow and flare steps may have left other state behind, so the view is set up
    // again, and -1 makes the next cull mode call go through to GL.
    backEnd.projection2D = 0;
    backEnd.skyRenderedThisView = 0;
    SetViewportAndScissor(backEnd.viewParms);
    glState.faceCulling = -1;
    RB_DrawLitSurfaceList();
  }
  if (!backEnd.doneSurfaces && backEnd.viewParms.frameSceneNumber == 1 && tr.usesScreenMap)
    FBO_CopyScreenMap();
  if (r_debugSurface->integer) DebugSurfaces();
  backEnd.doneSurfaces = 1;
}

// Flushes before the view in backEnd is replaced. refdef and viewParms are copied, so changes made
// while drawing, such as the cleared light count, do not reach the command.
void DrawSurfs(const drawSurfsCommand_t *cmd) {
  EndOpenBatch();
  backEnd.refdef = cmd->refdef;
  backEnd.viewParms = cmd->viewParms;
  R_UnbindWorldBuffers();
  if (r_finish->integer == 1 && !glState.finishCalled) qgl.glFinish();
  // For r_finish up to 1 this marks the finish as done, so SwapBuffers does not finish again.
  // Higher values leave the mark alone.
  if (r_finish->integer <= 1) glState.finishCalled = 1;
  backEnd.projection2D = 0;
  SetViewportAndScissor(backEnd.viewParms);
  glState.glStateBits = ~GLS_DEFAULT;  // forced
  GL_State(GLS_DEFAULT);
  GLbitfield clear = GL_DEPTH_BUFFER_BIT;
  if (cg_shadows->integer == 2) clear |= GL_STENCIL_BUFFER_BIT;
  if (backEnd.refdef.sceneFlags & RDF_HYPERSPACE) {
    // Time 1000 gives 1000 & 255 = 232, a grey of about 0.91; the ramp repeats every 256
    // milliseconds.
    float grey = (backEnd.refdef.time & 255) / 255.0f;
    qgl.glClearColor(grey, grey, grey, 1);
    clear |= GL_COLOR_BUFFER_BIT;
    backEnd.isHyperspace = 1;
  } else {
    backEnd.isHyperspace = 0;
    glState.faceCulling = -1;
    backEnd.skyRenderedThisView = 0;
  }
  qgl.glClear(clear);
  RenderDrawSurfList(cmd->drawSurfs, cmd->numDrawSurfs);
}

// Expects components from 0 to 1: 0.5 becomes 127, and the fraction is cut off.
void SetColor(const setColorCommand_t *cmd) {
  for (int i = 0; i < 4; i++) backEnd.color2D[i] = (byte)(int)(cmd->color[i] * 255);
}

// Adds a quad to the open batch if the shader is unchanged. The colour is stored per vertex, so
// pictures of different colours can share a batch.
void StretchPic(const stretchPicCommand_t *cmd) {
  auto *shader = const_cast<shaderRecord_t *>(cmd->shader);
  if (shader != tess.shader) {
    EndOpenBatch();
    backEnd.currentEntity = &backEnd.entity2D;
    RB_StartSurface(shader, 0);
  }
  R_UnbindWorldBuffers();
  if (!backEnd.projection2D) RB_Setup2D();
  RB_BloomBeforeOverlays();
  // Makes room for the quad and may flush to do so, which is why the counts are read after it.
  RB_CheckOverflow(4, 6);
  int v = tess.numVertexes, n = tess.numIndexes;
  tess.numVertexes += 4;
  tess.numIndexes += 6;
  const uint32_t order[6] = {3, 0, 2, 2, 0, 1};
  for (int i = 0; i < 6; i++) tess.indexes[n + i] = v + order[i];
  const float xs[4] = {cmd->x, cmd->x + cmd->w, cmd->x + cmd->w, cmd->x};
  const float ys[4] = {cmd->y, cmd->y, cmd->y + cmd->h, cmd->y + cmd->h};
  const float ss[4] = {cmd->s1, cmd->s2, cmd->s2, cmd->s1};
  const float ts[4] = {cmd->t1, cmd->t1, cmd->t2, cmd->t2};
  for (int i = 0; i < 4; i++) {
    tess.xyz[v + i][0] = xs[i];
    tess.xyz[v + i][1] = ys[i];
    tess.xyz[v + i][2] = 0;
    tess.texCoords[v + i][0] = ss[i];
    tess.texCoords[v + i][1] = ts[i];
    memcpy(tess.vertexColors[v + i], backEnd.color2D, 4);
  }
}

void DrawBuffer(const drawBufferCommand_t *cmd) {
  if (tr.framebuffersInUse)
    FBO_BindMain();
  else
    qgl.glDrawBuffer(cmd->buffer);
  if (r_clear->integer) {
    qgl.glClearColor(1, 0, 0.5f, 1);
    qgl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
}

void SwapBuffers(int startTime) {
  EndOpenBatch();
  R_UnbindWorldBuffers();
  if (r_showImages->integer && !backEnd.doneShowImages) RB_DrawImageOverview();
  if (backEnd.doneSurfaces && !glState.finishCalled) qgl.glFinish();
  if (tr.framebuffersInUse) RB_PostProcessFrame();
  // Taken before the screenshots and the swap, so their time is not counted.
  backEnd.backEndMsec = ri.TimescaledMilliseconds() - startTime;
  // Requests made before the second frame stay in the mask until then. They are served ahead of
  // the swap, after which the back buffer's content is undefined.
  if (backEnd.screenshotMask && tr.frameCount >= 2) {
    if (tr.framebuffersInUse && fbo.supersample) FBO_BlitToCapture();
    RB_TakeScreenshots();
    backEnd.screenshotMask = 0;
  }
  ri.GLimp_SwapFrame();
  if (tr.framebuffersInUse) FBO_BindMain();
  backEnd.projection2D = backEnd.doneBloom = backEnd.doneSurfaces = backEnd.doneShowImages = 0;
  r_anaglyphMode->modified = 0;
}

void FinishBloom() {
  EndOpenBatch();
  if (tr.framebuffersInUse) {
    if (tr.frameSceneNum == 1 && fbo.msaaActive) {
      FBO_ResolveMSAA(0);
      fbo.msaaActive = 0;  // the rest of the frame draws into the resolved target
    }
    if (r_bloom->integer && qglext.glActiveTextureARB && !backEnd.doneBloom &&
        backEnd.doneSurfaces) {
      if (!backEnd.projection2D) RB_Setup2D();
      // Bloom is drawn in full white, and color2D stays white until the next colour command.
      memset(backEnd.color2D, 255, sizeof(backEnd.color2D));
      RB_Bloom(false, 0, 0);
    }
  }
  if (r_showImages->integer) RB_DrawImageOverview();
  // Set even if nothing was shown, so that SwapBuffers does not draw the overview over the
  // finished frame.
  backEnd.doneShowImages = 1;
}

void ColorMask(const colorMaskCommand_t *cmd) {
  qgl.glColorMask(cmd->rgba[0], cmd->rgba[1], cmd->rgba[2], cmd->rgba[3]);
}

void ClearDepth() {
  // The waiting surfaces must be tested against the old depth before it is cleared.
  EndOpenBatch();
  qgl.glClear(GL_DEPTH_BUFFER_BIT);
}

void ClearColor(const clearColorCommand_t *cmd) {
  // glClear obeys the scissor and the colour mask, so both can be opened up first. The back buffer
  // is selected last and stays the draw target.
  if (cmd->fullscreen) {
    qgl.glViewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    qgl.glScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
  }
  if (cmd->colorMask) qgl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  qgl.glClearColor(0, 0, 0, 1);
  if (cmd->frontAndBack) {
    qgl.glDrawBuffer(GL_FRONT);
    qgl.glClear(GL_COLOR_BUFFER_BIT);
    qgl.glDrawBuffer(GL_BACK);
  }
  qgl.glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace

void RB_Setup2D() {
  backEnd.projection2D = 1;
  int w = glConfig.vidWidth, h = glConfig.vidHeight;
  qgl.glViewport(0, 0, w, h);
  qgl.glScissor(0, 0, w, h);
  // Maps pixels to clip space with the origin at the top left: at a width of 640, x 0 becomes -1,
  // 320 becomes 0 and 640 becomes 1, while y runs from 1 down to -1.
  const float ortho[16] = {2.0f / w, 0, 0, 0, 0, -2.0f / h, 0, 0, 0, 0, -2, 0, -1, 1, -1, 1};
  LoadProjection(ortho);
  qgl.glLoadIdentity();
  GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
  GL_SetCullMode(CULL_TWO_SIDED);
  qgl.glDisable(GL_CLIP_PLANE0);
  // 2-D shaders run on the real clock instead of the scene's; the next DrawSurfs replaces both
  // times.
  backEnd.refdef.time = ri.TimescaledMilliseconds();
  backEnd.refdef.floatTime = backEnd.refdef.time * 0.001;
}

// Draws each light's surfaces in a separate walk. AfterWalk flushes the last batch while
// tess.light still names its light. The light count is zeroed at the end, so a second call for the
// same view draws nothing.
void RB_DrawLitSurfaceList() {
  R_UnbindWorldBuffers();
  tess.lightPass = 1;
  double sceneTime = backEnd.refdef.floatTime;
  bool unused = false;
  for (uint32_t i = 0; i < backEnd.viewParms.lightCount; i++) {
    dlight_t *light = &backEnd.viewParms.lights[i];
    if (!light->head) continue;
    tess.light = light;
    walkState_t w;
    w.light = light;
    for (const litSurface_t *s = light->head; s; s = s->next)
      WalkOne(s->sort, s->surface, sceneTime, true, unused, w);
    AfterWalk(sceneTime, w);
  }
  tess.lightPass = 0;
  backEnd.viewParms.lightCount = 0;
  ARB_DisablePrograms();
}

void RB_RunCommandList(const void *data) {
  int startTime = ri.TimescaledMilliseconds();
  for (auto *at = (const byte *)data;;) {
    // Records start at multiples of 8, so 13 moves up to 16 and 16 stays. The list's writer must
    // round the same way. The id is the first field of every record and also gives its size for
    // the step to the next one.
    at = (const byte *)(((uintptr_t)at + 7) & ~(uintptr_t)7);
    int id = *(const int32_t *)at;
    switch (id) {
      case RC_SET_COLOR:
        SetColor((const setColorCommand_t *)at);
        break;
      case RC_STRETCH_PIC:
        StretchPic((const stretchPicCommand_t *)at);
        break;
      case RC_DRAW_SURFS:
        DrawSurfs((const drawSurfsCommand_t *)at);
        break;
      case RC_DRAW_BUFFER:
        DrawBuffer((const drawBufferCommand_t *)at);
        break;
      case RC_SWAP_BUFFERS:
        SwapBuffers(startTime);
        break;
      case RC_FINISHBLOOM:
        FinishBloom();
        break;
      case RC_COLORMASK:
        ColorMask((const colorMaskCommand_t *)at);
        break;
      case RC_CLEARDEPTH:
        ClearDepth();
        break;
      case RC_CLEARCOLOR:
        ClearColor((const clearColorCommand_t *)at);
        break;
      default:
        return;  // the end of the list
    }
    at += R_CommandSize(id);
  }
}
