// The CPU side of uploading a 1024 x 1024 texture: resampling a 1000 x 1000
// picture, intensity and gamma, and the mip chain with the wide filter; and
// the chain with the simple filter alone. Buffers are taken once, outside
// the loop, as an upload takes them once for all its levels.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "renderer/tr_image.h"

namespace {

constexpr int kSource = 1000, kSide = 1024;

std::vector<byte> Picture(int side) {
  std::vector<byte> p((size_t)side * side * 4);
  for (size_t i = 0; i < p.size(); i++) p[i] = (byte)(i * 2654435761u >> 24);
  return p;
}

void BM_PrepareWideMipChain(benchmark::State &state) {
  std::vector<byte> source = Picture(kSource), work((size_t)kSide * kSide * 4);
  std::vector<byte> scratch(work.size() / 4);
  byte intensity[256], gamma[256];
  R_BuildIntensityTable(1.5f, intensity);
  R_BuildGammaTable(1.2f, 1, gamma);
  for (auto _ : state) {
    R_ResampleTexture(source.data(), kSource, kSource, work.data(), kSide, kSide);
    R_LightScalePixels(work.data(), kSide * kSide, intensity, gamma);
    for (int side = kSide; side > 1; side /= 2) {
      R_MipMapWide(work.data(), side, side, scratch.data());
      memcpy(work.data(), scratch.data(), (size_t)(side / 2) * (side / 2) * 4);
    }
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_PrepareWideMipChain)->Unit(benchmark::kMillisecond);

void BM_SimpleMipChain(benchmark::State &state) {
  std::vector<byte> source = Picture(kSide), work(source.size());
  for (auto _ : state) {
    memcpy(work.data(), source.data(), work.size());
    for (int side = kSide; side > 1; side /= 2) R_MipMapSimple(work.data(), side, side);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_SimpleMipChain)->Unit(benchmark::kMillisecond);

}  // namespace
