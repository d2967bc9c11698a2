// Fuzzes the zip reader and the pk3 loader on whole archive files.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "filesystem/pak.h"

namespace {

// The temporary directory is made once, on the first call, and each input then overwrites the same
// file in it.
const std::string &ArchivePath() {
  static std::string path = [] {
    char dir[] = "/tmp/fuzz_zip_XXXXXX";
    if (!mkdtemp(dir)) abort();
    return std::string(dir) + "/fuzz.pk3";
  }();
  return path;
}

void ReadAll(zipArchive_t *zip) {
  static char buf[70000];
  int walked = 0;
  // The walk stops after 256 entries, however many the directory claims. An entry that can't be
  // opened is skipped, and the loop still steps to the next one.
  for (int err = Zip_FirstEntry(zip); err == ZIP_OK && walked < 256; err = Zip_NextEntry(zip)) {
    walked++;
    char name[256];
    if (Zip_GetEntryInfo(zip, nullptr, name, sizeof(name), nullptr, 0, nullptr, 0) != ZIP_OK) break;
    if (Zip_OpenEntry(zip) != ZIP_OK) continue;
    Zip_ReadLocalExtra(zip, buf, 64);
    // A one-byte read comes before a large one on the same entry; the break leaves just this loop,
    // so the entry is still closed.
    for (int chunk : {1, 65537})
      if (Zip_ReadEntry(zip, buf, chunk) <= 0) break;
    Zip_CloseEntry(zip);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = ArchivePath();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  if (zipArchive_t *zip = Zip_OpenArchive(path.c_str())) {
    ReadAll(zip);
    Zip_CloseArchive(zip);
  }
  if (fsPak_t *pak = FS_OpenPak(path.c_str(), 0)) {
    static char buf[4096];
    for (int i = 0; i < pak->fileCount && i < 64; i++) {
      // The flag alternates by index, and the close below gets the same value as the open.
      zipArchive_t *zip = FS_PakOpenEntry(pak, &pak->entries[i], i & 1);
      if (!zip) continue;
      FS_PakReadEntry(zip, buf, sizeof(buf));
      FS_PakCloseEntry(pak, zip, i & 1);
    }
  }
  FS_PakCacheReset();
  return 0;
}
