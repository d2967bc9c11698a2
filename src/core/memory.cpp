// Start-up of the memory pools, the `meminfo` report, touching memory and
// the test reset.
#include <cstdlib>
#include <cstring>

#include "core/cmd.h"
#include "core/cvar.h"
#include "core/memory_local.h"
#include "core/print.h"
#include "core/strings.h"
#include "platform/platform.h"

namespace {

// Allocates the hunk, has the zones created at start-up, reports on both pools and reads through
// their used memory on request. CreateHunk replaces only the area behind hunkData and hunkTotal;
// its callers see to it that hunkLow and hunkHigh are empty. The report collects zone figures by
// passing callbacks and one ZoneReport to Z_WalkZone, and takes the hunk figures straight from the
// two end records. Com_TouchMemory follows the main zone's links itself, so it runs Z_CheckHeap
// first.
constexpr int64_t kMegabyte = 1024 * 1024;

volatile unsigned touchSink;
void *hunkArea;  // the allocation behind hunkData (64 bytes of slack for the alignment)

// A cleared hunk of `bytes` aligned to 64 bytes; false when it cannot be had.
bool CreateHunk(int64_t bytes) {
  // hunkTotal is an int, so 2047 megabytes is the largest whole size that passes; 2048 gives
  // 2147483648, one more than INT32_MAX.
  if (bytes <= 0 || bytes > INT32_MAX) return false;
  void *area = calloc(1, (size_t)bytes + 63);
  if (!area) return false;
  // The old area goes only once the new one is there, so a failed request leaves the old hunk in
  // place.
  free(hunkArea);
  hunkArea = area;
  // Rounds up to a multiple of 64: an address ending in 0x10 becomes 0x4F after the addition and
  // 0x40 after the mask. The result may differ from what calloc returned, so free must be given
  // hunkArea.
  hunkData = (byte *)(((uintptr_t)area + 63) & ~(uintptr_t)63);
  hunkTotal = (int)bytes;
  return true;
}

const char *TagName(int tag, char *buffer, int size) {
  // Indexed by zoneTag_t, so the order must follow the enum, and a tag added before TAG_STATIC
  // needs its name here.
  static const char *const names[] = {"FREE",        "GENERAL",    "PACK",   "SEARCH-PATH",
                                      "SEARCH-PACK", "SEARCH-DIR", "BOTLIB", "RENDERER",
                                      "CLIENTS",     "SMALL",      "STATIC"};
  if (tag >= 0 && tag <= TAG_STATIC) return names[tag];
  Com_sprintf(buffer, size, "%i", tag);
  return buffer;
}

struct ZoneReport {
  const char *name;
  bool listBlocks;
  int usedBlocks, segments;
  int botlib, renderer;
  int freeBlocks, freeBytes, largest, smallest;
};

void CountBlock(zoneBlock_t *block, void *context) {
  ZoneReport &r = *(ZoneReport *)context;
  if (r.listBlocks) {
    char number[16];
    Com_Print("block:%p  size:%8i  tag: %s\n", (void *)block, block->size,
              TagName(block->tag, number, sizeof(number)));
  }
  if (block->tag != TAG_FREE) {
    r.usedBlocks++;
    if (block->tag == TAG_BOTLIB) r.botlib += block->size;
    if (block->tag == TAG_RENDERER) r.renderer += block->size;
    return;
  }
  // freeBlocks is still 0 at the first free block, which makes that block both largest and
  // smallest; the count must go up after these two tests.
  if (!r.freeBlocks || block->size > r.largest) r.largest = block->size;
  if (!r.freeBlocks || block->size < r.smallest) r.smallest = block->size;
  r.freeBlocks++;
  r.freeBytes += block->size;
}

void CountSegment(int number, void *context) {
  ZoneReport &r = *(ZoneReport *)context;
  r.segments = number;
  if (r.listBlocks) Com_Print("---------- %s zone segment #%i ----------\n", r.name, number);
}

// Only prints, so the report goes on over a damaged zone, where Z_CheckHeap is fatal.
void ReportDamage(const char *what, void *) { Com_Print("ERROR: %s\n", what); }

void PrintZone(zoneHeap_t *zone, const char *name, bool listBlocks) {
  if (!zone) return;
  ZoneReport r = {};
  r.name = name;
  r.listBlocks = listBlocks;
  Z_WalkZone(zone, {CountBlock, CountSegment, ReportDamage, &r});
  char segments[32] = "";
  if (r.segments >= 2) Com_sprintf(segments, sizeof(segments), " and %i segments", r.segments);
  Com_Print("%8i bytes total %s zone\n\n", zone->size, name);
  Com_Print("%8i bytes in %i %s zone blocks%s\n", zone->used, r.usedBlocks, name, segments);
  if (zone == mainZone) {
    Com_Print("        %8i bytes in botlib\n", r.botlib);
    Com_Print("        %8i bytes in renderer\n", r.renderer);
    Com_Print("        %8i bytes in other\n", zone->used - r.botlib - r.renderer);
  }
  Com_Print("        %8i bytes in %i free blocks\n", r.freeBytes, r.freeBlocks);
  if (r.freeBlocks >= 2) {
    Com_Print("        (largest: %i bytes, smallest: %i bytes)\n\n", r.largest, r.smallest);
  }
}

void PrintHunkEnd(const char *name, const hunkMark_t &end) {
  Com_Print("%8i %s mark\n", end.mark, name);
  Com_Print("%8i %s permanent\n", end.permanent, name);
  if (end.temp != end.permanent) Com_Print("%8i %s temp\n", end.temp, name);
  Com_Print("%8i %s tempHighwater\n", end.tempHighwater, name);
  Com_Print("\n");
}

int UnusedHighwater(const hunkMark_t &end) {
  // A tempHighwater of 3000 over 1000 permanent bytes gives 2000; once permanent data passes the
  // highwater, the negative difference counts as 0.
  int extra = end.tempHighwater - end.permanent;
  return extra > 0 ? extra : 0;
}

// One 32-bit read every 256 bytes of [start, start + length).
unsigned TouchRange(const byte *start, int64_t length) {
  unsigned sum = 0;
  // The condition keeps the last read inside the range: 260 bytes give reads at 0 and 256, 259
  // bytes only the one at 0.
  for (int64_t i = 0; i + 4 <= length; i += 256) {
    uint32_t word;
    memcpy(&word, start + i, sizeof(word));
    sum += word;
  }
  return sum;
}

}  // namespace

