// The sound clock and the mixer on the device player: levels, mix-ahead,
// channel lifetimes, loop channels and doppler, the output layouts, muting
// and the back end's life cycle.
#include <gtest/gtest.h>

#include <cmath>

#include "core/common.h"
#include "sound/snd_fixture.h"
#include "support/signal.h"
#include "support/sound_player.h"

namespace snd_test {
namespace {

using xorm_test::DevicePlayer;
using xorm_test::Pcm16;
using xorm_test::PlayerFormat;
using xorm_test::RingSample;
using xorm_test::SimpleWav;

constexpr int kListener = 0;
// s_volume 0.8: a master volume of 127 scales a sample by 127 x 204 / 65536.
constexpr int kGain = 127 * 204;

// Mirrors the mixer's integer steps, so results can be compared exactly: 2000 at volume 127 gives
// 51816000, then 202406, then 790. The shifts round down, not towards zero, so a sample of -1
// stays -1.
int Expected(int sample, int volume = 127) { return ((sample * volume * 204) >> 8) >> 8; }

class SoundMixer : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    Cvar_SetString("developer", "0");
    windowFocused = 1;
    windowMinimized = 0;
  }
  // The player stops before the registry and channels it mixes from are cleared. The environment
  // variable and the window flags are process-wide, so they are put back for the tests that
  // follow.
  void TearDown() override {
    player_.Stop(&ops_);
    S_ResetRegistryForTests();
    s_channels = {};
    unsetenv("SDL_AUDIODRIVER");
    windowFocused = 1;
    windowMinimized = 0;
    SoundFsTest::TearDown();
  }
  // Places the files, starts the back end on the player and registers.
  void StartMixer(const std::map<std::string, std::string> &files, PlayerFormat format = {}) {
    // The files must be in place before registration, which loads the default sound. A failed
    // ASSERT leaves this helper alone and not the calling test.
    Place(files);
    ASSERT_TRUE(player_.Start(&ops_, S_InitMixer, format));
    S_StartRegistration();
    S_SetListener(kListener, kHere, kAxis, 0);
  }
  sfxHandle_t Handle(const char *name) { return S_LoadSoundHandle(name, 0); }
  // rounds of an update followed by playing frames.
  std::vector<int16_t> Run(int rounds, int frames, int hint = 10) {
    // Returns interleaved output, so 12 rounds of 2205 stereo frames give 52920 values. At 22050
    // Hz an update mixes at least 4410 frames ahead, so a round of 2205 stays inside what was
    // mixed.
    std::vector<int16_t> out;
    for (int i = 0; i < rounds; i++) {
      S_MixerFrame(hint);
      std::vector<int16_t> played = player_.Play16(frames);
      out.insert(out.end(), played.begin(), played.end());
    }
    return out;
  }
  // The first update: the clock starts counting.
  void Settle() { S_MixerFrame(10); }

  DevicePlayer player_;
  soundBackendOps_t ops_{};
};

TEST_F(SoundMixer, LevelsOnThePlayedOutput) {
  auto tone = xorm_test::Sine(22050, 1000, 22050, 16000);
  StartMixer({{"sound/tone.wav", SimpleWav(Pcm16(tone))}});
  Settle();
  S_StartLocalSound(Handle("sound/tone.wav"), 0);
  std::vector<int16_t> out = Run(12, 2205);
  auto left = xorm_test::Channel(out, 2, 0), right = xorm_test::Channel(out, 2, 1);
  long onset = xorm_test::Onset(left);
  // Onset reports a negative value when nothing sounds; the check also guards the cast to size_t
  // below.
  ASSERT_GE(onset, 0);
  // 16000 x 25908 / 65536 is about 6325, so the half-percent tolerance allows roughly 32 either
  // way.
  const double amplitude = 16000.0 * kGain / 65536;
  for (const auto &side : {left, right})
    EXPECT_NEAR(xorm_test::DetectTone(side, 22050, 1000, (size_t)onset, 11025).amplitude, amplitude,
                amplitude * 0.005);

  // A sound to the listener's left plays on the left side only.
  S_Silence();
  const vec3_t leftOfUs = {0, 50, 0};
  S_StartSound(leftOfUs, 9, 0, Handle("sound/tone.wav"));
  S_SetListener(kListener, kHere, kAxis, 0);
  out = Run(6, 2205);
  // out is interleaved, so one side holds half as many values as out.
  EXPECT_GT(xorm_test::Rms(xorm_test::Channel(out, 2, 0), 0, out.size() / 2), 1000);
  EXPECT_TRUE(xorm_test::Silent(xorm_test::Channel(out, 2, 1), 0, out.size() / 2));
}

