// Painting channels, loop channels and the raw ring into the 32-bit mix
// buffer, and converting it into the device ring's layout.
#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "client/client.h"
#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"

samplePair_t s_mixBuffer[MIX_BUFFER_FRAMES];
soundRaw_t s_raw;

namespace {

const sndChunk_t *NextChunk(const sndChunk_t *chunk, const sfx_t *sfx) {
  return chunk->next ? chunk->next : sfx->chunks;
}

int MixTo16(int v) {
  if (v > 0x7FFFFF) return 0x7FFF;
  if (v < -0x800000) return -32768;
  return v >> 8;
}

uint8_t MixTo8(int v) {
  if (v > 0x7FFFFF) return 0xFF;
  if (v < -0x800000) return 0x00;
  return (uint8_t)(((v >> 16) & 0xFF) ^ 0x80);
}

float MixToFloat(int v) {
  int s = v >> 8;
  if (v < -0x7FFF00) s = -32767;
  if (v > 0x7FFFFF) s = 32767;
  return (float)s / 32767.0f;
}

void PaintPlain(samplePair_t *out, const sndChunk_t *chunk, const sfx_t *sfx, int index, int count,
                int lv, int rv) {
  const int chs = sfx->channels;
  // Runs up to each chunk's end, so the inner loops stay simple.
  while (count > 0) {
    int run = (SND_CHUNK_SIZE - index) / chs;
    if (run > count) run = count;
    S_PaintFrames(out, chunk->samples + index, run, chs, lv, rv);
    out += run;
    count -= run;
    index += run * chs;
    if (index >= SND_CHUNK_SIZE) {
      chunk = NextChunk(chunk, sfx);
      index = 0;
    }
  }
}

// The source frames a doppler batch sums for each output frame: the sums
// and divisors as the float arithmetic takes them, left and right side by
// side, and whether the frame takes anything at all.
constexpr int kDopplerBatch = 64;
struct dopplerBatch_t {
  alignas(16) float sums[2 * kDopplerBatch];
  alignas(16) float divisors[2 * kDopplerBatch];
  alignas(16) int taken[2 * kDopplerBatch];
};

// Adds sum x volume / divisor to the frames the batch took, in float as
// one frame at a time would, two frames a step.
void ApplyDoppler(samplePair_t *out, const dopplerBatch_t &batch, int frames, int lv, int rv) {
  int *flat = &out[0].left;
  const __m128 volume = _mm_setr_ps((float)lv, (float)rv, (float)lv, (float)rv);
  int i = 0;
  for (; i + 2 <= frames; i += 2) {
    const __m128i old = _mm_loadu_si128((const __m128i *)(flat + 2 * i));
    const __m128 add = _mm_div_ps(_mm_mul_ps(_mm_load_ps(batch.sums + 2 * i), volume),
                                  _mm_load_ps(batch.divisors + 2 * i));
    const __m128i sum = _mm_cvttps_epi32(_mm_add_ps(_mm_cvtepi32_ps(old), add));
    const __m128i taken = _mm_load_si128((const __m128i *)(batch.taken + 2 * i));
    _mm_storeu_si128((__m128i *)(flat + 2 * i),
                     _mm_or_si128(_mm_and_si128(taken, sum), _mm_andnot_si128(taken, old)));
  }
  for (; i < frames; i++) {
    if (!batch.taken[2 * i]) continue;
    out[i].left = (int)((float)out[i].left + batch.sums[2 * i] * (float)lv / batch.divisors[2 * i]);
    out[i].right =
        (int)((float)out[i].right + batch.sums[2 * i + 1] * (float)rv / batch.divisors[2 * i + 1]);
  }
}

// Averages the source frames between two output positions: the pitch rises
// by the scale. Positions count whole frames, so both channels of an output
// frame come from the same source frames.
void PaintDoppler(samplePair_t *out, const sndChunk_t *chunk, const sfx_t *sfx, int index,
                  int count, int lv, int rv, float scale) {
  const int chs = sfx->channels;
  const int second = chs == 2 ? 1 : 0;
  const int framesPerChunk = SND_CHUNK_SIZE / chs;
  float position = (float)(index / chs);
  dopplerBatch_t batch;
  for (int done = 0; done < count; done += kDopplerBatch) {
    const int frames = count - done < kDopplerBatch ? count - done : kDopplerBatch;
    for (int i = 0; i < frames; i++) {
      int a = (int)position;
      position += scale;
      int b = (int)position;
      const int d = (b - a) * 256;
      int sumLeft = 0, sumRight = 0;
      for (int k = a; k < b; k++) {
        if (k >= framesPerChunk) {
          chunk = NextChunk(chunk, sfx);
          k -= framesPerChunk;
          b -= framesPerChunk;
          position -= framesPerChunk;
        }
        sumLeft += chunk->samples[k * chs];
        sumRight += chunk->samples[k * chs + second];
      }
      const int taken = d > 0 ? -1 : 0;
      batch.sums[2 * i] = (float)sumLeft;
      batch.sums[2 * i + 1] = (float)sumRight;
      batch.divisors[2 * i] = batch.divisors[2 * i + 1] = d > 0 ? (float)d : 1.0f;
      batch.taken[2 * i] = batch.taken[2 * i + 1] = taken;
    }
    ApplyDoppler(out + done, batch, frames, lv, rv);
  }
}

// Paints one channel by its sound's storage form.
void PaintChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                  int bufferOffset) {
  switch (sfx->form) {
    case SND_FORM_PCM16:
      S_MixPcmChannel(ch, sfx, count, sampleOffset, bufferOffset);
      break;
    case SND_FORM_ADPCM:
      S_MixImaChannel(ch, sfx, count, sampleOffset, bufferOffset);
      break;
    case SND_FORM_DAUB4:
      S_MixD4Channel(ch, sfx, count, sampleOffset, bufferOffset);
      break;
    case SND_FORM_MULAW:
      S_MixULawChannel(ch, sfx, count, sampleOffset, bufferOffset);
      break;
    default:
      break;
  }
}

