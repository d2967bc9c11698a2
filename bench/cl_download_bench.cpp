// A 100 MB archive fetched over loopback HTTP: by the map download, advanced
// only by the client frame at 125 frames a second, against curl alone
// writing the same transfer to a file. Both run on the curl library opened
// at run time; the local HTTP server is the tests' one.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "client/cl_download_local.h"
#include "support/http_server.h"
#include "support/scratch_fs.h"
#include "support/zip_writer.h"

namespace {

// 100u << 20 is 104,857,600 bytes, the size of the one map entry before it is zipped. Both
// benchmarks report throughput from this figure, so the zip's own headers are not counted.
constexpr size_t kArchiveBytes = 100u << 20;
constexpr auto kFrame = std::chrono::microseconds(8000);  // 125 frames a second

// Start() keeps one static instance, so the server and its archive are built once and serve both
// benchmarks.
struct Setup {
  xorm_test::HttpServer server;
  std::string game;  // the scratch game directory
  bool curl = false;
};

Setup &Start() {
  static Setup setup;
  // The initialiser of this static runs on the first call only. The memory reset comes first, then
  // the scratch filesystem, then the cvars. The server must exist before dl_source is registered,
  // because its address goes into that value.
  static bool started = [] {
    Com_ResetMemory(16 << 20, 64 << 20);
    setup.game = xorm_test::StartScratchFilesystem("xorm-dl-bench-", "maps");
    for (const char *name : {"cl_downloadName", "cl_downloadSize", "cl_downloadCount",
                             "cl_downloadTime", "developer", "dl_useveruv3"})
      Cvar_Get(name, "0", 0);
    Cvar_Get("cl_running", "0", CVAR_ROM);
    Cvar_Get("cl_cURLLib", "libcurl.so.4", 0);
    xorm_test::ZipLayout layout;
    layout.entries.push_back({"maps/big.bsp", xorm_test::NoiseBytes(kArchiveBytes, 3), 0});
    xorm_test::HttpResponse response;
    response.pieces = {xorm_test::BuildZip(layout)};
    setup.server.Route("/maps/big", response);
    // With the map name "big" in place of %m the template gives /maps/big, the path routed above.
    // Change one and the other has to follow.
    Cvar_Get("dl_source", setup.server.Url("/maps/%m").c_str(), 0);
    // This only probes that the library loads. The handle stays open, so the later dlopen gets the
    // same library without loading it again.
    void *library = dlopen("libcurl.so.4", RTLD_NOW);
    setup.curl = library != nullptr;
    return true;
  }();
  (void)started;
  return setup;
}

void BM_MapDownloadThroughTheClientFrame(benchmark::State &state) {
  Setup &setup = Start();
  if (!setup.curl) return state.SkipWithError("the curl library cannot be loaded");
  char printed[4096];
  Com_StartCapture(printed, sizeof(printed), [](const char *) {});
  std::string target = Cvar_StringValue("fs_homepath") + std::string("/velmo/big.pk3");
  for (auto _ : state) {
    remove(target.c_str());
    if (!CL_DownloadMap("download", "big", 0)) return state.SkipWithError("no download started");
    // Deadlines advance by a fixed 8 ms from the start, so time spent inside a frame does not add
    // to the period. A late frame finds its deadline passed and the next one runs at once.
    // CL_RunFrame gets the same 8 ms.
    auto next = std::chrono::steady_clock::now();
    while (Com_DL_IsActive()) {
      CL_RunFrame(8, 8);
      next += kFrame;
      std::this_thread::sleep_until(next);
    }
  }
  Com_StopCapture();
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kArchiveBytes));
}
// Wall time is measured because the loop mostly sleeps, which CPU time would miss.
BENCHMARK(BM_MapDownloadThroughTheClientFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void BM_CurlAloneToAFile(benchmark::State &state) {
  Setup &setup = Start();
  if (!setup.curl) return state.SkipWithError("the curl library cannot be loaded");
  void *library = dlopen("libcurl.so.4", RTLD_NOW);
  auto init = (CURL * (*)()) dlsym(library, "curl_easy_init");
  auto setopt = (CURLcode(*)(CURL *, CURLoption, ...))dlsym(library, "curl_easy_setopt");
  auto perform = (CURLcode(*)(CURL *))dlsym(library, "curl_easy_perform");
  auto cleanup = (void (*)(CURL *))dlsym(library, "curl_easy_cleanup");
  std::string target = Cvar_StringValue("fs_homepath") + std::string("/curl-alone.pk3");
  std::string url = setup.server.Url("/maps/big");
  for (auto _ : state) {
    FILE *file = fopen(target.c_str(), "wb");
    CURL *easy = init();
    setopt(easy, CURLOPT_URL, url.c_str());
    // fwrite has the parameters curl expects of a write callback, and the FILE set as write data
    // arrives as its stream.
    setopt(easy, CURLOPT_WRITEFUNCTION, fwrite);
    setopt(easy, CURLOPT_WRITEDATA, file);
    // Zero leaves curl's default. The cast matters: setopt is variadic and curl reads this option
    // as a long.
    if (state.range(0)) setopt(easy, CURLOPT_BUFFERSIZE, long(state.range(0)));
    // SkipWithError does not leave the loop body, so the handle and the file are still released
    // below.
    if (perform(easy) != CURLE_OK) state.SkipWithError("the transfer failed");
    cleanup(easy);
    fclose(file);
  }
  remove(target.c_str());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kArchiveBytes));
}
// With curl's default receive buffer and with the client's.
BENCHMARK(BM_CurlAloneToAFile)
    ->Arg(0)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
