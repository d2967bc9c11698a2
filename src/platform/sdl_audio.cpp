// The audio device: SDL's audio thread pulls the mixed samples from a ring
// that the mixer fills ahead of the play position.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "platform/sdl_local.h"

// The mixer and SDL's audio thread share this: MakeRing fills in the buffer, its format and its
// sizes, S_DeviceFill reads them on the audio thread, and S_DeviceShutdown clears them once the
// device is closed.
soundDevice_t soundDevice;

namespace {

struct AudioState {
  SDL_AudioDeviceID device;
  // Play position in samples: written by the callback, read by the mixer.
  std::atomic<int> samplePosition;
  int ringBytes;
  // Becomes true only when the ring is complete, just before the device is unpaused. While it is
  // false S_DeviceFill hands out silence; while it is true S_DeviceInit returns at once.
  std::atomic<bool> started;
  Uint8 silence;
};

AudioState audio;

void RegisterVariables() {
  const uint32_t flags = CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED;
  Cvar_SetValidation(Cvar_Get("s_sdlBits", "16", flags), CVAL_INTEGER, "8", "16");
  Cvar_SetValidation(Cvar_Get("s_sdlChannels", "2", flags), CVAL_INTEGER, "1", "2");
  Cvar_Get("s_sdlDevSamps", "0", flags);
  Cvar_Get("s_sdlMixSamps", "0", flags);
}

int RateOfKhz(int khz) {
  switch (khz) {
    case 11:
      return 11025;
    case 44:
      return 44100;
    case 48:
      return 48000;
    default:
      return 22050;
  }
}

const char *FormatName(SDL_AudioFormat format) {
  switch (format) {
    case AUDIO_U8:
      return "AUDIO_U8";
    case AUDIO_S8:
      return "AUDIO_S8";
    case AUDIO_U16LSB:
      return "AUDIO_U16LSB";
    case AUDIO_S16LSB:
      return "AUDIO_S16LSB";
    case AUDIO_U16MSB:
      return "AUDIO_U16MSB";
    case AUDIO_S16MSB:
      return "AUDIO_S16MSB";
    case AUDIO_F32LSB:
      return "AUDIO_F32LSB";
    case AUDIO_F32MSB:
      return "AUDIO_F32MSB";
    default:
      return nullptr;
  }
}

void PrintDeviceFormat(const SDL_AudioSpec &device) {
  Com_Print("%s:\n", "SDL_AudioSpec");
  if (const char *name = FormatName(device.format)) {
    Com_Print("  Format:   %s\n", name);
  } else {
    Com_Print("  Format:   ^1UNKNOWN\n");
  }
  Com_Print("  Freq:     %d\n", device.freq);
  Com_Print("  Samples:  %d\n", device.samples);
  Com_Print("  Channels: %d\n", device.channels);
}

// The ring starts silent in the device's format (0x80 for unsigned bytes).
bool MakeRing(const SDL_AudioSpec &device) {
  // Sizes come from the format SDL reports back, not from the one asked for. With s_sdlMixSamps 0,
  // 1024 frames per request and two channels, 10 x 1024 x 2 = 20480 samples round up to 32768; at
  // 16 bits ringBytes is 65536 and frames 16384.
  int samples = S_RingSamples(Cvar_IntegerValue("s_sdlMixSamps"), device.samples, device.channels);
  int bits = SDL_AUDIO_BITSIZE(device.format);
  audio.ringBytes = samples * (bits / 8);
  soundDevice.buffer = (uint8_t *)malloc((size_t)audio.ringBytes);
  if (!soundDevice.buffer) return false;
  memset(soundDevice.buffer, device.silence, (size_t)audio.ringBytes);
  audio.silence = device.silence;
  soundDevice.channels = device.channels;
  soundDevice.samples = samples;
  soundDevice.frames = samples / device.channels;
  soundDevice.submissionChunk = 1;
  soundDevice.sampleBits = bits;
  soundDevice.isFloat = SDL_AUDIO_ISFLOAT(device.format) ? 1 : 0;
  soundDevice.speed = device.freq;
  audio.samplePosition = 0;
  return true;
}

void CloseDevice() {
  SDL_CloseAudioDevice(audio.device);
  audio.device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

int S_DeviceRequestSamples(int rate, int devSamps) {
  int samples = devSamps;
  // Larger requests at higher rates keep the time per callback in the same range: 256 frames at
  // 11025 Hz and 1024 at 44100 Hz both last about 23 ms.
  if (!samples) samples = rate <= 11025 ? 256 : rate <= 22050 ? 512 : rate <= 44100 ? 1024 : 2048;
  // The request's count is 16 bits wide.
  if (samples < 1) samples = 1;
  if (samples > 32768) samples = 32768;
  return samples;
}

int S_RingSamples(int mixSamps, int deviceSamples, int channels) {
  int64_t wanted = mixSamps ? mixSamps : 10LL * deviceSamples * channels;
  // Drops a partial frame, so 1001 samples in stereo become 1000. A negative mixSamps stays below
  // one device request and is raised to that size next.
  wanted -= wanted % channels;
  // One whole device request must fit, or the callback would wrap within it.
  if (wanted < (int64_t)deviceSamples * channels) wanted = (int64_t)deviceSamples * channels;
  // Rounds up to a power of two, stopping at 1 << 24. With one or two channels the result still
  // holds whole frames, since wanted is at least one frame by now.
  int64_t samples = 1;
  while (samples < wanted && samples < (1 << 24)) samples <<= 1;
  return (int)samples;
}

void S_DeviceFill(void *, Uint8 *out, int length) {
  if (!audio.started || !soundDevice.buffer || length <= 0) {
    memset(out, audio.silence, (size_t)(length > 0 ? length : 0));
    return;
  }
  int bytesPerSample = soundDevice.sampleBits / 8;
  // The position is kept in samples but copied in bytes. In a ring of 65536 bytes at 16 bits,
  // position 32512 is byte 65024; a request for 4096 bytes takes 512 up to the end, then 3584 from
  // the start, and leaves the position at 1792.
  int position = audio.samplePosition * bytesPerSample;
  if (position >= audio.ringBytes || position < 0) position = 0;
  // In pieces up to the ring's end, so even a request larger than the ring
  // never reads past it.
  while (length > 0) {
    int piece = audio.ringBytes - position;
    if (piece > length) piece = length;
    memcpy(out, soundDevice.buffer + position, (size_t)piece);
    out += piece;
    length -= piece;
    position += piece;
    if (position >= audio.ringBytes) position = 0;
  }
  audio.samplePosition = position / bytesPerSample;
}

int S_DeviceInit() {
  if (audio.started) return 1;
  RegisterVariables();
  Com_Print("SDL_Init( SDL_INIT_AUDIO )... ");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    Com_Print("FAILED (%s)\n", SDL_GetError());
    return 0;
  }
  Com_Print("OK\n");
  Com_Print("SDL audio driver is \"%s\".\n", SDL_GetCurrentAudioDriver());

  SDL_AudioSpec desired = {}, obtained = {};
  desired.freq = RateOfKhz(Cvar_IntegerValue("s_khz"));
  desired.format = Cvar_IntegerValue("s_sdlBits") == 16 ? AUDIO_S16LSB : AUDIO_U8;
  desired.channels = (Uint8)Cvar_IntegerValue("s_sdlChannels");
  desired.samples =
      (Uint16)S_DeviceRequestSamples(desired.freq, Cvar_IntegerValue("s_sdlDevSamps"));
  desired.callback = S_DeviceFill;
  // The ring holds one or two channels in the format asked for; SDL
  // converts for any other layout or format the device has.
  const int changes = SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_SAMPLES_CHANGE;
  // SDL may change only the rate and the request size, so the ring must be built from obtained.
  // The device opens paused, so the callback does not run while MakeRing sets up the buffer.
  audio.device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, changes);
  if (!audio.device) {
    Com_Print("SDL_OpenAudioDevice() failed: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
  }
  PrintDeviceFormat(obtained);
  if (!MakeRing(obtained)) {
    Com_Print("SDL audio: no memory for the ring\n");
    CloseDevice();
    return 0;
  }
  Com_Print("Starting SDL audio callback...\n");
  // This has to come before unpausing, or the first callbacks would return silence without moving
  // the play position.
  audio.started = true;
  SDL_PauseAudioDevice(audio.device, 0);
  Com_Print("SDL audio initialized.\n");
  return 1;
}

void S_DeviceShutdown() {
  // Closing the device ends the callback, so it must come before the buffer is freed; otherwise
  // the audio thread could still be copying from it.
  if (audio.device) {
    Com_Print("Closing SDL audio playback device...\n");
    SDL_CloseAudioDevice(audio.device);
    audio.device = 0;
    Com_Print("SDL audio playback device closed.\n");
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  audio.started = false;
  free(soundDevice.buffer);
  soundDevice = {};
  audio.ringBytes = 0;
  audio.samplePosition = 0;
  Com_Print("SDL audio shut down.\n");
}

// An index into the ring in samples, not frames: it wraps to 0 at the ring's end and counts both
// channels in stereo.
int S_DevicePosition() { return audio.samplePosition; }
// While the lock is held SDL does not run S_DeviceFill, so the ring and the position stay put.
// Each lock needs its unlock, or playback stalls.
void S_DeviceLock() { SDL_LockAudioDevice(audio.device); }
void S_DeviceUnlock() { SDL_UnlockAudioDevice(audio.device); }
