// Fuzzes the cinematic decoder on whole RoQ files read through the
// filesystem: the chunk reader, containers, codebooks, frames, sound and the
// reduction. The first input byte picks the play flags, the hardware limit
// and whether the file gets a good file header in front; the rest is the
// file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/cin_local.h"
#include "core/core.h"
#include "filesystem/fs.h"
#include "renderer/renderer.h"
#include "support/scratch_fs.h"

namespace {

void Discard(const char *) {}

const std::string &FilePath() {
  static std::string path =
      xorm_test::StartScratchFilesystem("fuzz_roq_", "video") + "/video/fuzz.roq";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 300000) return 0;
  const std::string &path = FilePath();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  static const char kHeader[] = "\x84\x10\xff\xff\xff\xff\x1e\x00";
  if (data[0] & 0x40) fwrite(kHeader, 1, 8, f);
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);

  RE_CopyConfig()->maxTextureSize = data[0] & 0x80 ? 256 : 2048;
  char printed[256];
  Com_StartCapture(printed, sizeof(printed), Discard);
  static cinematicSlot_t slot;
  slot = cinematicSlot_t{};
  snprintf(slot.fileName, sizeof(slot.fileName), "video/fuzz.roq");
  slot.fileLength = FS_FOpenFileRead(slot.fileName, &slot.fileHandle, 1);
  slot.looping = data[0] & CIN_LOOP;
  slot.holdAtEnd = data[0] & CIN_HOLD;
  slot.silent = data[0] & CIN_SILENT;
  if (slot.fileHandle && CIN_StartDecoding(&slot, 0)) {
    // Bounded: a looping file starts over at most a few times.
    for (int step = 0, restarts = 0; step < 4000 && restarts < 3; step++) {
      if (slot.status == CIN_LOOPED) {
        restarts++;
        slot.status = CIN_PLAYING;
      }
      if (slot.status != CIN_PLAYING) break;
      CIN_ReadChunk(&slot, step);
    }
    if (slot.image) {
      static uint8_t reduced[256 * 256 * 4];
      CIN_ResampleFrame(&slot, reduced);
    }
  }
  if (slot.fileHandle) FS_Close(slot.fileHandle);
  Com_StopCapture();
  return 0;
}
