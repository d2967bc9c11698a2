// The tagged zone: first-fit over three size-class free lists, guard values
// at both ends of every block, growth in 2 MB segments.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/memory_local.h"
#include "core/print.h"

zoneHeap_t *mainZone;
zoneHeap_t *smallZone;

namespace {

// 32 bytes, as the size check on staticString_t implies: 40 less its 8 bytes of text.
constexpr int kHeader = (int)sizeof(zoneBlock_t);
constexpr int kTrailer = 4;
constexpr int kDefaultMainZoneBytes = 12 * 1024 * 1024;

alignas(16) byte smallZoneArea[SMALL_ZONE_BYTES];

// The shared copies of "" and "0".."9": 40-byte blocks that Z_Free accepts
// and keeps.
struct staticString_t {
  zoneBlock_t header;
  char text[8];  // the string, then the trailer in the last four bytes
};
static_assert(sizeof(staticString_t) == 40);

constexpr staticString_t StaticString(char c) {
  return {{nullptr, nullptr, 40, TAG_STATIC, ZONEID, 0}, {c, 0, 0, 0, 0x11, 0x4a, 0x1d, 0x00}};
}

staticString_t staticStrings[11] = {
    StaticString(0),   StaticString('0'), StaticString('1'), StaticString('2'),
    StaticString('3'), StaticString('4'), StaticString('5'), StaticString('6'),
    StaticString('7'), StaticString('8'), StaticString('9'),
};

byte *UserMemory(zoneBlock_t *block) { return (byte *)block + kHeader; }
zoneBlock_t *BlockOf(void *memory) { return (zoneBlock_t *)((byte *)memory - kHeader); }
// The links of a free block occupy its user memory, so they are valid only while the block is
// free.
zoneFreeLink_t *LinkOf(zoneBlock_t *block) { return (zoneFreeLink_t *)UserMemory(block); }
int32_t *TrailerOf(zoneBlock_t *block) {
  return (int32_t *)((byte *)block + block->size - kTrailer);
}

// Sizes here include header and trailer: a 28-byte request becomes a 64-byte block and is small, a
// 29-byte one becomes 72 and is medium.
int SizeClass(int64_t size) {
  if (size <= 64) return ZONE_FREE_SMALL;
  if (size <= 128) return ZONE_FREE_MEDIUM;
  return ZONE_FREE_LARGE;
}

// Appends at the tail of its class, where the search starts.
void FileFree(zoneHeap_t *zone, zoneBlock_t *block) {
  zoneFreeLink_t *head = &zone->freelist[SizeClass(block->size)];
  zoneFreeLink_t *link = LinkOf(block);
  link->next = head;
  link->prev = head->prev;
  head->prev->next = link;
  head->prev = link;
}

// The lists are circular through their heads, so both neighbours exist even for a lone block. The
// class is not needed, so size may have changed since filing.
void UnlinkFree(zoneBlock_t *block) {
  zoneFreeLink_t *link = LinkOf(block);
  link->prev->next = link->next;
  link->next->prev = link->prev;
}

// Puts `block` into the block list right after `after`.
void InsertAfter(zoneBlock_t *after, zoneBlock_t *block) {
  block->prev = after;
  block->next = after->next;
  after->next->prev = block;
  after->next = block;
}

const char *ZoneName(const zoneHeap_t *zone) { return zone == smallZone ? "small" : "main"; }

[[noreturn]] void AllocationFailed(int64_t bytes, const zoneHeap_t *zone) {
  Com_Raise(ERROR_FATAL, "Z_Malloc: failed on allocation of %lld bytes from the %s zone",
            (long long)bytes, ZoneName(zone));
}

zoneBlock_t *FindFree(zoneHeap_t *zone, int64_t needed) {
  for (int list = SizeClass(needed); list < ZONE_FREE_LISTS; list++) {
    zoneFreeLink_t *head = &zone->freelist[list];
    // Walking back from the head tries the block filed last first. In the starting class a block
    // may still be too small; in a higher class each one is large enough.
    for (zoneFreeLink_t *link = head->prev; link != head; link = link->prev) {
      zoneBlock_t *block = (zoneBlock_t *)((byte *)link - kHeader);
      if (block->size >= needed) return block;
    }
  }
  return nullptr;
}

// Adds a segment big enough for `needed` at the end of the block list and
// returns its free block (already filed).
zoneBlock_t *Grow(zoneHeap_t *zone, int64_t needed) {
  int64_t rounded = (needed + ZONE_SEGMENT_UNIT - 1) / ZONE_SEGMENT_UNIT * ZONE_SEGMENT_UNIT;
  int64_t segmentBytes = rounded + kHeader;
  if ((int64_t)zone->size + segmentBytes > INT_MAX) AllocationFailed(rounded, zone);
  byte *segment = (byte *)calloc(1, (size_t)segmentBytes);
  if (!segment) AllocationFailed(rounded, zone);

  // The marker is not free and holds no memory, so it keeps Coalesce from joining blocks of
  // separately allocated segments. Its address is also the one Z_ReleaseMainZone passes to free.
  zoneBlock_t *marker = (zoneBlock_t *)segment;
  marker->size = 0;
  marker->tag = TAG_GENERAL;
  marker->guard = -ZONEID;
  InsertAfter(zone->blocklist.prev, marker);

  zoneBlock_t *block = (zoneBlock_t *)(segment + kHeader);
  block->size = (int32_t)rounded;
  block->tag = TAG_FREE;
  block->guard = ZONEID;
  InsertAfter(marker, block);

  zone->size += (int32_t)segmentBytes;
  zone->used += kHeader;
  FileFree(zone, block);
  return block;
}

// Leaves `block` with exactly `needed` bytes when the rest is worth a block.
void Split(zoneHeap_t *zone, zoneBlock_t *block, int needed) {
  int rest = block->size - needed;
  if (rest < ZONE_MIN_FRAGMENT) return;
  zoneBlock_t *tail = (zoneBlock_t *)((byte *)block + needed);
  tail->size = rest;
  tail->tag = TAG_FREE;
  tail->guard = ZONEID;
  block->size = needed;
  // The tail follows the block in memory as in the list, and Coalesce depends on that order. No
  // merge is needed: the block was free, so the neighbour after it is not.
  InsertAfter(block, tail);
  FileFree(zone, tail);
}

zoneHeap_t *ZoneOfTag(int tag) {
  if (tag == TAG_SMALL) {
    if (!smallZone) Z_CreateSmallZone();
    return smallZone;
  }
  if (!mainZone) Z_CreateMainZone(kDefaultMainZoneBytes, 12);
  return mainZone;
}

// Z_TagMalloc with a 64-bit size, so that callers measuring strings or
// products of counts never wrap into a small request.
void *TagMalloc(int64_t size, int tag) {
  if (tag == TAG_FREE) Com_Raise(ERROR_FATAL, "Z_TagMalloc: tried to use with TAG_FREE");
  zoneHeap_t *zone = ZoneOfTag(tag);
  // The upper limit leaves room for header, trailer and rounding, so needed still fits an int in
  // the call to Split.
  if (size < 0 || size > INT_MAX - ZONE_SEGMENT_UNIT) AllocationFailed(size, zone);
  // At least 16 bytes, enough for the two free links, then rounded up to a multiple of 8: 20 bytes
  // give (20 + 32 + 4 + 7) & ~7 = 56.
  int64_t needed = ((size < 17 ? 16 : size) + kHeader + kTrailer + 7) & ~(int64_t)7;

  zoneBlock_t *block = FindFree(zone, needed);
  if (!block) block = Grow(zone, needed);
  UnlinkFree(block);
  Split(zone, block, (int)needed);

  zone->used += block->size;
  block->tag = tag;
  block->guard = ZONEID;
  *TrailerOf(block) = ZONEID;
  return UserMemory(block);
}

// Merges a freed block with free neighbours and files the result.
void Coalesce(zoneHeap_t *zone, zoneBlock_t *block) {
  zoneBlock_t *prev = block->prev;
  if (prev->tag == TAG_FREE) {
    // The neighbour leaves its list before it grows, because the merged block may belong to
    // another class: 64 free bytes before a freed 96 become 160, filed as large.
    UnlinkFree(prev);
    prev->size += block->size;
    prev->next = block->next;
    block->next->prev = prev;
    block = prev;
  }
  zoneBlock_t *next = block->next;
  if (next->tag == TAG_FREE) {
    UnlinkFree(next);
    block->size += next->size;
    block->next = next->next;
    next->next->prev = block;
  }
  FileFree(zone, block);
}

}  // namespace

