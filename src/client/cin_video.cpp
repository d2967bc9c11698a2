// Video frames: frame set-up, the cell lists, the motion table and the VQ
// blit.
#include <cstring>

#include "client/cin_local.h"
#include "client/cl_local.h"
#include "core/core.h"
#include "renderer/renderer.h"

namespace {

// The VQ stream of one frame: 16-bit code words, each holding eight 2-bit
// codes taken from the top down, with argument bytes between them. Nothing
// is read past the chunk's data.
struct vqStream_t {
  const uint8_t *data;
  int length;
  int at;
  unsigned word;
  int codesLeft;
  bool ended;

  int Code() {
    if (!codesLeft) {
      if (at + 2 > length) return Fail();
      word = data[at] | data[at + 1] << 8;
      at += 2;
      codesLeft = 8;
    }
    codesLeft--;
    int code = (word >> 14) & 3;
    word <<= 2;
    return code;
  }
  int Byte() { return at < length ? data[at++] : Fail(); }
  int Fail() {
    ended = true;
    return 0;
  }
};

void CopyBlock(uint8_t *dst, const uint8_t *src, int size, int lineBytes) {
  for (int row = 0; row < size; row++)
    memcpy(dst + row * lineBytes, src + row * lineBytes, size * 4);
}

// Puts an entry of size x size pixels (rows packed) into the frame.
void PutEntry(uint8_t *dst, const uint8_t *entry, int size, int lineBytes) {
  for (int row = 0; row < size; row++)
    memcpy(dst + row * lineBytes, entry + row * size * 4, size * 4);
}

struct blitTarget_t {
  uint8_t *frame;        // the buffer being decoded
  const uint8_t *other;  // the previous frame
  int64_t frameBytes;
  int lineBytes;
};

// Copies a block from its motion source; a source outside the previous
// frame's buffer leaves the block unchanged.
void MotionBlock(const blitTarget_t &t, int64_t cell, int motionByte, int size) {
  int64_t source = cell + cinArea.motion[motionByte];
  if (source < 0 || source + (int64_t)(size - 1) * t.lineBytes + size * 4 > t.frameBytes) return;
  CopyBlock(t.frame + cell, t.other + source, size, t.lineBytes);
}

// One 4 x 4 cell by its own code.
void Blit4x4(const blitTarget_t &t, vqStream_t &s, int64_t cell) {
  uint8_t *dst = t.frame + cell;
  switch (s.Code()) {
    case 0:
      break;
    case 1: {
      int m = s.Byte();
      if (!s.ended) MotionBlock(t, cell, m, 4);
      break;
    }
    case 2: {
      int e = s.Byte();
      if (!s.ended) PutEntry(dst, cinArea.vq4[e], 4, t.lineBytes);
      break;
    }
    default:
      for (int q = 0; q < 4 && !s.ended; q++) {
        int e = s.Byte();
        if (s.ended) break;
        PutEntry(dst + (q >> 1) * 2 * t.lineBytes + (q & 1) * 8, cinArea.vq2[e], 2, t.lineBytes);
      }
      break;
  }
}

}  // namespace

void CIN_SetupQuadCells_r(const cinematicSlot_t *slot, int x, int y, int size) {
  if (size > 8) {
    int half = size / 2;
    CIN_SetupQuadCells_r(slot, x, y, half);
    CIN_SetupQuadCells_r(slot, x + half, y, half);
    CIN_SetupQuadCells_r(slot, x, y + half, half);
    CIN_SetupQuadCells_r(slot, x + half, y + half, half);
    return;
  }
  // An 8 x 8 cell comes with its four 4 x 4 cells or not at all, so that the
  // blit's steps of five always stay on whole cells.
  if (size == 8 && (x < 0 || y < 0 || x + 8 > slot->frameWidth || y + 8 > slot->frameHeight))
    return;
  cinArea.cells[cinArea.cellCount++] = y * slot->lineBytes + 4 * x;
  if (size == 8) {
    CIN_SetupQuadCells_r(slot, x, y, 4);
    CIN_SetupQuadCells_r(slot, x + 4, y, 4);
    CIN_SetupQuadCells_r(slot, x, y + 4, 4);
    CIN_SetupQuadCells_r(slot, x + 4, y + 4, 4);
  }
}

void CIN_BuildCells(const cinematicSlot_t *slot) {
  cinArea.cellCount = 0;
  for (int y = 0; y < slot->frameHeight; y += 16)
    for (int x = 0; x < slot->frameWidth; x += 16) CIN_SetupQuadCells_r(slot, x, y, 16);
  cinArea.cells[cinArea.cellCount] = -1;
  cinArea.cellsWidth = slot->frameWidth;
  cinArea.cellsHeight = slot->frameHeight;
}

