// End to end through SDL's disk driver, which writes the bytes the device
// callback took into a file at the pace of real playback: a played tone is
// in the file at its level with exact silence around it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "sound/snd_fixture.h"
#include "support/engine_runner.h"
#include "support/signal.h"

namespace snd_test {
namespace {

using xorm_test::Pcm16;
using xorm_test::SimpleWav;

constexpr int kToneFrames = 4410;

class SoundDisk : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    Cvar_SetString("developer", "0");
    file_ = out_.path() + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file_.c_str(), 1);
    const uint32_t flags = CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED;
    // A ring longer than the whole run's signal, and a long mix-ahead, so a
    // stalled machine never replays stale ring bytes.
    Cvar_Get("s_sdlMixSamps", "0", flags);
    Cvar_SetString("s_sdlMixSamps", "262144");
    Cvar_Get("s_mixAhead", "0.2", CVAR_ARCHIVE);
    Cvar_SetString("s_mixAhead", "0.5");
    Place({{"sound/tone.wav",
            SimpleWav(Pcm16(xorm_test::Sine(kToneFrames, 1000, 22050, 16000, 0.5)))}});
  }
  void TearDown() override {
    S_Close();
    S_ResetRegistryForTests();
    s_channels = {};
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    SoundFsTest::TearDown();
  }
  // Starts sound, plays the tone and keeps updating for a while.
  void PlayTone() {
    {
      PrintCapture quiet;
      S_Startup();
    }
    S_Main_BeginRegistration();
    S_Main_Respatialize(0, kHere, kAxis, 0);
    S_Main_Update(10);
    Cmd_ExecuteLine("play sound/tone.wav");
    for (int i = 0; i < 60; i++) {
      S_Main_Update(10);
      SDL_Delay(10);
    }
    PrintCapture quiet;
    S_Close();
  }
  std::string Written() const { return out_.Exists("out.raw") ? out_.Read("out.raw") : ""; }

  xorm_test::TempDir out_;
  std::string file_;
};

TEST_F(SoundDisk, ToneWithSilenceAround) {
  PlayTone();
  std::string bytes = Written();
  std::vector<int16_t> samples(bytes.size() / 2);
  memcpy(samples.data(), bytes.data(), samples.size() * 2);
  const double level = 16000.0 * 127 * 204 / 65536;
  for (int side : {0, 1}) {
    auto channel = xorm_test::Channel(samples, 2, side);
    long onset = xorm_test::Onset(channel), offset = xorm_test::Offset(channel);
    ASSERT_GE(onset, 0);
    EXPECT_LE(offset - onset, kToneFrames);
    EXPECT_GE(offset - onset, kToneFrames - 2);
    EXPECT_NEAR(xorm_test::DetectTone(channel, 22050, 1000, (size_t)onset, kToneFrames).amplitude,
                level, level * 0.01);
  }
}

TEST_F(SoundDisk, EightBitSilenceIsMidScale) {
  const uint32_t flags = CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED;
  Cvar_Get("s_sdlBits", "16", flags);
  Cvar_SetString("s_sdlBits", "8");
  Cvar_SetString("s_sdlMixSamps", "131072");
  PlayTone();
  std::string bytes = Written();
  ASSERT_GT(bytes.size(), 2u * kToneFrames * 2);
  size_t first = bytes.find_first_not_of('\x80'), last = bytes.find_last_not_of('\x80');
  ASSERT_NE(first, std::string::npos);
  EXPECT_LE(last - first, (size_t)kToneFrames * 2);
}

TEST_F(SoundDisk, DisabledSoundWritesNoFile) {
  Cvar_Get("s_initsound", "1", 0);
  Cvar_SetString("s_initsound", "0");
  PlayTone();
  EXPECT_FALSE(out_.Exists("out.raw"));
}

}  // namespace
}  // namespace snd_test
