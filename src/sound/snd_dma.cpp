// The sound clock and the frame update, and the mixing back end's start,
// shut-down and resets.
#include <cstdlib>
#include <cstring>

#include "client/client.h"
#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"

namespace {

// Drives the sound clock and mixes ahead of it once per frame, and starts, resets and shuts down
// the mixer. S_MixerFrame advances soundTime from the device position or, while recording, by a
// fixed step, then retires finished channels, picks the frame to mix up to and mixes under the
// device lock. S_InitMixer must succeed first, as it sets the started flag that most entry points
// test and fills the table of operations. Channel start times and last uses are measured on this
// clock, so they are reset when it restarts.
constexpr int kFixedMuteBytes = 64 * 1024;
uint8_t fixedMuteBuffer[kFixedMuteBytes];

// Holds the audio device's lock while it lives, whatever way the locked
// region is left.
class DeviceLock {
 public:
  DeviceLock() { S_DeviceLock(); }
  ~DeviceLock() { S_DeviceUnlock(); }
  DeviceLock(const DeviceLock &) = delete;
  DeviceLock &operator=(const DeviceLock &) = delete;
};

// The samples field counts single samples over all channels, so 16384 samples of 16 bits make
// 32768 bytes.
int RingBytes() { return soundDevice.samples * (soundDevice.sampleBits / 8); }

void ShowChannels() {
  int shown = 0;
  for (const soundChannel_t &ch : s_channels.channels) {
    if (!ch.sfx || (!ch.leftVolume && !ch.rightVolume)) continue;
    Com_Print("%d %d %s\n", ch.leftVolume, ch.rightVolume, ch.sfx->name);
    shown++;
  }
  Com_Print("----(%i)---- painted: %i\n", shown, s_mixer.paintedTime);
}

// Every sound's last use goes back to 0 with the clock.
void ResetLastUse() {
  for (int i = 0; i < s_registry.count; i++) s_registry.sfx[i].lastUse = 0;
}

void AdvanceCaptureClock() {
  int frameRate = Cvar_IntegerValue("cl_aviFrameRate");
  if (frameRate > 1000) frameRate = 1000;
  // Keeps the division below from dividing by zero.
  if (frameRate < 1) frameRate = 1;
  float perFrame = (float)soundDevice.speed / (float)frameRate;
  // Makes the clock move on every recorded frame; S_MixerFrame skips the mix when it stands still.
  if (perFrame < 1.0f) perFrame = 1.0f;
  clientConnectionCapture_t *capture = CL_AviCapture();
  float step = perFrame + capture->soundFrameRemainder;
  s_mixer.soundTime += (int)step;
  // The fraction is carried over so that audio does not drift from the video. At speed 22050 and
  // 24 frames a second a step is 918.75: the clock moves 918, then 919, 919 and 919, which is
  // exactly 3675 after four frames.
  capture->soundFrameRemainder = step - (float)(int)step;
  s_mixer.paintedTime =
      (int)((float)soundDevice.speed * Cvar_FloatValue("s_mixOffset") + (float)s_mixer.soundTime);
  capture->endMark = (int)((float)s_mixer.paintedTime + perFrame + capture->soundFrameRemainder);
}

void AdvanceDeviceClock() {
  int position = S_DevicePosition();
  // A position lower than the last one means the ring has wrapped. This must run at least once per
  // turn of the ring, or a wrap goes uncounted.
  if (position < s_mixer.oldPosition) {
    s_mixer.wraps++;
    // Restarts the clock before it can grow too large for an int. Music, channels and last uses
    // hold times from the old clock, so they are dropped with it.
    if (s_mixer.paintedTime > SOUND_CLOCK_RESET) {
      s_mixer.wraps = 0;
      s_mixer.paintedTime = soundDevice.frames;
      S_CloseMusicStream();
      S_ClearAll();
      ResetLastUse();
    }
  }
  s_mixer.oldPosition = position;
  // The position counts samples and the clock counts frames: after 3 wraps of 16384 frames, stereo
  // position 1000 gives 49152 + 500 = 49652.
  s_mixer.soundTime = s_mixer.wraps * soundDevice.frames + position / soundDevice.channels;
  if (soundDevice.submissionChunk <= 255) {
    s_mixer.paintedTime =
        (int)((float)s_mixer.soundTime + (float)soundDevice.speed * Cvar_FloatValue("s_mixOffset"));
  } else {
    s_mixer.paintedTime = s_mixer.soundTime + soundDevice.submissionChunk;
  }
}

void RetireChannels() {
  for (soundChannel_t &ch : s_channels.channels) {
    if (!ch.sfx) continue;
    // A new sound begins at the painted time, the first frame not yet mixed, so its start is not
    // lost. It cannot be retired on this same pass.
    if (ch.startFrame == SOUND_START_NEXT_MIX) {
      ch.startFrame = s_mixer.paintedTime;
    } else if ((int64_t)ch.startFrame + ch.sfx->length <= s_mixer.soundTime) {
      S_ReleaseChannel(&ch);
    }
  }
}

int MixEnd(int now, int hintMsec) {
  int interval = now - s_mixer.lastMixMsec;
  if (interval < hintMsec) interval = hintMsec;
  const float speed = (float)soundDevice.speed;
  int ahead = (int)(Cvar_FloatValue("s_mixAhead") * speed);
  // One and a half times the last interval, in frames, so a slow frame rate does not run the
  // device dry. At 22050, 100 ms gives 3307 frames, and an s_mixAhead of 0.2 wins with 4410.
  int byInterval = (int)((float)interval * 0.0015f * speed);
  if (byInterval > ahead) ahead = byInterval;
  const int chunk = soundDevice.submissionChunk > 0 ? soundDevice.submissionChunk : 1;
  // Rounds up to a whole chunk: painted 1000 plus 4410 with chunks of 512 ends at 5632. A chunk
  // size of 0 was raised to 1 above to keep the division valid.
  int64_t end = ((int64_t)s_mixer.paintedTime + ahead + chunk - 1) / chunk * chunk;
  // Mixing more than one ring ahead would overwrite audio not yet played.
  if (end - s_mixer.paintedTime > soundDevice.frames)
    end = s_mixer.paintedTime + soundDevice.frames;
  // A capture frame's audio is mixed whole; MixToDevice hands it over block
  // by block.
  if (CL_AviIsRecording() && CL_AviCapture()->endMark > end) end = CL_AviCapture()->endMark;
  return (int)end;
}

}  // namespace

