// What the client calls of the sound system.
//
// The client reaches the mixer only through the public entries below. Each
// forwards to one slot of the back end's table of 20 operations when the
// slot is set and otherwise does nothing (0 where a result is expected), so
// that with sound disabled or failed every call is a harmless no-op. Main
// thread only.
#pragma once

#include <cstdint>

#include "core/mathlib.h"

inline constexpr int SOUND_BACKEND_SLOTS = 20;

using sfxHandle_t = int32_t;

// The mixing back end's operations, in slot order.
struct soundBackendOps_t {
  void (*ShutdownMixer)();                                                            // 0
  void (*StartSound)(const vec3_t origin, int entity, int channel, sfxHandle_t sfx);  // 1
  void (*StartLocalSound)(sfxHandle_t sfx, int channel);                              // 2
  void (*StartBackgroundTrack)(const char *intro, const char *loop);                  // 3
  void (*HaltMusicTrack)();                                                           // 4
  void (*RawSamples)(int frames, int rate, int width, int channels, const byte *data,
                     float volume);  // 5
  void (*Silence)();                 // 6
  void (*ResetLoops)(int killAll);   // 7
  void (*AddLoopingSound)(int entity, const vec3_t origin, const vec3_t velocity,
                          sfxHandle_t sfx);  // 8
  void (*AddRealLoopingSound)(int entity, const vec3_t origin, const vec3_t velocity,
                              sfxHandle_t sfx);                                     // 9
  void (*EndLoop)(int entity);                                                      // 10
  void (*SetListener)(int entity, const vec3_t head, vec3_t axis[3], int inWater);  // 11
  void (*UpdateEntityPosition)(int entity, const vec3_t origin);                    // 12
  void (*MixerFrame)(int msec);                                                     // 13
  void (*Mute)();                                                                   // 14
  void (*StartRegistration)();                                                      // 15
  sfxHandle_t (*LoadSoundHandle)(const char *name, int compressed);                 // 16
  void (*ClearAll)();                                                               // 17
  void (*PrintOutputInfo)();                                                        // 18
  void (*PrintRegistry)();                                                          // 19
};
static_assert(sizeof(soundBackendOps_t) == SOUND_BACKEND_SLOTS * sizeof(void *));

// Front-end start: registers the sound variables, starts the back end
// through the mixer start and fills the table; a back end that cannot start
// leaves the table empty ("Sound initialization failed."). A table with an
// empty slot after a successful start is fatal.
void S_Startup();
// Front-end shut-down: silences and shuts the back end down when set and
// empties the table.
void S_Close();

// The back-end start S_Startup uses: fills the table and returns 1, or
// returns 0. Tests install a recording one; NULL restores the built-in one.
using soundMixerStart_t = int (*)(soundBackendOps_t *ops);
void S_SetMixerStart(soundMixerStart_t start);
// The table as it is now (all null while no back end runs).
const soundBackendOps_t *S_BackendOps();

void S_Main_StartSound(const vec3_t origin, int entity, int channel, sfxHandle_t sfx);
void S_Main_StartLocalSound(sfxHandle_t sfx, int channel);
void S_Main_StartBackgroundTrack(const char *intro, const char *loop);
void S_Main_StopBackgroundTrack();
void S_Main_RawSamples(int frames, int rate, int width, int channels, const byte *data,
                       float volume);
void S_Main_StopAllSounds();
void S_Main_ClearLoopingSounds(int killAll);
void S_Main_AddLoopingSound(int entity, const vec3_t origin, const vec3_t velocity,
                            sfxHandle_t sfx);
void S_Main_AddRealLoopingSound(int entity, const vec3_t origin, const vec3_t velocity,
                                sfxHandle_t sfx);
void S_Main_StopLoopingSound(int entity);
void S_Main_Respatialize(int entity, const vec3_t origin, vec3_t axis[3], int inWater);
void S_Main_UpdateEntityPosition(int entity, const vec3_t origin);
void S_Main_Update(int msec);
void S_Main_DisableSounds();
void S_Main_BeginRegistration();
// A NULL or empty name prints "NULL sound" and gives 0.
sfxHandle_t S_Main_RegisterSound(const char *name, int compressed);
void S_Main_ClearSoundBuffer();

// Moves the raw stream's write position to the sound clock, dropping what
// was queued ahead of it, so that new samples play at once; nothing while
// the built-in back end does not run.
void S_Main_RestartRawSamples();
// Tests only: called at every raw-sample restart (NULL: none), beside the
// mixer start they install.
void S_SetRawRestartObserver(void (*observer)());
