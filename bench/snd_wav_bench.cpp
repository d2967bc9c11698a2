// Loading 300 one-second 16-bit WAV files from a deflated pk3: the WAV
// reader (headers, chunk walk and data) against reading the same files'
// bytes through the filesystem alone. Aim: at most 1.2 times the plain read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "sound/snd_local.h"
#include "support/scratch_fs.h"
#include "support/wav_writer.h"
#include "support/zip_writer.h"

namespace {

// Builds one archive of generated tones in a scratch filesystem, then times two ways of reading
// every entry. Both benchmarks call Prepare, whose guard builds the archive once, so either can
// run alone. One iteration covers all the files, so the reported times compare directly.
constexpr int kFiles = 300;

std::string Name(int i) { return "sound/bench" + std::to_string(i) + ".wav"; }

void Prepare() {
  static bool done;
  if (done) return;
  done = true;
  std::string game = xorm_test::StartScratchFilesystem("bench_wav_", "sound");
  xorm_test::ZipLayout layout;
  for (int i = 0; i < kFiles; i++) {
    // 22050 samples of two bytes make 44100 bytes of audio per file.
    std::vector<int16_t> tone(22050);
    for (int k = 0; k < 22050; k++)
      tone[(size_t)k] = (int16_t)(12000 * std::sin(k * (0.05 + i * 0.001)) + (k * 31 % 97));
    xorm_test::WavSpec spec;
    spec.samples = xorm_test::Pcm16(tone);
    // An extra chunk that the reader has to step over.
    spec.before = {{"LIST", "INFOISFTbench", {}, true}};
    // Method 8 is deflate in the ZIP format.
    layout.entries.push_back({Name(i), xorm_test::BuildWav(spec), 8});
  }
  xorm_test::WriteBinaryFile(game + "/sounds.pk3", xorm_test::BuildZip(layout));
  static char printed[256];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  // The archive was written after the filesystem started, so a restart is needed before its files
  // can be found.
  FS_Reinitialize(0);
  Com_StopCapture();
  S_CodecsStart();
}

void BM_WavLoadAll(benchmark::State &state) {
  Prepare();
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFiles; i++) {
      soundFileInfo_t info;
      void *data = S_CodecsReadAll(Name(i).c_str(), &info);
      if (!data) state.SkipWithError("load failed");
      bytes += info.size;
      // The temporary block is released before the next load, so 300 files never pile up in
      // memory.
      Hunk_FreeTempMemory(data);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_WavLoadAll)->Unit(benchmark::kMillisecond);

void BM_FilesystemReadOnly(benchmark::State &state) {
  Prepare();
  // Room for a whole file, 44100 bytes of audio plus headers, so one read fetches it without
  // allocating inside the loop.
  std::vector<char> buffer(100000);
  int64_t bytes = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFiles; i++) {
      fsHandle_t file = 0;
      int length = FS_FOpenFileRead(Name(i).c_str(), &file, 1);
      if (!file) state.SkipWithError("open failed");
      bytes += FS_Read(buffer.data(), length, file);
      FS_Close(file);
    }
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_FilesystemReadOnly)->Unit(benchmark::kMillisecond);

}  // namespace
