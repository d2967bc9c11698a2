// Pk3 archives: loading the index from the central directory, lookups,
// reading entries and the ring of idle open archives.
#include <climits>
#include <cstring>
#include <initializer_list>

#include "core/core.h"
#include "filesystem/pak_local.h"
#include "platform/platform.h"

// Turns a pk3 on disk into one memory block holding a hashed name index, and keeps the block and
// its open archive for reuse. FS_OpenPak tries the cache buckets first; on a miss the central
// directory is walked twice, once to size the block and once to fill it. FS_PakOpenEntry takes the
// pak off the idle ring and counts a handle, and FS_PakCloseEntry undoes both or frees an orphaned
// record. Cache and ring are separate lists in pakState: the cache holds records, the ring bounds
// idle open archives, so a cached pak may well have its archive closed.
fsPakState_t pakState;

namespace {

constexpr int64_t kZip64Marker = 0xffffffffLL;

// Pak cache bucket of an OS path (characters taken as signed bytes).
int CacheBucketOf(const char *path) {
  // The cast chain makes bytes above 127 negative whatever the platform's char is. "ab" gives 97 *
  // 101 + 98 = 9895, and masking with 511 leaves bucket 167; the mask needs a power-of-two bucket
  // count.
  uint32_t h = 0;
  for (const char *p = path; *p; p++) h = h * 101 + (uint32_t)(int32_t)(signed char)*p;
  return (int)((h ^ (h >> 16)) & (FS_PAK_CACHE_BUCKETS - 1));
}

// A character of a name as a pak stores it.
char FoldNameChar(char c) {
  // Only ASCII letters change, independent of locale. The terminator maps to itself, which
  // FS_PakNamesMatch relies on to stop.
  if (c >= 'A' && c <= 'Z') return (char)(c - 'A' + 'a');
  return (c == '\\' || c == ':') ? '/' : c;
}

// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
int64_t Align4(int64_t n) { return (n + 3) & ~(int64_t)3; }

// Entries that an int-sized handle cannot address are left out of the index.
bool FitsHandle(const zipEntryInfo_t &info, int64_t localOffset, int64_t dirPos) {
  for (int64_t v : {info.compressedSize, info.uncompressedSize, localOffset, dirPos}) {
    if (v == kZip64Marker || v > INT_MAX) return false;
  }
  return true;
}

// In the zip format 0 is stored and 8 is deflated.
bool SupportedMethod(int64_t method) { return method == 0 || method == 8; }

// What the first pass learns of the central directory.
struct DirectoryCount {
  // Both totals are upper bounds for the second pass, since entries that Indexed rejects are
  // counted too.
  int64_t counted = 0;     // supported entries
  int64_t namesTotal = 0;  // bytes of their names, terminators included
};

// Reads the current entry's header and its name (at most 255 characters,
// folded); false when the header cannot be read.
bool ReadEntryName(zipArchive_t *zip, zipEntryInfo_t *info, char name[FS_PAK_MAX_NAME]) {
  if (Zip_GetEntryInfo(zip, info, name, FS_PAK_MAX_NAME, nullptr, 0, nullptr, 0) != ZIP_OK)
    return false;
  // Folding and strlen run to the first zero, so one is forced here for names that fill the
  // buffer.
  name[FS_PAK_MAX_NAME - 1] = 0;
  FS_PakFoldName(name);
  return true;
}

// Whether a supported entry becomes an index entry.
bool Indexed(const zipArchive_t *zip, const zipEntryInfo_t &info, const char *name,
             int64_t dirPos) {
  return !Pak_IsRootConfig(name) && FitsHandle(info, zip->localHeaderOffset, dirPos);
}

DirectoryCount CountEntries(zipArchive_t *zip, const char *fileName) {
  DirectoryCount count;
  zipEntryInfo_t info;
  char name[FS_PAK_MAX_NAME];
  for (int err = Zip_FirstEntry(zip); err == ZIP_OK; err = Zip_NextEntry(zip)) {
    // An unreadable header ends the walk but keeps what was counted so far; the second pass stops
    // the same way.
    if (!ReadEntryName(zip, &info, name)) break;
    if (!SupportedMethod(info.method)) {
      Com_Print("^3%s|%s: unsupported compression method %i\n", fileName, name, (int)info.method);
      continue;
    }
    // Every supported name counts, also those the index leaves out: the
    // names area's size is part of the index cache file's records.
    count.counted++;
    count.namesTotal += (int64_t)strlen(name) + 1;
  }
  return count;
}

// Second pass: the CRC list in central order and the index.
void IndexEntries(fsPak_t *pak, zipArchive_t *zip, int64_t entrySlots) {
  zipEntryInfo_t info;
  char name[FS_PAK_MAX_NAME];
  int64_t namesUsed = 0;
  for (int err = Zip_FirstEntry(zip); err == ZIP_OK; err = Zip_NextEntry(zip)) {
    if (!ReadEntryName(zip, &info, name)) break;
    if (!SupportedMethod(info.method)) continue;
    // Runs before the Indexed test, so root configs and oversized entries still influence the
    // checksums although lookups never find them. Slot 0 belongs to the feed: with 3 entry slots
    // the list has 4 places and crcCount goes from 1 to at most 4.
    if (info.uncompressedSize != 0 && pak->crcCount <= entrySlots)
      pak->crcList[pak->crcCount++] = (int32_t)(uint32_t)info.crc;
    int64_t dirPos = 0;
    Zip_GetEntryPos(zip, &dirPos);
    if (!Indexed(zip, info, name, dirPos)) continue;
    int64_t length = (int64_t)strlen(name) + 1;
    // The limits come from the first pass; this keeps the writes inside the block should the
    // second walk yield more.
    if (pak->fileCount >= entrySlots || namesUsed + length > pak->namesSize) continue;
    char *stored = pak->names + namesUsed;
    memcpy(stored, name, (size_t)length);
    namesUsed += length;
    Pak_AddEntry(pak, stored, dirPos, info.uncompressedSize);
  }
}

// A cached record for osPath whose file is unchanged, or NULL (a stale one is
// discarded and counted as released).
fsPak_t *ReuseCached(const char *osPath, int feed) {
  fsPak_t *pak = nullptr;
  for (fsPak_t *p = pakState.buckets[CacheBucketOf(osPath)]; p; p = p->cacheNext) {
    if (strcmp(p->path, osPath) == 0) {
      pak = p;
      break;
    }
  }
  if (!pak) return nullptr;
  int64_t size, mtime, ctime;
  // Size and both times must all agree. The record is compared with the file on disk, not with its
  // possibly still open archive.
  if (Sys_FileStats(osPath, &size, &mtime, &ctime) && size == pak->fileSize &&
      mtime == pak->fileMTime && ctime == pak->fileCTime) {
    if (pak->feed != feed) Pak_ComputeChecksums(pak, feed);
    // Marks the record as used in this start-up, which spares it from the sweep of untouched ones.
    pak->touched = 1;
    return pak;
  }
  Pak_Discard(pak);
  pakState.released++;
  return nullptr;
}

fsPak_t *LoadFresh(const char *osPath, int feed) {
  zipArchive_t *zip = Zip_OpenArchive(osPath);
  if (!zip) return nullptr;
  zipGlobalInfo_t global;
  if (Zip_GetGlobalInfo(zip, &global) != ZIP_OK) {
    Zip_CloseArchive(zip);
    return nullptr;
  }
  DirectoryCount count = CountEntries(zip, Com_FileNameOfPath(osPath));
  // Tests supported entries, not indexed ones: a pak holding only autoexec.cfg still loads, with a
  // fileCount of 0.
  if (count.counted == 0) {
    Zip_CloseArchive(zip);
    return nullptr;
  }
  fsPak_t *pak = Pak_AllocBlock(osPath, count.counted, Align4(count.namesTotal), count.counted + 1,
                                Pak_HashSizeFor(count.counted));
  if (!pak) {
    Zip_CloseArchive(zip);
    return nullptr;
  }
  // From here the record owns zip. It must be set before FS_PakRingAdd, which ignores a pak
  // without an archive.
  pak->archive = zip;
  IndexEntries(pak, zip, count.counted);
  Pak_ComputeChecksums(pak, feed);
  FS_PakRingAdd(pak);
  // Without file stats a later change could not be noticed, so the pak stays out of the cache; its
  // cacheBucket of -1 then lets FS_ReleasePak free it.
  if (Pak_TakeFileStats(pak)) Pak_CacheLink(pak);
  pakState.freshLoads++;
  return pak;
}

void RingUnlink(fsPak_t *pak) {
  // A lone member points at itself, so a non-null ringNext always means "in the ring".
  if (pak->ringNext == pak) {
    pakState.ringHead = nullptr;
  } else {
    pak->ringPrev->ringNext = pak->ringNext;
    pak->ringNext->ringPrev = pak->ringPrev;
    if (pakState.ringHead == pak) pakState.ringHead = pak->ringNext;
  }
  // Clearing the links is what marks the pak as outside the ring for later membership tests.
  pak->ringNext = pak->ringPrev = nullptr;
  pakState.ringCount--;
}

// Makes an idle pak whose archive is open rejoin the ring.
void ReturnToRingIfIdle(fsPak_t *pak) {
  if (pak->openHandles == 0 && pak->archive && !pak->ringNext) FS_PakRingAdd(pak);
}

// Moves ahead by decompressing into a throwaway buffer, in pieces of at most 65536 bytes: 100000
// is read as 65536 and then 34464 if each read is full. Returns the bytes not skipped, above 0
// when the entry ended or failed early; a count of 0 or less reads nothing.
int64_t SkipForward(zipArchive_t *archive, int64_t count) {
  static byte scratch[65536];
  while (count > 0) {
    int piece = count > (int64_t)sizeof(scratch) ? (int)sizeof(scratch) : (int)count;
    int got = Zip_ReadEntry(archive, scratch, piece);
    if (got <= 0) break;
    count -= got;
  }
  return count;
}

// Reopening restarts the entry at byte 0, so target counts from its start, not from the current
// position.
void RewindTo(zipArchive_t *archive, int64_t entryPos, int64_t target) {
  Zip_SetEntryPos(archive, entryPos);
  if (Zip_OpenEntry(archive) == ZIP_OK) SkipForward(archive, target);
}

}  // namespace

