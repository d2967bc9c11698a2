// The compressed storage forms: mu-law, IMA ADPCM and the Daubechies-4
// wavelet, packed, decoded and mixed.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/snd_fixture.h"
#include "support/signal.h"
#include "support/sound_player.h"

namespace snd_test {
namespace {

using xorm_test::DevicePlayer;
using xorm_test::Pcm16;
using xorm_test::SimpleWav;


// How far below the signal the coding error lies, in dB.
double ResidualDb(const std::vector<int16_t> &original, const std::vector<int16_t> &decoded,
                  size_t from = 0, size_t count = SIZE_MAX) {
  double signal = 0, error = 0;
  for (size_t i = from; i < original.size() && i - from < count; i++) {
    signal += (double)original[i] * original[i];
    double d = (double)decoded[i] - original[i];
    error += d * d;
  }
  return 10 * std::log10(signal / (error > 0 ? error : 1e-9));
}

class SoundForms : public SoundDeviceTest {
 protected:
  void SetUp() override {
    SoundDeviceTest::SetUp();
    Place({});
    OpenDevice(22);
    S_StartRegistration();
  }
  // A mono sound of those samples packed by pack.
  sfx_t *Packed(const char *name, const std::vector<int16_t> &samples,
                bool (*pack)(sfx_t *, const int16_t *)) {
    sfx_t *sfx = S_FindName(name);
    sfx->length = (int)samples.size();
    sfx->channels = 1;
    sfx->resident = 1;
    EXPECT_TRUE(pack(sfx, samples.data()));
    return sfx;
  }
  // The sound's samples decoded chunk by chunk.
  static std::vector<int16_t> Decoded(const sfx_t &sfx) {
    std::vector<int16_t> out;
    int16_t block[ADPCM_CHUNK_SAMPLES];
    for (const sndChunk_t *c = sfx.chunks; c; c = c->next) {
      int n = 0;
      if (sfx.form == SND_FORM_ADPCM) {
        S_ImaUnpackChunk(c, block);
        n = c->size;
      } else if (sfx.form == SND_FORM_DAUB4) {
        S_D4UnpackChunk(c, block);
        n = c->size;
      } else {
        for (int i = 0; i < c->size; i++) block[i] = s_mulawTable[((const uint8_t *)c->samples)[i]];
        n = c->size;
      }
      out.insert(out.end(), block, block + n);
    }
    out.resize((size_t)sfx.length);
    return out;
  }
};

TEST_F(SoundForms, MuLaw) {
  S_BuildMulawTable();
  EXPECT_EQ(s_mulawTable[0x00], 31612);
  EXPECT_EQ(s_mulawTable[0x80], -31612);
  EXPECT_EQ(s_mulawTable[0xFF], 4);
  EXPECT_EQ(s_mulawTable[0x7F], -4);
  EXPECT_EQ(S_MulawEncode(0), 0x7F);
  EXPECT_EQ(S_MulawEncode(32767), 0x00);
  EXPECT_EQ(S_MulawEncode(-32768), 0x80);

  // The carried error keeps the level; each sample alone would give 956.
  EXPECT_EQ(s_mulawTable[S_MulawEncode(1000)], 956);
  sfx_t *flat = Packed("sound/flat.wav", xorm_test::Constant(3000, 1000), S_ULawPackSound);
  std::vector<int16_t> decoded = Decoded(*flat);
  double mean = 0;
  for (int16_t v : decoded) mean += v;
  EXPECT_NEAR(mean / (double)decoded.size(), 1000, 0.5);

  auto tone = xorm_test::Sine(5000, 1000, 22050, 16000);
  EXPECT_GE(ResidualDb(tone, Decoded(*Packed("sound/tone.wav", tone, S_ULawPackSound))), 30);
}

TEST_F(SoundForms, Adpcm) {
  auto tone = xorm_test::Sine(5000, 1000, 22050, 16000);
  sfx_t *sfx = Packed("sound/tone.wav", tone, S_ImaPackSound);
  ASSERT_NE(sfx->chunks, nullptr);
  ASSERT_NE(sfx->chunks->next, nullptr);
  EXPECT_EQ(sfx->chunks->next->next, nullptr);
  EXPECT_EQ(sfx->chunks->size, 4096);
  EXPECT_EQ(sfx->chunks->next->size, 904);
  EXPECT_EQ(sfx->chunks->adpcmSample, tone[0]);
  EXPECT_EQ(sfx->chunks->adpcmIndex, 0);

  // One run over all 5000 samples: the second chunk starts from the state
  // the run reached after sample 4095, and decodes alike from it.
  std::vector<uint8_t> codes(2500);
  adpcmState_t state = {tone[0], 0};
  S_ImaEncodeRun(tone.data(), codes.data(), 4096, &state);
  EXPECT_EQ(sfx->chunks->next->adpcmSample, state.sample);
  EXPECT_EQ(sfx->chunks->next->adpcmIndex, state.index);
  S_ImaEncodeRun(tone.data() + 4096, codes.data() + 2048, 904, &state);
  std::vector<int16_t> whole(5000);
  adpcmState_t from = {tone[0], 0};
  S_ImaDecodeRun(codes.data(), whole.data(), 5000, &from);
  EXPECT_EQ(Decoded(*sfx), whole);
  EXPECT_GE(ResidualDb(tone, whole), 25);

  // Full-scale jumps drive the step to its largest, whose differences pass
  // 16 bits: the decoder must reach the states the encoder predicted at
  // every sample, clamping at full scale rather than wrapping.
  std::vector<int16_t> square(400);
  for (size_t i = 0; i < square.size(); i++) square[i] = (i / 40) % 2 ? 32767 : -32768;
  adpcmState_t encoder = {0, 0}, decoder = {0, 0};
  int maxIndex = 0;
  for (size_t i = 0; i < square.size(); i += 2) {
    uint8_t code;
    int16_t decoded[2];
    S_ImaEncodeRun(&square[i], &code, 2, &encoder);
    S_ImaDecodeRun(&code, decoded, 2, &decoder);
    ASSERT_EQ(decoder.sample, encoder.sample) << i;
    ASSERT_EQ(decoder.index, encoder.index) << i;
    maxIndex = std::max(maxIndex, (int)encoder.index);
  }
  EXPECT_GE(maxIndex, 84);

  // An odd last sample leaves its byte's low nibble 0.
  std::vector<int16_t> odd(4097, 0);
  odd[4096] = 30000;
  sfx_t *oddSfx = Packed("sound/odd.wav", odd, S_ImaPackSound);
  EXPECT_EQ(((const uint8_t *)oddSfx->chunks->next->samples)[0] & 15, 0);
  EXPECT_NE(((const uint8_t *)oddSfx->chunks->next->samples)[0] >> 4, 0);
}

TEST_F(SoundForms, WaveletStepsInvert) {
  for (int n : {4, 6, 8, 10, 100, 1002, 2048}) {
    std::vector<float> values((size_t)n), original;
    for (int i = 0; i < n; i++) values[(size_t)i] = (float)(std::sin(i * 0.7) * 9000 + i % 13 * 50);
    original = values;
    S_D4Step(values.data(), n, 1);
    S_D4Step(values.data(), n, -1);
    for (int i = 0; i < n; i++)
      ASSERT_NEAR(values[(size_t)i], original[(size_t)i], 0.05) << n << " " << i;
  }
  // Fewer than 4 values stay as they are.
  float three[3] = {1, 2, 3};
  S_D4Step(three, 3, 1);
  EXPECT_EQ(three[2], 3);
}

TEST_F(SoundForms, WaveletSoundsOfEverySize) {
  for (int length : {2048, 5000, 1000, 1001, 4, 3}) {
    SCOPED_TRACE(length);
    auto tone = xorm_test::Sine(length, 1000, 22050, 8000, 0.5);
    std::string name = "sound/d4_" + std::to_string(length) + ".wav";
    std::vector<int16_t> decoded = Decoded(*Packed(name.c_str(), tone, S_D4PackSound));
    ASSERT_EQ(decoded.size(), tone.size());
    EXPECT_GE(ResidualDb(tone, decoded), 25);
    // The last block is coded as well as the first.
    size_t lastBlock = (size_t)(length - 1) / 2048 * 2048;
    if (length > 8) EXPECT_GE(ResidualDb(tone, decoded, lastBlock), 25);
  }
  // A loud sound clips at the coefficient clamp.
  auto loud = xorm_test::Sine(2048, 1000, 22050, 30000);
  std::vector<int16_t> decoded = Decoded(*Packed("sound/loud.wav", loud, S_D4PackSound));
  int peak = 0;
  for (int16_t v : decoded) peak = std::max(peak, std::abs((int)v));
  EXPECT_LT(peak, 28000);
}

TEST_F(SoundForms, ListingNamesTheForms) {
  const char *names[] = {"16bit", "adpcm", "daub4", "mulaw"};
  for (int form = 0; form < 4; form++) {
    sfx_t *sfx = S_FindName(("sound/form" + std::to_string(form) + ".wav").c_str());
    sfx->form = form;
  }
  PrintCapture capture;
  S_PrintRegistry();
  std::string printed = capture.Stop();
  for (int form = 0; form < 4; form++)
    EXPECT_NE(
        printed.find(std::string("[") + names[form] + "] : sound/form" + std::to_string(form)),
        std::string::npos);
}

class SoundFormsMixed : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    Cvar_SetString("developer", "0");
    Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
  }
  void TearDown() override {
    player_.Stop(&ops_);
    S_ResetRegistryForTests();
    s_channels = {};
    unsetenv("SDL_AUDIODRIVER");
    SoundFsTest::TearDown();
  }
  void Start() {
    Place({});
    ASSERT_TRUE(player_.Start(&ops_, S_InitMixer));
    S_StartRegistration();
    S_SetListener(0, kHere, kAxis, 0);
    S_MixerFrame(10);
  }
  sfxHandle_t Sound(const char *name, const std::vector<int16_t> &samples,
                    bool (*pack)(sfx_t *, const int16_t *)) {
    sfx_t *sfx = S_FindName(name);
    sfx->length = (int)samples.size();
    sfx->channels = 1;
    sfx->resident = 1;
    EXPECT_TRUE(pack(sfx, samples.data()));
    return (sfxHandle_t)(sfx - s_registry.sfx);
  }
  std::vector<double> Left(int rounds) {
    std::vector<int16_t> out;
    for (int i = 0; i < rounds; i++) {
      S_MixerFrame(10);
      std::vector<int16_t> played = player_.Play16(2205);
      out.insert(out.end(), played.begin(), played.end());
    }
    return xorm_test::Channel(out, 2, 0);
  }
  DevicePlayer player_;
  soundBackendOps_t ops_{};
};

