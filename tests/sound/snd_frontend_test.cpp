// The sound front end with the real back end: start-up and close, the
// console commands, looping sounds on the played output, raw samples and
// background music.
#include <gtest/gtest.h>

#include <cmath>

#include "core/common.h"
#include "sound/snd_fixture.h"
#include "support/engine_runner.h"
#include "support/signal.h"
#include "support/sound_player.h"

namespace snd_test {
namespace {

using xorm_test::DevicePlayer;
using xorm_test::Pcm16;
using xorm_test::PlayerFormat;
using xorm_test::SimpleWav;

// Zero velocity, for loops that should keep their pitch.
const vec3_t kStill = {0, 0, 0};
// A run of 3000 samples, all 2000, so a check on the played level need not know which sample of
// the sound it lands on.
const std::string kBlip = SimpleWav(Pcm16(xorm_test::Constant(3000, 2000)));

// Scales a sample the way the output is expected to come out, in integers. A sample of 2000 at
// volume 127 gives 2000 * 127 * 204 = 51816000, which the two shifts bring down to 790.
int Expected(int sample, int volume = 127) { return ((sample * volume * 204) >> 8) >> 8; }
// Asks the command completion for the name and takes any nonzero answer as registered.
bool Cmd_Exists(const char *name) { return Cmd_RunCompletion(name, "", 1) != 0; }

// The front end keeps its state in globals such as s_channels and the cvars, so each test starts
// from set values and TearDown clears them again.
class SoundFrontEnd : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    // Developer messages would break the exact comparisons of printed text; tests that expect them
    // switch this on themselves.
    Cvar_SetString("developer", "0");
    windowFocused = 1;
    windowMinimized = 0;
  }
  void TearDown() override {
    // The front end is closed before the registry and channels it works on are reset, and before
    // the base fixture takes its own part down.
    player_.StopFrontEnd();
    S_ResetRegistryForTests();
    s_channels = {};
    // The environment belongs to the whole process, so a driver name set by one test would
    // otherwise reach the next ones.
    unsetenv("SDL_AUDIODRIVER");
    SoundFsTest::TearDown();
  }
  // Starts the front end over the files; registration done, listener set.
  void Start(const std::map<std::string, std::string> &files, PlayerFormat format = {}) {
    // The files go in first so that a test can register them right after this returns. An ASSERT
    // in here leaves only this helper, not the test that called it.
    Place(files);
    ASSERT_TRUE(player_.StartFrontEnd(format)) << player_.printed();
    // Sounds are not started before a registration has begun, as StartUpPrintsInOrder checks.
    S_Main_BeginRegistration();
    S_Main_Respatialize(0, kHere, kAxis, 0);
    S_Main_Update(10);
  }
  // Returns interleaved stereo, two values a frame: Run(2, 2205) gives 8820 values. The callback
  // runs ahead of the update, so loops announced in it belong to that round's mix.
  std::vector<int16_t> Run(int rounds, int frames, const std::function<void()> &each = {}) {
    std::vector<int16_t> out;
    for (int i = 0; i < rounds; i++) {
      if (each) each();
      S_Main_Update(10);
      std::vector<int16_t> played = player_.Play16(frames);
      out.insert(out.end(), played.begin(), played.end());
    }
    return out;
  }
  // Runs one console line and returns what it printed, so a command's output can be compared
  // directly.
  static std::string Line(const char *line) {
    PrintCapture capture;
    Cmd_ExecuteLine(line);
    return capture.Stop();
  }
  DevicePlayer player_;
};

TEST_F(SoundFrontEnd, StartUpPrintsInOrder) {
  Place({});
  ASSERT_TRUE(player_.StartFrontEnd());
  std::string printed = player_.printed();
  size_t at = 0;
  for (const char *line :
       {"------ Initializing Sound ------\n", "SDL audio initialized.\n",
        "----- Sound Info -----\n", "No background file.\n", "Sound initialization successful.\n",
        "--------------------------------\n"}) {
    // Each search begins at the previous match, which makes the order part of the check: a line
    // that appears only before its predecessor is not found.
    at = printed.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << printed;
  }
  EXPECT_EQ(soundDevice.speed, 22050);
  // Before the first registration nothing starts.
  S_Main_StartSound(nullptr, 0, 0, 0);
  for (const soundChannel_t &ch : s_channels.channels) EXPECT_EQ(ch.sfx, nullptr);
}