bool S_DeviceUsable() {
  const soundDevice_t &dev = soundDevice;
  if (dev.channels != 1 && dev.channels != 2) return false;
  // 32-bit output is accepted only as float; integer samples have to be 8 or 16 bits.
  if (dev.sampleBits == 32) return dev.isFloat != 0;
  return dev.sampleBits == 8 || dev.sampleBits == 16;
}

namespace {

void RegisterVariables() {
  cvar_t *khz = Cvar_Get("s_khz", "22", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED);
  Cvar_SetValidation(khz, CVAL_INTEGER, "0", "48");
  int value = khz->integer;
  // The validation range 0 to 48 still lets through values such as 30, so the four rates are
  // checked by hand.
  if (value != 11 && value != 22 && value != 44 && value != 48) {
    Com_Print("WARNING: cvar 's_khz' must be one of (11, 22, 44, 48), setting to '%s'\n",
              khz->resetString);
    Cvar_RestoreDefaultForced("s_khz");
  }
  Cvar_SetValidation(Cvar_Get("s_mixAhead", "0.2", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED), CVAL_FLOAT,
                     "0.001", "0.5");
  Cvar_SetValidation(
      Cvar_Get("s_mixOffset", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_CHANGED | CVAR_DEV_ONLY), CVAL_FLOAT,
      "0", "0.5");
  Cvar_Get("s_show", "0", CVAR_CHEAT);
  Cvar_Get("s_testsound", "0", CVAR_CHEAT);
}

// Needs the device record filled in, as the size comes from it. The allocated flag tells
// S_ShutdownMixer whether the buffer may be freed.
void SetUpMuteBuffer() {
  int bytes = RingBytes();
  if (bytes <= kFixedMuteBytes) {
    s_mixer.muteBuffer = fixedMuteBuffer;
    s_mixer.muteBufferAllocated = 0;
  } else {
    s_mixer.muteBuffer = (uint8_t *)calloc((size_t)bytes, 1);
    if (!s_mixer.muteBuffer)
      Com_Raise(ERROR_FATAL, "Error allocating %i bytes for sound mute buffer", bytes);
    s_mixer.muteBufferAllocated = 1;
  }
}

void FillTable(soundBackendOps_t *ops) {
  ops->ShutdownMixer = S_ShutdownMixer;
  ops->StartSound = S_StartSound;
  ops->StartLocalSound = S_StartLocalSound;
  ops->StartBackgroundTrack = S_StartBackgroundTrack;
  ops->HaltMusicTrack = S_HaltMusicTrack;
  ops->RawSamples = S_RawSamples;
  ops->Silence = S_Silence;
  ops->ResetLoops = S_ResetLoops;
  ops->AddLoopingSound = S_AddLoopingSound;
  ops->AddRealLoopingSound = S_AddRealLoopingSound;
  ops->EndLoop = S_EndLoop;
  ops->SetListener = S_SetListener;
  ops->UpdateEntityPosition = S_UpdateEntityPosition;
  ops->MixerFrame = S_MixerFrame;
  ops->Mute = S_Mute;
  ops->StartRegistration = S_StartRegistration;
  ops->LoadSoundHandle = S_LoadSoundHandle;
  ops->ClearAll = S_ClearAll;
  ops->PrintOutputInfo = S_PrintOutputInfo;
  ops->PrintRegistry = S_PrintRegistry;
}

}  // namespace