TEST_F(SoundFormsMixed, EachFormPlaysItsTone) {
  Start();
  const int length = 9000;
  // 8000 stays below the wavelet's coefficient clamp.
  auto tone = xorm_test::Sine(length, 1000, 22050, 8000, 0.5);
  const double level = 8000.0 * 127 * 204 / 65536;
  struct Case {
    const char *name;
    bool (*pack)(sfx_t *, const int16_t *);
  } cases[] = {{"adpcm", S_ImaPackSound}, {"daub4", S_D4PackSound}, {"mulaw", S_ULawPackSound}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    S_Silence();
    S_StartLocalSound(Sound((std::string("sound/") + c.name).c_str(), tone, c.pack), 0);
    auto left = Left(8);
    long onset = xorm_test::Onset(left), offset = xorm_test::Offset(left);
    ASSERT_GE(onset, 0);
    EXPECT_LE(offset - onset, length);
    EXPECT_GE(offset - onset, length - 4);
    EXPECT_NEAR(xorm_test::DetectTone(left, 22050, 1000, (size_t)onset, 8820).amplitude, level,
                level * 0.03);
  }
}

// Two channels at different places in one ADPCM sound: the scratch buffer
// decodes again whenever they alternate, and they add up.
TEST_F(SoundFormsMixed, TwoPlacesInOneAdpcmSoundAddUp) {
  Start();
  auto noise = xorm_test::Sine(20000, 700, 22050, 9000, 0.3);
  sfxHandle_t handle = Sound("sound/adpcm", noise, S_ImaPackSound);
  auto play = [&](bool first, bool second) {
    S_Silence();
    S_MixerFrame(10);
    if (first) S_StartSound(nullptr, 1, 0, handle);
    S_MixerFrame(10);
    player_.Play16(3000);  // the second starts 3000 frames, a chunk apart in spirit, later
    if (second) S_StartSound(nullptr, 2, 0, handle);
    return Left(6);
  };
  auto a = play(true, false), b = play(false, true), both = play(true, true);
  ASSERT_EQ(a.size(), both.size());
  for (size_t i = 0; i < both.size(); i++) ASSERT_NEAR(both[i], a[i] + b[i], 1) << i;
}