// --- Building records ----------------------------------------------------------

int Pak_HashSizeFor(int64_t count) {
  // Smallest power of two that holds count, within 2..4096: 1 gives 2, 100 gives 128, 5000 gives
  // 4096.
  int size = 2;
  while (size <= FS_PAK_MAX_HASH - 1 && size < count) size <<= 1;
  return size;
}

fsPak_t *Pak_AllocBlock(const char *osPath, int64_t entrySlots, int64_t namesSize, int64_t crcSlots,
                        int hashSize) {
  const char *file = Com_FileNameOfPath(osPath);
  int64_t pathLength = (int64_t)strlen(osPath) + 1;
  int64_t baseLength = (int64_t)strlen(file) + 1;
  if (entrySlots < 0 || namesSize < 0 || crcSlots < 1) return nullptr;
  // Summed in 64 bits so that a total above INT_MAX is caught before the cast to int. Hash table
  // and entries come ahead of the text areas to keep their pointers and 64-bit fields aligned; the
  // Align4 padding then keeps the CRC list on a 4-byte boundary.
  int64_t size = (int64_t)sizeof(fsPak_t) + (int64_t)sizeof(fsPakEntry_t *) * hashSize +
                 (int64_t)sizeof(fsPakEntry_t) * entrySlots + Align4(namesSize) +
                 Align4(pathLength) + Align4(baseLength) + 4 * crcSlots;
  if (size > INT_MAX) return nullptr;
  byte *block = (byte *)Z_TagMalloc((int)size, TAG_PACK);
  // Zeroing gives empty hash chains, no ring or cache links, no handles and a closed archive.
  memset(block, 0, (size_t)size);

  fsPak_t *pak = (fsPak_t *)block;
  byte *p = block + sizeof(fsPak_t);
  pak->hashTable = (fsPakEntry_t **)p;
  p += sizeof(fsPakEntry_t *) * hashSize;
  pak->entries = (fsPakEntry_t *)p;
  p += sizeof(fsPakEntry_t) * entrySlots;
  pak->names = (char *)p;
  pak->namesSize = (int)Align4(namesSize);
  p += Align4(namesSize);
  pak->path = (char *)p;
  memcpy(pak->path, osPath, (size_t)pathLength);
  p += Align4(pathLength);
  pak->baseName = (char *)p;
  memcpy(pak->baseName, file, (size_t)baseLength);
  // baseLength includes the terminator, so "pak0.pk3" has 9 and the cut falls at index 4, leaving
  // "pak0".
  if (Com_HasSuffix(pak->baseName, ".pk3")) pak->baseName[baseLength - 5] = 0;
  p += Align4(baseLength);
  pak->crcList = (int32_t *)p;
  pak->crcCount = 1;
  pak->hashSize = hashSize;
  // Zero is a valid bucket, so the cleared block must not be left claiming it.
  pak->cacheBucket = -1;
  return pak;
}