void Z_InitZone(zoneHeap_t *zone, int size) {
  zone->size = size;
  zone->used = 0;
  zoneBlock_t *block = (zoneBlock_t *)((byte *)zone + sizeof(zoneHeap_t));
  zone->blocklist.next = zone->blocklist.prev = block;
  zone->blocklist.size = 0;
  // The list head is tagged as in use, so the first and last blocks do not merge with it or,
  // through it, with each other.
  zone->blocklist.tag = TAG_GENERAL;
  zone->blocklist.guard = -ZONEID;
  for (zoneFreeLink_t &head : zone->freelist) head.next = head.prev = &head;
  block->next = block->prev = &zone->blocklist;
  block->size = size - (int)sizeof(zoneHeap_t);
  block->tag = TAG_FREE;
  block->guard = ZONEID;
  FileFree(zone, block);
}

void Z_CreateSmallZone() {
  memset(smallZoneArea, 0, sizeof(smallZoneArea));
  smallZone = (zoneHeap_t *)smallZoneArea;
  Z_InitZone(smallZone, SMALL_ZONE_BYTES);
}

void Z_CreateMainZone(int64_t bytes, int megsForMessage) {
  const int64_t least = (int64_t)sizeof(zoneHeap_t) + ZONE_MIN_FRAGMENT;
  // The new area is obtained before the old zone is released, so a failed allocation leaves the
  // old one in place.
  void *area = bytes >= least && bytes <= INT_MAX ? calloc(1, (size_t)bytes) : nullptr;
  if (!area) Com_Raise(ERROR_FATAL, "Zone data failed to allocate %i megs", megsForMessage);
  Z_ReleaseMainZone();
  mainZone = (zoneHeap_t *)area;
  Z_InitZone(mainZone, (int)bytes);
}

