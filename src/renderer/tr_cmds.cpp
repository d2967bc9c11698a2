// The render command list between the front end and the back end, and the
// frame operations that fill and issue it.
#include <GL/gl.h>

#include <cstring>

#include "core/strings.h"
#include "renderer/tr_local.h"

// Collects drawing requests as variable-sized records in one buffer and later hands that buffer to
// the back end. A frame opens with RE_BeginFrame, which queues the target buffer and any clears
// and masks, and closes with RE_FinishFrame, which appends the swap, runs the list and resets the
// per-frame state. R_AllocBackEndData has to come first, as the list lives in its block. A record
// that does not fit is dropped, so code that fills one tests for null first.
backEndData_t *backEndData;

namespace {

// Rounds up to a multiple of 8, so 13 becomes 16 and 16 stays 16; record offsets in the list thus
// remain multiples of 8.
constexpr int Rounded(size_t bytes) { return (int)((bytes + 7) & ~(size_t)7); }

// Indexed by command id, so the entries must follow the order of the enumeration. Each size is
// rounded as Reserve rounds it, which makes it the distance to the next record.
constexpr int kCommandSizes[RC_COMMAND_COUNT] = {
    0,
    Rounded(sizeof(setColorCommand_t)),
    Rounded(sizeof(stretchPicCommand_t)),
    Rounded(sizeof(drawSurfsCommand_t)),
    Rounded(sizeof(drawBufferCommand_t)),
    Rounded(sizeof(swapBuffersCommand_t)),
    Rounded(sizeof(finishBloomCommand_t)),
    Rounded(sizeof(colorMaskCommand_t)),
    Rounded(sizeof(clearDepthCommand_t)),
    Rounded(sizeof(clearColorCommand_t)),
};

// Room kept for the end marker and the final swap-buffers command.
constexpr int kEndMarker = 4;
constexpr int kSwapReserve = Rounded(sizeof(swapBuffersCommand_t));

// A record of n bytes if used + n + keep fits; NULL (dropped) otherwise.
void *Reserve(int bytes, int keep) {
  renderCommandList_t *list = &backEndData->commands;
  int n = Rounded((size_t)bytes);
  // Summed in 64 bits so that a huge request cannot wrap around and seem to fit.
  if ((int64_t)list->used + n + keep > MAX_RENDER_COMMANDS) return nullptr;
  void *record = list->cmds + list->used;
  list->used += n;
  return record;
}

// Only the id is set here. The buffer is reused without being cleared, so the caller must fill
// every field the back end reads.
template <typename T>
T *Queue(renderCommandId_t id) {
  auto *cmd = (T *)R_GetCommandBuffer(sizeof(T));
  if (cmd) cmd->commandId = id;
  return cmd;
}

// Writes the end marker, empties the list and runs the back end when a
// capture is pending or the frame is neither minimized nor limited.
void IssueRenderCommands() {
  renderCommandList_t *list = &backEndData->commands;
  *(int32_t *)(list->cmds + list->used) = RC_END_OF_LIST;
  // Only the count is reset; the records stay in place for the run below. When the run is skipped
  // they are discarded, not kept for the next frame.
  list->used = 0;
  // A pending capture overrides both the minimized window and the throttle, but not r_skipBackEnd.
  int draw = backEnd.screenshotMask || (!ri.IsWindowMinimized() && !backEnd.throttle);
  if (draw && !r_skipBackEnd->integer) RB_RunCommandList(list->cmds);
}

clearColorCommand_t *QueueClearColor(int fullscreen, int frontAndBack, int colorMask) {
  auto *cmd = Queue<clearColorCommand_t>(RC_CLEARCOLOR);
  if (!cmd) return nullptr;
  cmd->fullscreen = fullscreen;
  cmd->frontAndBack = frontAndBack;
  cmd->colorMask = colorMask;
  return cmd;
}

void SetMask(colorMaskCommand_t *cmd, int r, int g, int b) {
  cmd->rgba[0] = (byte)r;
  cmd->rgba[1] = (byte)g;
  cmd->rgba[2] = (byte)b;
  cmd->rgba[3] = 1;
}

// The colour channels one eye writes in an anaglyph mode (1 to 8).
void AnaglyphMask(colorMaskCommand_t *cmd, int mode, int eye) {
  // Modes 5 to 8 are modes 1 to 4 with the eyes exchanged: mode 6 with eye 1 becomes mode 2 with
  // eye 2, which writes blue only.
  if (mode >= 5) {
    eye = 3 - eye;
    mode -= 4;
  }
  if (mode == 4) {
    if (eye == 1)
      SetMask(cmd, 0, 1, 0);
    else
      SetMask(cmd, 1, 0, 1);
  } else if (eye == 1) {
    SetMask(cmd, 1, 0, 0);
  } else {
    // The second eye gets green and blue in mode 1, blue in mode 2 and green in mode 3.
    SetMask(cmd, 0, mode != 2, mode != 3);
  }
}

// RE_FinishFrame calls this before it issues the list, so the front-end counters are this frame's,
// while the back-end ones come from lists run since the previous finish cleared them.
void PrintSpeeds() {
  const frontEndCounters_t &fe = tr.pc;
  const backEndCounters_t &be = backEnd.pc;
  switch (r_speeds->integer) {
    case 1:
      ri.RendererPrint(PRINT_ALL,
                       "%i/%i shaders/surfs %i leafs %i verts %i/%i tris %.2f mtex %.2f dc\n",
                       be.c_shaders, be.c_surfaces, fe.c_leafs, be.c_vertexes, be.c_indexes / 3,
                       be.c_totalIndexes / 3, R_SumOfUsedImages() / 1000000.0,
                       be.c_overDraw / (float)(glConfig.vidWidth * glConfig.vidHeight));
      break;
    case 2:
      ri.RendererPrint(PRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n",
                       fe.c_sphere_cull_patch_in, fe.c_sphere_cull_patch_clip,
                       fe.c_sphere_cull_patch_out, fe.c_box_cull_patch_in, fe.c_box_cull_patch_clip,
                       fe.c_box_cull_patch_out);
      ri.RendererPrint(PRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n",
                       fe.c_sphere_cull_md3_in, fe.c_sphere_cull_md3_clip, fe.c_sphere_cull_md3_out,
                       fe.c_box_cull_md3_in, fe.c_box_cull_md3_clip, fe.c_box_cull_md3_out);
      break;
    case 3:
      ri.RendererPrint(PRINT_ALL, "viewcluster: %i\n", tr.viewCluster);
      break;
    case 4:
      if (be.c_dlightVertexes)
        ri.RendererPrint(PRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n",
                         fe.c_dlightSurfaces, fe.c_dlightSurfacesCulled, be.c_dlightVertexes,
                         be.c_dlightIndexes / 3);
      break;
    case 5:
      ri.RendererPrint(PRINT_ALL, "zFar: %.0f\n", tr.viewParms.farDistance);
      break;
    case 6:
      ri.RendererPrint(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", fe.c_flareAdds,
                       fe.c_flareTests, fe.c_flareRenders);
      break;
    default:
      break;
  }
}

// The end-of-frame reactions to a change in variable group 1.
void ApplyGroupOne() {
  // Runs after the frame's list has been issued, so programs, framebuffers and gamma tables change
  // between frames. The group is cleared last, once the single variables' flags have been read.
  if (!ri.Cvar_GroupModified(1)) return;
  ARB_UpdatePrograms();
  if (r_ext_multisample->modified || r_hdr->modified) FBO_Init();
  if (r_textureMode->modified) R_SetTextureMode(r_textureMode->string);
  if (r_gamma->modified) R_RebuildGammaTables();
  ri.Cvar_ClearGroupModified(1, 1);
}

}  // namespace

