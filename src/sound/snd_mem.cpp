// Sound memory: one pool of equal chunks handed out from a LIFO free list,
// relieved by evicting the least recently used sound.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "sound/snd_local.h"

// Hands out fixed-size chunks for sample data, with the free list threaded through the chunks' own
// next pointers. S_InitSoundMemory builds the pool and S_AllocChunk pops from it, calling
// S_FreeOldestSound while the list is empty. Free and used bytes move in opposite directions by
// SND_CHUNK_BYTES, so their sum stays the pool size. The chunk count of -1 matches no real pool,
// which makes the first start allocate one.
soundMemory_t s_memory = {nullptr, -1, nullptr, 0, 0, nullptr, nullptr, 0};

namespace {

int64_t PoolChunks() {
  int64_t megs = Cvar_IntegerValue("com_soundMegs");
  // The output rate scales the pool, so the device must be open first: 8 megs at 22050 Hz give 96
  // * 128 = 12288 chunks, and no device gives 0.
  return (megs * S_OutputRate() * 12 / 22050) * 128;
}

}  // namespace

// A pool of unchanged size is reused but wiped. The registry is not touched, so no sound may keep
// chunks across this call.
void S_InitSoundMemory() {
  int64_t chunks = PoolChunks();
  if (chunks != s_memory.chunkCount) {
    free(s_memory.pool);
    s_memory.pool = nullptr;
    s_memory.chunkCount = chunks;
  }
  const int64_t bytes = chunks * SND_CHUNK_BYTES;
  if (!s_memory.pool) {
    // At least one byte, so NULL means failure even for an empty pool.
    s_memory.pool = (sndChunk_t *)malloc((size_t)(bytes > 0 ? bytes : 1));
    if (!s_memory.pool)
      Com_Raise(ERROR_FATAL, "Error allocating %lld bytes for sound buffer", (long long)bytes);
  }
  memset(s_memory.pool, 0, (size_t)bytes);
  if (!s_memory.scratch) {
    s_memory.scratch = (int16_t *)malloc(SND_SCRATCH_SAMPLES * sizeof(int16_t));
    if (!s_memory.scratch)
      Com_Raise(ERROR_FATAL, "Error allocating %i bytes for sfxScratchBuffer",
                (int)(SND_SCRATCH_SAMPLES * sizeof(int16_t)));
  }
  memset(s_memory.scratch, 0, SND_SCRATCH_SAMPLES * sizeof(int16_t));
  s_memory.scratchSfx = nullptr;
  s_memory.scratchChunk = 0;
  s_memory.freeBytes = bytes;
  s_memory.usedBytes = 0;
  // The highest chunk is handed out first.
  s_memory.freeList = nullptr;
  for (int64_t i = 0; i < chunks; i++) {
    s_memory.pool[i].next = s_memory.freeList;
    s_memory.freeList = &s_memory.pool[i];
  }
  Com_Print("Sound memory manager started\n");
}

void S_FreeSoundMemory() {
  free(s_memory.pool);
  free(s_memory.scratch);
  s_memory = {nullptr, -1, nullptr, 0, 0, nullptr, nullptr, 0};
}

sndChunk_t *S_AllocChunk(const sfx_t *keep) {
  // Repeats because an evicted sound may have held no chunks.
  while (!s_memory.freeList) {
    if (!S_FreeOldestSound(keep)) return nullptr;
  }
  sndChunk_t *chunk = s_memory.freeList;
  s_memory.freeList = chunk->next;
  s_memory.freeBytes -= SND_CHUNK_BYTES;
  s_memory.usedBytes += SND_CHUNK_BYTES;
  chunk->next = nullptr;
  return chunk;
}

void S_FreeChunk(sndChunk_t *chunk) {
  chunk->next = s_memory.freeList;
  s_memory.freeList = chunk;
  s_memory.freeBytes += SND_CHUNK_BYTES;
  s_memory.usedBytes -= SND_CHUNK_BYTES;
}

void S_FreeSoundChunks(sfx_t *sfx) {
  for (sndChunk_t *chunk = sfx->chunks; chunk;) {
    // Read first, as S_FreeChunk overwrites next with the free list.
    sndChunk_t *next = chunk->next;
    S_FreeChunk(chunk);
    chunk = next;
  }
  sfx->chunks = nullptr;
  // Decoded samples of an evicted sound must never play again.
  if (s_memory.scratchSfx == sfx) s_memory.scratchSfx = nullptr;
}

int S_FreeOldestSound(const sfx_t *keep) {
  sfx_t *oldest = nullptr;
  // At sound clock 1000 a last use of 1001 may be evicted, 1002 may not; 64 bits keep the sum from
  // overflowing.
  int64_t limit = (int64_t)s_mixer.soundTime + 2;
  for (int i = 1; i < s_registry.count; i++) {
    sfx_t *sfx = &s_registry.sfx[i];
    if (sfx == keep || !sfx->resident || sfx->lastUse >= limit) continue;
    if (!oldest || sfx->lastUse < oldest->lastUse) oldest = sfx;
  }
  if (!oldest) {
    // The default sound goes last, and only while it holds something.
    sfx_t *first = &s_registry.sfx[0];
    if (s_registry.count < 1 || first == keep || (!first->resident && !first->chunks)) return 0;
    oldest = first;
  }
  Com_DevPrint("S_FreeOldestSound: freeing sound %s\n", oldest->name);
  S_FreeSoundChunks(oldest);
  // Lets S_MakeResident load it again. A channel still playing it falls silent, since the mixer
  // skips sounds without chunks.
  oldest->resident = 0;
  return 1;
}

void S_ReportFreeMemory() {
  Com_Print("%lld bytes free sound buffer memory, %lld total used\n", (long long)s_memory.freeBytes,
            (long long)s_memory.usedBytes);
}
