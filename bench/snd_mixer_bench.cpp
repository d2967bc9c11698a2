// Mixing 4096-frame blocks at 48000 Hz: 1, 8, 32 and 96 channels of 16-bit
// mono and stereo sounds, doppler loop channels at scale 1.5 and the raw
// ring, into 16-bit stereo, 8-bit and float rings; and frame updates at 100
// a second with the default mix-ahead, which paint the whole mix-ahead each
// time. Aims: a plain channel at most 100 us per channel-second of output,
// a doppler channel 5 times that; an update with 32 channels, 8 loop
// channels and the raw ring under 5% of one core; no allocation in a mix.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSoundFrames = 48000;  // one second

std::vector<sndChunk_t> chunkStore;
std::vector<uint8_t> ring;

void Quiet() {
  static bool done;
  if (done) return;
  done = true;
  static char printed[256];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  Cvar_Startup();
  Cvar_Get("s_volume", "0.8", 0);
  Cvar_Get("s_mixAhead", "0.2", 0);
  Com_StopCapture();
}

// Two sounds in hand-made chunks: record 1 mono, record 2 stereo.
void MakeSounds() {
  chunkStore.assign(200, sndChunk_t{});
  int used = 0;
  for (int channels = 1; channels <= 2; channels++) {
    sfx_t &sfx = s_registry.sfx[channels];
    sfx = {};
    sfx.channels = channels;
    sfx.length = kSoundFrames;
    sfx.resident = 1;
    int chunks = (kSoundFrames * channels + SND_CHUNK_SIZE - 1) / SND_CHUNK_SIZE;
    sndChunk_t **tail = &sfx.chunks;
    for (int c = 0; c < chunks; c++) {
      sndChunk_t *chunk = &chunkStore[(size_t)used++];
      for (int i = 0; i < SND_CHUNK_SIZE; i++)
        chunk->samples[i] = (int16_t)(12000 * std::sin((c * SND_CHUNK_SIZE + i) * 0.03));
      *tail = chunk;
      tail = &chunk->next;
    }
  }
  s_registry.count = 3;
}

void UseRing(int bits, int isFloat) {
  soundDevice = {};
  soundDevice.channels = 2;
  soundDevice.samples = 1 << 16;
  soundDevice.frames = soundDevice.samples / 2;
  soundDevice.submissionChunk = 1;
  soundDevice.sampleBits = bits;
  soundDevice.isFloat = isFloat;
  soundDevice.speed = kRate;
  ring.assign((size_t)soundDevice.samples * (size_t)(bits / 8), 0);
  soundDevice.buffer = ring.data();
  s_mixer.muteBuffer = ring.data();
}

void Prepare(int channels, int stereo, int loops, bool raw, int bits = 16, int isFloat = 0) {
  Quiet();
  s_mixer = {};
  s_mixer.started = 1;
  UseRing(bits, isFloat);
  MakeSounds();
  S_ResetChannels();
  for (int i = 0; i < channels; i++) {
    soundChannel_t *ch = S_TakeChannel();
    ch->sfx = &s_registry.sfx[stereo ? 2 : 1];
    ch->leftVolume = 100;
    ch->rightVolume = 60;
    ch->startFrame = -(i % 8) * 97;
  }
  s_channels.loopChannelCount = loops;
  for (int i = 0; i < loops; i++) {
    soundChannel_t &ch = s_channels.loopChannels[i];
    ch = {};
    ch.sfx = &s_registry.sfx[1 + i % 2];
    ch.leftVolume = ch.rightVolume = 80;
    ch.doppler = 1;
    ch.dopplerScale = 1.5f;
  }
  s_raw.end = raw ? 0x7FFFFFFF : 0;
  for (int i = 0; i < RAW_RING_FRAMES; i++) s_raw.ring[i] = {i * 3, -i * 5};
}

