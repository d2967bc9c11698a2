// The 16 cinematic slots: opening a file, playing it at 30 frames a second,
// holding, looping and finishing, drawing a frame in a 640 x 480 rectangle,
// handing it to the renderer as a video texture, and the full-screen
// cinematic of the `cinematic` command.
//
// Slots belong to three callers: the command (full screen), the two modules
// (a rectangle) and the renderer (shaders with a video on a surface). Only
// one file is decoded at a time; running a slot that is not the current one
// restarts its file. Handles come from modules and shaders, so every entry
// checks them.
#include <cstdio>
#include <cstring>

#include "client/cin_local.h"
#include "client/cl_local.h"
#include "sound/sound.h"

cinematicSlot_t cinSlots[MAX_CINEMATICS];
int cinCurrentSlot = -1;
int cinFullscreenSlot = -1;

namespace {

// A wait for the first frame gives up after this much real time, so a clock
// that stands still (timescale 0) cannot hang the client.
constexpr int kFirstFrameWaitMsec = 1000;

// The slot of a handle that is open; NULL for a handle outside 0..15 or a
// free slot.
cinematicSlot_t *OpenSlot(int handle) {
  if (handle < 0 || handle >= MAX_CINEMATICS) return nullptr;
  cinematicSlot_t *slot = &cinSlots[handle];
  return slot->fileName[0] ? slot : nullptr;
}

int Now() { return CL_TimescaledMilliseconds(); }

// Closes the slot's file and empties it.
void FreeSlot(cinematicSlot_t *slot) {
  if (slot->fileHandle) FS_Close(slot->fileHandle);
  *slot = cinematicSlot_t{};
}

int HandleForVideo() {
  for (int i = 0; i < MAX_CINEMATICS; i++)
    if (!cinSlots[i].fileName[0]) return i;
  Com_Raise(ERROR_DROP, "CIN_HandleForVideo: none free");
}

void StoreFlags(cinematicSlot_t *slot, int x, int y, int width, int height, int flags) {
  slot->x = x;
  slot->y = y;
  slot->width = width;
  slot->height = height;
  slot->dirty = 1;
  slot->looping = (flags & CIN_LOOP) != 0;
  slot->frameWidth = slot->frameHeight = 512;
  slot->holdAtEnd = (flags & CIN_HOLD) != 0;
  slot->alterGameState = (flags & CIN_SYSTEM) != 0;
  slot->silent = (flags & CIN_SILENT) != 0;
  slot->shaderVideo = (flags & CIN_SHADER) != 0;
  if (slot->alterGameState) {
    slot->wallPlayState = 1;
    CL_InterfaceShowMenu(0);
  } else {
    slot->wallPlayState = Cvar_IntegerValue("r_inGameVideo");
  }
}

// Reads chunks until the frame due at now is decoded (or playback stops).
void AdvanceTo(cinematicSlot_t *slot, int now) {
  slot->frameClock = ((int64_t)now - slot->startTime) * 3 / 100;
  while (slot->frameCount != slot->frameClock && slot->status == CIN_PLAYING) {
    CIN_ReadChunk(slot, now);
    slot->frameClock = ((int64_t)now - slot->startTime) * 3 / 100;
  }
}

// The current frame reduced to 256 x 256 in temporary memory, for sizes the
// renderer cannot take; the caller frees it.
uint8_t *ReducedFrame(const cinematicSlot_t *slot) {
  auto *buffer = (uint8_t *)Hunk_AllocateTempMemory(CIN_REDUCED_SIZE * CIN_REDUCED_SIZE * 4);
  CIN_ResampleFrame(slot, buffer);
  return buffer;
}

// Stops and frees an open slot, also one that never showed a frame. The
// full-screen cinematic is only stopped in its own state; the decoder then
// stays with the slot it reads.
int CloseSlot(int handle, cinematicSlot_t *slot) {
  if (slot->alterGameState && cls.state != CLS_CINEMATIC) return slot->status;
  cinCurrentSlot = handle;
  slot->status = CIN_AT_END;
  CIN_FinishCurrent();
  return CIN_AT_END;
}

bool DrawSizeDiffers(const cinematicSlot_t *slot) {
  return slot->frameWidth != slot->drawWidth || slot->frameHeight != slot->drawHeight;
}

}  // namespace

