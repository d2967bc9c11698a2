// Compressed storage forms: IMA ADPCM (form 1), a Daubechies-4 wavelet
// transform coded as mu-law (form 2) and plain mu-law (form 3), with their
// packers, chunk decoders and mixing routines.
#include <emmintrin.h>

#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

int16_t s_mulawTable[256];

namespace {

// The same values as floats, for the wavelet decoder.
float mulawFloats[256];

const int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

int ClampIndex(int index) { return index < 0 ? 0 : index > 88 ? 88 : index; }

// Appends a chunk to the sound; NULL when the pool ran dry.
sndChunk_t *AppendChunk(sfx_t *sfx, sndChunk_t ***tail) {
  sndChunk_t *chunk = S_AllocChunk(sfx);
  if (!chunk) return nullptr;
  **tail = chunk;
  *tail = &chunk->next;
  return chunk;
}

const sndChunk_t *NextOrFirst(const sndChunk_t *chunk, const sfx_t *sfx) {
  return chunk->next ? chunk->next : sfx->chunks;
}

// Paints from the decoded scratch buffer, decoding chunk after chunk of a
// sound whose chunks hold `per` samples; a chunk is decoded only when a
// frame of it is needed and the scratch buffer does not hold it already.
void MixDecoded(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                int bufferOffset, int per, void (*unpack)(const sndChunk_t *, int16_t *)) {
  if (!sfx->chunks || count <= 0) return;
  int n = sampleOffset / per;
  int position = sampleOffset % per;
  const sndChunk_t *chunk = sfx->chunks;
  for (int i = 0; i < n; i++) chunk = NextOrFirst(chunk, sfx);
  const int lv = ch->leftVolume * s_mixer.outputVolume;
  const int rv = ch->rightVolume * s_mixer.outputVolume;
  samplePair_t *out = s_mixBuffer + bufferOffset;
  while (count > 0) {
    if (position == per) {
      chunk = chunk->next;
      n++;
      if (!chunk) {
        chunk = sfx->chunks;
        n = 0;
      }
      position = 0;
    }
    if (s_memory.scratchSfx != sfx || s_memory.scratchChunk != n) {
      unpack(chunk, s_memory.scratch);
      s_memory.scratchSfx = sfx;
      s_memory.scratchChunk = n;
    }
    int run = per - position < count ? per - position : count;
    S_PaintFrames(out, s_memory.scratch + position, run, 1, lv, rv);
    out += run;
    count -= run;
    position += run;
  }
}

// Adds each code's pair of the table to the mix frames, two frames a step.
void AddScaledCodes(samplePair_t *out, const uint8_t *codes, int count, const samplePair_t *table) {
  int i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128i pairs =
        _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)&table[codes[i]]),
                           _mm_loadl_epi64((const __m128i *)&table[codes[i + 1]]));
    auto *at = (__m128i *)&out[i];
    _mm_storeu_si128(at, _mm_add_epi32(_mm_loadu_si128(at), pairs));
  }
  for (; i < count; i++) {
    out[i].left += table[codes[i]].left;
    out[i].right += table[codes[i]].right;
  }
}

constexpr double kD4[4] = {0.4829629131445341, 0.8365163037378079, 0.2241438680420134,
                           -0.1294095225512604};

// The coded size of a wavelet block of `count` samples: whole blocks as
// they are, a short last one raised to halve evenly through three steps.
int D4BlockSize(int count) {
  if (count >= BYTE_CHUNK_SAMPLES) return BYTE_CHUNK_SAMPLES;
  if (count <= 4) return 4;
  return (count + 7) & ~7;
}

}  // namespace

void S_BuildMulawTable() {
  for (int i = 0; i < 256; i++) {
    int e = ~i;
    int exponent = (e >> 4) & 7;
    int mantissa = (e & 15) + 16;
    int b = mantissa << (exponent + 3);
    s_mulawTable[i] = (int16_t)((i & 0x80) ? 132 - b : b - 132);
    mulawFloats[i] = s_mulawTable[i];
  }
}

uint8_t S_MulawEncode(int sample) {
  int sign = sample >= 0 ? 0x80 : 0;
  int magnitude = (sample < 0 ? -sample : sample) + 132;
  if (magnitude > 32767) magnitude = 32767;
  int exponent = 0;
  for (int top = magnitude >> 7; top > 1; top >>= 1) exponent++;
  int mantissa = (magnitude >> (exponent + 3)) & 15;
  return (uint8_t) ~(sign | exponent << 4 | mantissa);
}

// ---- Form 1 ----