void S_MixerFrame(int hintMsec) {
  if (!s_mixer.started || s_mixer.muted) return;
  if (Cvar_IntegerValue("s_show") == 2) ShowChannels();
  const int now = Com_EventClock();
  if (CL_AviIsRecording()) {
    AdvanceCaptureClock();
  } else {
    AdvanceDeviceClock();
  }
  // Leaves lastMixMsec alone, so the skipped time counts toward the next interval in MixEnd.
  if (s_mixer.soundTime == s_mixer.lastClock) return;
  s_mixer.lastClock = s_mixer.soundTime;
  RetireChannels();
  const int end = MixEnd(now, hintMsec);
  if (Cvar_FloatValue("s_musicvolume") != 0) S_UpdateMusic();
  {
    DeviceLock lock;
    S_MixToDevice(end);
  }
  s_mixer.lastMixMsec = now;
}

void S_ClearRing(uint8_t *ring) {
  if (!ring) return;
  // 8-bit samples are unsigned with silence at the middle value 0x80; the other formats are silent
  // at zero.
  memset(ring, soundDevice.sampleBits == 8 ? 0x80 : 0, (size_t)RingBytes());
}

// Returns 0 on failure and leaves the table untouched, so the caller can use the operations only
// after a 1.
int S_InitMixer(soundBackendOps_t *ops) {
  if (!ops) return 0;
  RegisterVariables();
  if (!S_DeviceInit()) return 0;
  if (!S_DeviceUsable()) {
    Com_Print("Sound device not usable: %i channels, %i bits\n", soundDevice.channels,
              soundDevice.sampleBits);
    S_DeviceShutdown();
    return 0;
  }
  s_mixer = {};
  // Has to be set before S_ClearAll, which does nothing on a mixer that is not started.
  s_mixer.started = 1;
  s_mixer.muted = 1;
  // No clock value equals -1 at the start, so the first frame is mixed even at soundTime 0.
  s_mixer.lastClock = -1;
  memset(s_registry.buckets, 0, sizeof(s_registry.buckets));
  S_CloseMusicStream();
  S_ClearAll();
  SetUpMuteBuffer();
  FillTable(ops);
  return 1;
}

void S_ShutdownMixer() {
  if (!s_mixer.started) return;
  // The device stops before the sound memory and the mute buffer are released.
  S_DeviceShutdown();
  if (Cvar_IntegerValue("dedicated")) S_FreeSoundMemory();
  s_mixer.started = 0;
  // With a count of 0 every old sound handle is out of range.
  s_registry.count = 0;
  if (s_mixer.muteBufferAllocated) free(s_mixer.muteBuffer);
  s_mixer.muteBuffer = nullptr;
  s_mixer.muteBufferAllocated = 0;
  Cmd_Unregister("s_info");
}

void S_Silence() {
  if (!s_mixer.started) return;
  S_CloseMusicStream();
  S_ClearAll();
}

void S_Mute() {
  S_Silence();
  s_mixer.muted = 1;
}

// Entity positions live in loops and are zeroed too, so they have to be sent again. The listener
// is kept.
void S_ClearAll() {
  if (!s_mixer.started) return;
  memset(s_channels.loops, 0, sizeof(s_channels.loops));
  memset(s_channels.loopChannels, 0, sizeof(s_channels.loopChannels));
  s_channels.loopChannelCount = 0;
  S_ResetChannels();
  Com_DevPrint("Channel memory manager started\n");
  s_raw.end = 0;
  // Taken only for the ring, which the device may be playing from, and held to the end of the
  // function.
  DeviceLock lock;
  S_ClearRing(soundDevice.buffer);
}

// Device fields are printed only while the mixer is started.
void S_PrintOutputInfo() {
  Com_Print("----- Sound Info -----\n");
  if (s_mixer.started) {
    const soundDevice_t &dev = soundDevice;
    Com_Print("%5d channels\n", dev.channels);
    Com_Print("%5d samples\n", dev.samples);
    Com_Print("%5d samplebits (%s)\n", dev.sampleBits, dev.isFloat ? "float" : "int");
    Com_Print("%5d submission_chunk\n", dev.submissionChunk);
    Com_Print("%5d speed\n", dev.speed);
    Com_Print("%p dma buffer\n", (void *)dev.buffer);
    if (dev.driverName && dev.driverName[0]) Com_Print("Using %s subsystem\n", dev.driverName);
    const char *music = S_MusicLoopName();
    if (music) {
      Com_Print("Background file: %s\n", music);
    } else {
      Com_Print("No background file.\n");
    }
  } else {
    Com_Print("sound system not started\n");
  }
  Com_Print("----------------------\n");
}
