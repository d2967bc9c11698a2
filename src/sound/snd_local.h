// Private to the sound system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filesystem/fs.h"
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

// ---- Codecs ----

// Longest sound or music name, terminator included.
inline constexpr int SOUND_NAME_SIZE = 64;

// The format of a loaded or opened sound file.
struct soundFileInfo_t {
  int32_t rate;        // Hz
  int32_t width;       // bytes per sample: 1 or 2
  int32_t channels;    // 1 or 2
  int32_t frames;      // samples per channel
  int32_t size;        // bytes of sample data
  int32_t dataOffset;  // offset of the samples in a loaded block (0)
};
static_assert(sizeof(soundFileInfo_t) == 24);

struct soundStream_t;

// One codec of the list: the extension it reads and its two ways in.
struct soundCodec_t {
  const char *extension;  // without the dot
  // The whole sample data in temporary hunk memory, or NULL.
  void *(*load)(const char *name, soundFileInfo_t *info);
  soundStream_t *(*open)(const char *name);
  // Bytes delivered, 0 at the end of the data.
  int (*read)(soundStream_t *stream, int bytes, void *buffer);
  void (*close)(soundStream_t *stream);
  soundCodec_t *next;
};

// An open stream, in the zone.
struct soundStream_t {
  soundCodec_t *codec;
  fsHandle_t file;
  soundFileInfo_t info;
  int length;    // file length in bytes
  int position;  // bytes of sample data delivered so far
  void *codecData;
};

void S_CodecsStart();
void S_CodecShutdown();
// The sample data in temporary hunk memory that the caller frees, or NULL.
void *S_CodecsReadAll(const char *name, soundFileInfo_t *info);
soundStream_t *S_CodecsOpen(const char *name);
int S_CodecsRead(soundStream_t *stream, int bytes, void *buffer);
void S_CodecsClose(soundStream_t *stream);
// The lookup with the extension fallback: loads when info is given, else
// opens a stream.
void *S_CodecLoadOrOpen(const char *name, soundFileInfo_t *info);

// The stream record of an opened file, or NULL (file missing).
soundStream_t *S_StreamOpenFile(const char *name, soundCodec_t *codec);
void S_StreamCloseFile(soundStream_t *stream);

extern soundCodec_t s_wavCodec;
void *S_Wav_ReadAll(const char *name, soundFileInfo_t *info);
soundStream_t *S_Wav_Open(const char *name);
int S_Wav_Read(soundStream_t *stream, int bytes, void *buffer);
void S_Wav_Close(soundStream_t *stream);
// Reads a RIFF header of a file of fileLength bytes up to the first sample;
// 1 with info filled, 0 for a broken or refused file.
int S_ParseWaveHeader(fsHandle_t file, int fileLength, soundFileInfo_t *info);
// From *position in the file, walks the chunks to the one named name and
// leaves the file at its body; the body's length, or -1 when it is not
// there. *position follows the file.
int S_SeekRiffChunk(fsHandle_t file, int fileLength, int64_t *position, const char *name);

// ---- Back-end state ----

// What the back end's start sets and the mixer advances; the registry, the
// channels and the mixer read it.
struct soundMixerState_t {
  int started;      // the device is open and the back end runs
  int muted;        // sound starts are refused
  int soundTime;    // sound clock in output frames
  int paintedTime;  // the frame up to which the ring holds mixed output
  int lastClock;    // the clock of the last mix, -1 before the first
  int oldPosition;  // the device's play position at the last update
  int wraps;        // times the device ring wrapped
  int lastMixMsec;
  int outputVolume;  // (int)(s_volume x 255) of the current mix
  int wasMuted;      // the previous mix went into the mute buffer
  uint8_t *muteBuffer;
  int muteBufferAllocated;
};
extern soundMixerState_t s_mixer;

// The output rate and channel count of the open device (0 when none).
int S_OutputRate();
int S_OutputChannels();

// ---- Registry and chunk memory ----

inline constexpr int MAX_SFX = 4096;
inline constexpr int SFX_HASH_SIZE = 128;
inline constexpr int SND_CHUNK_SIZE = 1024;  // 16-bit samples a chunk
inline constexpr int SND_CHUNK_BYTES = 2064;
inline constexpr int SND_SCRATCH_SAMPLES = 4096;

struct sndChunk_t {
  int16_t samples[SND_CHUNK_SIZE];  // or a byte area for the compressed forms
  sndChunk_t *next;
  int size;  // coded samples (compressed forms)
  int16_t adpcmSample;
  int8_t adpcmIndex;
};
static_assert(sizeof(sndChunk_t) == SND_CHUNK_BYTES);
static_assert(offsetof(sndChunk_t, next) == 2048);