// 22050 Hz stereo, a ring of 8192 frames, s_mixAhead 0.2.
TEST_F(SoundMixer, MixAheadFromThePaintedTime) {
  auto tone = xorm_test::Sine(30000, 1000, 22050, 16000);
  StartMixer({{"sound/tone.wav", SimpleWav(Pcm16(tone))},
              {"sound/flat.wav", SimpleWav(Pcm16(xorm_test::Constant(10000, 1000)))}});
  Settle();
  // Moves the clock, because an update at an unchanged position mixes nothing.
  player_.Play16(1000);
  S_StartLocalSound(Handle("sound/tone.wav"), 0);
  S_MixerFrame(10);
  // Despite its name this holds the sound time, the frame at which the update began to mix. The
  // new sound is expected to start exactly there, and paintedTime to end 0.2 x 22050 = 4410 frames
  // later.
  int painted = s_mixer.soundTime;
  EXPECT_EQ(s_mixer.paintedTime, painted + 4410);
  // Exact through the block seam at 4096 frames.
  for (int i = 0; i < 4410; i++) {
    ASSERT_EQ(RingSample(painted + i, 0), Expected(tone[(size_t)i])) << i;
    ASSERT_EQ(RingSample(painted + i, 1), Expected(tone[(size_t)i])) << i;
  }
  // The rest of the ring's single lap; index 8192 would land on the first frame again.
  for (int i = 4410; i < 8192; i++) ASSERT_EQ(RingSample(painted + i, 0), 0) << i;

  // An update whose clock did not move writes nothing.
  S_Silence();
  std::string before((const char *)soundDevice.buffer, (size_t)soundDevice.samples * 2);
  // The sound is started while the clock stands still, so it must stay out of the ring until the
  // update after the next Play16.
  S_StartLocalSound(Handle("sound/flat.wav"), 0);
  S_MixerFrame(10);
  // Comparing inside EXPECT_TRUE keeps a failure from dumping two binary copies of the 32768-byte
  // ring.
  EXPECT_TRUE(std::string((const char *)soundDevice.buffer, before.size()) == before);

  // A constant fills exactly the frames mixed ahead.
  player_.Play16(10);
  S_MixerFrame(10);
  painted = s_mixer.soundTime;
  for (int i = 0; i < 4410; i++) ASSERT_EQ(RingSample(painted + i, 0), Expected(1000)) << i;
  EXPECT_EQ(RingSample(painted + 4410, 0), 0);

  struct Case {
    int hint, frames;
  } cases[] = {{180, 5953}, {300, 8192}, {10, 4410}};
  // The expected counts agree with 1.5 times the hint taken as milliseconds, held between 4410 and
  // the ring size. 180 gives 22050 x 0.27 = 5953 rounded down, 300 would give 9922 and stops at
  // 8192, and 10 would give 330 and is raised to 4410.
  for (const Case &c : cases) {
    // A few frames are enough to move the clock; without them the update would leave paintedTime
    // as it was.
    player_.Play16(7);
    S_MixerFrame(c.hint);
    EXPECT_EQ(s_mixer.paintedTime - s_mixer.soundTime, c.frames) << c.hint;
  }
}