int R_CommandSize(int commandId) {
  if (commandId <= RC_END_OF_LIST || commandId >= RC_COMMAND_COUNT) return 0;
  return kCommandSizes[commandId];
}

// Holds back room for the swap and the end marker, so that RE_FinishFrame can still close a list
// that ordinary commands have filled.
void *R_GetCommandBuffer(int bytes) { return Reserve(bytes, kEndMarker + kSwapReserve); }

void R_AllocBackEndData(int maxPolys, int maxPolyVerts) {
  if (maxPolys < 0) maxPolys = 0;
  if (maxPolyVerts < 0) maxPolyVerts = 0;
  // One block holds the structure, then the polygons, then their vertices. The size is computed in
  // 64 bits because large limits could overflow an int.
  uint64_t size = sizeof(backEndData_t) + (uint64_t)maxPolys * sizeof(scenePoly_t) +
                  (uint64_t)maxPolyVerts * sizeof(polyVert_t);
  // A size past what the hunk takes gets the hunk's own refusal.
  int asked = size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size;
  auto *block = (byte *)ri.Hunk_Alloc(asked, HUNK_LOW);
  backEndData = (backEndData_t *)block;
  backEndData->polys = (scenePoly_t *)(block + sizeof(backEndData_t));
  backEndData->polyVerts =
      (polyVert_t *)(block + sizeof(backEndData_t) + (size_t)maxPolys * sizeof(scenePoly_t));
  tr.maxPolys = maxPolys;
  tr.maxPolyVerts = maxPolyVerts;
  R_ResetFrameScenes();
}

