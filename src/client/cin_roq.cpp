// Reading the chunk stream: the file start, one chunk and the header after
// it per read, containers, the damaged-file rule and the end of the file.
#include <cstring>

#include "client/cin_local.h"
#include "core/core.h"

namespace {

void TakeHeader(cinematicSlot_t *slot, const uint8_t *h) {
  slot->chunkId = h[0] | h[1] << 8;
  slot->chunkSize = h[2] | h[3] << 8 | h[4] << 16;
  slot->chunkArg = h[6] | h[7] << 8;
  slot->meanX = (int8_t)h[7];
  slot->meanY = (int8_t)h[6];
}

bool HeaderDamaged(const cinematicSlot_t *slot) {
  return slot->chunkSize > ROQ_MAX_CHUNK || slot->chunkId == ROQ_SIGNATURE;
}

void ReportDamage(cinematicSlot_t *slot) {
  Com_DevPrint("roq_size>65536||roq_id==0x1084\n");
  slot->status = CIN_AT_END;
}

void EndOfFile(cinematicSlot_t *slot, int now) {
  if (slot->holdAtEnd) {
    slot->status = CIN_IDLE;
  } else if (slot->looping) {
    CIN_RestartFile(slot, now);
  } else {
    slot->status = CIN_AT_END;
  }
}

int U16(const uint8_t *p) { return p[0] | p[1] << 8; }

// Handles the current chunk, whose data starts at offset `at` of the read
// buffer; the offset of the header that follows it.
int HandleChunk(cinematicSlot_t *slot, int at, int now) {
  const uint8_t *data = cinArea.readBuffer + at;
  int size = slot->chunkSize;
  switch (slot->chunkId) {
    case ROQ_INFO:
      if (slot->frameCount == -1) {
        if (size < 4) {
          CIN_SetupFrame(slot, 0, 0, now);
        } else {
          CIN_SetupFrame(slot, U16(data), U16(data + 2), now);
        }
      } else if (slot->frameCount != 1) {
        slot->frameCount = 0;
      }
      break;
    case ROQ_CODEBOOK:
      CIN_ReadCodebook(data, size, slot->chunkArg);
      break;
    case ROQ_VIDEO:
      CIN_DecodeVideoFrame(slot, data, size);
      break;
    case ROQ_MONO:
    case ROQ_STEREO:
      CIN_PlayAudio(slot, slot->chunkId, data, size, slot->chunkArg);
      break;
    case ROQ_CONTAINER:
      slot->innerChunks = slot->chunkArg;
      size = 0;
      break;
    case ROQ_EMPTY:
      size = 0;
      break;
    case ROQ_PACKET:
      break;
    default:
      slot->status = CIN_AT_END;
      break;
  }
  return at + size;
}

}  // namespace

int CIN_ReadFileStart(cinematicSlot_t *slot) {
  uint8_t start[ROQ_FILE_START] = {};
  FS_Read(start, sizeof(start), slot->fileHandle);
  if (U16(start) != ROQ_SIGNATURE) return 0;
  slot->framesPerSecond = U16(start + 6) ? U16(start + 6) : 30;
  slot->bytesPlayed = ROQ_FILE_START;
  slot->frameCount = -1;
  slot->innerChunks = 0;
  slot->blit = nullptr;
  TakeHeader(slot, start + 8);
  if (HeaderDamaged(slot)) ReportDamage(slot);
  return 1;
}

int CIN_StartDecoding(cinematicSlot_t *slot, int now) {
  CIN_ClearDecodeArea();
  CIN_BuildTables();
  slot->startTime = slot->lastTime = now;
  slot->status = CIN_PLAYING;
  if (!CIN_ReadFileStart(slot)) {
    Com_DevPrint("trFMV::play(), invalid RoQ ID\n");
    return 0;
  }
  Com_DevPrint("trFMV::play(), playing %s\n", slot->fileName);
  return 1;
}

void CIN_RestartFile(cinematicSlot_t *slot, int now) {
  FS_Close(slot->fileHandle);
  slot->fileLength = FS_FOpenFileRead(slot->fileName, &slot->fileHandle, 1);
  slot->startTime = slot->lastTime = now;
  slot->status = CIN_LOOPED;
  if (slot->fileLength <= 0 || !CIN_ReadFileStart(slot)) slot->status = CIN_AT_END;
}

void CIN_ReadChunk(cinematicSlot_t *slot, int now) {
  // The header of the chunk due lay past the end of the file.
  if (slot->bytesPlayed > slot->fileLength) {
    EndOfFile(slot, now);
    return;
  }
  const int64_t readStart = slot->bytesPlayed;
  const int want = slot->chunkSize + 8;
  int got = FS_Read(cinArea.readBuffer, want, slot->fileHandle);
  if (got < 0) got = 0;
  memset(cinArea.readBuffer + got, 0, (size_t)(want - got));
  cinArea.readLength = want;
  slot->bytesPlayed += want;

  int at = 0;
  for (;;) {
    // A chunk inside a container must leave room for the header after it.
    if (at + slot->chunkSize + 8 > cinArea.readLength) {
      ReportDamage(slot);
      break;
    }
    int next = HandleChunk(slot, at, now);
    if (slot->status != CIN_PLAYING) return;
    if (readStart + next + 8 > slot->fileLength) return;  // no header follows: the end
    TakeHeader(slot, cinArea.readBuffer + next);
    if (HeaderDamaged(slot)) {
      ReportDamage(slot);
      break;
    }
    if (!slot->innerChunks) return;
    slot->innerChunks--;
    at = next + 8;
  }
  if (slot->looping) CIN_RestartFile(slot, now);
}