int CIN_PlayCinematic(const char *name, int x, int y, int width, int height, int flags) {
  char path[sizeof(cinSlots[0].fileName)];
  if (strchr(name, '/') || strchr(name, '\\')) {
    snprintf(path, sizeof(path), "%s", name);
  } else {
    snprintf(path, sizeof(path), "video/%s", name);
  }
  if (!(flags & CIN_SYSTEM)) {
    for (int i = 0; i < MAX_CINEMATICS; i++)
      if (!strcmp(cinSlots[i].fileName, path)) return i;
  }
  Com_DevPrint("CIN_PlayCinematic( %s )\n", name);
  CIN_ClearDecodeArea();

  const int handle = HandleForVideo();
  cinematicSlot_t *slot = &cinSlots[handle];
  cinCurrentSlot = handle;
  Orv_strncpyz(slot->fileName, path, sizeof(slot->fileName));
  slot->fileLength = FS_FOpenFileRead(slot->fileName, &slot->fileHandle, 1);
  if (slot->fileLength <= 0) {
    Com_DevPrint("play(%s), ROQSize<=0\n", name);
    FreeSlot(slot);
    cinCurrentSlot = -1;
    return -1;
  }
  StoreFlags(slot, x, y, width, height, flags);
  if (!CIN_StartDecoding(slot, Now())) {
    FreeSlot(slot);
    cinCurrentSlot = -1;
    return -1;
  }
  if (slot->alterGameState) cls.state = CLS_CINEMATIC;
  Con_Dismiss();
  if (!slot->silent) S_Main_RestartRawSamples();
  return handle;
}

int CIN_RunCinematic(int handle) {
  cinematicSlot_t *slot = OpenSlot(handle);
  if (!slot) return CIN_AT_END;
  // A file damaged at its start is at its end before its first run.
  if (slot->status == CIN_AT_END) return CloseSlot(handle, slot);
  if (handle != cinCurrentSlot) {
    cinCurrentSlot = handle;
    CIN_RestartFile(slot, Now());
  }
  if (slot->wallPlayState < -1) return slot->status;
  if (slot->alterGameState && cls.state != CLS_CINEMATIC) return slot->status;
  if (slot->status == CIN_IDLE) return CIN_IDLE;

  const int now = Now();
  // A shader's video does not play the time nobody looked at it.
  if (slot->shaderVideo && (now - slot->lastTime > 100 || slot->lastTime - now > 100))
    slot->startTime += now - slot->lastTime;
  AdvanceTo(slot, now);
  slot->lastTime = now;

  if (slot->status == CIN_AT_END && slot->looping) CIN_RestartFile(slot, now);
  if (slot->status == CIN_AT_END) {
    // Also a looping file that could not be opened again.
    CIN_FinishCurrent();
    return CIN_AT_END;
  }
  if (slot->status == CIN_LOOPED) slot->status = CIN_PLAYING;
  return slot->status;
}

void CIN_FinishCurrent() {
  cinematicSlot_t *slot = OpenSlot(cinCurrentSlot);
  if (!slot || slot->status == CIN_IDLE) return;
  Com_DevPrint("finished cinematic\n");
  if (slot->alterGameState) {
    cls.state = CLS_DISCONNECTED;
    const char *next = Cvar_StringValue("nextmap");
    if (next[0]) {
      Cbuf_AddText(next);
      Cbuf_AddText("\n");
      Cvar_SetString("nextmap", "");
    }
    cinFullscreenSlot = -1;
  }
  FreeSlot(slot);
  cinCurrentSlot = -1;
}

int CIN_StopCinematic(int handle) {
  cinematicSlot_t *slot = OpenSlot(handle);
  if (!slot) return CIN_AT_END;
  Com_DevPrint("trFMV::stop(), closing %s\n", slot->fileName);
  return CloseSlot(handle, slot);
}

void CIN_CloseAll() {
  for (int i = 0; i < MAX_CINEMATICS; i++)
    if (cinSlots[i].fileName[0]) CIN_StopCinematic(i);
}

void CIN_SetExtents(int handle, int x, int y, int width, int height) {
  cinematicSlot_t *slot = OpenSlot(handle);
  if (!slot || slot->status == CIN_AT_END) return;
  slot->x = x;
  slot->y = y;
  slot->width = width;
  slot->height = height;
  slot->dirty = 1;
}