void RE_SetDrawColor(const float *rgba) {
  if (!tr.registered) return;
  auto *cmd = Queue<setColorCommand_t>(RC_SET_COLOR);
  if (!cmd) return;
  static const float kWhite[4] = {1, 1, 1, 1};
  // A null colour means opaque white.
  memcpy(cmd->color, rgba ? rgba : kWhite, sizeof(cmd->color));
}

void RE_DrawStretchedImage(float x, float y, float w, float h, float s1, float t1, float s2,
                           float t2, assetHandle_t hShader) {
  if (!tr.registered) return;
  auto *cmd = Queue<stretchPicCommand_t>(RC_STRETCH_PIC);
  if (!cmd) return;
  cmd->shader = R_GetShaderByHandle(hShader);
  cmd->x = x;
  cmd->y = y;
  cmd->w = w;
  cmd->h = h;
  cmd->s1 = s1;
  cmd->t1 = t1;
  cmd->s2 = s2;
  cmd->t2 = t2;
}

void R_QueueDrawSurfaces(drawSurface_t *drawSurfs, int numDrawSurfs) {
  auto *cmd = Queue<drawSurfsCommand_t>(RC_DRAW_SURFS);
  if (!cmd) return;
  cmd->drawSurfs = drawSurfs;
  cmd->numDrawSurfs = numDrawSurfs;
  // The view is copied because tr may describe another one by the time the list runs. The surfaces
  // are only pointed to, so their array must stay intact until then.
  cmd->refdef = tr.refdef;
  cmd->viewParms = tr.viewParms;
}