void S_ImaEncodeRun(const int16_t *samples, uint8_t *codes, int count, adpcmState_t *state) {
  int predicted = state->sample;
  int index = state->index;
  for (int i = 0; i < count; i++) {
    int step = kStepTable[index];
    int diff = samples[i] - predicted;
    int sign = diff < 0 ? 8 : 0;
    if (sign) diff = -diff;
    int delta = 0;
    int vpdiff = step >> 3;
    if (diff >= step) {
      delta = 4;
      diff -= step;
      vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
      delta |= 2;
      diff -= step;
      vpdiff += step;
    }
    step >>= 1;
    if (diff >= step) {
      delta |= 1;
      vpdiff += step;
    }
    predicted = Clamp16(sign ? predicted - vpdiff : predicted + vpdiff);
    delta |= sign;
    index = ClampIndex(index + kIndexTable[delta]);
    if (i & 1) {
      codes[i / 2] |= (uint8_t)delta;
    } else {
      codes[i / 2] = (uint8_t)(delta << 4);
    }
  }
  state->sample = (int16_t)predicted;
  state->index = (int8_t)index;
}

namespace {

// The decoder's steps by (step index, code): the difference the code adds
// and the next step index, as the bit-by-bit reference computes them; and
// by (step index, byte) the step index after both of a byte's codes, kept
// as its row (index x 256), so the chain from byte to byte is one lookup.
struct imaDecodeTable_t {
  int32_t difference[89 * 16];
  uint8_t next[89 * 16];
  uint16_t byteRow[89 * 256];
  imaDecodeTable_t() {
    for (int index = 0; index < 89; index++) {
      for (int delta = 0; delta < 16; delta++) {
        int step = kStepTable[index];
        int vpdiff = step >> 3;
        if (delta & 4) vpdiff += step;
        if (delta & 2) vpdiff += step >> 1;
        if (delta & 1) vpdiff += step >> 2;
        difference[index * 16 + delta] = (delta & 8) ? -vpdiff : vpdiff;
        next[index * 16 + delta] = (uint8_t)ClampIndex(index + kIndexTable[delta]);
      }
    }
    for (int index = 0; index < 89; index++)
      for (int byte = 0; byte < 256; byte++)
        byteRow[index * 256 + byte] =
            (uint16_t)(next[next[index * 16 + (byte >> 4)] * 16 + (byte & 15)] * 256);
  }
};
const imaDecodeTable_t imaDecode;

// The predicted sample after adding a code's difference, held in 16 bits.
inline int AddDifference(int predicted, int difference) {
  predicted += difference;
  // Rarely taken: a branch keeps the clamp off the chain from sample to
  // sample.
  if (__builtin_expect((unsigned)(predicted + 32768) > 65535u, 0))
    return predicted < 0 ? -32768 : 32767;
  return predicted;
}

}  // namespace

void S_ImaDecodeRun(const uint8_t *codes, int16_t *samples, int count, adpcmState_t *state) {
  int predicted = state->sample;
  int row = ClampIndex(state->index) * 256;
  // Two codes a byte, the first in the high nibble.
  int i = 0;
  for (; i + 1 < count; i += 2) {
    const int byte = codes[i / 2];
    const int high = (row >> 4) + (byte >> 4);
    predicted = AddDifference(predicted, imaDecode.difference[high]);
    samples[i] = (int16_t)predicted;
    predicted =
        AddDifference(predicted, imaDecode.difference[imaDecode.next[high] * 16 + (byte & 15)]);
    samples[i + 1] = (int16_t)predicted;
    row = imaDecode.byteRow[row + byte];
  }
  int index = row >> 8;
  if (i < count) {
    const int high = index * 16 + (codes[i / 2] >> 4);
    predicted = AddDifference(predicted, imaDecode.difference[high]);
    samples[i] = (int16_t)predicted;
    index = imaDecode.next[high];
  }
  state->sample = (int16_t)predicted;
  state->index = (int8_t)index;
}

bool S_ImaPackSound(sfx_t *sfx, const int16_t *samples) {
  sfx->form = SND_FORM_ADPCM;
  adpcmState_t state = {sfx->length > 0 ? samples[0] : (int16_t)0, 0};
  sndChunk_t **tail = &sfx->chunks;
  for (int done = 0; done < sfx->length;) {
    int block = sfx->length - done < ADPCM_CHUNK_SAMPLES ? sfx->length - done : ADPCM_CHUNK_SAMPLES;
    sndChunk_t *chunk = AppendChunk(sfx, &tail);
    if (!chunk) return false;
    chunk->adpcmSample = state.sample;
    chunk->adpcmIndex = state.index;
    chunk->size = block;
    auto *codes = (uint8_t *)chunk->samples;
    memset(codes, 0, ADPCM_CHUNK_SAMPLES / 2);
    S_ImaEncodeRun(samples + done, codes, block, &state);
    done += block;
  }
  return true;
}