// Covers two ways to end up without sound. Switched off, start-up stops before the console
// commands are registered; with a back end that fails, the commands exist but act on an empty
// table. Registration returns handle 0 in both.
TEST_F(SoundFrontEnd, DisabledOrFailedSoundIsANoOp) {
  Place({});
  Cvar_Get("s_initsound", "1", 0);
  Cvar_SetString("s_initsound", "0");
  ASSERT_FALSE(player_.StartFrontEnd());
  EXPECT_NE(player_.printed().find("Sound disabled.\n"), std::string::npos);
  EXPECT_FALSE(Cmd_Exists("play"));
  EXPECT_EQ(S_Main_RegisterSound("sound/x.wav", 0), 0);
  player_.StopFrontEnd();

  Cvar_SetString("s_initsound", "1");
  // A driver name SDL does not know makes opening the device fail while sound itself is still
  // enabled.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  PrintCapture capture;
  S_Startup();
  EXPECT_NE(capture.Stop().find("Sound initialization failed.\n"), std::string::npos);
  EXPECT_TRUE(Cmd_Exists("play"));
  // An empty operations table is what turns the calls below into no-ops; they only have to return
  // without crashing.
  EXPECT_EQ(S_BackendOps()->MixerFrame, nullptr);
  EXPECT_EQ(S_Main_RegisterSound("sound/x.wav", 0), 0);
  S_Main_Update(10);
  S_Main_StartBackgroundTrack("music/x.wav", nullptr);
  EXPECT_EQ(Line("play sound/x.wav"), "");
  // This start did not go through the player, so the test closes it itself and then sees the
  // commands gone.
  S_Close();
  EXPECT_FALSE(Cmd_Exists("play"));
}

TEST_F(SoundFrontEnd, RateSettingAndRestart) {
  Place({{"sound/feedback/hit.wav", kBlip}});
  Cvar_Get("s_khz", "22", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED);
  PlayerFormat format;
  // 16 is not one of the accepted rates, so start-up warns and falls back to 22, which the device
  // reports as 22050 Hz.
  format.khz = 16;
  ASSERT_TRUE(player_.StartFrontEnd(format));
  EXPECT_NE(player_.printed().find(
                "WARNING: cvar 's_khz' must be one of (11, 22, 44, 48), setting to '22'\n"),
            std::string::npos);
  EXPECT_EQ(soundDevice.speed, 22050);
  S_Main_BeginRegistration();
  // Kept to compare after the restart; the same address shows that the memory was not allocated
  // anew.
  sndChunk_t *pool = s_memory.pool;
  // A latched change waits for the restart; the sound memory survives it.
  Cvar_SetUser("s_khz", "44");
  EXPECT_EQ(soundDevice.speed, 22050);
  // The lock is let go for the close and start-up, and taken back before the device and memory
  // state is read again.
  S_DeviceUnlock();
  {
    PrintCapture quiet;
    S_Close();
    S_Startup();
  }
  S_DeviceLock();
  // Only the restart applies the latched value: 44 becomes 44100 Hz here, while the check before
  // it still saw 22050.
  EXPECT_EQ(soundDevice.speed, 44100);
  EXPECT_EQ(s_memory.pool, pool);
}

TEST_F(SoundFrontEnd, Commands) {
  Start({{"sound/b.wav", kBlip}});
  EXPECT_EQ(Line("play"), "Usage: play <sound filename> [sound filename] [sound filename] ...\n");
  // There is no a.wav, so the command has to pass over it and still start b.wav. The loop below
  // therefore expects a single busy channel.
  Line("play sound/a.wav sound/b.wav");
  int playing = 0;
  for (const soundChannel_t &ch : s_channels.channels) {
    if (!ch.sfx) continue;
    playing++;
    EXPECT_STREQ(ch.sfx->name, "sound/b.wav");
    EXPECT_EQ(ch.entityChannel, 6);
  }
  EXPECT_EQ(playing, 1);
  std::vector<int16_t> out = Run(2, 2205);
  // Of the 8820 values, index 4410 is the left side of frame 2205 and the next one its right side.
  // That frame lies inside the 3000-frame blip, and both sides play at full volume.
  EXPECT_EQ(out[out.size() / 2], Expected(2000));
  EXPECT_EQ(out[out.size() / 2 + 1], Expected(2000));

  Line("s_stop");
  // Even the very next frame is silent, so s_stop also has to drop what was mixed ahead, not just
  // end the channels.
  std::vector<int16_t> after = player_.Play16(1);
  EXPECT_EQ(after, (std::vector<int16_t>{0, 0}));

  EXPECT_EQ(Line("music a b c"), "Usage: music <musicfile> [loopfile]\n");
  // Written after start-up, since the music file is only opened when the command runs.
  WriteBase("rodave3/music/x.wav", SimpleWav(Pcm16(xorm_test::Constant(100, 5)), 22050, 16, 2));
  Line("music music/x.wav");
  EXPECT_NE(Line("s_info").find("Background file: music/x.wav\n"), std::string::npos);
  Line("stopmusic");
  EXPECT_NE(Line("s_info").find("No background file.\n"), std::string::npos);
}

