// Re-spatialising 96 busy channels at a listener update, and 96 sound
// starts that each scan the channels. Aim: an update under 5 us and a start
// under 0.5 us on one core, with no allocation.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"

namespace {

// Sets up a made-up mixer state without an audio device, then times two calls on it. Prepare runs
// before each benchmark and rebuilds the mixer, sounds, channels and entity positions; only the
// cvar startup is done once. One benchmark fills the channels and then moves the listener, the
// other refills emptied channels in each pass.
vec3_t kAxis[3] = {{0.8f, 0.6f, 0}, {-0.6f, 0.8f, 0}, {0, 0, 1}};

void Prepare() {
  static bool done;
  if (!done) {
    done = true;
    static char printed[256];
    Com_StartCapture(printed, sizeof(printed), [](const char *) {});
    Cvar_Startup();
    Com_StopCapture();
  }
  soundDevice.channels = 2;
  s_mixer = {};
  s_mixer.started = 1;
  s_registry.count = 9;
  for (int i = 0; i < s_registry.count; i++) {
    snprintf(s_registry.sfx[i].name, SOUND_NAME_SIZE, "sound/bench%d.wav", i);
    s_registry.sfx[i].resident = 1;
  }
  S_ResetChannels();
  for (int e = 0; e < MAX_SOUND_ENTITIES; e++) {
    // The three moduli scatter entities over a grid: entity 40 lands at (-580, 335, 0).
    vec3_t at = {(float)(e % 37) * 40 - 700, (float)(e % 23) * 55 - 600, (float)(e % 5) * 10};
    S_UpdateEntityPosition(e, at);
  }
}

void BM_SetListener96(benchmark::State &state) {
  Prepare();
  for (int i = 0; i < MAX_CHANNELS; i++) {
    s_mixer.soundTime = i * 20;
    vec3_t at = {(float)i * 13, (float)i * -7, 0};
    // Every third sound gets a fixed origin, the others none. Handles run 1 to 8, inside the nine
    // registered records.
    S_StartSound(i % 3 ? nullptr : at, 100 + i, 0, 1 + i % 8);
  }
  vec3_t head = {10, 20, 30};
  for (auto _ : state) {
    head[0] += 0.5f;
    S_SetListener(0, head, kAxis, 0);
    benchmark::DoNotOptimize(s_channels.channels[0].leftVolume);
  }
}
BENCHMARK(BM_SetListener96);

void BM_StartSound(benchmark::State &state) {
  Prepare();
  int64_t starts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass must start from empty channels, and clearing them stays off the clock.
    S_ResetChannels();
    state.ResumeTiming();
    for (int i = 0; i < MAX_CHANNELS; i++) {
      s_mixer.soundTime = i * 20;
      // Entities repeat after 40 starts, so start 40 again asks for entity 100 with sound 1, 800
      // sound-time units after start 0.
      S_StartSound(nullptr, 100 + i % 40, 0, 1 + i % 8);
    }
    starts += MAX_CHANNELS;
  }
  state.SetItemsProcessed(starts);
}
BENCHMARK(BM_StartSound);

}  // namespace