TEST_F(SoundMixer, ChannelLivesUntilTheClockPassesItsEnd) {
  StartMixer({{"sound/short.wav", SimpleWav(Pcm16(xorm_test::Constant(1000, 2000)))}});
  Settle();
  player_.Play16(50);
  S_StartLocalSound(Handle("sound/short.wav"), 0);
  S_MixerFrame(10);
  const int p = s_mixer.soundTime;
  // The first sound started on an empty table is expected in the last slot, which other tests here
  // rely on too.
  soundChannel_t *ch = &s_channels.channels[MAX_CHANNELS - 1];
  ASSERT_NE(ch->sfx, nullptr);
  EXPECT_EQ(ch->startFrame, p);
  EXPECT_EQ(RingSample(p - 1, 0), 0);
  for (int i = 0; i < 1000; i++) ASSERT_EQ(RingSample(p + i, 0), Expected(2000)) << i;
  EXPECT_EQ(RingSample(p + 1000, 0), 0);

  Cvar_SetString("s_show", "2");
  // The clock now stands at p + 999, one frame short of the sound's end at p + 1000, so the
  // channel must survive this update.
  player_.Play16(999);
  PrintCapture capture;
  S_MixerFrame(10);
  // The painted value is still p + 4410, the end of the previous mix: the line is printed before
  // the new frames are mixed.
  EXPECT_EQ(capture.Take(),
            "127 127 sound/short.wav\n----(1)---- painted: " + std::to_string(p + 4410) + "\n");
  EXPECT_NE(ch->sfx, nullptr);
  // This frame brings the clock to start plus length, where the channel is released.
  player_.Play16(1);
  S_MixerFrame(10);
  EXPECT_EQ(ch->sfx, nullptr);
  // Drops what that update printed, so the next capture holds a single report, now counting no
  // channels.
  capture.Take();
  player_.Play16(1);
  S_MixerFrame(10);
  EXPECT_EQ(capture.Take().substr(0, 12), "----(0)---- ");
}

TEST_F(SoundMixer, ToneStaysExactAcrossRingWraps) {
  auto tone = xorm_test::Sine(66150, 1000, 22050, 16000, 0.3);
  StartMixer({{"sound/long.wav", SimpleWav(Pcm16(tone))}});
  Settle();
  S_StartLocalSound(Handle("sound/long.wav"), 0);
  // 88200 frames cover the 66150-frame tone, which itself goes round the 8192-frame ring about
  // eight times.
  std::vector<int16_t> out = Run(40, 2205);
  auto left = xorm_test::Channel(out, 2, 0);
  // The comparison treats the onset as tone[0], so it lines up only if the tone's first sample is
  // already audible after scaling.
  long onset = xorm_test::Onset(left);
  ASSERT_GE(onset, 0);
  ASSERT_GE(left.size(), (size_t)onset + tone.size());
  for (size_t i = 0; i < tone.size(); i++)
    ASSERT_EQ(left[(size_t)onset + i], Expected(tone[i])) << i;
  EXPECT_TRUE(xorm_test::Silent(left, (size_t)onset + tone.size(), 1000));
}

class SoundLoopChannels : public SoundMixer {
 protected:
  // Writes loop slot 0 directly, which gives a test exact control of volume and doppler. The slot
  // is cleared first, so nothing carries over from a previous scale, and the count of 1 makes it
  // the single loop.
  void Loop(sfxHandle_t handle, float doppler = 1) {
    soundChannel_t &ch = s_channels.loopChannels[0];
    ch = {};
    ch.sfx = &s_registry.sfx[handle];
    ch.leftVolume = ch.rightVolume = ch.masterVolume = 127;
    ch.doppler = doppler != 1;
    ch.dopplerScale = doppler;
    s_channels.loopChannelCount = 1;
  }
};

TEST_F(SoundLoopChannels, LoopWrapsAtItsLength) {
  StartMixer({{"sound/ramp.wav", SimpleWav(Pcm16(xorm_test::Ramp(300, 100, 50)))}});
  Settle();
  sfxHandle_t ramp = Handle("sound/ramp.wav");
  S_MakeResident(&s_registry.sfx[ramp]);
  Loop(ramp);
  // A loop's position follows the clock modulo its length, so the clock is brought to a multiple
  // of 300. The step is 1 to 300 frames, never 0, so the next update does mix.
  player_.Play16(300 - s_mixer.soundTime % 300);  // the block starts at a copy's start
  S_MixerFrame(10);
  const int p = s_mixer.soundTime;
  ASSERT_EQ(p % 300, 0);
  for (int i = 0; i < 4096; i++)
    ASSERT_EQ(RingSample(p + i, 0), Expected(100 + 50 * (i % 300))) << i;
}