void CIN_SetupFrame(cinematicSlot_t *slot, int width, int height, int now) {
  int64_t frameBytes = (int64_t)width * height * 4;
  if (width <= 0 || height <= 0 || frameBytes > CIN_MAX_FRAME_BYTES) {
    Com_DevPrint("RoQ frame size %ix%i not supported\n", width, height);
    slot->status = CIN_AT_END;
    return;
  }
  slot->frameWidth = width;
  slot->frameHeight = height;
  slot->bytesPerPixel = 4;
  slot->lineBytes = 4 * width;
  slot->frameBytes = frameBytes;
  slot->blit = CIN_BlitVQCells;
  slot->motionBase[0] = frameBytes;
  slot->motionBase[1] = -frameBytes;
  slot->drawWidth = width;
  slot->drawHeight = height;
  CIN_NoteFramesInUse(2 * frameBytes);

  const gfxConfig_t *config = clg.re.CopyConfig ? clg.re.CopyConfig() : RE_CopyConfig();
  if (config->hardwareType == GFX_HARDWARE_SMALL_TEXTURES ||
      config->maxTextureSize <= CIN_REDUCED_SIZE) {
    if (slot->drawWidth > CIN_REDUCED_SIZE) slot->drawWidth = CIN_REDUCED_SIZE;
    if (slot->drawHeight > CIN_REDUCED_SIZE) slot->drawHeight = CIN_REDUCED_SIZE;
    if (width != CIN_REDUCED_SIZE || height != CIN_REDUCED_SIZE)
      Com_Print("HACK: approxmimating cinematic for Rage Pro or Voodoo\n");
  }
  if (cinArea.cellsWidth != width || cinArea.cellsHeight != height) CIN_BuildCells(slot);
  slot->startTime = slot->lastTime = now;
  slot->frameCount = 0;
}

void CIN_BlitVQCells(cinematicSlot_t *slot, const uint8_t *stream, int length) {
  int odd = slot->frameCount & 1;
  uint8_t *frame = cinArea.frames + (odd ? slot->frameBytes : 0);
  blitTarget_t t{frame, frame + slot->motionBase[odd], slot->frameBytes, slot->lineBytes};
  vqStream_t s{stream, length, 0, 0, 0, false};
  const int lineBytes = slot->lineBytes;
  for (const int32_t *cell = cinArea.cells; *cell >= 0 && !s.ended; cell += 5) {
    int code = s.Code();
    if (s.ended) break;
    switch (code) {
      case 0:
        break;
      case 1: {
        int m = s.Byte();
        if (!s.ended) MotionBlock(t, cell[0], m, 8);
        break;
      }
      case 2: {
        int e = s.Byte();
        if (!s.ended) PutEntry(frame + cell[0], cinArea.vq8[e], 8, lineBytes);
        break;
      }
      default:
        for (int q = 1; q <= 4 && !s.ended; q++) Blit4x4(t, s, cell[q]);
        break;
    }
  }
}

namespace {

// Source offset of each motion byte for this frame's mean motion; the
// steps double for frames four times as wide as high.
void BuildMotionTable(cinematicSlot_t *slot) {
  int step = slot->frameWidth == 4 * slot->frameHeight ? 2 : 1;
  for (int m = 0; m < 256; m++) {
    int64_t dx = (8 - (m >> 4) - slot->meanX) * step;
    int64_t dy = (8 - (m & 15) - slot->meanY) * step;
    cinArea.motion[m] = dy * slot->lineBytes + dx * 4;
  }
}

}  // namespace

void CIN_DecodeVideoFrame(cinematicSlot_t *slot, const uint8_t *stream, int length) {
  if (!slot->blit) return;  // no frame set up yet
  // Another slot may have used the cells since this one set up its frame.
  if (cinArea.cellsWidth != slot->frameWidth || cinArea.cellsHeight != slot->frameHeight)
    CIN_BuildCells(slot);
  BuildMotionTable(slot);
  slot->blit(slot, stream, length);
  int odd = slot->frameCount & 1;
  uint8_t *frame = cinArea.frames + (odd ? slot->frameBytes : 0);
  slot->image = frame;
  if (slot->frameCount == 0) memcpy(frame + slot->motionBase[odd], frame, (size_t)slot->frameBytes);
  slot->frameCount++;
  slot->dirty = 1;
}