TEST_F(SoundFormsMixed, MuLawLoopAtDopplerTwo) {
  Start();
  sfxHandle_t hum = Sound("sound/hum", xorm_test::Sine(441, 1000, 22050, 16000), S_ULawPackSound);
  soundChannel_t &ch = s_channels.loopChannels[0];
  ch = {};
  ch.sfx = &s_registry.sfx[hum];
  ch.leftVolume = ch.rightVolume = ch.masterVolume = 127;
  ch.doppler = 1;
  ch.dopplerScale = 2.0f;
  s_channels.loopChannelCount = 1;
  auto left = Left(4);
  size_t from = left.size() / 2;
  const double level = 16000.0 * 127 * 204 / 65536;
  EXPECT_NEAR(xorm_test::DetectTone(left, 22050, 2000, from, 4410).amplitude, level, level * 0.05);
  EXPECT_LT(xorm_test::DetectTone(left, 22050, 1000, from, 4410).amplitude, level * 0.02);
}

// The scratch buffer's decoded chunk belongs to one stored sound: evicting
// it, or starting the pool again, forgets it.
TEST_F(SoundForms, ScratchForgetsEvictedSounds) {
  sfx_t *sfx = Packed("sound/a.wav", xorm_test::Sine(5000, 1000, 22050, 9000), S_ImaPackSound);
  s_memory.scratchSfx = sfx;
  s_memory.scratchChunk = 0;
  S_FreeSoundChunks(sfx);
  EXPECT_EQ(s_memory.scratchSfx, nullptr);
  s_memory.scratchSfx = sfx;
  {
    PrintCapture quiet;
    S_InitSoundMemory();
  }
  EXPECT_EQ(s_memory.scratchSfx, nullptr);
}

