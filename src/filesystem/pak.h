// Pk3 archives: the pak record and its index, reading entries, the pak cache
// that survives filesystem restarts, the ring of idle open archives and the
// index cache file. Private to the filesystem.
//
// State owned elsewhere in the filesystem (the checksum feed, the search
// list, the home path) comes in as parameters.
#pragma once

#include <cstdio>

#include "core/types.h"
#include "filesystem/fs.h"
#include "filesystem/zip.h"

// What reading a pak's files has marked it with.
enum fsRefFlags_t : int { FS_REF_CONTENT = 1, FS_REF_UI = 2, FS_REF_CGAME = 4 };

inline constexpr int FS_OPEN_PAK_LIMIT = 384;  // idle archives kept open
inline constexpr int FS_PAK_CACHE_BUCKETS = 512;
inline constexpr int FS_PAK_MAX_HASH = 4096;
inline constexpr int FS_PAK_MAX_NAME = 256;  // an entry name with its terminator
inline constexpr const char *FS_PAK_CACHE_FILE = "pk3cache.dat";

struct fsPakEntry_t {
  char *name;      // lower case, '/' separators
  int64_t dirPos;  // central-directory position of the entry's header
  int64_t length;  // uncompressed length, 0..INT_MAX
  fsPakEntry_t *hashNext;
};

// One loaded archive. The record, its hash table, entries, names, path, base
// name and CRC list are one zone block (TAG_PACK); free it only through this
// layer.
struct fsPak_t {
  char *path;             // OS path of the archive
  char *baseName;         // file name without directory and ".pk3"
  const char *gameDir;    // the game directory of the search path holding it
  zipArchive_t *archive;  // the shared archive record, NULL while closed
  int checksum;
  int pureChecksum;
  int fileCount;
  int referenced;  // fsRefFlags_t bits
  int excluded;
  int hashSize;  // power of two, 2..4096
  fsPakEntry_t **hashTable;
  fsPakEntry_t *entries;
  int loadIndex;
  int openHandles;  // handles reading from it
  fsPak_t *ringNext, *ringPrev;
  int cacheBucket;  // -1 while not in the pak cache
  int64_t fileSize, fileMTime, fileCTime;
  int touched;
  fsPak_t *cacheNext, *cachePrev;
  int feed;          // the checksum feed pureChecksum was computed with
  int32_t *crcList;  // slot 0 the feed, then the CRC-32 of every non-empty entry
  int crcCount;
  char *names;  // the names area the entries' names point into
  int namesSize;
  // Left the pak cache (stale or swept) while handles still read from it or
  // the search list still held it; the last FS_PakCloseEntry or the search
  // list's teardown frees it.
  int orphaned;
  // A search path of the current search list holds it (set and cleared by
  // the search list's owner).
  int listed;
};

// --- Loading and looking up --------------------------------------------------

// The pak for an archive at osPath: a cached record when the file's size and
// times are unchanged (its pure checksum recomputed when feed differs), else
// a fresh load from the central directory. NULL when the archive cannot be
// opened or holds no usable entry. The record belongs to the pak cache.
fsPak_t *FS_OpenPak(const char *osPath, int feed);
// The checksum of the pak at osPath (loading it as FS_OpenPak does), or -1.
int FS_PakFileChecksum(const char *osPath, int feed);
// 1 when the pak's checksum is among the count checksums given; 0 otherwise
// and when count is 0.
int FS_PakFileMatchesReference(const char *osPath, int feed, const int *checksums, int count);

// The entry stored under name (case and '\\' versus '/' folded), or NULL.
// A later entry of the same name shadows an earlier one.
const fsPakEntry_t *FS_PakFindEntry(const fsPak_t *pak, const char *name);

// Folds a name as stored in a pak: 'A'-'Z' to lower case, '\\' and ':' to '/'.
void FS_PakFoldName(char *name);
// 1 when two names are equal after that folding.
int FS_PakNamesMatch(const char *stored, const char *wanted);