TEST_F(SoundLoopChannels, DopplerRaisesThePitch) {
  // 441 frames hold exactly 20 periods.
  auto tone = xorm_test::Sine(441, 1000, 22050, 16000);
  StartMixer({{"sound/hum.wav", SimpleWav(Pcm16(tone))}});
  Settle();
  sfxHandle_t hum = Handle("sound/hum.wav");
  S_MakeResident(&s_registry.sfx[hum]);
  const double level = 16000.0 * kGain / 65536;
  for (float scale : {2.0f, 3.0f}) {
    SCOPED_TRACE(scale);
    Loop(hum, scale);
    auto out = xorm_test::Channel(Run(4, 2205), 2, 0);
    // Measures the second half, 4410 of 8820 frames, well after the switch to the new scale.
    size_t from = out.size() / 2;
    double f = 1000 * scale;
    EXPECT_NEAR(xorm_test::DetectTone(out, 22050, f, from, 4410).amplitude, level, level * 0.05);
    // A loop that ignored its scale would still sound at 1000 Hz; less than one percent of the
    // level may remain there.
    EXPECT_LT(xorm_test::DetectTone(out, 22050, 1000, from, 4410).amplitude, level * 0.01);
  }
}

// A stereo loop at a doppler scale keeps its channels apart: a silent right
// channel stays exactly silent.
TEST_F(SoundLoopChannels, StereoDopplerKeepsChannelsApart) {
  auto tone = xorm_test::Sine(441, 1000, 22050, 16000);
  StartMixer({{"sound/left.wav",
               SimpleWav(Pcm16(xorm_test::Interleave(tone, std::vector<int16_t>(441, 0))), 22050,
                         16, 2)}});
  Settle();
  sfxHandle_t left = Handle("sound/left.wav");
  S_MakeResident(&s_registry.sfx[left]);
  for (float scale : {1.5f, 2.0f, 3.0f}) {
    SCOPED_TRACE(scale);
    Loop(left, scale);
    std::vector<int16_t> out = Run(3, 2205);
    auto l = xorm_test::Channel(out, 2, 0), r = xorm_test::Channel(out, 2, 1);
    EXPECT_GT(xorm_test::Rms(l, l.size() / 2, 2205), 1000);
    // The right side is checked from the first frame, since even one source sample read from the
    // wrong channel would show up.
    EXPECT_TRUE(xorm_test::Silent(r, 0, r.size()));
  }
}

// A channel whose start lies inside the block is painted from its start,
// never from before it.
TEST_F(SoundMixer, ChannelStartingInsideTheBlock) {
  StartMixer({{"sound/flat.wav", SimpleWav(Pcm16(xorm_test::Constant(500, 2000)))}});
  Settle();
  S_StartLocalSound(Handle("sound/flat.wav"), 0);
  soundChannel_t &ch = s_channels.channels[MAX_CHANNELS - 1];
  ASSERT_NE(ch.sfx, nullptr);
  player_.Play16(10);
  S_MixerFrame(10);
  const int p = s_mixer.soundTime;
  // As a later start would have it: 100 frames after this mix's first.
  ch.startFrame = p + 100;
  // The update has already painted up to p + 4410. Rewinding makes S_MixToDevice paint these
  // frames again with the later start.
  s_mixer.paintedTime = p;
  S_MixToDevice(p + 1000);
  // These frames held the sound a moment ago, so zeros also show that a mix replaces the ring's
  // content and does not add to it.
  for (int i = 0; i < 100; i++) ASSERT_EQ(RingSample(p + i, 0), 0) << i;
  for (int i = 100; i < 600; i++) ASSERT_EQ(RingSample(p + i, 0), Expected(2000)) << i;
  EXPECT_EQ(RingSample(p + 600, 0), 0);
}