void CIN_DrawCinematic(int handle) {
  cinematicSlot_t *slot = OpenSlot(handle);
  if (!slot || slot->status == CIN_AT_END || !slot->image) return;
  float x = (float)slot->x, y = (float)slot->y;
  float w = (float)slot->width, h = (float)slot->height;
  SCR_ScaleRectFrom640(&x, &y, &w, &h);
  if (!clg.re.DrawStretchRaw) {
    slot->dirty = 0;
    return;
  }
  if (slot->dirty && DrawSizeDiffers(slot)) {
    uint8_t *reduced = ReducedFrame(slot);
    clg.re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, CIN_REDUCED_SIZE, CIN_REDUCED_SIZE,
                          reduced, handle, 1);
    Hunk_FreeTempMemory(reduced);
  } else {
    clg.re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, slot->frameWidth, slot->frameHeight,
                          slot->image, handle, slot->dirty);
  }
  slot->dirty = 0;
}

void CIN_UploadCinematic(int handle) {
  cinematicSlot_t *slot = OpenSlot(handle);
  if (!slot || !slot->image) return;
  // With in-game video off a surface takes two frames, then stands still.
  if (slot->wallPlayState < 1 && slot->dirty) {
    if (slot->wallPlayState == 0) {
      slot->wallPlayState = -1;
    } else if (slot->wallPlayState == -1) {
      slot->wallPlayState = -2;
    } else {
      slot->dirty = 0;
    }
  }
  if (clg.re.UploadCinematicFrame) {
    if (!slot->dirty) {
      clg.re.UploadCinematicFrame(slot->frameWidth, slot->frameHeight, slot->drawWidth,
                                  slot->drawHeight, slot->image, handle, 0);
    } else if (!DrawSizeDiffers(slot)) {
      clg.re.UploadCinematicFrame(slot->drawWidth, slot->drawHeight, slot->drawWidth,
                                  slot->drawHeight, slot->image, handle, 1);
    } else {
      uint8_t *reduced = ReducedFrame(slot);
      clg.re.UploadCinematicFrame(slot->frameWidth, slot->frameHeight, CIN_REDUCED_SIZE,
                                  CIN_REDUCED_SIZE, reduced, handle, 1);
      Hunk_FreeTempMemory(reduced);
    }
  }
  slot->dirty = 0;
  if (Cvar_IntegerValue("r_inGameVideo")) {
    slot->wallPlayState = 1;
  } else if (slot->wallPlayState == 1) {
    slot->wallPlayState = 0;
  }
}

void CIN_RunFullscreen() {
  if (cinFullscreenSlot >= 0) CIN_RunCinematic(cinFullscreenSlot);
}

void CIN_DrawFullscreen() {
  if (cinFullscreenSlot >= 0) CIN_DrawCinematic(cinFullscreenSlot);
}

void CIN_StopFullscreen() {
  if (cinFullscreenSlot < 0) return;
  CIN_StopCinematic(cinFullscreenSlot);
  S_Main_StopAllSounds();
  cinFullscreenSlot = -1;
}

void CL_PlayCinematic_f() {
  Com_DevPrint("CL_PlayCinematic_f\n");
  if (cls.state == CLS_CINEMATIC) CIN_StopFullscreen();
  const char *name = Cmd_ArgAt(1);
  const char *mode = Cmd_ArgAt(2);
  int flags = CIN_SYSTEM;
  if (mode[0] == '1' || !Orv_stricmp(name, "demoend.roq") || !Orv_stricmp(name, "end.roq"))
    flags |= CIN_HOLD;
  if (mode[0] == '2') flags |= CIN_LOOP;
  S_Main_StopAllSounds();
  const int handle = CIN_PlayCinematic(name, 0, 0, 640, 480, flags);
  cinFullscreenSlot = handle;
  if (handle < 0) return;
  // The first frame is ready before the next screen.
  // A file already at its end is finished by its first run.
  const int started = CL_Milliseconds();
  const cinematicSlot_t *slot;
  do {
    CIN_RunCinematic(handle);
    slot = OpenSlot(handle);
  } while (slot && !slot->image && slot->status == CIN_PLAYING &&
           CL_Milliseconds() - started <= kFirstFrameWaitMsec);
}

void CIN_ResetForTests() {
  for (cinematicSlot_t &slot : cinSlots) FreeSlot(&slot);
  cinCurrentSlot = -1;
  cinFullscreenSlot = -1;
}
