// Plays the sound back end's output in exact byte counts: the audio device
// opens on SDL's dummy driver with a fixed ring, the test holds the device
// lock throughout (the callback never runs by itself then) and pulls bytes
// through the device callback, so the sound clock moves only when the test
// plays.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"
#include "sound/sound.h"
#include "support/print_capture.h"

namespace xorm_test {

struct PlayerFormat {
  int khz = 22;
  int bits = 16;
  int channels = 2;
  int mixSamps = 16384;
};

class DevicePlayer {
 public:
  // Opens the device and starts the back end into ops; false when the back
  // end refused. What the start printed is kept in printed().
  bool Start(soundBackendOps_t *ops, int (*initMixer)(soundBackendOps_t *),
             const PlayerFormat &format = {}) {
    SetFormat(format);
    PrintCapture capture;
    started_ = initMixer(ops) != 0;
    printed_ = capture.Stop();
    if (started_) S_DeviceLock();
    return started_;
  }
  // The same through the whole front end (S_Startup); S_Close ends it.
  bool StartFrontEnd(const PlayerFormat &format = {}) {
    SetFormat(format);
    PrintCapture capture;
    S_Startup();
    printed_ = capture.Stop();
    frontEnd_ = started_ = S_BackendOps()->MixerFrame != nullptr;
    if (started_) S_DeviceLock();
    return started_;
  }
  void StopFrontEnd() {
    if (started_) S_DeviceUnlock();
    started_ = frontEnd_ = false;
    PrintCapture quiet;
    S_Close();
  }
  void SetFormat(const PlayerFormat &format) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const uint32_t flags = CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED;
    Cvar_Get("s_khz", "22", flags);
    Cvar_SetString("s_khz", std::to_string(format.khz).c_str());
    for (auto [name, value] :
         {std::pair{"s_sdlBits", format.bits}, std::pair{"s_sdlChannels", format.channels},
          std::pair{"s_sdlMixSamps", format.mixSamps}}) {
      Cvar_Get(name, "0", flags);
      Cvar_SetString(name, std::to_string(value).c_str());
    }
  }
  // Releases the lock (closing a locked device hangs) and shuts the back
  // end down through ops.
  void Stop(soundBackendOps_t *ops) {
    if (!started_) return;
    S_DeviceUnlock();
    PrintCapture quiet;
    if (ops->ShutdownMixer) ops->ShutdownMixer();
    *ops = {};
    started_ = false;
  }
  // The next bytes the device plays.
  std::string Play(int bytes) {
    std::string out((size_t)bytes, '\0');
    S_DeviceFill(nullptr, (Uint8 *)out.data(), bytes);
    return out;
  }
  // The next frames of 16-bit output, interleaved.
  std::vector<int16_t> Play16(int frames) {
    std::string bytes = Play(frames * soundDevice.channels * 2);
    std::vector<int16_t> out(bytes.size() / 2);
    memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
  }
  const std::string &printed() const { return printed_; }
  bool started() const { return started_; }

 private:
  bool started_ = false;
  bool frontEnd_ = false;
  std::string printed_;
};

// Frame i of a 16-bit stereo ring.
inline int16_t RingSample(int frame, int channel) {
  const auto *ring = (const int16_t *)soundDevice.buffer;
  return ring[(size_t)(frame % soundDevice.frames) * 2 + channel];
}

}  // namespace xorm_test
