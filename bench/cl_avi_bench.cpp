// Writing 1920 x 1080 raw frames: through the capture (chunk headers, pad,
// index entries) against plain writes of the same bytes to a file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/cl_avi_local.h"
#include "filesystem/fs.h"

namespace {

// Start sets up memory, variables and a scratch game directory once for both benchmarks. Each then
// writes the same frame buffer 60 times and removes its file, so the gap between their times is
// what the capture adds to plain writes.
constexpr int kWidth = 1920, kHeight = 1080;
// 1920 * 3 = 5760 bytes a row, 6,220,800 a frame.
constexpr int kFrame = kWidth * 3 * kHeight;  // rows already multiples of 4

void Start() {
  static bool started = [] {
    Com_ResetMemory(32 << 20, 16 << 20);
    Cvar_Startup();
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    static char dir[] = "/tmp/xorm-avi-bench-XXXXXX";
    std::string root = mkdtemp(dir);
    std::string base = root + "/base";
    std::string make = "mkdir -p " + base + "/tgame && echo > " + base + "/tgame/default.cfg";
    if (system(make.c_str()) != 0) abort();
    // Static because the exit handler captures nothing and runs long after this function has
    // returned.
    static std::string remove = "rm -rf " + root;
    atexit([] { (void)!system(remove.c_str()); });
    Cvar_Get("fs_basepath", base.c_str(), 0);
    Cvar_Get("fs_homepath", (root + "/home").c_str(), 0);
    Cvar_Get("fs_game", "tgame", 0);
    FS_Reinitialize(0);
    Cvar_Get("cl_aviFrameRate", "25", 0);
    Cvar_Get("cl_aviMotionJpeg", "0", 0);
    Cvar_Get("s_initsound", "0", 0);
    cls.glconfig.vidWidth = kWidth;
    cls.glconfig.vidHeight = kHeight;
    return true;
  }();
  (void)started;
}

void BM_CaptureRawFrames1080p(benchmark::State &state) {
  Start();
  std::vector<byte> frame(kFrame, 0x40);
  CL_AviOpen("bench.avi", 0);
  for (auto _ : state) CL_AviWriteVideoFrame(frame.data(), kFrame);
  CL_AviClose();
  FS_HomeRemove("bench.avi");
  state.SetBytesProcessed(state.iterations() * (int64_t)kFrame);
}
// The fixed count bounds the file: 60 frames hold about 373 MB of pixels.
BENCHMARK(BM_CaptureRawFrames1080p)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_PlainWrites1080p(benchmark::State &state) {
  Start();
  std::vector<byte> frame(kFrame, 0x40);
  fsHandle_t file = FS_FOpenFileWrite("plain.raw");
  for (auto _ : state) FS_Write(frame.data(), kFrame, file);
  FS_Close(file);
  FS_HomeRemove("plain.raw");
  state.SetBytesProcessed(state.iterations() * (int64_t)kFrame);
}
BENCHMARK(BM_PlainWrites1080p)->Iterations(60)->Unit(benchmark::kMillisecond);

}  // namespace
