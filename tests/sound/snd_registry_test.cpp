// The sound registry: handles, decoding and resampling to the output rate,
// and the chunk pool with its eviction.
#include <gtest/gtest.h>

#include <cmath>

#include "sound/snd_fixture.h"
#include "support/signal.h"

namespace snd_test {
namespace {

using xorm_test::Pcm16;
using xorm_test::Pcm8;
using xorm_test::SimpleWav;

constexpr int kRates[] = {11025, 22050, 44100, 48000};
// Maps a rate to the short number OpenDevice takes; a rate outside kRates would fall through to
// 48.
int Khz(int rate) { return rate == 11025 ? 11 : rate == 22050 ? 22 : rate == 44100 ? 44 : 48; }

const std::string kShort = SimpleWav(Pcm8({0x80, 0x90, 0xA0, 0xB0}), 22050, 8);

class SoundRegistry : public SoundDeviceTest {};

TEST_F(SoundRegistry, HandlesByNameAndTheirRefusals) {
  // 6 + 53 + 4 characters make 63, the longest name accepted; the refusal table adds one more to
  // cross the limit.
  std::string name63 = "sound/" + std::string(53, 'n') + ".wav";
  ASSERT_EQ(name63.size(), 63u);
  Place({{"sound/feedback/hit.wav", kShort}, {"sound/x.wav", kShort}, {name63, kShort}});
  OpenDevice(22);
  S_StartRegistration();
  // Record 0 is the default sound, so a refused name that answers 0 still refers to something
  // playable.
  EXPECT_STREQ(s_registry.sfx[0].name, "sound/feedback/hit.wav");
  EXPECT_EQ(s_registry.count, 1);

  sfxHandle_t x = S_LoadSoundHandle("sound/x.wav", 0);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(S_LoadSoundHandle("sound/X.WAV", 0), x);
  EXPECT_EQ(S_HashSfxName("sound\\x.wav"), S_HashSfxName("sound/x.wav"));
  // The hash treats both slashes alike but the name comparison does not, so this lookup adds a
  // second record. Upper and lower case, in contrast, share one.
  EXPECT_NE(S_FindName("sound\\x.wav"), &s_registry.sfx[x]);
  EXPECT_GT(S_LoadSoundHandle(name63.c_str(), 0), 0);

  Cvar_SetString("developer", "0");
  struct Refusal {
    std::string name, printed;
  };
  const Refusal refusals[] = {
      {name63 + "x", "Sound name exceeds MAX_QPATH\n"},
      {"", "^3WARNING: Sound name is empty\n"},
      {"*falling1.wav", "^3WARNING: Tried to load player sound directly: *falling1.wav\n"},
  };
  // Taken after the lookups above, which added records; a refusal must add none.
  int count = s_registry.count;
  for (const Refusal &r : refusals) {
    PrintCapture capture;
    EXPECT_EQ(S_LoadSoundHandle(r.name.c_str(), 0), 0) << r.name;
    EXPECT_EQ(capture.Stop(), r.printed);
  }
  EXPECT_EQ(s_registry.count, count);

  s_mixer.started = 0;
  EXPECT_EQ(S_LoadSoundHandle("sound/x.wav", 0), 0);
}

TEST_F(SoundRegistry, MissingSoundAnswersZeroAndIsTriedAgain) {
  Place({{"sound/feedback/hit.wav", kShort}});
  OpenDevice(22);
  S_StartRegistration();
  for (int attempt = 0; attempt < 2; attempt++) {
    PrintCapture capture;
    EXPECT_EQ(S_LoadSoundHandle("sound/none.wav", 0), 0);
    EXPECT_EQ(capture.Stop(),
              "^5^3WARNING: Failed to load sound sound/none.wav!\n"
              "^5^3WARNING: couldn't load sound: sound/none.wav\n"
              "^5^3WARNING: could not find sound/none.wav - using default\n");
  }
  // The failed name keeps its record beside the default sound, and the second attempt reuses it.
  // The same messages appear both times, so a failure is not remembered as final.
  EXPECT_EQ(s_registry.count, 2);
}

// Before the first S_StartRegistration a registration still finds the
// pool and the default sound in place; the muted state stays.
TEST_F(SoundRegistry, RegistrationIntoAnEmptyRegistrySetsItUp) {
  Place({{"sound/feedback/hit.wav", kShort}, {"sound/x.wav", kShort}});
  OpenDevice(22);
  s_mixer.muted = 1;
  EXPECT_EQ(S_LoadSoundHandle("sound/x.wav", 0), 1);
  EXPECT_STREQ(s_registry.sfx[0].name, "sound/feedback/hit.wav");
  EXPECT_NE(s_registry.sfx[0].chunks, nullptr);
  // The default of 8 megabytes at 22 kHz, with 1536 chunks for each megabyte.
  EXPECT_EQ(s_memory.chunkCount, 8 * 1536);
  EXPECT_EQ(s_mixer.muted, 1);
}

TEST_F(SoundRegistry, RegistryFullIsFatal) {
  Place({});
  OpenDevice(22);
  S_StartRegistration();
  // Fills the names directly, which avoids thousands of loads, so that the lookup finds neither a
  // match nor a spare record.
  for (int i = s_registry.count; i < MAX_SFX; i++)
    snprintf(s_registry.sfx[i].name, SOUND_NAME_SIZE, "sound/filler%d.wav", i);
  s_registry.count = MAX_SFX;
  // A death test runs the statement in a child process, so the exit does not end the test program.
  EXPECT_EXIT(S_FindName("sound/one-too-many.wav"), ::testing::ExitedWithCode(1),
              "S_FindName: out of sfx_t");
}

TEST_F(SoundRegistry, EightBitSamplesBecomeSixteen) {
  Place({{"sound/b.wav", SimpleWav(Pcm8({0x80, 0xFF, 0x00}), 22050, 8)}});
  OpenDevice(22);
  sfx_t &sfx = s_registry.sfx[S_LoadSoundHandle("sound/b.wav", 0)];
  // Each byte has 128 subtracted and is multiplied by 256: 0x80 gives 0, 0xFF gives 127 x 256 =
  // 0x7F00, and 0x00 gives -32768.
  EXPECT_EQ(Stored(sfx), (std::vector<int16_t>{0, 0x7F00, -32768}));
}

TEST_F(SoundRegistry, LengthsFollowTheOutputRate) {
  Place({{"sound/fast.wav", SimpleWav(xorm_test::NoisePcm16(1001, 3), 44100)},
         {"sound/slow.wav", SimpleWav(xorm_test::NoisePcm16(1001, 4), 11025)}});
  OpenDevice(22);
  // 1001 / 2 is 500.5, and the half frame is dropped.
  EXPECT_EQ(s_registry.sfx[S_LoadSoundHandle("sound/fast.wav", 0)].length, 500);
  EXPECT_EQ(s_registry.sfx[S_LoadSoundHandle("sound/slow.wav", 0)].length, 2002);
}

// A 1 kHz sine at every pair of file and output rates: its level, its
// frequency (exact for whole ratios, else the 8-bit step's error) and, in
// a stereo file, a silent right channel that stays exactly silent.
TEST_F(SoundRegistry, ResampledSineKeepsLevelPitchAndChannels) {
  std::map<std::string, std::string> files;
  for (int rate : kRates) {
    int frames = rate;  // one second
    auto tone = xorm_test::Sine(frames, 1000, rate, 16000);
    files["sound/mono" + std::to_string(rate) + ".wav"] = SimpleWav(Pcm16(tone), rate);
    files["sound/stereo" + std::to_string(rate) + ".wav"] = SimpleWav(
        Pcm16(xorm_test::Interleave(tone, std::vector<int16_t>(tone.size(), 0))), rate, 16, 2);
  }
  Place(files);
  for (int out : kRates) {
    OpenDevice(Khz(out));
    for (int in : kRates) {
      SCOPED_TRACE(std::to_string(in) + " -> " + std::to_string(out));
      float scale = (float)in / (float)out;
      // The resampler steps through the file in 1/256ths of a sample, rounded down. From 44100 to
      // 48000 the step is 235 where 235.2 is wanted, so 1000 Hz comes out near 999.1 Hz.
      double expected = 1000.0 * (int)(scale * 256) / (scale * 256);
      sfx_t &mono =
          s_registry
              .sfx[S_LoadSoundHandle(("sound/mono" + std::to_string(in) + ".wav").c_str(), 0)];
      auto samples = xorm_test::ToDouble(Stored(mono));
      // One second of input gives about one second at the output rate; the same float arithmetic
      // is repeated here so that rounding agrees.
      ASSERT_EQ(mono.length, (int)((float)in / scale));
      size_t n = samples.size();
      // Repeating source samples (a zero-order hold) loses a little level
      // of its own when the output rate is higher.
      double hold =
          in < out ? std::sin(M_PI * 1000 / in) / ((double)out / in * std::sin(M_PI * 1000 / out))
                   : 1;
      // From 11025 to 22050, hold is about 0.990, so the level to expect is near 15838 and not
      // 16000. When the output rate is not higher, hold is 1.
      EXPECT_NEAR(xorm_test::DetectTone(samples, out, expected, 0, n).amplitude, 16000 * hold,
                  160 * hold);
      double f = xorm_test::MeasureFrequency(samples, out, 1000, 0, n);
      // Ratios such as 2, 4, 1/2 and 1/4 are exact in 1/256ths, so the pitch must be exact as
      // well.
      if (in % out == 0 || out % in == 0) {
        EXPECT_NEAR(f, 1000, 0.01);
      } else {
        EXPECT_NEAR(f, expected, 0.5);
        // Rounding the step down reads the file slightly too slowly, so the error can only lower
        // the pitch.
        EXPECT_LT(f, 1000);
      }

      sfx_t &stereo =
          s_registry
              .sfx[S_LoadSoundHandle(("sound/stereo" + std::to_string(in) + ".wav").c_str(), 0)];
      auto interleaved = Stored(stereo);
      EXPECT_TRUE(xorm_test::Silent(xorm_test::Channel(interleaved, 2, 1), 0, n));
      // The left side must equal the mono result sample for sample, so stereo resampling picks the
      // same source frames.
      EXPECT_EQ(xorm_test::Channel(interleaved, 2, 0), samples);
    }
    // Stored samples belong to one output rate. Without the reset, the next rate would get these
    // handles back with the old samples.
    S_ResetRegistryForTests();
  }
}

class SoundPool : public SoundDeviceTest {
 protected:
  // A mono 11025 Hz sound of that many chunks at an 11025 Hz output.
  static std::string OfChunks(int chunks, uint32_t seed) {
    // The sample count is a whole number of chunks, and since file and output rates match,
    // resampling does not change it.
    return SimpleWav(xorm_test::NoisePcm16(chunks * SND_CHUNK_SIZE, seed), 11025);
  }
};

TEST_F(SoundPool, SizeFollowsMegabytesAndRate) {
  Place({});
  struct Case {
    int megs, khz;
    int64_t chunks;
  } cases[] = {{1, 22, 1536}, {8, 48, 26624}, {8, 44, 24576}};
  for (const Case &c : cases) {
    OpenDevice(c.khz);
    // The variable is created with its flags before it is set, and both come before
    // S_StartRegistration, which sizes the pool from it.
    Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_SetString("com_soundMegs", std::to_string(c.megs).c_str());
    PrintCapture capture;
    S_StartRegistration();
    EXPECT_NE(capture.Stop().find("Sound memory manager started\n"), std::string::npos);
    EXPECT_EQ(s_memory.chunkCount, c.chunks);
    // No sound file was placed, so the whole pool must still be free.
    EXPECT_EQ(s_memory.freeBytes, c.chunks * SND_CHUNK_BYTES);
    // The registry emptied as a shut-down leaves it; the pool stays.
    s_registry.count = 0;
  }
}

TEST_F(SoundPool, FreeListHandsOutTheHighestChunkFirst) {
  Place({});
  OpenDevice(11);
  Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetString("com_soundMegs", "1");
  S_StartRegistration();
  sndChunk_t *last = &s_memory.pool[s_memory.chunkCount - 1];
  sndChunk_t *a = S_AllocChunk();
  sndChunk_t *b = S_AllocChunk();
  EXPECT_EQ(a, last);
  EXPECT_EQ(b, last - 1);
  S_FreeChunk(a);
  // A freed chunk goes to the head of the list and is the next one handed out.
  EXPECT_EQ(S_AllocChunk(), a);
}

// 768 chunks at 11025 Hz: three sounds of 200 chunks fill most of it, the
// fourth evicts the least recently used, the first of equals.
TEST_F(SoundPool, EvictionTakesTheOldestAndReloadsExactly) {
  Place({{"sound/a.wav", OfChunks(200, 1)},
         {"sound/b.wav", OfChunks(200, 2)},
         {"sound/c.wav", OfChunks(200, 3)},
         {"sound/d.wav", OfChunks(200, 4)},
         {"sound/huge.wav", OfChunks(769, 5)}});
  OpenDevice(11);
  Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetString("com_soundMegs", "1");
  S_StartRegistration();
  ASSERT_EQ(s_memory.chunkCount, 768);
  sfx_t *sfx[3];
  const char *names[] = {"sound/a.wav", "sound/b.wav", "sound/c.wav"};
  for (int i = 0; i < 3; i++) sfx[i] = &s_registry.sfx[S_LoadSoundHandle(names[i], 0)];
  // Kept now, because b is about to be evicted and the reloaded samples are compared with these.
  std::vector<int16_t> before = Stored(*sfx[1]);
  // The three last uses lie before this time, so the sounds count as no longer playing and may be
  // evicted. b and c tie at 3, and b has the lower record.
  s_mixer.soundTime = 10;
  sfx[0]->lastUse = 5;
  sfx[1]->lastUse = 3;
  sfx[2]->lastUse = 3;

  PrintCapture capture;
  // 768 - 600 leaves 168 free chunks, 32 too few for d, so evicting one sound is enough.
  sfx_t &d = s_registry.sfx[S_LoadSoundHandle("sound/d.wav", 0)];
  EXPECT_EQ(capture.Take(),
            "^5^3WARNING: sound/d.wav is not a 22kHz audio file\n"
            "^5S_FreeOldestSound: freeing sound sound/b.wav\n");
  EXPECT_EQ(ChunkCount(d), 200);
  EXPECT_EQ(sfx[1]->chunks, nullptr);
  EXPECT_EQ(sfx[1]->resident, 0);

  // b reloads byte for byte, evicting c (a is newer).
  EXPECT_GT(S_LoadSoundHandle("sound/b.wav", 0), 0);
  EXPECT_EQ(capture.Take(),
            "^5^3WARNING: sound/b.wav is not a 22kHz audio file\n"
            "^5S_FreeOldestSound: freeing sound sound/c.wav\n");
  EXPECT_EQ(Stored(*sfx[1]), before);

  // More than the whole pool: refused as a load failure, nothing evicted.
  EXPECT_EQ(S_LoadSoundHandle("sound/huge.wav", 0), 0);
  EXPECT_EQ(capture.Take(),
            "^5^3WARNING: sound/huge.wav is not a 22kHz audio file\n"
            "^5^3WARNING: couldn't load sound: sound/huge.wav\n"
            "^5^3WARNING: could not find sound/huge.wav - using default\n");
  EXPECT_NE(sfx[0]->chunks, nullptr);
}

// With nothing evictable, the load fails instead of evicting the sound it
// is loading (record 0 included) or searching for ever.
TEST_F(SoundPool, NothingToEvictFailsTheLoad) {
  Place({{"sound/feedback/hit.wav", OfChunks(100, 1)},
         {"sound/a.wav", OfChunks(334, 2)},
         {"sound/b.wav", OfChunks(434, 3)}});
  OpenDevice(11);
  Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetString("com_soundMegs", "1");
  S_StartRegistration();
  sfx_t &hit = s_registry.sfx[0];
  // Evicted first, then the pool filled by sounds in use right now.
  S_FreeSoundChunks(&hit);
  hit.resident = 0;
  S_LoadSoundHandle("sound/a.wav", 0);
  S_LoadSoundHandle("sound/b.wav", 0);
  // A last use later than the sound clock marks a sound as in use. The loop starts at 1, so record
  // 0 remains the one candidate the search could wrongly pick while loading it.
  for (int i = 1; i < s_registry.count; i++) s_registry.sfx[i].lastUse = s_mixer.soundTime + 5;
  PrintCapture capture;
  S_MakeResident(&hit);
  // The failed load marks the record as defaulted, and the full pool below shows that a and b kept
  // their chunks.
  EXPECT_EQ(hit.defaultSound, 1);
  EXPECT_EQ(hit.chunks, nullptr);
  EXPECT_EQ(s_memory.usedBytes, 768LL * SND_CHUNK_BYTES);
}

// A recycled chunk holds another sound's samples; the stored sound's unused
// tail must be silence.
TEST_F(SoundPool, LastChunkTailIsZeroed) {
  Place({{"sound/noise.wav", OfChunks(3, 7)},
         {"sound/tiny.wav", SimpleWav(Pcm16({5, 6, 7}), 11025)}});
  OpenDevice(11);
  S_StartRegistration();
  sfx_t &noise = s_registry.sfx[S_LoadSoundHandle("sound/noise.wav", 0)];
  // Freed chunks are handed out first, so tiny is stored in one that still holds noise.
  S_FreeSoundChunks(&noise);
  noise.resident = 0;
  sfx_t &tiny = s_registry.sfx[S_LoadSoundHandle("sound/tiny.wav", 0)];
  ASSERT_NE(tiny.chunks, nullptr);
  EXPECT_EQ(tiny.chunks->samples[2], 7);
  for (int i = 3; i < SND_CHUNK_SIZE; i++) ASSERT_EQ(tiny.chunks->samples[i], 0) << i;
}

TEST_F(SoundPool, ListingShowsEverySoundAndTheMemory) {
  Place({{"sound/feedback/hit.wav", SimpleWav(Pcm16(std::vector<int16_t>(2000, 1)), 22050)},
         {"sound/s.wav", SimpleWav(Pcm16(std::vector<int16_t>(1500, 1)), 22050, 16, 2)}});
  OpenDevice(22);
  Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetString("com_soundMegs", "1");
  S_StartRegistration();
  S_LoadSoundHandle("sound/s.wav", 0);
  S_LoadSoundHandle("sound/gone.wav", 0);
  sfx_t &s = s_registry.sfx[1];
  S_FreeSoundChunks(&s);
  s.resident = 0;
  Cvar_SetString("developer", "0");
  PrintCapture capture;
  S_PrintRegistry();
  // Only hit still holds memory: its 2000 samples need two chunks, while s gave its own back.
  const int64_t total = 1536LL * SND_CHUNK_BYTES, used = 2 * SND_CHUNK_BYTES;
  // Lengths are in frames, so 1500 interleaved stereo samples show as 750. The total of 2750 also
  // counts the paged-out sound, and the sound without a file is listed with length 0.
  EXPECT_EQ(capture.Stop(),
            "  2000[16bit] : sound/feedback/hit.wav[resident ]\n"
            "   750[16bit] : sound/s.wav[paged out]\n"
            "     0[16bit] : sound/gone.wav[resident ]\n"
            "Total resident: 2750\n" +
                std::to_string(total - used) + " bytes free sound buffer memory, " +
                std::to_string(used) + " total used\n");
}

}  // namespace
}  // namespace snd_test
