// The video capture's state: an AVI file (or an AVI stream into an encoder
// program) built from the renderer's frames and the mixer's samples.
#pragma once

#include <cstdint>

#include "client/cl_local.h"

inline constexpr int AVI_MAX_NAME = 64;
inline constexpr int AVI_HEADER_BUFFER = 2048;
inline constexpr int AVI_AUDIO_BUFFER = 44100;
inline constexpr int AVI_CHUNK_STACK = 16;

struct aviCapture_t {
  int open;
  int pipe;
  fsHandle_t file;
  char fileName[AVI_MAX_NAME];
  uint32_t fileSize;
  uint32_t moviOffset;
  uint32_t moviSize;
  fsHandle_t indexFile;
  int indexEntries;
  int frameRate;
  int framePeriod;
  int width, height;
  int videoFrames;
  uint32_t largestVideoChunk;
  int motionJpeg;
  int audio;
  int audioRate, audioFormat, channels, sampleBits;
  int sampleSize;
  int audioChunks;
  uint32_t audioBytes;
  int audioPerVideoFrame;
  uint32_t chunkStack[AVI_CHUNK_STACK];
  int chunkStackTop;
  byte *captureBuffer;
  byte *encodeBuffer;
  byte header[AVI_HEADER_BUFFER];
  int headerPos;
  byte audioBuffer[AVI_AUDIO_BUFFER];
  int audioBuffered;
};

extern aviCapture_t avi;

// Starts the file-size count at size, so a test reaches the 4 GiB split
// without writing 4 GiB.
void CL_AviSetFileSizeForTests(uint32_t size);
// Closes whatever a capture left open and clears the state.
void CL_AviResetForTests();
