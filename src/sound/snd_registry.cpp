// The sound registry: names to handles, and each sound decoded once,
// resampled to the output rate and stored in pool chunks.
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

soundRegistry_t s_registry;
soundMixerState_t s_mixer;

namespace {

constexpr const char *kDefaultSound = "sound/feedback/hit.wav";

void RegisterMemoryVariable() {
  cvar_t *megs = Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetValidation(megs, CVAL_INTEGER, "1", "512");
}

sfxHandle_t Register(const char *name);

// Starts the pool and registers the default sound as handle 0.
void SetUpRegistry() {
  RegisterMemoryVariable();
  S_InitSoundMemory();
  memset(s_registry.sfx, 0, sizeof(s_registry.sfx));
  memset(s_registry.buckets, 0, sizeof(s_registry.buckets));
  s_registry.count = 0;
  Register(kDefaultSound);
}

void LoadFailed(sfx_t *sfx) {
  Com_DevPrint("^3WARNING: couldn't load sound: %s\n", sfx->name);
  sfx->defaultSound = 1;
}

sfxHandle_t Register(const char *name) {
  sfx_t *sfx = S_FindName(name);
  if (!sfx->chunks) {
    sfx->resident = 0;
    sfx->compressed = 0;
    if (S_Decode(sfx)) {
      sfx->resident = 1;
    } else {
      LoadFailed(sfx);
      sfx->resident = 1;
    }
  }
  if (sfx->defaultSound) {
    Com_DevPrint("^3WARNING: could not find %s - using default\n", sfx->name);
    return 0;
  }
  return (sfxHandle_t)(sfx - s_registry.sfx);
}

// The sample of source frame `frame`, channel `channel`, as 16 bits.
int16_t SourceSample(const uint8_t *data, const soundFileInfo_t &info, int64_t frame, int channel) {
  int64_t index = frame * info.channels + channel;
  if (info.width == 2) return (int16_t)(data[2 * index] | data[2 * index + 1] << 8);
  return (int16_t)((data[index] * 256) ^ 0x8000);
}

// Resamples to length output frames, handing sample k of the interleaved
// output to put (which returns false to stop).
template <typename Put>
bool Resample(const uint8_t *data, const soundFileInfo_t &info, int length, float scale, Put put) {
  // The source position is counted in whole frames, so both channels of
  // an output frame always come from one source frame.
  const int step = (int)(scale * 256);
  int64_t position = 0, k = 0;
  int fraction = 0;
  for (int i = 0; i < length; i++) {
    position += fraction >> 8;
    fraction &= 255;
    int64_t frame = position < info.frames ? position : info.frames - 1;
    for (int j = 0; j < info.channels; j++, k++)
      if (!put(k, SourceSample(data, info, frame, j))) return false;
    fraction += step;
  }
  return true;
}

// Resamples into 16-bit chunks; false when the pool ran dry.
bool StorePcm16(sfx_t *sfx, const uint8_t *data, const soundFileInfo_t &info, int length,
                float scale) {
  sndChunk_t *current = nullptr;
  sndChunk_t **tail = &sfx->chunks;
  bool stored = Resample(data, info, length, scale, [&](int64_t k, int16_t value) {
    if (k % SND_CHUNK_SIZE == 0) {
      current = S_AllocChunk(sfx);
      if (!current) return false;
      *tail = current;
      tail = &current->next;
    }
    current->samples[k % SND_CHUNK_SIZE] = value;
    return true;
  });
  if (!stored) return false;
  // Recycled chunks keep old samples; the routines that read past a
  // sound's end must find silence there.
  const int64_t used = (int64_t)length * info.channels % SND_CHUNK_SIZE;
  if (current && used)
    memset(current->samples + used, 0, (size_t)(SND_CHUNK_SIZE - used) * sizeof(int16_t));
  return true;
}

// A mono sound resampled into a temporary buffer sized for the output and
// packed as ADPCM.
bool StoreAdpcm(sfx_t *sfx, const uint8_t *data, const soundFileInfo_t &info, int length,
                float scale) {
  auto *samples = (int16_t *)Hunk_AllocateTempMemory(length > 0 ? length * 2 : 2);
  Resample(data, info, length, scale, [&](int64_t k, int16_t value) {
    samples[k] = value;
    return true;
  });
  sfx->length = length;
  bool stored = S_ImaPackSound(sfx, samples);
  Hunk_FreeTempMemory(samples);
  return stored;
}

}  // namespace

