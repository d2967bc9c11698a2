// A started filesystem with RoQ files written below the base game, a slot
// decoding one of them, and a recording of what reaches the sound system.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/cin_local.h"
#include "filesystem/fs_fixture.h"
#include "renderer/renderer.h"
#include "sound/sound.h"
#include "support/recording_sound.h"
#include "support/roq_writer.h"

namespace cin_test {

using xorm_test::PrintCapture;
using xorm_test::Roq2x2;
using xorm_test::Roq4x4;
using xorm_test::RoqWriter;
using xorm_test::VqStream;

// One call of the raw-sample entry, its samples copied.
struct RawCall {
  int frames, rate, width, channels;
  std::vector<int16_t> samples;
  float volume;
};

struct SoundLog {
  std::vector<RawCall> raw;
  std::vector<int> updates;
  int restarts = 0;
};

class CinTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    Start();
    config_ = *RE_CopyConfig();
    log_ = SoundLog{};
    sound_.adjust = [](soundBackendOps_t *ops) {
      ops->RawSamples = Raw;
      ops->MixerFrame = Update;
    };
    S_Startup();
    S_SetRawRestartObserver(Restart);
    Cvar_SetString("s_volume", "0.5");
  }
  void TearDown() override {
    if (slot.fileHandle) FS_Close(slot.fileHandle);
    S_SetRawRestartObserver(nullptr);
    S_Close();
    *RE_CopyConfig() = config_;
    FsTest::TearDown();
  }

  // Writes the file as video/{name} and starts decoding it into slot with
  // the play flags; the result of the start (0: wrong signature).
  int Open(const std::string &bytes, int flags = 0, const std::string &name = "test.roq") {
    WriteBase("rodave3/video/" + name, bytes);
    if (slot.fileHandle) FS_Close(slot.fileHandle);
    slot = cinematicSlot_t{};
    snprintf(slot.fileName, sizeof(slot.fileName), "video/%s", name.c_str());
    slot.fileLength = FS_FOpenFileRead(slot.fileName, &slot.fileHandle, 1);
    slot.looping = (flags & CIN_LOOP) != 0;
    slot.holdAtEnd = (flags & CIN_HOLD) != 0;
    slot.silent = (flags & CIN_SILENT) != 0;
    return CIN_StartDecoding(&slot, now);
  }

  // Reads chunks until frame frames are decoded or playback stops.
  void DecodeUntil(int frame) {
    for (int guard = 0; slot.frameCount != frame && slot.status == CIN_PLAYING; guard++) {
      ASSERT_LT(guard, 100000);
      CIN_ReadChunk(&slot, now);
    }
  }

  // The RGBA pixel at (x, y) of the slot's current image.
  uint32_t PixelAt(int x, int y) const {
    const uint8_t *p = slot.image + ((int64_t)y * slot.frameWidth + x) * 4;
    return (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
  }

  // The colour of a luminance with neutral chroma, packed as PixelAt.
  static uint32_t Grey(int y) {
    uint8_t rgba[4];
    CIN_YuvToRgba(y, 128, 128, rgba);
    return (uint32_t)rgba[0] | rgba[1] << 8 | rgba[2] << 16 | (uint32_t)rgba[3] << 24;
  }

  cinematicSlot_t slot{};
  int now = 1000;
  SoundLog log_;

 private:
  static inline SoundLog *current_;
  static void Raw(int frames, int rate, int width, int channels, const uint8_t *data,
                  float volume) {
    const int16_t *s = (const int16_t *)data;
    current_->raw.push_back(
        {frames, rate, width, channels, std::vector<int16_t>(s, s + frames * channels), volume});
  }
  static void Update(int msec) { current_->updates.push_back(msec); }
  static void Restart() { current_->restarts++; }

  xorm_test::RecordingSound sound_;
  gfxConfig_t config_{};

 public:
  CinTest() { current_ = &log_; }
};

// A 2 x 2 entry of one neutral grey.
inline Roq2x2 Flat(uint8_t y) { return {{y, y, y, y}, 128, 128}; }

}  // namespace cin_test

namespace cin_test {

// Frames painted from uniform codebook entries: 2 x 2 entry k and 4 x 4
// entry k are both the grey of label 'A' + k, so pictures read as letters.
class CinPictureTest : public CinTest {
 protected:
  static int LabelY(char label) { return 20 + 10 * (label - 'A'); }

  // 16 uniform entries of each size, labels 'A' to 'P'.
  static RoqWriter &LabelledCodebook(RoqWriter &w) {
    std::vector<Roq2x2> e2;
    std::vector<Roq4x4> e4;
    for (int k = 0; k < 16; k++) {
      e2.push_back(Flat((uint8_t)LabelY((char)('A' + k))));
      e4.push_back({{(uint8_t)k, (uint8_t)k, (uint8_t)k, (uint8_t)k}});
    }
    return w.Codebook(e2, e4);
  }
  static int Entry(char label) { return label - 'A'; }

  // The current image of the rectangle as labels; '.' for an untouched
  // (cleared) pixel, '?' for any other colour.
  std::vector<std::string> Picture(int x0, int y0, int w, int h) const {
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + h; y++) {
      std::string row;
      for (int x = x0; x < x0 + w; x++) row += Label(PixelAt(x, y));
      rows.push_back(row);
    }
    return rows;
  }
  std::vector<std::string> Picture() const {
    return Picture(0, 0, slot.frameWidth, slot.frameHeight);
  }

 private:
  static char Label(uint32_t pixel) {
    if (!pixel) return '.';
    for (char c = 'A'; c <= 'P'; c++)
      if (Grey(LabelY(c)) == pixel) return c;
    return '?';
  }
};

}  // namespace cin_test
