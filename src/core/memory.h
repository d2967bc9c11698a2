// Tagged zone memory and the two-ended hunk.
//
// The zone hands out tagged blocks that are freed one by one: a main zone of
// `com_zoneMegs` megabytes that grows in 2 MB segments, and a 512 KB small
// zone for short strings and command records (TAG_SMALL). The hunk is one
// block used as a stack from both ends: permanent level data from one end,
// short-lived buffers from the other, given back last-first. Corruption of
// either pool is a fatal error. Main thread only.
#pragma once

#include "core/types.h"

enum zoneTag_t : int {
  TAG_FREE = 0,
  TAG_GENERAL,
  TAG_PACK,
  TAG_SEARCH_PATH,
  TAG_SEARCH_PACK,
  TAG_SEARCH_DIR,
  TAG_BOTLIB,
  TAG_RENDERER,
  TAG_CLIENTS,
  TAG_SMALL,
  TAG_STATIC,
  TAG_COUNT
};

enum hunkPref_t : int { HUNK_HIGH = 0, HUNK_LOW = 1, HUNK_DONTCARE = 2 };

struct zoneHeap_t;

// A block of at least size bytes, not cleared, owned by the caller until
// Z_Free. TAG_SMALL blocks come from the small zone, all others from the main
// zone. TAG_FREE, a negative or too large size, and running out of system
// memory are fatal errors. Before start-up made a zone, the first request
// creates it at its default size (so code run without the start-up works).
void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);       // TAG_GENERAL, cleared to zero
void *Z_SmallMalloc(int size);  // TAG_SMALL, not cleared
// Frees a zone block. NULL is a drop error; a damaged or already freed block
// is fatal; the static copies of Z_CopyString are accepted and kept.
void Z_Free(void *ptr);
// Frees every block of that tag in its zone; the number freed. TAG_STATIC
// is a fatal error.
int Z_FreeTags(int tag);
// A zone copy of text, freed with Z_Free. "" and single digits return shared
// static copies that must not be written.
char *Z_CopyString(const char *text);
// Makes a zone over the memory area that starts with `zone` and is `size`
// bytes long (the record itself included).
void Z_InitZone(zoneHeap_t *zone, int size);

// Checks the main zone's links (fatal on damage), touches all used memory
// and prints the time taken.
void Com_TouchMemory();
// The `meminfo` command: hunk and zone figures; "main", "small" or "all"
// lists the blocks too.
void Com_MemoryReport_f();
// What the bot library is told is free: always 1 GB.
int Com_AvailableMemory();

// Permanent hunk memory, cleared, 64-byte granular; lives until Hunk_Clear or
// Hunk_ResetToMark. Fatal before the hunk exists; a drop error ("Hunk_Alloc
// failed on %i") when it does not fit.
void *Hunk_Alloc(int size, hunkPref_t pref);
// Temporary hunk memory, not cleared, given back with Hunk_FreeTempMemory,
// ideally last-in first-out. Before the hunk exists it comes from the main
// zone. A drop error when it does not fit.
void *Hunk_AllocateTempMemory(int size);
// Frees a temporary block; a block that is not the last one keeps its space
// until Hunk_DropTemp or a clear. A damaged header is fatal.
void Hunk_FreeTempMemory(void *buf);
// Forgets every temporary block at once.
void Hunk_DropTemp();
// Stops the hunk's users (game modules, cinematics) and empties both ends.
void Hunk_Clear();
// Bytes neither end uses.
int Hunk_FreeSpace();
// Remembers each end's permanent level; Hunk_ResetToMark returns to it.
void Hunk_Mark();
void Hunk_ResetToMark();
// 1 when either end holds a mark.
int Hunk_HasMark();

// Start-up of the small zone, the main zone (with `com_zoneMegs`) and the
// hunk (with `com_hunkMegs`, then cleared and `meminfo` registered); sizes
// that cannot be allocated are fatal errors.
void Com_InitSmallZone();
void Com_InitMainZone();
void Com_InitHunk();

// Test reset: a fresh main zone of mainZoneBytes (its record included) and,
// when hunkBytes > 0, a fresh cleared hunk of that many bytes, else no hunk.
// Every main-zone and hunk block handed out before is invalid afterwards;
// the small zone is made when missing and otherwise left alone
// (Com_InitSmallZone makes it afresh).
void Com_ResetMemory(int mainZoneBytes, int hunkBytes);
