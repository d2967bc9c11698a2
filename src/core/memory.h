// Tagged zone memory and the two-ended hunk.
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

// A block of at least size bytes, not cleared; TAG_SMALL blocks come from the
// small zone. Failure is a fatal error.
void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);       // TAG_GENERAL, cleared to zero
void *Z_SmallMalloc(int size);  // TAG_SMALL, not cleared
void Z_Free(void *ptr);
int Z_FreeTags(int tag);
// A zone copy of text, freed with Z_Free.
char *Z_CopyString(const char *text);

// Permanent, cleared hunk memory; lives until Hunk_Clear.
void *Hunk_Alloc(int size, hunkPref_t pref);
// Temporary hunk memory, freed last-in, first-out.
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *buf);
void Hunk_Clear();

// Start-up of the small zone, the main zone and the hunk (Com_Startup).
void Com_InitSmallZone();
void Com_InitMainZone();
void Com_InitHunk();
