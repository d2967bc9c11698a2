// The cinematic player's own records: the slot with its reading state and
// the one decoding area that all slots share.
//
// Cinematics are streams of chunks: vector-quantised video frames built from
// 2 x 2 and 4 x 4 codebooks with motion compensation, and DPCM sound. The
// decoder holds the state of one cinematic at a time; whoever switches to
// another slot restarts its file. Files come from downloaded paks, so every
// size read from a file is checked before it moves a pointer. Main thread
// only.
#pragma once

#include "core/types.h"
#include "filesystem/fs.h"

inline constexpr int MAX_CINEMATICS = 16;

inline constexpr uint16_t ROQ_SIGNATURE = 0x1084;
inline constexpr int ROQ_MAX_CHUNK = 65536;
inline constexpr int ROQ_FILE_START = 16;  // file header and the first chunk header

enum roqChunk_t : int {
  ROQ_INFO = 0x1001,
  ROQ_CODEBOOK = 0x1002,
  ROQ_VIDEO = 0x1011,
  ROQ_PACKET = 0x1012,
  ROQ_EMPTY = 0x1013,
  ROQ_MONO = 0x1020,
  ROQ_STEREO = 0x1021,
  ROQ_CONTAINER = 0x1030,
};

enum cinStatus_t : int {
  CIN_IDLE = 0,
  CIN_PLAYING = 1,
  CIN_AT_END = 2,
  CIN_LOOPED = 5,
};

// Play flags, the last argument of the opening call.
enum : int {
  CIN_SYSTEM = 1,
  CIN_LOOP = 2,
  CIN_HOLD = 4,
  CIN_SILENT = 8,
  CIN_SHADER = 16,
};

// Frames whose buffer would pass this many bytes end playback; the shared
// area holds two such buffers.
inline constexpr int64_t CIN_MAX_FRAME_BYTES = 4 << 20;
inline constexpr int CIN_REDUCED_SIZE = 256;

struct cinematicSlot_t;
using cinBlit_t = void (*)(cinematicSlot_t *slot, const uint8_t *stream, int length);

struct cinematicSlot_t {
  char fileName[1024];  // empty: the slot is free
  int frameWidth, frameHeight;
  int x, y, width, height;
  int looping;
  int holdAtEnd;
  int dirty;
  int alterGameState;
  int silent;
  int shaderVideo;
  fsHandle_t fileHandle;
  int status;  // cinStatus_t
  int startTime, lastTime;
  int64_t frameClock;
  int wallPlayState;
  const uint8_t *image;  // the latest decoded frame inside the shared area
  int drawWidth, drawHeight;

  // Reading state.
  int64_t fileLength;
  int64_t bytesPlayed;  // file bytes read so far
  int chunkId;          // the chunk about to be handled
  int chunkSize;
  int chunkArg;
  int meanX, meanY;
  int framesPerSecond;
  int frameCount;  // -1 before the first information chunk
  int bytesPerPixel;
  int lineBytes;
  int64_t frameBytes;
  int64_t motionBase[2];  // where a frame decoded into A, B finds the other buffer
  int innerChunks;        // chunks left inside a container
  cinBlit_t blit;
};

// The shared decoding area, cleared whenever a cinematic is opened.
struct cinDecodeArea_t {
  // Frame buffers A and B, one after the other at frameBytes apart.
  alignas(64) uint8_t frames[2 * CIN_MAX_FRAME_BYTES];
  // One chunk's data and the following chunk header.
  alignas(8) uint8_t readBuffer[ROQ_MAX_CHUNK + 8];
  int readLength;  // bytes of readBuffer in use (unread bytes are 0)
  // Codebooks as RGBA pixels, row by row.
  uint8_t vq2[256][4 * 4];
  uint8_t vq4[256][16 * 4];
  uint8_t vq8[256][64 * 4];
  int16_t dpcm[256];
  int64_t motion[256];  // byte offset of each motion byte's source
  // Byte offsets of the cells in a frame buffer: each 8 x 8 cell followed by
  // its four 4 x 4 cells, ended by -1.
  int32_t cells[CIN_MAX_FRAME_BYTES / 4 / 64 * 5 + 1];
  int cellCount;
  int cellsWidth, cellsHeight;  // the frame size the cells were built for
  int colY[256], colVR[256], colVG[256], colUG[256], colUB[256];
  int16_t audio[ROQ_MAX_CHUNK];
};
extern cinDecodeArea_t cinArea;

