// The audio device through SDL's disk and dummy drivers: the opened format,
// the ring, and the bytes that leave it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"
#include "support/engine_runner.h"
#include "support/print_capture.h"

namespace {

class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Cvar_ResetStore();
    Cvar_Get("s_khz", "22", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED);
    raw_ = dir_.path() + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw_.c_str(), 1);
  }
  void TearDown() override {
    S_DeviceShutdown();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    Cvar_ResetStore();
  }
  std::string Init() {
    xorm_test::PrintCapture capture;
    EXPECT_EQ(S_DeviceInit(), 1);
    return capture.Stop();
  }
  std::string Written() const { return dir_.Read("out.raw"); }

  xorm_test::TempDir dir_;
  std::string raw_;
};

TEST_F(AudioTest, OpensTheAskedFormatAndDescribesTheRing) {
  EXPECT_EQ(Init(),
            "SDL_Init( SDL_INIT_AUDIO )... OK\n"
            "SDL audio driver is \"disk\".\n"
            "SDL_AudioSpec:\n"
            "  Format:   AUDIO_S16LSB\n"
            "  Freq:     22050\n"
            "  Samples:  512\n"
            "  Channels: 2\n"
            "Starting SDL audio callback...\n"
            "SDL audio initialized.\n");
  EXPECT_EQ(soundDevice.channels, 2);
  EXPECT_EQ(soundDevice.samples, 16384);  // 10 x 512 x 2, to a power of two
  EXPECT_EQ(soundDevice.frames, 8192);
  EXPECT_EQ(soundDevice.submissionChunk, 1);
  EXPECT_EQ(soundDevice.sampleBits, 16);
  EXPECT_EQ(soundDevice.isFloat, 0);
  EXPECT_EQ(soundDevice.speed, 22050);
  ASSERT_NE(soundDevice.buffer, nullptr);
  xorm_test::PrintCapture capture;
  EXPECT_EQ(S_DeviceInit(), 1);  // already running: nothing opens again
  EXPECT_EQ(capture.Stop(), "");
}

TEST_F(AudioTest, EightBitMonoStartsSilent) {
  Cvar_Get("s_sdlBits", "8", 0);
  Cvar_Get("s_sdlChannels", "1", 0);
  Cvar_SetString("s_khz", "44");
  std::string printed = Init();
  EXPECT_NE(printed.find("  Format:   AUDIO_U8\n  Freq:     44100\n  Samples:  1024\n"
                         "  Channels: 1\n"),
            std::string::npos)
      << printed;
  EXPECT_EQ(soundDevice.samples, 16384);
  for (int i = 0; i < soundDevice.samples; i++) ASSERT_EQ(soundDevice.buffer[i], 0x80) << i;
}

TEST_F(AudioTest, SizesOfRequestsAndRings) {
  struct Request {
    int rate, devSamps, samples;
  };
  for (Request r : {Request{11025, 0, 256}, Request{22050, 0, 512}, Request{44100, 0, 1024},
                    Request{48000, 0, 2048}, Request{22050, 300, 300},
                    Request{22050, 100000, 32768}, Request{22050, -5, 1}}) {
    EXPECT_EQ(S_DeviceRequestSamples(r.rate, r.devSamps), r.samples) << r.rate << " " << r.devSamps;
  }
  struct Ring {
    int mixSamps, deviceSamples, channels, samples;
  };
  for (Ring r : {Ring{0, 512, 2, 16384}, Ring{3001, 512, 2, 4096}, Ring{3001, 64, 1, 4096},
                 Ring{3, 512, 2, 1024},  // never smaller than one request
                 Ring{1, 1, 2, 2}, Ring{0, 1, 1, 16}}) {
    EXPECT_EQ(S_RingSamples(r.mixSamps, r.deviceSamples, r.channels), r.samples)
        << r.mixSamps << " " << r.deviceSamples << " " << r.channels;
  }
}

// The ring's bytes in order of reading from a byte position, for `length`.
std::string RingFrom(int position, int length) {
  int ringBytes = soundDevice.samples * soundDevice.sampleBits / 8;
  std::string bytes;
  for (int i = 0; i < length; i++) bytes += (char)soundDevice.buffer[(position + i) % ringBytes];
  return bytes;
}

void FillPattern() {
  int ringBytes = soundDevice.samples * soundDevice.sampleBits / 8;
  for (int i = 0; i < ringBytes; i++) soundDevice.buffer[i] = (uint8_t)(i * 7 + i / 251);
}

TEST_F(AudioTest, CallbackServesWholeRingsAndWraps) {
  Cvar_Get("s_sdlMixSamps", "3", 0);  // smaller than one request: raised to it
  Init();
  S_DeviceLock();  // the audio thread waits while the test calls back itself
  FillPattern();
  int ringBytes = soundDevice.samples * 2;
  EXPECT_EQ(ringBytes, 2048);
  int start = S_DevicePosition() * 2;
  std::vector<uint8_t> out(ringBytes * 2 + 6);
  S_DeviceFill(nullptr, out.data(), (int)out.size());  // more than the ring
  EXPECT_EQ(std::string(out.begin(), out.end()), RingFrom(start, (int)out.size()));
  EXPECT_EQ(S_DevicePosition(), ((start + (int)out.size()) % ringBytes) / 2);
  S_DeviceUnlock();
}

TEST_F(AudioTest, DiskDriverWritesExactlyTheRingsBytes) {
  setenv("SDL_DISKAUDIODELAY", "1", 1);
  Cvar_Get("s_sdlMixSamps", "4096", 0);
  Init();
  const size_t ringBytes = (size_t)soundDevice.samples * 2;
  S_DeviceLock();
  FillPattern();
  size_t before = Written().size();
  S_DeviceUnlock();
  // The file holds the device's silence until it was unpaused and then
  // every byte handed out, in order. Well after the fill (past what the
  // file's writer may still buffer) two rings' worth of it must be the ring
  // read round and round from some sample.
  std::string written;
  for (int tries = 0; tries < 4000 && written.size() < before + 6 * ringBytes; tries++) {
    SDL_Delay(5);
    written = Written();
  }
  ASSERT_GE(written.size(), before + 6 * ringBytes);
  const std::string laps = RingFrom(0, (int)(3 * ringBytes));
  const char *tail = written.data() + written.size() - 2 * ringBytes;
  bool found = false;
  for (size_t from = 0; from < ringBytes && !found; from += 2) {
    found = !memcmp(tail, laps.data() + from, 2 * ringBytes);
  }
  EXPECT_TRUE(found);
  unsetenv("SDL_DISKAUDIODELAY");
}

TEST_F(AudioTest, NoDeviceIsReportedAndNothingChanges) {
  setenv("SDL_AUDIODRIVER", "nosuchdriver", 1);
  xorm_test::PrintCapture capture;
  EXPECT_EQ(S_DeviceInit(), 0);
  std::string printed = capture.Stop();
  EXPECT_EQ(printed.rfind("SDL_Init( SDL_INIT_AUDIO )... FAILED (", 0), 0u) << printed;
  EXPECT_EQ(soundDevice.buffer, nullptr);
}

}  // namespace
