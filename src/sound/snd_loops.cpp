// Looping sounds: each entity's announced loop, and the loop channels they
// become at every listener update, merged by sound.
#include <cmath>

#include "core/core.h"
#include "sound/snd_local.h"

namespace {

// Keeps one loop record per entity and turns the active ones into the loop channels that the mixer
// paints. The two add functions fill a record, and S_MixActiveLoops later sums the volumes of
// records that share a sound. The kill field sets the lifetime: 1 marks a loop that
// S_ResetLoops(0) drops, so it has to be announced again after a reset, while 0 lets it play on
// until S_EndLoop or a full reset.
constexpr float kMaxDoppler = 50.0f;

bool Playing() { return s_mixer.started && !s_mixer.muted; }

void CheckEntity(const char *function, int entity) {
  // The unsigned cast turns a negative number into a huge one, so one comparison covers both ends
  // of the range.
  if ((unsigned)entity >= MAX_SOUND_ENTITIES)
    Com_Raise(ERROR_DROP, "%s: bad entitynum %i", function, entity);
}

// The sound of a loop, resident; NULL (after the message) for a bad handle.
sfx_t *LoopSound(const char *function, sfxHandle_t handle) {
  if (handle < 0 || handle >= s_registry.count) {
    Com_Print("^3%s: handle %i out of range\n", function, handle);
    return nullptr;
  }
  sfx_t *sfx = &s_registry.sfx[handle];
  S_MakeResident(sfx);
  if (!sfx->length) Com_Raise(ERROR_DROP, "%s has length 0", sfx->name);
  return sfx;
}

float SquaredDistance(const vec3_t a, const vec3_t b) {
  vec3_t d;
  Vector_Subtract(a, b, d);
  return Vector_Dot(d, d);
}

// A source moving away from the listener plays faster.
void SetDoppler(soundLoop_t &loop, const vec3_t origin, const vec3_t velocity) {
  if (!Cvar_IntegerValue("s_doppler") || !(Vector_Dot(velocity, velocity) > 0)) return;
  const float *listener = s_channels.loops[s_channels.listener.entity].origin;
  vec3_t ahead;
  Vector_Add(origin, velocity, ahead);
  float a = SquaredDistance(listener, origin);
  float b = SquaredDistance(listener, ahead);
  // Passes 1 when the source, one velocity further on, is more than ten times as far away: from
  // 100 units to 1100 gives 1210000 / (10000 * 100) = 1.21. A source exactly at the listener
  // divides by zero and gets no shift.
  float scale = b / (a * 100);
  // No number (from positions that are none): no shift.
  if (!std::isfinite(scale)) return;
  loop.doppler = 1;
  loop.dopplerScale = scale;
  if (scale <= 1.0f) {
    loop.doppler = 0;
  } else if (scale > kMaxDoppler) {
    loop.dopplerScale = kMaxDoppler;
  }
}

}  // namespace

void S_AddLoopingSound(int entity, const vec3_t origin, const vec3_t velocity, sfxHandle_t handle) {
  if (!Playing()) return;
  CheckEntity("S_AddLoopingSound", entity);
  sfx_t *sfx = LoopSound("S_AddLoopingSound", handle);
  if (!sfx) return;
  soundLoop_t &loop = s_channels.loops[entity];
  Vector_Copy(origin, loop.origin);
  Vector_Copy(velocity, loop.velocity);
  loop.active = 1;
  loop.kill = 1;
  // Reset first, since SetDoppler may return early and would leave the last announcement's shift
  // in place.
  loop.doppler = 0;
  loop.dopplerScale = 1.0f;
  loop.sfx = sfx;
  SetDoppler(loop, origin, velocity);
}

void S_AddRealLoopingSound(int entity, const vec3_t origin, const vec3_t velocity,
                           sfxHandle_t handle) {
  if (!Playing()) return;
  CheckEntity("S_AddRealLoopingSound", entity);
  sfx_t *sfx = LoopSound("S_AddRealLoopingSound", handle);
  if (!sfx) return;
  soundLoop_t &loop = s_channels.loops[entity];
  Vector_Copy(origin, loop.origin);
  Vector_Copy(velocity, loop.velocity);
  loop.sfx = sfx;
  loop.active = 1;
  loop.kill = 0;
  loop.doppler = 0;
}

// The sound and origin stay in the record, as the origin also serves as the entity's position.
void S_EndLoop(int entity) {
  CheckEntity("S_EndLoop", entity);
  s_channels.loops[entity].active = 0;
  s_channels.loops[entity].kill = 0;
}

void S_ResetLoops(int killAll) {
  for (soundLoop_t &loop : s_channels.loops) {
    if (killAll || loop.kill == 1 || !loop.sfx || !loop.sfx->length) {
      loop.active = 0;
      loop.kill = 0;
    }
  }
  s_channels.loopChannelCount = 0;
}

void S_MixActiveLoops() {
  // A new pass number makes earlier mergeFrame marks stale without clearing them.
  const int pass = ++s_channels.loopFrame;
  const int now = s_mixer.soundTime;
  s_channels.loopChannelCount = 0;
  for (int i = 0; i < MAX_SOUND_ENTITIES; i++) {
    soundLoop_t &loop = s_channels.loops[i];
    if (!loop.active || loop.mergeFrame == pass || !loop.sfx) continue;
    int left, right;
    S_PanForPoint(loop.origin, loop.kill ? 127 : 90, &left, &right);
    loop.sfx->lastUse = now;
    for (int j = i + 1; j < MAX_SOUND_ENTITIES; j++) {
      soundLoop_t &other = s_channels.loops[j];
      // A later loop with its own pitch shift keeps a channel of its own.
      if (!other.active || other.doppler || other.sfx != loop.sfx) continue;
      other.mergeFrame = pass;
      int l, r;
      S_PanForPoint(other.origin, other.kill ? 127 : 90, &l, &r);
      left += l;
      right += r;
      other.sfx->lastUse = now;
    }
    if (!left && !right) continue;
    soundChannel_t &ch = s_channels.loopChannels[s_channels.loopChannelCount++];
    ch = {};
    ch.masterVolume = 127;
    // Merged volumes can leave the 0..255 range: 150 and 140 add up to 290 and are cut to 255.
    ch.leftVolume = left > 255 ? 255 : left;
    ch.rightVolume = right > 255 ? 255 : right;
    ch.sfx = loop.sfx;
    ch.doppler = loop.doppler;
    ch.dopplerScale = loop.dopplerScale;
    // Once the channels are full, unmerged loops of higher entity numbers stay silent for this
    // pass.
    if (s_channels.loopChannelCount == MAX_LOOP_CHANNELS) break;
  }
}