// ---- Tables and codebooks ----

// Clears the shared area (what the last cinematic used of it).
void CIN_ClearDecodeArea();
// The colour and DPCM tables.
void CIN_BuildTables();
// One sample by the colour tables; rgba receives 4 bytes.
void CIN_YuvToRgba(int y, int u, int v, uint8_t *rgba);
// A codebook chunk: the 2 x 2 entries, then the 4 x 4 entries and their
// 8 x 8 forms; entries the data does not hold stay as they were.
void CIN_ReadCodebook(const uint8_t *data, int length, int argument);

// Notes how many bytes of the frame buffers a frame set-up uses.
void CIN_NoteFramesInUse(int64_t bytes);

// ---- Video ----

// Builds the cell list for the slot's frame size: CIN_SetupQuadCells_r for
// every 16 x 16 block.
void CIN_BuildCells(const cinematicSlot_t *slot);
void CIN_SetupQuadCells_r(const cinematicSlot_t *slot, int x, int y, int size);
// Decodes one frame's VQ stream into the buffer the frame count picks.
void CIN_BlitVQCells(cinematicSlot_t *slot, const uint8_t *stream, int length);
// A video chunk: motion table, blit, buffer hand-over and frame count.
void CIN_DecodeVideoFrame(cinematicSlot_t *slot, const uint8_t *stream, int length);
// The first information chunk of a file: frame size, buffers, cells and the
// size handed to the renderer. A size of 0 or above the cap ends playback.
void CIN_SetupFrame(cinematicSlot_t *slot, int width, int height, int now);

// ---- Sound ----

// DPCM into 16-bit samples; out receives length, or length / 2 frames of two.
void CIN_DecodeMonoAudio(const uint8_t *data, int length, int start, int16_t *out);
void CIN_DecodeStereoAudio(const uint8_t *data, int length, int argument, int16_t *out);
// A sound chunk handed to the raw-sample stream (nothing for a silent slot).
void CIN_PlayAudio(cinematicSlot_t *slot, int id, const uint8_t *data, int length, int argument);

// ---- Reading ----

// Starts decoding the slot's open file (fileHandle, fileLength and fileName
// set): clears the shared area, builds the tables and reads the file start.
// 0 with "trFMV::play(), invalid RoQ ID" when the signature is wrong.
int CIN_StartDecoding(cinematicSlot_t *slot, int now);
// Reads the 16-byte start again and resets the reading state; 0 on a wrong
// signature. A damaged first chunk header sets status 2.
int CIN_ReadFileStart(cinematicSlot_t *slot);
// Reopens the file from its start (looping): status 5, or 2 when that fails.
void CIN_RestartFile(cinematicSlot_t *slot, int now);
// One step of the chunk loop: reads the next chunk with the header after it
// and handles it (and what a container holds). At the end of the file the
// slot holds (status 0), loops (5) or stops (2).
void CIN_ReadChunk(cinematicSlot_t *slot, int now);

// ---- Reduction ----

// Reduces the slot's current frame to 256 x 256 RGBA pixels into output
// (256 KB) for hardware that takes no larger textures.
void CIN_ResampleFrame(const cinematicSlot_t *slot, uint8_t *output);

// ---- Slots ----

extern cinematicSlot_t cinSlots[MAX_CINEMATICS];
extern int cinCurrentSlot;     // the slot the decoder reads; -1 none
extern int cinFullscreenSlot;  // the slot of the `cinematic` command; -1 none

// Ends the current slot: its file is closed and the slot freed; the
// full-screen cinematic gives the client back the disconnected state and
// runs `nextmap`. Nothing for a slot that holds its last frame.
void CIN_FinishCurrent();
// Closes every slot and forgets the current and full-screen ones.
void CIN_ResetForTests();