// Two stages are checked here: s_channels.loops holds the record of each entity as announced, and
// loopChannels holds what those records were merged into. The second is read after Frame, which
// ends with the listener update.
class SoundLoops : public SoundFrontEnd {
 protected:
  // Announces loops as a client frame does, then updates the listener.
  void Frame(const std::function<void()> &add) {
    // The argument 0 drops plain loops but keeps real ones, so a real loop goes on without being
    // announced again.
    S_Main_ClearLoopingSounds(0);
    add();
    S_Main_Respatialize(0, kHere, kAxis, 0);
  }
};

TEST_F(SoundLoops, MergingLimitsAndVolumes) {
  Start({{"sound/hum.wav", kBlip}, {"sound/other.wav", kBlip}});
  sfxHandle_t hum = S_Main_RegisterSound("sound/hum.wav", 0);
  const vec3_t ahead = {50, 0, 0};
  // Ten records with one sound: one channel, the sums clamped.
  Frame([&] {
    for (int e = 1; e <= 10; e++) S_Main_AddLoopingSound(e, ahead, kStill, hum);
  });
  ASSERT_EQ(s_channels.loopChannelCount, 1);
  // One plain loop gives 63 a side at this spot, so ten would add up to 630; the sum is held at
  // 255.
  EXPECT_EQ(s_channels.loopChannels[0].leftVolume, 255);
  EXPECT_EQ(s_channels.loopChannels[0].rightVolume, 255);

  // A real loop is panned at 90, a plain one at 127.
  Frame([&] { S_Main_AddRealLoopingSound(3, ahead, kStill, hum); });
  ASSERT_EQ(s_channels.loopChannelCount, 1);
  // Each side gets half the volume, rounded down: 90 gives 45 here, and 127 gives the 63 seen
  // below.
  EXPECT_EQ(s_channels.loopChannels[0].leftVolume, 45);
  // The real loop stays announced and the plain one merges into it.
  Frame([&] { S_Main_AddLoopingSound(4, ahead, kStill, hum); });
  ASSERT_EQ(s_channels.loopChannelCount, 1);
  EXPECT_EQ(s_channels.loopChannels[0].leftVolume, 45 + 63);
  // Clearing with 0 would not remove the real loop of entity 3, so it has to be stopped by number
  // before the plain loop is heard alone at 63.
  S_Main_StopLoopingSound(3);
  Frame([&] { S_Main_AddLoopingSound(4, ahead, kStill, hum); });
  ASSERT_EQ(s_channels.loopChannelCount, 1);
  EXPECT_EQ(s_channels.loopChannels[0].leftVolume, 63);

  // 96 channels at most: the 97th distinct loop gets none.
  std::vector<sfxHandle_t> handles;
  // Records with the same sound share a channel, so reaching the limit takes 97 different sounds,
  // each from its own entity.
  for (int i = 0; i < 97; i++) {
    std::string name = "sound/loop" + std::to_string(i) + ".wav";
    WriteBase("rodave3/" + name, kBlip);
    handles.push_back(S_Main_RegisterSound(name.c_str(), 0));
  }
  Frame([&] {
    for (int i = 0; i < 97; i++) S_Main_AddLoopingSound(100 + i, ahead, kStill, handles[i]);
  });
  EXPECT_EQ(s_channels.loopChannelCount, 96);
  // Channels fill in the order the loops were announced, so the last one holds loop95 and loop96
  // is the one left out.
  EXPECT_STREQ(s_channels.loopChannels[95].sfx->name, "sound/loop95.wav");
  S_Main_ClearLoopingSounds(1);
  EXPECT_EQ(s_channels.loops[100].active, 0);
}

