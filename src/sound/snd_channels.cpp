// Sound channels: starting one-shot sounds (merging, refusing and stealing)
// and giving every playing channel its left and right volume from where the
// listener stands.
#include <cmath>
#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

// Hands out a fixed array of channels to one-shot sounds and sets the left and right volume of the
// playing ones. A start passes the merge and copy checks, then takes a channel from the free list,
// or steals a busy one when the list is empty. S_SetListener later turns the stored origin or the
// entity's position into volumes. While a channel is free its sfx is null and its allocTime holds
// the index of the next free channel instead of a time, so S_ResetChannels must build the list
// before the first start.
soundChannels_t s_channels;

namespace {

constexpr float kFullVolumeDistance = 80;
// Attenuation per unit beyond kFullVolumeDistance: at distance 500 it is (500 - 80) x 0.0008 =
// 0.336, and from about 80 + 1250 = 1330 units on the sound is silent.
constexpr float kAttenuation = 0.0008f;
constexpr int kDoubleStartFrames = 20;

// S_InitMixer and S_Mute leave muted set, so starts and listener updates are ignored until it is
// cleared.
bool Playing() { return s_mixer.started && !s_mixer.muted; }

bool Finite(const vec3_t v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// (int)(master x scale x (1 - a)), the product rounded to single precision
// first; never negative.
int Volume(int master, float scale, float attenuation) {
  float product = (float)((double)scale * (1.0 - (double)attenuation));
  // The negated test also catches a NaN product, which must not reach the conversion to int.
  if (!(product > 0)) return 0;
  return (int)((float)master * product);
}

// The oldest channel (allocated before now, lowest index on ties) that
// passes the test, or NULL.
template <typename Test>
soundChannel_t *Oldest(int now, Test test) {
  soundChannel_t *oldest = nullptr;
  for (soundChannel_t &ch : s_channels.channels) {
    // Channels started at the current clock value are passed over, so sounds started together do
    // not steal from each other.
    if (ch.allocTime >= now || !test(ch)) continue;
    if (!oldest || ch.allocTime < oldest->allocTime) oldest = &ch;
  }
  return oldest;
}

// A busy channel to take over for sfx on entity, or NULL.
soundChannel_t *Steal(int entity, int now) {
  const int listener = s_channels.listener.entity;
  auto stealable = [listener](const soundChannel_t &ch) {
    return ch.entity != listener && ch.entityChannel != SOUND_UNSTEALABLE_CHANNEL;
  };
  soundChannel_t *ch =
      Oldest(now, [&](const soundChannel_t &c) { return c.entity == entity && stealable(c); });
  if (!ch) ch = Oldest(now, stealable);
  // Last resort, open only while channel 0 belongs to the listener: the listener's own sounds and
  // unstealable channels can now be taken too.
  if (!ch && s_channels.channels[0].entity == listener)
    ch = Oldest(now, [](const soundChannel_t &) { return true; });
  return ch;
}

// Whether a start of sfx on entity is refused for copies already playing.
bool RefusedAsCopy(const sfx_t *sfx, int entity, int now) {
  int copies = 0;
  for (const soundChannel_t &ch : s_channels.channels) {
    // Free channels drop out here because their sfx is null, so the link in their allocTime is
    // never taken for a time.
    if (ch.sfx != sfx || ch.entity != entity) continue;
    if (now - ch.allocTime < kDoubleStartFrames) {
      Com_DevPrint("^3S_StartSound: Double start (%d ms < 20 ms) for %s\n", now - ch.allocTime,
                   sfx->name);
      return true;
    }
    copies++;
  }
  int allowed = entity == s_channels.listener.entity ? 16 : 8;
  // The new start is not in the count: with 8 allowed, it goes through beside 8 copies and is
  // refused beside 9.
  if (copies > allowed) {
    Com_DevPrint("^3S_StartSound: %s hit the concurrent channels limit (%d)\n", sfx->name, allowed);
    return true;
  }
  return false;
}

}  // namespace

void S_ResetChannels() {
  memset(s_channels.channels, 0, sizeof(s_channels.channels));
  s_channels.freeHead = -1;
  // Each release pushes onto the list, so the last channel ends up at its head and channel 0 at
  // its tail with link -1.
  for (int i = 0; i < MAX_CHANNELS; i++) S_ReleaseChannel(&s_channels.channels[i]);
}

soundChannel_t *S_TakeChannel() {
  if (s_channels.freeHead < 0) return nullptr;
  soundChannel_t *ch = &s_channels.channels[s_channels.freeHead];
  // The link has to be read before allocTime is cleared on the next line.
  s_channels.freeHead = ch->allocTime;
  ch->allocTime = 0;
  return ch;
}

// Release a channel once only: a second release in a row would link it to itself and the free list
// would never end.
void S_ReleaseChannel(soundChannel_t *channel) {
  channel->sfx = nullptr;
  channel->allocTime = s_channels.freeHead;
  s_channels.freeHead = (int)(channel - s_channels.channels);
}

void S_StartSound(const vec3_t origin, int entity, int entityChannel, sfxHandle_t handle) {
  if (!Playing()) return;
  // Without an origin the channel follows its entity, and S_SetListener uses the number as an
  // index into loops. With an origin the number is only compared, so it is not checked.
  if (!origin && (unsigned)entity >= MAX_SOUND_ENTITIES)
    Com_Raise(ERROR_DROP, "S_StartSound: bad entitynum %i", entity);
  if (handle < 0 || handle >= s_registry.count) {
    Com_Print("^3S_StartSound: handle %i out of range\n", handle);
    return;
  }
  sfx_t *sfx = &s_registry.sfx[handle];
  S_MakeResident(sfx);
  if (Cvar_IntegerValue("s_show") == 1) Com_Print("%i : %s\n", s_mixer.paintedTime, sfx->name);

  const int now = s_mixer.soundTime;
  // A repeat at the same clock value merges silently into the playing copy. World sounds skip this
  // and are left to RefusedAsCopy.
  if (entity != SOUND_WORLD_ENTITY) {
    for (const soundChannel_t &ch : s_channels.channels) {
      if (ch.sfx == sfx && ch.entity == entity && ch.allocTime == now) {
        sfx->lastUse = now;
        return;
      }
    }
  }
  if (RefusedAsCopy(sfx, entity, now)) return;

  sfx->lastUse = now;
  soundChannel_t *ch = S_TakeChannel();
  if (!ch) {
    ch = Steal(entity, now);
    if (!ch) {
      Com_DevPrint("^3S_StartSound: No more channels free for %s\n", sfx->name);
      return;
    }
    Com_DevPrint("^3S_StartSound: No more channels free for %s, dropping earliest sound: %s\n",
                 sfx->name, ch->sfx ? ch->sfx->name : "");
  }
  ch->allocTime = now;
  if (origin) {
    Vector_Copy(origin, ch->origin);
    ch->fixedOrigin = 1;
  } else {
    ch->fixedOrigin = 0;
  }
  ch->masterVolume = 127;
  ch->entity = entity;
  ch->sfx = sfx;
  // RetireChannels replaces this marker with the painted time on the next mixed frame.
  ch->startFrame = SOUND_START_NEXT_MIX;
  ch->entityChannel = entityChannel;
  // Full volume on both sides holds until the next S_SetListener places the sound.
  ch->leftVolume = ch->rightVolume = 127;
  ch->doppler = 0;
}

void S_StartLocalSound(sfxHandle_t handle, int entityChannel) {
  if (!Playing()) return;
  if (handle < 0 || handle >= s_registry.count) {
    Com_Print("^3S_StartLocalSound: handle %i out of range\n", handle);
    return;
  }
  S_StartSound(nullptr, s_channels.listener.entity, entityChannel, handle);
}

void S_PanForPoint(const vec3_t origin, int master, int *left, int *right) {
  *left = *right = 0;
  const soundListener_t &listener = s_channels.listener;
  vec3_t direction;
  Vector_Subtract(origin, listener.origin, direction);
  float distance = Vector_Normalize(direction);
  // Positions that are no numbers are silent.
  if (!std::isfinite(distance) || !Finite(direction)) return;
  float attenuation = distance - kFullVolumeDistance;
  if (attenuation < 0) attenuation = 0;
  attenuation *= kAttenuation;
  // The side is 1 for a sound straight along axis[1], which gives left 1 and right 0. At 0 both
  // scales are 0.5, so master 127 at distance 500 gives 127 x 0.5 x 0.664, cut to 42.
  float side = Vector_Dot(direction, listener.axis[1]);
  if (!std::isfinite(side)) return;

  float leftScale = 1, rightScale = 1;
  if (S_OutputChannels() != 1) {
    rightScale = 0.5f * (1.0f + -side);
    leftScale = 0.5f * (1.0f - -side);
    if (rightScale < 0) rightScale = 0;
    if (leftScale < 0) leftScale = 0;
  }
  *right = Volume(master, rightScale, attenuation);
  *left = Volume(master, leftScale, attenuation);
}

void S_SetListener(int entity, const vec3_t head, vec3_t axis[3], int) {
  if (!Playing()) return;
  if ((unsigned)entity >= MAX_SOUND_ENTITIES)
    Com_Raise(ERROR_DROP, "S_SetListener: bad entitynum %i", entity);
  soundListener_t &listener = s_channels.listener;
  // The listener is stored before the loop because S_PanForPoint reads it from s_channels.
  listener.entity = entity;
  Vector_Copy(head, listener.origin);
  for (int k = 0; k < 3; k++) Vector_Copy(axis[k], listener.axis[k]);
  bool finite = Finite(head) && Finite(axis[0]) && Finite(axis[1]) && Finite(axis[2]);

  for (soundChannel_t &ch : s_channels.channels) {
    if (!ch.sfx) continue;
    if (ch.entity == entity) {
      ch.leftVolume = ch.rightVolume = ch.masterVolume;
    } else if (!finite) {
      ch.leftVolume = ch.rightVolume = 0;
    } else {
      const float *at = ch.fixedOrigin ? ch.origin : s_channels.loops[ch.entity].origin;
      S_PanForPoint(at, ch.masterVolume, &ch.leftVolume, &ch.rightVolume);
    }
  }
  S_MixActiveLoops();
}

// Only stores the position; channels without a fixed origin pick it up at the next S_SetListener.
void S_UpdateEntityPosition(int entity, const vec3_t origin) {
  if ((unsigned)entity >= MAX_SOUND_ENTITIES)
    Com_Raise(ERROR_DROP, "S_UpdateEntityPosition: bad entitynum %i", entity);
  Vector_Copy(origin, s_channels.loops[entity].origin);
}