// stereoFrame is 0 without stereo, 1 for the left eye and 2 for the right; a stereo frame calls
// this once for each eye. Raises a fatal error when the value does not suit the mode.
void RE_BeginFrame(int stereoFrame) {
  if (!tr.registered) return;
  R_CloseStartupWindow();
  tr.frameCount++;
  tr.frameSceneNum = 0;
  glState.finishCalled = 0;
  backEnd.doneBloom = 0;
  GL_CheckErrors();

  auto *buffer = Queue<drawBufferCommand_t>(RC_DRAW_BUFFER);
  if (!buffer) return;
  clearColorCommand_t *clear = nullptr;
  if (glConfig.stereoEnabled) {
    if (stereoFrame == 2) {
      buffer->buffer = GL_BACK_RIGHT;
      tr.stereoFrame = stereoFrame;
      return;
    }
    if (stereoFrame != 1)
      ri.Raise(ERROR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i",
               stereoFrame);
    buffer->buffer = GL_BACK_LEFT;
  } else {
    // The comparison gives 0 on a match, so any setting other than GL_FRONT selects the back
    // buffer.
    buffer->buffer = Orv_stricmp(r_drawBuffer->string, "GL_FRONT") ? GL_BACK : GL_FRONT;
    int mode = r_anaglyphMode->integer;
    if (mode) {
      // Queued ahead of the colour mask; the pointer is kept so that the fast sky code below can
      // extend this record instead of adding a second clear.
      if (r_anaglyphMode->modified) clear = QueueClearColor(0, !tr.framebuffersInUse, 1);
      if (stereoFrame != 1 && stereoFrame != 2)
        ri.Raise(ERROR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i",
                 stereoFrame);
      // Both eyes share one buffer, so the second must not be tested against the first one's
      // depths. It also returns before the fast sky clear, which would wipe the first eye's
      // picture.
      if (stereoFrame == 2) Queue<clearDepthCommand_t>(RC_CLEARDEPTH);
      auto *mask = Queue<colorMaskCommand_t>(RC_COLORMASK);
      if (mask) AnaglyphMask(mask, mode, stereoFrame);
      if (stereoFrame == 2) {
        tr.stereoFrame = stereoFrame;
        return;
      }
    } else {
      if (stereoFrame != 0)
        ri.Raise(ERROR_FATAL, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i",
                 stereoFrame);
      // Anaglyph mode was just switched off: all channels are opened again, since the last eye's
      // mask would otherwise stay in force.
      if (r_anaglyphMode->modified) {
        auto *mask = Queue<colorMaskCommand_t>(RC_COLORMASK);
        if (mask) SetMask(mask, 1, 1, 1);
      }
    }
  }
  if (r_fastsky->integer) {
    if (!clear) clear = QueueClearColor(0, 0, 0);
    if (clear) {
      clear->fullscreen = 1;
      if (r_anaglyphMode->integer) clear->colorMask = 1;
    }
  }
  tr.stereoFrame = stereoFrame;
}

void RE_FinishFrame(int *frontEndMsec, int *backEndMsec) {
  if (!tr.registered) return;
  // Keeps back only the end marker, and so may use the space R_GetCommandBuffer reserves for this
  // command.
  auto *swap = (swapBuffersCommand_t *)Reserve(sizeof(swapBuffersCommand_t), kEndMarker);
  if (!swap) return;
  swap->commandId = RC_SWAP_BUFFERS;
  PrintSpeeds();
  tr.pc = {};
  backEnd.pc = {};
  IssueRenderCommands();
  R_ResetFrameScenes();
  // Read after the list has run, so the back-end time includes this frame; both totals then
  // restart from zero.
  if (frontEndMsec) *frontEndMsec = tr.frontEndMsec;
  if (backEndMsec) *backEndMsec = backEnd.backEndMsec;
  tr.frontEndMsec = 0;
  backEnd.backEndMsec = 0;
  backEnd.throttle = 0;
  ApplyGroupOne();
}

// Flushes what is queued so far without a swap; the counters, the times and the throttle carry on
// to the end of the frame.
void R_RunCommandList() {
  if (!tr.registered) return;
  IssueRenderCommands();
}

void RE_ApplyBloomNow() {
  if (!tr.registered) return;
  Queue<finishBloomCommand_t>(RC_FINISHBLOOM);
}

// Holds until RE_FinishFrame clears it, so it must be set again for each frame that is to be
// limited.
void RE_LimitBackEndRate() { backEnd.throttle = 1; }

void RE_CaptureVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer,
                          int motionJpeg) {
  if (!tr.registered) return;
  // Only the request is stored here, with the buffers as pointers, so both must stay valid until
  // the back end has handled it. The mask bit also makes IssueRenderCommands draw while minimized
  // or throttled.
  backEnd.videoCapture = {width, height, captureBuffer, encodeBuffer, motionJpeg};
  backEnd.screenshotMask |= SCREENSHOT_VIDEO;
}
