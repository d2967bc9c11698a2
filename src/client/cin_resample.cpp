// Reducing frames to 256 x 256 for hardware that takes no larger textures.
#include <cstring>

#include "client/cin_local.h"

namespace {

constexpr int OUT = CIN_REDUCED_SIZE;

const uint8_t *Pixel(const cinematicSlot_t *slot, int64_t row, int64_t col) {
  return slot->image + (row * slot->frameWidth + col) * 4;
}

// Each output pixel the average of a 2 x 2 block.
void Average2x2(const cinematicSlot_t *slot, uint8_t *out) {
  for (int i = 0; i < OUT; i++)
    for (int j = 0; j < OUT; j++) {
      const uint8_t *a = Pixel(slot, 2 * i, 2 * j), *b = Pixel(slot, 2 * i + 1, 2 * j);
      for (int k = 0; k < 4; k++) *out++ = (uint8_t)((a[k] + a[4 + k] + b[k] + b[4 + k]) >> 2);
    }
}

// Each output pixel the average of two horizontal neighbours of row i.
void AveragePairs(const cinematicSlot_t *slot, uint8_t *out) {
  for (int i = 0; i < OUT; i++)
    for (int j = 0; j < OUT; j++) {
      const uint8_t *a = Pixel(slot, i, 2 * j);
      for (int k = 0; k < 4; k++) *out++ = (uint8_t)((a[k] + a[4 + k]) >> 1);
    }
}

void Sample(const cinematicSlot_t *slot, uint8_t *out, int64_t (*row)(const cinematicSlot_t *, int),
            int64_t (*col)(const cinematicSlot_t *, int)) {
  for (int i = 0; i < OUT; i++)
    for (int j = 0; j < OUT; j++, out += 4) memcpy(out, Pixel(slot, row(slot, i), col(slot, j)), 4);
}

// Frames 256 or 512 wide and at least 256 high: whole steps of rows and
// columns.
int64_t StepRow(const cinematicSlot_t *s, int i) { return (int64_t)(s->frameHeight / OUT) * i; }
int64_t StepCol(const cinematicSlot_t *s, int j) { return (int64_t)j * (s->frameWidth / OUT); }
// Any other size: the nearest row and column of the real frame.
int64_t NearRow(const cinematicSlot_t *s, int i) { return (int64_t)i * s->frameHeight / OUT; }
int64_t NearCol(const cinematicSlot_t *s, int j) { return (int64_t)j * s->frameWidth / OUT; }

bool Within(int value, int low, int high) { return value >= low && value <= high; }

}  // namespace

void CIN_ResampleFrame(const cinematicSlot_t *slot, uint8_t *output) {
  int w = slot->frameWidth, h = slot->frameHeight;
  if (Within(w, 512, 767) && Within(h, 512, 767)) {
    Average2x2(slot, output);
  } else if (Within(w, 512, 767) && Within(h, 256, 511)) {
    AveragePairs(slot, output);
  } else if ((w == 256 || w == 512) && h >= 256) {
    Sample(slot, output, StepRow, StepCol);
  } else {
    Sample(slot, output, NearRow, NearCol);
  }
}