void S_ImaUnpackChunk(const sndChunk_t *chunk, int16_t *samples) {
  adpcmState_t state = {chunk->adpcmSample, chunk->adpcmIndex};
  S_ImaDecodeRun((const uint8_t *)chunk->samples, samples, ADPCM_CHUNK_SAMPLES, &state);
}

void S_MixImaChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                     int bufferOffset) {
  MixDecoded(ch, sfx, count, sampleOffset, bufferOffset, ADPCM_CHUNK_SAMPLES, S_ImaUnpackChunk);
}

// ---- Form 2 ----

void S_D4Step(float *values, int n, int direction) {
  if (n < 4) return;
  const int h = n / 2;
  float out[BYTE_CHUNK_SAMPLES];
  const double c0 = kD4[0], c1 = kD4[1], c2 = kD4[2], c3 = kD4[3];
  if (direction >= 0) {
    for (int i = 0; i < h; i++) {
      // Indexes past the end wrap to the start.
      int k2 = 2 * i + 2 < n ? 2 * i + 2 : 2 * i + 2 - n;
      int k3 = 2 * i + 3 < n ? 2 * i + 3 : 2 * i + 3 - n;
      double a0 = values[2 * i], a1 = values[2 * i + 1], a2 = values[k2], a3 = values[k3];
      out[i] = (float)(c0 * a0 + c1 * a1 + c2 * a2 + c3 * a3);
      out[h + i] = (float)(c3 * a0 - c2 * a1 + c1 * a2 - c0 * a3);
    }
  } else {
    auto inverse = [&](int i, int p) {
      double sp = values[p], dp = values[h + p], si = values[i], di = values[h + i];
      out[2 * i] = (float)(c2 * sp + c1 * dp + c0 * si + c3 * di);
      out[2 * i + 1] = (float)(c3 * sp - c0 * dp + c1 * si - c2 * di);
    };
    inverse(0, h - 1);
    // Two positions a step, in the same double arithmetic and order.
    const __m128d v0 = _mm_set1_pd(c0), v1 = _mm_set1_pd(c1), v2 = _mm_set1_pd(c2),
                  v3 = _mm_set1_pd(c3);
    auto pair = [&](int at) {
      return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64((const __m128i *)(values + at))));
    };
    int i = 1;
    for (; i + 2 <= h; i += 2) {
      const __m128d sp = pair(i - 1), dp = pair(h + i - 1), si = pair(i), di = pair(h + i);
      __m128d even = _mm_add_pd(_mm_mul_pd(v2, sp), _mm_mul_pd(v1, dp));
      even = _mm_add_pd(_mm_add_pd(even, _mm_mul_pd(v0, si)), _mm_mul_pd(v3, di));
      __m128d odd = _mm_sub_pd(_mm_mul_pd(v3, sp), _mm_mul_pd(v0, dp));
      odd = _mm_sub_pd(_mm_add_pd(odd, _mm_mul_pd(v1, si)), _mm_mul_pd(v2, di));
      _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(_mm_cvtpd_ps(even), _mm_cvtpd_ps(odd)));
    }
    for (; i < h; i++) inverse(i, i - 1);
  }
  memcpy(values, out, sizeof(float) * (size_t)(2 * h));
}

bool S_D4PackSound(sfx_t *sfx, const int16_t *samples) {
  sfx->form = SND_FORM_DAUB4;
  S_BuildMulawTable();
  sndChunk_t **tail = &sfx->chunks;
  for (int done = 0; done < sfx->length;) {
    int real = sfx->length - done < BYTE_CHUNK_SAMPLES ? sfx->length - done : BYTE_CHUNK_SAMPLES;
    int block = D4BlockSize(real);
    sndChunk_t *chunk = AppendChunk(sfx, &tail);
    if (!chunk) return false;
    float values[BYTE_CHUNK_SAMPLES];
    for (int i = 0; i < block; i++) values[i] = i < real ? samples[done + i] : 0.0f;
    S_D4Step(values, block, 1);
    S_D4Step(values, block / 2, 1);
    S_D4Step(values, block / 4, 1);
    auto *codes = (uint8_t *)chunk->samples;
    for (int i = 0; i < block; i++) {
      float v = values[i];
      // The coefficients are clamped: a loud sound clips here.
      if (v < -32768) v = -32768;
      if (v > 32767) v = 32767;
      codes[i] = S_MulawEncode((int)v);
    }
    chunk->size = block;
    done += real;
  }
  return true;
}

