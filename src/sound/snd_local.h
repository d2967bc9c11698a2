// Private to the sound system.
#pragma once

#include "sound/sound.h"

// The one sound front-end record: the back end's table and how to start it.
struct soundFrontEnd_t {
  soundBackendOps_t ops;
  soundMixerStart_t mixerStart;  // NULL: S_InitMixer
};
extern soundFrontEnd_t snd;

// Back-end start: fills the table and returns 1, or returns 0 (also for a
// NULL table).
int S_InitMixer(soundBackendOps_t *ops);
