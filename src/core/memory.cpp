// Zone and hunk memory (first form: blocks from the C library).
#include "core/memory.h"

#include <cstdlib>
#include <cstring>

#include "core/print.h"

namespace {

char emptyString[1] = "";

void *Allocate(int size) {
  if (size < 0) Com_Raise(ERROR_FATAL, "Z_Malloc: bad size %i", size);
  void *p = calloc(1, (size_t)size + 1);
  if (!p) Com_Raise(ERROR_FATAL, "Z_Malloc: failed on allocation of %i bytes", size);
  return p;
}

}  // namespace

void *Z_TagMalloc(int size, int) { return Allocate(size); }
void *Z_Malloc(int size) { return Allocate(size); }
void *Z_SmallMalloc(int size) { return Allocate(size); }

void Z_Free(void *ptr) {
  if (ptr != emptyString) free(ptr);
}

int Z_FreeTags(int) { return 0; }

char *Z_CopyString(const char *text) {
  if (!*text) return emptyString;
  size_t len = strlen(text);
  char *copy = (char *)Allocate((int)len);
  memcpy(copy, text, len + 1);
  return copy;
}

void *Hunk_Alloc(int size, hunkPref_t) { return Allocate(size); }
void *Hunk_AllocateTempMemory(int size) { return Allocate(size); }
void Hunk_FreeTempMemory(void *buf) { free(buf); }
void Hunk_Clear() {}

void Com_InitSmallZone() {}
void Com_InitMainZone() {}
void Com_InitHunk() {}
