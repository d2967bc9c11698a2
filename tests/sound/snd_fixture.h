// A started filesystem for the sound tests, with the codec list started and
// sound files placed either as plain files below the base game or as
// deflated entries of one pk3.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filesystem/fs_fixture.h"
#include "platform/device_records.h"
#include "platform/platform.h"
#include "sound/snd_local.h"
#include "support/print_capture.h"
#include "support/wav_writer.h"

namespace snd_test {

// The listener at the origin looking down the x axis.
inline vec3_t kAxis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
inline const vec3_t kHere = {0, 0, 0};

using xorm_test::PrintCapture;

enum class Placement { Plain, Pak };

inline const char *PlacementName(const ::testing::TestParamInfo<Placement> &info) {
  return info.param == Placement::Plain ? "Plain" : "Pak";
}

class SoundFsTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    Cvar_SetString("developer", "1");
    S_CodecsStart();
  }
  void TearDown() override {
    S_CodecShutdown();
    FsTest::TearDown();
  }

  // Writes the files (names below the game directory) and (re)starts the
  // filesystem over them.
  void Place(const std::map<std::string, std::string> &files, Placement where = Placement::Plain) {
    if (where == Placement::Plain) {
      for (const auto &[name, bytes] : files) WriteBase("rodave3/" + name, bytes);
    } else {
      std::vector<xorm_test::ZipEntrySpec> entries;
      for (const auto &[name, bytes] : files) entries.push_back({name, bytes, 8});
      WritePak("rodave3/sounds.pk3", entries);
    }
    Start();
  }
};

// The whole sample data of a loaded file, or "<none>".
inline std::string LoadAll(const char *name, soundFileInfo_t *info) {
  void *data = S_CodecsReadAll(name, info);
  if (!data) return "<none>";
  std::string bytes((const char *)data, (size_t)info->size);
  Hunk_FreeTempMemory(data);
  return bytes;
}

// A stream's data read in pieces of piece bytes, or "<none>"; the stream
// must answer 0 once its data is read.
inline std::string StreamAll(const char *name, int piece, soundFileInfo_t *info = nullptr) {
  soundStream_t *stream = S_CodecsOpen(name);
  if (!stream) return "<none>";
  if (info) *info = stream->info;
  std::string bytes, buffer((size_t)piece, '\0');
  for (int n; (n = S_CodecsRead(stream, piece, buffer.data())) > 0;) {
    EXPECT_LE(n, piece);
    bytes.append(buffer.data(), (size_t)n);
  }
  EXPECT_EQ(S_CodecsRead(stream, piece, buffer.data()), 0);
  S_CodecsClose(stream);
  return bytes;
}

// A sound fixture with the audio device open on SDL's dummy driver at an
// output rate, the back end marked started and unmuted, and the registry
// empty.
class SoundDeviceTest : public SoundFsTest {
 protected:
  void SetUp() override {
    SoundFsTest::SetUp();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Cvar_Get("s_khz", "22", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_CHANGED);
  }
  void TearDown() override {
    CloseDevice();
    S_ResetRegistryForTests();
    unsetenv("SDL_AUDIODRIVER");
    SoundFsTest::TearDown();
  }

  // Opens the device at khz (11, 22, 44 or 48) and starts the back end's
  // state; what the device printed is dropped.
  void OpenDevice(int khz) {
    CloseDevice();
    Cvar_SetString("s_khz", std::to_string(khz).c_str());
    PrintCapture quiet;
    ASSERT_EQ(S_DeviceInit(), 1);
    s_mixer = {};
    s_mixer.started = 1;
  }
  void CloseDevice() {
    if (!s_mixer.started) return;
    PrintCapture quiet;
    S_DeviceShutdown();
    s_mixer = {};
  }

  // A registered sound's stored samples (length x channels, interleaved).
  static std::vector<int16_t> Stored(const sfx_t &sfx) {
    std::vector<int16_t> out;
    size_t wanted = (size_t)sfx.length * (size_t)sfx.channels;
    for (const sndChunk_t *c = sfx.chunks; c && out.size() < wanted; c = c->next)
      for (int i = 0; i < SND_CHUNK_SIZE && out.size() < wanted; i++) out.push_back(c->samples[i]);
    return out;
  }
  static int ChunkCount(const sfx_t &sfx) {
    int n = 0;
    for (const sndChunk_t *c = sfx.chunks; c; c = c->next) n++;
    return n;
  }
};

}  // namespace snd_test
