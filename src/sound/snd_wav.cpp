// The WAV codec: RIFF WAVE files of 8-bit unsigned or 16-bit signed
// samples, one or two channels, loaded whole or streamed.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

soundCodec_t s_wavCodec = {"wav", S_Wav_ReadAll, S_Wav_Open, S_Wav_Read, S_Wav_Close, nullptr};

namespace {

int32_t Le32(const uint8_t *p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
                   (uint32_t)p[3] << 24);
}
int16_t Le16(const uint8_t *p) { return (int16_t)(p[0] | p[1] << 8); }

bool ReadExact(fsHandle_t file, void *buffer, int bytes, int64_t *position) {
  int got = FS_Read(buffer, bytes, file);
  if (got > 0) *position += got;
  return got == bytes;
}

// Moves forward over bytes of the file; false when that would pass its end
// or the seek did not land there.
bool Skip(fsHandle_t file, int fileLength, int64_t *position, int64_t bytes) {
  if (bytes == 0) return true;
  if (*position + bytes > fileLength) return false;
  FS_Seek(file, (int)bytes, FS_SEEK_CUR);
  *position += bytes;
  return FS_TellHandle(file) == *position;
}

// The "fmt " fields the mixer needs; false (nothing printed) for layouts it
// cannot take: the frame count, the resampler and the music refill divide
// by channels, width and rate.
bool ReadFormat(fsHandle_t file, int64_t *position, int length, soundFileInfo_t *info) {
  uint8_t body[16];
  if (length < (int)sizeof(body)) return false;
  if (!ReadExact(file, body, sizeof(body), position)) return false;
  info->channels = Le16(body + 2);
  info->rate = Le32(body + 4);
  int bits = Le16(body + 14);
  if (bits <= 7) {
    Com_Print("^1ERROR: Less than 8 bit sound is not supported\n");
    return false;
  }
  info->width = bits / 8;
  info->dataOffset = 0;
  if (info->channels != 1 && info->channels != 2) return false;
  if (info->width != 1 && info->width != 2) return false;
  return info->rate > 0;
}

}  // namespace

int S_SeekRiffChunk(fsHandle_t file, int fileLength, int64_t *position, const char *name) {
  for (;;) {
    uint8_t header[8];
    if (!ReadExact(file, header, sizeof(header), position)) return -1;
    int32_t length = Le32(header + 4);
    if (length < 0) {
      Com_Print("^3WARNING: Negative chunk length\n");
      return -1;
    }
    if (!memcmp(header, name, 4)) return length;
    if (!Skip(file, fileLength, position, ((int64_t)length + 1) & ~(int64_t)1)) return -1;
  }
}

int S_ParseWaveHeader(fsHandle_t file, int fileLength, soundFileInfo_t *info) {
  *info = {};
  int64_t position = 0;
  uint8_t riff[12];
  int fmtLength = -1;
  if (ReadExact(file, riff, sizeof(riff), &position))
    fmtLength = S_SeekRiffChunk(file, fileLength, &position, "fmt ");
  if (fmtLength < 0) {
    Com_Print("^1ERROR: Couldn't find \"fmt\" chunk\n");
    return 0;
  }
  if (!ReadFormat(file, &position, fmtLength, info)) return 0;
  // The rest of a longer body, with its pad byte.
  int64_t rest = (((int64_t)fmtLength + 1) & ~(int64_t)1) - 16;
  int dataLength = -1;
  if (Skip(file, fileLength, &position, rest))
    dataLength = S_SeekRiffChunk(file, fileLength, &position, "data");
  if (dataLength < 0) {
    Com_Print("^1ERROR: Couldn't find \"data\" chunk\n");
    return 0;
  }
  // A length past the end of the file counts the bytes that are there.
  if (dataLength > fileLength - position) dataLength = (int)(fileLength - position);
  info->size = dataLength;
  info->frames = dataLength / info->width / info->channels;
  return 1;
}

void *S_Wav_ReadAll(const char *name, soundFileInfo_t *info) {
  fsHandle_t file = 0;
  int length = FS_FOpenFileRead(name, &file, 1);
  if (!file) return nullptr;
  if (!S_ParseWaveHeader(file, length, info)) {
    FS_Close(file);
    Com_Print("^1ERROR: Incorrect/unsupported format in \"%s\"\n", name);
    return nullptr;
  }
  void *data = Hunk_AllocateTempMemory(info->size > 0 ? info->size : 1);
  if (!data) {
    FS_Close(file);
    Com_Print("^1ERROR: Out of memory reading \"%s\"\n", name);
    return nullptr;
  }
  int got = info->size > 0 ? FS_Read(data, info->size, file) : 0;
  FS_Close(file);
  if (got != info->size) {
    Hunk_FreeTempMemory(data);
    Com_Print("^1ERROR: Short read in \"%s\"\n", name);
    return nullptr;
  }
  return data;
}

soundStream_t *S_Wav_Open(const char *name) {
  soundStream_t *stream = S_StreamOpenFile(name, &s_wavCodec);
  if (!stream) return nullptr;
  if (!S_ParseWaveHeader(stream->file, stream->length, &stream->info)) {
    S_StreamCloseFile(stream);
    return nullptr;
  }
  return stream;
}

int S_Wav_Read(soundStream_t *stream, int bytes, void *buffer) {
  int remaining = stream->info.size - stream->position;
  if (remaining <= 0 || bytes <= 0) return 0;
  int wanted = bytes < remaining ? bytes : remaining;
  int got = FS_Read(buffer, wanted, stream->file);
  if (got <= 0) return 0;
  stream->position += got;
  return got;
}

void S_Wav_Close(soundStream_t *stream) { S_StreamCloseFile(stream); }
