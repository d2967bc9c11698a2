// Private to the zone and hunk code (and to their tests): the block and
// zone records, the hunk's end records and the pools' state.
#pragma once

#include "core/memory.h"

inline constexpr int ZONEID = 0x1d4a11;
inline constexpr int ZONE_MIN_FRAGMENT = 64;  // least remainder split off as a free block
inline constexpr int ZONE_SEGMENT_UNIT = 2 * 1024 * 1024;
inline constexpr int SMALL_ZONE_BYTES = 512 * 1024;
inline constexpr int HUNK_MAGIC = (int)0x89537892;
inline constexpr int HUNK_FREE_MAGIC = (int)0x89537893;

// The header in front of every zone block. `size` counts the whole block,
// header and 4-byte trailer included; a free block keeps its free-list links
// in the first 16 bytes after the header.
struct zoneBlock_t {
  zoneBlock_t *next, *prev;  // address-ordered, circular block list
  int32_t size;
  int32_t tag;
  int32_t guard;  // ZONEID, or -ZONEID for segment markers and the sentinel
  int32_t pad;
};
static_assert(sizeof(zoneBlock_t) == 32, "the block arithmetic counts on a 32-byte header");

// Free-list links, stored in a free block's user memory.
struct zoneFreeLink_t {
  zoneFreeLink_t *next, *prev;
};

enum { ZONE_FREE_SMALL, ZONE_FREE_MEDIUM, ZONE_FREE_LARGE, ZONE_FREE_LISTS };

// One zone, at the start of its own memory area.
struct zoneHeap_t {
  int32_t size;  // bytes under management, segment markers included
  int32_t used;  // bytes in used blocks, markers included
  zoneBlock_t blocklist;
  zoneFreeLink_t freelist[ZONE_FREE_LISTS];  // at most 64, at most 128, larger
};

// Byte counts of one hunk end, measured from that end.
struct hunkMark_t {
  int32_t mark;
  int32_t permanent;
  int32_t temp;
  int32_t tempHighwater;
};

// The 8 bytes in front of every temporary hunk block.
struct hunkBlockHeader_t {
  int32_t magic;
  int32_t size;  // header included
};

extern zoneHeap_t *mainZone;
extern zoneHeap_t *smallZone;

extern byte *hunkData;
extern int hunkTotal;
extern hunkMark_t hunkLow, hunkHigh;
extern hunkMark_t *hunkPermanent, *hunkTemp;

// Makes `zone` a main zone over a fresh cleared area of `bytes` (at least
// the record plus one block); the old main zone's areas are released. Fatal
// "Zone data failed to allocate %i megs" with `megsForMessage` on failure.
void Z_CreateMainZone(int64_t bytes, int megsForMessage);
// Gives back every main-zone area (Z_CreateMainZone, before it makes the new one).
void Z_ReleaseMainZone();
// Makes the static 512 KB area the small zone, cleared.
void Z_CreateSmallZone();

// Calls `visit` for every block of the zone in list order, segment markers
// included, and reports link damage through `damage` without stopping.
struct zoneWalk_t {
  void (*block)(zoneBlock_t *block, void *context);
  void (*segment)(int number, void *context);
  void (*damage)(const char *what, void *context);
  void *context;
};
void Z_WalkZone(zoneHeap_t *zone, const zoneWalk_t &walk);
// The first step of Com_TouchMemory: fatal on damage.
void Z_CheckHeap();

inline bool Z_IsMarker(const zoneBlock_t *block) { return block->guard == -ZONEID; }
