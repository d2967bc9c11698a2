// What the pak loader and the index cache file share: the state of the pak
// layer and the helpers that build and free pak records.
#pragma once

#include "filesystem/pak.h"

struct fsPakState_t {
  fsPak_t *buckets[FS_PAK_CACHE_BUCKETS];
  fsPak_t *ringHead;  // most recently used idle archive
  int ringCount;
  int freshLoads;
  int released;
  int skipped;
  int found;
  int fileRead;  // the index cache file was read or written in this process
  int writePending;
};
extern fsPakState_t pakState;

// The smallest power of two not below count, at least 2, at most 4096.
int Pak_HashSizeFor(int64_t count);
// A cleared TAG_PACK block laid out for a pak of osPath: entrySlots entries,
// a names area of namesSize bytes, crcSlots CRC slots; path, base name and
// hash table set, counts zero. NULL when the sizes do not fit.
fsPak_t *Pak_AllocBlock(const char *osPath, int64_t entrySlots, int64_t namesSize, int64_t crcSlots,
                        int hashSize);
// Makes name (already in the names area, folded) the next entry and pushes it
// onto its hash chain.
void Pak_AddEntry(fsPak_t *pak, char *name, int64_t dirPos, int64_t length);
// Whether a folded name is a configuration file at the archive's root that
// must never run from a pak.
bool Pak_IsRootConfig(const char *name);
// Stores feed in slot 0 and computes both checksums.
void Pak_ComputeChecksums(fsPak_t *pak, int feed);
// Takes the archive file's size and times into the record; false on failure.
bool Pak_TakeFileStats(fsPak_t *pak);
// Links the record at the front of its pak cache bucket and marks it touched.
void Pak_CacheLink(fsPak_t *pak);
// Unlinks from the pak cache ("Invalid pak link" on broken links), closes the
// archive (leaving the ring) and frees the block; with handles still open it
// only unlinks and orphans the pak.
void Pak_Discard(fsPak_t *pak);
