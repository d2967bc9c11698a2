// Guarded blocks over the engine's zone and hunk, the processor clock and
// CRC-16/CCITT-FALSE.
#include <climits>
#include <cstring>
#include <ctime>

#include "botlib/botlib_local.h"

namespace {

// Hands out blocks from two engine allocators, each with a guard word in front that tells which of
// the two it came from. Freeing steps back over the guard and gives back zone blocks only. The CRC
// half builds its table at compile time and keeps its state in the caller's variable, so data can
// be summed in pieces after one init.
constexpr uint64_t ZONE_GUARD = 0x12345678;
constexpr uint64_t HUNK_GUARD = 0x87654321;
constexpr int GUARD_BYTES = 8;

// A failed allocation stays null instead of becoming a small bad pointer; otherwise the caller
// gets the address 8 bytes in.
void *Guard(void *block, uint64_t guard) {
  if (!block) return nullptr;
  memcpy(block, &guard, sizeof(guard));
  return (byte *)block + GUARD_BYTES;
}

// Leaves room for the guard, so adding 8 to the size cannot overflow an int.
bool SizeFits(int size) { return size >= 0 && size <= INT_MAX - GUARD_BYTES; }

void *Zeroed(void *block, int size) {
  if (block) memset(block, 0, size_t(size));
  return block;
}

}  // namespace

void *BotMem_Alloc(int size) {
  if (!SizeFits(size)) return nullptr;
  return Guard(botImport.Alloc(size + GUARD_BYTES), ZONE_GUARD);
}

void *BotMem_AllocZeroed(int size) { return Zeroed(BotMem_Alloc(size), size); }

void *BotMem_HunkAlloc(int size) {
  if (!SizeFits(size)) return nullptr;
  return Guard(botImport.HunkAlloc(size + GUARD_BYTES), HUNK_GUARD);
}

void *BotMem_HunkAllocZeroed(int size) { return Zeroed(BotMem_HunkAlloc(size), size); }

char *BotMem_CopyString(const char *text) {
  size_t length = strlen(text);
  char *copy = (char *)BotMem_Alloc(int(length + 1));
  if (copy) memcpy(copy, text, length + 1);
  return copy;
}

void BotMem_Free(void *block) {
  if (!block) return;
  byte *header = (byte *)block - GUARD_BYTES;
  uint64_t guard;
  memcpy(&guard, header, sizeof(guard));
  // A hunk block carries the other guard and is left where it is.
  if (guard == ZONE_GUARD) botImport.Free(header);
}

int BotMem_Available() { return botImport.AvailableMemory(); }

void BotMem_ReportUsage() {}
void BotMem_DumpBlocks() {}

int BotLib_CpuMilliseconds() { return int(int64_t(clock()) * 1000 / CLOCKS_PER_SEC); }

// ---- CRC-16 ----

namespace {

struct crcTable_t {
  uint16_t entry[256];
};

constexpr crcTable_t BuildCrcTable() {
  crcTable_t table{};
  for (int i = 0; i < 256; ++i) {
    uint16_t crc = uint16_t(i << 8);
    // For i = 1 seven shifts bring 0x0100 to 0x8000, and the eighth drops the top bit and leaves
    // 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    table.entry[i] = crc;
  }
  return table;
}

constexpr crcTable_t CRC_TABLE = BuildCrcTable();

}  // namespace

void CRC16_Init(uint16_t *crc) { *crc = 0xFFFF; }

void CRC16_Byte(uint16_t *crc, uint8_t byte) {
  *crc = uint16_t((*crc << 8) ^ CRC_TABLE.entry[(*crc >> 8) ^ byte]);
}

uint16_t CRC16_Value(uint16_t crc) { return crc; }

uint16_t CRC16_Block(const uint8_t *data, int length) {
  uint16_t crc;
  CRC16_Init(&crc);
  CRC16_Continue(&crc, data, length);
  return crc;
}

void CRC16_Continue(uint16_t *crc, const uint8_t *data, int length) {
  for (int i = 0; i < length; ++i) CRC16_Byte(crc, data[i]);
}