void Z_ReleaseMainZone() {
  if (!mainZone) return;
  // Segments are found through the block list, which lives inside them.
  std::vector<void *> segments;
  zoneBlock_t *end = &mainZone->blocklist;
  // The addresses are gathered first, because freeing during the walk would destroy the links
  // still to be followed. The zone's first area has no marker and is freed as mainZone.
  for (zoneBlock_t *block = end->next; block != end; block = block->next) {
    if (Z_IsMarker(block)) segments.push_back(block);
  }
  for (void *segment : segments) free(segment);
  free(mainZone);
  mainZone = nullptr;
}

void *Z_TagMalloc(int size, int tag) { return TagMalloc(size, tag); }

void *Z_Malloc(int size) {
  void *memory = TagMalloc(size, TAG_GENERAL);
  memset(memory, 0, (size_t)size);
  return memory;
}

void *Z_SmallMalloc(int size) { return TagMalloc(size, TAG_SMALL); }

void Z_Free(void *ptr) {
  if (!ptr) Com_Raise(ERROR_DROP, "Z_Free: NULL pointer");
  zoneBlock_t *block = BlockOf(ptr);
  // The order of the checks matters: the other header fields mean something only behind a good
  // guard, and a free block is recognised before its trailer, which the fill below has
  // overwritten.
  if (block->guard != ZONEID) Com_Raise(ERROR_FATAL, "Z_Free: freed a pointer without ZONEID");
  if (block->tag == TAG_STATIC) return;
  if (block->tag == TAG_FREE) Com_Raise(ERROR_FATAL, "Z_Free: freed a freed pointer");
  if (*TrailerOf(block) != ZONEID) Com_Raise(ERROR_FATAL, "Z_Free: memory block wrote past end");

  zoneHeap_t *zone = block->tag == TAG_SMALL ? smallZone : mainZone;
  zone->used -= block->size;
  // Fills user memory and trailer, so stale reads show 0xaa. It must precede Coalesce, which
  // stores the free links there.
  memset(ptr, 0xaa, (size_t)(block->size - kHeader));
  block->tag = TAG_FREE;
  block->guard = ZONEID;
  Coalesce(zone, block);
}