enum soundForm_t : int { SND_FORM_PCM16 = 0, SND_FORM_ADPCM, SND_FORM_DAUB4, SND_FORM_MULAW };

struct sfx_t {
  sndChunk_t *chunks;  // null while not resident
  int defaultSound;    // a load failed: registers as handle 0
  int resident;        // a load was attempted
  int compressed;
  int form;      // soundForm_t
  int length;    // frames at the output rate
  int channels;  // of the file
  char name[SOUND_NAME_SIZE];
  int lastUse;  // sound clock of the last start
  sfx_t *hashNext;
};

struct soundRegistry_t {
  sfx_t sfx[MAX_SFX];
  int count;  // records in use (a high-water mark)
  sfx_t *buckets[SFX_HASH_SIZE];
};
extern soundRegistry_t s_registry;

struct soundMemory_t {
  sndChunk_t *pool;
  int64_t chunkCount;  // of the current pool, -1 for none
  sndChunk_t *freeList;
  int64_t freeBytes, usedBytes;
  int16_t *scratch;  // SND_SCRATCH_SAMPLES decoded samples
  const sfx_t *scratchSfx;
  int scratchChunk;
};
extern soundMemory_t s_memory;

// The bucket of a name (case and '\\' against '/' do not count).
int S_HashSfxName(const char *name);
void S_StartRegistration();
sfxHandle_t S_LoadSoundHandle(const char *name, int compressed);
// The record of name, created (empty) when new.
sfx_t *S_FindName(const char *name);
// Loads and stores one sound; 1 on success.
int S_Decode(sfx_t *sfx);
// Loads sfx when no load was attempted yet (a failure makes it a default
// sound).
void S_MakeResident(sfx_t *sfx);
void S_PrintRegistry();
// Tests only: forgets every record and the pool.
void S_ResetRegistryForTests();

void S_InitSoundMemory();
void S_FreeSoundMemory();
// A chunk with its next pointer cleared, evicting other sounds than keep
// while the pool is empty; NULL when nothing can be evicted.
sndChunk_t *S_AllocChunk(const sfx_t *keep = nullptr);
void S_FreeChunk(sndChunk_t *chunk);
// Evicts the least recently used sound other than keep; 0 when there was
// none to evict.
int S_FreeOldestSound(const sfx_t *keep = nullptr);
// Returns all of a sound's chunks to the pool.
void S_FreeSoundChunks(sfx_t *sfx);
void S_ReportFreeMemory();

// ---- Channels and spatialisation ----

inline constexpr int MAX_CHANNELS = 96;
inline constexpr int MAX_LOOP_CHANNELS = 96;
inline constexpr int MAX_SOUND_ENTITIES = 1024;
inline constexpr int SOUND_WORLD_ENTITY = 1022;
inline constexpr int SOUND_UNSTEALABLE_CHANNEL = 7;
inline constexpr int SOUND_START_NEXT_MIX = 0x7FFFFFFF;

struct soundChannel_t {
  int allocTime;   // sound clock when taken; the next free channel's index while free
  int startFrame;  // SOUND_START_NEXT_MIX until the next mix
  int entity;
  int entityChannel;
  int leftVolume, rightVolume;  // 0..255
  int masterVolume;
  float dopplerScale;
  vec3_t origin;
  int fixedOrigin;
  sfx_t *sfx;  // null while free
  int doppler;
};

// One entity's looping sound; its origin is also the entity's position.
struct soundLoop_t {
  vec3_t origin;
  vec3_t velocity;
  sfx_t *sfx;
  int mergeFrame;
  int active;
  int kill;
  int doppler;
  float dopplerScale;
};

struct soundListener_t {
  int entity;
  vec3_t origin;
  vec3_t axis[3];  // forward, left, up
};

struct soundChannels_t {
  soundChannel_t channels[MAX_CHANNELS];
  int freeHead;  // index of the first free channel, -1 for none
  soundChannel_t loopChannels[MAX_LOOP_CHANNELS];
  int loopChannelCount;
  soundLoop_t loops[MAX_SOUND_ENTITIES];
  int loopFrame;  // loop-mix pass counter
  soundListener_t listener;
};
extern soundChannels_t s_channels;

// Frees every channel; the free list then hands out the highest first.
void S_ResetChannels();
// A free channel (NULL when none) / one given back.
soundChannel_t *S_TakeChannel();
void S_ReleaseChannel(soundChannel_t *channel);

