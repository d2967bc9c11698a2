// The fixed Huffman code of bit-stream messages and the adaptive coder of
// connection requests.
#include "network/huffman.h"

#include <array>
#include <bit>
#include <cstring>

#include "network/msg.h"

static_assert(std::endian::native == std::endian::little, "bit peeks load little-endian words");

// This table is wire data: every peer holds the same one.
constexpr uint16_t huffEncodeTable[256] = {
    0x0022, 0x01B5, 0x0487, 0x06C7, 0x0A18, 0x0118, 0x0107, 0x03F6, 0x0155, 0x0347, 0x0697, 0x00B7,
    0x0137, 0x02D6, 0x0398, 0x0AC9, 0x0257, 0x0589, 0x1F09, 0x1F89, 0x1DDA, 0x3F3A, 0x22BA, 0x323A,
    0x0F49, 0x18DA, 0x0ABA, 0x363A, 0x1EBA, 0x0438, 0x04F9, 0x0D48, 0x0376, 0x0D3A, 0x0449, 0x2CDA,
    0x3C5A, 0x3F9A, 0x30DA, 0x3CDA, 0x0949, 0x1ACA, 0x033A, 0x014A, 0x271A, 0x2F0A, 0x1F49, 0x0788,
    0x0277, 0x0C38, 0x0EF8, 0x1979, 0x0538, 0x0B18, 0x00D9, 0x1619, 0x0079, 0x0F19, 0x1999, 0x191A,
    0x123A, 0x0BC9, 0x1449, 0x1F3A, 0x0CF8, 0x0507, 0x07C7, 0x0047, 0x0218, 0x0518, 0x0809, 0x0709,
    0x13D9, 0x063A, 0x2D7A, 0x371A, 0x19D9, 0x2ABA, 0x1C7A, 0x333A, 0x12C9, 0x09DA, 0x16BA, 0x36BA,
    0x1D3A, 0x171A, 0x1E3A, 0x233A, 0x0D7A, 0x2CBA, 0x1709, 0x0A89, 0x0C79, 0x1059, 0x0EB9, 0x0D88,
    0x0F39, 0x03C8, 0x1AB9, 0x18F9, 0x0979, 0x0307, 0x0418, 0x14F9, 0x01C6, 0x0288, 0x0BD9, 0x0C49,
    0x0988, 0x08F9, 0x00C8, 0x0B38, 0x0858, 0x08C8, 0x0478, 0x0798, 0x0597, 0x0407, 0x0178, 0x0198,
    0x04B8, 0x0E18, 0x0A38, 0x0738, 0x06F8, 0x0687, 0x0087, 0x0657, 0x01F6, 0x0297, 0x04C7, 0x07D7,
    0x00F8, 0x0838, 0x0018, 0x0878, 0x0678, 0x0E78, 0x0578, 0x0748, 0x1CB9, 0x1C49, 0x0819, 0x04D9,
    0x1319, 0x163A, 0x1809, 0x3D7A, 0x02BA, 0x145A, 0x06BA, 0x03DA, 0x32BA, 0x0F9A, 0x0E3A, 0x245A,
    0x12BA, 0x031A, 0x3EBA, 0x1B9A, 0x1149, 0x1F9A, 0x133A, 0x02CA, 0x2DDA, 0x1C1A, 0x31DA, 0x1D1A,
    0x1389, 0x061A, 0x2E3A, 0x345A, 0x26BA, 0x0CDA, 0x0CBA, 0x14DA, 0x0389, 0x3C1A, 0x23DA, 0x3BCA,
    0x0C5A, 0x3ACA, 0x3E3A, 0x299A, 0x3D3A, 0x214A, 0x203A, 0x1BCA, 0x29DA, 0x381A, 0x263A, 0x08DA,
    0x0548, 0x1039, 0x05D8, 0x0206, 0x0097, 0x3C7A, 0x307A, 0x0B88, 0x1F19, 0x22CA, 0x045A, 0x003A,
    0x11DA, 0x1C5A, 0x34DA, 0x01DA, 0x0009, 0x3B9A, 0x0DDA, 0x181A, 0x10DA, 0x0B9A, 0x1CDA, 0x394A,
    0x1BDA, 0x194A, 0x38DA, 0x158A, 0x3BDA, 0x0C1A, 0x3DDA, 0x0F8A, 0x0D19, 0x0919, 0x099A, 0x2F8A,
    0x023A, 0x071A, 0x2D3A, 0x391A, 0x0497, 0x231A, 0x107A, 0x261A, 0x223A, 0x0188, 0x205A, 0x2C1A,
    0x1D7A, 0x0F0A, 0x2C5A, 0x300A, 0x3D1A, 0x3A8A, 0x21DA, 0x500B, 0x005A, 0x358A, 0x2F9A, 0x1A8A,
    0x2B9A, 0x28DA, 0x02F7, 0x0246,
};

