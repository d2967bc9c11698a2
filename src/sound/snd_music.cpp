// Raw samples (music and cinematics) resampled into the raw ring as they
// arrive, and the background music: an intro stream, then a loop file
// reopened at each end, refilled every frame to keep the ring full.
#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

namespace {

constexpr int kRefillBytes = 30000;
constexpr int kLoopNameSize = 1024;

struct musicState_t {
  soundStream_t *stream;
  // Kept whole: a name too long for the codec layer must fail to open
  // rather than be cut into another file's name.
  char loopName[kLoopNameSize];
  bool justOpened;  // no bytes read since the stream was (re)opened
  bool isLoop;      // the stream is the loop file
  uint8_t buffer[kRefillBytes];
};
musicState_t music;

void CloseStream() {
  if (!music.stream) return;
  S_CodecsClose(music.stream);
  music.stream = nullptr;
}

bool OpenStream(const char *name) {
  music.stream = S_CodecsOpen(name);
  if (!music.stream) {
    Com_Print("^3WARNING: couldn't open music file %s\n", name);
    return false;
  }
  if (music.stream->info.channels != 2 || music.stream->info.rate != 22050)
    Com_DevPrint("^3WARNING: music file %s is not 22k stereo\n", name);
  music.justOpened = true;
  music.isLoop = !strcmp(name, music.loopName);
  return true;
}

void WriteFrame(int left, int right) {
  samplePair_t &pair = s_raw.ring[s_raw.end & (RAW_RING_FRAMES - 1)];
  pair.left = left;
  pair.right = right;
  s_raw.end++;
}

int16_t Sample16(const byte *data, int64_t index) {
  int16_t value;
  memcpy(&value, data + 2 * index, sizeof(value));
  return value;
}

// Frames ahead of the clock the ring does not hold yet, in the stream's
// source frames.
int64_t WantedFrames(const soundStream_t *stream) {
  int64_t ahead = (int64_t)s_raw.end - s_mixer.soundTime;
  return (RAW_RING_FRAMES - ahead) * stream->info.rate / S_OutputRate();
}

}  // namespace

void S_RawSamples(int frames, int rate, int width, int channels, const byte *data, float volume) {
  if (!s_mixer.started || s_mixer.muted || frames <= 0 || !data) return;
  const int iv = (int)(volume * 256);
  if (s_raw.end < s_mixer.soundTime) {
    Com_DevPrint("S_RawSamples: resetting minimum: %i < %i\n", s_raw.end, s_mixer.soundTime);
    s_raw.end = s_mixer.soundTime;
  }
  const float scale = (float)rate / (float)S_OutputRate();
  if (width == 2 && channels == 2 && scale == 1.0f) {
    for (int i = 0; i < frames; i++)
      WriteFrame(Sample16(data, 2 * i) * iv, Sample16(data, 2 * i + 1) * iv);
  } else if ((width == 1 || width == 2) && (channels == 1 || channels == 2)) {
    for (int64_t i = 0;; i++) {
      int64_t s = (int64_t)((float)i * scale);
      if (s >= frames) break;
      if (width == 2 && channels == 2) {
        WriteFrame(Sample16(data, 2 * s) * iv, Sample16(data, 2 * s + 1) * iv);
      } else if (width == 2) {
        int v = Sample16(data, s) * iv;
        WriteFrame(v, v);
      } else if (channels == 2) {
        // WAV's 8-bit samples are unsigned.
        WriteFrame((data[2 * s] - 128) * iv * 256, (data[2 * s + 1] - 128) * iv * 256);
      } else {
        int v = (data[s] - 128) * iv * 256;
        WriteFrame(v, v);
      }
    }
  }
  if (s_raw.end - s_mixer.soundTime > RAW_RING_FRAMES)
    Com_DevPrint("S_RawSamples: overflowed %i > %i\n", s_raw.end, s_mixer.soundTime);
}

void S_StartBackgroundTrack(const char *intro, const char *loop) {
  if (!intro) intro = "";
  if (!loop || !loop[0]) loop = intro;
  Com_DevPrint("S_StartBackgroundTrack( %s, %s )\n", intro, loop);
  if (!intro[0]) {
    S_CloseMusicStream();
    return;
  }
  Orv_strncpyz(music.loopName, loop, sizeof(music.loopName));
  // What is queued still plays out.
  CloseStream();
  OpenStream(intro);
}

void S_HaltMusicTrack() {
  if (!music.stream) return;
  CloseStream();
  s_raw.end = 0;
}

void S_CloseMusicStream() {
  CloseStream();
  s_raw.end = 0;
}

const char *S_MusicLoopName() { return music.stream ? music.loopName : nullptr; }

void S_UpdateMusic() {
  if (!music.stream) return;
  if (s_raw.end < s_mixer.soundTime) s_raw.end = s_mixer.soundTime;
  if (s_raw.end - s_mixer.soundTime >= RAW_RING_FRAMES) return;
  for (int64_t wanted = WantedFrames(music.stream); wanted > 0 && music.stream;) {
    const soundFileInfo_t &info = music.stream->info;
    const int frameBytes = info.width * info.channels;
    int64_t bytes = wanted * frameBytes;
    if (bytes > kRefillBytes) {
      bytes = kRefillBytes;
      wanted = kRefillBytes / frameBytes;
    }
    int got = S_CodecsRead(music.stream, (int)bytes, music.buffer);
    if (got < bytes) wanted = got / frameBytes;
    if (got > 0) {
      music.justOpened = false;
      S_RawSamples((int)wanted, info.rate, info.width, info.channels, music.buffer,
                   Cvar_FloatValue("s_musicvolume"));
    } else {
      // The stream ended: the loop file starts again, unless there is none
      // or it is the loop file that gave nothing since it was opened.
      bool empty = music.justOpened && music.isLoop;
      CloseStream();
      if (!music.loopName[0] || empty) {
        s_raw.end = 0;
        return;
      }
      if (!OpenStream(music.loopName)) return;
    }
    if (s_raw.end - s_mixer.soundTime >= RAW_RING_FRAMES) return;
    wanted = WantedFrames(music.stream);
  }
}
