// Decoding 512 x 512 cinematic frames of mixed codes and motion, through the
// chunk reader from a file, as a playing slot does. Aim: at least 1,000
// frames a second on one core; nothing is allocated per frame (the decoder
// works in its shared area and the file's read buffer).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "client/cin_local.h"
#include "support/roq_writer.h"
#include "support/scratch_fs.h"

namespace {

using xorm_test::Roq2x2;
using xorm_test::Roq4x4;
using xorm_test::RoqWriter;
using xorm_test::VqStream;

constexpr int kFrames = 60;
constexpr int kCells = 512 * 512 / 64;

// One frame: the cells cycle through unchanged, motion (a spread of
// vectors), the 8 x 8 form, and split cells with every 4 x 4 code.
VqStream MixedFrame(int frame) {
  VqStream s;
  for (int cell = 0; cell < kCells; cell++) {
    int pick = (cell * 7 + frame) % 8;
    if (pick == 0) {
      s.Code(0);
    } else if (pick <= 3) {
      s.Code(1).Byte(0x66 + (cell % 5) * 0x11);
    } else if (pick <= 5) {
      s.Code(2).Byte(cell & 0xff);
    } else {
      s.Code(3).Code(1).Byte(0x79).Code(2).Byte(frame).Code(3).Byte(1).Byte(2).Byte(3).Byte(4).Code(
          0);
    }
  }
  return s;
}

std::string MixedCinematic() {
  RoqWriter w;
  w.Info(512, 512);
  std::vector<Roq2x2> e2;
  std::vector<Roq4x4> e4;
  for (int i = 0; i < 256; i++) {
    e2.push_back({{(uint8_t)i, (uint8_t)(i * 3), (uint8_t)(i * 5), (uint8_t)(i * 7)},
                  (uint8_t)(i * 11),
                  (uint8_t)(255 - i)});
    e4.push_back({{(uint8_t)i, (uint8_t)(i + 1), (uint8_t)(i + 2), (uint8_t)(i + 3)}});
  }
  w.Codebook(e2, e4);
  for (int f = 0; f < kFrames; f++) {
    w.Video(MixedFrame(f), (f % 5) - 2, 2 - (f % 5));
    w.Stereo(std::vector<uint8_t>(1470, 3), 0);  // a 30th of a second of sound
  }
  return w.Bytes();
}

void BM_DecodeMixedFrames512(benchmark::State &state) {
  static const std::string game = xorm_test::StartScratchFilesystem("bench_roq_", "video");
  const std::string bytes = MixedCinematic();
  FILE *f = fopen((game + "/video/bench.roq").c_str(), "wb");
  if (!f) {
    state.SkipWithError("cannot write the cinematic");
    return;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);

  static cinematicSlot_t slot;
  slot = cinematicSlot_t{};
  snprintf(slot.fileName, sizeof(slot.fileName), "video/bench.roq");
  slot.fileLength = FS_FOpenFileRead(slot.fileName, &slot.fileHandle, 1);
  slot.looping = 1;
  if (!CIN_StartDecoding(&slot, 0)) {
    state.SkipWithError("cannot start decoding");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    // Reads chunks up to the next frame; the file starts over at its end.
    for (int count = slot.frameCount; slot.frameCount == count;) {
      if (slot.status == CIN_LOOPED) slot.status = CIN_PLAYING;
      if (slot.status != CIN_PLAYING) {
        state.SkipWithError("playback stopped");
        return;
      }
      CIN_ReadChunk(&slot, 0);
    }
    frames++;
    benchmark::DoNotOptimize(slot.image);
  }
  state.counters["frames/s"] = benchmark::Counter((double)frames, benchmark::Counter::kIsRate);
  FS_Close(slot.fileHandle);
}

}  // namespace

BENCHMARK(BM_DecodeMixedFrames512);