int S_HashSfxName(const char *name) {
  unsigned hash = 0;
  for (int i = 0; name[i] && name[i] != '.'; i++) {
    char c = name[i];
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    hash += (unsigned)(unsigned char)c * (unsigned)(i + 119);
  }
  return (int)(hash & (SFX_HASH_SIZE - 1));
}

sfx_t *S_FindName(const char *name) {
  int bucket = S_HashSfxName(name);
  for (sfx_t *sfx = s_registry.buckets[bucket]; sfx; sfx = sfx->hashNext)
    if (!Orv_stricmp(sfx->name, name)) return sfx;

  sfx_t *sfx = nullptr;
  for (int i = 0; i < s_registry.count && !sfx; i++)
    if (!s_registry.sfx[i].name[0]) sfx = &s_registry.sfx[i];
  if (!sfx) {
    if (s_registry.count >= MAX_SFX) Com_Raise(ERROR_FATAL, "S_FindName: out of sfx_t");
    sfx = &s_registry.sfx[s_registry.count++];
  }
  *sfx = {};
  Orv_strncpyz(sfx->name, name, sizeof(sfx->name));
  sfx->hashNext = s_registry.buckets[bucket];
  s_registry.buckets[bucket] = sfx;
  return sfx;
}

void S_StartRegistration() {
  s_mixer.muted = 0;
  if (!s_registry.count) SetUpRegistry();
}

sfxHandle_t S_LoadSoundHandle(const char *name, int) {
  if (!s_mixer.started) return 0;
  if (!name) Com_Raise(ERROR_FATAL, "Sound name is NULL");
  if (strlen(name) >= SOUND_NAME_SIZE) {
    Com_Print("Sound name exceeds MAX_QPATH\n");
    return 0;
  }
  if (!name[0]) {
    Com_Print("^3WARNING: Sound name is empty\n");
    return 0;
  }
  if (name[0] == '*') {
    Com_Print("^3WARNING: Tried to load player sound directly: %s\n", name);
    return 0;
  }
  // A registration before the first S_StartRegistration still needs the
  // pool and the default sound.
  if (!s_registry.count) SetUpRegistry();
  return Register(name);
}

void S_MakeResident(sfx_t *sfx) {
  if (sfx->resident) return;
  if (!S_Decode(sfx)) LoadFailed(sfx);
  sfx->resident = 1;
}

int S_Decode(sfx_t *sfx) {
  if (S_OutputRate() <= 0) return 0;
  soundFileInfo_t info{};
  auto *data = (uint8_t *)S_CodecsReadAll(sfx->name, &info);
  if (!data) return 0;
  if (info.width == 1) Com_DevPrint("^3WARNING: %s is a 8 bit audio file\n", sfx->name);
  if (info.rate != 22050) Com_DevPrint("^3WARNING: %s is not a 22kHz audio file\n", sfx->name);
  sfx->lastUse = s_mixer.soundTime + 1;

  const float scale = (float)info.rate / (float)S_OutputRate();
  const double outFrames = (double)((float)info.frames / scale);
  const int64_t length = outFrames < 0x7FFFFFFF ? (int64_t)outFrames : 0x7FFFFFFF;
  const int64_t chunks = (length * info.channels + SND_CHUNK_SIZE - 1) / SND_CHUNK_SIZE;
  // More than the whole pool holds can never be stored.
  bool stored = chunks <= s_memory.chunkCount;
  if (stored && sfx->compressed && info.channels == 1) {
    stored = StoreAdpcm(sfx, data, info, (int)length, scale);
  } else if (stored) {
    sfx->form = SND_FORM_PCM16;
    stored = StorePcm16(sfx, data, info, (int)length, scale);
  }
  if (!stored) S_FreeSoundChunks(sfx);
  Hunk_FreeTempMemory(data);
  if (!stored) return 0;
  sfx->length = (int)length;
  sfx->channels = info.channels;
  return 1;
}

void S_PrintRegistry() {
  static const char *const kForms[] = {"16bit", "adpcm", "daub4", "mulaw"};
  int64_t total = 0;
  for (int i = 0; i < s_registry.count; i++) {
    const sfx_t &sfx = s_registry.sfx[i];
    if (!sfx.name[0]) continue;
    total += sfx.length;
    const char *form = (unsigned)sfx.form < 4 ? kForms[sfx.form] : "16bit";
    Com_Print("%6i[%s] : %s[%s]\n", sfx.length, form, sfx.name,
              sfx.resident ? "resident " : "paged out");
  }
  Com_Print("Total resident: %lld\n", (long long)total);
  S_ReportFreeMemory();
}

void S_ResetRegistryForTests() {
  memset(&s_registry, 0, sizeof(s_registry));
  S_FreeSoundMemory();
}