void S_D4UnpackChunk(const sndChunk_t *chunk, int16_t *samples) {
  const int block = chunk->size;
  if (block < 4 || block > BYTE_CHUNK_SAMPLES) return;
  float values[BYTE_CHUNK_SAMPLES];
  const auto *codes = (const uint8_t *)chunk->samples;
  for (int i = 0; i < block; i++) values[i] = mulawFloats[codes[i]];
  S_D4Step(values, block / 4, -1);
  S_D4Step(values, block / 2, -1);
  S_D4Step(values, block, -1);
  // Truncated and held in 16 bits, eight a step (blocks are multiples of 4).
  int i = 0;
  for (; i + 8 <= block; i += 8) {
    const __m128i low = _mm_cvttps_epi32(_mm_loadu_ps(values + i));
    const __m128i high = _mm_cvttps_epi32(_mm_loadu_ps(values + i + 4));
    _mm_storeu_si128((__m128i *)(samples + i), _mm_packs_epi32(low, high));
  }
  for (; i < block; i++) samples[i] = (int16_t)Clamp16((int)values[i]);
}

void S_MixD4Channel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                    int bufferOffset) {
  MixDecoded(ch, sfx, count, sampleOffset, bufferOffset, BYTE_CHUNK_SAMPLES, S_D4UnpackChunk);
}

// ---- Form 3 ----

bool S_ULawPackSound(sfx_t *sfx, const int16_t *samples) {
  sfx->form = SND_FORM_MULAW;
  S_BuildMulawTable();
  sndChunk_t **tail = &sfx->chunks;
  int error = 0;
  for (int done = 0; done < sfx->length;) {
    int block = sfx->length - done < BYTE_CHUNK_SAMPLES ? sfx->length - done : BYTE_CHUNK_SAMPLES;
    sndChunk_t *chunk = AppendChunk(sfx, &tail);
    if (!chunk) return false;
    auto *codes = (uint8_t *)chunk->samples;
    for (int i = 0; i < block; i++) {
      // The coding error goes into the next sample, so the level holds.
      int x = Clamp16(samples[done + i] + error);
      codes[i] = S_MulawEncode(x);
      error = x - s_mulawTable[codes[i]];
    }
    // Past the end: the code nearest silence, never a recycled chunk's bytes.
    memset(codes + block, 0xFF, (size_t)(BYTE_CHUNK_SAMPLES - block));
    chunk->size = block;
    done += block;
  }
  return true;
}

void S_MixULawChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                      int bufferOffset) {
  if (!sfx->chunks || count <= 0) return;
  const sndChunk_t *chunk = sfx->chunks;
  int offset = sampleOffset;
  while (offset >= BYTE_CHUNK_SAMPLES) {
    chunk = NextOrFirst(chunk, sfx);
    offset -= BYTE_CHUNK_SAMPLES;
  }
  const int lv = ch->leftVolume * s_mixer.outputVolume;
  const int rv = ch->rightVolume * s_mixer.outputVolume;
  samplePair_t *out = s_mixBuffer + bufferOffset;
  const uint8_t *codes = (const uint8_t *)chunk->samples;
  if (!ch->doppler || ch->dopplerScale == 1.0f) {
    // Over a longer run each code's two products are looked up rather than
    // computed.
    samplePair_t table[256];
    const samplePair_t *scaled = nullptr;
    if (count >= 256) {
      for (int c = 0; c < 256; c++)
        table[c] = {(lv * s_mulawTable[c]) >> 8, (rv * s_mulawTable[c]) >> 8};
      scaled = table;
    }
    while (count > 0) {
      if (offset == BYTE_CHUNK_SAMPLES) {
        chunk = NextOrFirst(chunk, sfx);
        codes = (const uint8_t *)chunk->samples;
        offset = 0;
      }
      int run = BYTE_CHUNK_SAMPLES - offset < count ? BYTE_CHUNK_SAMPLES - offset : count;
      if (scaled) {
        AddScaledCodes(out, codes + offset, run, scaled);
      } else {
        for (int i = 0; i < run; i++) {
          const int v = s_mulawTable[codes[offset + i]];
          out[i].left += (lv * v) >> 8;
          out[i].right += (rv * v) >> 8;
        }
      }
      out += run;
      count -= run;
      offset += run;
    }
    return;
  }
  float position = (float)offset;
  for (int i = 0; i < count; i++) {
    const int v = s_mulawTable[codes[(int)position]];
    position += ch->dopplerScale;
    out[i].left += (lv * v) >> 8;
    out[i].right += (rv * v) >> 8;
    if (position >= BYTE_CHUNK_SAMPLES) {
      chunk = NextOrFirst(chunk, sfx);
      codes = (const uint8_t *)chunk->samples;
      position = 0;
    }
  }
}