TEST(SoundConversion, MixedValuesIntoEachLayout) {
  // There is no fixture here, so the global device is saved now and restored at the end.
  soundDevice_t saved = soundDevice;
  alignas(8) uint8_t ring[64] = {};
  // Mix values carry 8 fractional bits: 0x100 is one 16-bit step. 0x800000 would be 32768 and
  // clips to 32767, -0x800001 clips to -32768, and -0x7FFF01 rounds down to -32768.
  samplePair_t mix[4] = {{0x800000, -0x800001}, {0x100, -0x100}, {0, 0x7FFF00}, {-0x7FFF01, 5}};
  auto layout = [&](int channels, int bits, int isFloat) {
    soundDevice = {};
    soundDevice.channels = channels;
    soundDevice.sampleBits = bits;
    soundDevice.isFloat = isFloat;
    soundDevice.samples = 16;
    soundDevice.frames = 16 / channels;
    soundDevice.buffer = ring;
    // The filler pattern makes samples that were not written stand out from a correct zero.
    memset(ring, 0xEE, sizeof(ring));
    S_ConvertToRing(mix, 0, 4, ring);
  };
  layout(2, 16, 0);
  auto *s16 = (int16_t *)ring;
  EXPECT_EQ(std::vector<int16_t>(s16, s16 + 8),
            (std::vector<int16_t>{0x7FFF, -32768, 1, -1, 0, 0x7FFF, -32768, 0}));
  // Eight-bit output is unsigned around 0x80 and keeps the high byte: 32767 gives 127 + 128 =
  // 0xFF, and -1 shifts down to -1 and gives 0x7F.
  layout(2, 8, 0);
  EXPECT_EQ(std::vector<uint8_t>(ring, ring + 8),
            (std::vector<uint8_t>{0xFF, 0x00, 0x80, 0x7F, 0x80, 0xFF, 0x00, 0x80}));
  layout(1, 16, 0);  // the left values only
  EXPECT_EQ(std::vector<int16_t>(s16, s16 + 4), (std::vector<int16_t>{0x7FFF, 1, 0, -32768}));
  // Floats are the 16-bit value divided by 32767. -32768 would come to slightly below -1, so the
  // expected -1.0 shows it is limited.
  layout(2, 32, 1);
  auto *f32 = (float *)ring;
  EXPECT_EQ(std::vector<float>(f32, f32 + 8),
            (std::vector<float>{1.0f, -1.0f, 1 / 32767.0f, -1 / 32767.0f, 0, 1.0f, -1.0f, 0}));
  // Painting at frame 14 of a 16-sample stereo ring wraps to its start.
  layout(2, 16, 0);
  memset(ring, 0, sizeof(ring));
  // Frame 7 is the last of eight and fills samples 14 and 15 with 1 and -1; the second frame goes
  // to samples 0 and 1 as 0 and 0x7FFF.
  S_ConvertToRing(mix + 1, 7, 2, ring);
  EXPECT_EQ(std::vector<int16_t>(s16, s16 + 2), (std::vector<int16_t>{0, 0x7FFF}));
  EXPECT_EQ(s16[14], 1);
  soundDevice = saved;
}

// After about 13.5 hours the clock starts again at one ring; every sound's
// last use goes back with it, or none could be evicted any more.
TEST_F(SoundMixer, ClockResetClearsEverything) {
  StartMixer({{"sound/flat.wav", SimpleWav(Pcm16(xorm_test::Constant(20000, 3000)))}});
  Settle();
  sfxHandle_t flat = Handle("sound/flat.wav");
  S_StartLocalSound(flat, 0);
  s_registry.sfx[flat].lastUse = SOUND_CLOCK_RESET + 5;
  s_mixer.paintedTime = SOUND_CLOCK_RESET + 1;
  // With the old position near the end, the next device position is lower, which the clock counts
  // as a wrap; the reset is expected on that wrap.
  s_mixer.oldPosition = soundDevice.samples - 2;  // the ring wraps at the next update
  s_mixer.wraps = SOUND_CLOCK_RESET / soundDevice.frames;
  S_MixerFrame(10);
  EXPECT_EQ(s_mixer.wraps, 0);
  EXPECT_LT(s_mixer.soundTime, soundDevice.frames);
  EXPECT_EQ(s_registry.sfx[flat].lastUse, 0);
  // Start frames belong to the old clock, so the sound started above is dropped and not carried
  // over.
  for (const soundChannel_t &ch : s_channels.channels) EXPECT_EQ(ch.sfx, nullptr);
}