// Keeps the name pointer without copying, so name must live as long as the pak, normally in its
// names area. The caller makes sure a free entry slot remains.
void Pak_AddEntry(fsPak_t *pak, char *name, int64_t dirPos, int64_t length) {
  fsPakEntry_t *entry = &pak->entries[pak->fileCount++];
  entry->name = name;
  entry->dirPos = dirPos;
  entry->length = length;
  int bucket = Com_HashName(name, pak->hashSize);
  // Pushing at the chain's head makes the lookup meet the latest entry of a name first.
  entry->hashNext = pak->hashTable[bucket];
  pak->hashTable[bucket] = entry;
}

bool Pak_IsRootConfig(const char *name) {
  return strcmp(name, "autoexec.cfg") == 0 || strcmp(name, "ov3config.cfg") == 0;
}

void Pak_ComputeChecksums(fsPak_t *pak, int feed) {
  pak->crcList[0] = feed;
  // Skips slot 0, so this checksum depends on the contents alone, while the pure one below also
  // covers the feed and changes with it.
  pak->checksum = Com_BufferChecksum(pak->crcList + 1, 4 * (pak->crcCount - 1));
  pak->pureChecksum = Com_BufferChecksum(pak->crcList, 4 * pak->crcCount);
  pak->feed = feed;
}