namespace {

// Every window whose low L bits are a byte's code decodes to that byte. The
// one window that is no code (only bit 8 set) keeps byte 0 with length 11.
constexpr std::array<uint16_t, 2048> BuildDecodeTable() {
  std::array<uint16_t, 2048> table{};
  for (auto &entry : table) entry = 0x0B00;
  for (int symbol = 0; symbol < 256; symbol++) {
    int length = huffEncodeTable[symbol] & 15;
    int code = huffEncodeTable[symbol] >> 4;
    for (int high = 0; high < (1 << (11 - length)); high++)
      table[code | (high << length)] = uint16_t((length << 8) | symbol);
  }
  return table;
}

}  // namespace

constexpr std::array<uint16_t, 2048> huffDecodeTable = BuildDecodeTable();

namespace {

// Up to three whole codes that an 11-bit window holds: their total length
// in bits 0-3 (bits 4-5 clear, so the entry itself can be a shift count),
// their number in bits 6-7, the bytes from bit 8. The first code is the
// one-byte table's, so the window that is no code counts too.
constexpr std::array<uint32_t, 2048> BuildRunTable() {
  std::array<uint32_t, 2048> table{};
  for (int w = 0; w < 2048; w++) {
    int used = huffDecodeTable[size_t(w)] >> 8;
    uint32_t bytes = huffDecodeTable[size_t(w)] & 255;
    int count = 1;
    while (count < 3) {
      uint16_t next = huffDecodeTable[size_t(w >> used)];
      if (used + (next >> 8) > 11) break;
      bytes |= uint32_t(next & 255) << (8 * count++);
      used += next >> 8;
    }
    table[size_t(w)] = uint32_t(used) | uint32_t(count) << 6 | bytes << 8;
  }
  return table;
}
constexpr std::array<uint32_t, 2048> huffRunTable = BuildRunTable();

}  // namespace

// --- Bits and the fixed code. ---

uint64_t Huff_PeekBits(const byte *area, int size, int p) {
  int at = p >> 3;
  uint64_t word = 0;
  if (at + 8 <= size) {
    memcpy(&word, area + at, 8);
  } else {
    for (int i = 0; at + i < size && i < 8; i++) word |= uint64_t(area[at + i]) << (8 * i);
  }
  return word >> (p & 7);
}

void Huff_WriteBit(byte *area, int p, int bit) { Huff_StoreBits(area, p, bit & 1, 1); }

int Huff_ReadBit(const byte *area, int size, int p) {
  if (p < 0 || (p >> 3) >= size) return 0;
  return (area[p >> 3] >> (p & 7)) & 1;
}

int Huff_WriteStaticSymbol(byte *area, int p, int symbol) {
  uint16_t entry = huffEncodeTable[symbol & 255];
  int length = entry & 15;
  Huff_StoreBits(area, p, entry >> 4, length);
  return length;
}

int Huff_ReadStaticSymbol(int *out, const byte *area, int size, int p) {
  uint16_t entry = huffDecodeTable[Huff_PeekBits(area, size, p) & 0x7FF];
  *out = entry & 255;
  return entry >> 8;
}

int Huff_DecodeBytes(const byte *area, int size, int *p, int stop, byte *out, int count) {
  int at = *p, i = 0;
  // A 64-bit buffer refilled without waiting on what was decoded: the load
  // of each refill starts from the bytes not yet whole in the buffer, and
  // the bits it repeats are or-ed over equal bits. After a refill at least
  // 56 bits are valid, enough for five lookups of at most 11 bits each; each
  // lookup stores four bytes and keeps up to three of them.
  const byte *next = area + (at >> 3);
  const byte *last = area + size - 8;  // the last start of an 8-byte load
  uint64_t buffer = 0;
  int valid = 0;
  if (next <= last && at + 44 < stop && i + 16 <= count) {
    memcpy(&buffer, next, 8);
    next += 7;
    buffer >>= at & 7;
    valid = 56 - (at & 7);
  }
  while (valid && next <= last && at + 44 < stop && i + 16 <= count) {
    uint64_t word;
    memcpy(&word, next, 8);
    buffer |= word << valid;
    next += (63 - valid) >> 3;
    valid |= 56;
    for (int k = 0; k < 5; k++) {
      uint32_t entry = huffRunTable[buffer & 0x7FF];
      uint32_t bytes = entry >> 8;
      memcpy(out + i, &bytes, 4);
      i += (entry >> 6) & 3;
      at += entry & 15;
      valid -= entry & 15;
      buffer >>= entry & 63;
    }
  }
  while (at < stop && i < count) {
    uint64_t window;
    memcpy(&window, area + (at >> 3), 8);
    uint16_t entry = huffDecodeTable[(window >> (at & 7)) & 0x7FF];
    out[i++] = byte(entry);
    at += entry >> 8;
  }
  *p = at;
  return i;
}

