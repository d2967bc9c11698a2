// The two Huffman codes of the wire (private to the network).
//
// The fixed code sends every whole byte of a bit-stream message as its code
// from one table; decoding looks at the next 11 bits. The adaptive code
// grows a tree with every byte and is used for the text of connection
// requests only.
//
// Bit positions count from bit 0 of byte 0, least significant bit first.
// Storing a bit at the first bit of a byte clears the rest of that byte, so
// areas need no clearing. Readers take the area's size in bytes: bits at or
// past the end read as 0, so nothing outside the area is ever touched.
// Writers store where they are told; their callers check the room.
#pragma once

#include <array>
#include <cstdint>

#include "core/types.h"

struct msg_t;

// Entries of the fixed code: bits 0-3 the length (2..11), bits 4-14 the code,
// sent from its bit 0 upward.
extern const uint16_t huffEncodeTable[256];
// Entries (length << 8) | byte, indexed by the next 11 bits of the stream.
extern const std::array<uint16_t, 2048> huffDecodeTable;

inline int Huff_CodeLength(int symbol) { return huffEncodeTable[symbol & 255] & 15; }

// The next bits at bit position p (at least 57 valid bits); zeros past size.
uint64_t Huff_PeekBits(const byte *area, int size, int p);
// Stores the low count bits (1 <= count <= 57) of bits at p. The first bit
// of a byte clears the byte; later bits are or-ed in.
inline void Huff_StoreBits(byte *area, int p, uint64_t bits, int count) {
  if (count <= 0) return;
  int at = p >> 3;
  int shift = p & 7;
  uint64_t placed = (bits & ((uint64_t(1) << count) - 1)) << shift;
  if (shift)
    area[at] |= byte(placed);
  else
    area[at] = byte(placed);
  int last = (p + count - 1) >> 3;
  for (int i = at + 1; i <= last; i++) area[i] = byte(placed >> (8 * (i - at)));
}

// Decodes bytes of the fixed code from bit *p of an area of size bytes into
// out, at most count, while the code's start lies below stop; advances *p
// past them and returns how many there were. The caller guarantees that the
// 8 bytes from the byte of every start below stop lie inside the area.
int Huff_DecodeBytes(const byte *area, int size, int *p, int stop, byte *out, int count);

void Huff_WriteBit(byte *area, int p, int bit);
int Huff_ReadBit(const byte *area, int size, int p);
// Stores the fixed code of symbol at p; returns its length.
int Huff_WriteStaticSymbol(byte *area, int p, int symbol);
// Decodes one byte at p into *out; returns the number of bits it took.
int Huff_ReadStaticSymbol(int *out, const byte *area, int size, int p);

// --- The adaptive coder. ---

inline constexpr int HUFF_MAX_NODES = 768;
inline constexpr int HUFF_NYT = 256;       // the not-yet-transmitted symbol
inline constexpr int HUFF_INTERNAL = 257;  // symbol of an internal node

struct huffNode_t {
  huffNode_t *left, *right, *parent;
  huffNode_t *next;     // toward the tail (heavier)
  huffNode_t *prev;     // toward the head
  huffNode_t **leader;  // the block's slot, naming its node nearest the tail
  int32_t weight;
  int32_t symbol;
};

struct huffTree_t {
  int nodeCount;  // nodes taken from the pool
  int slotCount;  // leader slots ever handed out
  int freeSlotCount;
  huffNode_t *root;
  huffNode_t *head;          // the list's head: the not-yet-transmitted node
  huffNode_t *symbols[257];  // leaf of each byte, and of HUFF_NYT
  huffNode_t nodes[HUFF_MAX_NODES];
  huffNode_t *slots[HUFF_MAX_NODES];
  huffNode_t **freeSlots[HUFF_MAX_NODES];
};

// A coder's bit cursor over one area. Reads past limitBits give 0; writes
// past it are dropped and set full.
struct huffStream_t {
  byte *data;
  int limitBits;
  int pos;
  int full;
};

struct huffman_t {
  huffTree_t compressor;
  huffTree_t decompressor;
};

void Huff_InitTree(huffman_t *pair);
void Huff_ResetTree(huffTree_t *tree);
// Counts one more occurrence of a byte.
void Huff_AddReference(huffTree_t *tree, int symbol);
void Huff_IncrementWeight(huffTree_t *tree, huffNode_t *node);
// Writes the symbol's current code (an unseen byte: the code of HUFF_NYT and
// its 8 bits, most significant first).
void Huff_TransmitSymbol(huffTree_t *tree, int symbol, huffStream_t *out);
// Writes the path from the root down to node.
void Huff_SendPath_r(huffNode_t *node, huffNode_t *child, huffStream_t *out);
// Walks from root with the input bits; the byte (0 on a broken walk).
int Huff_ReceiveSymbol(huffNode_t *root, huffStream_t *in);

// Rewrites the message from byte offset on in compressed form: a 16-bit
// big-endian length, then the adaptive code. Returns 1; returns 0 and sets
// overflowed, leaving the bytes as they were, when the output would not fit
// the message's area.
int Huff_CompressMessage(msg_t *msg, int offset);
// Rewrites the message from offset on in decompressed form; the declared
// length is cut to the area, missing input decodes as zero bytes. Never
// reads outside the message's area.
void Huff_DecompressMessage(msg_t *msg, int offset);