bool Pak_TakeFileStats(fsPak_t *pak) {
  return Sys_FileStats(pak->path, &pak->fileSize, &pak->fileMTime, &pak->fileCTime) != 0;
}

void Pak_CacheLink(fsPak_t *pak) {
  int bucket = CacheBucketOf(pak->path);
  pak->cacheBucket = bucket;
  pak->cachePrev = nullptr;
  pak->cacheNext = pakState.buckets[bucket];
  if (pak->cacheNext) pak->cacheNext->cachePrev = pak;
  pakState.buckets[bucket] = pak;
  pak->touched = 1;
}

void Pak_Discard(fsPak_t *pak) {
  // Unlinking comes first, even when freeing must wait, so no later lookup can return this record.
  // Resetting cacheBucket lets a second Pak_Discard on an orphan pass over this part.
  if (pak->cacheBucket >= 0) {
    if (pak->cachePrev) {
      pak->cachePrev->cacheNext = pak->cacheNext;
    } else if (pakState.buckets[pak->cacheBucket] == pak) {
      pakState.buckets[pak->cacheBucket] = pak->cacheNext;
    } else {
      Com_Raise(ERROR_FATAL, "Invalid pak link");
    }
    if (pak->cacheNext) pak->cacheNext->cachePrev = pak->cachePrev;
    pak->cacheBucket = -1;
    pak->cacheNext = pak->cachePrev = nullptr;
  }
  // A handle still reads from it or the search list holds it: freeing now
  // would leave them dangling.
  if (pak->openHandles > 0 || pak->listed) {
    pak->orphaned = 1;
    return;
  }
  if (pak->archive) {
    // The ring must let go before the block is freed, or its neighbours would point into released
    // memory.
    FS_PakRingRemove(pak);
    Zip_CloseArchive(pak->archive);
    pak->archive = nullptr;
  }
  Z_Free(pak);
}

