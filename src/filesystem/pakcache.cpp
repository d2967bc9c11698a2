// The pak cache across start-ups and the index cache file "pk3cache.dat",
// which spares the first start-up of a process the central directories of
// unchanged archives.
#include <climits>
#include <cstring>

#include "core/core.h"
#include "filesystem/pak_local.h"
#include "platform/platform.h"

namespace {

constexpr byte kMagic[4] = {0x00, 0x00, 0x2f, 0x77};
constexpr int kHeaderSize = 44;
constexpr int kEntryRecordSize = 24;
constexpr int64_t kMaxNameLength = 3076;
constexpr int64_t kMaxFileCount = 65535;  // the zip end record's 16-bit count
constexpr int kRewriteThreshold = 8;

int64_t LoadLE(const byte *p, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; i--) v = (v << 8) | p[i];
  if (width == 4) return (int32_t)(uint32_t)v;
  return (int64_t)v;
}

void StoreLE(byte *p, int64_t value, int width) {
  uint64_t v = (uint64_t)value;
  for (int i = 0; i < width; i++, v >>= 8) p[i] = (byte)v;
}

struct RecordHeader {
  int64_t nameLength, namesSize, fileCount, crcCount, extraSize;
  int64_t ctime, mtime, size;
};

// A cursor over the cache file that knows how many bytes are left, so no
// count read from the file can ask for more than the file holds.
struct Reader {
  FILE *f;
  int64_t left;

  bool Read(void *buffer, int64_t length) {
    if (length < 0 || length > left) return false;
    if (length > 0 && fread(buffer, 1, (size_t)length, f) != (size_t)length) return false;
    left -= length;
    return true;
  }
  bool Skip(int64_t length) {
    if (length < 0 || length > left) return false;
    if (length > 0 && fseeko(f, (off_t)length, SEEK_CUR) != 0) return false;
    left -= length;
    return true;
  }
};

bool ReadHeader(Reader &r, RecordHeader *h) {
  byte raw[kHeaderSize];
  if (!r.Read(raw, kHeaderSize)) return false;
  h->nameLength = LoadLE(raw, 4);
  h->namesSize = LoadLE(raw + 4, 4);
  h->fileCount = LoadLE(raw + 8, 4);
  h->crcCount = LoadLE(raw + 12, 4);
  h->extraSize = LoadLE(raw + 16, 4);
  h->ctime = LoadLE(raw + 20, 8);
  h->mtime = LoadLE(raw + 28, 8);
  h->size = LoadLE(raw + 36, 8);
  return true;
}

int64_t BodySize(const RecordHeader &h) {
  return h.namesSize + kEntryRecordSize * h.fileCount + 4 * (h.crcCount - 1) + h.extraSize;
}

// The header's counts are sane and what follows the path fits in the file.
// The CRC count is only bounded, deliberately not held to fileCount + 1:
// root configuration entries are left out of the index but keep their CRCs,
// so a valid record of such a pak has more CRCs than that.
bool ValidHeader(const RecordHeader &h, const Reader &r) {
  if (h.nameLength < 1 || h.nameLength > kMaxNameLength || h.nameLength % 4) return false;
  if (h.fileCount < 0 || h.fileCount > kMaxFileCount) return false;
  // The names area also holds the names of entries left out of the index,
  // so it is bounded by the archive's entry limit, not by fileCount.
  if (h.namesSize % 4 || h.namesSize < h.fileCount || h.namesSize > FS_PAK_MAX_NAME * kMaxFileCount)
    return false;
  if (h.crcCount < 1 || h.crcCount > kMaxFileCount + 1) return false;
  if (h.extraSize < 0 || h.extraSize % 4) return false;
  return h.nameLength + BodySize(h) <= r.left;
}

bool ReadEntries(Reader &r, fsPak_t *pak, int64_t fileCount) {
  for (int64_t i = 0; i < fileCount; i++) {
    byte raw[kEntryRecordSize];
    if (!r.Read(raw, kEntryRecordSize)) return false;
    int64_t offset = LoadLE(raw, 8), length = LoadLE(raw + 8, 8), dirPos = LoadLE(raw + 16, 8);
    if (offset < 0 || offset >= pak->namesSize) return false;
    if (length < 0 || length > INT_MAX || dirPos < 0 || dirPos > INT_MAX) return false;
    char *name = pak->names + offset;
    if (strnlen(name, (size_t)(pak->namesSize - offset)) >= (size_t)FS_PAK_MAX_NAME) return false;
    FS_PakFoldName(name);
    if (Pak_IsRootConfig(name)) continue;
    Pak_AddEntry(pak, name, dirPos, length);
  }
  return true;
}

