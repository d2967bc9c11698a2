// What the client calls of the sound system.
#pragma once

#include <cstdint>

// Queues frames of PCM (width 1 or 2 bytes per sample, 1 or 2 interleaved
// channels) at rate hertz into the raw stream, scaled by volume. The data
// stays the caller's. Does nothing without a started back end.
void S_Main_RawSamples(int frames, int rate, int width, int channels, const uint8_t *data,
                       float volume);
// Advances the mixer; msec is a hint of the time since the last update.
void S_Main_Update(int msec);
// Moves the raw stream's write position to the sound clock, dropping what
// was queued ahead of it, so that new samples play at once.
void S_Main_RestartRawSamples();

// Until the sound system exists the entries forward here when a receiver is
// set (tests record through it), else they do nothing.
struct soundStandinReceiver_t {
  void (*rawSamples)(int frames, int rate, int width, int channels, const uint8_t *data,
                     float volume);
  void (*update)(int msec);
  void (*restartRawSamples)();
};
extern soundStandinReceiver_t *snd_standinReceiver;