void S_StartSound(const vec3_t origin, int entity, int entityChannel, sfxHandle_t handle);
void S_StartLocalSound(sfxHandle_t handle, int entityChannel);
void S_SetListener(int entity, const vec3_t head, vec3_t axis[3], int inWater);
void S_UpdateEntityPosition(int entity, const vec3_t origin);
// The left and right volumes of a sound at origin heard by the listener.
void S_PanForPoint(const vec3_t origin, int master, int *left, int *right);
// Turns the active looping sounds into loop channels.
void S_MixActiveLoops();

// ---- Mixer ----

inline constexpr int MIX_BUFFER_FRAMES = 4096;
inline constexpr int RAW_RING_FRAMES = 16384;
inline constexpr int SOUND_CLOCK_RESET = 0x40000000;

// A mixed stereo frame: a full-scale 16-bit sample times 256 is full scale.
struct samplePair_t {
  int left, right;
};

// Raw samples (music and cinematics) queued by output frame.
struct soundRaw_t {
  samplePair_t ring[RAW_RING_FRAMES];
  int end;  // the frame after the last one written, 0 when none
};
extern soundRaw_t s_raw;
extern samplePair_t s_mixBuffer[MIX_BUFFER_FRAMES];

void S_MixerFrame(int hintMsec);
// Paints from the painted time up to endFrame into the output (device lock
// held).
void S_MixToDevice(int endFrame);
// Adds count frames of a 16-bit sound from frame sampleOffset to the mix
// buffer from bufferOffset.
void S_MixPcmChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                     int bufferOffset);
// Adds frames of 16-bit samples (1 or 2 interleaved channels) times the
// left and right volumes, shifted down by 8, to the mix frames at out.
void S_PaintFrames(samplePair_t *out, const int16_t *in, int frames, int channels, int lv, int rv);
// Converts count mixed frames of the first frame `painted` into the ring of
// the device record's layout.
void S_ConvertToRing(const samplePair_t *mix, int painted, int count, uint8_t *ring);

// ---- Back end ----

void S_ShutdownMixer();
void S_Silence();
void S_Mute();
void S_ClearAll();
void S_PrintOutputInfo();
// Whether the device record holds a ring layout the mixer writes: 1 or 2
// channels of 8 or 16 bits, or of 32-bit floats.
bool S_DeviceUsable();
// Fills a ring of the device's layout with its silence.
void S_ClearRing(uint8_t *ring);

// Music and raw samples: closes the music stream (raw end 0); refills it
// in a frame update.
void S_CloseMusicStream();
void S_UpdateMusic();
// The music's loop name while music plays, else NULL.
const char *S_MusicLoopName();
void S_StartBackgroundTrack(const char *intro, const char *loop);
void S_HaltMusicTrack();
void S_RawSamples(int frames, int rate, int width, int channels, const byte *data, float volume);
// Looping sounds.
void S_ResetLoops(int killAll);
void S_AddLoopingSound(int entity, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);
void S_AddRealLoopingSound(int entity, const vec3_t origin, const vec3_t velocity, sfxHandle_t sfx);
void S_EndLoop(int entity);

// ---- Compressed storage forms ----

inline constexpr int ADPCM_CHUNK_SAMPLES = 4096;
inline constexpr int BYTE_CHUNK_SAMPLES = 2048;  // mu-law and wavelet

struct adpcmState_t {
  int16_t sample;  // the predicted sample
  int8_t index;    // into the step table
};

// Mu-law: the 256 decoded values and the encoder.
extern int16_t s_mulawTable[256];
void S_BuildMulawTable();
uint8_t S_MulawEncode(int sample);

// Form 1, IMA ADPCM: 4-bit codes, the first sample of a byte in its high
// nibble. Each packer stores the sound's length samples; false when the
// pool ran dry (the chunks taken so far stay on the sound).
void S_ImaEncodeRun(const int16_t *samples, uint8_t *codes, int count, adpcmState_t *state);
void S_ImaDecodeRun(const uint8_t *codes, int16_t *samples, int count, adpcmState_t *state);
bool S_ImaPackSound(sfx_t *sfx, const int16_t *samples);
void S_ImaUnpackChunk(const sndChunk_t *chunk, int16_t *samples);
void S_MixImaChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                     int bufferOffset);
// Form 2, Daubechies-4 wavelet coefficients coded as mu-law.
void S_D4Step(float *values, int n, int direction);  // direction 1 forward, -1 inverse
bool S_D4PackSound(sfx_t *sfx, const int16_t *samples);
void S_D4UnpackChunk(const sndChunk_t *chunk, int16_t *samples);
void S_MixD4Channel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                    int bufferOffset);
// Form 3, mu-law bytes.
bool S_ULawPackSound(sfx_t *sfx, const int16_t *samples);
void S_MixULawChannel(const soundChannel_t *ch, const sfx_t *sfx, int count, int sampleOffset,
                      int bufferOffset);
