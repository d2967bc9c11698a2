// Mixed scenes against digests recorded from the plain scalar mixer: every
// painting path (16-bit mono and stereo, doppler at several scales, loops
// wrapping, the raw ring and the compressed forms) must keep its output
// bit for bit whatever way it is computed. The signals are integer-only so
// the digests do not depend on the maths library.
#include <gtest/gtest.h>

#include <functional>

#include "core/common.h"
#include "sound/snd_fixture.h"
#include "support/sound_player.h"

namespace snd_test {
namespace {

using xorm_test::DevicePlayer;
using xorm_test::PlayerFormat;

// A deterministic signal: two triangles and a little noise, within +-12000.
std::vector<int16_t> Signal(int samples, int seed) {
  std::vector<int16_t> out((size_t)samples);
  uint32_t noise = 0x9E3779B9u * (uint32_t)(seed + 1);
  for (int i = 0; i < samples; i++) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the noise repeats exactly on any
    // compiler.
    noise = noise * 1664525u + 1013904223u;
    int slow = (i * (seed + 3)) % 400, fast = (i * 7) % 64;
    // The slow triangle spans -4500 to 4500, the fast one 0 to 1920 and the noise -512 to 511, so
    // v stays within -5012 and 6931 and the cast to int16_t loses nothing.
    int v = (slow < 200 ? slow : 400 - slow) * 45 - 4500 + (fast < 32 ? fast : 64 - fast) * 60 +
            (int)(noise >> 22) - 512;
    out[(size_t)i] = (int16_t)v;
  }
  return out;
}

// Where each scene's mix starts; channels start relative to it.
constexpr int kStart = 4096 * 3 + 123;

// Takes the running hash and returns it, so chained calls treat separate buffers as one stream.
// The xor comes before the multiply, as in FNV-1a; changing that, or the order in which buffers
// are fed, changes the digests.
uint64_t Fnv(uint64_t h, const void *data, size_t bytes) {
  const auto *p = (const uint8_t *)data;
  for (size_t i = 0; i < bytes; i++) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}

// The scene builders get a plain SoundMixDigest pointer, while a TEST_F body belongs to a derived
// class, so the helpers called through that pointer have to be public.
class SoundMixDigest : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    Cvar_SetString("developer", "0");
    windowFocused = 1;
    windowMinimized = 0;
    Place({});
    PlayerFormat format;
    format.khz = 48;
    ASSERT_TRUE(player_.Start(&ops_, S_InitMixer, format));
    S_StartRegistration();
  }
  // Also called by hand between scenes, so it must leave nothing behind: the channels point into
  // the registry, and leftover channels or raw samples would be mixed into the next scene.
  void TearDown() override {
    player_.Stop(&ops_);
    S_ResetRegistryForTests();
    s_channels = {};
    s_raw = {};
    SoundFsTest::TearDown();
  }

 public:
  // A 16-bit sound of those interleaved samples in pool chunks.
  sfx_t *Pcm(const char *name, const std::vector<int16_t> &samples, int channels) {
    sfx_t *sfx = S_FindName(name);
    sfx->channels = channels;
    sfx->length = (int)samples.size() / channels;
    sfx->resident = 1;
    // tail points at the link to fill next, which appends chunks in playing order without a
    // special case for the first.
    sndChunk_t **tail = &sfx->chunks;
    for (size_t done = 0; done < samples.size(); done += SND_CHUNK_SIZE) {
      sndChunk_t *chunk = S_AllocChunk(sfx);
      // The copy below may stop partway through the last chunk; zeroing first keeps leftover
      // memory out of the digest.
      memset(chunk->samples, 0, sizeof(chunk->samples));
      for (size_t i = 0; i < SND_CHUNK_SIZE && done + i < samples.size(); i++)
        chunk->samples[i] = samples[done + i];
      *tail = chunk;
      tail = &chunk->next;
    }
    return sfx;
  }
  sfx_t *Packed(const char *name, int length, int seed, bool (*pack)(sfx_t *, const int16_t *)) {
    sfx_t *sfx = S_FindName(name);
    // The packer receives just the record and a sample pointer, so the length has to be set before
    // it is called.
    sfx->length = length;
    sfx->channels = 1;
    sfx->resident = 1;
    EXPECT_TRUE(pack(sfx, Signal(length, seed).data()));
    return sfx;
  }
  static void Channel(sfx_t *sfx, int left, int right, int start) {
    soundChannel_t *ch = S_TakeChannel();
    ASSERT_NE(ch, nullptr);
    ch->sfx = sfx;
    ch->leftVolume = left;
    ch->rightVolume = right;
    // A negative start means the sound is already under way: with -1234, the mix begins 1234
    // frames into it.
    ch->startFrame = kStart + start;
  }
  static void Loop(sfx_t *sfx, int left, int right, float scale) {
    soundChannel_t &ch = s_channels.loopChannels[s_channels.loopChannelCount++];
    ch = {};
    ch.sfx = sfx;
    ch.leftVolume = left;
    ch.rightVolume = right;
    ch.doppler = scale != 1.0f;
    ch.dopplerScale = scale;
  }
  // Mixes in uneven steps and digests each step's whole 32-bit mix and the
  // 16-bit ring it was converted into.
  static uint64_t MixDigest(int start) {
    s_mixer.paintedTime = start;
    uint64_t h = 0xCBF29CE484222325ull;
    // The steps add up to 23501 frames, longer than the one-shot sounds, so their ends are covered
    // too. No step exceeds the 4096-frame block, so s_mixBuffer still holds the whole step when it
    // is hashed.
    for (int step : {4096, 1000, 3000, 4096, 517, 4096, 2600, 4096}) {
      const int painted = s_mixer.paintedTime;
      S_MixToDevice(painted + step);
      h = Fnv(h, s_mixBuffer, sizeof(samplePair_t) * (size_t)step);
      for (int f = painted; f < painted + step; f++)
        for (int c = 0; c < 2; c++) {
          int16_t v = xorm_test::RingSample(f, c);
          h = Fnv(h, &v, 2);
        }
    }
    return h;
  }

  DevicePlayer player_;
  soundBackendOps_t ops_{};
};