TEST_F(SoundLoops, DopplerScaleAndMerging) {
  Start({{"sound/hum.wav", kBlip}});
  sfxHandle_t hum = S_Main_RegisterSound("sound/hum.wav", 0);
  const vec3_t at = {100, 0, 0};
  // a = 100^2; b = (100 + v)^2: b / (a x 100) = 3 needs 100 + v = 100 sqrt(300).
  struct Case {
    float speed;
    int doppler;
    float scale;
  } cases[] = {
      {100 * std::sqrt(300.0f) - 100, 1, 3.0f}, {100 * 100 - 100, 1, 50.0f}, {10, 0, 1.0f}};
  // The distance is 100, so a * 100 is 1000000. The first speed makes b 3000000 and the scale 3.
  // The second makes b 100000000, a ratio of 100 that is capped at 50. At speed 10 the ratio is
  // only 0.0121 and doppler stays off.
  for (const Case &c : cases) {
    const vec3_t velocity = {c.speed, 0, 0};
    S_Main_AddLoopingSound(7, at, velocity, hum);
    EXPECT_EQ(s_channels.loops[7].doppler, c.doppler) << c.speed;
    if (c.doppler) {
      EXPECT_NEAR(s_channels.loops[7].dopplerScale, c.scale, 0.001f);
    }
  }
  Cvar_SetString("s_doppler", "0");
  const vec3_t fast = {10000, 0, 0};
  // At this speed the ratio is about 102, far into the doppler range, so only the cvar can be what
  // switches it off.
  S_Main_AddLoopingSound(7, at, fast, hum);
  EXPECT_EQ(s_channels.loops[7].doppler, 0);
  EXPECT_EQ(s_channels.loops[7].dopplerScale, 1.0f);
  Cvar_SetString("s_doppler", "1");
  const vec3_t nan = {NAN, 0, 0};
  S_Main_AddLoopingSound(7, at, nan, hum);
  // A NaN origin makes both distances and their ratio NaN. The record has to fall back to no
  // doppler and a scale of 1, or the NaN would carry on into the playback rate.
  S_Main_AddLoopingSound(8, nan, fast, hum);
  EXPECT_EQ(s_channels.loops[8].doppler, 0);
  EXPECT_EQ(s_channels.loops[8].dopplerScale, 1.0f);

  // A moving loop merges only as the first record of its channel.
  S_Main_ClearLoopingSounds(1);
  // Entity 1 opens a channel, moving entity 2 may not join it and gets its own, and entity 3 joins
  // the first: two channels. In the next frame the moving loop comes first and the still one joins
  // it, leaving one.
  Frame([&] {
    S_Main_AddLoopingSound(1, at, kStill, hum);
    S_Main_AddLoopingSound(2, at, fast, hum);
    S_Main_AddLoopingSound(3, at, kStill, hum);
  });
  EXPECT_EQ(s_channels.loopChannelCount, 2);
  Frame([&] {
    S_Main_AddLoopingSound(1, at, fast, hum);
    S_Main_AddLoopingSound(3, at, kStill, hum);
  });
  EXPECT_EQ(s_channels.loopChannelCount, 1);
}

TEST_F(SoundLoops, DopplerLoopPlaysHigher) {
  Start({{"sound/tone.wav", SimpleWav(Pcm16(xorm_test::Sine(441, 1000, 22050, 16000)))}});
  sfxHandle_t tone = S_Main_RegisterSound("sound/tone.wav", 0);
  const vec3_t at = {100, 0, 0};
  // The speed that gives a scale of 3 in the test above, so the 1 kHz tone should be heard at 3
  // kHz.
  const vec3_t away = {100 * std::sqrt(300.0f) - 100, 0, 0};
  // Announced anew every round, because Frame clears plain loops before it adds them.
  auto announce = [&] { Frame([&] { S_Main_AddLoopingSound(7, at, away, tone); }); };
  auto left = xorm_test::Channel(Run(8, 2205, announce), 2, 0);
  // Measures in the second half, well after the start. The 4410 frames hold 600 periods of 3 kHz
  // and 200 of 1 kHz, whole numbers of both, so neither tone leaks into the other's reading.
  size_t from = left.size() / 2;
  double high = xorm_test::DetectTone(left, 22050, 3000, from, 4410).amplitude;
  EXPECT_GT(high, 1000);
  EXPECT_LT(xorm_test::DetectTone(left, 22050, 1000, from, 4410).amplitude, high * 0.02);
}