// Frees a pak that is not in the pak cache (its archive closed first); a
// cached pak is left alone. One with open handles or still marked listed is
// freed by the last FS_PakCloseEntry or release instead. Used when a search
// path drops its pak (after clearing listed).
void FS_ReleasePak(fsPak_t *pak);

// --- Reading entries ------------------------------------------------------

// Opens entry of pak for reading. A closed shared archive is reopened first;
// with privateArchive a second archive record is made for the caller (closed
// again by FS_PakCloseEntry). Prints "^1Error opening %s@%s\n" or "^1Couldn't
// reopen %s" when the archive cannot be opened. On success the pak leaves the
// idle ring, its openHandles grows by one and the record the entry is open on
// is returned; NULL on any failure (nothing is left open or counted).
zipArchive_t *FS_PakOpenEntry(fsPak_t *pak, const fsPakEntry_t *entry, int privateArchive);
// Up to length bytes of the entry open on archive: the count, 0 at its end,
// or a negative code (never a byte count).
int FS_PakReadEntry(zipArchive_t *archive, void *buffer, int length);
// Reads exactly length bytes; 1 on success, 0 on a failed or short read.
int FS_PakReadEntryFully(zipArchive_t *archive, void *buffer, int length);
// Uncompressed position within the open entry (negative without one).
int FS_PakTellEntry(zipArchive_t *archive);
// Seeks within the open entry the handle's way: forward by reading, backward
// by reopening the entry at entryPos and reading to the target. Returns the
// offset as passed; a bad origin is the fatal "Bad origin in FS_Seek".
int FS_PakSeekEntry(zipArchive_t *archive, int64_t entryPos, int entryLength, int offset,
                    fsOrigin_t origin);
// Ends the entry open on archive (closing archive itself when it is a private
// record); the pak's openHandles drops and at 0 the pak joins the idle ring,
// or is freed when it was orphaned and no search list holds it (do not use it
// afterwards then).
void FS_PakCloseEntry(fsPak_t *pak, zipArchive_t *archive, int privateArchive);

// --- The idle ring ----------------------------------------------------------

// Adds pak as the most recently used idle archive, closing the least recently
// used archives while 384 or more are in the ring.
void FS_PakRingAdd(fsPak_t *pak);
// Takes pak out of the ring (nothing when it is not in it); its archive stays open.
void FS_PakRingRemove(fsPak_t *pak);
int FS_PakRingCount();

// --- The pak cache and the index cache file ------------------------------------

// Start of a start-up: resets the fresh-load and released counters.
void FS_PakCacheBeginStartup();
// Reads the index cache file at osPath once per process: nothing when it was
// already read or written; otherwise resets the found and skipped counters and
// takes every valid record before the first damage into the pak cache.
void FS_ReadPakIndexCache(const char *osPath, int feed);
// End of a start-up: frees every cached record that was not touched (one
// still read by a handle is orphaned instead).
void FS_SweepPakCache();
// Writes the index cache file at osPath when due, with one record for each
// of the count paks in search-list order. Call only when the search list is
// not empty.
void FS_WritePakIndexCacheIfDue(const char *osPath, fsPak_t *const *paks, int count);
// Writes the 4-byte magic 00 00 2F 77.
void FS_WritePakCacheMagic(FILE *stream);
// Filesystem shutdown: clears touched and referenced of every cached record.
void FS_PakCacheClearMarks();

struct fsPakCacheStats_t {
  int freshLoads;  // "readed"
  int released;
  int skipped;
  int found;
  int fileRead;  // the index cache file was read or written in this process
  int writePending;
  int cachedPaks;  // records in the pak cache
};
fsPakCacheStats_t FS_PakCacheStats();

// Frees every cached record (closing archives) and clears the counters and
// flags; for tests and a full shutdown.
void FS_PakCacheReset();