// --- Loading and looking up ------------------------------------------------------

fsPak_t *FS_OpenPak(const char *osPath, int feed) {
  if (!osPath || !*osPath) return nullptr;
  if (fsPak_t *pak = ReuseCached(osPath, feed)) return pak;
  return LoadFresh(osPath, feed);
}

int FS_PakFileChecksum(const char *osPath, int feed) {
  fsPak_t *pak = FS_OpenPak(osPath, feed);
  if (!pak) return -1;
  int checksum = pak->checksum;
  // Frees the record only if it could not be cached; otherwise it stays for a later FS_OpenPak.
  // The checksum is copied out beforehand for that reason.
  FS_ReleasePak(pak);
  return checksum;
}

int FS_PakFileMatchesReference(const char *osPath, int feed, const int *checksums, int count) {
  if (count <= 0 || !checksums) return 0;
  int checksum = FS_PakFileChecksum(osPath, feed);
  if (checksum == -1) return 0;
  for (int i = 0; i < count; i++) {
    if (checksums[i] == checksum) return 1;
  }
  return 0;
}

const fsPakEntry_t *FS_PakFindEntry(const fsPak_t *pak, const char *name) {
  if (!pak || !name) return nullptr;
  for (const fsPakEntry_t *e = pak->hashTable[Com_HashName(name, pak->hashSize)]; e;
       e = e->hashNext) {
    if (FS_PakNamesMatch(e->name, name)) return e;
  }
  return nullptr;
}

void FS_PakFoldName(char *name) {
  for (char *p = name; *p; p++) *p = FoldNameChar(*p);
}

int FS_PakNamesMatch(const char *stored, const char *wanted) {
  for (;; stored++, wanted++) {
    char a = FoldNameChar(*stored), b = FoldNameChar(*wanted);
    // A shorter name differs at its terminator, so a prefix never counts as a match.
    if (a != b) return 0;
    if (!a) return 1;
  }
}

void FS_ReleasePak(fsPak_t *pak) {
  if (pak && pak->cacheBucket < 0) Pak_Discard(pak);
}

// --- Reading entries -----------------------------------------------------------

zipArchive_t *FS_PakOpenEntry(fsPak_t *pak, const fsPakEntry_t *entry, int privateArchive) {
  if (!pak || !entry) return nullptr;
  // The ring closes the archives of long idle paks while their index stays usable, so reopening
  // here is a normal path.
  if (!pak->archive) {
    pak->archive = Zip_OpenArchive(pak->path);
    if (!pak->archive) {
      Com_Print("^1Error opening %s@%s\n", pak->baseName, entry->name);
      return nullptr;
    }
  }
  zipArchive_t *target = pak->archive;
  if (privateArchive) {
    target = Zip_ReopenArchive(pak->path, pak->archive);
    if (!target) {
      Com_Print("^1Couldn't reopen %s", pak->path);
      // The shared archive may have just been reopened above; without this it would stay open
      // outside the ring's limit.
      ReturnToRingIfIdle(pak);
      return nullptr;
    }
  }
  // A private record is positioned on its own, so the shared record keeps
  // whatever entry it is reading.
  Zip_SetEntryPos(target, entry->dirPos);
  if (Zip_OpenEntry(target) != ZIP_OK) {
    if (privateArchive) Zip_CloseArchive(target);
    ReturnToRingIfIdle(pak);
    return nullptr;
  }
  // Done only after success. Out of the ring, the archive cannot be closed by FS_PakRingAdd while
  // the handle reads from it.
  FS_PakRingRemove(pak);
  pak->openHandles++;
  return target;
}

int FS_PakReadEntry(zipArchive_t *archive, void *buffer, int length) {
  return Zip_ReadEntry(archive, buffer, length);
}