bool ReadCrcs(Reader &r, fsPak_t *pak, int64_t crcCount) {
  for (int64_t i = 1; i < crcCount; i++) {
    byte raw[4];
    if (!r.Read(raw, 4)) return false;
    pak->crcList[i] = (int32_t)LoadLE(raw, 4);
  }
  pak->crcCount = (int)crcCount;
  return true;
}

// Builds a pak from the record body after a valid header and path; NULL on
// any damage.
fsPak_t *ReadRecordBody(Reader &r, const RecordHeader &h, const char *path, int feed) {
  int64_t crcSlots = h.crcCount > h.fileCount + 1 ? h.crcCount : h.fileCount + 1;
  fsPak_t *pak =
      Pak_AllocBlock(path, h.fileCount, h.namesSize, crcSlots, Pak_HashSizeFor(h.fileCount));
  if (!pak) return nullptr;
  bool ok = r.Read(pak->names, h.namesSize) &&
            (h.namesSize == 0 || pak->names[h.namesSize - 1] == 0) &&
            ReadEntries(r, pak, h.fileCount) && ReadCrcs(r, pak, h.crcCount) && r.Skip(h.extraSize);
  if (!ok) {
    Z_Free(pak);
    return nullptr;
  }
  Pak_ComputeChecksums(pak, feed);
  return pak;
}

enum class RecordResult { kNext, kEnd, kDamaged };

// One record.
RecordResult ReadRecord(Reader &r, int feed) {
  if (r.left == 0) return RecordResult::kEnd;
  RecordHeader h;
  if (!ReadHeader(r, &h) || !ValidHeader(h, r)) return RecordResult::kDamaged;
  char path[kMaxNameLength];
  if (!r.Read(path, h.nameLength) || path[h.nameLength - 1] != 0) return RecordResult::kDamaged;

  int64_t size, mtime, ctime;
  if (!Sys_FileStats(path, &size, &mtime, &ctime) || size != h.size || mtime != h.mtime ||
      ctime != h.ctime) {
    pakState.skipped++;
    return r.Skip(BodySize(h)) ? RecordResult::kNext : RecordResult::kDamaged;
  }
  fsPak_t *pak = ReadRecordBody(r, h, path, feed);
  if (!pak) return RecordResult::kDamaged;
  pakState.found++;
  pak->fileSize = size, pak->fileMTime = mtime, pak->fileCTime = ctime;
  Pak_CacheLink(pak);
  return RecordResult::kNext;
}

bool WriteBytes(FILE *f, const void *data, int64_t length) {
  return length <= 0 || fwrite(data, 1, (size_t)length, f) == (size_t)length;
}

bool WriteRecord(FILE *f, const fsPak_t *pak) {
  int64_t nameLength = ((int64_t)strlen(pak->path) + 1 + 3) & ~(int64_t)3;
  // A record the reader would refuse would also cost it every later record.
  if (nameLength > kMaxNameLength) return true;
  byte header[kHeaderSize];
  StoreLE(header, nameLength, 4);
  StoreLE(header + 4, pak->namesSize, 4);
  StoreLE(header + 8, pak->fileCount, 4);
  StoreLE(header + 12, pak->crcCount, 4);
  StoreLE(header + 16, 0, 4);
  StoreLE(header + 20, pak->fileCTime, 8);
  StoreLE(header + 28, pak->fileMTime, 8);
  StoreLE(header + 36, pak->fileSize, 8);
  char path[kMaxNameLength] = {};
  memcpy(path, pak->path, strlen(pak->path));
  if (!WriteBytes(f, header, kHeaderSize) || !WriteBytes(f, path, nameLength) ||
      !WriteBytes(f, pak->names, pak->namesSize))
    return false;
  for (int i = 0; i < pak->fileCount; i++) {
    byte raw[kEntryRecordSize];
    StoreLE(raw, pak->entries[i].name - pak->names, 8);
    StoreLE(raw + 8, pak->entries[i].length, 8);
    StoreLE(raw + 16, pak->entries[i].dirPos, 8);
    if (!WriteBytes(f, raw, kEntryRecordSize)) return false;
  }
  for (int i = 1; i < pak->crcCount; i++) {
    byte raw[4];
    StoreLE(raw, (uint32_t)pak->crcList[i], 4);
    if (!WriteBytes(f, raw, 4)) return false;
  }
  return true;
}