TEST_F(SoundLoops, RefusalsAndResets) {
  Start({{"sound/hum.wav", kBlip}, {"sound/empty.wav", SimpleWav("")}});
  sfxHandle_t hum = S_Main_RegisterSound("sound/hum.wav", 0);
  PrintCapture capture;
  // A handle out of range is only warned about and the call returns; an entity number out of range
  // or an empty sound, below, raises a drop error instead.
  S_Main_AddLoopingSound(1, kHere, kStill, 999);
  S_Main_AddRealLoopingSound(1, kHere, kStill, -1);
  EXPECT_EQ(capture.Take(),
            "^3S_AddLoopingSound: handle 999 out of range\n"
            "^3S_AddRealLoopingSound: handle -1 out of range\n");
  sfx_t *empty = S_FindName("sound/empty.wav");
  // A handle is the sound's index in the registry, so the pointer difference yields it.
  sfxHandle_t emptyHandle = (sfxHandle_t)(empty - s_registry.sfx);
  EXPECT_EQ(DropMessage([&] { S_Main_AddLoopingSound(1, kHere, kStill, emptyHandle); }),
            "sound/empty.wav has length 0");
  // 1024 is one past the last valid entity number, and -1 below is one short of the first.
  EXPECT_EQ(DropMessage([&] { S_Main_AddLoopingSound(1024, kHere, kStill, hum); }),
            "S_AddLoopingSound: bad entitynum 1024");
  EXPECT_EQ(DropMessage([&] { S_Main_AddRealLoopingSound(-1, kHere, kStill, hum); }),
            "S_AddRealLoopingSound: bad entitynum -1");
  EXPECT_EQ(DropMessage([&] { S_Main_StopLoopingSound(5000); }), "S_EndLoop: bad entitynum 5000");

  S_Main_AddLoopingSound(1, kHere, kStill, hum);
  S_Main_AddRealLoopingSound(2, kHere, kStill, hum);
  // This is the difference between the two kinds: clearing with 0 ends the plain loop of entity 1
  // and leaves the real one of entity 2 active.
  S_Main_ClearLoopingSounds(0);
  EXPECT_EQ(s_channels.loops[1].active, 0);
  EXPECT_EQ(s_channels.loops[2].active, 1);
}

// 441 frames hold exactly 20 periods of 1 kHz at 22050 Hz.
TEST_F(SoundLoops, SeamlessAndSilentOnceGone) {
  const double amplitude = 16000;
  auto tone = xorm_test::Sine(441, 1000, 22050, amplitude);
  Start({{"sound/hum.wav", SimpleWav(Pcm16(tone))}});
  sfxHandle_t hum = S_Main_RegisterSound("sound/hum.wav", 0);
  auto announce = [&] { Frame([&] { S_Main_AddLoopingSound(0, kHere, kStill, hum); }); };
  auto left = xorm_test::Channel(Run(30, 2205, announce), 2, 0);
  long onset = xorm_test::Onset(left);
  // A negative onset means that nothing was heard; it has to be ruled out before the value is cast
  // to an unsigned index.
  ASSERT_GE(onset, 0);
  // Panned at the listener: 63 of 127.
  const double level = amplitude * 63 * 204 / 65536;
  // The steepest step a sine of this level takes between two samples, about 894, plus 2 for
  // rounding. A click where the loop wraps or two mixes meet would exceed it.
  const double maxStep = level * 2 * M_PI * 1000 / 22050 + 2;
  // Each window of 441 frames holds whole periods, so the level can be read exactly in every one,
  // and a gap or a doubled stretch shows as a wrong amplitude.
  for (size_t w = (size_t)onset; w + 441 <= left.size(); w += 441)
    ASSERT_NEAR(xorm_test::DetectTone(left, 22050, 1000, w, 441).amplitude, level, level * 0.01)
        << w;
  for (size_t i = (size_t)onset + 1; i < left.size(); i++)
    ASSERT_LE(std::fabs(left[i] - left[i - 1]), maxStep) << i;
  // No longer announced: silent from the next mix on.
  Frame([] {});
  auto after = xorm_test::Channel(Run(3, 2205), 2, 0);
  // What the last announced mix already painted ahead still plays.
  size_t mixedAhead = 4410 - 2205;
  EXPECT_TRUE(xorm_test::Silent(after, mixedAhead, after.size() - mixedAhead));
}