// A sound loaded with the compressed flag set is stored as ADPCM.
TEST_F(SoundForms, CompressedFlagLoadsAsAdpcm) {
  auto tone = xorm_test::Sine(6000, 1000, 22050, 12000);
  WriteBase("rodave3/sound/c.wav", SimpleWav(Pcm16(tone)));
  sfx_t *sfx = S_FindName("sound/c.wav");
  sfx->compressed = 1;
  S_MakeResident(sfx);
  EXPECT_EQ(sfx->form, SND_FORM_ADPCM);
  EXPECT_EQ(sfx->length, 6000);
  EXPECT_GE(ResidualDb(tone, Decoded(*sfx)), 25);
}

// More than twice the file's rate: the resampled buffer is sized for the
// output, not the file.
TEST_F(SoundForms, CompressedUpsamplingStaysInBounds) {
  OpenDevice(48);
  S_StartRegistration();
  auto tone = xorm_test::Sine(3000, 500, 11025, 12000);
  WriteBase("rodave3/sound/low.wav", SimpleWav(Pcm16(tone), 11025));
  sfx_t *sfx = S_FindName("sound/low.wav");
  sfx->compressed = 1;
  S_MakeResident(sfx);
  EXPECT_EQ(sfx->form, SND_FORM_ADPCM);
  EXPECT_EQ(sfx->length, (int)(3000 / (11025.0f / 48000.0f)));
}

}  // namespace
}  // namespace snd_test
