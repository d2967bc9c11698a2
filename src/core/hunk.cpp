// The hunk: one block used as a stack from both ends, permanent memory on
// one end and temporary memory on the other; the ends swap roles when that
// keeps the temporary high-water mark on the roomier side.
#include <cstring>

#include "bytecode/vm.h"
#include "client/client.h"
#include "core/memory_local.h"
#include "core/print.h"
#include "server/server.h"

// Hands out memory from one fixed block by moving marks inward from its two ends. Each end counts
// bytes from its own edge: permanent is the lasting part, and temp is the full extent including
// the temporary blocks above it. hunkPermanent and hunkTemp say which end has which role, and they
// trade only while the temporary end is empty, so permanent memory does not land on live temporary
// blocks. Hunk_Mark saves the levels that Hunk_ResetToMark returns to, and Hunk_Clear empties both
// ends.
byte *hunkData;
int hunkTotal;
hunkMark_t hunkLow, hunkHigh;
hunkMark_t *hunkPermanent = &hunkLow;
hunkMark_t *hunkTemp = &hunkHigh;

namespace {

constexpr int kTempHeader = (int)sizeof(hunkBlockHeader_t);

bool TempEndIsEmpty() { return hunkTemp->temp == hunkTemp->permanent; }

// Compares how far each end's temporary peak rose above its permanent level, and gives the
// permanent role to the temporary end if its excess is greater. An excess of 4096 against 0 swaps
// the roles; equal values leave them alone. Call it only while TempEndIsEmpty() holds.
void SwapBanksIfRoomier() {
  int tempExtra = hunkTemp->tempHighwater - hunkTemp->permanent;
  int permExtra = hunkPermanent->tempHighwater - hunkPermanent->permanent;
  if (tempExtra <= permExtra) return;
  hunkMark_t *swap = hunkTemp;
  hunkTemp = hunkPermanent;
  hunkPermanent = swap;
}

bool PermanentEndIsPreferred(hunkPref_t pref) {
  if (pref == HUNK_LOW) return hunkPermanent == &hunkLow;
  if (pref == HUNK_HIGH) return hunkPermanent == &hunkHigh;
  return false;
}

hunkMark_t &OtherEnd(const hunkMark_t *end) { return end == &hunkLow ? hunkHigh : hunkLow; }

}  // namespace

void *Hunk_Alloc(int size, hunkPref_t pref) {
  if (!hunkData) Com_Raise(ERROR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
  // A preference can only prevent a swap, when the permanent end already matches it; it cannot
  // force one.
  if (TempEndIsEmpty() && (pref == HUNK_DONTCARE || !PermanentEndIsPreferred(pref))) {
    SwapBanksIfRoomier();
  }
  // 64-bit arithmetic keeps a size near the int limit from overflowing before the check below. A
  // size of 1 takes 64 bytes and 65 takes 128.
  int64_t rounded = ((int64_t)size + 63) & ~(int64_t)63;
  if (size < 0 || (int64_t)hunkLow.temp + rounded + hunkHigh.temp > hunkTotal) {
    Com_Raise(ERROR_DROP, "Hunk_Alloc failed on %lld", (long long)(size < 0 ? size : rounded));
  }
  byte *block;
  if (hunkPermanent == &hunkLow) {
    block = hunkData + hunkPermanent->permanent;
  } else {
    block = hunkData + hunkTotal - hunkPermanent->permanent - rounded;
  }
  hunkPermanent->permanent += (int32_t)rounded;
  hunkPermanent->temp += (int32_t)rounded;
  memset(block, 0, (size_t)rounded);
  return block;
}

void *Hunk_AllocateTempMemory(int size) {
  if (!hunkData) return Z_Malloc(size);
  if (TempEndIsEmpty()) SwapBanksIfRoomier();
  int64_t blockSize = ((int64_t)size + kTempHeader + 7) & ~(int64_t)7;
  const hunkMark_t &other = OtherEnd(hunkTemp);
  if (size < 0 || (int64_t)hunkTemp->temp + blockSize + other.permanent > hunkTotal) {
    Com_Raise(ERROR_DROP, "Hunk_AllocateTempMemory: failed on %lld",
              (long long)(size < 0 ? size : blockSize));
  }
  byte *block;
  if (hunkTemp == &hunkLow) {
    block = hunkData + hunkTemp->temp;
  } else {
    block = hunkData + hunkTotal - (hunkTemp->temp + blockSize);
  }
  hunkTemp->temp += (int32_t)blockSize;
  // The peak is kept when blocks are freed, because SwapBanksIfRoomier compares it later.
  if (hunkTemp->temp > hunkTemp->tempHighwater) hunkTemp->tempHighwater = hunkTemp->temp;
  hunkBlockHeader_t *header = (hunkBlockHeader_t *)block;
  header->magic = HUNK_MAGIC;
  header->size = (int32_t)blockSize;
  return block + kTempHeader;
}

void Hunk_FreeTempMemory(void *buf) {
  if (!hunkData) {
    Z_Free(buf);
    return;
  }
  hunkBlockHeader_t *header = (hunkBlockHeader_t *)((byte *)buf - kTempHeader);
  if (header->magic != HUNK_MAGIC) Com_Raise(ERROR_FATAL, "Hunk_FreeTempMemory: bad magic");
  header->magic = HUNK_FREE_MAGIC;
  byte *start = (byte *)header;
  bool last;
  // Only the newest block can be given back. If A and then B were taken and A is freed first, A's
  // bytes stay in use even after B is freed, until Hunk_DropTemp or a reset.
  if (hunkTemp == &hunkLow) {
    last = start + header->size == hunkData + hunkTemp->temp;
  } else {
    last = start == hunkData + hunkTotal - hunkTemp->temp;
  }
  if (last) {
    hunkTemp->temp -= header->size;
  } else {
    Com_Print("Hunk_FreeTempMemory: not the final block\n");
  }
}

void Hunk_DropTemp() { hunkTemp->temp = hunkTemp->permanent; }

void Hunk_Clear() {
  CL_StopClientGame();
  CL_StopInterface();
  SV_StopGameModule();
  CIN_CloseAll();
  hunkLow = {};
  hunkHigh = {};
  hunkPermanent = &hunkLow;
  hunkTemp = &hunkHigh;
  Com_Print("Hunk_Clear: reset the hunk ok\n");
  VM_FreeAll();
}

int Hunk_FreeSpace() {
  auto larger = [](const hunkMark_t &end) {
    return end.permanent > end.temp ? end.permanent : end.temp;
  };
  return hunkTotal - larger(hunkLow) - larger(hunkHigh);
}

void Hunk_Mark() {
  hunkLow.mark = hunkLow.permanent;
  hunkHigh.mark = hunkHigh.permanent;
}

void Hunk_ResetToMark() {
  hunkLow.permanent = hunkLow.temp = hunkLow.mark;
  hunkHigh.permanent = hunkHigh.temp = hunkHigh.mark;
}

// A mark taken while both ends were empty is 0 and reads as no mark.
int Hunk_HasMark() { return hunkLow.mark || hunkHigh.mark; }