class SoundRaw : public SoundFrontEnd {};

TEST_F(SoundRaw, RingValuesAndResampling) {
  // At 44 kHz output, 22050 Hz input is written twice per frame, which is why three frames fill
  // six places in the ring.
  PlayerFormat format;
  format.khz = 44;
  Start({}, format);
  std::vector<int16_t> frames = {100, -100, 200, -200, 300, -300};
  const int clock = s_mixer.soundTime;
  // Puts the write position at the clock, so the samples land there and no reset is triggered.
  s_raw.end = clock;
  S_Main_RawSamples(3, 22050, 2, 2, (const byte *)frames.data(), 0.5f);
  ASSERT_EQ(s_raw.end, clock + 6);
  for (int i = 0; i < 6; i++) {
    // The mask wraps the index, which works because the ring length is a power of two.
    const samplePair_t &p = s_raw.ring[(clock + i) & (RAW_RING_FRAMES - 1)];
    // A ring value is the sample times 256 times the volume: 100 at 0.5 is stored as 12800.
    EXPECT_EQ(p.left, frames[(size_t)(i / 2) * 2] * 128) << i;
    EXPECT_EQ(p.right, frames[(size_t)(i / 2) * 2 + 1] * 128) << i;
  }
  // Twice the output rate keeps every second frame; 8-bit samples are
  // unsigned, stereo as mono.
  std::vector<uint8_t> bytes = {0x80, 0x90, 0x70, 0x00, 0xFF, 0x81, 0x10, 0x20};
  s_raw.end = clock;
  // Frames 0 and 2 are kept. 0x80 is the zero of unsigned bytes, so 0x80, 0x90 become 0 and 0x10,
  // and 0xFF, 0x81 become 0x7F and 1. One factor of 256 widens to 16 bits, the other is the full
  // volume.
  S_Main_RawSamples(4, 88200, 1, 2, bytes.data(), 1.0f);
  ASSERT_EQ(s_raw.end, clock + 2);
  EXPECT_EQ(s_raw.ring[clock & (RAW_RING_FRAMES - 1)].left, 0);
  EXPECT_EQ(s_raw.ring[clock & (RAW_RING_FRAMES - 1)].right, 0x10 * 256 * 256);
  EXPECT_EQ(s_raw.ring[(clock + 1) & (RAW_RING_FRAMES - 1)].left, 0x7F * 256 * 256);
  EXPECT_EQ(s_raw.ring[(clock + 1) & (RAW_RING_FRAMES - 1)].right, 1 * 256 * 256);

  Cvar_SetString("developer", "1");
  PrintCapture capture;
  // Behind the clock, so the first call moves the write position up to it and says so. That call
  // ends at clock + 10000, which still fits; the second ends at clock + 20000, more than the ring
  // holds, and reports the overflow.
  s_raw.end = clock - 5;
  std::vector<int16_t> many(2 * 20000, 1);
  S_Main_RawSamples(10000, 44100, 2, 2, (const byte *)many.data(), 1.0f);
  S_Main_RawSamples(10000, 44100, 2, 2, (const byte *)many.data(), 1.0f);
  char expected[200];
  snprintf(expected, sizeof(expected),
           "^5S_RawSamples: resetting minimum: %i < %i\n^5S_RawSamples: overflowed %i > %i\n",
           clock - 5, clock, clock + 20000, clock);
  EXPECT_EQ(capture.Stop(), expected);
}

TEST_F(SoundRaw, RawSamplesReachTheOutputFromTheRestart) {
  Start({});
  // 999 occurs nowhere in the ramp's expected output, so a leftover of these early samples would
  // show.
  std::vector<int16_t> early(2 * 100, 999);
  S_Main_RawSamples(100, 22050, 2, 2, (const byte *)early.data(), 1.0f);
  player_.Play16(50);
  S_Main_Update(10);
  player_.Play16(20);
  S_Main_RestartRawSamples();
  auto ramp = xorm_test::Ramp(2 * 300, 0, 3);
  S_Main_RawSamples(300, 22050, 2, 2, (const byte *)ramp.data(), 1.0f);
  // The restart took the clock of the last update; the 20 frames played
  // since are past when the next update paints.
  S_Main_Update(10);
  std::vector<int16_t> out = player_.Play16(400);
  // Twenty stereo frames are 40 values, so output begins at ramp[40], which is 120. The other 280
  // frames make 560 values, and at volume 1 they come through unscaled.
  for (int i = 0; i < 560; i++) ASSERT_EQ(out[(size_t)i], ramp[(size_t)i + 40]) << i;
  for (size_t i = 560; i < out.size(); i++) ASSERT_EQ(out[i], 0) << i;
}