int Z_FreeTags(int tag) {
  if (tag == TAG_STATIC) Com_Raise(ERROR_FATAL, "Z_FreeTags( TAG_STATIC )");
  zoneHeap_t *zone = tag == TAG_SMALL ? smallZone : mainZone;
  if (!zone) return 0;
  int count = 0;
  zoneBlock_t *end = &zone->blocklist;
  for (zoneBlock_t *block = end->next; block != end; block = block->next) {
    // Markers carry TAG_GENERAL too; their negated guard keeps them from being freed.
    if (block->tag != tag || block->guard != ZONEID) continue;
    zoneBlock_t *prev = block->prev;
    // Noted before Z_Free, which changes the neighbours. The walk then resumes from the merged
    // block, whose next link is up to date.
    bool mergesBack = prev->tag == TAG_FREE;
    Z_Free(UserMemory(block));
    count++;
    // A block merged into its predecessor no longer exists.
    if (mergesBack) block = prev;
  }
  return count;
}

char *Z_CopyString(const char *text) {
  if (!text[0]) return staticStrings[0].text;
  // "7" returns staticStrings[8]. These strings are shared, so a caller must not write to the
  // result, but may pass it to Z_Free like another copy.
  if (!text[1] && text[0] >= '0' && text[0] <= '9') return staticStrings[1 + text[0] - '0'].text;
  int64_t length = (int64_t)strlen(text);
  char *copy = (char *)TagMalloc(length + 1, TAG_SMALL);
  memcpy(copy, text, (size_t)length + 1);
  return copy;
}

// damage is called without a test and so must be set; segment and block may be null. The walk goes
// on after a report unless damage itself does not return.
void Z_WalkZone(zoneHeap_t *zone, const zoneWalk_t &walk) {
  zoneBlock_t *end = &zone->blocklist;
  int segments = 1;
  if (walk.segment) walk.segment(segments, walk.context);
  for (zoneBlock_t *block = end->next; block != end; block = block->next) {
    if (Z_IsMarker(block)) {
      if (walk.segment) walk.segment(++segments, walk.context);
    } else if (walk.block) {
      walk.block(block, walk.context);
    }
    zoneBlock_t *next = block->next;
    if (next == end) break;
    // A marker is only its header; a segment's last block is followed by
    // another segment's marker at an unrelated address.
    int extent = Z_IsMarker(block) ? kHeader : block->size;
    if ((byte *)block + extent != (byte *)next && !Z_IsMarker(next)) {
      walk.damage("block size does not touch the next block", walk.context);
    }
    if (next->prev != block) walk.damage("next block doesn't have proper back link", walk.context);
    if (block->tag == TAG_FREE && next->tag == TAG_FREE) {
      walk.damage("two consecutive free blocks", walk.context);
    }
  }
}

// Covers the main zone only and stops at the first fault found, since the callback raises a fatal
// error.
void Z_CheckHeap() {
  if (!mainZone) return;
  zoneWalk_t walk = {};
  walk.damage = [](const char *what, void *) { Com_Raise(ERROR_FATAL, "Z_CheckHeap: %s", what); };
  Z_WalkZone(mainZone, walk);
}