TEST_F(SoundMixDigest, ScenesMixAsRecorded) {
  struct Scene {
    const char *name;
    std::function<void(SoundMixDigest *)> build;
    uint64_t digest;
  };
  const Scene scenes[] = {
      {"mono and stereo channels",
       [](SoundMixDigest *t) {
         sfx_t *mono = t->Pcm("sound/mono.wav", Signal(9000, 1), 1);
         sfx_t *stereo = t->Pcm("sound/stereo.wav", Signal(2 * 7001, 2), 2);
         Channel(mono, 255, 0, 0);
         Channel(mono, 37, 201, -1234);
         Channel(stereo, 100, 60, 777);
         Channel(stereo, 255, 255, -3001);
         Channel(stereo, 0, 90, 5);
       },
       0x92dbae841e173921ull},
      {"plain loops wrapping",
       [](SoundMixDigest *t) {
         Loop(t->Pcm("sound/short.wav", Signal(300, 3), 1), 200, 80, 1.0f);
         Loop(t->Pcm("sound/short2.wav", Signal(2 * 333, 4), 2), 90, 255, 1.0f);
       },
       0xdd7efc3d633f9c46ull},
      {"doppler loops",
       [](SoundMixDigest *t) {
         sfx_t *mono = t->Pcm("sound/mono.wav", Signal(5000, 5), 1);
         sfx_t *stereo = t->Pcm("sound/stereo.wav", Signal(2 * 3000, 6), 2);
         // 1.0101 is barely off 1 yet still sets the doppler flag, 0.7 reads slower than real
         // time, and 50 crosses the 5000-frame loop in about 100 output frames.
         float scales[] = {1.5f, 2.3f, 0.7f, 3.7f, 50.0f, 1.0101f};
         for (float scale : scales) {
           Loop(mono, 180, 60, scale);
           Loop(stereo, 70, 220, scale);
         }
       },
       0xa330b924f8898926ull},
      {"raw ring under channels",
       [](SoundMixDigest *t) {
         std::vector<int16_t> raw = Signal(2 * RAW_RING_FRAMES, 7);
         for (int i = 0; i < RAW_RING_FRAMES; i++)
           s_raw.ring[i] = {raw[(size_t)2 * i] * 150, raw[(size_t)2 * i + 1] * 90};
         s_raw.end = 20000;
         Channel(t->Pcm("sound/mono.wav", Signal(6000, 8), 1), 127, 127, 100);
       },
       0x4d694a1fcbc8d53cull},
      {"compressed forms",
       [](SoundMixDigest *t) {
         // The three lengths are odd, so a form that stores samples in pairs ends on an unpaired
         // one.
         sfx_t *adpcm = t->Packed("sound/adpcm.wav", 9001, 9, S_ImaPackSound);
         sfx_t *d4 = t->Packed("sound/d4.wav", 7003, 10, S_D4PackSound);
         sfx_t *ulaw = t->Packed("sound/ulaw.wav", 8005, 11, S_ULawPackSound);
         Channel(adpcm, 200, 100, -500);
         // Starts 6000 samples in. IMA ADPCM codes differences, so the decoder must reach that
         // point with the right state.
         Channel(adpcm, 50, 250, -6000);
         Channel(d4, 255, 40, 300);
         Channel(ulaw, 120, 120, -2047);
         Loop(ulaw, 90, 30, 1.0f);
         Loop(ulaw, 60, 200, 2.0f);
         Loop(adpcm, 140, 140, 1.0f);
         Loop(d4, 30, 160, 1.0f);
       },
       0xea6b7f532880b09full},
  };
  for (const Scene &scene : scenes) {
    SCOPED_TRACE(scene.name);
    scene.build(this);
    const uint64_t digest = MixDigest(kStart);
    EXPECT_EQ(digest, scene.digest) << std::hex << "0x" << digest;
    // The fixture is rebuilt after the last scene as well, which leaves a live one for the
    // TearDown that gtest runs itself.
    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace snd_test