// Mixed frames per second of wall time give the cost per second of output.
void MixBlocks(benchmark::State &state) {
  int64_t frames = 0;
  for (auto _ : state) {
    // Every channel stays inside its one-second sound.
    if (s_mixer.paintedTime >= 8 * MIX_BUFFER_FRAMES) s_mixer.paintedTime = 0;
    S_MixToDevice(s_mixer.paintedTime + MIX_BUFFER_FRAMES);
    frames += MIX_BUFFER_FRAMES;
  }
  state.counters["output_s_per_s"] =
      benchmark::Counter((double)frames / kRate, benchmark::Counter::kIsRate);
}

void BM_MixChannels(benchmark::State &state) {
  Prepare((int)state.range(0), (int)state.range(1), 0, false);
  MixBlocks(state);
}
BENCHMARK(BM_MixChannels)->ArgsProduct({{0, 1, 8, 32, 96}, {0, 1}});

void BM_MixDopplerLoops(benchmark::State &state) {
  Prepare(0, 0, (int)state.range(0), false);
  MixBlocks(state);
}
BENCHMARK(BM_MixDopplerLoops)->Arg(1)->Arg(8);

void BM_MixRawRing(benchmark::State &state) {
  Prepare(0, 0, 0, true);
  MixBlocks(state);
}
BENCHMARK(BM_MixRawRing);

void BM_MixFormats(benchmark::State &state) {
  const int bits = (int)state.range(0);
  Prepare(8, 1, 0, false, bits, bits == 32);
  MixBlocks(state);
}
BENCHMARK(BM_MixFormats)->Arg(16)->Arg(8)->Arg(32);

// One channel of each compressed form alone, against a 16-bit channel (the
// record of BM_MixChannels/1/0), and two channels alternating on one ADPCM
// sound, which decode again at every switch.
void BM_MixForm(benchmark::State &state) {
  Prepare(0, 0, 0, false);
  static bool packed;
  static sfxHandle_t forms[3];
  if (!packed) {
    packed = true;
    Cvar_Get("com_soundMegs", "8", 0);
    S_InitSoundMemory();
    std::vector<int16_t> tone(kSoundFrames);
    for (int i = 0; i < kSoundFrames; i++) tone[(size_t)i] = (int16_t)(9000 * std::sin(i * 0.13));
    bool (*packers[3])(sfx_t *, const int16_t *) = {S_ImaPackSound, S_D4PackSound, S_ULawPackSound};
    for (int f = 0; f < 3; f++) {
      sfx_t *sfx = &s_registry.sfx[3 + f];
      *sfx = {};
      snprintf(sfx->name, SOUND_NAME_SIZE, "sound/form%d.wav", f);
      sfx->length = kSoundFrames;
      sfx->channels = 1;
      sfx->resident = 1;
      packers[f](sfx, tone.data());
      forms[f] = 3 + f;
    }
  }
  s_registry.count = 6;
  const int form = (int)state.range(0), channels = (int)state.range(1);
  for (int i = 0; i < channels; i++) {
    soundChannel_t *ch = S_TakeChannel();
    ch->sfx = &s_registry.sfx[forms[form]];
    ch->leftVolume = 100;
    ch->rightVolume = 60;
    ch->startFrame = -i * 5000;  // the second plays another chunk
  }
  MixBlocks(state);
}
BENCHMARK(BM_MixForm)
    ->ArgNames({"form", "channels"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 2});

// 100 updates a second: each paints the default mix-ahead of 0.2 s again.
void BM_UpdateAt100Hz(benchmark::State &state) {
  Prepare(32, 1, 8, true);
  const int ahead = (int)(0.2 * kRate);
  int64_t updates = 0;
  for (auto _ : state) {
    // The clock moves 10 ms a time; the channels stay inside their sounds.
    s_mixer.paintedTime = (int)(updates % 30 * kRate / 100);
    S_MixToDevice(s_mixer.paintedTime + ahead);
    updates++;
  }
  // Seconds of one core per second of updates at 100 a second.
  state.counters["core_share"] =
      benchmark::Counter(100.0 * (double)state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateAt100Hz);

}  // namespace