int FS_PakReadEntryFully(zipArchive_t *archive, void *buffer, int length) {
  int done = 0;
  // One read may deliver less than asked, hence the loop. A length of 0 succeeds without reading.
  while (done < length) {
    int got = Zip_ReadEntry(archive, (byte *)buffer + done, length - done);
    if (got <= 0) return 0;
    done += got;
  }
  return 1;
}

int FS_PakTellEntry(zipArchive_t *archive) { return (int)Zip_TellEntry(archive); }

int FS_PakSeekEntry(zipArchive_t *archive, int64_t entryPos, int entryLength, int offset,
                    fsOrigin_t origin) {
  int64_t pos = Zip_TellEntry(archive);
  if (pos < 0) pos = 0;
  if (offset >= 0) {
    switch (origin) {
      case FS_SEEK_CUR:
        SkipForward(archive, offset);
        return offset;
      case FS_SEEK_END:
        // Skips the rest of the entry plus offset; at position 40 of 100 with offset 0 that is 60
        // bytes. Anything beyond the end stops in SkipForward.
        SkipForward(archive, (int64_t)offset + entryLength - pos);
        return offset;
      case FS_SEEK_SET:
        // An absolute seek restarts the entry even when the target lies ahead.
        if (offset != pos) RewindTo(archive, entryPos, offset);
        return offset;
      default:
        Com_Raise(ERROR_FATAL, "Bad origin in FS_Seek");
    }
  }
  // Negative offsets: from position 50, -20 relative to the current one reopens and skips 30; -10
  // from the end of a 100-byte entry skips 90. FS_SEEK_SET keeps target 0, and results before the
  // start are clamped to it.
  int64_t target = 0;
  if (origin == FS_SEEK_CUR)
    target = pos + offset;
  else if (origin == FS_SEEK_END)
    target = (int64_t)entryLength + offset;
  if (target < 0) target = 0;
  if (target != pos) RewindTo(archive, entryPos, target);
  return offset;
}

void FS_PakCloseEntry(fsPak_t *pak, zipArchive_t *archive, int privateArchive) {
  if (!pak || !archive) return;
  Zip_CloseEntry(archive);
  // The shared archive stays open for the next reader; only a private record is closed here.
  if (privateArchive && archive != pak->archive) Zip_CloseArchive(archive);
  if (pak->openHandles > 0) pak->openHandles--;
  // An orphan still listed is kept and goes back to the ring below, since the search list still
  // points to it. After the discard pak is gone, hence the return.
  if (pak->orphaned && pak->openHandles == 0 && !pak->listed) {
    Pak_Discard(pak);
    return;
  }
  ReturnToRingIfIdle(pak);
}

// --- The idle ring -----------------------------------------------------------

void FS_PakRingAdd(fsPak_t *pak) {
  if (!pak || !pak->archive) return;
  // A pak already in the ring is taken out first, so adding it again just moves it to the front.
  if (pak->ringNext) FS_PakRingRemove(pak);
  // Evicts before inserting, so the ring holds at most 384 afterwards. The head is the most
  // recently used, which makes its ringPrev the oldest.
  while (pakState.ringCount >= FS_OPEN_PAK_LIMIT) {
    fsPak_t *lru = pakState.ringHead->ringPrev;
    Zip_CloseArchive(lru->archive);
    lru->archive = nullptr;
    RingUnlink(lru);
  }
  fsPak_t *head = pakState.ringHead;
  if (!head) {
    pak->ringNext = pak->ringPrev = pak;
  } else {
    // Links pak between the oldest member and the old head; moving ringHead to it below makes it
    // the newest.
    pak->ringNext = head;
    pak->ringPrev = head->ringPrev;
    head->ringPrev->ringNext = pak;
    head->ringPrev = pak;
  }
  pakState.ringHead = pak;
  pakState.ringCount++;
}

void FS_PakRingRemove(fsPak_t *pak) {
  if (pak && pak->ringNext) RingUnlink(pak);
}

int FS_PakRingCount() { return pakState.ringCount; }