// --- The adaptive tree. ---

namespace {

huffNode_t *TakeNode(huffTree_t *tree, int symbol, int weight) {
  huffNode_t *node = &tree->nodes[tree->nodeCount++];
  *node = {};
  node->symbol = symbol;
  node->weight = weight;
  return node;
}

huffNode_t **TakeSlot(huffTree_t *tree) {
  if (tree->freeSlotCount > 0) return tree->freeSlots[--tree->freeSlotCount];
  return &tree->slots[tree->slotCount++];
}

void ReleaseSlot(huffTree_t *tree, huffNode_t **slot) {
  *slot = nullptr;
  tree->freeSlots[tree->freeSlotCount++] = slot;
}

// Puts a new leader slot naming node on it.
void LeadOwnBlock(huffTree_t *tree, huffNode_t *node) {
  node->leader = TakeSlot(tree);
  *node->leader = node;
}

// Each node becomes the child, on the same side, of the other's parent.
void ExchangeInTree(huffTree_t *tree, huffNode_t *a, huffNode_t *b) {
  huffNode_t *parentA = a->parent;
  huffNode_t *parentB = b->parent;
  bool aIsLeft = parentA && parentA->left == a;
  bool bIsLeft = parentB && parentB->left == b;
  if (parentA)
    (aIsLeft ? parentA->left : parentA->right) = b;
  else
    tree->root = b;
  if (parentB)
    (bIsLeft ? parentB->left : parentB->right) = a;
  else
    tree->root = a;
  a->parent = parentB;
  b->parent = parentA;
}

void LinkNeighbours(huffNode_t *node) {
  if (node->prev) node->prev->next = node;
  if (node->next) node->next->prev = node;
}

void ExchangeInList(huffNode_t *a, huffNode_t *b) {
  if (b->next == a) std::swap(a, b);
  if (a->next == b) {  // neighbours: ... a b ... becomes ... b a ...
    huffNode_t *before = a->prev, *after = b->next;
    b->prev = before;
    b->next = a;
    a->prev = b;
    a->next = after;
  } else {
    std::swap(a->prev, b->prev);
    std::swap(a->next, b->next);
  }
  LinkNeighbours(a);
  LinkNeighbours(b);
}

bool SameWeight(const huffNode_t *a, const huffNode_t *b) {
  return a && b && a->weight == b->weight;
}

void PutBit(huffStream_t *out, int bit) {
  if (out->pos >= out->limitBits) {
    out->full = 1;
    return;
  }
  Huff_WriteBit(out->data, out->pos++, bit);
}

int GetBit(huffStream_t *in) {
  int bit = in->pos < in->limitBits ? Huff_ReadBit(in->data, in->limitBits >> 3, in->pos) : 0;
  in->pos++;
  return bit;
}

}  // namespace

void Huff_ResetTree(huffTree_t *tree) {
  tree->nodeCount = 0;
  tree->slotCount = 0;
  tree->freeSlotCount = 0;
  memset(tree->symbols, 0, sizeof(tree->symbols));
  huffNode_t *nyt = TakeNode(tree, HUFF_NYT, 0);
  LeadOwnBlock(tree, nyt);
  tree->root = tree->head = tree->symbols[HUFF_NYT] = nyt;
}

void Huff_InitTree(huffman_t *pair) {
  Huff_ResetTree(&pair->compressor);
  Huff_ResetTree(&pair->decompressor);
}

void Huff_IncrementWeight(huffTree_t *tree, huffNode_t *node) {
  if (!node) return;
  if (SameWeight(node, node->next)) {
    // Move to the place of the block's leader before growing.
    huffNode_t *leader = *node->leader;
    if (leader != node->parent) ExchangeInTree(tree, leader, node);
    ExchangeInList(leader, node);
  }
  if (SameWeight(node, node->prev))
    *node->leader = node->prev;
  else
    ReleaseSlot(tree, node->leader);
  node->weight++;
  if (SameWeight(node, node->next))
    node->leader = node->next->leader;
  else
    LeadOwnBlock(tree, node);
  if (node->parent) {
    Huff_IncrementWeight(tree, node->parent);
    if (node->prev == node->parent) {
      ExchangeInList(node, node->parent);
      if (*node->leader == node) *node->leader = node->parent;
    }
  }
}

