// Stand-in sound front end: the variables and the start-up messages of the
// real one, without codecs or commands; and the least stand-ins for music,
// raw samples and looping sounds, which play nothing.
#include "core/core.h"
#include "sound/snd_local.h"

namespace {

bool TableComplete(const soundBackendOps_t &ops) {
  auto *slots = reinterpret_cast<void *const *>(&ops);
  for (int i = 0; i < SOUND_BACKEND_SLOTS; i++)
    if (!slots[i]) return false;
  return true;
}

void StartBackEnd() {
  soundMixerStart_t start = snd.mixerStart ? snd.mixerStart : S_InitMixer;
  if (!start(&snd.ops)) {
    snd.ops = {};
    Com_Print("Sound initialization failed.\n");
    return;
  }
  if (!TableComplete(snd.ops)) Com_Raise(ERROR_FATAL, "Sound interface invalid");
  snd.ops.PrintOutputInfo();
  Com_Print("Sound initialization successful.\n");
}

}  // namespace

void S_Startup() {
  Com_Print("------ Initializing Sound ------\n");
  cvar_t *volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
  Cvar_SetValidation(volume, CVAL_FLOAT, "0", "1");
  if (Cvar_Get("s_initsound", "1", 0)->integer) {
    StartBackEnd();
  } else {
    Com_Print("Sound disabled.\n");
  }
  Com_Print("--------------------------------\n");
}

void S_Close() {
  if (snd.ops.Silence) snd.ops.Silence();
  if (snd.ops.ShutdownMixer) snd.ops.ShutdownMixer();
  snd.ops = {};
}

soundStandinReceiver_t *snd_standinReceiver;

void S_Main_RestartRawSamples() {
  if (snd_standinReceiver && snd_standinReceiver->restartRawSamples)
    snd_standinReceiver->restartRawSamples();
}

// No looping sounds yet: the listener update fills no loop channels.
void S_MixActiveLoops() { s_channels.loopChannelCount = 0; }
void S_ResetLoops(int) { s_channels.loopChannelCount = 0; }
void S_AddLoopingSound(int, const vec3_t, const vec3_t, sfxHandle_t) {}
void S_AddRealLoopingSound(int, const vec3_t, const vec3_t, sfxHandle_t) {}
void S_EndLoop(int) {}

// No music or raw samples yet.
void S_CloseMusicStream() { s_raw.end = 0; }
void S_UpdateMusic() {}
const char *S_MusicLoopName() { return nullptr; }
void S_StartBackgroundTrack(const char *, const char *) {}
void S_HaltMusicTrack() {}
void S_RawSamples(int, int, int, int, const byte *, float) {}