bool Audible(const soundChannel_t &ch) {
  return ch.sfx && (ch.leftVolume || ch.rightVolume) && ch.sfx->chunks && ch.sfx->length > 0;
}

void PaintChannels(int painted, int blockEnd) {
  for (const soundChannel_t &ch : s_channels.channels) {
    if (!Audible(ch)) continue;
    // A channel that starts inside the block is painted from its start.
    const int64_t start = painted > ch.startFrame ? painted : ch.startFrame;
    int64_t stop = (int64_t)ch.startFrame + ch.sfx->length;
    if (stop > blockEnd) stop = blockEnd;
    if (stop <= start) continue;
    PaintChannel(&ch, ch.sfx, (int)(stop - start), (int)(start - ch.startFrame),
                 (int)(start - painted));
  }
  for (int i = 0; i < s_channels.loopChannelCount; i++) {
    const soundChannel_t &ch = s_channels.loopChannels[i];
    if (!Audible(ch)) continue;
    const int length = ch.sfx->length;
    const bool doppler = ch.doppler && ch.dopplerScale != 1.0f && ch.dopplerScale > 0;
    for (int t = painted; t < blockEnd;) {
      int offset, count;
      if (doppler) {
        // A faster loop moves through its sound by the scale per output
        // frame, and each piece stops at the sound's end.
        offset = (int)((int64_t)((double)t * ch.dopplerScale) % length);
        count = (int)((length - offset) / ch.dopplerScale);
        if (count < 1) count = 1;
      } else {
        offset = t % length;
        count = length - offset;
      }
      if (count > blockEnd - t) count = blockEnd - t;
      PaintChannel(&ch, ch.sfx, count, offset, t - painted);
      t += count;
    }
  }
}

