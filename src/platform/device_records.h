// The records the platform layer fills when it opens the window and the
// audio device: the graphics configuration (the renderer's record, whose
// layout is fixed because game modules receive copies) and the sound device
// the mixer reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "renderer/tr_types.h"

struct soundDevice_t {
  int channels;         // 1 or 2
  int samples;          // ring size in samples of all channels (a power of two)
  int frames;           // samples / channels
  int submissionChunk;  // 1
  int sampleBits;       // 8, 16 or 32
  int isFloat;
  int speed;               // Hz
  uint8_t *buffer;         // the ring, samples x sampleBits / 8 bytes
  const char *driverName;  // printed by the mixer when set
};
