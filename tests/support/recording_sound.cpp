/*
 * Stands in for the sound mixer: each slot function writes its arguments as text and logs them
 * with its slot number on the live RecordingSound, found through S(). Constructing a recorder
 * registers Start with the sound system; when that calls it, Start fills the given table with
 * these functions, or refuses if the test asked for failure. Nothing is played, and
 * LoadSoundHandle answers with one scripted handle.
 */
#include "support/recording_sound.h"

#include "support/call_text.h"

namespace xorm_test {
namespace {

RecordingSound &S() { return *RecordingSound::current(); }

void ShutdownMixer() { S().Record(0, ""); }
void StartSound(const vec3_t o, int e, int ch, sfxHandle_t sfx) {
  S().Record(1, Vec(o) + Fmt(" %d %d %d", e, ch, sfx));
}
void StartLocalSound(sfxHandle_t sfx, int ch) { S().Record(2, Fmt("%d %d", sfx, ch)); }
void StartBackgroundTrack(const char *intro, const char *loop) {
  S().Record(3, Fmt("%s %s", Str(intro), Str(loop)));
}
void HaltMusicTrack() { S().Record(4, ""); }
// The sample pointer is ignored, so neither its contents nor whether it was null appears in the
// log.
void RawSamples(int frames, int rate, int width, int channels, const byte *, float volume) {
  S().Record(5, Fmt("%d %d %d %d %g", frames, rate, width, channels, volume));
}
void Silence() { S().Record(6, ""); }
void ResetLoops(int killAll) { S().Record(7, Fmt("%d", killAll)); }
void AddLoopingSound(int e, const vec3_t o, const vec3_t v, sfxHandle_t sfx) {
  S().Record(8, Fmt("%d ", e) + Vec(o) + " " + Vec(v) + Fmt(" %d", sfx));
}
void AddRealLoopingSound(int e, const vec3_t o, const vec3_t v, sfxHandle_t sfx) {
  S().Record(9, Fmt("%d ", e) + Vec(o) + " " + Vec(v) + Fmt(" %d", sfx));
}
void EndLoop(int e) { S().Record(10, Fmt("%d", e)); }
// Only the first axis vector is logged. A null axis is passed on to Vec as a null vector instead
// of being indexed.
void SetListener(int e, const vec3_t head, vec3_t axis[3], int inWater) {
  S().Record(11,
             Fmt("%d ", e) + Vec(head) + " " + Vec(axis ? axis[0] : nullptr) + Fmt(" %d", inWater));
}
void UpdateEntityPosition(int e, const vec3_t o) { S().Record(12, Fmt("%d ", e) + Vec(o)); }
void MixerFrame(int msec) { S().Record(13, Fmt("%d", msec)); }
void Mute() { S().Record(14, ""); }
void StartRegistration() { S().Record(15, ""); }
sfxHandle_t LoadSoundHandle(const char *name, int compressed) {
  S().Record(16, Fmt("%s %d", Str(name), compressed));
  return S().handle();
}
void ClearAll() { S().Record(17, ""); }
void PrintOutputInfo() { S().Record(18, ""); }
void PrintRegistry() { S().Record(19, ""); }

}  // namespace

RecordingSound::RecordingSound() {
  current_ = this;
  S_SetMixerStart(Start);
}

RecordingSound::~RecordingSound() {
  // Closing comes first, while current_ still points here, so that any slot called during the
  // close can log through S().
  S_Close();
  S_SetMixerStart(nullptr);
  current_ = nullptr;
}

std::vector<int> RecordingSound::Slots() const {
  std::vector<int> slots;
  for (const SoundCall &c : calls_) slots.push_back(c.slot);
  return slots;
}

int RecordingSound::Start(soundBackendOps_t *ops) {
  // Refused starts count too. A refusal returns 0 and leaves the caller's table untouched.
  S().starts_++;
  if (S().failing_) return 0;
  *ops = {ShutdownMixer,
          StartSound,
          StartLocalSound,
          StartBackgroundTrack,
          HaltMusicTrack,
          RawSamples,
          Silence,
          ResetLoops,
          AddLoopingSound,
          AddRealLoopingSound,
          EndLoop,
          SetListener,
          UpdateEntityPosition,
          MixerFrame,
          Mute,
          StartRegistration,
          LoadSoundHandle,
          ClearAll,
          PrintOutputInfo,
          PrintRegistry};
  // Runs after the table is filled, so a slot the test sets replaces the recording one and its
  // calls are no longer logged.
  if (S().adjust) S().adjust(ops);
  return 1;
}

}  // namespace xorm_test