void PaintRaw(int painted, int blockEnd) {
  if (s_raw.end < painted) return;
  int stop = blockEnd < s_raw.end ? blockEnd : s_raw.end;
  for (int f = painted; f < stop; f++) {
    const samplePair_t &raw = s_raw.ring[f & (RAW_RING_FRAMES - 1)];
    s_mixBuffer[f - painted].left += raw.left;
    s_mixBuffer[f - painted].right += raw.right;
  }
}

// Hands the target's samples of [painted, min(end mark, block end)) to the
// video capture, in runs that wrap at the ring's end.
void HandToCapture(const uint8_t *target, int painted, int blockEnd) {
  const clientConnectionCapture_t *capture = CL_AviCapture();
  int stop = capture->endMark < blockEnd ? capture->endMark : blockEnd;
  int samples = (stop - painted) * soundDevice.channels;
  if (samples <= 0) return;
  const int bytesPerSample = soundDevice.sampleBits / 8;
  int index = (int)(((int64_t)painted * soundDevice.channels) % soundDevice.samples);
  while (samples > 0) {
    int run = soundDevice.samples - index;
    if (run > samples) run = samples;
    CL_AviWriteAudioFrame(target + (size_t)index * bytesPerSample, run * bytesPerSample);
    samples -= run;
    index = 0;
  }
}

uint8_t *MixTarget() {
  const int muted =
      (!windowFocused && !windowMinimized && Cvar_IntegerValue("s_muteWhenUnfocused")) ||
      (windowMinimized && Cvar_IntegerValue("s_muteWhenMinimized"));
  if (muted != s_mixer.wasMuted) {
    // Both ways the output starts from silence.
    S_ClearRing(soundDevice.buffer);
    if (!muted) S_ClearRing(s_mixer.muteBuffer);
    s_mixer.wasMuted = muted;
  }
  return muted ? s_mixer.muteBuffer : soundDevice.buffer;
}

}  // namespace

namespace {

// The exact 32-bit products of eight signed 16-bit samples and eight
// volumes of 0..65535, shifted down by 8: the low halves from the plain
// multiply, the high halves from the unsigned one corrected for negative
// samples.
inline void AddScaled8(int *out, __m128i samples, __m128i volumes) {
  const __m128i low = _mm_mullo_epi16(samples, volumes);
  const __m128i high = _mm_sub_epi16(_mm_mulhi_epu16(samples, volumes),
                                     _mm_and_si128(volumes, _mm_srai_epi16(samples, 15)));
  const __m128i first = _mm_srai_epi32(_mm_unpacklo_epi16(low, high), 8);
  const __m128i second = _mm_srai_epi32(_mm_unpackhi_epi16(low, high), 8);
  _mm_storeu_si128((__m128i *)out, _mm_add_epi32(_mm_loadu_si128((const __m128i *)out), first));
  _mm_storeu_si128((__m128i *)(out + 4),
                   _mm_add_epi32(_mm_loadu_si128((const __m128i *)(out + 4)), second));
}

}  // namespace

void S_PaintFrames(samplePair_t *out, const int16_t *in, int frames, int channels, int lv, int rv) {
  int *flat = &out[0].left;
  int i = 0;
  if (lv >= 0 && lv <= 0xFFFF && rv >= 0 && rv <= 0xFFFF) {
    const __m128i volumes = _mm_set1_epi32((int)((uint32_t)rv << 16 | (uint32_t)lv));
    if (channels == 2) {
      for (; i + 4 <= frames; i += 4)
        AddScaled8(flat + 2 * i, _mm_loadu_si128((const __m128i *)(in + 2 * i)), volumes);
    } else {
      // Each sample twice, once for each side.
      for (; i + 8 <= frames; i += 8) {
        const __m128i samples = _mm_loadu_si128((const __m128i *)(in + i));
        AddScaled8(flat + 2 * i, _mm_unpacklo_epi16(samples, samples), volumes);
        AddScaled8(flat + 2 * i + 8, _mm_unpackhi_epi16(samples, samples), volumes);
      }
    }
  }
  const int second = channels == 2 ? 1 : 0;
  for (; i < frames; i++) {
    out[i].left += (in[i * channels] * lv) >> 8;
    out[i].right += (in[i * channels + second] * rv) >> 8;
  }
}