void Com_InitSmallZone() { Z_CreateSmallZone(); }

void Com_InitMainZone() {
  cvar_t *var = Cvar_Get("com_zoneMegs", "12", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetValidation(var, CVAL_INTEGER, "1", nullptr);
  int megs = Cvar_IntegerValue("com_zoneMegs");
  Z_CreateMainZone((int64_t)megs * kMegabyte, megs);
}

void Com_InitHunk() {
  cvar_t *var = Cvar_Get("com_hunkMegs", "512", CVAR_ARCHIVE | CVAR_LATCH);
  Cvar_SetValidation(var, CVAL_INTEGER, "128", nullptr);
  Cvar_AttachDescription(var, "The size of the hunk memory segment");
  int megs = Cvar_IntegerValue("com_hunkMegs");
  if (!CreateHunk((int64_t)megs * kMegabyte)) {
    Com_Raise(ERROR_FATAL, "Hunk data failed to allocate %i megs", megs);
  }
  Hunk_Clear();
  Cmd_AddCommand("meminfo", Com_MemoryReport_f);
}

void Com_ResetMemory(int mainZoneBytes, int hunkBytes) {
  if (!smallZone) Z_CreateSmallZone();
  Z_CreateMainZone(mainZoneBytes, (int)(mainZoneBytes / kMegabyte));
  free(hunkArea);
  // Cleared so that CreateHunk does not free the same area a second time.
  hunkArea = nullptr;
  hunkData = nullptr;
  hunkTotal = 0;
  // The ends are emptied by hand, without the stopping of game modules and cinematics that
  // Hunk_Clear brings.
  hunkLow = {};
  hunkHigh = {};
  hunkPermanent = &hunkLow;
  hunkTemp = &hunkHigh;
  if (hunkBytes > 0 && !CreateHunk(hunkBytes)) {
    Com_Raise(ERROR_FATAL, "Hunk data failed to allocate %i megs", (int)(hunkBytes / kMegabyte));
  }
}

int Com_AvailableMemory() { return 0x40000000; }

void Com_MemoryReport_f() {
  const char *arg = Cmd_ArgAt(1);
  bool all = !Orv_stricmp(arg, "all");
  Com_Print("%8i bytes total hunk\n", hunkTotal);
  Com_Print("\n");
  PrintHunkEnd("low", hunkLow);
  PrintHunkEnd("high", hunkHigh);
  Com_Print("%8i total hunk in use\n", hunkLow.permanent + hunkHigh.permanent);
  Com_Print("%8i unused highwater\n", UnusedHighwater(hunkLow) + UnusedHighwater(hunkHigh));
  Com_Print("\n");
  PrintZone(mainZone, "main", all || !Orv_stricmp(arg, "main"));
  PrintZone(smallZone, "small", all || !Orv_stricmp(arg, "small"));
}

void Com_TouchMemory() {
  Z_CheckHeap();
  int start = Sys_ClockMilliseconds();
  unsigned sum = 0;
  if (hunkData) {
    sum += TouchRange(hunkData, hunkLow.permanent);
    // The high end is measured back from the end of the area: with hunkTotal 1000 and 200
    // permanent bytes, the range is 800 to 999.
    sum += TouchRange(hunkData + hunkTotal - hunkHigh.permanent, hunkHigh.permanent);
  }
  if (mainZone) {
    zoneBlock_t *end = &mainZone->blocklist;
    // The list is circular through the sentinel in the zone record, so reaching it again ends the
    // loop.
    for (zoneBlock_t *block = end->next; block != end; block = block->next) {
      if (block->tag != TAG_FREE && !Z_IsMarker(block))
        sum += TouchRange((byte *)block, block->size);
    }
  }
  touchSink = sum;  // keeps the reads
  Com_Print("Com_TouchMemory: %i msec\n", Sys_ClockMilliseconds() - start);
}