TEST_F(SoundMixer, TestSoundReplacesTheMix) {
  StartMixer({});
  Settle();
  Cvar_SetString("s_testsound", "1");
  player_.Play16(5);
  S_MixerFrame(10);
  const int p = s_mixer.soundTime;
  for (int i = 0; i < 200; i++) {
    // The sine runs on the absolute frame, so its phase continues from block to block. The cast to
    // int comes before the shift and must stay there: it truncates towards zero while the shift
    // rounds down, so another order could differ by one.
    int v = (int)(sin((p + i) * 0.1) * 20000 * 256);
    ASSERT_EQ(RingSample(p + i, 1), v >> 8) << i;
  }
}

TEST_F(SoundMixer, MutedWhileMinimizedOrUnfocused) {
  StartMixer({{"sound/flat.wav", SimpleWav(Pcm16(xorm_test::Constant(20000, 3000)))}});
  Cvar_Get("s_muteWhenMinimized", "1", CVAR_ARCHIVE);
  Cvar_Get("s_muteWhenUnfocused", "1", CVAR_ARCHIVE);
  Settle();
  S_StartLocalSound(Handle("sound/flat.wav"), 0);
  std::vector<int16_t> loud = Run(2, 1000);
  EXPECT_EQ(loud.back(), Expected(3000));
  // The first pair is minimized but focused, the second unfocused but not minimized, so each
  // setting is tested on its own.
  for (auto [focused, minimized] : {std::pair{1, 1}, std::pair{0, 0}}) {
    windowFocused = focused;
    windowMinimized = minimized;
    S_MixerFrame(10);
    std::vector<int16_t> muted = player_.Play16(1000);
    // Silence from the first frame means the update replaced the loud frames that had already been
    // mixed ahead.
    EXPECT_TRUE(xorm_test::Silent(xorm_test::ToDouble(muted), 0, muted.size()));
    windowFocused = 1;
    windowMinimized = 0;
    std::vector<int16_t> back = Run(1, 1000);
    EXPECT_EQ(back.back(), Expected(3000));
  }
  // The clock ran on while muted: the sound ends where it would have.
  windowMinimized = 1;
  // 6000 frames have played so far. The last of these updates sees the clock at about 25000
  // frames, past the sound's 20000.
  Run(20, 1000);
  EXPECT_EQ(s_channels.channels[MAX_CHANNELS - 1].sfx, nullptr);
}

TEST_F(SoundMixer, ClearAllSilencesAnEightBitRing) {
  Cvar_SetString("developer", "1");
  Place({});
  PlayerFormat format;
  format.bits = 8;
  ASSERT_TRUE(player_.Start(&ops_, S_InitMixer, format));
  EXPECT_NE(player_.printed().find("^5Channel memory manager started\n"), std::string::npos);
  memset(soundDevice.buffer, 0x11, (size_t)soundDevice.samples);
  S_ClearAll();
  // Unsigned 8-bit silence is 0x80; clearing to zero would leave the output at its negative limit.
  for (int i = 0; i < soundDevice.samples; i++) ASSERT_EQ(soundDevice.buffer[i], 0x80) << i;
  std::string played = player_.Play(300);
  EXPECT_EQ(played, std::string(300, '\x80'));
}

TEST_F(SoundMixer, StartsWaitForTheFirstRegistration) {
  Place({{"sound/feedback/hit.wav", SimpleWav(Pcm16(xorm_test::Constant(100, 5)))}});
  ASSERT_TRUE(player_.Start(&ops_, S_InitMixer));
  EXPECT_EQ(s_mixer.muted, 1);
  S_StartLocalSound(0, 0);
  // A start during the mute takes no channel: it is dropped, not queued until registration.
  for (const soundChannel_t &ch : s_channels.channels) EXPECT_EQ(ch.sfx, nullptr);
  S_StartRegistration();
  EXPECT_EQ(s_mixer.muted, 0);
  S_Mute();
  EXPECT_EQ(s_mixer.muted, 1);
}

