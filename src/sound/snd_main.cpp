// The public sound entries: each forwards to its back-end slot when set.
#include "core/core.h"
#include "sound/snd_local.h"

// Stands between callers and whichever back end filled snd.ops. Before S_Startup, after S_Close
// and after a failed start the slots are null, and a call is then dropped, not kept for later.
// Arguments are passed on unchanged, and apart from the name check in S_Main_RegisterSound nothing
// is tested here, so ranges such as entity numbers are left to the back end.
soundFrontEnd_t snd;

// Takes effect at the next S_Startup; NULL selects S_InitMixer. S_Close leaves the choice in
// place.
void S_SetMixerStart(soundMixerStart_t start) { snd.mixerStart = start; }
// Points at the live table, so its slots change with start and close and may be null.
const soundBackendOps_t *S_BackendOps() { return &snd.ops; }

void S_Main_StartSound(const vec3_t origin, int entity, int channel, sfxHandle_t sfx) {
  if (snd.ops.StartSound) snd.ops.StartSound(origin, entity, channel, sfx);
}
void S_Main_StartLocalSound(sfxHandle_t sfx, int channel) {
  if (snd.ops.StartLocalSound) snd.ops.StartLocalSound(sfx, channel);
}
void S_Main_StartBackgroundTrack(const char *intro, const char *loop) {
  if (snd.ops.StartBackgroundTrack) snd.ops.StartBackgroundTrack(intro, loop);
}
void S_Main_StopBackgroundTrack() {
  if (snd.ops.HaltMusicTrack) snd.ops.HaltMusicTrack();
}
void S_Main_RawSamples(int frames, int rate, int width, int channels, const byte *data,
                       float volume) {
  if (snd.ops.RawSamples) snd.ops.RawSamples(frames, rate, width, channels, data, volume);
}
// Also the handler of the s_stop console command, so its signature must stay free of parameters.
void S_Main_StopAllSounds() {
  if (snd.ops.Silence) snd.ops.Silence();
}
void S_Main_ClearLoopingSounds(int killAll) {
  if (snd.ops.ResetLoops) snd.ops.ResetLoops(killAll);
}
void S_Main_AddLoopingSound(int entity, const vec3_t origin, const vec3_t velocity,
                            sfxHandle_t sfx) {
  if (snd.ops.AddLoopingSound) snd.ops.AddLoopingSound(entity, origin, velocity, sfx);
}
void S_Main_AddRealLoopingSound(int entity, const vec3_t origin, const vec3_t velocity,
                                sfxHandle_t sfx) {
  if (snd.ops.AddRealLoopingSound) snd.ops.AddRealLoopingSound(entity, origin, velocity, sfx);
}
void S_Main_StopLoopingSound(int entity) {
  if (snd.ops.EndLoop) snd.ops.EndLoop(entity);
}
void S_Main_Respatialize(int entity, const vec3_t origin, vec3_t axis[3], int inWater) {
  if (snd.ops.SetListener) snd.ops.SetListener(entity, origin, axis, inWater);
}
void S_Main_UpdateEntityPosition(int entity, const vec3_t origin) {
  if (snd.ops.UpdateEntityPosition) snd.ops.UpdateEntityPosition(entity, origin);
}
void S_Main_Update(int msec) {
  if (snd.ops.MixerFrame) snd.ops.MixerFrame(msec);
}
void S_Main_DisableSounds() {
  if (snd.ops.Mute) snd.ops.Mute();
}
void S_Main_BeginRegistration() {
  if (snd.ops.StartRegistration) snd.ops.StartRegistration();
}
sfxHandle_t S_Main_RegisterSound(const char *name, int compressed) {
  // Tested before the slot, so the message appears even without a back end. Both cases return
  // handle 0.
  if (!name || !*name) {
    Com_Print("NULL sound\n");
    return 0;
  }
  return snd.ops.LoadSoundHandle ? snd.ops.LoadSoundHandle(name, compressed) : 0;
}
void S_Main_ClearSoundBuffer() {
  if (snd.ops.ClearAll) snd.ops.ClearAll();
}