void S_MixPcmChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                     int bufferOffset) {
  const int chs = sfx->channels;
  if (chs <= 0 || !sfx->chunks) return;
  int64_t index = (int64_t)sampleOffset * chs;
  const sndChunk_t *chunk = sfx->chunks;
  while (index >= SND_CHUNK_SIZE) {
    chunk = NextChunk(chunk, sfx);
    index -= SND_CHUNK_SIZE;
  }
  const int lv = ch->leftVolume * s_mixer.outputVolume;
  const int rv = ch->rightVolume * s_mixer.outputVolume;
  samplePair_t *out = s_mixBuffer + bufferOffset;
  if (!ch->doppler || ch->dopplerScale == 1.0f) {
    PaintPlain(out, chunk, sfx, (int)index, count, lv, rv);
  } else {
    PaintDoppler(out, chunk, sfx, (int)index, count, lv, rv, ch->dopplerScale);
  }
}

void S_ConvertToRing(const samplePair_t *mix, int painted, int count, uint8_t *ring) {
  const soundDevice_t &dev = soundDevice;
  if (dev.channels == 2 && dev.sampleBits == 16 && !dev.isFloat) {
    auto *out = (int16_t *)ring;
    const int frames = dev.samples / 2;
    int position = (int)((int64_t)painted % frames);
    for (int i = 0; i < count; i++) {
      out[2 * position] = (int16_t)MixTo16(mix[i].left);
      out[2 * position + 1] = (int16_t)MixTo16(mix[i].right);
      if (++position == frames) position = 0;
    }
    return;
  }
  const int total = count * dev.channels;
  const int mask = dev.samples - 1;
  int index = (int)(((int64_t)painted * dev.channels) & mask);
  const int *src = &mix[0].left;
  // Stereo takes every value in turn, mono the left value of each pair.
  const int stride = dev.channels == 2 ? 1 : 2;
  for (int i = 0; i < total; i++, src += stride, index = (index + 1) & mask) {
    if (dev.sampleBits == 32 && dev.isFloat) {
      ((float *)ring)[index] = MixToFloat(*src);
    } else if (dev.sampleBits == 16) {
      ((int16_t *)ring)[index] = (int16_t)MixTo16(*src);
    } else if (dev.sampleBits == 8) {
      ring[index] = MixTo8(*src);
    }
  }
}

void S_MixToDevice(int endFrame) {
  s_mixer.outputVolume = (int)(Cvar_FloatValue("s_volume") * 255);
  uint8_t *target = MixTarget();
  const int testSound = Cvar_IntegerValue("s_testsound");
  // One block never overwrites itself in a small ring.
  const int blockLimit =
      soundDevice.frames < MIX_BUFFER_FRAMES ? soundDevice.frames : MIX_BUFFER_FRAMES;
  while (s_mixer.paintedTime < endFrame) {
    const int painted = s_mixer.paintedTime;
    const int blockEnd = endFrame - painted > blockLimit ? painted + blockLimit : endFrame;
    const int count = blockEnd - painted;
    memset(s_mixBuffer, 0, sizeof(samplePair_t) * (size_t)count);
    PaintRaw(painted, blockEnd);
    PaintChannels(painted, blockEnd);
    if (testSound) {
      for (int i = 0; i < count; i++) {
        int v = (int)(sin((painted + i) * 0.1) * 20000 * 256);
        s_mixBuffer[i].left = s_mixBuffer[i].right = v;
      }
    }
    S_ConvertToRing(s_mixBuffer, painted, count, target);
    // Painted first, so a capture writer's error leaves the clock consistent.
    s_mixer.paintedTime = blockEnd;
    if (CL_AviIsRecording()) HandToCapture(target, painted, blockEnd);
  }
}