TEST_F(SoundMixer, BackEndRefusals) {
  EXPECT_EQ(S_InitMixer(nullptr), 0);
  // SDL takes its audio driver from this variable, so an unknown name makes opening the device
  // fail without any hardware involved.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  soundBackendOps_t ops{};
  {
    PrintCapture quiet;
    EXPECT_EQ(S_InitMixer(&ops), 0);
  }
  // A failed start must leave the table of operations untouched, or a caller could call into a
  // back end that is not running.
  EXPECT_EQ(ops.MixerFrame, nullptr);
  soundDevice_t saved = soundDevice;
  struct Case {
    int channels, bits, isFloat;
    // Each refused layout differs from an accepted one in a single property: the channel count,
    // the sample width, or 32 bits as integer instead of float.
    bool usable;
  } cases[] = {{1, 8, 0, true},   {2, 16, 0, true},  {2, 32, 1, true},  {2, 32, 0, false},
               {3, 16, 0, false}, {0, 16, 0, false}, {2, 24, 0, false}, {6, 32, 1, false}};
  for (const Case &c : cases) {
    soundDevice = {};
    soundDevice.channels = c.channels;
    soundDevice.sampleBits = c.bits;
    soundDevice.isFloat = c.isFloat;
    EXPECT_EQ(S_DeviceUsable(), c.usable) << c.channels << " " << c.bits << " " << c.isFloat;
  }
  soundDevice = saved;
}

TEST_F(SoundMixer, InfoAndShutDown) {
  StartMixer({{"sound/feedback/hit.wav", SimpleWav(Pcm16(xorm_test::Constant(100, 5)))}});
  PrintCapture capture;
  S_PrintOutputInfo();
  char ring[64];
  // The buffer address changes from run to run, so this line is built at run time.
  snprintf(ring, sizeof(ring), "%p dma buffer\n", (void *)soundDevice.buffer);
  EXPECT_EQ(capture.Take(), std::string("----- Sound Info -----\n"
                                        "    2 channels\n"
                                        "16384 samples\n"
                                        "   16 samplebits (int)\n"
                                        "    1 submission_chunk\n"
                                        "22050 speed\n") +
                                ring + "No background file.\n----------------------\n");
  // Not dedicated: the sound memory stays for the next start.
  player_.Stop(&ops_);
  EXPECT_NE(s_memory.pool, nullptr);
  EXPECT_EQ(s_registry.count, 0);
  PrintCapture stopped;
  S_PrintOutputInfo();
  EXPECT_EQ(stopped.Take(),
            "----- Sound Info -----\nsound system not started\n----------------------\n");
  Cvar_Get("dedicated", "0", 0);
  Cvar_SetString("dedicated", "1");
  ASSERT_TRUE(player_.Start(&ops_, S_InitMixer));
  player_.Stop(&ops_);
  EXPECT_EQ(s_memory.pool, nullptr);
  Cvar_SetString("dedicated", "0");
}

TEST_F(SoundMixer, FrontEndStartsTheRealBackEnd) {
  Place({});
  // SDL's dummy driver needs no audio hardware, so the real start-up path can run on any machine.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  Cvar_Get("s_initsound", "1", 0);
  PrintCapture capture;
  S_Startup();
  // The capture ends before S_Close, so shut-down messages stay out of the text.
  std::string printed = capture.Stop();
  S_Close();
  for (const char *line :
       {"------ Initializing Sound ------\n", "SDL audio initialized.\n",
        "----- Sound Info -----\n", "No background file.\n", "Sound initialization successful.\n",
        "--------------------------------\n"}) {
    size_t at = printed.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    // Cutting the text at the match makes the next line search from there, which checks the order
    // as well. After a failed match the text is kept whole, so the remaining lines are still
    // tested.
    printed = printed.substr(at == std::string::npos ? 0 : at);
  }
}

}  // namespace
}  // namespace snd_test