void Huff_AddReference(huffTree_t *tree, int symbol) {
  symbol &= 255;
  if (tree->symbols[symbol]) {
    Huff_IncrementWeight(tree, tree->symbols[symbol]);
    return;
  }
  huffNode_t *nyt = tree->symbols[HUFF_NYT];
  huffNode_t *leaf = TakeNode(tree, symbol, 1);
  huffNode_t *inner = TakeNode(tree, HUFF_INTERNAL, 1);

  // List: nyt, leaf, inner, then nyt's former successor.
  huffNode_t *successor = nyt->next;
  if (successor && successor->weight == 1)
    inner->leader = successor->leader;
  else
    LeadOwnBlock(tree, inner);
  inner->next = successor;
  inner->prev = leaf;
  leaf->next = inner;
  leaf->prev = nyt;
  leaf->leader = inner->leader;
  nyt->next = leaf;
  if (successor) successor->prev = inner;

  // Tree: inner takes nyt's place, with nyt on the left and the leaf right.
  huffNode_t *parent = nyt->parent;
  if (parent)
    (parent->left == nyt ? parent->left : parent->right) = inner;
  else
    tree->root = inner;
  inner->parent = parent;
  inner->left = nyt;
  inner->right = leaf;
  nyt->parent = inner;
  leaf->parent = inner;

  tree->symbols[symbol] = leaf;
  Huff_IncrementWeight(tree, parent);
}

void Huff_SendPath_r(huffNode_t *node, huffNode_t *child, huffStream_t *out) {
  if (node->parent) Huff_SendPath_r(node->parent, node, out);
  if (child) PutBit(out, node->right == child);
}

void Huff_TransmitSymbol(huffTree_t *tree, int symbol, huffStream_t *out) {
  huffNode_t *node = tree->symbols[symbol];
  if (!node) {
    Huff_TransmitSymbol(tree, HUFF_NYT, out);
    for (int i = 7; i >= 0; i--) PutBit(out, (symbol >> i) & 1);
    return;
  }
  Huff_SendPath_r(node, nullptr, out);
}

int Huff_ReceiveSymbol(huffNode_t *root, huffStream_t *in) {
  huffNode_t *node = root;
  while (node && node->symbol == HUFF_INTERNAL) node = GetBit(in) ? node->right : node->left;
  if (!node) return 0;
  if (node->symbol != HUFF_NYT) return node->symbol;
  int value = 0;
  for (int i = 0; i < 8; i++) value = (value << 1) | GetBit(in);
  return value;
}

// --- Whole messages. ---

namespace {

constexpr int kScratchBytes = 65536;

// Bytes of the message from offset on that lie inside its area.
int InputBytes(const msg_t *msg, int offset) {
  if (offset < 0 || offset > msg->maxsize) return 0;
  int n = msg->size - offset;
  int room = msg->maxsize - offset;
  return n < room ? n : room;
}

}  // namespace

int Huff_CompressMessage(msg_t *msg, int offset) {
  int n = InputBytes(msg, offset);
  if (n <= 0) return 1;
  byte output[kScratchBytes];
  huffTree_t tree;
  Huff_ResetTree(&tree);
  output[0] = byte(n >> 8);
  output[1] = byte(n);
  huffStream_t out = {output, kScratchBytes * 8, 16, 0};
  const byte *input = msg->data + offset;
  for (int i = 0; i < n && !out.full; i++) {
    Huff_TransmitSymbol(&tree, input[i], &out);
    Huff_AddReference(&tree, input[i]);
  }
  // The length counts the last partly filled byte, or one zero byte when
  // the bits end on a byte boundary.
  int length = (out.pos + 8) >> 3;
  if (out.full || length > kScratchBytes || length > msg->maxsize - offset) {
    msg->overflowed = 1;
    return 0;
  }
  if ((out.pos & 7) == 0) output[out.pos >> 3] = 0;
  memcpy(msg->data + offset, output, length);
  msg->size = offset + length;
  return 1;
}

void Huff_DecompressMessage(msg_t *msg, int offset) {
  int n = msg->size - offset;
  if (n <= 0 || offset < 0 || offset > msg->maxsize) return;
  int present = InputBytes(msg, offset);
  const byte *input = msg->data + offset;
  int declared = (present > 0 ? input[0] << 8 : 0) | (present > 1 ? input[1] : 0);
  int count = declared < msg->maxsize - offset ? declared : msg->maxsize - offset;
  if (count < 0) count = 0;

  byte output[kScratchBytes];
  memset(output, 0, count);
  if (count > 0 && n >= 2) {
    huffTree_t tree;
    Huff_ResetTree(&tree);
    huffStream_t in = {const_cast<byte *>(input), present * 8, 16, 0};
    for (int j = 0; j < count; j++) {
      if ((in.pos >> 3) > n) break;  // the input is used up: zeros follow
      int symbol = Huff_ReceiveSymbol(tree.root, &in);
      output[j] = byte(symbol);
      Huff_AddReference(&tree, symbol);
    }
  }
  memcpy(msg->data + offset, output, count);
  msg->size = offset + count;
}