void WriteCacheFile(const char *osPath, fsPak_t *const *paks, int count) {
  pakState.writePending = 1;
  FILE *f = Sys_OpenFile(osPath, "wb");
  if (!f) return;
  FS_WritePakCacheMagic(f);
  bool ok = !ferror(f);
  for (int i = 0; ok && i < count; i++) ok = WriteRecord(f, paks[i]);
  // A write that did not reach the disk stays pending.
  if (fclose(f) != 0 || !ok) return;
  pakState.freshLoads = pakState.released = pakState.skipped = 0;
  pakState.writePending = 0;
}

template <typename Visit>
void ForEachCached(Visit visit) {
  for (fsPak_t *&head : pakState.buckets) {
    for (fsPak_t *pak = head, *next; pak; pak = next) {
      next = pak->cacheNext;
      visit(pak);
    }
  }
}

}  // namespace

void FS_PakCacheBeginStartup() { pakState.freshLoads = pakState.released = 0; }

void FS_ReadPakIndexCache(const char *osPath, int feed) {
  if (pakState.fileRead || !osPath) return;
  pakState.found = pakState.skipped = 0;
  FILE *f = Sys_OpenFile(osPath, "rb");
  if (!f) return;
  Reader r{f, 0};
  byte magic[4];
  if (fseeko(f, 0, SEEK_END) == 0) r.left = ftello(f);
  if (r.left < 0 || fseeko(f, 0, SEEK_SET) != 0 || !r.Read(magic, 4) ||
      memcmp(magic, kMagic, 4) != 0) {
    fclose(f);
    return;
  }
  RecordResult result;
  while ((result = ReadRecord(r, feed)) == RecordResult::kNext) {
  }
  fclose(f);
  // A damaged file is replaced at the end of this start-up, whatever changed.
  if (result == RecordResult::kDamaged) pakState.writePending = 1;
  Com_Print("...found %i cached paks\n", pakState.found);
  pakState.fileRead = 1;
}

void FS_SweepPakCache() {
  ForEachCached([](fsPak_t *pak) {
    if (pak->touched) return;
    Pak_Discard(pak);
    pakState.released++;
  });
}

void FS_WritePakIndexCacheIfDue(const char *osPath, fsPak_t *const *paks, int count) {
  if (!osPath) return;
  if (pakState.fileRead) {
    if (pakState.freshLoads + pakState.released + pakState.skipped >= kRewriteThreshold) {
      Com_DevPrint("synced FS cache on readed=%i, released=%i, skipped=%i\n", pakState.freshLoads,
                   pakState.released, pakState.skipped);
      WriteCacheFile(osPath, paks, count);
    } else if (pakState.writePending) {
      WriteCacheFile(osPath, paks, count);
    }
    return;
  }
  Com_DevPrint("synced FS cache on startup\n");
  WriteCacheFile(osPath, paks, count);
  pakState.fileRead = 1;
}

void FS_WritePakCacheMagic(FILE *stream) {
  if (stream) fwrite(kMagic, 1, sizeof(kMagic), stream);
}

void FS_PakCacheClearMarks() {
  ForEachCached([](fsPak_t *pak) {
    pak->touched = 0;
    pak->referenced = 0;
  });
}

fsPakCacheStats_t FS_PakCacheStats() {
  fsPakCacheStats_t stats = {};
  stats.freshLoads = pakState.freshLoads;
  stats.released = pakState.released;
  stats.skipped = pakState.skipped;
  stats.found = pakState.found;
  stats.fileRead = pakState.fileRead;
  stats.writePending = pakState.writePending;
  ForEachCached([&stats](fsPak_t *) { stats.cachedPaks++; });
  return stats;
}

void FS_PakCacheReset() {
  ForEachCached([](fsPak_t *pak) { Pak_Discard(pak); });
  // Paks outside the cache are their owners' to release; only forget the ring.
  while (pakState.ringHead) FS_PakRingRemove(pakState.ringHead);
  memset(&pakState, 0, sizeof(pakState));
}
