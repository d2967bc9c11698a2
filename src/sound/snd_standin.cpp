// Stand-in sound system: no back end can start yet, so every entry is a
// no-op unless a receiver is set.
#include "sound/sound.h"

soundStandinReceiver_t *snd_standinReceiver;

void S_Main_RawSamples(int frames, int rate, int width, int channels, const uint8_t *data,
                       float volume) {
  if (snd_standinReceiver && snd_standinReceiver->rawSamples)
    snd_standinReceiver->rawSamples(frames, rate, width, channels, data, volume);
}

void S_Main_Update(int msec) {
  if (snd_standinReceiver && snd_standinReceiver->update) snd_standinReceiver->update(msec);
}

void S_Main_RestartRawSamples() {
  if (snd_standinReceiver && snd_standinReceiver->restartRawSamples)
    snd_standinReceiver->restartRawSamples();
}