class SoundMusic : public SoundFrontEnd {
 protected:
  // The left channel alone, 2205 samples for each round.
  std::vector<double> Left(int rounds) { return xorm_test::Channel(Run(rounds, 2205), 2, 0); }
};

TEST_F(SoundMusic, IntroThenLoopWithoutSeams) {
  // One tone cut into an intro and a loop; the loop holds whole periods.
  auto tone = xorm_test::Sine(6615 + 4410, 1000, 22050, 12000, 0.5);
  // The cut falls after 300 whole periods and the loop holds 200, so the tone runs on smoothly
  // both from intro to loop and from the loop's end to its start.
  std::vector<int16_t> intro(tone.begin(), tone.begin() + 6615),
      loop(tone.begin() + 6615, tone.end());
  auto stereo = [](const std::vector<int16_t> &m) { return xorm_test::Interleave(m, m); };
  Start({{"music/intro.wav", SimpleWav(Pcm16(stereo(intro)), 22050, 16, 2)},
         {"music/loop.wav", SimpleWav(Pcm16(stereo(loop)), 22050, 16, 2)}});
  // At full music volume the samples pass unchanged, which allows the exact comparison below.
  Cvar_SetString("s_musicvolume", "1");
  Line("music music/intro.wav music/loop.wav");
  auto left = Left(20);
  long onset = xorm_test::Onset(left);
  ASSERT_GE(onset, 0);
  ASSERT_GT(left.size(), (size_t)onset + 6615 + 4410 * 4);
  // Sample for sample the intro, then the loop again and again.
  for (size_t i = 0; i + onset < left.size() && i < 6615 + 4410 * 4; i++) {
    // After the first 6615 samples the index wraps every 4410, which checks four full passes of
    // the loop.
    int16_t source = i < 6615 ? intro[i] : loop[(i - 6615) % 4410];
    ASSERT_EQ(left[(size_t)onset + i], source) << i;
  }
}

TEST_F(SoundMusic, VolumeZeroPausesAndWarnings) {
  auto tone = xorm_test::Ramp(2 * 30000, 1, 1);
  Start({{"music/a.wav", SimpleWav(Pcm16(tone), 22050, 16, 2)},
         {"music/mono44.wav", SimpleWav(Pcm16(xorm_test::Ramp(8000, 1, 2)), 44100)},
         {"music/empty.wav", SimpleWav("", 22050, 16, 2)},
         {"music/bad.wav", SimpleWav(Pcm16(xorm_test::Constant(100, 1)), 22050, 16, 3)}});
  Cvar_SetString("s_musicvolume", "0");
  Line("music music/a.wav");
  // Four rounds at volume zero would have used up 8820 frames had the stream kept running.
  auto quiet = Left(4);
  EXPECT_TRUE(xorm_test::Silent(quiet, 0, quiet.size()));
  Cvar_SetString("s_musicvolume", "1");
  auto left = Left(2);
  long onset = xorm_test::Onset(left);
  ASSERT_GE(onset, 0);
  EXPECT_EQ(left[(size_t)onset], 1);  // from where the stream stood: its start

  EXPECT_EQ(Line("music music/none.wav"), "^3WARNING: couldn't open music file music/none.wav\n");
  EXPECT_EQ(Line("music music/bad.wav"), "^3WARNING: couldn't open music file music/bad.wav\n");
  // At 70 characters the name gets the same warning, and it must be printed in full rather than
  // cut.
  std::string longName = "music/" + std::string(60, 'l') + ".wav";
  EXPECT_EQ(Line(("music " + longName).c_str()),
            "^3WARNING: couldn't open music file " + longName + "\n");
  Line("s_stop");  // what a.wav queued goes too
  Cvar_SetString("developer", "1");
  EXPECT_NE(Line("music music/mono44.wav")
                .find("^5^3WARNING: music file music/mono44.wav is not 22k stereo\n"),
            std::string::npos);
  // The warning does not stop the music: the 44100 Hz mono file still plays, converted to the
  // output rate.
  auto resampled = Left(2);
  onset = xorm_test::Onset(resampled);
  ASSERT_GE(onset, 0);
  EXPECT_EQ(resampled[(size_t)onset + 1], 5);  // every second sample: 1, 5, 9...

  // Without a loop name the intro loops.
  Line("s_stop");
  WriteBase("rodave3/music/short.wav",
            SimpleWav(Pcm16(xorm_test::Interleave(xorm_test::Ramp(500, 7, 3),
                                                  xorm_test::Ramp(500, 7, 3))),
                      22050, 16, 2));
  Cvar_SetString("developer", "0");
  Line("music music/short.wav");
  auto again = Left(2);
  onset = xorm_test::Onset(again);
  ASSERT_GE(onset, 0);
  // The file has 500 frames, so sample 499 is 1504 and sample 500 is 7 again; 2000 samples cover
  // four passes.
  for (int i = 0; i < 2000; i++) ASSERT_EQ(again[(size_t)onset + i], 7 + 3 * (i % 500)) << i;

  // An empty loop file ends the music instead of reopening for ever.
  Line("music music/empty.wav");
  // One round of updates lets the refill reach the end of the empty file.
  Left(1);
  EXPECT_NE(Line("s_info").find("No background file.\n"), std::string::npos);
}

