// A started filesystem whose base game receives the image files that the
// tests write, the renderer's import table filled with the engine's
// services, and what a reader returned and left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_local.h"
#include "filesystem/fs_fixture.h"
#include "renderer/tr_image_readers.h"
#include "support/image_writer.h"
#include "support/print_capture.h"
#include "support/renderer_imports.h"

namespace tr_test {

using xorm_test::PrintCapture;

// What one reader call gave.
struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::string printed;
  std::string dropError;  // "<none>" when the reader raised nothing
};

// What a reader may leave behind: the bytes of the zone blocks of the tags
// the readers allocate with (the renderer's and the JPEG decoder's), hunk
// space and open files.
struct MemoryState {
  int zoneUsed, hunkFree, openFiles;
  bool operator==(const MemoryState &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const MemoryState &m) {
  return os << "{zone " << m.zoneUsed << ", hunk free " << m.hunkFree << ", files " << m.openFiles
            << "}";
}

class ImageTest : public fs_test::FsTest {
 protected:
  void SetUp() override {
    FS_ResetForTests();
    Com_ResetMemory(32 << 20, 64 << 20);
    FsTest::SetUp();
    Start();
    xorm_test::UseEngineImports();
    Com_SetErrorClock(xorm_test::SpacedErrorClock);
  }
  void TearDown() override {
    Com_SetErrorClock(nullptr);
    FsTest::TearDown();
  }

  // Writes the bytes as a file of the base game and returns its name.
  std::string Put(const std::string &name, const std::string &bytes) {
    WriteBase("rodave3/" + name, bytes);
    return name;
  }

  static MemoryState Memory() {
    int used = 0;
    zoneWalk_t walk = {[](zoneBlock_t *block, void *sum) {
                         if (block->tag == TAG_RENDERER || block->tag == TAG_GENERAL)
                           *(int *)sum += block->size;
                       },
                       nullptr, nullptr, &used};
    Z_WalkZone(mainZone, walk);
    return {used, Hunk_FreeSpace(), FS_OpenLoadCount()};
  }

  // Runs the reader on the file; the pixels are copied and freed.
  static Decoded Read(imageReaderFunc_t reader, const std::string &name) {
    Decoded d;
    PrintCapture capture;
    byte *pixels = nullptr;
    d.dropError =
        xorm_test::DropMessage([&] { reader(name.c_str(), &pixels, &d.width, &d.height); });
    d.printed = capture.Stop();
    if (pixels) {
      d.ok = true;
      d.rgba.assign(pixels, pixels + (size_t)d.width * d.height * 4);
      Z_Free(pixels);
    }
    return d;
  }

  // Writes the file and reads it back with the reader.
  Decoded WriteAndRead(imageReaderFunc_t reader, const std::string &name,
                       const std::string &bytes) {
    Put(name, bytes);
    return Read(reader, name);
  }
};

}  // namespace tr_test
