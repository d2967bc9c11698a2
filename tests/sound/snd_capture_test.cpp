// The sound clock during video capture, end to end through the capture
// writer: the clock follows the capture frame rate and every mixed frame
// reaches the file once and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "client/cl_avi_local.h"
#include "client/cl_local.h"
#include "sound/snd_fixture.h"
#include "support/avi_reader.h"
#include "support/signal.h"
#include "support/sound_player.h"

namespace snd_test {
namespace {

using xorm_test::DevicePlayer;
using xorm_test::PlayerFormat;


class SoundCapture : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    Cvar_SetString("developer", "0");
    Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    Cvar_Get("s_initsound", "1", 0);
    Cvar_Get("cl_aviFrameRate", "25", CVAR_ARCHIVE);
    Cvar_Get("cl_aviMotionJpeg", "0", CVAR_ARCHIVE);
    cls.glconfig.vidWidth = 4;
    cls.glconfig.vidHeight = 2;
  }
  void TearDown() override {
    if (CL_AviIsRecording()) CL_AviClose();
    CL_AviResetForTests();
    player_.Stop(&ops_);
    S_ResetRegistryForTests();
    s_channels = {};
    unsetenv("SDL_AUDIODRIVER");
    cls.glconfig.vidWidth = cls.glconfig.vidHeight = 0;
    SoundFsTest::TearDown();
  }

  // Records frames capture frames at fps of a playing tone; the joined
  // audio of the file (16-bit interleaved), and what was printed.
  std::vector<int16_t> Record(int khz, int fps, int frames, const std::vector<int16_t> &tone,
                              std::vector<int> *steps, std::string *printed) {
    Place({{"sound/tone.wav",
            xorm_test::SimpleWav(xorm_test::Pcm16(tone), khz == 22 ? 22050 : 48000)}});
    PlayerFormat format;
    format.khz = khz;
    EXPECT_TRUE(player_.Start(&ops_, S_InitMixer, format));
    S_StartRegistration();
    S_SetListener(0, kHere, kAxis, 0);
    S_MixerFrame(10);
    Cvar_SetString("cl_aviFrameRate", std::to_string(fps).c_str());
    CL_AviCapture()->soundFrameRemainder = 0;
    EXPECT_TRUE(CL_AviOpen("videos/capture.avi", 0));
    S_StartLocalSound(S_LoadSoundHandle("sound/tone.wav", 0), 0);
    PrintCapture capture;
    std::vector<uint8_t> video(24, 0x40);
    for (int i = 0; i < frames; i++) {
      int before = s_mixer.soundTime;
      S_MixerFrame(1000 / fps);
      steps->push_back(s_mixer.soundTime - before);
      CL_AviWriteVideoFrame(video.data(), (int)video.size());
    }
    EXPECT_TRUE(CL_AviClose());
    *printed = capture.Stop();

    xorm_test::AviExpect expect;
    expect.width = 4;
    expect.height = 2;
    expect.frameRate = fps;
    expect.audio = true;
    expect.audioRate = soundDevice.speed;
    expect.channels = 2;
    expect.sampleBits = 16;
    std::vector<uint8_t> file = xorm_test::ReadWholeFile(home() + "/velmo/videos/capture.avi");
    xorm_test::AviRead read = xorm_test::ReadAvi(file, expect);
    EXPECT_TRUE(read.errors.empty()) << (read.errors.empty() ? "" : read.errors[0]);
    std::vector<int16_t> audio;
    for (const xorm_test::AviChunk &chunk : read.chunks) {
      if (chunk.code != "01wb") continue;
      const uint8_t *p = file.data() + chunk.offset + 8;
      for (uint32_t k = 0; k + 1 < chunk.size; k += 2)
        audio.push_back((int16_t)(p[k] | p[k + 1] << 8));
    }
    return audio;
  }

  DevicePlayer player_;
  soundBackendOps_t ops_{};
};

int Expected(int sample) { return ((sample * 127 * 204) >> 8) >> 8; }

TEST_F(SoundCapture, EveryFrameOnceAndInOrder) {
  struct Case {
    int khz, fps, frames;
    std::vector<int> steps;  // of the clock per update, when exact
  } cases[] = {
      {22, 25, 30, std::vector<int>(30, 882)},
      {22, 1, 3, std::vector<int>(3, 22050)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.khz) + " kHz at " + std::to_string(c.fps));
    auto tone = xorm_test::Sine(22050 * 4, 1000, 22050, 16000, 0.7);
    std::vector<int> steps;
    std::string printed;
    std::vector<int16_t> audio = Record(c.khz, c.fps, c.frames, tone, &steps, &printed);
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(printed.find("truncating"), std::string::npos);
    auto left = xorm_test::Channel(audio, 2, 0);
    long onset = xorm_test::Onset(left);
    ASSERT_GE(onset, 0);
    size_t compared = 0;
    for (size_t i = (size_t)onset; i < left.size() && i - onset < tone.size(); i++, compared++)
      ASSERT_EQ(left[i], Expected(tone[i - onset])) << i;
    EXPECT_GT(compared, (size_t)c.frames * 22050 / c.fps - 22050 / c.fps);
    TearDown();
    SetUp();
  }
}

TEST_F(SoundCapture, CarriedFractionAtSevenFramesASecond) {
  std::vector<int> steps;
  std::string printed;
  Record(48, 7, 7, xorm_test::Sine(4800, 1000, 48000, 1000), &steps, &printed);
  int total = 0;
  for (int s : steps) total += s;
  EXPECT_NEAR(total, 48000, 1);
  for (int s : steps) EXPECT_TRUE(s == 6857 || s == 6858) << s;
}

// The capture writer's drop error, raised while the mixer hands its audio
// over inside the device lock, leaves the lock as it found it: another
// thread can take the device once the player lets go of its own hold.
TEST_F(SoundCapture, FailedWriteReleasesTheDeviceLock) {
  Place({{"sound/tone.wav",
          xorm_test::SimpleWav(xorm_test::Pcm16(xorm_test::Sine(22050 * 4, 1000, 22050, 8000)))}});
  ASSERT_TRUE(player_.Start(&ops_, S_InitMixer));
  S_StartRegistration();
  S_SetListener(0, kHere, kAxis, 0);
  S_MixerFrame(10);
  // An encoder that quits after the header: the pipe fills and its next
  // write fails.
  const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (std::string(XORM_TEST_LIB_DIR) + "/encoder:" + savedPath).c_str(), 1);
  Cvar_Get("cl_aviPipeFormat", "", 0);
  Cvar_SetString("cl_aviPipeFormat", "-stand-in-quit");
  ASSERT_TRUE(CL_AviOpen("videos/quit.mp4", 1));
  setenv("PATH", savedPath.c_str(), 1);
  S_StartLocalSound(S_LoadSoundHandle("sound/tone.wav", 0), 0);
  std::string error;
  // Audio alone, with no video frames: the failure comes from the mixer's
  // hand-over.
  for (int i = 0; i < 500 && (error.empty() || error == "<none>"); i++)
    error = xorm_test::DropMessage([] { S_MixerFrame(40); });
  EXPECT_EQ(error, "Failed to write avi file");
  EXPECT_FALSE(CL_AviIsRecording());

  S_DeviceUnlock();
  auto other = std::async(std::launch::async, [] {
    S_DeviceLock();
    S_DeviceUnlock();
  });
  const bool taken = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(taken) << "the device lock is still held";
  if (!taken) std::abort();  // the thread waits for ever
  S_DeviceLock();
}

}  // namespace
}  // namespace snd_test