// The refill's counts stay in 64 bits: 16384 frames at 192 kHz overflow an
// int, which would ask for a negative read and leave the music silent.
TEST_F(SoundMusic, FastStreamsRefill) {
  auto ramp = xorm_test::Ramp(2 * 30000, 1, 1);
  Start({{"music/fast.wav", SimpleWav(Pcm16(ramp), 192000, 16, 2)}});
  Cvar_SetString("s_musicvolume", "1");
  Line("music music/fast.wav");
  auto left = Left(2);
  long onset = xorm_test::Onset(left);
  ASSERT_GE(onset, 0);
  // Every output frame takes the source frame at its place in time.
  const float scale = 192000.0f / 22050.0f;
  // At a scale of about 8.707, output frame 1 takes source frame 8, whose left value is ramp[16] =
  // 17, and frame 2 takes source frame 17. The cast drops the fraction, so the earlier source
  // frame is used.
  for (int i = 0; i < 200; i++)
    ASSERT_EQ(left[(size_t)onset + i], ramp[2 * (size_t)((float)i * scale)]) << i;
}

TEST(SoundBlackBox, ClientStartsSoundAndRestartsIt) {
  xorm_test::EngineSandbox box;
  box.WriteBase("rodave3/default.cfg", "// defaults\n");
  // The commands run in order, so the first s_list shows the memory before the restart and the
  // second, after the wait, shows it afterwards.
  xorm_test::RunResult r =
      box.Run({"+set", "fs_game", "velmo", "+s_list", "+snd_restart", "+wait", "+s_list", "+quit"},
              "", 60000, false);
  EXPECT_NE(r.err.find("Sound initialization successful."), std::string::npos) << r.err;
  size_t shut = r.err.find("SDL audio shut down.");
  ASSERT_NE(shut, std::string::npos) << r.err;
  // Searching from the shutdown message on proves a second start; the driver line of the first
  // start comes before it and cannot match.
  EXPECT_NE(r.err.find("SDL audio driver is \"dummy\".", shut), std::string::npos) << r.err;
  // The sound memory outlives the restart: the listing after it reports
  // the same pool as the one before.
  auto memoryLine = [&](size_t from) {
    std::string all = r.out + r.err;
    size_t at = all.find(" bytes free sound buffer memory, ", from);
    if (at == std::string::npos) return std::string("<none>");
    // When the match is on the very first line, rfind returns npos and start + 1 wraps to 0, the
    // beginning of the text.
    size_t start = all.rfind('\n', at);
    return all.substr(start + 1, all.find('\n', at) - start - 1);
  };
  std::string before = memoryLine(0);
  ASSERT_NE(before, "<none>") << r.out << r.err;
  // Looking on from behind the first listing keeps the second lookup from finding the same line
  // again. Both positions refer to output and errors joined in the same order.
  size_t first = (r.out + r.err).find(before);
  EXPECT_EQ(memoryLine(first + before.size()), before) << r.out << r.err;
}

}  // namespace
}  // namespace snd_test
