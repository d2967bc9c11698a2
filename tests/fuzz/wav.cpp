// Fuzzes the WAV reader on whole files read through the filesystem: the
// whole-file load, a stream read in pieces that the first byte picks, and
// the registry's decoding and resampling to an output rate it also picks.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/core.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"
#include "support/scratch_fs.h"

namespace {

void Discard(const char *) {}

const std::string &FilePath() {
  static std::string path = [] {
    std::string game = xorm_test::StartScratchFilesystem("fuzz_wav_", "sound");
    S_CodecsStart();
    Cvar_Get("com_soundMegs", "8", 0);
    Cvar_SetString("com_soundMegs", "1");
    return game + "/sound/fuzz.wav";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  const std::string &path = FilePath();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  char printed[256];
  Com_StartCapture(printed, sizeof(printed), Discard);
  soundFileInfo_t info{};
  if (void *whole = S_CodecsReadAll("sound/fuzz.wav", &info)) {
    volatile uint8_t sink = 0;
    for (int i = 0; i < info.size; i++) sink = sink + ((uint8_t *)whole)[i];
    Hunk_FreeTempMemory(whole);
  }
  if (soundStream_t *stream = S_CodecsOpen("sound/fuzz")) {
    static uint8_t buffer[30000];
    int piece = 1 + data[0] * 117;
    for (int guard = 0; guard < 100000 && S_CodecsRead(stream, piece, buffer) > 0; guard++) {
    }
    S_CodecsClose(stream);
  }
  static const int kRates[] = {11025, 22050, 44100, 48000};
  soundDevice.speed = kRates[data[0] & 3];
  s_mixer.started = 1;
  s_registry.count = 0;
  sfx_t *sfx = S_FindName("sound/fuzz.wav");
  sfx->compressed = (data[0] >> 2) & 1;
  if (!s_memory.pool || s_memory.chunkCount != 128 * (soundDevice.speed * 12 / 22050))
    S_InitSoundMemory();
  S_Decode(sfx);
  S_FreeSoundChunks(sfx);
  Com_StopCapture();
  return 0;
}
