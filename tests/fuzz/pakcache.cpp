// Fuzzes the index cache file reader. With the first input byte odd, the
// input follows a genuine record header for a real archive (its path, size
// and times), so the fuzzer reaches the record body.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "filesystem/pak.h"
#include "platform/platform.h"

namespace {

struct Files {
  std::string dir, archive, cache;
};

// A minimal stored archive with one entry "a.txt" holding "hi".
const char kArchive[] =
    "PK\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\xa6\xa3\x9c\xe3\x02\x00\x00\x00\x02\x00"
    "\x00\x00\x05\x00\x00\x00"
    "a.txthi"
    "PK\x01\x02\x14\x00\x14\x00\x00\x00\x00\x00\x00\x00\x00\x00\xa6\xa3\x9c\xe3\x02\x00\x00\x00"
    "\x02\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "a.txt"
    "PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x33\x00\x00\x00\x25\x00\x00\x00\x00\x00";

const Files &TheFiles() {
  static Files files = [] {
    char dir[] = "/tmp/fuzz_pakcache_XXXXXX";
    if (!mkdtemp(dir)) abort();
    Files f{dir, std::string(dir) + "/a.pk3", std::string(dir) + "/pk3cache.dat"};
    FILE *out = fopen(f.archive.c_str(), "wb");
    if (!out) abort();
    fwrite(kArchive, 1, sizeof(kArchive) - 1, out);
    fclose(out);
    return f;
  }();
  return files;
}

void Put(std::string &out, int64_t v, int width) {
  for (int i = 0; i < width; i++) out.push_back((char)((uint64_t)v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Files &files = TheFiles();
  std::string bytes("\x00\x00\x2f\x77", 4);
  if (size > 0 && (data[0] & 1)) {
    int64_t fsize = 0, mtime = 0, ctime = 0;
    Sys_FileStats(files.archive.c_str(), &fsize, &mtime, &ctime);
    std::string path = files.archive;
    path.resize((path.size() + 4) & ~(size_t)3, '\0');
    const uint8_t *counts = data + 1;
    size_t left = size - 1;
    // Four counts from the input (names size, file count, CRC count, extra).
    uint32_t c[4] = {8, 1, 2, 0};
    for (int i = 0; i < 4 && left >= 4; i++, counts += 4, left -= 4) memcpy(&c[i], counts, 4);
    Put(bytes, (int64_t)path.size(), 4);
    for (uint32_t v : c) Put(bytes, v, 4);
    Put(bytes, ctime, 8);
    Put(bytes, mtime, 8);
    Put(bytes, fsize, 8);
    bytes += path;
    bytes.append((const char *)counts, left);
  } else {
    bytes.append((const char *)data, size);
  }
  FILE *out = fopen(files.cache.c_str(), "wb");
  if (!out) return 0;
  fwrite(bytes.data(), 1, bytes.size(), out);
  fclose(out);

  FS_ReadPakIndexCache(files.cache.c_str(), 0);
  if (fsPak_t *pak = FS_OpenPak(files.archive.c_str(), 0)) {
    char buf[64];
    for (int i = 0; i < pak->fileCount && i < 64; i++) {
      FS_PakFindEntry(pak, pak->entries[i].name);
      zipArchive_t *zip = FS_PakOpenEntry(pak, &pak->entries[i], 0);
      if (!zip) continue;
      FS_PakReadEntry(zip, buf, sizeof(buf));
      FS_PakCloseEntry(pak, zip, 0);
    }
  }
  FS_PakCacheReset();
  return 0;
}
