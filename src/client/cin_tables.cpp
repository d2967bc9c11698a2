// The colour and DPCM tables and the codebooks.
#include <cstring>

#include "client/cin_local.h"

cinDecodeArea_t cinArea;

namespace {

// The bytes the last cinematic used of the frame buffers; only those need
// clearing.
int64_t framesInUse;

int Clamp255(int value) { return value < 0 ? 0 : value > 255 ? 255 : value; }

}  // namespace

void CIN_ClearDecodeArea() {
  memset(cinArea.frames, 0, (size_t)framesInUse);
  framesInUse = 0;
  uint8_t *rest = (uint8_t *)&cinArea + sizeof(cinArea.frames);
  memset(rest, 0, sizeof(cinArea) - sizeof(cinArea.frames));
}

void CIN_BuildTables() {
  for (int i = 0; i < 256; i++) {
    float x = (float)(2 * i - 255);
    cinArea.colY[i] = (i << 6) | (i >> 2);
    cinArea.colVR[i] = (int)(x * 45.364f + 32.0f);
    cinArea.colVG[i] = (int)(x * -23.35248f + 32.0f);
    cinArea.colUG[i] = (int)(x * -11.51248f);
    cinArea.colUB[i] = (int)(x * 57.204f + 32.0f);
  }
  for (int i = 0; i < 128; i++) {
    cinArea.dpcm[i] = (int16_t)(i * i);
    cinArea.dpcm[128 + i] = (int16_t) - (i * i);
  }
}

void CIN_YuvToRgba(int y, int u, int v, uint8_t *rgba) {
  int luma = cinArea.colY[y];
  rgba[0] = (uint8_t)Clamp255((luma + cinArea.colVR[v]) >> 6);
  rgba[1] = (uint8_t)Clamp255((luma + cinArea.colUG[u] + cinArea.colVG[v]) >> 6);
  rgba[2] = (uint8_t)Clamp255((luma + cinArea.colUB[u]) >> 6);
  rgba[3] = 255;
}

void CIN_NoteFramesInUse(int64_t bytes) {
  if (bytes > framesInUse) framesInUse = bytes;
}

namespace {

// A 2 x 2 entry: four luminances (top-left, top-right, bottom-left,
// bottom-right) sharing one chroma pair.
void Read2x2(const uint8_t *in, uint8_t *entry) {
  for (int k = 0; k < 4; k++) CIN_YuvToRgba(in[k], in[4], in[5], entry + 4 * k);
}

// Copies a 2 x 2 entry into a 4 x 4 entry at quarter (qx, qy).
void Place2x2(const uint8_t *entry2, uint8_t *entry4, int qx, int qy) {
  for (int row = 0; row < 2; row++)
    memcpy(entry4 + ((2 * qy + row) * 4 + 2 * qx) * 4, entry2 + row * 8, 8);
}

// The 8 x 8 form: every pixel of the 4 x 4 entry doubled both ways.
void Double4x4(const uint8_t *entry4, uint8_t *entry8) {
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 8; col++)
      memcpy(entry8 + (row * 8 + col) * 4, entry4 + ((row / 2) * 4 + col / 2) * 4, 4);
}

}  // namespace

void CIN_ReadCodebook(const uint8_t *data, int length, int argument) {
  int count2 = 256, count4 = 256;
  if (argument) {
    count2 = (argument >> 8) & 0xff ? (argument >> 8) & 0xff : 256;
    count4 = argument & 0xff;
  }
  for (int i = 0; i < count2 && (i + 1) * 6 <= length; i++) Read2x2(data + i * 6, cinArea.vq2[i]);
  for (int i = 0; i < count4 && count2 * 6 + (i + 1) * 4 <= length; i++) {
    const uint8_t *quads = data + count2 * 6 + i * 4;
    for (int q = 0; q < 4; q++) Place2x2(cinArea.vq2[quads[q]], cinArea.vq4[i], q & 1, q >> 1);
    Double4x4(cinArea.vq4[i], cinArea.vq8[i]);
  }
}
